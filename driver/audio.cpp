/*
 * Keeps audio settings in the adapter context and turns them into codec register writes over I2C.
 * InitAudioSources loads the slots from the registry and resolves the selected code to the active
 * slot; the volume functions then read or change that slot and send its levels, and
 * WriteAudioSources stores them back. Selecting a source changes only this state, so
 * ApplyAudioVolume has to follow before the codec hears of it. On boards with features, the board
 * control decides separately whether the codec is audible: input and playback share one reference
 * count, and its changes end in SetCodecMute.
 */
#include "driver/audio.h"

#include "driver/adapter.h"
#include "driver/decoder.h"
#include "driver/device_commands.h"
#include "driver/i2c.h"
#include "driver/registry_config.h"

// The kind is part of the key, because numbers repeat between kinds: 1 is the tuner as an audio
// type but CS5332 as a device type. A new entry also needs kAudioSourceNameCount raised.
const SourceNameEntry AudioSourceNames[kAudioSourceNameCount] = {
    {u"LineIn", AudioTypeLineIn, NameKindAudioType},
    {u"Tuner", AudioTypeTuner, NameKindAudioType},
    {u"DV", AudioTypeDv, NameKindAudioType},
    {u"CS5332", 1, NameKindDeviceType},
    {u"1394", 2, NameKindDeviceType},
};

namespace {

constexpr PCWSTR kAudioSourcePrefix = u"AUDIOSOURCE";
// Level used for a missing registry volume and when no source is active; it gives attenuation 255
// - 96 = 159.
constexpr LONG kDefaultVolume = 96;

enum : UCHAR {
  CodecRate = 0x02,
  CodecControl = 0x03,
  CodecMute = 0x04,
  CodecAttenuationA = 0x05,
  CodecAttenuationB = 0x06,
  CodecInit = 0x08,
};
constexpr UCHAR kMuteBits = 0x18;  // bits 4:3

// Device parameters of the board.
constexpr ULONG kParamCodecReset = 4;
constexpr ULONG kParamTranscodeIndicator = 5;
constexpr ULONG kParamCaptureIndicator = 40;
constexpr ULONG kParamInputIndicator = 41;

NTSTATUS CodecRead(AdapterContext* ctx, UCHAR reg, UCHAR* value) {
  return I2cReadRegisters(ctx, kCodecAddress, reg, 1, value);
}
NTSTATUS CodecWrite(AdapterContext* ctx, UCHAR reg, UCHAR value) {
  return I2cWriteRegister(ctx, kCodecAddress, reg, value);
}

// Gives a pointer into the context, or null when no source is active (index -1) or the index lies
// outside the filled slots. Callers must handle the null.
AudioSourceConfig* ActiveAudioSlot(AdapterContext* ctx) {
  const LONG i = ctx->ActiveAudioIndex;
  if (i < 0 || i >= ctx->AudioSourceCount || i >= static_cast<LONG>(kAudioSourceSlots)) return nullptr;
  return &ctx->AudioSources[i];
}

// The lowest slot wins when several carry the same code; -1 means none does.
LONG FindAudioSource(const AdapterContext* ctx, LONG code) {
  for (LONG i = 0; i < ctx->AudioSourceCount && i < static_cast<LONG>(kAudioSourceSlots); ++i) {
    if (ctx->AudioSources[i].SourceCode == code) return i;
  }
  return -1;
}

// The casts keep the bit pattern, so a stored 0xFFFFFFFF comes back as -1 and negative defaults
// survive the trip.
LONG ReadLong(HANDLE key, PCWSTR subKey, PCWSTR name, LONG defaultValue) {
  return static_cast<LONG>(ReadRegistryDword(subKey, name, static_cast<ULONG>(defaultValue), key));
}

// The shared pattern of the indicators: send a changed state as its device parameter.
NTSTATUS SetIndicator(BoardControl* board, ULONG* field, ULONG on, ULONG parameter) {
  // A board without features reports success and sends nothing, so callers need not check the
  // product first. An unchanged state costs no transfer either.
  if (board->Features == 0 || *field == on) return STATUS_SUCCESS;
  *field = on;
  if (board->Adapter == nullptr) return STATUS_UNSUCCESSFUL;
  return SetDeviceParameter(board->Adapter, parameter, on);
}

}  // namespace

LONG LookupAudioName(PCWSTR name, LONG kind) {
  return LookupName(AudioSourceNames, kAudioSourceNameCount, name, kind);
}

