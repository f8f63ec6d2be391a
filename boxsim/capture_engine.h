// The encoder's output on the data-in pipe during a capture, and the timer that wakes the pipe.
//
// A capture's bytes come from a source (capture_source.h: the MPEG stream for stream types 1
// and 2, DV units for 5, dv_stream.h) and become available on the one clock:
//   paced    by clock time t, floor(rate x (t - start)) bytes have been produced, up to the
//            end of the capture: at the stop plus the flush delay (the encoder finishes the
//            pictures it holds) the source closes the stream there (CaptureSource::Finish:
//            the picture under way, the end codes) and all of it is produced
//   unpaced  the encoder's output buffer (kUnpacedWindow bytes) stays full while it captures,
//            so the host reads as fast as it can; the stop ends the stream at once after the
//            buffer's bytes (and what the source closes it with)
// Paced, while the encoder runs, the bytes also leave no faster than USB 2.0's bulk rate
// (kBusBytesPerSecond), each transfer ending with a microframe, so that a backlog (after a
// stall, say) goes out at the speed the box would send it, not at once; the drain after the
// stop is served as it is asked for.
// Nothing is queued: the data-in pipe pulls bytes on demand (InPipe::Feed) up to what has been
// produced, and the box arms the WakeTimer for the clock time at which its first waiting read
// can be completed. What was produced and not yet read stays readable after the stop; the next
// start drops it. DataSwap::Bytes16 exchanges the two bytes of every 16-bit word of the stream,
// counted from the capture start, wherever the reads cut it.
//
// Faults: a stall (nothing goes out before a clock time, production goes on) and DV units
// whose trailer is broken.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>

#include "boxsim/firmware.h"
#include "boxsim/pipes.h"
#include "boxsim/scene.h"
#include "platform/base/types.h"

namespace boxsim {

struct EncoderConfig;
class CaptureSource;

constexpr LONGLONG kNever = std::numeric_limits<LONGLONG>::max();
constexpr std::uint64_t kUnpacedWindow = 1u << 20;
// High-speed bulk: 13 packets of 512 bytes in each of 8000 microframes a second.
constexpr std::uint64_t kBusBytesPerSecond = 53'248'000;
constexpr LONGLONG kMicroframe = 1'250;  // 125 us in clock units

// The source a capture start takes for the encoder's configuration and line count.
using SourceFactory =
    std::function<std::unique_ptr<CaptureSource>(const EncoderConfig& config, bool is625)>;

// The encoder's own: stream type 1 or 2 the MPEG stream of `scene`'s picture and sound, 5 DV
// units whose trailers are broken from unit `badFirst` on for `badCount` units (1: the first
// unit); null for other types.
std::unique_ptr<CaptureSource> MakeCaptureSource(const EncoderConfig& config, bool is625,
                                                 std::uint64_t badFirst = 0,
                                                 std::uint64_t badCount = 0,
                                                 SceneFn scene = {});

struct CaptureSettings {
  bool paced = true;
  LONGLONG flushDelay = 0;  // clock time from the stop to the end of production (paced)
  SourceFactory source;     // null: MakeCaptureSource
};

class CaptureEngine final : public InPipe::Feed {
 public:
  CaptureEngine();
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  // The box's surroundings (Config): kept across power-on.
  CaptureSettings settings;
  // What the chips give the encoder, asked as the MPEG stream goes (not for the host-fed
  // conversion, whose picture is the DV's); null: Scene{}.
  SceneFn scene;

