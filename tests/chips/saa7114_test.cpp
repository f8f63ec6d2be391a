// The SAA7114: refused until initialised, the register image written at bring-up, the
// input-mode table, proc-amp with its sharpness tables, standards and outputs.
#include <gtest/gtest.h>

#include "driver/decoder.h"
#include "driver/registry_config.h"
#include "driver/saa7114.h"
#include "driver/video_sources.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

constexpr UCHAR kSaa = 0x42;

class SaaTest : public ::testing::Test {
 protected:
  AdapterContext* ctx() { return rig.ctx(); }
  std::vector<std::pair<UCHAR, UCHAR>> Writes() { return rig.box->Writes(kSaa); }
  // Stores the chip's address in the SAA7114 sub-key and then runs the driver's init, whose status
  // is returned so that a test can also expect a failure. Register values for the image must be in
  // the registry before this call.
  NTSTATUS Init() {
    rig.SetDword(u"SAA7114", u"DeviceAddress", kSaa);
    return SaaInit(ctx(), rig.key());
  }
  // Builds an NTSC source for this decoder. An input of -1 means that there is no second input.
  static VideoSourceConfig Source(LONG type, LONG input1, LONG input2 = -1) {
    VideoSourceConfig s{};
    s.DeviceType = DecoderSaa7114;
    s.VideoType = type;
    s.Input1 = input1;
    s.SVHSInput2 = input2;
    s.System = SystemNtsc;
    return s;
  }
  ChipRig rig;
};

// Init is left out here, so the context has no address for the chip. The arguments are otherwise
// usable, which ties each refusal to the missing address.
TEST_F(SaaTest, EverythingIsRefusedBeforeInitialisation) {
  auto s = Source(VideoTypeComposite, 0);
  LONG value = 0;
  ULONG standard = 0;
  EXPECT_EQ(SaaSelectInput(ctx(), &s), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaEnableOutput(ctx(), 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaSetStandard(ctx(), &s), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaSetProcAmp(ctx(), ProcAmpBrightness, 1), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaGetProcAmp(ctx(), ProcAmpBrightness, &value, nullptr, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaGetStatus(ctx(), 0, &value), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SaaDetectStandard(ctx(), &standard), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.box->Commands().empty()) << "nothing goes to the general-call address";
}

// The requested 300 registers are cut down to the shadow's size. Writing starts at register 1 and
// goes out as 76 + 76 + 76 + 11 = 239 bytes, so the last one is 0xEF and 0xF0 stays untouched. The
// registry value 0x1AA keeps its low byte 0xAA, and the PAL standard puts 0x80 in 0x0E and 0x03 in
// 0x5B.
TEST_F(SaaTest, InitWritesTheImageClampedToTheShadowWith625LineOverrides) {
  rig.SetDword(u"SAA7114", u"TotalRegisters", 300);
  rig.SetDword(u"SAA7114", u"Reg5", 0x1AA);
  ctx()->CaptureStandard = KS_AnalogVideo_PAL_B;
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->SaaAddress, kSaa);
  auto ops = rig.box->I2c();
  ASSERT_EQ(ops.size(), 4u);
  const UCHAR subs[] = {1, 77, 153, 229};
  const ULONG counts[] = {76, 76, 76, 11};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(ops[i].sub[0], subs[i]);
    EXPECT_EQ(ops[i].count, counts[i]);
  }
  EXPECT_EQ(rig.box->Reg(kSaa, 0x05), 0xAA);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x0E), 0x80);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x5B), 0x03);
  EXPECT_EQ(rig.box->Reg(kSaa, 0xEF), 0xEF);
  EXPECT_EQ(rig.box->Reg(kSaa, 0xF0), 0x00);
  EXPECT_EQ(ctx()->TvpShadow[0], 0) << "nothing beyond the SAA shadow";

  // The first init left a valid address in the context. A failed second one has to take it back to
  // 0, or later calls would go to a chip in an unknown state.
  rig.box->failWrite = [](const CommandBlock&) { return true; };
  EXPECT_FALSE(NT_SUCCESS(Init()));
  EXPECT_EQ(ctx()->SaaAddress, 0) << "a chip that did not take its image stays refused";
}

