// System threads, thread objects and handles.
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <string>
#include <thread>

#include "kernel_test.h"
#include "platform/kernel/host_thread.h"
#include "tests/support/host_priority.h"

namespace {

// Starts system threads that record what they observe in a context on the test's stack, then
// checks the record once the thread has ended. The usual path is to create the thread, turn its
// handle into a referenced object with Join, wait on that object and drop the reference; the wait
// also keeps the context alive for as long as the thread uses it. Other tests look at the host
// thread underneath, at its nice value, policy, slice and processor, and accept a host that
// refuses a change.
struct ThreadCtx {
  KEVENT go;
  std::atomic<bool> ran{false};
  std::atomic<bool> pastTerminate{false};
  std::atomic<KIRQL> irql{0xFF};
  std::atomic<PKTHREAD> self{nullptr};
};

// Level and thread pointer are stored before the wait and ran after it, so ran stays false for as
// long as the event is clear.
void WaitThenReturn(PVOID context) {
  auto* c = static_cast<ThreadCtx*>(context);
  c->irql = KeGetCurrentIrql();
  c->self = KeGetCurrentThread();
  KeWaitForSingleObject(&c->go, Executive, KernelMode, FALSE, nullptr);
  c->ran = true;
}

// Does not wait, whatever its name says: it trades the handle for a referenced object. The handle
// is closed here, and the caller waits on the object and dereferences it.
PVOID Join(HANDLE h) {
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(ZwClose(h), STATUS_SUCCESS);
  return object;
}

TEST_F(KernelTest, SystemThreadIsJoinedThroughItsThreadObject) {
  plat::test::clock::SetScale(100);
  ThreadCtx c;
  KeInitializeEvent(&c.go, NotificationEvent, FALSE);
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenReturn, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 1);
  // At scale 100 these 50 s take about half a second. The wait must run out, since the thread is
  // still held by go.
  LARGE_INTEGER t = Relative(50'000);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_TIMEOUT);
  EXPECT_FALSE(c.ran);
  KeSetEvent(&c.go, 0, FALSE);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  EXPECT_TRUE(c.ran);
  EXPECT_EQ(c.irql.load(), PASSIVE_LEVEL);
  // The pointer the thread saw as itself is the same object that the handle led to.
  EXPECT_EQ(c.self.load(), thread);
  EXPECT_NE(KeGetCurrentThread(), thread);
  // By the time the wait on a thread is satisfied, the thread is no longer counted as running.
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
  // Still signalled for a second waiter, until the last reference goes.
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &t), STATUS_SUCCESS);
  ObDereferenceObject(thread);
}

void Deeper(ThreadCtx* c) {
  c->ran = true;
  PsTerminateSystemThread(STATUS_SUCCESS);
}

// The terminating call sits one level down, in Deeper. If it merely returned, control would come
// back here and set pastTerminate.
void TerminateFromANestedCall(PVOID context) {
  auto* c = static_cast<ThreadCtx*>(context);
  Deeper(c);
  c->pastTerminate = true;
}

TEST_F(KernelTest, PsTerminateSystemThreadEndsTheThreadWhereItIsCalled) {
  ThreadCtx c;
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 TerminateFromANestedCall, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  EXPECT_EQ(KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr), STATUS_SUCCESS);
  ObDereferenceObject(thread);
  EXPECT_TRUE(c.ran);
  EXPECT_FALSE(c.pastTerminate);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
}

TEST_F(KernelTest, HandlesAreCheckedAndClosedOnce) {
  ThreadCtx c;
  // Starts signalled, so the thread runs through without help; this test is about its handle.
  KeInitializeEvent(&c.go, NotificationEvent, TRUE);
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                 WaitThenReturn, &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  // Join has closed h, so both a second close and a lookup through it must fail.
  EXPECT_EQ(ZwClose(h), STATUS_INVALID_HANDLE) << "closed already";
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_INVALID_HANDLE);

  Hive().CreateKey(u"Machine\\Software");
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Registry\\Machine\\Software");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
  // The key handle is valid but names no thread, so the answer is a type mismatch and not an
  // invalid handle.
  EXPECT_EQ(ObReferenceObjectByHandle(key, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &object,
                                      nullptr),
            STATUS_OBJECT_TYPE_MISMATCH);
  EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
}

using hostprio::HostLetsRaise;
using hostprio::NiceOfCallingThread;

struct PriorityCtx {
  PKTHREAD other = nullptr;
  KPRIORITY initial = 0, raisedFrom = 0, otherWas = 0;
  // 99 lies outside the nice range of -20 to 19, and -1 is no scheduling policy, so a field that
  // was never written fails the checks.
  int niceRaised = 99, niceLowered = 99, niceAfterOther = 99;
  int policyRaised = -1, policyLowered = -1;
};

// Runs on the system thread itself, because the nice value and policy it reads are those of the
// calling thread. KeSetPriorityThread returns the previous priority, so the second call reports
// what the first one set.
void RaiseAndLower(PVOID context) {
  auto* c = static_cast<PriorityCtx*>(context);
  PKTHREAD self = KeGetCurrentThread();
  c->initial = KeSetPriorityThread(self, LOW_REALTIME_PRIORITY);
  c->niceRaised = NiceOfCallingThread();
  c->policyRaised = sched_getscheduler(0);
  c->raisedFrom = KeSetPriorityThread(self, 8);
  c->niceLowered = NiceOfCallingThread();
  c->policyLowered = sched_getscheduler(0);
  // Another thread's priority is recorded for it; the caller stays as it is.
  c->otherWas = KeSetPriorityThread(c->other, 31);
  c->niceAfterOther = NiceOfCallingThread();
}

