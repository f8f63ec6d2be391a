// The adapter handlers through the dispatch: start-up on a bare bridge and on the running
// box, stream information, stream open and close, and shutdown.
#include <gtest/gtest.h>

#include <atomic>

#include "driver/boot_images.h"
#include "driver/device.h"
#include "driver/dispatch.h"
#include "platform/base/clock.h"
#include "platform/dshow/uuids.h"
#include "platform/kernel/test.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

using plat::test::kernel::PoolAllocations;

// Sends adapter requests through ReceiveDevicePacket and judges them by the status left in the
// block, the fields of the adapter context and the driver's pool count. Send makes one round trip;
// Initialize and GetInfo build on it and fill the command data in the prepare callback, which runs
// before the dispatch. The fixture's adapter, USB device and configuration are shared by all
// requests of a test, so their order matters: start-up first, shutdown last. Loops that need a
// fresh context either swap one into the fixture, so that Send reaches it, or build their own
// blocks.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCompletions();
    // Taken after the fixture's members are built, so whatever they hold is part of the baseline
    // and later comparisons show only what the driver left behind.
    baseline_ = PoolAllocations(kDriverPoolTag);
  }
  // The block lives in this stack frame and its status is read as soon as the dispatch returns, so
  // Send suits only requests that are finished by then.
  NTSTATUS Send(SRB_COMMAND command, PHW_STREAM_OBJECT stream = nullptr,
                std::function<void(HW_STREAM_REQUEST_BLOCK&)> prepare = nullptr) {
    TestSrb srb(adapter.ctx, command, stream);
    if (prepare) prepare(srb.srb);
    ReceiveDevicePacket(srb.get());
    return srb.srb.Status;
  }
  NTSTATUS Initialize() {
    // Clears what an earlier start-up wrote. RealPhysicalDeviceObject stays null here, and in that
    // case the adapter's Pdo falls back to PhysicalDeviceObject.
    config = {};
    config.PhysicalDeviceObject = usb.device();
    return Send(SRB_INITIALIZE_DEVICE, nullptr,
                [&](HW_STREAM_REQUEST_BLOCK& s) { s.CommandData.ConfigInfo = &config; });
  }
  // Stream information as the port asks for it.
  struct StreamInfo {
    HW_STREAM_HEADER header;
    HW_STREAM_INFORMATION info[kStreamCount];
  };
  // Starts from zeroes, so entries the handler does not write read as zero. A failed request is
  // reported but still returns the structure.
  StreamInfo GetInfo() {
    StreamInfo out{};
    EXPECT_EQ(Send(SRB_GET_STREAM_INFO, nullptr,
                   [&](HW_STREAM_REQUEST_BLOCK& s) {
                     s.CommandData.StreamBuffer = reinterpret_cast<PHW_STREAM_DESCRIPTOR>(&out);
                   }),
              STATUS_SUCCESS);
    return out;
  }
  std::size_t baseline_ = 0;
  TestAdapter adapter;
  FakeUsbDevice usb;
  PORT_CONFIGURATION_INFORMATION config{};
};

