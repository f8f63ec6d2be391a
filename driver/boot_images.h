// The two boot images of the USB bridge. They differ only in the product id of the device
// descriptor that the box shows once it runs them, so that it keeps its product id.
#pragma once
#include <array>

#include "driver/boot_loader.h"

constexpr std::size_t kBootImageRecords = 222;  // 221 data records and the end record
constexpr USHORT kBootVendorId = 0x2F1A;

extern const std::array<HexRecord, kBootImageRecords> BootImage3070;
extern const std::array<HexRecord, kBootImageRecords> BootImage3071;

// 0x3071 gets its own image, every other product id the 0x3070 one.
HexImage BootImageForProduct(USHORT bareProductId);
