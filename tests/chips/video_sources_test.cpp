// The video source table from the registry (gaps, bad values, names), the selection, switching
// the decoder between sources, the standard change, the operating mode and the source save.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/decoder.h"
#include "driver/device.h"
#include "driver/dispatch.h"
#include "driver/registry_config.h"
#include "driver/tvp5150.h"
#include "driver/video_sources.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

constexpr UCHAR kTvp = 0xB8;

// SetUp puts the address into the context directly, so these tests can drive the decoder without
// running its bring-up.
class VideoSourcesTest : public ::testing::Test {
 protected:
  void SetUp() override { ctx()->TvpAddress = kTvp; }
  AdapterContext* ctx() { return rig.ctx(); }
  // Writes the three values that describe a source. The key name takes a single digit, so n has to
  // be from 1 to 9.
  void AddSource(int n, const std::u16string& type, ULONG input,
                 const std::u16string& device = u"TVP5150A") {
    const std::u16string key = u"VIDEOSOURCE" + std::u16string(1, char16_t(u'0' + n));
    rig.SetDword(key, u"Input1", input);
    rig.SetString(key, u"VideoType", type);
    rig.SetString(key, u"DeviceType", device);
  }
  NTSTATUS Init() { return InitVideoSources(ctx(), rig.key()); }
  ChipRig rig;
};

TEST_F(VideoSourcesTest, CompositeAndSVideoWithTheSecondSelected) {
  AddSource(1, u"Composite", 0);
  AddSource(2, u"SVHS", 1);
  // This is a source code and not a position: 2 is S-Video, which here is found at index 1.
  rig.SetDword(u"", u"SelectVideoSource", 2);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->SourceCount, 2);
  EXPECT_EQ(ctx()->VideoSources[0].SourceCode, SourceComposite);
  EXPECT_EQ(ctx()->VideoSources[1].SourceCode, SourceSVideo);
  EXPECT_EQ(ctx()->ActiveSourceIndex, 1);
  EXPECT_EQ(ctx()->VideoSources[1].SVHSInput2, 2) << "Input1 + 1 for an S-Video source";
  EXPECT_EQ(ctx()->VideoSources[0].SVHSInput2, -1);
  EXPECT_EQ(ctx()->VideoSources[0].DeviceType, DecoderTvp5150);
  EXPECT_EQ(ctx()->VideoSources[0].System, SystemNtsc);
  EXPECT_EQ(ctx()->VideoSources[0].EncoderDevice, 1);
  EXPECT_EQ(ctx()->VideoSources[0].ColorControlHardware, 1);
  EXPECT_EQ(ctx()->VideoSources[0].Bright, 128);
  EXPECT_EQ(ctx()->VideoSources[0].Sharpness, 2);
  EXPECT_EQ(std::u16string(ctx()->VideoSources[0].SourceName), u"VIDEOSOURCE1");
  // An Input1 of -1 marks a slot without a source. The slots behind the installed ones have to be
  // filled with it too, since zero would be a valid input.
  EXPECT_EQ(ctx()->VideoSources[2].Input1, -1);
  EXPECT_EQ(ctx()->VideoSources[8].SourceCode, SourceNone);
}

// The value is clamped to 1 to 4 as a signed number, so 0xFFFFFFFF counts as -1 and becomes 1. A
// value of 3 is in range but no source has that code, so Init fails.
TEST_F(VideoSourcesTest, SelectionIsClampedAndAMissingCodeLeavesNoActiveSource) {
  AddSource(1, u"Composite", 0);
  const struct {
    ULONG value;
    LONG selected;
    bool found;
  } cases[] = {{0, 1, true}, {7, 4, false}, {3, 3, false}, {0xFFFFFFFF, 1, true}};
  for (auto c : cases) {
    SCOPED_TRACE(c.value);
    rig.SetDword(u"", u"SelectVideoSource", c.value);
    EXPECT_EQ(NT_SUCCESS(Init()), c.found);
    EXPECT_EQ(ctx()->SelectedVideoSource, c.selected);
    // A failed search leaves -1, so the index found by the previous case must not survive.
    EXPECT_EQ(ctx()->ActiveSourceIndex, c.found ? 0 : -1);
    EXPECT_EQ(ctx()->SourceCount, 1) << "the table is complete either way";
  }
}

