// The settings store in memory: parsing, ranges, defaults, per-profile keys and copies.
#include <climits>

#include "platform/ui/afxwin.h"
#include "platform/ui/test.h"
#include "settings_fixture.h"
#include "workbench/capture_profiles.h"

namespace {

// Stores a raw text under an id's key, as a registry value would bring it.
void Store(CAppSettings& s, UINT id, const char* text) { ASSERT_TRUE(s.SetString(id, text)); }

// The texts go in through SetString, which takes them unparsed, so parsing and range checks happen
// when GetInt reads. An id with a default still succeeds on bad text; SETTING_PREVIEW has neither
// default nor range, so it shows the bare parser: saturation at both ends and failure on letters.
TEST_F(SettingsTest, StoredTextsReadAsNumbersOrAsTheDefault) {
  struct Case {
    UINT id;
    const char* text;
    // What GetInt must return; true also when the default stands in for a missing or unusable
    // text.
    bool found;
    int value;
  };
  const Case cases[] = {
      {SETTING_DURATION_SECONDS, nullptr, true, 60},  // nothing stored: the default
      {SETTING_DURATION_LIMIT, "0", true, 0},
      {SETTING_DURATION_LIMIT, "1", true, 1},
      {SETTING_DURATION_LIMIT, "yes", true, 0},     // letters: the default
      {SETTING_DURATION_LIMIT, "7", true, 0},       // outside 0..1: the default
      {SETTING_TAPE_POLL_INTERVAL, "  250ms", true, 250},  // leading number
      {SETTING_TAPE_POLL_INTERVAL, "00", true, 500},       // 0 that is not "0"
      {SETTING_PREVIEW, "-12", true, -12},                 // no range: any integer
      {SETTING_PREVIEW, "+12", true, 12},
      {SETTING_PREVIEW, "99999999999999999999", true, INT_MAX},  // saturates
      {SETTING_PREVIEW, "-99999999999999999999", true, INT_MIN},
      {SETTING_PREVIEW, "2147483648", true, INT_MAX},
      {SETTING_PREVIEW, "abc", false, 0},  // no default
      {SETTING_PREVIEW, nullptr, false, 0},
      {SETTING_POLL_DV, "100000000000", true, 1},  // saturated, outside 0..1: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.id) + " = " + (c.text ? c.text : "(none)"));
    // A new store for each case, so no text from an earlier case can shift a range or a default.
    CAppSettings s;
    // A null text leaves the key absent, which is a different case from storing an empty text.
    if (c.text) Store(s, c.id, c.text);
    // No case expects 12345, so a GetInt that returned true without writing the value would be
    // caught.
    int value = 12345;
    EXPECT_EQ(s.GetInt(c.id, &value), c.found);
    if (c.found) {
      EXPECT_EQ(value, c.value);
    }
  }
}

TEST_F(SettingsTest, SetIntChecksTheRange) {
  std::string error;
  EXPECT_TRUE(store_.SetInt(SETTING_DURATION_LIMIT, 1, &error));
  EXPECT_EQ(*store_.Find(SETTING_DURATION_LIMIT), "1");
  // A refused write must leave the earlier text in place, which is why "1" is checked again
  // afterwards.
  EXPECT_FALSE(store_.SetInt(SETTING_DURATION_LIMIT, 2, &error));
  EXPECT_EQ(error, "Value is outside the valid range");
  EXPECT_EQ(*store_.Find(SETTING_DURATION_LIMIT), "1");
  // The error string is optional, and an id without a range takes negative numbers too.
  EXPECT_TRUE(store_.SetInt(SETTING_PREVIEW, -40));
  EXPECT_EQ(*store_.Find(SETTING_PREVIEW), "-40");
}

// The range is worked out at each read from the current limit switch, not fixed when the text is
// stored. The same stored "600" therefore reads as the default 60 with the switch at 0 and as 600
// with it at 1.
TEST_F(SettingsTest, DurationRangeFollowsTheLimitSwitch) {
  Store(store_, SETTING_DURATION_SECONDS, "600");
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_LIMIT, 0));
  EXPECT_EQ(store_.GetIntOr(SETTING_DURATION_SECONDS, 0), 60);
  EXPECT_FALSE(store_.SetInt(SETTING_DURATION_SECONDS, 600));
  EXPECT_TRUE(store_.SetInt(SETTING_DURATION_SECONDS, 36000));
  // Stored as text because SetInt refuses 600 while the switch is still 0. Turning the switch on
  // afterwards does not touch this text, it only makes it valid.
  Store(store_, SETTING_DURATION_SECONDS, "600");
  ASSERT_TRUE(store_.SetInt(SETTING_DURATION_LIMIT, 1));
  EXPECT_EQ(store_.GetIntOr(SETTING_DURATION_SECONDS, 0), 600);
}

