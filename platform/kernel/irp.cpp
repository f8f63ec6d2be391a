// I/O request packets: stack locations, IoCallDriver, completion and cancellation.
//
// An IRP of n locations is one pool block: the IRP record, the n stack locations, and the I/O
// manager's own bookkeeping (IRP::PlatformData). The layer keeps a set of live IRPs, so that
// IoCancelIrp on an IRP that was already freed is reported instead of touching freed memory.
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "platform/base/pointer_map.h"
#include "platform/kernel/internal.h"

namespace plat::kernel {
namespace {

// Moves requests down a stack of devices and back up with one cursor, CurrentLocation, and its
// pointer twin CurrentStackLocation. A fresh IRP rests one above its top location; IoCallDriver
// steps down and dispatches, IoCompleteRequest steps up and runs the completion routines stored in
// the locations it leaves. The cursor doubles as an ownership test: at StackCount or below a
// driver holds the IRP, so freeing or reusing it is a bug check. Cancellation may come from
// another thread meanwhile; the live set's lock and cancelBusy keep it apart from freeing.
constexpr ULONG kIrpTag = POOL_TAG("Irp ");

struct IrpExtra {
  // Raised under the live set's lock and awaited by IoFreeIrp, so the block outlives a cancel that
  // has already found it.
  std::atomic<int> cancelBusy{0};  // IoCancelIrp calls looking at the IRP right now
  bool built = false;              // IoBuildDeviceIoControlRequest: finished by the layer
  // Needed because the cursor alone cannot show a second completion: with StackCount 2 it rests at
  // 3 after the walk, just as it did before the first send.
  bool completed = false;          // completion walked to the top
  bool ownsSystemBuffer = false;
  PVOID outBuffer = nullptr;
  ULONG outLength = 0;
  ULONG method = 0;
};

struct LiveIrps {
  std::mutex lock;
  plat::PointerMap<IRP, IRP> set{256};  // each IRP maps to itself; tracking allocates nothing
};

LiveIrps& Live() {
  static auto* l = new LiveIrps;
  return *l;
}

KSPIN_LOCK g_cancelLock;

IO_STACK_LOCATION* Stack(PIRP irp) { return reinterpret_cast<IO_STACK_LOCATION*>(irp + 1); }

// Writing the next location of an IRP at its last location would write before the IRP.
void NeedNextLocation(PIRP irp, const char* routine) {
  if (irp->CurrentLocation <= 1)
    BugCheck(NO_MORE_IRP_STACK_LOCATIONS, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0,
             "%s on IRP %p, which has no stack location left below", routine,
             static_cast<void*>(irp));
}

IrpExtra* Extra(PIRP irp) { return static_cast<IrpExtra*>(irp->PlatformData); }

void Initialize(PIRP irp, USHORT packetSize, CCHAR stackSize) {
  // Clears the stack locations and PlatformData too, so the bookkeeping pointer has to be set
  // again afterwards.
  std::memset(static_cast<void*>(irp), 0, packetSize);
  new (&irp->CancelRoutine) std::atomic<PDRIVER_CANCEL>(nullptr);
  irp->Type = 6;
  irp->Size = packetSize;
  irp->StackCount = stackSize;
  // One past the top: with stackSize 2 the cursor is 3 and the pointer is at index 2, so there is
  // no current location until the first step down.
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = Stack(irp) + stackSize;
  irp->Tail.Overlay.Thread = CurrentThread();
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
}

SIZE_T PacketSize(CCHAR stackSize) {
  return sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
}

PIRP Allocate(CCHAR stackSize, const void* caller) {
  if (stackSize < 1) stackSize = 1;
  SIZE_T packet = PacketSize(stackSize);
  SIZE_T extraAt = (packet + alignof(IrpExtra) - 1) & ~(alignof(IrpExtra) - 1);
  void* block = AllocatePoolFor(NonPagedPool, extraAt + sizeof(IrpExtra), kIrpTag, caller);
  if (!block) return nullptr;
  auto* irp = static_cast<PIRP>(block);
  Initialize(irp, static_cast<USHORT>(packet), stackSize);
  irp->PlatformData = new (static_cast<char*>(block) + extraAt) IrpExtra;
  std::lock_guard<std::mutex> g(Live().lock);
  Live().set.Assign(irp, irp);
  return irp;
}

// The end of a request built by IoBuildDeviceIoControlRequest: status and output to the
// caller, the IRP freed, the caller's event set (last: the waiter may return at once).
void Finish(PIRP irp) {
  IrpExtra* x = Extra(irp);
  if (x->method == METHOD_BUFFERED && x->outBuffer && irp->AssociatedIrp.SystemBuffer &&
      irp->IoStatus.Status >= 0) {
    // The driver's count is capped at the caller's buffer: Information 64 with outLength 16 copies
    // 16 bytes.
    ULONG_PTR n = irp->IoStatus.Information < x->outLength ? irp->IoStatus.Information
                                                           : x->outLength;
    std::memcpy(x->outBuffer, irp->AssociatedIrp.SystemBuffer, n);
  }
  PIO_STATUS_BLOCK iosb = irp->UserIosb;
  PKEVENT event = irp->UserEvent;
  if (iosb) *iosb = irp->IoStatus;
  IoFreeIrp(irp);
  if (event) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace
}  // namespace plat::kernel

using namespace plat::kernel;

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation;
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
  return irp->Tail.Overlay.CurrentStackLocation - 1;
}

// Cancels the step down that IoCallDriver makes: from location 2 the cursor goes to 3 and back to
// 2, so the next driver reuses this location, including the completion routine that the driver
// above put in it.
void IoSkipCurrentIrpStackLocation(PIRP irp) {
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  NeedNextLocation(irp, "IoCopyCurrentIrpStackLocationToNext");
  PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = cur - 1;
  // Stops short of CompletionRoutine: the routine in the current location belongs to the driver
  // above and would run twice if copied. Control is cleared likewise, as it holds the invoke and
  // pending flags.
  std::memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
  next->Control = 0;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
}

void IoSetNextIrpStackLocation(PIRP irp) {
  NeedNextLocation(irp, "IoSetNextIrpStackLocation");
  if (IrpExtra* x = Extra(irp); x && irp->CurrentLocation == irp->StackCount + 1)
    x->completed = false;
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
}

void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }

