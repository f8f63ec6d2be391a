// The main dialog's status displays and file choice: the time line with its progress bar and
// the duration limit, the recorded size, the source's signal or file line, the destination's
// settings summary or camera line, and the file dialogs with their volume questions. Each call
// rewrites its controls from the controller and the settings store; the texts come from
// status_texts.
#include <string>

#include "workbench/main_dialog.h"
#include "workbench/settings.h"
#include "workbench/status_texts.h"
#include "workbench/utilities.h"

namespace {

// Media times count in units of 100 ns, so one second is 10,000,000 units and one millisecond
// 10,000.
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
constexpr LONGLONG kUnitsPerMillisecond = 10'000;

bool IsFileKind(int kind) { return kind == KIND_MPEG_FILE || kind == KIND_DV_FILE; }
// Every kind but the MPEG file yields the DV file's setting, so callers check IsFileKind first.
UINT PathSetting(int kind) { return kind == KIND_MPEG_FILE ? SETTING_MPEG_FILE : SETTING_DV_FILE; }

// The line beside a file kind's list: its stored path, or the placeholder.
std::string PathLine(int kind) { return g_AppSettings.GetStringOr(PathSetting(kind), kNoPathPlaceholder); }

}  // namespace

bool CMainDlg::ChooseTargetFile(int kind, bool open) { return ChooseKindFile(m_hWnd, g_AppSettings, kind, open); }

bool CMainDlg::ChooseFile(bool open, const char* filter, const char* defaultExtension, char* path, int pathSize) {
  return ChooseFileDialog(m_hWnd, open, filter, defaultExtension, path, static_cast<DWORD>(pathSize));
}

// Writes the label and, where the length is known, also drives the bar: a duration sets its range
// and any other time its position. Both pass through TimeTenths, so range and position share one
// scale.
void CMainDlg::ShowTime(bool isDuration, const char* label, LONGLONG time) {
  SetDlgItemText(static_cast<int>(isDuration ? IDC_DURATION : IDC_TIME), TimeText(label, time).c_str());
  // A recording without a limit has no end to measure against, so only the text changes and the
  // bar stays as it was.
  if (!g_DeviceController.FileSource && g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) == 0) return;
  const int tenths = static_cast<int>(TimeTenths(time));
  if (isDuration) {
    m_progress.SetRange32(0, tenths);
  } else {
    m_progress.SetPos(tenths);
  }
}

// The field is blanked when there is no capture path or the file's size cannot be read, so no size
// of an earlier recording stays on show.
void CMainDlg::ShowFileSize() {
  ULONGLONG size = 0;
  const char* path = g_DeviceController.CapturePath;
  const bool known = path && *path && GetFileSize64(path, &size);
  SetDlgItemText(static_cast<int>(IDC_FILE_SIZE), known ? RecordedSizeText(size).c_str() : "");
}

void CMainDlg::ClearTimeDisplays() {
  m_progress.SetPos(0);
  m_progress.SetRange32(0, 0);
  for (UINT id : {IDC_TIME, IDC_DURATION, IDC_FILE_SIZE}) SetDlgItemText(static_cast<int>(id), "");
}

// Resets the line for a new job, then sets the bar's full length from one of two sources: the
// duration of a played file, or the limit of a recording. With neither, the range becomes empty
// and the duration text is cleared.
void CMainDlg::UpdateDurationDisplay() {
  CDeviceController& controller = g_DeviceController;
  m_progress.SetPos(0);
  SetDlgItemText(static_cast<int>(IDC_TIME), "");
  SetDlgItemText(static_cast<int>(IDC_FILE_SIZE), "");
  if (controller.FileSource && controller.MediaSeeking) {
    LONGLONG duration = 0;
    IMediaSeeking* seeking = controller.MediaSeeking.Get();
    // The time format is set before the duration is asked for, so that the answer comes in the 100
    // ns units ShowTime is given everywhere else.
    if (SUCCEEDED(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)) && SUCCEEDED(seeking->GetDuration(&duration))) {
      ShowTime(true, "Duration:", duration);
    } else {
      ClearTimeDisplays();
    }
  } else if (controller.Tee && g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0) {
    // The limit is stored in seconds: 60 becomes 600,000,000 units. The 64-bit constant makes the
    // product 64 bits wide.
    ShowTime(true, "Limit:", g_AppSettings.GetIntOr(SETTING_DURATION_SECONDS, 0) * kUnitsPerSecond);
  } else {
    m_progress.SetRange32(0, 0);
    SetDlgItemText(static_cast<int>(IDC_DURATION), "");
  }
  ShowFileSize();
}

