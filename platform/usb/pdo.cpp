// The bus driver's dispatch routines on its PDOs: URBs turned into calls on the device model.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/usb/bus_internal.h"
#include "platform/usb/descriptors.h"

namespace plat::usb::detail {

// Collapses the many USBD codes into the few NTSTATUS values a driver sees on the IRP, so the
// exact cause stays only in the URB header. A code without its own case falls to the default:
// USBD_STATUS_STALL_PID, for one, gives STATUS_UNSUCCESSFUL.
NTSTATUS IrpStatusFor(USBD_STATUS status) {
  if (USBD_SUCCESS(status)) return STATUS_SUCCESS;
  switch (status) {
    case USBD_STATUS_CANCELED: return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE: return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_URB_FUNCTION: return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES: return STATUS_INSUFFICIENT_RESOURCES;
    default: return STATUS_UNSUCCESSFUL;
  }
}

// The URB is a union, so the function code decides which member's length may be written. Functions
// that move no data, such as select configuration or the pipe requests, get only the status;
// writing a length there would overwrite other fields.
void SetUrbResult(PURB urb, USBD_STATUS status, ULONG moved) {
  urb->UrbHeader.Status = status;
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      urb->UrbControlDescriptorRequest.TransferBufferLength = moved;
      break;
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT:
      urb->UrbControlVendorClassRequest.TransferBufferLength = moved;
      break;
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      urb->UrbBulkOrInterruptTransfer.TransferBufferLength = moved;
      break;
    default:
      break;
  }
}

