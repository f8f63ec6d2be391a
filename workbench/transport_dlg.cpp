// The DV transport panel.
#include "workbench/transport_dlg.h"

#include <string>

#include "workbench/settings.h"

namespace {

// FIXED_PITCH of a font's pitch and family.
constexpr BYTE kFixedPitch = 0x01;
constexpr LONG kTimecodeFontHeight = -13;
constexpr LONG kModeValueBase = 4096;

struct ModeName {
  LONG mode;
  const char* name;
};
// Modes and states of the transport (ED_MODE_*), as the camera reports them.
constexpr ModeName kModeNames[] = {
    {4296, "Playing"},         {4297, "Stopped"},        {4298, "Paused"},
    {4300, "Fast Forward"},    {4301, "Reverse"},        {5034, "Reverse"},
    {4302, "Recording"},       {4904, "Recording Paused"}, {5029, "Fastest Forward"},
    {5030, "Slow Forward"},    {5031, "Reverse Play"},   {5032, "Slow Reverse"},
    {5035, "Playing Reverse"},
};

struct CommandMode {
  UINT id;
  LONG mode;
};
// Used in two ways: to translate a command into a mode, and as the list of buttons that
// UpdateButtons refreshes. A toolbar button without a row here would do nothing when pressed and
// keep its state during a recording.
constexpr CommandMode kCommandModes[] = {
    {ID_TRANSPORT_PLAY, ED_MODE_PLAY},           {ID_TRANSPORT_RECORD, ED_MODE_RECORD},
    {ID_TRANSPORT_PAUSE, ED_MODE_FREEZE},        {ID_TRANSPORT_FORWARD, ED_MODE_FF},
    {ID_TRANSPORT_REWIND, ED_MODE_REW},          {ID_TRANSPORT_STEP_REWIND, ED_MODE_STEP_REV},
    {ID_TRANSPORT_STEP_FORWARD, ED_MODE_STEP_FWD}, {ID_TRANSPORT_STOP, ED_MODE_STOP},
};

}  // namespace

CString TransportModeName(LONG mode) {
  for (const ModeName& n : kModeNames)
    if (n.mode == mode) return n.name;
  CString text;
  // A mode without a name is shown relative to the base, so 4303 reads as 207.
  text.Format("%d", static_cast<int>(mode - kModeValueBase));
  return text;
}

LONG TransportModeOfCommand(UINT id) {
  for (const CommandMode& c : kCommandModes)
    if (c.id == id) return c.mode;
  // Zero serves as "no mode": OnTransportCommand returns on it before anything reaches the camera
  // or the parent.
  return 0;
}

const char* NextDots() {
  static const char* const kDots[] = {".", "..", "...", "....", "....."};
  // The position survives between calls and wraps after the fifth text, from index 4 back to 0.
  // The texts are literals, so the returned pointer stays valid.
  static unsigned next = 0;
  const char* dots = kDots[next];
  next = (next + 1) % (sizeof kDots / sizeof kDots[0]);
  return dots;
}

// The command range relies on the toolbar ids being consecutive from Play to Stop. Tooltip
// requests carry the id of the button concerned, hence the wide notify range.
BEGIN_MESSAGE_MAP(CTransportDlg, CDialog)
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_WM_SHOWWINDOW()
  ON_COMMAND_RANGE(ID_TRANSPORT_PLAY, ID_TRANSPORT_STOP, &CTransportDlg::OnTransportCommand)
  ON_NOTIFY_RANGE(TTN_NEEDTEXT, 0, 0xFFFF, &CTransportDlg::OnToolTipText)
END_MESSAGE_MAP()

CTransportDlg::CTransportDlg(CDeviceController* controller, CWnd* parent)
    : CDialog(IDD_TRANSPORT, parent), Controller(controller) {}

CTransportDlg::~CTransportDlg() {
  // The window has to go while this object is still a CTransportDlg. Once the base destructor
  // runs, WM_DESTROY would no longer reach OnDestroy, which releases the font and the timer.
  if (m_hWnd && ::IsWindow(m_hWnd)) DestroyWindow();
}

void CTransportDlg::DoDataExchange(CDataExchange*) {}

