// The command channel against a fake box on the fake USB device: framing on the wire, the
// response rules and the command mutex.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>

#include "driver/command_channel.h"
#include "driver/usb_transport.h"
#include "platform/base/clock.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

using Wire = std::array<UCHAR, 128>;

// The byte orders of the four modes, as index maps within a 4-byte unit (independent of the
// driver's routines).
void Reorder(Wire& block, ULONG mode) {
  // Output byte i of a unit comes from input byte kMaps[mode][i]. Mode 1 swaps the bytes of each
  // half, 2 reverses the unit and 3 swaps the halves. Each map undoes itself, so one call serves
  // both from wire to canonical order and back.
  static constexpr int kMaps[4][4] = {{0, 1, 2, 3}, {1, 0, 3, 2}, {3, 2, 1, 0}, {2, 3, 0, 1}};
  for (int at = 0; at < 128; at += 4) {
    UCHAR unit[4];
    // The unit is gathered in a copy first; writing straight into the block would overwrite bytes
    // still to be read.
    for (int i = 0; i < 4; ++i) unit[i] = block[at + kMaps[mode][i]];
    std::memcpy(&block[at], unit, 4);
  }
}

ULONG Word(const Wire& w, int index) {
  ULONG v;
  std::memcpy(&v, &w[index * 4], 4);
  return v;
}

// A box behind the command-out and message-in pipes.
class FakeBox {
 public:
  // The handlers keep a pointer to this box, so it must live as long as the device may call them.
  // Creating another box on the same device puts the new one's handlers in place.
  FakeBox(FakeUsbDevice& usb, ULONG mode) : usb_(usb), mode_(mode) {
    usb.OnBulk(0x02, [this](UCHAR* data, ULONG length) { return Write(data, length); });
    usb.OnBulk(0x88, [this](UCHAR* data, ULONG length) { return Read(data, length); });
  }
  // The response words of a command (code word first, then results from word 8).
  std::function<std::pair<ULONG, std::vector<ULONG>>(const Wire& canonical)> answer =
      [](const Wire& c) { return std::make_pair(Word(c, 1), std::vector<ULONG>{}); };
  ULONG responseLength = 128;  // bytes of a response that reach the host
  bool silent = false;         // responses never come
  bool hold = false;           // responses wait until Release
  ULONG writeLength = 0;       // bytes of a command block accepted (0: all)

