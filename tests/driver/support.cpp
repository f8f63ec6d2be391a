/*
 * Plays both neighbours of the driver: the stream class port above it and the USB device below it.
 * The port half records registrations and completions in globals under one lock, and tests read
 * them back as copies. The USB half is a device object whose dispatch routine unpacks the URB and
 * passes it to Handle, which answers at once through Finish or parks the IRP through Pend. A
 * parked IRP leaves by CompletePending or Cancel, and the cancel routine pointer decides which of
 * them owns it.
 */
#include "tests/driver/support.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstring>

#include "driver/usb_transport.h"

namespace drvtest {
namespace {

std::mutex g_portLock;
std::vector<Completion> g_completions;
std::optional<HW_INITIALIZATION_DATA> g_adapter;
std::vector<CrossbarRegistration> g_crossbars;
// Stays in force until the next FailCrossbarRegistration; ClearCompletions does not reset it, so a
// test that sets a failure has to put STATUS_SUCCESS back.
NTSTATUS g_crossbarStatus = STATUS_SUCCESS;

// Saves the status as it is at the notification, since the SRB may be reused later. The SRB is
// kept as a bare pointer, good for comparing but not for reading once its TestSrb is gone.
void Record(PHW_STREAM_REQUEST_BLOCK srb, bool stream) {
  std::lock_guard<std::mutex> g(g_portLock);
  g_completions.push_back({srb, srb->Status, stream, std::this_thread::get_id()});
}

}  // namespace

std::vector<Completion> Completions() {
  std::lock_guard<std::mutex> g(g_portLock);
  return g_completions;
}
void ClearCompletions() {
  std::lock_guard<std::mutex> g(g_portLock);
  g_completions.clear();
}
std::optional<HW_INITIALIZATION_DATA> RegisteredAdapter() {
  std::lock_guard<std::mutex> g(g_portLock);
  return g_adapter;
}
std::vector<CrossbarRegistration> CrossbarRegistrations() {
  std::lock_guard<std::mutex> g(g_portLock);
  return g_crossbars;
}
void FailCrossbarRegistration(NTSTATUS status) {
  std::lock_guard<std::mutex> g(g_portLock);
  g_crossbarStatus = status;
}

}  // namespace drvtest

// The port's entry points, as the driver calls them.
extern "C" {
NTSTATUS StreamClassRegisterAdapter(PVOID, PVOID, PHW_INITIALIZATION_DATA data) {
  std::lock_guard<std::mutex> g(drvtest::g_portLock);
  drvtest::g_adapter = *data;
  return STATUS_SUCCESS;
}
NTSTATUS StreamClassRegisterFilterWithNoKSPins(PDEVICE_OBJECT pdo, const GUID* category,
                                               ULONG pinCount, BOOL* pinDirection,
                                               KSPIN_MEDIUM* mediums, GUID*) {
  std::lock_guard<std::mutex> g(drvtest::g_portLock);
  // Added even when a failure status is set, so a refused registration still shows up. Both arrays
  // are read for pinCount elements and copied.
  drvtest::g_crossbars.push_back({pdo, *category,
                                  std::vector<BOOL>(pinDirection, pinDirection + pinCount),
                                  std::vector<KSPIN_MEDIUM>(mediums, mediums + pinCount)});
  return drvtest::g_crossbarStatus;
}
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                   PHW_STREAM_OBJECT stream, ...) {
  // Other notification types do not pass an SRB here, so they are turned away before va_arg reads
  // one.
  if (type != StreamRequestComplete) return;
  va_list args;
  va_start(args, stream);
  auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  va_end(args);
  drvtest::Record(srb, true);
}
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID extension, ...) {
  if (type != DeviceRequestComplete) return;
  va_list args;
  va_start(args, extension);
  auto srb = va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  va_end(args);
  drvtest::Record(srb, false);
}
}

