// A spin-locked queue of SRBs with an owner flag. SRBs are linked through the list entry of the
// IRP that carries them, so queuing allocates nothing and cannot fail.
#pragma once
#include "platform/kernel/wdm.h"
#include "platform/ks/strmini.h"

struct SrbQueue {
  volatile LONG Initialized;  // 1 once SrbQueueInit has run
  ULONG Busy;                 // 1 while a thread owns the queue's dispatch loop
  LONG Count;                 // SRBs waiting in the list
  LIST_ENTRY ListHead;
  KSPIN_LOCK Lock;
};

void SrbQueueInit(SrbQueue* queue);
// Runs SrbQueueInit exactly once however many threads call it first.
void SrbQueueInitOnce(SrbQueue* queue);
// 0: the caller now owns the queue and processes `srb` itself; 1: queued for the owner.
ULONG SrbQueueEnter(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb);
// 1 with the next SRB; 0 when the list is empty (the queue is idle again).
ULONG SrbQueueNext(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK* srb);
void SrbQueueAppend(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb);
void SrbQueuePushFront(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb);
// Completes every waiting SRB with `status`, in order.
void SrbQueueFlush(SrbQueue* queue, NTSTATUS status);
void SrbQueueCancelAll(SrbQueue* queue);
// Completes `srb` cancelled if it waits in the queue; 1 when found.
ULONG SrbQueueRemove(SrbQueue* queue, PHW_STREAM_REQUEST_BLOCK srb);

// StreamClassStreamNotification(StreamRequestComplete, ...) for a stream request.
void CompleteStreamRequest(PHW_STREAM_REQUEST_BLOCK srb);
