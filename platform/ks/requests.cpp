// SRBs in flight: allocation, hand-over to the minidriver, the completion notifications, the
// adapter's completion thread and its time-out thread. Nothing calls back into the minidriver
// from inside a notification: a completed request goes to the completion thread, unless its
// completion only wakes a waiting client (a data request of the port's own client interface),
// which then runs on the notifying thread while nothing is queued before it.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/base/pointer_map.h"
#include "platform/kernel/host_thread.h"
#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

// SRBs that completed lately, to tell a second completion from an unknown SRB.
constexpr std::size_t kRecentLimit = 4096;
// Finished requests an adapter keeps for reuse.
constexpr std::size_t kSpareLimit = 64;

// The SRBs the minidriver holds, and a ring of the ones that completed lately: looked at only
// when an SRB the port does not know comes back, to tell a second completion from an unknown
// SRB, so that a completion costs one store there and no allocation.
struct SrbTable {
  plat::PointerMap<HW_STREAM_REQUEST_BLOCK, Request> Outstanding{256};  // allocates nothing
  PHW_STREAM_REQUEST_BLOCK Recent[kRecentLimit] = {};
  std::size_t NextRecent = 0;
  bool CompletedLately(PHW_STREAM_REQUEST_BLOCK srb) const {
    return std::find(std::begin(Recent), std::end(Recent), srb) != std::end(Recent);
  }
  void Completed(PHW_STREAM_REQUEST_BLOCK srb) {
    Recent[NextRecent] = srb;
    NextRecent = (NextRecent + 1) % kRecentLimit;
  }
};

SrbTable& Table() {
  static auto* t = new SrbTable;
  return *t;
}

SIZE_T AlignUp(SIZE_T v, SIZE_T a) { return (v + a - 1) / a * a; }

SIZE_T RequestAlignment(const HW_INITIALIZATION_DATA& hw) {
  SIZE_T a = alignof(std::max_align_t);
  while (a < hw.BufferAlignment) a <<= 1;
  return a;
}

const char* CommandName(SRB_COMMAND c) {
  switch (c) {
    case SRB_READ_DATA: return "SRB_READ_DATA";
    case SRB_WRITE_DATA: return "SRB_WRITE_DATA";
    case SRB_GET_STREAM_STATE: return "SRB_GET_STREAM_STATE";
    case SRB_SET_STREAM_STATE: return "SRB_SET_STREAM_STATE";
    case SRB_SET_STREAM_PROPERTY: return "SRB_SET_STREAM_PROPERTY";
    case SRB_GET_STREAM_PROPERTY: return "SRB_GET_STREAM_PROPERTY";
    case SRB_GET_STREAM_INFO: return "SRB_GET_STREAM_INFO";
    case SRB_OPEN_STREAM: return "SRB_OPEN_STREAM";
    case SRB_CLOSE_STREAM: return "SRB_CLOSE_STREAM";
    case SRB_GET_DEVICE_PROPERTY: return "SRB_GET_DEVICE_PROPERTY";
    case SRB_SET_DEVICE_PROPERTY: return "SRB_SET_DEVICE_PROPERTY";
    case SRB_INITIALIZE_DEVICE: return "SRB_INITIALIZE_DEVICE";
    case SRB_CHANGE_POWER_STATE: return "SRB_CHANGE_POWER_STATE";
    case SRB_UNINITIALIZE_DEVICE: return "SRB_UNINITIALIZE_DEVICE";
    case SRB_GET_DATA_INTERSECTION: return "SRB_GET_DATA_INTERSECTION";
    case SRB_INITIALIZATION_COMPLETE: return "SRB_INITIALIZATION_COMPLETE";
    case SRB_SURPRISE_REMOVAL: return "SRB_SURPRISE_REMOVAL";
    default: return "SRB";
  }
}

