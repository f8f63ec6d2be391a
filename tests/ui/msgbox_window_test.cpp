// Message boxes as windows: the buttons of each type, the default one, Enter, Esc and clicks,
// the owner disabled meanwhile, the text wrapped and the box centred on its owner.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "platform/ui/test.h"
#include "platform/ui/windowed_dialogs.h"
#include "platform/win32/msgbox.h"
#include "platform/win32/testing.h"

namespace {

namespace uit = plat::ui::test;
constexpr const char* kCaption = "Box Test";

std::atomic<int> g_ticks{0};
void Tick(HWND, UINT, UINT_PTR, DWORD) { ++g_ticks; }

// A message box on a GUI thread of its own, over an owner window of that thread that runs a
// timer meanwhile.
struct BoxRun {
  std::future<int> answer;
  std::atomic<HWND> owner{nullptr};
  std::atomic<bool> ownerEnabledAfter{false};
  std::atomic<bool> finished{false};

  void Start(const std::string& text, UINT type) {
    plat::ui::UseWindowedDialogs();
    answer = std::async(std::launch::async, [this, text, type] {
      HWND o = CreateWindowExA(0, WC_DIALOG, "Owner", WS_POPUP | WS_CAPTION | WS_VISIBLE, 100, 80, 600, 400,
                               nullptr, nullptr, nullptr, nullptr);
      SetTimer(o, 1, 10, &Tick);
      owner = o;
      const int r = MessageBoxA(o, text.c_str(), kCaption, type);
      ownerEnabledAfter = IsWindowEnabled(o) != FALSE;
      KillTimer(o, 1);
      // Set before the owner goes, so that its destruction wakes a test waiting for the answer.
      finished = true;
      DestroyWindow(o);
      return r;
    });
  }
  HWND Box() { return uit::WaitForTopLevel(kCaption); }
  // The answer once the box is gone; bounded, so that a box left open fails the test.
  int Answer() { return uit::WaitUntil([&] { return finished.load(); }) ? answer.get() : -1; }
  // A test that failed half-way still ends the box.
  ~BoxRun() {
    if (!answer.valid()) return;
    while (!finished) {
      if (HWND h = uit::FindTopLevel(kCaption)) EndDialog(h, IDOK);
      uit::WaitUntil([&] { return finished.load(); }, 1'000'000);
    }
  }
};

enum class Act { kEnter, kEscape, kTabEnter, kClick };

struct BoxCase {
  const char* name;
  UINT type;
  std::vector<int> buttons;  // in order
  int focused;               // the default button
  Act act;
  int click;                 // the button clicked (kClick), or after an Esc that does nothing
  int answer;
};

const BoxCase kCases[] = {
    {"OkEnter", MB_OK, {IDOK}, IDOK, Act::kEnter, 0, IDOK},
    {"OkEscape", MB_OK | MB_ICONERROR, {IDOK}, IDOK, Act::kEscape, 0, IDOK},
    {"OkCancelEscape", MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, Act::kEscape, 0, IDCANCEL},
    {"OkCancelSecondDefault", MB_OKCANCEL | MB_DEFBUTTON2, {IDOK, IDCANCEL}, IDCANCEL, Act::kEnter, 0, IDCANCEL},
    {"AbortRetryIgnoreEscapeIgnored", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY,
     Act::kEscape, IDIGNORE, IDIGNORE},
    {"AbortRetryIgnoreEnter", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, {IDABORT, IDRETRY, IDIGNORE}, IDRETRY,
     Act::kEnter, 0, IDRETRY},
    {"YesNoCancelThirdDefault", MB_YESNOCANCEL | MB_DEFBUTTON3, {IDYES, IDNO, IDCANCEL}, IDCANCEL, Act::kEnter, 0,
     IDCANCEL},
    {"YesNoCancelEscape", MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES, Act::kEscape, 0, IDCANCEL},
    {"YesNoClickNo", MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, Act::kClick, IDNO, IDNO},
    {"YesNoEscapeIgnored", MB_YESNO, {IDYES, IDNO}, IDYES, Act::kEscape, IDYES, IDYES},
    {"YesNoTabToNo", MB_YESNO, {IDYES, IDNO}, IDYES, Act::kTabEnter, 0, IDNO},
    {"YesNoDefaultPastTheButtons", MB_YESNO | MB_DEFBUTTON3, {IDYES, IDNO}, IDYES, Act::kEnter, 0, IDYES},
    {"RetryCancelEscape", MB_RETRYCANCEL | MB_ICONWARNING, {IDRETRY, IDCANCEL}, IDRETRY, Act::kEscape, 0, IDCANCEL},
};

void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.name; }

class MessageBoxWindow : public ::testing::TestWithParam<BoxCase> {};

