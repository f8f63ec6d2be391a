/*
 * Keeps stream requests in spin-locked lists threaded through their IRPs, with a count per queue
 * and, for two data queues, a running byte sum. Queues serve in two ways: SrbQueueEnter and
 * SrbQueueNext use Busy to let one request run while the rest wait, and the append and push-front
 * calls simply store requests. All linking and unlinking goes through Link and UnlinkHead, which
 * keep list, count and sum in step and need the queue's lock held. A queue must be initialised
 * before use.
 */
#include "driver/srbqueue.h"

#include "driver/adapter.h"

namespace {

// The IRP has a single list entry, so a request can be on only one queue at a time.
PLIST_ENTRY EntryOf(PHW_STREAM_REQUEST_BLOCK srb) { return &srb->Irp->Tail.Overlay.ListEntry; }

// Relies on Link having stored the SRB in DriverContext[0]; the list entry alone leads only to the
// IRP.
PHW_STREAM_REQUEST_BLOCK SrbOf(PLIST_ENTRY entry) {
  PIRP irp = CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
  return static_cast<PHW_STREAM_REQUEST_BLOCK>(irp->Tail.Overlay.DriverContext[0]);
}

PKSSTREAM_HEADER FirstHeader(PHW_STREAM_REQUEST_BLOCK srb) {
  return srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
}

// Two queues keep a byte sum: the MPEG capture data queue (buffer space offered) and the DV
// render data queue (bytes queued). Called under the queue's lock.
void UpdateByteSum(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb, bool linked) {
  // The same amount must be added and later subtracted, so FrameExtent or DataUsed of the first
  // header must not change while the request is linked.
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  PKSSTREAM_HEADER header = FirstHeader(srb);
  if (ctx == nullptr || header == nullptr) return;
  ULONG* sum = nullptr;
  ULONG amount = 0;
  if (queue == &ctx->DataQueue[StreamMpegCapture]) {
    sum = &ctx->QueuedCaptureSpace;
    amount = header->FrameExtent;
  } else if (queue == &ctx->DataQueue[StreamDvRender]) {
    sum = &ctx->QueuedDvBytes;
    amount = header->DataUsed;
  } else {
    return;
  }
  *sum = linked ? *sum + amount : *sum - amount;
}

void Link(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb, bool atHead) {
  srb->Irp->Tail.Overlay.DriverContext[0] = srb;
  if (atHead) {
    InsertHeadList(&queue->ListHead, EntryOf(srb));
  } else {
    InsertTailList(&queue->ListHead, EntryOf(srb));
  }
  ++queue->Count;
  UpdateByteSum(queue, srb, true);
}

// The list must not be empty; callers test that under the same lock.
PHW_STREAM_REQUEST_BLOCK UnlinkHead(SrbQueue* queue) {
  PHW_STREAM_REQUEST_BLOCK srb = SrbOf(RemoveHeadList(&queue->ListHead));
  if (queue->Count > 0) --queue->Count;
  UpdateByteSum(queue, srb, false);
  return srb;
}

void CompleteQueued(PHW_STREAM_REQUEST_BLOCK srb) {
  // Requests without a stream object belong to the device and are completed through the other
  // notification.
  if (srb->StreamObject != nullptr) {
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  } else {
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
  }
}

}  // namespace

void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK srb) {
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

void SrbQueueInit(SrbQueue* queue) {
  KeInitializeSpinLock(&queue->Lock);
  InitializeListHead(&queue->ListHead);
  queue->Count = 0;
  queue->Busy = 0;
  // Set last, because SrbQueueInitOnce waiters and SrbQueueFlush take 1 to mean that the lock and
  // list are usable.
  WriteFlag(&queue->Initialized, 1);
}

void SrbQueueInitOnce(SrbQueue* queue) {
  // 0 not set up, 2 being set up by one thread, 1 ready.
  LONG state = InterlockedCompareExchange(&queue->Initialized, 2, 0);
  if (state == 0) {
    SrbQueueInit(queue);
    return;
  }
  // Another thread won the exchange; spin until it has finished, so that no caller returns with a
  // half-built queue.
  while (ReadFlag(&queue->Initialized) != 1) {
  }
}

ULONG SrbQueueEnter(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  ULONG queued = 0;
  // A return of 0 means the caller now owns the queue and must process this request itself; 1
  // means it waits for SrbQueueNext.
  if (queue->Busy == 0) {
    queue->Busy = 1;
  } else {
    Link(queue, srb, false);
    queued = 1;
  }
  KeReleaseSpinLock(&queue->Lock, irql);
  return queued;
}

ULONG SrbQueueNext(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK* srb) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  ULONG found = 0;
  if (IsListEmpty(&queue->ListHead)) {
    // Busy is cleared under the lock that SrbQueueEnter takes, so a request arriving now is either
    // found here or starts at once. While requests remain, Busy stays 1 and ownership passes to
    // the next one.
    queue->Busy = 0;
  } else {
    *srb = UnlinkHead(queue);
    found = 1;
  }
  KeReleaseSpinLock(&queue->Lock, irql);
  return found;
}

void SrbQueueAppend(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  Link(queue, srb, false);
  KeReleaseSpinLock(&queue->Lock, irql);
}

void SrbQueuePushFront(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  Link(queue, srb, true);
  KeReleaseSpinLock(&queue->Lock, irql);
}

void SrbQueueFlush(SrbQueue* queue, NTSTATUS status) {
  // A queue never set up has no valid lock or list to touch.
  if (ReadFlag(&queue->Initialized) != 1) return;
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  while (!IsListEmpty(&queue->ListHead)) {
    PHW_STREAM_REQUEST_BLOCK srb = UnlinkHead(queue);
    srb->Status = status;
    CompleteQueued(srb);
  }
  queue->Busy = 0;
  queue->Count = 0;
  KeReleaseSpinLock(&queue->Lock, irql);
}

void SrbQueueCancelAll(SrbQueue* queue) { SrbQueueFlush(queue, STATUS_CANCELLED); }

ULONG SrbQueueRemove(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb) {
  if (ReadFlag(&queue->Initialized) != 1) return 0;
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  ULONG removed = 0;
  // Rotate the whole list once: every entry but the wanted one goes back to the tail, so the
  // others keep their order.
  LONG n = queue->Count;
  // With A, B, C and B wanted, A moves to the tail, B is completed and C moves behind A, leaving
  // A, C.
  for (LONG visited = 0; visited < n && !IsListEmpty(&queue->ListHead); ++visited) {
    PHW_STREAM_REQUEST_BLOCK head = UnlinkHead(queue);
    if (head != srb) {
      Link(queue, head, false);
      continue;
    }
    // Cleared only after UnlinkHead has subtracted the old DataUsed from the byte sum.
    if (srb->Command == SRB_READ_DATA || srb->Command == SRB_WRITE_DATA) {
      if (PKSSTREAM_HEADER header = FirstHeader(srb)) header->DataUsed = 0;
    }
    srb->Status = STATUS_CANCELLED;
    CompleteQueued(srb);
    removed = 1;
    // Found at the head, nothing has been rotated yet, so the rest is already in order.
    if (visited == 0) break;
  }
  KeReleaseSpinLock(&queue->Lock, irql);
  return removed;
}
