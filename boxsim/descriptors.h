// The box's USB descriptors as tables: the bare bridge (one interface, no endpoints) and the
// running device (one interface, four bulk endpoints), plus the search for a device descriptor
// in the bridge's memory after a boot download.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/usb/host.h"

namespace boxsim {

constexpr std::size_t kDeviceDescriptorSize = 18;
using DeviceDescriptorBytes = std::array<std::uint8_t, kDeviceDescriptorSize>;

// Endpoints of the running device, in interface order.
constexpr std::uint8_t kEpCommandOut = 0x02;
constexpr std::uint8_t kEpDataOut = 0x04;
constexpr std::uint8_t kEpDataIn = 0x86;
constexpr std::uint8_t kEpMessageIn = 0x88;

// The bridge's own device descriptor (before any download).
DeviceDescriptorBytes BareDeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId);
// A device descriptor as a boot program carries it (bcdUSB 2.00, 64-byte control endpoint).
DeviceDescriptorBytes BootDeviceDescriptor(std::uint16_t vendorId, std::uint16_t productId);

// Configuration descriptors, wTotalLength bytes each.
std::vector<std::uint8_t> BareConfiguration();
std::vector<std::uint8_t> RunningConfiguration(plat::usb::Speed speed);

// The first plausible device descriptor in `memory`: bLength 18, type 1, a USB version of
// 1.0, 1.1 or 2.0, a control packet size of 8, 16, 32 or 64, a non-zero vendor id and at
// least one configuration.
std::optional<DeviceDescriptorBytes> FindDeviceDescriptor(std::span<const std::uint8_t> memory);

std::uint16_t VendorIdOf(const DeviceDescriptorBytes& d);
std::uint16_t ProductIdOf(const DeviceDescriptorBytes& d);

}  // namespace boxsim
