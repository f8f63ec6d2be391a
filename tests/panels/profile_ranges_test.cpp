// What each setting may hold under the six capture profiles, the device's connection, the line
// standard and the audio choice, and how values read on screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lunetka/settings_fixture.h"
#include "workbench/capture_profiles.h"

namespace {

// Both bounds are inclusive. A setting with a single permitted value is written with min equal to
// max and fixed set, so {2, 2, true} means 2 and nothing else.
struct Range {
  int min, max;
  bool fixed;
};

// One row holds the inputs to store and the answers expected from them. An input of -1 leaves that
// setting unstored, so the row then also checks what the profile's own default leads to.
struct ProfileCase {
  const char* name;
  int profile;
  int control;      // stored 401, -1: the profile's default
  int audioFormat;  // stored 407, -1: default
  int sampling;     // stored 408, -1: default
  bool usb11;
  // Expected answers.
  Range compression, bitrateControl, bitrate, peak, resolution, sampleRate;
  std::vector<int> audioBitrates;  // list answer of 409; empty: the range below
  // Compared only when audioBitrates is empty, so the {} in the AC-3 rows is a placeholder and not
  // an expected range of 0 to 0.
  Range audioBitrate;
  // These are read with no bit rate or peak stored. They depend on the control as well as the
  // profile: DVD expects 6000000 under its default control but 7500000 under constant control.
  int bitrateDefault, peakDefault;
};

// The profile maxima held below the encoder's ceilings (9.8 Mbit/s; 9.78 with AC-3; 5 over
// USB 1.1) less the audio bit rate; the SVCD, VCD and MPEG-1 maxima lie below every ceiling.
const ProfileCase kCases[] = {
    {"Mpeg1Custom", 0, -1, -1, -1, false, {1, 1, true}, {0, 0, true},
     {1150000, 4300000, false}, {1150000, 1150000, true}, {0, 0, true}, {0, 2, false},
     {}, {7, 13, false}, 1150000, 1150000},
    {"Mpeg1CustomUsb11", 0, -1, -1, -1, true, {1, 1, true}, {0, 0, true},
     {1150000, 4300000, false}, {1150000, 1150000, true}, {0, 0, true}, {0, 2, false},
     {}, {7, 13, false}, 1150000, 1150000},
    {"Mpeg2CustomVariable", 1, -1, -1, -1, false, {2, 2, true}, {0, 1, false},
     {2000000, 8000000, false}, {2000000, 9800000 - 384000, false}, {0, 5, false}, {0, 2, false},
     {}, {7, 13, false}, 6500000, 8000000},
    {"Mpeg2CustomConstant", 1, 0, -1, -1, false, {2, 2, true}, {0, 1, false},
     {2000000, 9800000 - 384000, false}, {8000000, 8000000, true}, {0, 5, false}, {0, 2, false},
     {}, {7, 13, false}, 8000000, 8000000},
    {"Mpeg2Custom44kHz", 1, 0, -1, 1, false, {2, 2, true}, {0, 1, false},
     {2000000, 9800000 - 224000, false}, {8000000, 8000000, true}, {0, 5, false}, {0, 2, false},
     {}, {10, 10, true}, 8000000, 8000000},
    {"Mpeg2CustomUsb11", 1, -1, -1, -1, true, {2, 2, true}, {0, 1, false},
     {2000000, 4000000, false}, {2000000, 5000000 - 384000, false}, {0, 5, false}, {0, 2, false},
     {}, {7, 13, false}, 2500000, 4000000},
    {"VideoCd", 2, -1, -1, -1, false, {1, 1, true}, {0, 0, true},
     {1150000, 1374000, false}, {1150000, 1150000, true}, {0, 0, true}, {1, 1, true},
     {}, {10, 10, true}, 1150000, 1150000},
    {"SuperVideoCd", 3, -1, -1, -1, false, {2, 2, true}, {0, 1, false},
     {1500000, 2000000, false}, {1500000, 2789000, false}, {1, 1, true}, {1, 1, true},
     {}, {10, 10, true}, 1500000, 2000000},
    {"SuperVideoCdUsb11", 3, 0, -1, -1, true, {2, 2, true}, {0, 1, false},
     {1500000, 2789000, false}, {2000000, 2000000, true}, {1, 1, true}, {1, 1, true},
     {}, {10, 10, true}, 2000000, 2000000},
    {"DvdAc3", 4, -1, -1, -1, false, {2, 2, true}, {0, 1, false},
     {2000000, 7500000, false}, {2000000, 9780000 - 384000, false}, {5, 5, true}, {2, 2, true},
     {11, 13}, {}, 6000000, 7500000},
    {"DvdLayer2Constant", 4, 0, 0, -1, false, {2, 2, true}, {0, 1, false},
     {2000000, 9800000 - 384000, false}, {7500000, 7500000, true}, {5, 5, true}, {2, 2, true},
     {}, {7, 13, false}, 7500000, 7500000},
    {"DvdUsb11", 4, -1, -1, -1, true, {2, 2, true}, {0, 1, false},
     {2000000, 4000000, false}, {2000000, 5000000 - 384000, false}, {5, 5, true}, {2, 2, true},
     {11, 13}, {}, 2500000, 4000000},
    {"LirraPlayer", 5, -1, -1, -1, false, {2, 2, true}, {0, 0, true},
     {2000000, 2000000, true}, {2000000, 2000000, true}, {1, 1, true}, {2, 2, true},
     {}, {9, 9, true}, 2000000, 2000000},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProfileCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ProfileCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. SettingsTest already brings the test base class, so
// TestWithParam would bring in a second one.
class ProfileRanges : public SettingsTest, public ::testing::WithParamInterface<ProfileCase> {};

// The ASSERT_TRUE below leaves only this helper, so after a failed lookup the caller still goes on
// to the remaining settings. The trace names the setting, since each call fails on the same lines.
void ExpectRange(CAppSettings& s, UINT id, const Range& want) {
  SCOPED_TRACE("setting " + std::to_string(id));
  SettingInfo info;
  ASSERT_TRUE(s.GetInfo(id, &info));
  // A null Values marks an answer given as Minimum to Maximum; a list answer would set the pointer
  // and Count instead.
  EXPECT_EQ(info.Values, nullptr);
  EXPECT_EQ(info.Minimum, want.min);
  EXPECT_EQ(info.Maximum, want.max);
  EXPECT_EQ(info.Fixed, want.fixed);
}

TEST_P(ProfileRanges, FollowTheProfileTheLinkAndTheAudio) {
  const ProfileCase& c = GetParam();
  // The link lowers the ceiling the rates are measured against. With 384000 of audio the custom
  // MPEG-2 peak may reach 9416000 normally, but only 4616000 over USB 1.1.
  host_.usb11 = c.usb11;
  // The profile goes in first because the choices of the settings stored after it depend on it,
  // and SetInt can refuse a value that is not on offer.
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, c.profile));
  // The test is for >= 0 because 0 is a real choice, constant control, and must be stored rather
  // than skipped.
  if (c.control >= 0) {
    ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, c.control));
  }
  if (c.audioFormat >= 0) {
    ASSERT_TRUE(store_.SetInt(SETTING_AUDIO_FORMAT, c.audioFormat));
  }
  // Sampling rate 1 is 44.1 kHz. In the one row that stores it the audio bit rate becomes fixed at
  // index 10, so 224000 is taken off instead of 384000, and the bit rate may reach 9576000.
  if (c.sampling >= 0) {
    ASSERT_TRUE(store_.SetInt(SETTING_SAMPLING_RATE, c.sampling));
  }

  ExpectRange(store_, SETTING_COMPRESSION, c.compression);
  ExpectRange(store_, SETTING_BITRATE_CONTROL, c.bitrateControl);
  // Under variable control the expected maximum equals the default peak, 7500000 for DVD. Under
  // constant control it is the ceiling less audio where no lower profile maximum applies: 9800000
  // - 384000 = 9416000.
  ExpectRange(store_, SETTING_BITRATE, c.bitrate);
  // Constant control leaves the peak no freedom: its range shrinks to the bit rate itself and is
  // fixed, as in {7500000, 7500000, true}.
  ExpectRange(store_, SETTING_PEAK_BITRATE, c.peak);
  ExpectRange(store_, SETTING_RESOLUTION_INDEX, c.resolution);
  ExpectRange(store_, SETTING_SAMPLING_RATE, c.sampleRate);
  SettingInfo info;
  ASSERT_TRUE(store_.GetInfo(SETTING_AUDIO_BITRATE, &info));
  // AC-3 offers indices 11 and 13 (256 and 384 kbit/s) without 12, which a minimum and maximum
  // could not express.
  if (!c.audioBitrates.empty()) {
    ASSERT_NE(info.Values, nullptr);
    EXPECT_EQ(std::vector<int>(info.Values, info.Values + info.Count), c.audioBitrates);
  } else {
    ExpectRange(store_, SETTING_AUDIO_BITRATE, c.audioBitrate);
  }
  // Bit rates are typed in kbit/s; the margin is the profile's.
  ASSERT_TRUE(store_.GetInfo(SETTING_BITRATE, &info));
  EXPECT_EQ(info.Scale, 1000);
  // The expected margin comes from the profile table itself, so this checks that the value is
  // passed through, not what it is.
  EXPECT_EQ(info.Margin, ProfileRow(c.profile).VbrMargin);
  // The fallback of 0 matches no expected default, so a setting that yields no value fails here
  // instead of passing unnoticed.
  EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), c.bitrateDefault);
  EXPECT_EQ(store_.GetIntOr(SETTING_PEAK_BITRATE, 0), c.peakDefault);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryProfile, ProfileRanges, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The resolution shown for each profile's default index under 525 and 625 lines, by the
