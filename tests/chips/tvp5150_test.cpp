// The TVP5150A driver: bring-up with its register image, the ROM fix-up and the initial writes,
// input selection with the board's switches, outputs, standards, proc-amp through the shadow.
#include <gtest/gtest.h>

#include "driver/decoder.h"
#include "driver/registry_config.h"
#include "driver/tvp5150.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

// Address under which the rig files this decoder's registers. Init is expected to arrive at it by
// itself when the registry gives no DeviceAddress.
constexpr UCHAR kTvp = 0xB8;

// Every test gets a new rig, so registers, registry values and the command log do not carry over.
// Tests that skip Init have to set TvpAddress themselves.
class TvpTest : public ::testing::Test {
 protected:
  // Registers 0x82 and 0x83 hold the version. The pair 3 and 0x30 gets no ROM fix-up, so tests
  // that compare the whole write list see only the ordinary writes.
  void SetUp() override {
    ctx()->CaptureStandard = KS_AnalogVideo_NTSC_M;
    ctx()->ActiveSourceIndex = -1;
    rig.SetDword(u"TVP5150A", u"TotalRegisters", 96);  // the install data's sub-key
    chip()[0x82] = 3;
    chip()[0x83] = 0x30;
  }
  AdapterContext* ctx() { return rig.ctx(); }
  std::array<UCHAR, 256>& chip() { return rig.box->Chip(kTvp); }
  NTSTATUS Init() { return TvpInit(ctx(), rig.key()); }
  std::vector<std::pair<UCHAR, UCHAR>> Writes() { return rig.box->Writes(kTvp); }
  static VideoSourceConfig Source(LONG type, LONG system = SystemNtsc) {
    VideoSourceConfig s{};
    s.DeviceType = DecoderTvp5150;
    s.VideoType = type;
    s.System = system;
    s.Input1 = 0;
    s.SVHSInput2 = -1;
    return s;
  }
  ChipRig rig;
};

// The expected lists fix the order of Init's bus traffic as well as its content. Reads are
// compared only as a prefix, so further reads may follow, but the write list has to match
// completely.
TEST_F(TvpTest, InitReadsTheRegistersAndLeavesTheShadowAsWritten) {
  // A value other than the wanted standard shows that Init first writes back what it read, 0x06,
  // then 0x00 for auto detection, and last 0x02 for NTSC.
  chip()[0x28] = 0x06;  // the last session ran PAL-M
  chip()[0x08] = 0x08;
  ctx()->OutputEnable = 0;  // switched off by the property set before
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->OutputEnable, 1u) << "the outputs are on again, and the property says so";
  std::vector<UCHAR> reads;
  for (const I2cOp& op : rig.box->I2c())
    if (op.read) reads.push_back(op.sub[0]);
  const std::vector<UCHAR> expected = {0x00, 0x02, 0x03, 0x04, 0x28, 0x88, 0x89, 0x8C, 0x09,
                                       0x0C, 0x0A, 0x0B, 0x08, 0x1A, 0x15, 0x82, 0x83};
  // Without this check, begin() + expected.size() below would run past the end of a shorter list.
  ASSERT_GE(reads.size(), expected.size());
  EXPECT_EQ(std::vector<UCHAR>(reads.begin(), reads.begin() + expected.size()), expected);
  const std::vector<std::pair<UCHAR, UCHAR>> writes = {{0x03, 0x09}, {0x04, 0xC0}, {0x28, 0x06},
                                                       {0x28, 0x00}, {0x28, 0x02}};
  EXPECT_EQ(Writes(), writes) << "NTSC is programmed after the forced auto detection";
  EXPECT_EQ(ctx()->TvpAddress, kTvp);
  EXPECT_EQ(ctx()->TvpShadow[0x28], 0x02);
  // Property ids start at 1 and the array at 0, hence the minus one. The 2 comes from register
  // 0x08, set to 0x08 above: bits 3:2 of it are 2, which is also why no sharpness write appears in
  // the list.
  EXPECT_EQ(ctx()->ProcAmpValues[ProcAmpSharpness - 1], 2);

  // PAL-M after a chip that read 0x06: the shadow follows the writes, so PAL-M is written.
  rig.box->Clear();
  ctx()->CaptureStandard = KS_AnalogVideo_PAL_M;
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x28], 0x06);

  // NTSC-J goes with NTSC 4.43 and PAL-60 with PAL-N, as the standard property programs them.
  const std::pair<ULONG, UCHAR> variants[] = {{KS_AnalogVideo_NTSC_M_J, 0x0A},
                                              {KS_AnalogVideo_PAL_60, 0x08}};
  for (auto [standard, reg] : variants) {
    ctx()->CaptureStandard = standard;
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    EXPECT_EQ(chip()[0x28], reg) << standard;
  }
}