// The two inputs are matched as a pair: input 1 alone gives mode 1, with 3 it gives mode 9, and
// with 2 it gives nothing. No match is -1, because 0 is a valid mode, so a caller has to test for
// a negative result and not for zero.
TEST_F(SaaTest, InputModeTableFirstMatch) {
  const struct {
    LONG input1, input2, mode;
  } cases[] = {{0, 2, 6}, {1, -1, 1}, {2, -1, 0}, {0, -1, 5}, {1, 3, 9}, {1, 2, -1}, {9, -1, -1}};
  for (auto c : cases) {
    auto s = Source(VideoTypeSVideo, c.input1, c.input2);
    EXPECT_EQ(SaaInputMode(&s), c.mode) << c.input1 << "/" << c.input2;
  }
}

// The mode goes to the low four bits of register 0x02. S-Video sets the top two bits of 0x09 to
// 0x80 and clears bit 0 of 0x0E, while composite uses 0x40 and sets that bit.
TEST_F(SaaTest, SelectInputWritesModeTypeAndChroma) {
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  auto svideo = Source(VideoTypeSVideo, 0, 2);
  ASSERT_EQ(SaaSelectInput(ctx(), &svideo), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x02) & 0x0F, 6);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x09) & 0xC0, 0x80);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x0E) & 0x01, 0);

  // Mode 5 comes first so that the low bits are not zero when mode 0 is selected. Otherwise a
  // skipped write of mode 0 would go unnoticed.
  auto mode5 = Source(VideoTypeComposite, 0);
  ASSERT_EQ(SaaSelectInput(ctx(), &mode5), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x02) & 0x0F, 5);
  auto mode0 = Source(VideoTypeComposite, 2);
  ASSERT_EQ(SaaSelectInput(ctx(), &mode0), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x02) & 0x0F, 0) << "mode 0 reaches the chip";
  EXPECT_EQ(rig.box->Reg(kSaa, 0x09) & 0xC0, 0x40);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x0E) & 0x01, 1);

  // The two refusals differ: an input pair without a mode is unsuccessful, and a video type the
  // chip does not take is an invalid parameter. Both come before any block is sent.
  rig.box->Clear();
  auto unknown = Source(VideoTypeSVideo, 1, 2);
  EXPECT_EQ(SaaSelectInput(ctx(), &unknown), STATUS_UNSUCCESSFUL);
  auto digital = Source(VideoTypeDigital, 0);
  EXPECT_EQ(SaaSelectInput(ctx(), &digital), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(SaaTest, ProcAmpSharpnessTablesAndRanges) {
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  // The proc-amp calls keep their values in the active source's entry, so the table needs one
  // source and a valid active index.
  ctx()->SourceCount = 1;
  ctx()->ActiveSourceIndex = 0;
  ctx()->VideoSources[0] = Source(VideoTypeComposite, 0);
  // The upper bits 0x40 must survive while the low four bits are replaced. Sharpness goes through
  // a table: value 8 becomes code 0 and gives 0x40, value 0 becomes code 0xF and gives 0x4F.
  ctx()->SaaShadow[0x09] = 0x45;

  ASSERT_EQ(SaaSetProcAmp(ctx(), ProcAmpSharpness, 8), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x09), 0x40);
  EXPECT_EQ(ctx()->VideoSources[0].Sharpness, 8) << "value form, as loaded";
  LONG value = 0, min = -1, max = 0;
  ASSERT_EQ(SaaGetProcAmp(ctx(), ProcAmpSharpness, &value, &min, &max), STATUS_SUCCESS);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(max, 15);
  ASSERT_EQ(SaaSetProcAmp(ctx(), ProcAmpSharpness, 0), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x09), 0x4F);

  ASSERT_EQ(SaaSetProcAmp(ctx(), ProcAmpContrast, 200), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x0B), 127);
  // Hue 0 is sent as 0x80, but the source entry and the value read back stay 0, so the register
  // form does not leak into the table.
  ASSERT_EQ(SaaSetProcAmp(ctx(), ProcAmpHue, 0), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x0D), 0x80);
  EXPECT_EQ(ctx()->VideoSources[0].Hue, 0);
  ASSERT_EQ(SaaGetProcAmp(ctx(), ProcAmpHue, &value, &min, &max), STATUS_SUCCESS);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(SaaSetProcAmp(ctx(), 7, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SaaGetProcAmp(ctx(), 7, &value, &min, &max), STATUS_INVALID_PARAMETER);
  // The general decoder call reaches this chip through the active source's device type, and it
  // returns the contrast as clamped from 200 to 127.
  EXPECT_EQ(DecoderGetProcAmp(ctx(), ProcAmpContrast, &value, &min, &max), STATUS_SUCCESS);
  EXPECT_EQ(value, 127);
}

