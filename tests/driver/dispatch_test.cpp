// Registration, the adapter request dispatch, cancellation and the power request.
#include <gtest/gtest.h>

#include <thread>

#include "driver/device.h"
#include "driver/dispatch.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

// Checks how requests enter the driver, through ReceiveDevicePacket and CancelPacket, and reads
// the outcome mostly from the completion log, which records order, status, thread and whether a
// stream or a device request was completed. DriverEntry and ChoosePowerAction are called directly.
// SetUp clears the log and prepares the data and control queues, since most tests put requests
// into them or cancel from them without a device start-up. The adapter queue is not prepared
// there, so the test that enters it directly does so itself.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCompletions();
    for (auto& q : adapter->DataQueue) SrbQueueInit(&q);
    for (auto& q : adapter->ControlQueue) SrbQueueInit(&q);
  }
  NTSTATUS Send(SRB_COMMAND command) {
    TestSrb srb(adapter.ctx, command);
    // The power request reads its target state from the command data, so it needs a valid one.
    if (command == SRB_CHANGE_POWER_STATE) srb.srb.CommandData.DeviceState = PowerDeviceD3;
    ReceiveDevicePacket(srb.get());
    auto done = Completions();
    EXPECT_FALSE(done.empty());
    // STATUS_PENDING stands for a request that was not completed; calling back() on an empty list
    // would be undefined.
    return done.empty() ? STATUS_PENDING : done.back().status;
  }
  TestAdapter adapter;
};

TEST_F(DispatchTest, DriverEntryRegistersAsMinidriverWithoutSynchronisation) {
  DRIVER_OBJECT driver{};
  UNICODE_STRING path{};
  ASSERT_EQ(DriverEntry(&driver, &path), STATUS_SUCCESS);
  auto data = RegisteredAdapter();
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(data->HwInitializationDataSize, sizeof(HW_INITIALIZATION_DATA));
  EXPECT_EQ(data->HwReceivePacket, &ReceiveDevicePacket);
  EXPECT_EQ(data->HwCancelPacket, &CancelPacket);
  // A timed-out request takes the same path as a cancelled one.
  EXPECT_EQ(data->HwRequestTimeoutHandler, &CancelPacket);
  EXPECT_EQ(data->DeviceExtensionSize, sizeof(AdapterContext));
  EXPECT_EQ(data->PerStreamExtensionSize, sizeof(StreamContext));
  EXPECT_EQ(data->BufferAlignment, 8u);
  // The port then no longer serialises its calls into the driver, which is why the driver's own
  // queues have to keep requests apart.
  EXPECT_TRUE(data->TurnOffSynchronization);
  EXPECT_EQ(data->HwInterrupt, nullptr);
  EXPECT_EQ(data->FilterInstanceExtensionSize, 0u);
  EXPECT_FALSE(data->BusMasterDMA);
}

TEST_F(DispatchTest, CommandsOutsideTheTableAreNotImplemented) {
  struct Case {
    SRB_COMMAND command;
    NTSTATUS status;
  };
  // The first five have no handler; 0x1FF is not even a named command. The last four have one, but
  // the property requests are refused because no device has been started in this fixture.
  const Case cases[] = {
      {SRB_OPEN_DEVICE_INSTANCE, STATUS_NOT_IMPLEMENTED},
      {SRB_CLOSE_DEVICE_INSTANCE, STATUS_NOT_IMPLEMENTED},
      {SRB_UNKNOWN_DEVICE_COMMAND, STATUS_NOT_IMPLEMENTED},
      {SRB_DEVICE_METHOD, STATUS_NOT_IMPLEMENTED},
      {static_cast<SRB_COMMAND>(0x1FF), STATUS_NOT_IMPLEMENTED},
      {SRB_PAGING_OUT_DRIVER, STATUS_SUCCESS},
      {SRB_CHANGE_POWER_STATE, STATUS_SUCCESS},
      {SRB_GET_DEVICE_PROPERTY, STATUS_DEVICE_NOT_READY},
      {SRB_SET_DEVICE_PROPERTY, STATUS_DEVICE_NOT_READY},
  };
  for (const Case& c : cases) {
    ClearCompletions();
    EXPECT_EQ(Send(c.command), c.status) << "command 0x" << std::hex << c.command;
    auto done = Completions();
    // Exactly one completion: a request completed twice would fail here as well as one never
    // completed.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_FALSE(done[0].stream);  // completed as a device request
  }
}

