// Faults and bad input over the whole stack: a box that stops answering or whose command pipe
// stalls at a capture stop, a box that goes away mid-capture, firmware files that do not check,
// an unplug during the firmware download, boot and enumeration faults, pool allocations that
// fail anywhere in the driver, and configuration values of the wrong type or out of range.
// Every case ends with the box unplugged and nothing of the driver left: no device, no thread,
// no pool block.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/command_codes.h"
#include "boxsim/firmware_image.h"
#include "common/avbox.h"
#include "driver/adapter.h"
#include "driver/stream_formats.h"
#include "platform/dshow/uuids.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/usb/host.h"
#include "tests/e2e/install_data.h"
#include "tests/e2e/running_box.h"
#include "tests/support/capture_client.h"

namespace {

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Bound of every wait for the stack, in clock time: generous at any of the scales below, since
// a loaded machine may run a test's threads late; only a failing test waits it out.
constexpr LONGLONG kBound = 20 * 60 * kSecond;
constexpr std::size_t kImageBytes = 200'000;  // four chunks of the default transfer size

boxsim::Config Warm() {
  boxsim::Config config;
  config.firmwareRunning = true;
  return config;
}

// A machine with one box: plugs it, follows the stack to where it ends up (the running
// instance started, its bring-up ended ready or not), and checks at the end that the driver
// left nothing behind.
class FaultStack {
 public:
  explicit FaultStack(plat::MachineOptions options = {}) : machine(std::move(options)) {
    poolBefore_ = plat::test::kernel::PoolAllocations();
  }
  ~FaultStack() {
    if (box) box->Unplug();
    machine.WaitIdle();
    if (!inf_.empty()) std::filesystem::remove(inf_);
  }
  static plat::MachineOptions WithInstallData(const std::string& inf) {
    plat::MachineOptions options;
    options.driverInf = inf;
    return options;
  }
  void RemoveInfWhenDone(const std::string& inf) { inf_ = inf; }

  // `arm` runs on the box before it goes onto the bus.
  void Plug(const boxsim::Config& config = {}, const std::function<void(boxsim::Box&)>& arm = {}) {
    startedBefore_ = plat::test::pnp::StartedCount();
    box = boxsim::Box::Create(config);
    if (arm) arm(*box);
    box->PlugInto(machine.Bus());
  }

  // The running instance, once started; false when none starts (a failed boot or start). Each
  // step waits for the event that ends it, so that a failure is known at once.
  bool WaitRunning() {
    machine.WaitIdle();  // the bare bridge's instance has started, or failed to
    if (box->renumerations() == 0) {
      // No boot program runs: the processor was never released, or released with nothing
      // bootable in memory.
      if (box->cpuHeld() || box->failedBoots() > 0) return false;
      if (!box->WaitForRenumerations(1, kBound)) return false;
    }
    machine.WaitIdle();  // the running device's instance has started, or failed to
    if (plat::test::pnp::StartedCount() < startedBefore_ + 2) return false;
    plat::ks::AdapterInfo running;
    if (!plat::ks::WaitForAdapter(
            [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kBound,
            &running))
      return false;
    adapterId = running.Id;
    ctx = static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(running.Id));
    return ctx != nullptr;
  }
  // Waits for the end of the bring-up thread (it ends on success and failure alike); whether
  // the device is ready.
  bool WaitReady() {
    PVOID thread = ctx->Threads[ThreadBringUp].Object;
    if (thread == nullptr) return false;  // never started
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kBound;
    EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS)
        << "the bring-up did not end";
    return ReadFlag(&ctx->DeviceReady) == 1;
  }
  // A client's view of a device that is not ready: its property requests are refused so.
  void ExpectRefusedAsNotReady() {
    plat::ks::FilterPtr filter;
    ASSERT_EQ(plat::ks::OpenFilter(adapterId, &filter), STATUS_SUCCESS);
    DeviceInfo info{};
    ULONG returned = 0;
    EXPECT_EQ(plat::ks::GetProperty(*filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO,
                                    &info, sizeof info, &returned),
              STATUS_DEVICE_NOT_READY);
  }