  std::vector<Wire> Written() {
    // Handlers may run on a driver caller's thread while the test reads, so these accessors hand
    // out copies made under the lock.
    std::lock_guard<std::mutex> g(lock_);
    return written_;
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  int reads() {
    std::lock_guard<std::mutex> g(lock_);
    return reads_;
  }
  void Release() {
    // Cleared first, so that reads arriving later are answered at once. The wait makes sure the
    // held read is really outstanding before it is completed.
    hold = false;
    usb_.WaitPending(0x88);
    usb_.CompletePending(0x88, [this](UCHAR* data, ULONG length) { return Deliver(data, length); });
  }

 private:
  // Logs the block as it came over the wire, and queues an answer at once when word 4 says that a
  // response is expected. Read later hands out the queued answers in order.
  BulkAction Write(UCHAR* data, ULONG length) {
    Wire wire{};
    std::memcpy(wire.data(), data, std::min<ULONG>(length, 128));
    Wire canonical = wire;
    Reorder(canonical, mode_);
    std::lock_guard<std::mutex> g(lock_);
    written_.push_back(wire);
    events_.push_back("W" + std::to_string(Word(canonical, 1)));
    if (Word(canonical, 4) != 0) {
      auto [code, results] = answer(canonical);
      Wire response{};
      ULONG words[32] = {};
      words[0] = 0x444D4E43;
      words[1] = code;
      // Results start at word 8 of 32, so an answer may hold at most 24 of them.
      for (std::size_t i = 0; i < results.size(); ++i) words[8 + i] = results[i];
      std::memcpy(response.data(), words, 128);
      Reorder(response, mode_);
      // Kept with the code of the command, not the answered one, so an "R" event names the command
      // it belongs to even when the answer carries failure bits.
      responses_.push_back({response, Word(canonical, 1)});
    }
    BulkAction a;
    // A shortened count changes only what is reported to the driver; the block has been recorded
    // and its answer queued all the same.
    a.bytes = writeLength ? writeLength : length;
    return a;
  }
  BulkAction Read(UCHAR* data, ULONG length) {
    BulkAction a;
    // Both flags leave the read pending. A held one is completed by Release, while a silent one
    // ends only when the driver gives up on it.
    if (silent || hold) {
      a.kind = BulkAction::Pend;
      return a;
    }
    a.bytes = Deliver(data, length);
    return a;
  }
  ULONG Deliver(UCHAR* data, ULONG length) {
    std::lock_guard<std::mutex> g(lock_);
    // Counts reads that were answered, including those that found no response. A pending read is
    // not counted until it is completed.
    ++reads_;
    if (responses_.empty()) return 0;
    auto [response, code] = responses_.front();
    responses_.erase(responses_.begin());
    // A shortened response still leaves the queue whole, so its missing bytes cannot turn up in
    // the next command's read.
    ULONG n = std::min(length, responseLength);
    std::memcpy(data, response.data(), n);
    events_.push_back("R" + std::to_string(code));
    return n;
  }

  FakeUsbDevice& usb_;
  ULONG mode_;
  std::mutex lock_;
  std::vector<Wire> written_;
  std::vector<std::pair<Wire, ULONG>> responses_;
  std::vector<std::string> events_;
  int reads_ = 0;
};

class CommandChannelTest : public ::testing::Test {
 protected:
  // The pipes can be mapped only after the device is configured. The driver's swap routine and the
  // box get the same mode, or neither would understand the other's blocks.
  void Start(ULONG mode) {
    AttachUsb(adapter.ctx, usb);
    ASSERT_EQ(ConfigureUsbDevice(adapter.ctx), STATUS_SUCCESS);
    ASSERT_EQ(MapPipes(adapter.ctx), STATUS_SUCCESS);
    ASSERT_TRUE(SwapRoutineFor(mode, &adapter->SwapRoutine));
    box = std::make_unique<FakeBox>(usb, mode);
  }
  void TearDown() override {
    FreeUsbDescriptors(adapter.ctx);
    FreeUrbPool(adapter.ctx);
  }
  static CommandBlock Block(ULONG code, ULONG response = 1) {
    // Magic and checksum stay 0 here; filling them in on the way out is the driver's part.
    CommandBlock b{};
    b.Code = code;
    b.ResponseExpected = response;
    return b;
  }
  TestAdapter adapter;
  FakeUsbDevice usb;
  std::unique_ptr<FakeBox> box;
};

TEST_F(CommandChannelTest, BlocksCarryMagicChecksumAndTheChosenByteOrder) {
  const char* magic[] = {"CNMD", "NCDM", "DMNC", "MDCN"};
  for (ULONG mode = 0; mode < 4; ++mode) {
    SCOPED_TRACE(mode);
    TestAdapter a;
    FakeUsbDevice device;
    // The fixture's helpers work on adapter.ctx, so the new context is swapped in and the
    // fixture's own is parked in a. The swap at the end of the round puts it back for TearDown.
    std::swap(adapter.ctx, a.ctx);  // a fresh device per mode
    AttachUsb(adapter.ctx, device);
    ASSERT_EQ(ConfigureUsbDevice(adapter.ctx), STATUS_SUCCESS);
    ASSERT_EQ(MapPipes(adapter.ctx), STATUS_SUCCESS);
    ASSERT_TRUE(SwapRoutineFor(mode, &adapter->SwapRoutine));
    FakeBox fake(device, mode);
    fake.answer = [](const Wire& c) {
      return std::make_pair(Word(c, 1), std::vector<ULONG>{0x01020304, 2, 3, 0xA0B0C0D0});
    };
    CommandBlock block = Block(CMD_DEVICE_INFO);
    block.ArgCount = 2;
    block.Args[0] = 0x11223344;
    block.Args[1] = 0x55667788;
    const CommandBlock original = block;
    CommandBlock response;
    ULONG transferred = 0;
    ASSERT_EQ(SendCommand(adapter.ctx, &block, 128, &response, &transferred), STATUS_SUCCESS);

    auto written = fake.Written();
    ASSERT_EQ(written.size(), 1u);
    // The magic shows the byte order directly: the canonical "CNMD" becomes "DMNC" when each unit
    // is reversed and "MDCN" when its halves are swapped.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(written[0].data()), 4), magic[mode]);
    Wire canonical = written[0];
    Reorder(canonical, mode);
    EXPECT_EQ(Word(canonical, 0), kCommandMagic);
    EXPECT_EQ(Word(canonical, 1), CMD_DEVICE_INFO);
    // The checksum adds 16-bit halves: the argument count 2 and the two arguments' halves give
    // 0x11156. It goes beyond 16 bits and is not folded back.
    EXPECT_EQ(Word(canonical, 6), 2u + 0x3344 + 0x1122 + 0x7788 + 0x5566);
    EXPECT_EQ(Word(canonical, 8), 0x11223344u);
    EXPECT_EQ(std::memcmp(&block, &original, sizeof(block)), 0);  // the caller's block as it was

    EXPECT_EQ(transferred, 128u);
    EXPECT_EQ(response.Code, CMD_DEVICE_INFO);
    EXPECT_EQ(response.Args[0], 0x01020304u);
    EXPECT_EQ(response.Args[3], 0xA0B0C0D0u);
    FreeUsbDescriptors(adapter.ctx);
    FreeUrbPool(adapter.ctx);
    std::swap(adapter.ctx, a.ctx);
  }
}

TEST(CommandChecksum, CoversOnlyTheWordsFromOffset28) {
  CommandBlock a{}, b{};
  EXPECT_EQ(CommandChecksum(&a), 0u);
  a.Code = 0x13;
  b.Code = 0x05;
  b.ResponseExpected = 1;
  b.Magic = 0xFFFFFFFF;
  // Code, magic and the response flag lie before offset 28, so both sums are 0 although the blocks
  // differ.
  EXPECT_EQ(CommandChecksum(&a), CommandChecksum(&b));
  a.Args[23] = 0xFFFFFFFF;
  a.ArgCount = 0x00010002;
  // 0xFFFFFFFF adds 0xFFFF twice, which is 0x1FFFE, and 0x00010002 adds 1 + 2. The last argument
  // counts, so the sum runs to the end of the block.
  EXPECT_EQ(CommandChecksum(&a), 0x1FFFEu + 3u);
}

TEST(SwapRoutines, ConvertWholeUnitsInPlaceOrIntoADestination) {
  UCHAR b[5] = {1, 2, 3, 4, 5};
  // The return value is the number of bytes converted. Five bytes hold two whole 16-bit units, so
  // 4 are swapped and the fifth stays as it is. A null destination means in place.
  EXPECT_EQ(SwapBytes16(b, nullptr, 5), 4u);
  EXPECT_EQ((std::vector<UCHAR>(b, b + 5)), (std::vector<UCHAR>{2, 1, 4, 3, 5}));
  UCHAR src[8] = {1, 2, 3, 4, 5, 6, 7, 8}, dst[8] = {};
  // Seven bytes hold one whole 32-bit unit; the rest of the destination is not written.
  EXPECT_EQ(SwapBytes32(src, dst, 7), 4u);
  EXPECT_EQ((std::vector<UCHAR>(dst, dst + 8)), (std::vector<UCHAR>{4, 3, 2, 1, 0, 0, 0, 0}));
  EXPECT_EQ(src[0], 1);
  EXPECT_EQ(SwapHalves32(src, src, 8), 8u);
  EXPECT_EQ((std::vector<UCHAR>(src, src + 8)), (std::vector<UCHAR>{3, 4, 1, 2, 7, 8, 5, 6}));
  // Less than one unit, or no source at all, converts nothing and returns 0.
  EXPECT_EQ(SwapBytes32(src, nullptr, 3), 0u);
  EXPECT_EQ(SwapBytes16(nullptr, dst, 8), 0u);
  // Starts as a real routine, so the null below proves that mode 0 sets it: that order needs no
  // swapping.
  SwapRoutineFn routine = SwapBytes16;
  EXPECT_TRUE(SwapRoutineFor(0, &routine));
  EXPECT_EQ(routine, nullptr);
  EXPECT_TRUE(SwapRoutineFor(3, &routine));
  EXPECT_EQ(routine, &SwapHalves32);
  EXPECT_FALSE(SwapRoutineFor(4, &routine));
}

TEST_F(CommandChannelTest, FailureBitsOfTheResponseFailTheCommand) {
  Start(0);
  struct Case {
    ULONG code;
    NTSTATUS status;
  };
  // Bit 28 or bit 31 in the answered code fails the command. 0x0FFFFFFF has neither and passes,
  // although it is not the code that was sent: the two codes are not compared.
  const Case cases[] = {{CMD_FIRMWARE_STATE | 0x10000000, STATUS_UNSUCCESSFUL},
                        {CMD_FIRMWARE_STATE | 0x80000000, STATUS_UNSUCCESSFUL},
                        {0x0FFFFFFF, STATUS_SUCCESS},
                        {CMD_FIRMWARE_STATE, STATUS_SUCCESS}};
  for (const Case& c : cases) {
    box->answer = [&](const Wire&) {
      return std::make_pair(c.code, std::vector<ULONG>(24, 0xDEADBEEF));
    };
    CommandBlock block = Block(CMD_FIRMWARE_STATE), response;
    EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, &response, nullptr), c.status) << std::hex << c.code;
    EXPECT_EQ(response.Code, c.code);  // what was read stays in the buffer
  }
}

