// The device controller on the real stack: machine, driver, emulated boxes, proxy and the
// filter library; device changes come as WM_DEVICECHANGE and the heartbeat as WM_TIMER on the
// controller's own window, pumped here as the main dialog's loop would.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "platform/win32/testing.h"
#include "tests/lunetka/box_run.h"
#include "tests/lunetka/controller_stack.h"
#include "tests/lunetka/message_pump.h"
#include "platform/dshow/uuids.h"
#include "workbench/device_controller.h"

namespace {

namespace wt = plat::test::win32;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Bounds of the waits below, in clock time; generous for a loaded machine.
constexpr LONGLONG kLongWait = 600 * kSecond;

// The main dialog as far as the controller sees it: it records what it is told, answers
// messages through a real message box, and selects again after every enumeration (the device
// with the current path if still present, else the last one).
struct Dialog : IControllerCallback {
  CDeviceController* controller = nullptr;
  int enumerations = 0, readies = 0, heartbeats = 0;
  std::vector<std::string> labels;
  bool selectAfterEnumeration = true;
  // Run inside ShowMessage: what a modal box's own message loop would do meanwhile.
  std::function<void()> whileBoxShows;

  void OnPeriodicStatus() override { ++heartbeats; }
  void OnDeviceReady() override { ++readies; }
  void UpdateDeviceLabel(const char* text) override { labels.emplace_back(text); }
  int ShowMessage(const char* text, UINT flags) override {
    if (whileBoxShows) whileBoxShows();
    return MessageBoxA(nullptr, text, "Lunetka", flags);
  }
  void OnDevicesChanged() override {
    ++enumerations;
    if (!selectAfterEnumeration) return;
    CDeviceEntry* pick = nullptr;
    for (CDeviceEntry* e : controller->Devices)
      if (controller->CurrentDevice && e->DevicePath.CompareNoCase(controller->CurrentDevice->DevicePath) == 0)
        pick = e;
    if (!pick && !controller->Devices.empty()) pick = controller->Devices.back();
    controller->SelectDevice(pick);
  }
};

std::vector<UINT> Kinds(std::initializer_list<int> kinds) { return std::vector<UINT>(kinds.begin(), kinds.end()); }

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (auto& b : wt::MessageBoxesShown()) texts.push_back(b.text);
  return texts;
}

// The clock's speed in these cases. The controller's readiness wait is 30 s of it, and a box's
// bring-up costs real CPU time (much more under a sanitizer on a busy machine), so the clock
// runs only a little faster than real time.
constexpr double kClockScale = 2;

class DeviceControllerOnTheStack : public ControllerStackTest {
 protected:
  void SetUp() override { StartController(&dialog, kClockScale); }
  void TearDown() override { StopController(); }
  bool PumpUntilOpen() {
    return Pump([&] { return controller->Graph && !controller->WaitInProgress(); }, kLongWait);
  }
  // Plugs a box and follows it as the program does: the notification, the enumeration after
  // the debounce, the dialog's selection and the readiness wait.
  void PlugAndOpen(const BoxOptions& options = {}) {
    const int before = dialog.enumerations;
    ASSERT_TRUE(run->Plug(options, true));
    ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
    ASSERT_TRUE(PumpUntilOpen());
  }

  Dialog dialog;
};

