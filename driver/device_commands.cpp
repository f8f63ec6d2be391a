/*
 * Builds command blocks for the box and sends them, mostly through Simple, which fills in the
 * code, the response flag, the argument count and up to two words. StartEncoder and
 * SetOperatingMode prepare their own blocks because they repeat the same one on failure. Around
 * the plain commands lie a few rules of timing and size: captures are spaced by tick counts kept
 * in the adapter context, encoder rates are fitted to a bit budget, and threads are put to sleep
 * and woken through the context's events.
 */
#include "driver/device_commands.h"

#include "driver/registry_config.h"

namespace {

// The encoder's total bit budget per stream type and bus.
constexpr ULONG kMpeg1Budget = 4'300'000;
constexpr ULONG kMpeg2BudgetHighSpeed = 9'800'000;
constexpr ULONG kMpeg2BudgetFullSpeed = 7'300'000;
// Added to the demand in FitBitBudget when the audio format word is 2.
constexpr ULONG kAc3Overhead = 20'000;
// Lowest video bit rates of the stream types: where the budget leaves less, the encoder still
// gets a rate it can run with.
constexpr ULONG kMpeg1MinBitRate = 1'000'000;
constexpr ULONG kMpeg2MinBitRate = 2'000'000;

constexpr ULONG kEncoderTries = 3;
// The pause follows every failed try, the last one too: three failures add 3 x 200 ms = 0.6 s to
// the time the commands take.
constexpr ULONGLONG kEncoderRetryPauseUs = 200'000;
// SetOperatingMode does not pause between tries; it stops the encoder instead.
constexpr ULONG kModeTries = 3;
// Minimum time between a capture start and the stop that follows, and the reverse.
constexpr ULONGLONG kCaptureSpacingMs = 1100;

constexpr ULONG kStandardOptionPalM = 9;
constexpr ULONG kStandardOptionNone = 0;
constexpr LONG kSource1394 = 4;

// The whole block is cleared first, since all of it is sent and stale stack contents would
// otherwise go out in the unused words.
void Prepare(CommandBlock* block, ULONG code, ULONG response, ULONG argCount) {
  RtlZeroMemory(block, sizeof(*block));
  block->Code = code;
  block->ResponseExpected = response;
  block->ArgCount = argCount;
}

// Sends the full kCommandBlockSize whatever ArgCount says. StartEncoder and SendDeviceValue depend
// on this, as they place words beyond their count.
NTSTATUS Send(AdapterContext* ctx, const CommandBlock* block, CommandBlock* response = nullptr) {
  return SendCommand(ctx, block, kCommandBlockSize, response, nullptr);
}

// A command with up to two argument words and, optionally, its response.
NTSTATUS Simple(AdapterContext* ctx, ULONG code, ULONG response, ULONG argCount, ULONG a0 = 0,
                ULONG a1 = 0, CommandBlock* answer = nullptr) {
  CommandBlock block;
  Prepare(&block, code, response, argCount);
  // Both words are stored even when argCount is smaller, so a value can travel outside the count.
  block.Args[0] = a0;
  block.Args[1] = a1;
  return Send(ctx, &block, answer);
}

// Clock ticks, not milliseconds; KeepSpacing converts them with the system's time increment.
ULONGLONG NowTicks() {
  LARGE_INTEGER ticks;
  KeQueryTickCount(&ticks);
  return static_cast<ULONGLONG>(ticks.QuadPart);
}

// Waits until `spacingMs` have passed since the tick count `since`.
void KeepSpacing(ULONGLONG since) {
  // If no time seems to have passed, the full spacing is waited. With an increment of 156,250
  // units of 100 ns, 32 ticks are 500 ms, which leaves 600 ms to sleep.
  const ULONGLONG now = NowTicks();
  // 64 bits: ticks times the increment overflow 32 bits after a few minutes.
  const ULONGLONG elapsedMs = now > since ? (now - since) * KeQueryTimeIncrement() / 10'000 : 0;
  if (elapsedMs < kCaptureSpacingMs) DelayMicroseconds((kCaptureSpacingMs - elapsedMs) * 1000);
}

// Takes the part of the demand above the stream's budget off the bit rates of the block.
void FitBitBudget(const AdapterContext* ctx, CommandBlock* block) {
  // The word numbers follow the layout in StartEncoder: 0 stream type, 5 bit rate, 6 audio bit
  // rate, 11 peak bit rate, 12 audio format. A change there must be made here too.
  const ULONG streamType = block->Args[0];
  // Other stream types, such as the DV type 5, have no budget and pass unchanged.
  if (streamType != 1 && streamType != 2) return;
  const ULONG budget = streamType == 1  ? kMpeg1Budget
                       : ctx->HighSpeed ? kMpeg2BudgetHighSpeed
                                        : kMpeg2BudgetFullSpeed;
  ULONG& bitRate = block->Args[5];
  ULONG& peak = block->Args[11];
  const bool peakIsDemand = peak > bitRate;
  // A peak above the bit rate counts alone; otherwise video and audio are added, in 64 bits so the
  // sum cannot wrap. Type 1 with 4,200,000 video, 224,000 audio and no peak demands 4,424,000,
  // which is 124,000 too much, so the bit rate becomes 4,076,000.
  ULONGLONG demand = peakIsDemand ? peak : static_cast<ULONGLONG>(bitRate) + block->Args[6];
  if (block->Args[12] == 2) demand += kAc3Overhead;
  if (demand <= budget) return;
  const ULONGLONG excess = demand - budget;
  // With the peak as the demand the excess may be larger than the bit rate itself: the rate
  // then stays at the stream's floor instead of wrapping.
  const ULONG floor = streamType == 1 ? kMpeg1MinBitRate : kMpeg2MinBitRate;
  // Type 2 at full speed with rate 3,000,000, peak 15,000,000 and audio format 0 has an excess of
  // 7,700,000, more than the rate itself, so the rate becomes 2,000,000. A rate already below the
  // floor is kept and not raised.
  bitRate =
      bitRate > excess ? static_cast<ULONG>(bitRate - excess) : (bitRate < floor ? bitRate : floor);
  // The new peak comes out as the budget itself, or as the budget less 20,000 when the audio
  // overhead was added: 7,300,000 or 7,280,000 at full speed.
  if (peakIsDemand) peak = static_cast<ULONG>(peak - excess);  // the peak is above the excess
}

}  // namespace

