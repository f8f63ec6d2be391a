#include "boxsim/hex_image.h"

#include <algorithm>
#include <cstring>

namespace boxsim {

std::vector<HexRecord> BuildHexImage(std::span<const std::uint8_t> image, std::uint16_t address) {
  std::vector<HexRecord> records;
  for (std::size_t at = 0; at < image.size(); at += 16) {
    HexRecord r{};
    const std::size_t n = std::min<std::size_t>(16, image.size() - at);
    r.Length = static_cast<std::uint16_t>(n);
    r.Address = static_cast<std::uint16_t>(address + at);
    r.Type = kHexData;
    std::memcpy(r.Data, image.data() + at, n);
    records.push_back(r);
  }
  HexRecord end{};
  end.Type = kHexEnd;
  records.push_back(end);
  return records;
}

std::vector<std::uint8_t> MakeBootProgram(std::uint16_t vendorId, std::uint16_t productId,
                                          std::size_t size, std::size_t descriptorOffset) {
  size = std::max(size, descriptorOffset + kDeviceDescriptorSize);
  // An 8051 idle loop (SJMP $) padded with NOPs: enough to look like code, and it holds no
  // byte pair 0x12 0x01 that could pass for a descriptor.
  std::vector<std::uint8_t> program(size, 0x00);
  program[0] = 0x80;
  program[1] = 0xFE;
  const DeviceDescriptorBytes d = BootDeviceDescriptor(vendorId, productId);
  std::copy(d.begin(), d.end(), program.begin() + static_cast<std::ptrdiff_t>(descriptorOffset));
  return program;
}

}  // namespace boxsim
