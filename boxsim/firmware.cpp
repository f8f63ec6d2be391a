/*
 * Runs the download as a small state machine: Begin opens it, Chunk gathers the image, and End
 * closes it and decides whether the firmware starts. No timer drives a delayed start; state_ stays
 * busy and State compares the caller's clock with runningAt_.
 */
#include "boxsim/firmware.h"

#include "boxsim/firmware_image.h"

#include <utility>

namespace boxsim {

std::uint16_t BigEndianSum16(std::span<const std::uint8_t> bytes) {
  std::uint32_t sum = 0;
  // Bytes 01 02 03 04 give 0x0102 + 0x0304 = 0x0406; an odd last byte is left out. Wrapping past
  // 32 bits does not change the low 16 bits returned.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += bytes[i] << 8 | bytes[i + 1];
  return static_cast<std::uint16_t>(sum);
}

void Firmware::PowerOn(bool running) {
  state_ = running ? kFirmwareRunning : kFirmwareWaiting;
  runningAt_.reset();
  open_ = false;
  answers_ = 0;
}

std::uint32_t Firmware::State(LONGLONG now) const {
  return state_ == kFirmwareBusy && runningAt_ && now >= *runningAt_ ? kFirmwareRunning : state_;
}

std::uint32_t Firmware::Answer(LONGLONG now) {
  if (answers_ > 0) {
    --answers_;
    return answer_;
  }
  return State(now);
}

void Firmware::SetState(std::uint32_t state) {
  state_ = state;
  // A start still pending would otherwise turn a busy state set here into running.
  runningAt_.reset();
}

bool Firmware::Begin(std::uint32_t total, std::uint32_t chunk) {
  if (state_ != kFirmwareWaiting || chunk == 0 || chunk % 2 != 0 || total == 0 ||
      total % chunk != 0 || total > kMaxFirmwareBytes)
    return false;
  open_ = true;
  total_ = total;
  chunk_ = chunk;
  image_.clear();
  ++begins_;
  return true;
}

bool Firmware::TakesChunk(std::uint32_t length) const {
  return open_ && length == chunk_ && image_.size() + length <= total_;
}

void Firmware::Chunk(std::span<const std::uint8_t> wire) {
  const std::size_t at = image_.size();
  image_.insert(image_.end(), wire.begin(), wire.end());
  // Starts at the new bytes; going from 0 would swap earlier chunks back.
  if (swap == DataSwap::Bytes16)
    for (std::size_t i = at; i + 1 < image_.size(); i += 2) std::swap(image_[i], image_[i + 1]);
}

bool Firmware::End(std::uint32_t sum, LONGLONG now) {
  if (!open_) return false;
  // Closed before the checks, so a refused end also needs a new Begin.
  open_ = false;
  const bool good = start != FirmwareStart::Refused && image_.size() == total_ &&
                    sum == BigEndianSum16(image_) && FirmwareImageChecks(image_);
  if (!good) {
    state_ = kFirmwareWaiting;
    return false;
  }
  ++downloads_;
  runningAt_.reset();
  state_ = start == FirmwareStart::AtOnce ? kFirmwareRunning : kFirmwareBusy;
  // With Never, runningAt_ stays empty and State keeps answering busy.
  if (start == FirmwareStart::Delayed) runningAt_ = now + startDelay;
  return true;
}

void Firmware::Reload() {
  SetState(kFirmwareWaiting);
  open_ = false;
}

void Firmware::InjectAnswer(std::uint32_t value, int count) {
  answer_ = value;
  answers_ = count;
}

}  // namespace boxsim
