// The command channel: framing in every byte order, the failure rule, the two commands the
// box answers in this stage, and the response faults.
#include <gtest/gtest.h>

#include "boxsim/command_codes.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

// One byte order and the literal magic it must give on the wire. Keeping the literal here pins the
// order itself, so a mistake shared by the block helper and the box cannot pass by cancelling out.
struct SwapCase {
  int swap;
  const char* magic;  // the first four bytes on the wire
};

// gtest prints a parameter through this operator, so a failing case names its swap and magic
// instead of dumping raw bytes.
std::ostream& operator<<(std::ostream& os, const SwapCase& c) {
  return os << "swap " << c.swap << " " << c.magic;
}

class Framing : public ::testing::TestWithParam<SwapCase> {};

// Sends one block and checks it from both ends: the raw response as the host receives it, then the
// block as the box decoded it.
TEST_P(Framing, BlockAndResponseTravelInTheChosenByteOrder) {
  const SwapCase c = GetParam();
  Config config;
  config.swap = static_cast<SwapMode>(c.swap);
  // Words made of differing bytes, such as 0xA1B2C3D4, so that a wrong order changes the value and
  // cannot go unnoticed.
  config.deviceInfo = {1020304, 0xA1B2C3D4, 0x00010002, 0xFFFF0000};
  RunningBox r(config);
  ASSERT_TRUE(r.ok);

  const auto block = CommandBlock(CMD_DEVICE_INFO, true, {0x11223344}, c.swap);
  ASSERT_EQ(std::string(block.begin(), block.begin() + 4), c.magic);
  r.Send(block);
  auto in = r.Read();
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_SUCCESS);
  ASSERT_EQ(in->actual(), 128u);
  auto wire = in->received();
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 4), c.magic);

  Response resp{wire};
  // Puts the bytes back into the order the Response accessors read. The raw magic has to be
  // compared on the wire bytes, before this conversion.
  WireOrder(resp.bytes, c.swap);
  EXPECT_EQ(resp.code(), CMD_DEVICE_INFO);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(resp.result(i), config.deviceInfo[i]) << i;

  const auto seen = r.box->commands();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].block.magicValid);
  EXPECT_TRUE(seen[0].block.checksumValid);
  EXPECT_EQ(seen[0].block.code(), CMD_DEVICE_INFO);
  EXPECT_EQ(seen[0].block.argCount(), 1u);
  EXPECT_EQ(seen[0].block.arg(0), 0x11223344u);
  EXPECT_TRUE(seen[0].answered);
  EXPECT_EQ(r.box->badBlocks(), 0u);
}

// Taking CNMD as mode 0, mode 1 swaps the bytes of each pair (NCDM), mode 2 reverses the whole
// word (DMNC) and mode 3 exchanges the two halves (MDCN).
INSTANTIATE_TEST_SUITE_P(SwapModes, Framing,
                         ::testing::Values(SwapCase{0, "CNMD"}, SwapCase{1, "NCDM"},
                                           SwapCase{2, "DMNC"}, SwapCase{3, "MDCN"}));

// A block with one thing wrong, and what the box's decoder must report about it. Magic, checksum
// and length are judged separately, so each case shows which checks still pass.
struct BadBlock {
  const char* name;
  int boxSwap;
  int hostSwap;
  std::size_t flipAt;  // byte damaged after assembly (none when past the block)
  std::size_t length;
  bool magicValid;
  bool checksumValid;
};

std::ostream& operator<<(std::ostream& os, const BadBlock& c) { return os << c.name; }

class BadFraming : public ::testing::TestWithParam<BadBlock> {};

