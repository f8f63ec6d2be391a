// The port's one-shot signal: the wake-up outside the lock, and a short spin before the sleep
// for threads whose waits end soon.
#include <thread>

#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

// Real time a wait spins at most before it sleeps, in clock units at scale 1.
constexpr LONGLONG kSpinUnits = 500;  // 50 us
// Whether this thread's last wait ended within the spin (or found the signal set): a thread
// that waits long (a paced capture, a stopped pin) sleeps at once.
thread_local bool t_spins = true;

void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

LONGLONG Scaled(LONGLONG units) {
  return static_cast<LONGLONG>(static_cast<double>(units) * plat::test::clock::Scale());
}

}  // namespace

void Signal::Set() {
  {
    std::lock_guard<std::mutex> g(m_);
    set_ = true;
  }
  cv_.notify_all();
  settled_.store(true, std::memory_order_release);
}

// The setter has published the flag and is on its way out: a few steps at most.
void Signal::AwaitSettled() const {
  while (!IsSet()) std::this_thread::yield();
}

bool Signal::Spin() {
  if (!t_spins) return false;
  const LONGLONG until = plat::clock::Now() + Scaled(kSpinUnits);
  for (;;) {
    for (int k = 0; k < 64; ++k) {
      if (IsSet()) return true;
      Relax();
    }
    if (plat::clock::Now() >= until) return false;
  }
}

bool Signal::Wait(LONGLONG units) {
  if (IsSet()) return true;
  if (units != 0 && Spin()) {
    t_spins = true;
    return true;
  }
  bool set;
  {
    std::unique_lock<std::mutex> l(m_);
    const LONGLONG start = plat::clock::Now();
    set = plat::clock::WaitFor(cv_, l, units, [&] { return set_; });
    // A wait that slept, but not for long: the next one spins again.
    if (units != 0) t_spins = set && plat::clock::Now() - start < Scaled(4 * kSpinUnits);
  }
  if (set) AwaitSettled();
  return set;
}

}  // namespace plat::ks::port