[[noreturn]] void StopOnSrb(PHW_STREAM_REQUEST_BLOCK srb, const char* what, ULONG_PTR detail) {
  std::fprintf(stderr, "\n*** stream class: the minidriver %s SRB %p\n", what,
               static_cast<void*>(srb));
  std::fflush(stderr);
  KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x2000 + detail,
               reinterpret_cast<ULONG_PTR>(srb), 0, 0);
}

void Discard(Request* r) {
  if (r->SrbIrp) IoFreeIrp(r->SrbIrp);
  if (r->Block) ExFreePoolWithTag(r->Block, kPoolTag);
  delete r;
}

// A request of the adapter is gone. Only the count's last step to none is taken under the
// port's lock, so that a drain that sees none left finds this thread done with the adapter.
void LeaveRequest(Adapter* a) {
  int live = a->LiveRequests.load();
  while (live > 1)
    if (a->LiveRequests.compare_exchange_weak(live, live - 1)) return;
  std::lock_guard<std::mutex> g(PortLock());
  a->LiveRequests.fetch_sub(1);
  NotifyIfDrainedLocked(a);
}

// A finished data request keeps its block and IRP as a spare for the adapter's next one while
// the workers run (they all have the same size); the spares go when the workers stop.
void FreeRequest(Request* r) {
  Adapter* a = r->Owner;
  if (r->Stream) UnrefStream(r->Stream);
  bool kept = false;
  if (r->Kind == RequestKind::Data) {
    std::lock_guard<std::mutex> g(a->SpareLock);
    if (!a->SparesClosed && a->Spares.size() < kSpareLimit) {
      a->Spares.push_back(r);
      kept = true;
    }
  }
  if (!kept) Discard(r);
  LeaveRequest(a);
}

// Under PortLock: the request leaves the outstanding list (if it was on it) and is completed.
void TakeCompletedLocked(Request* r) {
  Adapter* a = r->Owner;
  r->Completed = true;
  if (!r->Submitted) return;
  (r->Older ? r->Older->Newer : a->OldestOutstanding) = r->Newer;
  (r->Newer ? r->Newer->Older : a->NewestOutstanding) = r->Older;
  r->Older = r->Newer = nullptr;
}

// Under PortLock: the request goes to the completion thread.
void QueueCompletionLocked(Request* r) {
  Adapter* a = r->Owner;
  TakeCompletedLocked(r);
  a->Completions.push_back(r);
  a->CompletionCv.notify_one();
}

void Finish(Request* r) {
  if (r->OnComplete) r->OnComplete(r);
  UnrefRequest(r);
}

void CompleteFromMinidriver(PHW_STREAM_REQUEST_BLOCK srb, bool stream) {
  Request* r;
  bool inPlace;
  {
    std::lock_guard<std::mutex> g(PortLock());
    auto& t = Table();
    r = t.Outstanding.Find(srb);
    if (r == nullptr) {
      if (t.CompletedLately(srb)) StopOnSrb(srb, "completed a second time the", 1);
      StopOnSrb(srb, "completed an unknown", 2);
    }
    if (!stream && r->Srb->Command < SRB_GET_STREAM_INFO)
      DbgPrint("stream class: %s completed through the wrong notification\n",
               CommandName(r->Srb->Command));
    t.Outstanding.Erase(srb);
    t.Completed(srb);
    // In place only behind nothing queued, so that completions keep the minidriver's order.
    Adapter* a = r->Owner;
    inPlace = r->CompletesInPlace && a->Completions.empty() && !a->Completing;
    if (inPlace)
      TakeCompletedLocked(r);
    else
      QueueCompletionLocked(r);
  }
  if (inPlace) Finish(r);
}

void CompletionThread(Adapter* a) {
  std::unique_lock<std::mutex> l(PortLock());
  for (;;) {
    a->CompletionCv.wait(l, [&] { return !a->Completions.empty() || a->StopWorkers; });
    if (a->Completions.empty()) return;
    Request* r = a->Completions.front();
    a->Completions.pop_front();
    a->Completing = true;
    l.unlock();
    Finish(r);
    l.lock();
    a->Completing = false;
  }
}