// A negative interval is relative and counts in units of 100 ns, so 200,000 microseconds become
// -2,000,000. The caller must be allowed to sleep, so not at DISPATCH_LEVEL or above.
void DelayMicroseconds(ULONGLONG us) {
  LARGE_INTEGER interval;
  interval.QuadPart = -static_cast<LONGLONG>(us * 10);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

void IdleWait(AdapterContext* ctx, KEVENT* wake) {
  PVOID objects[2] = {wake, &ctx->StopEvent};
  KWAIT_BLOCK blocks[2];
  // Either event ends the wait and the result is not reported, so the caller has to read its flags
  // again to learn why it woke.
  KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks);
}

// Change the state first and call this afterwards: a thread woken earlier would see the old state
// and go back to sleep. Several sets before a thread waits count as one.
void WakeStreamingThreads(AdapterContext* ctx) {
  KeSetEvent(&ctx->CaptureWakeEvent, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&ctx->PlaybackWakeEvent, IO_NO_INCREMENT, FALSE);
  KeSetEvent(&ctx->TranscodeWakeEvent, IO_NO_INCREMENT, FALSE);
}

// Optionally stops an active encoder, then sends the mode, and for 525-line modes follows with the
// standard option, whose result is then the one returned.
NTSTATUS SetOperatingMode(AdapterContext* ctx, ULONG mode, ULONG is625, BOOLEAN stopFirst) {
  if (stopFirst) {
    ULONG active = 0;
    // If the status query itself fails, the encoder is not stopped here; the stop after a failed
    // mode command still applies.
    if (NT_SUCCESS(QueryEncoderStatus(ctx, &active, nullptr)) && active != 0)
      StopEncoder(ctx, TRUE);
  }
  CommandBlock block;
  Prepare(&block, CMD_SET_MODE, 1, 2);
  block.Args[0] = mode;
  block.Args[1] = is625;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG attempt = 0; attempt < kModeTries; ++attempt) {
    status = Send(ctx, &block);
    if (NT_SUCCESS(status)) break;
    StopEncoder(ctx, TRUE);
  }
  if (!NT_SUCCESS(status) || is625 != 0) return status;
  // The option is sent for every other 525-line standard as well, as 0, so that a PAL-M setting
  // does not outlast a change of standard.
  return SetStandardOption(ctx, ctx->CaptureStandard == KS_AnalogVideo_PAL_M ? kStandardOptionPalM
                                                                             : kStandardOptionNone);
}

