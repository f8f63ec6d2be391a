// Dispatcher objects: events, mutexes, semaphores, waits and the verifier's IRQL and lock checks.
#include <atomic>
#include <thread>
#include <vector>

#include "kernel_test.h"

namespace {

// Drives the dispatcher objects through the calls a driver makes and reads their state back
// between steps. A timeout of zero turns a wait into a poll, so one thread can test an object
// without blocking. Where a second owner or waiter is needed, a std::thread plays it and is joined
// before the objects on the test's stack go away. Misuse is covered by death tests: the statement
// runs in a child process, which must die with the given text on its standard error.
LARGE_INTEGER Zero() {
  LARGE_INTEGER t;
  t.QuadPart = 0;
  return t;
}

// A poll that succeeds is a full wait with its side effects: it resets a synchronisation event,
// takes a semaphore unit or acquires a mutex for the calling thread. Only a timeout leaves the
// object as it was.
NTSTATUS Poll(PVOID object) {
  LARGE_INTEGER z = Zero();
  return KeWaitForSingleObject(object, Executive, KernelMode, FALSE, &z);
}

struct EventCase {
  EVENT_TYPE type;
  NTSTATUS secondPoll;  // a notification event stays set, a synchronisation event resets
  LONG stateAfter;
};

void PrintTo(const EventCase& c, std::ostream* os) {
  *os << (c.type == NotificationEvent ? "notification" : "synchronization");
}

class EventTest : public KernelTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(EventTest, SatisfiedWaitResetsOnlySynchronisationEvents) {
  KEVENT e{};
  KeInitializeEvent(&e, GetParam().type, FALSE);
  EXPECT_EQ(Poll(&e), STATUS_TIMEOUT);
  // KeSetEvent returns the previous state, hence 0 and then 1. Sets are not counted: after these
  // two, a synchronisation event still satisfies just one poll.
  EXPECT_EQ(KeSetEvent(&e, 0, FALSE), 0);
  EXPECT_EQ(KeSetEvent(&e, 0, FALSE), 1);
  EXPECT_EQ(Poll(&e), STATUS_SUCCESS);
  EXPECT_EQ(Poll(&e), GetParam().secondPoll);
  EXPECT_EQ(KeReadStateEvent(&e), GetParam().stateAfter);
}

INSTANTIATE_TEST_SUITE_P(Types, EventTest,
                         ::testing::Values(EventCase{NotificationEvent, STATUS_SUCCESS, 1},
                                           EventCase{SynchronizationEvent, STATUS_TIMEOUT, 0}));

TEST_F(KernelTest, NotificationEventReleasesEveryWaiterSynchronisationEventOneEach) {
  KEVENT note{}, sync{};
  KeInitializeEvent(&note, NotificationEvent, FALSE);
  KeInitializeEvent(&sync, SynchronizationEvent, FALSE);
  std::atomic<int> noteWoken{0}, syncWoken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      // A null timeout waits without limit, so this thread ends only once the event has been set.
      KeWaitForSingleObject(&note, Executive, KernelMode, FALSE, nullptr);
      ++noteWoken;
    });
    threads.emplace_back([&] {
      KeWaitForSingleObject(&sync, Executive, KernelMode, FALSE, nullptr);
      ++syncWoken;
    });
  }
  // One set is enough even for threads that have not reached their wait yet, because the
  // notification event stays signalled for latecomers.
  KeSetEvent(&note, 0, FALSE);
  EXPECT_TRUE(Eventually([&] { return noteWoken == 3; }));
  // The sets go out one at a time, each after the previous waiter was counted. Two sets with no
  // wait between them would merge into one, leaving a thread blocked and the join below hanging.
  for (int i = 1; i <= 3; ++i) {
    KeSetEvent(&sync, 0, FALSE);
    ASSERT_TRUE(Eventually([&] { return syncWoken == i; }));
    // The one set was consumed by one waiter: the event is clear again.
    EXPECT_TRUE(Eventually([&] { return KeReadStateEvent(&sync) == 0; }));
    // Read again once the event is clear, to catch a second thread let through by the same set.
    EXPECT_EQ(syncWoken.load(), i);
  }
  for (auto& t : threads) t.join();
}

