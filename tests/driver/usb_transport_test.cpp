// The USB transport against a fake device below the driver: configuration with honest and
// lying descriptors, the pipe map, bulk transfers and their time-outs.
#include <gtest/gtest.h>

#include <thread>

#include "driver/usb_transport.h"
#include "platform/base/clock.h"
#include "platform/kernel/test.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

using plat::test::kernel::PoolAllocations;

// Each test gets a zeroed adapter context wired to a fake device that starts as the running box.
// Configuration is left to the test, which can first change the descriptors or leave the device
// unconfigured.
class UsbTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    baseline_ = PoolAllocations(kDriverPoolTag);
    AttachUsb(adapter.ctx, usb);
  }
  void TearDown() override {
    // The context's destructor frees just its own block, so pool memory hung on it has to go here.
    // The count for the driver's tag must then match SetUp's, which makes each test in this
    // fixture a leak check, failed configurations included.
    FreeUsbDescriptors(adapter.ctx);
    FreeUrbPool(adapter.ctx);
    EXPECT_EQ(PoolAllocations(kDriverPoolTag), baseline_);
  }
  NTSTATUS Configure() {
    NTSTATUS status = ConfigureUsbDevice(adapter.ctx);
    return NT_SUCCESS(status) ? MapPipes(adapter.ctx) : status;
  }
  std::size_t baseline_ = 0;
  TestAdapter adapter;
  FakeUsbDevice usb;
};

TEST_F(UsbTransportTest, RunningBoxGetsItsFourPipesInRoleOrder) {
  for (USHORT packet : {512, 64}) {
    // Drops the previous pass's descriptors before configuring again; on the first pass the
    // context is still zeroed. The URB pool is not freed in between, so the second MapPipes runs
    // with one in place.
    FreeUsbDescriptors(adapter.ctx);
    usb.UseRunningBox(packet);
    ASSERT_EQ(Configure(), STATUS_SUCCESS);
    PUSBD_INTERFACE_INFORMATION info = adapter->InterfaceInfo;
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(info->NumberOfPipes, 4u);
    EXPECT_EQ(info->Pipes[0].EndpointAddress, 0x02);
    EXPECT_EQ(info->Pipes[3].EndpointAddress, 0x88);
    // Roles follow direction, then descriptor order: of the OUT endpoints 0x02 carries commands
    // and 0x04 data, of the IN endpoints (bit 7 set) 0x86 carries data and 0x88 messages.
    EXPECT_EQ(adapter->PipeSlot[PipeCommandOut], 0);
    EXPECT_EQ(adapter->PipeSlot[PipeDataOut], 1);
    EXPECT_EQ(adapter->PipeSlot[PipeDataIn], 2);
    EXPECT_EQ(adapter->PipeSlot[PipeMessageIn], 3);
    EXPECT_EQ(adapter->HighSpeed, packet == 512 ? 1 : 0);
    EXPECT_EQ(usb.selectedMaximumTransferSize(), kMaxPipeTransferSize);
    EXPECT_NE(adapter->ConfigurationHandle, nullptr);
    ASSERT_NE(adapter->DeviceDescriptor, nullptr);
    EXPECT_EQ(adapter->DeviceDescriptor->idProduct, 0x3070);
    for (ULONG i = 0; i < 4; ++i) {
      EXPECT_NE(adapter->PipeUrb[i], nullptr);
      EXPECT_EQ(adapter->PipeUrbLength[i], kBulkUrbLength);
    }
  }
}

