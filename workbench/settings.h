// The settings store: a map from a numeric setting id to its text, kept in the registry under
// the program's key (HKEY_CURRENT_USER\Software\Halcyra Tech\Lunetka\<section>), one REG_SZ
// value per entry named by its key in decimal.
//
// A setting that has a default never fails to read: a missing, non-numeric or out-of-range
// stored text reads as the default. The encoder values 400..409 are kept per capture profile,
// under the keys id + 100 * profile.
//
// Entries are nodes of their own: a pointer to a stored text (Find) stays valid while other
// keys are inserted or removed, until its own entry is replaced or removed.
#pragma once
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/windows.h"

enum SettingId : UINT {
  SETTING_PREVIEW = 100,
  SETTING_PREVIEW_LEFT = 101,
  SETTING_PREVIEW_TOP = 102,
  SETTING_PREVIEW_WIDTH = 103,
  SETTING_PREVIEW_HEIGHT = 104,
  SETTING_DURATION_LIMIT = 105,
  SETTING_DURATION_SECONDS = 106,
  SETTING_WINDOW_LEFT = 107,
  SETTING_WINDOW_TOP = 108,
  SETTING_GRAPH_FILE = 109,
  SETTING_DV_FILE = 110,
  SETTING_MPEG_FILE = 111,
  SETTING_LAST_SOURCE = 112,
  SETTING_LAST_DESTINATION = 113,
  SETTING_DV_TYPE2 = 114,
  SETTING_ANALOG_STANDARD = 300,
  SETTING_DV_STANDARD = 301,
  SETTING_STANDARD = 302,
  SETTING_SOURCE_IS_DV = 303,
  SETTING_PROFILE = 304,
  SETTING_SOURCE_IS_VCR = 306,
  SETTING_COMPRESSION = 400,
  SETTING_BITRATE_CONTROL = 401,
  SETTING_BITRATE = 402,
  SETTING_PEAK_BITRATE = 403,
  SETTING_CLOSED_GOP = 404,
  SETTING_RESOLUTION_INDEX = 405,
  SETTING_RESOLUTION = 406,
  SETTING_AUDIO_FORMAT = 407,
  SETTING_SAMPLING_RATE = 408,
  SETTING_AUDIO_BITRATE = 409,
  SETTING_POLL_ANALOG = 50000,
  SETTING_POLL_DV = 50001,
  SETTING_TAPE_POLL_INTERVAL = 50002,
  SETTING_USE_VMR9 = 50003,
};

// The section the program keeps its settings in.
inline constexpr const char kSettingsSection[] = "Settings.V2";
// The program's key under HKEY_CURRENT_USER.
inline constexpr const char kAppRegistryKey[] = "Software\\Halcyra Tech\\Lunetka";
// Longest file path a path setting holds (109..111), without the terminator.
constexpr std::size_t kMaxSettingPath = MAX_PATH - 1;

// The values a setting may take: a list (Values, Count) or an inclusive range.
struct SettingInfo {
  const std::int32_t* Values = nullptr;
  std::int32_t Count = 0;
  std::int32_t Minimum = 0;
  std::int32_t Maximum = -1;  // below Minimum: nothing is allowed
  std::int32_t Scale = 1;     // an edit box shows value / Scale
  std::int32_t Margin = 1;    // a range with Margin 0 counts as fixed
  bool Fixed = true;          // no choice: the control is disabled
};

// What the store reads from outside itself: the screen, the main window and the device. Until
// the program sets one, the window system answers for the screen and the main window, and the
// device is taken as a USB 2.0 box that plays no file.
class ISettingsHost {
 public:
  virtual ~ISettingsHost() = default;
  // The client area of a full-screen window (SM_CXFULLSCREEN, SM_CYFULLSCREEN).
  virtual int FullScreenWidth() = 0;
  virtual int FullScreenHeight() = 0;
  // The main window's current size; false while there is none.
  virtual bool MainWindowSize(int* width, int* height) = 0;
  // The device is connected at USB 1.1 speed.
  virtual bool IsUsb11() = 0;
  // A file source is being played out through the device.
  virtual bool IsFileToDevice() = 0;
  // The analog decoder's current standard.
  virtual HRESULT GetTvFormat(LONG* standard) = 0;
};
// A null host gives the window system's back.
void SetSettingsHost(ISettingsHost* host);
ISettingsHost* GetSettingsHost();