namespace drvtest {

TestSrb::TestSrb(AdapterContext* ctx, SRB_COMMAND command, PHW_STREAM_OBJECT stream) {
  srb.SizeOfThisPacket = sizeof(srb);
  srb.Command = command;
  srb.HwDeviceExtension = ctx;
  srb.StreamObject = stream;
  srb.Irp = IoAllocateIrp(1, FALSE);
  srb.NumberOfBuffers = 1;
  // The SRB points into this same object, which is why TestSrb cannot be copied: a copy would
  // still refer to the first one's header.
  srb.CommandData.DataBufferArray = &header;
  header.Size = sizeof(header);
}

TestSrb::~TestSrb() { IoFreeIrp(srb.Irp); }

TestStream::TestStream(AdapterContext* ctx, ULONG number) {
  object.SizeOfThisPacket = sizeof(object);
  object.StreamNumber = number;
  object.HwStreamExtension = &context;
  object.HwDeviceExtension = ctx;
  context.Adapter = ctx;
  context.StreamObject = &object;  // as after a successful open
}

TestAdapter::TestAdapter() {
  // calloc runs no constructor, and the free in the destructor runs no destructor. Whatever the
  // driver hangs on the context has to be released first, as the transport tests do in TearDown.
  ctx = static_cast<AdapterContext*>(std::calloc(1, sizeof(AdapterContext)));
}
TestAdapter::~TestAdapter() { std::free(ctx); }

// ---------------------------------------------------------------------------------------------

namespace {
constexpr UCHAR kVendorEndpoint = 0;  // pending vendor requests are kept under this address

FakeUsbDevice* Self(PDEVICE_OBJECT device) {
  return *static_cast<FakeUsbDevice**>(device->DeviceExtension);
}
PURB UrbOf(PIRP irp) {
  return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}
}  // namespace

FakeUsbDevice::FakeUsbDevice() {
  driver_.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
  IoCreateDevice(&driver_, sizeof(FakeUsbDevice*), nullptr, FILE_DEVICE_USB, 0, FALSE, &device_);
  *static_cast<FakeUsbDevice**>(device_->DeviceExtension) = this;
  device_->Flags &= ~DO_DEVICE_INITIALIZING;
  UseRunningBox();
}

FakeUsbDevice::~FakeUsbDevice() { IoDeleteDevice(device_); }

std::vector<UCHAR> FakeUsbDevice::DeviceDescriptorFor(USHORT productId) {
  return {18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 0x1A, 0x2F,
          static_cast<UCHAR>(productId), static_cast<UCHAR>(productId >> 8), 0, 1, 0, 0, 0, 1};
}

std::vector<UCHAR> FakeUsbDevice::ConfigurationWith(
    const std::vector<std::pair<UCHAR, USHORT>>& endpoints) {
  // 9 bytes of configuration and 9 of interface descriptor, then 7 per endpoint: four endpoints
  // give 18 + 28 = 46, none gives 18. Select relies on this layout when it starts reading at
  // offset 18.
  const auto total = static_cast<USHORT>(18 + 7 * endpoints.size());
  std::vector<UCHAR> d = {9, 2, static_cast<UCHAR>(total), static_cast<UCHAR>(total >> 8), 1, 1,
                          0, 0x80, 250, 9, 4, 0, 0, static_cast<UCHAR>(endpoints.size()), 0xFF,
                          0xFF, 0xFF, 0};
  for (auto [address, packet] : endpoints) {
    d.insert(d.end(), {7, 5, address, 2, static_cast<UCHAR>(packet),
                       static_cast<UCHAR>(packet >> 8), 0});
  }
  return d;
}

void FakeUsbDevice::UseRunningBox(USHORT maxPacket) {
  deviceDescriptor = DeviceDescriptorFor(0x3070);
  configuration =
      ConfigurationWith({{0x02, maxPacket}, {0x04, maxPacket}, {0x86, maxPacket}, {0x88, maxPacket}});
}

void FakeUsbDevice::UseBareBridge(USHORT productId) {
  deviceDescriptor = DeviceDescriptorFor(productId);
  configuration = ConfigurationWith({});
}

std::vector<VendorRequest> FakeUsbDevice::VendorLog() {
  std::lock_guard<std::mutex> g(lock_);
  return vendorLog_;
}

void FakeUsbDevice::OnBulk(UCHAR endpoint,
                           std::function<BulkAction(UCHAR* buffer, ULONG length)> handler) {
  std::lock_guard<std::mutex> g(lock_);
  bulk_[endpoint] = std::move(handler);
}

int FakeUsbDevice::PendingCount(UCHAR endpoint) {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const Pending& p : pending_) n += p.endpoint == endpoint;
  return n;
}

void FakeUsbDevice::WaitPending(UCHAR endpoint) {
  std::unique_lock<std::mutex> g(lock_);
  // Returns at once when a match is already parked; otherwise Pend's notify wakes it to look
  // again. There is no time limit.
  changed_.wait(g, [&] {
    for (const Pending& p : pending_)
      if (p.endpoint == endpoint) return true;
    return false;
  });
}

