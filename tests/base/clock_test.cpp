#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <thread>
#include <vector>

#include "platform/base/clock.h"

namespace clk = plat::clock;

// Every case starts on a clock at real speed, whatever a case before it in the process set.
class Clock : public ::testing::Test {
 protected:
  void SetUp() override { plat::test::clock::SetScale(1); }
};

TEST_F(Clock, ScaleMakesLongWaitsShort) {
  plat::test::clock::SetScale(1000);
  LONGLONG start = clk::Now();
  clk::Sleep(2 * clk::kUnitsPerSecond);  // 2 ms of real time
  LONGLONG passed = clk::Now() - start;
  EXPECT_GE(passed, 2 * clk::kUnitsPerSecond);
}

TEST_F(Clock, SetNowMovesTickCountNearTheWrap) {
  plat::test::clock::SetNow((0x100000000LL - 5) * clk::kUnitsPerMs);
  DWORD before = clk::TickCountMs();
  EXPECT_GE(before, 0xFFFFFFF0u);
  plat::test::clock::SetScale(1000);
  clk::Sleep(20 * clk::kUnitsPerMs);
  EXPECT_LT(clk::TickCountMs(), before);  // wrapped past 2^32 to a small count
}

TEST_F(Clock, WaitForTimesOutOnClockTime) {
  plat::test::clock::SetScale(100);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  LONGLONG start = clk::Now();
  bool ok = clk::WaitFor(cv, lock, 50 * clk::kUnitsPerSecond / 100, [] { return false; });
  EXPECT_FALSE(ok);
  EXPECT_GE(clk::Now() - start, 50 * clk::kUnitsPerSecond / 100);
}

