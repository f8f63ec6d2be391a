// The client side of the bus in the way the box's driver uses it: an IRP of its own with a
// completion routine that stops the I/O manager, a timer whose DPC cancels the IRP when the
// request takes too long, and the configuration read and selection.
#pragma once
#include <vector>

#include "platform/usb/usb.h"

namespace client {

class UrbRequest {
 public:
  UrbRequest(PDEVICE_OBJECT pdo, PURB urb) : pdo_(pdo) {
    KeInitializeEvent(&done_, NotificationEvent, FALSE);
    irp_ = IoAllocateIrp(pdo->StackSize, FALSE);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp_);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine(irp_, &OnDone, &done_, TRUE, TRUE, TRUE);
  }
  ~UrbRequest() { IoFreeIrp(irp_); }
  UrbRequest(const UrbRequest&) = delete;
  UrbRequest& operator=(const UrbRequest&) = delete;

  NTSTATUS Send() { return sent_ = IoCallDriver(pdo_, irp_); }
  // The final status; with `cancelAfterMs` a timer DPC cancels the IRP if it is still pending
  // by then, and the timer is disarmed before the IRP can go.
  NTSTATUS Wait(LONG cancelAfterMs = 0) {
    if (sent_ != STATUS_PENDING) return sent_;
    KTIMER timer;
    KDPC dpc;
    if (cancelAfterMs) {
      KeInitializeTimer(&timer);
      KeInitializeDpc(&dpc, &CancelDpc, irp_);
      LARGE_INTEGER due;
      due.QuadPart = -10'000LL * cancelAfterMs;
      KeSetTimer(&timer, due, &dpc);
    }
    KeWaitForSingleObject(&done_, Executive, KernelMode, FALSE, nullptr);
    if (cancelAfterMs) KeCancelTimer(&timer);
    return irp_->IoStatus.Status;
  }
  NTSTATUS Run(LONG cancelAfterMs = 0) {
    Send();
    return Wait(cancelAfterMs);
  }
  PIRP irp() const { return irp_; }

 private:
  static NTSTATUS OnDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
  }
  static void CancelDpc(PKDPC, PVOID context, PVOID, PVOID) {
    IoCancelIrp(static_cast<PIRP>(context));
  }

  PDEVICE_OBJECT pdo_;
  PIRP irp_;
  KEVENT done_;
  NTSTATUS sent_ = STATUS_PENDING;
};

inline NTSTATUS Submit(PDEVICE_OBJECT pdo, URB& urb, LONG cancelAfterMs = 0) {
  UrbRequest r(pdo, &urb);
  return r.Run(cancelAfterMs);
}

// Reads a descriptor into `out` (resized to the bytes that came).
inline NTSTATUS ReadDescriptor(PDEVICE_OBJECT pdo, UCHAR type, UCHAR index, ULONG length,
                               std::vector<UCHAR>* out, URB* urbOut = nullptr) {
  URB urb{};
  out->assign(length, 0xEE);
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST), type, index, 0,
                               out->data(), nullptr, length, nullptr);
  NTSTATUS s = Submit(pdo, urb);
  out->resize(urb.UrbControlDescriptorRequest.TransferBufferLength);
  if (urbOut) *urbOut = urb;
  return s;
}

inline URB BulkUrb(USBD_PIPE_HANDLE pipe, void* buffer, ULONG length, bool in) {
  URB urb{};
  UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                         buffer, nullptr, length,
                                         in ? USBD_TRANSFER_DIRECTION_IN : 0, nullptr);
  return urb;
}

inline URB VendorUrb(UCHAR request, USHORT value, void* buffer = nullptr, ULONG length = 0) {
  URB urb{};
  UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                        sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, request, value, 0,
                        buffer, nullptr, length, nullptr);
  return urb;
}

}  // namespace client
