// The encoder settings: limits per stream type and bus, the field-wise validated update with its
// refusals and restarts, the field reads, the rate tables, and the start values from the
// registry.
#include "driver/encoder_params.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "driver/registry_config.h"
#include "platform/base/clock.h"
#include "platform/base/hive.h"
#include "tests/commands/command_box.h"

namespace {

using cmdtest::CommandRig;

// The tables have 3 sample rates and 14 audio bit rates. An index outside them gives 0 and a value
// outside them gives -1, so the two kinds of miss stay apart: the 0 from a bad index, looked up
// again as a bit rate, is -1 and not the first entry.
TEST(RateTables, IndexAndValueBothWays) {
  EXPECT_EQ(SampleRateOf(0), 32000);
  EXPECT_EQ(SampleRateOf(2), 48000);
  EXPECT_EQ(AudioBitRateOf(0), 32000);
  EXPECT_EQ(AudioBitRateOf(11), 256000);
  EXPECT_EQ(AudioBitRateOf(13), 384000);
  for (LONG bad : {-1, 3, 14, 0x7FFFFFFF}) EXPECT_EQ(SampleRateOf(bad), 0) << bad;
  EXPECT_EQ(AudioBitRateOf(-1), 0);
  EXPECT_EQ(AudioBitRateOf(14), 0);
  // The round trip holds only while the entries of a table differ from each other; with a rate
  // listed twice, one of its two indexes would come back as the other.
  for (LONG i = 0; i < 3; ++i) EXPECT_EQ(SampleRateIndex(SampleRateOf(i)), i);
  for (LONG i = 0; i < 14; ++i) EXPECT_EQ(AudioBitRateIndex(AudioBitRateOf(i)), i);
  EXPECT_EQ(SampleRateIndex(22050), -1);
  EXPECT_EQ(AudioBitRateIndex(0), -1);
}

// One row: the bus speed, video standard and settings before the call, then the status and
// settings expected after it. A refused row repeats its `before` as `after`, so the test body
// needs no separate path for refusals.
struct ValidateCase {
  const char* name;
  LONG streamType;
  UCHAR highSpeed;
  ULONG standard;
  EncoderParams before;
  NTSTATUS status;
  EncoderParams after;
};

// googletest finds this overload through the parameter's namespace and prints the row's name;
// without it, a failure would dump the struct's raw bytes.
void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class Validate : public ::testing::TestWithParam<ValidateCase> {};

// The settings are corrected in place inside the context, so the result is read back from
// ctx.Encoder. The comparison goes field by field to make a failure name the setting that is off.
TEST_P(Validate, BringsTheSettingsWithinTheStreamTypesLimits) {
  const ValidateCase& c = GetParam();
  // Zeroed, so that the outcome depends only on the three context fields set below and the stream
  // type argument.
  AdapterContext ctx{};
  ctx.HighSpeed = c.highSpeed;
  ctx.CaptureStandard = c.standard;
  ctx.Encoder = c.before;
  EXPECT_EQ(ValidateEncoderParams(&ctx, c.streamType), c.status);
  const EncoderParams& a = ctx.Encoder;
  const EncoderParams& e = c.after;
  EXPECT_EQ(a.StreamType, e.StreamType);
  EXPECT_EQ(a.Width, e.Width);
  EXPECT_EQ(a.Height, e.Height);
  EXPECT_EQ(a.BitRate, e.BitRate);
  EXPECT_EQ(a.PeakBitRate, e.PeakBitRate);
  EXPECT_EQ(a.IntraPictDistance, e.IntraPictDistance);
  EXPECT_EQ(a.ReferencePictDistance, e.ReferencePictDistance);
  EXPECT_EQ(a.ClosedGopFreq, e.ClosedGopFreq);
  EXPECT_EQ(a.VbrEnabled, e.VbrEnabled);
  EXPECT_EQ(a.MinBitRate, e.MinBitRate);
  EXPECT_EQ(a.MaxBitRate, e.MaxBitRate);
  EXPECT_EQ(a.BitRateStep, e.BitRateStep);
  EXPECT_EQ(a.AudioFormat, e.AudioFormat);
  EXPECT_EQ(a.AudioBitRate, e.AudioBitRate);
  EXPECT_EQ(a.SampleRate, e.SampleRate);
}

// Field order: StreamType, Width, Height, BitRate, PeakBitRate, IntraPictDistance,
// ReferencePictDistance, ClosedGopFreq, VbrEnabled, MinBitRate, MaxBitRate, BitRateStep,
// AudioFormat, AudioBitRate, SampleRate.
constexpr EncoderParams kStored = {2, 720,     480,     5000000, 6000000, 15,     3,    0,
                                   1, 2000000, 7000000, 500000,  2,       224000, 44100};

// In Mpeg2FullSpeed, width 500 becomes 352 and PAL turns height 480 into 576; bit rate 9000000 is
// cut to 7000000, and the peak of 1000000 is lifted to that bit rate. Audio format 1, bit rate
// 100000 and sample rate 22050 become 0, 256000 and 48000. High speed raises the ceiling to
// 9500000, so 9600000 is cut there and the peak of 9400000 follows it up. MPEG-1 has a range of
// 1000000 to 4000000 and sets the peak and VBR to 0. The three GOP fields pass through untouched,
// even as zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, Validate,
    ::testing::Values(
        ValidateCase{"UnknownStreamTypeChangesNothing", 3, 0, KS_AnalogVideo_NTSC_M, kStored,
                     STATUS_INVALID_PARAMETER, kStored},
        ValidateCase{"StreamTypeZero", 0, 0, KS_AnalogVideo_NTSC_M, kStored,
                     STATUS_INVALID_PARAMETER, kStored},
        ValidateCase{"Mpeg2FullSpeed",
                     2,
                     0,
                     KS_AnalogVideo_PAL_B,
                     {2, 500, 480, 9000000, 1000000, 0, 0, 7, 1, 0, 0, 0, 1, 100000, 22050},
                     STATUS_SUCCESS,
                     {2, 352, 576, 7000000, 7000000, 0, 0, 7, 1, 2000000, 7000000, 500000, 0,
                      256000, 48000}},
        ValidateCase{"Mpeg2HighSpeed",
                     2,
                     1,
                     KS_AnalogVideo_NTSC_M,
                     {2, 704, 576, 9600000, 9400000, 12, 2, 1, 1, 0, 0, 0, 2, 384000, 32000},
                     STATUS_SUCCESS,
                     {2, 704, 480, 9500000, 9500000, 12, 2, 1, 1, 2000000, 9500000, 500000, 2,
                      384000, 32000}},
        ValidateCase{
            "Mpeg1From720WideMpeg2",
            1,
            1,
            KS_AnalogVideo_NTSC_M,
            kStored,
            STATUS_SUCCESS,
            {1, 352, 240, 4000000, 0, 15, 3, 0, 0, 1000000, 4000000, 500000, 2, 224000, 44100}},
        ValidateCase{
            "Mpeg1Pal",
            1,
            0,
            KS_AnalogVideo_PAL_B,
            {2, 720, 576, 500000, 0, 15, 3, 0, 0, 0, 0, 0, 0, 256000, 48000},
            STATUS_SUCCESS,
            {1, 352, 288, 1000000, 0, 15, 3, 0, 0, 1000000, 4000000, 500000, 0, 256000, 48000}},
        // What a driver key that cannot be opened leaves: zeros, and a zero standard counts as
        // 625 lines.
        ValidateCase{"AllZero",
                     2,
                     0,
                     0,
                     EncoderParams{},
                     STATUS_SUCCESS,
                     {2, 352, 576, 2000000, 2000000, 0, 0, 0, 0, 2000000, 7000000, 500000, 0,
                      256000, 48000}},
        // Registry numbers above 2^31 are negative rates: they clamp to the floor.
        ValidateCase{"NegativeRates",
                     2,
                     0,
                     KS_AnalogVideo_NTSC_M,
                     {2, 720, 480, -1, -5, 15, 3, 0, 1, 0, 0, 0, -1, -1, -1},
                     STATUS_SUCCESS,
                     {2, 720, 480, 2000000, 2000000, 15, 3, 0, 1, 2000000, 7000000, 500000, 0,
                      256000, 48000}}),
    [](const auto& info) { return std::string(info.param.name); });

