// The values each setting may take, from the current capture profile, the other settings, the
// screen and the device's connection; and how a value reads on screen.
#include <cstdio>

#include "workbench/capture_profiles.h"
#include "workbench/settings.h"

namespace {

// The box's encoder limits, bit/s.
constexpr int kEncoderCeiling = 9800000;
// Applied after the encoder ceiling, so with AC3 a profile maximum of 9800000 or more is cut twice
// and ends at 9780000 before the audio share is taken off.
constexpr int kAc3Ceiling = 9780000;
constexpr int kUsb11Ceiling = 5000000;
constexpr int kAudioFormatAc3 = 2;
constexpr int kSampling44k = 1;
// An index into the audio bit-rate table, as stored in the setting, not a rate in bit/s.
constexpr int kLayer2At224k = 10;

constexpr std::int32_t kDvStandards[] = {1, 16};  // NTSC-M, PAL-B
constexpr std::int32_t kAc3AudioBitrates[] = {11, 13};

// Display texts of small enumerations, indexed by value from 0.
constexpr const char* kCompressionNames[] = {"", "MPEG-1", "MPEG-2"};
constexpr const char* kBitrateControlNames[] = {"Constant", "Variable"};
constexpr const char* kAudioFormatNames[] = {"MPEG-1 L2", "LPCM", "AC3", "MP3"};
constexpr const char* kSamplingRateNames[] = {"32.0 KHz", "44.1 KHz", "48.0 KHz"};
// Layer II bit rates offered on screen: indices 5 (96 kbit/s) to 13.
constexpr int kFirstShownAudioBitrate = 5;

// A value outside the table, negative ones included, gives an empty text instead of a read past
// the array.
template <std::size_t N>
std::string NameOf(const char* const (&names)[N], int value) {
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}

// The format must take exactly two ints. Longer results are cut to 63 characters.
std::string Format(const char* format, int a, int b) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

constexpr char kUnknownResolution[] = "??? x ???";

void Range(SettingInfo* info, int minimum, int maximum) {
  info->Minimum = minimum;
  info->Maximum = maximum;
}

// Only the pointer is kept, so the array must outlive every SettingInfo filled from it; the
// callers pass arrays with static storage.
template <std::size_t N>
void List(SettingInfo* info, const std::int32_t (&values)[N]) {
  info->Values = values;
  info->Count = static_cast<std::int32_t>(N);
}

}  // namespace

