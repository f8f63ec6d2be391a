// The box's analog audio: the codec on the I2C bus, the audio sources of the AUDIOSOURCE<n>
// sub-keys, and the board control that drives indicators and codec muting through device
// parameters on the boxes that have them.
#pragma once
#include "driver/video_sources.h"

constexpr UCHAR kCodecAddress = 0x98;
constexpr ULONG kAudioSourceSlots = 3;
constexpr ULONG kAudioLevelMax = 255;
// Boards with indicators and a switchable codec reset line.
constexpr USHORT kBoardFeaturesProductId = 0x3071;

// Audio types and their source codes.
enum : LONG { AudioTypeLineIn = 0, AudioTypeTuner = 1, AudioTypeDv = 2 };
enum : LONG { AudioSourceLineIn = 1, AudioSourceDv = 3 };

struct AudioSourceConfig {
  WCHAR SourceName[kSourceNameChars];
  LONG InputSource;
  LONG DeviceType;  // 1 CS5332, 2 1394, -1 for an unknown name
  LONG AudioType;
  LONG SourceCode;
  LONG LeftGain;
  LONG RightGain;
  LONG LeftVolume;  // 0..255, attenuation 255 - volume
  LONG RightVolume;
};

constexpr ULONG kAudioSourceNameCount = 5;
extern const SourceNameEntry AudioSourceNames[kAudioSourceNameCount];
LONG LookupAudioName(PCWSTR name, LONG kind);

struct BoardControl {
  USHORT ProductId;
  ULONG InputIndicator;
  ULONG CaptureIndicator;
  ULONG TranscodeIndicator;
  AdapterContext* Adapter;
  volatile LONG AudioOnCount;
  ULONG PlaybackAudio;
  ULONG Features;  // this box has indicators and codec muting by the board
};

// Codec.
NTSTATUS AudioCodecInit(AdapterContext* ctx);
NTSTATUS SetCodecVolume(AdapterContext* ctx, LONG left, LONG right);
NTSTATUS SetCodecMute(AdapterContext* ctx, ULONG mute);
NTSTATUS SetCodecRate(AdapterContext* ctx, ULONG rate);

// Audio sources. InitAudioSources does not depend on the video sources: it is meant to run
// whatever they gave, so that the audio defaults are always in place.
NTSTATUS InitAudioSources(AdapterContext* ctx, HANDLE driverKey);
NTSTATUS ReadAudioSource(AdapterContext* ctx, HANDLE driverKey, AudioSourceConfig* slot, LONG i);
NTSTATUS WriteAudioSources(AdapterContext* ctx, HANDLE driverKey);
// STATUS_NO_MATCH when no slot carries `code`; nothing is sent.
NTSTATUS ActivateAudioSource(AdapterContext* ctx, LONG code);
// The active slot's volumes to the codec.
NTSTATUS ApplyAudioVolume(AdapterContext* ctx);
// The level the codec runs with on one channel (0 left, else right): the active slot's, or the
// level ApplyAudioVolume gives without one.
LONG AudioVolumeOf(AdapterContext* ctx, ULONG channel);
// Clamps and stores the levels in the active slot (when one is active) and sends them.
NTSTATUS SetAudioVolume(AdapterContext* ctx, LONG left, LONG right);
NTSTATUS SetAudioMute(AdapterContext* ctx, ULONG mute);

// Board control. BoardControlAllocate gives a constructed object from non-paged pool, or NULL.
void BoardControlInit(BoardControl* board, ULONG productId, AdapterContext* ctx);
BoardControl* BoardControlAllocate(ULONG productId, AdapterContext* ctx);
void BoardControlFree(BoardControl* board);
NTSTATUS BoardSetCaptureIndicator(BoardControl* board, ULONG on);
NTSTATUS BoardSetTranscodeIndicator(BoardControl* board, ULONG on);
NTSTATUS BoardSetInputIndicator(BoardControl* board, ULONG on);
NTSTATUS BoardSetPlaybackAudio(BoardControl* board, ULONG on);
NTSTATUS BoardAudioOnRef(BoardControl* board, ULONG release);
