// The boot-image builder: the record format and the boot program it wraps.
#include <gtest/gtest.h>

#include <cstddef>

#include "boxsim/hex_image.h"

namespace boxsim {
namespace {

// Checks that an image is cut into records at rising addresses and closed by an end record, and
// that a boot program carries a findable device descriptor. The asserts fix the byte layout at
// compile time; the tests then join record payloads back together and search the generated
// program.
static_assert(offsetof(HexRecord, Length) == 0);
static_assert(offsetof(HexRecord, Address) == 2);
static_assert(offsetof(HexRecord, Type) == 4);
static_assert(offsetof(HexRecord, Data) == 5);
static_assert(offsetof(HexRecord, Reserved) == 21);

TEST(HexImage, CutsTheImageInto16ByteRecordsAndEnds) {
  // 2569 is 160 * 16 + 9, so the last data record is a short one.
  std::vector<std::uint8_t> image(2569);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const auto records = BuildHexImage(image, 0x0000);
  ASSERT_EQ(records.size(), 161u + 1);
  std::vector<std::uint8_t> back;
  for (std::size_t i = 0; i + 1 < records.size(); ++i) {
    const HexRecord& r = records[i];
    EXPECT_EQ(r.Type, kHexData);
    EXPECT_EQ(r.Address, 16 * i);
    EXPECT_EQ(r.Reserved, 0);
    // Only Length bytes are taken, so the zero fill of the short record stays out of the
    // comparison.
    back.insert(back.end(), r.Data, r.Data + r.Length);
  }
  EXPECT_EQ(back, image);
  const HexRecord& last = records[160];
  EXPECT_EQ(last.Length, 9);
  EXPECT_EQ(last.Address, 0x0A00);
  for (int i = 9; i < 16; ++i) EXPECT_EQ(last.Data[i], 0) << i;
  const HexRecord& end = records.back();
  EXPECT_EQ(end.Type, kHexEnd);
  EXPECT_EQ(end.Length, 0);
  EXPECT_EQ(end.Address, 0);
}

TEST(HexImage, RecordsStartAtTheLoadAddress) {
  const auto records = BuildHexImage(std::vector<std::uint8_t>(20, 5), 0x1B38);
  // 20 bytes give a record of 16, one of 4 and the end record.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Address, 0x1B38);
  EXPECT_EQ(records[1].Address, 0x1B48);
  EXPECT_EQ(records[1].Length, 4);
}

TEST(HexImage, EmptyImageIsTheEndRecordAlone) {
  const auto records = BuildHexImage({});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].Type, kHexEnd);
}

TEST(BootProgram, CarriesItsDescriptorWhereAsked) {
  const auto program = MakeBootProgram(0x2F1A, 0x3070, 2569, 0x9F0);
  ASSERT_EQ(program.size(), 2569u);
  const auto found = FindDeviceDescriptor(program);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(VendorIdOf(*found), 0x2F1A);
  EXPECT_EQ(ProductIdOf(*found), 0x3070);
  // A USB device descriptor opens with its length, 18, and its type, 1.
  EXPECT_EQ(program[0x9F0], 18);
  EXPECT_EQ(program[0x9F1], 1);
  // Grows to hold a descriptor placed past the asked size.
  EXPECT_EQ(MakeBootProgram(1, 2, 10, 0x20).size(), 0x20u + 18);
}

}  // namespace
}  // namespace boxsim