// ApplyEncoderConfig over a box that answers the encoder restart.
struct ApplyCase {
  // One call of ApplyEncoderConfig. The name also becomes the last part of the test's name, so it
  // must be unique in the table and hold only letters, digits and underscores.
  const char* name;
  // Runs after the common start settings and can override them; null keeps them as they are.
  std::function<void(AdapterContext*)> setup;
  // Bit n selects word n of `record`: 0x0C takes words 2 and 3. The picture size is the exception,
  // as 0x40 takes words 6 and 7 together and bit 7 selects nothing.
  FieldMask mask;
  EncoderConfig record;
  NTSTATUS status;
  // Whether an encoder block must reach the box. This is separate from `status`: a call can
  // succeed without a restart, or fail after its field was stored.
  bool restart;
  // Looks at the settings afterwards. When null in a row without a restart, the test instead
  // requires the settings to be unchanged.
  std::function<void(const AdapterContext*)> check;
};

void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.name; }

// Builds the record from pairs of word index and value, with the unnamed words 0. It views
// EncoderConfig as a row of LONGs, so the indexes follow the struct's field order and must stay
// inside it; moving a field there changes what the rows of the table mean.
EncoderConfig Record(std::initializer_list<std::pair<int, LONG>> fields) {
  EncoderConfig r{};
  LONG* words = reinterpret_cast<LONG*>(&r);
  for (auto [i, v] : fields) words[i] = v;
  return r;
}

