// The decoder's input on the data-out pipe during playback: a bounded buffer that the decoder
// drains at the stream's rate on the one clock, and what has been played out of it.
//
//   rate      the CMD_PLAYBACK_FORMAT bit rate / 8 bytes per second (0: kDefaultPlayBitRate)
//   paced     while playing, floor(rate x playing time) bytes leave the buffer, no more than it
//             holds: a starved decoder waits, it does not save up. Paused or ended: nothing
//             leaves. Unpaced (benchmarks): every byte plays as it comes in
//   played    the bytes that left the buffer since the play started: CMD_PLAY_POSITION, and
//             the 90 kHz device clock (played x 90000 / rate), so both stand still when the
//             buffer runs dry or playback pauses
//   room      capacity - buffered; a write the buffer has no room for waits (Box)
// Wire order: with DataSwap::Bytes16 the two bytes of every 16-bit word are exchanged on the
// wire, pairs counted from the play's first byte; the buffer holds the stream order.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "boxsim/capture_engine.h"
#include "platform/base/types.h"

namespace boxsim {

constexpr std::uint32_t kDefaultPlayBitRate = 6'000'000;

// Wire bytes to stream order: the bytes of each pair exchanged when `swap`, a pair cut by the
// end of a write completed by the next one.
class StreamOrder {
 public:
  void Reset(bool swap) {
    swap_ = swap;
    held_ = false;
  }
  // Appends the stream-order bytes of `wire` to `out` (one fewer or more than wire.size()
  // when a pair is cut).
  void Put(std::span<const std::uint8_t> wire, std::vector<std::uint8_t>& out);

 private:
  bool swap_ = false;
  bool held_ = false;
  std::uint8_t heldByte_ = 0;
};

class PlayBuffer {
 public:
  // A play starts at `now`: empty, nothing played.
  void Start(std::uint64_t capacity, std::uint32_t bitRate, bool paced, bool swap, LONGLONG now,
             std::vector<std::uint8_t>* record);
  // Drains up to `now`; `playing` tells whether the decoder ran since the last call.
  void Sync(LONGLONG now, bool playing);
  // Takes wire bytes into the buffer, no more than its room; returns the wire bytes taken.
  std::size_t Take(std::span<const std::uint8_t> wire, bool playing);
  // The end: what is still buffered is dropped; returns its size.
  std::uint64_t Drop();

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t buffered() const { return buffered_; }
  std::uint64_t room() const { return buffered_ < capacity_ ? capacity_ - buffered_ : 0; }
  std::uint64_t played() const { return played_; }
  std::uint64_t ticks90k() const;
  // The clock time from which `bytes` of room are there, while playing; kNever when only a
  // play or a resume would make room.
  LONGLONG DueForRoom(std::uint64_t bytes, LONGLONG now, bool playing) const;

 private:
  void Play(std::uint64_t n);

  // Until a play starts them (a state a test sets directly plays at the defaults).
  std::uint64_t capacity_ = 1u << 20;
  std::uint64_t rateMilli_ = std::uint64_t{kDefaultPlayBitRate} * 125;  // thousandths of B/s
  bool paced_ = true;
  StreamOrder order_;
  std::uint64_t buffered_ = 0;
  std::uint64_t played_ = 0;
  std::uint64_t residue_ = 0;  // of the drain's division: exact integer pacing
  LONGLONG last_ = 0;
  std::vector<std::uint8_t>* record_ = nullptr;  // played bytes go here when kept
  std::deque<std::uint8_t> bytes_;               // what is buffered, when kept
  std::vector<std::uint8_t> scratch_;
};

}  // namespace boxsim
