// Bit-level writing for the encoder's elementary streams: most significant bit first, as the
// MPEG and AC-3 syntaxes lay their fields out.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace boxsim::mpeg {

class BitWriter {
 public:
  explicit BitWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  ~BitWriter() { AlignZero(); }
  BitWriter(const BitWriter&) = delete;
  BitWriter& operator=(const BitWriter&) = delete;

  // The low `bits` bits of `value` (bits <= 32).
  void Put(std::uint32_t value, int bits) {
    acc_ = (acc_ << bits) | (value & (bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1)));
    pending_ += bits;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> pending_));
    }
  }
  void Flag(bool on) { Put(on ? 1 : 0, 1); }
  // Zero bits up to the next byte boundary.
  void AlignZero() {
    if (pending_ != 0) Put(0, 8 - pending_);
  }
  // A start code (00 00 01 xx) on a byte boundary.
  void StartCode(std::uint8_t code) {
    AlignZero();
    Put(0x000001u, 24);
    Put(code, 8);
  }
  std::size_t BitCount() const { return out_.size() * 8 + static_cast<std::size_t>(pending_); }

 private:
  std::vector<std::uint8_t>& out_;
  std::uint64_t acc_ = 0;
  int pending_ = 0;
};

}  // namespace boxsim::mpeg