// The encoder block an analog capture's restart sends for the adapter's settings: the
// parameters word by word, 48000 for a sample rate of 0, and the bit budget (4.3 Mbit/s for
// MPEG-1, 7.3 or at high speed 9.8 Mbit/s for MPEG-2; the demand is the peak when above the
// bit rate, else bit rate plus audio, 20 kbit/s more for AC-3) taken off the bit rate, and off
// the peak when it is above the bit rate.
std::array<ULONG, 14> EncoderBlockFor(const AdapterContext* ctx) {
  const EncoderParams& e = ctx->Encoder;
  std::array<ULONG, 14> w{};
  w[0] = ctx->CaptureStreamType;
  w[1] = ctx->Transcoding != 0 || ctx->SelectedVideoSource == 4 ? 1 : 0;
  w[2] = static_cast<ULONG>(e.Width);
  w[3] = static_cast<ULONG>(e.Height);
  w[4] = static_cast<ULONG>(e.VbrEnabled);
  w[5] = static_cast<ULONG>(e.BitRate);
  w[6] = static_cast<ULONG>(e.AudioBitRate);
  w[7] = e.SampleRate == 0 ? 48000 : static_cast<ULONG>(e.SampleRate);
  w[8] = static_cast<ULONG>(e.IntraPictDistance);
  w[9] = static_cast<ULONG>(e.ReferencePictDistance);
  w[10] = static_cast<ULONG>(e.ClosedGopFreq);
  w[11] = static_cast<ULONG>(e.PeakBitRate);
  w[12] = static_cast<ULONG>(e.AudioFormat);
  w[13] = ctx->Transcoding != 0 && ctx->ConvertNoPreview != 0 ? 1 : 0;
  // Example at full speed: bit rate and peak 7000000, audio 384000, format 2. The peak is not
  // above the bit rate, so the demand is 7000000 + 384000 + 20000 = 7404000, which is 104000 over
  // the budget of 7300000. The bit rate goes out as 6896000 and the peak stays at 7000000.
  const ULONG budget = w[0] == 1 ? 4'300'000 : ctx->HighSpeed ? 9'800'000 : 7'300'000;
  ULONG demand = w[11] > w[5] ? w[11] : w[5] + w[6];
  if (w[12] == 2) demand += 20'000;
  if (demand > budget) {
    const ULONG excess = demand - budget;
    // The peak has to be compared before the bit rate is lowered. With both equal, lowering the
    // bit rate first would make the peak look higher and cut it as well.
    if (w[11] > w[5]) w[11] -= excess;
    w[5] -= excess;
  }
  return w;
}

class Apply : public ::testing::TestWithParam<ApplyCase> {};