  // A warm box plugged, ready, the analog-in pin open.
  void ReadyForCapture() {
    Plug(Warm());
    ASSERT_TRUE(WaitRunning());
    ASSERT_TRUE(WaitReady());
    ASSERT_NO_FATAL_FAILURE(OpenAnalogIn());
  }
  // The analog-in pin, which a capture pin needs open beside it.
  void OpenAnalogIn() {
    ASSERT_EQ(plat::ks::OpenFilter(adapterId, &filter_), STATUS_SUCCESS);
    KSDATAFORMAT format{};
    format.FormatSize = sizeof format;
    format.MajorFormat = MEDIATYPE_AnalogVideo;
    format.Specifier = FORMAT_AnalogVideo;
    ASSERT_EQ(plat::ks::OpenStream(*filter_, StreamAnalogIn, &format, &analogIn_), STATUS_SUCCESS);
  }
  // Starts an MPEG capture on `client` and waits until `records` reads came back.
  void StartCapture(capclient::CaptureClient& client, std::size_t records) {
    capclient::Options o;
    o.Category = PIN_CATEGORY_CAPTURE;
    o.Name = u"MPEG Out";
    o.Outstanding = 8;
    ASSERT_EQ(client.Open(adapterId, o), STATUS_SUCCESS);
    ASSERT_EQ(client.Start(), STATUS_SUCCESS);
    ASSERT_TRUE(client.WaitForRecords(records, kBound));
  }
  bool BoxCaptures() const {
    return box->Inspect([](const boxsim::BoxState& s) { return s.capture.running; });
  }

  // The box leaves; the PnP manager removes the instance, which must leave nothing behind.
  void UnplugAndExpectClean() {
    analogIn_.reset();
    filter_.reset();
    box->Unplug();
    machine.WaitIdle();
    ctx = nullptr;
    EXPECT_EQ(plat::test::pnp::PresentCount(), 0) << "a device object left";
    EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";
    EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u) << "driver pool left";
    EXPECT_EQ(plat::test::kernel::PoolAllocations(), poolBefore_) << "pool left behind";
  }

  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  ULONG adapterId = 0;

 private:
  plat::ks::FilterPtr filter_;
  plat::ks::StreamPtr analogIn_;
  std::size_t poolBefore_ = 0;
  int startedBefore_ = 0;
  std::string inf_;
};

template <int Scale>
class Scaled : public ::testing::Test {
 protected:
  void SetUp() override { plat::test::clock::SetScale(Scale); }
  void TearDown() override {
    plat::test::clock::SetScale(1);
    plat::test::usb::ClearUrbFaults();
    plat::test::kernel::FailPoolAllocations(0);
  }
};

// ---------------------------------------------------------------------------------------------
// A capture stop the box does not take: the stop fails, the box still captures; once the box
// answers again a repeated stop ends its capture, and a new capture runs.

struct StopFault {
  const char* name;
  std::function<void(boxsim::Box&)> arm;
};

void PrintTo(const StopFault& c, std::ostream* os) { *os << c.name; }

class CaptureStopFaults : public Scaled<5>, public ::testing::WithParamInterface<StopFault> {};

