#include "workbench/capture_profiles.h"

// clang-format off
const CaptureProfile kCaptureProfiles[kProfileCount] = {
  // compr  resolution  control    bit rate min/max/default          margin     audio formats    sampling  audio bit rate
  {1,       0, 0, 0,    0, 0, 0,   1150000, 4300000, 1150000,        500000,   0, 1, {0},       0, 2, 2,  7, 13, 10},
  {2,       0, 5, 5,    0, 1, 1,   2000000, 9800000, 8000000,       1500000,   0, 1, {0},       0, 2, 2,  7, 13, 13},
  {1,       0, 0, 0,    0, 0, 0,   1150000, 1374000, 1150000,         50000,   0, 1, {0},       1, 1, 1, 10, 10, 10},
  {2,       1, 1, 1,    0, 1, 1,   1500000, 2789000, 2000000,        500000,   0, 1, {0},       1, 1, 1, 10, 10, 10},
  {2,       5, 5, 5,    0, 1, 1,   2000000, 9800000, 7500000,       1500000,   2, 2, {0, 2},    2, 2, 2,  7, 13, 13},
  {2,       1, 1, 1,    0, 0, 0,   2000000, 2000000, 2000000,       2000000,   0, 1, {0},       2, 2, 2,  9,  9,  9},
};
// clang-format on

const char* const kCaptureProfileNames[kProfileCount] = {
    "MPEG-1 Custom Settings", "MPEG-2 Custom Settings", "Video CD (VCD)",
    "Super Video CD (SVCD)",  "DVD",                    "Lirra Player",
};

std::vector<std::int32_t> SupportedStandards;

namespace {

constexpr std::int32_t kAudioBitrates[] = {32000,  48000,  56000,  64000,  80000,
                                           96000,  112000, 128000, 160000, 192000,
                                           224000, 256000, 320000, 384000};

// NTSC-M, NTSC-M Japan, NTSC-433.
constexpr std::uint32_t k525LineStandards = 0x7;
// PAL and SECAM variants and PAL-N Combo: bits 4 to 20.
constexpr std::uint32_t k625LineStandards = 0x1FFFF0;

constexpr Resolution k525Mpeg1[] = {{352, 240}};
constexpr Resolution k525Mpeg2[] = {{352, 480}, {480, 480}, {544, 480},
                                    {640, 480}, {704, 480}, {720, 480}};
constexpr Resolution k625Mpeg1[] = {{352, 288}};
constexpr Resolution k625Mpeg2[] = {{352, 576}, {480, 576}, {544, 576},
                                    {640, 576}, {704, 576}, {720, 576}};

template <std::size_t N>
bool Give(const Resolution (&table)[N], const Resolution** list, int* count) {
  if (list) *list = table;
  if (count) *count = static_cast<int>(N);
  return true;
}

}  // namespace

const CaptureProfile& ProfileRow(int profile) {
  return kCaptureProfiles[profile >= 0 && profile < kProfileCount ? profile : 0];
}

std::int32_t AudioBitrateOfIndex(int index) {
  constexpr int count = static_cast<int>(sizeof kAudioBitrates / sizeof kAudioBitrates[0]);
  return index >= 0 && index < count ? kAudioBitrates[index] : 0;
}

bool GetResolutionList(std::uint32_t standard, int compression, const Resolution** list,
                       int* count) {
  if (compression != 1 && compression != 2) return false;
  if (standard & k525LineStandards)
    return compression == 1 ? Give(k525Mpeg1, list, count) : Give(k525Mpeg2, list, count);
  if (standard & k625LineStandards)
    return compression == 1 ? Give(k625Mpeg1, list, count) : Give(k625Mpeg2, list, count);
  return false;
}
