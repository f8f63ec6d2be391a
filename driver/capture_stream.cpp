#include "driver/capture_stream.h"

#include "driver/capture_thread.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/stream_formats.h"
#include "driver/usb_transport.h"
#include "driver/video_sources.h"
#include "platform/ks/ksmedia.h"

namespace {

// Every wait of the capture streams: 50 s, relative.
constexpr LONGLONG kStreamWait = -50LL * 10'000'000;

constexpr ULONG kStreamTypeDv = 5;
// RenderBitRate of the DV render stream: the mark of a conversion source.
constexpr ULONG kDvRenderBitRate = 25'000'000;
constexpr ULONG kDvUnit525 = 0x1D800;
constexpr ULONG kDvUnit625 = 0x23800;
// Transcode mailbox codes.
constexpr ULONG kTranscodeStart = 6;
constexpr ULONG kTranscodeStop = 7;
// PlayState of an ended playback, of a conversion that runs and of one that has ended.
constexpr LONG kPlayEnded = 3;
constexpr LONG kPlayConversionRunning = 5;
constexpr LONG kPlayConversionEnded = 6;


bool Transcoding(const AdapterContext* ctx) { return ReadFlag(&ctx->Transcoding) != 0; }

NTSTATUS WaitBounded(PVOID object) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = kStreamWait;
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}

// Completes a data request at once with no data.
void CompleteEmpty(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status) {
  if (srb->NumberOfBuffers != 0 && srb->CommandData.DataBufferArray != nullptr)
    srb->CommandData.DataBufferArray->DataUsed = 0;
  srb->Status = status;
  CompleteStreamRequest(srb);
}

// The drain hand-shake: the capture read thread stops the box's capture, reads what is left,
// clears CaptureRunning and sets DrainDoneEvent. It answers only while a capture runs, so a
// stop without a running capture does not wait; it only repeats a stop the box missed. A
// time-out is no error: the transition goes on. A box that took no stop fails the transition,
// or the client would believe a capture ended that still runs.
NTSTATUS DrainAndWait(AdapterContext* ctx) {
  if (ReadFlag(&ctx->CaptureRunning) == 0) return StopBoxAgain(ctx);
  KeClearEvent(&ctx->DrainDoneEvent);
  WriteFlag(&ctx->DrainRequest, 1);
  const NTSTATUS wait = WaitBounded(&ctx->DrainDoneEvent);
  KeClearEvent(&ctx->DrainDoneEvent);
  return wait == STATUS_SUCCESS ? ctx->BoxStopStatus : STATUS_SUCCESS;
}

// First half of a request to the transcode thread: the transition semaphore.
NTSTATUS TakeTransition(AdapterContext* ctx) {
  return WaitBounded(&ctx->TransitionSemaphore) == STATUS_SUCCESS ? STATUS_SUCCESS
                                                                   : STATUS_UNSUCCESSFUL;
}

// Second half: posts `code` to the mailbox and waits for the answer (the thread sets
// TranscodeDoneEvent and releases the semaphore), or for the device to stop. A thread that
// does not answer within the limit fails the request instead of holding the caller forever.
NTSTATUS PostTranscode(AdapterContext* ctx, ULONG code) {
  // Cleared under the semaphore before the post: a clear after the wait could eat the answer
  // to the next requester.
  KeClearEvent(&ctx->TranscodeDoneEvent);
  ctx->TranscodeCode = code;
  WriteFlag(&ctx->TranscodeRequest, 1);
  KeSetEvent(&ctx->TranscodeWakeEvent, IO_NO_INCREMENT, FALSE);
  PVOID objects[2] = {&ctx->TranscodeDoneEvent, &ctx->StopEvent};
  KWAIT_BLOCK blocks[2];
  LARGE_INTEGER timeout;
  timeout.QuadPart = kStreamWait;
  const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                                 &timeout, blocks);
  if (wait == STATUS_TIMEOUT) return STATUS_IO_TIMEOUT;
  return STATUS_SUCCESS;
}

