// The six capture profiles that drive the MPEG encoder's values, the resolution lists per line
// standard and compression, and the analog standards the device's decoder supports.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/base/types.h"

class CAppSettings;
class CDataExchange;
class CGraphManager;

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

// The line groups of an AnalogVideoStandard value, decided as the driver decides them: the NTSC
// variants and PAL-M have 525 lines; any other of bits 4 to 20 (PAL-60 included) 625 lines.
// A value of neither group (0, 8, bits above 20) is in none.
bool Is525LineStandard(std::uint32_t standard);
bool Is625LineStandard(std::uint32_t standard);

// The resolutions for a standard (525- or 625-line group) and a compression (1 or 2).
bool GetResolutionList(std::uint32_t standard, int compression, const Resolution** list,
                       int* count);

// The display text of a standard value: "Autodetect" for 0, "NTSC-M", "PAL-B" ...; the empty
// text for a value that names no standard.
const char* StandardName(std::uint32_t standard);

// Analog standards the device's decoder supports, in ascending bit order; never 0.
extern std::vector<std::int32_t> SupportedStandards;

// Refills SupportedStandards from the graph's video decoder (none, a failed query or a zero
// mask: empty); true when the list is not empty.
bool LoadSupportedStandards(CGraphManager* graph);

// The choices of setting 300: "Autodetect" (0) and then the supported standards; empty while
// the device reports none. A SettingInfo of 300 points into it: it holds until the supported
// standards change.
const std::vector<std::int32_t>& AnalogStandardChoices();

// Binds one control of a settings page (edit box, combo box or check box) to one setting id of
// `store`, in the exchange's direction. Bad input shows a message box and fails the exchange
// (dx->Fail()); a control of another kind fails it at once.
void DDX_Setting(CDataExchange* dx, int controlId, CAppSettings* store, UINT id);