TEST_P(CaptureStopFaults, AStopTheBoxMissedFailsAndTheNextStopAndStartRecover) {
  FaultStack stack;
  ASSERT_NO_FATAL_FAILURE(stack.ReadyForCapture());
  {
    capclient::CaptureClient client;
    ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 4));
    GetParam().arm(*stack.box);
    const NTSTATUS first = plat::ks::SetStreamState(*client.Stream(), KSSTATE_STOP);
    EXPECT_FALSE(NT_SUCCESS(first)) << "a stop the box never took reported success";
    EXPECT_TRUE(stack.BoxCaptures());
    stack.box->ClearFaults();
    EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(stack.BoxCaptures()) << "the repeated stop did not reach the box";
  }
  {
    capclient::CaptureClient client;
    ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 8));
    EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
    EXPECT_FALSE(stack.BoxCaptures());
    std::size_t data = 0;
    for (const capclient::Record& r : client.Records())
      if (r.DataUsed != 0) {
        EXPECT_EQ(r.DataUsed, client.FrameSize());
        ++data;
      }
    EXPECT_GE(data, 8u) << "no capture after the fault";
  }
  stack.UnplugAndExpectClean();
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, CaptureStopFaults,
    ::testing::Values(StopFault{"Silent", [](boxsim::Box& b) { b.InjectNoResponse(INT_MAX); }},
                      StopFault{"StalledCommandPipe",
                                [](boxsim::Box& b) {
                                  b.InjectPipeError(0x02, USBD_STATUS_STALL_PID, INT_MAX);
                                }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A box that goes away mid-capture: the reads it leaves waiting say that the device is gone.

class CaptureGone : public Scaled<5> {};

// The box's pipes fail as a gone device's do before the bus reports the removal.
TEST_F(CaptureGone, ReadsWaitingWhenTheBoxGoesEndWithDeviceNotConnected) {
  FaultStack stack;
  ASSERT_NO_FATAL_FAILURE(stack.ReadyForCapture());
  capclient::CaptureClient client;
  ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 4));
  const std::size_t before = client.Records().size();
  stack.box->InjectCommandTransferError(boxsim::CMD_STREAM_COUNTERS, USBD_STATUS_DEVICE_GONE, INT_MAX);
  stack.box->InjectPipeError(0x86, USBD_STATUS_DEVICE_GONE, INT_MAX);
  client.WaitForBytes(ULLONG_MAX, kBound);  // until its reader gives up
  ASSERT_TRUE(client.Ended());
  EXPECT_EQ(client.EndStatus(), STATUS_DEVICE_NOT_CONNECTED);
  const std::vector<capclient::Record> records = client.Records();
  for (std::size_t i = before; i < records.size(); ++i) {
    if (records[i].DataUsed == 0) {
      EXPECT_EQ(records[i].Status, STATUS_DEVICE_NOT_CONNECTED) << i;
    }
  }
  client.Stop();
  stack.UnplugAndExpectClean();
}

// The cable is pulled: no read ends as if it had merely failed.
TEST_F(CaptureGone, AnUnplugFailsNoReadAsAnOrdinaryFailure) {
  FaultStack stack;
  ASSERT_NO_FATAL_FAILURE(stack.ReadyForCapture());
  capclient::CaptureClient client;
  ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 4));
  stack.box->Unplug();
  client.WaitForBytes(ULLONG_MAX, kBound);  // until its reader gives up
  EXPECT_TRUE(client.Ended());
  client.Stop();
  for (const capclient::Record& r : client.Records()) {
    if (r.DataUsed != 0) continue;
    EXPECT_TRUE(r.Status == STATUS_DEVICE_NOT_CONNECTED || r.Status == STATUS_CANCELLED)
        << std::hex << r.Status;
  }
  stack.UnplugAndExpectClean();
}

// ---------------------------------------------------------------------------------------------
// Bring-up faults: firmware files that do not check, an unplug during the download, and boot
// and enumeration faults. Each leaves the device not ready (or never started) and goes clean.

// The boot loader's vendor requests: the processor held (two writes), the first pass (nothing
// for the boot images), held again (two writes), then the records.
constexpr int kFirstBootRecord = 5;

enum class Outcome {
  NotReady,    // the running instance starts, its bring-up fails
  NotStarted,  // no running instance starts (the boot or the start failed)
  GoneAway,    // the box unplugs itself during the bring-up
};

struct BringUpFault {
  const char* name;
  Outcome outcome;
  // Before the cold box goes onto the bus.
  std::function<void(FaultStack&, boxsim::Box&)> arm;
};

void PrintTo(const BringUpFault& c, std::ostream* os) { *os << c.name; }

class BringUpFaults : public Scaled<20>, public ::testing::WithParamInterface<BringUpFault> {};

