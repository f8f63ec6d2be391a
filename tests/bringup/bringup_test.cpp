// The bring-up against a scripted box: the endpoint map, the firmware state polls, the download
// of the project's own test image (chunks, padding, byte order, the 16-bit sum), the forced
// reload, and every way a bring-up fails, which must leave the device not ready.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "driver/audio.h"
#include "driver/bringup.h"
#include "driver/encoder_params.h"
#include "platform/base/clock.h"
#include "platform/kernel/test.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

// Runs the driver's bring-up against scripted replies and checks what it sent, what it left in the
// registry and whether DeviceReady ends at 1. The fixture maps drive C to a temporary directory
// for the firmware file, and its hooks answer state polls, refuse a chosen command or stall a
// chosen chunk while recording the traffic. A test sets the script fields, calls Run and reads
// back the recorded commands, chunks and parameters. Script fields and records outlive a Run, so a
// test with several bring-ups resets what it needs between them.
constexpr char16_t kFirmwareName[] = u"\\SystemRoot\\System32\\drivers\\fenmora.fw";

// The test image: `size` bytes of a fixed pattern starting 12 34 56 78.
std::vector<UCHAR> TestImage(std::size_t size) {
  std::vector<UCHAR> image(size);
  static constexpr UCHAR kHead[] = {0x12, 0x34, 0x56, 0x78};
  // The low byte of i * 131 repeats every 256 bytes; i >> 9 changes the pattern every 512, so
  // chunks sent twice or out of order show in a comparison. Byte 4 is 531 = 0x213, cut to 0x13.
  for (std::size_t i = 0; i < size; ++i)
    image[i] = i < 4 ? kHead[i] : static_cast<UCHAR>((i * 131 + 7) ^ (i >> 9));
  return image;
}

// The 16-bit sum of the image padded to `padded` bytes, read as big-endian words.
ULONG BigEndianSum(const std::vector<UCHAR>& image, std::size_t padded) {
  // Bytes past the image's end count as zero, like the padding. `padded` must be even, since each
  // step takes two bytes. 12 34 56 78 padded to 4 gives 0x1234 + 0x5678 = 0x68AC.
  ULONG sum = 0;
  for (std::size_t i = 0; i < padded; i += 2) {
    const ULONG hi = i < image.size() ? image[i] : 0;
    const ULONG lo = i + 1 < image.size() ? image[i + 1] : 0;
    sum += (hi << 8) | lo;
  }
  // Carries above 16 bits are dropped, not added back in.
  return sum & 0xFFFF;
}

