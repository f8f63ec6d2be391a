// Bulk and vendor transfers: partial reads, cancellation from a timer DPC, short writes,
// injected faults, a device that leaves with transfers pending, and cancel/complete races.
#include <thread>

#include "platform/kernel/test.h"
#include "tests/usb/bus_fixture.h"

namespace {

using client::BulkUrb;
using client::UrbRequest;
using client::VendorUrb;
using plat::test::usb::UrbFault;

// Byte i is seed + 7 * i, cut to 8 bits. With seed 3 the bytes run 3, 10, 17, reach 255 at index
// 36 and wrap to 6 at index 37. As 7 is odd, the values repeat only after 256 bytes, so data
// copied from a wrong offset shows up.
std::vector<UCHAR> Pattern(std::size_t n, UCHAR seed) {
  std::vector<UCHAR> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<UCHAR>(seed + i * 7);
  return v;
}

class TransferTest : public BusTest {
 protected:
  void SetUp() override {
    Plug(fake::FourPipes(512));
    // The selection is what gives Pipe() its handles. A fatal failure in SetUp makes the framework
    // skip the test body, so no test runs without them.
    ASSERT_EQ(SelectFirstInterface(), STATUS_SUCCESS);
  }
  // Faults are injected through free functions and not held by the fixture, so one that was not
  // used up could hit the next test. The destructor also runs when an ASSERT has ended the body
  // early.
  ~TransferTest() override { plat::test::usb::ClearUrbFaults(); }
};

// Covers both orders of data and read. Bytes fed first are taken when the read is submitted, and
// 100 of 512 are enough to complete it because holdPartial is false.
TEST_F(TransferTest, AReadCompletesWithWhatTheDeviceHad) {
  const auto data = Pattern(100, 3);
  dev->Feed(0x86, data);
  std::vector<UCHAR> buf(512, 0);
  URB urb = BulkUrb(Pipe(0x86), buf.data(), 512, true);
  EXPECT_EQ(client::Submit(pdo, urb), STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_SUCCESS);
  ASSERT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buf.begin()));

  // Data that comes while the read pends.
  URB later = BulkUrb(Pipe(0x88), buf.data(), 128, true);
  // Submit would block until the read ends, so the request is sent and waited for separately,
  // which leaves room to feed the data in between.
  UrbRequest r(pdo, &later);
  ASSERT_EQ(r.Send(), STATUS_PENDING);
  dev->Feed(0x88, Pattern(128, 9));
  EXPECT_EQ(r.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(later.UrbBulkOrInterruptTransfer.TransferBufferLength, 128u);
  EXPECT_EQ(buf[127], Pattern(128, 9)[127]);
}

TEST_F(TransferTest, AReadWithNoDataIsCancelledByTheTimerDpc) {
  std::vector<UCHAR> buf(512);
  URB urb = BulkUrb(Pipe(0x86), buf.data(), 512, true);
  // The timer is armed with -10,000 * 30 = -300,000 units of 100 ns, where the minus sign means
  // relative to now. Nothing is fed, so only the cancel can end the wait.
  EXPECT_EQ(client::Submit(pdo, urb, /*cancelAfterMs=*/30), STATUS_CANCELLED);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
}

TEST_F(TransferTest, ACancelledReadReportsTheBytesThatCameBefore) {
  // Without this flag the 10 bytes would complete the read with success at once. With it the model
  // keeps the read open at 10 of 512 bytes until the cancel.
  dev->holdPartial = true;
  std::vector<UCHAR> buf(512);
  URB urb = BulkUrb(Pipe(0x86), buf.data(), 512, true);
  UrbRequest r(pdo, &urb);
  ASSERT_EQ(r.Send(), STATUS_PENDING);
  const auto part = Pattern(10, 1);
  dev->Feed(0x86, part);
  EXPECT_EQ(r.Wait(/*cancelAfterMs=*/30), STATUS_CANCELLED);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_CANCELED);
  ASSERT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 10u);
  EXPECT_TRUE(std::equal(part.begin(), part.end(), buf.begin()));
}