void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel) {
  NeedNextLocation(irp, "IoSetCompletionRoutine");
  // Stored in the location of the driver below, because the completion walk reads a location as it
  // leaves it; by then the cursor is back at the driver that set the routine.
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
  // The return address has to be taken here; inside Allocate it would point into this layer, and
  // the pool would not be charged to the driver.
  return Allocate(stackSize, __builtin_return_address(0));
}

void IoFreeIrp(PIRP irp) {
  if (irp->CurrentLocation <= irp->StackCount)
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x400, reinterpret_cast<ULONG_PTR>(irp), 0, 0,
             "IRP %p freed while a driver still holds it (location %d of %d)",
             static_cast<void*>(irp), irp->CurrentLocation, irp->StackCount);
  IrpExtra* x = Extra(irp);
  {
    std::lock_guard<std::mutex> g(Live().lock);
    // From here on IoCancelIrp no longer finds the IRP, so cancelBusy can only fall. The caller
    // must not hold the cancel spin lock, because a cancel counted there may be waiting for it.
    Live().set.Erase(irp);
  }
  if (!x) return;  // initialised in the caller's own memory
  // An IoCancelIrp that found the IRP live finishes looking at it first.
  while (x->cancelBusy.load() > 0) std::this_thread::yield();
  if (x->ownsSystemBuffer && irp->AssociatedIrp.SystemBuffer)
    FreePool(irp->AssociatedIrp.SystemBuffer);
  x->~IrpExtra();
  FreePool(irp);
}