// Stops a conversion through the transcode thread.
NTSTATUS StopTranscode(AdapterContext* ctx, bool clearStartPending) {
  NTSTATUS status = TakeTransition(ctx);
  if (!NT_SUCCESS(status)) return status;
  if (clearStartPending) ctx->TranscodeStartPending = 0;
  return PostTranscode(ctx, kTranscodeStop);
}

// Cancels the queued reads of a stream that is now stopped. The state is stored first, so that
// a read that saw the old state and queues itself late is cancelled by its own re-check.
void StopStream(PHW_STREAM_REQUEST_BLOCK srb, AdapterContext* ctx, StreamContext* stream) {
  StoreState(stream, KSSTATE_STOP);
  SrbQueueCancelAll(&ctx->DataQueue[srb->StreamObject->StreamNumber]);
}

// The way to pause: the transfer unit, announced to the box unless the box is fed from the host.
void PrepareTransfer(AdapterContext* ctx) {
  const bool transcoding = Transcoding(ctx);
  if (transcoding) {
    // QueuedCaptureSpace is left as the queue keeps it: reads queued in acquire still wait and
    // still count.
    ctx->TranscodeReadUnit = ctx->CaptureSrbUnit;
    ctx->TranscodeStartPending = 1;
  }
  ctx->TransferUnit = CaptureTransferUnit(ctx);
  if (!transcoding) SetTransferSize(ctx, ctx->TransferUnit);
}

NTSTATUS RunSequence(AdapterContext* ctx, KSSTATE current) {
  KeClearEvent(&ctx->DrainDoneEvent);
  const bool transcoding = Transcoding(ctx);
  // A conversion stopped by a pause is not restarted by run.
  if (transcoding && current == KSSTATE_PAUSE && ctx->TranscodeStartPending == 0)
    return STATUS_SUCCESS;
  // A run straight from stop passes through pause: the capture needs its transfer unit.
  if (current == KSSTATE_STOP || current == KSSTATE_ACQUIRE) PrepareTransfer(ctx);

  // A box that missed the last stop still captures and would refuse the encoder start.
  NTSTATUS status = transcoding ? STATUS_SUCCESS : StopBoxAgain(ctx);
  if (!NT_SUCCESS(status)) return status;
  status = StartEncoder(ctx);
  if (!NT_SUCCESS(status)) return status;
  // The vendor request must not cut into a command exchange or a capture read.
  if (WaitBounded(&ctx->CommandMutex) == STATUS_SUCCESS) {
    SendVendorRequestB0(ctx);
    KeReleaseMutex(&ctx->CommandMutex, FALSE);
  }
  if (!transcoding) {
    status = StartCapture(ctx);
    if (!NT_SUCCESS(status)) return status;
    // The counters are the capture thread's once CaptureRunning is set.
    WriteFlag(&ctx->DrainRequest, 0);
    ctx->BytesRead = 0;
    ctx->LastReadFailed = 0;
    ctx->DvFrameNumber = 0;
    WriteFlag(&ctx->CaptureRunning, 1);
    KeSetEvent(&ctx->CaptureWakeEvent, IO_NO_INCREMENT, FALSE);
    return STATUS_SUCCESS;
  }
  status = TakeTransition(ctx);
  if (!NT_SUCCESS(status)) return status;
  status = PostTranscode(ctx, kTranscodeStart);
  if (!NT_SUCCESS(status)) return status;
  return ReadFlag(&ctx->TranscodeActive) != 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

void HandleCaptureControl(PHW_STREAM_REQUEST_BLOCK srb) {
  StreamContext* stream = StreamOf(srb);
  const bool mpeg = srb->StreamObject->StreamNumber == StreamMpegCapture;
  switch (srb->Command) {
    case SRB_GET_STREAM_STATE: {
      const KSSTATE state = LoadState(stream);
      srb->CommandData.StreamState = state;
      srb->ActualBytesTransferred = sizeof(KSSTATE);
      // A capture in pause produces no data: the graph must not wait for a preroll sample.
      if (state == KSSTATE_PAUSE) srb->Status = STATUS_NO_DATA_DETECTED;
      return;
    }
    case SRB_SET_STREAM_STATE:
      CaptureSetState(srb);
      return;
    case SRB_GET_STREAM_PROPERTY:
      if (mpeg) {
        GetMpegCaptureFraming(srb);
      } else {
        GetDvCaptureFraming(srb);
      }
      return;
    case SRB_INDICATE_MASTER_CLOCK:
      stream->MasterClock = srb->CommandData.MasterClockHandle;
      return;
    case SRB_PROPOSE_DATA_FORMAT:
      if (mpeg) {
        ProposeMpegCaptureFormat(srb);
      } else {
        ProposeDvCaptureFormat(srb);
      }
      return;
    default:  // SRB_SET_STREAM_PROPERTY among them
      srb->Status = STATUS_NOT_IMPLEMENTED;
      return;
  }
}

void HandleAnalogInControl(PHW_STREAM_REQUEST_BLOCK srb) {
  switch (srb->Command) {
    case SRB_GET_STREAM_STATE:
    case SRB_SET_STREAM_STATE:
      return;  // the pin carries no data and keeps no state
    case SRB_GET_STREAM_PROPERTY:
      GetAnalogInFraming(srb);
      return;
    case SRB_INDICATE_MASTER_CLOCK:
      StreamOf(srb)->MasterClock = srb->CommandData.MasterClockHandle;
      return;
    case SRB_PROPOSE_DATA_FORMAT:
      ProposeAnalogInFormat(srb);
      return;
    default:
      srb->Status = STATUS_NOT_IMPLEMENTED;
      return;
  }
}

// The open format, when it holds at least the format header.
const KSDATAFORMAT* OpenFormatOf(PHW_STREAM_REQUEST_BLOCK srb) {
  const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
  if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) return nullptr;
  return format;
}

