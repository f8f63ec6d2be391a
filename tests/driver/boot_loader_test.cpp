// The boot images and their download through the bridge's vendor requests.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/boot_images.h"
#include "driver/boot_loader.h"
#include "driver/usb_transport.h"
#include "platform/kernel/test.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

// Downloads boot images to a fake USB device and checks the vendor requests it logged. An image is
// a run of records, each with an address and up to 16 bytes, closed by a record of type 1.
// LoadBootFirmware holds the processor by writing 1 to 7F92 and E600, has the records downloaded,
// and releases it by writing 0 to both. DownloadHexRecords itself makes two passes: records from
// 1B40 up go out first with request A3, then the processor is held again and the rest follow with
// A0.
HexRecord Data(USHORT address, std::vector<UCHAR> bytes) {
  HexRecord r{};
  r.Length = static_cast<USHORT>(bytes.size());
  r.Address = address;
  std::memcpy(r.Data, bytes.data(), std::min<std::size_t>(bytes.size(), 16));
  return r;
}
HexRecord End() {
  HexRecord r{};
  r.Type = 1;
  return r;
}

// The image's bytes laid into memory.
std::vector<UCHAR> Memory(HexImage image) {
  // One byte for each 16-bit address; places that no record covers stay 0, so two images can be
  // compared whole.
  std::vector<UCHAR> m(0x10000);
  for (const HexRecord& r : image) {
    if (r.Type != 0) break;
    std::memcpy(&m[r.Address], r.Data, r.Length);
  }
  return m;
}

TEST(BootImages, HoldTheProgramAndADescriptorWithEachProductId) {
  for (auto [image, product] : {std::pair{&BootImage3070, 0x3070}, std::pair{&BootImage3071, 0x3071}}) {
    ULONG bytes = 0;
    int data = 0;
    USHORT top = 0;
    for (const HexRecord& r : *image) {
      if (r.Type != 0) break;
      ++data;
      bytes += r.Length;
      EXPECT_GE(r.Length, 1);
      EXPECT_LE(r.Length, 16);
      // Address of the record's last byte. The highest is 0x0A08 = 2568, and 2569 bytes in all are
      // just enough to fill 0 to 2568 once.
      top = std::max<USHORT>(top, r.Address + r.Length - 1);
    }
    EXPECT_EQ(data, 221);
    EXPECT_EQ(bytes, 2569u);
    EXPECT_EQ(top, 0x0A08);
    EXPECT_EQ(image->back().Type, 1);
    EXPECT_EQ(image->back().Length, 0);
    // One device descriptor, with the vendor and the product of the image.
    auto m = Memory(*image);
    int found = 0;
    // A USB device descriptor is 18 bytes long and of type 1, which its first two bytes state. The
    // bound keeps all 18 inside the image, which ends before 0x0A09. Vendor and product follow at
    // offsets 8 and 10, low byte first.
    for (std::size_t at = 0; at + 18 <= 0x0A09; ++at) {
      if (m[at] == 18 && m[at + 1] == 1) {
        ++found;
        EXPECT_EQ(m[at + 8] | m[at + 9] << 8, 0x2F1A);
        EXPECT_EQ(m[at + 10] | m[at + 11] << 8, product);
      }
    }
    EXPECT_EQ(found, 1);
  }
  // Identical but for the product id.
  auto a = Memory(BootImage3070), b = Memory(BootImage3071);
  int differing = 0;
  for (std::size_t i = 0; i < a.size(); ++i) differing += a[i] != b[i];
  // 0x3070 and 0x3071 differ in their low byte alone, so one byte of memory may differ.
  EXPECT_EQ(differing, 1);
  EXPECT_EQ(BootImageForProduct(0x3071).data(), BootImage3071.data());
  EXPECT_EQ(BootImageForProduct(0x3070).data(), BootImage3070.data());
  // An unknown product id falls back to the 3070 image.
  EXPECT_EQ(BootImageForProduct(0x1234).data(), BootImage3070.data());
}

class BootLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AttachUsb(adapter.ctx, usb);
    // Taken after AttachUsb, so its allocations belong to the baseline. TearDown then requires the
    // loader to have freed its pool memory, in the failing tests too.
    baseline_ = plat::test::kernel::PoolAllocations(kDriverPoolTag);
  }
  void TearDown() override {
    EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), baseline_);
  }
  // The log as "request:address=bytes".
  std::vector<std::string> Log() {
    std::vector<std::string> out;
    for (const VendorRequest& v : usb.VendorLog()) {
      char text[32];
      std::snprintf(text, sizeof(text), "%02X:%04X", v.request, v.value);
      std::string s = text;
      // A single byte is logged by its decimal value, longer data only by its size.
      if (v.data.size() == 1) s += "=" + std::to_string(v.data[0]);
      else s += "/" + std::to_string(v.data.size());
      out.push_back(s);
    }
    return out;
  }
  std::size_t baseline_ = 0;
  TestAdapter adapter;
  FakeUsbDevice usb;
};