// Once a clock second, counts down the time-outs of the outstanding requests; at zero the
// minidriver's time-out handler gets the request (once: it may rearm the counter).
void TimeoutThread(Adapter* a) {
  std::unique_lock<std::mutex> l(PortLock());
  LONGLONG next = plat::clock::Now() + plat::clock::kUnitsPerSecond;
  for (;;) {
    if (plat::clock::WaitUntil(a->TickCv, l, next, [&] { return a->StopWorkers; })) return;
    next += plat::clock::kUnitsPerSecond;
    LONGLONG now = plat::clock::Now();
    if (next <= now) next = now + plat::clock::kUnitsPerSecond;  // the clock was set forward
    std::vector<Request*> expired;
    for (Request* r = a->OldestOutstanding; r; r = r->Newer) {
      // Counted from the request's own start (or from its rearming by the minidriver), so
      // that the handler never comes before TimeoutOriginal seconds.
      ULONG& counter = r->Srb->TimeoutCounter;
      if (counter == 0) {
        r->NextDecrement = now + plat::clock::kUnitsPerSecond;
        continue;
      }
      while (counter > 0 && now >= r->NextDecrement) {
        --counter;
        r->NextDecrement += plat::clock::kUnitsPerSecond;
      }
      if (counter == 0) {
        RefRequest(r);
        expired.push_back(r);
      }
    }
    if (expired.empty()) continue;
    l.unlock();
    for (Request* r : expired) {
      bool live;
      {
        std::lock_guard<std::mutex> g(PortLock());
        live = !r->Completed;
      }
      if (live && a->Hw.HwRequestTimeoutHandler)
        CallMinidriver(a, a->Hw.HwRequestTimeoutHandler, r->Srb);
      UnrefRequest(r);
    }
    l.lock();
  }
}

}  // namespace

std::mutex& PortLock() {
  static auto* m = new std::mutex;
  return *m;
}

void CallMinidriver(Adapter* a, void (*routine)(PHW_STREAM_REQUEST_BLOCK), PHW_STREAM_REQUEST_BLOCK srb) {
  if (a->Hw.TurnOffSynchronization) {
    routine(srb);
    return;
  }
  std::lock_guard<std::mutex> g(a->CallLock);
  routine(srb);
}

Request* NewRequest(Adapter* a, StreamRec* stream, SRB_COMMAND command, RequestKind kind) {
  const SIZE_T align = RequestAlignment(a->Hw);
  const SIZE_T extOffset = AlignUp(sizeof(HW_STREAM_REQUEST_BLOCK), align);
  const SIZE_T bytes = extOffset + a->Hw.PerRequestExtensionSize + align;
  Request* r = nullptr;
  a->LiveRequests.fetch_add(1);
  if (kind == RequestKind::Data) {
    std::lock_guard<std::mutex> g(a->SpareLock);
    if (!a->Spares.empty()) {
      r = a->Spares.back();
      a->Spares.pop_back();
    }
  }
  void* block;
  PIRP irp;
  if (r) {
    block = r->Block;
    irp = r->SrbIrp;
    IoReuseIrp(irp, STATUS_SUCCESS);
    r->~Request();
    new (r) Request;
  } else {
    block = ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag);
    irp = block ? IoAllocateIrp(a->Fdo->StackSize, FALSE) : nullptr;
    if (!irp) {
      if (block) ExFreePoolWithTag(block, kPoolTag);
      LeaveRequest(a);
      return nullptr;
    }
    r = new Request;
  }
  std::memset(block, 0, bytes);
  // The SRB sits at the first aligned address of the block, its extension after it.
  auto base = AlignUp(reinterpret_cast<ULONG_PTR>(block), align);
  auto* srb = reinterpret_cast<PHW_STREAM_REQUEST_BLOCK>(base);
  srb->SizeOfThisPacket = sizeof(HW_STREAM_REQUEST_BLOCK);
  srb->Command = command;
  srb->Status = STATUS_PENDING;
  srb->HwDeviceExtension = a->MiniExtension;
  srb->SRBExtension =
      a->Hw.PerRequestExtensionSize ? reinterpret_cast<PVOID>(base + extOffset) : nullptr;
  srb->Irp = irp;
  if (stream) {
    srb->StreamObject = stream->Object;
    RefStream(stream);
  }
  if (command == SRB_READ_DATA || command == SRB_WRITE_DATA) {
    srb->Flags = SRB_HW_FLAGS_DATA_TRANSFER | SRB_HW_FLAGS_STREAM_REQUEST;
  } else {
    if (command < SRB_GET_STREAM_INFO) srb->Flags = SRB_HW_FLAGS_STREAM_REQUEST;
    srb->TimeoutOriginal = kRequestTimeoutSeconds;
    srb->TimeoutCounter = kRequestTimeoutSeconds;
  }
  r->Srb = srb;
  r->Block = block;
  r->SrbIrp = irp;
  r->Owner = a;
  r->Stream = stream;
  r->Kind = kind;
  return r;
}

