// The main dialog's status displays and file choice driven as a user would, on the real stack:
// the signal and file lines under the source, the settings summary and path under the
// destination, their colours, and the volume question of a destination's Browse.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/dialog/dialog_stack.h"
#include "workbench/main_dialog.h"
#include "workbench/settings.h"
#include "workbench/status_texts.h"

namespace {

namespace uit = plat::ui::test;
namespace wt = plat::test::win32;
// Runs the real main dialog on a thread of its own while the test thread reads and clicks its
// controls through window handles. Start stores the settings first, then launches the dialog and
// waits until its lists and source path are filled. A display may change some time after the click
// that causes it, so the tests poll for such changes with Eventually. TearDown closes the dialog
// and joins its thread before the stack beneath it goes away.
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr LONGLONG kLongWait = 600 * kSecond;

// Tests the condition before the deadline, so one that already holds succeeds without a sleep, and
// false means it was still unmet once the time had run out. The condition runs on the calling
// thread, about every 20 ms of the plat clock.
bool Eventually(const std::function<bool()>& done) {
  const LONGLONG end = plat::clock::Now() + kLongWait;
  while (!done()) {
    if (plat::clock::Now() >= end) return false;
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  return true;
}

class StatusDisplays : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(2);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    // The stack is built once COM is up on this thread; TearDown undoes the two in reverse order.
    stack = std::make_unique<DialogStack>();
    files = stack->Files();
  }
  void TearDown() override {
    // The handle is null when Start never found the window, and stale when the dialog has already
    // closed; neither is clicked.
    if (main && IsWindow(main)) uit::Click(uit::FindControl(main, IDCANCEL));
    // Waits for DoModal to return and the dialog thread to finish. This has to come before
    // stack.reset(), as the dialog still uses the stack until then. The future is invalid if Start
    // ended before the launch.
    if (result.valid()) result.get();
    wt::MapVolume("D:", "");
    stack.reset();
    CoUninitialize();
    plat::test::clock::SetScale(1);
  }
  void Start(const char* source, const char* destination, bool camera = false) {
    ASSERT_TRUE(stack->Plug(camera));
    ASSERT_TRUE(g_AppSettings.SetString(SETTING_LAST_SOURCE, source));
    ASSERT_TRUE(g_AppSettings.SetString(SETTING_LAST_DESTINATION, destination));
    // DoModal blocks until the dialog closes, so it gets a separate thread and the test stays free
    // to act as the user. COM is initialised there as well because its initialisation counts per
    // thread.
    result = std::async(std::launch::async, [] {
      CoInitialize(nullptr);
      INT_PTR code = -1;
      {
        // The inner scope destroys the dialog before CoUninitialize runs on its thread.
        CMainDlg dialog;
        code = dialog.DoModal();
      }
      CoUninitialize();
      return code;
    });
    main = uit::WaitForTopLevel("Lunetka");
    ASSERT_NE(main, nullptr);
    // Finding the window is not enough, since its controls may still be empty. Two devices in the
    // list and a source path text mark the point where the tests may start reading.
    ASSERT_TRUE(Eventually([&] { return uit::Items(Control(IDC_DEVICE_LIST)).size() == 2 && !Text(IDC_SOURCE_PATH).empty(); }));
  }
  HWND Control(UINT id) const { return uit::FindControl(main, static_cast<int>(id)); }
  std::string Text(UINT id) const { return uit::Text(Control(id)); }
  // The colour the label's text was painted in.
  COLORREF Ink(UINT id) const {
    // The first non-empty text drawn decides. A label that painted no text gives CLR_INVALID,
    // which is no real colour.
    for (const auto& item : uit::Painted(Control(id)))
      if (item.kind == plat::ui::DrawKind::kText && !item.text.empty()) return item.color;
    return CLR_INVALID;
  }
  bool Choose(UINT list, const std::string& text) { return uit::ChooseItem(Control(list), text); }

  std::unique_ptr<DialogStack> stack;
  std::string files;
  HWND main = nullptr;
  std::future<INT_PTR> result;
};

TEST_F(StatusDisplays, ALiveSourceShowsItsSignalAndTheDestinationItsSummary) {
  Start("Composite", "MPEG File");
  const std::string source = Text(IDC_SOURCE_INFO);
  // rfind with position 0 matches only at the very start, so this is a prefix test.
  EXPECT_EQ(source.rfind("Selected standard: ", 0), 0u) << source;
  EXPECT_NE(source.find("\nDetected standard: "), std::string::npos) << source;
  EXPECT_EQ(Text(IDC_SOURCE_PATH), "Video signal detected");
  EXPECT_EQ(Ink(IDC_SOURCE_INFO), kGoodColour);

  // Two lines: the video settings, then the audio ones; no path stored yet.
  const std::string summary = Text(IDC_DESTINATION_INFO);
  const std::size_t lineBreak = summary.find('\n');
  ASSERT_NE(lineBreak, std::string::npos) << summary;
  EXPECT_NE(summary.find("Bitrate: "), std::string::npos) << summary;
  // The search starts at the line break, so the audio part must stand on the second line.
  EXPECT_NE(summary.find(" audio, ", lineBreak), std::string::npos) << summary;
  EXPECT_NE(summary.substr(lineBreak - 2, 2), ", ") << "no separator before the line break";
  EXPECT_EQ(Ink(IDC_DESTINATION_INFO), kGoodColour);
  EXPECT_EQ(Text(IDC_DESTINATION_PATH), kNoPathPlaceholder);
  EXPECT_TRUE(uit::IsVisible(Control(IDC_DESTINATION_PATH)));

  ASSERT_TRUE(Choose(IDC_DESTINATION_LIST, "DV File"));
  // The prefix stops at "Type-", so the test does not depend on which DV type is set.
  ASSERT_TRUE(Eventually([&] { return Text(IDC_DESTINATION_INFO).rfind("DV SD-DVCR, 25 Mbps, Type-", 0) == 0; }));
}

