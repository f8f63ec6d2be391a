// Start-up of the program on a machine of its own: one instance at a time, the second brings the
// first forward; settings loaded before the main window and saved after it by the instance that
// owns them; COM balanced around the main window.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>

#include "platform/com/objbase.h"
#include "platform/ui/test.h"
#include "platform/win32/handles.h"
#include "platform/win32/registry.h"
#include "platform/win32/sync.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"
#include "tests/lunetka/machine_run.h"
#include "workbench/app.h"
#include "workbench/settings.h"

namespace {

namespace uit = plat::ui::test;

constexpr char kSection[] = "Software\\Halcyra Tech\\Lunetka\\Settings.V2";

// The number of values in the program's settings section.
DWORD StoredValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSection, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  DWORD values = 0;
  for (;; ++values) {
    char name[64];
    DWORD size = sizeof(name);
    if (RegEnumValueA(key, values, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return values;
}

// One run of the program's application object on a thread of its own.
struct Instance {
  CMainApp app;
  std::future<int> exitCode;
  std::atomic<bool> comBalanced{false};
  void Start() {
    exitCode = std::async(std::launch::async, [this] {
      int code = AfxWinMain(&app);
      // COM was ended as often as it was started: a new start is the first again.
      HRESULT again = CoInitialize(nullptr);
      comBalanced = again == S_OK;
      if (SUCCEEDED(again)) CoUninitialize();
      return code;
    });
  }
};

class Startup : public ::testing::Test {
 protected:
  MachineRun machine_;
};

TEST_F(Startup, SecondInstanceRestoresTheFirstAndEndsWithoutSaving) {
  Instance first;
  first.Start();
  HWND main = uit::WaitForTopLevel("Lunetka");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(first.app.m_pMainWnd->m_hWnd, main);
  ShowWindow(main, SW_MINIMIZE);
  ASSERT_TRUE(IsIconic(main));
  // Whatever the first instance saves appears only at its exit.
  RegDeleteTreeA(HKEY_CURRENT_USER, kSection);
  g_AppSettings.SetString(SETTING_LAST_SOURCE, "S-Video");

  Instance second;
  second.Start();
  EXPECT_EQ(second.exitCode.get(), 0);
  EXPECT_TRUE(second.app.SecondInstance);
  EXPECT_EQ(second.app.m_pMainWnd, nullptr) << "no window of its own";
  EXPECT_EQ(second.app.InstanceSemaphore, nullptr) << "its marker is closed";
  EXPECT_FALSE(IsIconic(main)) << "the first instance is restored";
  EXPECT_EQ(GetForegroundWindow(), main) << "and brought to the foreground";
  EXPECT_EQ(StoredValues(), 0u) << "the second instance writes back nothing";
  EXPECT_TRUE(second.comBalanced);

  ASSERT_TRUE(uit::Click(uit::FindControl(main, IDCANCEL)));  // Exit
  EXPECT_EQ(first.exitCode.get(), 0);
  EXPECT_EQ(first.app.MainResult, IDCANCEL);
  EXPECT_EQ(first.app.m_pMainWnd, nullptr) << "the main window pointer does not outlive the dialog";
  EXPECT_FALSE(IsWindow(main));
  EXPECT_TRUE(first.comBalanced);
  EXPECT_GT(StoredValues(), 0u) << "the first instance saves at its exit";
  std::string text;
  CAppSettings reread;
  ASSERT_TRUE(reread.Load("Settings.V2"));
  ASSERT_TRUE(reread.GetString(SETTING_LAST_SOURCE, &text));
  EXPECT_EQ(text, "S-Video");

  // With the first instance gone, the next start is a first instance again.
  Instance third;
  third.Start();
  HWND again = uit::WaitForTopLevel("Lunetka");
  ASSERT_NE(again, nullptr);
  EXPECT_FALSE(third.app.SecondInstance);
  PostMessageA(again, WM_CLOSE, 0, 0);  // the close box ends the dialog as Exit does
  EXPECT_EQ(third.exitCode.get(), 0);
  EXPECT_EQ(third.app.MainResult, IDCANCEL);
}

TEST_F(Startup, AnInstanceWithoutAWindowYetIsLeftAloneAndTheSecondEndsQuietly) {
  HANDLE marker = CreateSemaphoreA(nullptr, 0, 1, kInstanceSemaphoreName);
  ASSERT_NE(marker, nullptr);
  Instance second;
  second.Start();
  EXPECT_EQ(second.exitCode.get(), 0);
  EXPECT_TRUE(second.app.SecondInstance);
  EXPECT_EQ(uit::FindTopLevel("Lunetka"), nullptr);
  CloseHandle(marker);
}

TEST_F(Startup, ErrorBoxesShowTheTextAloneUnderTheProgramsTitle) {
  plat::test::win32::AnswerNextMessageBox(IDRETRY);
  EXPECT_EQ(ErrorBox("The device is not ready.", E_FAIL, MB_RETRYCANCEL | MB_ICONEXCLAMATION), IDRETRY);
  plat::test::win32::AnswerNextMessageBox(IDOK);
  EXPECT_EQ(ErrorBoxFromId(57344, E_FAIL, MB_OK), IDOK);
  auto shown = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "The device is not ready.");
  EXPECT_EQ(shown[0].caption, "Lunetka");
  EXPECT_EQ(shown[0].type, MB_RETRYCANCEL | MB_ICONEXCLAMATION);
  EXPECT_EQ(shown[1].text, "Lunetka");
  CString out;
  EXPECT_EQ(&MakeErrorText(out, "text", E_FAIL), &out);
  EXPECT_EQ(out, "text");
}

}  // namespace

namespace {

TEST_F(Startup, ProfileEntriesLiveUnderTheCompanyAndApplicationKey) {
  CWinApp app("Probe");
  app.SetRegistryKey("Test Co");
  EXPECT_EQ(app.GetProfileInt("Window", "Left", -7), static_cast<UINT>(-7)) << "missing: the default";
  ASSERT_TRUE(app.WriteProfileInt("Window", "Left", 120));
  ASSERT_TRUE(app.WriteProfileString("Window", "Title", "Capture"));
  EXPECT_EQ(app.GetProfileInt("Window", "Left", 0), 120u);
  EXPECT_EQ(app.GetProfileString("Window", "Title"), "Capture");
  EXPECT_EQ(app.GetProfileInt("Window", "Title", 3), 3u) << "a text is no number";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test Co\\Probe\\Window", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_TRUE(app.WriteProfileString("Window", "Title", nullptr));
  EXPECT_EQ(app.GetProfileString("Window", "Title", "none"), "none");
  ASSERT_TRUE(app.WriteProfileString("Window", nullptr, nullptr));
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Test Co\\Probe\\Window", 0, KEY_READ, &key), ERROR_SUCCESS);

  // The wait cursor stays up until the outermost waiter ends.
  {
    CWaitCursor outer;
    EXPECT_TRUE(plat::ui::test::WaitCursorShown());
    {
      CWaitCursor inner;
    }
    EXPECT_TRUE(plat::ui::test::WaitCursorShown());
  }
  EXPECT_FALSE(plat::ui::test::WaitCursorShown());
}

}  // namespace