NTSTATUS AudioCodecInit(AdapterContext* ctx) {
  // A box whose firmware was already running keeps its codec as it was.
  if (ctx->FirmwareAlreadyRunning != 0) return STATUS_SUCCESS;
  // The reset line goes to 0 and back to 1 before the first register write; the sequence below,
  // the rate and the unmute then build on the reset codec in that order.
  SetDeviceParameter(ctx, kParamCodecReset, 0);
  SetDeviceParameter(ctx, kParamCodecReset, 1);
  static constexpr UCHAR kInitSequence[][2] = {
      {CodecInit, 0x80}, {CodecInit, 0xC0}, {CodecInit, 0x40}, {CodecMute, 0x00}};
  for (const auto& w : kInitSequence) {
    NTSTATUS status = CodecWrite(ctx, w[0], w[1]);
    if (!NT_SUCCESS(status)) return status;
  }
  NTSTATUS status = SetCodecRate(ctx, 48000);
  if (!NT_SUCCESS(status)) return status;
  // The sequence has already written 0 to the mute register, so this normally ends after its read
  // without another write.
  return SetCodecMute(ctx, 0);
}

// Levels are volumes (255 loudest) while the codec takes attenuation, hence the subtraction below:
// 255 becomes 0, 96 becomes 159 and 0 becomes 255.
NTSTATUS SetCodecVolume(AdapterContext* ctx, LONG left, LONG right) {
  left = ClampValue(left, 0, kAudioLevelMax);
  right = ClampValue(right, 0, kAudioLevelMax);
  UCHAR control = 0;
  NTSTATUS status = CodecRead(ctx, CodecControl, &control);
  if (!NT_SUCCESS(status)) return status;
  // Bits 6:5 must be clear before the levels are written; the other control bits keep their
  // values, and the write is skipped when both are already clear.
  if ((control & 0x60) != 0) {
    status = CodecWrite(ctx, CodecControl, static_cast<UCHAR>(control & ~0x60));
    if (!NT_SUCCESS(status)) return status;
  }
  const UCHAR attenuation[2] = {static_cast<UCHAR>(kAudioLevelMax - left),
                                static_cast<UCHAR>(kAudioLevelMax - right)};
  status = I2cWriteRegisters(ctx, kCodecAddress, CodecAttenuationA, 2, attenuation);
  if (!NT_SUCCESS(status)) return status;
  return I2cWriteRegisters(ctx, kCodecAddress, CodecAttenuationB, 2, attenuation);
}

NTSTATUS SetCodecMute(AdapterContext* ctx, ULONG mute) {
  UCHAR value = 0;
  NTSTATUS status = CodecRead(ctx, CodecMute, &value);
  if (!NT_SUCCESS(status)) return status;
  // Bit 7 is left out of the value written back. With 0x80 read, muting writes 0x18; with 0x18
  // read, unmuting writes 0x00.
  value &= 0x7F;
  if (mute != 0) {
    // Both bits must be set to count as muted, so a register with only one of them set is still
    // written.
    if ((value & kMuteBits) == kMuteBits) return STATUS_SUCCESS;
    value |= kMuteBits;
  } else {
    if ((value & kMuteBits) == 0) return STATUS_SUCCESS;
    value &= static_cast<UCHAR>(~kMuteBits);
  }
  return CodecWrite(ctx, CodecMute, value);
}

NTSTATUS SetCodecRate(AdapterContext* ctx, ULONG) {
  // The codec runs at 48 kHz whatever is asked.
  UCHAR value = 0;
  NTSTATUS status = CodecRead(ctx, CodecRate, &value);
  if (NT_SUCCESS(status)) status = CodecWrite(ctx, CodecRate, 0x11);
  if (NT_SUCCESS(status)) status = CodecRead(ctx, CodecRate, &value);
  return status;
}

