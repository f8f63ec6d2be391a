// The main dialog driven as a user would: the program's dialog runs modal on a GUI thread of its
// own, over the real stack (machine, driver, emulated box, proxy, filter library, stock
// filters); the test picks, clicks and reads the labels and the status bar from its own thread
// and answers the message boxes and file dialogs in advance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ks/ksmedia.h"
#include "platform/com/objbase.h"
#include "platform/ui/shellapi.h"
#include "platform/ui/test.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/testing.h"
#include "tests/dialog/dialog_stack.h"
#include "tests/support/files.h"
#include "workbench/main_dialog.h"
#include "workbench/settings.h"

namespace {

namespace uit = plat::ui::test;
namespace wt = plat::test::win32;
using Bytes = DialogStack::Bytes;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Bounds of the waits below, in clock time; generous for a loaded machine or a sanitizer.
constexpr LONGLONG kLongWait = 600 * kSecond;
// The controller waits 30 s of clock time for a device; a box's bring-up costs real CPU time,
// so the clock runs only a little faster than real time.
constexpr double kClockScale = 2;

constexpr char kOverwriteFile[] =
    "You are about to overwrite an existing file.\nIf you do not wish to overwrite it, please select "
    "another destination file.\n\nWould you like to proceed?";
constexpr char kDiskFull[] =
    "Your computer has run out of disk space or has reached the 4 GB per file limit on its FAT32 file system.";

using testsupport::FileSize;
using testsupport::ReadFile;

// Polls `done` on the clock until it holds or `units` have passed.
bool Eventually(const std::function<bool()>& done, LONGLONG units = kLongWait) {
  const LONGLONG end = plat::clock::Now() + units;
  while (!done()) {
    if (plat::clock::Now() >= end) return false;
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  return true;
}

std::vector<std::string> BoxTexts() {
  std::vector<std::string> texts;
  for (auto& b : wt::MessageBoxesShown()) texts.push_back(b.text);
  return texts;
}

bool Shown(const std::string& text) {
  const auto texts = BoxTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The program's dialog, and a way for the test to run a step on its GUI thread.
constexpr UINT WM_RUN_ON_GUI = WM_APP + 77;
class CTestMainDlg : public CMainDlg {
 protected:
  LRESULT OnRunOnGui(WPARAM, LPARAM task) {
    (*reinterpret_cast<std::function<void(CMainDlg&)>*>(task))(*this);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CTestMainDlg, CMainDlg)
  ON_MESSAGE(WM_RUN_ON_GUI, &CTestMainDlg::OnRunOnGui)
END_MESSAGE_MAP()

class MainDialogOnTheStack : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(kClockScale);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    stack = std::make_unique<DialogStack>();
    files = stack->Files();
  }
  void TearDown() override {
    if (main && IsWindow(main)) uit::Click(uit::FindControl(main, IDCANCEL));
    if (result.valid()) {
      EXPECT_EQ(result.get(), IDCANCEL);
    }
    stack.reset();
    CoUninitialize();
    plat::test::clock::SetScale(1);
  }

  // The program's dialog, modal on its own GUI thread, as the start-up runs it.
  void StartDialog() {
    result = std::async(std::launch::async, [] {
      CoInitialize(nullptr);
      INT_PTR code = -1;
      {
        CTestMainDlg dialog;
        code = dialog.DoModal();
      }
      CoUninitialize();
      return code;
    });
    main = uit::WaitForTopLevel("Lunetka");
    ASSERT_NE(main, nullptr);
    // The window is there before its WM_INITDIALOG has run (the controller, the settings host):
    // a message answered on its thread comes after it.
    OnGui([](CMainDlg&) {});
  }
  // Ends the dialog with Exit; what DoModal returned.
  INT_PTR Exit() {
    EXPECT_TRUE(uit::Click(uit::FindControl(main, IDCANCEL)));
    main = nullptr;
    return result.get();
  }

  // Runs `task` on the dialog's GUI thread and waits for it.
  void OnGui(std::function<void(CMainDlg&)> task) {
    SendMessageA(main, WM_RUN_ON_GUI, 0, reinterpret_cast<LPARAM>(&task));
  }
  HWND Control(UINT id) const { return uit::FindControl(main, static_cast<int>(id)); }
  std::string Text(UINT id) const { return uit::Text(Control(id)); }
  std::string Pane(int pane) const {
    HWND bar = Control(IDC_STATUS_BAR);
    char text[512] = {};
    SendMessageA(bar, SB_GETTEXT, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(text));
    return text;
  }
  std::string Selected(UINT list) const {
    const int at = uit::Selection(Control(list));
    const auto items = uit::Items(Control(list));
    return at >= 0 && at < static_cast<int>(items.size()) ? items[at] : std::string();
  }
  // The box's device chosen, its graph open and Start enabled.
  bool WaitUntilReady() {
    const bool ready = Eventually([&] { return uit::Items(Control(IDC_DEVICE_LIST)).size() == 2 && uit::IsEnabled(Control(IDOK)); }, 60 * kSecond);
    if (!ready) ADD_FAILURE() << "devices " << uit::Items(Control(IDC_DEVICE_LIST)).size() << " start " << uit::IsEnabled(Control(IDOK)) << " pane " << Pane(0) << " src " << Selected(IDC_SOURCE_LIST) << " dst " << Selected(IDC_DESTINATION_LIST);
    return ready;
  }
  void Choose(UINT list, const std::string& text) { ASSERT_TRUE(uit::ChooseItem(Control(list), text)) << text; }
  // The destination's save dialog, answered with `path`. A click is posted, and a later choice
  // in a list is sent and would run first: this waits until the dialog has come and the
  // dialog's thread is past the click.
  void BrowseDestination(const std::string& path) {
    const std::size_t shown = uit::FileDialogsShown().size();
    uit::AnswerNextFileDialog(path);
    ASSERT_TRUE(uit::Click(Control(IDC_BROWSE_DESTINATION)));
    ASSERT_TRUE(Eventually([&] { return uit::FileDialogsShown().size() > shown; }));
    OnGui([](CMainDlg&) {});
  }
  bool WaitForButton(const std::string& text) { return Eventually([&] { return Text(IDOK) == text; }); }
  // Start, the box's stream, Stop: what the file holds against what the box sent.
  void StartStop(std::size_t bytes) {
    ASSERT_TRUE(uit::Click(Control(IDOK)));
    ASSERT_TRUE(WaitForButton("Stop"));
    ASSERT_TRUE(stack->WaitForCaptured(bytes));
    ASSERT_TRUE(uit::Click(Control(IDOK)));
    ASSERT_TRUE(WaitForButton("Start"));
  }
  // The file is the start of one capture run of the box, byte for byte.
  void ExpectFileHoldsWhatTheBoxSent(const std::string& path, std::size_t atLeast) {
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), atLeast);
    bool found = false;
    for (const Bytes& run : stack->CaptureRuns())
      found = found || (file.size() <= run.size() && std::equal(file.begin(), file.end(), run.begin()));
    EXPECT_TRUE(found) << "the file is not what the box sent";
  }
  std::string Path(const char* name) const { return files + "/" + name; }
  void Store(UINT id, const std::string& text) { ASSERT_TRUE(g_AppSettings.SetString(id, text.c_str())); }