bool FakeUsbDevice::CompletePending(UCHAR endpoint,
                                    const std::function<ULONG(UCHAR*, ULONG)>& fill,
                                    USBD_STATUS status) {
  PIRP irp = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->endpoint != endpoint) continue;
      // A cancel that got there first completes it (and takes it off the list).
      if (IoSetCancelRoutine(it->irp, nullptr) == nullptr) return false;
      // With the cancel routine cleared and the entry taken off the list, this call alone owns the
      // IRP, so fill and the completion can run outside the lock.
      irp = it->irp;
      pending_.erase(it);
      break;
    }
  }
  if (irp == nullptr) return false;
  PURB urb = UrbOf(irp);
  // Bulk and vendor URBs keep length and buffer in different places. The length stays a pointer
  // because it is both the size given to fill and the field where Finish stores the bytes moved.
  const bool bulk = urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  ULONG* length = bulk ? &urb->UrbBulkOrInterruptTransfer.TransferBufferLength
                       : &urb->UrbControlVendorClassRequest.TransferBufferLength;
  PVOID buffer = bulk ? urb->UrbBulkOrInterruptTransfer.TransferBuffer
                      : urb->UrbControlVendorClassRequest.TransferBuffer;
  BulkAction action;
  action.status = status;
  action.bytes = fill(static_cast<UCHAR*>(buffer), *length);
  Finish(irp, urb, action, length);
  return true;
}

NTSTATUS FakeUsbDevice::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB) {
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_NOT_SUPPORTED;
  }
  return Self(device)->Handle(irp, UrbOf(irp));
}

void FakeUsbDevice::Cancel(PDEVICE_OBJECT device, PIRP irp) {
  // The I/O manager enters with the cancel spin lock held. It has to be released, at the saved
  // CancelIrql, before blocking on the mutex or completing the IRP.
  IoReleaseCancelSpinLock(irp->CancelIrql);
  FakeUsbDevice* self = Self(device);
  {
    std::lock_guard<std::mutex> g(self->lock_);
    for (auto it = self->pending_.begin(); it != self->pending_.end(); ++it) {
      if (it->irp == irp) {
        self->pending_.erase(it);
        break;
      }
    }
  }
  PURB urb = UrbOf(irp);
  BulkAction action;
  action.status = USBD_STATUS_CANCELED;
  action.irpStatus = STATUS_CANCELLED;
  // Pend stored the partial count here. A read parked with partial 300 ends with 300 in its length
  // field and STATUS_CANCELLED in the IRP.
  action.bytes = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[1]));
  ULONG* length = urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER
                      ? &urb->UrbBulkOrInterruptTransfer.TransferBufferLength
                      : &urb->UrbControlVendorClassRequest.TransferBufferLength;
  self->Finish(irp, urb, action, length);
}

NTSTATUS FakeUsbDevice::Finish(PIRP irp, PURB urb, const BulkAction& action, ULONG* length) {
  if (length != nullptr) *length = action.bytes;
  urb->UrbHeader.Status = action.status;
  irp->IoStatus.Status = USBD_SUCCESS(action.status) ? STATUS_SUCCESS : action.irpStatus;
  // Read before IoCompleteRequest, because the IRP may be freed by the time that call returns.
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS FakeUsbDevice::Pend(PIRP irp, UCHAR endpoint, ULONG partial) {
  irp->Tail.Overlay.DriverContext[1] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(partial));
  IoMarkIrpPending(irp);
  {
    // Setting the routine and adding the entry under one lock keeps them in step: a Cancel that
    // fires in between waits for the lock and then finds the entry. Otherwise a completed IRP
    // could stay on the list.
    std::lock_guard<std::mutex> g(lock_);
    IoSetCancelRoutine(irp, Cancel);
    pending_.push_back({irp, endpoint});
  }
  changed_.notify_all();
  return STATUS_PENDING;
}

NTSTATUS FakeUsbDevice::Select(PIRP irp, PURB urb) {
  auto& sel = urb->UrbSelectConfiguration;
  BulkAction action;
  action.status = selectStatus;
  if (USBD_SUCCESS(selectStatus)) {
    sel.ConfigurationHandle = reinterpret_cast<PVOID>(0xC0F1);
    USBD_INTERFACE_INFORMATION& info = sel.Interface;
    info.InterfaceHandle = reinterpret_cast<PVOID>(0x1F00);
    // The endpoints follow the first interface descriptor.
    std::size_t at = 18;
    std::lock_guard<std::mutex> g(lock_);
    // Stops when either the pipes in the caller's URB or the whole 7-byte descriptors run out.
    // With 46 bytes, at takes 18, 25, 32 and 39; the next, 46, would need 53.
    for (ULONG i = 0; i < info.NumberOfPipes && at + 7 <= configuration.size(); ++i, at += 7) {
      USBD_PIPE_INFORMATION& pipe = info.Pipes[i];
      pipe.EndpointAddress = configuration[at + 2];
      pipe.MaximumPacketSize = static_cast<USHORT>(configuration[at + 4] | configuration[at + 5] << 8);
      pipe.PipeType = pipeType.value_or(UsbdPipeTypeBulk);
      pipe.PipeHandle = reinterpret_cast<PVOID>(0x1000 + i);
      pipeEndpoints_[pipe.PipeHandle] = pipe.EndpointAddress;
      // This field is the driver's input to the selection, so it is read here, not set. The last
      // pipe's value is the one kept.
      selectedMaxTransfer_ = pipe.MaximumTransferSize;
    }
  }
  return Finish(irp, urb, action, nullptr);
}