// analog standard of a live source.
TEST_F(SettingsTest, ResolutionTextFollowsTheLineStandard) {
  struct Case {
    int profile;
    std::int32_t standard;
    const char* text;
  };
  const Case cases[] = {
      {0, 1, "352 x 240"},   {0, 16, "352 x 288"},   {1, 1, "720 x 480"},
      {1, 16, "720 x 576"},  {3, 2, "480 x 480"},    {3, 65536, "480 x 576"},
      {4, 4, "720 x 480"},   {4, 1048576, "720 x 576"},
      // PAL-M is a 525-line standard, as the driver sets the encoder; PAL-60 counts as 625.
      {4, 512, "720 x 480"}, {2, 512, "352 x 240"},  {4, 2048, "720 x 576"},
  };
  // A standard missing from a non-empty list is refused by SetInt, so a new row in the table above
  // needs its standard added here too.
  SupportedStandards = {1, 2, 4, 16, 512, 2048, 65536, 1048576};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.profile) + " / " + std::to_string(c.standard));
    ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, c.profile));
    ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, c.standard));
    // No resolution index is stored, so this is the profile's default one: index 5 for DVD gives
    // 720 x 480 or 720 x 576 depending on the standard alone.
    EXPECT_EQ(store_.DescribeValue(SETTING_RESOLUTION_INDEX), c.text);
    // The packed size of 406 reads as the same size.
    EXPECT_EQ(store_.DescribeValue(SETTING_RESOLUTION), c.text);
  }
  // The indices run from 0 to 5, so 6 and -1 lie just past either end. They must give the
  // placeholder text rather than read outside the list.
  EXPECT_EQ(store_.Describe(SETTING_RESOLUTION_INDEX, 6), "??? x ???");
  EXPECT_EQ(store_.Describe(SETTING_RESOLUTION_INDEX, -1), "??? x ???");
  EXPECT_EQ(store_.Describe(SETTING_RESOLUTION, 0), "??? x ???");
  // The list is not held in the store, and AnalogStandardChoices begins by expecting it to be
  // empty.
  SupportedStandards.clear();
}

