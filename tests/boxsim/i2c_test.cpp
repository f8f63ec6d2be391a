// The I2C bus behind the box: the byte packing of the tunnel commands, the register files,
// the TVP5150A's behaviour, the audio codec and absent chips.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/boxsim/blocks.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

// Drives the simulated I2C chips through tunnel command blocks and compares the replies with what
// the chips hold. Most tests run a block on a bare Processor and then look at the reply words, the
// chip's registers and write list, or the bus log; the last one sends encoded blocks to a running
// box. Each test starts from fresh chips, so default values can be asserted, and runs of
// consecutive byte values make a lost, repeated or shifted byte show up.
std::vector<std::uint8_t> Sequence(std::size_t n, std::uint8_t first) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// --- packing -----------------------------------------------------------------------------

TEST(I2cPacking, FirstByteIsTheMostSignificantAndThePartialGroupIsZeroFilled) {
  const std::vector<std::uint8_t> bytes = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const auto words = PackBytes(bytes);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0], 0x11223344u);
  EXPECT_EQ(words[1], 0x55660000u);
  // The caller gives the byte count, since the words alone can't tell fill from data.
  EXPECT_EQ(UnpackBytes(words, 0, 6), bytes);
  // The offset counts words, not bytes: starting at word 1 yields 0x55, 0x66 and then a fill byte.
  EXPECT_EQ(UnpackBytes(words, 1, 3), (std::vector<std::uint8_t>{0x55, 0x66, 0x00}));
  EXPECT_EQ(UnpackBytes(words, 1, 9).size(), 4u);  // stops where the words end
}

// --- the tunnel on the SAA7114's plain register file -------------------------------------

class ReadCounts : public ::testing::TestWithParam<std::uint32_t> {};

// Reply layout: word 0 is the chip address, word 1 the sub-address length, word 2 the sub-address
// packed from the top byte, word 4 the byte count, and data starts at word 5.
TEST_P(ReadCounts, ReadReplyEchoesAndPacksTheRequestedCount) {
  const std::uint32_t count = GetParam();
  Processor p;
  ASSERT_TRUE(p.WriteRegs(kSaaAddress, 0x40, Sequence(76, 0xA0)));
  const Reply r = p.ReadRegs(kSaaAddress, 0x40, count);
  ASSERT_EQ(r.failure, 0u);
  EXPECT_EQ(r.results[0], kSaaAddress);
  EXPECT_EQ(r.results[1], 1u);
  EXPECT_EQ(r.results[2], 0x40000000u);
  EXPECT_EQ(r.results[4], count);
  EXPECT_EQ(ReplyData(r), Sequence(count, 0xA0));
  // The partial group's unused bytes are zero.
  if (count % 4) {
    // For a count of 5 the last data word is results[6] and the mask is 0x00FFFFFF, the three
    // bytes after the one used. A multiple of 4 has no partial word, so the check is skipped.
    EXPECT_EQ(r.results[5 + count / 4] & (0xFFFFFFFFu >> (8 * (count % 4))), 0u);
  }
}

// The counts cover each remainder modulo 4 and end at 76, the longest transfer accepted.
INSTANTIATE_TEST_SUITE_P(Counts, ReadCounts, ::testing::Values(1u, 2u, 3u, 4u, 5u, 7u, 75u, 76u));

class WriteCounts : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WriteCounts, WriteStoresEachByteAtTheNextRegisterInOrder) {
  const std::size_t n = GetParam();
  Processor p;
  const auto data = Sequence(n, 0x31);
  ASSERT_TRUE(p.WriteRegs(kSaaAddress, 0x40, data));
  const auto& writes = p.state.saa().writes();
  ASSERT_EQ(writes.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    // The write list must hold one entry per byte, in bus order; the register check after it shows
    // that the values also landed.
    EXPECT_EQ(writes[i], (RegisterWrite{static_cast<std::uint8_t>(0x40 + i), data[i]})) << i;
    EXPECT_EQ(p.state.saa().reg(static_cast<std::uint8_t>(0x40 + i)), data[i]);
  }
  EXPECT_EQ(p.state.saa().reg(static_cast<std::uint8_t>(0x40 + n)), 0u);  // nothing beyond
}

