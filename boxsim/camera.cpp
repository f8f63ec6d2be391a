/*
 * Simulates a DV camera's tape transport as a position that is calculated on demand instead of
 * ticking. The state is a base frame, the time it was valid, and a mode and operand that give the
 * speed; each change of motion must first fix the position reached so far. AV/C frames enter
 * through Command, which passes them to Unit or Tape, while Action and Query work on the same
 * transport state by sub-id. A search overrides the motion: the position holds until enough status
 * commands have been answered, then jumps to the target.
 */
#include "boxsim/camera.h"

#include <algorithm>

#include "platform/base/clock.h"

namespace boxsim {
namespace {

constexpr std::uint8_t kTapeAddress = 0x20;  // tape recorder subunit, id 0
constexpr std::uint8_t kUnitAddress = 0xFF;

constexpr std::uint32_t kCtypeControl = 0;
constexpr std::uint32_t kCtypeStatus = 1;
constexpr std::uint32_t kCtypeSpecificInquiry = 2;
constexpr std::uint32_t kCtypeGeneralInquiry = 4;

enum Opcode : std::uint8_t {
  kSearchMode = 0x50,
  kTimeCode = 0x51,
  kTrackNumber = 0x52,
  kLoadMedium = 0xC1,
  kRecord = 0xC2,
  kPlay = 0xC3,
  kWind = 0xC4,
  kTransportState = 0xD0,
  kMediumInfo = 0xDA,
  kPower = 0xB2,
};

constexpr std::uint8_t kPause = 0x7D;
constexpr std::uint8_t kForward = 0x75;
// The value 0x60 serves as stop, power off and no cassette; the opcode it travels with decides
// which is meant.
constexpr std::uint8_t kStop = 0x60;
constexpr std::uint8_t kRewind = 0x65;
constexpr std::uint8_t kPowerOn = 0x70;
constexpr std::uint8_t kPowerOff = 0x60;
constexpr std::uint8_t kNoCassette = 0x60;
constexpr std::uint8_t kStatusQuery = 0x71;
constexpr std::uint8_t kSearchTarget = 0x20;

std::uint8_t Bcd(std::uint32_t v) { return static_cast<std::uint8_t>((v / 10) << 4 | (v % 10)); }

// Rejects a nibble above 9 before converting, and the limit is exclusive: with limit 60, 0x59
// gives 59 and passes, while 0x60 fails.
bool FromBcd(std::uint8_t b, std::uint32_t limit, std::uint32_t* v) {
  if ((b >> 4) > 9 || (b & 0x0F) > 9) return false;
  *v = (b >> 4) * 10u + (b & 0x0Fu);
  return *v < limit;
}

bool PlayOperand(std::uint8_t op) {
  return (op >= 0x30 && op <= 0x4F) || op == 0x65 || op == 0x6D || op == kForward || op == kPause;
}
bool WindOperand(std::uint8_t op) { return op == 0x45 || op == kStop || op == kRewind || op == kForward; }
bool RecordOperand(std::uint8_t op) { return op == kForward || op == kPause; }

// The frame the camera answers: response code, subunit address, opcode, operands.
std::vector<std::uint8_t> Answer(std::uint8_t code, std::uint8_t address, std::uint8_t opcode,
                                 std::span<const std::uint8_t> operands) {
  std::vector<std::uint8_t> frame(3 + operands.size());
  frame[0] = code;
  frame[1] = address;
  frame[2] = opcode;
  std::copy(operands.begin(), operands.end(), frame.begin() + 3);
  return frame;
}

}  // namespace

// Speed is a fraction of normal play, negative for reverse. In play mode 0x30 to 0x37 run from 1/9
// up to 1/2 and 0x39 to 0x3F from 2 to 8 times; 0x40 to 0x4F mirror this in reverse. Operands
// without a motion, such as pause, give 0 with denominator 1, so dividing by it stays valid.
Camera::Speed Camera::SpeedOf(std::uint8_t mode, std::uint8_t op) {
  switch (mode) {
    case kPlay:
      if (op == kForward || op == 0x38) return {1, 1};
      if (op >= 0x30 && op <= 0x37) return {1, 0x38 - op + 1};
      if (op >= 0x39 && op <= 0x3F) return {op - 0x37, 1};
      if (op >= 0x40 && op <= 0x47) return {-1, 0x48 - op + 1};
      if (op == 0x48 || op == kRewind) return {-1, 1};
      if (op >= 0x49 && op <= 0x4F) return {-(op - 0x47), 1};
      return {0, 1};
    case kWind:
      if (op == kForward) return {10, 1};
      if (op == kRewind) return {-10, 1};
      if (op == 0x45) return {-20, 1};
      return {0, 1};
    case kRecord:
      return op == kForward ? Speed{1, 1} : Speed{0, 1};
    default:
      return {0, 1};
  }
}

// Changes no state, so it can be called at any time. A clock reading earlier than the base time
// counts as no time elapsed.
std::int64_t Camera::Position(LONGLONG now) const {
  if (searching_) return base_;
  const Speed s = SpeedOf(mode_, operand_);
  const LONGLONG elapsed = now > since_ ? now - since_ : 0;
  // Multiplying before dividing keeps slow speeds exact to the frame: at 25 frames per second, 2
  // seconds at 1/2 speed give 25 frames. The result is clamped to the tape afterwards, so a long
  // wind ends exactly on an edge.
  const std::int64_t moved =
      elapsed * static_cast<std::int64_t>(FramesPerSecond()) * s.num /
      (s.den * plat::clock::kUnitsPerSecond);
  std::int64_t p = base_ + moved;
  if (p < 0) p = 0;
  if (p > setup.tapeFrames) p = setup.tapeFrames;
  return p;
}

void Camera::SetPosition(std::int64_t frames, LONGLONG now) {
  base_ = frames < 0 ? 0 : frames > setup.tapeFrames ? setup.tapeFrames : frames;
  since_ = now;
}

// Turns a run into the tape's edge into a stop. The equality tests work because Position clamps.
// In mid-tape the base is left alone on purpose: rebasing at each poll would round away part of a
// frame every time, and slow play could stand still under frequent polling.
void Camera::Advance(LONGLONG now) {
  const std::int64_t p = Position(now);
  const Speed s = SpeedOf(mode_, operand_);
  if ((s.num < 0 && p == 0) || (s.num > 0 && p == setup.tapeFrames)) {
    SetPosition(p, now);
    mode_ = kWind;
    operand_ = kStop;
  }
}

void Camera::Transport(std::uint8_t mode, std::uint8_t operand, LONGLONG now) {
  Advance(now);
  // Fix the position while the old mode, operand and search flag still apply. Changed first, the
  // new speed would be applied to time that passed under the old one, and a cancelled search would
  // count as winding since it began.
  SetPosition(Position(now), now);
  searching_ = false;
  mode_ = mode;
  operand_ = operand;
}

// Least significant unit first, as the time code operands carry it: 1530 frames at 25 per second
// give 05, 01, 01, 00, that is 1 minute, 1 second and 5 frames. Hours wrap at 24.
std::array<std::uint8_t, 4> Camera::Timecode(std::int64_t frames) const {
  const std::uint32_t fps = FramesPerSecond();
  const auto f = static_cast<std::uint64_t>(frames);
  return {Bcd(f % fps), Bcd(f / fps % 60), Bcd(f / fps / 60 % 60), Bcd(f / fps / 3600 % 24)};
}

// With searchPolls at 2, two polls still find the search under way and the third settles it,
// leaving the tape paused at the target. A negative setting means polling never settles it; a new
// transport command still ends it.
void Camera::CountSearchPoll(LONGLONG now) {
  if (!searching_ || setup.searchPolls < 0) return;
  if (pollsLeft_ > 0) {
    --pollsLeft_;
    return;
  }
  searching_ = false;
  SetPosition(target_, now);
  mode_ = kPlay;
  operand_ = kPause;
}

// Uses up one configured failure per call; at zero or below the count stays as it is.
bool Camera::TakeFailure() {
  if (setup.failAnswers <= 0) return false;
  --setup.failAnswers;
  return true;
}

std::vector<std::uint8_t> Camera::Command(std::uint32_t subunit, std::uint32_t ctype,
                                          std::uint8_t opcode,
                                          std::span<const std::uint8_t> operands, LONGLONG now) {
  // The record is logged even when the camera is silent. Response code 0 and an empty frame then
  // stand for no answer.
  AvcRecord record{subunit, ctype, opcode, {operands.begin(), operands.end()}, 0};
  std::vector<std::uint8_t> frame;
  if (!setup.silent) {
    frame = subunit == 1 ? Unit(ctype, opcode, operands) : Tape(ctype, opcode, operands, now);
    record.response = frame.empty() ? 0 : frame[0];
  }
  log_.push_back(std::move(record));
  return frame;
}

std::vector<std::uint8_t> Camera::Unit(std::uint32_t ctype, std::uint8_t opcode,
                                       std::span<const std::uint8_t> operands) {
  // Even a status request must carry an operand, though its value is not looked at; the answer
  // puts the power state in its place.
  if (opcode != kPower || operands.size() < 1)
    return Answer(kAvcNotImplemented, kUnitAddress, opcode, operands);
  if (ctype == kCtypeStatus) {
    const std::uint8_t state[] = {setup.powered ? kPowerOn : kPowerOff};
    return Answer(kAvcStable, kUnitAddress, opcode, state);
  }
  if (ctype == kCtypeControl && (operands[0] == kPowerOn || operands[0] == kPowerOff)) {
    setup.powered = operands[0] == kPowerOn;
    return Answer(kAvcAccepted, kUnitAddress, opcode, operands.first(1));
  }
  if (ctype == kCtypeGeneralInquiry || ctype == kCtypeSpecificInquiry)
    return Answer(kAvcStable, kUnitAddress, opcode, operands);
  return Answer(kAvcNotImplemented, kUnitAddress, opcode, operands);
}

std::vector<std::uint8_t> Camera::Tape(std::uint32_t ctype, std::uint8_t opcode,
                                       std::span<const std::uint8_t> ops, LONGLONG now) {
  auto answer = [&](std::uint8_t code, std::span<const std::uint8_t> operands) {
    return Answer(code, kTapeAddress, opcode, operands);
  };
  auto notImplemented = [&] { return answer(kAvcNotImplemented, ops); };
  const bool known = opcode == kSearchMode || opcode == kTimeCode || opcode == kTrackNumber ||
                     opcode == kLoadMedium || opcode == kRecord || opcode == kPlay ||
                     opcode == kWind || opcode == kTransportState || opcode == kMediumInfo;
  if (!known) return notImplemented();
  // Inquiries are answered before the power check and without looking at the operands, so they
  // succeed for a known opcode even while the camera is off.
  if (ctype == kCtypeGeneralInquiry || ctype == kCtypeSpecificInquiry) return answer(kAvcStable, ops);
  if (ctype == kCtypeStatus) {
    if (!setup.powered) return answer(kAvcRejected, ops);
    // Both steps come before the answer is built, so the poll that settles a search already
    // reports the target position. A status command for any known opcode counts as a poll.
    Advance(now);
    CountSearchPoll(now);
    switch (opcode) {
      case kMediumInfo: {
        if (ops.size() < 2) return notImplemented();
        const std::uint8_t info[] = {
            setup.cassette ? setup.cassetteType : kNoCassette,
            static_cast<std::uint8_t>(setup.cassette ? (setup.grade & 0xF0) | (setup.writeProtected ? 1 : 0)
                                                     : 0x7F)};
        return answer(kAvcStable, info);
      }
      case kTransportState: {
        if (ops.size() < 1) return notImplemented();
        if (!setup.cassette) return Answer(kAvcStable, kTapeAddress, kLoadMedium, std::array<std::uint8_t, 1>{kStop});
        const std::uint8_t state[] = {operand_};
        // The answer's opcode is the current transport mode, not the one asked for, and its
        // operand is the motion within that mode. With no cassette it takes the form of a
        // load-medium answer with the stop operand.
        return Answer(kAvcStable, kTapeAddress, mode_, state);
      }
      case kTimeCode: {
        if (ops.size() < 5 || ops[0] != kStatusQuery) return notImplemented();
        std::array<std::uint8_t, 5> tc{kStatusQuery, 0xFF, 0xFF, 0xFF, 0xFF};
        if (setup.cassette) {
          const auto t = Timecode(Position(now));
          std::copy(t.begin(), t.end(), tc.begin() + 1);
        }
        return answer(kAvcStable, tc);
      }
      case kTrackNumber: {
        if (ops.size() < 5 || ops[0] != kStatusQuery) return notImplemented();
        std::array<std::uint8_t, 5> atn{kStatusQuery, 0xFF, 0xFF, 0xFF, 0xFF};
        if (setup.cassette) {
          // The track number sits above a low bit left at 0, in three bytes with the lowest first.
          // With 10 tracks per frame, frame 100 is track 1000, doubled to 2000 and sent as D0 07
          // 00.
          const std::uint64_t twice = static_cast<std::uint64_t>(Position(now)) * TracksPerFrame() << 1;
          atn = {kStatusQuery, static_cast<std::uint8_t>(twice), static_cast<std::uint8_t>(twice >> 8),
                 static_cast<std::uint8_t>(twice >> 16), 0xFF};
        }
        return answer(kAvcStable, atn);
      }
      case kSearchMode: {
        if (!setup.searchModeImplemented) return notImplemented();
        // Repeats the interim answer of the search command itself, including its opcode, until the
        // search settles.
        if (searching_) return searchFrame_;
        static constexpr std::uint8_t kRest[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        return answer(kAvcStable, kRest);
      }
      default:
        return notImplemented();
    }
  }
  if (ctype != kCtypeControl || ops.size() < 1) return notImplemented();
  const std::uint8_t op = ops[0];
  switch (opcode) {
    case kPlay:
    case kWind:
    case kRecord:
    case kLoadMedium: {
      const bool valid = opcode == kPlay     ? PlayOperand(op)
                         : opcode == kWind   ? WindOperand(op)
                         : opcode == kRecord ? RecordOperand(op)
                                             : op == kStop;
      if (!valid) return notImplemented();
      // An operand the opcode does not know is not implemented; a valid one that the tape cannot
      // obey now is rejected.
      if (!TapeReady() || (opcode == kRecord && setup.writeProtected))
        return answer(kAvcRejected, ops.first(1));
      if (opcode == kLoadMedium) {
        // Stop first: Transport fixes the position and cancels a search before the cassette goes.
        Transport(kWind, kStop, now);
        setup.cassette = false;
      } else {
        Transport(opcode, op, now);
      }
      return answer(kAvcAccepted, ops.first(1));
    }
    case kTimeCode: {
      if (ops.size() < 5 || op != kSearchTarget) return notImplemented();
      std::uint32_t f, s, m, h;
      if (!FromBcd(ops[1], FramesPerSecond(), &f) || !FromBcd(ops[2], 60, &s) ||
          !FromBcd(ops[3], 60, &m) || !FromBcd(ops[4], 24, &h)) {
        return answer(kAvcRejected, ops.first(5));
      }
      // Reverses Timecode: 1 minute, 1 second and 5 frames at 25 per second give 61 * 25 + 5 =
      // 1530.
      const std::int64_t target = ((std::int64_t{h} * 60 + m) * 60 + s) * FramesPerSecond() + f;
      return Search(opcode, ops.first(5), target, now);
    }
    case kTrackNumber: {
      if (ops.size() < 5 || op != kSearchTarget) return notImplemented();
      // Drops the low bit that the status answer adds, so D0 07 00 becomes track 1000 again. The
      // division then picks the frame containing that track, so a track inside a frame leads to
      // the frame's start.
      const std::uint32_t track = (ops[1] | ops[2] << 8 | ops[3] << 16) >> 1;
      return Search(opcode, ops.first(5), track / TracksPerFrame(), now);
    }
    default:
      return notImplemented();
  }
}

std::vector<std::uint8_t> Camera::Search(std::uint8_t opcode, std::span<const std::uint8_t> ops,
                                         std::int64_t target, LONGLONG now) {
  if (!TapeReady() || target > setup.tapeFrames) return Answer(kAvcRejected, kTapeAddress, opcode, ops);
  Advance(now);
  // Read the position before the mode changes, since the calculation depends on the mode. A search
  // begun during another starts from where the tape was held and gets a fresh poll count.
  const std::int64_t from = Position(now);
  // The tape stands still while the camera searches; the position jumps when it settles.
  mode_ = kWind;
  operand_ = target >= from ? kForward : kRewind;
  SetPosition(from, now);
  searching_ = true;
  target_ = target;
  pollsLeft_ = setup.searchPolls;
  searchFrame_ = Answer(kAvcInterim, kTapeAddress, opcode, ops);
  return searchFrame_;
}

bool Camera::Action(std::uint32_t subId, LONGLONG now) {
  if (setup.silent || !TapeReady()) return false;
  switch (subId) {
    case 1: Transport(kPlay, kPause, now); return true;
    case 2: Transport(kWind, kStop, now); return true;
    case 9: Transport(kWind, kRewind, now); return true;
    case 10:
    case 11:
      if (setup.writeProtected) return false;
      Transport(kRecord, subId == 10 ? kForward : kPause, now);
      return true;
    case 20:
    case 21: {
      // Pausing first brings the speed to 0 and fixes the position, so the step is exactly one
      // frame. SetPosition clamps it, so a step back at frame 0 still succeeds but stays there.
      Transport(kPlay, kPause, now);
      SetPosition(Position(now) + (subId == 20 ? 1 : -1), now);
      return true;
    }
    default:
      return false;
  }
}

std::vector<std::uint32_t> Camera::Query(std::uint32_t subId, LONGLONG now) {
  Advance(now);
  const std::int64_t p = Position(now);
  // Mode 0 matches no case in SpeedOf, so a search reports speed 0 while the mode and operand
  // words still show winding. Queries do not count as search polls.
  const Speed s = SpeedOf(searching_ ? 0 : mode_, operand_);
  switch (subId) {
    case 13:  // transport mode, its operand, speed in percent (signed)
      // Percent is truncated towards zero, so 1/9 speed reads 11. Reverse speeds are negative
      // values carried in an unsigned word, which the reader must convert back to signed.
      return {mode_, operand_,
              static_cast<std::uint32_t>(static_cast<std::int32_t>(s.num * 100 / s.den))};
    case 14: {  // hours, minutes, seconds, frames; track number low, high; cassette; flags
      const std::uint32_t fps = FramesPerSecond();
      const auto f = static_cast<std::uint32_t>(p);
      // Here the track number is plain, not doubled as in the AV/C answer, and is split into two
      // 16-bit halves.
      const std::uint32_t track = f * TracksPerFrame();
      return {f / fps / 3600, f / fps / 60 % 60, f / fps % 60, f % fps, track & 0xFFFF, track >> 16,
              setup.cassette ? setup.cassetteType : kNoCassette,
              (setup.writeProtected ? 1u : 0u) | (setup.cassette ? 2u : 0u)};
    }
    case 15:  // the signal the box takes in; bit 7: the 625-line rate
      return {static_cast<std::uint32_t>(setup.outputSignal | (setup.is625 ? 0x80 : 0))};
    case 16:
      return {static_cast<std::uint32_t>(setup.inputSignal | (setup.is625 ? 0x80 : 0))};
    case 17:
      return {static_cast<std::uint32_t>(p)};
    case 19:
      return {setup.cassette ? 1u : 0u};
    default:
      return {};
  }
}

}  // namespace boxsim
