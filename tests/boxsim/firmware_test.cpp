// The encoder firmware download on the running box: begin, chunks on the data-out pipe, end
// with the sum, the firmware states around it, and the faults a bring-up must survive.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <optional>

#include "boxsim/command_codes.h"
#include "boxsim/firmware_image.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

namespace clk = plat::clock;

// A firmware file: a whole image of `size` bytes whose program differs from word to word and
// from byte to byte.
std::vector<std::uint8_t> FirmwareFile(std::size_t size) {
  // MakeFirmwareImage adds the header, so the program is made that much shorter to give exactly
  // `size` bytes. The size must be at least the header's, as the subtraction is unsigned.
  std::vector<std::uint8_t> program(size - kFirmwareHeaderBytes);
  std::uint32_t x = 0x12345678;
  for (std::uint8_t& b : program) {
    // A linear congruential generator with a fixed seed, wrapping at 32 bits: calls with the same
    // size give the same file. The byte comes from bits 16 to 23 because the low bits of such a
    // generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return MakeFirmwareImage(program);
}

// The file as the host sends it, chunk by chunk: the last chunk padded with zeros, the bytes of
// every word exchanged when `swap` is 1; `sum` adds every word of the chunk in little-endian
// order, after the chunk went out when `swap` is 0.
struct HostDownload {
  std::vector<std::vector<std::uint8_t>> chunks;  // wire bytes
  // Length with the padding: 100000 bytes in chunks of 65536 make two chunks and a total of
  // 131072.
  std::uint32_t total = 0;
  std::uint16_t sum = 0;
};

// The chunk size must be even, so that no byte falls outside a word, and not zero, or the loop
// would not advance.
HostDownload Prepare(const std::vector<std::uint8_t>& file, std::uint32_t chunk, int swap) {
  HostDownload d;
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    std::vector<std::uint8_t> c(chunk, 0);
    std::copy(file.begin() + at, file.begin() + std::min(file.size(), at + chunk), c.begin());
    auto exchange = [&] {
      for (std::size_t i = 0; i + 1 < c.size(); i += 2) std::swap(c[i], c[i + 1]);
    };
    // The order of the next steps matters. With swap 1 the pairs are exchanged before the chunk is
    // stored, so they go out exchanged. With swap 0 the stored copy stays as it is and the
    // exchange affects the sum only. Either way the bytes 12 34 add 0x1234.
    if (swap == 1) exchange();
    d.chunks.push_back(c);
    if (swap == 0) exchange();
    // The sum is cut back to 16 bits after each word, so it wraps as a 16-bit counter does. The
    // padding zeros add nothing to it.
    for (std::size_t i = 0; i + 1 < c.size(); i += 2)
      d.sum = static_cast<std::uint16_t>(d.sum + (c[i] | c[i + 1] << 8));
    d.total += chunk;
  }
  return d;
}

// What the box should hold after a download: the file in its own byte order, then zeros up to the
// padded total. A total below the file's size would cut it.
std::vector<std::uint8_t> Padded(std::vector<std::uint8_t> file, std::uint32_t total) {
  file.resize(total, 0);
  return file;
}

// Boots with the real clock, then stops clock time so that tests move it.
class Firmware : public ::testing::Test {
 protected:
  // Booting waits for the box to renumerate with a timeout on this clock, so the clock has to run.
  // The scale is set here as well as at the end because a test may boot several times, and the
  // previous boot left the clock stopped.
  void Boot(Config config = {}) {
    plat::test::clock::SetScale(1.0);
    r.emplace(config);
    ASSERT_TRUE(r->ok);
    plat::test::clock::SetScale(1e-12);
    plat::test::clock::SetNow(1000 * clk::kUnitsPerSecond);
  }
  void TearDown() override {
    // The clock runs again before the box goes, since its destructor unplugs it and waits for the
    // box's own thread. The reset does nothing when a test has already dropped its box.
    plat::test::clock::SetScale(1.0);
    r.reset();
  }
  void Advance(LONGLONG units) { plat::test::clock::SetNow(clk::Now() + units); }