TEST_F(DeviceControllerOnTheStack, ListsTheBoxOpensItAndTellsWhatItOffers) {
  EXPECT_EQ(controller->Init(&dialog), 0);  // once only
  PlugAndOpen();
  ASSERT_EQ(controller->Devices.size(), 1u);
  CDeviceEntry* device = controller->Devices[0];
  EXPECT_FALSE(device->Name.IsEmpty());
  EXPECT_EQ(controller->CurrentDevice->DevicePath.CompareNoCase(device->DevicePath), 0);
  EXPECT_EQ(CString(controller->OpenDevicePath).CompareNoCase(device->DevicePath), 0);

  // The information line, the version check and the status text.
  CString line;
  EXPECT_TRUE(controller->DeviceStatusText(line));
  EXPECT_EQ(std::string(line).rfind("Driver v", 0), 0u) << line.GetString();
  EXPECT_NE(std::string(line).find("FW v1.2.3.04, USB 2.0, TVP5150 v3.21"), std::string::npos) << line.GetString();
  EXPECT_TRUE(controller->SupportsConversion);
  EXPECT_TRUE(BoxTexts().empty());

  std::vector<UINT> kinds;
  ASSERT_TRUE(controller->ListSources(kinds));
  EXPECT_EQ(kinds, Kinds({KIND_COMPOSITE, KIND_SVIDEO, KIND_DV_CAMERA, KIND_MPEG_FILE, KIND_DV_FILE}));
  struct Case {
    int source;
    std::vector<UINT> destinations;
  } cases[] = {
      {KIND_COMPOSITE, Kinds({KIND_MPEG_FILE, KIND_DV_FILE})},
      {KIND_SVIDEO, Kinds({KIND_MPEG_FILE, KIND_DV_FILE})},
      {KIND_DV_CAMERA, Kinds({KIND_MPEG_FILE, KIND_DV_FILE})},
      {KIND_MPEG_FILE, Kinds({KIND_COMPOSITE, KIND_SVIDEO, KIND_PC_PREVIEW})},
      {KIND_DV_FILE, Kinds({KIND_COMPOSITE, KIND_SVIDEO, KIND_DV_CAMERA, KIND_MPEG_FILE, KIND_PC_PREVIEW})},
      {KIND_PC_PREVIEW, Kinds({KIND_MPEG_FILE, KIND_DV_FILE})},
  };
  for (auto& c : cases) {
    EXPECT_TRUE(controller->ListDestinations(c.source, kinds));
    EXPECT_EQ(kinds, c.destinations) << "source " << c.source;
  }
  // The dialog's "none" (-1) and values past the table are no kind, on either side.
  for (int bad : {-1, 6, 31, 32, 1000, -1000}) {
    EXPECT_FALSE(controller->IsDestinationAvailable(bad, KIND_DV_FILE)) << bad;
    EXPECT_FALSE(controller->IsDestinationAvailable(KIND_MPEG_FILE, bad)) << bad;
    EXPECT_FALSE(controller->IsSourceAvailable(bad)) << bad;
  }
  EXPECT_FALSE(controller->ListDestinations(-1, kinds));

  // The settings store hears the device through the controller.
  EXPECT_FALSE(GetSettingsHost()->IsUsb11());
  LONG standard = -1;
  EXPECT_EQ(GetSettingsHost()->GetTvFormat(&standard), S_OK);
  EXPECT_NE(standard, -1);

  // The same device again: nothing happens. No device: the graph closes, the dialog hears it;
  // no device again: nothing.
  IGraphBuilder* graph = controller->Graph.Get();
  controller->SelectDevice(controller->Devices[0]);
  EXPECT_EQ(controller->Graph.Get(), graph);
  const int readies = dialog.readies;
  controller->SelectDevice(nullptr);
  EXPECT_EQ(controller->Graph.Get(), nullptr);
  EXPECT_EQ(dialog.readies, readies + 1);
  EXPECT_TRUE(controller->DeviceStatusText(line));
  EXPECT_STREQ(line, "No device selected");
  EXPECT_FALSE(controller->ListSources(kinds));
  controller->SelectDevice(nullptr);
  EXPECT_EQ(dialog.readies, readies + 1);
}

TEST_F(DeviceControllerOnTheStack, AFullSpeedPortOffersNoDv) {
  BoxOptions options;
  options.fullSpeed = true;
  PlugAndOpen(options);
  CString line;
  controller->DeviceStatusText(line);
  EXPECT_NE(std::string(line).find("USB 1.1"), std::string::npos) << line.GetString();
  EXPECT_TRUE(GetSettingsHost()->IsUsb11());
  std::vector<UINT> kinds;
  ASSERT_TRUE(controller->ListSources(kinds));
  EXPECT_EQ(kinds, Kinds({KIND_COMPOSITE, KIND_SVIDEO, KIND_MPEG_FILE}));
  ASSERT_TRUE(controller->ListDestinations(KIND_COMPOSITE, kinds));
  EXPECT_EQ(kinds, Kinds({KIND_MPEG_FILE}));
  ASSERT_TRUE(controller->ListDestinations(KIND_MPEG_FILE, kinds));
  EXPECT_EQ(kinds, Kinds({KIND_COMPOSITE, KIND_SVIDEO, KIND_PC_PREVIEW}));
}

