// The DV camcorder on the box's 1394 port: an AV/C unit with one tape subunit, and the box's
// own 1394 side that asks it for data and drives some transport actions.
//
// AV/C (CMD_AVC_COMMAND): the unit answers POWER (status: operand 0x70 on, 0x60 off; control
// sets it). The tape subunit (address 0x20) answers, while powered:
//   MEDIUM INFO status        [0C 20 DA cassette grade|protect]; cassette 0x60: none
//   TRANSPORT STATE status    [0C 20 mode state]: C1 (load medium, no cassette), C2 (record),
//                             C3 (play), C4 (wind) with the operand of the last transport command
//   TIME CODE status 0x71     [0C 20 51 71 frame second minute hour] in BCD; FF FF FF FF when
//                             there is no tape position (no cassette)
//   ABSOLUTE TRACK NUMBER     [0C 20 52 71 t0 t1 t2 FF]: the track number times two, low byte
//     status 0x71             first (bit 0, the blank flag, is 0); FF FF FF FF without a cassette
//   SEARCH MODE status        NOT IMPLEMENTED when the camera has none; while a search runs
//                             [0F 20 op operands] (the search as it was accepted, the same
//                             every time); at rest [0C 20 50 FF FF FF FF FF]
//   PLAY C3, WIND C4, RECORD C2, LOAD MEDIUM C1 (0x60 ejects)    ACCEPTED, with the operand
//   TIME CODE control 0x20 f s m h, ABSOLUTE TRACK NUMBER control 0x20 t0 t1 t2 FF
//                             INTERIM, then a search: the transport winds towards the target
//                             for Setup::searchPolls status answers and then rests paused
//                             (C3 7D) at the target
// REJECTED: a tape command with the power off, without a cassette, a record on a protected
// cassette, a search target off the tape or not BCD. NOT IMPLEMENTED: an opcode, operand or
// command type the camera does not know, or a frame too short for its opcode.
// The tape moves with the clock: play 1x, slow and fast play 1/9x to 8x (reverse too), wind
// 10x (0x45: 20x back), record 1x; at either end of the tape it stops (C4 60). Timecode counts
// 30 frames a second on a 525-line camera (non-drop), 25 on a 625-line one.
//
// Faults: Setup::silent, the camera never answers (the box reports a failed command after its
// own wait, as it does for a command the camera does not take); failAnswers, the next n answers
// go out with the box's failure bits.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/base/types.h"

namespace boxsim {

// AV/C response codes.
enum AvcResponse : std::uint8_t {
  kAvcNotImplemented = 0x08,
  kAvcAccepted = 0x09,
  kAvcRejected = 0x0A,
  kAvcStable = 0x0C,
  kAvcInterim = 0x0F,
};

// One AV/C command as the box passed it to the camera, and the camera's response code.
struct AvcRecord {
  std::uint32_t subunit = 0;  // 1 the unit, 2 the tape subunit
  std::uint32_t ctype = 0;
  std::uint8_t opcode = 0;
  std::vector<std::uint8_t> operands;
  std::uint8_t response = 0;  // 0: no answer
};

class Camera {
 public:
  struct Setup {
    bool powered = true;
    bool cassette = true;
    std::uint8_t cassetteType = 0x32;  // a small DV cassette
    std::uint8_t grade = 0x00;         // high nibble of medium-info byte 4
    bool writeProtected = false;
    bool is625 = false;
    std::uint8_t outputSignal = 0x00;  // the signal-mode byte the camera sends (box input)
    std::uint8_t inputSignal = 0x00;   // the one it takes (box output)
    std::uint32_t tapeFrames = 30 * 60 * 60 * 1;  // one hour at 30 frames a second
    bool searchModeImplemented = true;
    int searchPolls = 6;  // status answers a search runs for; < 0: it never settles
    bool silent = false;
    int failAnswers = 0;
  };

  Setup setup;

  // One AV/C command; the response frame, empty when the camera does not answer.
  std::vector<std::uint8_t> Command(std::uint32_t subunit, std::uint32_t ctype,
                                    std::uint8_t opcode, std::span<const std::uint8_t> operands,
                                    LONGLONG now);
  // Takes one of the armed failed answers.
  bool TakeFailure();

  // The box's 1394 side. Transport actions (CMD_1394_QUERY sub-ids 1, 2, 9, 10, 11, 20, 21):
  // false when the camera refuses it.
  bool Action(std::uint32_t subId, LONGLONG now);
  // Queries 13, 14, 15, 16, 17 and 19 (words below; camera_test.cpp and handlers_1394.cpp).
  std::vector<std::uint32_t> Query(std::uint32_t subId, LONGLONG now);

  // State.
  std::uint8_t mode() const { return mode_; }        // transport mode opcode (C1-C4)
  std::uint8_t operand() const { return operand_; }  // its operand
  bool searching() const { return searching_; }
  std::int64_t Position(LONGLONG now) const;  // tape position in frames (now, not stored)
  void SetPosition(std::int64_t frames, LONGLONG now);
  std::uint32_t FramesPerSecond() const { return setup.is625 ? 25 : 30; }
  std::uint32_t TracksPerFrame() const { return setup.is625 ? 12 : 10; }
  // BCD frame, second, minute, hour of a position.
  std::array<std::uint8_t, 4> Timecode(std::int64_t frames) const;
  const std::vector<AvcRecord>& log() const { return log_; }
  void ClearLog() { log_.clear(); }

 private:
  struct Speed {
    std::int64_t num = 0;
    std::int64_t den = 1;
  };
  static Speed SpeedOf(std::uint8_t mode, std::uint8_t operand);
  // Stops the tape at whichever end it reached by `now`.
  void Advance(LONGLONG now);
  void Transport(std::uint8_t mode, std::uint8_t operand, LONGLONG now);
  // A status answer while a search runs counts towards its end.
  void CountSearchPoll(LONGLONG now);
  std::vector<std::uint8_t> Tape(std::uint32_t ctype, std::uint8_t opcode,
                                 std::span<const std::uint8_t> operands, LONGLONG now);
  std::vector<std::uint8_t> Unit(std::uint32_t ctype, std::uint8_t opcode,
                                 std::span<const std::uint8_t> operands);
  std::vector<std::uint8_t> Search(std::uint8_t opcode, std::span<const std::uint8_t> operands,
                                   std::int64_t target, LONGLONG now);
  bool TapeReady() const { return setup.powered && setup.cassette; }

  std::uint8_t mode_ = 0xC4;
  std::uint8_t operand_ = 0x60;
  std::int64_t base_ = 0;    // position at since_
  LONGLONG since_ = 0;
  bool searching_ = false;
  std::int64_t target_ = 0;
  int pollsLeft_ = 0;
  std::vector<std::uint8_t> searchFrame_;  // the accepted search as answered (INTERIM)
  std::vector<AvcRecord> log_;
};

}  // namespace boxsim
