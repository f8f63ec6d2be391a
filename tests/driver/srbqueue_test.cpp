// The SRB queue: ownership, order, cancellation and the byte sums.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "driver/srbqueue.h"
#include "tests/driver/support.h"

namespace drvtest {
namespace {

// Tests the SRB queue without the dispatch. SrbQueueEnter makes the first caller the owner and
// queues the others; the owner then calls SrbQueueNext until it returns 0, which ends the
// ownership. Data queues also maintain byte sums in the adapter context, raised when a request is
// queued and lowered when it leaves. Removed, cancelled and flushed requests end up in the
// completion log, which SetUp clears. SetUp prepares only the data queues, so tests on the adapter
// queue initialise it themselves.
class SrbQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ClearCompletions();
    for (auto& q : adapter->DataQueue) SrbQueueInit(&q);
  }
  TestAdapter adapter;
  TestStream capture{adapter.ctx, StreamMpegCapture};
  TestStream dvRender{adapter.ctx, StreamDvRender};
};

TEST_F(SrbQueueTest, EnterMakesTheFirstCallerOwnerAndQueuesTheRestInOrder) {
  SrbQueue& q = adapter->AdapterQueue;
  SrbQueueInit(&q);
  TestSrb a(adapter.ctx), b(adapter.ctx), c(adapter.ctx);
  EXPECT_EQ(SrbQueueEnter(&q, a.get()), 0u);  // a is the caller's to process
  EXPECT_EQ(SrbQueueEnter(&q, b.get()), 1u);
  EXPECT_EQ(SrbQueueEnter(&q, c.get()), 1u);
  // The running request is not counted, only the two that wait.
  EXPECT_EQ(q.Count, 2);
  PHW_STREAM_REQUEST_BLOCK next = nullptr;
  ASSERT_EQ(SrbQueueNext(&q, &next), 1u);
  EXPECT_EQ(next, b.get());
  ASSERT_EQ(SrbQueueNext(&q, &next), 1u);
  EXPECT_EQ(next, c.get());
  // This last call, which finds nothing, gives up the ownership. An owner that stopped before it
  // would leave Busy set, and later callers would queue without anyone to process them.
  EXPECT_EQ(SrbQueueNext(&q, &next), 0u);
  EXPECT_EQ(q.Busy, 0u);
  EXPECT_EQ(q.Count, 0);
  // Idle again: the next caller owns it.
  EXPECT_EQ(SrbQueueEnter(&q, a.get()), 0u);
}

TEST_F(SrbQueueTest, TwoThreadsNeverProcessAtTheSameTimeAndNothingIsLost) {
  SrbQueue& q = adapter->AdapterQueue;
  SrbQueueInit(&q);
  constexpr int kPerThread = 400;
  std::vector<std::unique_ptr<TestSrb>> srbs;
  for (int i = 0; i < 2 * kPerThread; ++i) srbs.push_back(std::make_unique<TestSrb>(adapter.ctx));
  std::atomic<int> active{0}, maxActive{0}, processed{0};
  std::vector<std::atomic<int>> seen(srbs.size());
  auto process = [&](PHW_STREAM_REQUEST_BLOCK srb) {
    int now = ++active;
    int prev = maxActive.load();
    // Raises the maximum without losing a higher value from the other thread: a failed exchange
    // reloads prev, and the loop ends once the stored maximum is at least now.
    while (now > prev && !maxActive.compare_exchange_weak(prev, now)) {
    }
    ++seen[srb->SizeOfThisPacket];
    ++processed;
    --active;
  };
  auto worker = [&](int first) {
    for (int i = first; i < first + kPerThread; ++i) {
      PHW_STREAM_REQUEST_BLOCK srb = srbs[i]->get();
      srb->SizeOfThisPacket = static_cast<ULONG>(i);  // index, for the tally
      // Not the owner: the request is queued and the other thread will process it, so this one
      // must not touch it again.
      if (SrbQueueEnter(&q, srb) != 0) continue;
      // The owner handles its own request first, then those that SrbQueueNext stores in srb until
      // the queue is empty.
      do process(srb);
      while (SrbQueueNext(&q, &srb) != 0);
    }
  };
  std::thread t1(worker, 0), t2(worker, kPerThread);
  t1.join();
  t2.join();
  EXPECT_EQ(processed.load(), 2 * kPerThread);
  EXPECT_EQ(maxActive.load(), 1);
  // The total of 800 alone could hide one request lost and another processed twice; the tally for
  // each index shows both.
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(q.Busy, 0u);
}