// The operating mode for the source and the encoder's configuration, as every capture open
// sends them.
NTSTATUS StartCapturePath(AdapterContext* ctx) {
  NTSTATUS status = SelectModeForSource(ctx);
  if (!NT_SUCCESS(status)) return status;
  return StartEncoder(ctx);
}

}  // namespace

ULONG CaptureTransferUnit(const AdapterContext* ctx) {
  if (ctx->CaptureStreamType == kStreamTypeDv) return Is625Line(ctx, true) ? kDvUnit625 : kDvUnit525;
  const LONG rate = ctx->Encoder.BitRate;
  if (rate >= 5'000'000) return 0x8000;
  if (rate >= 3'000'000) return 0x4000;
  if (rate >= 1'500'000) return 0x1000;
  return 0x800;
}

NTSTATUS OpenMpegCapture(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if ((ctx->AnalogInOpen == 0 && ctx->RenderOpenCount == 0) || ctx->CaptureOpenCount > 0)
    return STATUS_UNSUCCESSFUL;
  const KSDATAFORMAT* format = OpenFormatOf(srb);
  if (format == nullptr || (format->SubFormat != MEDIASUBTYPE_MPEG2_PROGRAM &&
                            format->SubFormat != MEDIASUBTYPE_MPEG1System)) {
    return STATUS_UNSUCCESSFUL;
  }
  // What a failed open has to give back.
  const ULONG oldStreamType = ctx->CaptureStreamType;
  const LONG oldTranscoding = ReadFlag(&ctx->Transcoding);
  const LONG oldPlaybackOpen = ReadFlag(&ctx->PlaybackOpen);
  const ULONG oldStandard = ctx->CaptureStandard;

  ctx->CaptureStreamType = static_cast<ULONG>(ctx->Encoder.StreamType);
  if (ctx->RenderOpenCount > 0) {
    // A conversion: only the DV render stream feeds the encoder.
    if (ctx->RenderBitRate != kDvRenderBitRate) {
      ctx->CaptureStreamType = oldStreamType;
      return STATUS_UNSUCCESSFUL;
    }
    if (oldTranscoding != 0) return STATUS_SUCCESS;  // already converting: not counted
    WriteFlag(&ctx->Transcoding, 1);
    WriteFlag(&ctx->PlaybackOpen, 0);
    ctx->CaptureStandard = ctx->RenderStandard;
  } else {
    WriteFlag(&ctx->Transcoding, 0);
  }
  const NTSTATUS status = StartCapturePath(ctx);
  if (!NT_SUCCESS(status)) {
    // Left half-set, the next open would take itself for a conversion already running.
    ctx->CaptureStreamType = oldStreamType;
    WriteFlag(&ctx->Transcoding, oldTranscoding);
    WriteFlag(&ctx->PlaybackOpen, oldPlaybackOpen);
    ctx->CaptureStandard = oldStandard;
    WakeStreamingThreads(ctx);
    return status;
  }
  WakeStreamingThreads(ctx);
  // The read unit of an earlier stream is not this one's: until its framing is asked, the
  // unit follows the bit rate.
  ctx->CaptureSrbUnit = 0;
  ++ctx->CaptureOpenCount;
  return STATUS_SUCCESS;
}

