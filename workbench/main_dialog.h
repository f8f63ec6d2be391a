// The program's main window: the modal dialog on template 102. The user picks a device, a
// source kind and a destination kind, chooses files where a kind is a file, and starts and
// stops the job; every choice ends in Refresh, which builds the job record, hands it to the
// device controller and brings every display up to date. The dialog is also the controller's
// callback: graph events, decoders for the preview, the periodic tick, device changes and the
// status bar. GUI thread only.
#pragma once
#include <string>

#include "platform/ui/afxcmn.h"
#include "platform/ui/afxwin.h"
#include "workbench/custom_controls.h"
#include "workbench/device_controller.h"
#include "workbench/transport_dlg.h"
#include "workbench/video_window.h"

// Template 102 and its controls.
constexpr UINT IDD_MAIN = 102;
constexpr UINT IDC_FILTERS = 3;
constexpr UINT IDC_BROWSE_SOURCE = 4;
constexpr UINT IDC_BROWSE_DESTINATION = 5;
constexpr UINT IDC_SETTINGS = 7;
constexpr UINT IDC_DEVICE_LIST = 1000;
constexpr UINT IDC_SOURCE_LIST = 1001;
constexpr UINT IDC_DESTINATION_LIST = 1002;
constexpr UINT IDC_SOURCE_PATH = 1004;
constexpr UINT IDC_DESTINATION_PATH = 1005;
constexpr UINT IDC_PREVIEW = 1006;
constexpr UINT IDC_DESTINATION_INFO = 1016;
constexpr UINT IDC_PROGRESS = 1017;
constexpr UINT IDC_SOURCE_INFO = 1018;
constexpr UINT IDC_TIME = 1021;
constexpr UINT IDC_DURATION = 1022;
constexpr UINT IDC_TRANSPORT_PLACEHOLDER = 1024;
constexpr UINT IDC_DEVICE_LABEL = 1028;
constexpr UINT IDC_FILE_SIZE = 1034;
constexpr UINT IDC_HELP_BUTTON = 1041;
constexpr UINT IDC_STEP3_HEADING = 1042;
constexpr UINT IDC_ENCODING_INDICATOR = 1043;
constexpr UINT IDC_STEP2_HEADING = 1048;
constexpr UINT IDC_DESTINATION_ANCHOR = 1050;
constexpr UINT IDC_SOURCE_ANCHOR = 1051;
constexpr UINT IDC_STEP1_HEADING = 1052;
constexpr UINT IDC_DEVICE_HEADING = 1053;
// The status bar's own id (the dialog reaches it only through its member).
constexpr UINT IDC_STATUS_BAR = 1060;
// Stops a running job and does nothing otherwise: what the duration limit posts, so that a
// Start/Stop press queued behind it cannot start the job again.
constexpr UINT IDC_STOP_JOB = 1061;

// The About box: template 144, its version line 1055.
constexpr UINT IDD_ABOUTBOX = 144;
constexpr UINT IDC_VERSION_TEXT = 1055;
constexpr UINT IDM_ABOUTBOX = 0x8FF0;

// Bitmaps of the lists' images: the devices' two, the six kinds'.
constexpr UINT IDB_DEVICES = 130;
constexpr UINT IDB_KINDS = 131;

// String table.
constexpr UINT IDS_ABOUTBOX = 101;
constexpr UINT IDS_HELP_FAILED = 102;
constexpr UINT IDS_OVERWRITE_FILE = 104;
constexpr UINT IDS_OVERWRITE_TAPE = 105;
constexpr UINT IDS_DISK_FULL = 514;
constexpr UINT IDS_VOLUME_LIMIT = 1024;
constexpr UINT IDS_VOLUME_FREE = 1025;
constexpr UINT IDS_HELP_ITEM = 57670;

// The progress timer of the running job, every 100 ms.
constexpr UINT_PTR TIMER_PROGRESS = 65;
constexpr UINT kProgressPeriodMs = 100;

// Colours of the information labels and the device line.
constexpr COLORREF kGoodColour = RGB(0, 128, 0);
constexpr COLORREF kBadColour = RGB(240, 0, 0);

// The panes of the status bar.
constexpr int kStatusPaneJob = 0;
constexpr int kStatusPaneActivity = 1;
constexpr int kStatusActivityWidth = 100;

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  BOOL OnInitDialog() override;
  DECLARE_MESSAGE_MAP()
};

class CMainDlg : public CDialog, public IControllerCallback, public IPreviewHost {
 public:
  CMainDlg();
  ~CMainDlg() override;