TEST_F(CommandChannelTest, ShortOrMissingResponsesFailAndReleaseTheChannel) {
  plat::test::clock::SetScale(100);
  Start(2);
  for (ULONG length : {0u, 31u, 64u, 127u}) {
    box->responseLength = length;
    CommandBlock block = Block(CMD_DEVICE_INFO), response;
    // The filler shows that the part of the buffer beyond the received bytes is cleared and not
    // left with old contents.
    std::memset(&response, 0xEE, sizeof(response));
    // 99 is a value no case returns, so the check proves the count is written on failure too, even
    // when it is 0.
    ULONG transferred = 99;
    EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, &response, &transferred), STATUS_UNSUCCESSFUL)
        << length;
    EXPECT_EQ(transferred, length);
    const auto* bytes = reinterpret_cast<const UCHAR*>(&response);
    for (ULONG i = length; i < 128; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i << " of " << length;
  }
  box->responseLength = 128;
  box->silent = true;
  CommandBlock block = Block(CMD_DEVICE_INFO);
  // Here the read never completes and is cancelled, which is reported differently from a response
  // that came too short.
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, nullptr, nullptr), STATUS_CANCELLED);
  box->silent = false;
  // The channel is free again: another thread's command goes through.
  NTSTATUS other = STATUS_UNSUCCESSFUL;
  // A kernel mutex can be taken again by the thread that owns it. Only a command from another
  // thread shows that the failed one really let go.
  std::thread t([&] { other = SendCommand(adapter.ctx, &block, 128, nullptr, nullptr); });
  t.join();
  EXPECT_EQ(other, STATUS_SUCCESS);
}