void RefRequest(Request* r) { r->Refs.fetch_add(1); }

void UnrefRequest(Request* r) {
  if (r->Refs.fetch_sub(1) == 1) FreeRequest(r);
}

void Submit(Request* r) {
  Adapter* a = r->Owner;
  PHW_STREAM_REQUEST_BLOCK srb = r->Srb;
  void (*routine)(PHW_STREAM_REQUEST_BLOCK) = nullptr;
  if (srb->Command >= SRB_GET_STREAM_INFO)
    routine = a->Hw.HwReceivePacket;
  else if (srb->StreamObject)
    routine = (srb->Command == SRB_READ_DATA || srb->Command == SRB_WRITE_DATA)
                  ? srb->StreamObject->ReceiveDataPacket
                  : srb->StreamObject->ReceiveControlPacket;
  if (!routine) {
    CompleteLocally(r, STATUS_NOT_IMPLEMENTED);
    return;
  }
  {
    std::lock_guard<std::mutex> g(PortLock());
    auto& t = Table();
    t.Outstanding.Assign(srb, r);
    r->Submitted = true;
    r->NextDecrement = plat::clock::Now() + plat::clock::kUnitsPerSecond;
    r->Older = a->NewestOutstanding;
    (r->Older ? r->Older->Newer : a->OldestOutstanding) = r;
    a->NewestOutstanding = r;
  }
  CallMinidriver(a, routine, srb);
}

void CompleteLocally(Request* r, NTSTATUS status) {
  r->Srb->Status = status;
  r->Srb->ActualBytesTransferred = 0;  // nothing moved (it shares a word with the request size)
  std::lock_guard<std::mutex> g(PortLock());
  QueueCompletionLocked(r);
}

void CancelRequest(Request* r) {
  Adapter* a = r->Owner;
  {
    std::lock_guard<std::mutex> g(PortLock());
    if (r->Completed || !r->Submitted) return;
  }
  if (a->Hw.HwCancelPacket) CallMinidriver(a, a->Hw.HwCancelPacket, r->Srb);
}

SyncResult SendAndWait(Request* r) {
  struct Wait {
    Signal Done;
    SyncResult Result;
  } w;
  r->Context = &w;
  r->OnComplete = [](Request* q) {
    auto* w = static_cast<Wait*>(q->Context);
    w->Result.Status = q->Srb->Status;
    w->Result.Information = q->Srb->ActualBytesTransferred;
    w->Result.CommandData = q->Srb->CommandData;
    w->Done.Set();
  };
  Submit(r);
  w.Done.Wait();
  return w.Result;
}

SyncResult SendDeviceRequest(Adapter* a, SRB_COMMAND command, SrbCommandData commandData,
                             StreamRec* stream) {
  Request* r = NewRequest(a, stream, command, RequestKind::Internal);
  if (!r) {
    SyncResult s;
    s.Status = STATUS_INSUFFICIENT_RESOURCES;
    return s;
  }
  r->Srb->CommandData = commandData;
  return SendAndWait(r);
}

