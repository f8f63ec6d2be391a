#include "platform/base/wake_flag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace plat {
namespace {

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
// other sleeper there is one of the spurious wake-ups every sleeper takes.
void FutexWakeAll(std::atomic<std::uint32_t>* word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace

void WakeFlag::Set() {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleepers) FutexWakeAll(&state_);
}

bool WakeFlag::Sleep(const std::chrono::steady_clock::time_point* deadline) {
  timespec limit{};
  if (deadline) {
    // The monotonic clock is the one steady_clock reads.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        deadline->time_since_epoch())
                        .count();
    limit.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    limit.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  }
  for (;;) {
    std::uint32_t s = state_.load(std::memory_order_acquire);
    if (s == kSet) return true;
    if (s == kClear &&
        !state_.compare_exchange_weak(s, kSleepers, std::memory_order_acq_rel))
      continue;  // set meanwhile, or a spurious failure: look again
    if (!FutexWait(&state_, kSleepers, deadline ? &limit : nullptr)) return IsSet();
  }
}

}  // namespace plat
