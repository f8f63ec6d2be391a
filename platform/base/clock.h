// The one clock of the machine. Every wait, delay, timer, tick count and the box's pacing goes
// through it. Time is counted in 100-ns units; tests may run it faster (scale) and start it
// anywhere (offset).
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/base/types.h"

namespace plat::clock {

// 100-ns units per millisecond and per second.
constexpr LONGLONG kUnitsPerMs = 10'000;
constexpr LONGLONG kUnitsPerSecond = 10'000'000;

// Current time in 100-ns units.
LONGLONG Now();

// Blocks the calling thread for `units` of clock time (nothing for units <= 0).
void Sleep(LONGLONG units);

// The real-time point at which `units` of clock time from now will have passed.
std::chrono::steady_clock::time_point RealDeadline(LONGLONG units);

// Waits on `cv` until `pred` holds or `units` of clock time have passed; returns pred().
// units < 0 waits without limit.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONGLONG units,
             Pred pred) {
  if (units < 0) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_until(lock, RealDeadline(units), pred);
}

// Same for an absolute clock time (100-ns units as Now() counts them).
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONGLONG when,
               Pred pred) {
  return WaitFor(cv, lock, when > Now() ? when - Now() : 0, pred);
}

// Milliseconds since the machine started, wrapping at 2^32 (GetTickCount).
DWORD TickCountMs();

// The interrupt-clock tick: 156250 units (15.625 ms), and the tick count in those units.
constexpr ULONG kTimeIncrement = 156'250;
LONGLONG InterruptTicks();

}  // namespace plat::clock

// Test interface of the clock.
namespace plat::test::clock {
// Clock time passes `scale` times as fast as real time (scale > 0).
void SetScale(double scale);
double Scale();
// Sets the current clock time.
void SetNow(LONGLONG units);
}  // namespace plat::test::clock