TEST_F(StatusDisplays, AFileSourceShowsItsSizeOrWhyItHasNone) {
  Start("MPEG File", "Composite");
  // No file stored: the placeholder beside the list and nothing about a file.
  EXPECT_EQ(Text(IDC_SOURCE_PATH), kNoPathPlaceholder);
  ASSERT_TRUE(Eventually([&] { return Text(IDC_SOURCE_INFO).empty(); })) << Text(IDC_SOURCE_INFO);

  const std::string missing = files + "/missing.mpg";
  ASSERT_TRUE(g_AppSettings.SetString(SETTING_MPEG_FILE, missing.c_str()));
  // A new choice of destination refreshes every display.
  ASSERT_TRUE(Choose(IDC_DESTINATION_LIST, "S-Video"));
  // Path and reason are awaited together, so that a half-updated display is not taken for the
  // result.
  ASSERT_TRUE(Eventually([&] { return Text(IDC_SOURCE_PATH) == missing && !Text(IDC_SOURCE_INFO).empty(); }))
      << Text(IDC_SOURCE_PATH) << " / " << Text(IDC_SOURCE_INFO);
  EXPECT_EQ(Ink(IDC_SOURCE_INFO), kBadColour);

  const std::string clip = files + "/clip.mpg";
  // The temporary stream closes at the end of the statement, so the whole file is on disk before
  // the dialog looks at it. 1,048,576 bytes / 1024 gives the 1024 KB expected below.
  std::ofstream(clip, std::ios::binary) << std::string(1'048'576, '\0');
  ASSERT_TRUE(g_AppSettings.SetString(SETTING_MPEG_FILE, clip.c_str()));
  ASSERT_TRUE(Choose(IDC_DESTINATION_LIST, "Composite"));
  ASSERT_TRUE(Eventually([&] { return Text(IDC_SOURCE_INFO) == "File size: 1024 KB"; })) << Text(IDC_SOURCE_INFO);
  EXPECT_EQ(Ink(IDC_SOURCE_INFO), kGoodColour);
}

TEST_F(StatusDisplays, TheDvCameraShowsItsModeAndIdentity) {
  Start("DV Camera", "DV File", true);
  // Start is content with whatever text comes first in the path label, so the camera's identity is
  // awaited here.
  ASSERT_TRUE(Eventually([&] { return Text(IDC_SOURCE_PATH) == "DVCAM DV"; })) << Text(IDC_SOURCE_PATH);
  const std::string info = Text(IDC_SOURCE_INFO);
  EXPECT_EQ(info.rfind("Selected standard: ", 0), 0u) << info;
  EXPECT_NE(info.find("\nCamera mode: "), std::string::npos) << info;
  EXPECT_EQ(info.find("Not available"), std::string::npos) << info;
  EXPECT_EQ(Ink(IDC_SOURCE_INFO), kGoodColour);
}

TEST_F(StatusDisplays, NoToTheFatLimitKeepsTheDestinationsPath) {
  ASSERT_TRUE(wt::MapVolume("D:", files));
  wt::SetVolumeFileSystem(files, "FAT32");
  ASSERT_TRUE(g_AppSettings.SetString(SETTING_MPEG_FILE, "D:\\old.mpg"));
  Start("Composite", "MPEG File");
  EXPECT_EQ(Text(IDC_DESTINATION_PATH), "D:\\old.mpg");
  // The list of shown boxes only grows during the test, so the new one is recognised by the count
  // rising above this value.
  const std::size_t boxes = wt::MessageBoxesShown().size();
  // Both answers are queued before the click, because the click opens the file dialog and then the
  // question on the dialog's thread.
  uit::AnswerNextFileDialog("D:\\new.mpg");
  wt::AnswerNextMessageBox(IDNO);
  ASSERT_TRUE(uit::Click(Control(IDC_BROWSE_DESTINATION)));
  ASSERT_TRUE(Eventually([&] { return wt::MessageBoxesShown().size() > boxes; }));
  EXPECT_NE(wt::MessageBoxesShown().back().text.find("maximum file size is 4096 MB"), std::string::npos);
  // After No the newly picked path is dropped and the stored one stays; the Yes below lets the
  // same pick through.
  EXPECT_EQ(g_AppSettings.GetStringOr(SETTING_MPEG_FILE), "D:\\old.mpg");

  uit::AnswerNextFileDialog("D:\\new.mpg");
  wt::AnswerNextMessageBox(IDYES);
  ASSERT_TRUE(uit::Click(Control(IDC_BROWSE_DESTINATION)));
  ASSERT_TRUE(Eventually([&] { return Text(IDC_DESTINATION_PATH) == "D:\\new.mpg"; })) << Text(IDC_DESTINATION_PATH);
}

}  // namespace
