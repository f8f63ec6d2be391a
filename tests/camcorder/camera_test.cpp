// The emulated DV camera: its transport and tape on the clock, its AV/C answers, and the box's
// two 1394 commands that reach it. Clock times are given, so the tape's motion is exact.
#include <gtest/gtest.h>

#include <functional>

#include "boxsim/box_state.h"
#include "boxsim/command_codes.h"
#include "boxsim/commands.h"

namespace {

using boxsim::Camera;
using Frame = std::vector<std::uint8_t>;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

// Sends ctype 1, a status query. The answer is a whole frame: response code, subunit address,
// opcode, then operands. The box's subunit 2 is the tape and comes back as AV/C address 0x20.
Frame Status(Camera& c, std::uint8_t opcode, Frame operands, LONGLONG now, std::uint32_t subunit = 2) {
  return c.Command(subunit, 1, opcode, operands, now);
}
// Sends ctype 0, which acts on the transport instead of asking about it. Response code 0x09 means
// accepted, 0x0F interim, 0x0A rejected and 0x08 not implemented.
Frame Control(Camera& c, std::uint8_t opcode, Frame operands, LONGLONG now) {
  return c.Command(2, 0, opcode, operands, now);
}
// The four 0xFF bytes are placeholders that the answer replaces with frames, seconds, minutes and
// hours. They must be sent: a shorter frame gets 0x08.
Frame TimecodeAt(Camera& c, LONGLONG now) { return Status(c, 0x51, {0x71, 0xFF, 0xFF, 0xFF, 0xFF}, now); }
// The answer carries the transport mode in place of the opcode 0xD0, so one frame tells both the
// mode and its operand.
Frame State(Camera& c, LONGLONG now) { return Status(c, 0xD0, {0x7F}, now); }

TEST(Camera, TapeMovesWithTheClockInEachTransportMode) {
  Camera c;
  EXPECT_EQ(State(c, 0), (Frame{0x0C, 0x20, 0xC4, 0x60}));  // stopped at the start
  EXPECT_EQ(Control(c, 0xC3, {0x75}, 0), (Frame{0x09, 0x20, 0xC3, 0x75}));
  // 2.5 s at 30 frames a second is frame 75, that is 2 seconds and 15 frames, written in BCD with
  // the frames first.
  EXPECT_EQ(TimecodeAt(c, 2 * kSecond + kSecond / 2), (Frame{0x0C, 0x20, 0x51, 0x71, 0x15, 0x02, 0x00, 0x00}));
  EXPECT_EQ(State(c, 3 * kSecond), (Frame{0x0C, 0x20, 0xC3, 0x75}));
  // Pause: the position holds.
  Control(c, 0xC3, {0x7D}, 3 * kSecond);
  EXPECT_EQ(c.Position(10 * kSecond), 90);
  // Fast forward at 10x for 6 s: 1800 frames more, 00:01:03;00.
  Control(c, 0xC4, {0x75}, 10 * kSecond);
  EXPECT_EQ(TimecodeAt(c, 16 * kSecond), (Frame{0x0C, 0x20, 0x51, 0x71, 0x00, 0x03, 0x01, 0x00}));
  // Rewind past the start: the tape stops there.
  Control(c, 0xC4, {0x65}, 16 * kSecond);
  // The 44 s of rewinding outlast the 1890 frames of tape behind the head. The position is held at
  // 0 instead of going negative, and the mode falls back to stop without a command.
  EXPECT_EQ(State(c, 60 * kSecond), (Frame{0x0C, 0x20, 0xC4, 0x60}));
  EXPECT_EQ(c.Position(61 * kSecond), 0);
  // Slow and fast play.
  c.SetPosition(0, 0);
  Control(c, 0xC3, {0x3F}, 0);  // 8x
  // The distance is speed times 30 times the seconds elapsed, added to where the last command left
  // the tape: 8 x 30 = 240, then 240 + 3 x 30 / 9 = 250, then 250 - 30 = 220.
  EXPECT_EQ(c.Position(kSecond), 240);
  Control(c, 0xC3, {0x30}, kSecond);  // 1/9x
  EXPECT_EQ(c.Position(4 * kSecond), 250);
  Control(c, 0xC3, {0x48}, 4 * kSecond);  // reverse 1x
  EXPECT_EQ(c.Position(5 * kSecond), 220);
  // Record moves the tape like play.
  Control(c, 0xC2, {0x75}, 5 * kSecond);
  EXPECT_EQ(c.Position(6 * kSecond), 250);
  EXPECT_EQ(State(c, 6 * kSecond), (Frame{0x0C, 0x20, 0xC2, 0x75}));
  // Frequent status polls do not hold the tape back.
  Camera polled;
  Control(polled, 0xC3, {0x75}, 0);
  // The polls are 10 ms apart, less than the 33 ms of one frame. A camera that rounded its
  // position down to whole frames at each poll would lose the remainder every time and never leave
  // frame 0.
  for (int i = 1; i <= 100; ++i) TimecodeAt(polled, i * kSecond / 100);
  EXPECT_EQ(polled.Position(kSecond), 30);
  // Timecode in BCD at an hour and a bit, and the 625-line rate.
  EXPECT_EQ(c.Timecode(3600 * 30 + 59 * 30 + 29), (std::array<std::uint8_t, 4>{0x29, 0x59, 0x00, 0x01}));
  // At 25 frames a second the count below is 61 s and 24 frames. The hour above was exactly 3600 x
  // 30 frames, so the timecode skips no frame numbers.
  c.setup.is625 = true;
  EXPECT_EQ(c.Timecode(25 * 61 + 24), (std::array<std::uint8_t, 4>{0x24, 0x01, 0x01, 0x00}));
}

TEST(Camera, TrackNumberAndMediumFollowTheTape) {
  Camera c;
  c.SetPosition(1000, 0);
  // 10 tracks a frame, times two, low byte first: 20000 = 0x004E20.
  EXPECT_EQ(Status(c, 0x52, {0x71, 0xFF, 0xFF, 0xFF, 0xFF}, 0), (Frame{0x0C, 0x20, 0x52, 0x71, 0x20, 0x4E, 0x00, 0xFF}));
  EXPECT_EQ(Status(c, 0xDA, {0x7F, 0x7F}, 0), (Frame{0x0C, 0x20, 0xDA, 0x32, 0x00}));
  c.setup.writeProtected = true;
  c.setup.grade = 0x40;
  // The last byte holds both the grade and the write protection: 0x40 with bit 0 set is 0x41.
  EXPECT_EQ(Status(c, 0xDA, {0x7F, 0x7F}, 0), (Frame{0x0C, 0x20, 0xDA, 0x32, 0x41}));
  // Eject: no cassette, no tape position.
  c.setup.writeProtected = false;
  EXPECT_EQ(Control(c, 0xC1, {0x60}, 0)[0], boxsim::kAvcAccepted);
  EXPECT_EQ(Status(c, 0xDA, {0x7F, 0x7F}, 0)[3], 0x60);
  // With no tape the timecode query still gets a stable answer. Only the 0xFF bytes tell a reader
  // that there is no position.
  EXPECT_EQ(TimecodeAt(c, 0), (Frame{0x0C, 0x20, 0x51, 0x71, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(State(c, 0), (Frame{0x0C, 0x20, 0xC1, 0x60}));
}

TEST(Camera, RefusesWhatItCannotDoAndDoesNotKnowWhatItLacks) {
  // One command to a fresh camera that setup has altered first. The code is the expected response
  // byte, and ctype is a column because the cases also cover status, notify and inquiry.
  struct Case {
    const char* what;
    std::function<void(Camera&)> setup;
    std::uint32_t ctype;
    std::uint8_t opcode;
    Frame operands;
    std::uint8_t code;
  };
  // A command the camera knows but cannot carry out now is rejected with 0x0A; one it does not
  // implement gets 0x08. The search targets list frames, seconds, minutes and hours, so the first
  // asks for two hours, and the second has 0x0A as its frame byte, whose low digit is no decimal
  // digit.
  const Case cases[] = {
      {"record on a protected cassette", [](Camera& c) { c.setup.writeProtected = true; }, 0, 0xC2, {0x75}, 0x0A},
      {"play without a cassette", [](Camera& c) { c.setup.cassette = false; }, 0, 0xC3, {0x75}, 0x0A},
      {"wind with the power off", [](Camera& c) { c.setup.powered = false; }, 0, 0xC4, {0x75}, 0x0A},
      {"a search off the tape", [](Camera&) {}, 0, 0x51, {0x20, 0x00, 0x00, 0x00, 0x02}, 0x0A},
      {"a search target not in BCD", [](Camera&) {}, 0, 0x51, {0x20, 0x0A, 0x00, 0x00, 0x00}, 0x0A},
      {"an unknown opcode", [](Camera&) {}, 0, 0x61, {0x00}, 0x08},
      {"an unknown play operand", [](Camera&) {}, 0, 0xC3, {0x11}, 0x08},
      {"a frame too short", [](Camera&) {}, 1, 0x51, {0x71}, 0x08},
      {"a notify command", [](Camera&) {}, 3, 0xD0, {0x7F}, 0x08},
      {"search mode it has none of", [](Camera& c) { c.setup.searchModeImplemented = false; }, 1, 0x50,
       {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x08},
      {"an inquiry of a known opcode", [](Camera&) {}, 4, 0xC3, {0x75}, 0x0C},
  };
  for (const Case& k : cases) {
    Camera c;
    k.setup(c);
    const Frame f = c.Command(2, k.ctype, k.opcode, k.operands, 0);
    ASSERT_GE(f.size(), 3u) << k.what;
    EXPECT_EQ(f[0], k.code) << k.what;
    EXPECT_EQ(f[2], k.opcode) << k.what;
    // This holds for the inquiry too: asking whether play is known must not start it.
    EXPECT_EQ(c.mode(), 0xC4) << k.what;  // nothing moved
    EXPECT_EQ(c.operand(), 0x60) << k.what;
  }
  Camera silent;
  // A silent camera returns an empty frame but still logs the command, so a lost answer can be
  // told from a command that never arrived.
  silent.setup.silent = true;
  EXPECT_TRUE(State(silent, 0).empty());
  EXPECT_EQ(silent.log().size(), 1u);
}

TEST(Camera, SearchAnswersInterimAndSettlesPausedAtTheTargetAfterItsPolls) {
  Camera c;
  // Progress is counted in status answers, not in time. The three answers below, two to 0x50 and
  // one to 0xD0, all use up a poll, and all are read at the same clock time.
  c.setup.searchPolls = 3;
  const Frame search{0x20, 0x00, 0x30, 0x02, 0x00};  // 00:02:30;00
  EXPECT_EQ(Control(c, 0x51, search, 0), (Frame{0x0F, 0x20, 0x51, 0x20, 0x00, 0x30, 0x02, 0x00}));
  EXPECT_TRUE(c.searching());
  // While a search runs, the search mode query is answered with the search's own opcode and
  // target, 0x51 here, and not with the 0x50 that was asked.
  const Frame interim = Status(c, 0x50, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSecond);
  EXPECT_EQ(interim, (Frame{0x0F, 0x20, 0x51, 0x20, 0x00, 0x30, 0x02, 0x00}));
  EXPECT_EQ(State(c, kSecond), (Frame{0x0C, 0x20, 0xC4, 0x75}));  // winding forward
  EXPECT_EQ(Status(c, 0x50, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSecond), interim);
  // The fourth status answer finds it settled.
  EXPECT_EQ(State(c, kSecond), (Frame{0x0C, 0x20, 0xC3, 0x7D}));
  EXPECT_FALSE(c.searching());
  // 00:02:30;00 is 150 s, or frame 4500. The tape is paused there, so the late clock time changes
  // nothing.
  EXPECT_EQ(c.Position(100 * kSecond), 150 * 30);
  EXPECT_EQ(Status(c, 0x50, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, kSecond)[2], 0x50);
  // A track search backwards, and one that never settles.
  c.setup.searchPolls = -1;
  // The track bytes come low byte first: 0x000100 is 256, half of it is track 128, and at 10
  // tracks a frame that lies near frame 12. It is behind frame 4500, so the state reads as rewind.
  EXPECT_EQ(Control(c, 0x52, {0x20, 0x00, 0x01, 0x00, 0xFF}, kSecond)[0], boxsim::kAvcInterim);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(State(c, kSecond), (Frame{0x0C, 0x20, 0xC4, 0x65}));
  EXPECT_TRUE(c.searching());
  // Another transport command ends the search where the tape stands.
  Control(c, 0xC4, {0x60}, kSecond);
  EXPECT_FALSE(c.searching());
  // The unfinished search has not moved the tape, so stopping it leaves frame 4500.
  EXPECT_EQ(c.Position(kSecond), 150 * 30);
}

TEST(Camera, BoxActionsAndQueries) {
  Camera c;
  c.SetPosition(100, 0);
  struct Case {
    std::uint32_t subId;
    std::uint8_t mode, operand;
  };
  for (const Case& k : {Case{1, 0xC3, 0x7D}, Case{2, 0xC4, 0x60}, Case{9, 0xC4, 0x65}, Case{10, 0xC2, 0x75},
                        Case{11, 0xC2, 0x7D}}) {
    EXPECT_TRUE(c.Action(k.subId, 0)) << k.subId;
    EXPECT_EQ(c.mode(), k.mode) << k.subId;
    EXPECT_EQ(c.operand(), k.operand) << k.subId;
  }
  c.SetPosition(100, 0);
  // A step moves exactly one frame and then holds: 100 becomes 101, and the two steps back give
  // 99.
  EXPECT_TRUE(c.Action(20, 0));
  EXPECT_EQ(c.Position(kSecond), 101);
  EXPECT_TRUE(c.Action(21, kSecond));
  EXPECT_TRUE(c.Action(21, kSecond));
  EXPECT_EQ(c.Position(kSecond), 99);
  EXPECT_EQ(c.Query(13, kSecond), (std::vector<std::uint32_t>{0xC3, 0x7D, 0}));
  EXPECT_EQ(c.Query(17, kSecond), std::vector<std::uint32_t>{99});
  // Frame 99 is 3 s and 9 frames, and at 10 tracks a frame it is track 990. 0x32 is the cassette
  // byte of the medium status.
  EXPECT_EQ(c.Query(14, kSecond), (std::vector<std::uint32_t>{0, 0, 3, 9, 990, 0, 0x32, 2}));
  c.Action(9, kSecond);
  // The speed is signed but travels in an unsigned word, so reverse has to be cast back before
  // comparing.
  EXPECT_EQ(static_cast<std::int32_t>(c.Query(13, kSecond)[2]), -1000);
  c.setup.writeProtected = true;
  EXPECT_FALSE(c.Action(10, kSecond));
  c.setup.is625 = true;
  c.setup.outputSignal = 0x04;
  // The 625-line flag adds 0x80 to the output signal: 0x80 | 0x04 = 0x84.
  EXPECT_EQ(c.Query(15, kSecond), std::vector<std::uint32_t>{0x84});
  c.setup.cassette = false;
  EXPECT_FALSE(c.Action(1, kSecond));
  EXPECT_EQ(c.Query(19, kSecond), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(c.Query(23, kSecond).empty());
}

// The two commands through the box's command processor, packed as on the wire.
class BoxCommands : public ::testing::Test {
 protected:
  // Builds a block that is already marked valid, so the test reaches the command itself and not
  // the block checks. argCount is passed apart from args because an AV/C command counts bytes
  // while args holds 32-bit words.
  boxsim::Reply Run(std::uint32_t code, std::uint32_t f1, std::uint32_t f2, std::uint32_t opcode,
                    const std::vector<std::uint32_t>& args, std::uint32_t argCount) {
    boxsim::DecodedBlock b;
    b.lengthValid = b.magicValid = b.checksumValid = true;
    b.words[boxsim::kWordCode] = code;
    b.words[boxsim::kWordAvc1] = f1;
    b.words[boxsim::kWordAvc2] = f2;
    b.words[boxsim::kWordAvcOpcode] = opcode;
    b.words[boxsim::kWordResponseExpected] = 1;
    b.words[boxsim::kWordArgCount] = argCount;
    for (size_t i = 0; i < args.size(); ++i) b.words[boxsim::kWordArgs + i] = args[i];
    return processor.Execute(state, b);
  }
  boxsim::Reply Avc(std::uint32_t subunit, std::uint32_t ctype, std::uint32_t opcode,
                    const std::vector<std::uint32_t>& args, std::uint32_t count) {
    return Run(boxsim::CMD_AVC_COMMAND, subunit, ctype, opcode, args, count);
  }
  boxsim::BoxState state;
  boxsim::CommandProcessor processor;
};

TEST_F(BoxCommands, AvcFramesTravelPackedBigEndianWithTheirByteLength) {
  EXPECT_NE(Avc(2, 1, 0xD0, {0x7F000000}, 1).failure, 0u);  // no camera attached
  state.camera = boxsim::CameraIdentity{};
  state.dvCamera.SetPosition(1000, 0);
  // Five operand bytes need two words: four in the first, the fifth in the top byte of the second.
  // The answer has three header bytes plus these five, hence a count of 8.
  const boxsim::Reply tc = Avc(2, 1, 0x51, {0x71FFFFFF, 0xFF000000}, 5);
  ASSERT_EQ(tc.failure, 0u);
  EXPECT_EQ(tc.resultCount, 8u);
  EXPECT_EQ(tc.results[0], 0x0C205171u);
  EXPECT_EQ(tc.results[1] & 0x00FFFFFF, 0x00330000u);  // 00:00:33;10 → frame 0x10 in the top byte
  EXPECT_EQ(tc.results[1] >> 24, 0x10u);
  // A 96-operand frame the camera does not know: its echo is cut at 96 bytes.
  const boxsim::Reply big = Avc(2, 0, 0x61, std::vector<std::uint32_t>(24, 0x01020304), 96);
  EXPECT_EQ(big.failure, 0u);
  EXPECT_EQ(big.resultCount, 96u);
  EXPECT_EQ(big.results[0], 0x08206101u);
  // Each row is subunit, ctype, opcode and byte count, with one value out of bounds: an unknown
  // subunit, an opcode wider than a byte, a length above 96.
  const std::uint32_t bad[][4] = {{3, 1, 0xD0, 1}, {2, 1, 0x1D0, 1}, {2, 1, 0xD0, 97}};
  for (const auto& b : bad) EXPECT_NE(Avc(b[0], b[1], b[2], {0x7F000000}, b[3]).failure, 0u);
  // Only one answer fails; the same command then succeeds, so the failure leaves nothing behind.
  state.dvCamera.setup.failAnswers = 1;
  EXPECT_NE(Avc(2, 1, 0xD0, {0x7F000000}, 1).failure, 0u);
  EXPECT_EQ(Avc(2, 1, 0xD0, {0x7F000000}, 1).failure, 0u);
  state.dvCamera.setup.silent = true;
  EXPECT_NE(Avc(2, 1, 0xD0, {0x7F000000}, 1).failure, 0u);
}

TEST_F(BoxCommands, QueriesAnswerWithAndWithoutACamera) {
  // One command code serves both questions and actions. The sub-id in the first argument decides:
  // 12 asks for the node, while 2 stops the tape.
  auto query = [&](std::uint32_t subId) { return Run(boxsim::CMD_1394_QUERY, 0, 0, 0, {subId}, 1); };
  boxsim::Reply node = query(12);
  EXPECT_EQ(node.failure, 0u);
  EXPECT_EQ(node.results[0], 0u);
  for (std::uint32_t id : {2u, 13u, 15u, 22u}) EXPECT_NE(query(id).failure, 0u) << id;
  state.camera = boxsim::CameraIdentity{0x11223344, 0, 0, 0, "DV", ""};
  EXPECT_EQ(query(12).results[0], 1u);
  // The identity word goes out with its bytes reversed: 0x11223344 becomes 0x44332211.
  EXPECT_EQ(query(22).results[0], 0x44332211u);
  EXPECT_EQ(query(22).results[3], 2u);
  EXPECT_EQ(query(15).failure, 0u);
  EXPECT_EQ(query(2).failure, 0u);
  EXPECT_EQ(state.dvCamera.operand(), 0x60);
  EXPECT_NE(query(30).failure, 0u);
  state.dvCamera.setup.writeProtected = true;
  EXPECT_NE(query(10).failure, 0u);
}

}  // namespace