TEST_P(BadFraming, IsAnsweredAsFailedWithoutRunningAndCounted) {
  const BadBlock c = GetParam();
  Config config;
  config.swap = static_cast<SwapMode>(c.boxSwap);
  RunningBox r(config);
  ASSERT_TRUE(r.ok);
  auto block = CommandBlock(CMD_DEVICE_INFO, true, {5, 6}, c.hostSwap);
  // The damage comes after CommandBlock has computed the checksum, so the sum in the block no
  // longer matches a changed byte it covers.
  if (c.flipAt < block.size()) block[c.flipAt] ^= 0x40;
  block.resize(c.length, 0);
  // The answer is decoded with the box's setting, not the host's, because the box replies in its
  // own order even to a block it could not read.
  const Response resp = r.Exchange(block, c.boxSwap);
  EXPECT_TRUE(resp.failed());
  EXPECT_NE(resp.code() & kFailFraming, 0u);
  // A handler that ran would have put the first device info word here, which is 1020304 by
  // default, so zero is conclusive.
  EXPECT_EQ(resp.result(0), 0u);  // the handler did not run
  const auto seen = r.box->commands();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].block.magicValid, c.magicValid);
  EXPECT_EQ(seen[0].block.checksumValid, c.checksumValid);
  EXPECT_EQ(seen[0].block.lengthValid, c.length == 128);
  // Counted per block, not per failed check: OtherByteOrder fails both magic and checksum and
  // still counts once.
  EXPECT_EQ(r.box->badBlocks(), 1u);
}

// A flipAt of 999 lies past the 128 bytes and damages nothing. DamagedMagic keeps a valid checksum
// because byte 2 is outside the sum, while byte 127 shows that the sum reaches the end of the
// block. ShortBlock passes both checks and is refused for its length of 64 alone.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BadFraming,
    ::testing::Values(
        // The box decodes with its own setting: a host with another one sends a bad magic.
        BadBlock{"OtherByteOrder", 0, 2, 999, 128, false, false},
        BadBlock{"DamagedMagic", 1, 1, 2, 128, false, true},
        BadBlock{"DamagedArgument", 0, 0, 40, 128, true, false},
        BadBlock{"DamagedLastWord", 3, 3, 127, 128, true, false},
        BadBlock{"DamagedChecksum", 2, 2, 25, 128, true, false},
        BadBlock{"ShortBlock", 0, 0, 999, 64, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Checksum, CoversOnlyTheWordsFromArgCountOn) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // Code and ResponseExpected lie outside the sum: changing them keeps the block valid.
  auto block = CommandBlock(CMD_FIRMWARE_STATE, true);
  // The code is stored little-endian from byte 4, so byte 5 adds 0x100 to it.
  block[5] = 0x01;  // code 0x111
  const Response resp = r.Exchange(block, 0);
  EXPECT_EQ(resp.code() & kCodeMask, 0x111u);
  // Failing as unknown shows that the block got past the framing checks and its code was looked
  // up.
  EXPECT_NE(resp.code() & kFailUnknown, 0u);
  EXPECT_TRUE(r.box->commands()[0].block.checksumValid);
}

class Unknown : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Unknown, CodeFailsWithItsCodeInTheResponse) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  const Response resp = r.Transact(GetParam(), {1, 2, 3});
  EXPECT_TRUE(resp.failed());
  // Exact equality, so no other failure bit may be set beside the unknown one.
  EXPECT_EQ(resp.code(), GetParam() | kFailUnknown);
  EXPECT_EQ(r.box->commands()[0].failure, kFailUnknown);
  EXPECT_EQ(r.box->badBlocks(), 0u);
}

// 0x10 is unknown here although a later test registers it: each test starts its own box, and
// handlers do not carry over.
INSTANTIATE_TEST_SUITE_P(Codes, Unknown, ::testing::Values(0x10, 0x19, 0x1A, 0x1D, 0x00, 0x77));

TEST(Commands, FirmwareStateIsTheBoxsStateWord) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  Response resp = r.Transact(CMD_FIRMWARE_STATE);
  EXPECT_FALSE(resp.failed());
  EXPECT_EQ(resp.result(0), 1u);  // cold: waiting for the firmware
  // Changed while the box runs; the next query must report the new word without a restart.
  r.box->SetFirmwareState(2);
  resp = r.Transact(CMD_FIRMWARE_STATE);
  EXPECT_FALSE(resp.failed());
  EXPECT_EQ(resp.result(0), 2u);
  EXPECT_EQ(resp.bytes[28], 1);  // one result word
}

