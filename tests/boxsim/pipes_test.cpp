// The data pipes: reads that wait, cancel with what they got, short writes, and completion
// exactly once when cancels race with data and unplugging.
#include <gtest/gtest.h>

#include <numeric>

#include "boxsim/command_codes.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

// The fill wraps after 255, so values repeat every 256 bytes: in Bytes(300) byte 254 is 255, byte
// 255 is 0 and byte 299 is 44.
std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t first = 1) {
  std::vector<std::uint8_t> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(DataIn, ReadWaitsUntilCancelledAndReportsNothingMoved) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  auto in = TestTransfer::In(kEpDataIn, 4096);
  r.box->SubmitBulk(in);
  EXPECT_FALSE(in->Completed());
  // A pending read stays counted here until something ends it; the cancel below must bring the
  // count back to 0.
  EXPECT_EQ(r.box->waitingReads(kEpDataIn), 1u);
  r.box->CancelBulk(in.get());
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(in->actual(), 0u);
  EXPECT_EQ(r.box->waitingReads(kEpDataIn), 0u);
  r.box->CancelBulk(in.get());  // a second cancel finds nothing
  EXPECT_EQ(in->completions(), 1);
}

TEST(DataIn, CancelReportsTheBytesThatCameBefore) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  auto in = TestTransfer::In(kEpDataIn, 4096);
  r.box->SubmitBulk(in);
  const auto part = Bytes(100);
  // With the end flag false, 100 bytes neither fill the 4096-byte read nor close a packet, so the
  // read keeps them and goes on waiting.
  r.box->PushDataIn(part, false);
  EXPECT_FALSE(in->Completed());
  r.box->CancelBulk(in.get());
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(in->received(), part);
}

TEST(DataIn, ReadEndsWhenFullOrAtTheEndOfAPacket) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  const auto data = Bytes(300);
  r.box->PushDataIn(data, false);  // comes before any read: waits in the box
  auto first = TestTransfer::In(kEpDataIn, 256);
  r.box->SubmitBulk(first);
  ASSERT_TRUE(first->Wait());
  EXPECT_EQ(first->status(), USBD_STATUS_SUCCESS);
  // The read takes 256 of the 300 buffered bytes and ends because it is full; the other 44 stay in
  // the box for the next read.
  EXPECT_EQ(first->received(), std::vector<std::uint8_t>(data.begin(), data.begin() + 256));
  auto second = TestTransfer::In(kEpDataIn, 256);
  r.box->SubmitBulk(second);
  EXPECT_FALSE(second->Completed());  // 44 bytes in, no end of packet yet
  r.box->PushDataIn(Bytes(6, 200), true);
  ASSERT_TRUE(second->Wait());
  // The 44 left over plus the 6 pushed make 50, and the end flag completes the read although it
  // has room for 256.
  EXPECT_EQ(second->actual(), 50u);
  // Index 43 holds the last leftover byte and index 44 the first of the new push, so the order
  // across the two pushes is checked at the seam.
  EXPECT_EQ(second->received()[43], data[299]);
  EXPECT_EQ(second->received()[44], 200);
}

TEST(DataOut, WritesAreTakenAndCountedAndCanBeShort) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // The checks inside are EXPECT because ASSERT returns without a value, which does not compile in
  // a lambda that returns a count.
  auto write = [&](std::size_t n) {
    auto out = TestTransfer::Out(kEpDataOut, Bytes(n));
    r.box->SubmitBulk(out);
    EXPECT_TRUE(out->Wait());
    EXPECT_EQ(out->status(), USBD_STATUS_SUCCESS);
    return out->actual();
  };
  EXPECT_EQ(write(1000), 1000u);
  // The cap covers the next two writes, whether or not it shortens them: the 200-byte write uses
  // up the second, so the last 1000 go whole.
  r.box->InjectShortWrites(300, 2);
  EXPECT_EQ(write(1000), 300u);
  EXPECT_EQ(write(200), 200u);  // shorter than the cap: all of it
  EXPECT_EQ(write(1000), 1000u);
  const DataOutCounters c = r.box->dataOut();
  EXPECT_EQ(c.transfers, 4u);
  // Bytes moved are counted, not bytes offered: 1000 + 300 + 200 + 1000.
  EXPECT_EQ(c.bytes, 2500u);
}