// Turns the stored parameters into one configuration block and sends it. It refuses while a
// capture is running, so parameters have to be applied before the start or after the stop.
NTSTATUS StartEncoder(AdapterContext* ctx) {
  if (ReadFlag(&ctx->CaptureRunning) != 0) return STATUS_UNSUCCESSFUL;
  const EncoderParams& p = ctx->Encoder;
  const bool dv = ctx->CaptureStreamType == 5;
  const bool transcoding = ReadFlag(&ctx->Transcoding) != 0;
  const bool source1394 = ctx->SelectedVideoSource == kSource1394;

  CommandBlock block;
  // The box takes fourteen words although the count says twelve.
  Prepare(&block, CMD_ENCODER_CONFIG, 1, 12);
  ULONG* w = block.Args;
  w[0] = ctx->CaptureStreamType;
  w[1] = transcoding || source1394 ? 1 : 0;
  // DV frames have a fixed size of 720 by 576 or 480, so the stored width and height are ignored
  // for stream type 5.
  w[2] = dv ? 720 : static_cast<ULONG>(p.Width);
  w[3] = dv ? (Is625Line(ctx, true) ? 576 : 480) : static_cast<ULONG>(p.Height);
  w[4] = static_cast<ULONG>(p.VbrEnabled);
  w[5] = static_cast<ULONG>(p.BitRate);
  w[6] = static_cast<ULONG>(p.AudioBitRate);
  // An unset rate becomes 48000. For DV that does not come from 1394, only 32000 and 48000 are
  // kept: 44100 turns into 48000 there, but goes through unchanged for other stream types.
  ULONG sampleRate = p.SampleRate == 0 ? 48000 : static_cast<ULONG>(p.SampleRate);
  if (dv && !source1394 && sampleRate != 32000 && sampleRate != 48000) sampleRate = 48000;
  w[7] = sampleRate;
  w[8] = static_cast<ULONG>(p.IntraPictDistance);
  w[9] = static_cast<ULONG>(p.ReferencePictDistance);
  w[10] = static_cast<ULONG>(p.ClosedGopFreq);
  w[11] = static_cast<ULONG>(p.PeakBitRate);
  w[12] = static_cast<ULONG>(p.AudioFormat);
  w[13] = transcoding && ctx->ConvertNoPreview != 0 ? 1 : 0;
  // Needs all the words above filled in, and runs before the audio format is switched below, so
  // that format 0 is not charged the AC-3 overhead.
  FitBitBudget(ctx, &block);

  // The encoder takes Layer II only after it has been configured for AC-3 once.
  if (w[12] == 0) {
    w[12] = 2;
    // The result of this preparatory send is ignored; the tries below decide whether the
    // configuration succeeded.
    Send(ctx, &block);
    w[12] = 0;
  }
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG attempt = 0; attempt < kEncoderTries; ++attempt) {
    status = Send(ctx, &block);
    if (NT_SUCCESS(status)) break;
    DelayMicroseconds(kEncoderRetryPauseUs);
  }
  return status;
}

NTSTATUS SetPlaybackFormat(AdapterContext* ctx, ULONG bitRate, ULONG streamType) {
  // The words go out with the stream type first, the reverse of the parameter order.
  return Simple(ctx, CMD_PLAYBACK_FORMAT, 1, 2, streamType, bitRate);
}

// Waits out the spacing since the last stop. The start tick is taken before the command is sent,
// so a failed start also delays the next stop.
NTSTATUS StartCapture(AdapterContext* ctx) {
  KeepSpacing(ctx->LastCaptureStopTick);
  ctx->LastCaptureStartTick = NowTicks();
  ctx->BytesRead = 0;
  return Simple(ctx, CMD_CAPTURE_START, 1, 0);
}

NTSTATUS StopCapture(AdapterContext* ctx, BOOLEAN flag) {
  KeepSpacing(ctx->LastCaptureStartTick);
  ctx->LastCaptureStopTick = NowTicks();
  // With the flag set the command carries one argument of 1; without it, it carries none.
  return flag ? Simple(ctx, CMD_CAPTURE_STOP, 1, 1, 1) : Simple(ctx, CMD_CAPTURE_STOP, 1, 0);
}

NTSTATUS StartPlay(AdapterContext* ctx) { return Simple(ctx, CMD_PLAY, 1, 0); }

// The 64-bit byte count is split low word first: 0x100000002 goes out as 2, then 1. The result
// pointer may be null.
NTSTATUS SendEndOfData(AdapterContext* ctx, ULONG* result) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_END_OF_DATA, 1, 2, static_cast<ULONG>(ctx->BytesWritten),
                           static_cast<ULONG>(ctx->BytesWritten >> 32), &response);
  if (NT_SUCCESS(status) && result != nullptr) *result = response.Args[0];
  return status;
}

NTSTATUS PausePlay(AdapterContext* ctx) { return Simple(ctx, CMD_PAUSE, 1, 0); }

NTSTATUS ResumePlay(AdapterContext* ctx) { return Simple(ctx, CMD_RESUME, 1, 0); }

NTSTATUS SetTransferSize(AdapterContext* ctx, ULONG size) {
  return Simple(ctx, CMD_TRANSFER_SIZE, 1, 1, size);
}

NTSTATUS QueryStreamCounters(AdapterContext* ctx, ULONG words[6]) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_STREAM_COUNTERS, 1, 0, 0, 0, &response);
  if (NT_SUCCESS(status))
    for (ULONG i = 0; i < 6; ++i) words[i] = response.Args[i];
  return status;
}