namespace {

constexpr UCHAR kSetConfiguration = 9;
constexpr UCHAR kGetDescriptor = 6;

// The IRP belongs to its sender again once IoCompleteRequest is called and may be freed by then.
// The status is therefore returned from the parameter, not read back from the IRP, and a caller
// must not touch the IRP or its URB afterwards.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

// The URB is filled in first because the sender's completion routine may read or free it as soon
// as the IRP completes.
NTSTATUS EndUrb(PIRP irp, PURB urb, USBD_STATUS status, ULONG moved = 0) {
  SetUrbResult(urb, status, moved);
  return CompleteIrp(irp, IrpStatusFor(status));
}

// A request that pends with no device behind it (a fault: the device never answers).
NTSTATUS Hang(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb, UCHAR endpoint,
              ULONG length) {
  // The null model makes this a transfer no device will answer; only a cancel or the device
  // leaving the bus ends it. No buffer is set, as no data will move.
  auto p = std::make_shared<PendingUrb>(st, irp, urb, nullptr);
  p->endpoint = endpoint;
  p->length = length;
  // A false result means Start() has already ended the transfer. The IRP was marked pending either
  // way, so STATUS_PENDING is the right answer in both cases.
  if (p->Start()) p->Submit();
  return STATUS_PENDING;
}

// Ends the URB as an injected fault says, when one matches; nullopt otherwise.
std::optional<NTSTATUS> ApplyFault(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb,
                                   UCHAR endpoint, int vendorRequest, ULONG length) {
  // A match uses up the fault's skip or count, so this is asked once per URB, after its own
  // checks: a malformed request leaves the counters alone. When a value comes back the IRP is
  // completed or pending, and the caller must return it at once.
  auto hit = MatchFault(urb->UrbHeader.Function, endpoint, vendorRequest);
  if (!hit) return std::nullopt;
  if (hit->hang) return Hang(st, irp, urb, endpoint, length);
  SetUrbResult(urb, hit->status, 0);
  // The fault names its IRP status itself, so IrpStatusFor() is bypassed and a test can combine a
  // USBD status with an NTSTATUS that the mapping would not produce.
  return CompleteIrp(irp, hit->irpStatus);
}

NTSTATUS GetDescriptor(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  auto& r = urb->UrbControlDescriptorRequest;
  const ULONG length = r.TransferBufferLength;
  if (r.Hdr.Length < sizeof(r) || (length && !r.TransferBuffer))
    return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  if (auto f = ApplyFault(st, irp, urb, 0, -1, length)) return *f;
  std::vector<std::uint8_t> bytes;
  switch (r.DescriptorType) {
    case USB_DEVICE_DESCRIPTOR_TYPE:
      bytes = st->model->DeviceDescriptor();
      break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE:
      if (r.Index != 0) return EndUrb(irp, urb, USBD_STATUS_STALL_PID);  // one configuration
      bytes = st->model->ConfigurationDescriptor();
      break;
    default: {  // strings and the rest: the device answers them itself
      // The setup packet's length field has 16 bits. A buffer of 70,000 bytes is offered to the
      // device as 65,535 instead of wrapping round to 4,464.
      const auto wLength = static_cast<std::uint16_t>(std::min<ULONG>(length, 0xFFFF));
      // 0x80 is a standard request, device to host. The value holds the type in its high byte and
      // the index in its low byte: type 3, index 2 gives 0x0302.
      SetupPacket s{0x80, kGetDescriptor,
                    static_cast<std::uint16_t>(r.DescriptorType << 8 | r.Index), r.LanguageId,
                    wLength};
      ControlResult c = st->model->Control(s, static_cast<std::uint8_t*>(r.TransferBuffer));
      return EndUrb(irp, urb, c.status, std::min<ULONG>(c.length, wLength));
    }
  }
  // A short buffer is no error: the descriptor is cut to fit and the URB reports what was copied.
  // With a 32-byte configuration, a 9-byte buffer receives 9 bytes, enough to read wTotalLength
  // and ask again; a 64-byte buffer receives 32.
  const ULONG n = std::min<ULONG>(length, static_cast<ULONG>(bytes.size()));
  if (n) std::memcpy(r.TransferBuffer, bytes.data(), n);
  return EndUrb(irp, urb, USBD_STATUS_SUCCESS, n);
}

NTSTATUS VendorRequest(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  auto& r = urb->UrbControlVendorClassRequest;
  const ULONG length = r.TransferBufferLength;
  // Unlike a descriptor read, a vendor request too long for the 16-bit length field is refused,
  // not shortened. A null buffer is accepted only when the length is zero.
  if (r.Hdr.Length < sizeof(r) || length > 0xFFFF || (length && !r.TransferBuffer))
    return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  if (auto f = ApplyFault(st, irp, urb, 0, r.Request, length)) return *f;
  const UCHAR recipient = r.Hdr.Function == URB_FUNCTION_VENDOR_INTERFACE  ? 1
                          : r.Hdr.Function == URB_FUNCTION_VENDOR_ENDPOINT ? 2
                                                                            : 0;
  const bool in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  // Direction, the vendor type (0x40) and the recipient share one byte: an IN request to an
  // interface is 0x80 | 0x40 | 1 = 0xC1, an OUT request to the device is 0x40.
  SetupPacket s{static_cast<std::uint8_t>((in ? 0x80 : 0x00) | 0x40 | recipient), r.Request,
                r.Value, r.Index, static_cast<std::uint16_t>(length)};
  ControlResult c = st->model->Control(s, static_cast<std::uint8_t*>(r.TransferBuffer));
  // The model's count is capped so that the URB never reports more bytes than its buffer holds.
  return EndUrb(irp, urb, c.status, std::min<ULONG>(c.length, length));
}

// One interface that passed the checks. It owns none of what it points to: `info` lies in the URB,
// the descriptors in the caller's configuration descriptor, so it is good only until the IRP
// completes.
struct ChosenInterface {
  PUSBD_INTERFACE_INFORMATION info;
  const USB_INTERFACE_DESCRIPTOR* descriptor;
  std::vector<const USB_ENDPOINT_DESCRIPTOR*> endpoints;
};

// The endpoint descriptors that follow an interface descriptor, up to the next interface.
std::vector<const USB_ENDPOINT_DESCRIPTOR*> EndpointsOf(const USB_CONFIGURATION_DESCRIPTOR* cfg,
                                                        const USB_INTERFACE_DESCRIPTOR* intf) {
  std::vector<const USB_ENDPOINT_DESCRIPTOR*> eps;
  const ULONG total = cfg->wTotalLength;
  auto* at = reinterpret_cast<const USB_COMMON_DESCRIPTOR*>(intf);
  // The walk ends when DescriptorAt() returns null, so a bLength of 0 cannot make it spin. In a
  // 32-byte configuration with the interface at 9 and endpoints at 18 and 25, the next step lands
  // on 32, the end, and stops.
  for (auto* d = DescriptorAt(cfg, total, NextDescriptor(at));
       d && d->bDescriptorType != USB_INTERFACE_DESCRIPTOR_TYPE &&
       eps.size() < intf->bNumEndpoints;
       d = DescriptorAt(cfg, total, NextDescriptor(d))) {
    // Other descriptors in between, such as class-specific ones, are stepped over, and so is an
    // endpoint descriptor too short to read. The result can then hold fewer than bNumEndpoints
    // entries, which the caller checks.
    if (d->bDescriptorType == USB_ENDPOINT_DESCRIPTOR_TYPE &&
        d->bLength >= sizeof(USB_ENDPOINT_DESCRIPTOR))
      eps.push_back(reinterpret_cast<const USB_ENDPOINT_DESCRIPTOR*>(d));
  }
  return eps;
}

// Works in two passes: the records are all checked first, then the device is asked to switch, and
// only after it agrees are handles made and the records filled. A refusal at either stage leaves
// the current pipes usable.
NTSTATUS SelectConfiguration(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  auto& sel = urb->UrbSelectConfiguration;
  const ULONG urbLength = sel.Hdr.Length;
  constexpr ULONG kFirst = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  constexpr ULONG kInfoHead = offsetof(USBD_INTERFACE_INFORMATION, Pipes);
  if (urbLength < kFirst) return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  if (auto f = ApplyFault(st, irp, urb, 0, -1, 0)) return *f;

  auto* cfg = sel.ConfigurationDescriptor;
  if (!cfg) {  // unconfigure
    ControlResult c = st->model->Control(SetupPacket{0x00, kSetConfiguration, 0, 0, 0}, nullptr);
    // Pipes are dropped only once the device has accepted; if it refuses, the old configuration
    // stays selected and its handles remain good.
    if (USBD_SUCCESS(c.status)) {
      std::lock_guard<std::mutex> g(st->mutex);
      st->pipes.clear();
    }
    sel.ConfigurationHandle = nullptr;
    return EndUrb(irp, urb, c.status);
  }
  if (cfg->bLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
      cfg->bDescriptorType != USB_CONFIGURATION_DESCRIPTOR_TYPE ||
      cfg->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR))
    return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);

  // The interface records of the request, as many as the configuration has and the URB holds.
  std::vector<ChosenInterface> chosen;
  // Records vary in size with their number of pipes, so each one is found by adding the previous
  // record's Length.
  ULONG offset = kFirst;
  for (UCHAR n = 0; n < cfg->bNumInterfaces && offset + kInfoHead <= urbLength; ++n) {
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(urb) +
                                                                offset);
    // A Length below the fixed head, zero above all, would keep the offset from moving past the
    // record; one beyond the rest of the URB would lead outside it. The loop condition keeps the
    // subtraction from wrapping.
    if (info->Length < kInfoHead || info->Length > urbLength - offset)
      return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    // The descriptor is looked up by the interface and alternate setting the record names, with -1
    // matching any class, subclass or protocol, so the records need not follow the descriptor's
    // order.
    auto* d = USBD_ParseConfigurationDescriptorEx(cfg, cfg, info->InterfaceNumber,
                                                  info->AlternateSetting, -1, -1, -1);
    if (!d) return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    auto eps = EndpointsOf(cfg, d);
    // A descriptor that promises more endpoints than it has is refused, as is a record too
    // small for the pipes.
    if (eps.size() != d->bNumEndpoints ||
        info->Length < GET_USBD_INTERFACE_SIZE(static_cast<ULONG>(eps.size())))
      return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    chosen.push_back({info, d, std::move(eps)});
    offset += info->Length;
  }
  if (chosen.empty()) return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);

  ControlResult c = st->model->Control(
      SetupPacket{0x00, kSetConfiguration, cfg->bConfigurationValue, 0, 0}, nullptr);
  if (!USBD_SUCCESS(c.status)) return EndUrb(irp, urb, c.status);

  std::lock_guard<std::mutex> g(st->mutex);
  // Each record has its own allocation, so its address, which is the handle the driver gets, stays
  // put when the vector grows.
  auto newHandle = [&](Handle h) {
    st->handles.push_back(std::make_unique<Handle>(h));
    return st->handles.back().get();
  };
  // Older records stay in `handles` but leave `pipes`, so PipeOf() refuses handles from the
  // previous selection.
  st->pipes.clear();
  sel.ConfigurationHandle = newHandle(Handle{Handle::Configuration});
  for (auto& ci : chosen) {
    ci.info->InterfaceHandle = newHandle(Handle{Handle::Interface});
    ci.info->Class = ci.descriptor->bInterfaceClass;
    ci.info->SubClass = ci.descriptor->bInterfaceSubClass;
    ci.info->Protocol = ci.descriptor->bInterfaceProtocol;
    ci.info->NumberOfPipes = static_cast<ULONG>(ci.endpoints.size());
    for (std::size_t i = 0; i < ci.endpoints.size(); ++i) {
      const USB_ENDPOINT_DESCRIPTOR* e = ci.endpoints[i];
      USBD_PIPE_INFORMATION& p = ci.info->Pipes[i];
      // The low 11 bits are the packet size; the bits above them count extra transactions per
      // microframe. 0x1400 thus gives 1024.
      p.MaximumPacketSize = e->wMaxPacketSize & 0x7FF;
      p.EndpointAddress = e->bEndpointAddress;
      p.Interval = e->bInterval;
      p.PipeType = static_cast<USBD_PIPE_TYPE>(e->bmAttributes & USB_ENDPOINT_TYPE_MASK);
      // MaximumTransferSize is input here: the driver sets it before sending the URB. It is copied
      // into the handle, and later transfers on the pipe are held to that copy.
      Handle* h = newHandle(Handle{Handle::Pipe, e->bEndpointAddress, p.PipeType,
                                   p.MaximumTransferSize});
      st->pipes.insert(h);
      p.PipeHandle = h;
    }
  }
  SetUrbResult(urb, USBD_STATUS_SUCCESS, 0);
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS BulkTransfer(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  auto& r = urb->UrbBulkOrInterruptTransfer;
  const ULONG length = r.TransferBufferLength;
  if (r.Hdr.Length < sizeof(r)) return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  // This is a copy of the record, so a configuration change during the rest of the call cannot
  // alter the limits being checked.
  auto pipe = st->PipeOf(r.PipeHandle);
  if (!pipe) return EndUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  if ((pipe->type != UsbdPipeTypeBulk && pipe->type != UsbdPipeTypeInterrupt) ||
      (length && !r.TransferBuffer) || length > pipe->maximumTransferSize)
    return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  if (auto f = ApplyFault(st, irp, urb, pipe->endpoint, -1, length)) return *f;
  auto p = std::make_shared<PendingUrb>(st, irp, urb, st->model);
  p->endpoint = pipe->endpoint;
  p->buffer = static_cast<std::uint8_t*>(r.TransferBuffer);
  p->length = length;
  // Start() comes first so that the transfer is on the pending list before the device can see it.
  // The device may finish it inside Submit(), so the IRP and URB are off limits from here on.
  if (p->Start()) p->Submit();
  return STATUS_PENDING;
}