TEST(Pipes, BareBridgeHasNoBulkEndpointsAndTheRunningDeviceNoOthers) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  auto bare = TestTransfer::In(kEpMessageIn, 128);
  box->SubmitBulk(bare);
  ASSERT_TRUE(bare->Wait());
  EXPECT_EQ(bare->status(), USBD_STATUS_STALL_PID);

  RunningBox r;
  ASSERT_TRUE(r.ok);
  auto other = TestTransfer::In(0x81, 64);
  r.box->SubmitBulk(other);
  ASSERT_TRUE(other->Wait());
  EXPECT_EQ(other->status(), USBD_STATUS_STALL_PID);
}

TEST(Pipes, UnplugEndsEveryWaitingReadWithDeviceGone) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  auto data = TestTransfer::In(kEpDataIn, 512);
  auto message = r.Read();
  r.box->SubmitBulk(data);
  // Ten bytes without an end leave the read pending, so the unplug finds it partly filled and must
  // still report the 10.
  r.box->PushDataIn(Bytes(10), false);
  r.box->Unplug();
  ASSERT_TRUE(data->Wait());
  ASSERT_TRUE(message->Wait());
  EXPECT_EQ(data->status(), USBD_STATUS_DEVICE_GONE);
  EXPECT_EQ(data->actual(), 10u);
  EXPECT_EQ(message->status(), USBD_STATUS_DEVICE_GONE);
}

TEST(Pipes, InjectedPipeErrorEndsTransfersWithoutEffect) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  // The count of 1 limits the error to the next transfer on this pipe, so the Transact below goes
  // through.
  r.box->InjectPipeError(kEpCommandOut, USBD_STATUS_XACT_ERROR, 1);
  auto failed = r.Send(CommandBlock(CMD_DEVICE_INFO, true));
  EXPECT_EQ(failed->status(), USBD_STATUS_XACT_ERROR);
  EXPECT_EQ(failed->actual(), 0u);
  EXPECT_TRUE(r.box->commands().empty());  // never reached the command processor
  EXPECT_FALSE(r.Transact(CMD_DEVICE_INFO).failed());

  r.box->InjectPipeError(kEpDataIn, USBD_STATUS_DEVICE_GONE, 2);
  // The packet must outlast both failed reads. Had one of them used it up, the third read would
  // find no data and its Wait would fail.
  r.box->PushDataIn(Bytes(8), true);
  for (USBD_STATUS expected : {USBD_STATUS_DEVICE_GONE, USBD_STATUS_DEVICE_GONE,
                               USBD_STATUS_SUCCESS}) {
    auto in = TestTransfer::In(kEpDataIn, 64);
    r.box->SubmitBulk(in);
    ASSERT_TRUE(in->Wait());
    EXPECT_EQ(in->status(), expected);
  }
}

// Cancels from the host, data from the box and a response path all at once: every transfer
// ends exactly once, and a cancelled one reports exactly the bytes it holds.
TEST(Pipes, CancelRacingDataCompletesEachTransferOnce) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  constexpr int kReads = 300;
  std::vector<std::shared_ptr<TestTransfer>> reads;
  // The vector keeps every transfer alive until the final checks, as the cancels pass only a raw
  // pointer.
  for (int i = 0; i < kReads; ++i) reads.push_back(TestTransfer::In(kEpDataIn, 64));

  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    // No push ends a packet, so a read can succeed only by filling up: 24 + 24 + 16 bytes make 64,
    // and 8 of the third chunk remain for the next read.
    const auto chunk = Bytes(24);
    while (!stop) r.box->PushDataIn(chunk, false);
  });
  std::thread commander([&] {
    for (int i = 0; i < 50; ++i) r.Transact(CMD_FIRMWARE_STATE);
  });
  for (auto& t : reads) {
    r.box->SubmitBulk(t);
    r.box->CancelBulk(t.get());
  }
  // The feeder runs until stop is set, so data keeps coming while the commands finish, and stop
  // must precede its join or that join never returns. Both threads are joined before the ASSERTs
  // below, since an early return past a joinable thread would terminate the program.
  commander.join();
  stop = true;
  feeder.join();

  for (auto& t : reads) {
    ASSERT_TRUE(t->Wait());
    EXPECT_EQ(t->completions(), 1);
    if (t->status() == USBD_STATUS_SUCCESS) {
      EXPECT_EQ(t->actual(), 64u);
    } else {
      // A cancel that comes after the read has filled must leave its success alone, so either
      // status is right and only a third one is an error.
      EXPECT_EQ(t->status(), USBD_STATUS_CANCELED);
      EXPECT_LE(t->actual(), 64u);
    }
  }
  EXPECT_EQ(r.box->waitingReads(kEpDataIn), 0u);
}

}  // namespace
}  // namespace boxsim::testing