TEST_F(DispatchTest, SurpriseRemovalCancelsTheDataQueuesButTheAnalogIn) {
  // Held by pointer because the queues and requests keep addresses, which must not change when the
  // vectors grow.
  std::vector<std::unique_ptr<TestStream>> streams;
  std::vector<std::unique_ptr<TestSrb>> reads;
  for (ULONG n = 0; n < kStreamCount; ++n) {
    streams.push_back(std::make_unique<TestStream>(adapter.ctx, n));
    reads.push_back(std::make_unique<TestSrb>(adapter.ctx, SRB_READ_DATA, &streams[n]->object));
    SrbQueueAppend(&adapter->DataQueue[n], reads[n]->get());
  }
  TestSrb control(adapter.ctx, SRB_GET_STREAM_STATE, &streams[0]->object);
  SrbQueueAppend(&adapter->ControlQueue[0], control.get());

  TestSrb removal(adapter.ctx, SRB_SURPRISE_REMOVAL);
  ReceiveDevicePacket(removal.get());
  auto done = Completions();
  ASSERT_EQ(done.size(), 5u);
  // The completion order is not numeric. Stream 1, the analog input, is missing because its read
  // stays queued, and the removal request itself completes last.
  const ULONG order[] = {0, 3, 2, 4};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(done[i].srb, reads[order[i]]->get()) << i;
    EXPECT_EQ(done[i].status, STATUS_CANCELLED);
  }
  EXPECT_EQ(done[4].srb, removal.get());
  EXPECT_EQ(done[4].status, STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&adapter->DeviceRemoved), 1);
  // What is left behind: the analog input's read and the control request, which removal does not
  // touch.
  EXPECT_EQ(adapter->DataQueue[StreamAnalogIn].Count, 1);
  EXPECT_EQ(adapter->ControlQueue[0].Count, 1);
}

TEST_F(DispatchTest, RequestArrivingWhileAnotherRunsIsDispatchedAfterItByTheFirstThread) {
  FakeUsbDevice usb;
  // With a bare bridge the next start-up step runs the boot download, which gives the test a
  // request that can be held up midway.
  usb.UseBareBridge(0x3070);
  PORT_CONFIGURATION_INFORMATION config{};
  config.PhysicalDeviceObject = usb.device();
  TestSrb init(adapter.ctx, SRB_INITIALIZE_DEVICE);
  init.srb.CommandData.ConfigInfo = &config;
  ReceiveDevicePacket(init.get());
  ASSERT_EQ(init.srb.Status, STATUS_SUCCESS);
  // Drops the completion of the initialisation, so that exactly two are expected below.
  ClearCompletions();

  // The boot download's first vendor request hangs in the USB stack until released.
  usb.vendorAnswer = [](const VendorRequest&, int n) {
    BulkAction a;
    // Only the first request hangs; the later ones get the default answer, so one release lets the
    // download finish.
    if (n == 0) a.kind = BulkAction::Pend;
    return a;
  };
  TestSrb complete(adapter.ctx, SRB_INITIALIZATION_COMPLETE);
  std::thread first([&] { ReceiveDevicePacket(complete.get()); });
  // Makes sure the first thread owns the queue and is stuck before the second request is sent.
  // Otherwise the second might become the owner and run here.
  usb.WaitPending(0);

  TestSrb second(adapter.ctx, SRB_PAGING_OUT_DRIVER);
  ReceiveDevicePacket(second.get());  // returns at once: the queue is owned
  EXPECT_EQ(second.srb.Status, STATUS_PENDING);
  EXPECT_TRUE(Completions().empty());

  // Reports the full length as transferred. The join must come before the log is read, since the
  // first thread is still completing requests.
  ASSERT_TRUE(usb.CompletePending(0, [](UCHAR*, ULONG length) { return length; }));
  first.join();
  auto done = Completions();
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[0].srb, complete.get());
  EXPECT_EQ(done[1].srb, second.get());
  EXPECT_EQ(done[1].status, STATUS_SUCCESS);
  // Whoever owns the queue also works off what was added meanwhile, so both completions carry the
  // first thread's id and not this one's.
  EXPECT_EQ(done[1].thread, done[0].thread);
  EXPECT_NE(done[1].thread, std::this_thread::get_id());

  TestSrb uninit(adapter.ctx, SRB_UNINITIALIZE_DEVICE);
  ReceiveDevicePacket(uninit.get());
}

