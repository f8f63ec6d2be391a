// The encoder's DV input in the host-fed conversion mode (CMD_SET_MODE 0x14): DV frames come
// in on the data-out pipe and leave as MPEG on the data-in pipe (the capture engine, fed by
// the frames this part has encoded).
//
//   feeds     CMD_TRANSFER_ANNOUNCE flag 1 announces that the next `size` data-out bytes are
//             DV; bytes that come without one are taken as DV too and counted (unannounced)
//   padding   the host fills the end of a feed with 0xFF. A DIF block never starts with two
//             bytes 0xFF (its ID carries the section type and a sequence number below 12), so
//             0xFF from a DIF-block boundary to the end of the feed (of the write, without a
//             feed) is padding, not DV; a frame it cuts short is dropped. A run that a byte
//             other than 0xFF ends before the feed does was DV after all
//   buffer    bounded (capacity bytes): CMD_DEVICE_SPACE word 0 is its room; a write beyond
//             it waits (Box)
//   encoding  whole frames (120000 bytes 525-line, 144000 625-line, by the capture's line
//             system), one frame period each on the one clock (paced), or as they come
//             (unpaced); a frame leaves the buffer when it is encoded, and the MPEG stream grows
//             by one frame period of its rate
//   stop      CMD_CAPTURE_STOP: the whole frames held are still encoded; the rest of a frame
//             and later DV are dropped; drained() then holds
// Wire order as in play_buffer.h.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "boxsim/capture_engine.h"
#include "boxsim/play_buffer.h"
#include "platform/base/types.h"

namespace boxsim {

constexpr std::uint64_t kDefaultDvInputBytes = 0xC0000;  // 786432: five 625-line frames and more

struct DvCounters {
  std::uint64_t dvBytes = 0;       // taken as DV
  std::uint64_t frames = 0;        // encoded
  std::uint64_t paddingBytes = 0;  // 0xFF fill not taken as DV
  std::uint64_t paddingRuns = 0;   // feeds that ended in padding
  std::uint64_t droppedBytes = 0;  // DV of frames cut short (padding, stop) and after the stop
  std::uint64_t unannounced = 0;   // DV bytes outside an announced feed
  std::uint64_t feeds = 0;         // announced feeds
  std::uint64_t announcedBytes = 0;
};

class DvConverter {
 public:
  void Start(bool is625, std::uint64_t capacity, bool paced, bool swap, LONGLONG now,
             std::vector<std::uint8_t>* record);
  void Reset() { *this = DvConverter(); }
  void Announce(std::uint32_t size);
  void Stop(LONGLONG now);
  // Encodes what is due by `now`.
  void Sync(LONGLONG now);
  // Takes wire bytes: DV into the buffer as far as its room goes, padding at once; returns the
  // wire bytes taken.
  std::size_t Take(std::span<const std::uint8_t> wire, LONGLONG now);

  bool active() const { return active_; }
  bool stopping() const { return stopping_; }
  bool drained() const { return active_ && stopping_ && !busy_; }
  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t buffered() const { return buffered_; }
  std::uint64_t room() const { return buffered_ < capacity_ ? capacity_ - buffered_ : 0; }
  std::uint64_t frameBytes() const { return frameBytes_; }
  std::uint64_t feedLeft() const { return feedLeft_; }
  const DvCounters& counters() const { return counters_; }
  // The clock time the frame being encoded is done; kNever when none is.
  LONGLONG nextDue() const { return busy_ ? busyUntil_ : kNever; }

 private:
  void Kick(LONGLONG now);
  void Finish();
  void TakeStream(std::span<const std::uint8_t> s);
  void AddDv(const std::uint8_t* s, std::size_t n);
  void Revert();
  void Confirm();

  bool active_ = false;
  bool stopping_ = false;
  bool paced_ = true;
  std::uint64_t capacity_ = 0;
  std::uint64_t frameBytes_ = 0;
  LONGLONG period_ = 0;
  StreamOrder order_;
  std::uint64_t buffered_ = 0;     // whole frames and the frame coming in
  std::uint64_t wholeFrames_ = 0;  // complete frames in the buffer
  std::uint64_t inFrame_ = 0;      // bytes of the frame coming in
  std::uint64_t feedLeft_ = 0;
  std::uint64_t maybePad_ = 0;  // 0xFF bytes that are padding if they last to the feed's end
  bool busy_ = false;
  LONGLONG busyUntil_ = 0;
  DvCounters counters_;
  std::vector<std::uint8_t>* record_ = nullptr;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace boxsim
