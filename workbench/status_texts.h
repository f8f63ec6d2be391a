// Texts of the main dialog's status displays and the checks of its file choice, as free
// functions below the dialog: times and sizes, volume warnings, the derived conversion target,
// the DV camera's texts and the MPEG settings summary.
#pragma once
#include <string>

#include "common/avbox.h"
#include "platform/win32/windows.h"

class CSettingsBase;

// What a path setting reads as, with its default, while no path is stored.
inline constexpr char kNoPathPlaceholder[] = "Click <button name> to select the file";
// A path read with the placeholder as its default: empty when it is the placeholder.
std::string StoredPathOrEmpty(const std::string& path);

// String table: the volume warnings of the file choice.
inline constexpr UINT IDS_FILE_SIZE_LIMIT = 1024;
inline constexpr UINT IDS_LOW_FREE_SPACE = 1025;
// Warnings start at this free space or less, and for per-file limits of this size or less.
inline constexpr ULONGLONG kLowFreeSpaceMB = 256;
inline constexpr ULONGLONG kSmallFileLimitMB = 4096;

// A reference time (100 ns units) in tenths of a second, negative times as 0.
unsigned TimeTenths(LONGLONG time);
// "<label> h:mm:ss.t".
std::string TimeText(const char* label, LONGLONG time);
// "Size: %.1f MB" of a size in bytes.
std::string RecordedSizeText(ULONGLONG bytes);
// "File size: %d KB" up to 1024 KB, else "File size: %.1f MB".
std::string FileSizeText(ULONGLONG bytes);

// The question to ask about the target volume: IDS_LOW_FREE_SPACE with the free megabytes, or
// IDS_FILE_SIZE_LIMIT with the per-file limit in megabytes (0 bytes: no limit); 0 for none.
struct VolumeWarning {
  UINT stringId = 0;
  ULONGLONG megabytes = 0;
};
VolumeWarning CheckVolume(ULONGLONG freeBytes, ULONGLONG fileLimitBytes);

// The MPEG target beside a DV source: its extension (or none) replaced by "mpg". Empty when
// that names the source itself.
std::string DerivedMpegPath(const std::string& dvPath);

// The camera's output signal (ED_TRANSBASIC_SIGNAL_*) as the mode text.
std::string CameraModeText(LONG signal);
// "Text1 Text2" of the camera's identity, each text bounded by its field.
std::string CameraIdentityText(const CameraIdentity& identity);
inline constexpr char kCameraNotAvailable[] = "Not available";
inline constexpr char kCameraOn[] = "Camera is ON";
inline constexpr char kNoCamera[] = "There is no camera detected.";

// Appends `text` (through `format` when given) to the summary, after ", " unless the summary is
// empty or ends a line; false for an empty text.
bool AppendSummaryPart(const std::string& text, const char* format, std::string* summary);
// The two-line summary of the current profile's MPEG settings from their display texts; false
// at the first setting that has none.
bool DescribeMpegSettings(CSettingsBase& settings, std::string* summary);
// The DV file destination's line by SETTING_DV_TYPE2 (type 2 unless it reads 0).
std::string DvFileSummary(CSettingsBase& settings);

// ---- File choice ----
// One system file dialog: open ("Input File", path and file must exist) or save ("Output File",
// overwrite prompt). True with the chosen path in `path`.
bool ChooseFileDialog(HWND owner, bool open, const char* filter, const char* defaultExtension, char* path,
                      DWORD pathSize);
// Lets the user choose the file of MPEG File (3) or DV File (4) and stores it in the kind's
// setting, after the volume questions (answered Yes); an opened DV file also stores its MPEG
// conversion target. False when cancelled, refused or for any other kind.
bool ChooseKindFile(HWND owner, CSettingsBase& settings, int kind, bool open);