TEST(Commands, DeviceInfoFollowsTheConfiguredWords) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  Response resp = r.Transact(CMD_DEVICE_INFO);
  EXPECT_EQ(resp.result(0), 1020304u);
  r.box->SetDeviceInfo({2030405, 7, 8, 9});
  resp = r.Transact(CMD_DEVICE_INFO);
  EXPECT_FALSE(resp.failed());
  EXPECT_EQ(resp.result(0), 2030405u);
  EXPECT_EQ(resp.result(3), 9u);
  // Device info fills four words, and the one after them stays zero.
  EXPECT_EQ(resp.result(4), 0u);
}

TEST(Commands, NoResponseExpectedMeansNothingOnTheMessagePipe) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // The block itself is accepted in full; only the answer is left out.
  auto out = r.Send(CommandBlock(CMD_DEVICE_INFO, false));
  EXPECT_EQ(out->status(), USBD_STATUS_SUCCESS);
  EXPECT_EQ(out->actual(), 128u);
  auto in = r.Read();
  EXPECT_FALSE(in->Completed());
  // Nothing will complete this read, so it must be cancelled before the Wait. Left pending, it
  // would also take the answer to the next command.
  r.box->CancelBulk(in.get());
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(in->actual(), 0u);
  EXPECT_FALSE(r.box->commands()[0].answered);
  // The next command's answer is its own, not a late one for the first.
  EXPECT_EQ(r.Transact(CMD_FIRMWARE_STATE).code(), CMD_FIRMWARE_STATE);
}

TEST(Commands, HandlersCanBeAddedByCode) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // A handler reads its arguments from the decoded block and fills the reply. Calling Fail adds
  // kFailCommand to the echoed code, so one argument instead of two gives 0x10 with that bit.
  r.box->RegisterCommand({0x10, "sum", [](BoxState&, const DecodedBlock& b, Reply& reply) {
                            if (b.argCount() != 2) return reply.Fail();
                            reply.Set(0, b.arg(0) + b.arg(1));
                          }});
  EXPECT_EQ(r.Transact(0x10, {40, 2}).result(0), 42u);
  EXPECT_EQ(r.Transact(0x10, {40}).code(), 0x10u | kFailCommand);
}

TEST(Commands, ResponseLargerThanTheReadIsCutAndNotCarriedOver) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  r.Send(CommandBlock(CMD_DEVICE_INFO, true));
  // Takes 64 of the 128 response bytes. The other 64 are discarded, so the next read finds nothing
  // and stays pending.
  auto small = r.Read(64);
  ASSERT_TRUE(small->Wait());
  EXPECT_EQ(small->actual(), 64u);
  auto next = r.Read();
  EXPECT_FALSE(next->Completed());
  r.box->CancelBulk(next.get());
  EXPECT_EQ(next->status(), USBD_STATUS_CANCELED);
}

TEST(Commands, ReadPostedBeforeTheCommandCompletesWhenTheResponseComes) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // The reverse of the usual order: the read is already waiting when the command arrives, and the
  // response must complete it.
  auto in = r.Read();
  EXPECT_FALSE(in->Completed());
  r.Send(CommandBlock(CMD_FIRMWARE_STATE, true));
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->actual(), 128u);
  EXPECT_EQ(Le32(&in->data[4]), CMD_FIRMWARE_STATE);
}

// ---------------------------------------------------------------------------------------------
// Response faults