TEST_F(DispatchTest, CancelPacketFindsTheQueueThatHoldsTheSrb) {
  SrbQueueInit(&adapter->AdapterQueue);
  TestStream opened(adapter.ctx, StreamMpegCapture);
  TestStream notOpened(adapter.ctx, StreamDvCapture);
  // An open request names a stream that is not open yet and waits in the adapter queue, so
  // cancellation must look for it there and not in the stream's queues.
  notOpened.context.StreamObject = nullptr;

  TestSrb owner(adapter.ctx);
  TestSrb queuedDevice(adapter.ctx);
  // The first to enter becomes the running request and is not put into the list. Those that follow
  // get 1 and wait.
  ASSERT_EQ(SrbQueueEnter(&adapter->AdapterQueue, owner.get()), 0u);
  ASSERT_EQ(SrbQueueEnter(&adapter->AdapterQueue, queuedDevice.get()), 1u);
  TestSrb read(adapter.ctx, SRB_READ_DATA, &opened.object);
  read.header.DataUsed = 10;
  SrbQueueAppend(&adapter->DataQueue[0], read.get());
  TestSrb control(adapter.ctx, SRB_SET_STREAM_STATE, &opened.object);
  SrbQueueAppend(&adapter->ControlQueue[0], control.get());
  TestSrb openOfUnopened(adapter.ctx, SRB_OPEN_STREAM, &notOpened.object);
  ASSERT_EQ(SrbQueueEnter(&adapter->AdapterQueue, openOfUnopened.get()), 1u);
  TestSrb notQueued(adapter.ctx, SRB_READ_DATA, &opened.object);

  // Three calls that must complete nothing: no block, a block without an adapter, and a block that
  // is in no queue.
  CancelPacket(nullptr);
  TestSrb orphan(adapter.ctx);
  orphan.srb.HwDeviceExtension = nullptr;
  CancelPacket(orphan.get());
  CancelPacket(notQueued.get());
  EXPECT_TRUE(Completions().empty());

  // Cancelled in a different order from the one they were queued in, so each has to be found by
  // itself.
  CancelPacket(control.get());
  CancelPacket(read.get());
  CancelPacket(openOfUnopened.get());
  CancelPacket(queuedDevice.get());
  auto done = Completions();
  ASSERT_EQ(done.size(), 4u);
  EXPECT_EQ(done[0].srb, control.get());
  EXPECT_TRUE(done[0].stream);
  EXPECT_EQ(done[1].srb, read.get());
  // Cancelling a read resets the 10 bytes set above, so no data is reported with it.
  EXPECT_EQ(read.header.DataUsed, 0u);
  EXPECT_EQ(done[2].srb, openOfUnopened.get());
  EXPECT_EQ(done[3].srb, queuedDevice.get());
  EXPECT_FALSE(done[3].stream);
  for (const auto& d : done) EXPECT_EQ(d.status, STATUS_CANCELLED);
  // The owner is still running but was never counted, so cancelling the two waiting requests
  // leaves 0.
  EXPECT_EQ(adapter->AdapterQueue.Count, 0);
}

TEST_F(DispatchTest, PowerRequestsLeaveTheDecoderAloneUntilTheDeviceIsReady) {
  using A = PowerAction;
  struct Step {
    DEVICE_POWER_STATE state;
    A notReady;
    A ready;
  };
  // D3 followed by two D0: each D0 selects the source again, but only on a ready device.
  const Step steps[] = {{PowerDeviceD0, A::None, A::None},
                        {PowerDeviceD3, A::None, A::DecoderPowerDown},
                        {PowerDeviceD0, A::None, A::ReactivateSource},
                        {PowerDeviceD0, A::None, A::ReactivateSource},
                        {PowerDeviceD1, A::None, A::DecoderPowerDown},
                        {PowerDeviceUnspecified, A::None, A::None}};
  // Runs the same sequence on a fresh adapter each time, because the answers depend on earlier
  // steps: on a ready device the first D0 does nothing, while a D0 after D3 selects the source
  // again.
  for (LONG ready : {0, 1}) {
    TestAdapter a;
    WriteFlag(&a->DeviceReady, ready);
    for (const Step& s : steps) {
      EXPECT_EQ(ChoosePowerAction(a.ctx, s.state), ready ? s.ready : s.notReady)
          << "ready " << ready << " state " << s.state;
    }
    // The flag is kept on a device that is not ready too, although no action was chosen for it.
    EXPECT_EQ(ReadFlag(&a->PoweredDown), 1);
  }
}

}  // namespace
}  // namespace drvtest
