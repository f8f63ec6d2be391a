// The whole chain as a client drives it: the library registered through its own export, a bare
// box plugged, the capture filter bound from the device enumerator and probed for readiness,
// the encoder configured through IAvBoxDevice, the input routed through IAMCrossbar, and
// capture pin -> Infinite Pin Tee -> the library's file writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "common/avbox_device.h"
#include "driver/adapter.h"
#include "platform/base/hive.h"
#include "platform/dshow/axextend.h"
#include "platform/kernel/test.h"
#include "platform/win32/modules.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"
#include "tests/ksproxy/graph_rig.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

HRESULT CallExport(const char* name) {
  HMODULE module = LoadLibraryA(FENMORAIF_AX);
  if (!module) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, name));
  const HRESULT hr = call ? call() : E_FAIL;
  FreeLibrary(module);
  return hr;
}

// The keys a COM server and a proxy extension may write, with their values.
using Dump = std::map<std::u16string, std::map<std::u16string, std::vector<std::uint8_t>>>;
void Walk(const std::u16string& key, Dump* d) {
  auto* hive = plat::registry::Current();
  auto values = hive->EnumValues(key);
  if (!values) return;
  auto& out = (*d)[key];
  for (auto& v : *values) out[v.name] = v.data;
  for (auto& sub : hive->EnumSubKeys(key).value_or(std::vector<std::u16string>{}))
    Walk(key + u"\\" + sub, d);
}
Dump DumpServerKeys() {
  Dump d;
  for (const char16_t* root : {u"Machine\\Software\\Classes",
                               u"Machine\\System\\CurrentControlSet\\Control\\MediaInterfaces",
                               u"Machine\\System\\CurrentControlSet\\Control\\MediaSets"})
    Walk(root, &d);
  return d;
}

// A bare bridge whose encoder firmware already runs, recording what it sends.
boxsim::Config BareBox() { return GraphRig::Warm(); }

class WholeChain : public ProxyGraphTest {
 protected:
  // The decoder output routed to the first input of `type`, as the program selects a source.
  static void RouteCrossbar(GraphRig& rig, LONG type) {
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    auto crossbar = QueryAs<IAMCrossbar>(rig.crossbar.Get(), IID_IAMCrossbar);
    ASSERT_TRUE(crossbar);
    LONG outputs = 0, inputs = 0;
    ASSERT_EQ(crossbar->get_PinCounts(&outputs, &inputs), S_OK);
    LONG in = -1, out = -1;
    for (LONG i = 0; i < inputs && in < 0; ++i) {
      LONG related = 0, pinType = 0;
      ASSERT_EQ(crossbar->get_CrossbarPinInfo(TRUE, i, &related, &pinType), S_OK);
      if (pinType == type) in = i;
    }
    for (LONG i = 0; i < outputs && out < 0; ++i) {
      LONG related = 0, pinType = 0;
      ASSERT_EQ(crossbar->get_CrossbarPinInfo(FALSE, i, &related, &pinType), S_OK);
      if (pinType == PhysConn_Video_VideoDecoder) out = i;
    }
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    ASSERT_EQ(crossbar->Route(out, in), S_OK);
    LONG routed = -1;
    ASSERT_EQ(crossbar->get_IsRoutedTo(out, &routed), S_OK);
    EXPECT_EQ(routed, in);
  }
  static ComPtr<IAvBoxDevice> Device(GraphRig& rig) {
    auto device = QueryAs<IAvBoxDevice>(rig.capture.Get(), IID_IAvBoxDevice);
    EXPECT_TRUE(device) << "the proxy did not aggregate the library's handler";
    return device;
  }
  // The last capture's bytes as the box sent them on its data-in pipe.
  static Bytes OnTheWire(const GraphRig& rig) {
    const Bytes all = rig.box->capturedBytes();
    const auto starts = rig.box->captureStartMarks();
    if (starts.empty()) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
  }
  // Every sample of the writer's allocator is back: each can be had at once.
  static void ExpectSamplesReturned(GraphRig& rig) {
    ComPtr<IBaseFilter> writer;
    ASSERT_EQ(rig.graph->FindFilterByName(u"Writer", writer.Put()), S_OK);
    auto pins = plat::dshow::PinsOf(writer.Get());
    ASSERT_FALSE(pins.empty());
    auto input = QueryAs<IMemInputPin>(pins[0].Get(), IID_IMemInputPin);
    ASSERT_TRUE(input);
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(input->GetAllocator(allocator.Put()), S_OK);
    ALLOCATOR_PROPERTIES props{};
    ASSERT_EQ(allocator->GetProperties(&props), S_OK);
    ASSERT_GT(props.cBuffers, 0);
    ASSERT_EQ(allocator->Commit(), S_OK);
    std::vector<IMediaSample*> samples;
    for (LONG i = 0; i < props.cBuffers; ++i) {
      IMediaSample* sample = nullptr;
      EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, AM_GBF_NOWAIT), S_OK) << "sample " << i << " still out";
      if (sample) samples.push_back(sample);
    }
    for (IMediaSample* sample : samples) sample->Release();
    EXPECT_EQ(allocator->Decommit(), S_OK);
  }
  static void ExpectPrefixOf(const Bytes& file, const Bytes& stream) {
    ASSERT_LE(file.size(), stream.size());
    EXPECT_TRUE(std::equal(file.begin(), file.end(), stream.begin())) << "not the box's bytes, in order";
  }
};