// All nine sources have the composite code, so a search for 2 runs through every one of them. It
// must end at -1 and not at 9, which later calls would use to index the table.
TEST_F(VideoSourcesTest, NineSourcesWithoutTheSelectedCodeKeepTheDecoderLayerInBounds) {
  for (int n = 1; n <= 9; ++n) AddSource(n, u"Composite", 0);
  rig.SetDword(u"", u"SelectVideoSource", 2);
  EXPECT_EQ(Init(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ctx()->SourceCount, 9);
  EXPECT_EQ(ctx()->ActiveSourceIndex, -1);
  EXPECT_EQ(ActiveVideoSource(ctx()), nullptr);
  LONG out = 0;
  EXPECT_EQ(DecoderGetStatus(ctx(), DecoderStatusLocked, &out), STATUS_UNSUCCESSFUL);
  // The output is set to -1 even on failure, so the caller does not see the 0 it passed in.
  EXPECT_EQ(out, -1);
  EXPECT_EQ(DecoderSetProcAmp(ctx(), ProcAmpBrightness, 10), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SetSourceSystem(ctx(), SystemPal), STATUS_UNSUCCESSFUL);
  // None of the refused calls may have reached the hardware.
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(VideoSourcesTest, NamesMatchWithoutCaseAndBadValuesGiveDefaultsOrMinusOne) {
  AddSource(1, u"composite", 0, u"tvp5150a");
  // Without the final A the name matches no decoder, so DeviceType becomes -1 although the rest of
  // the source is read.
  AddSource(2, u"SVHS", 1, u"TVP5150");
  rig.SetString(u"VIDEOSOURCE1", u"SourceName", u"");
  rig.SetDword(u"VIDEOSOURCE1", u"System", 2);  // not a string: the default
  rig.SetString(u"VIDEOSOURCE2", u"System", u"pal-m");
  // Longer than the 56 bytes of a name: the sub-key's name stands in, terminated.
  rig.SetString(u"VIDEOSOURCE2", u"SourceName", std::u16string(40, u'x'));
  // Exactly 28 characters with no terminator.
  AddSource(3, u"Composite", 0);
  // These 28 characters fill all 56 bytes and leave no room for a terminator, so the driver has to
  // shorten or replace the name.
  rig.SetRawString(u"VIDEOSOURCE3", u"SourceName", std::u16string(28, u'y'));
  rig.SetRawString(u"VIDEOSOURCE3", u"VideoType", std::u16string(u"SVHS"));
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->VideoSources[0].DeviceType, DecoderTvp5150);
  EXPECT_EQ(ctx()->VideoSources[0].VideoType, VideoTypeComposite);
  EXPECT_EQ(std::u16string(ctx()->VideoSources[0].SourceName), u"VIDEOSOURCE1");
  EXPECT_EQ(ctx()->VideoSources[0].System, SystemNtsc);
  EXPECT_EQ(ctx()->VideoSources[1].DeviceType, -1);
  EXPECT_EQ(ctx()->VideoSources[1].System, SystemPalM);
  EXPECT_EQ(ctx()->VideoSources[1].Bright, 0) << "colours are read only for known decoders";
  // The string constructor reads up to the first NUL. A length below kSourceNameChars therefore
  // shows that the terminator lies inside the field.
  const std::u16string name2(ctx()->VideoSources[1].SourceName);
  EXPECT_LT(name2.size(), kSourceNameChars);
  const std::u16string name3(ctx()->VideoSources[2].SourceName);
  EXPECT_LT(name3.size(), kSourceNameChars);
  EXPECT_EQ(ctx()->VideoSources[2].VideoType, VideoTypeSVideo) << "an unterminated name still reads";
  // Names are looked up per kind: the same text is a known encoder but no decoder.
  EXPECT_EQ(LookupSourceName(u"SAA7126", NameKindEncoderDevice), 1);
  EXPECT_EQ(LookupSourceName(u"SAA7126", NameKindDeviceType), -1);
}

TEST_F(VideoSourcesTest, AGapKeepsTheLaterSourcesAndIsNotWrittenBack) {
  AddSource(1, u"Composite", 0);
  AddSource(2, u"SVHS", 1);
  AddSource(4, u"1394DV", 0, u"1394");
  // Code 4 belongs to the source behind the gap, so finding it shows that reading does not stop at
  // the first missing key.
  rig.SetDword(u"", u"SelectVideoSource", 4);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  // The count reaches up to the last source and includes the empty slot, so loops over it have to
  // check for Input1 being -1.
  EXPECT_EQ(ctx()->SourceCount, 4);
  EXPECT_EQ(ctx()->VideoSources[2].Input1, -1);
  EXPECT_EQ(ctx()->VideoSources[2].SourceCode, SourceNone);
  EXPECT_EQ(ctx()->VideoSources[3].SourceCode, Source1394Dv);
  EXPECT_EQ(ctx()->ActiveSourceIndex, 3);

  // Changed only in the context, to show that the save takes the selection and colours from there.
  ctx()->SelectedVideoSource = SourceSVideo;
  ctx()->VideoSources[1].Bright = 99;
  // Returns the number of sources written, 3, and not the SourceCount of 4.
  EXPECT_EQ(WriteVideoSources(ctx(), rig.key()), 3u);
  EXPECT_FALSE(rig.HasKey(u"VIDEOSOURCE3")) << "no phantom source";
  EXPECT_EQ(rig.Dword(u"", u"SelectVideoSource"), 2u);
  EXPECT_EQ(rig.Dword(u"VIDEOSOURCE2", u"Bright"), 99u);
  EXPECT_EQ(rig.Dword(u"VIDEOSOURCE2", u"SVHSInput2"), 2u);
  EXPECT_FALSE(rig.Dword(u"VIDEOSOURCE4", u"Bright").has_value()) << "1394 has no colours";

  // What was written reads back the same.
  VideoSourceConfig before[kVideoSourceSlots];
  // Taken after the Bright value of 99 was set, so the comparison covers the save too. It works on
  // raw bytes, so Init has to leave unused slots and the rest of the name fields the same on each
  // run.
  std::memcpy(before, ctx()->VideoSources, sizeof(before));
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(before, ctx()->VideoSources, sizeof(before)), 0);
}

