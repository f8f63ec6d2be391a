// One dialog control bound to one setting: what the control shows and offers, what it stores,
// and the messages for what it refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "platform/win32/testing.h"
#include "tests/lunetka/settings_fixture.h"
#include "workbench/capture_profiles.h"

namespace {

namespace uit = plat::ui::test;
namespace wt = plat::test::win32;
using Texts = std::vector<std::string>;

constexpr int kEdit = 901, kCombo = 902, kCheck = 903, kPush = 904, kRadio = 905, kLabel = 906;

class CBindingDlg : public CDialog {
 public:
  CBindingDlg() : CDialog(900) {}
  std::function<void(CDataExchange*)> bind;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    if (bind) bind(dx);
  }
};

class SettingBinding : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    ASSERT_TRUE(dialog_.Create(900, nullptr));
  }
  void TearDown() override {
    dialog_.DestroyWindow();
    SettingsTest::TearDown();
  }
  // Binds `control` to `id` and runs one exchange; its outcome.
  bool Exchange(int control, UINT id, bool save) {
    dialog_.bind = [=, this](CDataExchange* dx) { DDX_Setting(dx, control, &store_, id); };
    return dialog_.UpdateData(save ? TRUE : FALSE) != FALSE;
  }
  HWND Item(int id) { return ::GetDlgItem(dialog_.m_hWnd, id); }
  void SetText(int id, const char* text) { ::SetWindowTextA(Item(id), text); }
  // The text of the last message box shown, or "(none)".
  static std::string LastBox() {
    const auto boxes = wt::MessageBoxesShown();
    return boxes.empty() ? "(none)" : boxes.back().text;
  }

  CBindingDlg dialog_;
};

TEST_F(SettingBinding, EditShowsKilobitsAndRefusesWhatLiesOutsideTheRange) {
  // DVD, constant control, Layer II audio at 384 kbit/s: 2000 .. 9416 kbit/s.
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 4));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, 0));
  ASSERT_TRUE(store_.SetInt(SETTING_AUDIO_FORMAT, 0));
  ASSERT_TRUE(Exchange(kEdit, SETTING_BITRATE, false));
  EXPECT_EQ(uit::Text(Item(kEdit)), "7500");
  EXPECT_TRUE(uit::IsEnabled(Item(kEdit)));

  SetText(kEdit, "9416");
  ASSERT_TRUE(Exchange(kEdit, SETTING_BITRATE, true));
  EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), 9416000);
  struct Refused {
    const char* typed;
    const char* message;
  };
  for (const Refused& r : {Refused{"9417", "Please enter an integer between 2000 and 9416."},
                           Refused{"1999", "Please enter an integer between 2000 and 9416."},
                           Refused{"99999999999", "Please enter an integer."},
                           Refused{"12k", "Please enter an integer."}}) {
    SCOPED_TRACE(r.typed);
    SetText(kEdit, r.typed);
    EXPECT_FALSE(Exchange(kEdit, SETTING_BITRATE, true));
    EXPECT_EQ(LastBox(), r.message);
    EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), 9416000);
  }
  // The peak follows the bit rate under constant control: fixed, disabled, not stored.
  ASSERT_TRUE(Exchange(kEdit, SETTING_PEAK_BITRATE, false));
  EXPECT_EQ(uit::Text(Item(kEdit)), "9416");
  EXPECT_FALSE(uit::IsEnabled(Item(kEdit)));
  SetText(kEdit, "3000");
  EXPECT_TRUE(Exchange(kEdit, SETTING_PEAK_BITRATE, true));
  EXPECT_EQ(store_.Find(SETTING_PEAK_BITRATE), nullptr);
}

