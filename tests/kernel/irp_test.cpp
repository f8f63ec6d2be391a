// IRPs through a two-device stack: stack locations, completion routines, pending, device
// control requests built by the layer, and cancellation racing with completion.
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_test.h"
#include "platform/kernel/pnp.h"

namespace {

// The lower device: completes at once, pends for a helper thread, or parks the IRP with a
// cancel routine, by the IRP's first driver-context word.
enum Mode : ULONG_PTR { CompleteNow = 0, PendThenComplete = 1, Park = 2 };
// Read without a lock by LowerDispatch and by its helper thread, so set it before sending an IRP
// and leave it alone until that IRP has completed.
NTSTATUS g_lowerStatus = STATUS_SUCCESS;
std::atomic<int> g_lowerLocation{0};

// IRPs that wait for CancelParked or CompleteParked. The lock guards the list, and whichever side
// takes an IRP off it must complete it, exactly once.
struct Parked {
  KSPIN_LOCK lock;
  std::deque<PIRP> irps;
} g_parked;

void CancelParked(PDEVICE_OBJECT, PIRP irp) {
  // IoCancelIrp calls this routine with the cancel spin lock held, and the routine has to release
  // it at the IRQL saved in the IRP. Doing so before taking the list lock means the two are not
  // nested here.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  KIRQL old;
  KeAcquireSpinLock(&g_parked.lock, &old);
  bool found = false;
  for (auto it = g_parked.irps.begin(); it != g_parked.irps.end(); ++it)
    if (*it == irp) {
      g_parked.irps.erase(it);
      found = true;
      break;
    }
  KeReleaseSpinLock(&g_parked.lock, old);
  if (!found) return;  // the completing side took it first
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  // Called with no lock held, because completion runs other drivers' completion routines, and the
  // originator may free the IRP as soon as its own has run.
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Completes the oldest parked IRP unless its cancellation got there first.
bool CompleteParked(NTSTATUS status) {
  KIRQL old;
  KeAcquireSpinLock(&g_parked.lock, &old);
  if (g_parked.irps.empty()) {
    KeReleaseSpinLock(&g_parked.lock, old);
    return false;
  }
  PIRP irp = g_parked.irps.front();
  // The exchange is atomic and decides who owns the IRP. A non-null result means cancellation can
  // no longer start, so this side completes it. On null the IRP stays in the list, where
  // CancelParked will look for it.
  if (!IoSetCancelRoutine(irp, nullptr)) {  // cancel routine runs: it completes the IRP
    KeReleaseSpinLock(&g_parked.lock, old);
    return false;
  }
  g_parked.irps.pop_front();
  KeReleaseSpinLock(&g_parked.lock, old);
  irp->IoStatus.Status = status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return true;
}

// Serves every major function. It first does the work of the two control requests, then finishes
// the IRP in the way the mode asks, so a request that pends has its data ready before it is
// completed. The mode travels in the IRP itself, not in a stack location, so it reaches this
// device through the upper one.
NTSTATUS LowerDispatch(PDEVICE_OBJECT, PIRP irp) {
  g_lowerLocation = irp->CurrentLocation;
  auto mode = reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[0]);
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  if (s->MajorFunction == IRP_MJ_DEVICE_CONTROL &&
      s->Parameters.DeviceIoControl.IoControlCode ==
          CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS)) {
    // Doubles every input byte into the output.
    auto* b = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    ULONG n = s->Parameters.DeviceIoControl.InputBufferLength;
    // Input and output share the system buffer of a buffered request, so the result replaces the
    // input. The cast wraps: 200 becomes 400, stored as 144.
    for (ULONG i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(b[i] * 2);
    irp->IoStatus.Information = n;
  }
  // Type3InputBuffer is the caller's own pointer, so this changes the caller's variable. Any
  // internal control request sent here must point it at a ULONG.
  if (s->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL)
    *static_cast<ULONG*>(s->Parameters.DeviceIoControl.Type3InputBuffer) += 1;
  if (mode == PendThenComplete) {
    // Must come before the thread starts: from then on the IRP can be completed and freed at any
    // moment, and it may not be touched here. The mark and the STATUS_PENDING result belong
    // together.
    IoMarkIrpPending(irp);
    // The thread is detached, so tests cannot join it; they wait for the event that completion
    // sets.
    std::thread([irp] {
      irp->IoStatus.Status = g_lowerStatus;
      IoCompleteRequest(irp, IO_NO_INCREMENT);
    }).detach();
    return STATUS_PENDING;
  }
  if (mode == Park) {
    IoMarkIrpPending(irp);
    KIRQL old;
    KeAcquireSpinLock(&g_parked.lock, &old);
    // The routine is set and the IRP queued under one hold of the lock. A cancel that arrives in
    // between has to wait for the lock in CancelParked and then finds the IRP in the list;
    // otherwise it could miss it, and nobody would complete it.
    IoSetCancelRoutine(irp, CancelParked);
    g_parked.irps.push_back(irp);
    KeReleaseSpinLock(&g_parked.lock, old);
    return STATUS_PENDING;
  }
  irp->IoStatus.Status = g_lowerStatus;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // Returns the global and not the status in the IRP, which may have been freed during completion.
  return g_lowerStatus;
}

NTSTATUS InitLower(PDRIVER_OBJECT d, PUNICODE_STRING) {
  for (auto& f : d->MajorFunction) f = LowerDispatch;
  return STATUS_SUCCESS;
}

// The upper device passes everything down with a completion routine of its own.
struct Trace {
  std::mutex lock;
  std::vector<std::string> calls;
  void Add(std::string s) {
    std::lock_guard<std::mutex> g(lock);
    calls.push_back(std::move(s));
  }
};
Trace g_trace;
PDEVICE_OBJECT g_upper = nullptr;
PDEVICE_OBJECT g_lower = nullptr;
std::atomic<int> g_upperLocation{0};
// Makes UpperCompletion keep the IRP, so that the test has to complete it a second time.
bool g_upperTakesBack = false;

// Runs on the way up, before the originator's routine. It records whether it was given its own
// device, then either stops the walk or lets it go on.
NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID) {
  g_trace.Add(device == g_upper ? "upper" : "upper:wrong device");
  if (irp->PendingReturned) g_trace.Add("upper:pending");
  if (g_upperTakesBack) return STATUS_MORE_PROCESSING_REQUIRED;
  // Passes the pending mark up one location. Without it the originator would see PendingReturned
  // as false for a request that did pend.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  return STATUS_SUCCESS;
}

