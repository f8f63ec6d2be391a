#include "driver/playback_thread.h"

#include "driver/audio.h"
#include "driver/command_channel.h"
#include "driver/device_commands.h"
#include "driver/render_stream.h"
#include "driver/usb_transport.h"

namespace {

constexpr KPRIORITY kPlaybackPriority = 16;
// The semaphore and the answer are each waited for at most 50 s (relative, 100-ns units).
constexpr LONGLONG kTransitionWait = -50LL * 10'000'000;

constexpr ULONG kStreamTypeDv = 5;
constexpr LONG kPlayPlaying = 0;
constexpr LONG kPlayPaused = 1;
constexpr LONG kPlayEnded = 3;

// TransitionPending: free, posted by a requester, or taken by the thread. A requester whose
// answer did not come takes back a post the thread has not taken yet; once the thread has
// taken it, the thread answers it and releases the semaphore.
constexpr LONG kMailboxFree = 0;
constexpr LONG kMailboxPosted = 1;
constexpr LONG kMailboxTaken = 2;

// The end of a stream: ten polls 10 ms apart that see neither position nor clock move.
constexpr ULONG kEndPollMs = 10;
constexpr ULONG kEndPollLimit = 10;

// A transfer unit never set writes DV-sized pieces.
constexpr ULONG kDefaultTransferUnit = 0x8000;
// Failed writes that moved nothing: each waits a little longer before the next try (up to
// kWriteBackoffMaxMs); after kWriteFailureLimit in a row the stream's data is given up.
constexpr ULONG kWriteFailureLimit = 10;
constexpr ULONG kWriteBackoffMs = 10;
constexpr ULONG kWriteBackoffMaxMs = 100;

// The thread's own state.
struct WriterState {
  bool writing;                 // data goes out: after play or resume, until end or pause
  bool endPending;              // the request flagged end-of-stream has been written
  bool endReported;             // the end was reported and the box's stream ended with it
  PHW_STREAM_OBJECT endStream;  // its stream, for the end-of-stream event
  ULONG lastPosition;           // play position and clock of the last end poll
  ULONGLONG lastClock;
  ULONG unchangedPolls;
  ULONG writeFailures;          // failed writes in a row
};

void WaitMs(ULONG ms) { DelayMicroseconds(static_cast<ULONGLONG>(ms) * 1000); }

bool Running(const AdapterContext* ctx) { return ReadFlag(&ctx->ThreadsRun) != 0; }

// A render stream is open for playback and no conversion owns the box.
bool Playable(const AdapterContext* ctx) {
  return ReadFlag(&ctx->PlaybackOpen) != 0 && ReadFlag(&ctx->Transcoding) == 0;
}

bool IsDv(const AdapterContext* ctx) { return ctx->RenderStreamType == kStreamTypeDv; }

SrbQueue* RenderQueue(AdapterContext* ctx) {
  return &ctx->DataQueue[IsDv(ctx) ? StreamDvRender : StreamMpegRender];
}

void SetPlaybackAudio(AdapterContext* ctx, ULONG on) {
  if (ctx->Board != nullptr) BoardSetPlaybackAudio(ctx->Board, on);
}

// The URB of the last data-out transfer: its USB status and the bytes it moved. Only the
// thread that plays (or converts) writes on data-out, so the record is still that transfer's.
const _URB_BULK_OR_INTERRUPT_TRANSFER* DataOutUrb(const AdapterContext* ctx) {
  const signed char slot = ctx->PipeSlot[PipeDataOut];
  if (slot < 0 || static_cast<ULONG>(slot) >= kPipeSlots || ctx->PipeUrb[slot] == nullptr)
    return nullptr;
  return &ctx->PipeUrb[slot]->UrbBulkOrInterruptTransfer;
}

// The box has gone or the pipe is broken: no retry can succeed.
bool FatalWriteFailure(const AdapterContext* ctx) {
  if (ReadFlag(&ctx->DeviceRemoved) != 0) return true;
  const _URB_BULK_OR_INTERRUPT_TRANSFER* urb = DataOutUrb(ctx);
  if (urb == nullptr) return true;
  const USBD_STATUS status = urb->Hdr.Status;
  return status == USBD_STATUS_XACT_ERROR || status == USBD_STATUS_DEVICE_GONE;
}

// Bytes a failed write of `asked` bytes still delivered (a short write, a time-out after
// part of it): they must not go out twice.
ULONG BytesMovedByFailedWrite(const AdapterContext* ctx, ULONG asked) {
  const _URB_BULK_OR_INTERRUPT_TRANSFER* urb = DataOutUrb(ctx);
  if (urb == nullptr) return 0;
  return urb->TransferBufferLength < asked ? urb->TransferBufferLength : 0;
}

void CarryOut(AdapterContext* ctx, WriterState* st, ULONG code) {
  switch (code) {
    case kTransitionPlay:
      st->endPending = false;
      st->endReported = false;
      if (NT_SUCCESS(StartPlay(ctx))) {
        WriteFlag(&ctx->PlayState, kPlayPlaying);
        ctx->BytesWritten = 0;
        st->writing = true;
        st->writeFailures = 0;
      }
      break;
    case kTransitionEnd:
      st->writing = false;
      // The stream may close after its end: nothing may signal it later.
      st->endPending = false;
      st->endReported = false;
      if (NT_SUCCESS(FinishPlayback(FALSE, ctx))) WriteFlag(&ctx->PlayState, kPlayEnded);
      break;
    case kTransitionPause:
      // After the reported end the box's stream is over (CMD_STREAM_END): nothing is left to
      // pause or resume there, and a graph stopping after the end passes through pause.
      if (st->endReported || NT_SUCCESS(PausePlay(ctx))) {
        WriteFlag(&ctx->PlayState, kPlayPaused);
        st->writing = false;
      }
      break;
    case kTransitionResume:
      if (st->endReported) {
        WriteFlag(&ctx->PlayState, kPlayPlaying);
      } else if (NT_SUCCESS(ResumePlay(ctx))) {
        WriteFlag(&ctx->PlayState, kPlayPlaying);
        st->writing = true;
        st->writeFailures = 0;
      }
      break;
    default:
      break;
  }
}

// Answers a posted transition: carried out when playback is possible, else left undone with
// PlayState as it was (the requester sees that). The answer comes in every case, so that no
// requester waits on a thread that does not serve it.
void ServeMailbox(AdapterContext* ctx, WriterState* st, bool carryOut) {
  LONG expected = kMailboxPosted;
  if (!__atomic_compare_exchange_n(&ctx->TransitionPending, &expected, kMailboxTaken, false,
                                   __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
    return;
  }
  if (carryOut) CarryOut(ctx, st, ctx->TransitionCode);
  WriteFlag(&ctx->TransitionPending, kMailboxFree);
  KeSetEvent(&ctx->TransitionDoneEvent, IO_NO_INCREMENT, FALSE);
  KeReleaseSemaphore(&ctx->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
}

// Writing a request stops between transfers for a transition, the device stopping, or the box
// no longer playing for this stream.
bool WriteInterrupted(const AdapterContext* ctx) {
  return ReadFlag(&ctx->TransitionPending) != kMailboxFree || !Running(ctx) || !Playable(ctx);
}

void CompleteWrite(PHW_STREAM_REQUEST_BLOCK srb, PKSSTREAM_HEADER header, NTSTATUS status) {
  const RenderRequestExtension* ext = RenderExtensionOf(srb);
  const auto* start = static_cast<const UCHAR*>(header->Data);
  srb->ActualBytesTransferred =
      start != nullptr && ext->DataPointer != nullptr
          ? static_cast<ULONG>(ext->DataPointer - start)
          : 0;
  header->DataUsed = 0;
  srb->Status = status;
  CompleteStreamRequest(srb);
}

// Sends what is left of one request, then completes it or puts it back at the head.
void WriteRequest(AdapterContext* ctx, WriterState* st, SrbQueue* queue,
                  PHW_STREAM_REQUEST_BLOCK srb) {
  PKSSTREAM_HEADER header = srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
  if (header == nullptr) {
    srb->Status = STATUS_SUCCESS;
    CompleteStreamRequest(srb);
    return;
  }
  RenderRequestExtension* ext = RenderExtensionOf(srb);
  if (header->DataUsed != 0) {
    if (ext->DataPointer == nullptr) {  // data claimed without a buffer
      CompleteWrite(srb, header, STATUS_INVALID_PARAMETER);
      return;
    }
    st->endPending = false;
    // Once per request: a request put back keeps its swapped bytes.
    if (ctx->SwapData == 1 && ext->Swapped == 0) {
      SwapBytes16(ext->DataPointer, nullptr, header->DataUsed);
      ext->Swapped = 1;
    }
  }

  const ULONG unit = ctx->TransferUnit != 0 ? ctx->TransferUnit : kDefaultTransferUnit;
  bool fatal = false;
  bool backOff = false;
  while (header->DataUsed > 0 && !WriteInterrupted(ctx)) {
    const ULONG n = header->DataUsed < unit ? header->DataUsed : unit;
    ULONG moved = n;
    if (!NT_SUCCESS(WriteDataPipe(ctx, ext->DataPointer, n))) {
      fatal = FatalWriteFailure(ctx);
      moved = fatal ? 0 : BytesMovedByFailedWrite(ctx, n);
    }
    header->DataUsed -= moved;
    ext->DataPointer += moved;
    ctx->BytesWritten += moved;
    if (moved == n) {
      st->writeFailures = 0;
      continue;
    }
    // A failed write: what it moved counts as progress; one that moved nothing as a failure,
    // and a pipe that keeps failing is given up like a broken one.
    if (moved != 0) {
      st->writeFailures = 0;
    } else if (!fatal && ++st->writeFailures >= kWriteFailureLimit) {
      fatal = true;
    }
    backOff = !fatal && moved == 0;
    break;
  }

  if (fatal) {
    // Its data did not go: the request fails with the rest of the queue, and nothing is
    // written until the next play or resume.
    st->writing = false;
    st->writeFailures = 0;
    CompleteWrite(srb, header, STATUS_UNSUCCESSFUL);
    SrbQueueFlush(queue, STATUS_UNSUCCESSFUL);
    return;
  }
  if (header->DataUsed == 0) {
    if ((header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0) {
      st->endStream = srb->StreamObject;
      st->endPending = true;
      st->unchangedPolls = 0;
    }
    CompleteWrite(srb, header, STATUS_SUCCESS);
    return;
  }
  // Interrupted or failed: it goes on from DataPointer on a later turn.
  SrbQueuePushFront(queue, srb);
  if (backOff) {
    const ULONG ms = kWriteBackoffMs * st->writeFailures;
    WaitMs(ms < kWriteBackoffMaxMs ? ms : kWriteBackoffMaxMs);
  }
}

// The queue has run dry after the end-of-stream request: the stream has ended once the box's
// play position (and, for MPEG, its clock) stopped moving for kEndPollLimit polls.
void PollForEnd(AdapterContext* ctx, WriterState* st) {
  ULONG position = st->lastPosition;
  QueryPlayPosition(ctx, &position);  // a failed query reads as no movement
  if (position != st->lastPosition) {
    st->lastPosition = position;
    st->unchangedPolls = 0;
    WaitMs(kEndPollMs);
    return;
  }
  if (!IsDv(ctx)) {  // the DV stream has no clock
    const ULONGLONG clock = __atomic_load_n(&ctx->DeviceClock, __ATOMIC_SEQ_CST);
    if (clock != st->lastClock) {
      st->lastClock = clock;
      st->unchangedPolls = 0;
      WaitMs(kEndPollMs);
      return;
    }
  }
  if (++st->unchangedPolls < kEndPollLimit) {
    WaitMs(kEndPollMs);
    return;
  }
  if (st->endStream != nullptr) {
    StreamClassStreamNotification(SignalMultipleStreamEvents, st->endStream,
                                  &KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM);
  }
  FinishPlayback(TRUE, ctx);
  st->writing = false;
  // Reported once: a later pause and resume must not report it again.
  st->endPending = false;
  st->endReported = true;
  st->unchangedPolls = 0;
}

}  // namespace

NTSTATUS RequestPlaybackTransition(AdapterContext* ctx, ULONG code) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = kTransitionWait;
  NTSTATUS status =
      KeWaitForSingleObject(&ctx->TransitionSemaphore, Executive, KernelMode, FALSE, &timeout);
  if (status != STATUS_SUCCESS) return status;
  // Cleared by the holder of the semaphore before posting: an answer to an earlier requester
  // cannot count for this one, and this requester never clears an answer meant for another.
  KeClearEvent(&ctx->TransitionDoneEvent);
  ctx->TransitionCode = code;
  WriteFlag(&ctx->TransitionPending, kMailboxPosted);
  KeSetEvent(&ctx->PlaybackWakeEvent, IO_NO_INCREMENT, FALSE);
  PVOID objects[2] = {&ctx->TransitionDoneEvent, &ctx->StopEvent};
  KWAIT_BLOCK blocks[2];
  status = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                    blocks);
  if (status != STATUS_WAIT_0) {
    // No answer (the device stops, or the thread is stuck): a post the thread has not taken
    // is taken back, and the semaphore with it; one it has taken it answers and releases.
    LONG expected = kMailboxPosted;
    if (__atomic_compare_exchange_n(&ctx->TransitionPending, &expected, kMailboxFree, false,
                                    __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
      KeReleaseSemaphore(&ctx->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
    }
  }
  return status;
}

NTSTATUS FinishPlayback(BOOLEAN useStreamEnd, AdapterContext* ctx) {
  ULONG result = 0;
  NTSTATUS status = useStreamEnd ? SendStreamEnd(ctx, &result) : SendEndOfData(ctx, &result);
  if (!NT_SUCCESS(status) || result == 0) return status;
  // The box asks for one more transfer unit of 0xFF padding; with no unit ever set there is
  // no size to pad to.
  const ULONG unit = ctx->TransferUnit;
  if (unit == 0) return STATUS_UNSUCCESSFUL;
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, unit, kDriverPoolTag));
  if (block == nullptr) return STATUS_UNSUCCESSFUL;
  RtlFillMemory(block, unit, 0xFF);
  status = WriteDataPipe(ctx, block, unit);
  if (NT_SUCCESS(status)) ctx->BytesWritten += unit;
  ExFreePoolWithTag(block, kDriverPoolTag);
  return status;
}

void PlaybackWriteThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  if (ctx->Wdm110 != 0) KeSetPriorityThread(KeGetCurrentThread(), kPlaybackPriority);
  WriterState st = {};
  while (Running(ctx)) {
    if (!Playable(ctx)) {
      // A conversion takes the box and the DV stream's queue: what played is over.
      if (ReadFlag(&ctx->Transcoding) != 0) {
        st.writing = false;
        st.endPending = false;
      }
      ServeMailbox(ctx, &st, false);
      // Nothing to play: a transition posted meanwhile wakes the thread.
      IdleWait(ctx, &ctx->PlaybackWakeEvent);
      continue;
    }
    ServeMailbox(ctx, &st, true);
    if (!st.writing) {
      SetPlaybackAudio(ctx, 0);
      // Only a play or a resume posted to the mailbox starts the writing.
      IdleWait(ctx, &ctx->PlaybackWakeEvent);
      continue;
    }
    SetPlaybackAudio(ctx, 1);
    if (!IsDv(ctx)) {
      ULONGLONG clock = 0;
      if (NT_SUCCESS(QueryDeviceClock(ctx, &clock)))
        __atomic_store_n(&ctx->DeviceClock, clock, __ATOMIC_SEQ_CST);
    }
    SrbQueue* queue = RenderQueue(ctx);
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    if (SrbQueueNext(queue, &srb) == 0) {
      if (st.endPending) {
        PollForEnd(ctx, &st);
      } else {
        WaitMs(1);
      }
      continue;
    }
    WriteRequest(ctx, &st, queue, srb);
  }
  // A request put back as the device stopped has nobody left to send it.
  SrbQueueCancelAll(&ctx->DataQueue[StreamMpegRender]);
  if (ReadFlag(&ctx->Transcoding) == 0) SrbQueueCancelAll(&ctx->DataQueue[StreamDvRender]);
  if (ctx->Wdm110 != 0) PsTerminateSystemThread(STATUS_SUCCESS);
}
