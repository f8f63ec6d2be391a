// The duration edit, the blinking label and the colour label, used as a user would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "workbench/custom_controls.h"

namespace {

namespace uit = plat::ui::test;

// A dialog-like parent that counts the duration edit's notices.
class CHost : public CWnd {
 public:
  int notices = 0;
  WPARAM lastNotice = 0;
  BOOL Make() {
    return CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 0, 0, 400, 200, nullptr, nullptr);
  }
  HWND Child(const char* cls, DWORD style, int id, const char* text = "") {
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, 10, 10, 120, 20, m_hWnd,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  }

 protected:
  LRESULT OnNotice(WPARAM wParam, LPARAM) {
    ++notices;
    lastNotice = wParam;
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CHost, CWnd)
  ON_REGISTERED_MESSAGE(WM_DATETIME_EDIT, &CHost::OnNotice)
END_MESSAGE_MAP()

int CaretOf(HWND edit) {
  DWORD a = 0, b = 0;
  SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
  EXPECT_EQ(a, b) << "the selection is collapsed";
  return static_cast<int>(a);
}

struct DurationEdit : ::testing::Test {
  CHost host;
  CEditEx edit;
  HWND hwnd = nullptr;
  void SetUp() override {
    ASSERT_TRUE(host.Make());
    hwnd = host.Child("Edit", ES_AUTOHSCROLL, 20);
    ASSERT_TRUE(edit.SubclassWindow(hwnd));
    uit::RunPending();
  }
  void TearDown() override { host.DestroyWindow(); }
  void CaretAt(int pos) {
    ::SetFocus(hwnd);
    uit::RunPending();
    SendMessageA(hwnd, EM_SETSEL, static_cast<WPARAM>(pos), pos);
  }
  void Type(const std::string& keys) {
    ASSERT_TRUE(uit::Type(hwnd, keys));
    uit::RunPending();
  }
  void Press(int key) {
    ASSERT_TRUE(uit::PressKey(hwnd, key));
    uit::RunPending();
  }
};

TEST_F(DurationEdit, ShowsThirtyMinutesFromAttachmentAndTellsTheParent) {
  EXPECT_EQ(uit::Text(hwnd), "00:30:00");
  EXPECT_EQ(edit.GetTotalSeconds(), 1800);
  EXPECT_EQ(host.notices, 1);
  EXPECT_EQ(host.lastNotice, 1u);
  EXPECT_NE(WM_DATETIME_EDIT, 0u);
  EXPECT_EQ(WM_DATETIME_EDIT, ::RegisterWindowMessageA("WM_DATETIME_EDIT"));
  EXPECT_STREQ(edit.GetRuntimeClass()->m_lpszClassName, "CEditEx");
}

TEST_F(DurationEdit, DigitsOverwriteFieldsAndTheCaretSkipsSeparators) {
  struct Case {
    int caret;
    const char* keys;
    const char* text;
    int caretAfter;
    int notices;  // rewrites of the text
  } cases[] = {
      {0, "1", "09:30:00", 1, 1},       // 10 hours held to 9
      {0, "12", "02:30:00", 3, 2},      // the caret jumps over ':'
      {3, "7", "00:59:00", 4, 1},       // 70 minutes held to 59
      {3, "15", "00:15:00", 6, 2},
      {0, "00", "00:30:00", 3, 0},       // same digits: only the caret moves
      {2, "5", "00:30:00", 3, 0},       // a separator position only moves the caret
      {6, "45x", "00:30:45", 8, 2},     // a letter never enters; the caret stops at the end
      {4, "&", "00:30:00", 6, 0},       // '&' is an ordinary character: one step right
      {8, "9", "00:30:00", 8, 0},       // past the end the caret stays inside the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keys) + " at " + std::to_string(c.caret));
    edit.SetTotalSeconds(1800);
    edit.UpdateText();
    uit::RunPending();
    CaretAt(c.caret);
    const int before = host.notices;
    Type(c.keys);
    EXPECT_EQ(uit::Text(hwnd), c.text);
    EXPECT_EQ(CaretOf(hwnd), c.caretAfter);
    EXPECT_EQ(host.notices - before, c.notices);
  }
}

TEST_F(DurationEdit, BackspaceOnlyMovesTheCaretLeft) {
  CaretAt(4);
  Type("\b\b");
  EXPECT_EQ(CaretOf(hwnd), 2);
  CaretAt(0);
  Type("\b");
  EXPECT_EQ(CaretOf(hwnd), 0);
  EXPECT_EQ(uit::Text(hwnd), "00:30:00");
}

TEST_F(DurationEdit, ArrowKeysStepTheFieldAtTheCaretWithinItsBounds) {
  struct Case {
    int total;
    int caret;
    int key;
    const char* text;
    int totalAfter;
  } cases[] = {
      {1800, 0, VK_UP, "01:30:00", 5400},
      {1800, 2, VK_UP, "01:30:00", 5400},    // on the separator: the field left of it
      {1800, 4, VK_DOWN, "00:29:00", 1740},
      {1800, 7, VK_UP, "00:30:01", 1801},
      {0, 6, VK_DOWN, "00:00:00", 0},        // never below zero
      {59 * 60, 3, VK_UP, "00:59:00", 3540}, // never above what the text shows
      {9 * 3600, 0, VK_UP, "09:00:00", 32400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.total) + " key " + std::to_string(c.key) + " at " + std::to_string(c.caret));
    edit.SetTotalSeconds(c.total);
    edit.UpdateText();
    uit::RunPending();
    CaretAt(c.caret);
    const int before = host.notices;
    Press(c.key);
    EXPECT_EQ(uit::Text(hwnd), c.text);
    EXPECT_EQ(edit.GetTotalSeconds(), c.totalAfter);
    EXPECT_EQ(CaretOf(hwnd), c.caret) << "the caret stays";
    EXPECT_EQ(host.notices - before, 1);
  }
  // At the end of the pattern the key is the edit control's own; Insert and Delete do nothing.
  CaretAt(8);
  const int before = host.notices;
  for (int key : {VK_UP, VK_DELETE, VK_INSERT}) Press(key);
  CaretAt(0);
  Press(VK_DELETE);
  EXPECT_EQ(uit::Text(hwnd), "09:00:00");
  EXPECT_EQ(host.notices, before);
  Press(VK_RIGHT);
  EXPECT_EQ(CaretOf(hwnd), 1) << "Right moves the caret as usual";
}

