// The device controller: device list, selection, the readiness wait, the device line and the
// sources and destinations that the open device offers.
#include "workbench/device_controller.h"

#include <cstring>

#include "platform/dshow/uuids.h"
#include "platform/win32/windows.h"
#include "workbench/dshow_util.h"
#include "workbench/utilities.h"

namespace {

// Indexed by media kind, in the same order as the bits and rows of kAllowedDestinations; a change
// of order must be made in both.
constexpr const char* kKindNames[kMediaKindCount] = {"Composite", "S-Video",  "DV Camera",
                                                     "MPEG File", "DV File", "PC Preview"};
// Crossbar inputs of the live sources.
constexpr LONG kPhysConnComposite = 2;
constexpr LONG kPhysConnSVideo = 3;
constexpr LONG kPhysConn1394 = 10;
// Destinations each source allows (bit n: MediaKind n).
constexpr unsigned kAllowedDestinations[kMediaKindCount] = {0x18, 0x18, 0x18, 0x23, 0x2F, 0x18};
// DeviceInfo.BusSpeed of a box on a full-speed (USB 1.1) port: no DV.
constexpr ULONG kFullSpeedBus = 1;
constexpr ULONG kHighSpeedBus = 2;
// The TVP5150A and its ROM version register.
constexpr ULONG kVideoDecoderAddress = 0xB8;
constexpr UCHAR kRomVersionRegister = 0x82;
constexpr char kNotifyWindowClass[] = "LunetkaDeviceNotify";

// Signed distance so that a deadline keeps its meaning across the tick count's wrap.
LONG TicksUntil(DWORD deadline, DWORD now) { return static_cast<LONG>(deadline - now); }

// Case is ignored and null counts as empty, so two missing paths compare equal. SelectDevice
// relies on this when nothing is selected.
bool SamePath(const char* a, const char* b) {
  return CString(a ? a : "").CompareNoCase(b ? b : "") == 0;
}

}  // namespace

// ---- Callback defaults -----------------------------------------------------------------------

int IControllerCallback::ShowMessage(const char*, UINT) { return 1; }
void IControllerCallback::UpdateDeviceLabel(const char*) {}
void IControllerCallback::SetStatusText(int, const char*) {}
void IControllerCallback::GetStatusText(int, CString*) {}

// ---- Entries, window, status scope -----------------------------------------------------------