// Init only fills the table. The decoder is first touched by the activation, which turns on its
// outputs through register 0x03 and selects the input through 0x00.
TEST_F(VideoSourcesTest, ActivationSwitchesOutputsAndInput) {
  AddSource(1, u"Composite", 0);
  AddSource(2, u"SVHS", 1);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  ASSERT_EQ(ActivateVideoSource(ctx(), SourceSVideo), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x03), 0x09);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x00), 0x01);
  // Pointer and index describe the same source and have to change together.
  EXPECT_EQ(ctx()->ActiveSource, &ctx()->VideoSources[1]);
  EXPECT_EQ(ctx()->ActiveSourceIndex, 1);

  // A code no source carries: the decoder's outputs go off.
  EXPECT_EQ(ActivateVideoSource(ctx(), Source1394Dv), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x03), 0x00);
  EXPECT_EQ(ctx()->ActiveSourceIndex, -1);
}

TEST_F(VideoSourcesTest, ASourceWithoutDecoderDoesNotBlockLaterSwitches) {
  // The code comes from the video type and the driver from the device type. This source can
  // therefore be found as composite but has no decoder to switch.
  AddSource(1, u"Composite", 0, u"1394");
  AddSource(2, u"SVHS", 1);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  EXPECT_EQ(ActivateVideoSource(ctx(), SourceComposite), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ctx()->ActiveSource, nullptr);
  EXPECT_TRUE(rig.box->Commands().empty());
  ASSERT_EQ(ActivateVideoSource(ctx(), SourceSVideo), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x00), 0x01);
  EXPECT_EQ(ActivateVideoSource(ctx(), SourceComposite), STATUS_UNSUCCESSFUL);
  // The failed switch leaves the working source active, so the next activation starts from a valid
  // one.
  EXPECT_EQ(ctx()->ActiveSource, &ctx()->VideoSources[1]);
  ASSERT_EQ(ActivateVideoSource(ctx(), SourceSVideo), STATUS_SUCCESS);
}