TEST_F(KernelTest, RelativeTimeOutsRunOnTheScaledClock) {
  plat::test::clock::SetScale(100);  // 50 s of clock pass in half a second
  KEVENT e{};
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  LONGLONG before = plat::clock::Now();
  LARGE_INTEGER t = Relative(50'000);
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
  EXPECT_GE(plat::clock::Now() - before, 50 * plat::clock::kUnitsPerSecond);

  LARGE_INTEGER past;
  // A positive timeout is an absolute time and a negative one an interval. One unit before now has
  // already passed, so this wait ends without blocking.
  past.QuadPart = plat::clock::Now() - 1;
  EXPECT_EQ(KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &past), STATUS_TIMEOUT);

  before = plat::clock::Now();
  LARGE_INTEGER d = Relative(30'000);
  // A delay that runs its full length reports STATUS_SUCCESS, unlike a wait that runs out.
  EXPECT_EQ(KeDelayExecutionThread(KernelMode, FALSE, &d), STATUS_SUCCESS);
  EXPECT_GE(plat::clock::Now() - before, 30 * plat::clock::kUnitsPerSecond);
}

TEST_F(KernelTest, WaitAnyTellsWhichWaitAllConsumesNothingUntilAll) {
  KEVENT a{}, b{};
  KeInitializeEvent(&a, SynchronizationEvent, FALSE);
  KeInitializeEvent(&b, SynchronizationEvent, FALSE);
  PVOID both[] = {&a, &b};
  LARGE_INTEGER z = Zero();
  KeSetEvent(&b, 0, FALSE);
  // Only b is set, at index 1, so the status is STATUS_WAIT_0 + 1. The wait also consumes b, which
  // is why the WaitAll below finds just a signalled. No wait block array is needed for so few
  // objects.
  EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAny, Executive, KernelMode, FALSE, &z, nullptr),
            STATUS_WAIT_0 + 1);
  KeSetEvent(&a, 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &z, nullptr),
            STATUS_TIMEOUT);
  EXPECT_EQ(KeReadStateEvent(&a), 1) << "a failed WaitAll must not consume a";
  KeSetEvent(&b, 0, FALSE);
  EXPECT_EQ(KeWaitForMultipleObjects(2, both, WaitAll, Executive, KernelMode, FALSE, &z, nullptr),
            STATUS_SUCCESS);
  // Neither state can be negative here, so a sum of 0 means that the successful WaitAll reset both
  // events.
  EXPECT_EQ(KeReadStateEvent(&a) + KeReadStateEvent(&b), 0);
}

TEST_F(KernelTest, MutexIsRecursiveAndOwned) {
  KMUTEX m{};
  KeInitializeMutex(&m, 0);
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  // A free mutex reads 1 and each acquisition takes one off: 1 - 3 = -2.
  EXPECT_EQ(KeReadStateMutex(&m), -2);
  NTSTATUS other = STATUS_SUCCESS;
  // The poll has to come from another thread, since the owner would just acquire the mutex once
  // more and succeed.
  std::thread([&] { other = Poll(&m); }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT);
  KeReleaseMutex(&m, FALSE);
  // Two of the three acquisitions are now undone and the state is 0. The mutex becomes free at 1,
  // not before.
  KeReleaseMutex(&m, FALSE);
  std::thread([&] { other = Poll(&m); }).join();
  EXPECT_EQ(other, STATUS_TIMEOUT) << "still held once";
  KeReleaseMutex(&m, FALSE);
  EXPECT_EQ(KeReadStateMutex(&m), 1);

  // A waiter blocked on the mutex gets it at the last release.
  ASSERT_EQ(KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
    // Set before the release and read after the join, so the test sees it only if the wait
    // returned.
    got = true;
    KeReleaseMutex(&m, FALSE);
  });
  KeReleaseMutex(&m, FALSE);
  waiter.join();
  EXPECT_TRUE(got);
}

// Two ways of not being the owner: in the first block another thread holds the mutex, in the
// second nobody does.
TEST_F(KernelDeathTest, MutexReleasedByANonOwnerIsABugCheck) {
  EXPECT_DEATH(
      {
        KMUTEX m{};
        KeInitializeMutex(&m, 0);
        KeWaitForSingleObject(&m, Executive, KernelMode, FALSE, nullptr);
        std::thread([&] { KeReleaseMutex(&m, FALSE); }).join();
      },
      "THREAD_NOT_MUTEX_OWNER");
  EXPECT_DEATH(
      {
        KMUTEX m{};
        KeInitializeMutex(&m, 0);
        KeReleaseMutex(&m, FALSE);
      },
      "THREAD_NOT_MUTEX_OWNER");
}

// Taking the second mutex while the first is held is what establishes an order between the two.
// Both are free again on return, so a later call may take them the other way round without
// blocking.
void TakeInOrder(PKMUTEX first, PKMUTEX second) {
  KeWaitForSingleObject(first, Executive, KernelMode, FALSE, nullptr);
  KeWaitForSingleObject(second, Executive, KernelMode, FALSE, nullptr);
  KeReleaseMutex(second, FALSE);
  KeReleaseMutex(first, FALSE);
}

TEST_F(KernelTest, MutexesTakenInOneOrderPassTheOrderCheck) {
  KMUTEX command{}, transfer{};
  KeInitializeMutex(&command, 0);
  KeInitializeMutex(&transfer, 0);
  TakeInOrder(&command, &transfer);
  std::thread([&] { TakeInOrder(&command, &transfer); }).join();
  // A re-initialised mutex starts without history.
  KeInitializeMutex(&command, 0);
  // This is the reverse of the order used twice above. It passes because initialising command
  // again dropped what was recorded for it.
  TakeInOrder(&transfer, &command);
  EXPECT_EQ(KeReadStateMutex(&command), 1);
}

