// Control requests: the standard ones that reach the device, and the bridge's vendor requests
// (memory download, processor control) and the running firmware's.
#include "boxsim/box.h"

namespace boxsim {
namespace {

using plat::usb::ControlResult;
using plat::usb::SetupPacket;

constexpr std::uint8_t kDirIn = 0x80;
constexpr std::uint8_t kTypeMask = 0x60;
constexpr std::uint8_t kTypeStandard = 0x00;
constexpr std::uint8_t kTypeVendor = 0x40;

enum : std::uint8_t {
  kGetStatus = 0,
  kClearFeature = 1,
  kSetConfiguration = 9,
  kSetInterface = 11,
};

enum : std::uint8_t {
  kVendorInternalMemory = 0xA0,
  kVendorExternalMemory = 0xA3,
  kVendorB0 = 0xB0,
};

ControlResult Stall() { return {USBD_STATUS_STALL_PID, 0}; }
ControlResult Done(std::uint32_t length) { return {USBD_STATUS_SUCCESS, length}; }

}  // namespace

// The type mask drops the direction bit, so 0xC0 and 0x40 both give 0x40 and count as vendor
// requests. Standard requests return early, with no log entry and no wake-up of the waiters on
// cv_. Vendor requests are logged with their final status, stalled ones included; other types
// stall unlogged.
ControlResult Box::Control(const SetupPacket& setup, std::uint8_t* data) {
  std::lock_guard<std::mutex> g(mutex_);
  const std::uint8_t type = setup.bmRequestType & kTypeMask;
  if (type == kTypeStandard) return StandardRequestLocked(setup, data);
  ControlResult result = type == kTypeVendor ? VendorRequestLocked(setup, data) : Stall();
  if (type == kTypeVendor) {
    vendorRequests_.push_back({setup.bmRequestType, setup.bRequest, setup.wValue, setup.wIndex,
                               setup.wLength, result.status});
  }
  cv_.notify_all();
  return result;
}

ControlResult Box::StandardRequestLocked(const SetupPacket& setup, std::uint8_t* data) {
  switch (setup.bRequest) {
    case kSetConfiguration:
      // Value 0 (unconfigured) and 1 are taken; from 2 up the request stalls and configuration_
      // keeps its old value.
      if (setup.wValue > 1) return Stall();
      configuration_ = setup.wValue;
      return Done(0);
    case kSetInterface:  // one interface with one alternate setting
      return setup.wIndex == 0 && setup.wValue == 0 ? Done(0) : Stall();
    case kClearFeature:  // endpoint halt: nothing halts here
      return Done(0);
    case kGetStatus:
      // The reply is two bytes, so a shorter or missing buffer has to stall before anything is
      // written to it.
      if (!(setup.bmRequestType & kDirIn) || setup.wLength < 2 || !data) return Stall();
      data[0] = data[1] = 0;
      return Done(2);
    default:
      return Stall();
  }
}

ControlResult Box::VendorRequestLocked(const SetupPacket& setup, std::uint8_t* data) {
  const bool in = (setup.bmRequestType & kDirIn) != 0;
  const bool memory =
      setup.bRequest == kVendorInternalMemory || setup.bRequest == kVendorExternalMemory;
  if (memory) {
    // Null data is accepted only with a zero length, which makes the spans below empty.
    if (setup.wLength > 0 && !data) return Stall();
    if (in) {
      const USBD_STATUS s = bridge_.Read(setup.wValue, {data, setup.wLength});
      return {s, USBD_SUCCESS(s) ? setup.wLength : 0u};
    }
    // Asked only on the write path, so a memory read never meets this fault.
    if (faults_.TakeDownloadStall()) return Stall();
    const std::span<const std::uint8_t> bytes(data, setup.wLength);
    USBD_STATUS s;
    if (setup.bRequest == kVendorExternalMemory) {
      s = bridge_.WriteExternal(setup.wValue, bytes);
    } else {
      Bridge::Event event;
      s = bridge_.WriteInternal(setup.wValue, bytes, event);
      // A write to internal memory can release the processor. With a descriptor found, the boot is
      // posted with the configured delay instead of run here, so this write still returns its own
      // status to the host first.
      if (event.released && event.descriptor) {
        booted_ = *event.descriptor;
        PostLocked(config_.renumerateDelay, &Box::Renumerate);
      } else if (event.released) {
        ++failedBoots_;  // nothing bootable in memory: the bridge stays as it is
      }
    }
    // The host sees the full length or zero, never a partial count.
    return {s, USBD_SUCCESS(s) ? setup.wLength : 0u};
  }
  // The running firmware's request: the form the host sends, nothing else.
  if (setup.bRequest == kVendorB0 && stage_ == Stage::Running && !in && setup.wValue == 15 &&
      setup.wIndex == 0 && setup.wLength == 0) {
    return Done(0);
  }
  return Stall();
}

}  // namespace boxsim
