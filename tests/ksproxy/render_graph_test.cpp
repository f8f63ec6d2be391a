// Playback through the proxy: a source pushes an MPEG program stream into the capture filter's
// MPEG input; the box plays it byte for byte and the graph completes once it has played it all.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/ksproxy/graph_rig.h"
#include "tests/ksproxy/push_source.h"

namespace {

using namespace ksproxy_test;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

using ProxyRender = ProxyGraphTest;

TEST_F(ProxyRender, TheBoxPlaysThePushedStreamAndTheGraphCompletes) {
  boxsim::Config config = GraphRig::Warm();
  config.recordPlayback = true;
  GraphRig rig(config);
  ASSERT_TRUE(rig.ready());
  ComPtr<IPin> mpegIn = PinNamed(rig.capture.Get(), u"MPEG In");
  ASSERT_TRUE(mpegIn);
  // What a splitter upstream offers: an MPEG-2 program stream with its video info (bit rate
  // and picture height).
  CMediaType mt(&MEDIATYPE_Stream);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  std::vector<BYTE> info(124);
  const ULONG bitRate = 4'000'000, height = 480;
  std::memcpy(info.data() + 32, &bitRate, 4);
  std::memcpy(info.data() + 80, &height, 4);
  mt.SetFormat(info.data(), static_cast<ULONG>(info.size()));

  // An MPEG-2 program stream as the encoder makes it, not a multiple of the sample size.
  const Bytes stream = rig.EncoderStream(700'001);
  HRESULT hr = S_OK;
  auto* source = new CPushSource(mt, stream, 64 * 1024, &hr);
  ComPtr<IBaseFilter> sourceFilter = ComPtr<IBaseFilter>::Share(source);
  ASSERT_EQ(rig.graph->AddFilter(sourceFilter.Get(), u"Source"), S_OK);
  ASSERT_EQ(rig.graph->ConnectDirect(source->Output(), mpegIn.Get(), &mt), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));

  auto events = QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent);
  LONG code = 0;
  EXPECT_EQ(events->WaitForCompletion(static_cast<LONG>(120 * kSecond / plat::clock::kUnitsPerMs), &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(rig.box->playback().played, stream.size());
  const Bytes played = rig.box->playedBytes();
  EXPECT_TRUE(played == stream) << "the box did not play the stream as pushed";
  EXPECT_EQ(rig.Stop(), S_OK);
}

}  // namespace