// Ids 400 to 499 are moved up by 100 times the profile: SETTING_BITRATE is 402, so profile 1 keeps
// it under 502 and profile 2 under 602. Switching profiles selects another set of keys and copies
// nothing between them.
TEST_F(SettingsTest, EncoderValuesLiveUnderTheCurrentProfile) {
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, 0));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE, 6000000));
  EXPECT_EQ(*store_.FindKey(502), "6000000");
  EXPECT_EQ(store_.FindKey(402), nullptr);

  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 2));
  // Key 602 is still empty here, so the default is read although 502 holds 6,000,000.
  EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), 1150000);  // the VCD default
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE, 1300000));
  EXPECT_EQ(*store_.FindKey(602), "1300000");
  EXPECT_EQ(*store_.FindKey(502), "6000000");

  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));
  EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), 6000000);
  // A profile outside 0..5 reads as the default profile 1.
  Store(store_, SETTING_PROFILE, "9");
  // The key follows the profile as it is read, not its raw text: 9 would give 402 + 900 = 1302,
  // while the default 1 gives 502.
  EXPECT_EQ(store_.KeyOf(SETTING_BITRATE), 502u);
  // Ids outside 400..499 keep their own key.
  EXPECT_EQ(store_.KeyOf(SETTING_PROFILE), 304u);
  EXPECT_EQ(store_.KeyOf(SETTING_POLL_DV), 50001u);
}

