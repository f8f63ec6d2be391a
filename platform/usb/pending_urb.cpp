// URBs that pend on the bus, their cancellation and their completion in DPC context.
#include <condition_variable>
#include <deque>

#include "platform/usb/bus_internal.h"

namespace plat::usb::detail {

// Finished URBs are completed in the order they finished, at DISPATCH_LEVEL, as a host
// controller's completion DPC completes them, but on the thread that ended the transfer (the
// device's, or the submitter's when the device ends it at once): the first thread to find
// nobody completing drains the queue, and a thread that finds one completing leaves its URB to
// it. A transfer's completion so costs no hop to another thread, and its submitter often finds
// its event set already. A PendingUrb holds no DPC of its own, so that it can be destroyed as
// soon as its IRP is completed.
struct CompletionQueue {
  std::mutex mutex;
  std::condition_variable idle;  // Flush(): nothing queued, nobody completing
  std::deque<std::shared_ptr<PendingUrb>> finished;
  bool draining = false;

  static CompletionQueue& Get() {
    static auto* q = new CompletionQueue;  // never destroyed: completions may outlive statics
    return *q;
  }

  void Push(std::shared_ptr<PendingUrb> p) {
    {
      std::lock_guard<std::mutex> g(mutex);
      if (draining) {  // the thread completing now takes it in turn
        finished.push_back(std::move(p));
        return;
      }
      draining = true;  // nothing is queued while nobody drains: this one goes first
    }
    const KIRQL irql = KeGetCurrentIrql();
    if (irql < DISPATCH_LEVEL) {
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
    }
    for (;;) {
      p->Finish();
      p.reset();
      std::lock_guard<std::mutex> g(mutex);
      if (finished.empty()) {
        draining = false;
        idle.notify_all();
        break;
      }
      p = std::move(finished.front());
      finished.pop_front();
    }
    if (irql < DISPATCH_LEVEL) KeLowerIrql(irql);
  }

  void Flush() {
    std::unique_lock<std::mutex> l(mutex);
    idle.wait(l, [&] { return finished.empty() && !draining; });
  }
};

PendingUrb::PendingUrb(std::shared_ptr<PdoState> state, PIRP irp, PURB urb,
                       std::shared_ptr<Device> model)
    : state_(state), irp_(irp), urb_(urb), model_(model), hasModel_(model != nullptr) {}

bool PendingUrb::Record(USBD_STATUS status, std::uint32_t actual) {
  if (completed_.exchange(true)) return false;
  status_ = status;
  moved_ = actual < length ? actual : length;
  return true;
}

void PendingUrb::Complete(USBD_STATUS status, std::uint32_t actual) {
  if (!Record(status, actual)) return;
  // Clearing the cancel routine first means it will never run: the IRP is ours. Otherwise a
  // cancel routine is running and the later of the two finishes the IRP.
  if (IoSetCancelRoutine(irp_, nullptr) != nullptr || shares_.fetch_sub(1) == 1) QueueFinish();
}

bool PendingUrb::Start() {
  keepAlive_ = shared_from_this();
  IoMarkIrpPending(irp_);
  irp_->Tail.Overlay.DriverContext[0] = this;
  // Under the cancel spin lock no IoCancelIrp runs between setting the routine and looking
  // at Cancel: either it comes later and finds the routine, or it came before.
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp_, &CancelRoutine);
  const bool cancelled = irp_->Cancel && IoSetCancelRoutine(irp_, nullptr) != nullptr;
  IoReleaseCancelSpinLock(irql);
  if (cancelled) {
    // Cancelled before it reached the bus: no cancel routine ran and nobody else knows it.
    Record(USBD_STATUS_CANCELED, 0);
    QueueFinish();
    return false;
  }
  if (auto st = state_.lock()) {
    std::lock_guard<std::mutex> g(st->mutex);
    if (!st->gone) {
      st->AddPendingLocked(this);
      return true;
    }
  }
  Complete(USBD_STATUS_DEVICE_GONE, 0);
  return false;
}

void PendingUrb::Submit() {
  auto model = model_.lock();
  if (model) {
    model->SubmitBulk(shared_from_this());
  }
  else if (hasModel_) {
    Complete(USBD_STATUS_DEVICE_GONE, 0);
  }
  bool cancel;
  {
    std::lock_guard<std::mutex> g(mutex_);
    submitted_ = true;
    cancel = cancelRequested_;
  }
  // A cancellation that came while the model did not know the transfer yet.
  if (cancel) CancelNow(model.get());
}

void PendingUrb::CancelNow(Device* model) {
  if (Completed()) return;
  if (model)
    model->CancelBulk(this);  // the model completes it with what moved so far
  else if (hasModel_)
    Complete(USBD_STATUS_DEVICE_GONE, 0);  // the model itself is gone
  else
    Complete(USBD_STATUS_CANCELED, 0);
}

void PendingUrb::RequestCancel() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (cancelRequested_) return;
    cancelRequested_ = true;
    if (!submitted_) return;  // Submit() passes it on
  }
  CancelNow(model_.lock().get());
}

void PendingUrb::CancelRoutine(PDEVICE_OBJECT, PIRP irp) {
  // The IRP cannot be finished before this routine gives up its share, and keepAlive_ holds
  // the transfer until then.
  auto* self = static_cast<PendingUrb*>(irp->Tail.Overlay.DriverContext[0]);
  IoReleaseCancelSpinLock(irp->CancelIrql);
  self->RequestCancel();  // no lock of ours is held while the model is called
  if (self->shares_.fetch_sub(1) == 1) self->QueueFinish();
}

void PendingUrb::QueueFinish() { CompletionQueue::Get().Push(shared_from_this()); }

void PendingUrb::Finish() {
  std::shared_ptr<PendingUrb> hold = std::move(keepAlive_);
  if (auto st = state_.lock()) {
    std::lock_guard<std::mutex> g(st->mutex);
    st->RemovePendingLocked(this);
  }
  SetUrbResult(urb_, status_, moved_);
  irp_->Tail.Overlay.DriverContext[0] = nullptr;
  irp_->IoStatus.Status = IrpStatusFor(status_);
  irp_->IoStatus.Information = 0;
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
}

}  // namespace plat::usb::detail

namespace plat::usb::detail {
void FlushCompletions() { CompletionQueue::Get().Flush(); }

void PdoState::AddPendingLocked(PendingUrb* p) {
  p->pendingPrev = pendingLast;
  p->pendingNext = nullptr;
  (pendingLast ? pendingLast->pendingNext : pendingFirst) = p;
  pendingLast = p;
  p->listed = true;
}

void PdoState::RemovePendingLocked(PendingUrb* p) {
  if (!p->listed) return;
  (p->pendingPrev ? p->pendingPrev->pendingNext : pendingFirst) = p->pendingNext;
  (p->pendingNext ? p->pendingNext->pendingPrev : pendingLast) = p->pendingPrev;
  p->pendingPrev = p->pendingNext = nullptr;
  p->listed = false;
}

std::vector<std::shared_ptr<PendingUrb>> PdoState::PendingLocked(std::optional<UCHAR> endpoint) {
  std::vector<std::shared_ptr<PendingUrb>> out;
  for (PendingUrb* p = pendingFirst; p; p = p->pendingNext)
    if (!endpoint || p->endpoint == *endpoint) out.push_back(p->shared_from_this());
  return out;
}
}  // namespace plat::usb::detail