// Looks after its own timer: the first call while a job runs starts it, and the first call after
// the job has ended kills it. Clearing m_timerId makes later idle calls harmless and lets the next
// job start a new timer.
void CMainDlg::OnTimerTick() {
  CDeviceController& controller = g_DeviceController;
  if (!m_running) {
    if (m_timerId) KillTimer(m_timerId);
    m_timerId = 0;
    return;
  }
  if (!m_timerId) m_timerId = SetTimer(TIMER_PROGRESS, kProgressPeriodMs);
  // Playback shows the graph's own position and returns here, so the duration limit below applies
  // to recordings only.
  if (controller.FileSource && controller.MediaSeeking) {
    LONGLONG position = 0;
    if (SUCCEEDED(controller.MediaSeeking->GetCurrentPosition(&position))) ShowTime(false, "Position:", position);
    return;
  }
  if (!controller.Tee) return;
  // Unsigned difference: holds across the tick count's wrap.
  const DWORD elapsed = ::GetTickCount() - controller.RunStartTick;
  // The limit is in seconds and the elapsed time in milliseconds, so a limit of 90 is reached at
  // 90,000. The stop command is posted, not sent, so this tick finishes before the job is taken
  // down. Further ticks may post it again until then, which does no harm because the command
  // ignores a stopped job.
  if (g_AppSettings.GetIntOr(SETTING_DURATION_LIMIT, 0) != 0 &&
      static_cast<LONG>(elapsed) >= g_AppSettings.GetIntOr(SETTING_DURATION_SECONDS, 0) * 1000)
    PostMessage(WM_COMMAND, IDC_STOP_JOB);
  // Milliseconds become 100 ns units: 1,500 ms gives 15,000,000, or 1.5 seconds. The widening
  // comes before the multiplication, which would otherwise overflow 32 bits after about seven
  // minutes.
  ShowTime(false, "Recorded:", static_cast<LONGLONG>(elapsed) * kUnitsPerMillisecond);
}

// Rebuilds both source texts from scratch for the selected kind: info goes to the coloured label,
// second to the path line. With no source selected both stay empty and so wipe what stood there.
void CMainDlg::UpdateSignalStatus() {
  CDeviceController& controller = g_DeviceController;
  m_sourceList.Invalidate();
  int source = -1;
  GetSelectedKind(m_sourceList, &source);
  std::string info, second;
  bool good = true;
  if (source == KIND_COMPOSITE || source == KIND_SVIDEO) {
    info = "Selected standard: " + g_AppSettings.DescribeValue(SETTING_ANALOG_STANDARD);
    LONG locked = 0, standard = 0;
    // If the status cannot be read, only the selected standard is shown and the path line stays
    // empty.
    if (SUCCEEDED(controller.GetSignalStatus(&locked, &standard))) {
      second = locked ? "Video signal detected" : "No video signal detected";
      good = locked != 0;
      info += "\nDetected standard: ";
      // A standard is named only when the signal is locked and a standard was reported; a locked
      // signal without one still reads "None" here.
      info += locked && standard ? g_AppSettings.Describe(SETTING_ANALOG_STANDARD, static_cast<int>(standard)) : "None";
    }
  } else if (source == KIND_DV_CAMERA) {
    CString mode, identity;
    good = DescribeDvCamera(&mode, &identity);
    second = identity.str();
    info = "Selected standard: " + g_AppSettings.DescribeValue(SETTING_DV_STANDARD) + "\nCamera mode: " + mode.str();
  } else if (IsFileKind(source)) {
    second = PathLine(source);
    // The placeholder names no file: nothing to tell of it.
    const std::string path = StoredPathOrEmpty(second);
    ULONGLONG size = 0;
    if (path.empty()) {
      info.clear();
    } else if (GetFileSize64(path.c_str(), &size)) {
      info = FileSizeText(size);
    } else {
      // GetLastError has to be read straight after the failed size query, before another system
      // call can replace the code.
      info = SystemMessageText(GetLastError());
      good = false;
    }
  }
  m_sourceInfo.SetTextColor(info.c_str(), good ? kGoodColour : kBadColour);
  SetDlgItemText(static_cast<int>(IDC_SOURCE_PATH), second.c_str());
}