// The memory stays the caller's: PlatformData is left null, and IoFreeIrp merely takes such an IRP
// out of the live set. packetSize must cover the record and all stackSize locations.
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize) {
  Initialize(irp, packetSize, stackSize);
  std::lock_guard<std::mutex> g(Live().lock);
  Live().set.Assign(irp, irp);
}

void IoReuseIrp(PIRP irp, NTSTATUS status) {
  if (irp->CurrentLocation <= irp->StackCount)
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x401, reinterpret_cast<ULONG_PTR>(irp), 0, 0,
             "IoReuseIrp on IRP %p while a driver still holds it", static_cast<void*>(irp));
  PVOID platform = irp->PlatformData;
  CCHAR stackSize = irp->StackCount;
  Initialize(irp, irp->Size, stackSize);
  irp->PlatformData = platform;
  if (IrpExtra* x = Extra(irp)) x->completed = false;
  irp->IoStatus.Status = status;
}

// Such an IRP ends itself: when the completion walk passes the top, Finish copies the output and
// frees it. The caller must therefore not free it after sending, and must keep outBuffer, ioStatus
// and event valid until then. Returns null for a null device or when pool runs out.
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inBuffer,
                                   ULONG inLength, PVOID outBuffer, ULONG outLength,
                                   BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK ioStatus) {
  if (!device) return nullptr;
  const void* caller = __builtin_return_address(0);
  PIRP irp = Allocate(device->StackSize, caller);
  if (!irp) return nullptr;
  IrpExtra* x = Extra(irp);
  x->built = true;
  x->method = ioControlCode & 3;
  PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  s->Parameters.DeviceIoControl.OutputBufferLength = outLength;
  s->Parameters.DeviceIoControl.InputBufferLength = inLength;
  s->Parameters.DeviceIoControl.IoControlCode = ioControlCode;
  if (x->method == METHOD_NEITHER) {
    s->Parameters.DeviceIoControl.Type3InputBuffer = inBuffer;
    irp->UserBuffer = outBuffer;
  } else {
    // A buffered request uses one buffer both ways, so the larger length counts: 8 bytes in and 32
    // out need 32. The direct methods put only their input here.
    ULONG len = x->method == METHOD_BUFFERED && outLength > inLength ? outLength : inLength;
    if (len) {
      PVOID sb = AllocatePoolFor(NonPagedPool, len, kIrpTag, caller);
      if (!sb) {
        IoFreeIrp(irp);
        return nullptr;
      }
      std::memset(sb, 0, len);
      if (inBuffer && inLength) std::memcpy(sb, inBuffer, inLength);
      irp->AssociatedIrp.SystemBuffer = sb;
      x->ownsSystemBuffer = true;
    }
    if (x->method == METHOD_BUFFERED) {
      x->outBuffer = outBuffer;
      x->outLength = outLength;
    } else {
      irp->UserBuffer = outBuffer;  // no MDLs in this layer: the buffer itself
    }
  }
  irp->UserIosb = ioStatus;
  irp->UserEvent = event;
  irp->RequestorMode = KernelMode;
  return irp;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
  NeedNextLocation(irp, "IoCallDriver");
  if (IrpExtra* x = Extra(irp); x && irp->CurrentLocation == irp->StackCount + 1)
    x->completed = false;  // sent (again) from its top
  --irp->CurrentLocation;
  PIO_STACK_LOCATION s = --irp->Tail.Overlay.CurrentStackLocation;
  s->DeviceObject = device;
  PDRIVER_DISPATCH fn = s->MajorFunction <= IRP_MJ_MAXIMUM_FUNCTION
                            ? device->DriverObject->MajorFunction[s->MajorFunction]
                            : nullptr;
  if (!fn) fn = InvalidDeviceRequest;
  // The driver may have completed and freed the IRP by the time this returns, so it is not touched
  // again.
  return fn(device, irp);
}