// Runs the call against a simulated box and judges it from two sides: the settings left in the
// context and the encoder blocks the box received.
TEST_P(Apply, TakesOrRefusesEachFieldAndRestartsWhenOneWasTaken) {
  const ApplyCase& c = GetParam();
  CommandRig rig;
  AdapterContext* ctx = rig.ctx();
  ctx->CaptureStandard = KS_AnalogVideo_NTSC_M;
  ctx->CaptureStreamType = 2;
  ctx->Encoder = kStored;
  // kStored has VBR on; it is off here so that a row about the peak must switch it on itself, and
  // PeakWithoutVbr sees the refusal.
  ctx->Encoder.VbrEnabled = 0;
  ctx->Encoder.AudioFormat = 2;  // one encoder block per restart
  if (c.setup) c.setup(ctx);
  // Taken after `setup`, so that the row's own preparations do not count as changes made by the
  // call.
  const EncoderParams before = ctx->Encoder;
  EXPECT_EQ(ApplyEncoderConfig(ctx, c.mask, &c.record), c.status);
  auto blocks = rig.box->SentWithCode(CMD_ENCODER_CONFIG);
  EXPECT_EQ(!blocks.empty(), c.restart);
  if (c.check) {
    c.check(ctx);
  } else if (!c.restart) {
    EXPECT_EQ(std::memcmp(&before, &ctx->Encoder, sizeof(before)), 0) << "nothing is taken";
  }
  // The test also ensures here that there is a last block to look at. Stream type 5 is left out
  // because such a capture takes settings without a restart.
  if (!blocks.empty() && ctx->CaptureStreamType != 5) {
    // The new settings went out: every word of the restart's block.
    const CommandBlock& b = blocks.back().block;
    // Worked out from the context after the call, so a block that still carried the old settings
    // would not match.
    const std::array<ULONG, 14> want = EncoderBlockFor(ctx);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(b.Args[i], want[i]) << "word " << i;
  }
}