ULONG CDeviceEntry::Release() {
  // The count is copied because the member is gone once the object has been deleted.
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

BEGIN_MESSAGE_MAP(CDeviceNotifyWnd, CWnd)
  ON_MESSAGE(WM_GRAPHNOTIFY, &CDeviceNotifyWnd::OnGraphNotify)
  ON_WM_DEVICECHANGE()
  ON_WM_TIMER()
END_MESSAGE_MAP()

BOOL CDeviceNotifyWnd::Make() {
  WNDCLASSA wc{};
  // Registering the same class name twice fails, so a window made after an earlier one first looks
  // for the existing class.
  if (!GetClassInfoA(nullptr, kNotifyWindowClass, &wc)) {
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = kNotifyWindowClass;
    if (!RegisterClassA(&wc)) return FALSE;
  }
  // A zero-sized popup without WS_VISIBLE: it exists to receive messages and does not appear on
  // screen.
  return CreateEx(0, kNotifyWindowClass, "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr);
}

LRESULT CDeviceNotifyWnd::OnGraphNotify(WPARAM, LPARAM) { return owner_->ProcessEvents(); }

BOOL CDeviceNotifyWnd::OnDeviceChange(UINT event, DWORD_PTR data) {
  return owner_->OnDeviceChange(event, data);
}

void CDeviceNotifyWnd::OnTimer(UINT_PTR id) { owner_->OnTimer(id); }

// Saves the text of pane 0 and puts it back in the destructor, so nested scopes unwind in reverse
// order. Callback is read again at the end; if it has been cleared meanwhile, nothing is restored.
CStatusScope::CStatusScope(CDeviceController* controller, const char* text) : controller_(controller) {
  if (IControllerCallback* cb = controller_->Callback) {
    cb->GetStatusText(0, &saved_);
    cb->SetStatusText(0, text);
  }
}

CStatusScope::~CStatusScope() {
  if (IControllerCallback* cb = controller_->Callback) cb->SetStatusText(0, saved_);
}

// ---- The settings store's questions ------------------------------------------------------------

class CDeviceController::SettingsHost : public ISettingsHost {
 public:
  // Screen questions go on to the host that was set before, device questions to the controller.
  // Both pointers are borrowed and must outlive this object.
  SettingsHost(CDeviceController* c, ISettingsHost* screen) : c_(c), screen_(screen) {}
  int FullScreenWidth() override { return screen_->FullScreenWidth(); }
  int FullScreenHeight() override { return screen_->FullScreenHeight(); }
  bool MainWindowSize(int* width, int* height) override { return screen_->MainWindowSize(width, height); }
  bool IsUsb11() override { return c_->Info.BusSpeed == kFullSpeedBus; }
  bool IsFileToDevice() override { return c_->IsFileToDevice(); }
  HRESULT GetTvFormat(LONG* standard) override { return c_->GetTvFormat(standard); }

 private:
  CDeviceController* c_;
  ISettingsHost* screen_;
};

// ---- Life cycle --------------------------------------------------------------------------------

CDeviceController::CDeviceController() = default;

CDeviceController::~CDeviceController() {
  Shutdown();
  // Shutdown releases the list's references but not the one CurrentDevice holds, so that one is
  // dropped here.
  SetCurrentDevice(nullptr);
}

// Returns 1 on success and 0 on failure, but also 0 when the notify window already exists. If a
// step after the window fails, the window stays until Shutdown, and Init answers 0 until then.
int CDeviceController::Init(IControllerCallback* callback) {
  if (NotifyWindow) return 0;
  Listener = callback;
  Callback = callback;
  auto* window = new CDeviceNotifyWnd(this);
  if (!window->Make()) {
    delete window;
    return 0;
  }
  NotifyWindow = window;
  DEV_BROADCAST_DEVICEINTERFACE_A filter{};
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  filter.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
  DeviceNotification = RegisterDeviceNotificationA(NotifyWindow->m_hWnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  if (!DeviceNotification) return 0;
  // This one timer drives the readiness wait, the delayed enumeration, a postponed close and the
  // periodic status.
  if (!NotifyWindow->SetTimer(TIMER_DEVICE_POLL, kDevicePollPeriodMs)) return 0;
  if (!settingsHost_) {
    // The earlier host is kept both to forward the screen questions and to be put back by
    // Shutdown.
    previousHost_ = GetSettingsHost();
    settingsHost_ = new SettingsHost(this, previousHost_);
    SetSettingsHost(settingsHost_);
  }
  return 1;
}

void CDeviceController::Shutdown() {
  MixerLine.Restore();
  Close();
  // The notification and the timer end before the window that receives them is destroyed. The
  // pointers are cleared so that the destructor's call after an explicit Shutdown skips these
  // parts.
  if (DeviceNotification) {
    UnregisterDeviceNotification(DeviceNotification);
    DeviceNotification = nullptr;
  }
  if (NotifyWindow) {
    NotifyWindow->KillTimer(TIMER_DEVICE_POLL);
    NotifyWindow->DestroyWindow();
    delete NotifyWindow;
    NotifyWindow = nullptr;
  }
  if (settingsHost_) {
    // Another host set after ours stays.
    if (GetSettingsHost() == settingsHost_) SetSettingsHost(previousHost_);
    delete settingsHost_;
    settingsHost_ = nullptr;
  }
  WaitArmed = false;
  EnumArmed = false;
  ReleaseDevices();
}

void CDeviceController::ReleaseDevices() {
  // Drops the list's reference only; the selected entry lives on through the one held by
  // CurrentDevice.
  for (CDeviceEntry* e : Devices) e->Release();
  Devices.clear();
}

void CDeviceController::SetCurrentDevice(CDeviceEntry* entry) {
  // AddRef comes before Release because entry may be the current device itself, and releasing its
  // last reference first would delete it.
  if (entry) entry->AddRef();
  if (CurrentDevice) CurrentDevice->Release();
  CurrentDevice = entry;
}

// ---- Devices -----------------------------------------------------------------------------------

bool CDeviceController::EnumerateDevices() {
  BusyScope busy(this);
  EnumArmed = false;
  // Entry pointers taken from the old list end here unless their holder has its own reference.
  ReleaseDevices();
  Ref<ICreateDevEnum> devEnum;
  Ref<IEnumMoniker> monikers;
  // For an empty category CreateClassEnumerator succeeds with S_FALSE and gives no enumerator,
  // hence the comparison with S_OK instead of SUCCEEDED.
  if (SUCCEEDED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum,
                                 devEnum.PutVoid())) &&
      devEnum &&
      devEnum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 1) == S_OK &&
      monikers) {
    for (Ref<IMoniker> m; monikers->Next(1, m.Put(), nullptr) == S_OK;) {
      {
        // A trial bind: the filter is released at the closing brace, and a device whose filter
        // cannot be created is left out of the list.
        Ref<IBaseFilter> filter;
        if (FAILED(m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()))) continue;
      }
      Ref<IPropertyBag> bag;
      if (FAILED(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid())) || !bag) continue;
      // The creation reference passes to Devices without an AddRef, or is released below when the
      // entry stays unnamed.
      auto* entry = new CDeviceEntry;
      char* text = nullptr;
      bool named = false;
      // An entry needs a path, since devices are recognised by it. Description is preferred as the
      // name and FriendlyName is the fallback; without either the device is skipped. Each returned
      // text is freed here.
      if (ReadBagString(bag.Get(), u"DevicePath", &text) == S_OK) {
        entry->DevicePath = text;
        free(text);
        text = nullptr;
        if (ReadBagString(bag.Get(), u"Description", &text) == S_OK ||
            ReadBagString(bag.Get(), u"FriendlyName", &text) == S_OK) {
          entry->Name = text;
          free(text);
          named = true;
        }
      }
      if (named)
        Devices.push_back(entry);
      else
        entry->Release();
    }
  }
  // Called for an empty list too, so that the listener can clear what it shows.
  if (Callback) Callback->OnDevicesChanged();
  return !Devices.empty();
}