TEST_P(BringUpFaults, TheDeviceStaysNotReadyAndGoesClean) {
  const BringUpFault& c = GetParam();
  FaultStack stack;
  e2e::PlaceFirmware(stack.machine, boxsim::EncoderFirmwareImage(kImageBytes));
  stack.Plug({}, [&](boxsim::Box& box) { c.arm(stack, box); });
  switch (c.outcome) {
    case Outcome::NotReady:
      ASSERT_TRUE(stack.WaitRunning());
      EXPECT_FALSE(stack.WaitReady());
      ASSERT_NO_FATAL_FAILURE(stack.ExpectRefusedAsNotReady());
      EXPECT_EQ(stack.box->firmwareDownloads(), 0u);
      break;
    case Outcome::NotStarted:
      EXPECT_FALSE(stack.WaitRunning());
      break;
    case Outcome::GoneAway:
      EXPECT_TRUE(stack.box->WaitForPlugged(false, kBound));
      stack.machine.WaitIdle();
      EXPECT_EQ(stack.box->firmwareDownloads(), 0u);
      break;
  }
  stack.UnplugAndExpectClean();
}

using Arm = std::function<void(FaultStack&, boxsim::Box&)>;

// The firmware file: the project's image, changed.
Arm FirmwareFile(const std::function<void(std::vector<std::uint8_t>&)>& change) {
  return [change](FaultStack& s, boxsim::Box&) {
    std::vector<std::uint8_t> image = boxsim::EncoderFirmwareImage(kImageBytes);
    change(image);
    e2e::PlaceFirmware(s.machine, image);
  };
}
Arm OnBox(const std::function<void(boxsim::Box&)>& f) {
  return [f](FaultStack&, boxsim::Box& b) { f(b); };
}
Arm OnUsb(const plat::test::usb::UrbFault& fault) {
  return [fault](FaultStack&, boxsim::Box&) { plat::test::usb::InjectUrbFault(fault); };
}
constexpr USHORT kBulk = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;

INSTANTIATE_TEST_SUITE_P(
    Faults, BringUpFaults,
    ::testing::Values(
        BringUpFault{"TruncatedFirmware", Outcome::NotReady,
                     FirmwareFile([](auto& f) { f.resize(f.size() - 1000); })},
        BringUpFault{"CorruptFirmware", Outcome::NotReady,
                     FirmwareFile([](auto& f) { f[kImageBytes / 2] ^= 0x10; })},
        BringUpFault{"FirmwareWithoutHeader", Outcome::NotReady,
                     FirmwareFile([](auto& f) { f.erase(f.begin(), f.begin() + 16); })},
        BringUpFault{"UnplugDuringTheFirmwareDownload", Outcome::GoneAway,
                     OnBox([](boxsim::Box& b) { b.UnplugAtDataOut(2); })},
        BringUpFault{"BootImageDownloadStalls", Outcome::NotStarted,
                     OnBox([](boxsim::Box& b) { b.InjectDownloadStall(kFirstBootRecord); })},
        BringUpFault{"DeviceDescriptorFails", Outcome::NotStarted,
                     OnUsb({.function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE})},
        // The bare bridge's selection goes through; the running device's fails.
        BringUpFault{"RunningDeviceConfigurationFails", Outcome::NotStarted,
                     OnUsb({.function = URB_FUNCTION_SELECT_CONFIGURATION, .skip = 1})},
        BringUpFault{"RunningDeviceConfigurationNeverAnswered", Outcome::NotStarted,
                     OnUsb({.function = URB_FUNCTION_SELECT_CONFIGURATION, .skip = 1, .hang = true})},
        BringUpFault{"VendorRequestRefused", Outcome::NotReady,
                     OnUsb({.vendorRequest = 0xB0, .count = -1})},
        BringUpFault{"CommandPipeStalls", Outcome::NotReady,
                     OnUsb({.function = kBulk, .endpoint = 0x02, .count = -1})},
        BringUpFault{"BoxNeverAnswers", Outcome::NotReady,
                     OnUsb({.function = kBulk, .endpoint = 0x88, .count = -1, .hang = true})}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Pool allocations: one allocation of the driver fails, the nth from the plug on, whatever it
// serves (a URB, a descriptor copy, the capture buffer, a registry text, the firmware buffer).
// The stack ends somewhere sound (not started, not ready, or ready and capturing) and clean.

// Every allocation of the pool tag the driver allocates with, from the plug to the unplug.
constexpr int kDriverAllocations = 35;

class PoolFailures : public Scaled<20>, public ::testing::WithParamInterface<int> {};

TEST_P(PoolFailures, OneFailedDriverAllocationEndsSoundAndClean) {
  FaultStack stack;
  e2e::PlaceFirmware(stack.machine, boxsim::EncoderFirmwareImage(kImageBytes));
  plat::test::kernel::FailPoolAllocations(1, GetParam(), kDriverPoolTag);
  stack.Plug();
  if (stack.WaitRunning()) {
    if (stack.WaitReady()) {
      ASSERT_NO_FATAL_FAILURE(stack.OpenAnalogIn());
      capclient::CaptureClient client;
      ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 4));
      EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
    } else {
      ASSERT_NO_FATAL_FAILURE(stack.ExpectRefusedAsNotReady());
    }
  }
  stack.UnplugAndExpectClean();
  EXPECT_EQ(plat::test::kernel::PoolFailuresLeft(), 0) << "no allocation failed";
}