// The map and the generic operations.
class CSettingsBase {
 public:
  CSettingsBase() = default;
  CSettingsBase(const CSettingsBase&) = default;
  CSettingsBase& operator=(const CSettingsBase&) = default;
  virtual ~CSettingsBase() = default;

  // Stores `value` in decimal when it passes the id's range; else false with
  // "Value is outside the valid range" in `error` (when given).
  virtual bool SetInt(UINT id, int value, std::string* error = nullptr);
  // Stores the text (null: empty). A path setting refuses a text longer than kMaxSettingPath.
  virtual bool SetString(UINT id, const char* text);
  // The stored value when it is a number inside the id's range.
  virtual bool GetInt(UINT id, int* value);
  // The stored text; false when there is none (or a path longer than kMaxSettingPath).
  virtual bool GetString(UINT id, std::string* text);
  virtual std::string Describe(UINT id, int value);
  virtual bool GetInfo(UINT id, SettingInfo* info);
  virtual bool Validate(UINT id, int value, const SettingInfo& info, std::string* error = nullptr);
  virtual int KeyOffset(UINT id);

  int GetIntOr(UINT id, int fallback);
  std::string GetStringOr(UINT id, const char* fallback = nullptr);
  std::string DescribeValue(UINT id);
  bool RemoveSetting(UINT id);
  // The stored text of the id (key mapping applied), or null; see the node note above.
  const std::string* Find(UINT id);

  // Raw keys, as stored.
  std::size_t Count() const { return entries_.size(); }
  const std::string* FindKey(std::uint32_t key) const;
  void SetKey(std::uint32_t key, std::string text) { entries_[key] = std::move(text); }

  std::uint32_t KeyOf(UINT id) { return static_cast<std::uint32_t>(id + KeyOffset(id)); }

  // The text as a decimal integer: leading blanks and a sign, digits up to the first other
  // character, saturated to the int range. False for a text that gives 0 but is not "0".
  static bool ParseInt(const char* text, int* value);

 protected:
  std::unordered_map<std::uint32_t, std::string> entries_;
};

// The program's store: defaults, the per-profile keys and the ranges.
class CAppSettings : public CSettingsBase {
 public:
  CAppSettings() = default;
  CAppSettings(const CAppSettings&) = default;
  CAppSettings& operator=(const CAppSettings& other) {
    Copy(other);
    return *this;
  }
  ~CAppSettings() override = default;

  bool GetInt(UINT id, int* value) override;
  bool GetInfo(UINT id, SettingInfo* info) override;
  // The display text of a value of the id, as combo boxes and status displays show it.
  std::string Describe(UINT id, int value) override;
  int KeyOffset(UINT id) override;

  // Registry transfer of the raw keys under the program's key.
  bool Load(const char* section);
  bool Save(const char* section);
  bool LoadFrom(HKEY section);
  bool SaveTo(HKEY section);

  bool Equals(const CAppSettings& other) const;
  void Copy(const CAppSettings& other);

 private:
  // The default of an id (false: it has none), kept inside the id's range where the encoder's
  // and the screen's limits are known.
  bool GetDefault(UINT id, int* value);
  bool RawDefault(UINT id, int* value);
};

// The program's store, for the whole run: loaded at start-up, saved at exit.
extern CAppSettings g_AppSettings;

// A registry value name that is a store key: decimal digits without a leading zero, 1 .. 2^32-1.
bool ParseSettingKeyName(const char* name, std::uint32_t* key);
