// The encoder page's items and rules without windows: value texts, typed numbers, which item
// may be edited, the resolutions of each stream type and standard, the compression defaults
// and the record the page writes.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "filters/encoder_items.h"
#include "platform/ks/ks.h"

namespace {

using namespace fenmoraif;

// The rules with the page's window hooks recorded.
class Items : public CEncoderItems {
 public:
  Items() { BuildItems(); }
  ~Items() = default;
  int dirtyCalls = 0;
  // The pointers are the items' own rows, not copies, so a test compares them with Item(id) to
  // learn which row was repainted.
  std::vector<CPropertyItem*> redrawn;
  int refreshes = 0;

  std::string Text(int id) const {
    char text[64];
    Item(id)->GetValueText(text, sizeof text);
    return text;
  }
  // A change as the editor makes it: the value, then the owner told.
  void Change(int id, LONG value) {
    // The value goes in before the owner is told, so the owner's rules see the new value. Tests
    // that call SetValue alone skip this notice, and so set up a state without pulling in any
    // defaults.
    Item(id)->SetValue(value);
    OnItemChanged(Item(id));
  }
  std::vector<int> AllowedResolutions() const {
    std::vector<int> out;
    // Probes one index below the table and one past its end as well, so a rule that let an
    // out-of-range index through would show up as an extra entry in the result.
    for (int i = -1; i <= kResolutionCount; ++i)
      if (IsValueAllowed(ResolutionItem(), i)) out.push_back(i);
    return out;
  }

