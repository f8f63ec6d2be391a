#include "driver/capture_thread.h"

#include "driver/audio.h"
#include "driver/command_channel.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/usb_transport.h"

namespace {

constexpr LONGLONG kCommandMutexWait = -50LL * 10000000;  // 50 s in 100-ns units
constexpr ULONGLONG kDrainLimit = 10ULL * 10000000;       // 10 s in 100-ns units
constexpr KPRIORITY kCapturePriority = 16;

// A DV unit: one frame, its 64-byte trailer, padding up to the unit.
constexpr ULONG kDvUnit525 = 0x1D800;
constexpr ULONG kDvUnit625 = 0x23800;
constexpr ULONG kDvFrame525 = 120000;
constexpr ULONG kDvFrame625 = 144000;
constexpr ULONG kDvTrailerMagic = 0x444D4456;  // D, M, D, V in stream order
constexpr LONGLONG kDvDuration525 = 333667;    // 100-ns units
constexpr LONGLONG kDvDuration625 = 400000;

// The allocator framing of the MPEG pin, for a capture whose unit was never negotiated.
constexpr ULONG kMpegUnitLow = 0x4000;
constexpr ULONG kMpegUnitHigh = 0x8000;
constexpr LONG kMpegUnitThreshold = 5000000;  // bit/s

constexpr ULONG kDrainReadAttempts = 4;

void WaitMs(ULONG ms) { DelayMicroseconds(static_cast<ULONGLONG>(ms) * 1000); }

bool Running(AdapterContext* ctx) { return ReadFlag(&ctx->ThreadsRun) != 0; }

bool IsDv(const AdapterContext* ctx) { return ctx->CaptureStreamType == 5; }

SrbQueue* CaptureQueue(AdapterContext* ctx) {
  return &ctx->DataQueue[IsDv(ctx) ? StreamDvCapture : StreamMpegCapture];
}

// Bytes of one read request's worth of data from the box.
ULONG CaptureUnit(const AdapterContext* ctx) {
  if (IsDv(ctx)) return Is625Line(ctx, true) ? kDvUnit625 : kDvUnit525;
  if (ctx->CaptureSrbUnit != 0) return ctx->CaptureSrbUnit;
  return ctx->Encoder.BitRate < kMpegUnitThreshold ? kMpegUnitLow : kMpegUnitHigh;
}

// Bytes of one USB transfer; a transfer size never set reads whole units.
ULONG TransferPiece(const AdapterContext* ctx, ULONG unit) {
  return ctx->TransferUnit != 0 ? ctx->TransferUnit : unit;
}

ULONG Smaller(ULONGLONG a, ULONG b) { return a < b ? static_cast<ULONG>(a) : b; }

bool TakeCommandMutex(AdapterContext* ctx) {
  LARGE_INTEGER wait;
  wait.QuadPart = kCommandMutexWait;
  return KeWaitForSingleObject(&ctx->CommandMutex, Executive, KernelMode, FALSE, &wait) ==
         STATUS_SUCCESS;
}

// One data-in read; the caller holds the command mutex, so that the read never overlaps a
// command on the bridge, and this releases it. A read that moves nothing counts as failed, so
// that no caller can spin on it.
NTSTATUS ReadPiece(AdapterContext* ctx, UCHAR* buffer, ULONG length, ULONG* received) {
  *received = 0;
  NTSTATUS status = ReadDataPipe(ctx, buffer, length, received);
  KeReleaseMutex(&ctx->CommandMutex, FALSE);
  if (NT_SUCCESS(status) && *received == 0) status = STATUS_UNSUCCESSFUL;
  if (*received > length) *received = length;
  ctx->BytesRead += *received;
  return status;
}

// Fills CaptureBuffer with `want` bytes in transfer-sized reads; false when the unit is not
// complete (a failed read, a drain request or the device stopping).
bool FillBuffer(AdapterContext* ctx, ULONG want) {
  const ULONG piece = TransferPiece(ctx, want);
  ULONG have = 0;
  while (have < want && ReadFlag(&ctx->DrainRequest) == 0 && Running(ctx)) {
    if (!TakeCommandMutex(ctx)) continue;  // try again, unless a stop came meanwhile
    ULONG received = 0;
    const NTSTATUS status = ReadPiece(ctx, ctx->CaptureBuffer + have, Smaller(want - have, piece),
                                      &received);
    have += received;
    ctx->LastReadFailed = NT_SUCCESS(status) ? 0 : 1;
    if (!NT_SUCCESS(status)) break;
  }
  return have == want;
}

// The trailer's first word, big-endian, as the box sent it: the box appends the trailer after
// its 16-bit swap of the frame, so the check needs no swap.
bool DvTrailerValid(const AdapterContext* ctx, ULONG payload) {
  ULONG word = 0;
  SwapBytes32(ctx->CaptureBuffer + payload, &word, sizeof(word));
  return word == kDvTrailerMagic;
}

void CopyPayload(const AdapterContext* ctx, UCHAR* to, ULONG payload) {
  if (ctx->SwapData != 1) {
    RtlCopyMemory(to, ctx->CaptureBuffer, payload);
    return;
  }
  const ULONG swapped = SwapBytes16(ctx->CaptureBuffer, to, payload);
  if (swapped < payload) to[swapped] = ctx->CaptureBuffer[swapped];  // odd last byte
}

// False when the request was too small and its unit is lost.
bool Deliver(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb, ULONG payload,
             bool discontinuity) {
  PKSSTREAM_HEADER header = srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
  if (header == nullptr || header->Data == nullptr || header->FrameExtent < payload) {
    if (header != nullptr) header->DataUsed = 0;
    srb->ActualBytesTransferred = 0;
    srb->Status = STATUS_CANCELLED;
    CompleteStreamRequest(srb);
    return false;
  }
  CopyPayload(ctx, static_cast<UCHAR*>(header->Data), payload);
  header->DataUsed = payload;
  if (IsDv(ctx)) {
    StampDvFrame(srb);
  } else if (discontinuity) {
    header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
  }
  srb->ActualBytesTransferred = payload;
  srb->Status = STATUS_SUCCESS;
  CompleteStreamRequest(srb);
  return true;
}

// What the reads learn of a failed query: that the box has gone, when it has, so that a
// client can tell a removed device from a read that failed.
NTSTATUS ReadFailureStatus(const AdapterContext* ctx, NTSTATUS status) {
  if (status == STATUS_DEVICE_NOT_CONNECTED || ReadFlag(&ctx->DeviceRemoved) != 0)
    return STATUS_DEVICE_NOT_CONNECTED;
  return STATUS_UNSUCCESSFUL;
}

// One unit from the box into the next waiting read request. `gap` is set while MPEG data has
// been lost since the last delivered request (a unit cut short or one nobody waited for).
void CaptureTurn(AdapterContext* ctx, bool* gap) {
  SrbQueue* queue = CaptureQueue(ctx);
  if (ctx->BytesRead == 0 || ctx->LastReadFailed != 0) {
    ULONG backlog = 0;
    BOOLEAN stillCapturing = TRUE;
    const NTSTATUS status = QueryCaptureBacklog(ctx, &backlog, &stillCapturing);
    if (!NT_SUCCESS(status)) {
      SrbQueueFlush(queue, ReadFailureStatus(ctx, status));
      WaitMs(5);
      return;
    }
    if (backlog == 0) {
      WaitMs(5);
      return;
    }
  }

  const ULONG unit = CaptureUnit(ctx);
  if (ctx->CaptureBuffer == nullptr || ctx->CaptureBufferSize < unit) {
    SrbQueueFlush(queue, STATUS_UNSUCCESSFUL);
    WaitMs(5);
    return;
  }
  // The box's DV units lie back to back from the capture start: after a unit cut short, the
  // rest of it is read away first, so that the next unit starts on a frame again.
  if (IsDv(ctx) && ctx->BytesRead % unit != 0) {
    if (FillBuffer(ctx, unit - static_cast<ULONG>(ctx->BytesRead % unit))) ++ctx->DvFrameNumber;
    return;
  }

  const bool discontinuity = ctx->LastReadFailed != 0 || *gap;
  if (!FillBuffer(ctx, unit)) {
    *gap = true;
    return;
  }
  ULONG payload = unit;
  if (IsDv(ctx)) {
    ++ctx->DvFrameNumber;
    payload = Is625Line(ctx, true) ? kDvFrame625 : kDvFrame525;
    if (!DvTrailerValid(ctx, payload)) return;
  }
  PHW_STREAM_REQUEST_BLOCK srb = nullptr;
  if (SrbQueueNext(queue, &srb) == 0) {  // nobody waits: the unit is dropped
    *gap = true;
    return;
  }
  // A request too small loses its unit as well.
  *gap = !Deliver(ctx, srb, payload, discontinuity);
}

void SetCaptureIndicator(AdapterContext* ctx, ULONG on) {
  if (ctx->Board != nullptr) BoardSetCaptureIndicator(ctx->Board, on);
}

// CMD_CAPTURE_STOP; when the box does not take it, an encoder stop, which ends the capture
// too. The capture stop's status; BoxStopStatus fails only when neither went through.
NTSTATUS TellBoxToStop(AdapterContext* ctx) {
  const NTSTATUS status = StopCapture(ctx, FALSE);
  ctx->BoxStopStatus =
      NT_SUCCESS(status) || NT_SUCCESS(StopEncoder(ctx, TRUE)) ? STATUS_SUCCESS : status;
  return status;
}

void AnswerDrain(AdapterContext* ctx) {
  WriteFlag(&ctx->DrainRequest, 0);
  KeSetEvent(&ctx->DrainDoneEvent, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS QueryCaptureBacklog(AdapterContext* ctx, ULONG* backlog, BOOLEAN* stillCapturing) {
  ULONG words[6] = {};
  const NTSTATUS status = QueryStreamCounters(ctx, words);
  if (!NT_SUCCESS(status)) return status;
  const ULONGLONG produced = (static_cast<ULONGLONG>(words[1]) << 32 | words[0]) +
                             (static_cast<ULONGLONG>(words[3]) << 32 | words[2]);
  const ULONGLONG left = produced >= ctx->BytesRead ? produced - ctx->BytesRead : 0;
  // Saturated rather than cut to 32 bits, which could read a large backlog as none.
  *backlog = left > 0xFFFFFFFFULL ? 0xFFFFFFFFUL : static_cast<ULONG>(left);
  *stillCapturing = words[4] == 0 ? TRUE : FALSE;
  return status;
}

NTSTATUS DrainCapture(AdapterContext* ctx) {
  NTSTATUS status = TellBoxToStop(ctx);
  if (!NT_SUCCESS(status)) return status;
  const ULONG piece = TransferPiece(ctx, CaptureUnit(ctx));
  if (ctx->CaptureBuffer == nullptr || ctx->CaptureBufferSize < piece) return STATUS_UNSUCCESSFUL;

  // Bounded: a box that never reports its capture stopped, or keeps producing, must not hold
  // the thread past the device's stop.
  const ULONGLONG deadline = KeQueryInterruptTime() + kDrainLimit;
  auto inTime = [&] { return Running(ctx) && KeQueryInterruptTime() < deadline; };
  while (inTime()) {
    ULONG backlog = 0;
    BOOLEAN stillCapturing = TRUE;
    status = QueryCaptureBacklog(ctx, &backlog, &stillCapturing);
    if (!NT_SUCCESS(status)) return status;
    if (backlog == 0 && !stillCapturing) return STATUS_SUCCESS;
    ULONG failures = 0;
    while (backlog > 0 && inTime()) {
      ULONG received = 0;
      const NTSTATUS read =
          TakeCommandMutex(ctx)
              ? ReadPiece(ctx, ctx->CaptureBuffer, Smaller(backlog, piece), &received)
              : STATUS_UNSUCCESSFUL;
      if (!NT_SUCCESS(read)) {
        if (++failures == kDrainReadAttempts) return STATUS_UNSUCCESSFUL;
        continue;
      }
      failures = 0;
      backlog -= Smaller(received, backlog);
    }
    WaitMs(1);
  }
  return Running(ctx) ? STATUS_IO_TIMEOUT : STATUS_CANCELLED;
}

NTSTATUS StopBoxAgain(AdapterContext* ctx) {
  if (!NT_SUCCESS(ctx->BoxStopStatus)) TellBoxToStop(ctx);
  return ctx->BoxStopStatus;
}

void StampDvFrame(PHW_STREAM_REQUEST_BLOCK srb) {
  const auto* ctx = static_cast<const AdapterContext*>(srb->HwDeviceExtension);
  PKSSTREAM_HEADER header = srb->NumberOfBuffers != 0 ? srb->CommandData.DataBufferArray : nullptr;
  if (header == nullptr) return;
  const LONGLONG duration = Is625Line(ctx, true) ? kDvDuration625 : kDvDuration525;
  // 64 bits: a 32-bit product passes its range after about seven minutes of NTSC frames.
  header->PresentationTime.Time = static_cast<LONGLONG>(ctx->DvFrameNumber) * duration;
  header->PresentationTime.Numerator = 1;
  header->PresentationTime.Denominator = 1;
  header->Duration = duration;
  header->OptionsFlags = KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT |
                         KSSTREAM_HEADER_OPTIONSF_TIMEVALID |
                         KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
}

void CaptureReadThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  if (ctx->Wdm110 != 0) KeSetPriorityThread(KeGetCurrentThread(), kCapturePriority);
  bool gap = false;
  while (Running(ctx)) {
    if (ReadFlag(&ctx->CaptureRunning) == 0 || ReadFlag(&ctx->Transcoding) != 0) {
      gap = false;  // a new capture starts clean
      SetCaptureIndicator(ctx, 0);
      IdleWait(ctx, &ctx->CaptureWakeEvent);  // a capture start or a conversion's end wakes it
      continue;
    }
    SetCaptureIndicator(ctx, 1);
    if (ReadFlag(&ctx->DrainRequest) != 0) {
      DrainCapture(ctx);  // the hand-shake ends whatever the drain met; BoxStopStatus tells
      WriteFlag(&ctx->CaptureRunning, 0);
      AnswerDrain(ctx);
      continue;
    }
    CaptureTurn(ctx, &gap);
  }
  if (ReadFlag(&ctx->DrainRequest) != 0) AnswerDrain(ctx);
  if (ctx->Wdm110 != 0) PsTerminateSystemThread(STATUS_SUCCESS);
}