// Refusals are probed one step past the limit: peak 7000001 over 7000000, bit rate 1999999 under
// 2000000, GOP frequency 0x10000 over 0xFFFF, indexes 3 and 14 just past their tables.
// VbrOnlyOneIsOn stores 0 over 0 and still restarts, so a restart follows an accepted field and
// not a changed value. IgnoredBits selects no field at all and succeeds. In
// RestartRefusedWhileCapturing the call fails, yet the new bit rate stays stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, Apply,
    ::testing::Values(
        ApplyCase{"UnknownStreamType", nullptr, 0x02, Record({{1, 3}}), STATUS_INVALID_PARAMETER,
                  false, nullptr},
        ApplyCase{"Mpeg1StreamType", nullptr, 0x02, Record({{1, 1}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) {
                    EXPECT_EQ(c->Encoder.StreamType, 1);
                    EXPECT_EQ(c->CaptureStreamType, 1u);
                    // Taking a stream type also applies that type's limits: the stored width of
                    // 720 is not an MPEG-1 size and becomes 352.
                    EXPECT_EQ(c->Encoder.Width, 352);
                  }},
        ApplyCase{"VbrRefusedOnMpeg1ButBitRateTaken",
                  [](AdapterContext* c) {
                    // Brings kStored within the MPEG-1 limits first, so the 2000000 asked for lies
                    // inside the range of 1000000 to 4000000.
                    ValidateEncoderParams(c, 1);
                    // Set along with the encoder's own stream type, because the expected block
                    // takes its first word and its budget from this field.
                    c->CaptureStreamType = 1;
                  },
                  0x0C, Record({{2, 1}, {3, 2000000}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) {
                    // VBR is refused, but the bit rate next to it is accepted, so the restart goes
                    // ahead and its status is returned.
                    EXPECT_EQ(c->Encoder.VbrEnabled, 0);
                    EXPECT_EQ(c->Encoder.BitRate, 2000000);
                  }},
        // The peak is taken and lowers the bit rate; the bit rate above the limit is refused,
        // yet the restart's success is the answer.
        ApplyCase{"PeakTakenBitRateRefusedStillSuccess",
                  [](AdapterContext* c) {
                    c->Encoder.VbrEnabled = 1;
                    // Starts above the peak the row asks for; only then is it visible that
                    // accepting 6000000 as peak pulls the bit rate down.
                    c->Encoder.BitRate = 6500000;
                  },
                  0x18, Record({{3, 8000000}, {4, 6000000}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) {
                    EXPECT_EQ(c->Encoder.BitRate, 6000000);
                    EXPECT_EQ(c->Encoder.PeakBitRate, 6000000);
                  }},
        ApplyCase{"PeakWithoutVbr", nullptr, 0x10, Record({{4, 6000000}}), STATUS_UNSUCCESSFUL,
                  false, nullptr},
        ApplyCase{"PeakOutOfRange", [](AdapterContext* c) { c->Encoder.VbrEnabled = 1; }, 0x10,
                  Record({{4, 7000001}}), STATUS_INVALID_PARAMETER, false, nullptr},
        ApplyCase{"BitRateBelowMinimum", nullptr, 0x08, Record({{3, 1999999}}),
                  STATUS_INVALID_PARAMETER_MIX, false, nullptr},
        ApplyCase{"VbrOnlyOneIsOn", nullptr, 0x04, Record({{2, 2}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.VbrEnabled, 0); }},
        ApplyCase{"ClosedGopLimits", nullptr, 0x20, Record({{5, 0x10000}}),
                  STATUS_INVALID_PARAMETER, false, nullptr},
        ApplyCase{"ClosedGopNegative", nullptr, 0x20, Record({{5, -1}}), STATUS_INVALID_PARAMETER,
                  false, nullptr},
        ApplyCase{"ClosedGopTaken", nullptr, 0x20, Record({{5, 0xFFFF}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.ClosedGopFreq, 0xFFFF); }},
        ApplyCase{"SizeOf525LinesUnderPal",
                  [](AdapterContext* c) { c->CaptureStandard = KS_AnalogVideo_PAL_B; }, 0x40,
                  Record({{6, 720}, {7, 480}}), STATUS_INVALID_PARAMETER_MIX, false, nullptr},
        ApplyCase{"SizeFromTheMpeg2List", nullptr, 0x40, Record({{6, 544}, {7, 480}}),
                  STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.Width, 544); }},
        ApplyCase{"Mpeg1SizeOnMpeg2", nullptr, 0x40, Record({{6, 352}, {7, 240}}),
                  STATUS_INVALID_PARAMETER_MIX, false, nullptr},
        ApplyCase{"SizeIgnoredForOtherStreamTypes",
                  [](AdapterContext* c) { c->Encoder.StreamType = 0; }, 0x40,
                  Record({{6, 1}, {7, 1}}), STATUS_SUCCESS, false, nullptr},
        // Stored unchecked, LPCM and MP3 as well.
        ApplyCase{"AudioFormatLpcm", nullptr, 0x100, Record({{8, 1}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.AudioFormat, 1); }},
        ApplyCase{"AudioFormatMp3", nullptr, 0x100, Record({{8, 3}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.AudioFormat, 3); }},
        ApplyCase{"AudioFormatLayerII", nullptr, 0x100, Record({{8, 0}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.AudioFormat, 0); }},
        ApplyCase{"SampleRateIndex3", nullptr, 0x200, Record({{9, 3}}), STATUS_INVALID_PARAMETER,
                  false, nullptr},
        ApplyCase{"SampleRateIndex0", nullptr, 0x200, Record({{9, 0}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.SampleRate, 32000); }},
        ApplyCase{"AudioBitRateIndex14", nullptr, 0x400, Record({{10, 14}}),
                  STATUS_INVALID_PARAMETER, false, nullptr},
        ApplyCase{"AudioBitRateIndex13", nullptr, 0x400, Record({{10, 13}}), STATUS_SUCCESS, true,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.AudioBitRate, 384000); }},
        ApplyCase{"IgnoredBits", nullptr, 0xFFFFF881, Record({{0, 5}, {7, 9}}), STATUS_SUCCESS,
                  false, nullptr},
        ApplyCase{"DvCaptureTakesWithoutRestart",
                  [](AdapterContext* c) { c->CaptureStreamType = 5; }, 0x408,
                  Record({{3, 3000000}, {10, 0}}), STATUS_SUCCESS, false,
                  [](const AdapterContext* c) {
                    EXPECT_EQ(c->Encoder.BitRate, 3000000);
                    EXPECT_EQ(c->Encoder.AudioBitRate, 32000);
                    // The capture keeps type 5 although the encoder settings hold stream type 2;
                    // only the settings change, ready for a later capture.
                    EXPECT_EQ(c->CaptureStreamType, 5u);
                  }},
        ApplyCase{"RestartRefusedWhileCapturing", [](AdapterContext* c) { c->CaptureRunning = 1; },
                  0x08, Record({{3, 3000000}}), STATUS_UNSUCCESSFUL, false,
                  [](const AdapterContext* c) { EXPECT_EQ(c->Encoder.BitRate, 3000000); }}),
    [](const auto& info) { return std::string(info.param.name); });

