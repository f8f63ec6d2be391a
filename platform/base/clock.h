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

// A wait length that means "without limit". Every other negative length is a deadline that has
// already passed.
constexpr LONGLONG kNoLimit = -1;

// Blocks the calling thread for `units` of clock time (nothing for units <= 0).
void Sleep(LONGLONG units);

// The real-time point at which `units` of clock time from now will have passed (now for
// units <= 0).
std::chrono::steady_clock::time_point RealDeadline(LONGLONG units);

// How long, in real time, an absolute wait sleeps at most before it reads the clock again. A
// clock set forward wakes the waits at once (JumpWatch); this only bounds what a wake-up that
// came between a wait's last look and its sleep costs.
constexpr std::chrono::milliseconds kLookAgain{1000};

// One look at an absolute wait: the real-time point to wake at (`when` or, sooner, the next look),
// and whether `when` has been reached. Reads the clock once.
struct Look {
  std::chrono::steady_clock::time_point wake;
  bool reached;
};
Look LookAt(LONGLONG when);

// Registers `cv` for the life of the watch: setting the clock or its scale (the test interface)
// notifies every registered condition, so that a wait on an absolute clock time follows the
// clock at once instead of at its next look. Made before the look it guards.
class JumpWatch {
 public:
  explicit JumpWatch(std::condition_variable& cv);
  // The same for a wait that is not on a condition: `wake(context)` runs at each setting.
  JumpWatch(void (*wake)(void* context), void* context);
  ~JumpWatch();
  JumpWatch(const JumpWatch&) = delete;
  JumpWatch& operator=(const JumpWatch&) = delete;
  // The clock was set since the watch began.
  bool Jumped() const;

 private:
  friend void NotifyJump();
  void Enter();
  std::condition_variable* cv_ = nullptr;
  void (*wake_)(void*) = nullptr;
  void* context_ = nullptr;
  unsigned long long seen_;
  JumpWatch* prev_ = nullptr;
  JumpWatch* next_ = nullptr;
};

// Waits on `cv` until `pred` holds or `units` of clock time have passed; returns pred().
// units == kNoLimit waits without limit; any other units <= 0 only tests pred.
template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONGLONG units,
             Pred pred) {
  if (units == kNoLimit) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_until(lock, RealDeadline(units), pred);
}

// Same for an absolute clock time (100-ns units as Now() counts them). Returns false only once the
// clock has reached `when`; follows the clock when it is set forward.
template <class Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, LONGLONG when,
               Pred pred) {
  for (;;) {
    if (pred()) return true;
    const JumpWatch watch(cv);
    const Look look = LookAt(when);
    if (look.reached) return false;
    cv.wait_until(lock, look.wake, [&] { return watch.Jumped() || pred(); });
  }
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
