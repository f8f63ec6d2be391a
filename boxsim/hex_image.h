// Boot images in the host driver's record format: 22-byte records (u16 Length, u16 Address,
// u8 Type, 16 data bytes, 1 reserved byte), data records of type 0 followed by an end record
// of type 1. For tests of the box, which build their own boot programs.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "boxsim/descriptors.h"

namespace boxsim {

#pragma pack(push, 1)
struct HexRecord {
  std::uint16_t Length;
  std::uint16_t Address;
  std::uint8_t Type;
  std::uint8_t Data[16];
  std::uint8_t Reserved;
};
#pragma pack(pop)
static_assert(sizeof(HexRecord) == 22);

constexpr std::uint8_t kHexData = 0;
constexpr std::uint8_t kHexEnd = 1;

// Cuts `image`, loaded at `address`, into data records of up to 16 bytes, and adds the end
// record (type 1, length 0, address 0).
std::vector<HexRecord> BuildHexImage(std::span<const std::uint8_t> image,
                                     std::uint16_t address = 0);

// A boot program of `size` bytes (at least the descriptor's) that carries a device
// descriptor with the given ids at `descriptorOffset`; the rest is filler code.
std::vector<std::uint8_t> MakeBootProgram(std::uint16_t vendorId, std::uint16_t productId,
                                          std::size_t size = 512,
                                          std::size_t descriptorOffset = 0x100);

}  // namespace boxsim