NTSTATUS UpperDispatch(PDEVICE_OBJECT, PIRP irp) {
  g_upperLocation = irp->CurrentLocation;
  // The copy comes first because it clears the control flags of the next location; a completion
  // routine set before it would be lost.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, UpperCompletion, nullptr, TRUE, TRUE, TRUE);
  // The lower device's result goes straight back, STATUS_PENDING included, which is valid because
  // UpperCompletion carries the pending mark upward.
  return IoCallDriver(g_lower, irp);
}

NTSTATUS InitUpper(PDRIVER_OBJECT d, PUNICODE_STRING) {
  for (auto& f : d->MajorFunction) f = UpperDispatch;
  return STATUS_SUCCESS;
}

// Builds a fresh stack for each test, with the upper device attached over the lower one, and
// resets the shared globals. The list of parked IRPs is not emptied, so a test that parks one must
// see it completed.
class IrpTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    KeInitializeSpinLock(&g_parked.lock);
    g_lowerStatus = STATUS_SUCCESS;
    g_upperTakesBack = false;
    g_trace.calls.clear();
    PDRIVER_OBJECT lowerDriver = plat::pnp::CreateDriverObject(u"TestBus", InitLower);
    PDRIVER_OBJECT upperDriver = plat::pnp::CreateDriverObject(u"TestFunction", InitUpper);
    ASSERT_EQ(IoCreateDevice(lowerDriver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_lower),
              STATUS_SUCCESS);
    ASSERT_EQ(IoCreateDevice(upperDriver, 16, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_upper),
              STATUS_SUCCESS);
    EXPECT_EQ(IoAttachDeviceToDeviceStack(g_upper, g_lower), g_lower);
    // One more than the lower device's single location. NewIrp sizes its IRPs by this value.
    EXPECT_EQ(g_upper->StackSize, 2);
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(g_lower);
    EXPECT_EQ(top, g_upper);
    // IoGetAttachedDeviceReference took a reference on the device, which has to be given back
    // before TearDown deletes it.
    ObDereferenceObject(top);
  }
  void TearDown() override {
    // Takes the device that was attached to, not the one on top. The link has to go before either
    // device is deleted.
    IoDetachDevice(g_lower);
    IoDeleteDevice(g_upper);
    IoDeleteDevice(g_lower);
    KernelTest::TearDown();
  }
};

