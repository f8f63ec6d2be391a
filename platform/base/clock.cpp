#include "platform/base/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace plat::clock {
namespace {

using Steady = std::chrono::steady_clock;

struct Anchor {
  Steady::time_point real = Steady::now();
  LONGLONG virt = 0;
  double scale = 1.0;
};

std::mutex& AnchorLock() {
  static std::mutex m;
  return m;
}

// The anchor as every thread reads it many times a second (each wait, spin lock and pacing
// step): published under a sequence count, so that a read takes no lock. Writers hold
// AnchorLock; a reader retries while a write is under way.
struct Published {
  std::atomic<unsigned> sequence{0};
  std::atomic<Steady::rep> real{0};
  std::atomic<LONGLONG> virt{0};
  std::atomic<double> scale{1.0};
};

Published& ThePublished() {
  static Published p;
  return p;
}

Anchor& TheAnchor() {
  static Anchor a = [] {
    Anchor x;
    // The clock may start scaled for a whole process, e.g. a demo run.
    if (const char* s = std::getenv("FENMORA_CLOCK_SCALE")) {
      double v = std::strtod(s, nullptr);
      if (v > 0) x.scale = v;
    }
    Published& p = ThePublished();
    p.real.store(x.real.time_since_epoch().count());
    p.virt.store(x.virt);
    p.scale.store(x.scale);
    return x;
  }();
  return a;
}

// After a change of TheAnchor(), under AnchorLock.
void Publish() {
  const Anchor& a = TheAnchor();
  Published& p = ThePublished();
  const unsigned s = p.sequence.load(std::memory_order_relaxed);
  p.sequence.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  p.real.store(a.real.time_since_epoch().count(), std::memory_order_relaxed);
  p.virt.store(a.virt, std::memory_order_relaxed);
  p.scale.store(a.scale, std::memory_order_relaxed);
  p.sequence.store(s + 2, std::memory_order_release);
}

Anchor Snapshot() {
  static const bool ready = (TheAnchor(), true);  // the environment's scale is read once
  (void)ready;
  Published& p = ThePublished();
  for (;;) {
    const unsigned before = p.sequence.load(std::memory_order_acquire);
    Anchor a;
    a.real = Steady::time_point(Steady::duration(p.real.load(std::memory_order_relaxed)));
    a.virt = p.virt.load(std::memory_order_relaxed);
    a.scale = p.scale.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if ((before & 1) == 0 && p.sequence.load(std::memory_order_relaxed) == before) return a;
  }
}

LONGLONG VirtualAt(const Anchor& a, Steady::time_point t) {
  auto real = std::chrono::duration_cast<std::chrono::nanoseconds>(t - a.real).count();
  return a.virt + static_cast<LONGLONG>(std::llround(static_cast<double>(real) / 100.0 * a.scale));
}

}  // namespace

LONGLONG Now() {
  Anchor a = Snapshot();
  return VirtualAt(a, Steady::now());
}

Steady::time_point RealDeadline(LONGLONG units) {
  if (units < 0) units = 0;
  Anchor a = Snapshot();
  double realNs = static_cast<double>(units) * 100.0 / a.scale;
  if (realNs > 1e17) realNs = 1e17;  // about three years: far enough
  return Steady::now() + std::chrono::nanoseconds(static_cast<long long>(realNs));
}

Look LookAt(LONGLONG when) {
  Anchor a = Snapshot();
  const Steady::time_point real = Steady::now();
  const LONGLONG left = when - VirtualAt(a, real);
  if (left <= 0) return {real, true};
  double realNs = static_cast<double>(left) * 100.0 / a.scale;
  const double lookNs = std::chrono::duration<double, std::nano>(kLookAgain).count();
  if (realNs > lookNs) realNs = lookNs;
  // Never less than a nanosecond: a wait of one unit at a high scale still sleeps.
  return {real + std::chrono::nanoseconds(std::max<long long>(1, std::llround(realNs))), false};
}

void Sleep(LONGLONG units) {
  if (units <= 0) return;
  std::this_thread::sleep_until(RealDeadline(units));
}

DWORD TickCountMs() { return static_cast<DWORD>(static_cast<ULONGLONG>(Now()) / kUnitsPerMs); }

LONGLONG InterruptTicks() { return Now() / kTimeIncrement; }

}  // namespace plat::clock

namespace plat::test::clock {

void SetScale(double scale) {
  if (!(scale > 0)) return;
  std::lock_guard<std::mutex> g(plat::clock::AnchorLock());
  auto& a = plat::clock::TheAnchor();
  auto now = std::chrono::steady_clock::now();
  a.virt = plat::clock::VirtualAt(a, now);
  a.real = now;
  a.scale = scale;
  plat::clock::Publish();
}

double Scale() { return plat::clock::Snapshot().scale; }

void SetNow(LONGLONG units) {
  std::lock_guard<std::mutex> g(plat::clock::AnchorLock());
  auto& a = plat::clock::TheAnchor();
  a.real = std::chrono::steady_clock::now();
  a.virt = units;
  plat::clock::Publish();
}

}  // namespace plat::test::clock