TEST_F(SrbQueueTest, RacingFirstUsersInitialiseTheQueueOnce) {
  // Deliberately not initialised here, since the race for the first initialisation is what is
  // tested.
  SrbQueue& q = adapter->AdapterQueue;
  constexpr int kThreads = 8;
  std::vector<std::unique_ptr<TestSrb>> srbs;
  for (int i = 0; i < kThreads; ++i) srbs.push_back(std::make_unique<TestSrb>(adapter.ctx));
  // Holds the threads until all of them exist, so that they reach the initialisation close
  // together.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) {
      }
      SrbQueueInitOnce(&q);
      SrbQueueAppend(&q, srbs[i]->get());
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  // A second initialisation after some appends would have emptied the list.
  EXPECT_EQ(q.Count, kThreads);
  // Counts the linked entries separately, because Count could be right while the list had lost
  // some.
  int linked = 0;
  PHW_STREAM_REQUEST_BLOCK srb;
  while (SrbQueueNext(&q, &srb)) ++linked;
  EXPECT_EQ(linked, kThreads);
}

TEST_F(SrbQueueTest, CancellingTheMiddleOfThreeReadsKeepsTheOthersInOrder) {
  SrbQueue& q = adapter->DataQueue[StreamMpegCapture];
  TestSrb a(adapter.ctx, SRB_READ_DATA, &capture.object), b(adapter.ctx, SRB_READ_DATA, &capture.object),
      c(adapter.ctx, SRB_READ_DATA, &capture.object);
  a.header.FrameExtent = 1000;
  b.header.FrameExtent = 200;
  b.header.DataUsed = 77;
  c.header.FrameExtent = 30;
  for (TestSrb* s : {&a, &b, &c}) SrbQueueAppend(&q, s->get());
  // The capture sum adds the buffer sizes: 1000 + 200 + 30 = 1230. Removing b takes off its 200
  // and leaves 1030.
  EXPECT_EQ(adapter->QueuedCaptureSpace, 1230u);

  EXPECT_EQ(SrbQueueRemove(&q, b.get()), 1u);
  auto done = Completions();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].srb, b.get());
  EXPECT_EQ(done[0].status, STATUS_CANCELLED);
  EXPECT_TRUE(done[0].stream);
  // The 77 set above is reset, so the cancelled read reports no data.
  EXPECT_EQ(b.header.DataUsed, 0u);
  EXPECT_EQ(adapter->QueuedCaptureSpace, 1030u);
  EXPECT_EQ(q.Count, 2);

  PHW_STREAM_REQUEST_BLOCK next;
  ASSERT_TRUE(SrbQueueNext(&q, &next));
  EXPECT_EQ(next, a.get());
  ASSERT_TRUE(SrbQueueNext(&q, &next));
  EXPECT_EQ(next, c.get());
  EXPECT_EQ(adapter->QueuedCaptureSpace, 0u);
}