// What the sender of an IRP learns from its completion routine. The device starts as a non-null
// dummy, so finding null later proves that the routine stored it.
struct Origin {
  KEVENT done;
  std::atomic<int> calls{0};
  std::atomic<bool> pending{false};
  std::atomic<PDEVICE_OBJECT> device{reinterpret_cast<PDEVICE_OBJECT>(1)};
};

NTSTATUS OriginCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context) {
  auto* o = static_cast<Origin*>(context);
  o->device = device;
  o->pending = irp->PendingReturned != 0;
  ++o->calls;
  g_trace.Add("origin");
  // Comes last of all, since the woken test may free the IRP and leave the scope that holds this
  // Origin.
  KeSetEvent(&o->done, 0, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;  // the IRP is ours: we free it
}

// Prepares a read request for the upper device. The next stack location is the one the upper
// device will see as its current one, so the function code and the originator's completion routine
// go there. The caller frees the IRP, after OriginCompletion has taken it back.
PIRP NewIrp(Origin* o, Mode mode) {
  KeInitializeEvent(&o->done, NotificationEvent, FALSE);
  PIRP irp = IoAllocateIrp(g_upper->StackSize, FALSE);
  irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(mode);
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = IRP_MJ_READ;
  IoSetCompletionRoutine(irp, OriginCompletion, o, TRUE, TRUE, TRUE);
  return irp;
}

TEST_F(IrpTest, CompletionRoutinesRunUpwardWithTheirOwnDevices) {
  for (Mode mode : {CompleteNow, PendThenComplete}) {
    g_trace.calls.clear();
    Origin o;
    PIRP irp = NewIrp(&o, mode);
    // An IRP with two locations starts one above them, at 3. Each IoCallDriver steps down, so the
    // upper device sees 2 and the lower one 1, and completion brings the count back to 3.
    EXPECT_EQ(irp->CurrentLocation, 3);
    NTSTATUS s = IoCallDriver(g_upper, irp);
    EXPECT_EQ(s, mode == CompleteNow ? STATUS_SUCCESS : STATUS_PENDING);
    // With PendThenComplete the helper thread may still be at work, so nothing that the routines
    // record can be read before this wait.
    KeWaitForSingleObject(&o.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(g_upperLocation.load(), 2);
    EXPECT_EQ(g_lowerLocation.load(), 1);
    EXPECT_EQ(o.calls.load(), 1);
    EXPECT_EQ(o.device.load(), nullptr) << "the originator has no device of its own";
    EXPECT_EQ(o.pending.load(), mode == PendThenComplete);
    std::vector<std::string> want = {"upper", "origin"};
    if (mode == PendThenComplete) want = {"upper", "upper:pending", "origin"};
    EXPECT_EQ(g_trace.calls, want);
    EXPECT_EQ(irp->CurrentLocation, 3);
    IoFreeIrp(irp);
  }
  // No pool block with the IRP tag is left, so both rounds freed theirs.
  EXPECT_EQ(plat::test::kernel::PoolAllocations(POOL_TAG("Irp ")), 0u);
}

// One outcome of the lower device, the three flags given to IoSetCompletionRoutine, and whether
// the routine should then run.
struct InvokeCase {
  NTSTATUS status;
  bool cancel;
  BOOLEAN onSuccess, onError, onCancel;
  bool called;
};

void PrintTo(const InvokeCase& c, std::ostream* os) {
  *os << std::hex << "status_" << static_cast<ULONG>(c.status) << (c.cancel ? "_cancelled" : "")
      << "_flags_" << int(c.onSuccess) << int(c.onError) << int(c.onCancel);
}

class InvokeTest : public IrpTest, public ::testing::WithParamInterface<InvokeCase> {};

// Keeps the IRP from being processed further, so the test can free it itself.
NTSTATUS CountCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  ++*static_cast<int*>(context);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

TEST_P(InvokeTest, CompletionRoutineRunsOnlyForTheOutcomesItAskedFor) {
  const InvokeCase& c = GetParam();
  g_lowerStatus = c.status;
  // Goes straight to the lower device, so a stack of that device's size is enough and no upper
  // routine interferes.
  PIRP irp = IoAllocateIrp(g_lower->StackSize, FALSE);
  irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(CompleteNow);
  IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_WRITE;
  int calls = 0;
  IoSetCompletionRoutine(irp, CountCompletion, &calls, c.onSuccess, c.onError, c.onCancel);
  // Sets the flag by hand, as there is no cancel routine to call. The cancelled rows ask for a
  // call through onCancel alone, or must get none with onSuccess alone.
  irp->Cancel = c.cancel;
  IoCallDriver(g_lower, irp);
  EXPECT_EQ(calls, c.called ? 1 : 0);
  IoFreeIrp(irp);
}

// For each of the three outcomes, one row has the matching flag set and expects a call, and one
// has it clear and expects none.
INSTANTIATE_TEST_SUITE_P(
    Flags, InvokeTest,
    ::testing::Values(InvokeCase{STATUS_SUCCESS, false, TRUE, FALSE, FALSE, true},
                      InvokeCase{STATUS_SUCCESS, false, FALSE, TRUE, TRUE, false},
                      InvokeCase{STATUS_UNSUCCESSFUL, false, FALSE, TRUE, FALSE, true},
                      InvokeCase{STATUS_UNSUCCESSFUL, false, TRUE, FALSE, FALSE, false},
                      InvokeCase{STATUS_CANCELLED, true, FALSE, FALSE, TRUE, true},
                      InvokeCase{STATUS_CANCELLED, true, TRUE, FALSE, FALSE, false}));

TEST_F(IrpTest, MoreProcessingRequiredStopsTheWalkUntilCompletedAgain) {
  g_upperTakesBack = true;
  Origin o;
  PIRP irp = NewIrp(&o, CompleteNow);
  IoCallDriver(g_upper, irp);
  EXPECT_EQ(o.calls.load(), 0);
  EXPECT_EQ(g_trace.calls, std::vector<std::string>{"upper"});
  EXPECT_EQ(irp->CurrentLocation, 2) << "back at the upper device's location";
  // The walk goes on above the upper device's location, so this time it reaches OriginCompletion,
  // which gives the single call counted below.
  IoCompleteRequest(irp, IO_NO_INCREMENT);  // the upper driver finishes it
  EXPECT_EQ(o.calls.load(), 1);
  IoFreeIrp(irp);
}

TEST_F(IrpTest, BuiltDeviceControlRequestIsFinishedAndFreedByTheLayer) {
  UCHAR in[4] = {1, 2, 3, 4};
  UCHAR out[8] = {};
  IO_STATUS_BLOCK iosb{STATUS_PENDING, 99};
  KEVENT event;
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  // The layer owns this IRP and frees it on completion, so irp must not be used once IoCallDriver
  // has been called.
  PIRP irp = IoBuildDeviceIoControlRequest(
      CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS), g_upper, in, sizeof in,
      out, sizeof out, FALSE, &event, &iosb);
  ASSERT_NE(irp, nullptr);
  irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(PendThenComplete);
  EXPECT_EQ(IoCallDriver(g_upper, irp), STATUS_PENDING);
  KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  // The lower device reported four bytes, and that many reach out: 1 becomes 2 and 4 becomes 8,
  // while out[4] keeps its zero.
  EXPECT_EQ(iosb.Information, 4u);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[3], 8);
  EXPECT_EQ(out[4], 0);
  // The helper thread may free the IRP a little after the event wakes this thread, so the count is
  // polled.
  EXPECT_TRUE(Eventually([] { return plat::test::kernel::PoolAllocations(POOL_TAG("Irp ")) == 0; }));

  ULONG counter = 41;
  // A notification event stays signalled after a wait, so without this reset the state check below
  // would pass on the first request's signal.
  KeInitializeEvent(&event, NotificationEvent, FALSE);
  irp = IoBuildDeviceIoControlRequest(
      CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_NEITHER, FILE_ANY_ACCESS), g_upper, &counter, 0,
      nullptr, 0, TRUE, &event, &iosb);
  // The request was built as an internal one by the TRUE above, and its mode was left unset, which
  // counts as CompleteNow. Everything happens on this thread, so the event, the counter and the
  // pool count can be checked without waiting.
  EXPECT_EQ(IoCallDriver(g_upper, irp), STATUS_SUCCESS);
  EXPECT_EQ(KeReadStateEvent(&event), 1);
  EXPECT_EQ(counter, 42u);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(POOL_TAG("Irp ")), 0u);
}

