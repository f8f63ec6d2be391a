// The encoder block: its fourteen words, the bit budget per stream type and bus speed, the
// Layer II pre-block, and the retries with their pauses.
#include <gtest/gtest.h>

#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "platform/base/clock.h"
#include "tests/commands/command_box.h"

namespace cmdtest {
namespace {

// Sent::at and plat::clock::Now() count in clock units, so the pauses below are scaled by this
// before they are compared.
constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;

// Sets the stream type in both places that hold it, the context and the encoder parameters, and
// fixes the picture at 720x480 with a 15/3 picture pattern and 48000 Hz audio. Source, capture
// standard and bus speed are left alone, so a test that depends on one sets it separately.
void SetMpeg(AdapterContext* ctx, ULONG streamType, LONG bitRate, LONG peak, LONG audioBitRate,
             LONG audioFormat, bool vbr = false) {
  ctx->CaptureStreamType = streamType;
  EncoderParams& p = ctx->Encoder;
  p.StreamType = static_cast<LONG>(streamType);
  p.Width = 720;
  p.Height = 480;
  p.BitRate = bitRate;
  p.PeakBitRate = peak;
  p.AudioBitRate = audioBitRate;
  p.AudioFormat = audioFormat;
  p.VbrEnabled = vbr ? 1 : 0;
  p.SampleRate = 48000;
  p.IntraPictDistance = 15;
  p.ReferencePictDistance = 3;
  p.ClosedGopFreq = 1;
}

// The last encoder block the box saw.
CommandBlock LastEncoderBlock(CommandBox* box) {
  auto blocks = box->SentWithCode(CMD_ENCODER_CONFIG);
  EXPECT_FALSE(blocks.empty());
  // An empty list has already failed the expectation; the zeroed block merely keeps back() from
  // being called on an empty vector.
  return blocks.empty() ? CommandBlock{} : blocks.back().block;
}

// AC-3 audio (format 2) keeps this to a single block, so the whole log can be checked. Words 12
// and 13 carry values although the count says twelve, and the words after them have to be zero.
TEST(StartEncoder, SendsFourteenWordsUnderACountOfTwelve) {
  CommandRig rig;
  AdapterContext* ctx = rig.ctx();
  SetMpeg(ctx, 2, 5000000, 6000000, 224000, 2, true);
  ctx->SelectedVideoSource = 1;
  ctx->Transcoding = 1;
  ctx->ConvertNoPreview = 1;
  ASSERT_EQ(StartEncoder(ctx), STATUS_SUCCESS);
  auto sent = rig.box->All();
  ASSERT_EQ(sent.size(), 1u);  // AC-3: no pre-block
  const CommandBlock& b = sent[0].block;
  EXPECT_EQ(b.Code, CMD_ENCODER_CONFIG);
  EXPECT_EQ(b.ResponseExpected, 1u);
  EXPECT_EQ(b.ArgCount, 12u);
  // Words 5 and 11 are the bit rate and the peak, 6 the audio bit rate, 7 the sample rate and 12
  // the audio format. 5000000 plus 224000 and the 6000000 peak both fit the budget, so nothing is
  // taken off here.
  const ULONG expected[14] = {2, 1, 720, 480, 1, 5000000, 224000, 48000, 15, 3, 1, 6000000, 2, 1};
  for (int i = 0; i < 14; ++i) EXPECT_EQ(b.Args[i], expected[i]) << "word " << i;
  for (ULONG i = 14; i < kCommandArgs; ++i) EXPECT_EQ(b.Args[i], 0u);

  // Word 1 for the 1394 source alone; word 13 needs both transcoding and no preview.
  ctx->Transcoding = 0;
  ctx->SelectedVideoSource = 4;
  ASSERT_EQ(StartEncoder(ctx), STATUS_SUCCESS);
  EXPECT_EQ(LastEncoderBlock(rig.box).Args[1], 1u);
  EXPECT_EQ(LastEncoderBlock(rig.box).Args[13], 0u);
  // The earlier run had no preview but no transcoding; this one has transcoding with a preview.
  // Either half alone leaves word 13 at zero.
  ctx->SelectedVideoSource = 2;
  ctx->Transcoding = 1;
  ctx->ConvertNoPreview = 0;
  ASSERT_EQ(StartEncoder(ctx), STATUS_SUCCESS);
  EXPECT_EQ(LastEncoderBlock(rig.box).Args[13], 0u);
  EXPECT_EQ(ctx->Encoder.BitRate, 5000000);  // only the block is adjusted
}

// One row of the budget table: the inputs, then the two rates the box should receive. The name
// becomes part of the gtest test name, so it has to be unique and made of letters, digits or
// underscores.
struct BudgetCase {
  const char* name;
  ULONG streamType;
  UCHAR highSpeed;
  LONG bitRate, peak, audioBitRate, audioFormat;
  ULONG sentBitRate, sentPeak;
};

// gtest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class BitBudget : public ::testing::TestWithParam<BudgetCase> {};

// The demand is the larger of bit rate plus audio and the peak alone. For Mpeg2FullSpeedAc3,
// 7000000 + 384000 = 7384000 against 7280000 leaves an excess of 104000, so 6896000 is sent and
// the smaller peak stays. For PeakExcessAboveBitRateFullSpeed, 15000000 against 7300000 leaves
// 7700000, more than the 6000000 bit rate, so the 2000000 floor applies. A rate already below the
// floor, such as 1500000, is not raised to it.
TEST_P(BitBudget, TakesTheExcessOffTheBitRates) {
  const BudgetCase& c = GetParam();
  CommandRig rig;
  AdapterContext* ctx = rig.ctx();
  ctx->HighSpeed = c.highSpeed;
  SetMpeg(ctx, c.streamType, c.bitRate, c.peak, c.audioBitRate, c.audioFormat);
  ASSERT_EQ(StartEncoder(ctx), STATUS_SUCCESS);
  const CommandBlock b = LastEncoderBlock(rig.box);
  EXPECT_EQ(b.Args[5], c.sentBitRate);
  EXPECT_EQ(b.Args[11], c.sentPeak);
  // Whatever the demand, the box never gets more than the budget nor a wrapped rate.
  EXPECT_LT(b.Args[5], 10'000'000u);
  // The reduction goes into the block alone; were it stored, a second start would begin from the
  // lowered rate.
  EXPECT_EQ(ctx->Encoder.BitRate, c.bitRate);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BitBudget,
    ::testing::Values(
        BudgetCase{"Mpeg2FullSpeedAc3", 2, 0, 7000000, 6000000, 384000, 2, 6896000, 6000000},
        BudgetCase{"Mpeg1LayerII", 1, 0, 4000000, 0, 384000, 0, 3916000, 0},
        BudgetCase{"PeakWithinBudget", 2, 0, 5000000, 7000000, 384000, 0, 5000000, 7000000},
        BudgetCase{"Mpeg2HighSpeedWithinBudget", 2, 1, 9000000, 9500000, 384000, 2, 9000000,
                   9500000},
        BudgetCase{"Mpeg2HighSpeedCbrOver", 2, 1, 9500000, 0, 384000, 2, 9396000, 0},
        // The peak is the demand and its excess is larger than the bit rate: the rate stays at
        // the MPEG-2 floor instead of wrapping below zero; the peak comes down to the budget.
        BudgetCase{"PeakExcessAboveBitRateFullSpeed", 2, 0, 6000000, 15000000, 384000, 0, 2000000,
                   7300000},
        BudgetCase{"PeakExcessAboveBitRateHighSpeed", 2, 1, 6000000, 20000000, 384000, 2, 2000000,
                   9780000},
        BudgetCase{"PeakExcessAboveLowBitRate", 2, 0, 1500000, 15000000, 384000, 0, 1500000,
                   7300000},
        BudgetCase{"DvHasNoBudget", 5, 0, 9000000, 0, 384000, 0, 9000000, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartEncoder, LayerIIIsPrecededByAnAc3Block) {
  CommandRig rig;
  SetMpeg(rig.ctx(), 2, 4000000, 0, 256000, 0);
  rig.box->answer = [](const CommandBlock&, int n) {
    return Reply{n == 0 ? 0x80000000u : 0u, {}};  // the pre-block's failure does not matter
  };
  ASSERT_EQ(StartEncoder(rig.ctx()), STATUS_SUCCESS);
  auto sent = rig.box->All();
  // Two blocks, not three: a refused pre-block is not retried, and the real block follows it. The
  // two differ in word 12, the audio format, while words 0 to 11 match.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].block.Args[12], 2u);
  EXPECT_EQ(sent[1].block.Args[12], 0u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(sent[0].block.Args[i], sent[1].block.Args[i]);
}

// A rate of 0 becomes 48000 for MPEG and DV alike. In DV mode (stream type 5) source 1 gets 48000
// even when 44100 is asked for, while sources 2 and 4 keep the requested rate; MPEG keeps 44100 on
// source 1.
TEST(StartEncoder, SampleRateZeroAndDvRates) {
  struct Case {
    ULONG streamType;
    LONG source;
    LONG rate;
    ULONG sent;
  } cases[] = {{2, 1, 0, 48000},     {2, 1, 44100, 44100}, {5, 1, 44100, 48000},
               {5, 2, 32000, 32000}, {5, 4, 44100, 44100}, {5, 4, 0, 48000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.streamType << "/" << c.source << "/" << c.rate);
    CommandRig rig;
    SetMpeg(rig.ctx(), c.streamType, 4000000, 0, 256000, 2);
    rig.ctx()->SelectedVideoSource = c.source;
    rig.ctx()->Encoder.SampleRate = c.rate;
    ASSERT_EQ(StartEncoder(rig.ctx()), STATUS_SUCCESS);
    EXPECT_EQ(LastEncoderBlock(rig.box).Args[7], c.sent);
  }
}

TEST(StartEncoder, DvModeSendsTheFullPictureOfTheCaptureStandard) {
  for (ULONG standard : {KS_AnalogVideo_NTSC_M, KS_AnalogVideo_PAL_B, KS_AnalogVideo_PAL_M}) {
    SCOPED_TRACE(standard);
    CommandRig rig;
    SetMpeg(rig.ctx(), 5, 4000000, 0, 256000, 2);
    // 352x240 is set so that a block built from the encoder parameters would fail; DV mode has to
    // send 720 by 576 for PAL_B and 720 by 480 for NTSC_M and PAL_M.
    rig.ctx()->Encoder.Width = 352;
    rig.ctx()->Encoder.Height = 240;
    rig.ctx()->CaptureStandard = standard;
    ASSERT_EQ(StartEncoder(rig.ctx()), STATUS_SUCCESS);
    const CommandBlock b = LastEncoderBlock(rig.box);
    EXPECT_EQ(b.Args[2], 720u);
    EXPECT_EQ(b.Args[3], standard == KS_AnalogVideo_PAL_B ? 576u : 480u);
  }
}

TEST(StartEncoder, RefusesWhileCapturingWithoutSendingAnything) {
  CommandRig rig;
  // Layer II audio is chosen on purpose: it would normally send a pre-block first, so an empty log
  // shows that the capture check comes before that one too.
  SetMpeg(rig.ctx(), 2, 4000000, 0, 256000, 0);
  rig.ctx()->CaptureRunning = 1;
  EXPECT_EQ(StartEncoder(rig.ctx()), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.box->All().empty());
}

TEST(StartEncoder, RetriesTwiceWithAPauseAfterEveryFailure) {
  // The scale belongs to the clock and not to the rig, so it outlives both blocks and is set back
  // to 1 at the end.
  plat::test::clock::SetScale(20);
  {
    CommandRig rig;
    // AC-3 again, so no pre-block shifts the indices: sent[0], sent[1] and sent[2] are the three
    // tries.
    SetMpeg(rig.ctx(), 2, 4000000, 0, 256000, 2);
    rig.box->answer = [](const CommandBlock&, int n) {
      // Tries 0 and 1 fail and try 2 succeeds, which uses up the last retry.
      return Reply{n < 2 ? 0x80000000u : 0u, {}};
    };
    EXPECT_EQ(StartEncoder(rig.ctx()), STATUS_SUCCESS);
    auto sent = rig.box->All();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_GE(sent[1].at - sent[0].at, 200 * kMs);
    EXPECT_GE(sent[2].at - sent[1].at, 200 * kMs);
  }
  {
    CommandRig rig;
    SetMpeg(rig.ctx(), 2, 4000000, 0, 256000, 2);
    rig.box->answer = [](const CommandBlock&, int) { return Reply{0x40000000u, {}}; };
    const LONGLONG start = plat::clock::Now();
    EXPECT_EQ(StartEncoder(rig.ctx()), STATUS_UNSUCCESSFUL);
    const LONGLONG end = plat::clock::Now();
    auto sent = rig.box->All();
    ASSERT_EQ(sent.size(), 3u);
    // Three tries with 200 ms after each make 600 ms in all.
    EXPECT_GE(end - start, 600 * kMs);  // the third failure is followed by its pause too
    EXPECT_GE(end - sent[2].at, 200 * kMs);
  }
  plat::test::clock::SetScale(1);
}

}  // namespace
}  // namespace cmdtest