  // A response counts as failed when any of the top four bits of its code is set.
  bool Ok(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return !r->Transact(code, std::move(args)).failed();
  }
  // Sends a real query at each call, so a call also uses up one injected answer or refusal.
  std::uint32_t State() {
    const Response resp = r->Transact(CMD_FIRMWARE_STATE);
    EXPECT_FALSE(resp.failed());
    return resp.result(0);
  }
  // Checks only that the transfer ended. A stall is an ending too, so callers look at the status
  // themselves.
  std::shared_ptr<TestTransfer> Write(std::vector<std::uint8_t> bytes) {
    auto out = TestTransfer::Out(kEpDataOut, std::move(bytes));
    r->box->SubmitBulk(out);
    EXPECT_TRUE(out->Wait());
    return out;
  }
  // Begin, every chunk, end with `sum`; true when the end was accepted.
  bool Send(const HostDownload& d, std::uint32_t sum) {
    // The chunk size is taken from the first chunk, so the download must have at least one. After
    // a refused begin no chunks are sent, as the box would take them for stream data.
    if (!Ok(CMD_FW_DOWNLOAD_BEGIN, {d.total, static_cast<std::uint32_t>(d.chunks[0].size())}))
      return false;
    for (const auto& c : d.chunks) EXPECT_EQ(Write(c)->status(), USBD_STATUS_SUCCESS);
    return Ok(CMD_FW_DOWNLOAD_END, {sum});
  }
  bool Send(const HostDownload& d) { return Send(d, d.sum); }
  std::uint64_t streamBytes() {
    return r->box->dataOut().bytes;  // stream data: the chunks of a download do not count
  }

  // Optional so that the box can be built with the configuration a test chooses, and dropped at a
  // chosen moment.
  std::optional<RunningBox> r;
};

// --- the protocol and its byte orders -----------------------------------------------------

struct OrderCase {
  DataSwap box;
  int host;          // the host's SwapData
  std::size_t size;  // of the file
  std::uint32_t chunk;
  // True where the box and the host use the same byte order.
  bool accepted;
};

class FirmwareOrder : public Firmware, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(FirmwareOrder, TheBoxChecksTheSumInItsByteOrderAndKeepsTheImage) {
  const OrderCase c = GetParam();
  Config config;
  config.dataSwap = c.box;
  // The firmware runs as soon as the end is accepted, so the state can be checked without moving
  // the clock.
  config.firmwareStart = FirmwareStart::AtOnce;
  Boot(config);
  ASSERT_EQ(State(), kFirmwareWaiting);
  const auto file = FirmwareFile(c.size);
  const HostDownload d = Prepare(file, c.chunk, c.host);

