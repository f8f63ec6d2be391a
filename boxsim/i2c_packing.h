// Byte strings inside a command block: groups of four bytes, each group one little-endian
// 32-bit word whose most significant byte is the group's first byte; a last partial group is
// filled with zero bytes. I2C sub-addresses and data travel this way both ways.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace boxsim {

// `count` bytes starting at word `first` of `words` (fewer when the words run out).
std::vector<std::uint8_t> UnpackBytes(std::span<const std::uint32_t> words, std::size_t first,
                                      std::size_t count);

// The words that carry `bytes`, the last one zero-filled.
std::vector<std::uint32_t> PackBytes(std::span<const std::uint8_t> bytes);

}  // namespace boxsim
