// The emulated USB host controller and bus. Devices are modelled as a machine emulator models
// them: descriptor tables, one handler for control requests and one for bulk transfers; the bus
// driver turns URBs into calls on the device model and completes them as the hardware would.
//
// The bus driver creates a PDO for every attached device, reports it to the PnP manager
// (plat::pnp::ReportDeviceArrival, hardware id "USB\VID_vvvv&PID_pppp"), serves
// IRP_MJ_INTERNAL_DEVICE_CONTROL / IOCTL_INTERNAL_USB_SUBMIT_URB on it (select configuration,
// descriptors, vendor requests, bulk transfers that pend and can be cancelled) and IRP_MJ_PNP.
// On detach every pending transfer completes with USBD_STATUS_DEVICE_GONE and later URBs fail
// with it, until the PnP manager has removed the device.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb/usb.h"

namespace plat::usb {

enum class Speed { Full, High };

struct SetupPacket {
  std::uint8_t bmRequestType;  // bit 7: device to host; bits 5-6: 0 standard, 2 vendor
  std::uint8_t bRequest;
  std::uint16_t wValue;
  std::uint16_t wIndex;
  std::uint16_t wLength;
};

struct ControlResult {
  USBD_STATUS status = USBD_STATUS_SUCCESS;
  std::uint32_t length = 0;  // bytes of the data stage that moved
};

// One bulk (or interrupt) transfer in flight. The device fills an IN buffer or consumes an OUT
// buffer and completes the transfer exactly once, from any thread, with Complete().
class BulkTransfer {
 public:
  virtual ~BulkTransfer() = default;
  std::uint8_t endpoint = 0;  // endpoint address, bit 7 set for IN
  bool in() const { return (endpoint & 0x80) != 0; }
  std::uint8_t* buffer = nullptr;
  std::uint32_t length = 0;
  // Completes with the bytes moved; a second call is ignored.
  virtual void Complete(USBD_STATUS status, std::uint32_t actual) = 0;
  virtual bool Completed() const = 0;
};

class Port;

// A device model. Calls come from driver threads and may overlap; the model locks itself.
class Device {
 public:
  virtual ~Device() = default;
  // The 18-byte device descriptor and the whole configuration descriptor (wTotalLength bytes,
  // or whatever the device wants to claim: faults are the device's own business).
  virtual std::vector<std::uint8_t> DeviceDescriptor() = 0;
  virtual std::vector<std::uint8_t> ConfigurationDescriptor() = 0;
  // Standard requests that reach the model (SET_CONFIGURATION, SET_INTERFACE) and every vendor
  // or class request; `data` holds wLength bytes (out: from the host; in: to fill).
  virtual ControlResult Control(const SetupPacket& setup, std::uint8_t* data) = 0;
  // A bulk transfer on one of the current configuration's endpoints. The device may complete
  // it at once or later.
  virtual void SubmitBulk(std::shared_ptr<BulkTransfer> transfer) = 0;
  // The host gives up on a transfer (time-out or cancel): the device must complete it, with
  // USBD_STATUS_CANCELED and the bytes moved so far, unless it has completed already.
  virtual void CancelBulk(BulkTransfer* transfer) = 0;
  // The port the device is plugged into (null while unplugged).
  virtual void Attached(Port* port) { port_ = port; }
  virtual void Detached() { port_ = nullptr; }

 protected:
  Port* port_ = nullptr;
};

// A port of the root hub. A device leaves and comes back through it (re-enumeration after a
// firmware download); each arrival is a new PDO with a new device instance.
class Port {
 public:
  virtual ~Port() = default;
  virtual Speed speed() const = 0;
  // The device leaves the bus: pending transfers end with USBD_STATUS_DEVICE_GONE.
  virtual void Disconnect() = 0;
  // The device comes back (new descriptors are read from the model).
  virtual void Connect() = 0;
};

class Bus {
 public:
  virtual ~Bus() = default;
  // Plugs a device in; returns its port. The device stays owned by the caller's shared_ptr and
  // by the bus until it is unplugged.
  virtual Port* Plug(std::shared_ptr<Device> device, Speed speed) = 0;
  // Unplugs it (as pulling the cable): the PnP manager sees a removal.
  virtual void Unplug(Device* device) = 0;
};

// The machine's bus (created by the machine; a bug check when there is none).
Bus& TheBus();

// The bus's life, driven by plat::Machine: StartBus creates the bus driver and an empty root
// hub; UnplugAll pulls every device (the PnP manager sees removals); StopBus, after the PnP
// manager has shut down, deletes the device objects that are left and the bus itself.
void StartBus();
void UnplugAll();
void StopBus();

}  // namespace plat::usb

namespace plat::test::usb {
// Fault injection, applied to the next URBs that match (function, endpoint address or
// vendor request code; 0xFF / 0xFFFF match any): they complete with `status` without reaching
// the device, after `skip` matching ones went through. Control requests (descriptors, vendor
// requests, selection) travel on endpoint 0x00; a fault naming a vendor request matches vendor
// URBs only. `count` < 0 applies to every matching URB from then on.
struct UrbFault {
  USHORT function = 0xFFFF;
  std::uint8_t endpoint = 0xFF;
  std::uint8_t vendorRequest = 0xFF;
  USBD_STATUS status = USBD_STATUS_STALL_PID;
  NTSTATUS irpStatus = STATUS_UNSUCCESSFUL;
  int count = 1;
  int skip = 0;
  // A device that never answers: the URB pends, without reaching the device, until it is
  // cancelled (USBD_STATUS_CANCELED) or the device leaves the bus (USBD_STATUS_DEVICE_GONE).
  // `status` and `irpStatus` are not used then.
  bool hang = false;
};
void InjectUrbFault(const UrbFault& fault);
void ClearUrbFaults();
// URBs seen by the bus driver so far (function codes in order, the newest 65,536), for tests
// that check traffic.
std::vector<USHORT> UrbLog();
void ClearUrbLog();
// The PDO of the device on `port` now; null while it is off the bus.
PDEVICE_OBJECT CurrentPdo(plat::usb::Port* port);
// The instance id the bus reported for a PDO (empty for a PDO not of this bus).
std::u16string InstanceIdOf(PDEVICE_OBJECT pdo);
}  // namespace plat::test::usb
