/*
 * Keeps a 64 KiB memory image that vendor-request writes fill and reads copy back, and tracks
 * whether the processor is held. Each transfer is range-checked before a byte moves, so a refused
 * one changes nothing.
 */
#include "boxsim/bridge.h"

#include <algorithm>

namespace boxsim {

void Bridge::PowerOn() {
  memory_.fill(0);
  held_ = true;
}

void Bridge::WriteCpucs(std::uint8_t value, Event& event) {
  const bool hold = (value & 0x01) != 0;  // 8051RES
  // Only the step from held to running falls through: writing 0 while already running reports no
  // second release.
  if (hold || !held_) {
    held_ = hold;
    return;
  }
  held_ = false;
  event.released = true;
  event.descriptor = FindDeviceDescriptor(memory_);
}

USBD_STATUS Bridge::WriteInternal(std::uint16_t address, std::span<const std::uint8_t> data,
                                  Event& event) {
  if (!Fits(address, data.size())) return USBD_STATUS_STALL_PID;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto at = static_cast<std::uint16_t>(address + i);
    // Bytes apply in order, so the release scans memory without the bytes that follow the register
    // in this write.
    if (at == kCpucs) {
      WriteCpucs(data[i], event);
    } else if (at != kCpucsOld) {
      memory_[at] = data[i];
    }
  }
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS Bridge::WriteExternal(std::uint16_t address, std::span<const std::uint8_t> data) {
  if (address <= kInternalTop || !Fits(address, data.size())) return USBD_STATUS_STALL_PID;
  std::copy(data.begin(), data.end(), memory_.begin() + address);
  return USBD_STATUS_SUCCESS;
}

USBD_STATUS Bridge::Read(std::uint16_t address, std::span<std::uint8_t> out) const {
  if (!Fits(address, out.size())) return USBD_STATUS_STALL_PID;
  std::copy_n(memory_.begin() + address, out.size(), out.begin());
  return USBD_STATUS_SUCCESS;
}

}  // namespace boxsim
