/*
 * Runs I2C transactions against simulated chips. The bus finds a chip by its even address, passes
 * it the sub-address and data as one byte string, and logs the outcome, answered or not. The
 * register pointer lives in the chip and outlasts a transaction, so a bus read is a write of the
 * sub-address followed by reads from where that left the pointer.
 */
#include "boxsim/i2c_bus.h"

namespace boxsim {

RegisterFile::RegisterFile(const char* name, std::uint8_t last)
    : regs_(std::size_t{last} + 1, 0), name_(name), last_(last) {}

void RegisterFile::PowerOn() {
  regs_.assign(std::size_t{last_} + 1, 0);
  Defaults(regs_);
  pointer_ = 0;
  held_ = false;
}

void RegisterFile::Hold(bool held) {
  // Only the change from held to released resets; Hold(false) on a running chip keeps its
  // registers.
  if (held_ && !held) PowerOn();
  held_ = held;
}

bool RegisterFile::Write(std::span<const std::uint8_t> bytes) {
  if (held_) return false;
  // Acknowledged with the pointer unmoved, so a bus read without sub-address continues where the
  // last transaction stopped.
  if (bytes.empty()) return true;
  pointer_ = bytes[0];
  for (std::uint8_t value : bytes.subspan(1)) {
    if (pointer_ > last_) return false;
    writes_.push_back({pointer_, value});
    Store(pointer_, value);
    if (Advances(pointer_)) ++pointer_;
  }
  return true;
}

bool RegisterFile::Read(std::span<std::uint8_t> out) {
  if (held_) return false;
  for (std::uint8_t& b : out) {
    if (pointer_ > last_) return false;
    b = Load(pointer_);
    if (Advances(pointer_)) ++pointer_;
  }
  return true;
}

void I2cBus::Attach(std::uint8_t address, std::unique_ptr<RegisterFile> chip) {
  chip->PowerOn();
  chips_[address & 0xFE] = std::move(chip);
}

RegisterFile* I2cBus::Find(std::uint8_t address) const {
  auto it = chips_.find(address & 0xFE);
  return it != chips_.end() ? it->second.get() : nullptr;
}

bool I2cBus::Write(std::uint8_t address, std::span<const std::uint8_t> sub,
                   std::span<const std::uint8_t> data) {
  I2cTransaction t{address, false, {sub.begin(), sub.end()}, {data.begin(), data.end()}, false};
  if (RegisterFile* chip = Find(address)) {
    std::vector<std::uint8_t> bytes(sub.begin(), sub.end());
    bytes.insert(bytes.end(), data.begin(), data.end());
    t.acknowledged = chip->Write(bytes);
  }
  log_.push_back(std::move(t));
  return log_.back().acknowledged;
}

bool I2cBus::Read(std::uint8_t address, std::span<const std::uint8_t> sub,
                  std::span<std::uint8_t> out) {
  I2cTransaction t{address, true, {sub.begin(), sub.end()}, {}, false};
  if (RegisterFile* chip = Find(address)) {
    // Sub-address bytes after the first are stored: {0x10, 5} writes 5 to register 0x10 before the
    // read.
    t.acknowledged = chip->Write(sub) && chip->Read(out);
    if (t.acknowledged) t.data.assign(out.begin(), out.end());
  }
  log_.push_back(std::move(t));
  return log_.back().acknowledged;
}

void I2cBus::PowerOn() {
  for (auto& [address, chip] : chips_) chip->PowerOn();
}

}  // namespace boxsim