TEST_F(VideoSourcesTest, StandardChangeKeepsTheOldSystemOnFailure) {
  AddSource(1, u"Composite", 0);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  ASSERT_EQ(SetSourceSystem(ctx(), SystemPal), STATUS_SUCCESS);
  // The change goes to the chip first, and the source takes over the new system only when that
  // succeeds.
  EXPECT_EQ(rig.box->Reg(kTvp, 0x28), 0x04);
  EXPECT_EQ(ctx()->VideoSources[0].System, SystemPal);
  EXPECT_EQ(SetSourceSystem(ctx(), 4), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ctx()->VideoSources[0].System, SystemPal);
  // Failing the reads alone is enough to make the change fail, and System must then still be PAL.
  rig.box->failWrite = [](const CommandBlock& b) { return b.Code == CMD_I2C_READ; };
  EXPECT_FALSE(NT_SUCCESS(SetSourceSystem(ctx(), SystemSecam)));
  EXPECT_EQ(ctx()->VideoSources[0].System, SystemPal);
}

// Stream type 5 depends on whether the source is 1394, giving 0x0B or 0x0A. For type 2 the
// composite case with transcoding gives 0x14. The line count comes from CaptureStandard and is the
// same for all cases.
TEST_F(VideoSourcesTest, OperatingModeFollowsStreamTypeSourceAndTranscoding) {
  ctx()->CaptureStandard = KS_AnalogVideo_PAL_B;
  const struct {
    ULONG streamType;
    LONG selected;
    LONG transcoding;
    ULONG mode;
  } cases[] = {{5, Source1394Dv, 0, 0x0B}, {5, SourceComposite, 0, 0x0A},
               {2, Source1394Dv, 0, 0x00}, {2, SourceComposite, 1, 0x14}};
  for (auto c : cases) {
    SCOPED_TRACE(c.mode);
    rig.box->Clear();
    ctx()->CaptureStreamType = c.streamType;
    ctx()->SelectedVideoSource = c.selected;
    ctx()->Transcoding = c.transcoding;
    ASSERT_EQ(SelectModeForSource(ctx()), STATUS_SUCCESS);
    auto blocks = rig.box->Commands();
    ASSERT_FALSE(blocks.empty());
    // The mode has to be the first command, whatever follows it.
    EXPECT_EQ(blocks[0].Code, CMD_SET_MODE);
    EXPECT_EQ(blocks[0].Args[0], c.mode);
    EXPECT_EQ(blocks[0].Args[1], 1u) << "PAL B has 625 lines";
  }
}

// Each count is raised by itself, so either kind of open stream has to be enough to block the
// restart.
TEST_F(VideoSourcesTest, EncoderRestartsOnlyWhenNothingStreams) {
  ctx()->CaptureStreamType = 2;
  ctx()->CaptureOpenCount = 1;
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.box->Commands().empty());
  ctx()->CaptureOpenCount = 0;
  ctx()->RenderOpenCount = 1;
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.box->Commands().empty());
  ctx()->RenderOpenCount = 0;
  EXPECT_EQ(RestartEncoderIfIdle(ctx()), STATUS_SUCCESS);
  auto blocks = rig.box->Commands();
  ASSERT_GE(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Code, CMD_SET_MODE);
  bool config = false;
  // Only the mode has a fixed place. The configuration may come anywhere in the list.
  for (const auto& b : blocks) config |= b.Code == CMD_ENCODER_CONFIG;
  EXPECT_TRUE(config);
}

