/*
 * Builds firmware images and checks downloaded ones. MakeFirmwareImage puts a header with the
 * program's length and CRC in front of it, and FirmwareImageChecks recomputes that CRC over the
 * stated length, so padding after the program has no effect.
 */
#include "boxsim/firmware_image.h"

#include <algorithm>
#include <array>

namespace boxsim {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic = {'F', 'N', 'F', 'W'};

std::uint32_t Le32(const std::uint8_t* p) {
  // The top byte is widened to unsigned first; as an int, a value of 0x80 or more would be shifted
  // into the sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) {
    crc ^= b;
    // The subtraction gives all ones when the low bit is set and zero otherwise, which applies the
    // polynomial without a branch.
    for (int i = 0; i < 8; ++i) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::vector<std::uint8_t> MakeFirmwareImage(std::span<const std::uint8_t> program) {
  std::vector<std::uint8_t> image(kFirmwareHeaderBytes + program.size());
  std::copy(kMagic.begin(), kMagic.end(), image.begin());
  PutLe32(&image[4], kFirmwareFormatVersion);
  PutLe32(&image[8], static_cast<std::uint32_t>(program.size()));
  PutLe32(&image[12], Crc32(program));
  std::copy(program.begin(), program.end(), image.begin() + kFirmwareHeaderBytes);
  return image;
}

std::vector<std::uint8_t> EncoderFirmwareImage(std::size_t bytes) {
  std::vector<std::uint8_t> program(bytes > kFirmwareHeaderBytes ? bytes - kFirmwareHeaderBytes : 0);
  // The high part of i varies the pattern between 256-byte runs: i = 0 gives 11, i = 256 gives 11
  // ^ 1 = 10.
  for (std::size_t i = 0; i < program.size(); ++i)
    program[i] = static_cast<std::uint8_t>((i * 29 + 11) ^ (i >> 8));
  return MakeFirmwareImage(program);
}

bool FirmwareImageChecks(std::span<const std::uint8_t> download) {
  if (download.size() < kFirmwareHeaderBytes) return false;
  if (!std::equal(kMagic.begin(), kMagic.end(), download.begin())) return false;
  if (Le32(&download[4]) != kFirmwareFormatVersion) return false;
  const std::uint32_t length = Le32(&download[8]);
  // The size test above keeps this subtraction from wrapping, and this one keeps subspan within
  // the download.
  if (length > download.size() - kFirmwareHeaderBytes) return false;  // cut short
  return Crc32(download.subspan(kFirmwareHeaderBytes, length)) == Le32(&download[12]);
}

}  // namespace boxsim