TEST_F(SrbQueueTest, RemovingAnSrbThatIsNotQueuedChangesNothing) {
  SrbQueue& q = adapter->DataQueue[StreamMpegCapture];
  TestSrb a(adapter.ctx, SRB_READ_DATA, &capture.object), b(adapter.ctx, SRB_READ_DATA, &capture.object),
      stray(adapter.ctx, SRB_READ_DATA, &capture.object);
  a.header.FrameExtent = 5;
  b.header.FrameExtent = 6;
  stray.header.DataUsed = 9;
  SrbQueueAppend(&q, a.get());
  SrbQueueAppend(&q, b.get());
  // A request that is not found returns 0 and is neither completed nor changed: its 9 stays, and
  // the sum stays at 5 + 6 = 11.
  EXPECT_EQ(SrbQueueRemove(&q, stray.get()), 0u);
  EXPECT_EQ(SrbQueueRemove(&adapter->DataQueue[StreamAnalogIn], stray.get()), 0u);  // empty
  EXPECT_TRUE(Completions().empty());
  EXPECT_EQ(stray.header.DataUsed, 9u);
  EXPECT_EQ(adapter->QueuedCaptureSpace, 11u);
  PHW_STREAM_REQUEST_BLOCK next;
  ASSERT_TRUE(SrbQueueNext(&q, &next));
  EXPECT_EQ(next, a.get());
}

TEST_F(SrbQueueTest, DvRenderSumCountsDataUsedAndPushFrontPutsBackAtTheHead) {
  SrbQueue& q = adapter->DataQueue[StreamDvRender];
  TestSrb a(adapter.ctx, SRB_WRITE_DATA, &dvRender.object), b(adapter.ctx, SRB_WRITE_DATA, &dvRender.object);
  a.header.DataUsed = 144000;
  // Must not show up in any sum: the DV render queue counts the bytes to be sent, not the buffer
  // size.
  a.header.FrameExtent = 1;
  b.header.DataUsed = 120000;
  SrbQueueAppend(&q, a.get());
  SrbQueueAppend(&q, b.get());
  // 144000 + 120000 = 264000. Taking the first leaves 120000, and putting it back restores the
  // full sum.
  EXPECT_EQ(adapter->QueuedDvBytes, 264000u);
  EXPECT_EQ(adapter->QueuedCaptureSpace, 0u);
  PHW_STREAM_REQUEST_BLOCK taken;
  ASSERT_TRUE(SrbQueueNext(&q, &taken));
  EXPECT_EQ(adapter->QueuedDvBytes, 120000u);
  SrbQueuePushFront(&q, taken);
  EXPECT_EQ(adapter->QueuedDvBytes, 264000u);
  SrbQueueCancelAll(&q);
  auto done = Completions();
  ASSERT_EQ(done.size(), 2u);
  // The request that was put back completes first, so it returned to the head and not to the end.
  EXPECT_EQ(done[0].srb, a.get());
  EXPECT_EQ(done[1].srb, b.get());
  EXPECT_EQ(done[0].status, STATUS_CANCELLED);
  EXPECT_EQ(adapter->QueuedDvBytes, 0u);
  EXPECT_EQ(q.Count, 0);
}

TEST_F(SrbQueueTest, FlushCompletesWithTheGivenStatus) {
  SrbQueue& q = adapter->DataQueue[StreamMpegCapture];
  TestSrb a(adapter.ctx, SRB_READ_DATA, &capture.object);
  SrbQueueAppend(&q, a.get());
  // Unlike cancellation, a flush completes the requests with the status its caller chooses.
  SrbQueueFlush(&q, STATUS_UNSUCCESSFUL);
  ASSERT_EQ(Completions().size(), 1u);
  EXPECT_EQ(Completions()[0].status, STATUS_UNSUCCESSFUL);
}

TEST_F(SrbQueueTest, DataRequestWithoutStreamHeaderIsCancelledSafely) {
  SrbQueue& q = adapter->DataQueue[StreamMpegCapture];
  TestSrb a(adapter.ctx, SRB_READ_DATA, &capture.object);
  a.srb.CommandData.DataBufferArray = nullptr;  // one buffer claimed, no header
  SrbQueueAppend(&q, a.get());
  // Without a header there is no size to add, so the sum stays 0 here and must not drop below 0
  // when the request is removed.
  EXPECT_EQ(adapter->QueuedCaptureSpace, 0u);
  EXPECT_EQ(SrbQueueRemove(&q, a.get()), 1u);
  EXPECT_EQ(Completions().at(0).status, STATUS_CANCELLED);
  EXPECT_EQ(adapter->QueuedCaptureSpace, 0u);
}

}  // namespace
}  // namespace drvtest
