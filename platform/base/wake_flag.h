// A flag that threads sleep on until another thread sets it: one word and futex(2), no lock.
// Setting it while nobody sleeps costs no system call, and a woken sleeper takes no lock on its
// way out.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>

namespace plat {

class WakeFlag {
 public:
  WakeFlag() = default;
  WakeFlag(const WakeFlag&) = delete;
  WakeFlag& operator=(const WakeFlag&) = delete;

  // Wakes every sleeper; they all return true.
  void Set();
  void Clear() { state_.store(kClear, std::memory_order_release); }
  bool IsSet() const { return state_.load(std::memory_order_acquire) == kSet; }
  // Sleeps until set: true; false once `deadline` has passed on the steady clock (null:
  // without limit). The flag may be destroyed once a sleeper has returned true.
  bool Sleep(const std::chrono::steady_clock::time_point* deadline = nullptr);

 private:
  static constexpr std::uint32_t kClear = 0;
  static constexpr std::uint32_t kSleepers = 1;  // clear, and a sleeper sleeps or is about to
  static constexpr std::uint32_t kSet = 2;
  std::atomic<std::uint32_t> state_{kClear};
};

}  // namespace plat