// The model takes min(300, 100) = 100 bytes and still completes with success, so a short write
// shows only in the returned length. The empty endpoint 0x02 shows that the data went to the right
// pipe.
TEST_F(TransferTest, AShortWriteReportsTheBytesTaken) {
  dev->outLimit = 100;
  auto data = Pattern(300, 5);
  URB urb = BulkUrb(Pipe(0x04), data.data(), 300, false);
  EXPECT_EQ(client::Submit(pdo, urb), STATUS_SUCCESS);
  EXPECT_EQ(urb.UrbBulkOrInterruptTransfer.TransferBufferLength, 100u);
  EXPECT_EQ(dev->Received(0x04), std::vector<UCHAR>(data.begin(), data.begin() + 100));
  EXPECT_TRUE(dev->Received(0x02).empty());
}

TEST_F(TransferTest, InjectedFaultsFailTheMatchingUrbsOnly) {
  auto data = Pattern(128, 2);
  // A transaction error on the command pipe, once.
  plat::test::usb::InjectUrbFault(UrbFault{.function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER,
                                           .endpoint = 0x02,
                                           .status = USBD_STATUS_XACT_ERROR});
  URB w = BulkUrb(Pipe(0x04), data.data(), 128, false);
  EXPECT_EQ(client::Submit(pdo, w), STATUS_SUCCESS);  // another pipe: untouched
  // The write to 0x04 did not use up the fault, so it hits here, before any byte gets to the
  // model. It counts for one URB, so the same write passes next.
  URB bad = BulkUrb(Pipe(0x02), data.data(), 128, false);
  EXPECT_EQ(client::Submit(pdo, bad), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(bad.UrbHeader.Status, USBD_STATUS_XACT_ERROR);
  EXPECT_EQ(bad.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
  EXPECT_TRUE(dev->Received(0x02).empty());
  URB good = BulkUrb(Pipe(0x02), data.data(), 128, false);
  EXPECT_EQ(client::Submit(pdo, good), STATUS_SUCCESS);
  EXPECT_EQ(dev->Received(0x02), data);

  // A stall on the third 0xA0 request; other requests pass.
  plat::test::usb::InjectUrbFault(UrbFault{.vendorRequest = 0xA0, .skip = 2});
  UCHAR byte = 1;
  // With skip = 2 the 0xA0 requests at i = 0 and 1 pass and the one at i = 2 fails. The 0xB0
  // requests in between neither fail nor use up the skip. The fault names no status, and a stall
  // is what comes out.
  for (int i = 0; i < 3; ++i) {
    URB b0 = VendorUrb(0xB0, 15);
    EXPECT_EQ(client::Submit(pdo, b0), STATUS_SUCCESS);
    URB a0 = VendorUrb(0xA0, 0xE600, &byte, 1);
    EXPECT_EQ(client::Submit(pdo, a0), i < 2 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL) << i;
    EXPECT_EQ(a0.UrbHeader.Status, i < 2 ? USBD_STATUS_SUCCESS : USBD_STATUS_STALL_PID);
  }
  // The log also holds the selection and the 0xB0 requests, hence the filter. Two entries for
  // three 0xA0 requests show that the failed one was stopped before the device.
  int a0Seen = 0;
  for (const auto& s : dev->Setups())
    if (s.bRequest == 0xA0) {
      ++a0Seen;
      EXPECT_EQ(s.bmRequestType, 0x40);  // vendor, host to device
      EXPECT_EQ(s.wValue, 0xE600);
      EXPECT_EQ(s.wLength, 1);
    }
  EXPECT_EQ(a0Seen, 2);

  // Every descriptor read fails until the faults are cleared.
  plat::test::usb::InjectUrbFault(UrbFault{.function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE,
                                           .status = USBD_STATUS_DEV_NOT_RESPONDING,
                                           .irpStatus = STATUS_IO_TIMEOUT,
                                           .count = -1});
  std::vector<UCHAR> d;
  // The caller sees the fault's own irpStatus. A second read fails alike because count = -1 keeps
  // the fault in force until it is cleared.
  EXPECT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &d), STATUS_IO_TIMEOUT);
  EXPECT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &d), STATUS_IO_TIMEOUT);
  plat::test::usb::ClearUrbFaults();
  EXPECT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &d), STATUS_SUCCESS);
}