TEST_F(SettingsTest, ProfileDefaults) {
  struct Case {
    int profile;
    // The bitrate and peak columns are in bits per second. The audioRate column is an index, where
    // 10 means 224 kbit/s and 13 means 384 kbit/s.
    int compression, control, bitrate, peak, resolution, audio, sampling, audioRate;
  };
  // Under variable control the DVD and MPEG-2 bit rates lie one margin below the peak.
  const Case cases[] = {
      {0, 1, 0, 1150000, 1150000, 0, 0, 2, 10},
      {1, 2, 1, 6500000, 8000000, 5, 0, 2, 13},
      {2, 1, 0, 1150000, 1150000, 0, 0, 1, 10},
      {3, 2, 1, 1500000, 2000000, 1, 0, 1, 10},
      {4, 2, 1, 6000000, 7500000, 5, 2, 2, 13},
      {5, 2, 0, 2000000, 2000000, 1, 0, 2, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("profile " + std::to_string(c.profile));
    CAppSettings s;
    // Nothing but the profile is stored, so the values below are all defaults. Profile 1, for
    // example, has variable control and a peak of 8,000,000; less the margin of 1,500,000 that
    // gives 6,500,000.
    ASSERT_TRUE(s.SetInt(SETTING_PROFILE, c.profile));
    EXPECT_EQ(s.GetIntOr(SETTING_COMPRESSION, -1), c.compression);
    EXPECT_EQ(s.GetIntOr(SETTING_BITRATE_CONTROL, -1), c.control);
    EXPECT_EQ(s.GetIntOr(SETTING_BITRATE, -1), c.bitrate);
    EXPECT_EQ(s.GetIntOr(SETTING_PEAK_BITRATE, -1), c.peak);
    EXPECT_EQ(s.GetIntOr(SETTING_RESOLUTION_INDEX, -1), c.resolution);
    EXPECT_EQ(s.GetIntOr(SETTING_AUDIO_FORMAT, -1), c.audio);
    EXPECT_EQ(s.GetIntOr(SETTING_SAMPLING_RATE, -1), c.sampling);
    EXPECT_EQ(s.GetIntOr(SETTING_AUDIO_BITRATE, -1), c.audioRate);
    EXPECT_EQ(s.GetIntOr(SETTING_CLOSED_GOP, -1), 0);
  }
}

TEST_F(SettingsTest, OtherDefaults) {
  struct Case {
    UINT id;
    int value;
  };
  const Case cases[] = {
      {SETTING_PREVIEW_WIDTH, 600}, {SETTING_PREVIEW_HEIGHT, 450}, {SETTING_DURATION_LIMIT, 0},
      {SETTING_DURATION_SECONDS, 60}, {SETTING_DV_TYPE2, 1},       {SETTING_ANALOG_STANDARD, 0},
      {SETTING_DV_STANDARD, 0},     {SETTING_PROFILE, 1},          {SETTING_SOURCE_IS_VCR, 0},
      {SETTING_POLL_ANALOG, 1},     {SETTING_POLL_DV, 1},          {SETTING_TAPE_POLL_INTERVAL, 500},
      {SETTING_USE_VMR9, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(store_.GetIntOr(c.id, -1), c.value) << c.id;
  // These ids have no default, so reading them from an empty store fails. GetInt accepts a null
  // pointer when only the answer matters.
  for (UINT id : {100u, 107u, 108u, 109u, 110u, 111u, 112u, 113u, 303u, 305u, 410u, 12345u})
    EXPECT_FALSE(store_.GetInt(id, nullptr)) << id;
  std::string text;
  EXPECT_FALSE(store_.GetString(SETTING_MPEG_FILE, &text));
  EXPECT_EQ(store_.GetStringOr(SETTING_MPEG_FILE, "C:\\capture.mpg"), "C:\\capture.mpg");
}

// Defaults are computed from the other settings and the device, then held within the limits. For
// variable DVD over USB 1.1 that is 4,000,000 - 1,500,000 = 2,500,000. With the peak at 2,000,000
// the same sum gives 500,000, which is raised to the minimum of 2,000,000.
TEST_F(SettingsTest, DefaultsStayInsideTheEncoderLimits) {
  struct Case {
    const char* what;
    bool usb11;
    int profile;
    int control;     // -1: the profile's default
    int peak;        // -1: none stored
    int sampling;    // -1: the profile's default
    int bitrate, peakRead, audioRate;
  };
  const Case cases[] = {
      // USB 1.1, constant control: average and peak at the ceiling 5,000,000 - 384,000.
      {"DVD over USB 1.1, constant", true, 4, 0, -1, -1, 4616000, 4616000, 13},
      {"MPEG-2 over USB 1.1, constant", true, 1, 0, -1, -1, 4616000, 4616000, 13},
      // USB 1.1, variable control: the peak default 4,000,000 and the average a margin below.
      {"DVD over USB 1.1, variable", true, 4, 1, -1, -1, 2500000, 4000000, 13},
      // The peak lowered to the profile minimum: the average cannot go below the minimum.
      {"MPEG-2, variable, low peak", false, 1, 1, 2000000, -1, 2000000, 2000000, 13},
      // 44.1 kHz allows only index 10 (224 kbit/s).
      {"MPEG-2 at 44.1 kHz", false, 1, 0, -1, 1, 8000000, 8000000, 10},
      // USB 2.0, constant DVD: the profile default is below the ceiling and stays.
      {"DVD over USB 2.0, constant", false, 4, 0, -1, -1, 7500000, 7500000, 13},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's host is shared by the cases, so the flag has to be set in each round or the
    // previous case's device would carry over.
    host_.usb11 = c.usb11;
    CAppSettings s;
    // The profile goes first because the encoder values that follow are stored under the profile
    // current at that moment.
    ASSERT_TRUE(s.SetInt(SETTING_PROFILE, c.profile));
    if (c.control >= 0) {
      ASSERT_TRUE(s.SetInt(SETTING_BITRATE_CONTROL, c.control));
    }
    if (c.peak >= 0) {
      ASSERT_TRUE(s.SetInt(SETTING_PEAK_BITRATE, c.peak));
    }
    if (c.sampling >= 0) {
      ASSERT_TRUE(s.SetInt(SETTING_SAMPLING_RATE, c.sampling));
    }
    int bitrate = s.GetIntOr(SETTING_BITRATE, -1), peak = s.GetIntOr(SETTING_PEAK_BITRATE, -1);
    EXPECT_EQ(bitrate, c.bitrate);
    EXPECT_EQ(peak, c.peakRead);
    EXPECT_LE(bitrate, peak);
    EXPECT_EQ(s.GetIntOr(SETTING_AUDIO_BITRATE, -1), c.audioRate);
    // Every default the store delivers is one it would accept back.
    for (UINT id = 400; id <= 409; ++id) {
      int value = 0;
      // The resolution is left out because it is a height and width packed into one number, worked
      // out from other settings. Ids that yield no value have nothing to write back.
      if (id == SETTING_RESOLUTION || !s.GetInt(id, &value)) continue;
      // Writing to a copy keeps s as it was; a value stored in s could change the ranges and
      // defaults of the ids still to come.
      CAppSettings probe(s);
      EXPECT_TRUE(probe.SetInt(id, value)) << id << " = " << value;
    }
  }
}

// The ceiling is a total for video and audio, less the audio rate: 9,800,000 - 384,000 = 9,416,000
// for audio format 0, 9,780,000 - 384,000 = 9,396,000 for format 2, and 5,000,000 - 384,000 =
// 4,616,000 over USB 1.1.
TEST_F(SettingsTest, BitRateCeilings) {
  struct Case {
    bool usb11;
    int audioFormat;
    int maximum;
  };
  // DVD, constant control, 384 kbit/s audio.
  const Case cases[] = {{false, 0, 9416000}, {false, 2, 9396000}, {true, 0, 4616000}};
  for (const Case& c : cases) {
    host_.usb11 = c.usb11;
    CAppSettings s;
    ASSERT_TRUE(s.SetInt(SETTING_PROFILE, 4));
    // Constant control takes the peak out of the picture; under variable control the bit rate is
    // also bound by the peak.
    ASSERT_TRUE(s.SetInt(SETTING_BITRATE_CONTROL, 0));
    ASSERT_TRUE(s.SetInt(SETTING_AUDIO_FORMAT, c.audioFormat));
    ASSERT_TRUE(s.SetInt(SETTING_AUDIO_BITRATE, 13));
    SettingInfo info;
    ASSERT_TRUE(s.GetInfo(SETTING_BITRATE, &info));
    EXPECT_EQ(info.Minimum, 2000000);
    EXPECT_EQ(info.Maximum, c.maximum);
    EXPECT_EQ(info.Scale, 1000);
    EXPECT_EQ(info.Margin, 1500000);
    EXPECT_FALSE(info.Fixed);
  }
  // SVCD's maximum is never capped.
  CAppSettings s;
  // The host still reports USB 1.1 from the last case above, and the SVCD maximum is the same
  // regardless.
  ASSERT_TRUE(s.SetInt(SETTING_PROFILE, 3));
  ASSERT_TRUE(s.SetInt(SETTING_BITRATE_CONTROL, 0));
  SettingInfo info;
  ASSERT_TRUE(s.GetInfo(SETTING_BITRATE, &info));
  EXPECT_EQ(info.Maximum, 2789000);
}

TEST_F(SettingsTest, AudioRatesFollowSamplingAndFormat) {
  SettingInfo info;
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_SAMPLING_RATE, 1));
  ASSERT_TRUE(store_.GetInfo(SETTING_AUDIO_BITRATE, &info));
  EXPECT_EQ(info.Minimum, 10);
  EXPECT_EQ(info.Maximum, 10);
  // Fixed is set when a single value is left to choose, here index 10 as both minimum and maximum.
  EXPECT_TRUE(info.Fixed);

  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 4));
  ASSERT_TRUE(store_.SetInt(SETTING_AUDIO_FORMAT, 2));
  ASSERT_TRUE(store_.SetInt(SETTING_SAMPLING_RATE, 2));
  ASSERT_TRUE(store_.GetInfo(SETTING_AUDIO_BITRATE, &info));
  // An assert, since the two entries of Values are read next and mean something only if Count
  // covers them.
  ASSERT_EQ(info.Count, 2);
  EXPECT_EQ(info.Values[0], 11);
  EXPECT_EQ(info.Values[1], 13);
  EXPECT_FALSE(info.Fixed);
  // Index 12 lies between 11 and 13 but is not in the list, so the check must go by the listed
  // values and not just by the bounds.
  EXPECT_FALSE(store_.SetInt(SETTING_AUDIO_BITRATE, 12));
  EXPECT_TRUE(store_.SetInt(SETTING_AUDIO_BITRATE, 11));
  // MPEG-1 offers only constant control.
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 0));
  ASSERT_TRUE(store_.GetInfo(SETTING_BITRATE_CONTROL, &info));
  EXPECT_EQ(info.Maximum, 0);
  EXPECT_TRUE(info.Fixed);
}

