/*
 * Loads the box's source records from the driver key, turning registry names into codes through
 * VideoSourceNames, and writes them back through the same table. InitVideoSources has to run
 * first, because the lookups, InitInputs and the save go by SourceCount and the slots it fills. It
 * only picks ActiveSourceIndex by code; no decoder is touched until ActivateVideoSource, which
 * also sets ActiveSource. The two can differ after a failed switch: the index follows the
 * requested code, the pointer stays on the record whose decoder was last taken up.
 */
#include "driver/video_sources.h"

#include "driver/adapter.h"
#include "driver/audio.h"
#include "driver/decoder.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/saa7114.h"
#include "driver/tvp5150.h"

// The kinds are separate number spaces: 1 is NTSC, SVHS, SAA7114 or SAA7126 depending on the kind,
// so a lookup must match both columns. The same rows serve reading and writing, so changing a name
// here makes values already stored under the old one unknown.
const SourceNameEntry VideoSourceNames[kVideoSourceNameCount] = {
    {u"NTSC", SystemNtsc, NameKindSystem},
    {u"PAL", SystemPal, NameKindSystem},
    {u"PAL-M", SystemPalM, NameKindSystem},
    {u"SECAM", SystemSecam, NameKindSystem},
    {u"Composite", VideoTypeComposite, NameKindVideoType},
    {u"SVHS", VideoTypeSVideo, NameKindVideoType},
    {u"Digital", VideoTypeDigital, NameKindVideoType},
    {u"Tuner", VideoTypeTuner, NameKindVideoType},
    {u"1394DV", VideoType1394Dv, NameKindVideoType},
    {u"SAA7114", DecoderSaa7114, NameKindDeviceType},
    {u"1394", Decoder1394, NameKindDeviceType},
    {u"TVP5150A", DecoderTvp5150, NameKindDeviceType},
    {u"SAA7126", 1, NameKindEncoderDevice},
};

namespace {

constexpr ULONG kNameValueChars = 40;  // 80 bytes with the NUL
constexpr PCWSTR kVideoSourcePrefix = u"VIDEOSOURCE";
constexpr ULONG kCaptureStreamDv = 5;

// Copies at most chars - 1 characters and terminates even when it truncates, so 28 leaves room for
// 27. `chars` must be at least 1, because the terminator is written in any case.
void CopyText(PWSTR destination, ULONG chars, PCWSTR source) {
  ULONG i = 0;
  for (; i + 1 < chars && source[i] != 0; ++i) destination[i] = source[i];
  destination[i] = 0;
}

// Tuner, digital and unknown types get SourceNone. Such a slot still counts as a source and is
// saved again, but no selection in 1..4 finds it.
LONG SourceCodeForType(LONG videoType) {
  switch (videoType) {
    case VideoTypeComposite: return SourceComposite;
    case VideoTypeSVideo: return SourceSVideo;
    case VideoType1394Dv: return Source1394Dv;
    default: return SourceNone;
  }
}

// Input1 == -1 is the mark of an empty slot that the loops test for. Index keeps the value that
// ReadVideoSource set before it gave up.
void MarkEmpty(VideoSourceConfig* slot) {
  slot->Input1 = -1;
  slot->SourceCode = SourceNone;
}

// With two sources of the same code the lowest slot wins. The Input1 test keeps empty slots out,
// which also carry SourceNone as their code.
LONG FindSource(const AdapterContext* ctx, LONG code) {
  for (LONG i = 0; i < ctx->SourceCount && i < static_cast<LONG>(kVideoSourceSlots); ++i) {
    if (ctx->VideoSources[i].Input1 != -1 && ctx->VideoSources[i].SourceCode == code) return i;
  }
  return -1;
}

// The two chips with routines to call; Decoder1394 and -1 fail. ActivateVideoSource relies on this
// test when it treats whatever is not a TVP5150 as an SAA7114.
bool HasDecoderDriver(LONG deviceType) {
  return deviceType == DecoderSaa7114 || deviceType == DecoderTvp5150;
}

// A text that was read as -1 therefore survives a save unchanged, since no row has the value -1.
void WriteName(HANDLE key, PCWSTR subKey, PCWSTR valueName, LONG value, LONG kind) {
  // A code without a name leaves the stored value as it is.
  PCWSTR name = SourceNameOf(VideoSourceNames, kVideoSourceNameCount, value, kind);
  if (name != nullptr) WriteRegistryString(subKey, valueName, name, key);
}

}  // namespace

