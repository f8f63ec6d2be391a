// Timers and DPCs: firing on the clock, periodic timers, and KeCancelTimer's guarantee that the
// DPC no longer runs when it returns.
#include <atomic>

#include "kernel_test.h"
#include "tests/support/host_priority.h"

namespace {

// Filled in by RecordDpc and read by the test once ran is signalled. The starting values are ones
// a real run would not store (nice values end at 19, so 99 is out of range), so a check cannot
// pass on a field the DPC never wrote.
struct DpcRecord {
  KEVENT ran;
  std::atomic<int> count{0};
  std::atomic<KIRQL> irql{0xFF};
  std::atomic<PVOID> context{nullptr};
  std::atomic<int> nice{99};  // the host's nice value of the thread that ran it
};

// Stores every field before setting the event, so a waiter woken by ran finds the record filled
// in. The record lives on the stack of the test, which therefore has to outlast this routine.
void RecordDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* r = static_cast<DpcRecord*>(context);
  r->irql = KeGetCurrentIrql();
  r->context = context;
  r->nice = hostprio::NiceOfCallingThread();
  ++r->count;
  KeSetEvent(&r->ran, 0, FALSE);
}

TEST_F(KernelTest, OneShotTimerSignalsAndRunsItsDpcAtDispatchLevel) {
  plat::test::clock::SetScale(100);
  DpcRecord r;
  KeInitializeEvent(&r.ran, NotificationEvent, FALSE);
  KTIMER timer{};
  KDPC dpc{};
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, RecordDpc, &r);
  LONGLONG before = plat::clock::Now();
  // FALSE here means the timer was not armed before the call; it is no sign of failure.
  EXPECT_FALSE(KeSetTimer(&timer, Relative(5000), &dpc));
  EXPECT_FALSE(KeReadStateTimer(&timer));
  ASSERT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // The first reading was taken before the timer was armed, so time spent arming can only lengthen
  // the span. Relative(5000) has to give at least five seconds on this clock.
  EXPECT_GE(plat::clock::Now() - before, 5 * plat::clock::kUnitsPerSecond);
  // The timer's signal and its DPC are separate events: the wait above can end before the routine
  // has run, so the record needs a wait of its own.
  ASSERT_EQ(KeWaitForSingleObject(&r.ran, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(r.irql.load(), DISPATCH_LEVEL);
  EXPECT_EQ(r.context.load(), &r);
  EXPECT_TRUE(KeReadStateTimer(&timer)) << "a notification timer stays signalled";
  EXPECT_FALSE(KeCancelTimer(&timer)) << "it fired: no longer armed";
  // RecordDpc sets the event from inside the routine, so it may still be returning at this point.
  // The flush waits for it before the final count is read and the locals go away.
  KeFlushQueuedDpcs();
  EXPECT_EQ(r.count.load(), 1);
}

// DPCs run at DISPATCH_LEVEL, ahead of every thread: their thread is raised where the host
// lets the process raise it.
TEST_F(KernelTest, DpcsRunAheadOfNormalThreads) {
  DpcRecord r;
  KeInitializeEvent(&r.ran, NotificationEvent, FALSE);
  KDPC dpc{};
  KeInitializeDpc(&dpc, RecordDpc, &r);
  EXPECT_TRUE(KeInsertQueueDpc(&dpc, nullptr, nullptr));
  ASSERT_EQ(KeWaitForSingleObject(&r.ran, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  KeFlushQueuedDpcs();
  // A lower nice value means a higher priority, so a raised DPC thread shows a value below zero.
  // Otherwise it is expected to have the same value as the test's own thread.
  if (hostprio::HostLetsRaise())
    EXPECT_LT(r.nice.load(), 0);
  else
    EXPECT_EQ(r.nice.load(), hostprio::NiceOfCallingThread());
}

TEST_F(KernelTest, RearmingAnArmedTimerReportsItAndSynchronisationTimersReset) {
  KTIMER timer{};
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  EXPECT_FALSE(KeSetTimer(&timer, Relative(60'000), nullptr));
  // Replaces the due time of 60 seconds with 1 millisecond. If the first setting stayed in force,
  // the wait below would last a minute.
  EXPECT_TRUE(KeSetTimer(&timer, Relative(1), nullptr));
  ASSERT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  LARGE_INTEGER z;
  // A zero timeout only polls. The wait before it used up the signal, as a synchronization timer
  // resets when it releases a waiter, so this one must time out.
  z.QuadPart = 0;
  EXPECT_EQ(KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, &z), STATUS_TIMEOUT);
}

// A slow periodic DPC, to catch KeCancelTimer returning while it still runs or before a queued
// run has been taken back.
struct SlowDpc {
  std::atomic<int> runs{0};
  std::atomic<bool> running{false};
  // Set by the test only after KeCancelTimer has returned, so a routine that sees it true has
  // outlived the cancel.
  std::atomic<bool> cancelled{false};
  std::atomic<bool> ranAfterCancel{false};
};

// Looks at cancelled on both sides of a 2 ms stall: the first check catches a run that starts
// after the cancel, the second one that was under way when it returned. The stall is longer than
// the 1 ms period, so the timer comes due again during a run.
void SlowRoutine(PKDPC, PVOID context, PVOID, PVOID) {
  auto* s = static_cast<SlowDpc*>(context);
  s->running = true;
  if (s->cancelled) s->ranAfterCancel = true;
  ++s->runs;
  KeStallExecutionProcessor(2000);
  if (s->cancelled) s->ranAfterCancel = true;
  s->running = false;
}

TEST_F(KernelTest, CancelTimerReturnsOnlyWhenTheDpcNeitherRunsNorIsQueued) {
  for (int round = 0; round < 20; ++round) {
    SlowDpc s;
    KTIMER timer{};
    KDPC dpc{};
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, SlowRoutine, &s);
    LARGE_INTEGER due;
    // Negative means relative, in units of 100 ns, so the first expiry comes almost at once; the
    // period of 1 ms follows it.
    due.QuadPart = -1;
    KeSetTimerEx(&timer, due, 1, &dpc);
    // Varies how many runs precede the cancel: round 4 gives 4 % 3 = 1, so it waits for the second
    // run. The routine counts before it stalls, so this can turn true in the middle of a run,
    // which is when the cancel is hardest.
    ASSERT_TRUE(Eventually([&] { return s.runs > round % 3; }));
    EXPECT_TRUE(KeCancelTimer(&timer));
    EXPECT_FALSE(s.running) << "round " << round;
    s.cancelled = true;
    // Taken after the cancel, so any later growth is a run that should have been stopped.
    int runs = s.runs;
    // Several periods later nothing more has run.
    plat::clock::Sleep(10 * plat::clock::kUnitsPerMs);
    KeFlushQueuedDpcs();
    EXPECT_EQ(s.runs.load(), runs);
    ASSERT_FALSE(s.ranAfterCancel) << "round " << round;
  }
}

struct SelfCancel {
  KTIMER timer;
  KDPC dpc;
  KEVENT done;
  std::atomic<int> result{-1};
};

// Here the cancel cannot wait for the DPC to end, because it is called by that very DPC. If it
// waited, done would never be set and the test would hang.
void CancelOwnTimer(PKDPC, PVOID context, PVOID, PVOID) {
  auto* s = static_cast<SelfCancel*>(context);
  s->result = KeCancelTimer(&s->timer);
  KeSetEvent(&s->done, 0, FALSE);
}

TEST_F(KernelTest, CancelTimerFromItsOwnDpcReturns) {
  SelfCancel s;
  KeInitializeTimer(&s.timer);
  KeInitializeDpc(&s.dpc, CancelOwnTimer, &s);
  KeInitializeEvent(&s.done, NotificationEvent, FALSE);
  KeSetTimerEx(&s.timer, Relative(1), 5, &s.dpc);
  ASSERT_EQ(KeWaitForSingleObject(&s.done, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(s.result.load(), TRUE) << "a periodic timer is still armed inside its DPC";
}

std::atomic<bool> g_release{false};
// Keeps the DPC thread busy until g_release is set, so that a DPC queued after it stays in the
// queue where the test can inspect and remove it.
void BlockDpcThread(PKDPC, PVOID, PVOID, PVOID) {
  while (!g_release) KeStallExecutionProcessor(100);
}

void CountDpc(PKDPC, PVOID context, PVOID arg1, PVOID) {
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  EXPECT_EQ(arg1, reinterpret_cast<PVOID>(7));
}

TEST_F(KernelTest, DpcQueuesOnceAndCanBeTakenBack) {
  KDPC blocker{}, counted{};
  std::atomic<int> count{0};
  KeInitializeDpc(&blocker, BlockDpcThread, nullptr);
  KeInitializeDpc(&counted, CountDpc, &count);
  // Cleared before the blocker is queued; a value of true left by an earlier run would let it
  // return at once.
  g_release = false;
  EXPECT_TRUE(KeInsertQueueDpc(&blocker, nullptr, nullptr));
  EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<PVOID>(7), nullptr));
  // Refused because the object is already in the queue. Of the three insertions the first is taken
  // back, this one is refused and the last one runs, which gives the count of 1 and the argument 7
  // that CountDpc expects.
  EXPECT_FALSE(KeInsertQueueDpc(&counted, reinterpret_cast<PVOID>(8), nullptr));
  EXPECT_TRUE(KeRemoveQueueDpc(&counted));
  EXPECT_FALSE(KeRemoveQueueDpc(&counted));
  EXPECT_TRUE(KeInsertQueueDpc(&counted, reinterpret_cast<PVOID>(7), nullptr));
  g_release = true;
  KeFlushQueuedDpcs();
  EXPECT_EQ(count.load(), 1);
}

void WaitingDpc(PKDPC, PVOID context, PVOID, PVOID) {
  LARGE_INTEGER t;
  // A real timeout of 1 ms. With a timeout of zero the wait would be a poll, which is allowed at
  // DISPATCH_LEVEL.
  t.QuadPart = -10'000;
  KeWaitForSingleObject(context, Executive, KernelMode, FALSE, &t);
}

// The statement runs in a child process. The flush keeps that child alive until the DPC has run
// and hit the check; IRQL 2 in the pattern is DISPATCH_LEVEL.
TEST_F(KernelDeathTest, WaitInsideADpcIsABugCheck) {
  EXPECT_DEATH(
      {
        KEVENT e{};
        KeInitializeEvent(&e, NotificationEvent, FALSE);
        KDPC dpc{};
        KeInitializeDpc(&dpc, WaitingDpc, &e);
        KeInsertQueueDpc(&dpc, nullptr, nullptr);
        KeFlushQueuedDpcs();
      },
      "IRQL_NOT_LESS_OR_EQUAL.*at IRQL 2");
}

// The timer is due in a minute, so it is still armed when its memory is freed.
TEST_F(KernelDeathTest, PoolFreedUnderAnArmedTimerIsABugCheck) {
  EXPECT_DEATH(
      {
        auto* t = static_cast<KTIMER*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(KTIMER),
                                                             POOL_TAG("Test")));
        KeInitializeTimer(t);
        KeSetTimer(t, Relative(60'000), nullptr);
        ExFreePoolWithTag(t, POOL_TAG("Test"));
      },
      "TIMER_OR_DPC_INVALID");
}

}  // namespace