  // A capture starts at `now`. What an earlier one produced and the host did not read is
  // dropped. False when the configuration has no output (no source: nothing is produced).
  bool Start(const EncoderConfig& config, bool is625, DataSwap swap, LONGLONG now);
  // The host-fed conversion: the same output, grown by one frame period of its rate for each
  // DV frame encoded (Feed) instead of by clock time; it ends at EndFed.
  bool StartFed(const EncoderConfig& config, bool is625, DataSwap swap, LONGLONG now);
  void Feed(std::uint64_t frames) { fedFrames_ = frames; }
  void EndFed(LONGLONG now) { endAt_ = std::min(endAt_, now); }
  bool fed() const { return fed_; }
  // The encoder stops at `now`; nothing when no capture produces (nor when fed: EndFed).
  void Stop(LONGLONG now);
  // Power-on: no capture, nothing left to send.
  void Reset();

  bool active() const { return source_ != nullptr; }
  bool dv() const { return dv_; }
  // Production has ended (the stop and its flush have passed).
  bool Ended(LONGLONG now) const { return now >= endAt_; }
  std::uint64_t Produced(LONGLONG now) const;
  std::uint64_t sent() const { return sent_; }
  LONGLONG startedAt() const { return start_; }
  LONGLONG endsAt() const { return endAt_; }
  double bytesPerSecond() const { return rate_; }
  // The clock time from which `bytes` more than were sent can go out; kNever when this
  // capture will not produce them.
  LONGLONG DueFor(std::uint64_t bytes, LONGLONG now) const;

  // InPipe::Feed, at the clock's now.
  std::size_t Ready() override;
  void Take(std::uint8_t* out, std::size_t n) override;

  // Faults: nothing goes out before clock time `when`; DV units `first` to first + count - 1
  // of every capture (1: its first unit) carry a broken trailer.
  void StallUntil(LONGLONG when) { stallUntil_ = when; }
  void BreakDvTrailers(std::uint64_t first, std::uint64_t count) {
    badFirst_ = first;
    badCount_ = count;
  }
  void ClearFaults();

 private:
  bool Begin(const EncoderConfig& config, bool is625, DataSwap swap, LONGLONG now,
             const SceneFn& sceneFn);
  // Paced: what the rate has made by clock time t, without the end.
  std::uint64_t RateProduced(LONGLONG t) const;
  bool PairSwapped(std::uint64_t at) const;

  std::unique_ptr<CaptureSource> source_;
  bool dv_ = false;
  std::uint64_t dvFrame_ = 0, dvUnit_ = 1;  // DV: a unit's frame bytes and its whole length
  bool fed_ = false;
  std::uint64_t fedFrames_ = 0;
  std::uint64_t frameNum_ = 1, frameDen_ = 25;  // the frame period in seconds
  bool swap_ = false;
  double rate_ = 0;
  std::uint64_t rateMilli_ = 0;  // thousandths of a byte per second: exact integer pacing
  LONGLONG start_ = 0;
  LONGLONG endAt_ = kNever;
  std::uint64_t sent_ = 0;
  std::uint64_t frozen_ = 0;  // unpaced: what had been produced at the stop
  std::uint64_t final_ = std::numeric_limits<std::uint64_t>::max();  // the stream's length once stopped
  bool held_ = false;         // swapped: the second wire byte of a pair, not yet sent
  std::uint8_t heldByte_ = 0;
  LONGLONG stallUntil_ = 0;
  LONGLONG busFreeAt_ = 0;  // paced: the clock time at which the bytes sent have left
  std::uint64_t badFirst_ = 0;
  std::uint64_t badCount_ = 0;
};

// Runs `fire` on its own thread at the earliest clock time it was armed for, once per arming.
// The thread starts at the first Arm. `fire` must not be changed once armed.
class WakeTimer {
 public:
  WakeTimer();
  // Stops the thread: joins it, or lets it end by itself when the timer goes on its own
  // thread (the last reference to the owner dropped inside `fire`).
  ~WakeTimer();
  WakeTimer(const WakeTimer&) = delete;
  WakeTimer& operator=(const WakeTimer&) = delete;

  void Bind(std::function<void()> fire);
  // An earlier arming that has not fired yet wins; a later one is dropped (the owner re-arms
  // when it fires early).
  void Arm(LONGLONG due);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace boxsim
