// The handlers of the standard property sets, called directly with property SRBs, against a box
// that keeps the decoder's register file and records every command: proc-amp, video decoder,
// video compression, crossbar and audio.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <vector>

#include "driver/decoder.h"
#include "driver/standard_props.h"
#include "driver/video_sources.h"
#include "platform/ks/ks.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

// The address is shared by the driver side, through TvpAddress in SetUp, and by the checks that
// look up the box's registers. Both must use the same value or the checks would read another chip.
constexpr UCHAR kTvp = 0xB8;
constexpr UCHAR kCodec = kCodecAddress;

// A property SRB with its property buffer and data buffer (both 8-byte aligned, zero-filled).
class PropRequest {
 public:
  // Storage is rounded up to whole 8-byte words plus one spare, while the descriptor carries the
  // exact byte counts. A request for 4 data bytes gets 16 bytes of storage, so a test can place a
  // marker past the declared end and see whether the handler wrote there.
  PropRequest(AdapterContext* ctx, ULONG id, ULONG dataBytes, ULONG propertyBytes = sizeof(KSPROPERTY))
      : property_((propertyBytes + 7) / 8 + 1), data_((dataBytes + 7) / 8 + 1), srb_(ctx, SRB_GET_DEVICE_PROPERTY) {
    Property().Id = id;
    descriptor_.Property = &Property();
    descriptor_.PropertyInfo = data_.data();
    descriptor_.PropertyInputSize = propertyBytes;
    descriptor_.PropertyOutputSize = dataBytes;
    // The SRB points at a member, and the descriptor at the vectors' storage, so the object must
    // stay in place and its vectors must not be resized while the request is in use.
    srb_.srb.CommandData.PropertyInfo = &descriptor_;
    srb_.srb.Status = STATUS_SUCCESS;  // preset by the adapter dispatch
  }
  KSPROPERTY& Property() { return *reinterpret_cast<KSPROPERTY*>(property_.data()); }
  // Views the property buffer as a larger record that starts with the KSPROPERTY header. Pass
  // sizeof(T) as propertyBytes when using it, because the default covers the header alone.
  template <typename T>
  T& PropertyAs() { return *reinterpret_cast<T*>(property_.data()); }
  template <typename T>
  T& Data() { return *reinterpret_cast<T*>(data_.data()); }
  ULONG* Words() { return reinterpret_cast<ULONG*>(data_.data()); }
  // Calls the handler without going through the adapter dispatch. The handler therefore meets
  // short buffers and unknown ids itself, which several tests depend on.
  NTSTATUS Run(void (*handler)(PHW_STREAM_REQUEST_BLOCK)) {
    handler(srb_.get());
    return srb_.srb.Status;
  }
  ULONG Actual() const { return srb_.srb.ActualBytesTransferred; }

 private:
  std::vector<unsigned long long> property_;
  std::vector<unsigned long long> data_;
  STREAM_PROPERTY_DESCRIPTOR descriptor_{};
  drvtest::TestSrb srb_;
};

// Gives each test a fresh context with two decoder inputs, composite and S-Video, known encoder
// settings and an empty command log. Tests change the context directly to reach a state and then
// check both the context and the commands seen by the box.
class StandardPropsTest : public ::testing::Test {
 protected:
  // The order matters: the decoder address and the source settings must be in place before the
  // sources are read, and the sources must be read before one can be activated. The overrides of
  // context fields follow, so that activation cannot replace them.
  void SetUp() override {
    ctx()->TvpAddress = kTvp;
    AddSource(1, u"Composite", 0);
    AddSource(2, u"SVHS", 1);
    rig.SetDword(u"", u"SelectVideoSource", 1);
    ASSERT_EQ(InitVideoSources(ctx(), rig.key()), STATUS_SUCCESS);
    ASSERT_EQ(ActivateVideoSource(ctx(), SourceComposite), STATUS_SUCCESS);
    // 5000 lies outside the 0 to 255 range that the proc-amp sets accept, so a slot still holding
    // it has not been written, and an answer of 5000 can only come from a slot.
    for (LONG& slot : ctx()->ProcAmpValues) slot = 5000;
    ctx()->CaptureStandard = KS_AnalogVideo_NTSC_M;
    ctx()->OutputEnable = 1;
    ctx()->CrossbarVideoInput = 0;
    ctx()->CrossbarAudioInput = 3;
    // -1 marks a channel that has not been set yet; the volume test relies on this starting state.
    ctx()->AudioVolumeLeft = ctx()->AudioVolumeRight = -1;
    ctx()->AudioMute = 1;
    ctx()->CaptureStreamType = 2;
    // Round numbers that keep the arithmetic checkable: the bit rate span of 5,000,000 over a
    // quality scale of 10000 gives 500 bits per second for each quality unit.
    EncoderParams& p = ctx()->Encoder;
    p.StreamType = 2;
    p.MinBitRate = 2'000'000;
    p.MaxBitRate = 7'000'000;
    p.BitRateStep = 500'000;
    p.BitRate = 3'000'000;
    p.PeakBitRate = 7'000'000;
    p.IntraPictDistance = 15;
    p.ReferencePictDistance = 3;
    p.SampleRate = 48000;
    p.AudioBitRate = 224;
    // Activating a source may send commands, so the log is emptied last and tests can expect an
    // empty log when a request sends nothing.
    rig.box->Clear();
  }
  AdapterContext* ctx() { return rig.ctx(); }
  // Writes the settings of one source under a key such as VIDEOSOURCE1. The number is appended as
  // a single character, so n must be between 0 and 9. Call it before InitVideoSources, which reads
  // the keys.
  void AddSource(int n, const std::u16string& type, ULONG input) {
    const std::u16string key = u"VIDEOSOURCE" + std::u16string(1, char16_t(u'0' + n));
    rig.SetDword(key, u"Input1", input);
    rig.SetString(key, u"VideoType", type);
    rig.SetString(key, u"DeviceType", u"TVP5150A");
  }
  // Counts commands by code since the last Clear. Commands that failWrite makes fail are counted
  // too, which lets tests see that a step was attempted.
  int Count(ULONG code) {
    int n = 0;
    for (const auto& b : rig.box->Commands()) n += b.Code == code;
    return n;
  }
  std::vector<ULONG> Codes() {
    std::vector<ULONG> codes;
    for (const auto& b : rig.box->Commands())
      if (b.Code != CMD_I2C_READ && b.Code != CMD_I2C_WRITE) codes.push_back(b.Code);
    return codes;
  }
  ChipRig rig;
};