  EXPECT_EQ(Send(d), c.accepted);
  EXPECT_EQ(State(), c.accepted ? kFirmwareRunning : kFirmwareWaiting);
  EXPECT_EQ(r->box->firmwareDownloads(), c.accepted ? 1u : 0u);
  if (c.accepted) {
    // The comparison is with the file, not with the bytes on the wire: a box with Bytes16 has to
    // undo the exchange before it keeps the image. For 100000 bytes it holds 31072 zeros after the
    // file.
    EXPECT_EQ(r->box->firmwareImage(), Padded(file, d.total));
  }
  // Firmware chunks are no stream data.
  EXPECT_EQ(r->box->dataOut().transfers, 0u);
  EXPECT_EQ(streamBytes(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Orders, FirmwareOrder,
    ::testing::Values(OrderCase{DataSwap::None, 0, 100000, 65536, true},
                      OrderCase{DataSwap::Bytes16, 1, 100000, 65536, true},
                      OrderCase{DataSwap::None, 0, 4096, 512, true},  // no padding
                      OrderCase{DataSwap::Bytes16, 1, kFirmwareHeaderBytes + 1, 512, true},
                      // The box's byte order differs from the host's: the sum cannot match.
                      OrderCase{DataSwap::None, 1, 4096, 512, false},
                      OrderCase{DataSwap::Bytes16, 0, 4096, 512, false}));

TEST_F(Firmware, TheSameImageGivesTheSameSumInBothOrdersWithPairsExchangedOnTheWire) {
  const std::vector<std::uint8_t> words = {0x12, 0x34, 0x56, 0x78};
  const HostDownload plainWords = Prepare(words, 4, 0);
  const HostDownload swappedWords = Prepare(words, 4, 1);
  EXPECT_EQ(plainWords.chunks[0], words);
  EXPECT_EQ(swappedWords.chunks[0], (std::vector<std::uint8_t>{0x34, 0x12, 0x78, 0x56}));
  // Both hosts sum the words as 0x1234 and 0x5678, giving 0x68AC, although their wire bytes
  // differ.
  EXPECT_EQ(plainWords.sum, 0x1234 + 0x5678);
  EXPECT_EQ(swappedWords.sum, plainWords.sum);

  // The file fills its single chunk exactly, so the box's image can be compared with the file
  // without padding.
  const std::vector<std::uint8_t> file = FirmwareFile(64);
  const HostDownload plain = Prepare(file, 64, 0);
  const HostDownload swapped = Prepare(file, 64, 1);
  EXPECT_EQ(swapped.sum, plain.sum);
  // The byte order is part of the configuration a box is built with, so both orders get a box of
  // their own.
  for (DataSwap order : {DataSwap::None, DataSwap::Bytes16}) {
    SCOPED_TRACE(static_cast<int>(order));
    Config config;
    config.dataSwap = order;
    Boot(config);
    EXPECT_TRUE(Send(order == DataSwap::None ? plain : swapped));
    EXPECT_EQ(r->box->firmwareImage(), file);
    r.reset();
  }
}

TEST_F(Firmware, AWrongSumIsRefusedAndTheBoxWaitsForANewDownload) {
  Boot();
  const HostDownload d = Prepare(FirmwareFile(3000), 1024, 0);
  // Flipping the lowest bit makes the smallest possible error in the sum.
  EXPECT_FALSE(Send(d, d.sum ^ 1));
  EXPECT_EQ(State(), kFirmwareWaiting);
  // The low 16 bits are right here and only bit 16 is extra, so the box has to compare the whole
  // argument and not just its low half.
  EXPECT_FALSE(Send(d, d.sum | 0x10000));  // a sum is 16 bits
  EXPECT_EQ(r->box->firmwareDownloads(), 0u);
  EXPECT_TRUE(Send(d));
  // Accepted but not yet running: the default start takes time, and the clock stands still.
  EXPECT_EQ(State(), kFirmwareBusy);
  EXPECT_EQ(r->box->firmwareDownloads(), 1u);
}

// Only one whole image whose program checks runs: a file cut short, or changed anywhere in
// its header or program, leaves the encoder waiting, however right the transfer's sum.
TEST_F(Firmware, OnlyAWholeImageThatChecksRuns) {
  const std::vector<std::uint8_t> image = FirmwareFile(3000);
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    bool runs;
  };
  // Prepare pads the last chunk with zeros, so the file cut by one byte goes out as 3072 bytes
  // just like the whole one. Its length on the wire does not give it away; the image's own check
  // has to.
  const Case cases[] = {
      {"whole", [](auto&) {}, true},
      {"padded after the program", [](auto& f) { f.resize(f.size() + 100, 0xEE); }, true},
      {"truncated", [](auto& f) { f.resize(f.size() - 1); }, false},
      {"header only", [](auto& f) { f.resize(kFirmwareHeaderBytes); }, false},
      {"shorter than a header", [](auto& f) { f.resize(kFirmwareHeaderBytes - 2); }, false},
      {"a program byte changed", [](auto& f) { f[1500] ^= 0x40; }, false},
      {"magic", [](auto& f) { f[0] = 'X'; }, false},
      {"version", [](auto& f) { f[4] = 2; }, false},
      {"length beyond the file", [](auto& f) { f[10] = 0x7F; }, false},
      {"check word", [](auto& f) { f[12] ^= 1; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> file = image;
    c.change(file);
    // The check is asked directly first, on the file without padding, and the box must then reach
    // the same verdict on the padded download.
    EXPECT_EQ(FirmwareImageChecks(file), c.runs);
    Config config;
    config.firmwareStart = FirmwareStart::AtOnce;
    Boot(config);
    // Prepare sums the changed file, so the transfer's sum is right in all cases and a refusal
    // comes from the image itself.
    EXPECT_EQ(Send(Prepare(file, 1024, 0)), c.runs);
    EXPECT_EQ(State(), c.runs ? kFirmwareRunning : kFirmwareWaiting);
    r.reset();
  }
}

struct BeginCase {
  std::uint32_t total;
  std::uint32_t chunk;
  bool accepted;
};

class FirmwareBegin : public Firmware, public ::testing::WithParamInterface<BeginCase> {};

TEST_P(FirmwareBegin, TakesWholeEvenChunksOfABoundedImage) {
  const BeginCase c = GetParam();
  Boot();
  EXPECT_EQ(Ok(CMD_FW_DOWNLOAD_BEGIN, {c.total, c.chunk}), c.accepted);
  // A refused begin opens nothing: the pipe carries stream data.
  Write(std::vector<std::uint8_t>(c.chunk % 4096 + 2, 1));
  // The write is deliberately not one chunk long: chunk 512 gives 514 bytes, 65536 gives 2. With a
  // download open such a write is not taken and does not count. After a refused begin it counts as
  // one stream transfer.
  EXPECT_EQ(r->box->dataOut().transfers, c.accepted ? 0u : 1u);
}

// The upper bound is inclusive. In the last case the total is a whole multiple of the chunk, so
// only the bound can refuse it, and adding one more chunk to it would wrap to 0 in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Sizes, FirmwareBegin,
    ::testing::Values(BeginCase{131072, 65536, true}, BeginCase{512, 512, true},
                      BeginCase{kMaxFirmwareBytes, 65536, true},
                      BeginCase{100000, 65536, false},  // not a multiple
                      BeginCase{0, 512, false}, BeginCase{512, 0, false},
                      BeginCase{1022, 511, false},  // odd: a byte outside every word
                      BeginCase{kMaxFirmwareBytes + 65536, 65536, false},
                      BeginCase{0xFFFF0000u, 0x10000, false}));

TEST_F(Firmware, OnlyWholeChunksOfTheAnnouncedImageAreTakenWhileADownloadIsOpen) {
  Boot();
  const HostDownload d = Prepare(FirmwareFile(2048), 1024, 0);
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_END, {0}));  // nothing open
  ASSERT_TRUE(Ok(CMD_FW_DOWNLOAD_BEGIN, {2048, 1024}));
  // Half a chunk stalls, but the download stays open, as the whole chunk after it is taken.
  EXPECT_EQ(Write(std::vector<std::uint8_t>(512, 0))->status(), USBD_STATUS_STALL_PID);
  EXPECT_EQ(Write(d.chunks[0])->status(), USBD_STATUS_SUCCESS);
  // An end before the last chunk fails and closes the download.
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_END, {d.sum}));
  // The first chunk alone is 1024 of the 2048 bytes announced, so even a correct sum for the whole
  // file does not help.
  EXPECT_EQ(State(), kFirmwareWaiting);
  EXPECT_EQ(Write(d.chunks[1])->actual(), 1024u);  // stream data now
  EXPECT_EQ(streamBytes(), 1024u);

  ASSERT_TRUE(Ok(CMD_FW_DOWNLOAD_BEGIN, {2048, 1024}));
  for (const auto& c : d.chunks) ASSERT_EQ(Write(c)->status(), USBD_STATUS_SUCCESS);
  EXPECT_EQ(Write(d.chunks[0])->status(), USBD_STATUS_STALL_PID);  // one more than announced
  // The surplus chunk was turned away without harm to the image, so the end still succeeds.
  EXPECT_TRUE(Ok(CMD_FW_DOWNLOAD_END, {d.sum}));
  // Still the 1024 bytes of the single chunk sent with no download open; downloaded and stalled
  // chunks add nothing.
  EXPECT_EQ(streamBytes(), 1024u);
}