// The destination's counterpart of UpdateSignalStatus, also run from the periodic tick when the
// destination is a polled DV camera.
void CMainDlg::UpdateInfoPanel() {
  CDeviceController& controller = g_DeviceController;
  m_destList.Invalidate();
  int source = -1, destination = -1;
  GetSelectedKinds(&source, &destination);
  // Without a source the destination counts as unselected too, so its texts are emptied and its
  // path line is hidden.
  if (source < 0) destination = -1;
  std::string info, second;
  bool good = true;
  if (destination == KIND_DV_CAMERA) {
    CString mode, identity;
    good = DescribeDvCamera(&mode, &identity);
    second = identity.str();
    info = "Camera mode: " + mode.str();
  } else if (destination == KIND_MPEG_FILE) {
    // The settings summary is shown only with an encoder device present, the same condition under
    // which BuildJob fills the encoder settings.
    if (controller.AvBoxDevice) {
      CString summary;
      if (DescribeMpegSettings(&summary)) {
        info = summary.str();
      } else {
        info = "The settings are not valid. Please change the settings in the Settings dialog box";
        good = false;
      }
    } else {
      info = "Unable to display MPEG settings control";
    }
  } else if (destination == KIND_DV_FILE) {
    info = DvFileSummary(g_AppSettings);
  }
  if (IsFileKind(destination)) second = PathLine(destination);
  if (CWnd* path = GetDlgItem(static_cast<int>(IDC_DESTINATION_PATH)))
    path->ShowWindow(destination >= 0 ? SW_SHOW : SW_HIDE);
  m_destInfo.SetTextColor(info.c_str(), good ? kGoodColour : kBadColour);
  SetDlgItemText(static_cast<int>(IDC_DESTINATION_PATH), second.c_str());
}

// A DV file can always be previewed, an MPEG file only when its compression or its sampling rate
// setting is 2, and other destinations never. A setting that is not stored counts as 0 and so does
// not allow it.
bool CMainDlg::AllowsPreview(int destination) {
  if (destination == KIND_DV_FILE) return true;
  if (destination != KIND_MPEG_FILE) return false;
  return g_AppSettings.GetIntOr(SETTING_COMPRESSION, 0) == 2 || g_AppSettings.GetIntOr(SETTING_SAMPLING_RATE, 0) == 2;
}

// The result says only whether the transport reported its mode. The identity comes from a
// different device, so a camera can be named even when the result is false.
bool CMainDlg::DescribeDvCamera(CString* mode, CString* identity) {
  CDeviceController& controller = g_DeviceController;
  std::string modeText = kCameraNotAvailable;
  bool result = false;
  if (controller.ExtTransport) {
    LONG signal = 0;
    // Compared with S_OK and not tested with SUCCEEDED, so other success codes count as no answer
    // and the mode stays "not available".
    if (controller.ExtTransport->GetTransportBasicParameters(ED_TRANSBASIC_OUTPUT_SIGNAL, &signal, nullptr) == S_OK) {
      result = true;
      modeText = CameraModeText(signal);
    }
  }
  CameraIdentity camera{};
  std::string identityText;
  if (controller.AvBoxDevice && controller.AvBoxDevice->GetCameraIdentity(&camera) == S_OK) {
    identityText = CameraIdentityText(camera);
  } else {
    // Without an identity the text falls back on the transport's answer: a camera that reported
    // its mode is shown as on, otherwise as absent.
    identityText = result ? kCameraOn : kNoCamera;
  }
  if (mode) *mode = modeText;
  if (identity) *identity = identityText;
  return result;
}

bool CMainDlg::DescribeMpegSettings(CString* summary) {
  std::string text;
  // The leading :: is needed: the member of the same name hides the free function inside this
  // class. The summary is handed over even on failure, so callers must check the result before
  // showing it.
  const bool ok = ::DescribeMpegSettings(g_AppSettings, &text);
  if (summary) *summary = text;
  return ok;
}

bool CMainDlg::AppendSummaryPart(CString* text, const char* format, CString* summary) {
  if (!text || !summary) return false;
  std::string s = summary->str();
  // The free function works on a std::string copy, which is written back whether or not it
  // succeeded.
  const bool ok = ::AppendSummaryPart(text->str(), format, &s);
  *summary = s;
  return ok;
}
