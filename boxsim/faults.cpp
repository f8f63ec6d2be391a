/*
 * Applies armed faults to transfer lengths and response bytes; a response is garbled first, then
 * cut, then handed to rewrite_.
 */
#include "boxsim/faults.h"

#include <algorithm>

namespace boxsim {

std::uint32_t FaultPlan::TakeWriteLength(std::uint32_t length) {
  return Take(shortWrites_) ? std::min(length, writeBytes_) : length;
}

std::uint32_t FaultPlan::TakeReadLimit(std::uint32_t length) {
  return Take(shortReads_) ? std::min(length, readBytes_) : length;
}

void FaultPlan::ShapeResponse(std::vector<std::uint8_t>& wire) {
  // The kind is tested first so that a FailureBits count is left for TakeFailureBits.
  if (corruption_ == Corruption::Garbage && Take(corrupt_)) {
    for (std::uint8_t& b : wire) {
      noise_ ^= noise_ << 13;  // xorshift32
      noise_ ^= noise_ >> 17;
      noise_ ^= noise_ << 5;
      b = static_cast<std::uint8_t>(noise_);
    }
  }
  // A response already short enough still uses up one count.
  if (Take(short_) && shortBytes_ < wire.size()) wire.resize(shortBytes_);
  if (rewrite_) rewrite_(wire);
}

}  // namespace boxsim
