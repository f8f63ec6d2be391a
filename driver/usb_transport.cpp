/*
 * Carries the driver's USB traffic: every request is packed into a URB, sent to the lower device
 * object and waited for with a time-out, so callers see synchronous calls. ConfigureUsbDevice
 * reads the descriptors and selects the first interface, and MapPipes then assigns its pipes to
 * slots and gives each a URB from a pool. Only after both can the bulk calls work. They share one
 * mutex, so a single bulk transfer is in progress at a time. Descriptors and URB pool belong to
 * the adapter context until the two free functions release them.
 */
#include "driver/usb_transport.h"

namespace {

constexpr LONGLONG kUnitsPerMs = 10000;     // 100-ns units
// Negative means relative to now: 50 times 1000 ms times 10000 units is 500,000,000 units, or 50
// seconds.
constexpr LONGLONG kTransferMutexWait = -50LL * 1000 * kUnitsPerMs;

// Returns null when the pool is exhausted. The memory carries the driver's tag and has to be
// released through FreePool, which uses the same tag.
PVOID AllocateZeroed(SIZE_T bytes) {
  PVOID p = ExAllocatePoolWithTag(NonPagedPool, bytes, kDriverPoolTag);
  if (p != nullptr) RtlZeroMemory(p, bytes);
  return p;
}

void FreePool(PVOID p) {
  if (p != nullptr) ExFreePoolWithTag(p, kDriverPoolTag);
}

// Can run at DISPATCH_LEVEL, so it does no more than signal the event on the stack of the waiting
// SubmitUrb.
NTSTATUS SubmitUrbComplete(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // The IRP stays ours: SubmitUrb frees it once its timer can no longer fire.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Cancelling does not end the wait directly: the lower driver completes the cancelled IRP, and
// that completion sets the event SubmitUrb waits for.
void SubmitUrbTimeout(PKDPC, PVOID context, PVOID, PVOID) {
  IoCancelIrp(static_cast<PIRP>(context));
}

// Reads descriptor `type` (index 0) into `buffer`; the bytes that came go to `received`.
NTSTATUS GetDescriptor(AdapterContext* ctx, PURB urb, UCHAR type, PVOID buffer, ULONG length,
                       ULONG* received) {
  // Callers use one URB for several descriptor requests in turn, so the remains of the previous
  // one are cleared first.
  RtlZeroMemory(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  UsbBuildGetDescriptorRequest(urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer,
                               nullptr, length, nullptr);
  NTSTATUS status = SubmitUrb(ctx, urb, kUsbRequestTimeoutMs);
  *received = urb->UrbControlDescriptorRequest.TransferBufferLength;
  return status;
}

// On success the context takes ownership of the descriptor. On failure the buffer is freed here
// and the context is left as it was.
NTSTATUS ReadDeviceDescriptor(AdapterContext* ctx, PURB urb) {
  auto* descriptor = static_cast<PUSB_DEVICE_DESCRIPTOR>(AllocateZeroed(sizeof(USB_DEVICE_DESCRIPTOR)));
  if (descriptor == nullptr) return STATUS_NO_MEMORY;
  ULONG received = 0;
  NTSTATUS status = GetDescriptor(ctx, urb, USB_DEVICE_DESCRIPTOR_TYPE, descriptor,
                                  sizeof(USB_DEVICE_DESCRIPTOR), &received);
  // A short answer or one of another type counts as a failure even though the transfer itself
  // succeeded.
  if (NT_SUCCESS(status) && (received < sizeof(USB_DEVICE_DESCRIPTOR) ||
                             descriptor->bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE)) {
    status = STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (!NT_SUCCESS(status)) {
    FreePool(descriptor);
    return status;
  }
  ctx->DeviceDescriptor = descriptor;
  return STATUS_SUCCESS;
}

// The whole configuration descriptor: its first 9 bytes tell wTotalLength, which the device
// controls and which is checked before it sizes anything.
NTSTATUS ReadConfigurationDescriptor(AdapterContext* ctx, PURB urb,
                                     PUSB_CONFIGURATION_DESCRIPTOR* result) {
  constexpr ULONG kHeadBuffer = 25;
  auto* head = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocateZeroed(kHeadBuffer));
  if (head == nullptr) return STATUS_NO_MEMORY;
  ULONG received = 0;
  NTSTATUS status = GetDescriptor(ctx, urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, head,
                                  sizeof(USB_CONFIGURATION_DESCRIPTOR), &received);
  // The fields are evaluated before the buffer is freed. It was zeroed at allocation, so they have
  // defined values even if the request failed, and the status is tested ahead of the validity
  // result.
  const ULONG total = head->wTotalLength;
  const bool headValid = received >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
                         head->bDescriptorType == USB_CONFIGURATION_DESCRIPTOR_TYPE &&
                         total >= sizeof(USB_CONFIGURATION_DESCRIPTOR) &&
                         total <= kMaxConfigurationLength;
  FreePool(head);
  if (!NT_SUCCESS(status)) return status;
  if (!headValid) return STATUS_DEVICE_CONFIGURATION_ERROR;

  // The second request asks for 16 bytes more than announced. With a total of 32 it asks for 48,
  // and the answer passes if its own length field is at least 9 and no larger than the bytes
  // received.
  const ULONG size = total + 16;
  auto* full = static_cast<PUSB_CONFIGURATION_DESCRIPTOR>(AllocateZeroed(size));
  if (full == nullptr) return STATUS_NO_MEMORY;
  status = GetDescriptor(ctx, urb, USB_CONFIGURATION_DESCRIPTOR_TYPE, full, size, &received);
  // The parser trusts the copy's own wTotalLength: it must lie within what arrived.
  if (NT_SUCCESS(status) &&
      (received > size || full->wTotalLength < sizeof(USB_CONFIGURATION_DESCRIPTOR) ||
       full->wTotalLength > received)) {
    status = STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (!NT_SUCCESS(status)) {
    FreePool(full);
    return status;
  }
  *result = full;
  return STATUS_SUCCESS;
}

// The -1 arguments match any interface, so the search returns the first one in the configuration.
NTSTATUS SelectFirstInterface(AdapterContext* ctx, PUSB_CONFIGURATION_DESCRIPTOR config) {
  PUSB_INTERFACE_DESCRIPTOR interface =
      USBD_ParseConfigurationDescriptorEx(config, config, -1, -1, -1, -1, -1);
  if (interface == nullptr) return STATUS_DEVICE_CONFIGURATION_ERROR;
  // The empty second entry terminates the list. Building the request fills in the first entry's
  // Interface, which then points into the request itself.
  USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
  PURB select = USBD_CreateConfigurationRequestEx(config, list);
  if (select == nullptr) return STATUS_NO_MEMORY;
  PUSBD_INTERFACE_INFORMATION info = list[0].Interface;
  // The transfer size is an input of the select request, so it has to be set before the request is
  // submitted.
  for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
    info->Pipes[i].MaximumTransferSize = kMaxPipeTransferSize;
  }
  NTSTATUS status = SubmitUrb(ctx, select, kUsbRequestTimeoutMs);
  // Later code indexes the pipes by NumberOfPipes, and the copy below is Length bytes long. A
  // length too small for that many pipes would let those accesses run past the copy.
  if (NT_SUCCESS(status) && info->Length < GET_USBD_INTERFACE_SIZE(info->NumberOfPipes)) {
    status = STATUS_DEVICE_CONFIGURATION_ERROR;
  }
  if (NT_SUCCESS(status)) {
    ctx->ConfigurationHandle = select->UrbSelectConfiguration.ConfigurationHandle;
    // The interface information lies inside the request freed below, so the context needs its own
    // copy. FreeUsbDescriptors releases it.
    auto* copy = static_cast<PUSBD_INTERFACE_INFORMATION>(AllocateZeroed(info->Length));
    if (copy == nullptr) {
      status = STATUS_NO_MEMORY;
    } else {
      RtlCopyMemory(copy, info, info->Length);
      ctx->InterfaceInfo = copy;
    }
  }
  // The request was allocated by the USB library, not with the driver's tag, so the local FreePool
  // must not be used on it.
  ExFreePool(select);
  return status;
}

}  // namespace

// Blocks until the IRP has completed, so the caller has to be at PASSIVE_LEVEL when the wait may
// last. The URB stays the caller's and can be reused or freed on return.
NTSTATUS SubmitUrb(AdapterContext* ctx, PURB urb, ULONG timeoutMs) {
  PDEVICE_OBJECT lower = ctx->LowerDeviceObject;
  if (lower == nullptr) return STATUS_UNSUCCESSFUL;
  PIRP irp = IoAllocateIrp(lower->StackSize, FALSE);
  if (irp == nullptr) return STATUS_UNSUCCESSFUL;

  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
  next->Parameters.Others.Argument1 = urb;
  IoSetCompletionRoutine(irp, SubmitUrbComplete, &done, TRUE, TRUE, TRUE);
  // A preset error, so that a lower driver completing the IRP without setting a status does not
  // make it look successful.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;

  NTSTATUS status = IoCallDriver(lower, irp);
  if (status == STATUS_PENDING) {
    // Timer and DPC of this call alone; KeCancelTimer returns only once the DPC cannot run.
    KTIMER timer;
    KDPC dpc;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, SubmitUrbTimeout, irp);
    LARGE_INTEGER due;
    // Milliseconds become a negative, relative time: 2000 ms gives -20,000,000 units.
    due.QuadPart = -static_cast<LONGLONG>(timeoutMs) * kUnitsPerMs;
    KeSetTimer(&timer, due, &dpc);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    KeCancelTimer(&timer);
  } else {
    // The completion routine also runs when the lower driver finishes at once, so the event is set
    // in this case too and no timer is needed.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  // The call's own return value may only say pending; the final result is in the IRP.
  status = irp->IoStatus.Status;
  IoFreeIrp(irp);

  if (!NT_SUCCESS(status)) return status;
  // The IRP can succeed while the URB reports an error, so both have to be good.
  if (USBD_ERROR(urb->UrbHeader.Status)) return STATUS_UNSUCCESSFUL;
  return status;
}

// The configuration descriptor is needed only for selecting the interface and is freed whatever
// the outcome. A device descriptor already stored stays in the context on a later failure, until
// FreeUsbDescriptors is called.
NTSTATUS ConfigureUsbDevice(AdapterContext* ctx) {
  auto urb = static_cast<PURB>(AllocateZeroed(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST)));
  if (urb == nullptr) return STATUS_NO_MEMORY;
  NTSTATUS status = ReadDeviceDescriptor(ctx, urb);
  PUSB_CONFIGURATION_DESCRIPTOR config = nullptr;
  if (NT_SUCCESS(status)) status = ReadConfigurationDescriptor(ctx, urb, &config);
  FreePool(urb);
  if (NT_SUCCESS(status)) status = SelectFirstInterface(ctx, config);
  FreePool(config);
  return status;
}

// Needs the interface information from ConfigureUsbDevice and fails without it.
NTSTATUS MapPipes(AdapterContext* ctx) {
  PUSBD_INTERFACE_INFORMATION info = ctx->InterfaceInfo;
  if (info == nullptr) return STATUS_UNSUCCESSFUL;
  // The slots take two OUT and two IN pipes and the pool four URBs; a device that offers more
  // is not the box.
  ULONG in = 0;
  ULONG out = 0;
  for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
    if (USB_ENDPOINT_DIRECTION_IN(info->Pipes[i].EndpointAddress)) {
      ++in;
    } else {
      ++out;
    }
  }
  // Checked before anything is stored, because the slot counters and the pool index below have no
  // bounds check of their own.
  if (info->NumberOfPipes > kPipeSlots || in > 2 || out > 2) {
    return STATUS_DEVICE_CONFIGURATION_ERROR;
  }