void CDeviceController::SelectDevice(CDeviceEntry* entry) {
  BusyScope busy(this);
  const char* path = entry ? entry->DevicePath.GetString() : "";
  // Nothing to do only when that device is already open or being waited for. The current
  // device, not the open graph, decides: during a wait no graph is open, and a device whose
  // graph was closed at its removal must open again when it comes back.
  const char* current = CurrentDevice ? CurrentDevice->DevicePath.GetString() : "";
  if (SamePath(path, current)) {
    // With nothing selected and no graph there is nothing to close. A graph without a current
    // device falls through to Close.
    if (!entry && !Graph) return;
    if (entry && (WaitArmed || (Graph && SamePath(path, OpenDevicePath)))) {
      SetCurrentDevice(entry);  // the fresh entry of a new enumeration
      return;
    }
  }
  // The old graph is closed before the current device changes.
  Close();
  SetCurrentDevice(entry);
  if (!entry) {
    WaitArmed = false;
    if (Callback) Callback->OnDeviceReady();
    return;
  }
  // This first probe only decides whether the listener must refresh its lists now that the old
  // graph is closed. PollDevice probes again below, so a device that is ready opens within this
  // call without waiting for a timer tick.
  if (FAILED(ProbeDeviceByPath(path)) && Callback) Callback->OnDeviceReady();
  WaitDeadline = GetTickCount() + kReadyWaitMs;
  WaitArmed = true;
  PollDevice();
}