  std::unique_ptr<DialogStack> stack;
  std::string files;
  HWND main = nullptr;
  std::future<INT_PTR> result;
};

TEST_F(MainDialogOnTheStack, CapturesCompositeIntoAnMpegFileFromStartToStop) {
  ASSERT_TRUE(stack->Plug());
  const std::string path = Path("capture.mpg");
  // The file choice as the program keeps it.
  Store(SETTING_MPEG_FILE, path);
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(Selected(IDC_DEVICE_LIST), uit::Items(Control(IDC_DEVICE_LIST)).back());
  EXPECT_EQ(uit::Items(Control(IDC_DEVICE_LIST)).front(), "[No selection]");
  EXPECT_EQ(Selected(IDC_SOURCE_LIST), "Composite");
  EXPECT_EQ(Selected(IDC_DESTINATION_LIST), "MPEG File");
  EXPECT_EQ(uit::Items(Control(IDC_DESTINATION_LIST)), (std::vector<std::string>{"MPEG File", "DV File"}));
  EXPECT_EQ(Text(IDC_STEP3_HEADING), "Step 3: Capture");
  EXPECT_FALSE(uit::IsEnabled(Control(IDC_BROWSE_SOURCE)));
  EXPECT_TRUE(uit::IsEnabled(Control(IDC_BROWSE_DESTINATION)));

  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(WaitForButton("Stop"));
  EXPECT_EQ(Pane(kStatusPaneActivity), "Recording...");
  for (UINT id : {IDC_DEVICE_LIST, IDC_SOURCE_LIST, IDC_DESTINATION_LIST, IDC_BROWSE_DESTINATION, IDC_SETTINGS})
    EXPECT_FALSE(uit::IsEnabled(Control(id))) << id;
  ASSERT_TRUE(stack->WaitForCaptured(300'000));
  // The camera panel's Record (or a stop command) while the job runs does not stop it.
  SendMessageA(main, WM_TRANSPORT_RECORD, 0, 0);
  EXPECT_EQ(Text(IDOK), "Stop");
  // Enter presses the default button: Stop.
  ASSERT_TRUE(uit::PressKey(main, VK_RETURN));
  ASSERT_TRUE(WaitForButton("Start"));
  EXPECT_NE(Pane(kStatusPaneActivity), "Recording...");
  EXPECT_TRUE(uit::IsEnabled(Control(IDC_SOURCE_LIST)));
  ExpectFileHoldsWhatTheBoxSent(path, 200'000);
  EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());

  EXPECT_EQ(Exit(), IDCANCEL);
  EXPECT_EQ(g_AppSettings.GetStringOr(SETTING_LAST_SOURCE), "Composite");
  EXPECT_EQ(g_AppSettings.GetStringOr(SETTING_LAST_DESTINATION), "MPEG File");
}

TEST_F(MainDialogOnTheStack, TabAndShiftTabWalkTheControlsInOrderAndWrap) {
  ASSERT_TRUE(stack->Plug());
  Store(SETTING_MPEG_FILE, Path("tab.mpg"));
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());
  // The template's tab stops in their order, less those hidden or disabled now.
  std::vector<HWND> stops;
  for (UINT id : {IDC_DEVICE_LIST, IDC_FILTERS, IDC_SOURCE_LIST, IDC_BROWSE_SOURCE, IDC_DESTINATION_LIST,
                  IDC_BROWSE_DESTINATION, IDC_SETTINGS, static_cast<UINT>(IDOK), IDC_PREVIEW, IDC_HELP_BUTTON,
                  static_cast<UINT>(IDCANCEL)})
    if (uit::IsVisible(Control(id)) && uit::IsEnabled(Control(id))) stops.push_back(Control(id));
  ASSERT_GE(stops.size(), 8u);
  // The focus may sit in a control's own child (the inner list of an extended combo box).
  auto focused = [&] {
    HWND f = uit::Focus(main);
    while (f && GetParent(f) && GetParent(f) != main) f = GetParent(f);
    return f;
  };
  OnGui([&](CMainDlg&) { SetFocus(stops.front()); });
  ASSERT_EQ(focused(), stops.front());
  for (std::size_t i = 1; i <= stops.size(); ++i) {
    const HWND want = stops[i % stops.size()];
    ASSERT_TRUE(uit::PressKey(main, VK_TAB));
    ASSERT_TRUE(Eventually([&] { return focused() == want; }, 60 * kSecond))
        << "Tab " << i << " to control " << GetDlgCtrlID(want) << ", focus on " << GetDlgCtrlID(focused());
  }
  uit::SetKeyState(VK_SHIFT, true);
  for (std::size_t i = 1; i <= stops.size(); ++i) {
    const HWND want = stops[(stops.size() - i) % stops.size()];
    ASSERT_TRUE(uit::PressKey(main, VK_TAB));
    ASSERT_TRUE(Eventually([&] { return focused() == want; }, 60 * kSecond))
        << "Shift+Tab " << i << " to control " << GetDlgCtrlID(want) << ", focus on " << GetDlgCtrlID(focused());
  }
  uit::SetKeyState(VK_SHIFT, false);
}

TEST_F(MainDialogOnTheStack, AsksBeforeOverwritingAFileOnlyWhenTheSaveDialogHasNot) {
  ASSERT_TRUE(stack->Plug());
  const std::string mpeg = Path("old.mpg");
  const std::string dv = Path("old.avi");
  std::ofstream(mpeg) << "old";
  std::ofstream(dv) << "old";
  Store(SETTING_MPEG_FILE, mpeg);
  Store(SETTING_DV_FILE, dv);
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());

  // No: nothing changes, the old file stays.
  wt::AnswerNextMessageBox(IDNO);
  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(Eventually([] { return Shown(kOverwriteFile); }));
  EXPECT_EQ(wt::MessageBoxesShown().back().caption, "Lunetka");
  EXPECT_EQ(wt::MessageBoxesShown().back().type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
  EXPECT_EQ(Text(IDOK), "Start");
  EXPECT_EQ(ReadFile(mpeg), (Bytes{'o', 'l', 'd'}));

  // A destination chosen with the save dialog (which asked already): Start does not ask.
  ASSERT_NO_FATAL_FAILURE(BrowseDestination(mpeg));
  const std::size_t asked = wt::MessageBoxesShown().size();
  StartStop(100'000);
  EXPECT_EQ(wt::MessageBoxesShown().size(), asked);
  ExpectFileHoldsWhatTheBoxSent(mpeg, 50'000);

  // After that Start/Stop it asks again; and after a save-dialog choice, another kind's existing
  // file is still asked about.
  ASSERT_NO_FATAL_FAILURE(BrowseDestination(mpeg));
  Choose(IDC_DESTINATION_LIST, "DV File");
  ASSERT_TRUE(WaitUntilReady());
  wt::AnswerNextMessageBox(IDNO);
  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(Eventually([&] { return wt::MessageBoxesShown().size() == asked + 1; }));
  EXPECT_EQ(wt::MessageBoxesShown().back().text, kOverwriteFile);
  EXPECT_EQ(Text(IDOK), "Start");
  EXPECT_EQ(ReadFile(dv), (Bytes{'o', 'l', 'd'}));
}

TEST_F(MainDialogOnTheStack, TheDurationLimitStopsTheCapture) {
  ASSERT_TRUE(stack->Plug());
  const std::string path = Path("limited.mpg");
  Store(SETTING_MPEG_FILE, path);
  Store(SETTING_LAST_SOURCE, "S-Video");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_DURATION_LIMIT, 1));
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_DURATION_SECONDS, 10));
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_TRUE(uit::IsVisible(Control(IDC_PROGRESS))) << "the limit shows as progress";
  EXPECT_EQ(Text(IDC_DURATION), "Limit: 0:00:10.0");

  const LONGLONG started = plat::clock::Now();
  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(WaitForButton("Stop"));
  // The job stops by itself once the limit is reached, and stays stopped.
  ASSERT_TRUE(WaitForButton("Start"));
  EXPECT_GE(plat::clock::Now() - started, 10 * kSecond);
  ExpectFileHoldsWhatTheBoxSent(path, 100'000);
  const std::size_t size = ReadFile(path).size();
  plat::clock::Sleep(kSecond);
  EXPECT_EQ(Text(IDOK), "Start");
  EXPECT_EQ(ReadFile(path).size(), size) << "no new capture after the stop";
}