TEST_F(DurationEdit, TenHoursShowsTheBoundUntilTheTextIsReadBack) {
  edit.SetTotalSeconds(36000);
  edit.UpdateText();
  EXPECT_EQ(uit::Text(hwnd), "09:00:00");
  EXPECT_EQ(edit.GetTotalSeconds(), 36000);
  CaretAt(7);
  Type("5");
  EXPECT_EQ(uit::Text(hwnd), "09:00:05");
  EXPECT_EQ(edit.GetTotalSeconds(), 9 * 3600 + 5);
}

TEST(DurationText, ParsingStopsAtTheFirstMismatchAndKeepsWhatWasRead) {
  struct Case {
    const char* text;
    int hours, minutes, seconds;
  } cases[] = {
      {"01:02:03", 1, 2, 3},
      {"01-02:03", 1, 30, 0},   // separator differs: only hours read
      {"1 :45:1", 1, 45, 1},    // spaces dropped, a short last field
      {"+3:-1:99", 3, 0, 59},   // signs, then the bounds
      {"ab:10:10", 0, 30, 0},   // nothing read
      {"07:", 7, 30, 0},        // the text ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CEditEx e;
    e.Hours = 0;
    e.ParseText(c.text);
    EXPECT_EQ(e.Hours, c.hours);
    EXPECT_EQ(e.Minutes, c.minutes);
    EXPECT_EQ(e.Seconds, c.seconds);
  }
}

TEST(BlinkLabel, AlternatesOnTheClockAndPaintsInItsColour) {
  plat::test::clock::SetScale(10);
  CHost host;
  ASSERT_TRUE(host.Make());
  CStaticEx label;
  ASSERT_TRUE(label.SubclassWindow(host.Child("Static", SS_LEFT, 30, "HW Encoding")));
  EXPECT_STREQ(label.GetRuntimeClass()->m_lpszClassName, "CStaticEx");
  label.TextColor = RGB(0, 128, 0);
  plat::ui::DisplayList list = uit::Painted(label.m_hWnd);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].kind, plat::ui::DrawKind::kText);
  EXPECT_EQ(list[0].text, "HW Encoding");
  EXPECT_EQ(list[0].color, RGB(0, 128, 0));
  EXPECT_EQ(list[0].flags, static_cast<UINT>(DT_CENTER));

  const LONGLONG start = plat::clock::Now();
  label.StartBlink();
  // First tick shows an already visible label; the second hides it, the third shows it again.
  std::vector<bool> seen;
  bool last = true;
  ASSERT_TRUE(uit::RunUntil([&] {
    const bool now = uit::IsVisible(label.m_hWnd);
    if (now != last) seen.push_back(now);
    last = now;
    return seen.size() >= 2;
  }));
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  EXPECT_GE(plat::clock::Now() - start, 15 * plat::clock::kUnitsPerSecond / 10);
  EXPECT_EQ(uit::PaintedTexts(label.m_hWnd), std::vector<std::string>{"HW Encoding"});

  // Stopped: it stays as it is.
  ASSERT_TRUE(uit::RunUntil([&] { return !uit::IsVisible(label.m_hWnd); }));
  label.StopBlink();
  const LONGLONG until = plat::clock::Now() + 2 * plat::clock::kUnitsPerSecond;
  uit::RunUntil([&] { return plat::clock::Now() >= until; }, 20 * plat::clock::kUnitsPerSecond);
  EXPECT_FALSE(uit::IsVisible(label.m_hWnd));
  host.DestroyWindow();
}

TEST(ColorLabel, TextAndColourChangeTogetherAndRepaintOnlyOnAChange) {
  CHost host;
  ASSERT_TRUE(host.Make());
  CColorLabel label;
  ASSERT_TRUE(label.SubclassWindow(host.Child("Static", SS_LEFT, 40, "No device")));
  plat::ui::DisplayList list = uit::Painted(label.m_hWnd);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list.back().text, "No device");
  EXPECT_EQ(list.back().color, GetSysColor(COLOR_WINDOWTEXT)) << "no colour of its own yet";

  label.SetTextColor("Device ready", RGB(0, 128, 0));
  list = uit::Painted(label.m_hWnd);
  EXPECT_EQ(list.back().text, "Device ready");
  EXPECT_EQ(list.back().color, RGB(0, 128, 0));

  label.SetTextColor("Device ready", RGB(240, 0, 0));
  EXPECT_EQ(uit::Painted(label.m_hWnd).back().color, RGB(240, 0, 0)) << "a colour alone redraws";

  // The same text and colour as held: no redraw, so the list keeps the colour it was drawn in.
  label.TextColor = RGB(1, 2, 3);
  label.SetTextColor("Device ready", RGB(1, 2, 3));
  EXPECT_EQ(uit::Painted(label.m_hWnd).back().color, RGB(240, 0, 0));
  host.DestroyWindow();
}

}  // namespace
