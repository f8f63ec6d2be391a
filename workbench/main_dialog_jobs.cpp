// The main dialog's side that faces the device controller: the job record built from the
// selection and the settings store, and the answers to what the controller reports.
#include <cstdlib>
#include <cstring>

#include "platform/com/objbase.h"
#include "platform/ks/ksmedia.h"
#include "workbench/app.h"
#include "workbench/capture_profiles.h"
#include "workbench/dshow_util.h"
#include "workbench/main_dialog.h"
#include "workbench/settings.h"
#include "workbench/utilities.h"

namespace {

// The preview's decoders, loaded from the program's folder when they are there.
constexpr CLSID CLSID_UleadMpegVideoDecoder = MakeGuid("CF957F40-77FE-4192-A59F-95CA43BD04BA");
constexpr CLSID CLSID_UleadAc3AudioDecoder = MakeGuid("A880A320-6DFA-47EE-B5F9-6A9481F2605F");
constexpr char kMpegDecoderModule[] = "uldsmpeg.ax";
constexpr char kAc3DecoderModule[] = "ulac32.ax";
constexpr WCHAR kMpegDecoderName[] = u"Ulead MPEG Video Decoder";
constexpr WCHAR kAc3DecoderName[] = u"Ulead AC3 Audio Decoder";

constexpr char kNoResolution[] = "Please select a valid resolution from the list.";
constexpr char kGraphError[] = "An error has occured.";
constexpr WORD kErrorDiskFull = 112;

// A setting the store cannot give counts as 0.
int SettingOrZero(UINT id) {
  int value = 0;
  return g_AppSettings.GetInt(id, &value) ? value : 0;
}

// The Win32 disk-full error as an HRESULT; a code 112 of another facility is something else.
bool IsDiskFull(HRESULT hr) {
  // The low word holds the error code and bits 16 to 28 the facility, so 0x80070070 matches: code
  // 0x70 is 112 and facility 7 is FACILITY_WIN32. The top bits are masked away and play no part.
  const auto bits = static_cast<ULONG>(hr);
  return (bits & 0xFFFFu) == kErrorDiskFull && ((bits >> 16) & 0x1FFFu) == static_cast<ULONG>(FACILITY_WIN32);
}

// The copy, terminator included, comes from malloc, so whoever ends up owning it must release it
// with free. Null means that memory ran out.
WCHAR* DuplicateWide(const WCHAR* text) {
  std::size_t length = 0;
  while (text[length]) ++length;
  auto* copy = static_cast<WCHAR*>(std::malloc((length + 1) * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, text, (length + 1) * sizeof(WCHAR));
  return copy;
}

}  // namespace

// Turns the two selected kinds and the stored settings into a JobRequest and returns PrepareJob's
// answer. The two early exits return false without reaching PrepareJob: no complete selection,
// which also tears down what was built, and an MPEG job without a stored resolution.
bool CMainDlg::BuildJob() {
  CDeviceController& controller = g_DeviceController;
  JobRequest job{};
  job.Source = -1;
  job.Destination = -1;
  if (!GetSelectedKind(m_sourceList, &job.Source) || !GetSelectedKind(m_destList, &job.Destination)) {
    controller.TeardownSource();
    controller.TeardownDeviceOutput();
    // A playback on the computer has its own graph: without a selection it ends too.
    if (controller.PlaybackGraphBuilt) controller.TeardownPlayback();
    return false;
  }

  // The stored wish alone is not enough, the destination must allow a preview too. The setting
  // itself stays untouched, so the preview returns once a suitable destination is chosen.
  job.Preview = SettingOrZero(SETTING_PREVIEW) != 0 && AllowsPreview(job.Destination);
  if (!job.Preview) m_previewWnd.ShowVideo(false);

  // The encoder block is filled only for an MPEG file with an encoder device present; for every
  // other job it stays as the initialisation of the record left it.
  if (job.Destination == KIND_MPEG_FILE && controller.AvBoxDevice) {
    EncoderConfig& encoder = job.Encoder;
    encoder.Reserved = 0;
    encoder.StreamType = SettingOrZero(SETTING_COMPRESSION);
    encoder.VbrEnabled = SettingOrZero(SETTING_BITRATE_CONTROL);
    encoder.BitRate = SettingOrZero(SETTING_BITRATE);
    encoder.PeakBitRate = SettingOrZero(SETTING_PEAK_BITRATE);
    encoder.ClosedGopFreq = 0;
    encoder.AudioFormat = SettingOrZero(SETTING_AUDIO_FORMAT);
    encoder.SampleRateIndex = SettingOrZero(SETTING_SAMPLING_RATE);
    encoder.AudioBitRateIndex = SettingOrZero(SETTING_AUDIO_BITRATE);
    int resolution = 0;
    // Read directly and not through SettingOrZero, because a missing resolution must stop the job
    // instead of passing as a size of 0 by 0.
    if (!g_AppSettings.GetInt(SETTING_RESOLUTION, &resolution)) {
      ErrorBox(kNoResolution, E_FAIL, MB_ICONERROR);
      return false;
    }
    // One setting packs both sizes, width in the low word and height in the high word: 0x01E002D0
    // gives 720 by 480. The unsigned cast keeps the right shift from dragging a sign bit into the
    // height.
    encoder.Width = static_cast<LONG>(static_cast<ULONG>(resolution) & 0xFFFFu);
    encoder.Height = static_cast<LONG>(static_cast<ULONG>(resolution) >> 16);
  }

  // The paths stay the store's; they outlive the call.
  auto pathOf = [](int kind) -> const char* {
    // Kinds without a file map to id 0 and give a null path, as does a file kind with nothing
    // stored. The pointer leads into the store's own string, so the setting must not change while
    // the job record is in use.
    const UINT id = kind == KIND_MPEG_FILE ? UINT{SETTING_MPEG_FILE} : kind == KIND_DV_FILE ? UINT{SETTING_DV_FILE} : 0u;
    if (!id) return nullptr;
    const std::string* text = g_AppSettings.Find(id);
    return text ? text->c_str() : nullptr;
  };
  job.SourcePath = pathOf(job.Source);
  job.DestinationPath = pathOf(job.Destination);
  job.UseVmr9 = SettingOrZero(SETTING_USE_VMR9) != 0;
  job.SourceIsVcr = SettingOrZero(SETTING_SOURCE_IS_VCR) != 0;
  job.Standard = static_cast<DWORD>(SettingOrZero(SETTING_STANDARD));
  job.DvType2 = SettingOrZero(SETTING_DV_TYPE2) != 0;
  job.Running = m_running;
  return controller.PrepareJob(&job);
}

// The graph handles the event first, and its result is returned whatever the dialog does
// afterwards. Without a graph the result is E_POINTER, yet the dialog still reacts to the code.
HRESULT CMainDlg::OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR param1, LONG_PTR param2) {
  const HRESULT handled = graph ? graph->OnGraphEvent(code, param1, param2) : E_POINTER;
  // Taken before the switch clears m_running; the comparison below needs the old state to tell a
  // job that has just ended from one that never ran.
  const bool wasRunning = m_running;
  switch (code) {
    case EC_COMPLETE:
      m_running = false;
      break;
    case EC_USERABORT:
      // BuildJob reads this setting during the Refresh below, so clearing it here keeps the
      // rebuilt job from asking for the preview again.
      g_AppSettings.SetInt(SETTING_PREVIEW, 0);
      m_running = false;
      break;
    case EC_ERRORABORT: {
      // Without a graph to ask, the event's first parameter serves, which for EC_ERRORABORT
      // carries the failing HRESULT.
      const HRESULT failure = graph ? graph->LastResult : static_cast<HRESULT>(param1);
      if (IsDiskFull(failure)) {
        ErrorBoxFromId(IDS_DISK_FULL, failure, MB_ICONERROR);
      } else {
        ErrorBox(kGraphError, failure, MB_ICONERROR);
      }
      g_AppSettings.SetInt(SETTING_PREVIEW, 0);
      m_running = false;
      break;
    }
    // Only the preview is given up: m_running keeps its value, so a running job goes into the
    // Refresh below still marked as running.
    case EC_PREVIEW_FAILED:
      g_AppSettings.SetInt(SETTING_PREVIEW, 0);
      break;
    // Codes not listed return at once, so they never cause the job to be rebuilt.
    default:
      return handled;
  }
  // Only a job that was running stops the camera: a preview that failed while the user only
  // watched the camera leaves its tape alone.
  if (wasRunning && !m_running) {
    int source = -1;
    int destination = -1;
    GetSelectedKinds(&source, &destination);
    FollowJobState(source, destination);
  }
  // Must come after the changes to m_running and the preview setting, because BuildJob copies both
  // into the new job record.
  Refresh();
  return handled;
}

