// The I2C tunnel: block layout and byte packing on the wire, piece splitting, argument limits
// and the rules for a read's reply.
#include <gtest/gtest.h>

#include <numeric>

#include "driver/i2c.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

class I2cTest : public ::testing::Test {
 protected:
  ChipRig rig;
};

// A block carries at most 76 data bytes, so 200 bytes split into 76, 76 and 48. The sub-address
// advances by the piece size: 0x10 + 76 = 0x5C, and 0x5C + 76 = 0xA8.
TEST_F(I2cTest, LongWriteGoesOutInPiecesThatContinueAtTheNextRegister) {
  std::vector<UCHAR> data(200);
  std::iota(data.begin(), data.end(), 1);
  const UCHAR sub = 0x10;
  ASSERT_EQ(I2cWrite(rig.ctx(), 0xB8, 1, &sub, 200, data.data()), STATUS_SUCCESS);

  auto blocks = rig.box->Commands();
  ASSERT_EQ(blocks.size(), 3u);
  const ULONG subs[] = {0x10, 0x5C, 0xA8};
  const ULONG counts[] = {76, 76, 48};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const CommandBlock& b = blocks[i];
    EXPECT_EQ(b.Code, CMD_I2C_WRITE);
    EXPECT_EQ(b.ResponseExpected, 0u);
    EXPECT_EQ(b.ArgCount, counts[i] + 5) << "length word: the piece rounded up to 4, plus 5";
    EXPECT_EQ(b.Args[0], 0xB8u);
    EXPECT_EQ(b.Args[1], 1u);
    EXPECT_EQ(b.Args[2], subs[i] << 24) << "the sub-address byte is the word's top byte";
    EXPECT_EQ(b.Args[3], 0u);
    EXPECT_EQ(b.Args[4], counts[i]);
  }
  // Data of the first piece: 1, 2, 3, 4 form the word 0x01020304.
  EXPECT_EQ(blocks[0].Args[5], 0x01020304u);
  // The last piece's 48 bytes fill 12 words; nothing of the previous piece stays behind.
  EXPECT_EQ(blocks[2].Args[5 + 11], 0xC5C6C7C8u);
  EXPECT_EQ(blocks[2].Args[5 + 12], 0u);
  // The ends of the run as the box decoded them: the first byte at 0x10 and the last at 0xA8 + 47
  // = 0xD7, which holds 200.
  EXPECT_EQ(rig.box->Reg(0xB8, 0x10), 1);
  EXPECT_EQ(rig.box->Reg(0xB8, 0xD7), 200);
}

// Five data bytes round up to 8, which gives the length word 8 + 5 = 13. The fifth byte takes the
// top of the second word and the three bytes below it are zero, as is the unused fourth
// sub-address byte.
TEST_F(I2cTest, PartialGroupIsZeroFilledAndLengthWordRoundsUp) {
  const UCHAR sub[3] = {0xAA, 0xBB, 0xCC};
  const UCHAR data[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
  ASSERT_EQ(I2cWrite(rig.ctx(), 0x42, 3, sub, 5, data), STATUS_SUCCESS);
  auto blocks = rig.box->Commands();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].ArgCount, 8u + 5);
  EXPECT_EQ(blocks[0].Args[1], 3u);
  EXPECT_EQ(blocks[0].Args[2], 0xAABBCC00u);
  EXPECT_EQ(blocks[0].Args[5], 0x11223344u);
  EXPECT_EQ(blocks[0].Args[6], 0x55000000u);
}