// ---------------------------------------------------------------------------------------------
// Proc-amp

TEST_F(StandardPropsTest, ProcAmpSetWritesTheDecoderRegisterAndGetReadsItBack) {
  // Most values go to the register unchanged. Hue is stored relative to its midpoint, so 128
  // becomes 0x00, and sharpness sits in bits 3:2, so 3 becomes 0x0C. The slot column subtracts 1
  // because the ProcAmp constants start at 1 and the array at 0.
  const struct {
    ULONG id;
    LONG value;
    UCHAR reg;
    UCHAR expected;
    ULONG slot;
  } cases[] = {
      {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 40, 0x09, 40, ProcAmpBrightness - 1},
      {KSPROPERTY_VIDEOPROCAMP_CONTRAST, 200, 0x0C, 200, ProcAmpContrast - 1},
      {KSPROPERTY_VIDEOPROCAMP_HUE, 128, 0x0B, 0x00, ProcAmpHue - 1},
      {KSPROPERTY_VIDEOPROCAMP_SATURATION, 77, 0x0A, 77, ProcAmpSaturation - 1},
      {KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 3, 0x08, 0x0C, ProcAmpSharpness - 1},
  };
  // Hue is expected to end at 0x00, so the register and its shadow start at another value;
  // otherwise the check would pass without a write.
  rig.box->Chip(kTvp)[0x0B] = 0x55;
  ctx()->TvpShadow[0x0B] = 0x55;
  for (auto c : cases) {
    SCOPED_TRACE(c.id);
    PropRequest set(ctx(), c.id, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    set.Data<KSPROPERTY_VIDEOPROCAMP_S>().Value = c.value;
    ASSERT_EQ(set.Run(SetProcAmpProperty), STATUS_SUCCESS);
    // Register 0x08 holds other bits besides sharpness, so the comparison there is limited to the
    // two sharpness bits.
    EXPECT_EQ(rig.box->Reg(kTvp, c.reg) & (c.reg == 0x08 ? 0x0C : 0xFF), c.expected);
    EXPECT_EQ(ctx()->ProcAmpValues[c.slot], c.value);

    ctx()->ProcAmpValues[c.slot] = -7;  // the Get must read the decoder, not the slot
    PropRequest get(ctx(), c.id, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    ASSERT_EQ(get.Run(GetProcAmpProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEOPROCAMP_S>().Value, c.value);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEOPROCAMP_S>().Flags, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEOPROCAMP_S>().Capabilities, KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL);
    EXPECT_EQ(get.Actual(), 40u);
    // The Get also refreshes the slot: the -7 planted above has been replaced by the value read
    // from the decoder.
    EXPECT_EQ(ctx()->ProcAmpValues[c.slot], c.value);
  }
}

// Covers both ends of the ranges, with 4 just above the sharpness maximum of 3 and 256 just above
// the brightness maximum of 255. The id 0xFFFFFFFF would be -1 if the handler compared ids as
// signed numbers and so could slip under an upper bound.
TEST_F(StandardPropsTest, ProcAmpSetRefusesOutOfRangeValuesAndUnknownIdsWithoutTouchingState) {
  const struct {
    ULONG id;
    LONG value;
  } cases[] = {{KSPROPERTY_VIDEOPROCAMP_SHARPNESS, 4}, {KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 256},
               {KSPROPERTY_VIDEOPROCAMP_HUE, -1},      {5, 10},
               {0xFFFFFFFF, 10}};
  for (auto c : cases) {
    SCOPED_TRACE(c.id);
    PropRequest set(ctx(), c.id, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
    set.Data<KSPROPERTY_VIDEOPROCAMP_S>().Value = c.value;
    EXPECT_EQ(set.Run(SetProcAmpProperty), STATUS_INVALID_PARAMETER);
  }
  // Checked once after the loop, since no row may change a slot or send a command.
  for (LONG slot : ctx()->ProcAmpValues) EXPECT_EQ(slot, 5000);
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(StandardPropsTest, ProcAmpGetWithoutAnActiveSourceAnswersTheSlot) {
  // With no active source there is no decoder to read, so the stored value is returned as it
  // stands, without a range check, and the request still succeeds with the full 40 bytes.
  ctx()->ActiveSourceIndex = -1;
  PropRequest get(ctx(), KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, sizeof(KSPROPERTY_VIDEOPROCAMP_S));
  EXPECT_EQ(get.Run(GetProcAmpProperty), STATUS_SUCCESS);
  EXPECT_EQ(get.Data<KSPROPERTY_VIDEOPROCAMP_S>().Value, 5000);
  EXPECT_EQ(get.Actual(), 40u);
}

// ---------------------------------------------------------------------------------------------
// Video decoder

TEST_F(StandardPropsTest, DecoderCapsAndStatusFromTheStatusRegister) {
  // The capabilities are fixed answers and need no particular register state. The status answers
  // below depend on register 0x88, which the loop sets in the box before each request.
  PropRequest caps(ctx(), KSPROPERTY_VIDEODECODER_CAPS, sizeof(KSPROPERTY_VIDEODECODER_CAPS_S));
  ASSERT_EQ(caps.Run(GetVideoDecoderProperty), STATUS_SUCCESS);
  EXPECT_EQ(caps.Data<KSPROPERTY_VIDEODECODER_CAPS_S>().StandardsSupported, 0x5FFF7u);
  EXPECT_EQ(caps.Data<KSPROPERTY_VIDEODECODER_CAPS_S>().Capabilities, 7u);
  EXPECT_EQ(caps.Data<KSPROPERTY_VIDEODECODER_CAPS_S>().SettlingTime, 30u);
  EXPECT_EQ(caps.Data<KSPROPERTY_VIDEODECODER_CAPS_S>().HSyncPerVSync, 6u);
  EXPECT_EQ(caps.Actual(), 40u);

  // Bit 0x04 reports the lock and bit 0x20 selects 625 lines. Without a lock the answer is 625
  // whatever bit 0x20 says, so 0x00 gives 625 and only 0x04 alone gives 525.
  const struct {
    UCHAR status;
    ULONG lines;
    ULONG locked;
  } cases[] = {{0x00, 625, 0}, {0x20, 625, 0}, {0x04, 525, 1}, {0x24, 625, 1}};
  for (auto c : cases) {
    SCOPED_TRACE(c.status);
    rig.box->Chip(kTvp)[0x88] = c.status;
    PropRequest get(ctx(), KSPROPERTY_VIDEODECODER_STATUS, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S));
    ASSERT_EQ(get.Run(GetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEODECODER_STATUS_S>().NumberOfLines, c.lines);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEODECODER_STATUS_S>().SignalLocked, c.locked);
    EXPECT_EQ(get.Actual(), 32u);
  }
}

TEST_F(StandardPropsTest, DecoderStatusPassesOnAFailedRead) {
  // Fails the I2C read itself. The handler must hand on the error and report no bytes, so that a
  // caller does not take the zeroed record for a real status.
  rig.box->failWrite = [](const CommandBlock& b) { return b.Code == CMD_I2C_READ; };
  PropRequest get(ctx(), KSPROPERTY_VIDEODECODER_STATUS, sizeof(KSPROPERTY_VIDEODECODER_STATUS_S));
  EXPECT_FALSE(NT_SUCCESS(get.Run(GetVideoDecoderProperty)));
  EXPECT_EQ(get.Actual(), 0u);
}

// The rows run in sequence on one context, so each starts from the standard set by the row before.
// PAL_B appears twice in a row to show that a repeated value succeeds without restarting the
// encoder.
TEST_F(StandardPropsTest, StandardSetProgramsTheDecoderAndRestartsOnlyOnAChange) {
  const struct {
    ULONG standard;
    UCHAR tvpStandard;  // register 0x28
  } cases[] = {
      {KS_AnalogVideo_PAL_B, 0x04},   {KS_AnalogVideo_PAL_B, 0x04},  {KS_AnalogVideo_SECAM_L, 0x0C},
      {KS_AnalogVideo_PAL_M, 0x06},   {KS_AnalogVideo_NTSC_433, 0x0A}, {KS_AnalogVideo_PAL_N, 0x08},
      {KS_AnalogVideo_NTSC_M_J, 0x0A}, {KS_AnalogVideo_PAL_60, 0x08}, {KS_AnalogVideo_NTSC_M, 0x02},
  };
  // Tracks the standard in force, starting from the fixture's NTSC_M, so the first row already
  // counts as a change.
  ULONG previous = ctx()->CaptureStandard;
  for (auto c : cases) {
    SCOPED_TRACE(c.standard);
    rig.box->Clear();
    PropRequest set(ctx(), KSPROPERTY_VIDEODECODER_STANDARD, sizeof(KSPROPERTY_VIDEODECODER_S));
    set.Data<KSPROPERTY_VIDEODECODER_S>().Value = c.standard;
    ASSERT_EQ(set.Run(SetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(rig.box->Reg(kTvp, 0x28), c.tvpStandard);
    const bool changed = c.standard != previous;
    EXPECT_EQ(Count(CMD_ENCODER_CONFIG) > 0, changed) << "the encoder restarts only on a change";
    EXPECT_EQ(Count(CMD_SET_MODE) > 0, changed);
    previous = c.standard;

    // Several standards share a decoder code: NTSC_433 and NTSC_M_J both use 0x0A. Reading back
    // the exact standard therefore needs the stored value, as register 0x28 cannot tell them
    // apart.
    PropRequest get(ctx(), KSPROPERTY_VIDEODECODER_STANDARD, sizeof(KSPROPERTY_VIDEODECODER_S));
    ASSERT_EQ(get.Run(GetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEODECODER_S>().Value, c.standard);
    EXPECT_EQ(get.Actual(), 32u);
  }
}

TEST_F(StandardPropsTest, StandardSetRefusesUnsupportedValuesAndARunningCapture) {
  // A standard must be a single supported bit. The rows try no bit, two bits at once, and single
  // bits that are missing from the 0x5FFF7 mask reported in the capabilities, such as 0x8. The
  // last row is a valid standard that is refused only because capture is running, which has its
  // own status.
  const struct {
    ULONG value;
    LONG running;
    NTSTATUS status;
  } cases[] = {
      {0, 0, STATUS_INVALID_PARAMETER},
      {KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D, 0, STATUS_INVALID_PARAMETER},
      {KS_AnalogVideo_SECAM_K1, 0, STATUS_INVALID_PARAMETER},
      {KS_AnalogVideo_PAL_N_COMBO, 0, STATUS_INVALID_PARAMETER},
      {0x8, 0, STATUS_INVALID_PARAMETER},
      {KS_AnalogVideo_PAL_B, 1, STATUS_UNSUCCESSFUL},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.value);
    ctx()->CaptureRunning = c.running;
    PropRequest set(ctx(), KSPROPERTY_VIDEODECODER_STANDARD, sizeof(KSPROPERTY_VIDEODECODER_S));
    set.Data<KSPROPERTY_VIDEODECODER_S>().Value = c.value;
    EXPECT_EQ(set.Run(SetVideoDecoderProperty), c.status);
    EXPECT_EQ(ctx()->CaptureStandard, static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
  }
  // The log is not cleared between rows, so this covers the whole loop: a refused standard sends
  // nothing to the decoder or the encoder.
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(StandardPropsTest, OutputEnableAndVcrTimingReachTheDecoderAndReadBack) {
  // Any nonzero value seen here switches the outputs on with the same kind of register value, 0x09
  // for 5, yet the Get answers 5. The caller's number is therefore kept in the context and not
  // rebuilt from the register.
  const struct {
    ULONG id;
    ULONG value;
    UCHAR reg;
    UCHAR mask;
    UCHAR expected;
  } cases[] = {
      {KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, 0, 0x03, 0xFF, 0x00},
      {KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, 5, 0x03, 0xFF, 0x09},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.value);
    PropRequest set(ctx(), c.id, sizeof(KSPROPERTY_VIDEODECODER_S));
    set.Data<KSPROPERTY_VIDEODECODER_S>().Value = c.value;
    ASSERT_EQ(set.Run(SetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(rig.box->Reg(kTvp, c.reg) & c.mask, c.expected);
    PropRequest get(ctx(), c.id, sizeof(KSPROPERTY_VIDEODECODER_S));
    ASSERT_EQ(get.Run(GetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEODECODER_S>().Value, c.value);
  }
  // VCR timing on sets bit 5 of register 0x02 and writes register 0x15 = 0x11; off clears
  // bits 5:4 and writes 0x01; nothing else goes to the decoder.
  const UCHAR misc = static_cast<UCHAR>(rig.box->Reg(kTvp, 0x02) & ~0x20);
  // Both expected values start from misc, the current register with bit 5 cleared. On adds 0x20
  // and leaves bit 4 as it was; off applies 0xCF, which clears bits 5 and 4 and keeps the other
  // six.
  const struct {
    ULONG value;
    std::vector<std::pair<UCHAR, UCHAR>> writes;
  } vcrCases[] = {
      {1, {{0x02, static_cast<UCHAR>(misc | 0x20)}, {0x15, 0x11}}},
      {0, {{0x02, static_cast<UCHAR>(misc & 0xCF)}, {0x15, 0x01}}},
  };
  for (const auto& c : vcrCases) {
    SCOPED_TRACE(c.value);
    // Emptying the log for each row lets the list of writes be compared exactly, including order
    // and count.
    rig.box->Clear();
    PropRequest vcr(ctx(), KSPROPERTY_VIDEODECODER_VCR_TIMING, sizeof(KSPROPERTY_VIDEODECODER_S));
    vcr.Data<KSPROPERTY_VIDEODECODER_S>().Value = c.value;
    ASSERT_EQ(vcr.Run(SetVideoDecoderProperty), STATUS_SUCCESS);
    EXPECT_EQ(rig.box->Writes(kTvp), c.writes);
    EXPECT_EQ(rig.box->Reg(kTvp, 0x02), c.writes[0].second);
    EXPECT_EQ(ctx()->VcrTiming, c.value);
  }
}

// ---------------------------------------------------------------------------------------------
// Video compression

TEST_F(StandardPropsTest, CompressionGetInfoAndQualityFromTheBitRateBounds) {
  // Quality runs from 0 to 10000 over the bit rate span, so one unit is 5,000,000 / 10000 = 500.
  // The number of settings is the span divided by the step, 5,000,000 / 500,000 = 10.
  PropRequest info(ctx(), KSPROPERTY_VIDEOCOMPRESSION_GETINFO, sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S));
  ASSERT_EQ(info.Run(GetCompressionProperty), STATUS_SUCCESS);
  const auto& r = info.Data<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>();
  EXPECT_EQ(r.DefaultKeyFrameRate, 15);
  EXPECT_EQ(r.DefaultPFrameRate, 3);
  EXPECT_EQ(r.DefaultQuality, 2000);  // (3,000,000 - 2,000,000) / 500
  EXPECT_EQ(r.NumberOfQualitySettings, 10);
  EXPECT_EQ(r.Capabilities, 15);
  EXPECT_EQ(info.Actual(), 48u);
}

// Bounds that would divide by zero or leave the quality scale must still give a usable answer. A
// span of 5000 makes the unit 5000 / 10000 = 0 in integer arithmetic, so quality is 0. A rate of
// 9,000,000 would give 14000 and is limited to 10000. Inverted bounds give 0 for both fields.
TEST_F(StandardPropsTest, CompressionGetInfoSurvivesDegenerateBounds) {
  const struct {
    LONG min, max, step, rate;
    LONG quality, settings;
  } cases[] = {
      {2'000'000, 2'005'000, 500'000, 2'001'000, 0, 0},  // span below 10000 units
      {2'000'000, 7'000'000, 0, 3'000'000, 2000, 0},     // no step
      {2'000'000, 7'000'000, 500'000, 1'000'000, 0, 10}, // rate below the minimum
      {2'000'000, 7'000'000, 500'000, 9'000'000, 10000, 10},
      {7'000'000, 2'000'000, 500'000, 3'000'000, 0, 0},  // inverted bounds
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.rate);
    EncoderParams& p = ctx()->Encoder;
    p.MinBitRate = c.min;
    p.MaxBitRate = c.max;
    p.BitRateStep = c.step;
    p.BitRate = c.rate;
    PropRequest info(ctx(), KSPROPERTY_VIDEOCOMPRESSION_GETINFO, sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S));
    ASSERT_EQ(info.Run(GetCompressionProperty), STATUS_SUCCESS);
    EXPECT_EQ(info.Data<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>().DefaultQuality, c.quality);
    EXPECT_EQ(info.Data<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>().NumberOfQualitySettings, c.settings);
  }
}

// The rows depend on their order, since each builds on the values left by the row before. Quality
// maps to a bit rate as 2,000,000 + 500 * quality, so 5000 gives 4,500,000, while 20000 and -5 are
// limited to the ends of the scale.
TEST_F(StandardPropsTest, CompressionSetsStoreAndRestartTheEncoderOnlyOnAChange) {
  // The key frame rate must be a multiple of the reference distance and lie between 1 and 18: with
  // distance 3, 12 and 18 pass, 10 and 21 do not. With distance 1 even 13 passes. Changing the
  // distance to 2 then shortens 13 to 12, so the pair stays consistent.
  const struct {
    ULONG id;
    LONG value;
    NTSTATUS status;
    bool restart;
    LONG gop, distance, bitRate;
  } cases[] = {
      {KSPROPERTY_VIDEOCOMPRESSION_QUALITY, 5000, STATUS_SUCCESS, true, 15, 3, 4'500'000},
      {KSPROPERTY_VIDEOCOMPRESSION_QUALITY, 5000, STATUS_SUCCESS, false, 15, 3, 4'500'000},
      {KSPROPERTY_VIDEOCOMPRESSION_QUALITY, 20000, STATUS_SUCCESS, true, 15, 3, 7'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_QUALITY, -5, STATUS_SUCCESS, true, 15, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 12, STATUS_SUCCESS, true, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 12, STATUS_SUCCESS, false, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 10, STATUS_INVALID_PARAMETER_MIX, false, 12, 3, 2'000'000},
      // Beyond the 15 the table advertises, up to the encoder's 18.
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 18, STATUS_SUCCESS, true, 18, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 21, STATUS_INVALID_PARAMETER_MIX, false, 18, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 12, STATUS_SUCCESS, true, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 0, STATUS_INVALID_PARAMETER_MIX, false, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, 4, STATUS_INVALID_PARAMETER_MIX, false, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, 3, STATUS_SUCCESS, false, 12, 3, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, 1, STATUS_SUCCESS, true, 12, 1, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 13, STATUS_SUCCESS, true, 13, 1, 2'000'000},
      {KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, 2, STATUS_SUCCESS, true, 12, 2, 2'000'000},
  };
  for (auto c : cases) {
    SCOPED_TRACE(::testing::Message() << c.id << " " << c.value);
    rig.box->Clear();
    PropRequest set(ctx(), c.id, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
    set.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value = c.value;
    EXPECT_EQ(set.Run(SetCompressionProperty), c.status);
    // An encoder configuration command in the log is the sign of a restart. Refused values and
    // values already in force must leave none.
    EXPECT_EQ(Count(CMD_ENCODER_CONFIG) > 0, c.restart);
    EXPECT_EQ(ctx()->Encoder.IntraPictDistance, c.gop);
    EXPECT_EQ(ctx()->Encoder.ReferencePictDistance, c.distance);
    EXPECT_EQ(ctx()->Encoder.BitRate, c.bitRate);
  }
}

TEST_F(StandardPropsTest, CompressionGetsAlignTheGopLengthAndReportQuality) {
  // The GOP length is rounded down to a multiple of the distance but never below one distance: 14
  // with 3 gives 12, and 2 with 3 gives 3. A distance of 0 skips the rounding, which would
  // otherwise divide by zero, and leaves 7.
  const struct {
    LONG gop, distance;
    LONG answered;
  } cases[] = {{15, 3, 15}, {14, 3, 12}, {2, 3, 3}, {7, 0, 7}};
  for (auto c : cases) {
    SCOPED_TRACE(c.gop);
    ctx()->Encoder.IntraPictDistance = c.gop;
    ctx()->Encoder.ReferencePictDistance = c.distance;
    PropRequest get(ctx(), KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
    ASSERT_EQ(get.Run(GetCompressionProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value, c.answered);
    EXPECT_EQ(ctx()->Encoder.IntraPictDistance, c.answered) << "the aligned length is stored";
    EXPECT_EQ(get.Actual(), 32u);
  }
  // The last row left the distance at 0, and the Get returns it unchanged. The bit rate set next
  // gives (4,500,000 - 2,000,000) / 500 = 5000, the reverse of the mapping used by the quality
  // set.
  PropRequest distance(ctx(), KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
  ASSERT_EQ(distance.Run(GetCompressionProperty), STATUS_SUCCESS);
  EXPECT_EQ(distance.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value, 0);
  ctx()->Encoder.BitRate = 4'500'000;
  PropRequest quality(ctx(), KSPROPERTY_VIDEOCOMPRESSION_QUALITY, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
  ASSERT_EQ(quality.Run(GetCompressionProperty), STATUS_SUCCESS);
  EXPECT_EQ(quality.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value, 5000);
}

// The two refusals leave different states. A failed restart comes after the value was stored, so
// the new bit rate remains; a running capture is detected before anything is stored or sent.
TEST_F(StandardPropsTest, CompressionSetsFailWithTheRestartOrWhileCapturing) {
  rig.box->failWrite = [](const CommandBlock& b) { return b.Code == CMD_ENCODER_CONFIG; };
  PropRequest set(ctx(), KSPROPERTY_VIDEOCOMPRESSION_QUALITY, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
  set.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value = 10000;
  EXPECT_FALSE(NT_SUCCESS(set.Run(SetCompressionProperty)));
  EXPECT_EQ(ctx()->Encoder.BitRate, 7'000'000) << "the value stays stored";

  // The failure hook is removed first so that the second refusal can only come from the running
  // capture. The value 6 is itself valid, being a multiple of 3.
  rig.box->failWrite = nullptr;
  rig.box->Clear();
  ctx()->CaptureRunning = 1;
  PropRequest running(ctx(), KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, sizeof(KSPROPERTY_VIDEOCOMPRESSION_S));
  running.Data<KSPROPERTY_VIDEOCOMPRESSION_S>().Value = 6;
  EXPECT_EQ(running.Run(SetCompressionProperty), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ctx()->Encoder.IntraPictDistance, 15);
  EXPECT_TRUE(rig.box->Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Crossbar

TEST_F(StandardPropsTest, CrossbarCapsPinInfoAndCanRoute) {
  PropRequest caps(ctx(), KSPROPERTY_CROSSBAR_CAPS, sizeof(KSPROPERTY_CROSSBAR_CAPS_S));
  // The data buffer starts zeroed, so the set found in the answer's header below must have been
  // filled in by the handler.
  caps.Property().Set = PROPSETID_VIDCAP_CROSSBAR;
  ASSERT_EQ(caps.Run(GetCrossbarProperty), STATUS_SUCCESS);
  EXPECT_EQ(caps.Data<KSPROPERTY_CROSSBAR_CAPS_S>().NumberOfInputs, 5u);
  EXPECT_EQ(caps.Data<KSPROPERTY_CROSSBAR_CAPS_S>().NumberOfOutputs, 2u);
  EXPECT_EQ(caps.Data<KSPROPERTY_CROSSBAR_CAPS_S>().Property.Set, PROPSETID_VIDCAP_CROSSBAR);
  EXPECT_EQ(caps.Actual(), 32u);

  // With five inputs and two outputs, input 5 and output 2 are the first indexes out of range.
  // Related pins link a video pin with its audio pin: input 0 with input 3, input 2 with input 4,
  // and output 0 with output 1. The last row combines an unknown direction with the largest index.
  const struct {
    ULONG direction, index;
    NTSTATUS status;
    ULONG type, related;
  } pins[] = {
      {KSPIN_DATAFLOW_IN, 0, STATUS_SUCCESS, 2, 3},       {KSPIN_DATAFLOW_IN, 2, STATUS_SUCCESS, 10, 4},
      {KSPIN_DATAFLOW_IN, 4, STATUS_SUCCESS, 0x1007, 2},  {KSPIN_DATAFLOW_OUT, 0, STATUS_SUCCESS, 12, 1},
      {KSPIN_DATAFLOW_OUT, 1, STATUS_SUCCESS, 0x1009, 0}, {KSPIN_DATAFLOW_IN, 5, STATUS_INVALID_PARAMETER, 0, 0},
      {KSPIN_DATAFLOW_OUT, 2, STATUS_INVALID_PARAMETER, 0, 0},
      {7, 0xFFFFFFFF, STATUS_INVALID_PARAMETER, 0, 0},
  };
  for (auto c : pins) {
    SCOPED_TRACE(::testing::Message() << c.direction << "/" << c.index);
    PropRequest get(ctx(), KSPROPERTY_CROSSBAR_PININFO, sizeof(KSPROPERTY_CROSSBAR_PININFO_S),
                    sizeof(KSPROPERTY_CROSSBAR_PININFO_S));
    get.PropertyAs<KSPROPERTY_CROSSBAR_PININFO_S>().Direction = c.direction;
    get.PropertyAs<KSPROPERTY_CROSSBAR_PININFO_S>().Index = c.index;
    // The stream class hands the record in the data buffer too.
    get.Data<KSPROPERTY_CROSSBAR_PININFO_S>() = get.PropertyAs<KSPROPERTY_CROSSBAR_PININFO_S>();
    EXPECT_EQ(get.Run(GetCrossbarProperty), c.status);
    // A refused request has no record worth checking, so the row ends with its status.
    if (c.status != STATUS_SUCCESS) continue;
    const auto& r = get.Data<KSPROPERTY_CROSSBAR_PININFO_S>();
    EXPECT_EQ(r.PinType, c.type);
    EXPECT_EQ(r.RelatedPinIndex, c.related);
    EXPECT_EQ(r.Medium.Id, 0u);
    EXPECT_EQ(get.Actual(), 64u);
  }
  // Here the property buffer holds just the header, so the direction can only be read from the
  // data buffer. The index stays 0 from the zero fill, which selects the composite input.
  PropRequest composite(ctx(), KSPROPERTY_CROSSBAR_PININFO, sizeof(KSPROPERTY_CROSSBAR_PININFO_S));
  composite.Data<KSPROPERTY_CROSSBAR_PININFO_S>().Direction = KSPIN_DATAFLOW_IN;
  ASSERT_EQ(composite.Run(GetCrossbarProperty), STATUS_SUCCESS);
  EXPECT_EQ(composite.Data<KSPROPERTY_CROSSBAR_PININFO_S>().Medium.Set,
            MakeGuid("56BB5DE0-2AB6-11D2-8B64-0060978087BC"));

  // Video output 0 takes inputs 0 to 2 and audio output 1 takes inputs 3 and 4. 0xFFFFFFFF stands
  // for no input and is accepted for audio but not for video. An impossible pair is an answer of
  // 0, not an error, even for output 2, which does not exist.
  const struct {
    ULONG output, input, can;
  } routes[] = {{0, 0, 1}, {0, 2, 1}, {0, 3, 0}, {0, 0xFFFFFFFF, 0}, {1, 3, 1},
                {1, 4, 1}, {1, 0xFFFFFFFF, 1}, {1, 0, 0}, {2, 0, 0}};
  for (auto c : routes) {
    SCOPED_TRACE(::testing::Message() << c.output << "<-" << c.input);
    PropRequest get(ctx(), KSPROPERTY_CROSSBAR_CAN_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexOutputPin = c.output;
    get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexInputPin = c.input;
    ASSERT_EQ(get.Run(GetCrossbarProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().CanRoute, c.can);
  }
}

// The data buffer is 40 bytes where the pin record needs 64. The handler succeeds with 0 bytes
// returned and writes nothing; word 6, at byte 24, is the first field after the property header
// and keeps its marker.
TEST_F(StandardPropsTest, CrossbarGetWithAShortBufferReturnsNothing) {
  PropRequest caps(ctx(), KSPROPERTY_CROSSBAR_PININFO, 40);
  caps.Words()[6] = 0xA5A5A5A5;
  EXPECT_EQ(caps.Run(GetCrossbarProperty), STATUS_SUCCESS);
  EXPECT_EQ(caps.Actual(), 0u);
  EXPECT_EQ(caps.Words()[6], 0xA5A5A5A5u);
}

// One route request with the state expected after it. The fields describe the whole selection, so
// a row also shows what the request must leave alone.
struct RouteCase {
  ULONG output, input;
  NTSTATUS status;
  LONG selectedVideo, crossbarVideo, crossbarAudio, selectedAudio;
  UCHAR tvpInput;  // register 0x00 afterwards
  bool restart;
};

TEST_F(StandardPropsTest, CrossbarRouteSwitchesTheDecoderInputAndTheAudioSelection) {
  ctx()->StreamOpenCount[StreamAnalogIn] = 1;
  // Matches the fixture's audio input 3, so the crossbar input and the selected source start out
  // in agreement.
  ctx()->SelectedAudioSource = AudioSourceLineIn;
  // The rows run in order on one context. Disconnecting audio with 0xFFFFFFFF sets the crossbar
  // input to -1 but leaves the DV source selected, so the two may differ until the next audio
  // route. Input 3 then brings back line in.
  const RouteCase cases[] = {
      {0, 1, STATUS_SUCCESS, SourceSVideo, 1, 3, AudioSourceLineIn, 0x01, true},
      {0, 0, STATUS_SUCCESS, SourceComposite, 0, 3, AudioSourceLineIn, 0x00, true},
      {1, 4, STATUS_SUCCESS, SourceComposite, 0, 4, AudioSourceDv, 0x00, false},
      {1, 0xFFFFFFFF, STATUS_SUCCESS, SourceComposite, 0, -1, AudioSourceDv, 0x00, false},
      {1, 3, STATUS_SUCCESS, SourceComposite, 0, 3, AudioSourceLineIn, 0x00, false},
      // The 1394 input has no decoder: the selection changes, the decoder is left alone.
      {0, 2, STATUS_SUCCESS, Source1394Dv, 2, 3, AudioSourceLineIn, 0x00, true},
      // Pairs the crossbar cannot make change no selection; on the video output the mode is
      // re-sent and the encoder restarted all the same.
      {0, 3, STATUS_INVALID_PARAMETER, Source1394Dv, 2, 3, AudioSourceLineIn, 0x00, true},
      {1, 1, STATUS_INVALID_PARAMETER, Source1394Dv, 2, 3, AudioSourceLineIn, 0x00, false},
      {2, 0, STATUS_INVALID_PARAMETER, Source1394Dv, 2, 3, AudioSourceLineIn, 0x00, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.output << "<-" << c.input);
    rig.box->Clear();
    // A route set takes its pins from the property buffer and puts CanRoute in the data buffer.
    // The pins in the data buffer stay 0 here, so reading them instead would turn the audio rows
    // into video routes.
    PropRequest set(ctx(), KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                    sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    set.PropertyAs<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexOutputPin = c.output;
    set.PropertyAs<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexInputPin = c.input;
    EXPECT_EQ(set.Run(SetCrossbarProperty), c.status);
    EXPECT_EQ(set.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().CanRoute, NT_SUCCESS(c.status) ? 1u : 0u);
    EXPECT_EQ(ctx()->SelectedVideoSource, c.selectedVideo);
    EXPECT_EQ(ctx()->CrossbarVideoInput, c.crossbarVideo);
    EXPECT_EQ(ctx()->CrossbarAudioInput, c.crossbarAudio);
    EXPECT_EQ(ctx()->SelectedAudioSource, c.selectedAudio);
    EXPECT_EQ(rig.box->Reg(kTvp, 0x00), c.tvpInput);
    EXPECT_EQ(Count(CMD_SET_MODE) > 0, c.restart);
    EXPECT_EQ(Count(CMD_ENCODER_CONFIG) > 0, c.restart);
    // Mode and encoder commands still go out for the 1394 input; the log has to be free of decoder
    // writes only.
    if (c.input == 2 && c.output == 0) {
      EXPECT_TRUE(rig.box->Writes(kTvp).empty());
    }
    if (c.output == 1) {
      EXPECT_TRUE(rig.box->Commands().empty()) << "audio routes send nothing";
    }

    // Unlike the set, the Get takes the output pin from the data buffer. A disconnected audio
    // output reads back as 0xFFFFFFFF, the unsigned form of the stored -1. An output that does not
    // exist still answers with success, but with CanRoute 0.
    PropRequest get(ctx(), KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexOutputPin = c.output;
    ASSERT_EQ(get.Run(GetCrossbarProperty), STATUS_SUCCESS);
    if (c.output < 2) {
      EXPECT_EQ(get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexInputPin,
                static_cast<ULONG>(c.output == 0 ? c.crossbarVideo : c.crossbarAudio));
    }
    EXPECT_EQ(get.Data<KSPROPERTY_CROSSBAR_ROUTE_S>().CanRoute, c.output < 2 ? 1u : 0u);
  }
}

// The video route runs every step whatever failed before it; a decoder switch or mode command
// that failed is the answer, else the restart's.
TEST_F(StandardPropsTest, CrossbarVideoRouteRunsEveryStepAndAnswersTheFirstFailure) {
  ctx()->StreamOpenCount[StreamAnalogIn] = 1;
  // The S-Video slot goes away: the switch fails, the mode and the encoder still go out.
  ctx()->VideoSources[1].Input1 = -1;
  // The output pin stays 0 from the zero fill, which is the video output, and input 1 is S-Video.
  PropRequest set(ctx(), KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                  sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
  set.PropertyAs<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexInputPin = 1;
  EXPECT_EQ(set.Run(SetCrossbarProperty), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Count(CMD_SET_MODE), 1);
  EXPECT_GT(Count(CMD_ENCODER_CONFIG), 0);

  // Each row makes one command fail and leaves the others working. The mode row shows that the
  // encoder restart is still attempted after a failure, the restart row that its own failure
  // reaches the caller.
  const struct {
    const char* what;
    ULONG failing;
  } cases[] = {{"mode command", CMD_SET_MODE}, {"restart", CMD_ENCODER_CONFIG}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rig.box->Clear();
    // A local copy is captured by value, so the hook stays valid after this iteration, when the
    // loop has moved on.
    const ULONG failing = c.failing;
    rig.box->failWrite = [failing](const CommandBlock& b) { return b.Code == failing; };
    PropRequest composite(ctx(), KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                          sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
    EXPECT_FALSE(NT_SUCCESS(composite.Run(SetCrossbarProperty)));
    EXPECT_GE(Count(CMD_SET_MODE), 1);
    EXPECT_GT(Count(CMD_ENCODER_CONFIG), 0) << "the encoder restarts after a failed mode too";
  }

  // A running capture is the one condition that stops the route before its first step: the
  // selection stays as it was and nothing is sent, although input 2 is a valid choice.
  ctx()->CaptureRunning = 1;
  rig.box->failWrite = nullptr;
  rig.box->Clear();
  PropRequest running(ctx(), KSPROPERTY_CROSSBAR_ROUTE, sizeof(KSPROPERTY_CROSSBAR_ROUTE_S),
                      sizeof(KSPROPERTY_CROSSBAR_ROUTE_S));
  running.PropertyAs<KSPROPERTY_CROSSBAR_ROUTE_S>().IndexInputPin = 2;
  EXPECT_EQ(running.Run(SetCrossbarProperty), STATUS_UNSUCCESSFUL);
  EXPECT_NE(ctx()->SelectedVideoSource, Source1394Dv);
  EXPECT_TRUE(rig.box->Commands().empty());
}

// ---------------------------------------------------------------------------------------------
// Audio

TEST_F(StandardPropsTest, AudioVolumeReachesTheCodecAndReadsBackPerChannel) {
  // With no audio source active the codec plays at 96: the channel not yet set keeps that
  // level, not its start value -1 (full attenuation).
  const struct {
    // Channel 0 is the left one and any other number tried here sets the right one, so 7 changes
    // right to 50 and leaves left at 200. The rows build on each other.
    ULONG channel;
    LONG level;
    LONG left, right;
  } cases[] = {{0, 200, 200, 96}, {1, 100, 200, 100}, {7, 50, 200, 50}};
  for (auto c : cases) {
    SCOPED_TRACE(c.channel);
    rig.box->Clear();
    PropRequest set(ctx(), KSPROPERTY_AUDIO_VOLUMELEVEL, 8);
    set.Words()[0] = c.channel;
    set.Words()[1] = static_cast<ULONG>(c.level);
    ASSERT_EQ(set.Run(SetAudioProperty), STATUS_SUCCESS);
    EXPECT_EQ(ctx()->AudioVolumeLeft, c.left);
    EXPECT_EQ(ctx()->AudioVolumeRight, c.right);
    // The stored pair goes to the codec as attenuation, clamped to 0..255, at register 0x05
    // and again at 0x06.
    auto attenuation = [](LONG v) { return static_cast<UCHAR>(255 - std::clamp<LONG>(v, 0, 255)); };
    const UCHAR l = attenuation(ctx()->AudioVolumeLeft), r = attenuation(ctx()->AudioVolumeRight);
    // After the first row left is 200 and right is 96, so the attenuations are 55 and 159. The
    // writes overlap: 0x06 first receives 159 and then 55, so it ends with the left value, and
    // reordering them would change the result.
    const std::vector<std::pair<UCHAR, UCHAR>> writes = {{0x05, l}, {0x06, r}, {0x06, l}, {0x07, r}};
    EXPECT_EQ(rig.box->Writes(kCodec), writes) << "the levels go to the codec";
  }
  // These read what the last set left, 200 and 50. A Get treats an unknown channel differently
  // from a Set: 9 is answered as channel 0 with the left level, and the channel word is rewritten
  // to say so.
  const struct {
    ULONG channel, answeredChannel;
    LONG level;
  } gets[] = {{0, 0, 200}, {1, 1, 50}, {9, 0, 200}};
  for (auto c : gets) {
    SCOPED_TRACE(c.channel);
    PropRequest get(ctx(), KSPROPERTY_AUDIO_VOLUMELEVEL, 8);
    get.Words()[0] = c.channel;
    ASSERT_EQ(get.Run(GetAudioProperty), STATUS_SUCCESS);
    EXPECT_EQ(get.Words()[0], c.answeredChannel);
    EXPECT_EQ(static_cast<LONG>(get.Words()[1]), c.level);
    EXPECT_EQ(get.Actual(), 8u);
  }
}

// The request consists of a channel word and a level word, 8 bytes in all. With 4 bytes the level
// lies outside the buffer, so both handlers must refuse before reading or writing it. The marker
// sits in the rounded-up storage and is legal to inspect.
TEST_F(StandardPropsTest, AudioVolumeNeedsBothWords) {
  for (auto handler : {GetAudioProperty, SetAudioProperty}) {
    PropRequest req(ctx(), KSPROPERTY_AUDIO_VOLUMELEVEL, 4);
    req.Words()[1] = 0xA5A5A5A5;  // past the buffer: must stay untouched
    EXPECT_EQ(req.Run(handler), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(req.Words()[1], 0xA5A5A5A5u);
  }
  EXPECT_EQ(ctx()->AudioVolumeLeft, -1);
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(StandardPropsTest, AudioMuteIsStoredOnlyAndTheSampleRateIsTheEncoders) {
  PropRequest set(ctx(), KSPROPERTY_AUDIO_MUTE, 4);
  set.Words()[0] = 0;
  ASSERT_EQ(set.Run(SetAudioProperty), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->AudioMute, 0u);
  EXPECT_TRUE(rig.box->Commands().empty()) << "the next bring-up applies the mute";
  PropRequest get(ctx(), KSPROPERTY_AUDIO_MUTE, 4);
  // The buffer starts with a value that is not the stored mute, so reading 0 shows that the
  // handler wrote the answer.
  get.Words()[0] = 9;
  ASSERT_EQ(get.Run(GetAudioProperty), STATUS_SUCCESS);
  EXPECT_EQ(get.Words()[0], 0u);
  EXPECT_EQ(get.Actual(), 4u);

  // A rate different from the fixture's 48000 shows that the Get reads the encoder settings at the
  // time of the call.
  ctx()->Encoder.SampleRate = 44100;
  PropRequest rate(ctx(), KSPROPERTY_AUDIO_SAMPLING_RATE, 4);
  ASSERT_EQ(rate.Run(GetAudioProperty), STATUS_SUCCESS);
  EXPECT_EQ(rate.Words()[0], 44100u);
  PropRequest setRate(ctx(), KSPROPERTY_AUDIO_SAMPLING_RATE, 4);
  setRate.Words()[0] = 32000;
  // Setting the rate is accepted but has no effect: the request succeeds and the encoder keeps
  // 44100. A caller has to read the rate back to learn what is in use.
  EXPECT_EQ(setRate.Run(SetAudioProperty), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->Encoder.SampleRate, 44100);
}

}  // namespace
}  // namespace chiptest
