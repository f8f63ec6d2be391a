#include "driver/transcode_thread.h"

#include "driver/audio.h"
#include "driver/capture_thread.h"
#include "driver/command_channel.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/render_stream.h"
#include "driver/usb_transport.h"

namespace {

constexpr KPRIORITY kTranscodePriority = 16;

// Capture-side mailbox codes.
constexpr ULONG kTranscodeStart = 6;
constexpr ULONG kTranscodeStop = 7;
// PlayState of a conversion that runs, and of one that has ended.
constexpr LONG kPlayConversionRunning = 5;
constexpr LONG kPlayConversionEnded = 6;

// Units for a conversion whose streams never set them.
constexpr ULONG kDefaultWriteUnit = 0x8000;
constexpr ULONG kDefaultReadUnit = 0x4000;
constexpr ULONG kReadAlignment = 512;
constexpr ULONG kDvFrame525 = 120000;
constexpr ULONG kDvFrame625 = 144000;
// The last frame of a conversion's first DV request goes to the encoder this many extra times.
constexpr ULONG kPrimingRepeats = 2;

// Error limits: feed errors end a conversion at 20; a read error when the shared count is
// already above 10; the 11th empty read request.
constexpr ULONG kFeedErrorLimit = 20;
constexpr ULONG kReadErrorThreshold = 10;
constexpr ULONG kEmptyReadLimit = 11;
constexpr ULONG kFinishReadAttempts = 4;

// Clock limits, in 100-ns units. A stop waits for the box to report it has drained for at most
// kDrainLimit; the final drain takes at most kFinishLimit. Both together stay well inside the
// 50 s a requester waits for its answer.
constexpr ULONGLONG kUnitsPerMs = 10'000;
constexpr ULONGLONG kDrainLimit = 10'000 * kUnitsPerMs;
constexpr ULONGLONG kFinishLimit = 15'000 * kUnitsPerMs;
// How long the final drain waits for a read request to put the box's data into.
constexpr ULONGLONG kRequestWait = 2'000 * kUnitsPerMs;
// How long a feed or a read batch waits when its queue runs empty (its stream stopped).
constexpr ULONGLONG kQueueWait = 100 * kUnitsPerMs;
constexpr LONGLONG kMutexWait = -50LL * 10'000'000;

// Thread-local state of the conversion.
struct TranscodeState {
  // Two-step stop: phase 1 while the box still holds MPEG, acknowledged once it has drained.
  ULONG stopPhase;
  ULONG stopAck;
  ULONGLONG drainDeadline;
  // The DV input has ended: a stop of our own, which ends with the end-of-stream event.
  bool endPending;
  // The DV render stream (of the last DV request taken), for the end-of-stream event.
  PHW_STREAM_OBJECT dvStream;
  ULONG errors;      // failed writes, empty DV requests and failed reads
  ULONG emptyReads;  // read requests that came back without data
  ULONG primed;
  ULONG repeats;
  ULONG firstRead;  // 1 until MPEG data has been delivered for the first time
  // Taken when the conversion starts.
  ULONG writeUnit;
  ULONG readUnit;
  ULONG frameSize;
  ULONG dvFrame;
};

bool Running(const AdapterContext* ctx) { return ReadFlag(&ctx->ThreadsRun) != 0; }

void WaitMs(ULONG ms) { DelayMicroseconds(static_cast<ULONGLONG>(ms) * 1000); }

ULONG Smaller(ULONG a, ULONG b) { return a < b ? a : b; }

SrbQueue* DvQueue(AdapterContext* ctx) { return &ctx->DataQueue[StreamDvRender]; }
SrbQueue* MpegQueue(AdapterContext* ctx) { return &ctx->DataQueue[StreamMpegCapture]; }

// A byte sum of a queue, read under the queue's lock (the queue operations keep it).
ULONG QueueSum(SrbQueue* queue, const ULONG* sum, LONG* count = nullptr) {
  if (ReadFlag(&queue->Initialized) != 1) {
    if (count != nullptr) *count = 0;
    return 0;
  }
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  const ULONG value = *sum;
  if (count != nullptr) *count = queue->Count;
  KeReleaseSpinLock(&queue->Lock, irql);
  return value;
}
ULONG QueuedDv(AdapterContext* ctx, LONG* count = nullptr) {
  return QueueSum(DvQueue(ctx), &ctx->QueuedDvBytes, count);
}
ULONG QueuedSpace(AdapterContext* ctx) {
  return QueueSum(MpegQueue(ctx), &ctx->QueuedCaptureSpace);
}

PKSSTREAM_HEADER HeaderOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
}