// Fills one slot from its sub-key; slot 0 reads number 1. SourceCode is left alone, since
// InitAudioSources derives it from AudioType.
NTSTATUS ReadAudioSource(AdapterContext*, HANDLE driverKey, AudioSourceConfig* slot, LONG i) {
  if (slot == nullptr || i < 0 || i >= static_cast<LONG>(kAudioSourceSlots)) {
    return STATUS_INVALID_PARAMETER;
  }
  WCHAR subKey[kSourceKeyChars];
  SourceKeyName(kAudioSourcePrefix, static_cast<ULONG>(i) + 1, subKey);
  ReadSourceDisplayName(driverKey, subKey, slot->SourceName);
  slot->DeviceType = ReadSourceCode(driverKey, subKey, u"DeviceType", u"", AudioSourceNames,
                                    kAudioSourceNameCount, NameKindDeviceType);
  slot->AudioType = ReadSourceCode(driverKey, subKey, u"AudioType", u"LineIn", AudioSourceNames,
                                   kAudioSourceNameCount, NameKindAudioType);
  slot->LeftGain = ReadLong(driverKey, subKey, u"LeftGain", 0);
  slot->RightGain = ReadLong(driverKey, subKey, u"RightGain", 0);
  // Volumes are clamped on reading, so a stored 300 becomes 255 and -5 becomes 0; the gains are
  // kept as stored.
  slot->LeftVolume = ClampValue(ReadLong(driverKey, subKey, u"LeftVolume", kDefaultVolume), 0, kAudioLevelMax);
  slot->RightVolume = ClampValue(ReadLong(driverKey, subKey, u"RightVolume", kDefaultVolume), 0, kAudioLevelMax);
  slot->InputSource = ReadLong(driverKey, subKey, u"InputSource", 0);
  return STATUS_SUCCESS;
}

NTSTATUS InitAudioSources(AdapterContext* ctx, HANDLE driverKey) {
  ctx->AudioSourceCount = 0;
  for (LONG i = 0; i < static_cast<LONG>(kAudioSourceSlots); ++i) {
    AudioSourceConfig* slot = &ctx->AudioSources[i];
    RtlZeroMemory(slot, sizeof(*slot));
    // A tuner or unknown audio type keeps -1, which no selection can match because the selected
    // code is clamped to 1..3.
    slot->SourceCode = -1;
    ReadAudioSource(ctx, driverKey, slot, i);
    if (slot->AudioType == AudioTypeLineIn) slot->SourceCode = AudioSourceLineIn;
    else if (slot->AudioType == AudioTypeDv) slot->SourceCode = AudioSourceDv;
    ++ctx->AudioSourceCount;
  }
  const LONG selected = ReadLong(driverKey, nullptr, u"SelectAudioSource", 1);
  ctx->SelectedAudioSource = ClampValue(selected, 1, 3);
  // With three line-in slots, code 1 gives index 0. Code 2 belongs to no slot, so it gives -1 and
  // the default level applies.
  ctx->ActiveAudioIndex = FindAudioSource(ctx, ctx->SelectedAudioSource);
  return STATUS_SUCCESS;
}

NTSTATUS WriteAudioSources(AdapterContext* ctx, HANDLE driverKey) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  if (ctx->SelectedAudioSource >= 1 && ctx->SelectedAudioSource <= 3) {
    status = WriteRegistryDword(nullptr, u"SelectAudioSource",
                                static_cast<ULONG>(ctx->SelectedAudioSource), driverKey);
  }
  for (LONG i = 0; i < ctx->AudioSourceCount && i < static_cast<LONG>(kAudioSourceSlots); ++i) {
    const AudioSourceConfig* slot = &ctx->AudioSources[i];
    WCHAR subKey[kSourceKeyChars];
    SourceKeyName(kAudioSourcePrefix, static_cast<ULONG>(i) + 1, subKey);
    // The values and the names below are paired by position, so both lists must keep the same
    // order.
    const LONG values[] = {slot->LeftGain, slot->RightGain, slot->LeftVolume, slot->RightVolume};
    static constexpr PCWSTR kNames[] = {u"LeftGain", u"RightGain", u"LeftVolume", u"RightVolume"};
    for (ULONG v = 0; v < 4; ++v) {
      status = WriteRegistryDword(subKey, kNames[v], static_cast<ULONG>(values[v]), driverKey);
    }
  }
  return status;
}

NTSTATUS ActivateAudioSource(AdapterContext* ctx, LONG code) {
  const LONG index = FindAudioSource(ctx, code);
  // On a miss the previous selection and active slot stay in force.
  if (index < 0) return STATUS_NO_MATCH;
  ctx->SelectedAudioSource = code;
  ctx->ActiveAudioIndex = index;
  return STATUS_SUCCESS;
}

NTSTATUS ApplyAudioVolume(AdapterContext* ctx) {
  const AudioSourceConfig* slot = ActiveAudioSlot(ctx);
  // With no active source the codec keeps the default level.
  if (slot == nullptr) return SetCodecVolume(ctx, kDefaultVolume, kDefaultVolume);
  return SetCodecVolume(ctx, slot->LeftVolume, slot->RightVolume);
}