NTSTATUS PipeRequest(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  auto& r = urb->UrbPipeRequest;
  // The short form of older interface versions ends after the pipe handle.
  if (r.Hdr.Length < sizeof(_URB_HEADER) + sizeof(USBD_PIPE_HANDLE))
    return EndUrb(irp, urb, USBD_STATUS_INVALID_PARAMETER);
  auto pipe = st->PipeOf(r.PipeHandle);
  if (!pipe) return EndUrb(irp, urb, USBD_STATUS_INVALID_PIPE_HANDLE);
  if (auto f = ApplyFault(st, irp, urb, pipe->endpoint, -1, 0)) return *f;
  if (r.Hdr.Function == URB_FUNCTION_ABORT_PIPE) {
    std::vector<std::shared_ptr<PendingUrb>> victims;
    {
      std::lock_guard<std::mutex> g(st->mutex);
      // The list is copied under the lock and cancelled after it is released, because
      // RequestCancel() may call the model. The references keep each transfer alive even if it
      // finishes in between.
      victims = st->PendingLocked(pipe->endpoint);
    }
    for (auto& v : victims) v->RequestCancel();
  }
  // RESET_PIPE: a halt is never left behind on this bus (a stall is a fault of one URB), so
  // there is nothing to clear.
  return EndUrb(irp, urb, USBD_STATUS_SUCCESS);
}