BOOL CTransportDlg::Create(CWnd* parent, UINT id, const RECT& rect) {
  // OnInitDialog runs inside the base call and destroys the window when the toolbar fails, so the
  // handle is checked again as well as the result. The id set next lets the parent find the panel
  // like any other control.
  if (!CDialog::Create(IDD_TRANSPORT, parent) || !m_hWnd || !::IsWindow(m_hWnd)) return FALSE;
  ::SetWindowLongPtrA(m_hWnd, GWLP_ID, static_cast<LONG_PTR>(id));
  MoveWindow(&rect, TRUE);
  return TRUE;
}

BOOL CTransportDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (!Toolbar.CreateEx(this, 0, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS, CRect(0, 0, 0, 0),
                        AFX_IDW_TOOLBAR) ||
      !Toolbar.LoadToolBar(IDR_TRANSPORT_TOOLBAR)) {
    DestroyWindow();
    return FALSE;
  }
  CRect client;
  GetClientRect(&client);
  Toolbar.MoveWindow(&client);
  // The timer runs whether or not polling is enabled. OnTimer reads the settings at each tick, so
  // a change takes effect without restarting it.
  SetTimer(TIMER_TRANSPORT_STATUS, kTransportTimerMs);

  // The timecode in a fixed-pitch face, so that its digits do not jump while it counts.
  if (CWnd* timecode = GetDlgItem(IDC_TRANSPORT_TIMECODE)) {
    LOGFONTA font{};
    if (CFont* current = timecode->GetFont()) current->GetLogFont(&font);
    // The upper four bits hold the font family and are kept; the lower ones hold the pitch and are
    // replaced. The face name is cleared below because a named proportional face could win over
    // the requested pitch.
    font.lfPitchAndFamily = static_cast<BYTE>((font.lfPitchAndFamily & 0xF0) | kFixedPitch);
    font.lfFaceName[0] = '\0';
    // A negative height asks for the character height without the internal leading, not for the
    // cell height.
    font.lfHeight = kTimecodeFontHeight;
    TimecodeFont = CreateFontIndirectA(&font);
    // WM_SETFONT does not pass ownership to the control, so the handle is kept in TimecodeFont
    // until OnDestroy deletes it.
    if (TimecodeFont) timecode->SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(TimecodeFont), FALSE);
  }
  return TRUE;
}

void CTransportDlg::OnDestroy() {
  CDialog::OnDestroy();
  if (TimecodeFont) {
    DeleteObject(reinterpret_cast<HGDIOBJ>(TimecodeFont));
    TimecodeFont = nullptr;
  }
  KillTimer(TIMER_TRANSPORT_STATUS);
}

HRESULT CTransportDlg::PutMode(LONG mode) {
  // Without a controller there is nowhere to store a last result, so the error is only returned.
  // The other outcomes go through SetLastResult.
  if (!Controller) return E_NOINTERFACE;
  if (!Controller->ExtTransport) return Controller->SetLastResult(E_NOINTERFACE);
  return Controller->SetLastResult(Controller->ExtTransport->put_Mode(mode));
}

void CTransportDlg::OnTransportCommand(UINT id) {
  const LONG mode = TransportModeOfCommand(id);
  if (mode == 0) return;
  // In direct mode the panel drives the tape itself. Otherwise Record and Stop are handed to the
  // parent, and SendMessage returns only after the parent has handled them; the remaining commands
  // go through the controller.
  if (DirectCamera) {
    PutMode(mode);
  } else if (id == ID_TRANSPORT_RECORD) {
    ::SendMessageA(::GetParent(m_hWnd), WM_TRANSPORT_RECORD, 0, 0);
  } else if (id == ID_TRANSPORT_STOP) {
    ::SendMessageA(::GetParent(m_hWnd), WM_TRANSPORT_STOP, 0, 0);
  } else if (Controller) {
    Controller->SetTransportMode(mode);
  }
}

void CTransportDlg::SetPlaying(bool play) {
  if (play) {
    OnTransportCommand(ID_TRANSPORT_PLAY);
  } else if (DirectCamera) {
    PutMode(ED_MODE_STOP);
  } else {
    ::SendMessageA(::GetParent(m_hWnd), WM_TRANSPORT_STOP, 0, 0);
  }
}

