// URBs that pend on the bus, their cancellation and their completion in DPC context.
#include <deque>

#include "platform/usb/bus_internal.h"

namespace plat::usb::detail {

// One DPC completes every finished URB of the bus, in the order they finished. A PendingUrb
// holds no DPC of its own, so that it can be destroyed as soon as its IRP is completed.
struct CompletionQueue {
  std::mutex mutex;
  std::deque<std::shared_ptr<PendingUrb>> finished;
  KDPC dpc;

  static CompletionQueue& Get() {
    static CompletionQueue* q = [] {
      auto* c = new CompletionQueue;  // never destroyed: the DPC may outlive static destruction
      KeInitializeDpc(&c->dpc, &Routine, c);
      return c;
    }();
    return *q;
  }

  void Push(std::shared_ptr<PendingUrb> p) {
    {
      std::lock_guard<std::mutex> g(mutex);
      finished.push_back(std::move(p));
    }
    KeInsertQueueDpc(&dpc, nullptr, nullptr);  // FALSE when queued already: it drains all
  }

  static void Routine(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<CompletionQueue*>(context);
    for (;;) {
      std::shared_ptr<PendingUrb> p;
      {
        std::lock_guard<std::mutex> g(self->mutex);
        if (self->finished.empty()) return;
        p = std::move(self->finished.front());
        self->finished.pop_front();
      }
      p->Finish();
    }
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
      st->pending.emplace(this, shared_from_this());
      return true;
    }
  }
  Complete(USBD_STATUS_DEVICE_GONE, 0);
  return false;
}

void PendingUrb::Submit() {
  auto model = model_.lock();
  if (model)
    model->SubmitBulk(shared_from_this());
  else if (hasModel_)
    Complete(USBD_STATUS_DEVICE_GONE, 0);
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
    st->pending.erase(this);
  }
  SetUrbResult(urb_, status_, moved_);
  irp_->Tail.Overlay.DriverContext[0] = nullptr;
  irp_->IoStatus.Status = IrpStatusFor(status_);
  irp_->IoStatus.Information = 0;
  IoCompleteRequest(irp_, IO_NO_INCREMENT);
}

}  // namespace plat::usb::detail
