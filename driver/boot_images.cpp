#include "driver/boot_images.h"

namespace {

// Program memory 0x0000-0x0A08: reset jump, interrupt vectors, the routines from 0x0080, and
// the USB descriptor table at 0x0990.
constexpr USHORT kVectorsBase = 0x0003;
constexpr USHORT kVectorsLength = 0x007D;
constexpr USHORT kCodeBase = 0x0080;
constexpr USHORT kDescriptorBase = 0x0990;
constexpr USHORT kImageBytes = 0x0A09;

// Length of each routine from kCodeBase, in link order; each is a segment of records of its own.
constexpr USHORT kRoutineLengths[] = {
    36, 33, 19, 36, 35, 21, 35, 20, 24, 40, 26, 19, 19, 22, 40, 12, 22, 7,  26, 20, 16,
    34, 33, 39, 6,  35, 26, 9,  36, 18, 19, 10, 10, 37, 33, 9,  9,  22, 15, 20, 8,  34,
    23, 19, 37, 15, 20, 39, 25, 26, 27, 34, 33, 20, 11, 7,  34, 7,  34, 9,  11, 32, 15,
    10, 35, 13, 28, 40, 8,  16, 33, 14, 37, 18, 20, 18, 20, 15, 24, 11, 22, 36, 27, 7,
    34, 38, 6,  36, 36, 9,  25, 8,  8,  6,  23, 38, 35, 6,  9,  29, 26, 21, 7};

constexpr UCHAR Lo(USHORT v) { return static_cast<UCHAR>(v & 0xFF); }
constexpr UCHAR Hi(USHORT v) { return static_cast<UCHAR>(v >> 8); }

// Device descriptor, device qualifier, high-speed configuration (two bulk OUT, two bulk IN,
// 512-byte packets), the full-speed one (64-byte packets), and a terminating zero.
constexpr std::array<UCHAR, kImageBytes - kDescriptorBase> Descriptors(USHORT productId) {
  return {
      18, 1, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, Lo(kBootVendorId), Hi(kBootVendorId),
      Lo(productId), Hi(productId), 0x00, 0x01, 0, 0, 0, 1,
      10, 6, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 64, 1, 0,
      9, 2, 46, 0, 1, 1, 0, 0x80, 250,
      9, 4, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0,
      7, 5, 0x02, 2, 0x00, 0x02, 0, 7, 5, 0x04, 2, 0x00, 0x02, 0,
      7, 5, 0x86, 2, 0x00, 0x02, 0, 7, 5, 0x88, 2, 0x00, 0x02, 0,
      9, 7, 46, 0, 1, 1, 0, 0x80, 250,
      9, 4, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0,
      7, 5, 0x02, 2, 64, 0, 0, 7, 5, 0x04, 2, 64, 0, 0,
      7, 5, 0x86, 2, 64, 0, 0, 7, 5, 0x88, 2, 64, 0, 0,
      0};
}

constexpr std::array<UCHAR, kImageBytes> Memory(USHORT productId) {
  std::array<UCHAR, kImageBytes> m{};
  m[0] = 0x02;  // LJMP to the start-up routine
  m[1] = Hi(kCodeBase);
  m[2] = Lo(kCodeBase);
  for (USHORT a = kVectorsBase; a < kCodeBase; ++a) m[a] = (a - kVectorsBase) % 8 == 0 ? 0x32 : 0;
  // Routine bodies: a fixed pseudo-random sequence, each routine ending in RET.
  ULONG seed = 0x8051F2u;
  USHORT at = kCodeBase;
  for (USHORT length : kRoutineLengths) {
    for (USHORT i = 0; i < length; ++i, ++at) {
      seed = seed * 1103515245u + 12345u;
      UCHAR b = static_cast<UCHAR>(seed >> 16);
      // Only the descriptor table may hold a descriptor header.
      if (b == 0x01 && m[at - 1] == 0x12) b = 0x02;
      m[at] = i + 1 == length ? 0x22 : b;
    }
  }
  const auto table = Descriptors(productId);
  for (USHORT i = 0; i < table.size(); ++i) m[kDescriptorBase + i] = table[i];
  return m;
}

constexpr std::array<HexRecord, kBootImageRecords> MakeImage(USHORT productId) {
  const auto memory = Memory(productId);
  std::array<HexRecord, kBootImageRecords> image{};
  std::size_t n = 0;
  auto segment = [&](USHORT base, USHORT length) {
    for (USHORT off = 0; off < length; off += 16) {
      HexRecord& r = image[n++];
      r.Length = length - off < 16 ? length - off : 16;
      r.Address = base + off;
      for (USHORT i = 0; i < r.Length; ++i) r.Data[i] = memory[r.Address + i];
    }
  };
  segment(0, kVectorsBase);
  segment(kVectorsBase, kVectorsLength);
  USHORT at = kCodeBase;
  for (USHORT length : kRoutineLengths) {
    segment(at, length);
    at += length;
  }
  segment(kDescriptorBase, kImageBytes - kDescriptorBase);
  image[n].Type = 1;  // end record: length 0, address 0
  return image;
}

constexpr bool ImageIsComplete(const std::array<HexRecord, kBootImageRecords>& image) {
  ULONG bytes = 0;
  ULONG next = 0;
  for (std::size_t i = 0; i + 1 < image.size(); ++i) {
    if (image[i].Type != 0 || image[i].Address != next || image[i].Length == 0) return false;
    bytes += image[i].Length;
    next += image[i].Length;
  }
  const HexRecord& end = image.back();
  return bytes == kImageBytes && end.Type == 1 && end.Length == 0 && end.Address == 0;
}

}  // namespace

constexpr std::array<HexRecord, kBootImageRecords> BootImage3070 = MakeImage(0x3070);
constexpr std::array<HexRecord, kBootImageRecords> BootImage3071 = MakeImage(0x3071);
static_assert(ImageIsComplete(BootImage3070) && ImageIsComplete(BootImage3071));

HexImage BootImageForProduct(USHORT bareProductId) {
  return bareProductId == 0x3071 ? HexImage(BootImage3071) : HexImage(BootImage3070);
}
