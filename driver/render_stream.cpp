#include "driver/render_stream.h"

#include <cstring>

#include "driver/device_commands.h"
#include "driver/playback_thread.h"
#include "driver/registry_config.h"
#include "driver/stream_formats.h"
#include "driver/transcode_thread.h"
#include "platform/ks/ksmedia.h"

namespace {

// Every wait of the render streams: 50 s, relative.
constexpr LONGLONG kStreamWait = -50LL * 10'000'000;

constexpr ULONG kStreamTypeMpeg1 = 1;
constexpr ULONG kStreamTypeMpeg2 = 2;
constexpr ULONG kStreamTypeMpeg2Profile = 3;
constexpr ULONG kStreamTypeDv = 5;
// RenderBitRate of the DV render stream: the mark of a conversion source.
constexpr ULONG kDvRenderBitRate = 25'000'000;
constexpr ULONG kDvFrame525 = 120000;
constexpr ULONG kDvFrame625 = 144000;
// The 50/60 flag of the DV audio source pack (dwDVAAuxSrc).
constexpr ULONG kDvAuxSrc50Field = 0x200000;
constexpr ULONG kDvWriteUnit = 0x8000;

// Operating modes of the box for playback.
constexpr ULONG kModeMpegPlayback = 1;
constexpr ULONG kModeDvPlayback = 12;

// PlayState values.
constexpr LONG kPlayPlaying = 0;
constexpr LONG kPlayPaused = 1;
constexpr LONG kPlayEnded = 3;
constexpr LONG kPlayConversionRunning = 5;
constexpr LONG kPlayConversionEnded = 6;

// Byte offsets in the open format: the 64-byte format header, then the block the specifier
// names. An MPEG-1 video info (VIDEOINFOHEADER) and an MPEG-2 one (VIDEOINFOHEADER2) both carry
// dwBitRate at 96; their bitmap headers' biHeight sit at 120 and 144; the MPEG-2 profile at
// 184. A video info counts only when the format holds the last word read from it.
constexpr ULONG kBitRateOffset = 96;
constexpr ULONG kMpeg1HeightOffset = 120;
constexpr ULONG kMpeg2HeightOffset = 144;
constexpr ULONG kMpeg2ProfileOffset = 184;
constexpr ULONG kMpeg1FormatMin = kMpeg1HeightOffset + 4;   // 124
constexpr ULONG kMpeg2FormatMin = kMpeg2ProfileOffset + 4;  // 188
constexpr ULONG kDvAuxSrcOffset = sizeof(KSDATAFORMAT);     // DVINFO.dwDVAAuxSrc
constexpr ULONG kDvFormatMin = sizeof(KSDATAFORMAT) + sizeof(DVINFO);  // 96


bool Transcoding(const AdapterContext* ctx) { return ReadFlag(&ctx->Transcoding) != 0; }
LONG PlayStateOf(const AdapterContext* ctx) { return ReadFlag(&ctx->PlayState); }
// Nothing plays: after an open, an end, or a conversion that has ended.
bool PlaybackEnded(LONG playState) {
  return playState == kPlayEnded || playState == kPlayConversionEnded;
}

SrbQueue* DataQueueOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return &AdapterOf(srb)->DataQueue[srb->StreamObject->StreamNumber];
}

NTSTATUS WaitBounded(PVOID object) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = kStreamWait;
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &timeout);
}

ULONG FormatWord(const KSDATAFORMAT* format, ULONG offset) {
  ULONG value;
  std::memcpy(&value, reinterpret_cast<const UCHAR*>(format) + offset, sizeof value);
  return value;
}

// The open format, when it holds at least `minimum` bytes (the port has copied FormatSize
// bytes of it).
const KSDATAFORMAT* OpenFormatOf(PHW_STREAM_REQUEST_BLOCK srb, ULONG minimum) {
  const KSDATAFORMAT* format = srb->CommandData.OpenFormat;
  if (format == nullptr || format->FormatSize < sizeof(KSDATAFORMAT) ||
      format->FormatSize < minimum) {
    return nullptr;
  }
  return format;
}

// A render stream may open only while no other path uses the box: not beside the analog
// input, another render stream or a capture stream (whose encoder the playback mode would stop).
bool RenderPathFree(const AdapterContext* ctx) {
  return ctx->AnalogInOpen == 0 && ctx->RenderOpenCount <= 0 && ctx->CaptureOpenCount <= 0;
}