  ctx->HighSpeed = 0;
  // A pool from an earlier call is kept, so mapping again does not allocate a second one.
  if (ctx->UrbPool == nullptr) {
    ctx->UrbPool = static_cast<_URB_BULK_OR_INTERRUPT_TRANSFER*>(
        AllocateZeroed(kPipeSlots * sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER)));
    if (ctx->UrbPool == nullptr) return STATUS_NO_MEMORY;
  }
  // Pipes fill the slots of their direction in interface order. With OUT, IN, IN, OUT at indexes 0
  // to 3, PipeCommandOut gets 0, PipeDataIn gets 1, the slot after PipeDataIn gets 2 and the slot
  // after PipeCommandOut gets 3.
  signed char nextIn = PipeDataIn;
  signed char nextOut = PipeCommandOut;
  for (ULONG i = 0; i < info->NumberOfPipes; ++i) {
    const USBD_PIPE_INFORMATION& pipe = info->Pipes[i];
    if (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)) {
      ctx->PipeSlot[nextIn++] = static_cast<signed char>(i);
    } else {
      ctx->PipeSlot[nextOut++] = static_cast<signed char>(i);
    }
    // Bulk endpoints have 512-byte packets at high speed and at most 64 at full speed, so the
    // packet size of endpoint 6 tells the bus speed.
    if ((pipe.EndpointAddress & 0x0F) == 6 && pipe.MaximumPacketSize == 512) ctx->HighSpeed = 1;
    ctx->PipeUrb[i] = reinterpret_cast<PURB>(&ctx->UrbPool[i]);
    ctx->PipeUrbLength[i] = kBulkUrbLength;
  }
  return STATUS_SUCCESS;
}