INSTANTIATE_TEST_SUITE_P(Counts, WriteCounts, ::testing::Values(1u, 2u, 3u, 5u, 43u, 76u));

// A sub-address longer than one byte is, on the wire, the register number followed by data.
class SubAddressLengths : public ::testing::TestWithParam<std::size_t> {};

// With len 3 the sub-address is 0x20, 0xC1, 0xC2: registers 0x20 and 0x21 are overwritten, and the
// read starts at 0x22, which still holds 0x72, that is 0x70 + 3 - 1.
TEST_P(SubAddressLengths, ExtraSubAddressBytesAreWrittenBeforeTheRead) {
  const std::size_t len = GetParam();
  Processor p;
  ASSERT_TRUE(p.WriteRegs(kSaaAddress, 0x20, Sequence(16, 0x70)));
  auto sub = Sequence(len, 0xC0);
  sub[0] = 0x20;
  const Reply r = p.Run(I2cReadWords(kSaaAddress, sub, 3));
  ASSERT_EQ(r.failure, 0u);
  EXPECT_EQ(r.results[1], len);
  for (std::size_t i = 1; i < len; ++i)
    EXPECT_EQ(p.state.saa().reg(static_cast<std::uint8_t>(0x20 + i - 1)), sub[i]) << i;
  // The read continues after the bytes the sub-address wrote.
  const auto expect = Sequence(3, static_cast<std::uint8_t>(0x70 + len - 1));
  EXPECT_EQ(ReplyData(r), expect);
  const auto log = p.state.bus.log();
  ASSERT_FALSE(log.empty());
  // The log keeps the whole sub-address, including the bytes that ended up as register data.
  EXPECT_EQ(log.back().subAddress, sub);
}

