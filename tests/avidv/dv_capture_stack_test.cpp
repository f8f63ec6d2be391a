// DV from the box on the real stack, as the program captures it: the device's DV output into a
// Smart Tee, its capture output into "AVI Mux" (type 1: the interleaved stream as it is;
// type 2: through "DV Splitter" as a video and an audio stream) and the stock File Writer. The
// file reads back through the AVI and DV splitters frame for frame, and with libavformat.
#include <gtest/gtest.h>

#include "avidv_rig.h"
#include "tests/ksproxy/graph_rig.h"
#ifdef AVIDV_WITH_FFMPEG
#include "tests/support/av/av_decode.h"
#endif

namespace {

using namespace ksproxy_test;
using avidv_test::MakeSink;
using avidv_test::Sink;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr std::size_t kFrames = 15;

ComPtr<ICaptureGraphBuilder2> Builder(GraphRig& rig) {
  ComPtr<ICaptureGraphBuilder2> builder;
  if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICaptureGraphBuilder2, builder.PutVoid())) ||
      FAILED(builder->SetFiltergraph(rig.graph.Get())))
    return {};
  return builder;
}

// A "Smart Tee" on the device's DV output, connected as the program connects it.
ComPtr<IBaseFilter> AddDvTee(GraphRig& rig, ICaptureGraphBuilder2* builder) {
  ComPtr<IPin> dvOut = PinNamed(rig.capture.Get(), u"DV Out");
  EXPECT_TRUE(dvOut);
  ComPtr<IBaseFilter> tee = avidv_test::Create(CLSID_SmartTee);
  EXPECT_EQ(rig.graph->AddFilter(tee.Get(), u"Smart Tee"), S_OK);
  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, dvOut.Get(), nullptr, tee.Get()), S_OK);
  return tee;
}

// The program's DV capture branch on the rig's graph, writing `path`.
void BuildDvCapture(GraphRig& rig, ICaptureGraphBuilder2* builder, bool type2, const std::string& path) {
  ComPtr<IBaseFilter> tee = AddDvTee(rig, builder);
  ComPtr<IPin> capturePin;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, capturePin.Put()), S_OK);
  ComPtr<IBaseFilter> writer = avidv_test::Create(CLSID_FileWriter);
  ASSERT_EQ(rig.graph->AddFilter(writer.Get(), u"AVI File Writer"), S_OK);
  ComPtr<IBaseFilter> mux = avidv_test::Create(CLSID_AviDest);
  ASSERT_EQ(rig.graph->AddFilter(mux.Get(), u"AVI Mux"), S_OK);
  if (type2) {
    ComPtr<IBaseFilter> split = avidv_test::Create(CLSID_DVSplitter);
    ASSERT_EQ(rig.graph->AddFilter(split.Get(), u"DV Splitter"), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capturePin.Get(), nullptr, split.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, split.Get(), mux.Get(), writer.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, split.Get(), nullptr, mux.Get()), S_OK);
  } else {
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capturePin.Get(), mux.Get(), writer.Get()), S_OK);
  }
  auto sink = QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
  ASSERT_TRUE(sink);
  ASSERT_EQ(sink->SetFileName(plat::Widen(path).c_str(), nullptr), S_OK);
  auto sink2 = QueryAs<IFileSinkFilter2>(writer.Get(), IID_IFileSinkFilter2);
  ASSERT_TRUE(sink2);
  sink2->SetMode(AM_FILE_OVERWRITE);
}

// The box's frames from the capture's start: the payload of each unit.
std::vector<Bytes> BoxFrames(const GraphRig& rig, std::size_t n) {
  const Bytes units = rig.EncoderStream(n * GraphRig::kDvUnit);
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* u = units.data() + i * GraphRig::kDvUnit;
    frames.emplace_back(u, u + GraphRig::kDvFrame);
  }
  return frames;
}

using DvOnTheStack = ProxyGraphTest;

