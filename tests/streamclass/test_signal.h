// A one-shot signal for the tests' own waits, on the clock.
#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"

namespace test {

class Signal {
 public:
  void Set() {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
    cv_.notify_all();
  }
  bool Wait(LONGLONG units = plat::clock::kNoLimit) {
    std::unique_lock<std::mutex> l(m_);
    return plat::clock::WaitFor(cv_, l, units, [&] { return set_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace test