// Returns true while the wait goes on or once the device is open, false without a device or after
// a failure that ended the wait.
bool CDeviceController::PollDevice() {
  if (!CurrentDevice) return false;
  BusyScope busy(this);
  // Held across the message boxes below, which may run the message loop.
  CDeviceEntry* device = CurrentDevice;
  device->AddRef();
  // The destructor gives the reference back on every return path below.
  struct Hold {
    CDeviceEntry* e;
    ~Hold() { e->Release(); }
  } hold{device};
  const HRESULT probe = ProbeDeviceByPath(device->DevicePath.GetString());
  const DWORD now = GetTickCount();
  // Only kDeviceNotReady prolongs the wait, and only until the deadline; another failure ends it
  // at once. The division by 1000 cuts off the fraction, so 4500 ms left shows as 4 sec.
  if (probe == kDeviceNotReady && WaitArmed && TicksUntil(WaitDeadline, now) > 0) {
    SetStatus(FormatTemp("Waiting for device (%d sec left)...",
                         static_cast<int>(TicksUntil(WaitDeadline, now) / 1000)));
    return true;
  }
  // From here each outcome is final. Leaving the wait armed would make the next free tick probe
  // and open again.
  WaitArmed = false;
  if (FAILED(probe)) {
    // The dialog's lists follow: no graph, nothing offered.
    if (Callback) {
      // The lists are refreshed before the message box, which would otherwise stand over choices
      // that no longer exist.
      Callback->OnDeviceReady();
      Callback->ShowMessage(probe == kDeviceNotReady ? "Device is not responding."
                                                     : "Error while waiting for device initialization.",
                            MB_ICONERROR);
    }
    return false;
  }
  if (!OpenReadyDevice()) {
    if (Callback) Callback->OnDeviceReady();
    if (Callback) Callback->ShowMessage("Unable to initialize graph.", MB_ICONERROR);
    return false;
  }
  // A new device graph: no playback graph of an earlier one stands in it.
  PlaybackGraphBuilt = false;
  // Graph events now arrive as WM_GRAPHNOTIFY at the notify window, which passes them to
  // ProcessEvents.
  SetNotifyWindow(NotifyWindow ? NotifyWindow->m_hWnd : nullptr, WM_GRAPHNOTIFY);
  // The order matters: the version check needs Info.DriverVersion, and a listener that asks for
  // sources and destinations in OnDeviceReady gets answers based on Info.BusSpeed and
  // SupportsConversion.
  ReadDeviceInfo();
  SupportsConversion = CheckDriverVersion(Callback, Info.DriverVersion);
  if (Callback) Callback->OnDeviceReady();
  return true;
}

bool CDeviceController::OpenReadyDevice() {
  CWaitCursor wait;
  CStatusScope status(this, "Selecting the device...");
  // Only S_OK counts as open; other success codes are treated as a failure. The status scope puts
  // the old text back on return.
  return OpenDeviceByPath(CurrentDevice->DevicePath.GetString()) == S_OK;
}

void CDeviceController::ReadDeviceInfo() {
  Info = DeviceInfo{};
  std::string line = "The device is initialized";
  if (AvBoxDevice && AvBoxDevice->GetDeviceInfo(&Info) == S_OK) {
    std::string decoder;
    DWORD decoderVersion = 0;
    // The decoder version is optional, and the line simply omits it if the read fails. The bytes
    // print as hexadecimal without padding: 0x0401 gives v4.1.
    if (ReadDecoderVersion(KsPropertySet.Get(), &decoderVersion) == S_OK)
      decoder = FormatText(", TVP5150 v%X.%X", (decoderVersion >> 8) & 0xFF, decoderVersion & 0xFF);
    const char* bus = Info.BusSpeed == kFullSpeedBus ? "USB 1.1" : Info.BusSpeed == kHighSpeedBus ? "USB 2.0" : "";
    const std::string driver = FormatVersion(Info.DriverVersion);
    // The firmware version arrives as decimal digit pairs and is packed first, whereas the driver
    // version already has one byte per part.
    const std::string firmware = FormatVersion(PackVersion(Info.FirmwareVersion));
    line = FormatText("Driver v%s, FW v%s, %s%s\n", driver.c_str(), firmware.c_str(), bus, decoder.c_str());
    if (Info.HaValue != Info.HaReference) line += FormatText(" (HA:%d)\n", static_cast<int>(Info.HaValue));
  } else {
    // A failed query may have filled part of the structure. Zeroed, it means an unknown bus, which
    // does not rule out DV, and driver version 0, which gives no warning but no conversion either.
    Info = DeviceInfo{};
  }
  SetStatus(line.c_str());
}

void CDeviceController::OnTimer(UINT_PTR id) {
  if (id != TIMER_DEVICE_POLL) return;
  // A message box of the work below runs the message loop: a tick then waits for the next one.
  if (busy_) return;
  // A removal that arrived during other work is carried out here, before a new enumeration or
  // probe can use the dead graph.
  if (closePending_) {
    closePending_ = false;
    Close();
    if (Callback) Callback->OnDeviceReady();
  }
  // The signed distance works across the wrap: a deadline of 16 with the tick count at 4294967280
  // is still 32 ms away.
  if (EnumArmed && TicksUntil(EnumDeadline, GetTickCount()) <= 0) EnumerateDevices();
  if (WaitArmed)
    PollDevice();
  else if (Callback)
    Callback->OnPeriodicStatus();
}