INSTANTIATE_TEST_SUITE_P(Lengths, SubAddressLengths,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

// The limits are 76 data bytes and 8 sub-address bytes. A block beyond either is refused before it
// reaches the bus, so the log stays empty.
TEST(I2cTunnel, LengthsOutOfBoundsFailWithoutBusTraffic) {
  Processor p;
  EXPECT_NE(p.ReadRegs(kSaaAddress, 0, 77).failure, 0u);
  EXPECT_NE(p.Run(I2cReadWords(kSaaAddress, Sequence(9, 0), 1)).failure, 0u);
  BlockWords w = I2cWriteWords(kSaaAddress, {0}, {1});
  // The block is built as a valid one-byte write, then its count argument alone is raised past the
  // limit.
  w[kWordArgs + 4] = 77;
  EXPECT_NE(p.Run(w).failure, 0u);
  EXPECT_TRUE(p.state.bus.log().empty());
}

TEST(I2cTunnel, AbsentAddressAnswersAnErrorWithTheAddressAndNoData) {
  Processor p;
  for (std::uint8_t address : {0x00, 0x50, 0xB0}) {
    const Reply r = p.ReadRegs(address, 0, 4);
    EXPECT_NE(r.failure, 0u) << int(address);
    EXPECT_EQ(r.results[0], address);
    EXPECT_EQ(r.results[4], 0u);
    EXPECT_FALSE(p.WriteRegs(address, 0x02, {0x40}));
  }
  const auto log = p.state.bus.log();
  // Three addresses with one read and one write each; log[1] is therefore the write to address
  // 0x00.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[1].address, 0x00);  // general-call writes are visible
  EXPECT_EQ(log[1].data, std::vector<std::uint8_t>{0x40});
  EXPECT_FALSE(log[1].acknowledged);
}

// The last register is 0xEF, so three bytes from 0xEE run one too far. A failed write is not
// rolled back: registers reached before the end keep their new values.
TEST(I2cTunnel, RunningPastTheLastRegisterIsNotAcknowledged) {
  Processor p;
  EXPECT_FALSE(p.WriteRegs(kSaaAddress, 0xEE, {1, 2, 3}));
  EXPECT_EQ(p.state.saa().reg(0xEE), 1u);  // the bytes before the end stay
  EXPECT_EQ(p.state.saa().reg(0xEF), 2u);
  EXPECT_NE(p.ReadRegs(kSaaAddress, 0xEE, 3).failure, 0u);
}

// --- TVP5150A ----------------------------------------------------------------------------

TEST(Tvp5150, MicrocodePortDoesNotAdvanceIntoTheVersionBytes) {
  Processor p;
  // Writing 0x51, 0x50 at 0x21 opens patch access, and zeros in the same two registers close it
  // again.
  ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x21, {0x51, 0x50, 0xFF, 0x04}));
  EXPECT_TRUE(p.state.tvp().patchAccessOpen());
  std::vector<std::uint8_t> patch;
  for (int i = 0; i < 81; ++i) {
    // 80 pieces of 76 bytes and one of 43 make 6123. Each piece starts at a different value, so
    // swapped pieces would not compare equal.
    const auto piece = Sequence(i < 80 ? 76 : 43, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x7E, piece));
    patch.insert(patch.end(), piece.begin(), piece.end());
  }
  ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x21, {0x00, 0x00, 0xFF, 0x04}));
  EXPECT_FALSE(p.state.tvp().patchAccessOpen());
  EXPECT_EQ(p.state.tvp().microcode().size(), 6123u);
  EXPECT_EQ(p.state.tvp().microcode(), patch);
  // Had the port advanced like an ordinary register, the pieces would have spilled into 0x7F and
  // up.
  for (std::uint8_t r = 0x7F; r <= 0x81; ++r) EXPECT_EQ(p.ReadReg(kTvpAddress, r), 0u);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x82), 3u);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x83), 0x21u);
  // With patch access closed the port takes nothing.
  ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x7E, {1, 2}));
  EXPECT_EQ(p.state.tvp().microcode().size(), 6123u);
}

TEST(Tvp5150, RegistersAutoIncrementAndAreAllReadable) {
  Processor p;
  ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x08, {0x08, 0x90, 0x70, 0x10, 0x85}));
  const Reply r = p.ReadRegs(kTvpAddress, 0x08, 5);
  EXPECT_EQ(ReplyData(r), (std::vector<std::uint8_t>{0x08, 0x90, 0x70, 0x10, 0x85}));
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0xFC), 0u);
  EXPECT_NE(p.ReadRegs(kTvpAddress, 0xFC, 2).failure, 0u);  // 0xFD is past the end
  // The write is acknowledged even though the values are dropped, so success here does not mean
  // that the register changed.
  EXPECT_TRUE(p.WriteRegs(kTvpAddress, 0x82, {9, 9}));
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x82), 3u);  // ROM version is read-only
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x83), 0x21u);
}

TEST(Tvp5150, RomVersionIsConfigurable) {
  Processor p;
  // The two arguments appear in registers 0x82 and 0x83.
  p.state.tvp().SetRomVersion(3, 0xB0);
  const Reply r = p.ReadRegs(kTvpAddress, 0x82, 2);
  EXPECT_EQ(ReplyData(r), (std::vector<std::uint8_t>{0x03, 0xB0}));
}

// One signal per input, the value written to the input register, and the status expected from it.
// status8C covers just the low four bits of register 0x8C.
struct StatusCase {
  const char* name;
  InputSignal composite;
  InputSignal svideo;
  std::uint8_t input;  // register 0x00
  std::uint8_t status88;
  std::uint8_t status8C;
};
std::ostream& operator<<(std::ostream& os, const StatusCase& c) { return os << c.name; }

class TvpStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(TvpStatus, FollowsTheSignalOnTheSelectedInput) {
  const StatusCase c = GetParam();
  Processor p;
  // Signal 0 is the composite input and 1 is S-video; register 0x00 picks between them.
  p.state.tvp().SetSignal(0, c.composite);
  p.state.tvp().SetSignal(1, c.svideo);
  ASSERT_TRUE(p.WriteRegs(kTvpAddress, 0x00, {c.input}));
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x88), c.status88);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x8C) & 0x0F, c.status8C);
}

constexpr InputSignal kNone{false, LineStandard::NtscM};
constexpr InputSignal kNtsc{true, LineStandard::NtscM};
constexpr InputSignal kPal{true, LineStandard::Pal};
constexpr InputSignal kPalM{true, LineStandard::PalM};
constexpr InputSignal kPalN{true, LineStandard::PalN};
constexpr InputSignal kSecam{true, LineStandard::Secam};
constexpr InputSignal kNtsc443{true, LineStandard::Ntsc443};

// Locked inputs read 0x04 in register 0x88, with 0x20 added for the 50 Hz standards: PAL, PAL-N
// and SECAM. The absent cases put a good signal on the other input to show that it is ignored, and
// PowerDown reads zero despite PAL on both.
INSTANTIATE_TEST_SUITE_P(
    Cases, TvpStatus,
    ::testing::Values(StatusCase{"CompositeNtsc", kNtsc, kPal, 0x00, 0x04, 1},
                      StatusCase{"SvideoPal", kNtsc, kPal, 0x01, 0x24, 3},
                      StatusCase{"CompositeAbsent", kNone, kPal, 0x00, 0x00, 0},
                      StatusCase{"SvideoAbsent", kPal, kNone, 0x01, 0x00, 0},
                      StatusCase{"PowerDown", kPal, kPal, 0x08, 0x00, 0},
                      StatusCase{"PalM", kPalM, kNone, 0x00, 0x04, 5},
                      StatusCase{"PalN", kPalN, kNone, 0x00, 0x24, 7},
                      StatusCase{"Ntsc443", kNtsc443, kNone, 0x00, 0x04, 9},
                      StatusCase{"Secam", kNone, kSecam, 0x01, 0x24, 11}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tvp5150, ForcedStatusOverridesTheSignalUntilReleased) {
  Processor p;
  p.state.tvp().ForceStatus(0x88, 0x20);
  p.state.tvp().ForceStatus(0x8C, 0x0B);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x88), 0x20);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x8C), 0x0B);
  // An empty optional ends the override for this one register, which then follows the signal
  // again.
  p.state.tvp().ForceStatus(0x88, std::nullopt);
  EXPECT_EQ(p.ReadReg(kTvpAddress, 0x88), 0x04);  // default: NTSC on composite
}

// --- audio codec and the other chips -----------------------------------------------------

TEST(AudioCodec, TwoByteWritesAutoIncrementAndMuteIsReadable) {
  Processor p;
  ASSERT_TRUE(p.WriteRegs(kCodecAddress, 0x05, {0x9F, 0x40}));
  // This second write overlaps the first: 0x06 held 0x40 and now becomes 0x9F.
  ASSERT_TRUE(p.WriteRegs(kCodecAddress, 0x06, {0x9F, 0x40}));
  const AudioCodec& codec = p.state.codec();
  EXPECT_EQ(codec.reg(0x05), 0x9F);
  EXPECT_EQ(codec.reg(0x06), 0x9F);
  EXPECT_EQ(codec.reg(0x07), 0x40);
  // Overwritten values stay in the list, so it shows the full order of writes and not just the
  // final state.
  EXPECT_EQ(codec.writes(), (std::vector<RegisterWrite>{
                                {0x05, 0x9F}, {0x06, 0x40}, {0x06, 0x9F}, {0x07, 0x40}}));
  EXPECT_FALSE(codec.muted());
  ASSERT_TRUE(p.WriteRegs(kCodecAddress, 0x04, {0x18}));
  EXPECT_TRUE(p.state.codec().muted());
  // 0x18 and 0x08 differ only in bit 0x10, which is the one that mutes.
  ASSERT_TRUE(p.WriteRegs(kCodecAddress, 0x04, {0x08}));
  EXPECT_FALSE(p.state.codec().muted());
}

