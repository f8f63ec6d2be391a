// The box's own threads, the worker and the data-in pipe's wake timer, on the one clock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "boxsim/capture_engine.h"
#include "boxsim/worker.h"
#include "platform/base/clock.h"
#include "tests/support/host_priority.h"

namespace clk = plat::clock;

namespace {

constexpr LONGLONG kBound = 60 * clk::kUnitsPerSecond;
constexpr LONGLONG kHour = 3600 * clk::kUnitsPerSecond;

// Counts what the threads ran; a test waits for a count, bounded.
struct Counter {
  std::mutex m;
  std::condition_variable cv;
  int n = 0;
  void Add() {
    std::lock_guard<std::mutex> g(m);
    ++n;
    cv.notify_all();
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> l(m);
    return clk::WaitFor(cv, l, kBound, [&] { return n >= count; });
  }
};

class BoxTimers : public ::testing::Test {
 protected:
  void SetUp() override { plat::test::clock::SetScale(1); }
};

}  // namespace

// Armed up to 100 us ahead, about when the woken thread looks at the clock, again and again while
// other threads load the machine and the clock: the timer fires once per arming, never sleeps on.
TEST_F(BoxTimers, WakeTimerArmedJustAheadFiresEveryTime) {
  Counter fired;
  boxsim::WakeTimer timer;
  timer.Bind([&] { fired.Add(); });
  std::atomic<bool> stop{false};
  std::vector<std::thread> load;
  for (int i = 0; i < 4; ++i)
    load.emplace_back([&] {
      while (!stop) (void)clk::Now();
    });
  for (int i = 0; i < 2000; ++i) {
    timer.Arm(clk::Now() + (i % 50) * 20);
    ASSERT_TRUE(fired.WaitFor(i + 1)) << "arming " << i << " never fired";
  }
  stop = true;
  for (auto& t : load) t.join();
}

// A clock set forward past what the threads wait for is seen within a bounded time.
TEST_F(BoxTimers, WakeTimerAndWorkerFollowTheClockSetForward) {
  Counter ran;
  boxsim::WakeTimer timer;
  timer.Bind([&] { ran.Add(); });
  boxsim::Worker worker;
  timer.Arm(clk::Now() + kHour);
  worker.Post(kHour, [&] { ran.Add(); });
  // Gives both threads the time to start waiting, so that the jump comes during their waits;
  // the outcome does not depend on it.
  clk::Sleep(50 * clk::kUnitsPerMs);
  plat::test::clock::SetNow(clk::Now() + 2 * kHour);
  EXPECT_TRUE(ran.WaitFor(2));
  // Both still work after the jump.
  timer.Arm(clk::Now() + 1);
  worker.Post(1, [&] { ran.Add(); });
  EXPECT_TRUE(ran.WaitFor(4));
}

// The box is hardware: its threads run ahead of the host's normal threads where the host lets
// the process raise them, and at the weight of the thread that made them otherwise.
TEST_F(BoxTimers, TheBoxsThreadsRunAheadOfNormalThreads) {
  Counter ran;
  std::atomic<int> timerNice{99}, workerNice{99};
  boxsim::WakeTimer timer;
  timer.Bind([&] {
    timerNice = hostprio::NiceOfCallingThread();
    ran.Add();
  });
  boxsim::Worker worker;
  worker.Post(0, [&] {
    workerNice = hostprio::NiceOfCallingThread();
    ran.Add();
  });
  timer.Arm(clk::Now());
  ASSERT_TRUE(ran.WaitFor(2));
  if (hostprio::HostLetsRaise()) {
    EXPECT_LT(timerNice, 0);
    EXPECT_LT(workerNice, 0);
  } else {
    EXPECT_EQ(timerNice, hostprio::NiceOfCallingThread());
    EXPECT_EQ(workerNice, hostprio::NiceOfCallingThread());
  }
}
