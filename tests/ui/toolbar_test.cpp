// The toolbar control and CToolBar: buttons from a toolbar resource and its bitmap, their
// states, clicks as commands to the parent, and tips asked of the parent.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/afxext.h"
#include "platform/ui/test.h"
#include "platform/ui/test_toolbar.h"

namespace {

namespace ut = plat::ui::test;
// Builds a real toolbar under a small parent window and checks its layout, states, clicks,
// painting and tips. A click goes to the bar, which sends a command to the host, and the host's
// message map records the identifier; a request for a tip takes the same way and is answered by
// the host. The three identifiers are consecutive because the map handles them as one range. The
// bar's window has to exist before its resource is loaded.
constexpr UINT kFirst = 501, kSecond = 502, kThird = 503;

class Host : public CWnd {
 public:
  std::vector<UINT> commands;
  void OnButton(UINT id) { commands.push_back(id); }
  // Tips: the first button's in the record's own buffer, the second's from the string table.
  void OnTip(UINT id, NMHDR* header, LRESULT* result) {
    // The notification header is the first member of the larger tip record, so the same address
    // serves for both.
    auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
    if (id == kFirst) {
      std::strcpy(info->szText, "First");
    } else if (id == kSecond) {
      // Here the text pointer carries a string's number instead of an address, and the instance
      // says which module holds that string. The third button gets neither, so its tip stays
      // empty.
      info->hinst = AfxGetResourceHandle();
      info->lpszText = MAKEINTRESOURCEA(id);
    }
    *result = 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(Host, CWnd)
  ON_COMMAND_RANGE(kFirst, kThird, &Host::OnButton)
  ON_NOTIFY_RANGE(TTN_NEEDTEXT, 0, 0xFFFF, &Host::OnTip)
END_MESSAGE_MAP()

class ToolBar : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.CreateEx(0, AfxRegisterWndClass(0), "Host", WS_POPUP | WS_VISIBLE, 0, 0, 200, 50, nullptr,
                              nullptr));
  }
  void TearDown() override { host.DestroyWindow(); }
  // Waits until queued messages are handled, so a command has reached the host on return. A
  // disabled or greyed button still counts as clicked here; only the host's list shows that no
  // command came.
  void Click(UINT id) {
    ASSERT_TRUE(ut::ClickToolButton(bar.m_hWnd, static_cast<int>(id)));
    ut::RunPending();
  }

  Host host;
  CToolBar bar;
};