// --- the firmware states ---------------------------------------------------------------

struct StartCase {
  FirmwareStart start;
  bool accepted;
  // The state read straight after the end command, and again 299 ms later.
  std::uint32_t justAfter;
  std::uint32_t later;  // a second after
};

class FirmwareStarts : public Firmware, public ::testing::WithParamInterface<StartCase> {};

TEST_P(FirmwareStarts, AnAcceptedDownloadRunsAsTheTestChose) {
  const StartCase c = GetParam();
  Config config;
  config.firmwareStart = c.start;
  config.firmwareStartDelay = 300 * clk::kUnitsPerMs;
  Boot(config);
  EXPECT_EQ(Send(Prepare(FirmwareFile(5000), 4096, 0)), c.accepted);
  EXPECT_EQ(State(), c.justAfter);
  // One millisecond short of the 300 ms delay, so a delayed start must still be busy. The next
  // step brings the time to 1299 ms, well past it.
  Advance(299 * clk::kUnitsPerMs);
  EXPECT_EQ(State(), c.justAfter);
  Advance(clk::kUnitsPerSecond);
  EXPECT_EQ(State(), c.later);
  // The box's own accessor must agree with what the command answers.
  EXPECT_EQ(r->box->firmwareState(), c.later);
}

// In the last row the sum is right and the end is refused all the same, which leaves the box
// waiting as after a wrong sum.
INSTANTIATE_TEST_SUITE_P(
    Starts, FirmwareStarts,
    ::testing::Values(StartCase{FirmwareStart::AtOnce, true, kFirmwareRunning, kFirmwareRunning},
                      StartCase{FirmwareStart::Delayed, true, kFirmwareBusy, kFirmwareRunning},
                      StartCase{FirmwareStart::Never, true, kFirmwareBusy, kFirmwareBusy},
                      StartCase{FirmwareStart::Refused, false, kFirmwareWaiting,
                                kFirmwareWaiting}));

