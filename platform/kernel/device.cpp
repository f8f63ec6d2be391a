// Driver and device objects, device stacks.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/internal.h"

namespace plat::kernel {
namespace {

// Bookkeeping for one device, keyed by its address and guarded by the lock in Devices. The deleted
// flag lets a device outlive its deletion while references remain.
struct DeviceExtra {
  PDEVICE_OBJECT lower = nullptr;  // the device this one is attached to
  bool deleted = false;
};

struct Devices {
  std::mutex lock;  // device lists, stacks and reference counts
  std::unordered_map<PDEVICE_OBJECT, DeviceExtra> extra;
};

// Allocated on first use and never freed, so the table stays usable while other statics are being
// destroyed.
Devices& Dv() {
  static auto* d = new Devices;
  return *d;
}

// One allocation holds the driver object, its extension and the text of both names, so a single
// delete releases them all. The driver must stay the first member, because DeleteDriverObject
// casts its address back to the block.
struct DriverBlock {
  DRIVER_OBJECT driver;
  DRIVER_EXTENSION extension;
  WCHAR name[160];
  WCHAR service[128];
};

// Copies at most N - 1 characters and cuts the rest, leaving room for the terminator. Lengths are
// in bytes and Length excludes the terminator: three characters give Length 6 and MaximumLength 8.
// The string points into the buffer, which must outlive it.
template <std::size_t N>
void SetString(UNICODE_STRING* s, WCHAR (&buffer)[N], const std::u16string& text) {
  std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(buffer, text.data(), n * sizeof(WCHAR));
  buffer[n] = 0;
  s->Buffer = buffer;
  s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  s->MaximumLength = static_cast<USHORT>(s->Length + sizeof(WCHAR));
}

// The caller holds the lock and has already unlinked the device from its driver's list.
void FreeDeviceLocked(PDEVICE_OBJECT d) {
  Dv().extra.erase(d);
  UnregisterObject(d);
  std::free(d);
}

}  // namespace

PDRIVER_OBJECT NewDriverObject(const std::u16string& name, const std::u16string& serviceName) {
  auto* b = new DriverBlock{};
  b->driver.Type = 4;
  b->driver.Size = sizeof(DRIVER_OBJECT);
  b->driver.DriverExtension = &b->extension;
  b->extension.DriverObject = &b->driver;
  SetString(&b->driver.DriverName, b->name, name);
  SetString(&b->extension.ServiceKeyName, b->service, serviceName);
  // Every entry starts with a handler that completes the request, so one the driver never claims
  // does not reach a null pointer.
  for (auto& f : b->driver.MajorFunction) f = InvalidDeviceRequest;
  static_assert(offsetof(DriverBlock, driver) == 0);
  return &b->driver;
}

void DeleteDriverObject(PDRIVER_OBJECT driver) { delete reinterpret_cast<DriverBlock*>(driver); }

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  // A PnP or power request nobody handles keeps the status it came with.
  PIO_STACK_LOCATION s = IoGetCurrentIrpStackLocation(irp);
  if (s->MajorFunction != IRP_MJ_PNP && s->MajorFunction != IRP_MJ_POWER)
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  // Read before completion, after which the IRP may no longer exist.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

void ReferenceDevice(PDEVICE_OBJECT d) {
  std::lock_guard<std::mutex> g(Dv().lock);
  ++d->ReferenceCount;
}

void DereferenceDevice(PDEVICE_OBJECT d) {
  std::lock_guard<std::mutex> g(Dv().lock);
  // The last reference frees the device only if IoDeleteDevice has already marked it; otherwise it
  // lives on with a count of zero.
  if (--d->ReferenceCount <= 0 && Dv().extra[d].deleted) FreeDeviceLocked(d);
}

}  // namespace plat::kernel

using namespace plat::kernel;

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING,
                        ULONG deviceType, ULONG characteristics, BOOLEAN,
                        PDEVICE_OBJECT* device) {
  if (!driver || !device) return STATUS_INVALID_PARAMETER;
  // Rounds the header up to a multiple of 16, so 200 bytes would become 208, and the extension
  // starts at that offset.
  constexpr SIZE_T kHead = (sizeof(DEVICE_OBJECT) + 15) & ~SIZE_T{15};
  // Zeroed memory gives the device no references and nothing attached above it, and clears the
  // driver's extension.
  auto* d = static_cast<DEVICE_OBJECT*>(std::calloc(1, kHead + extensionSize));
  if (!d) return STATUS_INSUFFICIENT_RESOURCES;
  d->Type = 3;
  d->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
  d->DriverObject = driver;
  d->Flags = DO_DEVICE_INITIALIZING;
  d->Characteristics = characteristics;
  d->DeviceExtension = extensionSize ? reinterpret_cast<char*>(d) + kHead : nullptr;
  d->DeviceType = deviceType;
  d->StackSize = 1;
  RegisterObject(d, ObjectKind::Device);
  std::lock_guard<std::mutex> g(Dv().lock);
  Dv().extra[d] = DeviceExtra{};
  d->NextDevice = driver->DeviceObject;
  driver->DeviceObject = d;
  *device = d;
  return STATUS_SUCCESS;
}

void IoDeleteDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Dv().lock);
  PDRIVER_OBJECT driver = device->DriverObject;
  // Walking the links rather than the devices lets the head of the list be removed like any other
  // entry.
  for (PDEVICE_OBJECT* p = &driver->DeviceObject; *p; p = &(*p)->NextDevice)
    if (*p == device) {
      *p = device->NextDevice;
      break;
    }
  auto& x = Dv().extra[device];
  if (x.lower && x.lower->AttachedDevice == device) x.lower->AttachedDevice = nullptr;
  x.deleted = true;
  // With references outstanding, the device is only unlinked and marked here, and
  // DereferenceDevice frees it later.
  if (device->ReferenceCount <= 0) FreeDeviceLocked(device);
}

// Attaches to the top of the target's stack, so the device returned can differ from the target.
// Over a target of StackSize 1 that already carries a filter of 2, the source gets 3.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> g(Dv().lock);
  PDEVICE_OBJECT top = target;
  while (top->AttachedDevice) top = top->AttachedDevice;
  top->AttachedDevice = source;
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  source->AlignmentRequirement = top->AlignmentRequirement;
  Dv().extra[source].lower = top;
  return top;
}

// Takes the lower device, the one returned by the attach, not the one being removed.
void IoDetachDevice(PDEVICE_OBJECT target) {
  std::lock_guard<std::mutex> g(Dv().lock);
  if (PDEVICE_OBJECT above = target->AttachedDevice) {
    Dv().extra[above].lower = nullptr;
    target->AttachedDevice = nullptr;
  }
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Dv().lock);
  PDEVICE_OBJECT top = device;
  while (top->AttachedDevice) top = top->AttachedDevice;
  // Counted under the same lock as the walk, so the top device cannot be freed in between. The
  // caller must drop this reference.
  ++top->ReferenceCount;
  return top;
}