// The limits differ by direction: a write refuses 5 sub-address bytes, while a read takes more
// than 4 and refuses 9. A read of 77 bytes exceeds what one block holds and is refused, not split.
// A write of zero or negative length counts as success with nothing to do.
TEST_F(I2cTest, ArgumentLimitsRefuseBeforeAnythingIsSent) {
  UCHAR sub[9] = {};
  UCHAR buffer[80] = {};
  EXPECT_EQ(I2cWrite(rig.ctx(), 0xB8, 5, sub, 1, buffer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(rig.ctx(), 0xB8, 9, sub, 1, buffer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(I2cRead(rig.ctx(), 0xB8, 1, sub, 77, buffer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(I2cWrite(rig.ctx(), 0xB8, 1, sub, 0, buffer), STATUS_SUCCESS);
  EXPECT_EQ(I2cWrite(rig.ctx(), 0xB8, 1, sub, -3, buffer), STATUS_SUCCESS);
  EXPECT_TRUE(rig.box->Commands().empty());
}

// Six bytes span two reply words, so both a full and a partial group are unpacked. A read's length
// word covers the sub-address and not the requested data: 1 byte rounds up to 4, plus 3, gives 7.
TEST_F(I2cTest, ReadBlockLayoutAndUnpackedReply) {
  auto& chip = rig.box->Chip(0xB8);
  for (int i = 0; i < 6; ++i) chip[0x80 + i] = static_cast<UCHAR>(0xA0 + i);
  const UCHAR sub = 0x80;
  UCHAR buffer[6] = {};
  ASSERT_EQ(I2cRead(rig.ctx(), 0xB8, 1, &sub, 6, buffer), STATUS_SUCCESS);
  auto blocks = rig.box->Commands();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Code, CMD_I2C_READ);
  EXPECT_EQ(blocks[0].ResponseExpected, 1u);
  EXPECT_EQ(blocks[0].ArgCount, 4u + 3);
  EXPECT_EQ(blocks[0].Args[2], 0x80000000u);
  EXPECT_EQ(blocks[0].Args[4], 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(buffer[i], 0xA0 + i);

  // Five sub-address bytes need a second word: the length word becomes 8 + 3 = 11 and the fifth
  // byte stands at the top of Args[3].
  const UCHAR longSub[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(I2cRead(rig.ctx(), 0xB8, 5, longSub, 1, buffer), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Commands().back().ArgCount, 8u + 3);
  EXPECT_EQ(rig.box->Commands().back().Args[3], 0x05000000u);
}

// One way to spoil a reply that is otherwise valid, so a case fails for the named reason alone.
struct BadReply {
  const char* name;
  std::function<void(CommandBlock&)> edit;
};

TEST_F(I2cTest, BadRepliesFailAndLeaveTheBufferAlone) {
  const BadReply cases[] = {
      {"another device", [](CommandBlock& r) { r.Args[0] = 0x42; }},
      {"another code", [](CommandBlock& r) { r.Code = CMD_I2C_WRITE; }},
      {"short count", [](CommandBlock& r) { r.Args[4] = 2; }},
      {"negative count", [](CommandBlock& r) { r.Args[4] = 0xFFFFFFFF; }},
      {"failure bits", [](CommandBlock& r) { r.Code |= 0x80000000; }},
  };
  // The chip holds 0x55 and the buffer is filled with 0xEE, so data copied before the reply was
  // checked would be visible.
  rig.box->Chip(0xB8)[0x10] = 0x55;
  for (const BadReply& c : cases) {
    SCOPED_TRACE(c.name);
    rig.box->editReply = [&](const CommandBlock&, CommandBlock& reply) { c.edit(reply); };
    const UCHAR sub = 0x10;
    UCHAR buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(I2cRead(rig.ctx(), 0xB8, 1, &sub, 4, buffer), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(buffer[0], 0xEE);
  }
}

TEST_F(I2cTest, FailedPieceEndsTheWriteWithItsStatus) {
  int n = 0;
  // The hook counts blocks and refuses the second. The refused block is logged too, so two logged
  // commands mean that sending stopped there.
  rig.box->failWrite = [&](const CommandBlock&) { return ++n == 2; };
  std::vector<UCHAR> data(200, 7);
  const UCHAR sub = 0;
  EXPECT_FALSE(NT_SUCCESS(I2cWrite(rig.ctx(), 0xB8, 1, &sub, 200, data.data())));
  EXPECT_EQ(rig.box->Commands().size(), 2u) << "the third piece is not sent";
}

}  // namespace
}  // namespace chiptest
