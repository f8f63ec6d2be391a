// The DV transport panel on the real stack: machine, driver, emulated box with its 1394 camera,
// proxy and the filter library. The panel's toolbar is clicked as a user would; the camera's
// state and timecode come back on the panel's own poll.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "platform/ui/test.h"
#include "platform/ui/test_toolbar.h"
#include "tests/lunetka/box_run.h"
#include "tests/lunetka/controller_stack.h"
#include "workbench/settings.h"
#include "workbench/transport_dlg.h"

namespace {

namespace ut = plat::ui::test;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr LONGLONG kLongWait = 600 * kSecond;
constexpr double kClockScale = 2;
constexpr int kPanelId = 1028;

// The main dialog as the panel sees it: the parent that Record and Stop go to.
class Host : public CWnd {
 public:
  int records = 0, stops = 0;
  LRESULT OnRecord(WPARAM, LPARAM) {
    ++records;
    return 0;
  }
  LRESULT OnStop(WPARAM, LPARAM) {
    ++stops;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Host, CWnd)
  ON_MESSAGE(WM_TRANSPORT_RECORD, &Host::OnRecord)
  ON_MESSAGE(WM_TRANSPORT_STOP, &Host::OnStop)
END_MESSAGE_MAP()

struct Callback : IControllerCallback {
  CDeviceController* controller = nullptr;
  int enumerations = 0;
  void OnDevicesChanged() override {
    ++enumerations;
    if (!controller->Devices.empty()) controller->SelectDevice(controller->Devices.back());
  }
};

class TransportPanel : public ControllerStackTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartController(&callback, kClockScale));
    BoxOptions options;
    options.camera = true;
    ASSERT_TRUE(run->Plug(options, true));
    ASSERT_TRUE(ut::RunUntil([&] { return controller->Graph && !controller->WaitInProgress(); }, kLongWait));
    ASSERT_TRUE(controller->ExtTransport && controller->ExtDevice);
    // The camera's transport answers while the DV input is routed.
    ASSERT_EQ(controller->SelectInput(PhysConn_Video_1394, false), S_OK);
    ASSERT_TRUE(g_AppSettings.SetInt(SETTING_POLL_DV, 1));
    ASSERT_TRUE(g_AppSettings.SetInt(SETTING_TAPE_POLL_INTERVAL, 100));

    ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), "Lunetka", WS_POPUP | WS_VISIBLE, 0, 0, 640, 200,
                              nullptr, nullptr));
    panel = std::make_unique<CTransportDlg>(controller.get(), &host);
    ASSERT_TRUE(panel->Create(&host, kPanelId, CRect(10, 10, 410, 50)));
    toolbar = panel->Toolbar.m_hWnd;
    ASSERT_NE(toolbar, nullptr);
  }
  void TearDown() override {
    panel.reset();
    if (host.m_hWnd) host.DestroyWindow();
    StopController();
  }

  std::string State() { return ut::Text(ut::FindControl(host.m_hWnd, IDC_TRANSPORT_STATE)); }
  std::string Timecode() { return ut::Text(ut::FindControl(host.m_hWnd, IDC_TRANSPORT_TIMECODE)); }
  bool WaitState(const std::string& state) {
    return ut::RunUntil([&] { return State() == "Camera State: " + state; }, kLongWait);
  }
  int ButtonState(UINT id) { return static_cast<int>(::SendMessageA(toolbar, TB_GETSTATE, id, 0)); }
  // Frames counted from the timecode text; -1 when it shows none.
  static long Frames(const std::string& timecode) {
    std::smatch m;
    if (!std::regex_match(timecode, m, std::regex(R"((\d+):(\d\d):(\d\d):(\d\d))"))) return -1;
    return ((std::stol(m[1]) * 60 + std::stol(m[2])) * 60 + std::stol(m[3])) * 30 + std::stol(m[4]);
  }

  Callback callback;
  Host host;
  std::unique_ptr<CTransportDlg> panel;
  HWND toolbar = nullptr;
};