LONG AudioVolumeOf(AdapterContext* ctx, ULONG channel) {
  const AudioSourceConfig* slot = ActiveAudioSlot(ctx);
  if (slot == nullptr) return kDefaultVolume;
  return channel == 0 ? slot->LeftVolume : slot->RightVolume;
}

NTSTATUS SetAudioVolume(AdapterContext* ctx, LONG left, LONG right) {
  left = ClampValue(left, 0, kAudioLevelMax);
  right = ClampValue(right, 0, kAudioLevelMax);
  // The slot is updated before the codec is written, with the clamped levels, so it keeps the
  // request even when the transfer fails.
  if (AudioSourceConfig* slot = ActiveAudioSlot(ctx)) {
    slot->LeftVolume = left;
    slot->RightVolume = right;
  }
  return SetCodecVolume(ctx, left, right);
}

NTSTATUS SetAudioMute(AdapterContext* ctx, ULONG mute) { return SetCodecMute(ctx, mute); }

// Zeroing makes the indicators start as off and the audio count as 0, so a first call that turns
// something off is no change and sends nothing. Only the low 16 bits of productId count.
void BoardControlInit(BoardControl* board, ULONG productId, AdapterContext* ctx) {
  RtlZeroMemory(board, sizeof(*board));
  board->ProductId = static_cast<USHORT>(productId);
  board->Adapter = ctx;
  // Per box: another box of the family on the same driver keeps its own answer.
  board->Features = board->ProductId == kBoardFeaturesProductId ? 1 : 0;
}

BoardControl* BoardControlAllocate(ULONG productId, AdapterContext* ctx) {
  auto* board = static_cast<BoardControl*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(BoardControl), kDriverPoolTag));
  if (board != nullptr) BoardControlInit(board, productId, ctx);
  return board;
}

// Accepts null; the tag must be the one used by BoardControlAllocate.
void BoardControlFree(BoardControl* board) {
  if (board != nullptr) ExFreePoolWithTag(board, kDriverPoolTag);
}

NTSTATUS BoardSetCaptureIndicator(BoardControl* board, ULONG on) {
  return SetIndicator(board, &board->CaptureIndicator, on, kParamCaptureIndicator);
}

NTSTATUS BoardSetTranscodeIndicator(BoardControl* board, ULONG on) {
  return SetIndicator(board, &board->TranscodeIndicator, on, kParamTranscodeIndicator);
}

// Does not go through SetIndicator because the audio reference has to change between storing the
// state and sending it. Callers should keep `on` to 0 or 1: a step from 1 to 2 counts as a change
// and would take a second reference.
NTSTATUS BoardSetInputIndicator(BoardControl* board, ULONG on) {
  if (board->Features == 0 || board->InputIndicator == on) return STATUS_SUCCESS;
  board->InputIndicator = on;
  if (board->Adapter == nullptr) return STATUS_UNSUCCESSFUL;
  BoardAudioOnRef(board, on == 0 ? 1 : 0);
  return SetDeviceParameter(board->Adapter, kParamInputIndicator, on);
}

// The codec is muted only when the last user lets go. Input on and playback on raise the count to
// 2; input off lowers it to 1 and the sound stays; playback off reaches 0 and mutes.
NTSTATUS BoardAudioOnRef(BoardControl* board, ULONG release) {
  if (board->Adapter == nullptr) return STATUS_UNSUCCESSFUL;
  if (release == 0) {
    InterlockedIncrement(&board->AudioOnCount);
    return SetCodecMute(board->Adapter, 0);
  }
  // A release without a reference leaves the count at 0 instead of wrapping it.
  for (;;) {
    const LONG count = ReadFlag(&board->AudioOnCount);
    if (count <= 0) return STATUS_SUCCESS;
    // The exchange succeeds only if the count is still the one read; otherwise another thread
    // changed it and the loop reads again. Thus exactly one caller sees the step from 1 to 0.
    if (InterlockedCompareExchange(&board->AudioOnCount, count - 1, count) == count) {
      return count == 1 ? SetCodecMute(board->Adapter, 1) : STATUS_SUCCESS;
    }
  }
}

NTSTATUS BoardSetPlaybackAudio(BoardControl* board, ULONG on) {
  // The comparison pairs each reference with one release: repeated calls with the same state must
  // not move the shared count.
  if (board->Features == 0 || board->PlaybackAudio == on) return STATUS_SUCCESS;
  board->PlaybackAudio = on;
  if (board->Adapter == nullptr) return STATUS_UNSUCCESSFUL;
  BoardAudioOnRef(board, on == 0 ? 1 : 0);
  return STATUS_SUCCESS;
}