TEST(LineStandards, PalMHas525LinesAndNoStandardIsInBothGroups) {
  const Resolution* list = nullptr;
  int count = 0;
  ASSERT_TRUE(GetResolutionList(512, 2, &list, &count));
  EXPECT_EQ(list[0].Height, 480u);
  // Visits all 32 single-bit values. Shifting the top bit out of an unsigned integer gives 0,
  // which ends the loop.
  for (std::uint32_t bit = 1; bit != 0; bit <<= 1) {
    SCOPED_TRACE(bit);
    EXPECT_FALSE(Is525LineStandard(bit) && Is625LineStandard(bit));
    const bool named = *StandardName(bit) != '\0';
    // Together with the check above, this puts a named standard in exactly one group and an
    // unnamed bit in neither. A standard added to the names but to no group fails here.
    EXPECT_EQ(named, Is525LineStandard(bit) || Is625LineStandard(bit));
  }
  // Zero, the value behind "Autodetect", is not reached by the loop and needs its own check.
  EXPECT_FALSE(Is525LineStandard(0) || Is625LineStandard(0));
}

TEST_F(SettingsTest, DisplayTexts) {
  struct Case {
    UINT id;
    int value;
    const char* text;
  };
  // Describe formats the value it is given, so the rows can include values no setting would
  // accept. Any nonzero switch reads "Yes", unknown choices and combined standards such as 3 give
  // empty text, and rates lose their fraction towards zero: 9416999 becomes 9416 and -1500 becomes
  // -1, not -2.
  const Case cases[] = {
      {SETTING_DURATION_LIMIT, 1, "Yes"},   {SETTING_USE_VMR9, 0, "No"},
      {SETTING_POLL_DV, 7, "Yes"},          {SETTING_ANALOG_STANDARD, 0, "Autodetect"},
      {SETTING_DV_STANDARD, 16, "PAL-B"},   {SETTING_STANDARD, 512, "PAL-M"},
      {SETTING_STANDARD, 1048576, "PAL-N Combo"}, {SETTING_STANDARD, 8, ""},
      {SETTING_STANDARD, 3, ""},            {SETTING_PROFILE, 5, "Lirra Player"},
      {SETTING_PROFILE, 6, ""},             {SETTING_PROFILE, 2, "Video CD (VCD)"},
      {SETTING_COMPRESSION, 2, "MPEG-2"},   {SETTING_COMPRESSION, 0, ""},
      {SETTING_BITRATE_CONTROL, 1, "Variable"}, {SETTING_BITRATE_CONTROL, 2, ""},
      {SETTING_BITRATE, 9416999, "9416"},   {SETTING_PEAK_BITRATE, -1500, "-1"},
      {SETTING_AUDIO_FORMAT, 2, "AC3"},     {SETTING_AUDIO_FORMAT, 4, ""},
      {SETTING_SAMPLING_RATE, 1, "44.1 KHz"}, {SETTING_SAMPLING_RATE, -1, ""},
      {SETTING_AUDIO_BITRATE, 13, "384"},   {SETTING_AUDIO_BITRATE, 5, "96"},
      {SETTING_AUDIO_BITRATE, 4, ""},       {SETTING_AUDIO_BITRATE, 14, ""},
      {SETTING_CLOSED_GOP, 15, "15"},       {SETTING_TAPE_POLL_INTERVAL, 500, "500"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store_.Describe(c.id, c.value), c.text) << c.id << " " << c.value;
  }
}