NTSTATUS OpenDvCapture(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  // DV frames need the bandwidth of a high-speed connection.
  if (ctx->AnalogInOpen == 0 || ctx->HighSpeed == 0 || ctx->RenderOpenCount > 0 ||
      ctx->CaptureOpenCount > 0) {
    return STATUS_UNSUCCESSFUL;
  }
  const KSDATAFORMAT* format = OpenFormatOf(srb);
  if (format == nullptr || format->Specifier != FORMAT_DvInfo || format->SubFormat != MEDIASUBTYPE_dvsd)
    return STATUS_UNSUCCESSFUL;
  const ULONG oldStreamType = ctx->CaptureStreamType;
  ctx->CaptureStreamType = kStreamTypeDv;
  ctx->DvFrameNumber = 0;
  const NTSTATUS status = StartCapturePath(ctx);
  if (!NT_SUCCESS(status)) {
    // Otherwise every later encoder start would configure DV.
    ctx->CaptureStreamType = oldStreamType;
    return status;
  }
  ++ctx->CaptureOpenCount;
  return STATUS_SUCCESS;
}

NTSTATUS OpenAnalogIn(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (ctx->RenderOpenCount > 0) return STATUS_UNSUCCESSFUL;
  const KSDATAFORMAT* format = OpenFormatOf(srb);
  if (format == nullptr || format->Specifier != FORMAT_AnalogVideo) return STATUS_UNSUCCESSFUL;
  ctx->AnalogInOpen = 1;
  WriteFlag(&ctx->Transcoding, 0);
  WakeStreamingThreads(ctx);
  return STATUS_SUCCESS;
}

void CloseMpegCapture(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  StopCaptureAndWait(ctx);
  const bool converted = Transcoding(ctx);
  WriteFlag(&ctx->Transcoding, 0);
  if (converted && ctx->RenderOpenCount > 0) {
    // The DV render stream that fed the conversion is a playback stream again: ended, so that
    // its next run plays and its stop needs no end; the playback thread serves it again.
    const LONG playState = ReadFlag(&ctx->PlayState);
    if (playState == kPlayConversionRunning || playState == kPlayConversionEnded)
      WriteFlag(&ctx->PlayState, kPlayEnded);
    WriteFlag(&ctx->PlaybackOpen, 1);
    // The box leaves its host-fed encoding mode for the DV playback the stream was opened for.
    if (ctx->RenderStreamType == kStreamTypeDv &&
        NT_SUCCESS(SetOperatingMode(ctx, MODE_DV_PLAYBACK, Is625Line(ctx, false) ? 1 : 0, TRUE)))
      SetPlaybackFormat(ctx, ctx->RenderBitRate, ctx->RenderStreamType);
  }
  WakeStreamingThreads(ctx);
  if (ctx->CaptureOpenCount > 0) --ctx->CaptureOpenCount;
}

