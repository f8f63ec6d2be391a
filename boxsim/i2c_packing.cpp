/*
 * Converts by shifting values rather than copying memory, so the byte order of the machine running
 * it does not matter.
 */
#include "boxsim/i2c_packing.h"

namespace boxsim {

std::vector<std::uint8_t> UnpackBytes(std::span<const std::uint32_t> words, std::size_t first,
                                      std::size_t count) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count && first + i / 4 < words.size(); ++i)
    bytes.push_back(static_cast<std::uint8_t>(words[first + i / 4] >> (24 - 8 * (i % 4))));
  return bytes;
}

std::vector<std::uint32_t> PackBytes(std::span<const std::uint8_t> bytes) {
  // Rounds up: 5 bytes give 2 words, the fifth in the top byte of the second.
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    words[i / 4] |= std::uint32_t{bytes[i]} << (24 - 8 * (i % 4));
  return words;
}

}  // namespace boxsim