// Takes an index into the interface's pipes, not a slot; callers translate through PipeSlot. The
// index is signed so that a negative one can be refused.
NTSTATUS BulkTransfer(AdapterContext* ctx, LONG pipeIndex, PVOID buffer, ULONG length,
                      ULONG* transferred) {
  *transferred = 0;
  PUSBD_INTERFACE_INFORMATION info = ctx->InterfaceInfo;
  if (info == nullptr) return STATUS_UNSUCCESSFUL;
  if (pipeIndex < 0 || static_cast<ULONG>(pipeIndex) >= info->NumberOfPipes) {
    return STATUS_INVALID_PARAMETER;
  }
  const USBD_PIPE_INFORMATION& pipe = info->Pipes[pipeIndex];
  if (pipe.PipeType != UsbdPipeTypeBulk && pipe.PipeType != UsbdPipeTypeInterrupt) {
    return STATUS_INVALID_PARAMETER;
  }
  if (pipe.PipeHandle == nullptr) return STATUS_UNSUCCESSFUL;
  if (static_cast<ULONG>(pipeIndex) >= kPipeSlots || ctx->PipeUrb[pipeIndex] == nullptr) {
    return STATUS_NO_MEMORY;
  }

  LARGE_INTEGER wait;
  wait.QuadPart = kTransferMutexWait;
  // The URB of a pipe is reused for each transfer, so it may be touched only while the mutex is
  // held. Anything but a successful wait, including the time-out, gives up without a transfer.
  if (KeWaitForSingleObject(&ctx->TransferMutex, Executive, KernelMode, FALSE, &wait) !=
      STATUS_SUCCESS) {
    return STATUS_UNSUCCESSFUL;
  }
  PURB urb = ctx->PipeUrb[pipeIndex];
  const ULONG flags =
      USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress) ? USBD_TRANSFER_DIRECTION_IN : 0;
  RtlZeroMemory(urb, ctx->PipeUrbLength[pipeIndex]);
  UsbBuildInterruptOrBulkTransferRequest(urb, static_cast<USHORT>(ctx->PipeUrbLength[pipeIndex]),
                                         pipe.PipeHandle, buffer, nullptr, length, flags,
                                         nullptr);
  const ULONG timeout =
      pipeIndex == ctx->PipeSlot[PipeDataIn] ? kDataInTimeoutMs : kUsbRequestTimeoutMs;
  NTSTATUS status = SubmitUrb(ctx, urb, timeout);
  // The URB's results are read before the mutex is released, since the next transfer on this pipe
  // clears them.
  const USBD_STATUS urbStatus = urb->UrbHeader.Status;
  // After these two errors the count is reported as 0. Other failures, such as a cancelled
  // transfer, keep the number of bytes moved, which ReadDataPipe relies on.
  if (!NT_SUCCESS(status) &&
      (urbStatus == USBD_STATUS_DEVICE_GONE || urbStatus == USBD_STATUS_XACT_ERROR)) {
    *transferred = 0;
  } else {
    *transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
  }
  KeReleaseMutex(&ctx->TransferMutex, FALSE);
  return status;
}

