// The drain after a capture stop: it reads away what the box still holds in pieces of any
// length and ends only when the box reports nothing left and its capture stopped, or when
// the device stops, the box dies, or ten seconds of clock have passed; and the stop
// hand-shake with the thread, which ends at removal however the box behaves.
#include "driver/device_commands.h"
#include "tests/capture_read/capture_rig.h"

namespace capread {
namespace {

using capread::PrintTo;  // found by the cases of this file

struct DrainCase {
  const char* name;
  int stopAfter;      // counter queries after the stop that still report capturing; -1 never
  int removeAt;       // ThreadsRun := 0 at this query after the stop; -1 never
  int dieAfter;       // the box is gone after this query after the stop; -1 never
  bool refuseStop;
  int failedReads;    // the first n reads fail
  NTSTATUS expected;
  int queriesAfterStop;
  std::vector<ULONG> reads;  // lengths of the data-in reads
};

class Drain : public CaptureRig, public ::testing::WithParamInterface<DrainCase> {};

TEST_P(Drain, EndsAsTheBoxAnswers) {
  const DrainCase& c = GetParam();
  box.Push(Pattern(0x4000, 1));
  ctx()->BytesRead = 0x4000;  // what a capture read before the stop
  box.StopAfterQueries(c.stopAfter);
  box.DieAfterQueries(c.dieAfter);
  refuseStop = c.refuseStop;
  for (int i = 1; i <= c.failedReads; ++i) box.FailRead(i);
  AdapterContext* adapter = ctx();
  box.onQueryAfterStop = [&c, adapter](int n, std::vector<UCHAR>& stream) {
    // The box still emits a little after the stop, in two bursts.
    if (n == 1) stream.resize(stream.size() + 10000, 0x11);
    if (n == 2) stream.resize(stream.size() + 3000, 0x22);
    if (n == c.removeAt) WriteFlag(&adapter->ThreadsRun, 0);
  };
  const LONGLONG start = plat::clock::Now();

  EXPECT_EQ(DrainCapture(ctx()), c.expected);
  EXPECT_EQ(Sent(CMD_CAPTURE_STOP), 1u);
  // The time-limited drain queries as often as ten seconds of clock allow (-1).
  if (c.queriesAfterStop >= 0) {
    EXPECT_EQ(box.QueriesAfterStop(), c.queriesAfterStop);
  }
  EXPECT_EQ(box.ReadLengths(), c.reads);
  EXPECT_EQ(ctx()->BytesRead, 0x4000 + box.Taken());
  EXPECT_EQ(Sent(CMD_ENCODER_STOP), c.refuseStop ? 1u : 0u);
  if (c.expected == STATUS_IO_TIMEOUT) {
    EXPECT_GE(plat::clock::Now() - start, 10 * plat::clock::kUnitsPerSecond);
  }
  if (c.expected == STATUS_SUCCESS) {
    EXPECT_EQ(box.Taken() + 0x4000, box.Produced());
  }
}

const std::vector<ULONG> kBurstReads = {0x1000, 0x1000, 10000 - 0x2000, 3000};

INSTANTIATE_TEST_SUITE_P(
    Endings, Drain,
    ::testing::Values(
        DrainCase{"AtTheFirstStoppedQueryWithNothingLeft", 3, -1, -1, false, 0, STATUS_SUCCESS, 4,
                  kBurstReads},
        DrainCase{"RemovalEndsABoxThatNeverStops", -1, 5, -1, false, 0, STATUS_CANCELLED, 5,
                  kBurstReads},
        DrainCase{"TenSecondsEndABoxThatNeverStops", -1, -1, -1, false, 0, STATUS_IO_TIMEOUT, -1,
                  kBurstReads},
        DrainCase{"ABoxGoneEndsIt", -1, -1, 4, false, 0, STATUS_UNSUCCESSFUL, 4, kBurstReads},
        DrainCase{"AStopRefusedStopsTheEncoder", 0, -1, -1, true, 0, STATUS_UNSUCCESSFUL, 0, {}},
        DrainCase{"FourFailedReadsEndIt", 0, -1, -1, false, 4, STATUS_UNSUCCESSFUL, 1,
                  {0x1000, 0x1000, 0x1000, 0x1000}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureRig, ADrainWithoutATransferUnitReadsWholeUnits) {
  ctx()->TransferUnit = 0;
  box.StopAfterQueries(1);
  box.onQueryAfterStop = [](int n, std::vector<UCHAR>& stream) {
    if (n == 1) stream.resize(stream.size() + 0x4000 + 100, 0x33);
  };
  EXPECT_EQ(DrainCapture(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(box.ReadLengths(), (std::vector<ULONG>{0x4000, 100}));
}

bool WaitDrainDone(AdapterContext* ctx) {
  LARGE_INTEGER timeout;
  timeout.QuadPart = -kLongWait;
  return KeWaitForSingleObject(&ctx->DrainDoneEvent, Executive, KernelMode, FALSE, &timeout) ==
         STATUS_SUCCESS;
}

TEST_F(CaptureRig, TheStopHandshakeDrainsTheBoxAndEndsTheCapture) {
  box.Push(Pattern(0x4000, 2));
  Read& read = Queue(0x4000);
  StartThread();
  RunCapture();
  ASSERT_TRUE(WaitCompleted(1));
  EXPECT_EQ(StatusOf(read), STATUS_SUCCESS);

  box.StopAfterQueries(2);
  box.onQueryAfterStop = [](int n, std::vector<UCHAR>& stream) {
    if (n == 1) stream.resize(stream.size() + 10000, 0x44);
  };
  WriteFlag(&ctx()->DrainRequest, 1);
  ASSERT_TRUE(WaitDrainDone(ctx()));
  EXPECT_EQ(ReadFlag(&ctx()->CaptureRunning), 0);
  EXPECT_EQ(ReadFlag(&ctx()->DrainRequest), 0);
  EXPECT_EQ(box.Taken(), box.Produced());
  EXPECT_EQ(ctx()->BytesRead, box.Produced());
  EXPECT_EQ(box.QueriesAfterStop(), 3);
  for (const CommandBlock& b : rig.box->Commands()) {
    if (b.Code == CMD_CAPTURE_STOP) {
      EXPECT_EQ(b.ArgCount, 0u);
    }
  }
  const std::vector<ULONG> lengths = box.ReadLengths();
  ASSERT_GE(lengths.size(), 3u);
  EXPECT_EQ(std::vector<ULONG>(lengths.end() - 3, lengths.end()),
            (std::vector<ULONG>{0x1000, 0x1000, 10000 - 0x2000}));
  // Back to idle: nothing more is read.
  const std::size_t readsAfter = lengths.size();
  plat::clock::Sleep(100 * plat::clock::kUnitsPerMs);
  EXPECT_EQ(box.ReadLengths().size(), readsAfter);
}

TEST_F(CaptureRig, RemovalDuringADrainThatNeverEndsJoinsTheThread) {
  box.StopAfterQueries(-1);
  box.onQueryAfterStop = [](int n, std::vector<UCHAR>& stream) {
    if (n == 1) stream.resize(stream.size() + 5000, 0x55);
  };
  StartThread();
  WriteFlag(&ctx()->DrainRequest, 1);
  RunCapture();
  ASSERT_TRUE(WaitFor([&] { return box.QueriesAfterStop() >= 3; }));
  EXPECT_EQ(StopThread(), STATUS_SUCCESS);
  EXPECT_NE(KeReadStateEvent(&ctx()->DrainDoneEvent), 0);
  EXPECT_EQ(ReadFlag(&ctx()->DrainRequest), 0);
}

TEST_F(CaptureRig, TheThreadsEndAnswersADrainRequestLeftWaiting) {
  // No capture runs, so the idle thread does not drain; its end still releases the waiter.
  WriteFlag(&ctx()->DrainRequest, 1);
  StartThread();
  EXPECT_EQ(StopThread(), STATUS_SUCCESS);
  EXPECT_NE(KeReadStateEvent(&ctx()->DrainDoneEvent), 0);
  EXPECT_EQ(ReadFlag(&ctx()->DrainRequest), 0);
  EXPECT_EQ(Sent(CMD_CAPTURE_STOP), 0u);
}

}  // namespace
}  // namespace capread