TEST_F(WholeChain, MpegCaptureCarriesTheConfiguredStreamAndUnregisteringRemovesEveryKey) {
  Dump before;
  GraphRig rig(BareBox(), [&] {
    // Keys an installed system has before any filter registers under them.
    for (const char16_t* key :
         {u"Machine\\Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance",
          u"Machine\\System\\CurrentControlSet\\Control\\MediaInterfaces",
          u"Machine\\System\\CurrentControlSet\\Control\\MediaSets"})
      ASSERT_TRUE(plat::registry::Current()->CreateKey(key));
    before = DumpServerKeys();
    ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
  });
  ASSERT_TRUE(rig.ready());
  auto device = Device(rig);
  ASSERT_TRUE(device);
  DeviceInfo info{};
  ASSERT_EQ(device->GetDeviceInfo(&info), S_OK);
  EXPECT_EQ(info.BusSpeed, 2u);
  EncoderConfig config{};
  config.StreamType = 2;
  config.BitRate = 6'000'000;
  config.Width = 544;
  config.Height = 480;
  ASSERT_EQ(device->SetEncoderConfig(ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_SIZE,
                                     &config),
            S_OK);
  ASSERT_NO_FATAL_FAILURE(RouteCrossbar(rig, PhysConn_Video_Composite));
  const std::string path = rig.Path("capture.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(600'000, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 400'000u);
  ExpectPrefixOf(file, OnTheWire(rig));
  EXPECT_TRUE(file == rig.EncoderStream(file.size())) << "not the encoder's stream";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 2u);
  ASSERT_TRUE(report.video.sequence.has_value());
  EXPECT_EQ(report.video.sequence->width, 544u);
  EXPECT_EQ(report.video.sequence->height, 480u);
  EXPECT_EQ(report.video.sequence->bitRate, 6'000'000u / 400);

  device.Reset();
  ASSERT_EQ(CallExport("DllUnregisterServer"), S_OK);
  const Dump after = DumpServerKeys();
  for (const auto& [key, values] : after) {
    auto was = before.find(key);
    EXPECT_TRUE(was != before.end() && was->second == values) << "left or changed: " << plat::Narrow(key);
  }
  for (const auto& [key, values] : before) EXPECT_TRUE(after.count(key)) << "removed: " << plat::Narrow(key);
}