// The script fields start from their defaults in each test, because gtest builds a new fixture for
// it. The clock scale and the drive mapping belong to the process, so TearDown has to undo them.
class BringUpTest : public ::testing::Test {
 public:
  void SetUp() override {
    plat::test::clock::SetScale(100);
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/bringup_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    drive_ = name;
    std::filesystem::create_directories(drive_ + "/Windows/System32/drivers");
    plat::test::kernel::MapDrive('c', drive_);

    rig.SetDword(u"TVP5150A", u"TotalRegisters", 16);
    rig.SetDword(u"VIDEOSOURCE1", u"Input1", 0);
    rig.SetString(u"VIDEOSOURCE1", u"VideoType", u"Composite");
    rig.SetString(u"VIDEOSOURCE1", u"DeviceType", u"TVP5150A");
    rig.SetString(u"FileNames", u"E5FwFileName", kFirmwareName);
    // Reads the registry values set above, so it has to come after them.
    ASSERT_EQ(ReadEncoderDefaults(ctx(), rig.key()), STATUS_SUCCESS);
    ValidateEncoderParams(ctx(), 2);
    ctx()->Board = BoardControlAllocate(0, ctx());
    // With ThreadsRun at 0 the bring-up takes the device as shutting down and fails, as one of the
    // failure cases shows.
    WriteFlag(&ctx()->ThreadsRun, 1);

    rig.box->results = [this](const CommandBlock& b) -> std::vector<ULONG> {
      // Readiness is sampled at the moment the encoder command arrives; a check after Run could
      // not tell whether the flag was set before or after it.
      if (b.Code == CMD_ENCODER_CONFIG && ReadFlag(&ctx()->DeviceReady) != 0) readyEarly_ = true;
      if (b.Code != CMD_FIRMWARE_STATE) return {};
      const std::size_t n = polls_++;
      // The flag drops while this poll is still being answered, so the poll that stops the device
      // is itself counted.
      if (stopAfterPolls != 0 && polls_ == stopAfterPolls) WriteFlag(&ctx()->ThreadsRun, 0);
      // With states {1, 3, 2} the polls read 1, 3, 2, 2 and so on. An empty list answers 2 from
      // the first poll, the state of a box whose firmware runs.
      return {states.empty() ? 2 : states[n < states.size() ? n : states.size() - 1]};
    };
    rig.box->editReply = [this](const CommandBlock& request, CommandBlock& reply) {
      // The failure bit is added to the reply's code, which otherwise stays as it was. It hits
      // each sending of the command, so retries are refused too.
      if (refuse != 0 && request.Code == refuse) reply.Code |= 0x10000000;
    };
    rig.usb.OnBulk(0x04, [this](UCHAR* data, ULONG length) {
      drvtest::BulkAction a;
      // The chunk is stored before its outcome is chosen, so a stalled chunk is in the record and
      // failChunk counts from 1.
      chunks_.emplace_back(data, data + length);
      if (onChunk) onChunk(chunks_.size());
      if (failChunk != 0 && chunks_.size() == failChunk) {
        a.status = USBD_STATUS_STALL_PID;
        a.irpStatus = STATUS_UNSUCCESSFUL;
        return a;
      }
      a.bytes = length;
      return a;
    });
  }
  void TearDown() override {
    BoardControlFree(ctx()->Board);
    ctx()->Board = nullptr;
    plat::test::kernel::MapDrive('c', "");
    std::filesystem::remove_all(drive_);
    plat::test::clock::SetScale(1);
  }