TEST_F(MainDialogOnTheStack, AFullDiskEndsTheJobWithItsMessage) {
  ASSERT_TRUE(stack->Plug());
  const std::string path = Path("full.mpg");
  Store(SETTING_MPEG_FILE, path);
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  // Without a preview, so that the writer is the tee's only output.
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_PREVIEW, 0));
  constexpr ULONGLONG kRoom = 150'000;
  wt::FillDiskAt(files, kRoom);
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());

  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(Eventually([] { return Shown(kDiskFull); })) << ::testing::PrintToString(BoxTexts());
  ASSERT_TRUE(WaitForButton("Start"));
  const auto boxes = wt::MessageBoxesShown();
  const auto full = std::find_if(boxes.begin(), boxes.end(), [](auto& b) { return b.text == kDiskFull; });
  EXPECT_EQ(full->type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
  // The written part stays: exactly what fitted, the box's first bytes.
  ExpectFileHoldsWhatTheBoxSent(path, kRoom);
  EXPECT_EQ(ReadFile(path).size(), kRoom);
  EXPECT_EQ(Exit(), IDCANCEL);
}

TEST_F(MainDialogOnTheStack, FollowsTheDeviceUnpluggedAndBack) {
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_MPEG_FILE, Path("any.mpg"));
  StartDialog();
  // No device: only "[No selection]", chosen; the list disabled; the status bar says why.
  ASSERT_TRUE(Eventually([&] { return Pane(kStatusPaneJob) == "There are no compatible video devices connected"; }));
  EXPECT_EQ(uit::Items(Control(IDC_DEVICE_LIST)), (std::vector<std::string>{"[No selection]"}));
  EXPECT_EQ(uit::Selection(Control(IDC_DEVICE_LIST)), 0);
  EXPECT_FALSE(uit::IsEnabled(Control(IDC_DEVICE_LIST)));
  EXPECT_FALSE(uit::IsEnabled(Control(IDOK)));

  ASSERT_TRUE(stack->Plug());
  ASSERT_TRUE(WaitUntilReady());
  const std::string device = Selected(IDC_DEVICE_LIST);
  EXPECT_NE(device, "[No selection]");
  EXPECT_NE(Pane(kStatusPaneJob), "There are no compatible video devices connected");
  EXPECT_TRUE(uit::IsEnabled(Control(IDC_DEVICE_LIST)));

  stack->Unplug();
  ASSERT_TRUE(Eventually([&] { return uit::Items(Control(IDC_DEVICE_LIST)).size() == 1; }));
  EXPECT_EQ(Selected(IDC_DEVICE_LIST), "[No selection]");
  ASSERT_TRUE(Eventually([&] { return Pane(kStatusPaneJob) == "There are no compatible video devices connected"; }));
  EXPECT_FALSE(uit::IsEnabled(Control(IDOK)));

  ASSERT_TRUE(stack->Replug());
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(Selected(IDC_DEVICE_LIST), device);
  EXPECT_EQ(Selected(IDC_SOURCE_LIST), "Composite");
}