// Works out the range afresh on each call from the settings stored at that moment, so storing one
// setting can change what another accepts. On false, *out is left untouched.
bool CAppSettings::GetInfo(UINT id, SettingInfo* out) {
  SettingInfo info;
  // Only ids 400 to 499 depend on the chosen profile; for the others row 0 is a mere placeholder,
  // because their cases do not read it.
  const bool profileId = id >= 400 && id <= 499;
  const CaptureProfile& row = ProfileRow(profileId ? GetIntOr(SETTING_PROFILE, 0) : 0);
  ISettingsHost* host = GetSettingsHost();

  // The profile maximum m, held below what the box accepts with the chosen audio and link.
  auto ceiling = [&](int m) {
    bool capped = false;
    // The limits are tried in turn and the lowest that applies wins. With USB 1.1 and audio index
    // 10 (224 kbit/s), a profile maximum of 8000000 becomes 5000000 - 224000 = 4776000. A maximum
    // below every limit that applies is returned whole; one equal to a limit counts as capped.
    if (m >= kEncoderCeiling) m = kEncoderCeiling, capped = true;
    if (GetIntOr(SETTING_AUDIO_FORMAT, 0) == kAudioFormatAc3 && m >= kAc3Ceiling)
      m = kAc3Ceiling, capped = true;
    if (host->IsUsb11() && m >= kUsb11Ceiling) m = kUsb11Ceiling, capped = true;
    if (capped) m -= AudioBitrateOfIndex(GetIntOr(SETTING_AUDIO_BITRATE, 0));
    return m;
  };

  switch (id) {
    // The far edge must stay on screen: with a client area 1920 wide and a preview 720 wide, the
    // left edge may run from 0 to 1200. A preview as large as the screen leaves no choice, and the
    // setting becomes fixed.
    case SETTING_PREVIEW_LEFT:
    case SETTING_PREVIEW_TOP:
      if (id == SETTING_PREVIEW_LEFT)
        Range(&info, 0, host->FullScreenWidth() - GetIntOr(SETTING_PREVIEW_WIDTH, 0));
      else
        Range(&info, 0, host->FullScreenHeight() - GetIntOr(SETTING_PREVIEW_HEIGHT, 0));
      break;
    case SETTING_PREVIEW_WIDTH:
      Range(&info, 100, host->FullScreenWidth());
      break;
    case SETTING_PREVIEW_HEIGHT:
      Range(&info, 100, host->FullScreenHeight());
      break;
    case SETTING_DURATION_LIMIT:
    case SETTING_SOURCE_IS_VCR:
    case SETTING_POLL_ANALOG:
    case SETTING_POLL_DV:
    case SETTING_USE_VMR9:
      Range(&info, 0, 1);
      break;
    // Without a limit the range shrinks to the single value 36000, ten hours, which also makes the
    // setting fixed.
    case SETTING_DURATION_SECONDS:
      if (GetIntOr(SETTING_DURATION_LIMIT, 0) != 0)
        Range(&info, 10, 36000);
      else
        Range(&info, 36000, 36000);
      break;
    case SETTING_WINDOW_LEFT:
    case SETTING_WINDOW_TOP: {
      int width = 0, height = 0;
      // Without a main window there is no size to subtract, so the range is reported as unknown.
      if (!host->MainWindowSize(&width, &height)) return false;
      if (id == SETTING_WINDOW_LEFT)
        Range(&info, 0, host->FullScreenWidth() - width);
      else
        Range(&info, 0, host->FullScreenHeight() - height);
      break;
    }
    case SETTING_ANALOG_STANDARD: {
      // "Autodetect" and the device's standards. While the device reports none, the choice is
      // unknown rather than empty: a stored standard keeps reading as it is.
      const std::vector<std::int32_t>& choices = AnalogStandardChoices();
      if (choices.empty()) return false;
      // Points into the list's own storage, so the result must be used before that list can
      // change.
      info.Values = choices.data();
      info.Count = static_cast<std::int32_t>(choices.size());
      break;
    }
    case SETTING_DV_STANDARD:
      List(&info, kDvStandards);
      break;
    case SETTING_PROFILE:
      Range(&info, 0, kProfileCount - 1);
      break;
    case SETTING_COMPRESSION:
      Range(&info, row.Compression, row.Compression);
      break;
    // Only compression 2 (MPEG-2) opens the profile's full choice; any other is held at the
    // profile's minimum, normally constant rate.
    case SETTING_BITRATE_CONTROL:
      if (GetIntOr(SETTING_COMPRESSION, 0) == 2)
        Range(&info, row.BitrateControlMin, row.BitrateControlMax);
      else
        Range(&info, row.BitrateControlMin, row.BitrateControlMin);
      break;
    // The two rates bound each other by mode, never both at once. In variable mode (1) the peak
    // runs up to the ceiling and the bit rate up to the peak; in constant mode the bit rate runs
    // up to the ceiling and the peak just equals it.
    case SETTING_BITRATE:
      info.Minimum = row.BitrateMin;
      info.Maximum = GetIntOr(SETTING_BITRATE_CONTROL, 0) == 1
                         ? GetIntOr(SETTING_PEAK_BITRATE, 0)
                         : ceiling(row.BitrateMax);
      // Stored in bit/s but edited in thousands: 6000 typed in the edit box is stored as 6000000.
      info.Scale = 1000;
      info.Margin = row.VbrMargin;
      break;
    case SETTING_PEAK_BITRATE:
      if (GetIntOr(SETTING_BITRATE_CONTROL, 0) == 1) {
        Range(&info, row.BitrateMin, ceiling(row.BitrateMax));
        info.Margin = row.VbrMargin;
      } else {
        int bitrate = GetIntOr(SETTING_BITRATE, 0);
        Range(&info, bitrate, bitrate);
      }
      info.Scale = 1000;
      break;
    case SETTING_CLOSED_GOP:
      Range(&info, 0, 65535);
      break;
    case SETTING_RESOLUTION_INDEX:
      Range(&info, row.ResolutionMin, row.ResolutionMax);
      break;
    case SETTING_AUDIO_FORMAT:
      info.Values = row.AudioFormats;
      info.Count = row.AudioFormatCount;
      break;
    case SETTING_SAMPLING_RATE:
      Range(&info, row.SamplingRateMin, row.SamplingRateMax);
      break;
    // The 44.1 kHz test comes first, so it pins the index to 10 even when the format is AC3.
    case SETTING_AUDIO_BITRATE: {
      int sampling = 0;
      if (GetInt(SETTING_SAMPLING_RATE, &sampling) && sampling == kSampling44k)
        Range(&info, kLayer2At224k, kLayer2At224k);
      else if (GetIntOr(SETTING_AUDIO_FORMAT, 0) == kAudioFormatAc3)
        List(&info, kAc3AudioBitrates);
      else
        Range(&info, row.AudioBitrateMin, row.AudioBitrateMax);
      break;
    }
    case SETTING_TAPE_POLL_INTERVAL:
      if (GetIntOr(SETTING_POLL_DV, 0) != 0)
        Range(&info, 100, 5000);
      else
        Range(&info, 5000, 5000);
      break;
    default:
      return false;
  }
  // A list is fixed with fewer than two entries. A range is fixed when its maximum does not exceed
  // its minimum, or when Margin is zero even though the range is wide. DDX_Setting disables fixed
  // controls and does not save them.
  info.Fixed = info.Values ? info.Count < 2 : !(info.Maximum > info.Minimum && info.Margin != 0);
  // A caller may pass null to learn only whether the setting has a known range.
  if (out) *out = info;
  return true;
}

