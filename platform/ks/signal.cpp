// The port's one-shot signal: a word the waiter sleeps on (futex(2)), and a short spin before
// the sleep for threads whose waits end soon.
#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <ctime>

#include "platform/kernel/host_thread.h"
#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

// Real time a wait spins at most before it sleeps, in clock units at scale 1.
constexpr LONGLONG kSpinUnits = 500;  // 50 us
// Whether this thread's last wait ended within the spin (or found the signal set): a thread
// that waits long (a paced capture, a stopped pin) sleeps at once.
thread_local bool t_spins = true;
// The processor the setter of this thread's last wait ran on.
thread_local int t_setterCpu = -1;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

LONGLONG Scaled(LONGLONG units) {
  return static_cast<LONGLONG>(static_cast<double>(units) * plat::test::clock::Scale());
}

// Sleeps while the word holds `value`, until `deadline` on the monotonic clock (null: without
// limit); false once the deadline has passed. Wakes early on a change, a wake-up or a signal:
// the caller looks again.
bool FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t value, const timespec* deadline) {
  const long r = syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word),
                         FUTEX_WAIT_BITSET_PRIVATE, value, deadline, nullptr,
                         FUTEX_BITSET_MATCH_ANY);
  return r == 0 || errno != ETIMEDOUT;
}

// Only the address is passed: the word may be gone by now, and a wake-up that reaches some
// other waiter there is one of the spurious wake-ups every waiter takes.
void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

void Signal::Set() {
  setterCpu_.store(sched_getcpu(), std::memory_order_relaxed);
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleepers) FutexWakeAll(&state_);
}

bool Signal::Spin() {
  if (!t_spins) return false;
  // Sharing a processor with the setter, the spin would only hold the setter off it, and a
  // woken waiter would wait behind it: the waiter takes another processor where it can.
  if (t_setterCpu >= 0 && t_setterCpu == sched_getcpu() &&
      !plat::kernel::host::LeaveProcessor(t_setterCpu))
    return false;
  const LONGLONG until = plat::clock::Now() + Scaled(kSpinUnits);
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (IsSet()) return true;
      Relax();
    }
    if (plat::clock::Now() >= until) return false;
  }
}

bool Signal::Sleep(LONGLONG units) {
  timespec deadline{};
  if (units != plat::clock::kNoLimit) {
    // The monotonic clock is the one steady_clock reads.
    const auto real = plat::clock::RealDeadline(units).time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(real).count();
    deadline.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  const timespec* limit = units == plat::clock::kNoLimit ? nullptr : &deadline;
  for (;;) {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    if (s == kSet) return true;
    if (s == kClear &&
        !state_.compare_exchange_weak(s, kSleepers, std::memory_order_acq_rel))
      continue;  // set meanwhile, or a spurious failure: look again
    if (!FutexWait(&state_, kSleepers, limit)) return IsSet();
  }
}

bool Signal::Wait(LONGLONG units) {
  if (IsSet()) return true;
  if (units != plat::clock::kNoLimit && units <= 0) return false;  // only a look
  bool set;
  if (Spin()) {
    t_spins = true;
    set = true;
  } else {
    const LONGLONG start = plat::clock::Now();
    set = Sleep(units);
    // A wait that slept, but not for long: the next one spins again.
    t_spins = set && plat::clock::Now() - start < Scaled(4 * kSpinUnits);
  }
  if (set) t_setterCpu = setterCpu_.load(std::memory_order_relaxed);
  return set;
}

}  // namespace plat::ks::port