void StartWorkers(Adapter* a) {
  // Both do the port's DISPATCH_LEVEL work (its completion DPC, its time-out timer's DPC):
  // ahead of every normal thread where the host lets the process raise them.
  a->Completer = std::thread([a] {
    plat::kernel::host::RaiseCallingThread(true);
    CompletionThread(a);
  });
  a->Ticker = std::thread([a] {
    plat::kernel::host::RaiseCallingThread(true);
    TimeoutThread(a);
  });
}

void StopWorkers(Adapter* a) {
  std::vector<Request*> spares;
  {
    std::lock_guard<std::mutex> g(PortLock());
    a->StopWorkers = true;
    a->CompletionCv.notify_all();
    a->TickCv.notify_all();
  }
  {
    std::lock_guard<std::mutex> g(a->SpareLock);
    a->SparesClosed = true;
    spares.swap(a->Spares);
  }
  if (a->Completer.joinable()) a->Completer.join();
  if (a->Ticker.joinable()) a->Ticker.join();
  for (Request* r : spares) Discard(r);
}

bool WaitDrained(Adapter* a, LONGLONG units) {
  std::unique_lock<std::mutex> l(PortLock());
  return plat::clock::WaitFor(a->DrainCv, l, units,
                              [&] { return a->LiveRequests == 0 && a->IoRefs == 0; });
}

void NotifyIfDrainedLocked(Adapter* a) {
  if (a->LiveRequests == 0 && a->IoRefs == 0) a->DrainCv.notify_all();
}

std::vector<Request*> OutstandingData(Adapter* a, StreamRec* stream) {
  std::vector<Request*> v;
  std::lock_guard<std::mutex> g(PortLock());
  for (Request* r = a->OldestOutstanding; r; r = r->Newer) {
    SRB_COMMAND c = r->Srb->Command;
    if ((c == SRB_READ_DATA || c == SRB_WRITE_DATA) && (!stream || r->Stream == stream)) {
      RefRequest(r);
      v.push_back(r);
    }
  }
  return v;
}

const char* OldestOutstandingName(Adapter* a, PHW_STREAM_REQUEST_BLOCK* srb) {
  std::lock_guard<std::mutex> g(PortLock());
  if (!a->OldestOutstanding) {
    *srb = nullptr;
    return "none";
  }
  *srb = a->OldestOutstanding->Srb;
  return CommandName((*srb)->Command);
}

}  // namespace plat::ks::port

using namespace plat::ks::port;

extern "C" void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                              PHW_STREAM_OBJECT stream, ...) {
  va_list ap;
  va_start(ap, stream);
  if (type == StreamRequestComplete) {
    auto* srb = va_arg(ap, PHW_STREAM_REQUEST_BLOCK);
    va_end(ap);
    CompleteFromMinidriver(srb, true);
    return;
  }
  if (type == SignalMultipleStreamEvents) {
    const GUID* set = va_arg(ap, const GUID*);
    const ULONG id = va_arg(ap, ULONG);
    va_end(ap);
    std::lock_guard<std::mutex> g(PortLock());
    StreamRec* s = stream != nullptr && set != nullptr ? StreamOfObjectLocked(stream) : nullptr;
    if (s == nullptr) return;  // a stream that is gone has no one to tell
    for (auto& e : s->Events) {
      if (e.Set == *set && e.Id == id) {
        ++e.Count;
        StreamEventsCv().notify_all();
        return;
      }
    }
    s->Events.push_back({*set, id, 1});
    StreamEventsCv().notify_all();
    return;
  }
  va_end(ap);  // readiness: nothing to do here
}

extern "C" void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                              PVOID hwDeviceExtension, ...) {
  (void)hwDeviceExtension;
  if (type != DeviceRequestComplete) return;
  va_list ap;
  va_start(ap, hwDeviceExtension);
  auto* srb = va_arg(ap, PHW_STREAM_REQUEST_BLOCK);
  va_end(ap);
  CompleteFromMinidriver(srb, false);
}