void CloseDvCapture(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  // A DV capture closed while it runs (no stop first, or a surprise removal) must end too, or
  // the read thread goes on and every later encoder start is refused.
  StopCaptureAndWait(ctx);
  if (ctx->CaptureOpenCount > 0) --ctx->CaptureOpenCount;
  // The encoder's own stream type again: DV is the type only while the DV capture is open.
  ctx->CaptureStreamType = static_cast<ULONG>(ctx->Encoder.StreamType);
}

void CloseAnalogIn(PHW_STREAM_REQUEST_BLOCK srb) { AdapterOf(srb)->AnalogInOpen = 0; }

void CaptureDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb->Command != SRB_READ_DATA) {
    CompleteEmpty(srb, STATUS_NOT_IMPLEMENTED);
    return;
  }
  AdapterContext* ctx = AdapterOf(srb);
  StreamContext* stream = StreamOf(srb);
  if (LoadState(stream) == KSSTATE_STOP) {
    CompleteEmpty(srb, STATUS_SUCCESS);
    return;
  }
  // Filled and completed by the capture read thread (or the transcode thread).
  srb->Status = STATUS_PENDING;
  SrbQueue* queue = &ctx->DataQueue[srb->StreamObject->StreamNumber];
  SrbQueueAppend(queue, srb);
  if (LoadState(stream) == KSSTATE_STOP) SrbQueueCancelAll(queue);
}

void AnalogInDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  const bool data = srb->Command == SRB_READ_DATA || srb->Command == SRB_WRITE_DATA;
  CompleteEmpty(srb, data ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED);
}

void CaptureControlPacket(PHW_STREAM_REQUEST_BLOCK srb) { RunControlQueue(srb, HandleCaptureControl); }

void AnalogInControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  RunControlQueue(srb, HandleAnalogInControl);
}

void CaptureSetState(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  StreamContext* stream = StreamOf(srb);
  const KSSTATE next = srb->CommandData.StreamState;
  const KSSTATE current = LoadState(stream);
  NTSTATUS status = STATUS_SUCCESS;
  switch (next) {
    case KSSTATE_ACQUIRE:
      break;
    case KSSTATE_PAUSE:
      if (current == KSSTATE_STOP || current == KSSTATE_ACQUIRE) {
        PrepareTransfer(ctx);
      } else if (current == KSSTATE_RUN) {
        // A drain that times out still pauses: the capture then counts as running until the
        // thread has drained, and the next run is refused by the encoder start.
        status = Transcoding(ctx) ? StopTranscode(ctx, true) : DrainAndWait(ctx);
      }
      break;
    case KSSTATE_RUN:
      status = RunSequence(ctx, current);
      break;
    case KSSTATE_STOP:
      if (current != KSSTATE_PAUSE)
        status = Transcoding(ctx) ? StopTranscode(ctx, false) : DrainAndWait(ctx);
      if (NT_SUCCESS(status)) StopStream(srb, ctx, stream);
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  srb->Status = status;
  if (NT_SUCCESS(status)) StoreState(stream, next);
}

void StopCaptureAndWait(AdapterContext* ctx) {
  if (ReadFlag(&ctx->CaptureRunning) == 0 || ReadFlag(&ctx->PlayState) == kPlayConversionEnded)
    return;
  if (Transcoding(ctx)) {
    StopTranscode(ctx, false);
    return;
  }
  DrainAndWait(ctx);
}