TEST_F(BootLoaderTest, BuiltInImageGoesToInternalMemoryWithTheProcessorHeld) {
  ASSERT_EQ(LoadBootFirmware(adapter.ctx, BootImage3071), STATUS_SUCCESS);
  auto log = Log();
  // Two holding requests, two more between the passes, 221 records and two releasing ones make
  // 227. The records are therefore entries 4 to 224 and the release is 225 and 226.
  ASSERT_EQ(log.size(), 2u + 2u + 221u + 2u);
  EXPECT_EQ(log[0], "A0:7F92=1");
  EXPECT_EQ(log[1], "A0:E600=1");
  EXPECT_EQ(log[2], "A0:7F92=1");
  EXPECT_EQ(log[3], "A0:E600=1");
  EXPECT_EQ(log[225], "A0:7F92=0");
  EXPECT_EQ(log[226], "A0:E600=0");
  auto requests = usb.VendorLog();
  std::vector<UCHAR> memory(0x10000);
  for (int i = 4; i < 225; ++i) {
    const VendorRequest& v = requests[i];
    EXPECT_EQ(v.request, 0xA0);
    EXPECT_EQ(v.index, 0);
    EXPECT_EQ(v.flags, USBD_TRANSFER_DIRECTION_OUT);
    std::memcpy(&memory[v.value], v.data.data(), v.data.size());
  }
  EXPECT_EQ(memory, Memory(BootImage3071));
}

TEST_F(BootLoaderTest, RecordsAboveInternalMemoryGoFirstWithA3) {
  // The start address alone picks the pass: three bytes at 0x1B3F reach past 0x1B40 but still go
  // out with A0. The record behind End() is not sent.
  const HexRecord image[] = {Data(0x0000, {1, 2}), Data(0x1B40, {3}), Data(0x1B3F, {4, 5, 6}),
                             Data(0x4000, {7}), End(), Data(0x2000, {9})};
  ASSERT_EQ(DownloadHexRecords(adapter.ctx, image), STATUS_SUCCESS);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A3:1B40=3", "A3:4000=7", "A0:7F92=1", "A0:E600=1",
                                            "A0:0000/2", "A0:1B3F/3"}));
}

TEST_F(BootLoaderTest, ImageWithOnlyAnEndRecordSendsNothingButHoldAndRelease) {
  const HexRecord image[] = {End()};
  EXPECT_EQ(LoadBootFirmware(adapter.ctx, image), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(Log(), (std::vector<std::string>{"A0:7F92=1", "A0:E600=1", "A0:7F92=1", "A0:E600=1",
                                            "A0:7F92=0", "A0:E600=0"}));
}

TEST_F(BootLoaderTest, ImageWithoutEndRecordStopsAtItsLastRecord) {
  const HexRecord image[] = {Data(0x0010, {1}), Data(0x0020, {2, 3})};
  EXPECT_EQ(DownloadHexRecords(adapter.ctx, HexImage(image, 2)), STATUS_SUCCESS);
  // Two holding requests and the two records; this call does not release the processor, which
  // LoadBootFirmware does.
  EXPECT_EQ(Log().size(), 4u);
  EXPECT_EQ(DownloadHexRecords(adapter.ctx, HexImage()), STATUS_UNSUCCESSFUL);
}

TEST_F(BootLoaderTest, RecordClaimingMoreThan16BytesRejectsTheImage) {
  HexRecord image[] = {Data(0x0000, {1}), Data(0x0010, {2}), End()};
  // 0x11 is 17 bytes, one too many. The good first record is held back as well, so the lengths are
  // checked before the first pass sends anything.
  image[1].Length = 0x0011;
  EXPECT_EQ(LoadBootFirmware(adapter.ctx, image), STATUS_INVALID_PARAMETER);
  // Nothing of the image went out; the processor is held and released as always.
  EXPECT_EQ(Log(), (std::vector<std::string>{"A0:7F92=1", "A0:E600=1", "A0:7F92=0", "A0:E600=0"}));
  // Only the low byte counts: 0x0110 is 16 bytes.
  image[1].Length = 0x0110;
  EXPECT_EQ(DownloadHexRecords(adapter.ctx, image), STATUS_SUCCESS);
}

TEST_F(BootLoaderTest, FailingRequestEndsThePassAndTheProcessorIsStillReleased) {
  // Request 4 + 10 is the eleventh record of the second pass.
  usb.vendorAnswer = [](const VendorRequest&, int n) {
    BulkAction a;
    // Requests are numbered from 0 and the records start at 4, so number 14 is the eleventh. The
    // failed request is logged too, which puts the release at 15 and 16.
    if (n == 2 + 2 + 10) a.status = USBD_STATUS_STALL_PID;
    return a;
  };
  EXPECT_EQ(LoadBootFirmware(adapter.ctx, BootImage3070), STATUS_UNSUCCESSFUL);
  auto log = Log();
  ASSERT_EQ(log.size(), 2u + 2u + 11u + 2u);
  EXPECT_EQ(log[15], "A0:7F92=0");
  EXPECT_EQ(log[16], "A0:E600=0");
}

}  // namespace
}  // namespace drvtest
