// The video sources of the box: the table read from the VIDEOSOURCE<n> sub-keys of the driver
// key, the name tables that turn the registry's strings into codes, the selected and active
// source, switching the decoder to a source, and the box's operating mode for the source.
#pragma once
#include "platform/kernel/wdm.h"

struct AdapterContext;

constexpr ULONG kVideoSourceSlots = 9;
constexpr ULONG kSourceNameChars = 28;  // with the terminating NUL

// Decoder type codes (VideoSourceConfig::DeviceType).
enum : LONG { DecoderSaa7114 = 1, Decoder1394 = 2, DecoderTvp5150 = 3 };
// Colour system codes (VideoSourceConfig::System).
enum : LONG {
  SystemNtsc = 1,
  SystemPal = 2,
  SystemSecam = 3,
  SystemPalM = 5,
  SystemNtsc443 = 6,
  SystemPalN = 7,
};
// Video types (VideoSourceConfig::VideoType).
enum : LONG {
  VideoTypeComposite = 0,
  VideoTypeSVideo = 1,
  VideoTypeDigital = 2,
  VideoTypeTuner = 3,
  VideoType1394Dv = 4,
};
// Source codes as clients see them (VideoSourceConfig::SourceCode, SelectedVideoSource).
enum : LONG { SourceComposite = 1, SourceSVideo = 2, Source1394Dv = 4, SourceNone = -1 };

struct VideoSourceConfig {
  WCHAR SourceName[kSourceNameChars];
  LONG Index;         // n - 1 of VIDEOSOURCE<n>
  LONG DeviceType;    // decoder type code, -1 for an unknown name
  LONG Input1;        // -1: no source in this slot
  LONG SVHSInput2;    // -1: none
  LONG System;
  LONG VideoType;
  LONG SourceCode;
  LONG ColorControlHardware;
  // Colour values in value form: hue 0..255 with 128 neutral, sharpness as the control's value.
  LONG Bright;
  LONG Contrast;
  LONG Hue;
  LONG Sharpness;
  LONG Saturation;
  LONG EncoderDevice;  // 1 SAA7126, -1 for an unknown name
};

// Kinds of name-table entries.
enum : LONG {
  NameKindSystem = 1,
  NameKindDeviceType = 2,
  NameKindVideoType = 3,
  NameKindAudioType = 4,
  NameKindEncoderDevice = 5,
};
struct SourceNameEntry {
  WCHAR Name[kSourceNameChars];
  LONG Value;
  LONG Kind;
};
constexpr ULONG kVideoSourceNameCount = 13;
extern const SourceNameEntry VideoSourceNames[kVideoSourceNameCount];

// The value of the first entry of `kind` whose name matches without regard to case, else -1.
LONG LookupName(const SourceNameEntry* table, ULONG entries, PCWSTR name, LONG kind);
LONG LookupSourceName(PCWSTR name, LONG kind);
// The name of the first entry of `kind` with `value`, or NULL.
PCWSTR SourceNameOf(const SourceNameEntry* table, ULONG entries, LONG value, LONG kind);

// Source sub-key names: the prefix and the number in decimal ("VIDEOSOURCE1").
constexpr ULONG kSourceKeyChars = 24;
void SourceKeyName(PCWSTR prefix, ULONG number, WCHAR (&name)[kSourceKeyChars]);
// A source's "SourceName": the sub-key's name when missing, empty or unreadable; always
// terminated within the 28 characters.
void ReadSourceDisplayName(HANDLE driverKey, PCWSTR subKey, WCHAR (&name)[kSourceNameChars]);
// A name value (at most 80 bytes) as its code in `table`; an unreadable value counts as
// `defaultText`.
LONG ReadSourceCode(HANDLE driverKey, PCWSTR subKey, PCWSTR valueName, PCWSTR defaultText,
                    const SourceNameEntry* table, ULONG entries, LONG kind);

// Reads every VIDEOSOURCE<n> and "SelectVideoSource" (clamped to 1..4). Fails with
// STATUS_UNSUCCESSFUL when no source carries the selected code (ActiveSourceIndex is then -1);
// the table is complete either way, so the caller goes on with its other defaults.
NTSTATUS InitVideoSources(AdapterContext* ctx, HANDLE driverKey);
// One sub-key VIDEOSOURCE<i + 1> into `slot`; STATUS_UNSUCCESSFUL without "Input1".
NTSTATUS ReadVideoSource(AdapterContext* ctx, HANDLE driverKey, VideoSourceConfig* slot, LONG i);
// Writes the selection and every slot that holds a source; returns the number of slots written.
ULONG WriteVideoSources(AdapterContext* ctx, HANDLE driverKey);

// The slot at ActiveSourceIndex, or NULL when no source is active.
VideoSourceConfig* ActiveVideoSource(AdapterContext* ctx);

// Switches the decoder to the first source with `code`: the old decoder's outputs off, the new
// one's on, its input selected.
NTSTATUS ActivateVideoSource(AdapterContext* ctx, LONG code);
// Changes the active source's colour system and programs its decoder; the old code stays on
// failure.
NTSTATUS SetSourceSystem(AdapterContext* ctx, LONG system);
// Decoder and audio codec bring-up (once per bring-up).
NTSTATUS InitInputs(AdapterContext* ctx, HANDLE driverKey);
// Sends the operating mode that the source and the open streams call for.
NTSTATUS SelectModeForSource(AdapterContext* ctx);
// With no capture and no render stream open: the operating mode again and an encoder start.
// STATUS_UNSUCCESSFUL, with nothing sent, while one is open.
NTSTATUS RestartEncoderIfIdle(AdapterContext* ctx);
// Persists the video and audio sources and "VideoStandard" (at uninitialisation).
NTSTATUS SaveSourceSettings(AdapterContext* ctx);
