/*
 * Answers lookups in fixed tables of capture profiles, audio bit rates, television standards and
 * frame sizes. Two lists change at run time: LoadSupportedStandards fills SupportedStandards from
 * the decoder's bit mask, and AnalogStandardChoices derives from it the list offered for choice.
 * The load therefore has to run before the choices are asked for. Unknown input gets a fallback
 * row, 0, an empty name or false.
 */
#include "workbench/capture_profiles.h"

#include <algorithm>

#include "workbench/graph_manager.h"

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

// One value per supported standard, in the order of kStandardNames and without the 0 of
// Autodetect. Empty when the last load failed or none has run.
std::vector<std::int32_t> SupportedStandards;

namespace {

// The position is the index AudioBitrateOfIndex takes: 0 gives 32000, 10 gives 224000, 13 gives
// 384000. Inserting a rate would shift the meaning of the indices after it.
constexpr std::int32_t kAudioBitrates[] = {32000,  48000,  56000,  64000,  80000,
                                           96000,  112000, 128000, 160000, 192000,
                                           224000, 256000, 320000, 384000};

// NTSC-M, NTSC-M Japan, NTSC-433; PAL-M is a 525-line standard too.
constexpr std::uint32_t kNtscStandards = 0x7;
constexpr std::uint32_t kPalM = 0x200;
// PAL and SECAM variants and PAL-N Combo: bits 4 to 20.
constexpr std::uint32_t kStandardBits = 0x1FFFF0;

// Bit order of the standards a decoder reports: 1, 2, 4, then 16 .. 1048576 (8 is none).
struct StandardText {
  // A single bit, or 0 for Autodetect.
  std::uint32_t Value;
  const char* Name;
};
// The order here is also the order of SupportedStandards, as the load walks this table.
constexpr StandardText kStandardNames[] = {
    {0, "Autodetect"},      {1, "NTSC-M"},         {2, "NTSC-M Japan"},  {4, "NTSC-433"},
    {16, "PAL-B"},          {32, "PAL-D"},         {64, "PAL-G"},        {128, "PAL-H"},
    {256, "PAL-I"},         {512, "PAL-M"},        {1024, "PAL-N"},      {2048, "PAL-60"},
    {4096, "SECAM-B"},      {8192, "SECAM-D"},     {16384, "SECAM-G"},   {32768, "SECAM-H"},
    {65536, "SECAM-K"},     {131072, "SECAM-K1"},  {262144, "SECAM-L"},  {524288, "SECAM-L1"},
    {1048576, "PAL-N Combo"},
};

// Either empty or a 0 followed by a copy of SupportedStandards.
std::vector<std::int32_t> g_standardChoices;

constexpr Resolution k525Mpeg1[] = {{352, 240}};
constexpr Resolution k525Mpeg2[] = {{352, 480}, {480, 480}, {544, 480},
                                    {640, 480}, {704, 480}, {720, 480}};
constexpr Resolution k625Mpeg1[] = {{352, 288}};
constexpr Resolution k625Mpeg2[] = {{352, 576}, {480, 576}, {544, 576},
                                    {640, 576}, {704, 576}, {720, 576}};

// Takes the count from the array's type, so it follows when a table grows. Either output may be
// null. It returns true so that a caller can return the call itself.
template <std::size_t N>
bool Give(const Resolution (&table)[N], const Resolution** list, int* count) {
  if (list) *list = table;
  if (count) *count = static_cast<int>(N);
  return true;
}

}  // namespace

// An index outside the table, such as -1, gives row 0, so the reference is valid for any input.
const CaptureProfile& ProfileRow(int profile) {
  return kCaptureProfiles[profile >= 0 && profile < kProfileCount ? profile : 0];
}

// 0 stands for an index out of range; no real rate has that value.
std::int32_t AudioBitrateOfIndex(int index) {
  constexpr int count = static_cast<int>(sizeof kAudioBitrates / sizeof kAudioBitrates[0]);
  return index >= 0 && index < count ? kAudioBitrates[index] : 0;
}

bool Is525LineStandard(std::uint32_t standard) {
  // Any of the NTSC bits is enough, but PAL-M must be the whole value: 0x600, PAL-M with PAL-N,
  // does not match here and counts as 625-line.
  return (standard & kNtscStandards) != 0 || standard == kPalM;
}

bool Is625LineStandard(std::uint32_t standard) {
  // PAL-M's bit lies within kStandardBits too, so the 525-line test has to exclude it first.
  return !Is525LineStandard(standard) && (standard & kStandardBits) != 0;
}

// Compression 1 picks the MPEG-1 table and 2 the MPEG-2 one: standard 16 (PAL-B) with 2 gives the
// six sizes from 352x576 to 720x576. On false, as for standard 0, the outputs are left untouched.
// The list points at static data that the caller must not free.
bool GetResolutionList(std::uint32_t standard, int compression, const Resolution** list,
                       int* count) {
  if (compression != 1 && compression != 2) return false;
  if (Is525LineStandard(standard))
    return compression == 1 ? Give(k525Mpeg1, list, count) : Give(k525Mpeg2, list, count);
  if (Is625LineStandard(standard))
    return compression == 1 ? Give(k625Mpeg1, list, count) : Give(k625Mpeg2, list, count);
  return false;
}

// Matches the whole value, so a mask of several standards gives the empty name, not null.
const char* StandardName(std::uint32_t standard) {
  for (const StandardText& entry : kStandardNames)
    if (entry.Value == standard) return entry.Name;
  return "";
}

bool LoadSupportedStandards(CGraphManager* graph) {
  // Cleared before anything can fail, so that no standards of an earlier device remain after a
  // false.
  SupportedStandards.clear();
  if (!graph || !graph->Decoder) return false;
  LONG mask = 0;
  if (FAILED(graph->Decoder->get_AvailableTVFormats(&mask)) || mask == 0) return false;
  // A mask of 0x11 gives {1, 16}. Bits without a table entry are dropped, so a mask of nothing but
  // those ends in false below.
  for (const StandardText& entry : kStandardNames)
    if (entry.Value != 0 && (static_cast<std::uint32_t>(mask) & entry.Value) != 0)
      SupportedStandards.push_back(static_cast<std::int32_t>(entry.Value));
  return !SupportedStandards.empty();
}

// With {1, 16} supported the result is {0, 1, 16}, 0 being Autodetect. The comparison skips that
// first entry, and the size is checked before it so that both ranges are equally long. A rebuild
// can move the elements, so pointers into the list last only until the supported standards change.
const std::vector<std::int32_t>& AnalogStandardChoices() {
  // Rebuilt only when the supported standards changed, so a list handed out stays in place.
  const bool current = !g_standardChoices.empty() &&
                       g_standardChoices.size() == SupportedStandards.size() + 1 &&
                       std::equal(SupportedStandards.begin(), SupportedStandards.end(),
                                  g_standardChoices.begin() + 1);
  // Without supported standards the list is empty; Autodetect is not offered alone.
  if (SupportedStandards.empty()) {
    g_standardChoices.clear();
  } else if (!current) {
    g_standardChoices.assign(1, 0);
    g_standardChoices.insert(g_standardChoices.end(), SupportedStandards.begin(),
                             SupportedStandards.end());
  }
  return g_standardChoices;
}