TEST_F(Firmware, AForcedReloadDropsTheFirmwareAndAnOpenDownloadAndTakesANewOne) {
  Boot();
  // 700 bytes in chunks of 512 give two chunks and a total of 1024, the same sizes as the begins
  // sent by hand below.
  const HostDownload d = Prepare(FirmwareFile(700), 512, 0);
  ASSERT_TRUE(Send(d));
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_BEGIN, {1024, 512}));  // busy with the firmware
  // One second is enough for the default start to finish, which takes the box from busy to
  // running. Both states refuse a new download.
  Advance(clk::kUnitsPerSecond);
  ASSERT_EQ(State(), kFirmwareRunning);
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_BEGIN, {1024, 512}));  // running

  ASSERT_TRUE(Ok(CMD_FW_FORCE_RELOAD));
  EXPECT_EQ(State(), kFirmwareWaiting);
  // This download is opened only to be dropped by the reload that follows, before any chunk
  // arrives.
  ASSERT_TRUE(Ok(CMD_FW_DOWNLOAD_BEGIN, {1024, 512}));
  ASSERT_TRUE(Ok(CMD_FW_FORCE_RELOAD));
  Write(d.chunks[0]);
  EXPECT_EQ(streamBytes(), 512u);  // the download was dropped
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_END, {d.sum}));

  EXPECT_TRUE(Send(d));
  // The count includes the download made before the reloads; a reload does not reset it.
  EXPECT_EQ(r->box->firmwareDownloads(), 2u);
}

TEST_F(Firmware, AWarmBoxRunsItsFirmwareAtOnceAndTakesNoDownload) {
  Config config;
  config.firmwareRunning = true;
  Boot(config);
  EXPECT_EQ(State(), kFirmwareRunning);
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_BEGIN, {512, 512}));
  EXPECT_EQ(r->box->firmwareDownloads(), 0u);
}

// --- injected faults ---------------------------------------------------------------------

TEST_F(Firmware, RefusedBeginOrEndFailsWithoutEffect) {
  Boot();
  const HostDownload d = Prepare(FirmwareFile(1024), 512, 0);
  // Refuses one command unless a count is given. Here Send gives up at the begin; with the end
  // refused below, the begin and the chunks go through first.
  r->box->RefuseCommand(CMD_FW_DOWNLOAD_BEGIN);
  EXPECT_FALSE(Send(d));
  r->box->RefuseCommand(CMD_FW_DOWNLOAD_END);
  EXPECT_FALSE(Send(d));
  EXPECT_EQ(State(), kFirmwareWaiting);
  EXPECT_EQ(r->box->firmwareDownloads(), 0u);
  // Both refusals have worn off, and the refused end does not stand in the way of a new begin.
  EXPECT_TRUE(Send(d));
}

TEST_F(Firmware, AStalledChunkLeavesTheImageShortSoTheEndFails) {
  Boot();
  const HostDownload d = Prepare(FirmwareFile(1536), 512, 0);
  ASSERT_TRUE(Ok(CMD_FW_DOWNLOAD_BEGIN, {d.total, 512}));
  // The 2 picks the second data-out transfer, as the three statuses below show.
  r->box->InjectDataOutStall(2);
  std::vector<USBD_STATUS> statuses;
  for (const auto& c : d.chunks) statuses.push_back(Write(c)->status());
  EXPECT_EQ(statuses, (std::vector<USBD_STATUS>{USBD_STATUS_SUCCESS, USBD_STATUS_STALL_PID,
                                                USBD_STATUS_SUCCESS}));
  // The bytes of the stalled chunk are not kept, so two chunks of 512 are there where 1536 bytes
  // were announced.
  EXPECT_EQ(r->box->firmwareImage().size(), 1024u);
  EXPECT_FALSE(Ok(CMD_FW_DOWNLOAD_END, {d.sum}));
  EXPECT_EQ(State(), kFirmwareWaiting);
}

