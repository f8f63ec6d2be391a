// The encoder processor's firmware: its state word, the download protocol and the start that
// follows a download. Lives in BoxState; handlers and the data-out pipe drive it under the
// box's lock.
//
// Protocol
//   CMD_FW_DOWNLOAD_BEGIN total, chunk  opens a download; fails unless the state is 1
//                                       (waiting), chunk is even and non-zero, total is a
//                                       non-zero multiple of chunk and at most
//                                       kMaxFirmwareBytes (a new BEGIN restarts an open one)
//   data-out writes while open          each exactly `chunk` bytes, at most total/chunk of
//                                       them; any other write stalls, moving nothing
//   CMD_FW_DOWNLOAD_END sum             fails with no download open; closes it; accepted
//                                       when all `total` bytes came, `sum` equals the
//                                       16-bit sum of the image read as big-endian words
//                                       (the wire bytes read as big-endian words with
//                                       DataSwap::None, as little-endian words with Bytes16,
//                                       whose wire bytes are exchanged in pairs), and the
//                                       bytes hold one whole image that checks
//                                       (firmware_image.h); a refused end leaves the state 1
//   CMD_FW_FORCE_RELOAD                 drops the firmware and any open download: state 1
//
// States (CMD_FIRMWARE_STATE word 0): 1 waiting for the firmware (a cold power-on), 2
// running (a warm power-on), 3 busy. After an accepted end, by FirmwareStart:
//   AtOnce   2 at once                  Delayed  3, then 2 once `delay` of clock time passed
//   Never    3 for good                 Refused  every end fails (state 1), sum or not
//
// Test interface: InjectAnswer(value, n): the next n state queries answer `value` (e.g. 0 or
// 7, outside 1-3) whatever the state; image(): the bytes of the last download in image order
// (as the file held them, whatever the wire order); downloads(): accepted ends since the box
// was made; begins(): accepted begins.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/base/clock.h"

namespace boxsim {

enum FirmwareStateWord : std::uint32_t {
  kFirmwareWaiting = 1,
  kFirmwareRunning = 2,
  kFirmwareBusy = 3,
};

// The host's SwapData: the byte order of the firmware on the data-out pipe.
enum class DataSwap : std::uint32_t {
  None = 0,     // the image's bytes as they are
  Bytes16 = 1,  // the bytes of every 16-bit word exchanged
};

enum class FirmwareStart { AtOnce, Delayed, Never, Refused };

constexpr std::uint32_t kMaxFirmwareBytes = 16u << 20;

class Firmware {
 public:
  // Settings of the box's surroundings: kept across power-on.
  DataSwap swap = DataSwap::None;
  FirmwareStart start = FirmwareStart::Delayed;
  LONGLONG startDelay = 250 * plat::clock::kUnitsPerMs;

  void PowerOn(bool running);
  // The state word at clock time `now` (busy reads as running once the start is due).
  std::uint32_t State(LONGLONG now) const;
  // The answer to a state query: an injected one, else State(now).
  std::uint32_t Answer(LONGLONG now);
  void SetState(std::uint32_t state);

  bool Begin(std::uint32_t total, std::uint32_t chunk);
  bool downloading() const { return open_; }
  // Whether a data-out write of `length` bytes is a chunk of the open download.
  bool TakesChunk(std::uint32_t length) const;
  // Takes the bytes a chunk write moved (all of it, or fewer under a short-write fault).
  void Chunk(std::span<const std::uint8_t> wire);
  bool End(std::uint32_t sum, LONGLONG now);
  void Reload();

  void InjectAnswer(std::uint32_t value, int count);
  void ClearAnswers() { answers_ = 0; }

  const std::vector<std::uint8_t>& image() const { return image_; }
  std::uint32_t downloads() const { return downloads_; }
  std::uint32_t begins() const { return begins_; }

 private:
  std::uint32_t state_ = kFirmwareWaiting;
  std::optional<LONGLONG> runningAt_;  // when busy turns into running
  bool open_ = false;
  std::uint32_t total_ = 0;
  std::uint32_t chunk_ = 0;
  std::vector<std::uint8_t> image_;
  std::uint32_t downloads_ = 0;
  std::uint32_t begins_ = 0;
  std::uint32_t answer_ = 0;
  int answers_ = 0;
};

// 16-bit sum of `bytes` read as big-endian words.
std::uint16_t BigEndianSum16(std::span<const std::uint8_t> bytes);

}  // namespace boxsim