// The common end of both opens.
void MarkRenderOpen(AdapterContext* ctx) {
  ++ctx->RenderOpenCount;
  WriteFlag(&ctx->PlayState, kPlayEnded);
  ctx->FlushSavedState = kPlayEnded;
  __atomic_store_n(&ctx->DeviceClock, 0, __ATOMIC_SEQ_CST);
  WriteFlag(&ctx->PlaybackOpen, 1);
  WriteFlag(&ctx->Transcoding, 0);
  // An end of input left from an earlier conversion would end the next one at once.
  WriteFlag(&ctx->TranscodeEndOfStream, 0);
  WakeStreamingThreads(ctx);
  // The mailboxes are left as they are: a request still posted holds TransitionSemaphore,
  // which only the thread's answer gives back.
}

// The playback mode (stopping a running encoder first) and format of the stream just parsed.
NTSTATUS EnterPlaybackMode(AdapterContext* ctx, ULONG mode, ULONG standard) {
  SetVideoStandard(ctx, standard, false);
  NTSTATUS status = SetOperatingMode(ctx, mode, Is625Line(ctx, false) ? 1 : 0, TRUE);
  if (!NT_SUCCESS(status)) return status;
  return SetPlaybackFormat(ctx, ctx->RenderBitRate, ctx->RenderStreamType);
}

// The USB transfer unit of the render stream: one DV unit, else by the stream's bit rate.
ULONG RenderTransferUnit(const AdapterContext* ctx) {
  if (ctx->RenderStreamType == kStreamTypeDv) return kDvWriteUnit;
  const ULONG rate = ctx->RenderBitRate;
  if (rate >= 25'000'000) return 0x10000;
  if (rate >= 5'000'000) return 0x8000;
  if (rate >= 3'000'000) return 0x4000;
  return 0x2000;
}

bool QueueEmpty(SrbQueue* queue) {
  KIRQL irql;
  KeAcquireSpinLock(&queue->Lock, &irql);
  const bool empty = IsListEmpty(&queue->ListHead);
  KeReleaseSpinLock(&queue->Lock, irql);
  return empty;
}

// The render-side request to the transcode thread (code 9), which only acknowledges it. The
// event is cleared under the semaphore, before the post, so that no earlier answer counts for
// this one. A thread that does not answer within the limit fails the request instead of
// holding the caller for ever; it still releases the semaphore when it answers.
NTSTATUS AskTranscodeThread(AdapterContext* ctx) {
  if (ReadFlag(&ctx->ThreadsRun) == 0) return STATUS_SUCCESS;  // no thread left to ask
  if (WaitBounded(&ctx->TransitionSemaphore) != STATUS_SUCCESS) return STATUS_UNSUCCESSFUL;
  KeClearEvent(&ctx->TranscodeRenderDoneEvent);
  ctx->TranscodeRenderCode = kTranscodeRenderAck;
  WriteFlag(&ctx->TranscodeRenderRequest, 1);
  KeSetEvent(&ctx->TranscodeWakeEvent, IO_NO_INCREMENT, FALSE);
  PVOID objects[2] = {&ctx->TranscodeRenderDoneEvent, &ctx->StopEvent};
  KWAIT_BLOCK blocks[2];
  LARGE_INTEGER timeout;
  timeout.QuadPart = kStreamWait;
  const NTSTATUS wait = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                                 &timeout, blocks);
  if (wait == STATUS_TIMEOUT) return STATUS_IO_TIMEOUT;
  KeClearEvent(&ctx->TranscodeRenderDoneEvent);
  return STATUS_SUCCESS;
}

// Transition 9 through the playback thread, and the end reached here whatever the box said:
// a box that cannot take END_OF_DATA (unplugged, refusing) must not keep the stream playing.
// The thread has stopped writing by then, and has put back the request it was writing.
void EndPlayback(AdapterContext* ctx) {
  if (ReadFlag(&ctx->ThreadsRun) != 0) RequestPlaybackTransition(ctx, kTransitionEnd);
  WriteFlag(&ctx->PlayState, kPlayEnded);
}

// Format, transfer size and play, as every start of playing sends them.
NTSTATUS StartPlaying(AdapterContext* ctx) {
  NTSTATUS status = SetPlaybackFormat(ctx, ctx->RenderBitRate, ctx->RenderStreamType);
  if (!NT_SUCCESS(status)) return status;
  // A conversion beside this stream used the shared unit for its capture side.
  ctx->TransferUnit = RenderTransferUnit(ctx);
  status = SetTransferSize(ctx, ctx->TransferUnit);
  if (!NT_SUCCESS(status)) return status;
  return RequestPlaybackTransition(ctx, kTransitionPlay);
}

