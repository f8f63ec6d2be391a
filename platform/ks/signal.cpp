// The port's one-shot signal: a flag the waiter sleeps on, and a short spin before the sleep
// for threads whose waits end soon.
#include <sched.h>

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

}  // namespace

void Signal::Set() {
  setterCpu_.store(sched_getcpu(), std::memory_order_relaxed);
  flag_.Set();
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
  if (units == plat::clock::kNoLimit) return flag_.Sleep();
  const auto deadline = plat::clock::RealDeadline(units);
  return flag_.Sleep(&deadline);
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
