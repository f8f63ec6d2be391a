/*
 * These tests drive the Win32 synchronisation calls of the platform layer: semaphores, critical
 * sections, interlocked operations, the tick count and thread priorities. Results are checked
 * together with the last-error value, since that value alone tells a new semaphore from an opened
 * one. Timing is measured on the platform clock, which the tests scale or set, and not on the
 * host's. Threads are joined before the values they wrote are read.
 */
#include <sys/resource.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fixture.h"
#include "platform/base/clock.h"

namespace {

// Follows one name through its life: created, opened again, used through both handles, and free
// again once the last handle is closed.
TEST(NamedSemaphore, SecondCreateOfANameOpensTheSameObject) {
  HANDLE first = CreateSemaphoreA(nullptr, 0, 1, "Lunetka");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  HANDLE second = CreateSemaphore(nullptr, 0, 1, "Lunetka");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // The handles differ although the object is one, so each needs its own CloseHandle.
  EXPECT_NE(first, second);

  // One object behind both handles: a release through one is taken through the other.
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  ASSERT_TRUE(ReleaseSemaphore(first, 1, &previous));
  EXPECT_EQ(previous, 0);
  // The count is already 1, so one more would pass the maximum. The refused release adds nothing:
  // of the two waits below, the first takes the single count and the second times out.
  EXPECT_FALSE(ReleaseSemaphore(first, 1, &previous)) << "maximum count 1";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);

  // Names are case-sensitive; unnamed semaphores never collide; the wide form shares the names.
  HANDLE other = CreateSemaphoreA(nullptr, 0, 1, "lunetka");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The "Global\" prefix is not part of the compared name, so this meets the "Lunetka" made by the
  // narrow call.
  HANDLE wide = CreateSemaphoreW(nullptr, 0, 1, u"Global\\Lunetka");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE anon1 = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  HANDLE anon2 = CreateSemaphoreA(nullptr, 0, 1, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The handle in first stays open here and keeps the object and its name alive for the next
  // create.
  for (HANDLE h : {second, other, wide, anon1, anon2}) EXPECT_TRUE(CloseHandle(h));

  // The name lives while any handle does.
  HANDLE third = CreateSemaphoreA(nullptr, 0, 1, "Lunetka");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  CloseHandle(third);
  CloseHandle(first);
  // The old object's count was down to 0, so an initial count of 1 that can be taken at once shows
  // that nothing of it was reused.
  HANDLE fresh = CreateSemaphoreA(nullptr, 1, 1, "Lunetka");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0) << "a new object, with its own count";
  CloseHandle(fresh);
  // Eight handles were opened above and eight closed; one left over would show here.
  EXPECT_EQ(plat::test::win32::OpenHandleCount(), 0u);
}

