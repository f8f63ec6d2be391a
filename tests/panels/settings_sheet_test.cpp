// The settings sheet as a user drives it, on a working copy that replaces the store only on OK
// and only when something changed. No device here: the Source and Duration pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/testing.h"
#include "tests/lunetka/settings_fixture.h"
#include "tests/panels/settings_sheet_run.h"
#include "workbench/capture_profiles.h"

namespace {

using namespace sheettest;
namespace wt = plat::test::win32;

constexpr int kAnalogStandard = 1013, kDvStandard = 1014, kSourceIsVcr = 1035;
constexpr int kDurationLimit = 1040, kDuration = 1026, kTapeInterval = 1027, kPollDv = 1038;
constexpr int kUseVmr9 = 1039;

class SettingsSheet : public SettingsTest {
 protected:
  void TearDown() override {
    SupportedStandards.clear();
    SettingsTest::TearDown();
  }
  bool Run(int source, const User& user) {
    SettingsSheetRequest request;
    request.SourceKind = source;
    return RunSheet(&store_, request, user);
  }
};

void Press(HWND sheet, int button) { EXPECT_TRUE(uit::Click(uit::FindControl(sheet, button))); }

TEST_F(SettingsSheet, CancelKeepsTheStoreAndOkReplacesItOnlyWhenChanged) {
  SupportedStandards = {1, 16};
  // Changes, then Cancel: nothing reaches the store.
  EXPECT_FALSE(Run(0, [](HWND sheet) {
    EXPECT_EQ(uit::Tabs(sheet), (std::vector<std::string>{"Source", "Duration"}));
    EXPECT_TRUE(uit::Click(uit::FindControl(sheet, kSourceIsVcr)));
    EXPECT_TRUE(uit::ChooseItem(uit::FindControl(sheet, kDvStandard), "PAL-B"));
    Press(sheet, IDCANCEL);
  }));
  EXPECT_EQ(store_.Count(), 0u);

  // OK on a store of defaults: the visited page's values, defaults included, are stored.
  EXPECT_TRUE(Run(0, [](HWND sheet) {
    HWND analog = uit::FindControl(sheet, kAnalogStandard);
    EXPECT_EQ(uit::Items(analog), (std::vector<std::string>{"Autodetect", "NTSC-M", "PAL-B"}));
    EXPECT_EQ(uit::Selection(analog), 0);
    EXPECT_TRUE(uit::IsEnabled(analog));
    EXPECT_EQ(uit::Items(uit::FindControl(sheet, kDvStandard)),
              (std::vector<std::string>{"NTSC-M", "PAL-B"}));
    EXPECT_EQ(uit::Text(uit::FindControl(sheet, 1029)), "No video decoder access");
    EXPECT_EQ(uit::Text(uit::FindControl(sheet, 1030)), "Not available");
    Press(sheet, IDOK);
  }));
  ASSERT_NE(store_.Find(SETTING_ANALOG_STANDARD), nullptr);
  EXPECT_EQ(*store_.Find(SETTING_ANALOG_STANDARD), "0");  // "Autodetect" kept
  EXPECT_EQ(store_.GetIntOr(SETTING_DV_STANDARD, -1), 1);
  EXPECT_EQ(store_.GetIntOr(SETTING_SOURCE_IS_VCR, -1), 0);
  const CAppSettings before(store_);

  // OK with nothing changed leaves the store as it was.
  EXPECT_FALSE(Run(0, [](HWND sheet) { Press(sheet, IDOK); }));
  EXPECT_TRUE(store_.Equals(before));

  // A change on OK.
  EXPECT_TRUE(Run(0, [](HWND sheet) {
    EXPECT_TRUE(uit::Click(uit::FindControl(sheet, kSourceIsVcr)));
    EXPECT_TRUE(uit::ChooseItem(uit::FindControl(sheet, kAnalogStandard), "PAL-B"));
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(store_.GetIntOr(SETTING_SOURCE_IS_VCR, -1), 1);
  EXPECT_EQ(store_.GetIntOr(SETTING_ANALOG_STANDARD, -1), 16);
}

// A device that reports no standards leaves the analog list empty and disabled; the sheet still
// closes with OK and the stored standard stays.
TEST_F(SettingsSheet, NoSupportedStandardsStillAllowsOk) {
  ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, 16));
  EXPECT_TRUE(Run(0, [](HWND sheet) {
    HWND analog = uit::FindControl(sheet, kAnalogStandard);
    EXPECT_TRUE(uit::Items(analog).empty());
    EXPECT_FALSE(uit::IsEnabled(analog));
    EXPECT_TRUE(uit::Click(uit::FindControl(sheet, kSourceIsVcr)));
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(store_.GetIntOr(SETTING_ANALOG_STANDARD, -1), 16);
  EXPECT_EQ(store_.GetIntOr(SETTING_SOURCE_IS_VCR, -1), 1);
  for (const auto& box : wt::MessageBoxesShown()) ADD_FAILURE() << box.text;
}

TEST_F(SettingsSheet, ReopensOnTheLastPageByTitle) {
  EXPECT_FALSE(Run(0, [](HWND sheet) {
    EXPECT_EQ(uit::ActiveTab(sheet), "Source");
    EXPECT_TRUE(uit::ChooseTab(sheet, "Duration"));
    Press(sheet, IDCANCEL);
  }));
  EXPECT_FALSE(Run(1, [](HWND sheet) {
    EXPECT_EQ(uit::ActiveTab(sheet), "Duration");
    EXPECT_TRUE(uit::ChooseTab(sheet, "Source"));
    Press(sheet, IDCANCEL);
  }));
  // The remembered page is not in this sheet: the first page.
  EXPECT_FALSE(Run(5, [](HWND sheet) {
    EXPECT_EQ(uit::Tabs(sheet), (std::vector<std::string>{"Duration"}));
    EXPECT_EQ(uit::ActiveTab(sheet), "Duration");
    Press(sheet, IDCANCEL);
  }));
}

TEST_F(SettingsSheet, DurationPageFollowsItsCheckBoxes) {
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_LIMIT, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_SECONDS, 600));
  ASSERT_TRUE(store_.SetInt(SETTING_POLL_DV, 0));
  // Clearing the limit disables the time edit; the duration stays as it was.
  EXPECT_TRUE(Run(-1, [](HWND sheet) {
    HWND edit = uit::FindControl(sheet, kDuration);
    EXPECT_EQ(uit::Text(edit), "00:10:00");
    EXPECT_TRUE(uit::IsEnabled(edit));
    // The hidden status group's interval edit is disabled while DV polling is off.
    HWND interval = uit::FindControl(sheet, kTapeInterval);
    EXPECT_FALSE(uit::IsVisible(interval));
    EXPECT_FALSE(uit::IsEnabled(interval));
    EXPECT_FALSE(uit::IsVisible(uit::FindControl(sheet, kPollDv)));
    EXPECT_EQ(uit::CheckState(uit::FindControl(sheet, kUseVmr9)), BST_CHECKED);
    EXPECT_TRUE(uit::Click(uit::FindControl(sheet, kDurationLimit)));
    EXPECT_TRUE(Eventually([&] { return !uit::IsEnabled(edit); }));
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(store_.GetIntOr(SETTING_DURATION_LIMIT, -1), 0);
  ASSERT_NE(store_.Find(SETTING_DURATION_SECONDS), nullptr);
  EXPECT_EQ(*store_.Find(SETTING_DURATION_SECONDS), "600");

  // Setting it again enables the edit.
  EXPECT_TRUE(Run(-1, [](HWND sheet) {
    HWND edit = uit::FindControl(sheet, kDuration);
    EXPECT_FALSE(uit::IsEnabled(edit));
    EXPECT_TRUE(uit::Click(uit::FindControl(sheet, kDurationLimit)));
    EXPECT_TRUE(Eventually([&] { return uit::IsEnabled(edit); }));
    Press(sheet, IDOK);
  }));
  EXPECT_EQ(store_.GetIntOr(SETTING_DURATION_LIMIT, -1), 1);
}

}  // namespace
