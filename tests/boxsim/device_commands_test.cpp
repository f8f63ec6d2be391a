// The effects of the box's commands on its state, and the state later commands read back.
#include <gtest/gtest.h>

#include "platform/base/clock.h"
#include "tests/boxsim/blocks.h"

namespace boxsim::testing {
namespace {

namespace clk = plat::clock;

// Clock time stands still unless a test moves it.
class BoxCommands : public ::testing::Test {
 protected:
  // The scale shrinks the real time that passes to next to nothing, and the start at 1000 seconds
  // keeps clock values well away from zero.
  void SetUp() override {
    plat::test::clock::SetScale(1e-12);
    plat::test::clock::SetNow(1000 * clk::kUnitsPerSecond);
  }
  // The clock is shared by the whole process, so the normal scale has to come back for the tests
  // that run after this one.
  void TearDown() override { plat::test::clock::SetScale(1.0); }
  void Advance(LONGLONG units) { plat::test::clock::SetNow(clk::Now() + units); }
  Processor p;
};

// --- operating mode ---------------------------------------------------------------------

struct ModeCase {
  std::uint32_t mode;
  bool accepted;
};

class SetMode : public BoxCommands, public ::testing::WithParamInterface<ModeCase> {};

// A refused mode has to leave both mode words alone. The is625 flag starts at 0 and 1 is sent with
// the mode, so the flag tells whether the command took effect: mode 2 leaves 0x0B and 0, while
// 0x14 gives 0x14 and 1.
TEST_P(SetMode, TakesTheKnownModesOnly) {
  const ModeCase c = GetParam();
  p.state.mode.mode = 0x0B;  // somewhere else than every case
  EXPECT_EQ(p.Ok(CMD_SET_MODE, {c.mode, 1}), c.accepted);
  EXPECT_EQ(p.state.mode.mode, c.accepted ? c.mode : 0x0Bu);
  EXPECT_EQ(p.state.mode.is625, c.accepted ? 1u : 0u);
}

// The refused values include direct neighbours of accepted ones, 2 after 1 and 0x15 after 0x14, so
// a plain range check would not pass. 0xFFFFFFFF covers the top of the range.
INSTANTIATE_TEST_SUITE_P(Modes, SetMode,
                         ::testing::Values(ModeCase{0, true}, ModeCase{1, true},
                                           ModeCase{0x0A, true}, ModeCase{0x0B, true},
                                           ModeCase{12, true}, ModeCase{0x14, true},
                                           ModeCase{2, false}, ModeCase{0x15, false},
                                           ModeCase{0xFFFFFFFF, false}));

// A capture start is what sets the encoder running. In the status answer, result 0 is the mode and
// result 1 the running flag.
TEST_F(BoxCommands, ModeChangeIsRefusedWhileTheEncoderRunsUntilItIsStopped) {
  ASSERT_TRUE(p.Ok(CMD_CAPTURE_START));
  EXPECT_FALSE(p.Ok(CMD_SET_MODE, {0x0A, 0}));
  EXPECT_EQ(p.Run(CMD_ENCODER_STATUS).results[1], 1u);
  // Without a response, the failure code says only that the block was taken. The status query that
  // follows shows that the encoder did stop.
  ASSERT_TRUE(p.Run(Words(CMD_ENCODER_STOP, {}, false)).failure == 0);  // no response asked
  EXPECT_EQ(p.Run(CMD_ENCODER_STATUS).results[1], 0u);
  EXPECT_TRUE(p.Ok(CMD_SET_MODE, {0x0A, 0}));
  EXPECT_EQ(p.state.mode.mode, 0x0Au);
  EXPECT_EQ(p.Run(CMD_ENCODER_STATUS).results[0], 0x0Au);
  // One stop in total: neither the capture start nor the refused mode change counted as one.
  EXPECT_EQ(p.state.encoder.stops, 1u);
}

// The count given to Refuse is used up by the commands it refuses, so with 2 the third attempt
// goes through.
TEST_F(BoxCommands, InjectedRefusalsFailWithoutEffectThenWearOff) {
  p.state.Refuse(CMD_SET_MODE, 2);
  EXPECT_FALSE(p.Ok(CMD_SET_MODE, {1, 0}));
  EXPECT_FALSE(p.Ok(CMD_SET_MODE, {1, 0}));
  EXPECT_EQ(p.state.mode.mode, 0u);
  // The mode alone could have been changed and put back; the change counter at 0 shows that it was
  // not touched.
  EXPECT_EQ(p.state.mode.changes, 0u);
  EXPECT_TRUE(p.Ok(CMD_SET_MODE, {1, 0}));
  EXPECT_EQ(p.state.mode.mode, 1u);
}

TEST_F(BoxCommands, StandardOptionTakesZeroOrNineWithoutAResponse) {
  EXPECT_EQ(p.Run(Words(CMD_STANDARD_OPTION, {9}, false)).failure, 0u);
  EXPECT_EQ(p.state.mode.standardOption, 9u);
  EXPECT_EQ(p.Run(Words(CMD_STANDARD_OPTION, {0}, false)).failure, 0u);
  EXPECT_EQ(p.state.mode.standardOption, 0u);
  // A command that asks for no response still reports its failure here, and the option keeps the
  // last accepted value, 0.
  EXPECT_NE(p.Run(Words(CMD_STANDARD_OPTION, {5}, false)).failure, 0u);
  EXPECT_EQ(p.state.mode.standardOption, 0u);
}

// --- encoder configuration ---------------------------------------------------------------

constexpr std::uint32_t kBlock14[] = {2,       0, 720, 576, 1, 6000000, 384000,
                                      48000,   15, 3,  1,   8000000, 2, 1};

// Gives the caller its own copy of the valid block, so a test can alter one word without affecting
// the others.
std::vector<std::uint32_t> ConfigWords() { return {std::begin(kBlock14), std::end(kBlock14)}; }

// Fourteen words are sent while the header announces 12. The box must take the last two from the
// block regardless, and keep the announced 12 as argCount instead of the number of words it read.
TEST_F(BoxCommands, EncoderConfigReadsFourteenWordsAlthoughArgCountSaysTwelve) {
  ASSERT_EQ(p.Run(Words(CMD_ENCODER_CONFIG, ConfigWords(), true, 12)).failure, 0u);
  const EncoderConfig& c = p.state.encoder.config;
  EXPECT_TRUE(p.state.encoder.configured);
  EXPECT_EQ(p.state.encoder.argCount, 12u);
  EXPECT_EQ(c.streamType, 2u);
  EXPECT_EQ(c.dvSource, 0u);
  EXPECT_EQ(c.width, 720u);
  EXPECT_EQ(c.height, 576u);
  EXPECT_EQ(c.vbr, 1u);
  EXPECT_EQ(c.bitRate, 6000000u);
  EXPECT_EQ(c.audioBitRate, 384000u);
  EXPECT_EQ(c.sampleRate, 48000u);
  EXPECT_EQ(c.intraPictDistance, 15u);
  EXPECT_EQ(c.referencePictDistance, 3u);
  EXPECT_EQ(c.closedGopFreq, 1u);
  EXPECT_EQ(c.peakBitRate, 8000000u);
  EXPECT_EQ(c.audioFormat, 2u);         // word 12, beyond ArgCount
  EXPECT_EQ(c.transcodeNoPreview, 1u);  // word 13, beyond ArgCount
}

struct ConfigCase {
  const char* name;
  // Index into the fourteen words of kBlock14, 0 for the stream type and 12 for the audio format.
  std::size_t word;
  std::uint32_t value;
  bool accepted;
};
// Lets the test framework print a case by its name in a failure message instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const ConfigCase& c) { return os << c.name; }

class EncoderConfigValues : public BoxCommands, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(EncoderConfigValues, StreamTypeAndAudioFormatAreChecked) {
  const ConfigCase c = GetParam();
  auto words = ConfigWords();
  // One word changes in an otherwise valid block, so acceptance depends on that word alone.
  words[c.word] = c.value;
  EXPECT_EQ(p.Run(Words(CMD_ENCODER_CONFIG, words, true, 12)).failure == 0, c.accepted);
  // A refused first block leaves the encoder unconfigured and uncounted, not partly filled in.
  EXPECT_EQ(p.state.encoder.configured, c.accepted);
  EXPECT_EQ(p.state.encoder.configs, c.accepted ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EncoderConfigValues,
    ::testing::Values(ConfigCase{"Mpeg1", 0, 1, true}, ConfigCase{"Dv", 0, 5, true},
                      ConfigCase{"Type0", 0, 0, false}, ConfigCase{"Type3", 0, 3, false},
                      ConfigCase{"Format0", 12, 0, true}, ConfigCase{"Format1", 12, 1, true},
                      ConfigCase{"Format3", 12, 3, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Two separate reasons for refusal are tried in turn. The injected one is used up before the
// capture starts, so the second failure can come only from the running capture.
TEST_F(BoxCommands, EncoderConfigIsRefusedWhileCapturingOrOnRequestAndKeepsTheOldOne) {
  ASSERT_EQ(p.Run(Words(CMD_ENCODER_CONFIG, ConfigWords(), true, 12)).failure, 0u);
  auto other = ConfigWords();
  other[5] = 3000000;
  p.state.Refuse(CMD_ENCODER_CONFIG, 1);
  EXPECT_NE(p.Run(Words(CMD_ENCODER_CONFIG, other, true, 12)).failure, 0u);
  ASSERT_TRUE(p.Ok(CMD_CAPTURE_START));
  EXPECT_NE(p.Run(Words(CMD_ENCODER_CONFIG, other, true, 12)).failure, 0u);
  EXPECT_EQ(p.state.encoder.config.bitRate, 6000000u);
  ASSERT_TRUE(p.Ok(CMD_CAPTURE_STOP));
  EXPECT_EQ(p.Run(Words(CMD_ENCODER_CONFIG, other, true, 12)).failure, 0u);
  EXPECT_EQ(p.state.encoder.config.bitRate, 3000000u);
  // Two of the four blocks were accepted, the first and the last; the refused ones are not
  // counted.
  EXPECT_EQ(p.state.encoder.configs, 2u);
}

// --- capture -----------------------------------------------------------------------------

TEST_F(BoxCommands, StreamCountersFollowTheCapture) {
  // Sends a new query at each call; a Reply is a snapshot and does not follow later changes.
  auto counters = [&] { return p.Run(CMD_STREAM_COUNTERS); };
  Reply r = counters();
  EXPECT_EQ(r.resultCount, 6u);
  // Result 4 is 0 before the first capture as well as during one, so 0 alone does not mean that a
  // capture runs.
  EXPECT_EQ(r.results[4], 0u);
  EXPECT_EQ(r.results[5], 0u);

  ASSERT_TRUE(p.Ok(CMD_CAPTURE_START));
  EXPECT_FALSE(p.Ok(CMD_CAPTURE_START));  // already capturing
  // The 64-bit counts come back as two words, low word first: 0x100000005 reads as 5 and then 1,
  // and the auxiliary count as 7 and then 2.
  p.state.capture.produced = 0x100000005ull;
  p.state.capture.auxiliary = 0x200000007ull;
  r = counters();
  EXPECT_EQ(r.results[0], 5u);
  EXPECT_EQ(r.results[1], 1u);
  EXPECT_EQ(r.results[2], 7u);
  EXPECT_EQ(r.results[3], 2u);
  EXPECT_EQ(r.results[4], 0u);  // still capturing
  // Result 5 counts the captures started. The refused second start did not add to it.
  EXPECT_EQ(r.results[5], 1u);

  ASSERT_TRUE(p.Ok(CMD_CAPTURE_STOP, {1}));
  EXPECT_EQ(p.state.capture.stopFlag, 1u);
  r = counters();
  EXPECT_NE(r.results[4], 0u);
  EXPECT_EQ(r.results[0], 5u);  // the counts stay readable after the stop

  ASSERT_TRUE(p.Ok(CMD_CAPTURE_START));  // a new capture counts from 0
  r = counters();
  EXPECT_EQ(r.results[0], 0u);
  EXPECT_EQ(r.results[4], 0u);
  EXPECT_EQ(r.results[5], 2u);
  // A stop without an argument records flag 0, replacing the 1 of the stop before.
  ASSERT_TRUE(p.Ok(CMD_CAPTURE_STOP));
  EXPECT_EQ(p.state.capture.stopFlag, 0u);
}

TEST_F(BoxCommands, CaptureDoesNotStartInAPlaybackMode) {
  ASSERT_TRUE(p.Ok(CMD_SET_MODE, {1, 0}));
  EXPECT_FALSE(p.Ok(CMD_CAPTURE_START));
  // Mode changes are refused during a capture, so this one passing also shows that the refused
  // start left nothing running.
  ASSERT_TRUE(p.Ok(CMD_SET_MODE, {0x14, 1}));
  EXPECT_TRUE(p.Ok(CMD_CAPTURE_START));
}

TEST_F(BoxCommands, TransferSizeAnnounceAndDeviceValueAreRecorded) {
  EXPECT_TRUE(p.Ok(CMD_TRANSFER_SIZE, {0x10000}));
  EXPECT_EQ(p.state.capture.transferSize, 0x10000u);
  // A size of zero is refused and the earlier size stays in force.
  EXPECT_FALSE(p.Ok(CMD_TRANSFER_SIZE, {0}));
  EXPECT_EQ(p.state.capture.transferSize, 0x10000u);

  // Flag and size hold the latest announcement, while count and total add up over both: 4096 + 100
  // = 4196.
  EXPECT_EQ(p.Run(Words(CMD_TRANSFER_ANNOUNCE, {1, 4096}, false)).failure, 0u);
  EXPECT_EQ(p.Run(Words(CMD_TRANSFER_ANNOUNCE, {0, 100}, false)).failure, 0u);
  EXPECT_EQ(p.state.announce.flag, 0u);
  EXPECT_EQ(p.state.announce.size, 100u);
  EXPECT_EQ(p.state.announce.count, 2u);
  EXPECT_EQ(p.state.announce.total, 4196u);

  // The value is read from the block although the header announces no arguments.
  EXPECT_EQ(p.Run(Words(CMD_DEVICE_VALUE, {7}, true, 0)).failure, 0u);  // ArgCount 0
  EXPECT_EQ(p.state.deviceValues, std::vector<std::uint32_t>{7});
}

// --- the box and its board ---------------------------------------------------------------

TEST_F(BoxCommands, ForceReloadStopsTheEncoderAndWaitsForFirmware) {
  // Starts from state 2, so that the 1 read after the reload is a real change.
  p.state.firmware.SetState(2);
  ASSERT_TRUE(p.Ok(CMD_CAPTURE_START));
  ASSERT_TRUE(p.Ok(CMD_FW_FORCE_RELOAD));
  EXPECT_EQ(p.Run(CMD_FIRMWARE_STATE).results[0], 1u);
  EXPECT_FALSE(p.state.capture.running);
}

TEST_F(BoxCommands, PowerOnResetsTheCommandStateAndKnowsAWarmStart) {
  // Mode and parameters are moved off their defaults first, otherwise the reset could not be seen.
  // The argument of PowerOn decides the firmware state: true gives 2, false gives 1.
  ASSERT_TRUE(p.Ok(CMD_SET_MODE, {0x0A, 1}));
  ASSERT_TRUE(p.Ok(CMD_SET_PARAMETER, {40, 1}));
  p.state.PowerOn(true);
  EXPECT_EQ(p.Run(CMD_FIRMWARE_STATE).results[0], 2u);
  EXPECT_EQ(p.state.mode.mode, 0u);
  EXPECT_TRUE(p.state.parameters.empty());
  p.state.PowerOn(false);
  EXPECT_EQ(p.Run(CMD_FIRMWARE_STATE).results[0], 1u);
}

TEST_F(BoxCommands, SetParameterRecordsEveryIdInOrder) {
  // The ids are out of numeric order and some repeat with another value, so a log that sorted or
  // merged them would not match.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> sent = {
      {4, 0}, {4, 1}, {24, 0}, {25, 1}, {25, 0}, {24, 1}, {5, 1}, {40, 0}, {41, 0}};
  for (auto [id, value] : sent) ASSERT_TRUE(p.Ok(CMD_SET_PARAMETER, {id, value}));
  EXPECT_EQ(p.state.parameterLog, sent);
  // The map keeps the latest value for an id: 24 was sent 0 and then 1, 25 was sent 1 and then 0.
  EXPECT_EQ(p.state.parameters.at(24), 1u);
  EXPECT_EQ(p.state.parameters.at(25), 0u);
  EXPECT_EQ(p.state.parameters.at(5), 1u);
}

TEST_F(BoxCommands, CodecResetLineHoldsTheCodecAndReleasesItAtItsDefaults) {
  // A value other than the default goes in first, so that the 0x00 read at the end proves the
  // reset. Parameter 4 drives the line: 0 holds the codec, 1 releases it.
  ASSERT_TRUE(p.WriteRegs(kCodecAddress, 0x04, {0x18}));
  ASSERT_TRUE(p.Ok(CMD_SET_PARAMETER, {4, 0}));
  EXPECT_NE(p.ReadRegs(kCodecAddress, 0x04, 1).failure, 0u);  // in reset: no answer
  EXPECT_FALSE(p.WriteRegs(kCodecAddress, 0x04, {0x18}));
  ASSERT_TRUE(p.Ok(CMD_SET_PARAMETER, {4, 1}));
  EXPECT_EQ(p.ReadReg(kCodecAddress, 0x04), 0x00);
}

}  // namespace
}  // namespace boxsim::testing
