#include <gtest/gtest.h>

#include <thread>

#include "platform/base/clock.h"

namespace clk = plat::clock;

TEST(Clock, ScaleMakesLongWaitsShort) {
  plat::test::clock::SetScale(1000);
  LONGLONG start = clk::Now();
  clk::Sleep(2 * clk::kUnitsPerSecond);  // 2 ms of real time
  LONGLONG passed = clk::Now() - start;
  EXPECT_GE(passed, 2 * clk::kUnitsPerSecond);
}

TEST(Clock, SetNowMovesTickCountNearTheWrap) {
  plat::test::clock::SetNow((0x100000000LL - 5) * clk::kUnitsPerMs);
  DWORD before = clk::TickCountMs();
  EXPECT_GE(before, 0xFFFFFFF0u);
  plat::test::clock::SetScale(1000);
  clk::Sleep(20 * clk::kUnitsPerMs);
  EXPECT_LT(clk::TickCountMs(), before);  // wrapped past 2^32 to a small count
}

TEST(Clock, WaitForTimesOutOnClockTime) {
  plat::test::clock::SetScale(100);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lock(m);
  LONGLONG start = clk::Now();
  bool ok = clk::WaitFor(cv, lock, 50 * clk::kUnitsPerSecond / 100, [] { return false; });
  EXPECT_FALSE(ok);
  EXPECT_GE(clk::Now() - start, 50 * clk::kUnitsPerSecond / 100);
}

TEST(Clock, WaitForReturnsWhenThePredicateHolds) {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  std::thread t([&] {
    std::lock_guard<std::mutex> g(m);
    flag = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(m);
  EXPECT_TRUE(clk::WaitFor(cv, lock, -1, [&] { return flag; }));
  lock.unlock();
  t.join();
}

TEST(Clock, InterruptTicksFollowTheTimeIncrement) {
  plat::test::clock::SetNow(10 * clk::kTimeIncrement + 1);
  EXPECT_EQ(clk::InterruptTicks(), 10);
}