TEST_F(MainDialogOnTheStack, RecordsTheDvCameraIntoADvFile) {
  ASSERT_TRUE(stack->Plug(true));
  const std::string path = Path("camera.avi");
  Store(SETTING_DV_FILE, path);
  Store(SETTING_LAST_SOURCE, "DV Camera");
  Store(SETTING_LAST_DESTINATION, "DV File");
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(Selected(IDC_SOURCE_LIST), "DV Camera");
  EXPECT_EQ(Selected(IDC_DESTINATION_LIST), "DV File");
  // The camera's panel stands in for the placeholder.
  EXPECT_TRUE(uit::IsVisible(Control(IDC_TRANSPORT_PLACEHOLDER)));

  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(WaitForButton("Stop"));
  EXPECT_EQ(Pane(kStatusPaneActivity), "Recording...");
  constexpr std::size_t kFrames = 30;
  constexpr std::size_t kDvFrame = 120'000;
  ASSERT_TRUE(stack->WaitForCaptured(kFrames * kDvFrame));
  // The file has the frames before Stop cuts the capture.
  ASSERT_TRUE(Eventually([&] { return FileSize(path) > kFrames / 2 * kDvFrame; }));
  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(WaitForButton("Start"));
  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "AVI ");
  EXPECT_TRUE(BoxTexts().empty()) << ::testing::PrintToString(BoxTexts());
}