TEST_F(VideoSourcesTest, ClosingTheLastRenderStreamRestartsTheEncoder) {
  drvtest::TestStream render(ctx(), StreamMpegRender);
  // An open count of one makes this close the last. The encoder is idle only after the close has
  // lowered it.
  ctx()->StreamOpenCount[StreamMpegRender] = 1;
  drvtest::TestSrb close(ctx(), SRB_CLOSE_STREAM, &render.object);
  CloseStream(close.get());
  auto blocks = rig.box->Commands();
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].Code, CMD_SET_MODE);

  rig.box->Clear();
  drvtest::TestStream capture(ctx(), StreamMpegCapture);
  ctx()->StreamOpenCount[StreamMpegCapture] = 1;
  drvtest::TestSrb closeCapture(ctx(), SRB_CLOSE_STREAM, &capture.object);
  CloseStream(closeCapture.get());
  EXPECT_TRUE(rig.box->Commands().empty()) << "a capture close leaves the encoder alone";
}

TEST_F(VideoSourcesTest, InputBringUpSetsUpTheSaa7114OnlyForAnInstallationThatNamesIt) {
  rig.SetDword(u"TVP5150A", u"TotalRegisters", 96);
  rig.SetDword(u"SAA7114", u"TotalRegisters", 16);
  ctx()->FirmwareAlreadyRunning = 1;
  AddSource(1, u"Composite", 0);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  ASSERT_EQ(InitInputs(ctx(), rig.key()), STATUS_SUCCESS);
  // The SAA7114 sub-key exists already, but a sub-key alone does not start the chip. A source has
  // to name it as its device.
  EXPECT_EQ(ctx()->SaaAddress, 0);
  for (const I2cOp& op : rig.box->I2c()) EXPECT_EQ(op.address, kTvp);

  AddSource(2, u"SVHS", 0, u"SAA7114");
  // Stated explicitly, because Input1 + 1 would give 1 here.
  rig.SetDword(u"VIDEOSOURCE2", u"SVHSInput2", 2);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  ASSERT_EQ(InitInputs(ctx(), rig.key()), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->SaaAddress, 0x42);
  ASSERT_EQ(ActivateVideoSource(ctx(), SourceSVideo), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(0x42, 0x02) & 0x0F, 6);
  // Back to the TVP5150A: the SAA7114's outputs go off first.
  ASSERT_EQ(ActivateVideoSource(ctx(), SourceComposite), STATUS_SUCCESS);
  // Checks both chips after the switch: the low two bits of 0x83 are clear on the old one, and
  // 0x09 is back on the new one.
  EXPECT_EQ(rig.box->Reg(0x42, 0x83) & 0x03, 0);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x03), 0x09);

  rig.box->failWrite = [](const CommandBlock& b) { return b.Code == CMD_I2C_READ; };
  EXPECT_FALSE(NT_SUCCESS(InitInputs(ctx(), rig.key())));
}

// Register 0x00 holds both the power-down value 0x08 and the input. Selecting the source again on
// D0 therefore also takes the decoder out of power-down.
TEST_F(VideoSourcesTest, PowerRequestsPowerTheDecoderDownAndSelectTheSourceAgain) {
  AddSource(1, u"Composite", 0);
  ASSERT_EQ(Init(), STATUS_SUCCESS);
  WriteFlag(&ctx()->DeviceReady, 1);
  drvtest::TestSrb down(ctx(), SRB_CHANGE_POWER_STATE);
  down.srb.CommandData.DeviceState = PowerDeviceD3;
  ChangePowerState(down.get());
  EXPECT_EQ(rig.box->Reg(kTvp, 0x00), 0x08);
  drvtest::TestSrb up(ctx(), SRB_CHANGE_POWER_STATE);
  up.srb.CommandData.DeviceState = PowerDeviceD0;
  ChangePowerState(up.get());
  EXPECT_EQ(rig.box->Reg(kTvp, 0x00), 0x00);
  EXPECT_EQ(rig.box->Reg(kTvp, 0x03), 0x09);
}

}  // namespace
}  // namespace chiptest