INSTANTIATE_TEST_SUITE_P(Allocations, PoolFailures, ::testing::Range(0, kDriverAllocations));

// ---------------------------------------------------------------------------------------------
// Configuration values of the wrong type or out of range, each written by the install data
// into the device's driver key: a wrong type reads as the default, a value out of range is
// held to its range; only what the configuration cannot do without fails the device.

enum class Expect { Ready, NotReady, NotStarted, Sound };

struct ConfigCase {
  const char* name;
  std::vector<std::string> entries;
  Expect expect;
  bool cold = false;  // the encoder firmware downloaded from the file
  std::function<void(const AdapterContext&)> check = {};
};

void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }

class ConfigValues : public Scaled<20>, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigValues, AreReadSafelyAndTheDeviceEndsSoundAndClean) {
  const ConfigCase& c = GetParam();
  const std::string inf = e2e::InstallDataAdding(c.entries, std::string("config-") + c.name);
  FaultStack stack(FaultStack::WithInstallData(inf));
  stack.RemoveInfWhenDone(inf);
  e2e::PlaceFirmware(stack.machine, boxsim::EncoderFirmwareImage(kImageBytes));
  stack.Plug(c.cold ? boxsim::Config{} : Warm());
  const bool running = stack.WaitRunning();
  const bool ready = running && stack.WaitReady();
  switch (c.expect) {
    case Expect::Ready:
      EXPECT_TRUE(ready);
      break;
    case Expect::NotReady:
      EXPECT_TRUE(running);
      EXPECT_FALSE(ready);
      break;
    case Expect::NotStarted:
      EXPECT_FALSE(running);
      break;
    case Expect::Sound:
      break;
  }
  if (ready) {
    if (c.check) c.check(*stack.ctx);
    ASSERT_NO_FATAL_FAILURE(stack.OpenAnalogIn());
    capclient::CaptureClient client;
    ASSERT_NO_FATAL_FAILURE(stack.StartCapture(client, 4));
    EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
  } else if (running) {
    ASSERT_NO_FATAL_FAILURE(stack.ExpectRefusedAsNotReady());
  }
  stack.UnplugAndExpectClean();
}

std::string Entry(const std::string& sub, const std::string& name, const std::string& value) {
  return "HKR," + sub + "," + name + ",0x00010001," + value;
}
std::string Text(const std::string& sub, const std::string& name, const std::string& value) {
  return "HKR," + sub + "," + name + ",0,\"" + value + "\"";
}

