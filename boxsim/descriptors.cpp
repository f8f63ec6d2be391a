/*
 * Builds the USB device and configuration descriptors byte by byte, and finds a device descriptor
 * inside a block of memory. The bare and boot variants share one builder and differ only in the
 * device release number; the two configurations share another and differ in endpoints and packet
 * size. USB puts 16-bit fields low byte first, so Lo goes before Hi when writing and the readers
 * shift the second byte up.
 */
#include "boxsim/descriptors.h"

namespace boxsim {
namespace {

struct EndpointRow {
  std::uint8_t address;
};

// The running interface's endpoints, in the order the host sees them: two OUT, then two IN.
constexpr EndpointRow kRunningEndpoints[] = {
    {kEpCommandOut}, {kEpDataOut}, {kEpDataIn}, {kEpMessageIn}};

constexpr std::uint8_t Lo(std::uint16_t v) { return static_cast<std::uint8_t>(v); }
constexpr std::uint8_t Hi(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

DeviceDescriptorBytes MakeDeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId,
                                           std::uint16_t bcdDevice) {
  return {18,        1,          Lo(0x0200),       Hi(0x0200),      0xFF, 0xFF, 0xFF, 64,
          Lo(vendorId), Hi(vendorId), Lo(productId), Hi(productId), Lo(bcdDevice),
          Hi(bcdDevice), 0,         0,                0,               1};
}

std::vector<std::uint8_t> Configuration(std::span<const EndpointRow> endpoints,
                                        std::uint16_t maxPacket) {
  // The total covers the configuration, the interface and 7 bytes per endpoint: four endpoints
  // give 9 + 9 + 28 = 46, none gives 18.
  const auto total = static_cast<std::uint16_t>(9 + 9 + 7 * endpoints.size());
  std::vector<std::uint8_t> d = {
      9, 2, Lo(total), Hi(total), 1, 1, 0, 0x80, 250,                          // configuration
      9, 4, 0,         0,         static_cast<std::uint8_t>(endpoints.size()),  // interface
      0xFF, 0xFF, 0xFF, 0};
  for (const EndpointRow& e : endpoints) {
    d.insert(d.end(), {7, 5, e.address, 2 /* bulk */, Lo(maxPacket), Hi(maxPacket), 0});
  }
  return d;
}

// Reads up to d[17] without a size check, so the caller must pass at least 18 bytes.
bool Plausible(std::span<const std::uint8_t> d) {
  const std::uint16_t bcdUsb = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  const std::uint8_t ep0 = d[7];
  const bool usbOk = bcdUsb == 0x0100 || bcdUsb == 0x0110 || bcdUsb == 0x0200;
  const bool ep0Ok = ep0 == 8 || ep0 == 16 || ep0 == 32 || ep0 == 64;
  const bool vendorOk = (d[8] | d[9]) != 0;
  return d[0] == 18 && d[1] == 1 && usbOk && ep0Ok && vendorOk && d[17] >= 1;
}

}  // namespace

DeviceDescriptorBytes BareDeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId) {
  return MakeDeviceDescriptor(vendorId, productId, 0x0001);
}

DeviceDescriptorBytes BootDeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId) {
  return MakeDeviceDescriptor(vendorId, productId, 0x0100);
}

std::vector<std::uint8_t> BareConfiguration() { return Configuration({}, 0); }

std::vector<std::uint8_t> RunningConfiguration(plat::usb::Speed speed) {
  // Bulk endpoints use 512-byte packets at high speed; every other speed value gets 64.
  return Configuration(kRunningEndpoints, speed == plat::usb::Speed::High ? 512 : 64);
}

std::optional<DeviceDescriptorBytes> FindDeviceDescriptor(std::span<const std::uint8_t> memory) {
  // Tries each offset, so the descriptor needs no alignment. Adding to `at` instead of subtracting
  // from the size keeps the unsigned bound from wrapping when memory is shorter than 18 bytes; the
  // loop then never runs and the result is empty.
  for (std::size_t at = 0; at + kDeviceDescriptorSize <= memory.size(); ++at) {
    auto candidate = memory.subspan(at, kDeviceDescriptorSize);
    if (!Plausible(candidate)) continue;
    DeviceDescriptorBytes d;
    std::copy(candidate.begin(), candidate.end(), d.begin());
    return d;
  }
  return std::nullopt;
}

std::uint16_t VendorIdOf(const DeviceDescriptorBytes& d) {
  return static_cast<std::uint16_t>(d[8] | d[9] << 8);
}
std::uint16_t ProductIdOf(const DeviceDescriptorBytes& d) {
  return static_cast<std::uint16_t>(d[10] | d[11] << 8);
}

}  // namespace boxsim