// Does not check the value against the setting's current range; a value with no text gives an
// empty string or the unknown-resolution mark.
std::string CAppSettings::Describe(UINT id, int value) {
  switch (id) {
    case SETTING_DURATION_LIMIT:
    case SETTING_SOURCE_IS_VCR:
    case SETTING_POLL_ANALOG:
    case SETTING_POLL_DV:
    case SETTING_USE_VMR9:
      return value != 0 ? "Yes" : "No";
    case SETTING_ANALOG_STANDARD:
    case SETTING_DV_STANDARD:
    case SETTING_STANDARD:
      return StandardName(static_cast<std::uint32_t>(value));
    case SETTING_PROFILE:
      return value >= 0 && value < kProfileCount ? kCaptureProfileNames[value] : "";
    case SETTING_COMPRESSION:
      return NameOf(kCompressionNames, value);
    case SETTING_BITRATE_CONTROL:
      return NameOf(kBitrateControlNames, value);
    case SETTING_BITRATE:
    case SETTING_PEAK_BITRATE:
      // Whole thousands only, the rest dropped: 6500999 reads "6500".
      return std::to_string(value / 1000);
    case SETTING_RESOLUTION_INDEX: {
      const Resolution* list = nullptr;
      int count = 0;
      // An index means a size only together with the stored standard and compression, so the same
      // index can read differently once they change. The lookup must succeed before the bounds
      // test, as it fills in the count.
      if (!GetResolutionList(static_cast<std::uint32_t>(GetIntOr(SETTING_STANDARD, 0)),
                             GetIntOr(SETTING_COMPRESSION, 0), &list, &count) ||
          value < 0 || value >= count)
        return kUnknownResolution;
      return Format("%d x %d", static_cast<int>(list[value].Width),
                    static_cast<int>(list[value].Height));
    }
    case SETTING_RESOLUTION: {
      // The size itself, packed as height << 16 | width.
      const int width = value & 0xFFFF, height = (value >> 16) & 0xFFFF;
      if (width == 0 || height == 0) return kUnknownResolution;
      return Format("%d x %d", width, height);
    }
    case SETTING_AUDIO_FORMAT:
      return NameOf(kAudioFormatNames, value);
    case SETTING_SAMPLING_RATE:
      return NameOf(kSamplingRateNames, value);
    case SETTING_AUDIO_BITRATE:
      if (value < kFirstShownAudioBitrate) return "";
      // An index whose rate is zero reads as empty rather than "0"; index 10 reads "224".
      return AudioBitrateOfIndex(value) ? std::to_string(AudioBitrateOfIndex(value) / 1000) : "";
    default:
      return CSettingsBase::Describe(id, value);
  }
}
