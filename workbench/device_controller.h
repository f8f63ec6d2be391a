// The device controller: the program's one link to the capture box. On top of the graph
// manager it lists the video capture devices, follows their arrival and removal, selects one,
// waits (without blocking) until its driver has finished its bring-up, shows the device line
// with the driver version check, and says which sources and destinations the open device
// offers. It talks to the main dialog only through IControllerCallback. GUI thread only.
#pragma once
#include <string>
#include <vector>

#include "common/avbox.h"
#include "platform/ui/afxwin.h"
#include "platform/win32/dbt.h"
#include "workbench/graph_manager.h"
#include "workbench/job.h"
#include "workbench/mixer_switch.h"
#include "workbench/settings.h"

// What a source or destination is, in list order.
enum MediaKind : int {
  KIND_COMPOSITE = 0,
  KIND_SVIDEO = 1,
  KIND_DV_CAMERA = 2,
  KIND_MPEG_FILE = 3,
  KIND_DV_FILE = 4,
  KIND_PC_PREVIEW = 5,
};
inline constexpr int kMediaKindCount = 6;

// The graph's events reach the notify window as this message.
inline constexpr UINT WM_GRAPHNOTIFY = WM_USER + 11;
inline constexpr UINT_PTR TIMER_DEVICE_POLL = 64;
inline constexpr UINT kDevicePollPeriodMs = 1000;
inline constexpr DWORD kReadyWaitMs = 30000;
inline constexpr DWORD kEnumerateDelayMs = 1000;
// Drivers older than this miss features the program uses (DV file to MPEG file).
inline constexpr DWORD kMinimumDriverVersion = 0x00090721;
// String table: the driver version warning.
inline constexpr UINT IDS_OLD_DRIVER = 513;

class CDeviceController;

// What the controller tells the main dialog. Defaults do nothing (ShowMessage answers 1).
struct IControllerCallback : IGraphListener {
  virtual void OnPeriodicStatus() {}
  virtual void OnDevicesChanged() {}
  virtual void OnDeviceReady() {}
  virtual int ShowMessage(const char* text, UINT flags);
  virtual void UpdateDeviceLabel(const char* text);
  virtual void SetStatusText(int pane, const char* text);
  virtual void GetStatusText(int pane, CString* text);

 protected:
  ~IControllerCallback() = default;
};

// One listed device; counted, GUI thread only.
class CDeviceEntry {
 public:
  CDeviceEntry() = default;
  CDeviceEntry(const CDeviceEntry&) = delete;
  CDeviceEntry& operator=(const CDeviceEntry&) = delete;

  HRESULT QueryInterface(REFIID, void**) { return E_NOTIMPL; }
  ULONG AddRef() { return ++refs_; }
  ULONG Release();

  CString DevicePath;
  CString Name;

 private:
  ~CDeviceEntry() = default;
  ULONG refs_ = 1;
};

// The hidden window that takes graph events, device changes and the timer for the controller.
class CDeviceNotifyWnd : public CWnd {
 public:
  explicit CDeviceNotifyWnd(CDeviceController* owner) : owner_(owner) {}
  BOOL Make();

 protected:
  LRESULT OnGraphNotify(WPARAM, LPARAM);
  BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  CDeviceController* owner_;
};

// Pane 0 of the status bar names a long step while it runs; the previous text comes back at
// the end of the scope.
class CStatusScope {
 public:
  CStatusScope(CDeviceController* controller, const char* text);
  ~CStatusScope();
  CStatusScope(const CStatusScope&) = delete;
  CStatusScope& operator=(const CStatusScope&) = delete;

 private:
  CString saved_;
  CDeviceController* controller_;
};

class CDeviceController : public CGraphManager {
 public:
  CDeviceController();
  ~CDeviceController();

  // 1 on success; 0 when already initialised or when the window, the registration or the
  // timer cannot be had.
  int Init(IControllerCallback* callback);
  bool EnumerateDevices();
  // Null: no device.
  void SelectDevice(CDeviceEntry* entry);
  // One step of the readiness wait; true while waiting and when the device graph opened.
  bool PollDevice();
  void Shutdown();