// The box refuses each encoder block, so the restart fails and ApplyEncoderConfig must pass that
// on, although the field itself was valid.
TEST(ApplyEncoderConfig, TheRestartsFailureIsTheAnswer) {
  // Makes simulated time run 50 times as fast, so that timed waits during the failing restart cost
  // little real time.
  plat::test::clock::SetScale(50);
  CommandRig rig;
  AdapterContext* ctx = rig.ctx();
  ctx->CaptureStreamType = 2;
  ctx->Encoder = kStored;
  rig.box->answer = [](const CommandBlock&, int) { return cmdtest::Reply{0x80000000u, {}}; };
  const EncoderConfig r = Record({{9, 1}});
  EXPECT_EQ(ApplyEncoderConfig(ctx, 0x200, &r), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ctx->Encoder.SampleRate, 44100);  // taken all the same
  // With audio format 2 a restart sends one block, so three blocks mean three attempts before the
  // driver gives up.
  EXPECT_EQ(rig.box->SentWithCode(CMD_ENCODER_CONFIG).size(), 3u);
  // The scale outlives this test and would carry over to the next ones. The checks above are
  // EXPECTs, which do not leave the function, so a failed one still gets here.
  plat::test::clock::SetScale(1);
}

TEST(ReadEncoderConfig, FillsOnlyTheSelectedFields) {
  AdapterContext ctx{};
  ctx.Encoder = kStored;
  EncoderConfig r;
  // A pattern instead of zeros: a field the read skipped would show 0x5A5A5A5A, while a zero could
  // pass for a real value such as the ClosedGopFreq of 0.
  std::memset(&r, 0x5A, sizeof(r));
  ReadEncoderConfig(&ctx, ENCODER_FIELD_ALL, &r);
  EXPECT_EQ(r.Reserved, 0);
  EXPECT_EQ(r.StreamType, 2);
  EXPECT_EQ(r.VbrEnabled, 1);
  EXPECT_EQ(r.BitRate, 5000000);
  EXPECT_EQ(r.PeakBitRate, 6000000);
  EXPECT_EQ(r.ClosedGopFreq, 0);
  EXPECT_EQ(r.Width, 720);
  EXPECT_EQ(r.Height, 480);
  EXPECT_EQ(r.AudioFormat, 2);
  // The context stores rates but the record carries table indexes, so 44100 reads as 1, and 224000
  // below as 10.
  EXPECT_EQ(r.SampleRateIndex, 1);
  EXPECT_EQ(r.AudioBitRateIndex, 10);

  EncoderConfig z{};
  // This rate is not in the table, so the read has to answer -1 instead of an index that names
  // another rate.
  ctx.Encoder.SampleRate = 22050;
  // Of these bits only 0x200, the sample rate, selects a field.
  ReadEncoderConfig(&ctx, 0x80 | 0x200 | 0xFFFFF800, &z);
  EXPECT_EQ(z.SampleRateIndex, -1);
  EncoderConfig expected{};
  expected.SampleRateIndex = -1;
  EXPECT_EQ(std::memcmp(&z, &expected, sizeof(z)), 0);  // bit 7 and bits 11-31 write nothing
}