TEST_F(KernelTest, RealTimePriorityRaisesTheThreadWhereTheHostAllowsIt) {
  plat::test::clock::SetScale(100);
  PriorityCtx c;
  c.other = KeGetCurrentThread();
  // The test's own thread may have been started with any nice value, so the last check compares
  // with this one and not with 0.
  const int niceBefore = NiceOfCallingThread();
  HANDLE h = nullptr;
  ASSERT_EQ(PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, RaiseAndLower,
                                 &c),
            STATUS_SUCCESS);
  PVOID thread = Join(h);
  KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(thread);
  EXPECT_EQ(c.initial, 8);
  EXPECT_EQ(c.raisedFrom, LOW_REALTIME_PRIORITY);
  if (HostLetsRaise()) {
    EXPECT_LT(c.niceRaised, 0);
    EXPECT_EQ(c.policyRaised, SCHED_BATCH);  // its wake-ups do not preempt the waker
  } else {
    EXPECT_EQ(c.niceRaised, 0);  // refused: the thread runs on as it was
    EXPECT_EQ(c.policyRaised, SCHED_OTHER);
  }
  EXPECT_EQ(c.niceLowered, 0);
  EXPECT_EQ(c.policyLowered, SCHED_OTHER);
  EXPECT_EQ(c.niceAfterOther, 0);
  // Returns the 31 that the system thread recorded for this thread, which shows that the priority
  // was kept even though the nice value did not move.
  EXPECT_EQ(KeSetPriorityThread(c.other, 8), 31);
  EXPECT_EQ(NiceOfCallingThread(), niceBefore);  // only recorded for the other thread
}

// The fair scheduler's slice of the calling thread in ns, from the host's own report; < 0
// where the host does not report one.
long long SliceOfCallingThread() {
  std::ifstream in("/proc/thread-self/sched");
  for (std::string line; std::getline(in, line);) {
    // Matches the start of the line only. The number is whatever follows the colon, and stoll
    // skips the blanks before it.
    if (line.rfind("se.slice", 0) != 0) continue;
    const auto colon = line.find(':');
    return colon == std::string::npos ? -1 : std::stoll(line.substr(colon + 1));
  }
  return -1;
}

TEST_F(KernelTest, ShortSliceKeepsTheThreadsNiceValue) {
  long long before = -1, after = -1;
  int nice = 99;
  bool shortened = false;
  // A thread of its own, so that the changed nice value and slice end with it and do not reach
  // later tests.
  std::thread([&] {
    // Raising the nice value needs no privilege. A value other than the default 0 lets the check
    // below tell a kept value from a reset one.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 5);  // always allowed
    before = SliceOfCallingThread();
    shortened = plat::kernel::host::ShortenCallingThreadSlice();
    after = SliceOfCallingThread();
    nice = NiceOfCallingThread();
    // Tried once: later calls answer the same.
    EXPECT_EQ(plat::kernel::host::ShortenCallingThreadSlice(), shortened);
  }).join();
  EXPECT_EQ(nice, 5);
  // Comes after the nice check, which must hold even where the host refuses the slice or does not
  // report it.
  if (!shortened || before < 0) GTEST_SKIP() << "the host keeps one slice for all threads";
  EXPECT_LT(after, before);
  // In nanoseconds, so 0.1 ms.
  EXPECT_EQ(after, 100'000);
}

// A thread leaves the processor it is on at once, and may run anywhere it could before.
TEST_F(KernelTest, LeavingAProcessorMovesTheThreadAndKeepsWhereItMayRun) {
  std::thread([] {
    cpu_set_t before, after;
    CPU_ZERO(&before);
    CPU_ZERO(&after);
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // -1 and CPU_SETSIZE are the nearest values outside the valid range of 0 to CPU_SETSIZE - 1.
    EXPECT_FALSE(plat::kernel::host::LeaveProcessor(-1));
    EXPECT_FALSE(plat::kernel::host::LeaveProcessor(CPU_SETSIZE));
    const int from = sched_getcpu();
    const bool left = plat::kernel::host::LeaveProcessor(from);
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    // The thread must be moved without a lasting limit: the processor it left has to be in its
    // mask again.
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
    // With one permitted processor the call must report failure. The return leaves just the
    // lambda, and the join still follows.
    if (CPU_COUNT(&before) < 2) {
      EXPECT_FALSE(left);  // nowhere else to go
      return;
    }
    ASSERT_TRUE(left);
    EXPECT_NE(sched_getcpu(), from);
  }).join();
}

// Takes the mutex and returns without releasing it, so the thread ends as its owner.
void EndHoldingMutex(PVOID context) {
  KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
}

// The wait on the thread object gives the new thread time to end, which is when the check fires;
// without it the child could finish the statement first.
TEST_F(KernelDeathTest, SystemThreadEndingWithAMutexIsABugCheck) {
  EXPECT_DEATH(
      {
        KMUTEX m{};
        KeInitializeMutex(&m, 0);
        HANDLE h = nullptr;
        PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, EndHoldingMutex,
                             &m);
        PVOID t = Join(h);
        KeWaitForSingleObject(t, Executive, KernelMode, FALSE, nullptr);
      },
      "ended while it owns mutex");
}

}  // namespace