TEST_F(Firmware, StateQueriesFailOrAnswerOutOfRangeAsInjected) {
  Boot();
  // The answer 7 is given for the next two queries, after which the real state shows again.
  r->box->InjectFirmwareStateAnswer(7, 2);
  EXPECT_EQ(State(), 7u);
  EXPECT_EQ(State(), 7u);
  EXPECT_EQ(State(), kFirmwareWaiting);
  // Zero is a valid injected answer and must not be taken for no injection.
  r->box->InjectFirmwareStateAnswer(0, 1);
  EXPECT_EQ(State(), 0u);
  // INT_MAX keeps the refusal in place for as long as the test runs, so only ClearFaults can end
  // it. The answer injected next checks that both kinds of fault are cleared.
  r->box->RefuseCommand(CMD_FIRMWARE_STATE, INT_MAX);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(r->Transact(CMD_FIRMWARE_STATE).failed());
  r->box->InjectFirmwareStateAnswer(0, 5);
  r->box->ClearFaults();
  EXPECT_EQ(State(), kFirmwareWaiting);
}

// --- the endpoint map --------------------------------------------------------------------

TEST_F(Firmware, TheEndpointMapIsRecordedAndForgottenAtPowerOn) {
  Boot();
  const Response resp = r->Transact(CMD_ENDPOINT_MAP, {8, 0, 4, 1, 6, 3});
  EXPECT_FALSE(resp.failed());
  using Map = std::array<std::uint32_t, 6>;
  // The six arguments are kept in the order they were sent.
  EXPECT_EQ(r->box->Inspect([](const BoxState& s) { return s.endpointMap; }),
            (Map{8, 0, 4, 1, 6, 3}));
  r->box->Configure([](BoxState& s) { s.PowerOn(false); });
  // The map is optional, so after power-on it is absent and not merely filled with zeros.
  EXPECT_FALSE(r->box->Inspect([](const BoxState& s) { return s.endpointMap.has_value(); }));
}

// --- the camera identity -----------------------------------------------------------------

std::uint32_t Reverse(std::uint32_t v) {
  // Reverses the four bytes of a word: 0x08004601 becomes 0x01460008. Applying it twice gives the
  // word back.
  return v >> 24 | (v >> 8 & 0xFF00) | (v << 8 & 0xFF0000) | v << 24;
}

// The 32 text bytes at `at` as the host decodes them: each group of four bytes reversed.
std::string TextBytes(const Response& resp, std::size_t at) {
  std::string raw(32, '?');
  // The group's start is kept and the place within it is mirrored: character 0 comes from offset
  // 3, character 5 from offset 6.
  for (std::size_t i = 0; i < 32; ++i)
    raw[i] = static_cast<char>(resp.bytes[at + (i & ~std::size_t{3}) + 3 - (i & 3)]);
  return raw;
}

TEST_F(Firmware, TheCameraIdentityTakesTheResponseLayoutTheHostDecodes) {
  Config config;
  // The first text is shorter than its 32-byte field and the second is longer, so both the filling
  // and the cut are covered.
  config.camera = CameraIdentity{0x08004601, 0x23456789, 0xA1B2C3D4, 0x00000501,
                                 "DV camcorder", std::string(40, 'x')};
  Boot(config);
  const Response resp = r->Transact(CMD_1394_QUERY, {22});
  ASSERT_FALSE(resp.failed());
  // The four identity words have their bytes reversed in the response, whereas the two text
  // lengths are plain little-endian words. Each length stands directly before its text, at 44 for
  // the text at 48 and at 84 for the text at 88.
  EXPECT_EQ(Reverse(Le32(&resp.bytes[32])), 0x08004601u);
  EXPECT_EQ(Reverse(Le32(&resp.bytes[36])), 0x23456789u);
  EXPECT_EQ(Reverse(Le32(&resp.bytes[40])), 0xA1B2C3D4u);
  EXPECT_EQ(Reverse(Le32(&resp.bytes[80])), 0x00000501u);
  EXPECT_EQ(Le32(&resp.bytes[44]), 12u);
  // The 12 characters are followed by zeros up to the field's 32 bytes.
  EXPECT_EQ(TextBytes(resp, 48), "DV camcorder" + std::string(20, '\0'));
  EXPECT_EQ(Le32(&resp.bytes[84]), 32u);  // cut at 32
  EXPECT_EQ(TextBytes(resp, 88), std::string(32, 'x'));

  // A different query number fails even with a camera present; query 22 fails once the camera is
  // gone.
  EXPECT_TRUE(r->Transact(CMD_1394_QUERY, {30}).failed());
  r->box->SetCamera(std::nullopt);
  EXPECT_TRUE(r->Transact(CMD_1394_QUERY, {22}).failed());
}

}  // namespace
}  // namespace boxsim::testing