NTSTATUS SubmitUrb(const std::shared_ptr<PdoState>& st, PIRP irp, PURB urb) {
  if (!urb) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  // Logged before any check, so URBs refused for a missing device or an unknown function appear in
  // the log too.
  LogUrb(urb->UrbHeader.Function);
  {
    std::lock_guard<std::mutex> g(st->mutex);
    if (st->gone) return EndUrb(irp, urb, USBD_STATUS_DEVICE_GONE);
  }
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: return GetDescriptor(st, irp, urb);
    case URB_FUNCTION_SELECT_CONFIGURATION: return SelectConfiguration(st, irp, urb);
    case URB_FUNCTION_VENDOR_DEVICE:
    case URB_FUNCTION_VENDOR_INTERFACE:
    case URB_FUNCTION_VENDOR_ENDPOINT: return VendorRequest(st, irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER: return BulkTransfer(st, irp, urb);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_RESET_PIPE: return PipeRequest(st, irp, urb);
    default: return EndUrb(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
  }
}

}  // namespace

// The handle is compared as a plain pointer and followed only once it is found in the set. A null,
// stale or made-up value, or a configuration or interface handle, therefore yields nullopt.
std::optional<Handle> PdoState::PipeOf(USBD_PIPE_HANDLE h) {
  std::lock_guard<std::mutex> g(mutex);
  auto it = pipes.find(static_cast<const Handle*>(h));
  if (it == pipes.end()) return std::nullopt;
  return **it;
}

