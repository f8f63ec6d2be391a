/*
 * Writes an image's records into the bridge's memory by vendor requests and then lets its 8051
 * run. LoadBootFirmware puts DownloadHexRecords between a hold and a release of the processor. The
 * download checks the lengths first, then passes over the records twice, split at
 * kInternalMemoryTop. One URB serves all requests of a call and is freed before it returns.
 */
#include "driver/boot_loader.h"

#include "driver/usb_transport.h"

namespace {

PURB AllocateVendorUrb() {
  auto urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, kVendorUrbLength, kDriverPoolTag));
  if (urb != nullptr) RtlZeroMemory(urb, kVendorUrbLength);
  return urb;
}

// The records before the end record (or all of them when it is missing).
HexImage DataRecords(HexImage image) {
  std::size_t n = 0;
  while (n < image.size() && image[n].Type == 0) ++n;
  // With 221 data records and an end record n is 221; an image that opens with another type gives
  // an empty span.
  return image.first(n);
}

// Only the low byte counts: 0x0110 gives 16.
ULONG RecordLength(const HexRecord& record) { return record.Length & 0xFF; }

// The length must already be checked against the 16 data bytes, or the request would reach past
// the stack copy.
NTSTATUS SendRecord(AdapterContext* ctx, PURB urb, UCHAR request, const HexRecord& record) {
  UCHAR data[sizeof(record.Data)];
  RtlCopyMemory(data, record.Data, sizeof(data));
  return SendVendorRequest(ctx, urb, request, record.Address, data, RecordLength(record));
}

}  // namespace

NTSTATUS ResetEzUsbCpu(AdapterContext* ctx, bool hold) {
  PURB urb = AllocateVendorUrb();
  if (urb == nullptr) return STATUS_NO_MEMORY;
  UCHAR value = hold ? 1 : 0;
  // Both generations' control register; only the FX2's answer counts.
  SendVendorRequest(ctx, urb, kVendorWriteInternal, kCpucsEzUsb, &value, 1);
  NTSTATUS status = SendVendorRequest(ctx, urb, kVendorWriteInternal, kCpucsFx2, &value, 1);
  ExFreePoolWithTag(urb, kDriverPoolTag);
  return status;
}

NTSTATUS DownloadHexRecords(AdapterContext* ctx, HexImage image) {
  PURB urb = AllocateVendorUrb();
  if (urb == nullptr) return STATUS_NO_MEMORY;
  const HexImage records = DataRecords(image);
  for (const HexRecord& record : records) {
    if (RecordLength(record) > sizeof(record.Data)) {
      DbgPrint("fenmora: boot image record at 0x%04X claims %u bytes\n", record.Address,
               RecordLength(record));
      ExFreePoolWithTag(urb, kDriverPoolTag);
      return STATUS_INVALID_PARAMETER;
    }
  }

  // This stays the result when the image holds no data record.
  NTSTATUS result = STATUS_UNSUCCESSFUL;
  // External memory first, while the processor may still run; then internal memory held.
  for (const HexRecord& record : records) {
    if (record.Address <= kInternalMemoryTop) continue;
    result = SendRecord(ctx, urb, kVendorWriteExternal, record);
    if (!NT_SUCCESS(result)) break;
  }
  // The processor must not execute internal memory while it is being overwritten.
  ResetEzUsbCpu(ctx, true);
  for (const HexRecord& record : records) {
    // The start address alone decides: 0x1B3F is sent here, 0x1B40 in the pass above.
    if (record.Address > kInternalMemoryTop) continue;
    result = SendRecord(ctx, urb, kVendorWriteInternal, record);
    if (!NT_SUCCESS(result)) break;
  }
  ExFreePoolWithTag(urb, kDriverPoolTag);
  return result;
}

NTSTATUS LoadBootFirmware(AdapterContext* ctx, HexImage image) {
  ResetEzUsbCpu(ctx, true);
  NTSTATUS status = DownloadHexRecords(ctx, image);
  ResetEzUsbCpu(ctx, false);
  return status;
}
