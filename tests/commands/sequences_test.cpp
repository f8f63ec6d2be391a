// The wrappers with decisions of their own: the mode change with its retries, encoder stops
// and standard option, and the spacing of capture start and stop on the clock.
#include <gtest/gtest.h>

#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "platform/base/clock.h"
#include "tests/commands/command_box.h"

namespace cmdtest {
namespace {

constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;
// A failure bit for the response's code word; a reply carrying it makes the wrapper report
// STATUS_UNSUCCESSFUL.
constexpr ULONG kFailed = 0x80000000;

// The codes in order of arrival, so one comparison checks which commands were sent, how many and
// in what sequence.
std::vector<ULONG> Codes(CommandBox* box) {
  std::vector<ULONG> codes;
  for (auto& s : box->All()) codes.push_back(s.block.Code);
  return codes;
}

// PAL_M gets option 9 and NTSC_M option 0, each in a second block that expects no response. PAL_B
// runs with the 625-line flag set, so the mode block goes alone and its row's option value is not
// looked at.
TEST(SetOperatingMode, SendsModeAndLineFlagThenTheStandardOptionFor525Lines) {
  struct Case {
    ULONG standard;
    ULONG is625;
    std::vector<ULONG> codes;
    ULONG option;
  } cases[] = {
      {KS_AnalogVideo_PAL_M, 0, {CMD_SET_MODE, CMD_STANDARD_OPTION}, 9},
      {KS_AnalogVideo_NTSC_M, 0, {CMD_SET_MODE, CMD_STANDARD_OPTION}, 0},
      {KS_AnalogVideo_PAL_B, 1, {CMD_SET_MODE}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.standard);
    CommandRig rig;
    rig.ctx()->CaptureStandard = c.standard;
    EXPECT_EQ(SetOperatingMode(rig.ctx(), MODE_DV_CAPTURE, c.is625, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Codes(rig.box), c.codes);
    auto sent = rig.box->All();
    EXPECT_EQ(sent[0].block.ResponseExpected, 1u);
    EXPECT_EQ(sent[0].block.ArgCount, 2u);
    EXPECT_EQ(sent[0].block.Args[0], MODE_DV_CAPTURE);
    EXPECT_EQ(sent[0].block.Args[1], c.is625);
    if (sent.size() > 1) {
      EXPECT_EQ(sent[1].block.ResponseExpected, 0u);
      EXPECT_EQ(sent[1].block.ArgCount, 1u);
      EXPECT_EQ(sent[1].block.Args[0], c.option);
    }
  }
}

TEST(SetOperatingMode, RetriesWithAnEncoderStopAfterEachFailure) {
  {
    CommandRig rig;
    // The mode tries need a counter of their own: the encoder stops expect a response too and
    // advance n, so the three mode blocks arrive as n = 0, 2 and 4.
    int modeTries = 0;
    rig.box->answer = [&modeTries](const CommandBlock& b, int) {
      return Reply{b.Code == CMD_SET_MODE && ++modeTries < 3 ? kFailed : 0u, {}};
    };
    // The 625-line flag is 1 here, so nothing follows the mode block that succeeds on the third
    // try.
    EXPECT_EQ(SetOperatingMode(rig.ctx(), 0, 1, FALSE), STATUS_SUCCESS);
    EXPECT_EQ(Codes(rig.box), (std::vector<ULONG>{CMD_SET_MODE, CMD_ENCODER_STOP, CMD_SET_MODE,
                                                  CMD_ENCODER_STOP, CMD_SET_MODE}));
    for (auto& s : rig.box->SentWithCode(CMD_ENCODER_STOP)) EXPECT_EQ(s.block.ResponseExpected, 1u);
  }
  {
    CommandRig rig;
    // PAL_M with the flag at 0 would send a standard option after a success, which is what makes
    // its absence below mean something.
    rig.ctx()->CaptureStandard = KS_AnalogVideo_PAL_M;
    rig.box->answer = [](const CommandBlock& b, int) {
      return Reply{b.Code == CMD_SET_MODE ? kFailed : 0u, {}};
    };
    EXPECT_EQ(SetOperatingMode(rig.ctx(), 0, 0, FALSE), STATUS_UNSUCCESSFUL);
    // Three tries, each followed by a stop, and no standard option after the failure.
    EXPECT_EQ(Codes(rig.box),
              (std::vector<ULONG>{CMD_SET_MODE, CMD_ENCODER_STOP, CMD_SET_MODE, CMD_ENCODER_STOP,
                                  CMD_SET_MODE, CMD_ENCODER_STOP}));
  }
}

TEST(SetOperatingMode, StopFirstStopsARunningEncoderOnly) {
  struct Case {
    ULONG failureBits;
    ULONG active;
    std::vector<ULONG> codes;
  } cases[] = {
      {0, 1, {CMD_ENCODER_STATUS, CMD_ENCODER_STOP, CMD_SET_MODE}},
      {0, 0, {CMD_ENCODER_STATUS, CMD_SET_MODE}},
      {kFailed, 1, {CMD_ENCODER_STATUS, CMD_SET_MODE}},
  };
  for (const Case& c : cases) {
    CommandRig rig;
    rig.box->answer = [&c](const CommandBlock& b, int) {
      // Result word 1 is the active flag. A failed status query counts as not running even though
      // the flag says 1: no stop is sent, and the mode change still goes ahead.
      if (b.Code == CMD_ENCODER_STATUS) return Reply{c.failureBits, {0, c.active}};
      return Reply{};
    };
    EXPECT_EQ(SetOperatingMode(rig.ctx(), MODE_MPEG_PLAYBACK, 1, TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Codes(rig.box), c.codes);
  }
}

// The tick count of the clock now.
ULONGLONG TicksNow() {
  LARGE_INTEGER t;
  KeQueryTickCount(&t);
  return static_cast<ULONGLONG>(t.QuadPart);
}

// Four commands run start, stop, start, stop, and each gap between arrivals is measured, so the
// wait is checked in both directions.
TEST(CaptureSpacing, StartAndStopFollowEachOtherByAtLeast1100Ms) {
  plat::test::clock::SetScale(20);
  plat::test::clock::SetNow(3600 * plat::clock::kUnitsPerSecond);
  CommandRig rig;
  AdapterContext* ctx = rig.ctx();
  ctx->BytesRead = 12345;
  ASSERT_EQ(StartCapture(ctx), STATUS_SUCCESS);
  EXPECT_EQ(ctx->BytesRead, 0u);
  ASSERT_EQ(StopCapture(ctx, TRUE), STATUS_SUCCESS);
  // This pause is shorter than the spacing, so the next start still has part of the 1100 ms to
  // wait.
  plat::clock::Sleep(300 * kMs);
  ASSERT_EQ(StartCapture(ctx), STATUS_SUCCESS);
  ASSERT_EQ(StopCapture(ctx, FALSE), STATUS_SUCCESS);

  auto sent = rig.box->All();
  ASSERT_EQ(Codes(rig.box), (std::vector<ULONG>{CMD_CAPTURE_START, CMD_CAPTURE_STOP,
                                                CMD_CAPTURE_START, CMD_CAPTURE_STOP}));
  // One tick of the interrupt clock is the resolution of the spacing.
  const LONGLONG spacing = 1100 * kMs - plat::clock::kTimeIncrement;
  // The wait is worked out in whole ticks, so a gap may come out one tick short. At 320 ticks for
  // 5 s a tick is 15.625 ms, which puts the limit at 1084.375 ms.
  for (std::size_t i = 1; i < sent.size(); ++i)
    EXPECT_GE(sent[i].at - sent[i - 1].at, spacing) << i;
  EXPECT_EQ(sent[0].block.ArgCount, 0u);
  // With TRUE the stop carries one word of 1; with FALSE it carries no word and the count is 0.
  EXPECT_EQ(sent[1].block.ArgCount, 1u);
  EXPECT_EQ(sent[1].block.Args[0], 1u);
  EXPECT_EQ(sent[3].block.ArgCount, 0u);
  EXPECT_EQ(sent[3].block.Args[0], 0u);
  for (auto& s : sent) EXPECT_EQ(s.block.ResponseExpected, 1u);
  EXPECT_GE(ctx->LastCaptureStopTick, ctx->LastCaptureStartTick);
  plat::test::clock::SetScale(1);
}

TEST(CaptureSpacing, LongAfterAStopTheStartGoesAtOnce) {
  // 7 min 9.5 s is where ticks times the increment first passes 32 bits; 10 minutes is well
  // beyond it.
  plat::test::clock::SetNow(3600 * plat::clock::kUnitsPerSecond);
  // At 156250 units a tick, 27488 ticks make 4295000000, just above 4294967296. Cut to 32 bits
  // that would be 32704 units, about 3 ms, and the old stop would look like one that had only just
  // happened.
  for (ULONGLONG ticksAgo : {320ull /* 5 s */, 27488ull, 38400ull /* 10 min */}) {
    SCOPED_TRACE(ticksAgo);
    CommandRig rig;
    // Starting the clock at one hour keeps this subtraction above zero: 3600 s is 230400 ticks,
    // and the largest step back is 38400.
    rig.ctx()->LastCaptureStopTick = TicksNow() - ticksAgo;
    const LONGLONG before = plat::clock::Now();
    ASSERT_EQ(StartCapture(rig.ctx()), STATUS_SUCCESS);
    auto sent = rig.box->All();
    ASSERT_EQ(sent.size(), 1u);
    // A wrongful wait would be most of the 1.1 s spacing.
    EXPECT_LT(sent[0].at - before, 1000 * kMs);
  }
}

}  // namespace
}  // namespace cmdtest
