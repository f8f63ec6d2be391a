// The main dialog's status displays and file choice, in their smallest form: the time line and
// the progress timer with the duration limit, the file size, the paths beside the lists, and
// the file dialogs. The full displays (signal, camera and settings summaries, volume checks)
// replace this file.
#include <cstdio>
#include <cstring>

#include "platform/ui/commdlg.h"
#include "workbench/main_dialog.h"
#include "workbench/settings.h"
#include "workbench/utilities.h"

namespace {

constexpr LONGLONG kUnitsPerTenth = 1'000'000;
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
constexpr LONGLONG kUnitsPerMillisecond = 10'000;

bool IsFileKind(int kind) { return kind == KIND_MPEG_FILE || kind == KIND_DV_FILE; }
UINT PathSetting(int kind) { return kind == KIND_MPEG_FILE ? SETTING_MPEG_FILE : SETTING_DV_FILE; }

}  // namespace

bool CMainDlg::ChooseTargetFile(int kind, bool open) {
  if (!IsFileKind(kind)) return false;
  const bool mpeg = kind == KIND_MPEG_FILE;
  static constexpr char kMpegFilter[] = "MPEG Files (*.mp*)\0*.mp*\0Any Files (*.*)\0*.*\0";
  static constexpr char kDvFilter[] = "DV Files (*.avi)\0*.avi\0Any Files (*.*)\0*.*\0";
  char path[MAX_PATH] = {};
  std::string stored;
  if (g_AppSettings.GetString(PathSetting(kind), &stored)) std::snprintf(path, sizeof path, "%s", stored.c_str());
  if (!ChooseFile(open, mpeg ? kMpegFilter : kDvFilter, mpeg ? "mpg" : "avi", path, MAX_PATH)) return false;
  return g_AppSettings.SetString(PathSetting(kind), path);
}

bool CMainDlg::ChooseFile(bool open, const char* filter, const char* defaultExtension, char* path, int pathSize) {
  OPENFILENAME ofn{};
  ofn.lStructSize = 88;
  ofn.hwndOwner = m_hWnd;
  ofn.lpstrFilter = filter;
  ofn.lpstrFile = path;
  ofn.nMaxFile = static_cast<DWORD>(pathSize);
  ofn.lpstrDefExt = defaultExtension;
  ofn.lpstrTitle = open ? "Input File" : "Output File";
  ofn.Flags = open ? OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST : OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT;
  return (open ? GetOpenFileName(&ofn) : GetSaveFileName(&ofn)) != FALSE;
}

void CMainDlg::ShowTime(bool isDuration, const char* label, LONGLONG time) {
  const auto t = static_cast<unsigned>(static_cast<int>(time / kUnitsPerTenth));
  char text[64];
  std::snprintf(text, sizeof text, "%s %u:%02u:%02u.%u", label, t / 36000, (t % 36000) / 600, (t % 600) / 10, t % 10);
  SetDlgItemText(static_cast<int>(isDuration ? IDC_DURATION : IDC_TIME), text);
  if (g_DeviceController.FileSource || g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0) {
    if (isDuration) {
      m_progress.SetRange32(0, static_cast<int>(t));
    } else {
      m_progress.SetPos(static_cast<int>(t));
    }
  }
}

void CMainDlg::ShowFileSize() {
  ULONGLONG size = 0;
  const char* path = g_DeviceController.CapturePath;
  if (path && *path && GetFileSize64(path, &size)) {
    char text[64];
    std::snprintf(text, sizeof text, "Size: %.1f MB", static_cast<double>(size) / 1048576.0);
    SetDlgItemText(static_cast<int>(IDC_FILE_SIZE), text);
  } else {
    SetDlgItemText(static_cast<int>(IDC_FILE_SIZE), "");
  }
}

void CMainDlg::ClearTimeDisplays() {
  m_progress.SetPos(0);
  m_progress.SetRange32(0, 0);
  for (UINT id : {IDC_TIME, IDC_DURATION, IDC_FILE_SIZE}) SetDlgItemText(static_cast<int>(id), "");
}

void CMainDlg::UpdateDurationDisplay() {
  m_progress.SetPos(0);
  SetDlgItemText(static_cast<int>(IDC_TIME), "");
  SetDlgItemText(static_cast<int>(IDC_FILE_SIZE), "");
  if (g_DeviceController.Tee && g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0) {
    ShowTime(true, "Limit:", g_AppSettings.GetIntOr(SETTING_DURATION_SECONDS, 0) * kUnitsPerSecond);
  } else {
    m_progress.SetRange32(0, 0);
    SetDlgItemText(static_cast<int>(IDC_DURATION), "");
  }
  ShowFileSize();
}

void CMainDlg::OnTimerTick() {
  if (!m_running) {
    if (m_timerId) KillTimer(m_timerId);
    m_timerId = 0;
    return;
  }
  if (!m_timerId) m_timerId = SetTimer(TIMER_PROGRESS, kProgressPeriodMs);
  if (!g_DeviceController.Tee) return;
  const DWORD elapsed = ::GetTickCount() - g_DeviceController.RunStartTick;
  if (g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0 &&
      static_cast<LONG>(elapsed) >= g_AppSettings.GetIntOr(SETTING_DURATION_SECONDS, 0) * 1000)
    PostMessage(WM_COMMAND, IDC_STOP_JOB);
  ShowTime(false, "Recorded:", static_cast<LONGLONG>(elapsed) * kUnitsPerMillisecond);
}

void CMainDlg::UpdateSignalStatus() {
  int source = -1;
  GetSelectedKind(m_sourceList, &source);
  std::string path;
  if (IsFileKind(source)) g_AppSettings.GetString(PathSetting(source), &path);
  SetDlgItemText(static_cast<int>(IDC_SOURCE_PATH), path.c_str());
}

void CMainDlg::UpdateInfoPanel() {
  int source = -1;
  int destination = -1;
  GetSelectedKinds(&source, &destination);
  std::string path;
  if (IsFileKind(destination)) g_AppSettings.GetString(PathSetting(destination), &path);
  SetDlgItemText(static_cast<int>(IDC_DESTINATION_PATH), path.c_str());
}

bool CMainDlg::AllowsPreview(int destination) {
  if (destination == KIND_DV_FILE) return true;
  if (destination != KIND_MPEG_FILE) return false;
  return g_AppSettings.GetIntOr(SETTING_COMPRESSION, 0) == 2 || g_AppSettings.GetIntOr(SETTING_SAMPLING_RATE, 0) == 2;
}

bool CMainDlg::DescribeDvCamera(CString* mode, CString* identity) {
  if (mode) mode->Empty();
  if (identity) identity->Empty();
  return true;
}

bool CMainDlg::DescribeMpegSettings(CString* summary) {
  if (summary) summary->Empty();
  return true;
}

bool CMainDlg::AppendSummaryPart(CString*, const char*, CString*) { return true; }