// "Autodetect" stays a choice of its own; while the device reports no standards nothing is
// known about them, and a stored standard keeps reading as it is.
TEST_F(SettingsTest, AnalogStandardChoices) {
  ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, 16));
  // The null pointer asks only whether there is an answer, without receiving it.
  EXPECT_FALSE(store_.GetInfo(SETTING_ANALOG_STANDARD, nullptr));
  EXPECT_EQ(store_.GetIntOr(SETTING_ANALOG_STANDARD, -1), 16);
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, -1), 16);

  SupportedStandards = {1, 16};
  SettingInfo info;
  ASSERT_TRUE(store_.GetInfo(SETTING_ANALOG_STANDARD, &info));
  EXPECT_EQ(std::vector<int>(info.Values, info.Values + info.Count), (std::vector<int>{0, 1, 16}));
  EXPECT_FALSE(info.Fixed);
  // The list handed out stays in place while the standards do not change.
  SettingInfo again;
  ASSERT_TRUE(store_.GetInfo(SETTING_ANALOG_STANDARD, &again));
  // Compares the addresses, not the contents: a caller may keep Values across a second query.
  EXPECT_EQ(again.Values, info.Values);
  ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, 0));
  EXPECT_FALSE(store_.SetInt(SETTING_ANALOG_STANDARD, 4));
  // With 0 stored, SETTING_STANDARD still yields a real standard, here 1, and the refused 4 has
  // left no trace.
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, -1), 1);
  SupportedStandards = {1, 16, 512};
  // The choices must follow the changed list at once; an answer kept from the earlier {1, 16}
  // would refuse 512.
  ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, 512));
  // Without a device's decoder the list is emptied and nothing is offered.
  EXPECT_FALSE(LoadSupportedStandards(nullptr));
  EXPECT_TRUE(SupportedStandards.empty());
  // Not even 0 is left, so an empty list of standards differs from a list holding only
  // "Autodetect".
  EXPECT_TRUE(AnalogStandardChoices().empty());
}

}  // namespace