// The maximum must be at least 1 and the initial count within 0 and the maximum. A name may not
// hold a backslash after an unknown prefix, and its bytes must be valid UTF-8.
TEST(NamedSemaphore, RefusesBadArguments) {
  struct Case {
    LONG initial, maximum;
    const char* name;
    DWORD error;
  } cases[] = {
      {0, 0, nullptr, ERROR_INVALID_PARAMETER},
      {2, 1, nullptr, ERROR_INVALID_PARAMETER},
      {-1, 1, nullptr, ERROR_INVALID_PARAMETER},
      {0, 1, "a\\b", ERROR_BAD_PATHNAME},
      {0, 1, "bad\xFF", ERROR_NO_UNICODE_TRANSLATION},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateSemaphoreA(nullptr, c.initial, c.maximum, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A value that is no handle fails the wait at once with WAIT_FAILED, which a caller can tell
  // from a timeout.
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0x5678), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ReleaseSemaphore(nullptr, 1, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(NamedSemaphore, WaitsOnTheClockAndWakesOnRelease) {
  plat::test::clock::SetScale(1000);
  HANDLE s = CreateSemaphoreA(nullptr, 0, 10, nullptr);
  // Start and end are read from the clock the wait itself runs on, so the bound of 5000 ms holds
  // whatever the scale.
  LONGLONG start = plat::clock::Now();
  EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_TIMEOUT);
  EXPECT_GE(plat::clock::Now() - start, 5000 * plat::clock::kUnitsPerMs);

  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i)
    waiters.emplace_back([&] {
      if (WaitForSingleObject(s, INFINITE) == WAIT_OBJECT_0) ++woken;
    });
  // No handshake with the waiters is needed: a count released before a thread reaches its wait is
  // kept for it. Three releases meet three waits, so the count is 0 again at the end.
  ASSERT_TRUE(ReleaseSemaphore(s, 3, nullptr));
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 3);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(CriticalSection, IsRecursiveForItsOwnerAndExcludesOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(plat::win32::CriticalSectionOwned(&cs));
  // The try needs a thread of its own, because the owner's would succeed by recursion. The flag
  // owned starts as true, so the check passes only if the thread has really written false.
  auto tryFromOther = [&] {
    BOOL got = FALSE;
    bool owned = true;
    std::thread t([&] {
      owned = plat::win32::CriticalSectionOwned(&cs);
      got = TryEnterCriticalSection(&cs);
      // A successful try is undone on the same thread, as only the owner may leave; the section is
      // then free for the counting below.
      if (got) LeaveCriticalSection(&cs);
    });
    t.join();
    EXPECT_FALSE(owned);
    return got;
  };
  EXPECT_FALSE(tryFromOther());
  // Two enters need two leaves: the depth goes from 2 to 1 here and others stay shut out, then to
  // 0.
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(tryFromOther()) << "still held once";
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(plat::win32::CriticalSectionOwned(&cs));
  EXPECT_TRUE(tryFromOther());

  // Counting under the lock and with interlocked operations from several threads loses nothing.
  LONG plain = 0;
  // The variable plain relies on the lock alone and counted on the interlocked call alone. A lost
  // update in either would leave its total below 4 * 10000.
  LONG volatile counted = 0;
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 10000; ++k) {
        EnterCriticalSection(&cs);
        ++plain;
        LeaveCriticalSection(&cs);
        InterlockedIncrement(&counted);
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(plain, 40000);
  EXPECT_EQ(counted, 40000);
  // Decrement returns the new value, while the two exchanges return the old one: 39999 is replaced
  // by 7, then 7 by 1.
  EXPECT_EQ(InterlockedDecrement(&counted), 39999);
  EXPECT_EQ(InterlockedCompareExchange(&counted, 7, 39999), 39999);
  EXPECT_EQ(InterlockedExchange(&counted, 1), 7);
  DeleteCriticalSection(&cs);
}

TEST(TickCount, FollowsTheClockAcrossTheWrap) {
  plat::test::clock::SetScale(10);
  // One second before the 32-bit millisecond count wraps; a loaded machine may take a while
  // between setting the clock and reading it, so set it again until the read lands before the wrap.
  DWORD before = 0;
  for (int attempt = 0; attempt < 20; ++attempt) {
    plat::test::clock::SetNow(((1LL << 32) - 1000) * plat::clock::kUnitsPerMs);
    before = GetTickCount();
    // 0xFFFFFC18 is 2^32 - 1000. A read after the wrap gives a small number, fails this test and
    // leads to another attempt.
    if (before >= 0xFFFFFC18u) break;
  }
  ASSERT_GE(before, 0xFFFFFC18u);
  Sleep(2000);
  DWORD after = GetTickCount();
  EXPECT_LT(after, before) << "wrapped";
  // Unsigned subtraction carries across the wrap: from 0xFFFFFC18 to 1000 the difference is 2000,
  // although after is the smaller number.
  EXPECT_GE(static_cast<DWORD>(after - before), 2000u);
}

// A thread's priority moves its host scheduling weight. A lowering is open to any process; a
// raise needs a privilege the test may not have, and succeeds all the same.
TEST(ThreadPriority, MovesTheCallingThreadsWeightAndRefusesWhatItDoesNotTake) {
  // The changes are made on a thread of their own, so a lowered weight ends with it and does not
  // slow the tests that follow. Linux keeps the nice value per thread, hence getpriority with the
  // thread's id.
  std::thread t([] {
    const id_t self = static_cast<id_t>(GetCurrentThreadId());
    const int start = getpriority(PRIO_PROCESS, self);
    struct Case {
      HANDLE thread;
      int priority;
      BOOL result;
      DWORD error;  // for a refusal
    } cases[] = {
        {GetCurrentThread(), 3, FALSE, ERROR_INVALID_PARAMETER},
        {GetCurrentThread(), -3, FALSE, ERROR_INVALID_PARAMETER},
        {nullptr, THREAD_PRIORITY_NORMAL, FALSE, ERROR_INVALID_HANDLE},
        {INVALID_HANDLE_VALUE, THREAD_PRIORITY_NORMAL, FALSE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
      // Cleared first, so that an error left by the case before cannot satisfy the check.
      SetLastError(0);
      EXPECT_EQ(SetThreadPriority(c.thread, c.priority), c.result) << c.priority;
      EXPECT_EQ(GetLastError(), c.error) << c.priority;
    }
    EXPECT_EQ(getpriority(PRIO_PROCESS, self), start) << "a refusal changes nothing";

    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL));
    const int lowered = getpriority(PRIO_PROCESS, self);
    // Nice values run against priority: a larger number means less weight, so lowering must raise
    // it.
    EXPECT_GT(lowered, start);
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_IDLE));
    EXPECT_GT(getpriority(PRIO_PROCESS, self), lowered);
    const int idle = getpriority(PRIO_PROCESS, self);
    // Back up: granted (the highest weight of the normal class) or refused by the host (left
    // where it was), never a failure.
    ASSERT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST));
    const int raised = getpriority(PRIO_PROCESS, self);
    EXPECT_TRUE(raised == idle || raised == -19) << raised;
  });
  t.join();
}

}  // namespace