TEST_F(SaaTest, StandardsOutputsAndStatus) {
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  rig.box->Clear();
  auto s = Source(VideoTypeComposite, 0);
  // The driver builds the new register value from its shadow, so the test sets the shadow to give
  // a known start. NTSC then sets 0x40 in register 0x08, and PAL clears it again.
  ctx()->SaaShadow[0x08] = 0x00;
  ASSERT_EQ(SaaSetStandard(ctx(), &s), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x08), 0x40);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x5A), 0x0A);
  s.System = SystemPal;
  ASSERT_EQ(SaaSetStandard(ctx(), &s), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x08), 0x00);
  EXPECT_EQ(rig.box->Reg(kSaa, 0x5A), 0x07);
  s.System = SystemPalM;
  EXPECT_EQ(SaaSetStandard(ctx(), &s), STATUS_INVALID_PARAMETER);

  // All three shadows start in the disabled state, so enabling has to change each of them. The
  // second enable finds the shadows already right and writes nothing, and disabling brings back
  // the same three values in the same register order.
  ctx()->SaaShadow[0x83] = 0x00;
  ctx()->SaaShadow[0x08] = 0x04;
  ctx()->SaaShadow[0x3A] = 0x08;
  rig.box->Clear();
  ASSERT_EQ(SaaEnableOutput(ctx(), 1), STATUS_SUCCESS);
  const std::vector<std::pair<UCHAR, UCHAR>> on = {{0x83, 0x01}, {0x08, 0x00}, {0x3A, 0x00}};
  EXPECT_EQ(Writes(), on);
  rig.box->Clear();
  ASSERT_EQ(SaaEnableOutput(ctx(), 1), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  ASSERT_EQ(SaaEnableOutput(ctx(), 0), STATUS_SUCCESS);
  const std::vector<std::pair<UCHAR, UCHAR>> off = {{0x83, 0x00}, {0x08, 0x04}, {0x3A, 0x08}};
  EXPECT_EQ(Writes(), off);
  EXPECT_EQ(SaaEnableOutput(ctx(), 3), STATUS_INVALID_PARAMETER);

  // Set on the chip and not in the shadow, so the results below show that the status is read from
  // the device.
  rig.box->Chip(kSaa)[0x1F] = 0x21;  // locked, 60 Hz, bit 0
  LONG out = 0;
  ASSERT_EQ(SaaGetStatus(ctx(), DecoderStatusLocked, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(SaaGetStatus(ctx(), 2, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 1);
  ASSERT_EQ(SaaGetStatus(ctx(), DecoderStatusFieldRate, &out), STATUS_SUCCESS);
  EXPECT_EQ(out, 60);
  EXPECT_EQ(SaaGetStatus(ctx(), 4, &out), STATUS_INVALID_PARAMETER);
}

}  // namespace
}  // namespace chiptest