TEST_F(UsbTransportTest, BareBridgeConfiguresWithoutPipesAndKeepsTheSlots) {
  usb.UseBareBridge(0x3071);
  // Non-zero start values, so that a MapPipes that cleared the slots or filled them from 0 would
  // be noticed.
  const signed char initial[] = {2, 4, 6, 8};
  for (int i = 0; i < 4; ++i) adapter->PipeSlot[i] = initial[i];
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  ASSERT_NE(adapter->InterfaceInfo, nullptr);
  EXPECT_EQ(adapter->InterfaceInfo->NumberOfPipes, 0u);
  EXPECT_FALSE(HasPipes(adapter.ctx));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(adapter->PipeSlot[i], initial[i]);
  EXPECT_EQ(adapter->HighSpeed, 0);
  // A bulk transfer through a slot that the interface does not have is refused.
  UCHAR byte = 0;
  ULONG moved = 1;
  EXPECT_EQ(BulkTransfer(adapter.ctx, adapter->PipeSlot[PipeCommandOut], &byte, 1, &moved),
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(moved, 0u);
}

TEST_F(UsbTransportTest, DescriptorsWithLyingLengthsAreRefused) {
  struct Case {
    const char* what;
    std::function<void(FakeUsbDevice&)> lie;
    NTSTATUS status;
  };
  // Builds just the 9-byte configuration header with a chosen total, low byte first. The running
  // box's true total is 46.
  auto head = [](USHORT total) {
    return std::vector<UCHAR>{9, 2, static_cast<UCHAR>(total), static_cast<UCHAR>(total >> 8),
                              1, 1, 0, 0x80, 250};
  };
  // Each lie spoils a device that is otherwise good. Descriptors that arrive but make no sense
  // give STATUS_DEVICE_CONFIGURATION_ERROR; a request that the device itself fails gives
  // STATUS_UNSUCCESSFUL.
  const Case cases[] = {
      {"wTotalLength 0", [&](FakeUsbDevice& d) { d.configurationHead = head(0); },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"wTotalLength 5", [&](FakeUsbDevice& d) { d.configurationHead = head(5); },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"wTotalLength 65535", [&](FakeUsbDevice& d) { d.configurationHead = head(65535); },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"4-byte first read", [&](FakeUsbDevice& d) { d.configurationHead = std::vector<UCHAR>{9, 2, 46, 0}; },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"not a configuration", [&](FakeUsbDevice& d) { d.configurationHead = std::vector<UCHAR>{9, 4, 46, 0, 1, 1, 0, 0x80, 250}; },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"whole copy claims more than came",
       [&](FakeUsbDevice& d) {
         // The header gives 46, the true total, but the second read brings 20 bytes that claim
         // 200. Walking the copy by its own length would run past what was received.
         d.configurationHead = head(46);
         d.configuration.resize(20);
         d.configuration[2] = 200;  // the copy's own wTotalLength
       },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"no interface descriptor",
       [&](FakeUsbDevice& d) { d.configuration = head(9); },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"short device descriptor", [&](FakeUsbDevice& d) { d.deviceDescriptor.resize(8); },
       STATUS_DEVICE_CONFIGURATION_ERROR},
      {"second configuration read fails",
       [&](FakeUsbDevice& d) { d.descriptorFailures[2] = USBD_STATUS_STALL_PID; },
       STATUS_UNSUCCESSFUL},
      {"device descriptor read fails",
       [&](FakeUsbDevice& d) { d.descriptorFailures[0] = USBD_STATUS_DEV_NOT_RESPONDING; },
       STATUS_UNSUCCESSFUL},
      {"selection fails", [&](FakeUsbDevice& d) { d.selectStatus = USBD_STATUS_REQUEST_FAILED; },
       STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    // A new device and adapter for each case, so that lies do not add up. The leak count in
    // TearDown goes by pool tag and covers these adapters too.
    FakeUsbDevice device;
    c.lie(device);
    TestAdapter a;
    AttachUsb(a.ctx, device);
    EXPECT_EQ(ConfigureUsbDevice(a.ctx), c.status) << c.what;
    EXPECT_EQ(a->InterfaceInfo, nullptr) << c.what;
    FreeUsbDescriptors(a.ctx);
  }
}

TEST_F(UsbTransportTest, InterfaceWithMorePipesThanTheSlotsIsRefused) {
  using Eps = std::vector<std::pair<UCHAR, USHORT>>;
  // The limit is two pipes per direction, not just four in total: the first two cases have four
  // pipes and are still refused.
  const Eps cases[] = {
      {{0x02, 512}, {0x04, 512}, {0x06, 512}, {0x86, 512}},              // three OUT
      {{0x02, 512}, {0x82, 512}, {0x86, 512}, {0x88, 512}},              // three IN
      {{0x02, 512}, {0x04, 512}, {0x86, 512}, {0x88, 512}, {0x8A, 64}},  // five
  };
  for (const Eps& eps : cases) {
    FreeUsbDescriptors(adapter.ctx);
    usb.configuration = FakeUsbDevice::ConfigurationWith(eps);
    ASSERT_EQ(ConfigureUsbDevice(adapter.ctx), STATUS_SUCCESS);
    EXPECT_EQ(MapPipes(adapter.ctx), STATUS_DEVICE_CONFIGURATION_ERROR) << eps.size();
    EXPECT_EQ(adapter->UrbPool, nullptr);
  }
}

TEST_F(UsbTransportTest, BulkTransferChecksItsPipeBeforeSending) {
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  UCHAR buffer[8] = {};
  ULONG moved = 0;
  // Four pipes have indexes 0 to 3, so 4 is the first one past the end. The index is signed, so a
  // negative one has to be refused as well.
  EXPECT_EQ(BulkTransfer(adapter.ctx, 4, buffer, 8, &moved), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(BulkTransfer(adapter.ctx, -1, buffer, 8, &moved), STATUS_INVALID_PARAMETER);
  adapter->InterfaceInfo->Pipes[1].PipeType = UsbdPipeTypeIsochronous;
  EXPECT_EQ(BulkTransfer(adapter.ctx, 1, buffer, 8, &moved), STATUS_INVALID_PARAMETER);
  adapter->InterfaceInfo->Pipes[1].PipeHandle = nullptr;
  adapter->InterfaceInfo->Pipes[1].PipeType = UsbdPipeTypeBulk;
  EXPECT_EQ(BulkTransfer(adapter.ctx, 1, buffer, 8, &moved), STATUS_UNSUCCESSFUL);
  // Pipe 0 was not altered above, so the missing URB is what gets reported. The pool behind it
  // must still be freed in TearDown.
  adapter->PipeUrb[0] = nullptr;
  EXPECT_EQ(BulkTransfer(adapter.ctx, 0, buffer, 8, &moved), STATUS_NO_MEMORY);
}

TEST_F(UsbTransportTest, WritesAndReadsReportWhatMoved) {
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  std::vector<UCHAR> seen;
  usb.OnBulk(0x04, [&](UCHAR* data, ULONG length) {
    seen.assign(data, data + length);
    BulkAction a;
    a.bytes = length;
    return a;
  });
  UCHAR out[100];
  for (int i = 0; i < 100; ++i) out[i] = static_cast<UCHAR>(i);
  EXPECT_EQ(WriteDataPipe(adapter.ctx, out, 100), STATUS_SUCCESS);
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(seen[99], 99);

  // A short write is a failure even though the URB succeeded: 99 of 100 bytes.
  usb.OnBulk(0x04, [](UCHAR*, ULONG length) {
    BulkAction a;
    a.bytes = length - 1;
    return a;
  });
  EXPECT_EQ(WriteDataPipe(adapter.ctx, out, 100), STATUS_UNSUCCESSFUL);

  // A short read is normal: 1 byte of 64 succeeds and is reported through moved.
  usb.OnBulk(0x86, [](UCHAR* data, ULONG) {
    data[0] = 0x47;
    BulkAction a;
    a.bytes = 1;
    return a;
  });
  UCHAR in[64] = {};
  ULONG moved = 0;
  EXPECT_EQ(ReadDataPipe(adapter.ctx, in, sizeof(in), &moved), STATUS_SUCCESS);
  EXPECT_EQ(moved, 1u);
  EXPECT_EQ(in[0], 0x47);
}

TEST_F(UsbTransportTest, FailedTransfersCountBytesExceptWhenTheBoxIsGone) {
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  struct Case {
    USBD_STATUS status;
    ULONG reported;
  };
  // The device reports 12 bytes each time. For the first two statuses the driver must report 0;
  // after a stall the 12 stand. moved starts at 99, so neither result can be a leftover.
  const Case cases[] = {{USBD_STATUS_DEVICE_GONE, 0},
                        {USBD_STATUS_XACT_ERROR, 0},
                        {USBD_STATUS_STALL_PID, 12}};
  for (const Case& c : cases) {
    usb.OnBulk(0x88, [&](UCHAR*, ULONG) {
      BulkAction a;
      a.status = c.status;
      a.bytes = 12;
      a.irpStatus = STATUS_UNSUCCESSFUL;
      return a;
    });
    UCHAR buffer[128];
    ULONG moved = 99;
    EXPECT_EQ(BulkTransfer(adapter.ctx, adapter->PipeSlot[PipeMessageIn], buffer, 128, &moved),
              STATUS_UNSUCCESSFUL);
    EXPECT_EQ(moved, c.reported) << std::hex << c.status;
  }
  // A URB that fails although the IRP succeeds is a failure too.
  usb.OnBulk(0x88, [](UCHAR*, ULONG) {
    BulkAction a;
    a.status = USBD_STATUS_STALL_PID;
    return a;
  });
  UCHAR buffer[4];
  ULONG moved = 0;
  EXPECT_EQ(BulkTransfer(adapter.ctx, 3, buffer, 4, &moved), STATUS_UNSUCCESSFUL);
}

TEST_F(UsbTransportTest, ReadThatTimesOutIsCancelledWithOrWithoutData) {
  plat::test::clock::SetScale(100);
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  for (ULONG partial : {0u, 300u}) {
    // Nothing completes this read, so the transport's time-out has to cancel it. With partial 300
    // the bytes are in the buffer before the cancel, and the call succeeds with moved at 300; with
    // 0 it returns STATUS_CANCELLED.
    usb.OnBulk(0x86, [&](UCHAR* data, ULONG) {
      for (ULONG i = 0; i < partial; ++i) data[i] = 0xAB;
      BulkAction a;
      a.kind = BulkAction::Pend;
      a.partial = partial;
      return a;
    });
    std::vector<UCHAR> buffer(4096);
    ULONG moved = 77;
    NTSTATUS status = ReadDataPipe(adapter.ctx, buffer.data(), 4096, &moved);
    EXPECT_EQ(moved, partial);
    EXPECT_EQ(status, partial ? STATUS_SUCCESS : STATUS_CANCELLED);
    EXPECT_EQ(usb.PendingCount(0x86), 0);
  }
}

TEST_F(UsbTransportTest, OverlappingRequestsEachTimeOutOnTheirOwnTimer) {
  plat::test::clock::SetScale(100);
  ASSERT_EQ(Configure(), STATUS_SUCCESS);
  usb.vendorAnswer = [](const VendorRequest&, int) {
    BulkAction a;
    a.kind = BulkAction::Pend;
    return a;
  };
  usb.OnBulk(0x88, [](UCHAR*, ULONG) {
    BulkAction a;
    a.kind = BulkAction::Pend;
    return a;
  });
  NTSTATUS vendor = STATUS_SUCCESS;
  std::thread t([&] { vendor = SendVendorRequestB0(adapter.ctx); });
  // Waits until the vendor request is parked at the device, so that the bulk read is sent after it
  // and from another thread.
  usb.WaitPending(0);
  UCHAR buffer[128];
  ULONG moved = 0;
  EXPECT_EQ(BulkTransfer(adapter.ctx, 3, buffer, 128, &moved), STATUS_CANCELLED);
  // Nothing but its own time-out ends the vendor request, so without one this join would hang.
  // vendor is written by the thread and may be read after the join.
  t.join();
  EXPECT_EQ(vendor, STATUS_CANCELLED);
  auto log = usb.VendorLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request, 0xB0);
  EXPECT_EQ(log[0].value, 15);
  EXPECT_EQ(log[0].index, 0);
  EXPECT_EQ(log[0].flags, USBD_TRANSFER_DIRECTION_OUT);
  EXPECT_TRUE(log[0].data.empty());
}

// No Configure here: a vendor request goes to the device's control endpoint and needs no mapped
// pipe. The first call gets the fake's default answer, success, as no callback is set.
TEST_F(UsbTransportTest, VendorRequestB0Succeeds) {
  EXPECT_EQ(SendVendorRequestB0(adapter.ctx), STATUS_SUCCESS);
  usb.vendorAnswer = [](const VendorRequest&, int) {
    BulkAction a;
    a.status = USBD_STATUS_STALL_PID;
    return a;
  };
  EXPECT_EQ(SendVendorRequestB0(adapter.ctx), STATUS_UNSUCCESSFUL);
}

}  // namespace
}  // namespace drvtest