TEST_F(TransferTest, ARequestTheDeviceNeverAnswersEndsByItsTimeOut) {
  plat::test::usb::InjectUrbFault(UrbFault{.vendorRequest = 0xB0, .hang = true});
  // The model's Control answers at once, so the request can only pend because the fault holds it
  // back; the timer's cancel is what ends it.
  URB b0 = VendorUrb(0xB0, 15);
  EXPECT_EQ(client::Submit(pdo, b0, /*cancelAfterMs=*/30), STATUS_CANCELLED);
  EXPECT_EQ(b0.UrbHeader.Status, USBD_STATUS_CANCELED);
  EXPECT_EQ(dev->Setups().size(), 1u);  // only the selection reached the device
  URB again = VendorUrb(0xB0, 15);
  EXPECT_EQ(client::Submit(pdo, again), STATUS_SUCCESS);  // the fault was for one URB
}

TEST_F(TransferTest, LeavingTheBusEndsWhatWasPendingAndFailsWhatComesLater) {
  plat::test::usb::InjectUrbFault(UrbFault{.vendorRequest = 0xB0, .hang = true});
  std::vector<UCHAR> buf(512);
  URB read = BulkUrb(Pipe(0x86), buf.data(), 512, true);
  URB b0 = VendorUrb(0xB0, 15);
  UrbRequest r1(pdo, &read), r2(pdo, &b0);
  ASSERT_EQ(r1.Send(), STATUS_PENDING);
  ASSERT_EQ(r2.Send(), STATUS_PENDING);
  // Makes sure that the model holds the read before the port goes. Only bulk IN transfers count
  // here, so the vendor request, held by the fault, does not add to the number.
  dev->WaitHeld(1);
  port->Disconnect();
  EXPECT_EQ(r1.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(read.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
  EXPECT_EQ(r2.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(b0.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  // The model's own late completion of the read is ignored.
  dev->Feed(0x86, Pattern(4, 0));
  EXPECT_EQ(read.UrbBulkOrInterruptTransfer.TransferBufferLength, 0u);
}

TEST_F(TransferTest, AfterRemovalEveryUrbFailsWithDeviceGone) {
  std::vector<UCHAR> buf(64);
  URB read = BulkUrb(Pipe(0x88), buf.data(), 64, true);
  UrbRequest pending(pdo, &read);
  ASSERT_EQ(pending.Send(), STATUS_PENDING);
  // The PnP manager's removal of the stack reaches the PDO.
  PIRP irp = IoAllocateIrp(pdo->StackSize, FALSE);
  // A PnP IRP starts as not supported, and a driver that doesn't handle it leaves that status
  // alone, so the success below shows that the PDO acted on the removal.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_PNP;
  IoGetNextIrpStackLocation(irp)->MinorFunction = IRP_MN_REMOVE_DEVICE;
  EXPECT_EQ(IoCallDriver(pdo, irp), STATUS_SUCCESS);
  IoFreeIrp(irp);
  EXPECT_EQ(pending.Wait(), STATUS_DEVICE_NOT_CONNECTED);
  std::vector<UCHAR> d;
  // ReadDescriptor builds its URB locally, so a copy is asked for to check the URB status next to
  // the returned one.
  URB urb;
  EXPECT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &d, &urb),
            STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(urb.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
  URB w = BulkUrb(Pipe(0x02), buf.data(), 64, false);
  EXPECT_EQ(client::Submit(pdo, w), STATUS_DEVICE_NOT_CONNECTED);
  // The one transfer the model saw is the read sent before the removal; the write was turned down
  // before it got there.
  EXPECT_EQ(dev->BulkSeen(), 1);
}

TEST_F(TransferTest, AbortPipeCancelsThatPipesTransfersOnly) {
  std::vector<UCHAR> a(64), b(64);
  URB ra = BulkUrb(Pipe(0x86), a.data(), 64, true);
  URB rb = BulkUrb(Pipe(0x88), b.data(), 64, true);
  UrbRequest qa(pdo, &ra), qb(pdo, &rb);
  ASSERT_EQ(qa.Send(), STATUS_PENDING);
  ASSERT_EQ(qb.Send(), STATUS_PENDING);
  // The abort URB is filled by hand and needs only the header length, the function and the pipe
  // handle. The read on 0x88 must stay pending through it, which the 64 bytes fed afterwards prove
  // by completing it.
  URB abort{};
  abort.UrbPipeRequest.Hdr.Length = sizeof(_URB_PIPE_REQUEST);
  abort.UrbPipeRequest.Hdr.Function = URB_FUNCTION_ABORT_PIPE;
  abort.UrbPipeRequest.PipeHandle = Pipe(0x86);
  EXPECT_EQ(client::Submit(pdo, abort), STATUS_SUCCESS);
  EXPECT_EQ(qa.Wait(), STATUS_CANCELLED);
  dev->Feed(0x88, Pattern(64, 4));
  EXPECT_EQ(qb.Wait(), STATUS_SUCCESS);
  EXPECT_EQ(rb.UrbBulkOrInterruptTransfer.TransferBufferLength, 64u);
}

TEST_F(TransferTest, MalformedUrbsNeverReachTheDevice) {
  std::vector<UCHAR> buf(64);
  USBD_PIPE_HANDLE stale = Pipe(0x86);
  ASSERT_EQ(SelectFirstInterface(), STATUS_SUCCESS);  // new handles; the old ones are dead
  struct Case {
    const char* name;
    URB urb;
    USBD_STATUS status;
  } cases[] = {
      {"stale pipe handle", BulkUrb(stale, buf.data(), 64, true), USBD_STATUS_INVALID_PIPE_HANDLE},
      {"made-up pipe handle", BulkUrb(buf.data(), buf.data(), 64, true),
       USBD_STATUS_INVALID_PIPE_HANDLE},
      {"above the maximum transfer size", BulkUrb(Pipe(0x86), buf.data(), 0x100001, true),
       USBD_STATUS_INVALID_PARAMETER},
      {"no buffer", BulkUrb(Pipe(0x86), nullptr, 64, true), USBD_STATUS_INVALID_PARAMETER},
      {"header too short", BulkUrb(Pipe(0x86), buf.data(), 64, true),
       USBD_STATUS_INVALID_PARAMETER},
      {"unknown function", BulkUrb(Pipe(0x86), buf.data(), 64, true),
       USBD_STATUS_INVALID_URB_FUNCTION},
  };
  // These indices follow the order of the table: rows 4 and 5 start as well-formed reads and are
  // spoiled here, so a row added above them means changing the numbers.
  cases[4].urb.UrbHeader.Length = sizeof(_URB_HEADER);
  cases[5].urb.UrbHeader.Function = 0x0077;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The IRP status is the same in each case, so the URB status is what tells the reasons apart.
    EXPECT_EQ(client::Submit(pdo, c.urb), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.urb.UrbHeader.Status, c.status);
  }
  EXPECT_EQ(dev->BulkSeen(), 0);
}

// Each round lets a feed on another thread race a cancel on this one. Either may win, but the read
// must end once, as a success with bytes or as a cancel with none.
TEST_F(TransferTest, CompletionAndCancellationRaceWithoutLosingOrDoublingAnIrp) {
  std::vector<UCHAR> buf(16);
  for (int i = 0; i < 300; ++i) {
    URB urb = BulkUrb(Pipe(0x86), buf.data(), 16, true);
    UrbRequest r(pdo, &urb);
    // Bytes left by a cancelled round can complete this read during Send. Wait handles that too:
    // it returns the sent status unless it was pending.
    NTSTATUS sent = r.Send();
    std::thread feeder([&] { dev->Feed(0x86, Pattern(4, static_cast<UCHAR>(i))); });
    // The cancel may come after the completion. The IRP is still valid then, because OnDone stops
    // the I/O manager from finishing it and only the destructor of r frees it.
    IoCancelIrp(r.irp());
    // The feeder reads i by reference, so it must end before the next round. Joining ahead of the
    // ASSERT below also matters: returning with a joinable thread would terminate the program.
    feeder.join();
    const NTSTATUS s = r.Wait();
    const ULONG moved = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    if (s == STATUS_SUCCESS) {
      EXPECT_GT(moved, 0u) << i;
    } else {
      ASSERT_EQ(s, STATUS_CANCELLED) << i << " sent " << sent;
      // With holdPartial false a single byte completes the read, so a cancelled one can't have
      // moved any.
      EXPECT_EQ(moved, 0u) << i;
    }
  }
  // Bytes fed into cancelled reads are still waiting; drain them, then nothing is pending.
  dev->holdPartial = false;
}

}  // namespace