// Callers must test for -1 and not for zero, because 0 is a real code: "Composite" gives 0.
LONG LookupName(const SourceNameEntry* table, ULONG entries, PCWSTR name, LONG kind) {
  if (name == nullptr) return -1;
  for (ULONG i = 0; i < entries; ++i) {
    if (table[i].Kind == kind && _wcsicmp(table[i].Name, name) == 0) return table[i].Value;
  }
  return -1;
}

LONG LookupSourceName(PCWSTR name, LONG kind) {
  return LookupName(VideoSourceNames, kVideoSourceNameCount, name, kind);
}

// The result points into the table itself, so it is not to be freed or written to.
PCWSTR SourceNameOf(const SourceNameEntry* table, ULONG entries, LONG value, LONG kind) {
  for (ULONG i = 0; i < entries; ++i) {
    if (table[i].Kind == kind && table[i].Value == value) return table[i].Name;
  }
  return nullptr;
}

// "VIDEOSOURCE" takes 11 of the 24 characters and leaves 13, enough for the 10 digits of the
// largest ULONG and the NUL. A longer prefix is cut to 23 characters, which still leaves CopyText
// the one character it needs.
void SourceKeyName(PCWSTR prefix, ULONG number, WCHAR (&name)[kSourceKeyChars]) {
  WCHAR digits[kIntegerTextChars];
  IntegerToText(number, 10, digits);
  CopyText(name, kSourceKeyChars, prefix);
  const ULONG used = static_cast<ULONG>(wcslen(name));
  CopyText(name + used, kSourceKeyChars - used, digits);
}

void ReadSourceDisplayName(HANDLE driverKey, PCWSTR subKey, WCHAR (&name)[kSourceNameChars]) {
  // `name` is a reference to an array, so sizeof gives the full 56 bytes and not the size of a
  // pointer.
  NTSTATUS status = ReadRegistryString(subKey, u"SourceName", u"", name, sizeof(name), driverKey);
  name[kSourceNameChars - 1] = 0;
  if (!NT_SUCCESS(status) || name[0] == 0) CopyText(name, kSourceNameChars, subKey);
}

// The default replaces only a value that could not be read. A readable but unknown text gives -1:
// "PAL" as the system becomes 2, while "XYZ" becomes -1 and not NTSC.
LONG ReadSourceCode(HANDLE driverKey, PCWSTR subKey, PCWSTR valueName, PCWSTR defaultText,
                    const SourceNameEntry* table, ULONG entries, LONG kind) {
  WCHAR text[kNameValueChars];
  NTSTATUS status =
      ReadRegistryString(subKey, valueName, defaultText, text, sizeof(text), driverKey);
  text[kNameValueChars - 1] = 0;
  return LookupName(table, entries, NT_SUCCESS(status) ? text : defaultText, kind);
}

