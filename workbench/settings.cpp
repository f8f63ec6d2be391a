/*
 * Keeps settings as text under numeric keys, turns them into checked numbers on reading and moves
 * them to and from the registry. CSettingsBase stores, parses and checks, asking virtual methods
 * for the range and key offset; CAppSettings adds the capture profile's offset and fills in
 * defaults, some worked out from other settings, the screen or the device. Loading carries raw
 * texts without range checks, so a bad one is caught when it is read. The current profile picks
 * the key, so set SETTING_PROFILE before touching encoder values.
 */
#include "workbench/settings.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "workbench/capture_profiles.h"

namespace {

constexpr char kOutsideRange[] = "Value is outside the valid range";
// A value name buffer: every store key has at most 10 digits.
constexpr DWORD kValueNameSize = 16;
// Encoder values live per profile under id + 100 * profile.
constexpr UINT kFirstProfileId = 400;
constexpr UINT kLastProfileId = 499;
constexpr int kProfileKeyStride = 100;
// Peak bit rate over a USB 1.1 connection.
constexpr int kUsb11PeakBitrate = 4000000;
constexpr int kNtscM = 1;

bool IsPathSetting(UINT id) {
  return id == SETTING_GRAPH_FILE || id == SETTING_DV_FILE || id == SETTING_MPEG_FILE;
}

bool IsProfileId(UINT id) { return id >= kFirstProfileId && id <= kLastProfileId; }

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Nearest allowed value: into a non-empty range, or the closest entry of a list.
int KeepInside(int value, const SettingInfo& info) {
  // The differences are taken in long long because two ints can lie further apart than an int
  // holds. On a tie the earlier entry stays: 6 against {4, 8} gives 4.
  if (info.Values) {
    if (info.Count <= 0) return value;
    int best = info.Values[0];
    for (int i = 0; i < info.Count; ++i) {
      long long d = static_cast<long long>(info.Values[i]) - value;
      long long bestD = static_cast<long long>(best) - value;
      if ((d < 0 ? -d : d) < (bestD < 0 ? -bestD : bestD)) best = info.Values[i];
    }
    return best;
  }
  // Such a range allows nothing, so there is no nearest value and the input is returned unchanged.
  if (info.Minimum > info.Maximum) return value;
  if (value < info.Minimum) return info.Minimum;
  if (value > info.Maximum) return info.Maximum;
  return value;
}

// The program's section key, created when missing.
HKEY OpenSection(const char* section) {
  std::string path = kAppRegistryKey;
  // A null or empty section means the program's key itself. The caller closes the returned key.
  if (section && *section) {
    path += '\\';
    path += section;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

// The text of a string value; false for other types.
bool ReadText(HKEY key, const char* name, std::string* text) {
  DWORD type = 0, size = 0;
  // The first query gives type and size, the second the data. An empty value skips the second and
  // reads as empty text; `text` is untouched on failure.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  std::string data(size, '\0');
  if (size && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                               &size) != ERROR_SUCCESS)
    return false;
  data.resize(size);
  while (!data.empty() && data.back() == '\0') data.pop_back();
  *text = std::move(data);
  return true;
}

// Calls `visit`(name, key) for each value of `section` whose name is a store key. A name too
// long for a key is none of ours; the values enumerated after it are still visited.
template <class Visit>
void ForEachKeyValue(HKEY section, Visit visit) {
  // `visit` must not add or delete values in the section: the enumeration goes by index, and a
  // change would shift the rest.
  for (DWORD index = 0;; ++index) {
    char name[kValueNameSize];
    // Reset for each value, because the call replaces it with the length of the name it found.
    DWORD length = kValueNameSize;
    LONG result = RegEnumValueA(section, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    std::uint32_t key = 0;
    if (ParseSettingKeyName(name, &key)) visit(name, key);
  }
}

std::string KeyName(std::uint32_t key) {
  char name[kValueNameSize];
  std::snprintf(name, sizeof name, "%u", static_cast<unsigned>(key));
  return name;
}

}  // namespace

CAppSettings g_AppSettings;

bool ParseSettingKeyName(const char* name, std::uint32_t* key) {
  // This also refuses an empty name, a sign and leading zeros, so a key has just one spelling.
  if (!name || name[0] < '1' || name[0] > '9') return false;
  std::uint64_t value = 0;
  for (const char* p = name; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(*p - '0');
    // Checked after each digit, so the 64-bit sum cannot overflow: 4294967295 passes, 4294967296
    // is refused.
    if (value > UINT32_MAX) return false;
  }
  *key = static_cast<std::uint32_t>(value);
  return true;
}

// ---- CSettingsBase ----

bool CSettingsBase::ParseInt(const char* text, int* value) {
  if (!text) return false;
  const char* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Capped one above INT_MAX so that a negative number can still reach INT_MIN: "-2147483648" is
    // kept exactly, while "99999999999" ends as 2147483647.
    if (n > static_cast<long long>(INT_MAX) + 1) n = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) n = -n;
  if (n > INT_MAX) n = INT_MAX;
  // Tells a real zero from text without a number by accepting exactly "0": "", "abc", "00" and "
  // 0" are refused, while "12abc" gives 12.
  if (n == 0 && std::strcmp(text, "0") != 0) return false;
  *value = static_cast<int>(n);
  return true;
}

bool CSettingsBase::SetInt(UINT id, int value, std::string* error) {
  SettingInfo info;
  // An id without range information is stored unchecked; a refused value leaves the old entry in
  // place.
  if (GetInfo(id, &info) && !Validate(id, value, info, error)) return false;
  entries_[KeyOf(id)] = std::to_string(value);
  return true;
}

bool CSettingsBase::SetString(UINT id, const char* text) {
  if (!text) text = "";
  if (IsPathSetting(id) && std::strlen(text) > kMaxSettingPath) return false;
  entries_[KeyOf(id)] = text;
  return true;
}

bool CSettingsBase::GetInt(UINT id, int* value) {
  const std::string* text = Find(id);
  if (!text) return false;
  int parsed = 0;
  if (!ParseInt(text->c_str(), &parsed)) return false;
  SettingInfo info;
  if (GetInfo(id, &info) && !Validate(id, parsed, info)) return false;
  if (value) *value = parsed;
  return true;
}

bool CSettingsBase::GetString(UINT id, std::string* text) {
  const std::string* stored = Find(id);
  if (!stored) return false;
  // Checked again on reading, since LoadFrom and SetKey store text without the length test.
  if (IsPathSetting(id) && stored->size() > kMaxSettingPath) return false;
  if (text) *text = *stored;
  return true;
}

std::string CSettingsBase::Describe(UINT, int value) { return std::to_string(value); }

bool CSettingsBase::GetInfo(UINT, SettingInfo*) { return false; }

// A list takes precedence over the range. An empty list and a default SettingInfo (0 to -1) allow
// nothing, and `error` is written only on failure.
bool CSettingsBase::Validate(UINT, int value, const SettingInfo& info, std::string* error) {
  bool ok = false;
  if (info.Values) {
    for (int i = 0; i < info.Count && !ok; ++i) ok = info.Values[i] == value;
  } else {
    ok = info.Minimum <= value && value <= info.Maximum;
  }
  if (!ok && error) *error = kOutsideRange;
  return ok;
}

int CSettingsBase::KeyOffset(UINT) { return 0; }

// GetInt is virtual: on CAppSettings a setting with a default returns that, and `fallback` serves
// ids that have none.
int CSettingsBase::GetIntOr(UINT id, int fallback) {
  int value = 0;
  return GetInt(id, &value) ? value : fallback;
}

std::string CSettingsBase::GetStringOr(UINT id, const char* fallback) {
  std::string text;
  if (GetString(id, &text)) return text;
  return fallback ? fallback : "";
}

std::string CSettingsBase::DescribeValue(UINT id) { return Describe(id, GetIntOr(id, 0)); }

// For an encoder value this removes the current profile's entry; the other profiles keep theirs.
bool CSettingsBase::RemoveSetting(UINT id) { return entries_.erase(KeyOf(id)) != 0; }

const std::string* CSettingsBase::Find(UINT id) { return FindKey(KeyOf(id)); }

const std::string* CSettingsBase::FindKey(std::uint32_t key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// ---- CAppSettings ----

int CAppSettings::KeyOffset(UINT id) {
  // Encoder value 402 under profile 2 is stored at 602. Reading SETTING_PROFILE from here does not
  // loop, because its own id, 304, lies outside 400..499 and has offset 0.
  if (!IsProfileId(id)) return 0;
  return kProfileKeyStride * GetIntOr(SETTING_PROFILE, 0);
}

bool CAppSettings::GetInt(UINT id, int* value) {
  if (CSettingsBase::GetInt(id, value)) return true;
  int fallback = 0;
  if (!GetDefault(id, &fallback)) return false;
  if (value) *value = fallback;
  return true;
}

bool CAppSettings::GetDefault(UINT id, int* value) {
  int fallback = 0;
  if (!RawDefault(id, &fallback)) return false;
  // A default outside the limits of the encoder (bit-rate ceilings, peak, audio rate) or of
  // the screen would be pushed to the box or place a window off screen as it stands.
  if (IsProfileId(id)) {
    SettingInfo info;
    if (GetInfo(id, &info)) fallback = KeepInside(fallback, info);
  } else if ((id == SETTING_PREVIEW_LEFT || id == SETTING_PREVIEW_TOP) && fallback < 0) {
    fallback = 0;
  }
  *value = fallback;
  return true;
}

bool CAppSettings::RawDefault(UINT id, int* value) {
  // The profile is read for encoder ids alone. Reading it for SETTING_PROFILE too would never end
  // when none is stored, as its default is fetched through this very method.
  const CaptureProfile& row = ProfileRow(IsProfileId(id) ? GetIntOr(SETTING_PROFILE, 0) : 0);
  switch (id) {
    case SETTING_PREVIEW_LEFT:
    case SETTING_PREVIEW_TOP: {
      bool left = id == SETTING_PREVIEW_LEFT;
      ISettingsHost* host = GetSettingsHost();
      int screen = left ? host->FullScreenWidth() : host->FullScreenHeight();
      // Centres the window: a screen 1024 wide and a preview 600 wide give 212. A preview larger
      // than the screen gives a negative number, which GetDefault turns into 0.
      int size = GetIntOr(left ? SETTING_PREVIEW_WIDTH : SETTING_PREVIEW_HEIGHT, 0);
      *value = (screen - size) / 2;
      return true;
    }
    case SETTING_PREVIEW_WIDTH: *value = 600; return true;
    case SETTING_PREVIEW_HEIGHT: *value = 450; return true;
    case SETTING_DURATION_LIMIT: *value = 0; return true;
    case SETTING_DURATION_SECONDS: *value = 60; return true;
    case SETTING_DV_TYPE2: *value = 1; return true;
    case SETTING_ANALOG_STANDARD: *value = 0; return true;
    case SETTING_DV_STANDARD: *value = 0; return true;
    case SETTING_STANDARD: {
      // The standard follows the source: DV, a file played to the device, or analog. A result of
      // 0, like a failed device query, becomes kNtscM.
      int standard = 0;
      if (GetIntOr(SETTING_SOURCE_IS_DV, 0) != 0) {
        standard = GetIntOr(SETTING_DV_STANDARD, 0);
      } else if (GetSettingsHost()->IsFileToDevice()) {
        LONG format = 0;
        standard = SUCCEEDED(GetSettingsHost()->GetTvFormat(&format)) ? static_cast<int>(format) : kNtscM;
      } else {
        standard = GetIntOr(SETTING_ANALOG_STANDARD, 0);
      }
      *value = standard == 0 ? kNtscM : standard;
      return true;
    }
    case SETTING_PROFILE: *value = 1; return true;
    case SETTING_SOURCE_IS_VCR: *value = 0; return true;
    case SETTING_COMPRESSION: *value = row.Compression; return true;
    case SETTING_BITRATE_CONTROL: *value = row.BitrateControlDefault; return true;
    case SETTING_BITRATE: {
      int bitrate = row.BitrateDefault;
      // With bitrate control 1 the default must stay below the peak: if both are 6000000 and
      // VbrMargin is 500000, it becomes 5500000.
      if (GetIntOr(SETTING_BITRATE_CONTROL, 0) == 1) {
        int peak = GetIntOr(SETTING_PEAK_BITRATE, 0);
        if (bitrate >= peak) bitrate = peak - row.VbrMargin;
      }
      *value = bitrate;
      return true;
    }
    case SETTING_PEAK_BITRATE:
      // SETTING_BITRATE looks at the peak only with bitrate control 1, and this case looks at
      // SETTING_BITRATE only without it, so the two defaults do not call each other in a circle.
      if (GetSettingsHost()->IsUsb11())
        *value = kUsb11PeakBitrate;
      else if (GetIntOr(SETTING_BITRATE_CONTROL, 0) == 1)
        *value = row.BitrateDefault;
      else
        *value = GetIntOr(SETTING_BITRATE, 0);
      return true;
    case SETTING_CLOSED_GOP: *value = 0; return true;
    case SETTING_RESOLUTION_INDEX: *value = row.ResolutionDefault; return true;
    // Packs the height into the high word and the width into the low: 720 by 480 gives 0x01E002D0.
    // An index outside the list leaves the setting without a default.
    case SETTING_RESOLUTION: {
      const Resolution* list = nullptr;
      int count = 0;
      if (!GetResolutionList(static_cast<std::uint32_t>(GetIntOr(SETTING_STANDARD, 0)),
                             GetIntOr(SETTING_COMPRESSION, 0), &list, &count))
        return false;
      int index = GetIntOr(SETTING_RESOLUTION_INDEX, -1);
      if (index < 0 || index >= count) return false;
      *value = static_cast<int>(((list[index].Height & 0xFFFF) << 16) | (list[index].Width & 0xFFFF));
      return true;
    }
    case SETTING_AUDIO_FORMAT: *value = row.AudioFormatDefault; return true;
    case SETTING_SAMPLING_RATE: *value = row.SamplingRateDefault; return true;
    case SETTING_AUDIO_BITRATE: *value = row.AudioBitrateDefault; return true;
    case SETTING_POLL_ANALOG: *value = 1; return true;
    case SETTING_POLL_DV: *value = 1; return true;
    case SETTING_TAPE_POLL_INTERVAL: *value = 500; return true;
    case SETTING_USE_VMR9: *value = 1; return true;
    // Settings such as the window position end here, so reading them as numbers fails until
    // something valid is stored.
    default: return false;
  }
}

bool CAppSettings::Load(const char* section) {
  HKEY key = OpenSection(section);
  if (!key) return false;
  bool ok = LoadFrom(key);
  RegCloseKey(key);
  return ok;
}

bool CAppSettings::LoadFrom(HKEY section) {
  // Loaded texts replace entries with the same key, and entries absent from the registry stay.
  // Values that are not strings are skipped.
  ForEachKeyValue(section, [&](const char* name, std::uint32_t id) {
    std::string text;
    if (ReadText(section, name, &text)) entries_[id] = std::move(text);
  });
  return true;
}

bool CAppSettings::Save(const char* section) {
  HKEY key = OpenSection(section);
  if (!key) return true;
  SaveTo(key);
  RegCloseKey(key);
  return true;
}

bool CAppSettings::SaveTo(HKEY section) {
  for (const auto& [id, text] : entries_) {
    std::string name = KeyName(id);
    // REG_SZ data includes the terminator, hence size + 1: "60" is written as 3 bytes.
    RegSetValueExA(section, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
  }
  // Entries removed from the store (Restore Defaults) go from the registry too, or the next
  // start would load them again. Values under names that are no store key are left alone.
  std::vector<std::string> stale;
  // Names are gathered first and deleted afterwards, because deleting during the enumeration would
  // move later values to indexes already passed.
  ForEachKeyValue(section, [&](const char* name, std::uint32_t id) {
    if (!entries_.count(id)) stale.emplace_back(name);
  });
  for (const std::string& name : stale) RegDeleteValueA(section, name.c_str());
  return true;
}

bool CAppSettings::Equals(const CAppSettings& other) const {
  // With equal counts, finding each of the other's keys here proves the key sets are the same.
  // Texts are compared as stored, so "5" and "05" differ.
  if (entries_.size() != other.entries_.size()) return false;
  for (const auto& [id, text] : other.entries_) {
    const std::string* mine = FindKey(id);
    if (!mine || *mine != text) return false;
  }
  return true;
}

void CAppSettings::Copy(const CAppSettings& other) {
  // Without this test, copying a store onto itself would clear the very entries it is about to
  // insert. After a real copy, pointers obtained earlier from Find are invalid.
  if (this == &other) return;
  entries_.clear();
  entries_.insert(other.entries_.begin(), other.entries_.end());
}