TEST_F(WholeChain, DvCaptureFromTheCameraInputGoesThroughTheWriterWhole) {
  GraphRig rig(BareBox(), [] { ASSERT_EQ(CallExport("DllRegisterServer"), S_OK); });
  ASSERT_TRUE(rig.ready());
  ASSERT_NO_FATAL_FAILURE(RouteCrossbar(rig, PhysConn_Video_1394));
  const std::string path = rig.Path("capture.dv");
  ASSERT_EQ(rig.BuildFileBranch(u"DV Out", path, CLSID_AvBoxFileWriter), S_OK);
  constexpr std::size_t kFrames = 8;
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(kFrames * GraphRig::kDvUnit, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  rig.ExpectBoxDvFrames(ReadFile(path), kFrames / 2);
}

// A write that fails for another reason than a full disk: the writer stops at once, says so,
// keeps what reached the file and ends the stream; nothing later lands after a hole.
TEST_F(WholeChain, AWriteErrorStopsTheWriterAndIsToldNotDropped) {
  GraphRig rig(BareBox(), [] { ASSERT_EQ(CallExport("DllRegisterServer"), S_OK); });
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
  ASSERT_NO_FATAL_FAILURE(RouteCrossbar(rig, PhysConn_Video_Composite));
  const std::string path = rig.Path("failing.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
  constexpr std::size_t kRoom = 250'000;
  plat::test::win32::FailWritesAt(rig.machine.Folder(), kRoom, ERROR_GEN_FAILURE);
  plat::test::win32::HoldMessageBoxes(true);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));

  plat::test::win32::ShownMessageBox box{};
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(120 * kSecond, &box));
  EXPECT_EQ(box.caption, "Halcyra USB AV File Writer");
  EXPECT_EQ(box.text, "The capture was stopped because the capture file could not be written.");
  LONG code = 0;
  ASSERT_EQ(QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent)->WaitForCompletion(120000, &code), S_OK);
  // The capture goes on meanwhile; the writer takes none of it.
  const std::size_t sent = rig.CapturedSinceStart();
  ASSERT_TRUE(rig.WaitForCaptured(sent + 200'000, 60 * kSecond));
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDOK));
  ASSERT_EQ(rig.Stop(), S_OK);
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().size(), 1u);
  plat::test::win32::FailWritesAt(rig.machine.Folder(), 0, 0);

  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), kRoom);
  EXPECT_TRUE(file == rig.EncoderStream(kRoom)) << "what was written, in order";
}

// The cable pulled while the library's writer takes the capture: the graph hears of it, stops,
// the driver gets everything back and unloads clean, and the file keeps what arrived.
TEST_F(WholeChain, AnUnplugIntoTheLibrarysWriterIsReportedAndTheFileKeepsWhatCame) {
  GraphRig rig(BareBox(), [] { ASSERT_EQ(CallExport("DllRegisterServer"), S_OK); });
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
  ASSERT_NO_FATAL_FAILURE(RouteCrossbar(rig, PhysConn_Video_Composite));
  const std::string path = rig.Path("unplugged.mpg");
  ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path, CLSID_AvBoxFileWriter), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(300'000, 60 * kSecond));
  rig.box->Unplug();

  auto events = QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent);
  ASSERT_TRUE(events);
  bool lost = false;
  const LONGLONG deadline = plat::clock::Now() + 60 * kSecond;
  while (!lost && plat::clock::Now() < deadline) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
    lost = code == EC_DEVICE_LOST;
    events->FreeEventParams(code, p1, p2);
  }
  ASSERT_TRUE(lost) << "no EC_DEVICE_LOST";
  ASSERT_EQ(rig.Stop(), S_OK);
  ExpectSamplesReturned(rig);
  rig.machine.WaitIdle();
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u) << "the driver kept memory";

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 200'000u);
  ExpectPrefixOf(file, OnTheWire(rig));
}

}  // namespace