NTSTATUS QueryPlayPosition(AdapterContext* ctx, ULONG* value) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_PLAY_POSITION, 1, 0, 0, 0, &response);
  if (NT_SUCCESS(status)) *value = response.Args[0];
  return status;
}

// The clock arrives high word first, the opposite of the byte counts sent above: answer words 1
// and 2 give 0x100000002.
NTSTATUS QueryDeviceClock(AdapterContext* ctx, ULONGLONG* value) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_DEVICE_CLOCK, 1, 0, 0, 0, &response);
  if (NT_SUCCESS(status))
    *value = (static_cast<ULONGLONG>(response.Args[0]) << 32) | response.Args[1];
  return status;
}

// Fails for an answer that arrived but reports a state outside 1 to 3, such as 0 or 4. A caller's
// block still holds that answer, so the state can be inspected despite the failure.
NTSTATUS QueryFirmwareState(AdapterContext* ctx, CommandBlock* response) {
  CommandBlock own;
  CommandBlock* answer = response != nullptr ? response : &own;
  NTSTATUS status = Simple(ctx, CMD_FIRMWARE_STATE, 1, 0, 0, 0, answer);
  if (!NT_SUCCESS(status)) return status;
  const ULONG state = answer->Args[0];
  return state >= 1 && state <= 3 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Sends the same two words as SendEndOfData, under a different command code.
NTSTATUS SendStreamEnd(AdapterContext* ctx, ULONG* result) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_STREAM_END, 1, 2, static_cast<ULONG>(ctx->BytesWritten),
                           static_cast<ULONG>(ctx->BytesWritten >> 32), &response);
  if (NT_SUCCESS(status) && result != nullptr) *result = response.Args[0];
  return status;
}

NTSTATUS QueryDeviceInfo(AdapterContext* ctx, ULONG* w0, ULONG* w1, ULONG* w2, ULONG* w3) {
  CommandBlock response;
  NTSTATUS status = Simple(ctx, CMD_DEVICE_INFO, 1, 0, 0, 0, &response);
  if (!NT_SUCCESS(status)) return status;
  ULONG* out[4] = {w0, w1, w2, w3};
  // A null pointer skips its word, so callers can ask for just the words they need.
  for (ULONG i = 0; i < 4; ++i)
    if (out[i] != nullptr) *out[i] = response.Args[i];
  return status;
}

NTSTATUS SendDeviceValue(AdapterContext* ctx, ULONG value) {
  // The value travels in the first argument word although the count is 0.
  return Simple(ctx, CMD_DEVICE_VALUE, 1, 0, value);
}

NTSTATUS QueryEncoderStatus(AdapterContext* ctx, ULONG* active, ULONG* status) {
  CommandBlock response;
  NTSTATUS result = Simple(ctx, CMD_ENCODER_STATUS, 1, 0, 0, 0, &response);
  if (NT_SUCCESS(result)) {
    // The answer's order is the reverse of the parameters: word 1 is the active flag, word 0 the
    // status.
    if (active != nullptr) *active = response.Args[1];
    if (status != nullptr) *status = response.Args[0];
  }
  return result;
}

// Without wait, the block is sent with its response flag at 0, so the result says nothing about an
// answer from the encoder.
NTSTATUS StopEncoder(AdapterContext* ctx, BOOLEAN wait) {
  return Simple(ctx, CMD_ENCODER_STOP, wait ? 1 : 0, 0);
}

NTSTATUS AnnounceTransfer(AdapterContext* ctx, ULONG size, ULONG flag) {
  // The flag travels before the size, unlike in the parameter list.
  return Simple(ctx, CMD_TRANSFER_ANNOUNCE, 0, 2, flag, size);
}

NTSTATUS SetStandardOption(AdapterContext* ctx, ULONG value) {
  return Simple(ctx, CMD_STANDARD_OPTION, 0, 1, value);
}

NTSTATUS BeginFirmwareDownload(AdapterContext* ctx, ULONG totalSize, ULONG chunkSize) {
  return Simple(ctx, CMD_FW_DOWNLOAD_BEGIN, 1, 2, totalSize, chunkSize);
}

NTSTATUS EndFirmwareDownload(AdapterContext* ctx, ULONG sum, CommandBlock* response) {
  // Just the low 16 bits of the sum are sent: 0x12345 becomes 0x2345.
  return Simple(ctx, CMD_FW_DOWNLOAD_END, 1, 1, sum & 0xFFFF, 0, response);
}

NTSTATUS ForceFirmwareReload(AdapterContext* ctx) { return Simple(ctx, CMD_FW_FORCE_RELOAD, 1, 0); }

NTSTATUS SetDeviceParameter(AdapterContext* ctx, ULONG id, ULONG value) {
  return Simple(ctx, CMD_SET_PARAMETER, 1, 2, id, value);
}