// The log, the handler table and the pipe map are touched under lock_, but callbacks and Finish
// run outside it: either may lead to another call into this device, and the mutex is not
// recursive.
NTSTATUS FakeUsbDevice::Handle(PIRP irp, PURB urb) {
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
      auto& req = urb->UrbControlDescriptorRequest;
      BulkAction action;
      std::vector<UCHAR> bytes;
      {
        std::lock_guard<std::mutex> g(lock_);
        // Device and configuration reads share one counter. While configuring, read 0 is the
        // device descriptor, 1 the configuration's first 9 bytes and 2 the whole configuration;
        // descriptorFailures uses these numbers.
        int n = descriptorReads_++;
        if (descriptorFailures.count(n)) action.status = descriptorFailures[n];
        if (req.DescriptorType == USB_DEVICE_DESCRIPTOR_TYPE) {
          bytes = deviceDescriptor;
        } else if (req.TransferBufferLength <= 9 && configurationHead) {
          bytes = *configurationHead;
        } else {
          bytes = configuration;
        }
      }
      ULONG n = std::min<ULONG>(req.TransferBufferLength, static_cast<ULONG>(bytes.size()));
      if (USBD_SUCCESS(action.status)) std::memcpy(req.TransferBuffer, bytes.data(), n);
      action.bytes = USBD_SUCCESS(action.status) ? n : 0;
      return Finish(irp, urb, action, &req.TransferBufferLength);
    }
    case URB_FUNCTION_SELECT_CONFIGURATION:
      return Select(irp, urb);
    case URB_FUNCTION_VENDOR_DEVICE: {
      auto& req = urb->UrbControlVendorClassRequest;
      VendorRequest logged{req.Request, req.Value, req.Index, req.TransferFlags, {}};
      if (req.TransferBuffer && req.TransferBufferLength) {
        auto* p = static_cast<UCHAR*>(req.TransferBuffer);
        logged.data.assign(p, p + req.TransferBufferLength);
      }
      int n;
      {
        std::lock_guard<std::mutex> g(lock_);
        // Taken before the push, so the first request is number 0. Logging comes before the
        // answer, so a request that stays pending is already visible in VendorLog.
        n = static_cast<int>(vendorLog_.size());
        vendorLog_.push_back(logged);
      }
      BulkAction action;
      action.bytes = req.TransferBufferLength;
      if (vendorAnswer) action = vendorAnswer(logged, n);
      if (action.kind == BulkAction::Pend) return Pend(irp, kVendorEndpoint, 0);
      return Finish(irp, urb, action, &req.TransferBufferLength);
    }
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: {
      auto& req = urb->UrbBulkOrInterruptTransfer;
      std::function<BulkAction(UCHAR*, ULONG)> handler;
      UCHAR endpoint = 0;
      {
        std::lock_guard<std::mutex> g(lock_);
        endpoint = pipeEndpoints_[req.PipeHandle];
        auto it = bulk_.find(endpoint);
        // Copied out so that it can be called without the lock; it may then call OnBulk or
        // VendorLog on this device.
        if (it != bulk_.end()) handler = it->second;
      }
      BulkAction action;
      action.bytes = req.TransferBufferLength;
      if (handler) action = handler(static_cast<UCHAR*>(req.TransferBuffer), req.TransferBufferLength);
      if (action.kind == BulkAction::Pend) return Pend(irp, endpoint, action.partial);
      return Finish(irp, urb, action, &req.TransferBufferLength);
    }
    default: {
      BulkAction action;
      action.status = USBD_STATUS_INVALID_URB_FUNCTION;
      return Finish(irp, urb, action, nullptr);
    }
  }
}

// Wires the two together and no more: ConfigureUsbDevice and MapPipes are still for the caller to
// run. The device has to outlive the context's use of it.
void AttachUsb(AdapterContext* ctx, FakeUsbDevice& usb) {
  ctx->LowerDeviceObject = usb.device();
  KeInitializeMutex(&ctx->TransferMutex, 0);
  KeInitializeMutex(&ctx->CommandMutex, 0);
}

}  // namespace drvtest
