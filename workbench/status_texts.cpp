// Texts of the status displays and the checks of the file choice.
#include "workbench/status_texts.h"

#include <cstring>

#include "platform/base/strings.h"
#include "platform/ks/extdevice.h"
#include "platform/ui/commdlg.h"
#include "workbench/settings.h"
#include "workbench/utilities.h"

namespace {

constexpr LONGLONG kUnitsPerTenth = 1'000'000;
constexpr unsigned kTenthsPerHour = 36000;
constexpr unsigned kTenthsPerMinute = 600;
constexpr unsigned kTenthsPerSecond = 10;
constexpr ULONGLONG kBytesPerKB = 1024;
constexpr ULONGLONG kBytesPerMB = 1024 * 1024;

// A text field of a record from another module: up to its size, NUL or not.
std::string BoundedText(const char* field, std::size_t size) {
  // The search stops at the field's size, so a field filled to its last byte without a NUL is not
  // read past its end.
  const void* end = std::memchr(field, '\0', size);
  return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

std::string StoredPathOrEmpty(const std::string& path) {
  return path == kNoPathPlaceholder ? std::string() : path;
}

unsigned TimeTenths(LONGLONG time) {
  const LONGLONG tenths = time / kUnitsPerTenth;
  // Whole tenths only, since the division drops the rest. The cast keeps the low 32 bits, so the
  // result wraps only beyond 4,294,967,295 tenths, which is more than 13 years.
  return tenths <= 0 ? 0u : static_cast<unsigned>(static_cast<std::uint32_t>(tenths));
}

std::string TimeText(const char* label, LONGLONG time) {
  const unsigned t = TimeTenths(time);
  // Each remainder feeds the next smaller unit. A time of 37,234,000,000 is 37234 tenths: 1 hour
  // leaves 1234, 2 minutes leave 34, so the text ends in 1:02:03.4. Hours are not wrapped at 24. A
  // null label gives an empty one, but the space after it stays.
  return FormatText("%s %u:%02u:%02u.%u", label ? label : "", t / kTenthsPerHour,
                    (t % kTenthsPerHour) / kTenthsPerMinute, (t % kTenthsPerMinute) / kTenthsPerSecond,
                    t % kTenthsPerSecond);
}

std::string RecordedSizeText(ULONGLONG bytes) {
  return FormatText("Size: %.1f MB", static_cast<double>(bytes) / static_cast<double>(kBytesPerMB));
}

std::string FileSizeText(ULONGLONG bytes) {
  const ULONGLONG kilobytes = bytes / kBytesPerKB;
  // The count is rounded down, so 1023 bytes read as 0 KB. The comparison is made on whole
  // kilobytes: 1024 still prints as KB and 1025 prints as 1.0 MB. The bound also guarantees that
  // the cast to int, which %d needs, loses nothing.
  if (kilobytes <= 1024) return FormatText("File size: %d KB", static_cast<int>(kilobytes));
  return FormatText("File size: %.1f MB", static_cast<double>(kilobytes) / 1024.0);
}

VolumeWarning CheckVolume(ULONGLONG freeBytes, ULONGLONG fileLimitBytes) {
  // Low space is tested before the file limit, so a nearly full FAT volume gets the space warning
  // alone. The division rounds down: anything short of 257 MB counts as 256 and still warns.
  const ULONGLONG freeMB = freeBytes / kBytesPerMB;
  if (freeMB <= kLowFreeSpaceMB) return VolumeWarning{IDS_LOW_FREE_SPACE, freeMB};
  // The FAT limit is one byte short of 4 GiB: shown to the nearest megabyte, 4096.
  const ULONGLONG limitMB = (fileLimitBytes + kBytesPerMB / 2) / kBytesPerMB;
  // The byte value has to be tested against 0 as well, because "no limit" also rounds to 0 MB and
  // would pass the size comparison. For 4,294,967,295 bytes the rounded limit is 4096, which is
  // just within kSmallFileLimitMB; rounding down would show 4095.
  if (fileLimitBytes != 0 && limitMB <= kSmallFileLimitMB) return VolumeWarning{IDS_FILE_SIZE_LIMIT, limitMB};
  return VolumeWarning{};
}

std::string DerivedMpegPath(const std::string& dvPath) {
  if (dvPath.empty()) return {};
  // Walks back to the last separator, leaving `name` at the index where the file name begins, or
  // at 0 for a bare name.
  std::size_t name = dvPath.size();
  while (name > 0 && !IsSeparator(dvPath[name - 1])) --name;
  // The last dot may belong to a folder, which is why it is compared with `name`. In C:\a.b\clip
  // the dot is at 4 and the name starts at 7, so the result is C:\a.b\clip.mpg and the folder
  // stays whole.
  const std::size_t dot = dvPath.rfind('.');
  // A dot inside the file name (not its first character) starts the extension.
  const std::string stem = dot != std::string::npos && dot > name ? dvPath.substr(0, dot) : dvPath;
  std::string target = stem + ".mpg";
  // Windows file names ignore case, so a source called clip.MPG would be the same file as
  // clip.mpg. The empty result keeps a conversion from being aimed at its own input.
  if (plat::EqualsNoCase(std::string_view(target), std::string_view(dvPath))) return {};
  return target;
}

std::string CameraModeText(LONG signal) {
  switch (signal) {
    case ED_TRANSBASIC_SIGNAL_525_60_SD: return "NTSC SD signal";
    case ED_TRANSBASIC_SIGNAL_525_60_SDL: return "NTSC SDL (long-play) signal";
    case ED_TRANSBASIC_SIGNAL_625_50_SD: return "PAL SD signal";
    case ED_TRANSBASIC_SIGNAL_625_50_SDL: return "PAL SDL (long-play) signal";
    default: return FormatText("Detected camera mode: %u", static_cast<unsigned>(signal));
  }
}

std::string CameraIdentityText(const CameraIdentity& identity) {
  return BoundedText(identity.Text1, sizeof identity.Text1) + " " +
         BoundedText(identity.Text2, sizeof identity.Text2);
}

bool AppendSummaryPart(const std::string& text, const char* format, std::string* summary) {
  if (text.empty() || !summary) return false;
  // A trailing line break counts as the start of a new line, which lets DescribeMpegSettings begin
  // its audio line without a comma.
  if (!summary->empty() && summary->back() != '\n') *summary += ", ";
  *summary += format ? FormatText(format, text.c_str()) : text;
  return true;
}

bool DescribeMpegSettings(CSettingsBase& settings, std::string* summary) {
  struct Part {
    UINT id;
    const char* format;
  };
  // Ties the display text of one setting to its format. A setting without a text makes this false,
  // which ends the description early; parts appended before that remain in the summary.
  auto append = [&](const Part& p) { return AppendSummaryPart(settings.DescribeValue(p.id), p.format, summary); };
  const Part video[] = {{SETTING_COMPRESSION, nullptr},
                        {SETTING_RESOLUTION_INDEX, nullptr},
                        {SETTING_BITRATE, "Bitrate: %s Kbps"}};
  for (const Part& p : video)
    if (!append(p)) return false;
  // The peak is described only when the bitrate control reads 1; with the fallback of 0 it is left
  // out, and its absence is then no failure. A null summary has already failed in the loop above,
  // so the dereference that follows is reached only with a real string.
  if (settings.GetIntOr(SETTING_BITRATE_CONTROL, 0) == 1 && !append({SETTING_PEAK_BITRATE, "Peak: %s Kbps"}))
    return false;
  // The line break goes in as it is, so that no ", " precedes it.
  *summary += '\n';
  const Part audio[] = {{SETTING_AUDIO_FORMAT, "%s audio"},
                        {SETTING_SAMPLING_RATE, nullptr},
                        {SETTING_AUDIO_BITRATE, "Bitrate: %s Kbps"}};
  for (const Part& p : audio)
    if (!append(p)) return false;
  return true;
}

std::string DvFileSummary(CSettingsBase& settings) {
  int type2 = 1;
  // Sets the default again after a failed read, so the result does not depend on what the call
  // left in the variable.
  if (!settings.GetInt(SETTING_DV_TYPE2, &type2)) type2 = 1;
  return type2 != 0 ? "DV SD-DVCR, 25 Mbps, Type-2 " : "DV SD-DVCR, 25 Mbps, Type-1 (Interleaved)";
}

// ---- File choice ----

namespace {

constexpr int kKindMpegFile = 3;
constexpr int kKindDvFile = 4;
constexpr UINT kAppTitleId = 57344;
// Filters: pairs of NUL-ended texts, ended by an empty one.
constexpr char kMpegFilter[] = "MPEG Files (*.mp*)\0*.mp*\0Any Files (*.*)\0*.*\0";
constexpr char kDvFilter[] = "DV Files (*.avi)\0*.avi\0Any Files (*.*)\0*.*\0";

// Yes to the volume question for the chosen path, or no question to ask. A file to read has no
// size limit to warn of; its free space matters only for the conversion target beside it.
bool VolumeAccepted(HWND owner, const char* path, bool open, bool writesBeside) {
  if (open && !writesBeside) return true;
  ULONGLONG freeBytes = 0, limitBytes = 0;
  // When the limits cannot be read, for instance because the path has neither a drive nor a share,
  // the choice is accepted without a question.
  if (!GetVolumeLimits(path, &freeBytes, &limitBytes)) return true;
  // For a file to be opened the limit is passed as 0, which CheckVolume takes as no limit, so only
  // the free space can raise a question.
  const VolumeWarning warning = CheckVolume(freeBytes, open ? 0 : limitBytes);
  if (warning.stringId == 0) return true;
  // The cast cannot overflow: a warning carries at most 256 free megabytes or a limit of at most
  // 4096.
  const std::string text = FormatStringIdText(warning.stringId, static_cast<int>(warning.megabytes));
  const std::string caption = LoadStringText(kAppTitleId);
  return MessageBoxA(owner, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

}  // namespace

bool ChooseFileDialog(HWND owner, bool open, const char* filter, const char* defaultExtension, char* path,
                      DWORD pathSize) {
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = filter;
  // The buffer works both ways: its text on entry is the name first shown, and the chosen path
  // replaces it. It must therefore hold a terminated string before the call.
  ofn.lpstrFile = path;
  ofn.nMaxFile = pathSize;
  ofn.lpstrDefExt = defaultExtension;
  ofn.lpstrTitle = open ? "Input File" : "Output File";
  ofn.Flags = open ? OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST : OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  return (open ? GetOpenFileNameA(&ofn) : GetSaveFileNameA(&ofn)) != FALSE;
}

bool ChooseKindFile(HWND owner, CSettingsBase& settings, int kind, bool open) {
  if (kind != kKindMpegFile && kind != kKindDvFile) return false;
  const bool mpeg = kind == kKindMpegFile;
  const UINT setting = mpeg ? SETTING_MPEG_FILE : SETTING_DV_FILE;
  char path[MAX_PATH] = {};
  std::string stored;
  // The placeholder is turned into an empty text, otherwise the dialog would offer it as a file
  // name. The array starts zeroed and at most MAX_PATH - 1 characters are copied, so the path
  // stays terminated even when the stored one is longer.
  if (settings.GetString(setting, &stored)) {
    stored = StoredPathOrEmpty(stored);
    std::strncpy(path, stored.c_str(), MAX_PATH - 1);
  }
  if (!ChooseFileDialog(owner, open, mpeg ? kMpegFilter : kDvFilter, mpeg ? "mpg" : "avi", path, MAX_PATH))
    return false;
  const bool convertsBeside = open && !mpeg;
  if (!VolumeAccepted(owner, path, open, convertsBeside)) return false;
  // The setting is written only after the dialog and the volume question, so a cancel or a No
  // leaves the stored path as it was.
  if (!settings.SetString(setting, path)) return false;
  // A DV source: the default target of its conversion to MPEG, never the source itself.
  if (convertsBeside) {
    // An empty target means the opened file already has the .mpg name; the stored MPEG path is
    // then left alone.
    const std::string target = DerivedMpegPath(path);
    if (!target.empty()) settings.SetString(SETTING_MPEG_FILE, target.c_str());
  }
  return true;
}
