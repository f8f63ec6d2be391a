// The capture read thread of the running driver on the emulated box: the thread that
// InitializationComplete starts drains the box's data pipe after a stop in reads of any
// length, and a box that never reports its capture stopped, pulled out during the drain,
// still lets the device stop with every thread joined and no pool left.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "boxsim/box.h"
#include "driver/capture_thread.h"
#include "driver/device_commands.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "tests/e2e/running_box.h"

namespace {

std::vector<std::uint8_t> Bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// CMD_STREAM_COUNTERS of a box whose capture never reports stopped.
void CountersNeverStopped(boxsim::BoxState& state, const boxsim::DecodedBlock&,
                          boxsim::Reply& reply) {
  reply.Set(0, static_cast<std::uint32_t>(state.capture.produced));
  reply.Set(1, static_cast<std::uint32_t>(state.capture.produced >> 32));
  reply.Set(2, static_cast<std::uint32_t>(state.capture.auxiliary));
  reply.Set(3, static_cast<std::uint32_t>(state.capture.auxiliary >> 32));
  reply.Set(4, 0);
  reply.Set(5, state.capture.starts);
}

class CaptureReadOnTheBox : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(20);
    boxsim::Config config;
    config.firmwareRunning = true;  // a warm start: no firmware file needed
    box = boxsim::Box::Plug(machine.Bus(), config);
    ctx = e2e::WaitForRunningBox(machine, *box);
    ASSERT_NE(ctx, nullptr);
    // Started after the bring-up thread; a capture starts once the bring-up has ended.
    ASSERT_NE(ctx->Threads[ThreadCaptureRead].Object, nullptr);
    ASSERT_NE(ctx->Threads[ThreadBringUp].Object, nullptr);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -e2e::kWait;
    ASSERT_EQ(KeWaitForSingleObject(ctx->Threads[ThreadBringUp].Object, Executive, KernelMode,
                                    FALSE, &timeout),
              STATUS_SUCCESS);
    ASSERT_EQ(ReadFlag(&ctx->DeviceReady), 1);
  }
  void TearDown() override {
    if (box) box->Unplug();
    machine.WaitIdle();
    plat::test::clock::SetScale(1);
  }

  // A capture as the run sequence starts it, then the stop hand-shake.
  void StartThenRequestDrain(std::size_t bytes) {
    ctx->CaptureStreamType = 2;
    ctx->CaptureSrbUnit = 0x4000;
    ctx->TransferUnit = 0x1000;
    ASSERT_EQ(StartCapture(ctx), STATUS_SUCCESS);
    box->PushDataIn(Bytes(bytes), true);
    KeClearEvent(&ctx->DrainDoneEvent);
    WriteFlag(&ctx->DrainRequest, 1);
    WriteFlag(&ctx->CaptureRunning, 1);
    KeSetEvent(&ctx->CaptureWakeEvent, IO_NO_INCREMENT, FALSE);
  }

  std::size_t CountersAfterStop() {
    std::size_t n = 0;
    bool stopped = false;
    for (const boxsim::CommandRecord& r : box->commands()) {
      if (r.block.code() == CMD_CAPTURE_STOP) stopped = true;
      if (stopped && r.block.code() == CMD_STREAM_COUNTERS) ++n;
    }
    return n;
  }

  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
};

TEST_F(CaptureReadOnTheBox, TheDrainReadsWhatTheBoxHeldInPiecesOfAnyLength) {
  // At real speed: the drain's 10 s bound must not become half a second of a loaded machine.
  plat::test::clock::SetScale(1);
  StartThenRequestDrain(10000);
  LARGE_INTEGER timeout;
  timeout.QuadPart = -e2e::kWait;
  ASSERT_EQ(KeWaitForSingleObject(&ctx->DrainDoneEvent, Executive, KernelMode, FALSE, &timeout),
            STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&ctx->CaptureRunning), 0);
  EXPECT_EQ(ReadFlag(&ctx->DrainRequest), 0);
  const auto [running, stopped, produced] = box->Inspect([](const boxsim::BoxState& s) {
    return std::tuple{s.capture.running, s.capture.stopped,
                      s.capture.produced + s.capture.auxiliary};
  });
  EXPECT_FALSE(running);
  EXPECT_TRUE(stopped);
  EXPECT_GE(produced, 10000u);
  // Everything the box produced was read, although 10000 is no multiple of a packet.
  EXPECT_EQ(ctx->BytesRead, produced);
  EXPECT_EQ(box->waitingReads(0x86), 0u);
}

TEST_F(CaptureReadOnTheBox, ABoxThatNeverStopsPulledOutDuringTheDrainLeavesNothingBehind) {
  box->RegisterCommand({CMD_STREAM_COUNTERS, "STREAM_COUNTERS (never stopped)",
                        CountersNeverStopped});
  StartThenRequestDrain(5000);
  const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
  while (CountersAfterStop() < 3 && plat::clock::Now() < deadline)
    plat::clock::Sleep(plat::clock::kUnitsPerMs);
  ASSERT_GE(CountersAfterStop(), 3u);  // the drain waits for a stop that never comes

  box->Unplug();
  machine.WaitIdle();
  box.reset();
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u);
}

}  // namespace
