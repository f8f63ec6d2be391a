// The USB bridge's 8051 side: its 64 KiB memory, the processor control register (CPUCS) and
// the download that the host does through vendor requests while the processor is held. On
// release the processor runs whatever memory holds.
// Not locked: the box calls it under its own lock.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "boxsim/descriptors.h"
#include "platform/usb/usb.h"

namespace boxsim {

class Bridge {
 public:
  static constexpr std::uint16_t kCpucs = 0xE600;      // FX2 generation
  static constexpr std::uint16_t kCpucsOld = 0x7F92;   // first generation: accepted, no effect
  static constexpr std::uint16_t kInternalTop = 0x1B3F;  // 0xA3 writes only above this
  static constexpr std::size_t kMemorySize = 0x10000;

  // What a write did to the processor.
  struct Event {
    bool released = false;  // held -> running: the program in memory starts
    std::optional<DeviceDescriptorBytes> descriptor;  // found in memory at that release
  };

  Bridge() { PowerOn(); }
  // Power-on state: memory cleared, processor held.
  void PowerOn();

  // Vendor request 0xA0 (out): internal memory and registers from `address`.
  USBD_STATUS WriteInternal(std::uint16_t address, std::span<const std::uint8_t> data,
                            Event& event);
  // Vendor request 0xA3 (out): memory above the internal memory.
  USBD_STATUS WriteExternal(std::uint16_t address, std::span<const std::uint8_t> data);
  // Vendor requests 0xA0 / 0xA3 (in): reads memory back.
  USBD_STATUS Read(std::uint16_t address, std::span<std::uint8_t> out) const;

  bool held() const { return held_; }
  std::span<const std::uint8_t> memory() const { return memory_; }

 private:
  static bool Fits(std::uint16_t address, std::size_t length) {
    return address + length <= kMemorySize;
  }
  void WriteCpucs(std::uint8_t value, Event& event);

  std::array<std::uint8_t, kMemorySize> memory_{};
  bool held_ = true;
};

}  // namespace boxsim