TEST_F(SettingsTest, UnderVariableControlTheBitRateStaysBelowThePeak) {
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE_CONTROL, 1));
  // The peak is raised first: 8,500,000 would lie above its default of 8,000,000.
  ASSERT_TRUE(store_.SetInt(SETTING_PEAK_BITRATE, 9000000));
  ASSERT_TRUE(store_.SetInt(SETTING_BITRATE, 8500000));
  ASSERT_TRUE(store_.SetInt(SETTING_PEAK_BITRATE, 7000000));
  // The stored 8,500,000 is above the peak now: the default, peak - margin.
  EXPECT_EQ(store_.GetIntOr(SETTING_BITRATE, 0), 5500000);
}

TEST_F(SettingsTest, WindowPositionsFollowTheScreen) {
  host_.screenWidth = 1280;
  ASSERT_TRUE(store_.SetInt(SETTING_PREVIEW_WIDTH, 800));
  SettingInfo info;
  ASSERT_TRUE(store_.GetInfo(SETTING_PREVIEW_LEFT, &info));
  EXPECT_EQ(info.Minimum, 0);
  // The largest left position keeps the whole window on screen: 1280 - 800 = 480. The default
  // centres it, at 480 / 2 = 240.
  EXPECT_EQ(info.Maximum, 480);
  EXPECT_EQ(store_.GetIntOr(SETTING_PREVIEW_LEFT, -1), 240);
  EXPECT_EQ(store_.GetIntOr(SETTING_PREVIEW_TOP, -1), (1024 - 450) / 2);

  // A screen narrower than the window: the default stays on screen.
  host_.screenWidth = 500;
  // Centring a width of 800, or even the default 600, on 500 would give a negative position, so
  // the result is held at 0.
  EXPECT_EQ(store_.GetIntOr(SETTING_PREVIEW_LEFT, -1), 0);

  ASSERT_TRUE(store_.GetInfo(SETTING_WINDOW_LEFT, &info));
  EXPECT_EQ(info.Maximum, 500 - 400);
  host_.hasMainWindow = false;
  // Without a main window there is no width to subtract, so the call fails instead of giving a
  // range.
  EXPECT_FALSE(store_.GetInfo(SETTING_WINDOW_LEFT, &info));
}