// The count 0x1FF is 511 registers, more than the shadow holds. RegFD and RegFE are given a
// visible value, 0x77, so that a loop running too far would leave it in the field behind the
// array.
TEST_F(TvpTest, RegisterCountsBeyondTheShadowAreClamped) {
  rig.SetDword(u"TVP5150A", u"TotalRegisters", 0x1FF);
  rig.SetDword(u"TVP5150A", u"RegFD", 0x77);
  rig.SetDword(u"TVP5150A", u"RegFE", 0x77);
  // Wider than a register: only the low byte is kept, so 0x1AB arrives in the shadow as 0xAB.
  rig.SetDword(u"TVP5150A", u"Reg10", 0x1AB);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->SaaAddress, 0) << "the byte after the shadow is untouched";
  EXPECT_EQ(ctx()->TvpShadow[0x10], 0xAB);
  // No RegFC value was set, so this entry is expected to hold its own number as the default, which
  // also shows that the clamped loop still reaches 0xFC.
  EXPECT_EQ(ctx()->TvpShadow[0xFC], 0xFC);
}

TEST_F(TvpTest, RegistryAddressAndFailedReadsEndInit) {
  // The address is cut to a byte as well, 0x1BA becoming 0xBA, and it has to be in the context
  // even though Init fails later.
  rig.SetDword(u"TVP5150A", u"DeviceAddress", 0x1BA);
  int reads = 0;
  // The && counts reads alone, and the comparison fails just the fifth one. Later reads would
  // succeed, so an Init that ignored the error would go on to its writes and be caught by the loop
  // below.
  rig.box->failWrite = [&](const CommandBlock& b) { return b.Code == CMD_I2C_READ && ++reads == 5; };
  EXPECT_FALSE(NT_SUCCESS(Init()));
  EXPECT_EQ(ctx()->TvpAddress, 0xBA);
  for (const I2cOp& op : rig.box->I2c()) EXPECT_TRUE(op.read) << "nothing written after the failure";
}

// Register 0x08 before Init, whether Init should write it at all, and its content afterwards.
struct SharpnessCase {
  UCHAR chip;
  bool written;
  UCHAR after;
};

// The new value is (old & 0xF3) | 0x08. For 0xF2 that is 0xF2 | 0x08 = 0xFA, and for 0x0C it is
// 0x00 | 0x08 = 0x08. If bits 3:2 are already 2, nothing is written.
TEST_F(TvpTest, InitSetsSharpnessTwoInBitsThreeAndTwo) {
  const SharpnessCase cases[] = {
      {0x08, false, 0x08},  // already 2
      {0x0B, false, 0x0B},  // 2 with bits 1:0 set
      {0x03, true, 0x0B},   // 0: bits 1:0 kept
      {0xF2, true, 0xFA},   // low nibble 2 is sharpness 0
      {0x0C, true, 0x08},
  };
  for (const SharpnessCase& c : cases) {
    SCOPED_TRACE(int(c.chip));
    // Empties the log, so that a write from the previous case is not counted for this one.
    rig.box->Clear();
    chip()[0x08] = c.chip;
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    bool written = false;
    for (auto [reg, value] : Writes()) written |= reg == 0x08;
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(chip()[0x08], c.after);
    LONG value = 0;
    ASSERT_EQ(TvpGetProcAmp(ctx(), ProcAmpSharpness, &value, nullptr, nullptr), STATUS_SUCCESS);
    EXPECT_EQ(value, 2);
  }
}

