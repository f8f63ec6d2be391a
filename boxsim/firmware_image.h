// The encoder firmware image as the project builds it, and the check the box's bridge makes
// before it lets the encoder run a download.
//
// Layout (little-endian):
//   0   4 bytes  'F' 'N' 'F' 'W'
//   4   u32      format version, 1
//   8   u32      program length in bytes
//   12  u32      CRC-32 of the program (the IEEE 802.3 polynomial, reflected, as zlib's)
//   16  the program; after it, to the end of the download, padding that is not looked at
// A download runs only when it holds one whole image: the header as above and all of the
// program, with its CRC. A truncated file (the program cut short) or a corrupt one (a changed
// byte anywhere in the header or the program) leaves the encoder waiting for its firmware.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace boxsim {

constexpr std::size_t kFirmwareHeaderBytes = 16;
constexpr std::uint32_t kFirmwareFormatVersion = 1;

std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

// The image of `program`.
std::vector<std::uint8_t> MakeFirmwareImage(std::span<const std::uint8_t> program);
// The project's encoder firmware: an image of `bytes` bytes in all (at least the header),
// its program a fixed pattern.
std::vector<std::uint8_t> EncoderFirmwareImage(std::size_t bytes);

// Whether `download` (the image as the box received it, padding included) holds one whole
// image whose program checks.
bool FirmwareImageChecks(std::span<const std::uint8_t> download);

}  // namespace boxsim
