// The command processor's framing: 128-byte blocks, the magic, the checksum and the byte orders
// the host may choose for its blocks. A block is little-endian in its canonical form; the
// host's swap setting converts every unit of the whole block on the wire, both ways.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace boxsim {

constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kBlockWords = kBlockSize / 4;
constexpr std::size_t kMaxArgs = 24;
constexpr std::uint32_t kMagic = 0x444D4E43;  // "CNMD" in memory order

// Word indices of the block's fields.
enum BlockWord : std::size_t {
  kWordMagic = 0,
  kWordCode = 1,
  kWordAvc1 = 2,
  kWordAvc2 = 3,
  kWordResponseExpected = 4,
  kWordAvcOpcode = 5,
  kWordChecksum = 6,
  kWordArgCount = 7,
  kWordArgs = 8,
};

// Bits 28-31 of a response's code word report a failure; the box says which kind.
constexpr std::uint32_t kCodeMask = 0x0FFFFFFF;
constexpr std::uint32_t kFailCommand = 0x10000000;  // the command ran and failed
constexpr std::uint32_t kFailUnknown = 0x20000000;  // no handler for the code
constexpr std::uint32_t kFailFraming = 0x40000000;  // bad magic, checksum or length

// The host's byte orders (its SwapCtrlData value).
enum class SwapMode : std::uint32_t {
  None = 0,         // as assembled
  Bytes16 = 1,      // the two bytes of every 16-bit word exchanged
  Bytes32 = 2,      // the four bytes of every 32-bit word reversed
  Halves32 = 3,     // the two 16-bit halves of every 32-bit word exchanged
};

// Converts whole units of `bytes` in place. Every mode is its own inverse, so the same call
// turns wire order into canonical order and back.
void Swap(SwapMode mode, std::span<std::uint8_t> bytes);

// 32-bit sum of the fifty unsigned 16-bit little-endian words at offsets 28 to 127 of a
// canonical block.
std::uint32_t Checksum(std::span<const std::uint8_t, kBlockSize> canonical);

using BlockWords = std::array<std::uint32_t, kBlockWords>;

// A block as the command processor saw it on the wire.
struct DecodedBlock {
  BlockWords words{};
  std::uint32_t wireLength = 0;  // bytes of the transfer that carried it
  bool lengthValid = false;      // exactly one block
  bool magicValid = false;
  bool checksumValid = false;
  bool valid() const { return lengthValid && magicValid && checksumValid; }
  std::uint32_t code() const { return words[kWordCode]; }
  bool responseExpected() const { return words[kWordResponseExpected] != 0; }
  std::uint32_t argCount() const { return words[kWordArgCount]; }
  std::uint32_t arg(std::size_t n) const { return n < kMaxArgs ? words[kWordArgs + n] : 0; }
};

// Decodes one transfer on the command-out pipe. A transfer of other than 128 bytes is taken
// as far as it goes (the rest reads as zero) and marked invalid.
DecodedBlock DecodeBlock(std::span<const std::uint8_t> wire, SwapMode mode);

// Builds a block in wire order from canonical words: sets the magic and the checksum, then
// converts. Responses go out this way; tests use it for commands too.
std::array<std::uint8_t, kBlockSize> EncodeBlock(BlockWords words, SwapMode mode);

}  // namespace boxsim