// The major version stays at the 3 from SetUp and only the minor byte in 0x83 changes, so the
// cases differ in nothing but the fix-up.
TEST_F(TvpTest, RomFixupRunsForVersions321And3B0Only) {
  const struct {
    UCHAR minor;
    bool fixup;
  } cases[] = {{0x21, true}, {0xB0, true}, {0x30, false}};
  for (auto c : cases) {
    SCOPED_TRACE(int(c.minor));
    rig.box->Clear();
    chip()[0x83] = c.minor;
    ASSERT_EQ(Init(), STATUS_SUCCESS);
    auto w = Writes();
    const std::vector<std::pair<UCHAR, UCHAR>> fixup = {{0x21, 0x51}, {0x22, 0x50}, {0x23, 0xFF},
                                                        {0x24, 0x04}, {0x10, 0x05}, {0x21, 0x00},
                                                        {0x22, 0x00}, {0x23, 0xFF}, {0x24, 0x04}};
    if (c.fixup) {
      // The fix-up has to be the very start of the write list, before the register image. The size
      // check keeps the copy of the head within the list.
      ASSERT_GE(w.size(), fixup.size());
      const std::vector<std::pair<UCHAR, UCHAR>> head(w.begin(), w.begin() + fixup.size());
      EXPECT_EQ(head, fixup);
    } else {
      // In this test 0x10 is written only by the fix-up sequence, so its absence shows that the
      // sequence was skipped.
      for (auto [reg, value] : w) EXPECT_NE(reg, 0x10);
    }
    for (auto [reg, value] : w) EXPECT_NE(reg, 0x7E) << "no microcode is sent";
  }
}

// SECAM K1 has no register value of its own here. Init still succeeds and register 0x28 stays at
// the 0x00 that turns on auto detection.
TEST_F(TvpTest, UnknownCaptureStandardKeepsAutoDetection) {
  ctx()->CaptureStandard = KS_AnalogVideo_SECAM_K1;
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x28], 0x00);
}

TEST_F(TvpTest, SelectInputSwitchesTheBoardThenTheDecoder) {
  auto composite = Source(VideoTypeComposite);
  auto svideo = Source(VideoTypeSVideo);
  auto digital = Source(VideoTypeDigital);
  ctx()->TvpAddress = kTvp;
  ASSERT_EQ(TvpSelectInput(ctx(), &svideo), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x00], 0x01);
  ASSERT_EQ(TvpSelectInput(ctx(), &composite), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x00], 0x00);
  // Each selection clears one board parameter before it sets the other: S-Video gives 25 = 0 then
  // 24 = 1, composite gives 24 = 0 then 25 = 1. The two are therefore not both 1 in between.
  const std::vector<std::pair<ULONG, ULONG>> params = {{25, 0}, {24, 1}, {24, 0}, {25, 1}};
  EXPECT_EQ(rig.box->Parameters(), params);

  rig.box->Clear();
  // The type is checked before the board is switched, so a refused source leaves no command
  // behind.
  EXPECT_EQ(TvpSelectInput(ctx(), &digital), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(rig.box->Commands().empty());
  ctx()->TvpShadow[0x00] = 0x01;
  // A null source means the input in the shadow again. It is written although the shadow already
  // holds that value, unlike a proc-amp value, which is skipped when unchanged.
  ASSERT_EQ(TvpSelectInput(ctx(), nullptr), STATUS_SUCCESS);
  EXPECT_EQ(Writes(), (std::vector<std::pair<UCHAR, UCHAR>>{{0x00, 0x01}}));
}