 protected:
  // Only calls that mark the page dirty are counted; clearing the flag leaves the count alone.
  void SetDirty(bool dirty) override { dirtyCalls += dirty ? 1 : 0; }
  void RedrawRow(CPropertyItem* item) override { redrawn.push_back(item); }
  void RefreshRows() override { ++refreshes; }
};

EncoderConfig Mpeg1Ntsc() {
  // Value initialisation zeroes the fields not set below, among them VBR, the peak rate and the
  // closed GOP rate. The sample rate index 0 differs from the MPEG-2 default of 2, so a switch of
  // stream type visibly replaces it.
  EncoderConfig c{};
  c.StreamType = 1;
  c.BitRate = 1100000;
  c.Width = 352;
  c.Height = 240;
  c.SampleRateIndex = 0;
  c.AudioBitRateIndex = 9;
  return c;
}

TEST(EncoderItems, ValueTextsFollowTheItemsNamesAndShowNothingForAnUnnamedValue) {
  struct Case {
    int id;
    LONG value;
    const char* text;
  };
  // Named values sit next to unnamed neighbours: audio bit rates 5 and 13 have texts while 4 and
  // 14 give an empty one. A plain number such as the closed GOP rate has no names to miss and
  // prints as it is, sign included.
  const Case cases[] = {
      {ITEM_STANDARD, KS_AnalogVideo_PAL_B, "PAL"}, {ITEM_STANDARD, KS_AnalogVideo_NTSC_M, "NTSC"},
      {ITEM_STANDARD, KS_AnalogVideo_SECAM_L, ""},  {ITEM_COMPRESSION, 1, "MPEG1"},
      {ITEM_COMPRESSION, 2, "MPEG2"},               {ITEM_COMPRESSION, 3, ""},
      {ITEM_BITRATE_CONTROL, 1, "VBR"},             {ITEM_BITRATE, 7500000, "7500000"},
      {ITEM_CLOSED_GOP, -3, "-3"},                  {ITEM_AUDIO_FORMAT, 2, "AC3"},
      {ITEM_AUDIO_FORMAT, 1, ""},                   {ITEM_SAMPLE_RATE, 1, "44.1 KHz"},
      {ITEM_AUDIO_BITRATE, 4, ""},                  {ITEM_AUDIO_BITRATE, 5, "96 Kb"},
      {ITEM_AUDIO_BITRATE, 13, "384 Kb"},           {ITEM_AUDIO_BITRATE, 14, ""},
  };
  Items items;
  for (const Case& c : cases) {
    // One Items object serves all the cases, because each case sets its item before reading it.
    items.Item(c.id)->SetValue(c.value);
    EXPECT_EQ(items.Text(c.id), c.text) << items.Item(c.id)->GetName() << " " << c.value;
  }
  EXPECT_STREQ(items.Item(ITEM_AUDIO_BITRATE)->GetName(), "Bit rate");
  EXPECT_STREQ(items.Item(ITEM_CLOSED_GOP)->GetName(), "Closed GOP rate");
  // A short buffer gets what fits, terminated.
  char small[4] = {'x', 'x', 'x', 'x'};
  // The item still holds 7500000 from the table above. Four bytes leave room for three digits and
  // the terminator, hence "750"; the buffer starts full of 'x' so that a missing terminator would
  // be noticed.
  items.Item(ITEM_BITRATE)->GetValueText(small, sizeof small);
  EXPECT_STREQ(small, "750");
}

TEST(EncoderItems, ATypedNumberIsReadOnlyWhenItStartsWithDigitsAndFitsThirtyTwoBits) {
  struct Case {
    const char* text;
    bool ok;
    LONG value;
  };
  // Leading blanks and a sign are accepted and text after the digits is dropped, so "  12abc"
  // gives 12. Both 32-bit limits pass, 2147483648 is one too many, and the row of nines overflows
  // 64 bits too.
  const Case cases[] = {
      {"7500000", true, 7500000},      {"  12abc", true, 12},        {"-40", true, -40},
      {"+5", true, 5},                 {"abc", false, 0},            {"", false, 0},
      {"-", false, 0},                 {" x12", false, 0},           {"2147483647", true, INT32_MAX},
      {"2147483648", false, 0},        {"-2147483648", true, INT32_MIN},
      {"999999999999999999999999999999999999999999999999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    LONG value = 77;
    EXPECT_EQ(ParseLeadingNumber(c.text, &value), c.ok) << c.text;
    // The value is checked only on success; what a failed parse leaves in it is not pinned down
    // here.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(EncoderItems, OnlyTheSettingsThatMeanSomethingUnderTheCompressionMayBeEdited) {
  struct Case {
    LONG compression;
    LONG vbr;
    bool control;  // "Bit rate control"
    bool peak;
    bool others;
  };
  // The peak needs both MPEG-2 and VBR: compression 2 with vbr 0 keeps the control editable but
  // greys the peak. An unknown compression such as 3 greys everything, even with vbr set.
  const Case cases[] = {
      {0, 0, false, false, false}, {3, 1, false, false, false}, {1, 0, false, false, true},
      {2, 1, true, true, true},    {2, 0, true, false, true},
  };
  for (const Case& c : cases) {
    Items items;
    // Set directly rather than through Change, which for MPEG-2 would bring in the VBR default as
    // well.
    items.Item(ITEM_COMPRESSION)->SetValue(c.compression);
    items.Item(ITEM_BITRATE_CONTROL)->SetValue(c.vbr);
    SCOPED_TRACE(testing::Message() << "compression " << c.compression << " vbr " << c.vbr);
    EXPECT_FALSE(items.Item(ITEM_STANDARD)->IsEnabled());
    EXPECT_EQ(items.Item(ITEM_BITRATE_CONTROL)->IsEnabled(), c.control);
    EXPECT_EQ(items.Item(ITEM_PEAK_BITRATE)->IsEnabled(), c.peak);
    for (int id : {ITEM_COMPRESSION, ITEM_RESOLUTION, ITEM_BITRATE, ITEM_CLOSED_GOP, ITEM_AUDIO_FORMAT,
                   ITEM_SAMPLE_RATE, ITEM_AUDIO_BITRATE})
      EXPECT_EQ(items.Item(id)->IsEnabled(), c.others) << id;
    EXPECT_EQ(items.Item(ITEM_PEAK_BITRATE)->GetTextColor(),
              GetSysColor(c.peak ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  }
}

TEST(EncoderItems, EachStreamTypeOffersTheSizesOfItsStandardsLineCount) {
  struct Case {
    LONG standard;
    LONG compression;
    std::vector<int> offered;
    LONG height;  // of the offered sizes
  };
  const Case cases[] = {
      {KS_AnalogVideo_NTSC_M, 1, {0}, 240},
      {KS_AnalogVideo_NTSC_M, 2, {1, 2, 3, 4, 5, 6}, 480},
      {KS_AnalogVideo_PAL_B, 1, {0}, 288},
      {KS_AnalogVideo_PAL_B, 2, {1, 2, 3, 4, 5, 6}, 576},
      // Other standards by their line count, as the driver takes them.
      {KS_AnalogVideo_NTSC_M_J, 2, {1, 2, 3, 4, 5, 6}, 480},
      {KS_AnalogVideo_PAL_M, 2, {1, 2, 3, 4, 5, 6}, 480},
      {KS_AnalogVideo_PAL_D, 1, {0}, 288},
      {KS_AnalogVideo_SECAM_L, 2, {1, 2, 3, 4, 5, 6}, 576},
      // The standard could not be read: no table, nothing offered.
      {0, 2, {}, 0},
      {KS_AnalogVideo_PAL_B, 0, {}, 0},
  };
  for (const Case& c : cases) {
    Items items;
    items.Item(ITEM_COMPRESSION)->SetValue(c.compression);
    items.TakeStandard(c.standard);
    SCOPED_TRACE(testing::Message() << "standard " << c.standard << " compression " << c.compression);
    EXPECT_EQ(items.AllowedResolutions(), c.offered);
    // There may be no table for standard 0; the loop below never touches it then, since the case
    // offers no sizes.
    const ResolutionEntry* table = ResolutionTableFor(c.standard);
    for (int i : c.offered) EXPECT_EQ(table[i].Height, c.height);
  }
}

TEST(EncoderItems, SwitchingToMpeg2OnNtscBringsItsDefaultsAndTheWholeRecord) {
  Items items;
  items.TakeConfig(Mpeg1Ntsc());
  items.TakeStandard(KS_AnalogVideo_NTSC_M);
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "352 x 240");
  EXPECT_EQ(items.MakeMask(), 0x76Au) << "MPEG-1 has no VBR and no peak";

  items.Change(ITEM_COMPRESSION, 2);
  // At least one call is enough, as several settings change together, but the rows must be
  // refreshed exactly once.
  EXPECT_GE(items.dirtyCalls, 1);
  EXPECT_EQ(items.refreshes, 1);
  EXPECT_EQ(items.Text(ITEM_BITRATE_CONTROL), "VBR");
  EXPECT_EQ(items.Text(ITEM_BITRATE), "5000000");
  EXPECT_EQ(items.Text(ITEM_PEAK_BITRATE), "9000000");
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "640 x 480");
  EXPECT_EQ(items.Text(ITEM_CLOSED_GOP), "0");
  EXPECT_EQ(items.Text(ITEM_AUDIO_FORMAT), "MPEG1L2");
  EXPECT_EQ(items.Text(ITEM_SAMPLE_RATE), "48.0 KHz");
  EXPECT_EQ(items.Text(ITEM_AUDIO_BITRATE), "192 Kb");
  const EncoderConfig c = items.MakeConfig();
  EXPECT_EQ(c.StreamType, 2);
  EXPECT_EQ(c.VbrEnabled, 1);
  EXPECT_EQ(c.BitRate, 5000000);
  EXPECT_EQ(c.PeakBitRate, 9000000);
  EXPECT_EQ(c.Width, 640);
  EXPECT_EQ(c.Height, 480);
  EXPECT_EQ(c.SampleRateIndex, 2);
  EXPECT_EQ(c.AudioBitRateIndex, 9);
  EXPECT_EQ(c.Reserved, 0);
  // The MPEG-1 mask 0x76A plus 0x14, the bits for VBR (0x04) and peak (0x10), gives 0x77E.
  EXPECT_EQ(items.MakeMask(), 0x77Eu);

  // CBR: the peak is greyed at once and no longer sent.
  items.Change(ITEM_BITRATE_CONTROL, 0);
  // The list also covers the compression change above, which refreshed all rows at once and redrew
  // none singly.
  ASSERT_EQ(items.redrawn.size(), 1u);
  EXPECT_EQ(items.redrawn[0], items.Item(ITEM_PEAK_BITRATE));
  EXPECT_FALSE(items.Item(ITEM_PEAK_BITRATE)->IsEnabled());
  // 0x77E without the peak bit 0x10; the VBR bit stays, so the switch to CBR itself is sent.
  EXPECT_EQ(items.MakeMask(), 0x76Eu);
}

TEST(EncoderItems, WithoutATableTheDevicesSizeIsShownAsUnknownAndNotSentBack) {
  Items items;
  EncoderConfig config = Mpeg1Ntsc();
  config.StreamType = 2;
  config.Width = 720;
  config.Height = 480;
  items.TakeConfig(config);
  items.TakeStandard(KS_AnalogVideo_PAL_B);
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "720 x 480 (?)") << "a 525-line size on a PAL device";
  EXPECT_EQ(items.MakeMask() & ENCODER_FIELD_SIZE, 0u);

  // No standard at all: defaults keep the device's size, marked unknown, and leave it alone.
  items.TakeStandard(0);
  items.RestoreDefaults();
  EXPECT_EQ(items.Text(ITEM_COMPRESSION), "MPEG2");
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "720 x 480 (?)");
  // The full MPEG-2 mask 0x77E without the size bit 0x40.
  EXPECT_EQ(items.MakeMask(), 0x73Eu);

  // Under MPEG-1 an MPEG-2 size is never sent.
  items.TakeStandard(KS_AnalogVideo_NTSC_M);
  // The standard now has a table, so the change can pick a listed size and the size bit 0x40
  // returns to the mask.
  items.Change(ITEM_COMPRESSION, 1);
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "352 x 240");
  EXPECT_EQ(items.MakeMask(), 0x76Au);
}

TEST(EncoderItems, AnUnknownCompressionChangesNothingAndRestoreGivesMpeg2) {
  Items items;
  items.TakeConfig(Mpeg1Ntsc());
  items.TakeStandard(KS_AnalogVideo_PAL_B);
  // The value 5 stays in the item but matches no set of defaults, so the bit rate from the device
  // is kept.
  items.Change(ITEM_COMPRESSION, 5);
  EXPECT_EQ(items.refreshes, 0);
  EXPECT_EQ(items.Text(ITEM_BITRATE), "1100000");
  items.RestoreDefaults();
  EXPECT_EQ(items.ValueOf(ITEM_COMPRESSION), 2);
  EXPECT_EQ(items.Text(ITEM_RESOLUTION), "640 x 576");
  // The count started at 0 after the unknown value, so this one refresh comes from
  // RestoreDefaults.
  EXPECT_EQ(items.refreshes, 1);
}

}  // namespace