void IoCompleteRequest(PIRP irp, CCHAR) {
  IrpExtra* x = Extra(irp);
  if (irp->CurrentLocation > irp->StackCount + 1 || (x && x->completed))
    BugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, reinterpret_cast<ULONG_PTR>(irp), 0, 0, 0,
             "IRP %p completed twice", static_cast<void*>(irp));
  if (irp->IoStatus.Status == STATUS_PENDING)
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x402, reinterpret_cast<ULONG_PTR>(irp), 0, 0,
             "IRP %p completed with STATUS_PENDING", static_cast<void*>(irp));
  while (irp->CurrentLocation <= irp->StackCount) {
    PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
    irp->PendingReturned = (s->Control & SL_PENDING_RETURNED) != 0;
    // Taken out and cleared before the call, because the routine may free the IRP or send it
    // again.
    PIO_COMPLETION_ROUTINE routine = s->CompletionRoutine;
    PVOID context = s->Context;
    UCHAR control = s->Control;
    s->Control = 0;
    s->CompletionRoutine = nullptr;
    s->Context = nullptr;
    // Stepping up first makes the location of the routine's own driver the current one. A routine
    // set by a sender above the whole stack has no location and gets a null device.
    IoSkipCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                                ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                : nullptr;
    NTSTATUS status = irp->IoStatus.Status;
    bool invoke = routine && ((status >= 0 && (control & SL_INVOKE_ON_SUCCESS)) ||
                              (status < 0 && (control & SL_INVOKE_ON_ERROR)) ||
                              (__atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) && (control & SL_INVOKE_ON_CANCEL)));
    if (invoke) {
      // The routine may take the IRP back; then it belongs to it and the walk ends.
      const void* code = reinterpret_cast<const void*>(routine);
      const int token = EnterCompletionRoutine(code);
      const NTSTATUS answer = routine(device, irp, context);
      LeaveCompletionRoutine(token, code);
      if (answer == STATUS_MORE_PROCESSING_REQUIRED) return;
    } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
      // No routine ran to pass the mark on, so the walk does it and the driver above still learns
      // of the pending return. A routine that runs must mark the IRP itself.
      IoMarkIrpPending(irp);
    }
  }
  if (!x) return;
  x->completed = true;
  if (x->built) Finish(irp);
}

BOOLEAN IoCancelIrp(PIRP irp) {
  IrpExtra* x = nullptr;
  {
    std::lock_guard<std::mutex> g(Live().lock);
    if (Live().set.Find(irp) == nullptr)
      BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x403, reinterpret_cast<ULONG_PTR>(irp), 0, 0,
               "IoCancelIrp on %p, which is not a live IRP (already completed and freed?)",
               static_cast<void*>(irp));
    x = Extra(irp);
    if (x) ++x->cancelBusy;
  }
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  __atomic_store_n(&irp->Cancel, TRUE, __ATOMIC_SEQ_CST);  // read by a completion elsewhere
  // The exchange lets just one side have the routine: this call, or a driver withdrawing it
  // through IoSetCancelRoutine.
  PDRIVER_CANCEL routine = irp->CancelRoutine.exchange(nullptr);
  if (routine) {
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                                ? IoGetCurrentIrpStackLocation(irp)->DeviceObject
                                : nullptr;
    // Dropped before the call: the routine may complete and free the IRP, and IoFreeIrp would then
    // wait for this very thread.
    if (x) --x->cancelBusy;
    routine(device, irp);  // releases the cancel spin lock
    return TRUE;
  }
  IoReleaseCancelSpinLock(irql);
  if (x) --x->cancelBusy;
  return FALSE;
}

// Returns the routine set before. A driver that withdraws its routine with null and gets null back
// knows that IoCancelIrp has already taken it, so the cancel routine deals with the IRP.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return irp->CancelRoutine.exchange(routine);
}

void IoAcquireCancelSpinLock(PKIRQL irql) { KeAcquireSpinLock(&g_cancelLock, irql); }

void IoReleaseCancelSpinLock(KIRQL irql) { KeReleaseSpinLock(&g_cancelLock, irql); }