TEST(OtherChips, SaaStatusIsSetByTestsAndReadOnlyToTheHost) {
  Processor p;
  p.state.saa().SetStatus(0x21);
  EXPECT_TRUE(p.WriteRegs(kSaaAddress, 0x1F, {0xFF}));
  EXPECT_EQ(p.ReadReg(kSaaAddress, 0x1F), 0x21);
}

// A chip and its highest register, where writes must still succeed; the register after it must
// refuse them.
struct ChipCase {
  std::uint8_t address;
  std::uint8_t last;
};

class ChipRanges : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipRanges, LastRegisterIsWritableAndTheNextIsNot) {
  const ChipCase c = GetParam();
  Processor p;
  EXPECT_TRUE(p.WriteRegs(c.address, c.last, {0x5A}));
  EXPECT_EQ(p.ReadReg(c.address, c.last), 0x5A);
  EXPECT_FALSE(p.WriteRegs(c.address, static_cast<std::uint8_t>(c.last + 1), {0x5A}));
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipRanges,
                         ::testing::Values(ChipCase{kTvpAddress, 0xFC}, ChipCase{kSaaAddress, 0xEF},
                                           ChipCase{kCodecAddress, 0x0F},
                                           ChipCase{kTvEncoderAddress, 0x7F},
                                           ChipCase{kAuxAddress, 0x07}));

// --- over the wire -----------------------------------------------------------------------

TEST(I2cOnTheBox, TunnelWorksInEveryByteOrderAndTestsSeeTheWrites) {
  // The same commands go out in each of the four swap modes, and the decoded reply must not depend
  // on the mode.
  for (int swap = 0; swap < 4; ++swap) {
    Config config;
    config.swap = static_cast<SwapMode>(swap);
    config.tvpRomMinor = 0xB0;
    RunningBox r(config);
    ASSERT_TRUE(r.ok);
    // PAL goes on S-video only. The write of 0x01 to register 0x00 below selects that input;
    // without it the status would come from composite.
    r.box->SetSignal(1, kPal);
    auto write = EncodeBlock(I2cWriteWords(kTvpAddress, {0x00}, {0x01}), config.swap);
    r.Send({write.begin(), write.end()});
    auto read = EncodeBlock(I2cReadWords(kTvpAddress, {0x82}, 7), config.swap);
    const Response resp = r.Exchange({read.begin(), read.end()}, swap);
    ASSERT_FALSE(resp.failed()) << swap;
    EXPECT_EQ(resp.result(0), kTvpAddress);
    EXPECT_EQ(resp.result(4), 7u);
    // Seven bytes from 0x82 arrive as 03 B0 00 00 and 00 00 24, the last word filled up with a
    // zero byte.
    EXPECT_EQ(resp.result(5), 0x03B00000u) << swap;  // 0x82 0x83 0x84 0x85
    EXPECT_EQ(resp.result(6), 0x00002400u) << swap;  // 0x86 0x87 0x88 (locked, 50 Hz)
    const std::vector<RegisterWrite> written = {{0x00, 0x01}};
    EXPECT_EQ(r.box->chipWrites(kTvpAddress), written);
    EXPECT_EQ(r.box->chipRegister(kTvpAddress, 0x8C), 3u);
    // One write and one read: looking at a register through chipRegister adds no bus traffic.
    EXPECT_EQ(r.box->i2cLog().size(), 2u);
    EXPECT_TRUE(r.box->chipWrites(0x50).empty());
  }
}

}  // namespace
}  // namespace boxsim::testing