TEST_F(CommandChannelTest, CommandWithoutResponseReadsNothing) {
  Start(1);
  CommandBlock block = Block(CMD_I2C_WRITE, 0);
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(box->Written().size(), 1u);
  EXPECT_EQ(box->reads(), 0);
}

TEST_F(CommandChannelTest, MalformedBlocksAndShortWritesAreRefused) {
  Start(0);
  CommandBlock block = Block(CMD_DEVICE_INFO);
  // The length must be exactly 128: 64 and 129 are both refused. None of the three calls puts
  // anything on the wire.
  EXPECT_EQ(SendCommand(adapter.ctx, nullptr, 128, nullptr, nullptr), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 64, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 129, nullptr, nullptr), STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(box->Written().empty());
  box->writeLength = 100;
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, nullptr, nullptr), STATUS_UNSUCCESSFUL);
  // The device took 100 of the 128 bytes. The command fails at the write, and the answer the box
  // had queued is not fetched.
  EXPECT_EQ(box->reads(), 0);
}

TEST_F(CommandChannelTest, ResponseIsReadOnlyByTheThreadWhoseCommandWaitsForIt) {
  Start(0);
  CommandBlock response;
  ULONG transferred = 0;
  // Nothing sent.
  EXPECT_EQ(ReceiveResponseBlock(adapter.ctx, &response, 128, &transferred),
            STATUS_INVALID_DEVICE_REQUEST);
  // Sent without a response expected.
  CommandBlock quiet = Block(CMD_STANDARD_OPTION, 0);
  ASSERT_EQ(SendCommandBlock(adapter.ctx, &quiet, 128), STATUS_SUCCESS);
  EXPECT_EQ(ReceiveResponseBlock(adapter.ctx, &response, 128, &transferred),
            STATUS_INVALID_DEVICE_REQUEST);
  // The write failed.
  usb.OnBulk(0x02, [](UCHAR*, ULONG) {
    BulkAction a;
    a.status = USBD_STATUS_STALL_PID;
    return a;
  });
  CommandBlock space = Block(CMD_DEVICE_SPACE);
  EXPECT_EQ(SendCommandBlock(adapter.ctx, &space, 128), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ReceiveResponseBlock(adapter.ctx, &response, 128, &transferred),
            STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(box->reads(), 0);
  // The pairing proper: only the sender's thread reads.
  box = std::make_unique<FakeBox>(usb, 0);
  ASSERT_EQ(SendCommandBlock(adapter.ctx, &space, 128), STATUS_SUCCESS);
  NTSTATUS stranger = STATUS_SUCCESS;
  std::thread t([&] { stranger = ReceiveResponseBlock(adapter.ctx, &response, 128, &transferred); });
  t.join();
  EXPECT_EQ(stranger, STATUS_INVALID_DEVICE_REQUEST);
  // The stranger's refused call consumed nothing, so the sender still gets its response.
  EXPECT_EQ(ReceiveResponseBlock(adapter.ctx, &response, 128, &transferred), STATUS_SUCCESS);
  EXPECT_EQ(response.Code, CMD_DEVICE_SPACE);
}

TEST_F(CommandChannelTest, MutexThatIsNotFreeWithin50SecondsFailsTheCommand) {
  // The driver would otherwise wait its 50 seconds at normal clock speed.
  plat::test::clock::SetScale(1000);
  Start(0);
  std::mutex m;
  std::condition_variable cv;
  bool held = false, done = false;
  // The mutex has to be held by a different thread, since its owner could simply take it again.
  // The same thread must also release it, so the holder stays alive until done is set.
  std::thread holder([&] {
    KeWaitForSingleObject(&adapter->CommandMutex, Executive, KernelMode, FALSE, nullptr);
    std::unique_lock<std::mutex> g(m);
    held = true;
    cv.notify_all();
    cv.wait(g, [&] { return done; });
    KeReleaseMutex(&adapter->CommandMutex, FALSE);
  });
  {
    std::unique_lock<std::mutex> g(m);
    // The command may start only once the mutex is really taken; otherwise it could win the race
    // and succeed.
    cv.wait(g, [&] { return held; });
  }
  CommandBlock block = Block(CMD_DEVICE_INFO);
  EXPECT_EQ(SendCommand(adapter.ctx, &block, 128, nullptr, nullptr), STATUS_UNSUCCESSFUL);
  // The mutex is acquired before the write, so a command that does not get it leaves no trace on
  // the wire.
  EXPECT_TRUE(box->Written().empty());
  {
    std::lock_guard<std::mutex> g(m);
    done = true;
  }
  cv.notify_all();
  holder.join();
}

TEST_F(CommandChannelTest, SecondThreadsCommandWaitsForTheFirstOnesResponse) {
  Start(3);
  box->hold = true;
  NTSTATUS first = STATUS_UNSUCCESSFUL, second = STATUS_UNSUCCESSFUL;
  std::thread a([&] {
    CommandBlock block = Block(CMD_DEVICE_INFO);
    first = SendCommand(adapter.ctx, &block, 128, nullptr, nullptr);
  });
  usb.WaitPending(0x88);  // the first command is written, its response outstanding
  std::thread b([&] {
    CommandBlock block = Block(CMD_FIRMWARE_STATE);
    second = SendCommand(adapter.ctx, &block, 128, nullptr, nullptr);
  });
  // Gives the second thread time to reach the channel. If it is slower than that the expected
  // order still holds, so the pause only makes a missing lock more likely to show.
  plat::clock::Sleep(100 * plat::clock::kUnitsPerMs);
  box->Release();
  a.join();
  b.join();
  EXPECT_EQ(first, STATUS_SUCCESS);
  EXPECT_EQ(second, STATUS_SUCCESS);
  // Codes are logged in decimal, 19 for the first command and 17 for the second. Without the
  // waiting, W17 could come before R19 and the second thread might collect the first one's
  // response.
  EXPECT_EQ(box->Events(), (std::vector<std::string>{"W19", "R19", "W17", "R17"}));
}

}  // namespace
}  // namespace drvtest