TEST_F(IrpTest, CancelCallsTheCancelRoutineOnceAndOnlyWhileParked) {
  Origin o;
  PIRP irp = NewIrp(&o, Park);
  EXPECT_EQ(IoCallDriver(g_upper, irp), STATUS_PENDING);
  // TRUE means that a cancel routine was found and called. Here it is CancelParked, which
  // completes the IRP with STATUS_CANCELLED.
  EXPECT_TRUE(IoCancelIrp(irp));
  KeWaitForSingleObject(&o.done, Executive, KernelMode, FALSE, nullptr);
  // The IRP can still be read because OriginCompletion kept it from being finished off.
  EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
  EXPECT_TRUE(irp->Cancel);
  EXPECT_FALSE(IoCancelIrp(irp)) << "no cancel routine any more";
  IoFreeIrp(irp);
}

// The transport's pattern: a timer's DPC cancels the request while the device completes it;
// the caller owns the IRP (its completion routine takes it back), disarms the timer and frees.
struct Race {
  PIRP irp;
  KTIMER timer;
  KDPC dpc;
};

void CancelFromDpc(PKDPC, PVOID context, PVOID, PVOID) {
  IoCancelIrp(static_cast<Race*>(context)->irp);
}

TEST_F(IrpTest, CancelFromADpcRacingCompletionIsSafe) {
  int cancelled = 0, completed = 0;
  for (int round = 0; round < 200; ++round) {
    Origin o;
    Race r;
    r.irp = NewIrp(&o, Park);
    KeInitializeTimer(&r.timer);
    KeInitializeDpc(&r.dpc, CancelFromDpc, &r);
    ASSERT_EQ(IoCallDriver(g_upper, r.irp), STATUS_PENDING);
    // Due at once, so the DPC's cancel can meet the completion below at any point.
    KeSetTimer(&r.timer, Relative(0), &r.dpc);
    // Odd rounds let the completion compete with the cancel, and either may win, so the result is
    // ignored. Even rounds have the cancel alone, which is why some rounds are sure to end as
    // cancelled.
    if (round % 2) CompleteParked(STATUS_SUCCESS);
    KeWaitForSingleObject(&o.done, Executive, KernelMode, FALSE, nullptr);
    // Has to come before IoFreeIrp. If the completion won, the DPC may still be about to call
    // IoCancelIrp on this IRP, and the cancel returns only when it has run or been taken back.
    KeCancelTimer(&r.timer);
    // One completion per round, whichever side won.
    EXPECT_EQ(o.calls.load(), 1);
    (r.irp->IoStatus.Status == STATUS_CANCELLED ? cancelled : completed)++;
    IoFreeIrp(r.irp);
  }
  EXPECT_EQ(cancelled + completed, 200);
  EXPECT_GT(cancelled, 0);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(POOL_TAG("Irp ")), 0u);
}

using IrpDeathTest = IrpTest;

// Each block runs in a child process and breaks one rule: cancelling an IRP after it was freed,
// completing one twice, and sending one with too few stack locations.
TEST_F(IrpDeathTest, MisusedIrpsAreBugChecks) {
  EXPECT_DEATH(
      {
        Origin o;
        PIRP irp = NewIrp(&o, CompleteNow);
        IoCallDriver(g_upper, irp);
        IoFreeIrp(irp);
        IoCancelIrp(irp);
      },
      "not a live IRP");
  // IoSetNextIrpStackLocation makes the only location current without calling a driver, so the
  // first completion is in order and the second is the one reported.
  EXPECT_DEATH(
      {
        PIRP irp = IoAllocateIrp(1, FALSE);
        IoSetNextIrpStackLocation(irp);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      },
      "MULTIPLE_IRP_COMPLETE_REQUESTS");
  // The upper device takes up the only location, which leaves none for passing the request down.
  EXPECT_DEATH(
      {
        PIRP irp = IoAllocateIrp(1, FALSE);  // one location short for the two-device stack
        irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(CompleteNow);
        IoCallDriver(g_upper, irp);
      },
      "NO_MORE_IRP_STACK_LOCATIONS");
}

}  // namespace
