// A modal dialog from the tests' template on a GUI thread of its own, and the grid a person
// would see of it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/terminal/compose.h"
#include "platform/ui/internal.h"
#include "platform/ui/test.h"
#include "platform/ui/winuser.h"
#include "tests/terminal_frontend/term_ids.h"

namespace term_test {

namespace uit = plat::ui::test;
namespace td = plat::terminal::detail;

inline INT_PTR FormProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
    EndDialog(dialog, LOWORD(wParam));
    return TRUE;
  }
  return FALSE;
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    result_ = std::async(std::launch::async, [this] {
      const INT_PTR r = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(IDD_TERM_FORM), nullptr, &FormProc, 0);
      finished_ = true;
      // Waits look again once the dialog's loop has returned.
      plat::ui::detail::NoteActivity();
      return r;
    });
    dialog = uit::WaitForTopLevel("Term Form");
    ASSERT_NE(dialog, nullptr);
    name = uit::FindControl(dialog, IDC_TERM_NAME);
    ok = uit::FindControl(dialog, IDOK);
    ASSERT_NE(name, nullptr);
    ASSERT_NE(ok, nullptr);
    // Every control has painted once.
    for (HWND c : {name, ok, uit::FindControl(dialog, IDC_TERM_LABEL), uit::FindControl(dialog, IDC_TERM_LOUD)})
      uit::Painted(c);
  }
  void TearDown() override {
    if (!result_.valid()) return;
    while (!finished_) {
      if (IsWindow(dialog)) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
      uit::WaitUntil([&] { return finished_.load(); }, 10'000'000);
    }
  }

  // The grid once `done` holds for it (the dialog's thread paints between looks).
  td::Grid GridWhen(const std::function<bool(const td::Grid&)>& done, int cols = 80, int rows = 25) {
    td::Grid grid;
    uit::WaitUntil([&] {
      grid = td::Compose(td::TakeScene(), cols, rows, view, style, &layout);
      return done(grid);
    });
    return grid;
  }
  td::Grid Now(int cols = 80, int rows = 25) { return GridWhen([](const td::Grid&) { return true; }, cols, rows); }

  // The client origin of a window on the grid, and the cells of its text.
  static td::Placed const* Find(const std::vector<td::Placed>& list, HWND w) {
    for (const td::Placed& p : list) {
      if (p.handle == w) return &p;
      if (const td::Placed* f = Find(p.children, w)) return f;
    }
    return nullptr;
  }
  const td::Placed* PlacedOf(HWND w) const { return Find(layout.tops, w); }

  INT_PTR Result() { return result_.get(); }
  bool Finished() const { return finished_; }

  HWND dialog = nullptr;
  HWND name = nullptr;
  HWND ok = nullptr;
  td::View view;
  td::Style style;
  td::Layout layout;

 private:
  std::future<INT_PTR> result_;
  std::atomic<bool> finished_{false};
};

// Whether every cell of `text` at (col, row) is shown reversed.
inline bool Reversed(const td::Grid& g, int col, int row, int length) {
  for (int i = 0; i < length; ++i)
    if (!g.Inside(col + i, row) || !(g.At(col + i, row).attr & td::kReverse)) return false;
  return true;
}

}  // namespace term_test