// A plain TEST, so the fixture installs no host and the store has to ask the window system itself.
TEST(SettingsWithoutHost, TheWindowSystemGivesTheScreen) {
  plat::ui::test::SetScreenSize(1024, 768);
  CAppSettings s;
  SettingInfo info;
  ASSERT_TRUE(s.GetInfo(SETTING_PREVIEW_WIDTH, &info));
  EXPECT_EQ(info.Maximum, GetSystemMetrics(SM_CXFULLSCREEN));
  EXPECT_EQ(s.GetIntOr(SETTING_PREVIEW_LEFT, -1), (1024 - 600) / 2);
  // The height comes from the metric and not from 768, because the full-screen client area can be
  // lower than the screen.
  EXPECT_EQ(s.GetIntOr(SETTING_PREVIEW_TOP, -1), (GetSystemMetrics(SM_CYFULLSCREEN) - 450) / 2);
  EXPECT_FALSE(s.SetInt(SETTING_PREVIEW_WIDTH, 1025));
  // No main window yet: its position has no range.
  EXPECT_FALSE(s.GetInfo(SETTING_WINDOW_LEFT, &info));
  // A USB 2.0 box: the DVD ceiling is the encoder's.
  ASSERT_TRUE(s.SetInt(SETTING_PROFILE, 4));
  ASSERT_TRUE(s.SetInt(SETTING_BITRATE_CONTROL, 0));
  ASSERT_TRUE(s.GetInfo(SETTING_BITRATE, &info));
  // No audio setting is stored, so profile 4's defaults count: format 2 with its total of
  // 9,780,000, and index 13, which is 384,000.
  EXPECT_EQ(info.Maximum, 9780000 - 384000);
}

