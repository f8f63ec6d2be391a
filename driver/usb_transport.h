// The driver's use of the USB stack: configuration of the box, the pipe map, synchronous URB
// submission with a time-out, bulk transfers and vendor requests.
#pragma once
#include "driver/adapter.h"

constexpr ULONG kUsbRequestTimeoutMs = 5000;
constexpr ULONG kDataInTimeoutMs = 1000;
constexpr ULONG kMaxPipeTransferSize = 0x100000;
// Larger configuration descriptors are refused: the box's is 46 bytes.
constexpr ULONG kMaxConfigurationLength = 4096;
constexpr ULONG kBulkUrbLength = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
constexpr ULONG kVendorUrbLength = sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);

NTSTATUS ConfigureUsbDevice(AdapterContext* ctx);
NTSTATUS MapPipes(AdapterContext* ctx);
NTSTATUS SubmitUrb(AdapterContext* ctx, PURB urb, ULONG timeoutMs);
NTSTATUS BulkTransfer(AdapterContext* ctx, LONG pipeIndex, PVOID buffer, ULONG length,
                      ULONG* transferred);
NTSTATUS WriteDataPipe(AdapterContext* ctx, PVOID buffer, ULONG length);
NTSTATUS ReadDataPipe(AdapterContext* ctx, PVOID buffer, ULONG length, ULONG* transferred);
// Host-to-device vendor request on `urb` (kVendorUrbLength bytes, rebuilt here), 5000 ms.
NTSTATUS SendVendorRequest(AdapterContext* ctx, PURB urb, UCHAR request, USHORT value,
                           PVOID data, ULONG length);
NTSTATUS SendVendorRequestB0(AdapterContext* ctx);
void FreeUsbDescriptors(AdapterContext* ctx);
void FreeUrbPool(AdapterContext* ctx);