TEST_F(MainDialogOnTheStack, PlaysAnMpegFileOutThroughTheBox) {
  ASSERT_TRUE(stack->Plug());
  const std::string path = Path("clip.mpg");
  Store(SETTING_MPEG_FILE, path);
  Store(SETTING_LAST_SOURCE, "Composite");
  Store(SETTING_LAST_DESTINATION, "MPEG File");
  StartDialog();
  ASSERT_TRUE(WaitUntilReady());
  // First a clip of the box's own stream, then that file as the source.
  StartStop(400'000);
  const Bytes clip = ReadFile(path);
  ASSERT_GE(clip.size(), 300'000u);

  Choose(IDC_SOURCE_LIST, "MPEG File");
  ASSERT_TRUE(Eventually([&] { return uit::Items(Control(IDC_DESTINATION_LIST)).size() == 3; }));
  Choose(IDC_DESTINATION_LIST, "Composite");
  ASSERT_TRUE(WaitUntilReady());
  EXPECT_EQ(Text(IDC_STEP3_HEADING), "Step 3: Playback");
  EXPECT_TRUE(uit::IsEnabled(Control(IDC_BROWSE_SOURCE)));
  ASSERT_TRUE(uit::Click(Control(IDOK)));
  ASSERT_TRUE(WaitForButton("Stop"));
  EXPECT_EQ(Pane(kStatusPaneActivity), "Playing...");
  // The file goes into the box as it is; at its end the job stops by itself.
  ASSERT_TRUE(stack->WaitForPlayed(clip.size() / 2));
  ASSERT_TRUE(WaitForButton("Start"));
  const Bytes played = stack->Played();
  ASSERT_GE(played.size(), clip.size() / 2);
  EXPECT_TRUE(std::equal(played.begin(), played.begin() + static_cast<std::ptrdiff_t>(clip.size() / 2), clip.begin()));
}

TEST_F(MainDialogOnTheStack, HelpAndAboutComeFromTheSystemMenuAndTheHelpButton) {
  StartDialog();
  wt::AnswerNextMessageBox(IDOK);
  ASSERT_TRUE(uit::Click(Control(IDC_HELP_BUTTON)));
  ASSERT_TRUE(Eventually([] { return Shown("Unable to launch the Help file."); }));
  const auto runs = uit::ShellExecutions();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].verb, "open");
  EXPECT_EQ(runs[0].owner, main);
  EXPECT_NE(runs[0].file.rfind("\\Lunetka.chm"), std::string::npos) << runs[0].file;
  EXPECT_EQ(runs[0].show, SW_SHOWNORMAL);

  PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  HWND about = uit::WaitForTopLevel("About Lunetka");
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(uit::Text(uit::FindControl(about, static_cast<int>(IDC_VERSION_TEXT))), "Version 1.1.14.76 ");
  ASSERT_TRUE(uit::Click(uit::FindControl(about, IDOK)));
  ASSERT_TRUE(Eventually([&] { return !IsWindow(about); }));
}

}  // namespace

