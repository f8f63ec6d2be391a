// Playback into the box: the play buffer on data-out drained at the stream's rate, position and
// clock that follow the bytes played, back-pressure, the two ends and their 0xFF block, the
// wire order, the record of what was played, the faults.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/boxsim/stream_rig.h"

namespace boxsim::testing {
namespace {

constexpr std::uint32_t kRate = 8'000'000;  // bit/s: 1,000,000 bytes per second
constexpr std::uint64_t kBytesPerSecond = kRate / 8;

class Playback : public FrozenBox {
 protected:
  // Boots, selects MPEG playback with `rate` and plays.
  void Start(Config config = {}, std::uint32_t rate = kRate) {
    ASSERT_NO_FATAL_FAILURE(Boot(config));
    ASSERT_TRUE(Ok(CMD_SET_MODE, {1, 1}));
    ASSERT_TRUE(Ok(CMD_PLAYBACK_FORMAT, {2, rate}));
    ASSERT_TRUE(Ok(CMD_TRANSFER_SIZE, {0x8000}));
    ASSERT_TRUE(Ok(CMD_PLAY));
  }
  // Writes stream bytes [from, from + n), swapped when `swap`; the write must be taken at once.
  void Feed(std::uint64_t from, std::size_t n, bool swap = false) {
    auto bytes = StreamBytes(from, n);
    auto out = Write(swap ? Swapped(bytes) : bytes);
    ASSERT_TRUE(out->Completed());
    EXPECT_EQ(out->status(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(out->actual(), n);
  }
};

// Position and clock follow the bytes played: they run while buffered data plays, and stand
// still when the buffer runs dry, at a pause and after the end.
struct Step {
  const char* what;
  std::uint32_t command;  // 0: none
  std::size_t write;      // bytes written first
  LONGLONG wait;          // clock time then
  std::uint64_t position;
};

TEST_F(Playback, PositionAndClockFollowTheBytesPlayed) {
  ASSERT_NO_FATAL_FAILURE(Start());
  const Step steps[] = {
      {"nothing written yet", 0, 0, 500 * kMs, 0},
      {"plays at the rate", 0, 0x40000, 100 * kMs, 100000},
      {"pause stands", CMD_PAUSE, 0, 1000 * kMs, 100000},
      {"a write while paused", 0, 0x10000, 1000 * kMs, 100000},
      {"resume runs on", CMD_RESUME, 0, 200 * kMs, 300000},
      {"runs dry and stands", 0, 0, 2000 * kMs, 0x50000},
      {"new data plays on", 0, 1000, 500 * kMs, 0x50000 + 1000},
      {"the end stands", CMD_END_OF_DATA, 0x1000, 1000 * kMs, 0x50000 + 1000},
  };
  std::uint64_t written = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.write) {
      Feed(written, s.write);
      written += s.write;
    }
    if (s.command == CMD_END_OF_DATA) {
      ASSERT_TRUE(Ok(s.command, {static_cast<std::uint32_t>(written), 0}));
    } else if (s.command) {
      ASSERT_TRUE(Ok(s.command));
    }
    Advance(s.wait);
    EXPECT_EQ(Position(), s.position);
    EXPECT_EQ(Clock(), s.position * 90000 / kBytesPerSecond);
  }
  const PlaybackCounters c = box().playback();
  EXPECT_EQ(c.state, PlayState::Ended);
  EXPECT_EQ(c.dropped, 0x1000u);  // still buffered at the end: never played
  EXPECT_EQ(c.received, written);
  EXPECT_EQ(box().playedBytes(), StreamBytes(0, 0x50000 + 1000));
}

// The clock's 64 bits, high word first: at 8 bit/s a byte is a second of play.
TEST_F(Playback, DeviceClockSendsItsHighWordFirst) {
  ASSERT_NO_FATAL_FAILURE(Start({}, 8));
  Feed(0, 50000);
  Advance(50000 * plat::clock::kUnitsPerSecond);
  const Response r = Do(CMD_DEVICE_CLOCK);
  const std::uint64_t ticks = 50000ull * 90000;
  EXPECT_EQ(r.result(0), static_cast<std::uint32_t>(ticks >> 32));
  EXPECT_EQ(r.result(1), static_cast<std::uint32_t>(ticks));
}

// A full buffer holds the next write until the decoder has made room for all of it; a pause
// holds it for good, and the host's cancel ends it with what it had put in.
TEST_F(Playback, AFullBufferHoldsTheWriteUntilThereIsRoom) {
  Config config;
  config.playBufferBytes = 0x20000;
  ASSERT_NO_FATAL_FAILURE(Start(config));
  Feed(0, 0x10000);
  Feed(0x10000, 0x10000);
  auto held = Write(StreamBytes(0x20000, 0x10000));
  EXPECT_FALSE(held->Completed());
  EXPECT_EQ(box().waitingReads(kEpDataOut), 1u);
  Advance(40 * kMs);  // 40000 bytes of room: not enough
  EXPECT_EQ(Position(), 40000u);
  EXPECT_FALSE(held->Completed());
  Advance(30 * kMs);  // 70000: enough
  EXPECT_EQ(Position(), 70000u);
  ASSERT_TRUE(held->Completed());
  EXPECT_EQ(held->status(), USBD_STATUS_SUCCESS);
  EXPECT_EQ(held->actual(), 0x10000u);

  // Paused with a full buffer: the write waits until the host gives up on it.
  const std::uint64_t room = 0x20000 - box().playback().buffered;
  Feed(0x30000, room);  // full again
  ASSERT_TRUE(Ok(CMD_PAUSE));
  auto stuck = Write(StreamBytes(0x30000 + room, 0x8000));
  Advance(10000 * kMs);
  EXPECT_EQ(Position(), 70000u);
  EXPECT_FALSE(stuck->Completed());
  box().CancelBulk(stuck.get());
  ASSERT_TRUE(stuck->Completed());
  EXPECT_EQ(stuck->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(stuck->actual(), 0u);
  EXPECT_EQ(box().waitingReads(kEpDataOut), 0u);
}

// With the real clock running, a held write goes on by itself as the buffer drains.
TEST(PlaybackOnTheClock, AHeldWriteCompletesAsTheBufferDrains) {
  Config config;
  config.playBufferBytes = 0x10000;
  RunningBox rig(config);
  ASSERT_TRUE(rig.ok);
  plat::test::clock::SetScale(20);
  ASSERT_FALSE(rig.Transact(CMD_SET_MODE, {1, 1}).failed());
  ASSERT_FALSE(rig.Transact(CMD_PLAYBACK_FORMAT, {2, kRate}).failed());
  ASSERT_FALSE(rig.Transact(CMD_PLAY).failed());
  std::vector<std::shared_ptr<TestTransfer>> writes;
  for (int i = 0; i < 4; ++i) {
    writes.push_back(TestTransfer::Out(kEpDataOut, StreamBytes(i * 0x8000ull, 0x8000)));
    rig.box->SubmitBulk(writes.back());
  }
  for (auto& w : writes) {
    ASSERT_TRUE(w->Wait());
    EXPECT_EQ(w->status(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(w->actual(), 0x8000u);
  }
  EXPECT_TRUE(rig.box->WaitForPlayed(4 * 0x8000, kWait));
  plat::test::clock::SetScale(1);
}

// What was played reads back in stream order, however the wire ordered it, across pause,
// resume and a second play; each play starts a mark.
TEST_F(Playback, PlayedBytesReadBackInStreamOrder) {
  for (const DataSwap swap : {DataSwap::None, DataSwap::Bytes16}) {
    SCOPED_TRACE(swap == DataSwap::None ? "as sent" : "16-bit swapped");
    Config config;
    config.dataSwap = swap;
    ASSERT_NO_FATAL_FAILURE(Start(config));
    const bool swapped = swap == DataSwap::Bytes16;
    Feed(0, 0x2000, swapped);
    Feed(0x2000, 0x6000, swapped);
    ASSERT_TRUE(Ok(CMD_PAUSE));
    Feed(0x8000, 0x1002, swapped);
    ASSERT_TRUE(Ok(CMD_RESUME));
    Advance(1000 * kMs);
    ASSERT_TRUE(Ok(CMD_STREAM_END, {0x9002, 0}));
    ASSERT_TRUE(Ok(CMD_PLAY));
    Feed(0x9002, 0x4000, swapped);
    Advance(1000 * kMs);
    EXPECT_EQ(Position(), 0x4000u);
    EXPECT_EQ(box().playedBytes(), StreamBytes(0, 0xD002));
    EXPECT_EQ(box().playStartMarks(), (std::vector<std::uint64_t>{0, 0x9002}));
    rig.reset();
  }
}

// The two ends answer in word 0 whether a final 0xFF block of the transfer size must follow;
// that block is taken as padding, never played.
struct EndCase {
  const char* name;
  EndPadding padding;
  std::uint32_t transferSize;  // 0: none set
  std::uint32_t total;
  std::uint32_t answer;
};

class PlaybackEnd : public Playback,
                    public ::testing::WithParamInterface<std::tuple<EndCase, std::uint32_t>> {};

TEST_P(PlaybackEnd, AnswersWhetherTheFinalBlockFollowsAndTakesItAsPadding) {
  const auto& [c, code] = GetParam();
  Config config;
  config.endPadding = c.padding;
  ASSERT_NO_FATAL_FAILURE(Boot(config));
  ASSERT_TRUE(Ok(CMD_SET_MODE, {12, 1}));
  ASSERT_TRUE(Ok(CMD_PLAYBACK_FORMAT, {5, 25'000'000}));
  if (c.transferSize) {
    ASSERT_TRUE(Ok(CMD_TRANSFER_SIZE, {c.transferSize}));
  }
  ASSERT_TRUE(Ok(CMD_PLAY));
  Feed(0, c.total);
  Advance(1000 * kMs);
  const Response end = Do(code, {c.total, 0});
  ASSERT_FALSE(end.failed());
  EXPECT_EQ(end.result(0), c.answer);
  if (c.answer) {
    auto pad = Write(std::vector<std::uint8_t>(c.answer, 0xFF));
    ASSERT_TRUE(pad->Completed());
    EXPECT_EQ(pad->status(), USBD_STATUS_SUCCESS);
  }
  const PlaybackCounters p = box().playback();
  EXPECT_EQ(p.paddingBlocks, c.answer ? 1u : 0u);
  EXPECT_EQ(p.badPadding, 0u);
  EXPECT_EQ(p.discarded, 0u);
  EXPECT_EQ((code == CMD_END_OF_DATA ? p.endOfData : p.streamEnd).value_or(0), c.total);
  EXPECT_EQ(box().playedBytes(), StreamBytes(0, c.total));
}

const EndCase kEndCases[] = {
    {"UnalignedAsks", EndPadding::Unaligned, 0x8000, 0x18001, 0x8000},
    {"AlignedDoesNot", EndPadding::Unaligned, 0x8000, 0x18000, 0},
    {"NoTransferSizeNever", EndPadding::Unaligned, 0, 0x1234, 0},
    {"AlwaysAsks", EndPadding::Always, 0x4000, 0x8000, 0x4000},
    {"NeverAsks", EndPadding::Never, 0x4000, 0x1234, 0},
};

INSTANTIATE_TEST_SUITE_P(Ends, PlaybackEnd,
                         ::testing::Combine(::testing::ValuesIn(kEndCases),
                                            ::testing::Values(std::uint32_t{CMD_END_OF_DATA},
                                                              std::uint32_t{CMD_STREAM_END})),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == CMD_END_OF_DATA ? "EndOfData"
                                                                              : "StreamEnd");
                         });

// A write in place of the asked block that is not one is counted, not played; writes outside a
// play are discarded at once.
TEST_F(Playback, WritesOutsideAPlayAreDiscarded) {
  ASSERT_NO_FATAL_FAILURE(Start());
  Feed(0, 0x1001);
  Advance(1000 * kMs);
  ASSERT_EQ(Do(CMD_END_OF_DATA, {0x1001, 0}).result(0), 0x8000u);
  auto notPadding = Write(StreamBytes(0, 0x8000));
  ASSERT_TRUE(notPadding->Completed());
  auto later = Write(StreamBytes(0, 0x100));
  ASSERT_TRUE(later->Completed());
  EXPECT_EQ(later->status(), USBD_STATUS_SUCCESS);
  const PlaybackCounters p = box().playback();
  EXPECT_EQ(p.badPadding, 1u);
  EXPECT_EQ(p.paddingBlocks, 0u);
  EXPECT_EQ(p.discarded, 0x100u);
  EXPECT_EQ(box().playedBytes(), StreamBytes(0, 0x1001));
}

// The play commands follow the play's states and can be refused; a refused one changes
// nothing. The counts follow what was accepted.
TEST_F(Playback, CommandsFollowTheStatesAndCanBeRefused) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_FALSE(Ok(CMD_PLAY));  // not in a playback mode
  ASSERT_TRUE(Ok(CMD_SET_MODE, {1, 0}));
  ASSERT_TRUE(Ok(CMD_PLAYBACK_FORMAT, {1, 1'500'000}));
  EXPECT_FALSE(Ok(CMD_PAUSE));
  EXPECT_FALSE(Ok(CMD_RESUME));
  box().RefuseCommand(CMD_PLAY, 1);
  EXPECT_FALSE(Ok(CMD_PLAY));
  EXPECT_EQ(box().playback().state, PlayState::Idle);
  ASSERT_TRUE(Ok(CMD_PLAY));
  EXPECT_FALSE(Ok(CMD_PLAY));
  EXPECT_FALSE(Ok(CMD_PLAYBACK_FORMAT, {1, 1'500'000}));  // not while playing
  EXPECT_FALSE(Ok(CMD_SET_MODE, {0, 0}));
  EXPECT_EQ(Do(CMD_ENCODER_STATUS).result(1), 1u);
  box().RefuseCommand(CMD_PAUSE, 1);
  EXPECT_FALSE(Ok(CMD_PAUSE));
  EXPECT_EQ(box().playback().state, PlayState::Playing);
  ASSERT_TRUE(Ok(CMD_PAUSE));
  box().RefuseCommand(CMD_RESUME, 1);
  EXPECT_FALSE(Ok(CMD_RESUME));
  EXPECT_EQ(box().playback().state, PlayState::Paused);
  ASSERT_TRUE(Ok(CMD_RESUME));
  ASSERT_TRUE(Ok(CMD_END_OF_DATA, {0, 0}));
  EXPECT_EQ(Do(CMD_ENCODER_STATUS).result(1), 0u);
  EXPECT_TRUE(Ok(CMD_PLAY));  // a new play after the end
  const PlaybackCounters p = box().playback();
  EXPECT_EQ(p.plays, 2u);
  EXPECT_EQ(p.pauses, 1u);
  EXPECT_EQ(p.resumes, 1u);
  EXPECT_EQ(p.endsOfData, 1u);
  EXPECT_FALSE(p.endOfData.has_value());  // the new play forgot it
}

// The nth data-out write fails with the injected status, moving nothing; the ones around it go.
TEST_F(Playback, AnInjectedWriteFailureMovesNothing) {
  for (const USBD_STATUS status : {USBD_STATUS_XACT_ERROR, USBD_STATUS_DEVICE_GONE}) {
    SCOPED_TRACE(status);
    ASSERT_NO_FATAL_FAILURE(Start());
    box().InjectDataOutError(2, status);
    Feed(0, 0x1000);
    auto failed = Write(StreamBytes(0x1000, 0x1000));
    ASSERT_TRUE(failed->Completed());
    EXPECT_EQ(failed->status(), status);
    EXPECT_EQ(failed->actual(), 0u);
    Feed(0x1000, 0x1000);
    Advance(1000 * kMs);
    EXPECT_EQ(Position(), 0x2000u);
    EXPECT_EQ(box().playedBytes(), StreamBytes(0, 0x2000));
    rig.reset();
  }
}

// Unpaced, the buffer drains as it fills: nothing waits, and every byte is played at once.
TEST_F(Playback, UnpacedPlaysEveryByteAtOnce) {
  Config config;
  config.pacedPlayback = false;
  config.playBufferBytes = 0x10000;
  ASSERT_NO_FATAL_FAILURE(Start(config));
  for (int i = 0; i < 8; ++i) Feed(i * 0x8000ull, 0x8000);
  EXPECT_EQ(Position(), 8u * 0x8000);
  EXPECT_EQ(Clock(), 8ull * 0x8000 * 90000 / kBytesPerSecond);
}

}  // namespace
}  // namespace boxsim::testing