// Setting the flag and copying the list under one lock leaves no gap in which a transfer could
// join the list unseen. The caller completes the transfers after the lock is released; a second
// call returns just those still listed.
std::vector<std::shared_ptr<PendingUrb>> PdoState::TakeGone() {
  std::lock_guard<std::mutex> g(mutex);
  gone = true;
  return PendingLocked();
}

NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  auto st = StateOf(device);
  if (!st) return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
  auto* sl = IoGetCurrentIrpStackLocation(irp);
  switch (sl->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB:
      return SubmitUrb(st, irp, static_cast<PURB>(sl->Parameters.Others.Argument1));
    case IOCTL_INTERNAL_USB_GET_PORT_STATUS: {
      auto* out = static_cast<ULONG*>(sl->Parameters.Others.Argument1);
      if (!out) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
      std::lock_guard<std::mutex> g(st->mutex);
      *out = st->gone ? 0 : (USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
      return CompleteIrp(irp, STATUS_SUCCESS);
    }
    // A reset changes nothing on this bus: handles and pending transfers stay as they are, and the
    // answer only tells whether the device is still there.
    case IOCTL_INTERNAL_USB_RESET_PORT: {
      bool gone;
      {
        std::lock_guard<std::mutex> g(st->mutex);
        gone = st->gone;
      }
      return CompleteIrp(irp, gone ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS);
    }
    default:
      return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    // The transfers are told to end before the removal itself completes. One that the device has
    // finished in the meantime ignores the extra Complete().
    case IRP_MN_REMOVE_DEVICE:
      // Nothing may stay pending on a removed device; its state itself lives until the PnP
      // manager releases the PDO.
      if (auto st = StateOf(device))
        for (auto& p : st->TakeGone()) p->Complete(USBD_STATUS_DEVICE_GONE, 0);
      return CompleteIrp(irp, STATUS_SUCCESS);
    case IRP_MN_START_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
      return CompleteIrp(irp, STATUS_SUCCESS);
    default:  // not handled: the status stays what the sender set
      // This is how a PnP driver says it has no answer: overwriting the status with success or
      // failure would claim a result for a request it did not handle.
      return CompleteIrp(irp, irp->IoStatus.Status);
  }
}

// Power requests succeed without touching the device state, so they neither end nor hold back
// transfers.
NTSTATUS DispatchPower(PDEVICE_OBJECT, PIRP irp) { return CompleteIrp(irp, STATUS_SUCCESS); }

NTSTATUS DispatchCreateClose(PDEVICE_OBJECT, PIRP irp) {
  return CompleteIrp(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchOther(PDEVICE_OBJECT, PIRP irp) {
  return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
}

}  // namespace plat::usb::detail