TEST_F(DeviceControllerOnTheStack, UnplugAndReplugAreFollowedWithOneEnumerationAfterABurst) {
  PlugAndOpen();
  const std::string path = controller->OpenDevicePath;

  // Pulled: the open graph closes at the removal itself, the list follows after the debounce.
  int before = dialog.enumerations;
  run->Unplug(0);
  ASSERT_TRUE(Pump([&] { return !controller->Graph; }, kLongWait));
  EXPECT_TRUE(controller->EnumerationPending());
  ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
  EXPECT_TRUE(controller->Devices.empty());
  EXPECT_EQ(controller->CurrentDevice, nullptr);

  // Plugged back (the bus gives it a new instance): it is listed and opens.
  before = dialog.enumerations;
  run->Replug(0);
  ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
  ASSERT_TRUE(PumpUntilOpen());
  ASSERT_EQ(controller->Devices.size(), 1u);
  EXPECT_EQ(CString(controller->OpenDevicePath).CompareNoCase(controller->Devices[0]->DevicePath), 0);

  // Pulled and put back at once, in real time: the dead graph does not stay and the device
  // opens anew.
  IGraphBuilder* oldGraph = controller->Graph.Get();
  oldGraph->AddRef();
  plat::test::clock::SetScale(1);
  run->Unplug(0);
  run->Replug(0);
  plat::test::clock::SetScale(kClockScale);
  ASSERT_TRUE(Pump([&] { return controller->Graph && controller->Graph.Get() != oldGraph; }, kLongWait));
  oldGraph->Release();
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DeviceControllerOnTheStack, ThreeChangesInABurstGiveOneEnumerationAfterTheLast) {
  PlugAndOpen();
  DEV_BROADCAST_DEVICEINTERFACE_A change{};
  change.dbcc_size = sizeof change;
  change.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  change.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
  const int before = dialog.enumerations;
  LONGLONG last = 0;
  for (int i = 0; i < 3; ++i) {
    if (i) Pump(nullptr, 300 * plat::clock::kUnitsPerMs);
    last = plat::clock::Now();
    controller->OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DWORD_PTR>(&change));
  }
  ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
  EXPECT_GE(plat::clock::Now() - last, kSecond);
  const int beats = dialog.heartbeats;
  ASSERT_TRUE(Pump([&] { return dialog.heartbeats >= beats + 3; }, kLongWait));
  EXPECT_EQ(dialog.enumerations, before + 1);
  // Other events and other headers are no device change.
  DEV_BROADCAST_HDR volume{sizeof volume, DBT_DEVTYP_VOLUME, 0};
  EXPECT_TRUE(controller->OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DWORD_PTR>(&volume)));
  EXPECT_TRUE(controller->OnDeviceChange(0x0007, reinterpret_cast<DWORD_PTR>(&change)));
  EXPECT_FALSE(controller->EnumerationPending());
}

TEST_F(DeviceControllerOnTheStack, WaitsForABoxInItsBringUpCountingDown) {
  BoxOptions options;
  options.warm = false;
  options.firmwareStartSeconds = 15;  // well after the selection, on a slow machine too
  PlugAndOpen(options);
  // The countdown came first, once a second, from below 30 seconds down.
  std::vector<int> left;
  for (auto& l : dialog.labels) {
    int s = -1;
    if (std::sscanf(l.c_str(), "Waiting for device (%d sec left)...", &s) == 1) left.push_back(s);
  }
  ASSERT_FALSE(left.empty());
  EXPECT_LE(left.front(), 30);
  EXPECT_GE(left.back(), 0);
  for (std::size_t i = 1; i < left.size(); ++i) EXPECT_LE(left[i], left[i - 1]);
  EXPECT_EQ(dialog.labels.back().rfind("Driver v", 0), 0u);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DeviceControllerOnTheStack, ABoxThatNeverBecomesReadyIsNotRespondingAfterThirtySeconds) {
  BoxOptions options;
  options.warm = false;
  options.firmwareNeverStarts = true;
  ASSERT_TRUE(run->Plug(options, true));
  wt::AnswerNextMessageBox(IDOK);
  const LONGLONG start = plat::clock::Now();
  ASSERT_TRUE(Pump([&] { return !BoxTexts().empty(); }, kLongWait));
  EXPECT_GE(plat::clock::Now() - start, 30 * kSecond);
  auto boxes = wt::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Device is not responding.");
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONERROR);
  CString line;
  EXPECT_FALSE(controller->DeviceStatusText(line));
  EXPECT_STREQ(line, "Unable to initialize device");
  std::vector<UINT> kinds;
  EXPECT_FALSE(controller->ListSources(kinds));
  // The heartbeat resumes.
  const int beats = dialog.heartbeats;
  EXPECT_TRUE(Pump([&] { return dialog.heartbeats > beats; }, kLongWait));
}