TEST_P(MessageBoxWindow, ShowsTheButtonsOfItsTypeAndAnswersAsTheUserChose) {
  const BoxCase& c = GetParam();
  BoxRun run;
  run.Start("Something happened.", c.type);
  HWND box = run.Box();
  ASSERT_NE(box, nullptr);
  std::vector<int> shown;
  for (int id : {IDOK, IDCANCEL, IDABORT, IDRETRY, IDIGNORE, IDYES, IDNO})
    if (HWND b = uit::FindControl(box, id)) {
      shown.push_back(id);
      EXPECT_EQ(uit::ClassName(b), "Button");
    }
  std::vector<int> expected = c.buttons;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(shown, expected);
  // Left to right in the order of the type.
  for (std::size_t i = 1; i < c.buttons.size(); ++i) {
    RECT a{}, b{};
    GetWindowRect(uit::FindControl(box, c.buttons[i - 1]), &a);
    GetWindowRect(uit::FindControl(box, c.buttons[i]), &b);
    EXPECT_LT(a.right, b.left) << "button " << i;
  }
  HWND focused = uit::FindControl(box, c.focused);
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Focus(box) == focused; }));
  EXPECT_EQ(uit::Style(focused) & 0xF, static_cast<DWORD>(BS_DEFPUSHBUTTON)) << "the default button is framed";
  EXPECT_EQ(uit::Text(uit::FindControl(box, plat::ui::kMessageBoxTextId)), "Something happened.");

  switch (c.act) {
    case Act::kEnter: ASSERT_TRUE(uit::PressKey(box, VK_RETURN)); break;
    case Act::kEscape: ASSERT_TRUE(uit::PressKey(box, VK_ESCAPE)); break;
    case Act::kTabEnter:
      ASSERT_TRUE(uit::PressKey(box, VK_TAB));
      ASSERT_TRUE(uit::PressKey(box, VK_RETURN));
      break;
    case Act::kClick: break;
  }
  // Clicked after a key that must leave the box open: the click gives the answer.
  if (c.click) ASSERT_TRUE(uit::Click(uit::FindControl(box, c.click)));
  EXPECT_EQ(run.Answer(), c.answer);
  EXPECT_FALSE(IsWindow(box));
  const auto boxes = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].answer, c.answer) << "recorded with its answer";
}

INSTANTIATE_TEST_SUITE_P(Types, MessageBoxWindow, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BoxCase>& i) { return std::string(i.param.name); });

TEST(MessageBoxWindowLayout, DisablesItsOwnerWhileUpAndKeepsItsTimersRunning) {
  BoxRun run;
  run.Start("Overwrite the file?", MB_YESNO | MB_ICONQUESTION);
  HWND box = run.Box();
  ASSERT_NE(box, nullptr);
  HWND owner = run.owner;
  EXPECT_FALSE(IsWindowEnabled(owner));
  EXPECT_EQ(GetWindow(box, GW_OWNER), owner);
  EXPECT_EQ(uit::Text(uit::FindControl(box, plat::ui::kMessageBoxIconId)), "?");
  const int ticks = g_ticks;
  EXPECT_TRUE(uit::WaitUntil([&] { return g_ticks >= ticks + 3; })) << "the owner's timer runs in the box's loop";
  // Centred on the owner.
  RECT o{}, b{};
  GetWindowRect(owner, &o);
  GetWindowRect(box, &b);
  EXPECT_NEAR((b.left + b.right) / 2, (o.left + o.right) / 2, 1);
  EXPECT_NEAR((b.top + b.bottom) / 2, (o.top + o.bottom) / 2, 1);
  ASSERT_TRUE(uit::Click(uit::FindControl(box, IDYES)));
  EXPECT_EQ(run.Answer(), IDYES);
  EXPECT_TRUE(run.ownerEnabledAfter) << "enabled again once answered";
}

TEST(MessageBoxWindowLayout, WrapsALongTextAndSizesTheBoxToIt) {
  std::string longText = "recording";
  for (int i = 0; i < 19; ++i) longText += " recording";
  longText += "\nSecond paragraph.";
  BoxRun run;
  run.Start(longText, MB_OK);
  HWND box = run.Box();
  ASSERT_NE(box, nullptr);
  HWND text = uit::FindControl(box, plat::ui::kMessageBoxTextId);
  const std::string shown = uit::Text(text);
  std::vector<std::string> lines;
  for (std::size_t at = 0;;) {
    const std::size_t nl = shown.find('\n', at);
    lines.push_back(shown.substr(at, nl == std::string::npos ? nl : nl - at));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "Second paragraph.");
  std::string joined;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_LE(lines[i].size(), 60u) << lines[i];
    EXPECT_NE(lines[i].back(), ' ') << "broken at a space";
    joined += (i ? " " : "") + lines[i];
  }
  EXPECT_EQ(joined, longText.substr(0, longText.find('\n'))) << "no word lost";
  // The text fits inside the box, which is wider than its widest line and no wider than the screen.
  RECT t{}, b{};
  GetWindowRect(text, &t);
  GetWindowRect(box, &b);
  EXPECT_GE(t.bottom - t.top, static_cast<LONG>(lines.size()) * 13);
  EXPECT_GE(t.right - t.left, static_cast<LONG>(lines[0].size()) * 6);
  EXPECT_LT(t.right, b.right);
  EXPECT_LT(t.bottom, b.bottom);
  EXPECT_LE(b.right - b.left, GetSystemMetrics(SM_CXSCREEN));
  ASSERT_TRUE(uit::PressKey(box, VK_RETURN));
  EXPECT_EQ(run.Answer(), IDOK);
}

TEST(MessageBoxWindowLayout, AnswersGivenInAdvanceComeBeforeTheWindow) {
  plat::ui::UseWindowedDialogs();
  plat::test::win32::AnswerNextMessageBox(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "Keep it?", kCaption, MB_YESNO), IDNO);
  EXPECT_EQ(uit::FindTopLevel(kCaption), nullptr);
  // Held boxes wait for the test, not for a window.
  plat::test::win32::HoldMessageBoxes(true);
  auto held = std::async(std::launch::async, [] { return MessageBoxA(nullptr, "Again?", kCaption, MB_YESNO); });
  ASSERT_TRUE(plat::test::win32::WaitForMessageBox(uit::kDefaultWait));
  EXPECT_EQ(uit::FindTopLevel(kCaption), nullptr);
  ASSERT_TRUE(plat::test::win32::AnswerMessageBox(IDYES));
  EXPECT_EQ(held.get(), IDYES);
  EXPECT_EQ(plat::test::win32::MessageBoxesShown().size(), 2u);
}

}  // namespace