// The way to pause from stop: the transfer unit, and for a conversion the feed unit.
void PrepareRender(AdapterContext* ctx) {
  if (Transcoding(ctx)) ctx->TranscodeWriteUnit = kDvWriteUnit;
  // A conversion's end of input that no queued request carries any more is stale.
  if (QueueEmpty(&ctx->DataQueue[StreamDvRender])) WriteFlag(&ctx->TranscodeEndOfStream, 0);
  ctx->TransferUnit = RenderTransferUnit(ctx);
}

NTSTATUS PauseFromRun(AdapterContext* ctx) {
  if (Transcoding(ctx)) {
    return NT_SUCCESS(AskTranscodeThread(ctx)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
  }
  const NTSTATUS status = RequestPlaybackTransition(ctx, kTransitionPause);
  if (!NT_SUCCESS(status) || PlayStateOf(ctx) != kPlayPaused) return STATUS_UNSUCCESSFUL;
  return STATUS_SUCCESS;
}

NTSTATUS Run(AdapterContext* ctx, KSSTATE current) {
  // A run straight from stop passes through pause: playing needs its transfer unit.
  if (current == KSSTATE_STOP || current == KSSTATE_ACQUIRE) PrepareRender(ctx);
  const bool transcoding = Transcoding(ctx);
  const LONG playState = PlayStateOf(ctx);
  if (playState == kPlayPaused && !transcoding) {
    const NTSTATUS status = RequestPlaybackTransition(ctx, kTransitionResume);
    if (!NT_SUCCESS(status)) return STATUS_UNSUCCESSFUL;
  } else if (PlaybackEnded(playState)) {
    if (transcoding) {
      // The box in its conversion mode takes the format too; the transcode thread feeds.
      const NTSTATUS status = SetPlaybackFormat(ctx, ctx->RenderBitRate, ctx->RenderStreamType);
      if (!NT_SUCCESS(status)) return status;
    } else {
      const NTSTATUS status = StartPlaying(ctx);
      if (!NT_SUCCESS(status)) return status;
    }
  }
  return PlayStateOf(ctx) == kPlayPlaying || Transcoding(ctx) ? STATUS_SUCCESS
                                                               : STATUS_UNSUCCESSFUL;
}

NTSTATUS Stop(PHW_STREAM_REQUEST_BLOCK srb, AdapterContext* ctx, KSSTATE current) {
  if (Transcoding(ctx)) {
    // Only acknowledged by the transcode thread (the conversion follows the capture side), so
    // a thread that does not answer in time does not keep the stream from stopping.
    if (current != KSSTATE_PAUSE) AskTranscodeThread(ctx);
  } else if (!PlaybackEnded(PlayStateOf(ctx))) {
    EndPlayback(ctx);
  }
  // The state first, so that a write that saw the old state and queues itself late is
  // cancelled by its own re-check.
  StoreState(StreamOf(srb), KSSTATE_STOP);
  SrbQueueCancelAll(DataQueueOf(srb));
  return STATUS_SUCCESS;
}

void BeginFlush(PHW_STREAM_REQUEST_BLOCK srb, AdapterContext* ctx) {
  const LONG playState = PlayStateOf(ctx);
  ctx->FlushSavedState = static_cast<ULONG>(playState);
  // Playing or paused: end it first, so that the thread has put back the request it was
  // writing; then nothing queued before the flush may play after it.
  if (playState != kPlayEnded && playState != kPlayConversionRunning &&
      playState != kPlayConversionEnded) {
    EndPlayback(ctx);
  }
  SrbQueueCancelAll(DataQueueOf(srb));
}

void EndFlush(AdapterContext* ctx) {
  // Restarted only when the flush interrupted playing.
  if (PlayStateOf(ctx) != kPlayEnded || ctx->FlushSavedState != kPlayPlaying) return;
  if (!Transcoding(ctx)) StartPlaying(ctx);
  ctx->FlushSavedState = kPlayEnded;
}

void HandleRenderControl(PHW_STREAM_REQUEST_BLOCK srb) {
  StreamContext* stream = StreamOf(srb);
  switch (srb->Command) {
    case SRB_GET_STREAM_STATE:
      srb->CommandData.StreamState = LoadState(stream);
      srb->ActualBytesTransferred = sizeof(KSSTATE);
      return;
    case SRB_SET_STREAM_STATE:
      RenderSetState(srb);
      return;
    case SRB_GET_STREAM_PROPERTY:
      if (srb->StreamObject->StreamNumber == StreamMpegRender) {
        GetMpegRenderFraming(srb);
      } else {
        GetDvRenderFraming(srb);
      }
      return;
    case SRB_INDICATE_MASTER_CLOCK:
      stream->MasterClock = srb->CommandData.MasterClockHandle;
      return;
    case SRB_CLOSE_MASTER_CLOCK:
      stream->MasterClock = nullptr;
      return;
    case SRB_BEGIN_FLUSH:
      BeginFlush(srb, AdapterOf(srb));
      return;
    case SRB_END_FLUSH:
      EndFlush(AdapterOf(srb));
      return;
    case SRB_SET_STREAM_PROPERTY:
    case SRB_OPEN_MASTER_CLOCK:
    case SRB_SET_STREAM_RATE:
    case SRB_PROPOSE_DATA_FORMAT:  // every proposal is accepted
    case SRB_PROPOSE_STREAM_RATE:
      return;
    default:  // SRB_UNKNOWN_STREAM_COMMAND, SRB_SET/GET_DATA_FORMAT, data commands, others
      srb->Status = STATUS_NOT_IMPLEMENTED;
      return;
  }
}

// After the stream is closed nothing may be left queued, also a request that a thread put back
// while it stopped.
void CloseRender(PHW_STREAM_REQUEST_BLOCK srb, AdapterContext* ctx) {
  StopPlaybackAndWait(ctx);
  WriteFlag(&ctx->PlaybackOpen, 0);
  SrbQueueCancelAll(DataQueueOf(srb));
  if (ctx->RenderOpenCount > 0) --ctx->RenderOpenCount;
}

}  // namespace