  bool IsSourceAvailable(int kind);
  bool IsDestinationAvailable(int kind, int source);
  bool ListSources(std::vector<UINT>& kinds);
  bool ListDestinations(int source, std::vector<UINT>& kinds);
  void SetStatus(const char* text);
  // False: the device failed (the dialog shows the line in red).
  bool DeviceStatusText(CString& text);
  static bool KindName(int kind, CString& name);
  HRESULT SetTvFormat(LONG standard);
  HRESULT GetTvFormat(LONG* standard);
  void SetNotifyWindow(HWND window, UINT message);
  bool IsFileToDevice() const { return FileSource && TeeSourcePin; }

  // The notify window's handlers.
  void OnTimer(UINT_PTR id);
  BOOL OnDeviceChange(UINT event, DWORD_PTR data);

  // --- Job execution ---
  // Tears down what the previous job left, builds the branches this job needs, sends the
  // standard, signal type, encoder settings and conversion flag, and runs or stops the graph.
  // False after a failure already shown to the user, or for a source file that is not valid.
  // May clear job->Preview.
  bool PrepareJob(JobRequest* job);
  // The PC Preview destination: the file played in a playback graph on the computer.
  bool StartFilePlayback(const JobRequest* job);
  // One line naming the job, for the status bar; empty when either kind is -1.
  static void DescribeJob(int source, int destination, CString& text);
  // While a job is being prepared the graph's events wait in their queue.
  HRESULT ProcessEvents() override;
  // --- end of job execution ---

  bool WaitInProgress() const { return WaitArmed; }
  bool EnumerationPending() const { return EnumArmed; }

  std::vector<CDeviceEntry*> Devices;
  CDeviceEntry* CurrentDevice = nullptr;
  IControllerCallback* Callback = nullptr;
  bool SupportsConversion = false;
  bool PlaybackGraphBuilt = false;
  // The box line's switch on the sound card: saved once when a preview turns it on, given back
  // only when saved.
  CMixerLineKeeper MixerLine;
  DWORD RunStartTick = 0;
  // Tick counts compared by signed difference, so that they hold across the 49.7-day wrap;
  // a deadline counts only while armed.
  DWORD WaitDeadline = 0;
  bool WaitArmed = false;
  DWORD EnumDeadline = 0;
  bool EnumArmed = false;
  HDEVNOTIFY DeviceNotification = nullptr;
  CDeviceNotifyWnd* NotifyWindow = nullptr;
  CString StatusText;
  DeviceInfo Info{};

 private:
  class SettingsHost;
  friend class CStatusScope;
  void ReleaseDevices();
  void SetCurrentDevice(CDeviceEntry* entry);
  bool OpenReadyDevice();
  void ReadDeviceInfo();
  // Work that a message box's loop could re-enter; the timer defers while it runs.
  struct BusyScope {
    explicit BusyScope(CDeviceController* c) : c_(c) { ++c_->busy_; }
    ~BusyScope() { --c_->busy_; }
    CDeviceController* c_;
  };
  int busy_ = 0;
  // --- Job execution ---
  class JobScope;
  bool JobFailed(const char* text);
  void RewindFileSource();
  bool RunJobGraph();
  int jobDepth_ = 0;
  bool eventsDeferred_ = false;
  bool previewFailed_ = false;
  // --- end of job execution ---
  bool closePending_ = false;
  ISettingsHost* previousHost_ = nullptr;
  ISettingsHost* settingsHost_ = nullptr;
};

// Warns (string IDS_OLD_DRIVER) about a driver older than the minimum; 0 means unknown and
// gives no warning. True when the driver can convert DV files to MPEG.
bool CheckDriverVersion(IControllerCallback* callback, DWORD version);
// The TVP5150A's ROM version (registers 0x82, 0x83) through the driver's I2C property.
HRESULT ReadDecoderVersion(IKsPropertySet* ks, DWORD* version);
// A decimal-coded version (major*1000000 + minor*10000 + build*100 + revision) as four bytes,
// major in the high byte.
DWORD PackVersion(DWORD decimal);
// "major.minor.build.rr" of a packed version, in a temporary buffer.
const char* FormatVersion(DWORD packed);
