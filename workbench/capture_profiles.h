// The six capture profiles that drive the MPEG encoder's values, the resolution lists per line
// standard and compression, and the analog standards the device's decoder supports.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/base/types.h"

constexpr int kProfileCount = 6;
constexpr int kProfileAudioFormatSlots = 20;

struct CaptureProfile {
  std::int32_t Compression;  // 1 MPEG-1, 2 MPEG-2
  std::int32_t ResolutionMin, ResolutionMax, ResolutionDefault;
  std::int32_t BitrateControlMin, BitrateControlMax, BitrateControlDefault;
  std::int32_t BitrateMin, BitrateMax, BitrateDefault;  // bit/s
  std::int32_t VbrMargin;                               // bit/s
  std::int32_t AudioFormatDefault;
  std::int32_t AudioFormatCount;
  std::int32_t AudioFormats[kProfileAudioFormatSlots];
  std::int32_t SamplingRateMin, SamplingRateMax, SamplingRateDefault;
  std::int32_t AudioBitrateMin, AudioBitrateMax, AudioBitrateDefault;
};

extern const CaptureProfile kCaptureProfiles[kProfileCount];
extern const char* const kCaptureProfileNames[kProfileCount];

// The row of a profile number; row 0 for a number outside 0..5.
const CaptureProfile& ProfileRow(int profile);

// MPEG-1 Layer II bit rate in bit/s of an index 0..13; 0 for any other index.
std::int32_t AudioBitrateOfIndex(int index);

struct Resolution {
  std::uint32_t Width;
  std::uint32_t Height;
};

// The resolutions for a standard (525- or 625-line group) and a compression (1 or 2).
bool GetResolutionList(std::uint32_t standard, int compression, const Resolution** list,
                       int* count);

// Analog standards the device's decoder supports, in ascending bit order; never 0.
extern std::vector<std::int32_t> SupportedStandards;