NTSTATUS OpenMpegRender(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (!RenderPathFree(ctx)) return STATUS_UNSUCCESSFUL;
  const KSDATAFORMAT* format = OpenFormatOf(srb, sizeof(KSDATAFORMAT));
  if (format == nullptr) return STATUS_UNSUCCESSFUL;
  ULONG streamType;
  if (format->SubFormat == MEDIASUBTYPE_MPEG2_PROGRAM) {
    streamType = kStreamTypeMpeg2;
  } else if (format->SubFormat == MEDIASUBTYPE_MPEG1System) {
    streamType = kStreamTypeMpeg1;
  } else {
    return STATUS_UNSUCCESSFUL;
  }
  // Without a video info (the plain stream format of the pin's own ranges) the subformat's
  // type stands, the bit rate is unknown (0) and the standard is the capture side's.
  ULONG bitRate = 0;
  ULONG standard = Is625Line(ctx, true) ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M;
  // The specifier says which video info follows, and overrides the subformat's choice.
  const bool mpeg2Info = format->Specifier == FORMAT_MPEG2Video;
  if (format->FormatSize >= (mpeg2Info ? kMpeg2FormatMin : kMpeg1FormatMin)) {
    LONG height;
    if (mpeg2Info) {
      streamType = FormatWord(format, kMpeg2ProfileOffset) != 0 ? kStreamTypeMpeg2Profile
                                                                : kStreamTypeMpeg2;
      height = static_cast<LONG>(FormatWord(format, kMpeg2HeightOffset));
    } else {
      streamType = kStreamTypeMpeg1;
      height = static_cast<LONG>(FormatWord(format, kMpeg1HeightOffset));
    }
    // A top-down bitmap has a negative height.
    if (height < 0) height = -height;
    bitRate = FormatWord(format, kBitRateOffset);
    standard = height == 288 || height == 576 ? KS_AnalogVideo_PAL_B : KS_AnalogVideo_NTSC_M;
  }
  ctx->RenderStreamType = streamType;
  ctx->RenderBitRate = bitRate;
  const NTSTATUS status = EnterPlaybackMode(ctx, kModeMpegPlayback, standard);
  if (!NT_SUCCESS(status)) return status;
  MarkRenderOpen(ctx);
  return STATUS_SUCCESS;
}

NTSTATUS OpenDvRender(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  // DV frames need the bandwidth of a high-speed connection.
  if (!RenderPathFree(ctx) || ctx->HighSpeed == 0) return STATUS_UNSUCCESSFUL;
  const KSDATAFORMAT* format = OpenFormatOf(srb, kDvFormatMin);
  if (format == nullptr || format->SubFormat != MEDIASUBTYPE_dvsd ||
      format->Specifier != FORMAT_DvInfo) {
    return STATUS_UNSUCCESSFUL;
  }
  ULONG standard;
  if (format->SampleSize == kDvFrame525) {
    standard = KS_AnalogVideo_NTSC_M;
  } else if (format->SampleSize == kDvFrame625) {
    standard = KS_AnalogVideo_PAL_B;
  } else {
    standard = (FormatWord(format, kDvAuxSrcOffset) & kDvAuxSrc50Field) != 0
                   ? KS_AnalogVideo_PAL_B
                   : KS_AnalogVideo_NTSC_M;
  }
  ctx->RenderStreamType = kStreamTypeDv;
  ctx->RenderBitRate = kDvRenderBitRate;
  const NTSTATUS status = EnterPlaybackMode(ctx, kModeDvPlayback, standard);
  if (!NT_SUCCESS(status)) return status;
  MarkRenderOpen(ctx);
  return STATUS_SUCCESS;
}