TEST(ResponseFaults, SilencedCommandsLeaveTheReadWaitingUntilCancelled) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // The count covers the next two commands; the third is answered normally.
  r.box->InjectNoResponse(2);
  for (int i = 0; i < 2; ++i) {
    r.Send(CommandBlock(CMD_DEVICE_INFO, true));
    auto in = r.Read();
    EXPECT_FALSE(in->Completed());
    // The read is held by the box, not failed or lost.
    EXPECT_EQ(r.box->waitingReads(kEpMessageIn), 1u);
    r.box->CancelBulk(in.get());
    ASSERT_TRUE(in->Wait());
    EXPECT_EQ(in->status(), USBD_STATUS_CANCELED);
    EXPECT_EQ(in->actual(), 0u);
  }
  EXPECT_FALSE(r.Transact(CMD_DEVICE_INFO).failed());
  const auto seen = r.box->commands();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0].answered);
  EXPECT_FALSE(seen[1].answered);
  EXPECT_TRUE(seen[2].answered);
}

TEST(ResponseFaults, ShortResponseCarriesFewerBytes) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // Applies to one response, which ends after 20 bytes and still completes with success, so a host
  // can notice it only by the length.
  r.box->InjectShortResponse(20);
  r.Send(CommandBlock(CMD_DEVICE_INFO, true));
  auto in = r.Read();
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_SUCCESS);
  EXPECT_EQ(in->actual(), 20u);
  EXPECT_EQ(in->data[20], 0xEE);  // untouched past what came
  EXPECT_EQ(r.Transact(CMD_DEVICE_INFO).result(0), 1020304u);  // one only
}

TEST(ResponseFaults, FailureBitsMarkASuccessfulCommandAsFailed) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  r.box->InjectCorruptResponse(Corruption::FailureBits);
  const Response resp = r.Transact(CMD_DEVICE_INFO);
  // The four top bits are set over the real code, which stays readable below them.
  EXPECT_EQ(resp.code(), 0xF0000000u | CMD_DEVICE_INFO);
  EXPECT_FALSE(r.Transact(CMD_DEVICE_INFO).failed());
}

TEST(ResponseFaults, GarbageReplacesTheWholeBlock) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // Fetched before the fault as the reference for both comparisons below.
  const Response good = r.Transact(CMD_DEVICE_INFO);
  r.box->InjectCorruptResponse(Corruption::Garbage);
  const Response bad = r.Transact(CMD_DEVICE_INFO);
  ASSERT_EQ(bad.bytes.size(), 128u);
  int same = 0;
  for (std::size_t i = 0; i < 128; ++i) same += good.bytes[i] == bad.bytes[i];
  // About 0.5 matches are expected in 128 bytes, so a limit of 32 leaves ample margin against a
  // chance failure.
  EXPECT_LT(same, 32);  // random bytes agree with the real block about once in 256
  EXPECT_EQ(r.Transact(CMD_DEVICE_INFO).bytes, good.bytes);
}

TEST(ResponseFaults, UnplugAtACommandTakesItUnansweredAndLeavesTheBus) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // Counts commands from the start of the box: the first is answered, the second triggers the
  // unplug.
  r.box->UnplugAtCommand(2);
  EXPECT_FALSE(r.Transact(CMD_DEVICE_INFO).failed());
  // Posted before the command so that it is pending when the box leaves; the unplug must complete
  // it with an error, not leave it hanging.
  auto in = r.Read();
  auto out = r.Send(CommandBlock(CMD_DEVICE_INFO, true));
  // The box takes the whole block before it goes, so the send succeeds although no answer follows.
  EXPECT_EQ(out->status(), USBD_STATUS_SUCCESS);
  ASSERT_TRUE(r.box->WaitForPlugged(false, kWait));
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(r.bus.unplugs, 1);
  // The command log outlives the unplug and still holds the block that caused it.
  EXPECT_FALSE(r.box->commands()[1].answered);
  // Gone: later transfers fail.
  auto late = r.Read();
  // A read on a box that has gone completes by itself, with no cancel needed.
  ASSERT_TRUE(late->Wait());
  EXPECT_EQ(late->status(), USBD_STATUS_DEVICE_GONE);
}

}  // namespace
}  // namespace boxsim::testing