  AdapterContext* ctx() { return rig.ctx(); }
  std::string FirmwarePath() const { return drive_ + "/Windows/System32/drivers/fenmora.fw"; }
  void PlaceImage(const std::vector<UCHAR>& image) {
    // The temporary stream truncates an older file and closes at the end of the statement, so the
    // whole image is on disk before Run opens it.
    std::ofstream(FirmwarePath(), std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  // Returns the matching commands in sending order, refused ones included.
  std::vector<CommandBlock> Sent(ULONG code) {
    std::vector<CommandBlock> out;
    for (const CommandBlock& b : rig.box->Commands())
      if (b.Code == code) out.push_back(b);
    return out;
  }
  NTSTATUS Run() { return BringUpDevice(ctx(), rig.key()); }

  ChipRig rig;
  std::vector<ULONG> states;  // answers to the firmware state polls; the last one repeats
  ULONG refuse = 0;           // a command answered with failure bits
  std::size_t failChunk = 0;  // the chunk write (from 1) that stalls
  // Called with the number of chunks so far, before the transfer's result is returned, so it can
  // change the file between two chunks.
  std::function<void(std::size_t)> onChunk;
  std::vector<std::vector<UCHAR>> chunks_;
  std::size_t polls_ = 0;
  std::size_t stopAfterPolls = 0;  // the device stops (ThreadsRun 0) at this poll; 0: never
  // Once set it stays set; no test clears it.
  bool readyEarly_ = false;
  std::string drive_;
};

TEST_F(BringUpTest, ColdBoxGetsThePaddedImageInBothByteOrdersAndEndsReady) {
  const std::vector<UCHAR> image = TestImage(100'000);
  PlaceImage(image);
  for (ULONG swap : {0u, 1u}) {
    SCOPED_TRACE(swap);
    rig.box->Clear();
    chunks_.clear();
    polls_ = 0;
    // The first pass leaves the flag at 1, which would set readyEarly_ in the second.
    WriteFlag(&ctx()->DeviceReady, 0);
    ctx()->SwapData = swap;
    // The box asks for firmware, is busy once after the download, then runs: three polls in all.
    states = {1, 3, 2};
    ASSERT_EQ(Run(), STATUS_SUCCESS);
    EXPECT_EQ(ReadFlag(&ctx()->DeviceReady), 1);
    EXPECT_EQ(ctx()->FirmwareAlreadyRunning, 0u);
    EXPECT_EQ(polls_, 3u);
    EXPECT_FALSE(readyEarly_) << "ready only after the encoder start";

    const auto map = Sent(CMD_ENDPOINT_MAP);
    ASSERT_EQ(map.size(), 1u);
    EXPECT_EQ(map[0].ArgCount, 3u);
    EXPECT_EQ(map[0].ResponseExpected, 1u);
    const ULONG expectedMap[] = {8, 0, 4, 1, 6, 3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(map[0].Args[i], expectedMap[i]) << i;

    const auto begin = Sent(CMD_FW_DOWNLOAD_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    // 100,000 bytes round up to two chunks of 65,536, which is 131,072.
    EXPECT_EQ(begin[0].Args[0], 131'072u);
    EXPECT_EQ(begin[0].Args[1], 65'536u);
    ASSERT_EQ(chunks_.size(), 2u);
    std::vector<UCHAR> wire;
    for (const auto& c : chunks_) {
      EXPECT_EQ(c.size(), 65'536u);
      wire.insert(wire.end(), c.begin(), c.end());
    }
    std::vector<UCHAR> padded = image;
    padded.resize(131'072, 0);
    // Swapping comes after padding, so the expected bytes cover whole 16-bit words to the end.
    if (swap == 1)
      for (std::size_t i = 0; i < padded.size(); i += 2) std::swap(padded[i], padded[i + 1]);
    EXPECT_TRUE(wire == padded) << "wire bytes";
    EXPECT_EQ(wire[0], swap == 0 ? 0x12 : 0x34);
    const auto end = Sent(CMD_FW_DOWNLOAD_END);
    ASSERT_EQ(end.size(), 1u);
    // The expected sum is the same in both passes: it is taken over the image's own byte order,
    // not the swapped wire bytes.
    EXPECT_EQ(end[0].Args[0], BigEndianSum(image, 131'072));

    // Order on the command channel: the map, the polls around the download, then the mode and
    // the encoder.
    std::vector<ULONG> order;
    for (const CommandBlock& b : rig.box->Commands())
      if (b.Code == CMD_ENDPOINT_MAP || b.Code == CMD_FIRMWARE_STATE || b.Code == CMD_FW_DOWNLOAD_BEGIN ||
          b.Code == CMD_FW_DOWNLOAD_END || b.Code == CMD_SET_MODE || b.Code == CMD_ENCODER_CONFIG)
        if (order.empty() || order.back() != b.Code) order.push_back(b.Code);
    const std::vector<ULONG> expectedOrder = {CMD_ENDPOINT_MAP,  CMD_FIRMWARE_STATE,  CMD_FW_DOWNLOAD_BEGIN,
                                              CMD_FW_DOWNLOAD_END, CMD_FIRMWARE_STATE, CMD_SET_MODE,
                                              CMD_ENCODER_CONFIG};
    EXPECT_EQ(order, expectedOrder);
    // Clearing the box does not empty this log, so it holds one request after the first pass and
    // two after the second.
    EXPECT_EQ(rig.usb.VendorLog().size(), swap + 1);
    EXPECT_EQ(rig.usb.VendorLog().back().request, 0xB0);
    EXPECT_EQ(rig.usb.VendorLog().back().value, 15);
    // The codec is set up again after a download: its reset line low, then high.
    std::vector<ULONG> resets;
    for (const auto& [id, value] : rig.box->Parameters())
      if (id == 4) resets.push_back(value);
    EXPECT_EQ(resets, (std::vector<ULONG>{0, 1}));
  }
}

TEST_F(BringUpTest, WarmBoxNeedsNoFileAndAForcedReloadIsConsumed) {
  // No image is placed, so success also proves that a box answering 2 is brought up without the
  // file.
  rig.SetDword(u"", u"ForceLoadFW", 1);
  states = {2};
  ASSERT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&ctx()->DeviceReady), 1);
  EXPECT_EQ(ctx()->FirmwareAlreadyRunning, 1u);
  EXPECT_TRUE(Sent(CMD_FW_DOWNLOAD_BEGIN).empty());
  ASSERT_FALSE(rig.box->Commands().empty());
  EXPECT_EQ(rig.box->Commands().front().Code, CMD_FW_FORCE_RELOAD);
  EXPECT_EQ(rig.Dword(u"", u"ForceLoadFW"), 0u);
  // The codec keeps its state: no codec reset (parameter 4) went out.
  for (const auto& [id, value] : rig.box->Parameters()) EXPECT_NE(id, 4u);

  // The registry is left as the first run wrote it, so this run sees ForceLoadFW at 0.
  rig.box->Clear();
  WriteFlag(&ctx()->DeviceReady, 0);
  ASSERT_EQ(Run(), STATUS_SUCCESS);
  EXPECT_TRUE(Sent(CMD_FW_FORCE_RELOAD).empty()) << "the reload is forced once";
}

TEST_F(BringUpTest, TransferSizesFromTheRegistryAreHeldEvenAndInRange) {
  const std::vector<UCHAR> image = TestImage(3000);
  PlaceImage(image);
  // Zero selects the default, large values are capped at 0x100000, small ones raised to 512 and
  // odd ones rounded down. An odd chunk would split a 16-bit word between two transfers.
  struct Case {
    ULONG configured;
    ULONG chunk;
  } const cases[] = {{0, 0x10000}, {0xFFFFFFC0u, 0x100000}, {0xFFFFFFFFu, 0x100000},
                     {1001, 1000}, {3, 512}, {1024, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    EXPECT_EQ(FirmwareChunkSize(c.configured), c.chunk);
    rig.SetDword(u"", u"FWLoadXferSize", c.configured);
    rig.box->Clear();
    chunks_.clear();
    polls_ = 0;
    states = {1, 2};
    ASSERT_EQ(Run(), STATUS_SUCCESS);
    // Rounds up to whole chunks: 3000 bytes with 512 give 6 chunks, 3072 bytes; with 1000 they
    // give exactly 3 and no padding.
    const ULONG padded = (3000 + c.chunk - 1) / c.chunk * c.chunk;
    const auto begin = Sent(CMD_FW_DOWNLOAD_BEGIN);
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].Args[0], padded);
    EXPECT_EQ(begin[0].Args[1], c.chunk);
    EXPECT_EQ(chunks_.size(), padded / c.chunk);
    for (const auto& chunk : chunks_) EXPECT_EQ(chunk.size(), c.chunk);
    ASSERT_EQ(Sent(CMD_FW_DOWNLOAD_END).size(), 1u);
    EXPECT_EQ(Sent(CMD_FW_DOWNLOAD_END)[0].Args[0], BigEndianSum(image, padded));
  }
}

// Every failure before readiness: the bring-up reports it, the device stays not ready and the
// encoder is never started.
TEST_F(BringUpTest, FailedBringUpsLeaveTheDeviceNotReady) {
  struct Case {
    const char* what;
    std::function<void(BringUpTest&)> arrange;
    std::size_t begins;  // download begins expected
    bool end;            // the end command expected
  };
  // 70,000 bytes need two chunks, so the cases can break the transfer after the first one.
  const std::vector<UCHAR> image = TestImage(70'000);
  const Case cases[] = {
      {"missing file", [](BringUpTest&) {}, 0, false},
      {"no file name",
       [&](BringUpTest& t) {
         t.PlaceImage(image);
         // A DWORD replaces the string, so the value exists with the wrong type; the image is in
         // place to leave the name as the only cause.
         t.rig.SetDword(u"FileNames", u"E5FwFileName", 1);
       },
       0, false},
      {"empty file", [](BringUpTest& t) { t.PlaceImage({}); }, 0, false},
      {"file larger than any image",
       [](BringUpTest& t) {
         t.PlaceImage({});
         // Growing the file by resizing reaches the size over the limit without writing that much
         // data.
         std::filesystem::resize_file(t.FirmwarePath(), kFirmwareFileMax + 1ull);
       },
       0, false},
      {"file truncated during the download",
       [&](BringUpTest& t) {
         t.PlaceImage(image);
         // This runs after arrange has returned; `t` is the fixture itself, so the captured
         // reference still holds.
         t.onChunk = [&t](std::size_t n) {
           if (n == 1) std::filesystem::resize_file(t.FirmwarePath(), 100);
         };
       },
       1, false},
      {"file shrunk within the next chunk",
       [&](BringUpTest& t) {
         t.PlaceImage(image);
         t.onChunk = [&t](std::size_t n) {
           // The second chunk starts at 65,536, so 464 of its 4,464 file bytes remain. The
           // 100-byte case above leaves none.
           if (n == 1) std::filesystem::resize_file(t.FirmwarePath(), 66'000);
         };
       },
       1, false},
      {"begin refused", [&](BringUpTest& t) { t.PlaceImage(image); t.refuse = CMD_FW_DOWNLOAD_BEGIN; }, 1, false},
      {"chunk refused", [&](BringUpTest& t) { t.PlaceImage(image); t.failChunk = 2; }, 1, false},
      {"end refused (sum mismatch)",
       [&](BringUpTest& t) { t.PlaceImage(image); t.refuse = CMD_FW_DOWNLOAD_END; }, 1, true},
      {"box keeps asking for the firmware",
       [&](BringUpTest& t) { t.PlaceImage(image); t.states = {1}; },
       kFirmwareDownloadsMax, true},
      // Busy for longer than a minute of polls: asked again until the device stops.
      {"box stays busy", [](BringUpTest& t) { t.states = {3}; t.stopAfterPolls = 700; }, 0, false},
      {"state query fails after removal",
       [](BringUpTest& t) {
         t.states = {7};
         WriteFlag(&t.ctx()->DeviceRemoved, 1);
       },
       0, false},
      {"shutdown while polling", [](BringUpTest& t) { WriteFlag(&t.ctx()->ThreadsRun, 0); }, 0, false},
      {"endpoint map refused", [](BringUpTest& t) { t.refuse = CMD_ENDPOINT_MAP; }, 0, false},
      {"mode refused", [](BringUpTest& t) { t.states = {2}; t.refuse = CMD_SET_MODE; }, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The "missing file" case relies on this, since an earlier case may have left an image behind.
    std::filesystem::remove(FirmwarePath());
    rig.SetString(u"FileNames", u"E5FwFileName", kFirmwareName);
    rig.box->Clear();
    chunks_.clear();
    polls_ = 0;
    states = {1};
    refuse = 0;
    failChunk = 0;
    onChunk = nullptr;
    WriteFlag(&ctx()->DeviceReady, 0);
    WriteFlag(&ctx()->DeviceRemoved, 0);
    WriteFlag(&ctx()->ThreadsRun, 1);
    // Runs after the resets, so that a case overrides only the fields it names.
    c.arrange(*this);
    EXPECT_FALSE(NT_SUCCESS(Run()));
    EXPECT_EQ(ReadFlag(&ctx()->DeviceReady), 0);
    EXPECT_TRUE(Sent(CMD_ENCODER_CONFIG).empty());
    EXPECT_EQ(Sent(CMD_FW_DOWNLOAD_BEGIN).size(), c.begins);
    // When the end command is expected, there is one for each begin, also when the download is
    // repeated.
    EXPECT_EQ(Sent(CMD_FW_DOWNLOAD_END).size(), c.end ? c.begins : 0u);
    // Wrapped in a string to compare the text; two char pointers would compare addresses.
    if (c.what == std::string("endpoint map refused")) {
      EXPECT_EQ(Sent(CMD_ENDPOINT_MAP).size(), 3u);
    }
    if (c.what == std::string("box stays busy")) {
      EXPECT_EQ(polls_, 700u);
    }
    stopAfterPolls = 0;
  }
}

TEST_F(BringUpTest, FailuresAfterTheInputsLeaveTheDeviceReady) {
  // The box already runs its firmware, so the encoder command is the first thing to fail, and
  // readiness must be set despite it.
  states = {2};
  refuse = CMD_ENCODER_CONFIG;
  EXPECT_FALSE(NT_SUCCESS(Run()));
  EXPECT_EQ(ReadFlag(&ctx()->DeviceReady), 1);
  const auto parameters = rig.box->Parameters();
  const std::pair<ULONG, ULONG> first{40, 0}, second{41, 0};
  bool inOrder = false;
  // Looks for the two settings next to each other. Writing i + 1 < size() keeps an empty list from
  // wrapping below zero.
  for (std::size_t i = 0; i + 1 < parameters.size(); ++i)
    inOrder = inOrder || (parameters[i] == first && parameters[i + 1] == second);
  EXPECT_TRUE(inOrder) << "parameters 40 and 41 set to 0";
}

}  // namespace
}  // namespace chiptest