// Fills everything except SourceCode, which InitVideoSources derives from VideoType afterwards.
// The caller clears the slot first, since an early return or a device without colour routines
// leaves fields as they were.
NTSTATUS ReadVideoSource(AdapterContext*, HANDLE driverKey, VideoSourceConfig* slot, LONG i) {
  if (slot == nullptr || i < 0 || i >= static_cast<LONG>(kVideoSourceSlots)) {
    return STATUS_INVALID_PARAMETER;
  }
  WCHAR subKey[kSourceKeyChars];
  SourceKeyName(kVideoSourcePrefix, static_cast<ULONG>(i) + 1, subKey);
  slot->Index = i;
  // "Input1" has no default: without it (or with -1) the sub-key is no source.
  slot->Input1 = static_cast<LONG>(ReadRegistryDword(subKey, u"Input1", 0xFFFFFFFF, driverKey));
  if (slot->Input1 == -1) return STATUS_UNSUCCESSFUL;

  ReadSourceDisplayName(driverKey, subKey, slot->SourceName);
  slot->DeviceType = ReadSourceCode(driverKey, subKey, u"DeviceType", u"", VideoSourceNames,
                                    kVideoSourceNameCount, NameKindDeviceType);
  slot->EncoderDevice = ReadSourceCode(driverKey, subKey, u"EncoderDevice", u"SAA7126",
                                       VideoSourceNames, kVideoSourceNameCount,
                                       NameKindEncoderDevice);
  slot->System = ReadSourceCode(driverKey, subKey, u"System", u"NTSC", VideoSourceNames,
                                kVideoSourceNameCount, NameKindSystem);
  slot->VideoType = ReadSourceCode(driverKey, subKey, u"VideoType", u"Composite",
                                   VideoSourceNames, kVideoSourceNameCount, NameKindVideoType);
  slot->SVHSInput2 = static_cast<LONG>(ReadRegistryDword(subKey, u"SVHSInput2", 0xFFFFFFFF, driverKey));
  // S-Video needs a second input; without a stored one the next input is taken, so Input1 = 2
  // gives SVHSInput2 = 3. This has to follow the reading of VideoType, and the derived number is
  // what a later save stores.
  if (slot->VideoType == VideoTypeSVideo && slot->SVHSInput2 == -1) slot->SVHSInput2 = slot->Input1 + 1;
  slot->ColorControlHardware =
      static_cast<LONG>(ReadRegistryDword(subKey, u"ColorControlHardware", 1, driverKey));
  // The colour values are loaded by the chip's own routine, so DeviceType must be known by now.
  if (slot->DeviceType == DecoderTvp5150) TvpLoadColour(driverKey, subKey, slot);
  else if (slot->DeviceType == DecoderSaa7114) SaaLoadColour(driverKey, subKey, slot);
  return STATUS_SUCCESS;
}