// Setters skip a value that equals the shadow. If a failed write updated the shadow, the repeated
// request would look unchanged and the chip would never get it.
TEST_F(TvpTest, FailedWritesLeaveTheShadowSoTheNextRequestRetries) {
  ctx()->TvpAddress = kTvp;
  ctx()->TvpShadow[0x03] = 0x09;
  bool fail = true;
  // The flag is captured by reference, so clearing it later lets writes through without replacing
  // the hook.
  rig.box->failWrite = [&](const CommandBlock& b) { return fail && b.Code == CMD_I2C_WRITE; };

  EXPECT_FALSE(NT_SUCCESS(TvpEnableOutput(ctx(), 0)));
  EXPECT_EQ(ctx()->TvpShadow[0x03], 0x09);
  EXPECT_FALSE(NT_SUCCESS(TvpSetProcAmp(ctx(), ProcAmpBrightness, 40)));
  EXPECT_EQ(ctx()->TvpShadow[0x09], 0x00);
  EXPECT_FALSE(NT_SUCCESS(TvpSetVcrMode(ctx(), 1)));
  EXPECT_EQ(ctx()->TvpShadow[0x02], 0x00);
  auto svideo = Source(VideoTypeSVideo);
  EXPECT_FALSE(NT_SUCCESS(TvpSelectInput(ctx(), &svideo)));
  EXPECT_EQ(ctx()->TvpShadow[0x00], 0x00);

  fail = false;
  rig.box->Clear();
  // The same request as the failed one. Register 0x09 reaches 40 only because the shadow still
  // held 0.
  EXPECT_EQ(TvpSetProcAmp(ctx(), ProcAmpBrightness, 40), STATUS_SUCCESS);
  EXPECT_EQ(TvpEnableOutput(ctx(), 0), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x09], 40);
  EXPECT_EQ(chip()[0x03], 0x00);
  EXPECT_EQ(TvpEnableOutput(ctx(), 2), STATUS_INVALID_PARAMETER);
}

// Callers deal in control values from 0 to 255, while the hue register has its own form, in which
// 128 is 0x00.
TEST_F(TvpTest, ProcAmpSetsThroughTheShadowInValueForm) {
  ctx()->TvpAddress = kTvp;
  ctx()->SourceCount = 1;
  ctx()->ActiveSourceIndex = 0;
  ctx()->VideoSources[0] = Source(VideoTypeComposite);
  // Must differ from 0x00. Otherwise the hue of 128 would match the shadow and no write would be
  // sent.
  ctx()->TvpShadow[0x0B] = 0x55;

  ASSERT_EQ(TvpSetProcAmp(ctx(), ProcAmpHue, 128), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x0B], 0x00);
  EXPECT_EQ(ctx()->VideoSources[0].Hue, 128) << "the source keeps the control's value";
  LONG value = 0, min = -1, max = -1;
  ASSERT_EQ(TvpGetProcAmp(ctx(), ProcAmpHue, &value, &min, &max), STATUS_SUCCESS);
  EXPECT_EQ(value, 128);
  EXPECT_EQ(max, 255);

  // Clamped to 255 before the comparison with the shadow, so the later request for 255 counts as
  // unchanged.
  ASSERT_EQ(TvpSetProcAmp(ctx(), ProcAmpContrast, 300), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x0C], 255);
  rig.box->Clear();
  ASSERT_EQ(TvpSetProcAmp(ctx(), ProcAmpContrast, 255), STATUS_SUCCESS);
  EXPECT_TRUE(rig.box->Commands().empty()) << "an unchanged value is not written";

  // Sharpness lives in bits 3:2; the others survive.
  ctx()->TvpShadow[0x08] = 0xF3;
  // Bits 3:2 of 0xF3 are clear, so the result is 0xF3 | (2 << 2) = 0xFB.
  ASSERT_EQ(TvpSetProcAmp(ctx(), ProcAmpSharpness, 2), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x08], 0xFB);
  EXPECT_EQ(ctx()->VideoSources[0].Sharpness, 2);
  ASSERT_EQ(TvpGetProcAmp(ctx(), ProcAmpSharpness, &value, &min, &max), STATUS_SUCCESS);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(max, 3);

  EXPECT_EQ(TvpSetProcAmp(ctx(), 6, 1), STATUS_INVALID_PARAMETER);
  // An unknown property also resets the output: value still held 2 from the call before and has to
  // come back as 0.
  EXPECT_EQ(TvpGetProcAmp(ctx(), 6, &value, &min, &max), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(value, 0);
  // The value pointer is required, whereas the range pointers may be null, as the sharpness test
  // above relies on.
  EXPECT_EQ(TvpGetProcAmp(ctx(), 1, nullptr, nullptr, nullptr), STATUS_INVALID_PARAMETER);
}