BOOL CDeviceController::OnDeviceChange(UINT event, DWORD_PTR data) {
  const auto* hdr = reinterpret_cast<const DEV_BROADCAST_HDR*>(data);
  // Some device events carry no data, so the null test comes before the type is read.
  if (!hdr || hdr->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return TRUE;
  if (event != DBT_DEVICEARRIVAL && event != DBT_DEVICEREMOVECOMPLETE) return TRUE;
  // Every arrival or removal moves the deadline on, so a burst of events leads to one enumeration
  // after the last of them.
  EnumDeadline = GetTickCount() + kEnumerateDelayMs;
  EnumArmed = true;
  if (event == DBT_DEVICEREMOVECOMPLETE && Graph) {
    // The open device's filter is gone: its graph is dead even if the box comes back before
    // the next enumeration.
    const auto* rec = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(hdr);
    // The size is checked first, because the name may be read only if the block reaches that far.
    if (hdr->dbch_size > offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name) &&
        SamePath(rec->dbcc_name, OpenDevicePath)) {
      // While busy, a caller further up the stack may still be using the graph, so the close waits
      // for the next free tick.
      if (busy_) {
        closePending_ = true;
      } else {
        Close();
        if (Callback) Callback->OnDeviceReady();
      }
    }
  }
  return TRUE;
}

// ---- What the device offers --------------------------------------------------------------------

bool CDeviceController::IsSourceAvailable(int kind) {
  switch (kind) {
    case KIND_COMPOSITE:
      return Crossbar && HasCrossbarInput(kPhysConnComposite) == S_OK;
    case KIND_SVIDEO:
      return Crossbar && HasCrossbarInput(kPhysConnSVideo) == S_OK;
    case KIND_DV_CAMERA:
      if (Info.BusSpeed == kFullSpeedBus) return false;
      // Either route is enough: a 1394 input on the crossbar or a DV output pin.
      return (Crossbar && HasCrossbarInput(kPhysConn1394) == S_OK) || DvOutPin;
    case KIND_MPEG_FILE:
      return static_cast<bool>(MpegInPin);
    case KIND_DV_FILE:
      return Info.BusSpeed != kFullSpeedBus && DvInPin;
    default:
      // PC Preview ends up here and is not offered as a source.
      return false;
  }
}

bool CDeviceController::IsDestinationAvailable(int kind, int source) {
  // Both ranges first: the kind is a shift count.
  if (source < 0 || source >= kMediaKindCount || kind < 0 || kind >= kMediaKindCount) return false;
  // Row 3 (MPEG File) is 0x23, bits 0, 1 and 5: Composite, S-Video and PC Preview. Row 4 (DV File)
  // is 0x2F, which is everything except DV File itself.
  if (!(kAllowedDestinations[source] & (1u << kind))) return false;
  // The Composite, S-Video and DV Camera destinations need a pin through which data can enter the
  // device.
  const bool deviceInput = MpegInPin || DvInPin;
  switch (kind) {
    case KIND_COMPOSITE:
    case KIND_SVIDEO:
      return Crossbar && deviceInput;
    case KIND_DV_CAMERA:
      return Info.BusSpeed != kFullSpeedBus && deviceInput;
    case KIND_MPEG_FILE:
      // Turning a DV file into MPEG also needs the driver version that PollDevice checked; other
      // sources need just the output pin.
      return MpegOutPin && (source != KIND_DV_FILE || SupportsConversion);
    case KIND_DV_FILE:
      return Info.BusSpeed != kFullSpeedBus && DvOutPin;
    default:
      return true;  // PC Preview
  }
}

bool CDeviceController::ListSources(std::vector<UINT>& kinds) {
  // Cleared even without a graph, so false always goes with an empty list. The kinds come out in
  // ascending order.
  kinds.clear();
  if (Graph)
    for (int k = 0; k < kMediaKindCount; ++k)
      if (IsSourceAvailable(k)) kinds.push_back(static_cast<UINT>(k));
  return !kinds.empty();
}

bool CDeviceController::ListDestinations(int source, std::vector<UINT>& kinds) {
  // A source out of range gives an empty list, because IsDestinationAvailable rejects it for each
  // kind.
  kinds.clear();
  if (Graph)
    for (int k = 0; k < kMediaKindCount; ++k)
      if (IsDestinationAvailable(k, source)) kinds.push_back(static_cast<UINT>(k));
  return !kinds.empty();
}

void CDeviceController::SetStatus(const char* text) {
  // Kept as well as sent on, because DeviceStatusText returns it later; null is stored as the
  // empty text.
  StatusText = text ? text : "";
  if (Callback) Callback->UpdateDeviceLabel(StatusText);
}