TEST_F(ToolBar, ButtonsComeFromTheResourceAndClicksAreCommands) {
  ASSERT_TRUE(bar.CreateEx(&host, 0, WS_CHILD | WS_VISIBLE | CBRS_TOP | CBRS_TOOLTIPS));
  ASSERT_TRUE(bar.LoadToolBar(10));
  bar.MoveWindow(0, 0, 200, 20);
  CToolBarCtrl& ctrl = bar.GetToolBarCtrl();
  // Three buttons and one separator. The separator takes index 1, which moves the second button to
  // index 2 and the third to 3.
  ASSERT_EQ(ctrl.GetButtonCount(), 4);
  TBBUTTON b{};
  ASSERT_TRUE(ctrl.GetButton(1, &b));
  EXPECT_EQ(b.fsStyle, TBSTYLE_SEP);
  ASSERT_TRUE(ctrl.GetButton(2, &b));
  EXPECT_EQ(b.idCommand, static_cast<int>(kSecond));
  // Separators use no image, so the button at index 2 has image 1.
  EXPECT_EQ(b.iBitmap, 1);
  // Buttons are their image and a margin wide; a separator is narrower.
  RECT first{}, separator{}, second{};
  ctrl.GetItemRect(0, &first);
  ctrl.GetItemRect(1, &separator);
  ctrl.GetItemRect(2, &second);
  // The image is 4 wide and the margin adds 7, so 11 in all.
  EXPECT_EQ(first.right - first.left, 4 + 7);
  EXPECT_EQ(separator.left, first.right);
  EXPECT_EQ(second.left, separator.right);
  EXPECT_EQ(ctrl.CommandToIndex(kThird), 3u);
  EXPECT_EQ(ctrl.GetState(999), -1);

  Click(kFirst);
  Click(kThird);
  EXPECT_EQ(host.commands, (std::vector<UINT>{kFirst, kThird}));
  // Greyed, disabled or hidden buttons give no command.
  ctrl.SetState(kFirst, TBSTATE_INDETERMINATE);
  ctrl.EnableButton(kThird, FALSE);
  Click(kFirst);
  Click(kThird);
  ctrl.SetState(kSecond, TBSTATE_ENABLED | TBSTATE_HIDDEN);
  EXPECT_FALSE(ut::ClickToolButton(bar.m_hWnd, static_cast<int>(kSecond)));
  // The two commands from before; the clicks on the greyed and the disabled button added none.
  EXPECT_EQ(host.commands.size(), 2u);
  ctrl.SetState(kFirst, TBSTATE_ENABLED);
  Click(kFirst);
  EXPECT_EQ(host.commands.back(), kFirst);
  // Pressed on one button, released off it: no command.
  RECT r{};
  ctrl.GetItemRect(0, &r);
  ::SendMessageA(bar.m_hWnd, WM_LBUTTONDOWN, 1, MAKELPARAM(r.left + 1, r.top + 1));
  // The messages are sent, not queued, so the state can be read at once. The release at (150, 15)
  // is still on the bar, which is 200 by 20, but away from the first button.
  EXPECT_EQ(ctrl.GetState(kFirst), TBSTATE_ENABLED | TBSTATE_PRESSED);
  ::SendMessageA(bar.m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(150, 15));
  EXPECT_EQ(ctrl.GetState(kFirst), TBSTATE_ENABLED);
  EXPECT_EQ(host.commands.size(), 3u);

  // The images are painted from the bitmap: the first button red.
  int images = 0;
  for (const auto& item : ut::Painted(bar.m_hWnd))
    if (item.kind == plat::ui::DrawKind::kImage) {
      ++images;
      if (images == 1) {
        ASSERT_FALSE(item.pixels.empty());
        EXPECT_EQ(item.pixels[0] & 0xFFFFFF, 0xFF0000u);
      }
    }
  // Three buttons less the hidden second one; the separator has no image to paint.
  EXPECT_EQ(images, 2) << "the hidden button is not painted";
}

TEST_F(ToolBar, TipsComeFromTheParentOnlyWithTheTooltipsStyle) {
  ASSERT_TRUE(bar.CreateEx(&host, 0, WS_CHILD | WS_VISIBLE | CBRS_TOOLTIPS));
  ASSERT_TRUE(bar.LoadToolBar(10));
  EXPECT_EQ(ut::ToolTip(bar.m_hWnd, kFirst), "First");
  EXPECT_EQ(ut::ToolTip(bar.m_hWnd, kSecond), "Second");
  EXPECT_EQ(ut::ToolTip(bar.m_hWnd, kThird), "");
  EXPECT_EQ(ut::ToolTip(bar.m_hWnd, 999), "");

  CToolBar plain;
  ASSERT_TRUE(plain.CreateEx(&host, 0, WS_CHILD | WS_VISIBLE));
  ASSERT_TRUE(plain.LoadToolBar(10));
  // The same host would answer, yet without CBRS_TOOLTIPS the bar gives no tip.
  EXPECT_EQ(ut::ToolTip(plain.m_hWnd, kFirst), "");
}

TEST_F(ToolBar, AMissingResourceOrAShortBitmapFailsTheLoad) {
  ASSERT_TRUE(bar.CreateEx(&host));
  EXPECT_FALSE(bar.LoadToolBar(11)) << "three buttons, two images";
  EXPECT_FALSE(bar.LoadToolBar(99));
  CToolBar none;
  EXPECT_FALSE(none.LoadToolBar(10)) << "no window";
}

}  // namespace