NTSTATUS WriteDataPipe(AdapterContext* ctx, PVOID buffer, ULONG length) {
  ULONG written = 0;
  NTSTATUS status = BulkTransfer(ctx, ctx->PipeSlot[PipeDataOut], buffer, length, &written);
  // A partial write is a failure, unlike a partial read: 512 bytes asked and 500 written gives
  // STATUS_UNSUCCESSFUL.
  if (NT_SUCCESS(status) && written < length) return STATUS_UNSUCCESSFUL;
  return status;
}

// If 4096 bytes came before the time-out, the result is success with 4096. With no bytes the
// transfer's own status is returned, so callers should look at the count as well.
NTSTATUS ReadDataPipe(AdapterContext* ctx, PVOID buffer, ULONG length, ULONG* transferred) {
  NTSTATUS status = BulkTransfer(ctx, ctx->PipeSlot[PipeDataIn], buffer, length, transferred);
  // A read cut short by its time-out still delivers what came.
  return *transferred != 0 ? STATUS_SUCCESS : status;
}

// The caller supplies a URB of at least kVendorUrbLength bytes and keeps it. The direction is
// fixed to OUT, so data only travels to the device.
NTSTATUS SendVendorRequest(AdapterContext* ctx, PURB urb, UCHAR request, USHORT value,
                           PVOID data, ULONG length) {
  RtlZeroMemory(urb, kVendorUrbLength);
  UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, kVendorUrbLength,
                        USBD_TRANSFER_DIRECTION_OUT, 0, request, value, 0, data, nullptr, length,
                        nullptr);
  return SubmitUrb(ctx, urb, kUsbRequestTimeoutMs);
}