TEST_F(DeviceTest, RunningBoxStartsAndShutsDownWithoutLeavingPool) {
  ASSERT_EQ(Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(config.StreamDescriptorSize,
            sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION));
  EXPECT_EQ(adapter->LowerDeviceObject, usb.device());
  EXPECT_EQ(adapter->Pdo, usb.device());
  EXPECT_TRUE(HasPipes(adapter.ctx));
  EXPECT_NE(adapter->CaptureBuffer, nullptr);
  EXPECT_EQ(adapter->CaptureBufferSize, kCaptureBufferSize);
  EXPECT_EQ(ReadFlag(&adapter->ThreadsRun), 1);
  EXPECT_EQ(adapter->SwapRoutine, nullptr);  // no driver key: SwapCtrlData 0

  ASSERT_EQ(Send(SRB_INITIALIZATION_COMPLETE), STATUS_SUCCESS);
  auto crossbars = CrossbarRegistrations();
  ASSERT_GE(crossbars.size(), 1u);
  // The list can hold registrations from earlier start-ups, so only the newest is kept and becomes
  // index 0. The size check above keeps end() - 1 valid.
  crossbars.erase(crossbars.begin(), crossbars.end() - 1);
  EXPECT_EQ(crossbars[0].pdo, usb.device());
  EXPECT_EQ(crossbars[0].category, KSCATEGORY_CROSSBAR);
  // TRUE marks an output: five input pins come first, then two outputs at indexes 5 and 6, whose
  // mediums are checked next.
  EXPECT_EQ(crossbars[0].directions, (std::vector<BOOL>{0, 0, 0, 0, 0, 1, 1}));
  EXPECT_EQ(crossbars[0].mediums[5].Set, MakeGuid("56BB5DE2-2AB6-11D2-8B64-0060978087BC"));
  EXPECT_EQ(crossbars[0].mediums[6].Set, GUID_NULL);
  for (const auto& r : usb.VendorLog())  // no boot download on the running box
    EXPECT_TRUE(r.request != 0xA0 && r.request != 0xA3) << int(r.request);

  auto info = GetInfo();
  EXPECT_EQ(info.header.NumberOfStreams, kStreamCount);
  EXPECT_EQ(info.header.SizeOfHwStreamInformation, sizeof(HW_STREAM_INFORMATION));
  ASSERT_NE(info.header.Topology, nullptr);
  // Fatal checks on the pointer and the count come first because the next line reads the fifth
  // category.
  ASSERT_EQ(info.header.Topology->CategoriesCount, 5u);
  EXPECT_EQ(info.header.Topology->Categories[4], KSCATEGORY_DATADECOMPRESSOR);

  ASSERT_EQ(Send(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&adapter->ThreadsRun), 0);
  EXPECT_EQ(adapter->InterfaceInfo, nullptr);
  EXPECT_EQ(PoolAllocations(kDriverPoolTag), baseline_);
}

TEST_F(DeviceTest, RealPhysicalDeviceObjectIsThePdo) {
  DEVICE_OBJECT real{};
  config = {};
  config.PhysicalDeviceObject = usb.device();
  config.RealPhysicalDeviceObject = &real;
  // Initialize would clear the configuration and with it the real device object set above, so the
  // request is sent by hand.
  ASSERT_EQ(Send(SRB_INITIALIZE_DEVICE, nullptr,
                 [&](HW_STREAM_REQUEST_BLOCK& s) { s.CommandData.ConfigInfo = &config; }),
            STATUS_SUCCESS);
  EXPECT_EQ(adapter->Pdo, &real);
  EXPECT_EQ(adapter->LowerDeviceObject, usb.device());
  Send(SRB_UNINITIALIZE_DEVICE);
}