// Registers 0x02 and 0x15 are switched on and back off after the standard is set. A second request
// finds 0x06 in the shadow and skips the toggle along with the standard.
TEST_F(TvpTest, PalMIsWrittenOnceWithTheVcrToggle) {
  ctx()->TvpAddress = kTvp;
  auto palm = Source(VideoTypeComposite, SystemPalM);
  ASSERT_EQ(TvpSetStandard(ctx(), &palm), STATUS_SUCCESS);
  const std::vector<std::pair<UCHAR, UCHAR>> writes = {
      {0x28, 0x06}, {0x02, 0x00}, {0x15, 0x01}, {0x02, 0x20},
      {0x15, 0x11}, {0x02, 0x00}, {0x15, 0x01}};
  EXPECT_EQ(Writes(), writes);
  rig.box->Clear();
  ASSERT_EQ(TvpSetStandard(ctx(), &palm), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());

  auto bad = Source(VideoTypeComposite, 4);
  EXPECT_EQ(TvpSetStandard(ctx(), &bad), STATUS_INVALID_PARAMETER);
  auto secam = Source(VideoTypeComposite, SystemSecam);
  ASSERT_EQ(TvpSetStandard(ctx(), &secam), STATUS_SUCCESS);
  EXPECT_EQ(chip()[0x28], 0x0C);
}

// In register 0x88 the bit 0x20 stands for 50 Hz and 0x04 belongs to the lock, so 0x24 reports
// both. With all bits clear the field rate falls back to 60.
TEST_F(TvpTest, StatusAndDetectedStandard) {
  ctx()->TvpAddress = kTvp;
  chip()[0x88] = 0x24;  // locked, 50 Hz
  LONG out = 0;
  ASSERT_EQ(TvpGetStatus(ctx(), DecoderStatusLocked, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(TvpGetStatus(ctx(), DecoderStatusFieldRate, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 50);
  ASSERT_EQ(TvpGetStatus(ctx(), DecoderStatusRaw, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 0x24);
  EXPECT_EQ(TvpGetStatus(ctx(), 2, &out), STATUS_INVALID_PARAMETER);
  chip()[0x88] = 0x00;
  ASSERT_EQ(TvpGetStatus(ctx(), DecoderStatusFieldRate, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 60);

  ULONG standard = 0;
  chip()[0x8C] = 0x05;
  ASSERT_EQ(TvpDetectStandard(ctx(), &standard), STATUS_SUCCESS);
  EXPECT_EQ(standard, KS_AnalogVideo_PAL_M);
  // With no standard in 0x8C the field rate decides, and 50 Hz is taken as PAL B.
  chip()[0x8C] = 0x00;
  chip()[0x88] = 0x20;
  ASSERT_EQ(TvpDetectStandard(ctx(), &standard), STATUS_SUCCESS);
  EXPECT_EQ(standard, KS_AnalogVideo_PAL_B);
}

TEST_F(TvpTest, ColourValuesFromTheRegistryAreClamped) {
  rig.SetDword(u"VIDEOSOURCE1", u"Bright", 300);
  // Read as a signed number this is -1, so it clamps to the lower end, 0, and not to 255.
  rig.SetDword(u"VIDEOSOURCE1", u"Contrast", 0xFFFFFFFF);
  rig.SetString(u"VIDEOSOURCE1", u"Hue", u"12");
  rig.SetDword(u"VIDEOSOURCE1", u"Sharpness", 9);
  VideoSourceConfig s{};
  TvpLoadColour(rig.key(), u"VIDEOSOURCE1", &s);
  EXPECT_EQ(s.Bright, 255);
  EXPECT_EQ(s.Contrast, 0);
  EXPECT_EQ(s.Hue, 128) << "a string is no DWORD: the default";
  EXPECT_EQ(s.Saturation, 128);
  EXPECT_EQ(s.Sharpness, 3);
  s.Hue = 77;
  ASSERT_EQ(TvpSaveColour(rig.key(), u"VIDEOSOURCE1", &s), STATUS_SUCCESS);
  EXPECT_EQ(rig.Dword(u"VIDEOSOURCE1", u"Hue"), 77u);
  // Saving does not create a missing sub-key. It fails, so no source appears in the registry that
  // was not installed.
  EXPECT_FALSE(NT_SUCCESS(TvpSaveColour(rig.key(), u"VIDEOSOURCE5", &s)));
  EXPECT_FALSE(rig.HasKey(u"VIDEOSOURCE5"));
}

}  // namespace
}  // namespace chiptest