TEST_F(DeviceControllerOnTheStack, NoDeviceDuringAWaitEndsTheWait) {
  BoxOptions options;
  options.warm = false;
  options.firmwareNeverStarts = true;
  ASSERT_TRUE(run->Plug(options, true));
  ASSERT_TRUE(Pump([&] { return controller->WaitInProgress(); }, kLongWait));
  controller->SelectDevice(nullptr);
  EXPECT_FALSE(controller->WaitInProgress());
  EXPECT_EQ(controller->CurrentDevice, nullptr);
  // Past the 30 s: nobody is told about a device that nobody waits for.
  dialog.selectAfterEnumeration = false;
  const LONGLONG start = plat::clock::Now();
  Pump([&] { return plat::clock::Now() - start > 35 * kSecond; }, kLongWait);
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(DeviceControllerOnTheStack, TicksThatAMessageBoxLoopRunsWaitForTheBoxToEnd) {
  BoxOptions options;
  options.warm = false;
  options.firmwareNeverStarts = true;
  ASSERT_TRUE(run->Plug(options, true));
  // The box's own loop runs timer ticks and a device change while "not responding" shows.
  int enumerationsDuringBox = -1;
  dialog.whileBoxShows = [&] {
    controller->EnumDeadline = GetTickCount();
    controller->EnumArmed = true;
    const int before = dialog.enumerations;
    const LONGLONG start = plat::clock::Now();
    Pump([&] { return plat::clock::Now() - start > 3 * kSecond; }, kLongWait);
    enumerationsDuringBox = dialog.enumerations - before;
  };
  wt::AnswerNextMessageBox(IDOK);
  ASSERT_TRUE(Pump([&] { return !BoxTexts().empty(); }, kLongWait));
  EXPECT_EQ(enumerationsDuringBox, 0);
  EXPECT_EQ(BoxTexts().size(), 1u);
  // Deferred, not lost: the next tick after the box enumerates.
  dialog.whileBoxShows = nullptr;
  const int before = dialog.enumerations;
  EXPECT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
}

TEST_F(DeviceControllerOnTheStack, TheDebounceHoldsAcrossTheTickCountWrap) {
  // Half a second before the tick count wraps: the deadline lands just past 0.
  const LONGLONG wrap = (LONGLONG{1} << 32) * plat::clock::kUnitsPerMs;
  plat::test::clock::SetNow(wrap - 500 * plat::clock::kUnitsPerMs);
  DEV_BROADCAST_DEVICEINTERFACE_A change{};
  change.dbcc_size = sizeof change;
  change.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  change.dbcc_classguid = AM_KSCATEGORY_CAPTURE;
  const LONGLONG armedAt = plat::clock::Now();
  EXPECT_TRUE(controller->OnDeviceChange(DBT_DEVICEARRIVAL, reinterpret_cast<DWORD_PTR>(&change)));
  EXPECT_TRUE(controller->EnumerationPending());
  const int before = dialog.enumerations;
  controller->OnTimer(TIMER_DEVICE_POLL);
  EXPECT_EQ(dialog.enumerations, before);
  ASSERT_TRUE(Pump([&] { return dialog.enumerations > before; }, kLongWait));
  EXPECT_GE(plat::clock::Now() - armedAt, kSecond);
  EXPECT_FALSE(controller->EnumerationPending());
}

TEST_F(DeviceControllerOnTheStack, ASecondBoxIsListedAndCanBeChosen) {
  PlugAndOpen();
  const std::string first = controller->OpenDevicePath;
  const int before = dialog.enumerations;
  ASSERT_TRUE(run->Plug(BoxOptions{}, true));
  ASSERT_TRUE(Pump([&] { return dialog.enumerations > before && controller->Devices.size() == 2; }, kLongWait));
  // The dialog kept the open device.
  EXPECT_EQ(std::string(controller->OpenDevicePath), first);
  CDeviceEntry* other = nullptr;
  for (CDeviceEntry* e : controller->Devices)
    if (e->DevicePath.CompareNoCase(first.c_str()) != 0) other = e;
  ASSERT_NE(other, nullptr);
  controller->SelectDevice(other);
  ASSERT_TRUE(PumpUntilOpen());
  EXPECT_EQ(CString(controller->OpenDevicePath).CompareNoCase(other->DevicePath), 0);
  std::vector<UINT> kinds;
  EXPECT_TRUE(controller->ListSources(kinds));
}

// ---- Without a box -------------------------------------------------------------------------------

struct RecordingCallback : IControllerCallback {
  std::vector<std::string> messages;
  std::vector<UINT> flags;
  int ShowMessage(const char* text, UINT f) override {
    messages.emplace_back(text);
    flags.push_back(f);
    return 1;
  }
};

TEST(DeviceControllerVersions, PackFormatAndTheDriverGate) {
  EXPECT_EQ(PackVersion(1020304), 0x01020304u);
  EXPECT_EQ(PackVersion(260'991'299), 0x0463'0C63u);  // the top component keeps its low byte
  EXPECT_STREQ(FormatVersion(0x01011050), "1.1.16.80");
  EXPECT_STREQ(FormatVersion(0x00090721), "0.9.7.33");
  struct Case {
    DWORD version;
    bool warns, converts;
  } cases[] = {{0, false, false}, {0x00090720, true, false}, {0x00090721, false, true}, {0x01011050, false, true}};
  for (auto& c : cases) {
    RecordingCallback cb;
    EXPECT_EQ(CheckDriverVersion(&cb, c.version), c.converts) << std::hex << c.version;
    ASSERT_EQ(cb.messages.size(), c.warns ? 1u : 0u) << std::hex << c.version;
    if (c.warns) {
      EXPECT_EQ(cb.flags[0], MB_ICONEXCLAMATION);
      EXPECT_NE(cb.messages[0].find("minimum driver version 0.9.7.33"), std::string::npos) << cb.messages[0];
      EXPECT_NE(cb.messages[0].find("has version 0.9.7.32"), std::string::npos) << cb.messages[0];
    }
  }
}

TEST(DeviceControllerKinds, NamesOfTheSixKindsOnly) {
  CString name = "untouched";
  EXPECT_FALSE(CDeviceController::KindName(6, name));
  EXPECT_FALSE(CDeviceController::KindName(-1, name));
  EXPECT_STREQ(name, "untouched");
  const char* names[] = {"Composite", "S-Video", "DV Camera", "MPEG File", "DV File", "PC Preview"};
  for (int k = 0; k < 6; ++k) {
    ASSERT_TRUE(CDeviceController::KindName(k, name));
    EXPECT_STREQ(name, names[k]);
  }
}

// A property set whose decoder register read answers with `returned` bytes.
struct ShortAnswerKs : IKsPropertySet {
  DWORD returned = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_NOTIMPL; }
  HRESULT Get(REFGUID, DWORD, LPVOID, DWORD, LPVOID data, DWORD, DWORD* bytes) override {
    static_cast<BYTE*>(data)[0] = 0x55;
    *bytes = returned;
    return S_OK;
  }
  HRESULT QuerySupported(REFGUID, DWORD, DWORD* support) override {
    *support = 1;
    return S_OK;
  }
};

TEST(DeviceControllerDecoderVersion, NoPropertySetOrAShortAnswerIsNoVersion) {
  DWORD version = 0x1234;
  EXPECT_TRUE(FAILED(ReadDecoderVersion(nullptr, &version)));
  EXPECT_EQ(version, 0x1234u);
  ShortAnswerKs ks;
  EXPECT_NE(ReadDecoderVersion(&ks, &version), S_OK);
  EXPECT_EQ(version, 0x1234u);
  ks.returned = 2;
  EXPECT_EQ(ReadDecoderVersion(&ks, &version), S_OK);
  EXPECT_EQ(version, 0x5500u);
}

}  // namespace
