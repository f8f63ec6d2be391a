// A capture graph on the real stack (the proxy filters over the emulated box, a tee and the stock
// File Writer) saved as text and read back into a new graph that captures again.
#include <gtest/gtest.h>

#include "platform/base/guid.h"
#include "platform/com/storage.h"
#include "platform/dshow/devenum.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;

// Clock units in one second, so the 60 * kSecond limit further down is a minute.
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

// Save leaves the stream positioned after the text it wrote, so the read has to start with a
// rewind. The second rewind lets the later Load begin at the first byte. Each read appends only
// the bytes it got, so a short last block adds nothing extra.
std::string StreamText(IStream* stream) {
  LARGE_INTEGER zero{};
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  std::string text;
  char buf[4096];
  ULONG got = 0;
  while (stream->Read(buf, sizeof buf, &got) == S_OK && got > 0) text.append(buf, got);
  stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  return text;
}

// Looks at output pins only, so a link counts once although both of its pins have a peer. A failed
// enumeration gives -1, which no real count can equal.
int Connections(IGraphBuilder* graph) {
  int n = 0;
  ComPtr<IEnumFilters> filters;
  if (FAILED(graph->EnumFilters(filters.Put()))) return -1;
  IBaseFilter* f = nullptr;
  while (filters->Next(1, &f, nullptr) == S_OK) {
    for (auto& pin : plat::dshow::PinsOf(f))
      if (plat::dshow::DirectionOf(pin.Get()) == PINDIR_OUTPUT && plat::dshow::PeerOf(pin.Get())) ++n;
    // Next hands over a reference in a raw pointer, so each round has to give it back.
    f->Release();
  }
  return n;
}

class GraphFileOnTheStack : public ProxyGraphTest {};

TEST_F(GraphFileOnTheStack, ASavedCaptureGraphLoadsBackAndCapturesTheBoxsStreamAgain) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const std::string path = rig.Path("capture.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path), S_OK);

  ComPtr<IStorage> storage;
  // The storage and its stream stay open for the whole test. Load later reads through this same
  // stream object and does not open the exclusively held file again.
  ASSERT_EQ(StgCreateDocfile(plat::Widen(rig.Path("capture.grf")).c_str(),
                             STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, storage.Put()),
            S_OK);
  ComPtr<IStream> stream;
  ASSERT_EQ(storage->CreateStream(u"ActiveMovieGraph", STGM_READWRITE | STGM_CREATE | STGM_SHARE_EXCLUSIVE, 0, 0,
                                  stream.Put()),
            S_OK);
  ASSERT_EQ(QueryAs<IPersistStream>(rig.graph.Get(), IID_IPersistStream)->Save(stream.Get(), TRUE), S_OK);

  // The proxies save their device paths; the connections name the driver's pins.
  const std::string text = StreamText(stream.Get());
  const std::string proxy = plat::FormatGuid(plat::dshow::kDefaultDeviceFilterClsid);
  EXPECT_NE(text.find("FILTER \"Capture\" " + proxy + "\n  DATA \""), std::string::npos) << text;
  EXPECT_NE(text.find("FILTER \"Crossbar\" " + proxy + "\n  DATA \""), std::string::npos) << text;
  const std::size_t crossbarLink = text.find("CONNECT \"Crossbar\" \"Output 0\" TO \"Capture\" \"Analog Video In\"\n");
  const std::size_t captureLink = text.find("CONNECT \"Capture\" \"MPEG Out\" TO \"Tee\" \"Input\"\n");
  const std::size_t writerLink = text.find("CONNECT \"Tee\" \"Output1\" TO \"Writer\" \"in\"\n");
  // These checks must come before the order check: npos is the largest value, so a missing writer
  // line would otherwise pass as coming last.
  ASSERT_NE(crossbarLink, std::string::npos) << text;
  ASSERT_NE(captureLink, std::string::npos) << text;
  ASSERT_NE(writerLink, std::string::npos) << text;
  EXPECT_LT(captureLink, writerLink) << "upstream first";

  // The first graph goes, with its hold on the device's pins.
  rig.props.Reset();
  rig.capture.Reset();
  rig.crossbar.Reset();
  rig.graph.Reset();

  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             rig.graph.PutVoid()),
            S_OK);
  ASSERT_EQ(QueryAs<IPersistStream>(rig.graph.Get(), IID_IPersistStream)->Load(stream.Get()), S_OK);
  // Three links: crossbar to capture, capture to tee, tee to writer.
  EXPECT_EQ(Connections(rig.graph.Get()), 3);
  ASSERT_EQ(rig.graph->FindFilterByName(u"Capture", rig.capture.Put()), S_OK);

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(400'000, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 200'000u);
  // The file's length varies from run to run, so it is compared with just as many bytes of the
  // encoder's stream.
  EXPECT_TRUE(file == rig.EncoderStream(file.size())) << "not the encoder's stream";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  ASSERT_TRUE(report.video.sequence.has_value());
  // An MPEG sequence header gives the bit rate in units of 400 bit/s: 4,000,000 / 400 = 10,000.
  EXPECT_EQ(report.video.sequence->bitRate, 4'000'000u / 400);
}

}  // namespace
