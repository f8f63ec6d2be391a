// The DV transport panel: a child dialog of the main dialog with the camcorder's tape buttons,
// the transport state line and the tape timecode. Buttons act on the camera through the
// capture filter's IAMExtTransport; Record and Stop normally go to the main dialog, which runs
// tape recording as a job. The state and timecode are polled on a 50 ms timer at the interval
// the settings allow. GUI thread only.
#pragma once
#include "platform/ui/afxext.h"
#include "workbench/device_controller.h"

// Template, toolbar (and its bitmap), and the statics of the panel.
constexpr UINT IDD_TRANSPORT = 105;
constexpr UINT IDR_TRANSPORT_TOOLBAR = 136;
constexpr int IDC_TRANSPORT_STATE = 1027;
constexpr int IDC_TRANSPORT_TIMECODE = 1023;

// Toolbar commands; each string-table text of the same id is the button's tooltip.
constexpr UINT ID_TRANSPORT_PLAY = 2000;
constexpr UINT ID_TRANSPORT_RECORD = 2001;
constexpr UINT ID_TRANSPORT_PAUSE = 2002;
constexpr UINT ID_TRANSPORT_FORWARD = 2003;
constexpr UINT ID_TRANSPORT_REWIND = 2004;
constexpr UINT ID_TRANSPORT_STEP_REWIND = 2005;
constexpr UINT ID_TRANSPORT_STEP_FORWARD = 2006;
constexpr UINT ID_TRANSPORT_STOP = 2007;

// Sent to the parent (wParam and lParam 0) when Record or Stop is pressed in normal mode.
constexpr UINT WM_TRANSPORT_RECORD = WM_USER + 3001;
constexpr UINT WM_TRANSPORT_STOP = WM_USER + 3002;

constexpr UINT_PTR TIMER_TRANSPORT_STATUS = 100;
constexpr UINT kTransportTimerMs = 50;

// The state line's name of a transport mode or state (ED_MODE_*); any other value as the
// value minus 4096 in decimal.
CString TransportModeName(LONG mode);
// The transport mode of toolbar command `id` (ED_MODE_*), 0 for any other id.
LONG TransportModeOfCommand(UINT id);
// ".", "..", ... "....." and again: shown while the camera does not report its state. One
// sequence for every panel.
const char* NextDots();

class CTransportDlg : public CDialog {
 public:
  CTransportDlg(CDeviceController* controller, CWnd* parent);
  ~CTransportDlg() override;

  // The panel from its template as a child of `parent` with control id `id`, moved to `rect`.
  BOOL Create(CWnd* parent, UINT id, const RECT& rect);
  using CDialog::Create;

  // Toolbar commands 2000..2007.
  void OnTransportCommand(UINT id);
  void SetPlaying(bool play);
  void SetRecording(bool record);
  void Stop();
  void SetDirectCamera(bool on);
  // State line and timecode from the camera, now.
  void RefreshStatus();

  BOOL OnInitDialog() override;

  CToolBar Toolbar;
  CDeviceController* Controller;  // not owned
  DWORD LastRefreshTick = 0;
  HFONT TimecodeFont = nullptr;
  bool DirectCamera = false;
  bool Recording = false;  // SetRecording's flag: the buttons stay greyed while it holds

 protected:
  void DoDataExchange(CDataExchange* dx) override;
  void OnTimer(UINT_PTR id);
  void OnDestroy();
  void OnShowWindow(BOOL show, UINT status);
  void OnToolTipText(UINT id, NMHDR* header, LRESULT* result);
  DECLARE_MESSAGE_MAP()

 private:
  // put_Mode on the controller's transport, the result stored as the last result.
  HRESULT PutMode(LONG mode);
  void SetButtonState(UINT id, UINT state);
  // The button states for the recording and direct-camera flags.
  void UpdateButtons();
};