  // ---- Main dialog -----------------------------------------------------------------------------
  // Builds and runs (or tears down) the job of the current selection, then updates every
  // display; BuildJob's result.
  bool Refresh();
  void UpdateControls();
  // The preview check box's and the preview window's close box's way: stores the setting, shows
  // or hides the window, and refreshes unless a job runs.
  void SetPreview(bool on) override;
  CGraphManager* PreviewGraph() override;
  // The selected item's kind; true only for 0..5.
  bool GetSelectedKind(CComboBoxEx& list, int* kind);
  // Both -1 first; true only when source and destination are selected.
  bool GetSelectedKinds(int* source, int* destination);
  bool FillDevices();
  bool FillSources();
  bool FillDestinations();
  // Opens the help file beside the program.
  void OpenHelp();

  // ---- Job building and controller callbacks ---------------------------------------------------
  bool BuildJob();
  HRESULT OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR param1, LONG_PTR param2) override;
  HRESULT CreateDecoder(const GUID* majorType, WCHAR** name, IBaseFilter** decoder) override;
  // A filter from a DLL in the program's folder, else through COM.
  HRESULT LoadDecoderFilter(const char* dllName, REFCLSID classId, IBaseFilter** filter);
  void OnPeriodicStatus() override;
  void OnDevicesChanged() override;
  void OnDeviceReady() override;
  int ShowMessage(const char* text, UINT flags) override;
  void UpdateDeviceLabel(const char* text) override;
  void SetStatusText(int pane, const char* text) override;
  void GetStatusText(int pane, CString* text) override;
  // The pane's text; empty without a status bar.
  std::string StatusText(int pane) const;

  // ---- Status displays and file choice ---------------------------------------------------------
  bool ChooseTargetFile(int kind, bool open);
  bool ChooseFile(bool open, const char* filter, const char* defaultExtension, char* path, int pathSize);
  void ShowTime(bool isDuration, const char* label, LONGLONG time);
  void ShowFileSize();
  void ClearTimeDisplays();
  void UpdateDurationDisplay();
  void OnTimerTick();
  void UpdateSignalStatus();
  void UpdateInfoPanel();
  bool AllowsPreview(int destination);
  bool DescribeDvCamera(CString* mode, CString* identity);
  bool DescribeMpegSettings(CString* summary);
  static bool AppendSummaryPart(CString* text, const char* format, CString* summary);
  // ---- end of status displays and file choice --------------------------------------------------

  bool IsRunning() const { return m_running; }

 protected:
  void WinHelp(DWORD_PTR data, UINT command) override;
  void DoDataExchange(CDataExchange* dx) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  BOOL OnInitDialog() override;
  void OnOK() override;

  void OnSysCommand(UINT command, LPARAM param);
  void OnPaint();
  void OnDestroy();
  void OnTimer(UINT_PTR id);
  void OnMove(int x, int y);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  void OnSize(UINT type, int cx, int cy);
  HCURSOR OnQueryDragIcon();
  void OnDeviceChange();
  void OnSourceChange();
  void OnDestinationChange();
  void OnDeleteDeviceItem(NMHDR* header, LRESULT* result);
  void OnBrowseSource();
  void OnBrowseDestination();
  void OnFilters();
  void OnSettings();
  void OnPreview();
  void OnStopJob();
  DECLARE_MESSAGE_MAP()

 private:
  void CreateStatusBar();
  void CreateTransportPanel();
  void AddSystemMenuItems();
  void LoadImageLists();
  void MakeFonts();
  // The stored path of a file kind (3, 4); empty for other kinds or when none is stored.
  static std::string StoredPath(int kind);
  // What Start asks before it runs the job; false when the user declined.
  bool ConfirmStart(int source, int destination);
  // The camera and the encoding indicator follow a job that started or stopped.
  void FollowJobState(int source, int destination);

 public:
  CColorLabel m_destInfo;
  CColorLabel m_sourceInfo;
  CColorLabel m_deviceLabel;
  CComboBoxEx m_sourceList;
  CComboBoxEx m_destList;
  CComboBoxEx m_deviceList;
  CProgressCtrl m_progress;
  CStaticEx m_encodingIndicator;
  HICON m_hIcon = nullptr;
  CVideoWindow m_previewWnd;
  CStatusBarCtrl m_statusBar;
  CTransportDlg m_transport;
  int m_lastLeft = 0;
  int m_lastTop = 0;
  UINT_PTR m_timerId = 0;
  bool m_running = false;
  HFONT m_timeFont = nullptr;
  HFONT m_boldFont = nullptr;
  BOOL m_confirmOverwrite = 1;
  // The destination path that the save dialog already asked about; the overwrite question is
  // skipped only for this path.
  std::string m_confirmedPath;
  CImageList m_deviceImages;
  CImageList m_kindImages;
};

// The program's one device controller.
extern CDeviceController g_DeviceController;