TEST_F(SettingsTest, DerivedStandard) {
  // DV camera source: the DV standard.
  ASSERT_TRUE(store_.SetInt(SETTING_SOURCE_IS_DV, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_DV_STANDARD, 16));
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, 0), 16);
  // An analog source with "Autodetect": NTSC-M.
  ASSERT_TRUE(store_.SetInt(SETTING_SOURCE_IS_DV, 0));
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, 0), 1);
  // This list is a global, not part of the store. It decides which analog standards are accepted:
  // 64 is in it, 4 is not.
  SupportedStandards = {1, 16, 64};
  ASSERT_TRUE(store_.SetInt(SETTING_ANALOG_STANDARD, 64));
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, 0), 64);
  EXPECT_FALSE(store_.SetInt(SETTING_ANALOG_STANDARD, 4));
  // A file played out through the device: the decoder's format, NTSC-M when it cannot tell.
  host_.fileToDevice = true;
  // Playing a file out takes precedence over the stored analog standard 64.
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, 0), 16);
  host_.tvFormatResult = E_FAIL;
  // The fake host still writes 16 when it returns E_FAIL, so reading 1 here proves that the result
  // code decides and not the written value.
  EXPECT_EQ(store_.GetIntOr(SETTING_STANDARD, 0), 1);
  // The fixture does not reset this global, so it is emptied here for the tests that follow.
  SupportedStandards.clear();
}

TEST_F(SettingsTest, DerivedResolution) {
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 1));  // MPEG-2, index 5: 720 wide
  // The height is in the upper 16 bits and the width in the lower: 480 * 65536 + 720 = 31458000.
  // The standard supplies the height, 480 lines for 1 and 576 for 16.
  EXPECT_EQ(store_.GetIntOr(SETTING_RESOLUTION, 0), (480 << 16) | 720);
  ASSERT_TRUE(store_.SetInt(SETTING_SOURCE_IS_DV, 1));
  ASSERT_TRUE(store_.SetInt(SETTING_DV_STANDARD, 16));
  EXPECT_EQ(store_.GetIntOr(SETTING_RESOLUTION, 0), (576 << 16) | 720);
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 0));  // MPEG-1
  EXPECT_EQ(store_.GetIntOr(SETTING_RESOLUTION, 0), (288 << 16) | 352);
  ASSERT_TRUE(store_.SetInt(SETTING_PROFILE, 3));  // SVCD, index 1
  EXPECT_EQ(store_.GetIntOr(SETTING_RESOLUTION, 0), (576 << 16) | 480);

  const Resolution* list = nullptr;
  int count = 0;
  // The arguments are a standard and a compression. The standards 0 and 8 have no list, and
  // neither does compression 3.
  EXPECT_FALSE(GetResolutionList(0, 2, &list, &count));
  EXPECT_FALSE(GetResolutionList(8, 2, &list, &count));
  EXPECT_FALSE(GetResolutionList(1, 3, &list, &count));
  ASSERT_TRUE(GetResolutionList(1048576, 2, &list, &count));
  EXPECT_EQ(count, 6);
  EXPECT_EQ(list[0].Height, 576u);
}

