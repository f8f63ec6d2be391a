#include "tests/panels/settings_sheet_run.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/win32/testing.h"

namespace sheettest {

namespace {
// Bound of every wait for the sheet, in clock time: generous for a loaded machine, short of the
// test's own time-out.
constexpr LONGLONG kPatience = 240 * plat::clock::kUnitsPerSecond;
}  // namespace

bool RunSheet(CAppSettings* store, const SettingsSheetRequest& request, const User& user) {
  std::mutex mutex;
  std::condition_variable ended;
  bool finished = false;
  auto waitEnd = [&](LONGLONG units) {
    std::unique_lock<std::mutex> lock(mutex);
    return plat::clock::WaitFor(ended, lock, units, [&] { return finished; });
  };
  std::thread person([&] {
    if (HWND sheet = uit::WaitForTopLevel("Settings", true, kPatience)) user(sheet);
    if (waitEnd(kPatience)) return;
    // The user's part failed half-way: end the sheet so that the test can report it.
    while (!waitEnd(0)) {
      if (HWND sheet = uit::FindTopLevel("Settings")) PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
      plat::test::win32::AnswerMessageBox(IDOK);
      waitEnd(plat::clock::kUnitsPerSecond);
    }
  });
  const bool replaced = RunSettingsSheet(nullptr, store, request);
  {
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
  }
  ended.notify_all();
  person.join();
  return replaced;
}

HWND ControlBeside(HWND sheet, int anchor, int id) {
  HWND known = uit::FindControl(sheet, anchor);
  return known ? GetDlgItem(GetParent(known), id) : nullptr;
}

void Retype(HWND edit, const std::string& text) {
  uit::PressKey(edit, VK_END);
  uit::Type(edit, std::string(16, '\b') + text);
  uit::WaitUntil([&] { return uit::Text(edit) == text; }, kPatience);
}

bool Eventually(const std::function<bool()>& done) { return uit::WaitUntil(done, kPatience); }

}  // namespace sheettest