TEST_F(DeviceTest, FailedInitialisationGivesBackEverythingItTook) {
  // Every allocation in turn fails; whatever fails, nothing of the driver's stays allocated.
  bool succeeded = false;
  // Skip 0 fails the first allocation, skip 1 lets one through and fails the second, and so on
  // until a start-up succeeds. The bound of 64 ends the loop if none does, and the check after it
  // reports that.
  for (int skip = 0; skip < 64 && !succeeded; ++skip) {
    TestAdapter a;
    // Only the context pointers change places, so Send works on the fresh context. The swap at the
    // end of the round gives each wrapper its own context back.
    std::swap(adapter.ctx, a.ctx);
    config = {};
    config.PhysicalDeviceObject = usb.device();
    TestSrb init(adapter.ctx, SRB_INITIALIZE_DEVICE);
    init.srb.CommandData.ConfigInfo = &config;
    plat::test::kernel::FailPoolAllocations(1, skip);
    ReceiveDevicePacket(init.get());
    // Disarmed before anything else runs. A start-up that makes three allocations succeeds at skip
    // 3 with the failure still armed, and it would otherwise hit the shutdown below.
    plat::test::kernel::FailPoolAllocations(0, 0);
    const NTSTATUS status = init.srb.Status;
    if (NT_SUCCESS(status)) {
      succeeded = true;
      // Only a successful start-up is shut down. After a failed one no further request is sent, so
      // the pool check proves that the initialisation itself released what it had taken.
      Send(SRB_UNINITIALIZE_DEVICE);
    }
    EXPECT_EQ(PoolAllocations(kDriverPoolTag), baseline_) << "allocation " << skip;
    std::swap(adapter.ctx, a.ctx);
  }
  EXPECT_TRUE(succeeded);
  // The pool works again here, so this failure comes from the USB device and takes the clean-up
  // through a path that no failed allocation reaches.
  usb.selectStatus = USBD_STATUS_REQUEST_FAILED;
  EXPECT_EQ(Initialize(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(PoolAllocations(kDriverPoolTag), baseline_);
}

TEST_F(DeviceTest, BareBridgeGetsTheBootImageOfItsProductAndNoStreams) {
  struct Case {
    USHORT product;
    USHORT carried;
  };
  // Compared again at the end: a bare bridge must not add a crossbar registration.
  const std::size_t crossbars = CrossbarRegistrations().size();
  // The product the bridge reports, then the product id expected inside the image it receives.
  // 0x1234 has no image of its own and gets the one for 0x3070.
  for (Case c : {Case{0x3071, 0x3071}, Case{0x3070, 0x3070}, Case{0x1234, 0x3070}}) {
    FakeUsbDevice bare;
    bare.UseBareBridge(c.product);
    TestAdapter a;
    PORT_CONFIGURATION_INFORMATION cfg{};
    cfg.PhysicalDeviceObject = bare.device();
    TestSrb init(a.ctx, SRB_INITIALIZE_DEVICE);
    init.srb.CommandData.ConfigInfo = &cfg;
    ReceiveDevicePacket(init.get());
    ASSERT_EQ(init.srb.Status, STATUS_SUCCESS);
    EXPECT_FALSE(HasPipes(a.ctx));
    EXPECT_EQ(a->CaptureBuffer, nullptr);
    // The download runs in this second request, not in the initialisation, so the vendor log is
    // read only after it.
    TestSrb complete(a.ctx, SRB_INITIALIZATION_COMPLETE);
    ReceiveDevicePacket(complete.get());
    EXPECT_EQ(complete.srb.Status, STATUS_SUCCESS);
    // The image's device descriptor went out in one of the records.
    const auto image = BootImageForProduct(c.product);
    EXPECT_EQ(bare.VendorLog().size(), 227u);
    bool carried = false;
    for (const VendorRequest& v : bare.VendorLog()) {
      // Keeps v.data[i + 11] in range. Adding to i instead of subtracting from the size avoids
      // unsigned wrap-around for records shorter than 12 bytes, which are simply skipped.
      for (std::size_t i = 0; i + 12 <= v.data.size(); ++i) {
        // A USB device descriptor starts with its length, 18, and its type, 1. The product id is
        // at offsets 10 and 11, low byte first: 0x71, 0x30 gives 0x3071.
        if (v.data[i] == 18 && v.data[i + 1] == 1) {
          carried = (v.data[i + 10] | v.data[i + 11] << 8) == c.carried;
        }
      }
    }
    EXPECT_TRUE(carried) << std::hex << c.product;
    // Compares addresses, not contents: the lookup has to return the very array and not a copy.
    EXPECT_EQ(image.data(), c.carried == 0x3071 ? BootImage3071.data() : BootImage3070.data());
    TestSrb uninit(a.ctx, SRB_UNINITIALIZE_DEVICE);
    ReceiveDevicePacket(uninit.get());
  }
  EXPECT_EQ(CrossbarRegistrations().size(), crossbars);
  EXPECT_EQ(PoolAllocations(kDriverPoolTag), baseline_);
}

TEST_F(DeviceTest, FailedBootDownloadStillCompletesTheStartUp) {
  usb.UseBareBridge(0x3070);
  // Every vendor request fails, from the first one on, yet both start-up requests have to report
  // success.
  usb.vendorAnswer = [](const VendorRequest&, int) {
    BulkAction a;
    a.status = USBD_STATUS_DEV_NOT_RESPONDING;
    return a;
  };
  ASSERT_EQ(Initialize(), STATUS_SUCCESS);
  EXPECT_EQ(Send(SRB_INITIALIZATION_COMPLETE), STATUS_SUCCESS);
  Send(SRB_UNINITIALIZE_DEVICE);
}

TEST_F(DeviceTest, BareBridgeOnWdm110OnlyReportsStreamsButRefusesToOpenThem) {
  usb.UseBareBridge(0x3070);
  // Wdm110 is set on both versions, while Wdm110Only is set just for 1.10. Only the latter makes a
  // bare bridge report its streams.
  for (bool only110 : {false, true}) {
    plat::test::kernel::SetWdmVersion(1, only110 ? 0x10 : 0x20);
    TestAdapter a;
    std::swap(adapter.ctx, a.ctx);
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    EXPECT_EQ(adapter->Wdm110Only, only110 ? 1u : 0u);
    EXPECT_EQ(adapter->Wdm110, 1u);
    auto info = GetInfo();
    EXPECT_EQ(info.header.NumberOfStreams, only110 ? kStreamCount : 0u);
    TestStream stream(adapter.ctx, StreamMpegCapture);
    // A null StreamObject marks the stream as not open yet, the state in which an open request
    // finds it.
    stream.context.StreamObject = nullptr;
    EXPECT_EQ(Send(SRB_OPEN_STREAM, &stream.object), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(adapter->StreamOpenCount[0], 0u);
    Send(SRB_UNINITIALIZE_DEVICE);
    std::swap(adapter.ctx, a.ctx);
  }
}

TEST_F(DeviceTest, StreamsOpenOnceAndCloseCancelsTheirData) {
  ASSERT_EQ(Initialize(), STATUS_SUCCESS);
  TestStream bad(adapter.ctx, 5);
  EXPECT_EQ(Send(SRB_OPEN_STREAM, &bad.object), STATUS_INVALID_PARAMETER);

  // The analog video pin: it needs only its format, and a device whose bring-up has ended.
  static KSDATAFORMAT analog{sizeof(KSDATAFORMAT), 0, 0, 0, MEDIATYPE_AnalogVideo, GUID_NULL,
                             FORMAT_AnalogVideo};
  auto withFormat = [](HW_STREAM_REQUEST_BLOCK& s) { s.CommandData.OpenFormat = &analog; };
  TestStream first(adapter.ctx, StreamAnalogIn), second(adapter.ctx, StreamAnalogIn);
  // Cleared contexts make the later checks show what the open itself filled in, and that a refused
  // open filled in nothing.
  first.context = {};
  second.context = {};
  EXPECT_EQ(Send(SRB_OPEN_STREAM, &first.object, withFormat), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(adapter->StreamOpenCount[StreamAnalogIn], 0u);
  // No bring-up has finished here, so the flag is set by hand. The refused open before it must
  // leave the count at 0, or this retry would find the pin taken.
  WriteFlag(&adapter->DeviceReady, 1);
  ASSERT_EQ(Send(SRB_OPEN_STREAM, &first.object, withFormat), STATUS_SUCCESS);
  EXPECT_EQ(first.context.Adapter, adapter.ctx);
  EXPECT_EQ(first.context.StreamObject, &first.object);
  EXPECT_EQ(Send(SRB_OPEN_STREAM, &second.object, withFormat), STATUS_INSTANCE_NOT_AVAILABLE);
  EXPECT_EQ(second.context.StreamObject, nullptr);
  EXPECT_EQ(first.context.StreamObject, &first.object);
  EXPECT_EQ(adapter->StreamOpenCount[StreamAnalogIn], 1u);

  TestSrb read(adapter.ctx, SRB_READ_DATA, &first.object);
  // Put straight into the queue, so the read is still waiting when the stream closes.
  SrbQueueAppend(&adapter->DataQueue[StreamAnalogIn], read.get());
  first.context.State = KSSTATE_RUN;
  ClearCompletions();
  EXPECT_EQ(Send(SRB_CLOSE_STREAM, &first.object), STATUS_SUCCESS);
  auto done = Completions();
  // The cancelled read comes first and the close itself second: a stream's data requests are given
  // back before its close completes.
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].srb, read.get());
  EXPECT_EQ(done[0].status, STATUS_CANCELLED);
  EXPECT_EQ(first.context.State, KSSTATE_STOP);
  EXPECT_EQ(adapter->StreamOpenCount[StreamAnalogIn], 0u);
  // Works only because the close took the open count back to 0.
  EXPECT_EQ(Send(SRB_OPEN_STREAM, &second.object, withFormat), STATUS_SUCCESS);

  EXPECT_EQ(Send(SRB_GET_DATA_INTERSECTION, nullptr,
                 [](HW_STREAM_REQUEST_BLOCK& s) {
                   static STREAM_DATA_INTERSECT_INFO info{7, nullptr, nullptr, 0};
                   s.CommandData.IntersectInfo = &info;
                 }),
            STATUS_NOT_IMPLEMENTED);
  Send(SRB_UNINITIALIZE_DEVICE);
}

TEST_F(DeviceTest, CrossbarRegistrationFailureFailsTheStartUp) {
  ASSERT_EQ(Initialize(), STATUS_SUCCESS);
  FailCrossbarRegistration(STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(Send(SRB_INITIALIZATION_COMPLETE), STATUS_INSUFFICIENT_RESOURCES);
  // The injected status lives outside the fixture and would otherwise fail start-ups in later
  // tests.
  FailCrossbarRegistration(STATUS_SUCCESS);
  Send(SRB_UNINITIALIZE_DEVICE);
}

std::atomic<int> g_threadFinished{0};

// A driver thread that runs on for a while after the stop, as one stuck on the box would.
void LingeringThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  // No timeout is given, so the thread stays here until shutdown signals the event.
  KeWaitForSingleObject(&ctx->StopEvent, Executive, KernelMode, FALSE, nullptr);
  LARGE_INTEGER delay;
  // Negative means relative to now, in units of 100 ns: 60 times 10,000,000 is 60 seconds.
  delay.QuadPart = -60LL * 10000000;  // beyond the old 50-second join limit
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  // Counted as the last step, so a total of 2 means that both threads had done their work.
  ++g_threadFinished;
}

TEST_F(DeviceTest, ShutdownWaitsForEveryThreadOnAnySystem) {
  plat::test::clock::SetScale(200);
  for (UCHAR minor : {0x20, 0x00}) {
    plat::test::kernel::SetWdmVersion(1, minor);
    g_threadFinished = 0;
    TestAdapter a;
    std::swap(adapter.ctx, a.ctx);
    ASSERT_EQ(Initialize(), STATUS_SUCCESS);
    ASSERT_EQ(CreateDriverThread(LingeringThread, adapter.ctx, &adapter->Threads[ThreadBringUp]),
              STATUS_SUCCESS);
    ASSERT_EQ(CreateDriverThread(LingeringThread, adapter.ctx, &adapter->Threads[ThreadTranscode]),
              STATUS_SUCCESS);
    EXPECT_NE(adapter->Threads[ThreadBringUp].Object, nullptr);
    ASSERT_EQ(Send(SRB_UNINITIALIZE_DEVICE), STATUS_SUCCESS);
    // Read directly after the shutdown request returns: a join that gave up early would show less
    // than 2 here.
    EXPECT_EQ(g_threadFinished.load(), 2) << "WDM 1." << std::hex << int(minor);
    EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
    EXPECT_EQ(adapter->Threads[ThreadBringUp].Object, nullptr);
    // Joining a slot that is already empty succeeds, so a second join does no harm.
    EXPECT_EQ(JoinDriverThread(adapter.ctx, &adapter->Threads[ThreadBringUp], nullptr), STATUS_SUCCESS);
    std::swap(adapter.ctx, a.ctx);
  }
}

TEST(DataRangeMatches, ComparesTheThreeIdentifiersAndOptionallyTheSize) {
  KSDATARANGE a{};
  a.FormatSize = 64;
  a.MajorFormat = MakeGuid("73646976-0000-0010-8000-00AA00389B71");
  a.SubFormat = MakeGuid("E06D8022-DB46-11CF-B4D1-00805F6CBBEA");
  a.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  KSDATARANGE b = a;
  EXPECT_TRUE(DataRangeMatches(&a, &b, true));
  // The ranges now differ in size alone, 64 against 88, which counts only while the last argument
  // is true.
  b.FormatSize = 88;
  EXPECT_FALSE(DataRangeMatches(&a, &b, true));
  EXPECT_TRUE(DataRangeMatches(&a, &b, false));
  // Spoils one identifier at a time with the size ignored, so each has to be compared on its own.
  // GUID_NULL in the second range does not act as a wildcard.
  for (GUID KSDATARANGE::*field : {&KSDATARANGE::MajorFormat, &KSDATARANGE::SubFormat,
                                   &KSDATARANGE::Specifier}) {
    KSDATARANGE c = a;
    c.*field = GUID_NULL;
    EXPECT_FALSE(DataRangeMatches(&a, &c, false));
  }
}

}  // namespace
}  // namespace drvtest