// Picks a decoder by major type, video or audio, and refuses others with E_NOINTERFACE. Both
// outputs are written only on success; the caller then owns one reference on the filter and the
// malloc'd name.
HRESULT CMainDlg::CreateDecoder(const GUID* majorType, WCHAR** name, IBaseFilter** decoder) {
  if (!majorType || !name || !decoder) return E_POINTER;
  const char* module = nullptr;
  const CLSID* classId = nullptr;
  const WCHAR* displayName = nullptr;
  if (*majorType == MEDIATYPE_Video) {
    module = kMpegDecoderModule;
    classId = &CLSID_UleadMpegVideoDecoder;
    displayName = kMpegDecoderName;
  } else if (*majorType == MEDIATYPE_Audio) {
    module = kAc3DecoderModule;
    classId = &CLSID_UleadAc3AudioDecoder;
    displayName = kAc3DecoderName;
  } else {
    return E_NOINTERFACE;
  }
  IBaseFilter* filter = nullptr;
  const HRESULT hr = LoadDecoderFilter(module, *classId, &filter);
  if (FAILED(hr)) return hr;
  WCHAR* copy = DuplicateWide(displayName);
  if (!copy) {
    // The outputs are still unset here, so this reference would be lost if it were not given back.
    filter->Release();
    return E_OUTOFMEMORY;
  }
  *decoder = filter;
  *name = copy;
  return S_OK;
}