// Start values from a driver key of the test's own.
class Defaults : public ::testing::Test {
 protected:
  const std::u16string path = u"Machine\\System\\Test\\Driver";
  // The hive must be current before ZwOpenKey, which looks the name up there, and the key must
  // already exist. Only the Encode and AUDIO sub-keys are made; the test of the video source table
  // relies on VIDEOSOURCE being absent.
  void SetUp() override {
    plat::registry::SetCurrent(&hive);
    for (auto sub : {u"", u"\\Encode", u"\\AUDIO"}) ASSERT_TRUE(hive.CreateKey(path + sub));
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Registry\\Machine\\System\\Test\\Driver");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    ASSERT_EQ(ZwOpenKey(&key, KEY_ALL_ACCESS, &attributes), STATUS_SUCCESS);
  }
  void TearDown() override {
    // Closed while the hive it was opened in is still the current one.
    ZwClose(key);
    // The hive is a member and dies with the fixture, so the registry must stop pointing to it
    // before that.
    plat::registry::SetCurrent(nullptr);
  }
  // Stores a value in the driver key itself when `sub` is empty, else in that sub-key. A failed
  // ASSERT leaves only this helper; the calling test is marked failed but runs on.
  void Dword(std::u16string sub, std::u16string name, ULONG v) {
    ASSERT_TRUE(hive.SetValue(sub.empty() ? path : path + u"\\" + sub, name, REG_DWORD, &v, 4));
  }
  // googletest builds a new fixture for each test, so the values one test stores are not there for
  // the next.
  plat::registry::Hive hive;
  HANDLE key = nullptr;
};