TEST_F(TransportPanel, ButtonsDriveTheCameraAndTheStateAndTimecodeFollow) {
  // Eight buttons with their tips, every one enabled; the panel is the host's control.
  EXPECT_EQ(::GetDlgCtrlID(panel->m_hWnd), kPanelId);
  const std::pair<UINT, const char*> tips[] = {
      {ID_TRANSPORT_PLAY, "Play"},     {ID_TRANSPORT_RECORD, "Record"},      {ID_TRANSPORT_PAUSE, "Pause"},
      {ID_TRANSPORT_FORWARD, "Forward"}, {ID_TRANSPORT_REWIND, "Rewind"},    {ID_TRANSPORT_STEP_REWIND, "Step Rewind"},
      {ID_TRANSPORT_STEP_FORWARD, "Step Forward"}, {ID_TRANSPORT_STOP, "Stop"}};
  for (const auto& [id, tip] : tips) {
    EXPECT_EQ(ut::ToolTip(toolbar, static_cast<int>(id)), tip);
    EXPECT_EQ(ButtonState(id), TBSTATE_ENABLED) << id;
  }
  ASSERT_TRUE(WaitState("Stopped"));

  // Play: the tape runs and its timecode counts up.
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_PLAY));
  ASSERT_TRUE(WaitState("Playing"));
  ASSERT_TRUE(ut::RunUntil([&] { return Frames(Timecode()) > 0; }, kLongWait)) << Timecode();
  const long played = Frames(Timecode());
  ASSERT_TRUE(ut::RunUntil([&] { return Frames(Timecode()) > played + 5; }, kLongWait)) << Timecode();

  // Pause holds the tape; fast forward winds it.
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_PAUSE));
  ASSERT_TRUE(WaitState("Paused"));
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_FORWARD));
  ASSERT_TRUE(WaitState("Fast Forward"));

  // Record and Stop are the main dialog's in normal mode: the camera is not touched.
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_RECORD));
  ASSERT_TRUE(ut::RunUntil([&] { return host.records == 1; }, kLongWait));
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_STOP));
  ASSERT_TRUE(ut::RunUntil([&] { return host.stops == 1; }, kLongWait));
  panel->RefreshStatus();
  EXPECT_EQ(State(), "Camera State: Fast Forward");

  // Direct mode: Stop goes to the camera, Record is greyed and does nothing.
  panel->SetDirectCamera(true);
  EXPECT_EQ(ButtonState(ID_TRANSPORT_RECORD), TBSTATE_INDETERMINATE);
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_RECORD));
  ut::RunPending();
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_STOP));
  ASSERT_TRUE(WaitState("Stopped"));
  EXPECT_EQ(host.stops, 1);
  EXPECT_EQ(host.records, 1);
  EXPECT_EQ(controller->LastResult, S_OK);
}

TEST_F(TransportPanel, RecordingLeavesOnlyStopAndSurvivesARefreshOfTheControls) {
  panel->SetDirectCamera(true);
  panel->SetRecording(true);
  ASSERT_TRUE(WaitState("Recording"));
  for (UINT id = ID_TRANSPORT_PLAY; id <= ID_TRANSPORT_STOP; ++id)
    EXPECT_EQ(ButtonState(id), id == ID_TRANSPORT_STOP ? TBSTATE_ENABLED : TBSTATE_INDETERMINATE) << id;
  // The main dialog refreshes its controls while the tape records: Record stays greyed.
  panel->SetDirectCamera(false);
  EXPECT_EQ(ButtonState(ID_TRANSPORT_RECORD), TBSTATE_INDETERMINATE);
  ASSERT_TRUE(ut::ClickToolButton(toolbar, ID_TRANSPORT_PLAY));
  ut::RunPending();
  panel->RefreshStatus();
  EXPECT_EQ(State(), "Camera State: Recording");

  panel->SetRecording(false);
  ASSERT_TRUE(WaitState("Stopped"));
  for (UINT id = ID_TRANSPORT_PLAY; id <= ID_TRANSPORT_STOP; ++id) EXPECT_EQ(ButtonState(id), TBSTATE_ENABLED) << id;
  // Direct mode again with no recording: Record alone greyed.
  panel->SetDirectCamera(true);
  panel->SetRecording(false);
  EXPECT_EQ(ButtonState(ID_TRANSPORT_RECORD), TBSTATE_INDETERMINATE);
  EXPECT_EQ(ButtonState(ID_TRANSPORT_PLAY), TBSTATE_ENABLED);
}