// The copy in the program's folder has priority, and a missing name or any answer other than S_OK
// falls through to the registered class. The output is null before each attempt, so no stale
// pointer survives a failure.
HRESULT CMainDlg::LoadDecoderFilter(const char* dllName, REFCLSID classId, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  if (dllName && *dllName) {
    const std::string path = AppFilePath(dllName);
    if (CreateObjectFromDll(path.c_str(), classId, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter)) == S_OK)
      return S_OK;
    *filter = nullptr;
  }
  return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, reinterpret_cast<void**>(filter));
}

// The recorded size follows whenever the controller has a Tee, while the signal and camera lines
// are polled only if their settings ask for it. A DV camera is shown in the source line or the
// destination line, depending on which side it is selected for. Without a selection the kinds stay
// -1 and match nothing.
void CMainDlg::OnPeriodicStatus() {
  if (g_DeviceController.Tee) ShowFileSize();
  int source = -1;
  int destination = -1;
  GetSelectedKinds(&source, &destination);
  if (((source == KIND_COMPOSITE || source == KIND_SVIDEO) && SettingOrZero(SETTING_POLL_ANALOG) != 0) ||
      (source == KIND_DV_CAMERA && SettingOrZero(SETTING_POLL_DV) != 0))
    UpdateSignalStatus();
  if (destination == KIND_DV_CAMERA && SettingOrZero(SETTING_POLL_DV) != 0) UpdateInfoPanel();
}

void CMainDlg::OnDevicesChanged() { FillDevices(); }

void CMainDlg::OnDeviceReady() {
  LoadSupportedStandards(&g_DeviceController);
  FillSources();
}

int CMainDlg::ShowMessage(const char* text, UINT flags) { return AfxMessageBox(text, flags); }

// The text passed in is ignored: both the line and its colour come from the controller's current
// device status.
void CMainDlg::UpdateDeviceLabel(const char*) {
  CString line;
  const bool good = g_DeviceController.DeviceStatusText(line);
  m_deviceLabel.SetTextColor(line, good ? ::GetSysColor(COLOR_BTNTEXT) : kBadColour);
}

std::string CMainDlg::StatusText(int pane) const {
  if (!m_statusBar.m_hWnd) return {};
  return m_statusBar.GetText(pane);
}

void CMainDlg::GetStatusText(int pane, CString* text) {
  if (text) *text = StatusText(pane).c_str();
}

void CMainDlg::SetStatusText(int pane, const char* text) {
  if (!m_statusBar.m_hWnd) return;
  // A null text stands for the idle message, so callers can reset a pane without knowing its
  // wording.
  const char* shown = text ? text : "Ready";
  // Repeated reports of the same text end here, which spares the pane a needless repaint. A
  // changed text is painted at once by UpdateWindow, without waiting for the message loop.
  if (StatusText(pane) == shown) return;
  if (m_statusBar.SetText(shown, pane, pane == kStatusPaneJob ? static_cast<int>(SBT_NOBORDERS) : 0))
    m_statusBar.UpdateWindow();
}