NTSTATUS InitVideoSources(AdapterContext* ctx, HANDLE driverKey) {
  // Slot i always holds VIDEOSOURCE<i + 1>; a missing sub-key leaves an empty slot in place,
  // and the count reaches to the last slot that holds a source.
  ctx->SourceCount = 0;
  // ActiveSource points into the table that is cleared below. NULL also tells ActivateVideoSource
  // that there is no earlier decoder to switch off.
  ctx->ActiveSource = nullptr;
  for (LONG i = 0; i < static_cast<LONG>(kVideoSourceSlots); ++i) {
    VideoSourceConfig* slot = &ctx->VideoSources[i];
    RtlZeroMemory(slot, sizeof(*slot));
    if (NT_SUCCESS(ReadVideoSource(ctx, driverKey, slot, i))) {
      slot->SourceCode = SourceCodeForType(slot->VideoType);
      // With only VIDEOSOURCE1 and VIDEOSOURCE3 present the count ends at 3 and slot 1 is empty,
      // so loops up to SourceCount must still test Input1.
      ctx->SourceCount = i + 1;
    } else {
      MarkEmpty(slot);
    }
  }
  LONG selected = static_cast<LONG>(ReadRegistryDword(nullptr, u"SelectVideoSource", 1, driverKey));
  // A stored 0 becomes 1 and a stored 9 becomes 4. A 3 passes the clamp, but no source has that
  // code, so the search below gives -1.
  ctx->SelectedVideoSource = ClampValue(selected, SourceComposite, Source1394Dv);
  ctx->ActiveSourceIndex = FindSource(ctx, ctx->SelectedVideoSource);
  return ctx->ActiveSourceIndex >= 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

ULONG WriteVideoSources(AdapterContext* ctx, HANDLE driverKey) {
  if (ctx->SelectedVideoSource <= Source1394Dv) {
    WriteRegistryDword(nullptr, u"SelectVideoSource", static_cast<ULONG>(ctx->SelectedVideoSource),
                       driverKey);
  }
  ULONG written = 0;
  for (LONG i = 0; i < ctx->SourceCount && i < static_cast<LONG>(kVideoSourceSlots); ++i) {
    const VideoSourceConfig* slot = &ctx->VideoSources[i];
    if (slot->Input1 == -1) continue;  // no sub-key behind it: nothing to write back
    WCHAR subKey[kSourceKeyChars];
    // The sub-key name comes from the slot's position, so a record has to stay in the slot it was
    // read into.
    SourceKeyName(kVideoSourcePrefix, static_cast<ULONG>(i) + 1, subKey);
    WriteRegistryString(subKey, u"SourceName", slot->SourceName, driverKey);
    WriteName(driverKey, subKey, u"DeviceType", slot->DeviceType, NameKindDeviceType);
    WriteName(driverKey, subKey, u"EncoderDevice", slot->EncoderDevice, NameKindEncoderDevice);
    WriteRegistryDword(subKey, u"Input1", static_cast<ULONG>(slot->Input1), driverKey);
    // A -1 is stored as 0xFFFFFFFF and reads back as -1.
    WriteRegistryDword(subKey, u"SVHSInput2", static_cast<ULONG>(slot->SVHSInput2), driverKey);
    WriteName(driverKey, subKey, u"System", slot->System, NameKindSystem);
    WriteName(driverKey, subKey, u"VideoType", slot->VideoType, NameKindVideoType);
    if (slot->DeviceType == DecoderTvp5150) TvpSaveColour(driverKey, subKey, slot);
    else if (slot->DeviceType == DecoderSaa7114) SaaSaveColour(driverKey, subKey, slot);
    ++written;
  }
  return written;
}

// Goes by the index and not by ActiveSource, so callers get the source chosen by code even before
// its decoder has been switched on. They must be ready for NULL.
VideoSourceConfig* ActiveVideoSource(AdapterContext* ctx) {
  const LONG i = ctx->ActiveSourceIndex;
  if (i < 0 || i >= ctx->SourceCount || i >= static_cast<LONG>(kVideoSourceSlots)) return nullptr;
  return &ctx->VideoSources[i];
}

NTSTATUS ActivateVideoSource(AdapterContext* ctx, LONG code) {
  const LONG index = FindSource(ctx, code);
  ctx->ActiveSourceIndex = index;
  VideoSourceConfig* old = ctx->ActiveSource;
  if (index < 0) {
    // No source has the code: the old decoder's outputs go off and the call still fails.
    // ActiveSource is kept, so a later switch to another chip turns that decoder off again.
    if (old != nullptr && HasDecoderDriver(old->DeviceType)) {
      NTSTATUS status = DecoderEnableOutput(ctx, old, 0);
      if (!NT_SUCCESS(status)) return status;
    }
    return STATUS_UNSUCCESSFUL;
  }
  VideoSourceConfig* slot = &ctx->VideoSources[index];
  // A source without a decoder driver is refused before anything changes, so that it cannot
  // take the place of the active source and block every later switch.
  if (!HasDecoderDriver(slot->DeviceType)) return STATUS_UNSUCCESSFUL;
  // Outputs go off only when the chip changes. From composite to S-Video on the same TVP5150 only
  // the enable and the input selection below are sent. If switching off fails, ActiveSource still
  // names the old source.
  if (old != nullptr && old->DeviceType != slot->DeviceType && HasDecoderDriver(old->DeviceType)) {
    NTSTATUS status = DecoderEnableOutput(ctx, old, 0);
    if (!NT_SUCCESS(status)) return status;
  }
  // Set before the enable, so that after a failure there the next switch to another chip turns
  // this decoder off.
  ctx->ActiveSource = slot;
  NTSTATUS status = DecoderEnableOutput(ctx, slot, 1);
  if (!NT_SUCCESS(status)) return status;
  return slot->DeviceType == DecoderTvp5150 ? TvpSelectInput(ctx, slot) : SaaSelectInput(ctx, slot);
}

NTSTATUS SetSourceSystem(AdapterContext* ctx, LONG system) {
  VideoSourceConfig* source = ActiveVideoSource(ctx);
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  const LONG old = source->System;
  // The decoder routines get the new system only through the record, so it must be stored before
  // they are called. On failure the record alone is put back; nothing more is sent to the chip.
  source->System = system;
  NTSTATUS status;
  if (source->DeviceType == DecoderTvp5150) status = TvpSetStandard(ctx, source);
  else if (source->DeviceType == DecoderSaa7114) status = SaaSetStandard(ctx, source);
  else status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) source->System = old;
  return status;
}

