// The URB-building helpers. Like the platform's macros they set the fields they name and leave
// the rest of the URB as the caller prepared it.
#include "platform/usb/usb.h"

// Fills in a URB for three kinds of request: reading a descriptor, a vendor request, and a bulk or
// interrupt transfer. Each builder picks the union member for its request and stores the arguments
// there unchecked, so urb must point to memory that holds that member. Nothing is sent or
// allocated; the caller still has to submit the URB.
void UsbBuildGetDescriptorRequest(PURB urb, USHORT length, UCHAR descriptorType, UCHAR index,
                                  USHORT languageId, PVOID transferBuffer, PMDL mdl,
                                  ULONG transferBufferLength, PURB link) {
  auto& r = urb->UrbControlDescriptorRequest;
  r.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  r.Hdr.Length = length;
  // This member has no TransferFlags; Reserved0, in that position, keeps its old value.
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = mdl;
  r.TransferBuffer = transferBuffer;
  r.DescriptorType = descriptorType;
  r.Index = index;
  r.LanguageId = languageId;
  r.UrbLink = link;
}

void UsbBuildVendorRequest(PURB urb, USHORT function, USHORT length, ULONG transferFlags,
                           UCHAR reservedBits, UCHAR request, USHORT value, USHORT index,
                           PVOID transferBuffer, PMDL mdl, ULONG transferBufferLength,
                           PURB link) {
  auto& r = urb->UrbControlVendorClassRequest;
  // The caller chooses the function code, such as URB_FUNCTION_VENDOR_DEVICE; it is not checked
  // here.
  r.Hdr.Function = function;
  r.Hdr.Length = length;
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = mdl;
  r.TransferBuffer = transferBuffer;
  r.RequestTypeReservedBits = reservedBits;
  r.Request = request;
  r.Value = value;
  r.Index = index;
  r.TransferFlags = transferFlags;
  r.UrbLink = link;
}

void UsbBuildInterruptOrBulkTransferRequest(PURB urb, USHORT length, USBD_PIPE_HANDLE pipe,
                                            PVOID transferBuffer, PMDL mdl,
                                            ULONG transferBufferLength, ULONG transferFlags,
                                            PURB link) {
  auto& r = urb->UrbBulkOrInterruptTransfer;
  r.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  r.Hdr.Length = length;
  r.PipeHandle = pipe;
  // The transfer overwrites this with the bytes moved, so set it again before reusing the URB.
  r.TransferBufferLength = transferBufferLength;
  r.TransferBufferMDL = mdl;
  r.TransferBuffer = transferBuffer;
  r.TransferFlags = transferFlags;
  r.UrbLink = link;
}
