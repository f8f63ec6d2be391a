// Download of the boot program into the USB bridge's 8051 while it still runs bare.
#pragma once
#include <cstddef>
#include <span>

#include "driver/adapter.h"

// One record of an image in Intel hexadecimal object format.
struct HexRecord {
  USHORT Length;  // data bytes, 1 to 16 (low byte)
  USHORT Address;
  UCHAR Type;     // 0 data; anything else ends the image
  UCHAR Data[16];
  UCHAR Reserved;
};
static_assert(sizeof(HexRecord) == 22);
static_assert(offsetof(HexRecord, Type) == 4 && offsetof(HexRecord, Data) == 5);

using HexImage = std::span<const HexRecord>;

constexpr UCHAR kVendorWriteInternal = 0xA0;
constexpr UCHAR kVendorWriteExternal = 0xA3;
constexpr USHORT kCpucsFx2 = 0xE600;
constexpr USHORT kCpucsEzUsb = 0x7F92;
constexpr USHORT kInternalMemoryTop = 0x1B3F;

NTSTATUS ResetEzUsbCpu(AdapterContext* ctx, bool hold);
NTSTATUS DownloadHexRecords(AdapterContext* ctx, HexImage image);
NTSTATUS LoadBootFirmware(AdapterContext* ctx, HexImage image);