void CTransportDlg::SetRecording(bool record) {
  // Goes straight to the transport in both modes. Using OnTransportCommand here would, in normal
  // mode, send the parent a message instead of moving the tape.
  PutMode(record ? ED_MODE_RECORD : ED_MODE_STOP);
  Recording = record;
  UpdateButtons();
}

void CTransportDlg::Stop() { PutMode(ED_MODE_STOP); }

void CTransportDlg::SetDirectCamera(bool on) {
  DirectCamera = on;
  UpdateButtons();
}

void CTransportDlg::SetButtonState(UINT id, UINT state) {
  // The flags can be changed before the toolbar window exists; no state is sent then.
  if (Toolbar.m_hWnd) Toolbar.GetToolBarCtrl().SetState(static_cast<int>(id), state);
}

// While a tape recording runs only Stop may be pressed, whatever refreshes the controls
// meanwhile; in direct mode Record stays greyed, as recording is the main dialog's job.
void CTransportDlg::UpdateButtons() {
  for (const CommandMode& c : kCommandModes) {
    // With Recording set, seven buttons turn grey and Stop stays enabled, whatever DirectCamera
    // says. Without it, direct mode greys Record alone.
    UINT state = TBSTATE_ENABLED;
    if (Recording && c.id != ID_TRANSPORT_STOP) state = TBSTATE_INDETERMINATE;
    if (!Recording && DirectCamera && c.id == ID_TRANSPORT_RECORD) state = TBSTATE_INDETERMINATE;
    SetButtonState(c.id, state);
  }
}

void CTransportDlg::RefreshStatus() {
  if (!Controller || !Controller->ExtDevice || !Controller->ExtTransport) return;
  LONG mode = 0;
  // Only S_OK counts as a reported state. Another success code such as S_FALSE also shows the
  // moving dots.
  const HRESULT hr = Controller->ExtTransport->get_Mode(&mode);
  const CString state = hr == S_OK ? TransportModeName(mode) : CString(NextDots());
  CString line;
  line.Format("Camera State: %s", state.GetString());
  SetDlgItemText(IDC_TRANSPORT_STATE, line);

  LONG hours = 0, minutes = 0, seconds = 0, frames = 0;
  // The dashes stay when the timecode cannot be read. Values 1, 2, 3 and 4 give 1:02:03:04, the
  // last field being frames.
  CString timecode = "-:--:--:--";
  if (SUCCEEDED(Controller->GetTimecode(&hours, &minutes, &seconds, &frames)))
    timecode.Format("%u:%02u:%02u:%02u", static_cast<unsigned>(hours), static_cast<unsigned>(minutes),
                    static_cast<unsigned>(seconds), static_cast<unsigned>(frames));
  SetDlgItemText(IDC_TRANSPORT_TIMECODE, timecode);
  // Taken after the camera calls, so the interval counts from the end of a refresh, including one
  // made when the panel was shown.
  LastRefreshTick = GetTickCount();
}

void CTransportDlg::OnTimer(UINT_PTR) {
  // A hidden panel does not query the camera; OnShowWindow catches up when it appears.
  if (!IsWindowVisible()) return;
  int poll = 0;
  if (!g_AppSettings.GetInt(SETTING_POLL_DV, &poll) || poll == 0) return;
  int interval = 0;
  // An interval of 0 refreshes at every timer tick. Longer ones are effectively rounded up to the
  // next tick: 120 ms becomes about 150.
  if (!g_AppSettings.GetInt(SETTING_TAPE_POLL_INTERVAL, &interval)) interval = 0;
  // Unsigned difference: holds across the tick count's wrap.
  if (GetTickCount() - LastRefreshTick >= static_cast<DWORD>(interval)) RefreshStatus();
}

void CTransportDlg::OnShowWindow(BOOL show, UINT status) {
  // Refreshes even when polling is off, so the panel does not appear with the values of its last
  // showing.
  if (show) RefreshStatus();
  CDialog::OnShowWindow(show, status);
}

void CTransportDlg::OnToolTipText(UINT id, NMHDR* header, LRESULT* result) {
  auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
  info->szText[0] = '\0';
  // The text is loaded into the buffer inside the notification, which lives as long as the
  // request; a longer string is cut to fit. A button without a string keeps the empty text set
  // above.
  LoadStringA(AfxGetResourceHandle(), id, info->szText, sizeof info->szText);
  info->lpszText = info->szText;
  *result = 0;
}