// The context starts zeroed, so each non-zero value below was set by the read. The height of 480
// is not a stored setting but follows from the default NTSC standard.
TEST_F(Defaults, MissingValuesTakeTheirDefaults) {
  AdapterContext ctx{};
  ReadEncoderDefaults(&ctx, key);
  const EncoderParams& p = ctx.Encoder;
  EXPECT_EQ(ctx.CaptureStandard, static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
  EXPECT_EQ(ctx.RenderStandard, static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
  EXPECT_EQ(p.Width, 720);
  EXPECT_EQ(p.Height, 480);
  EXPECT_EQ(p.BitRate, 3000000);
  // Above the 7000000 that validation allows at full speed: the read does not apply the limits of
  // the bus, which is left to ValidateEncoderParams.
  EXPECT_EQ(p.PeakBitRate, 9500000);
  EXPECT_EQ(p.IntraPictDistance, 15);
  EXPECT_EQ(p.ReferencePictDistance, 3);
  EXPECT_EQ(p.ClosedGopFreq, 0);
  EXPECT_EQ(p.VbrEnabled, 0);
  EXPECT_EQ(p.AudioFormat, 0);
  EXPECT_EQ(p.AudioBitRate, 256000);
  EXPECT_EQ(p.SampleRate, 48000);
  for (LONG v : ctx.ProcAmpValues) EXPECT_EQ(v, 5000);
  EXPECT_EQ(ctx.OutputEnable, 1u);
}

TEST_F(Defaults, StoredValuesAndAPalStandardGiveTheHeight) {
  Dword(u"", u"VideoStandard", KS_AnalogVideo_PAL_B);
  Dword(u"Encode", u"BitRate", 4500000);
  // The value's name must be spelled just as the driver looks it up. Under any other spelling the
  // value would count as missing and VBR would read as its default, 0.
  Dword(u"Encode", u"VaribaleBitRate", 1);
  Dword(u"AUDIO", u"streamFormat", 2);
  Dword(u"AUDIO", u"SamplingFrequency", 32000);
  AdapterContext ctx{};
  ReadEncoderDefaults(&ctx, key);
  EXPECT_EQ(ctx.CaptureStandard, static_cast<ULONG>(KS_AnalogVideo_PAL_B));
  EXPECT_EQ(ctx.Encoder.Height, 576);
  EXPECT_EQ(ctx.Encoder.BitRate, 4500000);
  EXPECT_EQ(ctx.Encoder.VbrEnabled, 1);
  EXPECT_EQ(ctx.Encoder.AudioFormat, 2);
  EXPECT_EQ(ctx.Encoder.SampleRate, 32000);
}

// Both distances and the GOP frequency are replaced by their defaults, not clamped:
// IntraPictDistance 0x10000 reads as 15, not 0xFFFF. Zero is refused for the distances but is
// itself the default for ClosedGopFreq. A standard must be a single known one: 0x11 combines
// NTSC_M (1) and PAL_B (0x10) and reads as 1.
TEST_F(Defaults, ValuesTheEncoderCannotRunWithReadAsTheDefaults) {
  struct Case {
    std::u16string sub, name;
    ULONG stored;
    // Picks the field a row is about, as a LONG, so that one loop can compare settings of
    // different types.
    std::function<LONG(const AdapterContext&)> get;
    LONG expected;
  } cases[] = {
      {u"Encode", u"IntraPictDistance", 0,
       [](const AdapterContext& c) { return c.Encoder.IntraPictDistance; }, 15},
      {u"Encode", u"IntraPictDistance", 0x10000,
       [](const AdapterContext& c) { return c.Encoder.IntraPictDistance; }, 15},
      {u"Encode", u"IntraPictDistance", 12,
       [](const AdapterContext& c) { return c.Encoder.IntraPictDistance; }, 12},
      {u"Encode", u"ReferencePictDistance", 0,
       [](const AdapterContext& c) { return c.Encoder.ReferencePictDistance; }, 3},
      {u"Encode", u"ClosedGopFreq", 0xFFFFFFFF,
       [](const AdapterContext& c) { return c.Encoder.ClosedGopFreq; }, 0},
      {u"Encode", u"ClosedGopFreq", 1,
       [](const AdapterContext& c) { return c.Encoder.ClosedGopFreq; }, 1},
      {u"", u"VideoStandard", 0,
       [](const AdapterContext& c) { return static_cast<LONG>(c.CaptureStandard); }, 1},
      {u"", u"VideoStandard", 0x11,
       [](const AdapterContext& c) { return static_cast<LONG>(c.CaptureStandard); }, 1},
      {u"", u"VideoStandard", 0x08,
       [](const AdapterContext& c) { return static_cast<LONG>(c.CaptureStandard); }, 1},
      {u"", u"VideoStandard", KS_AnalogVideo_SECAM_L,
       [](const AdapterContext& c) { return static_cast<LONG>(c.CaptureStandard); },
       static_cast<LONG>(KS_AnalogVideo_SECAM_L)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()) + " " + std::to_string(c.stored));
    Dword(c.sub, c.name, c.stored);
    // A new context for each row, so that a value left from the row before cannot satisfy the
    // check.
    AdapterContext ctx{};
    ReadEncoderDefaults(&ctx, key);
    EXPECT_EQ(c.get(ctx), c.expected);
    // Removes the row's value again, so that each read sees one stored value and defaults for the
    // rest.
    hive.DeleteValue(c.sub.empty() ? path : path + u"\\" + c.sub, c.name);
  }
}

// A failure status here does not mean an untouched context: the encoder values are set before the
// video sources are read and the audio values after them, so both are usable.
TEST_F(Defaults, ABadVideoSourceTableStillLeavesTheAudioDefaults) {
  // No VIDEOSOURCE sub-key at all: the video sources fail.
  Dword(u"", u"SelectAudioSource", 3);
  AdapterContext ctx{};
  EXPECT_FALSE(NT_SUCCESS(ReadEncoderDefaults(&ctx, key)));
  EXPECT_EQ(ctx.SelectedAudioSource, 3);
  EXPECT_EQ(ctx.CrossbarAudioInput, 4);
  // With no volume stored, both channels read -1, which lies outside the volumes a codec setting
  // could hold, and the mute below defaults to on.
  EXPECT_EQ(ctx.AudioVolumeLeft, -1);
  EXPECT_EQ(ctx.AudioVolumeRight, -1);
  EXPECT_EQ(ctx.AudioMute, 1u);
  EXPECT_EQ(ctx.Encoder.BitRate, 3000000);  // the encoder values are set before
}

// The device object is unknown to the platform, so no driver key can be opened for it. Unlike a
// failure inside ReadEncoderDefaults, this one leaves the context as it was; the zeros are what
// the AllZero row feeds to ValidateEncoderParams.
TEST(LoadEncoderDefaults, FailsWithNothingSetWhenTheKeyCannotBeOpened) {
  DEVICE_OBJECT unknown{};
  AdapterContext ctx{};
  ctx.Pdo = &unknown;
  EXPECT_EQ(LoadEncoderDefaults(&ctx), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ctx.Encoder.BitRate, 0);
  EXPECT_EQ(ctx.CaptureStandard, 0u);
  // The default for a missing value would be 1, so 0 shows that the defaults were not applied
  // either.
  EXPECT_EQ(ctx.AudioMute, 0u);
}

}  // namespace