TEST_F(TransportPanel, WithPollingOffOnlyShowingThePanelRefreshesIt) {
  ASSERT_TRUE(WaitState("Stopped"));
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_POLL_DV, 0));
  ASSERT_EQ(controller->SetTransportMode(ED_MODE_PLAY), S_OK);
  // A second of clock time at a 100 ms interval: no poll.
  const LONGLONG end = plat::clock::Now() + kSecond;
  ut::RunUntil([&] { return plat::clock::Now() >= end; }, 2 * kSecond);
  EXPECT_EQ(State(), "Camera State: Stopped");
  panel->ShowWindow(SW_HIDE);
  panel->ShowWindow(SW_SHOW);
  EXPECT_EQ(State(), "Camera State: Playing");

  // Polling on again, but the panel hidden: nothing changes either.
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_POLL_DV, 1));
  panel->ShowWindow(SW_HIDE);
  ASSERT_EQ(controller->SetTransportMode(ED_MODE_STOP), S_OK);
  const LONGLONG later = plat::clock::Now() + kSecond;
  ut::RunUntil([&] { return plat::clock::Now() >= later; }, 2 * kSecond);
  EXPECT_EQ(State(), "Camera State: Playing");
}

TEST_F(TransportPanel, PollingGoesOnAcrossTheTickCountWrap) {
  ASSERT_TRUE(WaitState("Stopped"));
  // The last refresh just before the tick count wraps.
  const LONGLONG wrap = (LONGLONG{1} << 32) * plat::clock::kUnitsPerMs;
  if (plat::clock::Now() < wrap - 300 * plat::clock::kUnitsPerMs)
    plat::test::clock::SetNow(wrap - 300 * plat::clock::kUnitsPerMs);
  panel->RefreshStatus();
  ASSERT_GT(panel->LastRefreshTick, 0xFFFF0000u);
  ASSERT_TRUE(ut::RunUntil([] { return GetTickCount() < 0x80000000u; }, kLongWait));
  // Past the wrap the poll still runs: a change of the camera's state shows.
  ASSERT_EQ(controller->SetTransportMode(ED_MODE_PLAY), S_OK);
  ASSERT_TRUE(WaitState("Playing"));
  EXPECT_LT(panel->LastRefreshTick, 0x80000000u);
}

TEST_F(TransportPanel, ASilentCameraShowsDotsAndNoTimecode) {
  ASSERT_TRUE(WaitState("Stopped"));
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_POLL_DV, 0));
  run->SetCameraSilent(0, true);
  // Each refresh waits for both queries to time out in the driver: how long the panel holds
  // the GUI thread is recorded, not bounded.
  const LONGLONG before = plat::clock::Now();
  panel->RefreshStatus();
  const LONGLONG first = plat::clock::Now() - before;
  panel->RefreshStatus();
  EXPECT_EQ(State().rfind("Camera State: .", 0), 0u) << State();
  EXPECT_EQ(State().find_first_not_of('.', std::string("Camera State: ").size()), std::string::npos) << State();
  EXPECT_EQ(Timecode(), "-:--:--:--");
  RecordProperty("silent_refresh_clock_us", std::to_string(first / 10));

  run->SetCameraSilent(0, false);
  panel->RefreshStatus();
  EXPECT_EQ(State(), "Camera State: Stopped");
}

TEST(TransportTexts, ModeNamesAndCommands) {
  const std::pair<LONG, const char*> names[] = {
      {4296, "Playing"},      {4297, "Stopped"},      {4298, "Paused"},       {4300, "Fast Forward"},
      {4301, "Reverse"},      {5034, "Reverse"},      {4302, "Recording"},    {4904, "Recording Paused"},
      {5029, "Fastest Forward"}, {5030, "Slow Forward"}, {5031, "Reverse Play"}, {5032, "Slow Reverse"},
      {5035, "Playing Reverse"}, {4299, "203"},       {0, "-4096"}};
  for (const auto& [mode, name] : names) EXPECT_STREQ(TransportModeName(mode), name) << mode;
  const std::pair<UINT, LONG> commands[] = {
      {2000, ED_MODE_PLAY}, {2001, ED_MODE_RECORD},   {2002, ED_MODE_FREEZE},   {2003, ED_MODE_FF},
      {2004, ED_MODE_REW},  {2005, ED_MODE_STEP_REV}, {2006, ED_MODE_STEP_FWD}, {2007, ED_MODE_STOP},
      {1999, 0},            {2008, 0}};
  for (const auto& [id, mode] : commands) EXPECT_EQ(TransportModeOfCommand(id), mode) << id;
  // One cycle of dots for every caller.
  const std::string first = NextDots();
  std::vector<std::string> seen{first};
  for (int i = 0; i < 5; ++i) seen.emplace_back(NextDots());
  EXPECT_EQ(seen[5], seen[0]);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)].find_first_not_of('.'), std::string::npos);
}

}  // namespace