void Complete(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  srb->Status = status;
  CompleteStreamRequest(srb);
}

// The next request of `queue`; when it is empty, waits up to `limit` for one (its stream may
// have stopped, or its client not yet sent the next).
PHW_STREAM_REQUEST_BLOCK NextRequest(AdapterContext* ctx, SrbQueue* queue, ULONGLONG limit) {
  const ULONGLONG until = KeQueryInterruptTime() + limit;
  for (;;) {
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    if (SrbQueueNext(queue, &srb) != 0) return srb;
    if (!Running(ctx) || KeQueryInterruptTime() >= until) return nullptr;
    WaitMs(2);
  }
}

void SetIndicator(AdapterContext* ctx, ULONG on) {
  if (ctx->Board != nullptr) BoardSetTranscodeIndicator(ctx->Board, on);
}

// Answering a capture-side request: the mailbox is free again and so is the semaphore.
void AnswerCapture(AdapterContext* ctx) {
  WriteFlag(&ctx->TranscodeRequest, 0);
  KeReleaseSemaphore(&ctx->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
}
void AnswerCaptureDone(AdapterContext* ctx) {
  KeSetEvent(&ctx->TranscodeDoneEvent, IO_NO_INCREMENT, FALSE);
  AnswerCapture(ctx);
}

// The render side's requests (pause, stop, close of the DV stream) are only acknowledged: the
// conversion follows the capture side.
void AnswerRender(AdapterContext* ctx) {
  if (ReadFlag(&ctx->TranscodeRenderRequest) == 0) return;
  KeSetEvent(&ctx->TranscodeRenderDoneEvent, IO_NO_INCREMENT, FALSE);
  WriteFlag(&ctx->TranscodeRenderRequest, 0);
  KeReleaseSemaphore(&ctx->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
}

void SignalEndOfStream(TranscodeState* st) {
  if (st->dvStream == nullptr) return;
  StreamClassStreamNotification(SignalMultipleStreamEvents, st->dvStream, &KSEVENTSETID_Connection,
                                KSEVENT_CONNECTION_ENDOFSTREAM);
}

// An error ends the conversion: the requests of both streams fail and the DV stream learns
// that its input went as far as it will, so that the graph does not wait for more.
void EndWithError(AdapterContext* ctx, TranscodeState* st) {
  WriteFlag(&ctx->TranscodeActive, 0);
  SrbQueueFlush(DvQueue(ctx), STATUS_UNSUCCESSFUL);
  SrbQueueFlush(MpegQueue(ctx), STATUS_UNSUCCESSFUL);
  SignalEndOfStream(st);
  st->endPending = false;
  st->stopPhase = 0;
  st->stopAck = 0;
}

bool LostDevice(const AdapterContext* ctx, USBD_STATUS status) {
  return status == USBD_STATUS_XACT_ERROR || status == USBD_STATUS_DEVICE_GONE ||
         ReadFlag(&ctx->DeviceRemoved) != 0;
}

USBD_STATUS PipeUrbStatus(const AdapterContext* ctx, PipeRole role) {
  const signed char slot = ctx->PipeSlot[role];
  if (slot < 0 || static_cast<ULONG>(slot) >= kPipeSlots || ctx->PipeUrb[slot] == nullptr)
    return USBD_STATUS_SUCCESS;
  return ctx->PipeUrb[slot]->UrbHeader.Status;
}

// CMD_DEVICE_SPACE, and the USB status of the transfer that failed it (the block's write, else
// the response's read). The command mutex (recursive) is held across, so that no other command
// replaces the transfer records before they are looked at.
NTSTATUS QuerySpace(AdapterContext* ctx, USBD_STATUS* usbStatus) {
  *usbStatus = USBD_STATUS_SUCCESS;
  LARGE_INTEGER wait;
  wait.QuadPart = kMutexWait;
  if (KeWaitForSingleObject(&ctx->CommandMutex, Executive, KernelMode, FALSE, &wait) !=
      STATUS_SUCCESS) {
    return STATUS_UNSUCCESSFUL;
  }
  CommandBlock block;
  RtlZeroMemory(&block, sizeof(block));
  block.Code = CMD_DEVICE_SPACE;
  block.ResponseExpected = 1;
  CommandBlock response;
  const NTSTATUS status = SendCommand(ctx, &block, kCommandBlockSize, &response, nullptr);
  if (!NT_SUCCESS(status)) {
    const USBD_STATUS out = PipeUrbStatus(ctx, PipeCommandOut);
    *usbStatus = USBD_ERROR(out) ? out : PipeUrbStatus(ctx, PipeMessageIn);
  }
  KeReleaseMutex(&ctx->CommandMutex, FALSE);
  if (!NT_SUCCESS(status)) return status;
  ctx->TranscodeInputSpace = response.Args[0];
  ctx->TranscodeOutputReady = response.Args[1];
  return status;
}

// ---------------------------------------------------------------------------------------------
// Capture-side requests

void StartConversion(AdapterContext* ctx, TranscodeState* st) {
  // An end of input left over from a stopped conversion would end this one at once; one whose
  // request still waits in the queue belongs to this conversion's input.
  LONG queued = 0;
  QueuedDv(ctx, &queued);
  if (queued == 0) WriteFlag(&ctx->TranscodeEndOfStream, 0);
  if (NT_SUCCESS(StartCapture(ctx))) {
    st->stopPhase = 0;
    st->stopAck = 0;
    st->endPending = false;
    st->dvStream = nullptr;
    st->writeUnit = ctx->TranscodeWriteUnit != 0 ? ctx->TranscodeWriteUnit : kDefaultWriteUnit;
    st->readUnit = ctx->TranscodeReadUnit != 0 ? ctx->TranscodeReadUnit : kDefaultReadUnit;
    st->frameSize = ctx->RenderFrameSize;
    st->dvFrame = Is625Line(ctx, true) ? kDvFrame625 : kDvFrame525;
    WriteFlag(&ctx->PlayState, kPlayConversionRunning);
    WriteFlag(&ctx->TranscodeActive, 1);
  }
  st->primed = 0;
  st->repeats = 0;
  AnswerCaptureDone(ctx);
}

// A stop (code 7 from the capture stream, 18 posted from outside, or the end of the DV input)
// waits until the box has drained what it encoded, then ends the conversion.
void ServeStop(AdapterContext* ctx, TranscodeState* st) {
  const bool posted = ReadFlag(&ctx->TranscodeRequest) != 0;
  const ULONG code = posted ? ctx->TranscodeCode : 0;
  const bool mailboxStop = code == kTranscodeStop || code == kTranscodeEndOfInput;
  if (!mailboxStop && !st->endPending) return;
  if (ReadFlag(&ctx->TranscodeActive) == 0) {
    // Nothing runs (never started, or an error ended it): answered at once.
    st->endPending = false;
    st->stopPhase = 0;
    st->stopAck = 0;
    if (mailboxStop) AnswerCaptureDone(ctx);
    return;
  }
  if (st->stopAck == 0) {
    if (st->stopPhase == 0) {
      st->stopPhase = 1;
      st->drainDeadline = KeQueryInterruptTime() + kDrainLimit;
      return;
    }
    // A box that never drains (no read requests come, or its space query keeps failing)
    // does not hold the stop for ever.
    if (KeQueryInterruptTime() < st->drainDeadline) return;
  }
  st->stopPhase = 0;
  st->stopAck = 0;
  const bool inputEnded = st->endPending || code == kTranscodeEndOfInput;
  const NTSTATUS status = FinishTranscodeCapture(ctx);
  if (NT_SUCCESS(status) || code == kTranscodeStop) WriteFlag(&ctx->PlayState, kPlayConversionEnded);
  WriteFlag(&ctx->TranscodeActive, 0);
  st->endPending = false;
  // The MPEG of the whole input has been delivered: now the DV stream has ended.
  if (inputEnded) SignalEndOfStream(st);
  if (mailboxStop) AnswerCaptureDone(ctx);
}

// Requests that come while no conversion is set up are answered, so that no requester waits
// for a thread that does not serve it: a start does not start, a stop has nothing to stop.
void AnswerIdle(AdapterContext* ctx, TranscodeState* st) {
  AnswerRender(ctx);
  if (ReadFlag(&ctx->TranscodeRequest) != 0) AnswerCaptureDone(ctx);
  st->endPending = false;
  st->stopPhase = 0;
  st->stopAck = 0;
  if (ReadFlag(&ctx->TranscodeActive) != 0) {
    // A stream of the conversion closed under it: the box's capture ends here.
    if (!NT_SUCCESS(StopCapture(ctx, FALSE))) StopEncoder(ctx, TRUE);
    // Unless the closing stream has already given the play state to playback again.
    InterlockedCompareExchange(&ctx->PlayState, kPlayConversionEnded, kPlayConversionRunning);
    WriteFlag(&ctx->TranscodeActive, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Feeding

// Writes `bytes` of 0xFF, the padding the box takes as no DV.
bool WritePadding(AdapterContext* ctx, ULONG bytes) {
  if (bytes == 0) return true;
  auto* block = static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kDriverPoolTag));
  if (block == nullptr) return false;
  RtlFillMemory(block, bytes, 0xFF);
  const NTSTATUS status = WriteDataPipe(ctx, block, bytes);
  ExFreePoolWithTag(block, kDriverPoolTag);
  return NT_SUCCESS(status);
}

// Counts a feed error; true when it ends the conversion.
bool FeedError(AdapterContext* ctx, TranscodeState* st) {
  if (++st->errors < kFeedErrorLimit && Running(ctx)) return false;
  st->errors = 0;
  EndWithError(ctx, st);
  return true;
}

// The end of the DV input: the stop of our own, with the requests that carry no data given
// back (the end-of-stream request may be one), so that the stream's end can be reported.
void InputEnded(AdapterContext* ctx, TranscodeState* st) {
  WriteFlag(&ctx->TranscodeEndOfStream, 0);
  st->endPending = true;
  PHW_STREAM_REQUEST_BLOCK srb = nullptr;
  while (SrbQueueNext(DvQueue(ctx), &srb) != 0) {
    PKSSTREAM_HEADER header = HeaderOf(srb);
    if (header != nullptr && header->DataUsed != 0) {
      SrbQueuePushFront(DvQueue(ctx), srb);
      break;
    }
    st->dvStream = srb->StreamObject;
    Complete(srb, STATUS_SUCCESS);
  }
}

bool InputAtEnd(AdapterContext* ctx) {
  // The flag first: the request that set it is queued before it was set.
  return ReadFlag(&ctx->TranscodeEndOfStream) != 0 && QueuedDv(ctx) == 0;
}

// One DV request's part of a feed; false when the feed ends (a failed write).
bool FeedRequest(AdapterContext* ctx, TranscodeState* st, PHW_STREAM_REQUEST_BLOCK srb,
                 ULONG* left) {
  PKSSTREAM_HEADER header = HeaderOf(srb);
  RenderRequestExtension* ext = RenderExtensionOf(srb);
  st->dvStream = srb->StreamObject;
  if (header == nullptr || header->Data == nullptr || ext == nullptr || ext->DataPointer == nullptr ||
      header->DataUsed == 0) {
    Complete(srb, STATUS_SUCCESS);
    return !FeedError(ctx, st);
  }
  auto* start = static_cast<UCHAR*>(header->Data);
  if (ctx->SwapData == 1 && ext->Swapped == 0) {
    // The whole buffer, once: priming goes back into what was already sent.
    SwapBytes16(start, nullptr, static_cast<ULONG>(ext->DataPointer - start) + header->DataUsed);
    ext->Swapped = 1;
  }
  const ULONG n = Smaller(Smaller(*left, header->DataUsed), kMaxPipeTransferSize);
  if (!NT_SUCCESS(WriteDataPipe(ctx, ext->DataPointer, n))) {
    SrbQueuePushFront(DvQueue(ctx), srb);
    FeedError(ctx, st);
    return false;
  }
  ext->DataPointer += n;
  header->DataUsed -= n;
  ctx->BytesWritten += n;
  *left -= n;
  if (header->DataUsed != 0) {
    SrbQueuePushFront(DvQueue(ctx), srb);
    return true;
  }
  if (st->primed != 0) {
    Complete(srb, STATUS_SUCCESS);
    return true;
  }
  // The encoder starts on the first frames it gets: the last frame of the first request goes
  // in again, never from before the request's own buffer.
  const ULONG sent = static_cast<ULONG>(ext->DataPointer - start);
  const ULONG back = Smaller(st->dvFrame, sent);
  ext->DataPointer -= back;
  header->DataUsed += back;
  SrbQueuePushFront(DvQueue(ctx), srb);
  if (++st->repeats >= kPrimingRepeats) st->primed = 1;
  return true;
}

// Feeds the queued DV to the box as far as it has room; true when data moved.
bool Feed(AdapterContext* ctx, TranscodeState* st) {
  const bool inputEnding = ReadFlag(&ctx->TranscodeEndOfStream) != 0;
  const ULONG queued = QueuedDv(ctx);
  const ULONG unit = st->writeUnit;
  if (ctx->TranscodeInputSpace <= st->frameSize || queued == 0 || st->stopPhase != 0 ||
      (queued < unit && !inputEnding)) {
    WaitMs(2);
    return false;
  }
  ULONG amount = Smaller(ctx->TranscodeInputSpace, queued) / unit * unit;
  if (amount == 0) amount = unit;
  AnnounceTransfer(ctx, amount, 1);
  ULONG left = amount;
  while (left > 0 && Running(ctx) && ReadFlag(&ctx->TranscodeActive) != 0) {
    if (InputAtEnd(ctx)) {
      WritePadding(ctx, left);
      InputEnded(ctx, st);
      break;
    }
    PHW_STREAM_REQUEST_BLOCK srb = NextRequest(ctx, DvQueue(ctx), kQueueWait);
    if (srb == nullptr) {
      if (InputAtEnd(ctx)) continue;
      // The requests went (the stream stopped): the announced amount is made up with padding.
      WritePadding(ctx, left);
      break;
    }
    if (!FeedRequest(ctx, st, srb, &left)) break;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Reading

// Completes a read request that holds data.
void Deliver(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb, bool endOfStream) {
  PKSSTREAM_HEADER header = HeaderOf(srb);
  if (ctx->SwapData == 1) SwapBytes16(header->Data, nullptr, header->DataUsed);
  if (endOfStream) header->OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
  srb->ActualBytesTransferred = header->DataUsed;
  Complete(srb, STATUS_SUCCESS);
}

// Counts a read error; at the 12th the conversion ends.
void ReadError(AdapterContext* ctx, TranscodeState* st) {
  if (st->errors++ <= kReadErrorThreshold) return;
  st->errors = 0;
  EndWithError(ctx, st);
}

// Fills one read request with up to `quota` bytes in pieces; false when the batch's filling
// ends (a read failed while the request held nothing, or the device is stopping).
bool FillRequest(AdapterContext* ctx, PKSSTREAM_HEADER header, ULONG quota, ULONG* piece,
                 ULONG* left) {
  auto* data = static_cast<UCHAR*>(header->Data);
  while (header->DataUsed < quota) {
    if (!Running(ctx)) return false;
    if (*left <= *piece) *piece = *left;
    const ULONG ask = Smaller(*piece, quota - header->DataUsed);
    ULONG received = 0;
    const NTSTATUS status = ReadDataPipe(ctx, data + header->DataUsed, ask, &received);
    if (received > ask) received = ask;
    if (NT_SUCCESS(status) && received != 0) {
      header->DataUsed += received;
      ctx->BytesRead += received;
      *left -= Smaller(received, *left);
      if (*left == 0) return true;
      continue;
    }
    if (header->DataUsed == 0) return false;
    // A piece lost in a request that already holds data: on to the next one.
    quota -= Smaller(ask, quota - header->DataUsed);
  }
  return true;
}

// Reads the encoder's MPEG into the waiting read requests; true when data moved.
bool Read(AdapterContext* ctx, TranscodeState* st) {
  const ULONG unit = st->readUnit;
  if (ctx->TranscodeOutputReady < unit) {
    if (st->stopPhase == 1) st->stopAck = 1;  // the box has drained: the stop may proceed
    return false;
  }
  const ULONG available = Smaller(ctx->TranscodeOutputReady, QueuedSpace(ctx));
  ULONG piece = available > unit ? unit : available / kReadAlignment * kReadAlignment;
  const ULONG batch = piece == 0 ? 0 : available / piece * piece;
  if (batch == 0) {
    // No room waits: nothing to announce.
    WaitMs(2);
    return false;
  }
  AnnounceTransfer(ctx, batch, 0);
  ULONG left = batch;
  bool moved = false;
  while (left > 0 && Running(ctx) && ReadFlag(&ctx->TranscodeActive) != 0) {
    PHW_STREAM_REQUEST_BLOCK srb = NextRequest(ctx, MpegQueue(ctx), kQueueWait);
    if (srb == nullptr) break;
    PKSSTREAM_HEADER header = HeaderOf(srb);
    if (header == nullptr || header->Data == nullptr) {
      Complete(srb, STATUS_INVALID_PARAMETER);
      continue;
    }
    header->DataUsed = 0;
    const ULONG extent = header->FrameExtent;
    const ULONG quota = left >= extent ? extent / piece * piece : left;
    const bool filled = FillRequest(ctx, header, quota, &piece, &left);
    if (header->DataUsed != 0) {
      Deliver(ctx, srb, false);
      st->firstRead = 0;
      moved = true;
    } else if (st->firstRead != 0) {
      Complete(srb, STATUS_CANCELLED);
    } else {
      // Back to the head for the next batch; this one ends here.
      SrbQueuePushFront(MpegQueue(ctx), srb);
      if (++st->emptyReads >= kEmptyReadLimit || !Running(ctx)) {
        st->emptyReads = 0;
        EndWithError(ctx, st);
        break;
      }
      if (filled) break;
    }
    if (!filled) {
      ReadError(ctx, st);
      break;
    }
  }
  return moved;
}

}  // namespace

NTSTATUS QueryDeviceSpace(AdapterContext* ctx) {
  USBD_STATUS usbStatus;
  return QuerySpace(ctx, &usbStatus);
}

NTSTATUS FinishTranscodeCapture(AdapterContext* ctx) {
  WaitMs(400);
  NTSTATUS status = StopCapture(ctx, FALSE);
  if (!NT_SUCCESS(status)) {
    StopEncoder(ctx, TRUE);
    return status;
  }
  // Bounded: a box that keeps producing, or never reports its capture stopped, must not hold
  // the thread (and the stop that waits for it) past the limit or the device's stop.
  const ULONGLONG deadline = KeQueryInterruptTime() + kFinishLimit;
  auto inTime = [&] { return Running(ctx) && KeQueryInterruptTime() < deadline; };
  // The request that got the latest data stays here until it is known whether more follows,
  // so that the end-of-stream flag goes onto the last data and nowhere before it.
  PHW_STREAM_REQUEST_BLOCK held = nullptr;
  for (;;) {
    if (!inTime()) {
      status = Running(ctx) ? STATUS_IO_TIMEOUT : STATUS_CANCELLED;
      break;
    }
    ULONG backlog = 0;
    BOOLEAN stillCapturing = TRUE;
    status = QueryCaptureBacklog(ctx, &backlog, &stillCapturing);
    if (!NT_SUCCESS(status)) break;
    const bool stopped = stillCapturing == FALSE;
    if (stopped && backlog == 0) {
      // Everything is out: the last data, or an empty request, carries the end.
      if (held == nullptr) held = NextRequest(ctx, MpegQueue(ctx), kRequestWait);
      if (held != nullptr) {
        if (PKSSTREAM_HEADER header = HeaderOf(held); header != nullptr && header->Data != nullptr) {
          Deliver(ctx, held, true);
        } else {
          Complete(held, STATUS_INVALID_PARAMETER);
        }
      }
      return status;
    }
    while (backlog > 0 && inTime()) {
      PHW_STREAM_REQUEST_BLOCK srb = held;
      PKSSTREAM_HEADER header = srb != nullptr ? HeaderOf(srb) : nullptr;
      if (srb != nullptr && header->DataUsed >= header->FrameExtent) {
        Deliver(ctx, srb, false);
        held = srb = nullptr;
      }
      if (srb == nullptr) {
        srb = NextRequest(ctx, MpegQueue(ctx), kRequestWait);
        if (srb == nullptr) return STATUS_UNSUCCESSFUL;
        header = HeaderOf(srb);
        if (header == nullptr || header->Data == nullptr) {
          Complete(srb, STATUS_INVALID_PARAMETER);
          continue;
        }
        header->DataUsed = 0;
        if (header->FrameExtent == 0) {
          Complete(srb, STATUS_CANCELLED);
          continue;
        }
      }
      const ULONG n = Smaller(backlog, header->FrameExtent - header->DataUsed);
      ULONG received = 0;
      for (ULONG attempt = 0; attempt < kFinishReadAttempts && Running(ctx); ++attempt) {
        if (ReadFlag(&ctx->TranscodeActive) != 0) AnnounceTransfer(ctx, n, 0);
        received = 0;
        const NTSTATUS read =
            ReadDataPipe(ctx, static_cast<UCHAR*>(header->Data) + header->DataUsed, n, &received);
        if (NT_SUCCESS(read) && received != 0) break;
        received = 0;
      }
      if (received == 0) {
        if (header->DataUsed != 0) {
          Deliver(ctx, srb, false);
        } else {
          SrbQueuePushFront(MpegQueue(ctx), srb);
        }
        return STATUS_UNSUCCESSFUL;
      }
      if (received > n) received = n;
      header->DataUsed += received;
      ctx->BytesRead += received;
      backlog -= received;
      held = srb;
      if (backlog == 0 && stopped) {
        // The box had stopped and produced all: this is the last of it.
        Deliver(ctx, held, true);
        return status;
      }
    }
    WaitMs(30);
  }
  if (held != nullptr) Deliver(ctx, held, false);
  return status;
}

void TranscodeThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  if (ctx->Wdm110 != 0) KeSetPriorityThread(KeGetCurrentThread(), kTranscodePriority);
  TranscodeState st{};
  st.firstRead = 1;
  st.writeUnit = kDefaultWriteUnit;
  st.readUnit = kDefaultReadUnit;
  while (Running(ctx)) {
    if (ReadFlag(&ctx->Transcoding) == 0) {
      AnswerIdle(ctx, &st);
      SetIndicator(ctx, 0);
      // No conversion: a request posted meanwhile wakes the thread.
      IdleWait(ctx, &ctx->TranscodeWakeEvent);
      continue;
    }
    AnswerRender(ctx);
    if (ReadFlag(&ctx->TranscodeRequest) != 0) {
      const ULONG code = ctx->TranscodeCode;
      if (code == kTranscodeStart) {
        StartConversion(ctx, &st);
      } else if (code != kTranscodeStop && code != kTranscodeEndOfInput) {
        AnswerCaptureDone(ctx);  // no such request: answered, nothing done
      }
    }
    ServeStop(ctx, &st);

    if (ReadFlag(&ctx->TranscodeActive) == 0) {
      SetIndicator(ctx, 0);
      // Only a start posted to the mailbox makes the conversion run.
      IdleWait(ctx, &ctx->TranscodeWakeEvent);
      continue;
    }
    SetIndicator(ctx, 1);

    // The end of the DV input is a stop of this thread's own: it takes no semaphore, which a
    // requester waiting for this very thread may hold.
    if (!st.endPending && InputAtEnd(ctx)) {
      InputEnded(ctx, &st);
      continue;
    }

    USBD_STATUS usbStatus = USBD_STATUS_SUCCESS;
    if (!NT_SUCCESS(QuerySpace(ctx, &usbStatus))) {
      if (LostDevice(ctx, usbStatus)) {
        EndWithError(ctx, &st);
      } else {
        WaitMs(2);  // retried on the next turn, not at once
      }
      continue;
    }
    // Each step waits by itself when it can move nothing; after data moved the next turn
    // follows at once.
    Feed(ctx, &st);
    if (!Running(ctx)) break;
    if (ReadFlag(&ctx->TranscodeActive) != 0) Read(ctx, &st);
  }
  // Nobody waits for an answer that will not come.
  if (ReadFlag(&ctx->TranscodeRequest) != 0) AnswerCaptureDone(ctx);
  AnswerRender(ctx);
  if (ctx->Wdm110 != 0) PsTerminateSystemThread(STATUS_SUCCESS);
}
