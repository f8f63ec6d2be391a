// Register access through the I2C property: reads and writes at a configured chip, the pieces
// of a long write, and the refusals (record, sizes, chip addresses).
#include <gtest/gtest.h>

#include <numeric>

#include "driver/private_props.h"
#include "tests/properties/property_rig.h"

namespace proptest {
namespace {

// Sends I2C register requests through a PropertyRig to simulated chips and checks the status, the
// returned bytes and the transfers that reached the box. Record builds the property buffer, which
// carries the chip address and sub-address, while the register contents travel in the separate
// data buffer. Tests seed or read the chip registers directly to compare both ends.
class I2cSetTest : public ::testing::Test {
 protected:
  PropertyRig rig;

  // An I2cRegisterProperty of `size` bytes (at least 40) with the sub-address bytes after it.
  static std::vector<UCHAR> Record(ULONG flags, ULONG address, std::vector<UCHAR> sub,
                                   ULONG size = sizeof(I2cRegisterProperty), ULONG reserved = 0) {
    // PropertyBuffer is given the size without the header, so the whole buffer comes to `size`
    // bytes.
    auto p = PropertyBuffer(PROPSETID_AvBoxI2c, KSPROPERTY_AVBOX_I2CREGISTER, flags,
                            size - sizeof(KSPROPERTY));
    PutU32(p, 24, reserved);
    PutU32(p, 28, address);
    PutU32(p, 32, static_cast<ULONG>(sub.size()));
    // Bytes that do not fit are dropped while the length at 32 keeps the full count, so a record
    // can claim more sub-address bytes than it holds.
    for (size_t i = 0; i < sub.size() && 36 + i < p.size(); ++i) p[36 + i] = sub[i];
    return p;
  }
};

TEST_F(I2cSetTest, ReadReturnsTheChipRegistersAtTheSubAddress) {
  rig.box().Chip(0xB8)[0x80] = 0x51;
  rig.box().Chip(0xB8)[0x81] = 0x50;
  auto property = Record(KSPROPERTY_TYPE_GET, 0xB8, {0x80});
  std::vector<UCHAR> data(2);
  const Answer a = rig.Request(true, property, data);
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.returned, 2u);
  EXPECT_EQ(data, (std::vector<UCHAR>{0x51, 0x50}));
}

TEST_F(I2cSetTest, LongSubAddressOfAReadComesFromBeyondTheRecord) {
  // Six bytes from offset 36 end at 42, past the 40-byte structure but inside this 44-byte buffer,
  // so the read is valid.
  auto property = Record(KSPROPERTY_TYPE_GET, 0xB8, {1, 2, 3, 4, 5, 6}, 44);
  std::vector<UCHAR> data(1);
  EXPECT_EQ(rig.Request(true, property, data).status, STATUS_SUCCESS);
  auto ops = rig.box().I2c();
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].sub, (std::vector<UCHAR>{1, 2, 3, 4, 5, 6}));
}

TEST_F(I2cSetTest, WriteOf200BytesGoesOutInThreePieces) {
  auto property = Record(KSPROPERTY_TYPE_SET, 0xB8, {0x10});
  std::vector<UCHAR> data(200);
  std::iota(data.begin(), data.end(), 1);
  const Answer a = rig.Request(false, property, data);
  EXPECT_EQ(a.status, STATUS_SUCCESS);
  EXPECT_EQ(a.returned, 200u);
  auto ops = rig.box().I2c();
  ASSERT_EQ(ops.size(), 3u);
  EXPECT_EQ(ops[0].data.size(), 76u);
  EXPECT_EQ(ops[1].data.size(), 76u);
  EXPECT_EQ(ops[2].data.size(), 48u);
  // Data byte i holds i + 1, so the last register proves that later pieces move the sub-address
  // on: the second starts at 0x10 + 76 = 0x5C, the third at 0xA8.
  EXPECT_EQ(rig.box().Reg(0xB8, 0x10), 1);
  EXPECT_EQ(rig.box().Reg(0xB8, 0x10 + 199), 200);
}

TEST_F(I2cSetTest, ConfiguredChipsAreReachable) {
  // 0x42 is reachable once SaaAddress holds it; the refusal cases below use it without this line.
  rig.ctx()->SaaAddress = 0x42;
  for (ULONG address : {0xB8u, 0x42u, 0x98u}) {
    SCOPED_TRACE(address);
    auto property = Record(KSPROPERTY_TYPE_SET, address, {0x01});
    std::vector<UCHAR> data{0x5A};
    EXPECT_EQ(rig.Request(false, property, data).status, STATUS_SUCCESS);
    EXPECT_EQ(rig.box().Reg(static_cast<UCHAR>(address), 0x01), 0x5A);
  }
}

TEST_F(I2cSetTest, RefusedRequestsSendNothing) {
  struct Case {
    const char* what;
    bool get;
    std::vector<UCHAR> property;
    ULONG dataSize;
  };
  // Several cases sit right beside a valid request. 0x1B8 cut to a byte would be the reachable
  // 0xB8, 77 is one more than a piece of 76, and the larger records hold their sub-address bytes
  // in full, so the count alone is refused.
  const Case cases[] = {
      {"reserved word set", true, Record(KSPROPERTY_TYPE_GET, 0xB8, {0}, 40, 1), 1},
      {"empty data buffer", false, Record(KSPROPERTY_TYPE_SET, 0xB8, {0}), 0},
      {"chip the driver does not drive", true, Record(KSPROPERTY_TYPE_GET, 0x20, {0}), 1},
      {"address above a byte", false, Record(KSPROPERTY_TYPE_SET, 0x1B8, {0}), 1},
      {"SAA7114 not found", true, Record(KSPROPERTY_TYPE_GET, 0x42, {0}), 1},
      {"five sub-address bytes on a write", false, Record(KSPROPERTY_TYPE_SET, 0xB8, {1, 2, 3, 4, 5}, 44), 1},
      {"nine sub-address bytes on a read", true, Record(KSPROPERTY_TYPE_GET, 0xB8, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 48), 1},
      {"sub-address past the property buffer", true, Record(KSPROPERTY_TYPE_GET, 0xB8, {1, 2, 3, 4, 5, 6}), 1},
      {"read of more than one piece", true, Record(KSPROPERTY_TYPE_GET, 0xB8, {0}), 77},
      {"write above the cap", false, Record(KSPROPERTY_TYPE_SET, 0xB8, {0}), kI2cPropertyMaxWrite + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<UCHAR> property = c.property;
    std::vector<UCHAR> data(c.dataSize, 0xEE);
    const Answer a = rig.Request(c.get, property, data);
    EXPECT_EQ(a.status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(data, std::vector<UCHAR>(c.dataSize, 0xEE));
    EXPECT_TRUE(rig.box().Commands().empty());
  }
}

TEST_F(I2cSetTest, ReplyForAnotherChipFailsTheRead) {
  // The reply names 0x42 though 0xB8 was asked, so its data must not reach the caller.
  rig.box().editReply = [](const CommandBlock&, CommandBlock& reply) { reply.Args[0] = 0x42; };
  auto property = Record(KSPROPERTY_TYPE_GET, 0xB8, {0x80});
  std::vector<UCHAR> data(2, 0xEE);
  const Answer a = rig.Request(true, property, data);
  EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(a.returned, 0u);
  EXPECT_EQ(data, std::vector<UCHAR>(2, 0xEE));
}

}  // namespace
}  // namespace proptest