// The threads run one after the other, so no deadlock can occur here. The check has to fire on the
// reversed order itself, when the second thread asks for command while holding transfer.
TEST_F(KernelDeathTest, MutexesTakenInBothOrdersAreABugCheck) {
  EXPECT_DEATH(
      {
        KMUTEX command;
        KMUTEX transfer;
        KeInitializeMutex(&command, 0);
        KeInitializeMutex(&transfer, 0);
        TakeInOrder(&command, &transfer);
        std::thread([&] { TakeInOrder(&transfer, &command); }).join();
      },
      "MUTEX_LEVEL_NUMBER_VIOLATION.*taken in both orders");
}

TEST_F(KernelTest, SemaphoreCountsDownAndUpToItsLimit) {
  KSEMAPHORE s{};
  KeInitializeSemaphore(&s, 1, 2);
  // The release returns the count before it: 1, and the count becomes 2, the limit. Two polls take
  // it to 0, the third times out, and releasing 2 at once returns 0 and reaches the limit again.
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 1, FALSE), 1);
  EXPECT_EQ(KeReadStateSemaphore(&s), 2);
  EXPECT_EQ(Poll(&s), STATUS_SUCCESS);
  EXPECT_EQ(Poll(&s), STATUS_SUCCESS);
  EXPECT_EQ(Poll(&s), STATUS_TIMEOUT);
  EXPECT_EQ(KeReleaseSemaphore(&s, 0, 2, FALSE), 0);
  EXPECT_EQ(KeReadStateSemaphore(&s), 2);
}

// With the count already at its limit of 1, a release of one more would make it 2.
TEST_F(KernelDeathTest, SemaphoreReleasedAboveItsLimitIsABugCheck) {
  EXPECT_DEATH(
      {
        KSEMAPHORE s{};
        KeInitializeSemaphore(&s, 1, 1);
        KeReleaseSemaphore(&s, 0, 1, FALSE);
      },
      "SEMAPHORE_LIMIT_EXCEEDED");
}

TEST_F(KernelTest, SpinLockRaisesToDispatchAndAPollStaysAllowedThere) {
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KEVENT e{};
  KeInitializeEvent(&e, NotificationEvent, FALSE);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  EXPECT_EQ(old, PASSIVE_LEVEL);
  EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
  // The event is clear, so this would block with any other timeout. A zero timeout returns at once
  // and is therefore allowed at DISPATCH_LEVEL.
  EXPECT_EQ(Poll(&e), STATUS_TIMEOUT);
  KeReleaseSpinLock(&lock, old);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

// Both events start signalled, so neither wait would have to block. The check must look at the
// IRQL and the timeout, not at whether the thread would really sleep.
TEST_F(KernelDeathTest, WaitingAtDispatchLevelIsABugCheck) {
  EXPECT_DEATH(
      {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KEVENT e{};
        KeInitializeEvent(&e, NotificationEvent, TRUE);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        LARGE_INTEGER t = Relative(10);
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, &t);
      },
      "IRQL_NOT_LESS_OR_EQUAL");
  // Here KeRaiseIrql raises the level with no spin lock held, and the wait has no timeout at all.
  EXPECT_DEATH(
      {
        KEVENT e{};
        KeInitializeEvent(&e, NotificationEvent, TRUE);
        KIRQL old;
        KeRaiseIrql(DISPATCH_LEVEL, &old);
        KeWaitForSingleObject(&e, Executive, KernelMode, FALSE, nullptr);
      },
      "IRQL_NOT_LESS_OR_EQUAL");
}

TEST_F(KernelDeathTest, SpinLockHeldTooLongIsABugCheck) {
  // The limit is 20 ms. The stall below is given in microseconds: 100'000 of them are 100 ms, five
  // times the limit.
  plat::test::kernel::SetSpinLockHoldLimit(20 * plat::clock::kUnitsPerMs);
  KSPIN_LOCK lock;
  KeInitializeSpinLock(&lock);
  KIRQL old;
  KeAcquireSpinLock(&lock, &old);
  KeReleaseSpinLock(&lock, old);  // well inside the limit
  EXPECT_DEATH(
      {
        KeAcquireSpinLock(&lock, &old);
        KeStallExecutionProcessor(100'000);
        KeReleaseSpinLock(&lock, old);
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION: spin lock held too long");
}

// The lock is held, but by the main thread, so ownership has to be tracked by thread and not just
// as taken or free.
TEST_F(KernelDeathTest, SpinLockReleasedByAnotherThreadIsABugCheck) {
  EXPECT_DEATH(
      {
        KSPIN_LOCK lock;
        KeInitializeSpinLock(&lock);
        KIRQL old;
        KeAcquireSpinLock(&lock, &old);
        std::thread([&] { KeReleaseSpinLock(&lock, PASSIVE_LEVEL); }).join();
      },
      "SPIN_LOCK_NOT_OWNED");
}

TEST_F(KernelDeathTest, WaitOnAnUninitialisedObjectIsABugCheck) {
  EXPECT_DEATH(
      {
        KEVENT e{};
        Poll(&e);
      },
      "not an initialised dispatcher object");
}

}  // namespace
