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
  Steady::time_point real;
  LONGLONG virt = 0;
  double scale = 1.0;
};

// The anchor is read on every clock look by every thread, and set only by the test interface:
// readers take no lock (a sequence count, odd while a setter writes), setters take one.
struct AnchorStore {
  std::mutex lock;  // setters
  std::atomic<unsigned> seq{0};
  std::atomic<Steady::rep> real{Steady::now().time_since_epoch().count()};
  std::atomic<LONGLONG> virt{0};
  std::atomic<double> scale{1.0};

  AnchorStore() {
    // The clock may start scaled for a whole process, e.g. a demo run.
    if (const char* s = std::getenv("FENMORA_CLOCK_SCALE")) {
      double v = std::strtod(s, nullptr);
      if (v > 0) scale = v;
    }
  }
  Anchor Read() const {
    for (;;) {
      const unsigned before = seq.load(std::memory_order_acquire);
      Anchor a{Steady::time_point(Steady::duration(real.load(std::memory_order_relaxed))),
               virt.load(std::memory_order_relaxed), scale.load(std::memory_order_relaxed)};
      std::atomic_thread_fence(std::memory_order_acquire);
      if ((before & 1) == 0 && seq.load(std::memory_order_relaxed) == before) return a;
    }
  }
  // Under `lock`.
  void WriteLocked(const Anchor& a) {
    seq.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    real.store(a.real.time_since_epoch().count(), std::memory_order_relaxed);
    virt.store(a.virt, std::memory_order_relaxed);
    scale.store(a.scale, std::memory_order_relaxed);
    seq.fetch_add(1, std::memory_order_release);
  }
};

AnchorStore& Store() {
  static auto* s = new AnchorStore;  // never destroyed: detached threads read the clock at exit
  return *s;
}

Anchor Snapshot() { return Store().Read(); }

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

namespace {

std::atomic<unsigned long long> g_jumps{0};

struct Watches {
  std::mutex lock;
  JumpWatch* first = nullptr;
};

Watches& TheWatches() {
  static auto* w = new Watches;  // never destroyed: detached threads wait at exit
  return *w;
}

}  // namespace

JumpWatch::JumpWatch(std::condition_variable& cv) : cv_(&cv) { Enter(); }

JumpWatch::JumpWatch(void (*wake)(void*), void* context) : wake_(wake), context_(context) {
  Enter();
}

void JumpWatch::Enter() {
  Watches& w = TheWatches();
  std::lock_guard<std::mutex> g(w.lock);
  seen_ = g_jumps.load();
  next_ = w.first;
  if (next_) next_->prev_ = this;
  w.first = this;
}

JumpWatch::~JumpWatch() {
  Watches& w = TheWatches();
  std::lock_guard<std::mutex> g(w.lock);
  (prev_ ? prev_->next_ : w.first) = next_;
  if (next_) next_->prev_ = prev_;
}

bool JumpWatch::Jumped() const { return g_jumps.load() != seen_; }

// After the anchor moved: every registered wait looks at the clock again.
void NotifyJump() {
  Watches& w = TheWatches();
  std::lock_guard<std::mutex> g(w.lock);
  ++g_jumps;
  for (JumpWatch* j = w.first; j; j = j->next_) {
    if (j->cv_)
      j->cv_->notify_all();
    else
      j->wake_(j->context_);
  }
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
  {
    auto& store = plat::clock::Store();
    std::lock_guard<std::mutex> g(store.lock);
    auto a = store.Read();
    auto now = std::chrono::steady_clock::now();
    a.virt = plat::clock::VirtualAt(a, now);
    a.real = now;
    a.scale = scale;
    store.WriteLocked(a);
  }
  plat::clock::NotifyJump();
}

double Scale() { return plat::clock::Snapshot().scale; }

void SetNow(LONGLONG units) {
  {
    auto& store = plat::clock::Store();
    std::lock_guard<std::mutex> g(store.lock);
    auto a = store.Read();
    a.real = std::chrono::steady_clock::now();
    a.virt = units;
    store.WriteLocked(a);
  }
  plat::clock::NotifyJump();
}

}  // namespace plat::test::clock
