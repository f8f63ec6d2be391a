// The settings store against the machine's registry: saved at one run's exit, loaded at the
// next run's start from the hive file the machine keeps.
#include <filesystem>

#include "platform/win32/testing.h"
#include "settings_fixture.h"

namespace {

TEST_F(SettingsRegistryTest, SettingsWrittenAndSavedAreReadAtTheNextStart) {
  ASSERT_TRUE(store_.Load(kSettingsSection));
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_LIMIT, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_SECONDS, 900));
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 4));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, 0));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE, 5000000));
  ASSERT_TRUE(store_.SetString(SETTING_MPEG_FILE, "C:\\Captures\\Tape 1 \xC3\xA9t\xC3\xA9.mpg"));
  ASSERT_TRUE(store_.SetInt(SETTING_POLL_DV, 0));
  ASSERT_TRUE(store_.Save(kSettingsSection));

  Restart();
  EXPECT_TRUE(std::filesystem::exists(machine_->HiveFile()));
  // Value names are the keys in decimal, per profile for the encoder values.
  EXPECT_EQ(ReadValue("105"), "1");
  EXPECT_EQ(ReadValue("304"), "4");
  EXPECT_EQ(ReadValue("802"), "5000000");
  EXPECT_EQ(ReadValue("50001"), "0");

  CAppSettings next;
  ASSERT_TRUE(next.Load(kSettingsSection));
  EXPECT_TRUE(next.Equals(store_));
  EXPECT_EQ(next.GetIntOr(SETTING_DURATION_SECONDS, 0), 900);
  EXPECT_EQ(next.GetIntOr(SETTING_BITRATE, 0), 5000000);
  EXPECT_EQ(next.GetStringOr(SETTING_MPEG_FILE), "C:\\Captures\\Tape 1 \xC3\xA9t\xC3\xA9.mpg");
  EXPECT_EQ(next.GetIntOr(SETTING_TAPE_POLL_INTERVAL, 0), 500);
}

TEST_F(SettingsRegistryTest, BadTextInTheRegistryReadsAsTheDefault) {
  WriteValue("106", "ten minutes");
  WriteValue("105", "1");
  WriteValue("50002", "");
  WriteValue("304", "99999999999999999999");
  WriteValue("103", "640x480");  // the leading number
  Restart();

  ASSERT_TRUE(store_.Load(kSettingsSection));
  EXPECT_EQ(store_.GetIntOr(SETTING_DURATION_SECONDS, 0), 60);
  EXPECT_EQ(store_.GetIntOr(SETTING_TAPE_POLL_INTERVAL, 0), 500);
  EXPECT_EQ(store_.GetIntOr(SETTING_PROFILE, 0), 1);
  EXPECT_EQ(store_.KeyOf(SETTING_BITRATE), 502u);
  EXPECT_EQ(store_.GetIntOr(SETTING_PREVIEW_WIDTH, 0), 640);
  // The texts themselves are kept as they were and go back unchanged.
  ASSERT_TRUE(store_.Save(kSettingsSection));
  EXPECT_EQ(ReadValue("106"), "ten minutes");
}

TEST_F(SettingsRegistryTest, OnlyExactDecimalNamesAreSettings) {
  WriteValue("304", "2");
  WriteValue("304abc", "4");                // not a key: cannot override 304
  WriteValue("-5", "1");                    // would wrap to 4294967291
  WriteValue("0304", "5");                  // a second spelling of 304
  WriteValue("0", "1");
  WriteValue("Window Placement", "x");
  WriteValue("12345678901234567890123", "1");  // too long for the name buffer
  WriteValue("4294967296", "1");            // beyond 32 bits
  WriteValue("4294967295", "top");
  WriteValue("50003", "0");                 // enumerated after the long name
  ASSERT_TRUE(store_.Load(kSettingsSection));

  EXPECT_EQ(store_.Count(), 3u);
  EXPECT_EQ(store_.GetIntOr(SETTING_PROFILE, 0), 2);
  EXPECT_EQ(store_.GetIntOr(SETTING_USE_VMR9, 1), 0);
  EXPECT_EQ(*store_.FindKey(4294967295u), "top");
  EXPECT_EQ(store_.FindKey(4294967291u), nullptr);

  ASSERT_TRUE(store_.Save(kSettingsSection));
  EXPECT_EQ(ReadValue("4294967291"), "(none)");
  // Names that are no key of the store are left as they were.
  EXPECT_EQ(ReadValue("304abc"), "4");
  EXPECT_EQ(ReadValue("Window Placement"), "x");
  EXPECT_EQ(ReadValue("0304"), "5");

  std::uint32_t key = 0;
  EXPECT_TRUE(ParseSettingKeyName("502", &key));
  EXPECT_EQ(key, 502u);
  for (const char* bad : {"", "0", "00", "+5", " 5", "5 ", "5.0", "1e3", "4294967296"})
    EXPECT_FALSE(ParseSettingKeyName(bad, &key)) << bad;
}

TEST_F(SettingsRegistryTest, RestoreDefaultsSurvivesARestart) {
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, 0));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE, 3000000));
  ASSERT_TRUE(store_.SetInt(SETTING_CLOSED_GOP, 12));
  ASSERT_TRUE(store_.Save(kSettingsSection));
  Restart();

  CAppSettings second;
  ASSERT_TRUE(second.Load(kSettingsSection));
  EXPECT_EQ(second.GetIntOr(SETTING_BITRATE, 0), 3000000);
  // The MPEG page's Restore Defaults removes the profile's entries.
  EXPECT_TRUE(second.RemoveSetting(SETTING_BITRATE));
  EXPECT_TRUE(second.RemoveSetting(SETTING_CLOSED_GOP));
  EXPECT_FALSE(second.RemoveSetting(SETTING_CLOSED_GOP));
  ASSERT_TRUE(second.Save(kSettingsSection));
  EXPECT_EQ(ReadValue("502"), "(none)");
  EXPECT_EQ(ReadValue("504"), "(none)");
  EXPECT_EQ(ReadValue("501"), "0");
  Restart();

  CAppSettings third;
  ASSERT_TRUE(third.Load(kSettingsSection));
  EXPECT_EQ(third.GetIntOr(SETTING_BITRATE, 0), 8000000);
  EXPECT_EQ(third.GetIntOr(SETTING_CLOSED_GOP, -1), 0);
  EXPECT_TRUE(third.Equals(second));
}

TEST_F(SettingsRegistryTest, LoadKeepsEntriesTheRegistryDoesNotHave) {
  WriteValue("105", "1");
  store_.SetKey(110, "C:\\dv.avi");
  store_.SetKey(105, "0");
  ASSERT_TRUE(store_.Load(kSettingsSection));
  EXPECT_EQ(*store_.FindKey(105), "1");
  EXPECT_EQ(*store_.FindKey(110), "C:\\dv.avi");
}

TEST_F(SettingsRegistryTest, AKeyThatCannotBeOpenedLeavesTheStoreAsItWas) {
  plat::test::win32::DenyRegistryKey("User\\Software\\Halcyra Tech");
  store_.SetKey(105, "1");
  EXPECT_FALSE(store_.Load(kSettingsSection));
  EXPECT_EQ(store_.Count(), 1u);
  // Save reports nothing and changes nothing.
  EXPECT_TRUE(store_.Save(kSettingsSection));
  plat::test::win32::DenyRegistryKey("");
  EXPECT_EQ(ReadValue("105"), "(none)");
}

}  // namespace