// Sends request 0xB0 with value 15 and no data stage, using a temporary URB.
NTSTATUS SendVendorRequestB0(AdapterContext* ctx) {
  auto urb = static_cast<PURB>(AllocateZeroed(kVendorUrbLength));
  if (urb == nullptr) return STATUS_NO_MEMORY;
  NTSTATUS status = SendVendorRequest(ctx, urb, 0xB0, 15, nullptr, 0);
  FreePool(urb);
  return status;
}

// Clearing the pointers makes a second call harmless and causes MapPipes and BulkTransfer to fail
// early. No transfer may be running, as BulkTransfer reads the interface information throughout.
void FreeUsbDescriptors(AdapterContext* ctx) {
  FreePool(ctx->DeviceDescriptor);
  ctx->DeviceDescriptor = nullptr;
  FreePool(ctx->InterfaceInfo);
  ctx->InterfaceInfo = nullptr;
}

// The per-pipe pointers refer into the pool, so they are cleared with it. BulkTransfer then
// returns STATUS_NO_MEMORY until MapPipes has built a new pool.
void FreeUrbPool(AdapterContext* ctx) {
  FreePool(ctx->UrbPool);
  ctx->UrbPool = nullptr;
  for (ULONG i = 0; i < kPipeSlots; ++i) {
    ctx->PipeUrb[i] = nullptr;
    ctx->PipeUrbLength[i] = 0;
  }
}