// Needs the table from InitVideoSources, because the search for an SAA7114 source goes by
// SourceCount. The TVP5150 is set up whatever the table holds, and its failure ends the bring-up
// before the other chips.
NTSTATUS InitInputs(AdapterContext* ctx, HANDLE driverKey) {
  NTSTATUS status = TvpInit(ctx, driverKey);
  if (!NT_SUCCESS(status)) return status;
  // The SAA7114 is set up only for an installation that has a source on it; until then its
  // routines refuse instead of addressing the bus's general-call address.
  for (LONG i = 0; i < ctx->SourceCount && i < static_cast<LONG>(kVideoSourceSlots); ++i) {
    if (ctx->VideoSources[i].Input1 != -1 && ctx->VideoSources[i].DeviceType == DecoderSaa7114) {
      SaaInit(ctx, driverKey);
      // One set-up serves the chip, however many sources are on it.
      break;
    }
  }
  return AudioCodecInit(ctx);
}

// Transcoding outranks the capture stream type. For a DV capture stream the selected code decides:
// 4 gives MODE_DV_CAPTURE_1394, 1 gives MODE_DV_CAPTURE. Everything else is analogue encoding.
NTSTATUS SelectModeForSource(AdapterContext* ctx) {
  ULONG mode = MODE_ENCODE_ANALOG;
  if (ctx->Transcoding != 0) {
    mode = MODE_DV_TO_MPEG;
  } else if (ctx->CaptureStreamType == kCaptureStreamDv) {
    mode = ctx->SelectedVideoSource == Source1394Dv ? MODE_DV_CAPTURE_1394 : MODE_DV_CAPTURE;
  }
  return SetOperatingMode(ctx, mode, Is625Line(ctx, true) ? 1 : 0, FALSE);
}

NTSTATUS RestartEncoderIfIdle(AdapterContext* ctx) {
  if (ctx->CaptureOpenCount > 0 || ctx->RenderOpenCount > 0) return STATUS_UNSUCCESSFUL;
  // The mode has to be accepted before the encoder is started; if it fails, no start is sent.
  NTSTATUS status = SelectModeForSource(ctx);
  if (!NT_SUCCESS(status)) return status;
  return StartEncoder(ctx);
}

// Must run at PASSIVE_LEVEL, as the registry calls require. The handle opened here serves all
// three writes and is closed before returning; the status returned is that of the "VideoStandard"
// write.
NTSTATUS SaveSourceSettings(AdapterContext* ctx) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
    return STATUS_UNSUCCESSFUL;
  }
  WriteVideoSources(ctx, key);
  WriteAudioSources(ctx, key);
  NTSTATUS status = WriteRegistryDword(nullptr, u"VideoStandard", ctx->CaptureStandard, key);
  ZwClose(key);
  return status;
}
