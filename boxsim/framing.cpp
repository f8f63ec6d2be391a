/*
 * Converts between command blocks on the wire and arrays of 32-bit words. DecodeBlock undoes the
 * byte swap before it reads words or sums; EncodeBlock works the other way and swaps last, so both
 * take the checksum over canonical bytes.
 */
#include "boxsim/framing.h"

#include <algorithm>
#include <utility>

namespace boxsim {
namespace {

std::uint32_t LoadLe32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void StoreLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

void Swap(SwapMode mode, std::span<std::uint8_t> bytes) {
  switch (mode) {
    case SwapMode::None:
      return;
    case SwapMode::Bytes16:
      // A trailing partial unit is left as it is: 01 02 03 becomes 02 01 03.
      for (std::size_t i = 0; i + 2 <= bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
      return;
    case SwapMode::Bytes32:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::swap(bytes[i], bytes[i + 3]);
        std::swap(bytes[i + 1], bytes[i + 2]);
      }
      return;
    case SwapMode::Halves32:
      for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        // 01 02 03 04 becomes 03 04 01 02.
        std::swap(bytes[i], bytes[i + 2]);
        std::swap(bytes[i + 1], bytes[i + 3]);
      }
      return;
  }
}

std::uint32_t Checksum(std::span<const std::uint8_t, kBlockSize> canonical) {
  std::uint32_t sum = 0;
  // Offset 28 is the argument count, so the sum covers it and the arguments but not the code or
  // the checksum itself. Fifty words of at most 0xFFFF cannot overflow 32 bits.
  for (std::size_t i = 28; i < kBlockSize; i += 2)
    sum += std::uint32_t{canonical[i]} | std::uint32_t{canonical[i + 1]} << 8;
  return sum;
}

DecodedBlock DecodeBlock(std::span<const std::uint8_t> wire, SwapMode mode) {
  std::array<std::uint8_t, kBlockSize> raw{};
  // Copies at most one block, so the rest of a longer transfer is dropped; lengthValid records the
  // mismatch.
  std::copy_n(wire.begin(), std::min(wire.size(), kBlockSize), raw.begin());
  Swap(mode, raw);
  DecodedBlock block;
  block.wireLength = static_cast<std::uint32_t>(wire.size());
  block.lengthValid = wire.size() == kBlockSize;
  for (std::size_t w = 0; w < kBlockWords; ++w) block.words[w] = LoadLe32(&raw[4 * w]);
  block.magicValid = block.words[kWordMagic] == kMagic;
  block.checksumValid = block.words[kWordChecksum] == Checksum(raw);
  return block;
}

std::array<std::uint8_t, kBlockSize> EncodeBlock(BlockWords words, SwapMode mode) {
  std::array<std::uint8_t, kBlockSize> raw{};
  // The array was passed by value, so the caller's copy keeps its own magic and checksum words.
  words[kWordMagic] = kMagic;
  words[kWordChecksum] = 0;
  for (std::size_t w = 0; w < kBlockWords; ++w) StoreLe32(&raw[4 * w], words[w]);
  StoreLe32(&raw[4 * kWordChecksum], Checksum(raw));
  Swap(mode, raw);
  return raw;
}

}  // namespace boxsim