TEST_F(DvOnTheStack, TheBoxsDvWrittenAsTypeOneAndTypeTwoAviReadsBackFrameForFrame) {
  for (bool type2 : {false, true}) {
    SCOPED_TRACE(type2 ? "type 2" : "type 1");
    GraphRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    ComPtr<ICaptureGraphBuilder2> builder = Builder(rig);
    ASSERT_TRUE(builder);
    const std::string path = rig.Path("capture.avi");
    ASSERT_NO_FATAL_FAILURE(BuildDvCapture(rig, builder.Get(), type2, path));
    ASSERT_TRUE(SUCCEEDED(rig.Run()));
    ASSERT_TRUE(rig.WaitForCaptured((kFrames + 2) * GraphRig::kDvUnit, 60 * kSecond));
    ASSERT_TRUE(GraphRig::WaitForFile(path, (kFrames + 1) * GraphRig::kDvFrame, 60 * kSecond));
    ASSERT_EQ(rig.Stop(), S_OK);
    const Bytes file = ReadFile(path);
    ASSERT_GT(file.size(), kFrames * GraphRig::kDvFrame);

#ifdef AVIDV_WITH_FFMPEG
    const avcheck::DecodeReport report = avcheck::Decode(file);
    EXPECT_TRUE(report.ok()) << report.Describe();
    EXPECT_EQ(report.format, "avi");
    EXPECT_GE(report.pictures, kFrames);
    EXPECT_EQ(report.sampleRate, 48000);
    EXPECT_EQ(report.channels, 2);
#endif

    // Read back in a graph of its own.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    ComPtr<IBaseFilter> reader = avidv_test::Create(CLSID_AsyncReader);
    ASSERT_EQ(graph->AddFilter(reader.Get(), u"Async File Reader"), S_OK);
    ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(plat::Widen(path).c_str(), nullptr), S_OK);
    ComPtr<IBaseFilter> splitter = avidv_test::Create(CLSID_AviSplitter);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), u"AVI Splitter"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(), PinNamed(splitter.Get(), u"input pin").Get(), nullptr), S_OK);
    Sink video = MakeSink(MEDIATYPE_Video), audio = MakeSink(MEDIATYPE_Audio);
    ASSERT_EQ(graph->AddFilter(video.filter.Get(), u"Video"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio.filter.Get(), u"Audio"), S_OK);
    if (type2) {
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 00").Get(), video.obj->Input(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 01").Get(), audio.obj->Input(), nullptr), S_OK);
    } else {
      ComPtr<IBaseFilter> dvs = avidv_test::Create(CLSID_DVSplitter);
      ASSERT_EQ(graph->AddFilter(dvs.Get(), u"DV Splitter"), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 00").Get(), PinNamed(dvs.Get(), u"Input").Get(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(dvs.Get(), u"DVVidOut0").Get(), video.obj->Input(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(dvs.Get(), u"AudOut00").Get(), audio.obj->Input(), nullptr), S_OK);
    }
    auto codes = avidv_test::RunToEnd(graph.Get());
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EC_COMPLETE);
    const auto got = video.obj->Take();
    ASSERT_GE(got.size(), kFrames);
    const auto frames = BoxFrames(rig, got.size());
    std::size_t samples = 0, last = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(got[i].data == frames[i]) << "not the box's frame of this number";
      last = (i + 1) % 5 == 1 ? 1600 : 1602;
      samples += last;
    }
    // The box's audio: silent 48 kHz stereo, every sample of every frame. The splitter sends a
    // frame's video before its audio, so the stop of the capture may fall between the two and
    // cut the last frame's audio.
    const Bytes pcm = audio.obj->All();
    if (pcm.size() != samples * 4) {
      EXPECT_EQ(pcm.size(), (samples - last) * 4);
    }
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](BYTE b) { return b == 0; }));
    graph.Reset();
  }
}

#ifdef AVIDV_WITH_DECODERS
// The program's DV preview: the Smart Tee's preview output through "DV Splitter", the video
// decoded by the DV decoder that intelligent connect finds, shows the box's colour bars.
TEST_F(DvOnTheStack, TheBoxsDvThroughTheDvSplitterAndTheDecoderGivesItsColourBars) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder = Builder(rig);
  ASSERT_TRUE(builder);
  ComPtr<IBaseFilter> tee = AddDvTee(rig, builder.Get());
  ComPtr<IPin> preview;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 1, preview.Put()), S_OK);
  ComPtr<IBaseFilter> split = avidv_test::Create(CLSID_DVSplitter);
  ASSERT_EQ(rig.graph->AddFilter(split.Get(), u"DV Splitter"), S_OK);
  Sink video = MakeSink(MEDIATYPE_Video), audio = MakeSink(MEDIATYPE_Audio);
  video.obj->AcceptOnly(MEDIASUBTYPE_RGB32);
  ASSERT_EQ(rig.graph->AddFilter(video.filter.Get(), u"Video Renderer"), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(audio.filter.Get(), u"Audio Renderer"), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, preview.Get(), split.Get(), video.filter.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, preview.Get(), nullptr, audio.filter.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(video.obj->WaitFor([&] { return video.obj->samples.size() >= 5; }));
  ASSERT_TRUE(audio.obj->WaitFor([&] { return audio.obj->samples.size() >= 5; }));
  ASSERT_EQ(rig.Stop(), S_OK);
  const auto pictures = video.obj->Take();
  const Bytes& last = pictures.back().data;
  ASSERT_EQ(last.size(), 720u * 480 * 4);
  // 75% colour bars, white to black from the left (blue, green, red), on every row of
  // macroblocks; sampled clear of the bars' edges.
  static constexpr int kBars[8][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                      {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};
  auto pixel = [&](int x, int y) { return &last[(static_cast<std::size_t>(y) * 720 + x) * 4]; };
  for (int y = 3; y < 480; y += 8)
    for (int bar = 0; bar < 8; ++bar)
      for (int x : {90 * bar + 25, 90 * bar + 65})
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(pixel(x, y)[c], kBars[bar][c], 24) << x << "," << y;
  // The box's audio is silence.
  const Bytes pcm = audio.obj->All();
  EXPECT_FALSE(pcm.empty());
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](BYTE b) { return b == 0; }));
}
#endif

}  // namespace