TEST_F(SettingBinding, ComboListsTheChoicesWithTheirTexts) {
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 4));  // DVD: AC-3 by default
  ASSERT_TRUE(Exchange(kCombo, SETTING_AUDIO_BITRATE, false));
  EXPECT_EQ(uit::Items(Item(kCombo)), (Texts{"256", "384"}));
  EXPECT_EQ(uit::Selection(Item(kCombo)), 1);
  EXPECT_TRUE(uit::IsEnabled(Item(kCombo)));
  ::SendMessageA(Item(kCombo), CB_SETCURSEL, 0, 0);
  ASSERT_TRUE(Exchange(kCombo, SETTING_AUDIO_BITRATE, true));
  EXPECT_EQ(store_.GetIntOr(SETTING_AUDIO_BITRATE, 0), 11);

  // A range: one item per value; a stored value outside it selects the first.
  ASSERT_TRUE(Exchange(kCombo, SETTING_PROFILE, false));
  EXPECT_EQ(uit::Items(Item(kCombo)),
            (Texts{"MPEG-1 Custom Settings", "MPEG-2 Custom Settings", "Video CD (VCD)",
                   "Super Video CD (SVCD)", "DVD", "Lirra Player"}));
  EXPECT_EQ(uit::Selection(Item(kCombo)), 4);
  // One choice only: disabled.
  ASSERT_TRUE(Exchange(kCombo, SETTING_COMPRESSION, false));
  EXPECT_EQ(uit::Items(Item(kCombo)), (Texts{"MPEG-2"}));
  EXPECT_FALSE(uit::IsEnabled(Item(kCombo)));

  // No selection in a list that offers a choice.
  ASSERT_TRUE(Exchange(kCombo, SETTING_PROFILE, false));
  ::SendMessageA(Item(kCombo), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
  EXPECT_FALSE(Exchange(kCombo, SETTING_PROFILE, true));
  EXPECT_EQ(LastBox(), "Please select valid value");
  EXPECT_EQ(store_.GetIntOr(SETTING_PROFILE, -1), 4);

  // A range too long for a list is cut, not listed to its end.
  ASSERT_TRUE(Exchange(kCombo, SETTING_CLOSED_GOP, false));
  EXPECT_EQ(uit::Items(Item(kCombo)).size(), 1000u);
}

TEST_F(SettingBinding, CheckBoxAndControlsThatCannotBeBound) {
  ASSERT_TRUE(Exchange(kCheck, SETTING_USE_VMR9, false));
  EXPECT_EQ(uit::CheckState(Item(kCheck)), BST_CHECKED);  // default 1
  ::SendMessageA(Item(kCheck), BM_SETCHECK, BST_UNCHECKED, 0);
  ASSERT_TRUE(Exchange(kCheck, SETTING_USE_VMR9, true));
  EXPECT_EQ(store_.GetIntOr(SETTING_USE_VMR9, -1), 0);
  // With DV polling off the interval offers only 5000: fixed, and its edit disabled.
  ASSERT_TRUE(Exchange(kEdit, SETTING_TAPE_POLL_INTERVAL, false));
  EXPECT_TRUE(uit::IsEnabled(Item(kEdit)));
  ASSERT_TRUE(store_.SetInt(SETTING_POLL_DV, 0));
  ASSERT_TRUE(Exchange(kEdit, SETTING_TAPE_POLL_INTERVAL, false));
  EXPECT_FALSE(uit::IsEnabled(Item(kEdit)));

  for (int control : {kPush, kRadio, kLabel}) {
    SCOPED_TRACE(control);
    EXPECT_FALSE(Exchange(control, SETTING_USE_VMR9, false));
    EXPECT_FALSE(Exchange(control, SETTING_USE_VMR9, true));
  }
  EXPECT_TRUE(wt::MessageBoxesShown().empty());
  // A setting without a range stores nothing and loads as an empty, disabled list.
  EXPECT_TRUE(Exchange(kCombo, SETTING_GRAPH_FILE, true));
  ASSERT_TRUE(Exchange(kCombo, SETTING_GRAPH_FILE, false));
  EXPECT_TRUE(uit::Items(Item(kCombo)).empty());
  EXPECT_FALSE(uit::IsEnabled(Item(kCombo)));
}

}  // namespace