const ConfigCase kConfigCases[] = {
    // DWORD values of another type read as their defaults.
    {"SwapDataAsText", {Text("", "SwapData", "1")}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.SwapData, 0u); }},
    {"SwapCtrlDataAsText", {Text("", "SwapCtrlData", "2")}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.SwapCtrlData, 0u); }},
    {"VideoStandardAsText", {Text("", "VideoStandard", "PAL")}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.CaptureStandard, ULONG{KS_AnalogVideo_NTSC_M}); }},
    {"SelectVideoSourceAsText", {Text("", "SelectVideoSource", "2")}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.SelectedVideoSource, 1); }},
    {"SelectAudioSourceAsBinary", {"HKR,,SelectAudioSource,0x00000001,02,00"}, Expect::Ready},
    {"ForceLoadFwAsText", {Text("", "ForceLoadFW", "1")}, Expect::Ready},
    {"TransferSizeAsText", {Text("", "FWLoadXferSize", "4096")}, Expect::Ready, true},
    {"PipeAsText", {Text("USB", "DataInPipe", "8")}, Expect::Ready},
    {"BitRateAsText", {Text("Encode", "BitRate", "fast")}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.Encoder.BitRate, 3'000'000); }},
    {"GopAsText", {Text("Encode", "IntraPictDistance", "15")}, Expect::Ready},
    {"SamplingFrequencyAsBinary", {"HKR,AUDIO,SamplingFrequency,0x00000001,80,BB,00,00"}, Expect::Ready,
     false, [](const AdapterContext& a) { EXPECT_EQ(a.Encoder.SampleRate, 48'000); }},
    {"RegisterCountAsText", {Text("TVP5150A", "TotalRegisters", "96")}, Expect::Ready},
    {"ChipAddressAsText", {Text("TVP5150A", "DeviceAddress", "0xB8")}, Expect::Ready},
    {"RegisterAsText", {Text("TVP5150A", "Reg3", "0x6F")}, Expect::Sound},
    {"InputAsText", {Text("VIDEOSOURCE1", "Input1", "0")}, Expect::Sound},
    {"VolumeAsText", {Text("AUDIOSOURCE1", "LeftVolume", "96")}, Expect::Ready},
    // Texts of another type.
    {"FirmwareNameAsNumber", {Entry("FileNames", "E5FwFileName", "1")}, Expect::NotReady, true},
    {"SourceNameAsNumber", {Entry("VIDEOSOURCE1", "SourceName", "5")}, Expect::Ready},
    {"DecoderTypeAsNumber", {Entry("VIDEOSOURCE1", "DeviceType", "1")}, Expect::Sound},
    {"SystemAsNumber", {Entry("VIDEOSOURCE1", "System", "2")}, Expect::Sound},
    {"VideoTypeAsNumber", {Entry("VIDEOSOURCE2", "VideoType", "3")}, Expect::Sound},
    {"AudioTypeAsNumber", {Entry("AUDIOSOURCE1", "AudioType", "0")}, Expect::Sound},
    // Values out of range.
    {"SwapCtrlDataBeyondTheModes", {Entry("", "SwapCtrlData", "4")}, Expect::NotStarted},
    {"SwapDataUnknown", {Entry("", "SwapData", "7")}, Expect::Ready},
    {"VideoStandardUnknown", {Entry("", "VideoStandard", "0x12345")}, Expect::Sound},
    {"VideoSourceZero", {Entry("", "SelectVideoSource", "0")}, Expect::Sound},
    {"VideoSourceHuge", {Entry("", "SelectVideoSource", "0xFFFFFFFF")}, Expect::Sound},
    {"AudioSourceHuge", {Entry("", "SelectAudioSource", "99")}, Expect::Sound},
    {"TransferSizeZero", {Entry("", "FWLoadXferSize", "0")}, Expect::Ready, true},
    {"TransferSizeOdd", {Entry("", "FWLoadXferSize", "3")}, Expect::Ready, true},
    {"TransferSizeHuge", {Entry("", "FWLoadXferSize", "0xFFFFFFFF")}, Expect::Ready, true},
    {"PipesUnknown", {Entry("USB", "CommandOutPipe", "0xFF"), Entry("USB", "DataInPipe", "99")}, Expect::Ready},
    {"BitRateZero", {Entry("Encode", "BitRate", "0")}, Expect::Sound},
    {"BitRateHuge", {Entry("Encode", "BitRate", "0xFFFFFFFF")}, Expect::Sound},
    {"PeakBitRateHuge", {Entry("Encode", "MP2PeakBitRate", "0xFFFFFFFF")}, Expect::Sound},
    {"GopZero", {Entry("Encode", "IntraPictDistance", "0")}, Expect::Sound},
    {"GopHuge", {Entry("Encode", "IntraPictDistance", "100000")}, Expect::Sound},
    {"ReferenceDistanceHuge", {Entry("Encode", "ReferencePictDistance", "0xFFFFFFFF")}, Expect::Sound},
    {"ClosedGopHuge", {Entry("Encode", "ClosedGopFreq", "0xFFFFFFFF")}, Expect::Sound},
    {"WidthZero", {Entry("Encode", "HorizontalSize", "0")}, Expect::Sound},
    {"WidthHuge", {Entry("Encode", "HorizontalSize", "0x7FFFFFFF")}, Expect::Sound},
    {"HeightNegative", {Entry("Encode", "VerticalSize", "0xFFFFFFFF")}, Expect::Sound},
    {"VbrUnknown", {Entry("Encode", "VaribaleBitRate", "5")}, Expect::Sound},
    {"AudioBitRateHuge", {Entry("AUDIO", "bitRate", "0xFFFFFFFF")}, Expect::Sound},
    {"AudioFormatUnknown", {Entry("AUDIO", "streamFormat", "99")}, Expect::Sound},
    {"SamplingFrequencyOdd", {Entry("AUDIO", "SamplingFrequency", "12345")}, Expect::Sound},
    {"RegisterCountHuge", {Entry("TVP5150A", "TotalRegisters", "0xFFFFFFFF")}, Expect::Sound},
    {"RegisterValueWide", {Entry("TVP5150A", "Reg2", "0x1FFFF")}, Expect::Sound},
    {"ChipAddressWide", {Entry("TVP5150A", "DeviceAddress", "0x1FF")}, Expect::Sound},
    {"EncoderChipCountHuge", {Entry("SAA7126", "TotalRegisters", "0xFFFFFFFF")}, Expect::Sound},
    {"InputHuge", {Entry("VIDEOSOURCE1", "Input1", "0xFFFFFFFF")}, Expect::Sound},
    {"SecondInputHuge", {Entry("VIDEOSOURCE2", "SVHSInput2", "99")}, Expect::Sound},
    {"ColourHuge",
     {Entry("VIDEOSOURCE1", "Bright", "0xFFFFFFFF"), Entry("VIDEOSOURCE1", "Hue", "1000"),
      Entry("VIDEOSOURCE1", "Sharpness", "0xFFFFFFFF")},
     Expect::Sound},
    {"ColourControlUnknown", {Entry("VIDEOSOURCE1", "ColorControlHardware", "7")}, Expect::Sound},
    {"VolumeHuge",
     {Entry("AUDIOSOURCE1", "LeftVolume", "0xFFFFFFFF"), Entry("AUDIOSOURCE1", "RightGain", "1000")},
     Expect::Sound},
    {"AudioInputHuge", {Entry("AUDIOSOURCE1", "InputSource", "99")}, Expect::Sound},
    {"SourceNameTooLong", {Text("VIDEOSOURCE1", "SourceName", std::string(80, 'n'))}, Expect::Sound},
    {"DecoderTypeUnknown", {Text("VIDEOSOURCE1", "DeviceType", "XYZ9999")}, Expect::Sound},
    {"SystemUnknown", {Text("VIDEOSOURCE1", "System", "MARS")}, Expect::Sound},
    {"VideoTypeTooLong", {Text("VIDEOSOURCE1", "VideoType", std::string(200, 'v'))}, Expect::Sound},
    {"AudioTypeUnknown", {Text("AUDIOSOURCE1", "AudioType", "Theremin")}, Expect::Sound},
    {"FirmwareNameTooLong", {Text("FileNames", "E5FwFileName", std::string(300, 'f'))}, Expect::NotReady, true},
    {"FirmwareNameNowhere", {Text("FileNames", "E5FwFileName", "\\SystemRoot\\nothing\\here.fw")},
     Expect::NotReady, true},
};

INSTANTIATE_TEST_SUITE_P(Values, ConfigValues, ::testing::ValuesIn(kConfigCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