namespace {

TEST_F(MainDialogOnTheStack, AGraphErrorTellsDiskFullOnlyForTheWin32Code) {
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_PREVIEW, 1));
  StartDialog();
  struct Case {
    HRESULT hr;
    const char* text;
  } cases[] = {
      {HResult(0x80070070), kDiskFull},                // ERROR_DISK_FULL as an HRESULT
      {HResult(0x80040070), "An error has occured."},  // code 0x70 of another facility
      {E_FAIL, "An error has occured."},
  };
  for (const Case& c : cases) {
    const std::size_t before = wt::MessageBoxesShown().size();
    ASSERT_TRUE(g_AppSettings.SetInt(SETTING_PREVIEW, 1));
    OnGui([&](CMainDlg& dialog) {
      dialog.OnGraphEvent(&g_DeviceController, EC_ERRORABORT, static_cast<LONG_PTR>(c.hr), 0);
      EXPECT_FALSE(dialog.IsRunning());
    });
    const auto boxes = wt::MessageBoxesShown();
    ASSERT_EQ(boxes.size(), before + 1) << std::hex << c.hr;
    EXPECT_EQ(boxes.back().text, c.text);
    EXPECT_EQ(boxes.back().type & 0xF0u, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(g_AppSettings.GetIntOr(SETTING_PREVIEW, -1), 0);
  }
  // A completed playback keeps the preview setting; a code it does not know changes nothing.
  ASSERT_TRUE(g_AppSettings.SetInt(SETTING_PREVIEW, 1));
  const std::size_t before = wt::MessageBoxesShown().size();
  OnGui([&](CMainDlg& dialog) {
    dialog.OnGraphEvent(&g_DeviceController, EC_COMPLETE, 0, 0);
    EXPECT_EQ(dialog.OnGraphEvent(&g_DeviceController, 0x7777, 0, 0), S_OK);
  });
  EXPECT_EQ(g_AppSettings.GetIntOr(SETTING_PREVIEW, -1), 1);
  EXPECT_EQ(wt::MessageBoxesShown().size(), before);
}

TEST_F(MainDialogOnTheStack, DecodersAreOnlyForVideoAndAudio) {
  StartDialog();
  OnGui([](CMainDlg& dialog) {
    WCHAR* name = nullptr;
    IBaseFilter* decoder = nullptr;
    EXPECT_EQ(dialog.CreateDecoder(&MEDIATYPE_Interleaved, &name, &decoder), E_NOINTERFACE);
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(decoder, nullptr);
    ASSERT_EQ(dialog.CreateDecoder(&MEDIATYPE_Video, &name, &decoder), S_OK);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(std::u16string(name), u"Ulead MPEG Video Decoder");
    decoder->Release();
    std::free(name);
  });
}

}  // namespace