bool CDeviceController::DeviceStatusText(CString& text) {
  if (!CurrentDevice) {
    text = "No device selected";
    return true;
  }
  // During a wait this is the countdown line, and with an open graph the device line. False is
  // left for a selected device that is neither waited for nor open.
  if (WaitArmed || Graph) {
    text = StatusText;
    return true;
  }
  text = "Unable to initialize device";
  return false;
}

bool CDeviceController::KindName(int kind, CString& name) {
  // On false, name keeps its old content.
  if (kind < 0 || kind >= kMediaKindCount) return false;
  name = kKindNames[kind];
  return true;
}

HRESULT CDeviceController::SetTvFormat(LONG standard) {
  // Without a decoder the answer is E_NOINTERFACE, which is recorded as the last result like any
  // other.
  return SetLastResult(Decoder ? Decoder->put_TVFormat(standard) : E_NOINTERFACE);
}

HRESULT CDeviceController::GetTvFormat(LONG* standard) {
  return SetLastResult(Decoder ? Decoder->get_TVFormat(standard) : E_NOINTERFACE);
}

void CDeviceController::SetNotifyWindow(HWND window, UINT message) {
  SetLastResult(MediaEvent ? MediaEvent->SetNotifyWindow(reinterpret_cast<OAHWND>(window), message, 0)
                           : E_NOINTERFACE);
}

// ---- Versions ----------------------------------------------------------------------------------

bool CheckDriverVersion(IControllerCallback* callback, DWORD version) {
  // 0: the information could not be read, which is no reason to warn.
  if (version != 0 && version < kMinimumDriverVersion && callback) {
    // Each text is copied into a string before the next FormatVersion call, as both are needed in
    // one message.
    const std::string minimum = FormatVersion(kMinimumDriverVersion);
    const std::string loaded = FormatVersion(version);
    callback->ShowMessage(FormatStringId(IDS_OLD_DRIVER, minimum.c_str(), loaded.c_str()), MB_ICONEXCLAMATION);
  }
  // An unreadable version (0) gives false without a warning, so conversion stays off.
  return version >= kMinimumDriverVersion;
}

HRESULT ReadDecoderVersion(IKsPropertySet* ks, DWORD* version) {
  if (!ks || !version) return E_POINTER;
  DWORD support = 0;
  // Only the failure of the query matters; the support flags it returns are not examined.
  HRESULT hr = ks->QuerySupported(PROPSETID_AvBoxI2c, KSPROPERTY_AVBOX_I2CREGISTER, &support);
  if (FAILED(hr)) return hr;
  I2cRegisterProperty request{};
  request.Reserved = 0;
  request.DeviceAddress = kVideoDecoderAddress;
  request.SubAddressLength = 1;
  request.SubAddress[0] = kRomVersionRegister;
  BYTE data[2] = {0, 0};
  DWORD returned = 0;
  // IKsPropertySet::Get takes the instance data without the property header. The pointer therefore
  // starts at Reserved, and the size is that of the structure less the header.
  constexpr DWORD kInstanceBytes = sizeof(I2cRegisterProperty) - sizeof(AvBoxPropertyHeader);
  hr = ks->Get(PROPSETID_AvBoxI2c, KSPROPERTY_AVBOX_I2CREGISTER, &request.Reserved, kInstanceBytes, data,
               sizeof data, &returned);
  if (hr == S_OK && returned < sizeof data) return E_FAIL;  // a short answer is no version
  // The first byte is the high part: 4 and 1 give 0x0401. On failure *version is left unchanged.
  if (SUCCEEDED(hr)) *version = static_cast<DWORD>(data[0]) << 8 | data[1];
  return hr;
}

// Moves decimal digit pairs into bytes: 1020304 splits into 1, 2, 3 and 4 and becomes 0x01020304,
// which FormatVersion shows as 1.2.3.04.
DWORD PackVersion(DWORD v) {
  return (v / 1000000 & 0xFF) << 24 | (v % 1000000 / 10000) << 16 | (v % 10000 / 100) << 8 | v % 100;
}

const char* FormatVersion(DWORD v) {
  return FormatTemp("%d.%d.%d.%02d", static_cast<int>(v >> 24 & 0xFF), static_cast<int>(v >> 16 & 0xFF),
                    static_cast<int>(v >> 8 & 0xFF), static_cast<int>(v & 0xFF));
}