// The limit is tested at its edge: a path of exactly kMaxSettingPath characters is kept, and one
// more character is refused with the old path left in place.
TEST_F(SettingsTest, PathSettingsHoldAtMost259Characters) {
  const std::string fits(kMaxSettingPath, 'p'), tooLong(kMaxSettingPath + 1, 'p');
  EXPECT_TRUE(store_.SetString(SETTING_MPEG_FILE, fits.c_str()));
  EXPECT_EQ(store_.GetStringOr(SETTING_MPEG_FILE), fits);
  EXPECT_FALSE(store_.SetString(SETTING_MPEG_FILE, tooLong.c_str()));
  EXPECT_EQ(store_.GetStringOr(SETTING_MPEG_FILE), fits);
  // A long text that came in from outside reads as no path.
  store_.SetKey(SETTING_DV_FILE, tooLong);
  std::string text = "unchanged";
  // SetKey bypasses the length check, so GetString checks again on reading. On failure it leaves
  // the caller's string alone.
  EXPECT_FALSE(store_.GetString(SETTING_DV_FILE, &text));
  EXPECT_EQ(text, "unchanged");
  EXPECT_EQ(store_.GetStringOr(SETTING_DV_FILE, "C:\\dv.avi"), "C:\\dv.avi");
  // Labels are no paths.
  EXPECT_TRUE(store_.SetString(SETTING_LAST_SOURCE, tooLong.c_str()));
}

// Find hands out a pointer into the store, so callers rely on entries not moving while others are
// added or removed. A container that relocates its elements as it grows would break them.
TEST_F(SettingsTest, StoredTextsStayPutWhileOtherKeysComeAndGo) {
  ASSERT_TRUE(store_.SetString(SETTING_MPEG_FILE, "C:\\capture\\clip.mpg"));
  const std::string* path = store_.Find(SETTING_MPEG_FILE);
  const char* chars = path->c_str();
  // Keys from 1000 up stay clear of the per-profile keys, whose highest is 499 + 500 = 999.
  for (UINT key = 1000; key < 21000; ++key) store_.SetKey(key, std::to_string(key));
  for (UINT key = 1000; key < 11000; ++key) store_.RemoveSetting(key);
  // Both the string object and its characters must stay at the same address.
  EXPECT_EQ(store_.Find(SETTING_MPEG_FILE), path);
  EXPECT_EQ(path->c_str(), chars);
  EXPECT_STREQ(chars, "C:\\capture\\clip.mpg");
}

// The two stores are filled in opposite order, so equality must not depend on the order of
// insertion.
TEST_F(SettingsTest, CopiesCompareByKeyAndExactText) {
  CAppSettings a, b;
  a.SetKey(304, "2");
  a.SetKey(111, "C:\\Clip.mpg");
  b.SetKey(111, "C:\\Clip.mpg");
  b.SetKey(304, "2");
  EXPECT_TRUE(a.Equals(b));
  b.SetKey(111, "C:\\clip.mpg");
  EXPECT_FALSE(a.Equals(b));
  // The path is made equal again first, so that only the extra key 105 can cause the next
  // difference.
  b.SetKey(111, "C:\\Clip.mpg");
  b.SetKey(105, "0");
  EXPECT_FALSE(a.Equals(b));

  CAppSettings copy(a);
  EXPECT_TRUE(copy.Equals(a));
  // Changing the copy must not reach the original; the two share no texts.
  copy.SetKey(304, "3");
  EXPECT_EQ(*a.FindKey(304), "2");
  copy = b;
  EXPECT_TRUE(copy.Equals(b));
  EXPECT_TRUE(store_.RemoveSetting(SETTING_PROFILE) == false);
  // The limit switch is key 105, which came over from b, so the count falls from 3 to 2.
  EXPECT_TRUE(copy.RemoveSetting(SETTING_DURATION_LIMIT));
  EXPECT_EQ(copy.Count(), 2u);
}

// The base class stores and parses but knows no limits: 7 is accepted where CAppSettings allows 0
// to 1, an empty key gives no value, and SETTING_BITRATE keeps its own key 402 with no profile
// added.
TEST_F(SettingsTest, BaseStoreHasNoRangesNorDefaults) {
  CSettingsBase base;
  EXPECT_FALSE(base.GetInt(SETTING_DURATION_LIMIT, nullptr));
  EXPECT_TRUE(base.SetInt(SETTING_DURATION_LIMIT, 7));
  EXPECT_EQ(base.GetIntOr(SETTING_DURATION_LIMIT, 0), 7);
  EXPECT_EQ(base.KeyOf(SETTING_BITRATE), 402u);
  EXPECT_EQ(base.DescribeValue(SETTING_DURATION_LIMIT), "7");
}

}  // namespace