TEST_F(Clock, WaitForReturnsWhenThePredicateHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::thread t([&] {
    std::lock_guard<std::mutex> g(m);
    flag = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(clk::WaitFor(cv, lock, clk::kNoLimit, [&] { return flag; }));
  lock.unlock();
  t.join();
}

TEST_F(Clock, InterruptTicksFollowTheTimeIncrement) {
  plat::test::clock::SetNow(10 * clk::kTimeIncrement + 1);
  EXPECT_EQ(clk::InterruptTicks(), 10);
}

namespace {

// Runs `body` on `threads` threads while as many others read the clock and wake every waiter
// spuriously. Fails when the bodies have not all ended after a generous bound; `release` is
// then set, so that a body stuck in a wait can end once notified.
void UnderContention(int threads, const std::function<void(std::atomic<bool>& release,
                                                           std::condition_variable& cv,
                                                           std::mutex& m)>& body) {
  std::mutex m;
  std::condition_variable cv;
  std::atomic<bool> release{false}, stopNoise{false};
  std::mutex doneMutex;
  std::condition_variable doneCv;
  int done = 0;
  std::vector<std::thread> noise, workers;
  for (int i = 0; i < threads; ++i)
    noise.emplace_back([&] {
      while (!stopNoise) {
        (void)clk::Now();
        cv.notify_all();
      }
    });
  for (int i = 0; i < threads; ++i)
    workers.emplace_back([&] {
      body(release, cv, m);
      std::lock_guard<std::mutex> g(doneMutex);
      ++done;
      doneCv.notify_all();
    });
  bool allEnded;
  {
    std::unique_lock<std::mutex> lock(doneMutex);
    allEnded = clk::WaitFor(doneCv, lock, 60 * clk::kUnitsPerSecond,
                            [&] { return done == threads; });
  }
  EXPECT_TRUE(allEnded) << "a wait lost its time-out";
  release = true;
  {
    std::lock_guard<std::mutex> g(m);
    cv.notify_all();
  }
  for (auto& t : workers) t.join();
  stopNoise = true;
  for (auto& t : noise) t.join();
}

}  // namespace

// A thread held up between reading the clock and starting its wait must still see its deadline.
TEST_F(Clock, DeadlinesAFewUnitsAheadEndUnderContention) {
  UnderContention(4, [](std::atomic<bool>& release, std::condition_variable& cv, std::mutex& m) {
    for (int i = 0; i < 3000 && !release; ++i) {
      const LONGLONG when = clk::Now() + i % 8;
      std::unique_lock<std::mutex> lock(m);
      if (clk::WaitUntil(cv, lock, when, [&] { return release.load(); })) return;
      ASSERT_GE(clk::Now(), when) << "the wait ended before its deadline";
    }
  });
}

TEST_F(Clock, RelativeWaitsOfAFewUnitsEndUnderContention) {
  UnderContention(4, [](std::atomic<bool>& release, std::condition_variable& cv, std::mutex& m) {
    for (int i = 0; i < 3000 && !release; ++i) {
      const LONGLONG units = i % 8;
      const LONGLONG start = clk::Now();
      std::unique_lock<std::mutex> lock(m);
      if (clk::WaitFor(cv, lock, units, [&] { return release.load(); })) return;
      ASSERT_GE(clk::Now() - start, units);
    }
  });
}

// Only kNoLimit waits without limit; any other negative length has passed already.
TEST_F(Clock, NegativeLengthsOtherThanNoLimitHavePassed) {
  for (LONGLONG units : {LONGLONG{-2}, LONGLONG{-7}, -clk::kUnitsPerSecond, LONGLONG{LLONG_MIN}}) {
    UnderContention(1, [units](std::atomic<bool>& release, std::condition_variable& cv,
                               std::mutex& m) {
      std::unique_lock<std::mutex> lock(m);
      EXPECT_FALSE(clk::WaitFor(cv, lock, units, [&] { return release.load(); })) << units;
    });
  }
}

// A deadline already behind the clock, by a little or by a lot, ends the wait at once.
TEST_F(Clock, DeadlinesBehindTheClockEndAtOnce) {
  for (LONGLONG behind : {LONGLONG{1}, LONGLONG{2}, clk::kUnitsPerSecond}) {
    UnderContention(1, [behind](std::atomic<bool>& release, std::condition_variable& cv,
                                std::mutex& m) {
      std::unique_lock<std::mutex> lock(m);
      EXPECT_FALSE(clk::WaitUntil(cv, lock, clk::Now() - behind, [&] { return release.load(); }));
    });
  }
}

// A clock set forward past a deadline ends the wait: an absolute wait looks at the clock again.
TEST_F(Clock, AbsoluteWaitsFollowTheClockSetForward) {
  const LONGLONG hour = 3600 * clk::kUnitsPerSecond;
  std::mutex m;
  std::condition_variable cv;
  bool waiting = false, ended = false, timedOut = false;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lock(m);
    const LONGLONG when = clk::Now() + hour;
    timedOut = !clk::WaitUntil(cv, lock, when, [&] {
      if (!waiting) {
        waiting = true;
        cv.notify_all();
      }
      return ended;
    });
    ended = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  ASSERT_TRUE(clk::WaitFor(cv, lock, 60 * clk::kUnitsPerSecond, [&] { return waiting; }));
  plat::test::clock::SetNow(clk::Now() + 2 * hour);
  const bool followed = clk::WaitFor(cv, lock, 60 * clk::kUnitsPerSecond, [&] { return ended; });
  ended = true;
  cv.notify_all();
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(followed);
  EXPECT_TRUE(timedOut);
}

// A watch that wakes by a routine (a wait on a bare word): every setting of the clock or its
// scale runs the routine while the watch lives, and none after.
TEST_F(Clock, JumpWatchRunsItsWakeRoutineAtEachSetting) {
  int woken = 0;
  {
    const clk::JumpWatch watch([](void* n) { ++*static_cast<int*>(n); }, &woken);
    EXPECT_FALSE(watch.Jumped());
    plat::test::clock::SetNow(clk::Now() + clk::kUnitsPerSecond);
    EXPECT_EQ(woken, 1);
    EXPECT_TRUE(watch.Jumped());
    plat::test::clock::SetScale(2);
    EXPECT_EQ(woken, 2);
  }
  plat::test::clock::SetScale(1);
  EXPECT_EQ(woken, 2);
}