void CloseMpegRender(PHW_STREAM_REQUEST_BLOCK srb) { CloseRender(srb, AdapterOf(srb)); }

void CloseDvRender(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  const bool transcoding = Transcoding(ctx);
  CloseRender(srb, ctx);
  WriteFlag(&ctx->Transcoding, 0);
  WakeStreamingThreads(ctx);
  if (transcoding) {
    // A feed that began before Transcoding dropped may still put a request back; the thread
    // answers once it has seen the drop, and then nothing of this stream is in its hands.
    AskTranscodeThread(ctx);
    SrbQueueCancelAll(DataQueueOf(srb));
  }
  ctx->RenderStreamType = 0;
}

void RenderDataPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb->Command != SRB_WRITE_DATA) {
    srb->Status = STATUS_NOT_IMPLEMENTED;
    CompleteStreamRequest(srb);
    return;
  }
  AdapterContext* ctx = AdapterOf(srb);
  StreamContext* stream = StreamOf(srb);
  // The device is going away: no thread will send the data, and the writer must know.
  if (ReadFlag(&ctx->ThreadsRun) == 0 || ReadFlag(&ctx->DeviceRemoved) != 0) {
    srb->Status = STATUS_DEVICE_NOT_CONNECTED;
    CompleteStreamRequest(srb);
    return;
  }
  PKSSTREAM_HEADER header = srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
  // In stop the data is dropped.
  if (LoadState(stream) == KSSTATE_STOP || header == nullptr) {
    srb->Status = STATUS_SUCCESS;
    CompleteStreamRequest(srb);
    return;
  }
  RenderRequestExtension* ext = RenderExtensionOf(srb);
  ext->DataPointer = static_cast<UCHAR*>(header->Data);
  ext->Swapped = 0;
  const bool endOfStream = (header->OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
  srb->Status = STATUS_PENDING;
  SrbQueue* queue = DataQueueOf(srb);
  SrbQueueAppend(queue, srb);
  // The end of a conversion's input is marked only once its request is queued: the transcode
  // thread takes the mark with an empty queue for the end of the data.
  if (endOfStream && Transcoding(ctx)) WriteFlag(&ctx->TranscodeEndOfStream, 1);
  if (LoadState(stream) == KSSTATE_STOP || ReadFlag(&ctx->ThreadsRun) == 0) {
    SrbQueueCancelAll(queue);
  }
}

void RenderControlPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  RunControlQueue(srb, HandleRenderControl);
}

void RenderSetState(PHW_STREAM_REQUEST_BLOCK srb) {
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
        PrepareRender(ctx);
      } else if (current == KSSTATE_RUN) {
        status = PauseFromRun(ctx);
      }
      break;
    case KSSTATE_RUN:
      status = Run(ctx, current);
      break;
    case KSSTATE_STOP:
      status = Stop(srb, ctx, current);
      break;
    default:
      status = STATUS_INVALID_PARAMETER;
      break;
  }
  srb->Status = status;
  if (NT_SUCCESS(status)) StoreState(stream, next);
}

void RenderClock(HW_TIME_CONTEXT* timeContext) {
  if (timeContext == nullptr || timeContext->Function != TIME_GET_STREAM_TIME) return;
  auto* ctx = static_cast<AdapterContext*>(timeContext->HwDeviceExtension);
  if (ctx == nullptr && timeContext->HwStreamObject != nullptr)
    ctx = static_cast<AdapterContext*>(timeContext->HwStreamObject->HwDeviceExtension);
  if (ctx == nullptr) return;
  // 90 kHz ticks to 100 ns units; the playback thread writes the clock on its own thread.
  const ULONGLONG ticks = __atomic_load_n(&ctx->DeviceClock, __ATOMIC_SEQ_CST);
  timeContext->Time = ticks * 1000 / 9;
  timeContext->SystemTime = KeQueryInterruptTime();
}

void StopPlaybackAndWait(AdapterContext* ctx) {
  if (PlaybackEnded(PlayStateOf(ctx))) return;
  if (Transcoding(ctx)) {
    AskTranscodeThread(ctx);
    return;
  }
  EndPlayback(ctx);
}
