// DPCs and timers. DPCs run one at a time on the platform's DPC thread at DISPATCH_LEVEL;
// armed timers are watched by a timer thread on the machine clock, which signals a timer that
// comes due and queues its DPC. Both threads start on first use and live as long as the process.
#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/host_thread.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

struct DpcState {
  std::deque<KDPC*> queue;
  KDPC* running = nullptr;
  std::condition_variable dpcCv;  // the DPC thread, and callers waiting for a DPC to finish
  std::vector<KTIMER*> timers;     // armed timers
  std::condition_variable timerCv;
  // When the timer thread looks at the timers next (real time; the oldest point while it has
  // not waited yet), and whether it was told to look earlier. A timer due later than that
  // needs no wake-up: arming and cancelling the usual time-outs costs the thread nothing.
  std::chrono::steady_clock::time_point timerWake{};
  bool timerRescan = false;
};

// Armed timers and queued DPCs, for the pool's cheap check that none lies in a freed block.
std::atomic<std::size_t> g_active{0};


DpcState& S() {
  static auto* s = new DpcState;  // never destroyed: its threads outlive static destruction
  return *s;
}

void CountActiveLocked() { g_active.store(S().timers.size() + S().queue.size()); }

thread_local bool t_isDpcThread = false;

void DpcThread() {
  t_isDpcThread = true;
  KTHREAD* me = CurrentThread();
  std::unique_lock<std::mutex> lk(DispatcherLock());
  for (;;) {
    S().dpcCv.wait(lk, [] { return !S().queue.empty(); });
    KDPC* dpc = S().queue.front();
    S().queue.pop_front();
    CountActiveLocked();
    dpc->Queued = 0;
    S().running = dpc;
    PKDEFERRED_ROUTINE routine = dpc->DeferredRoutine;
    PVOID ctx = dpc->DeferredContext, a1 = dpc->SystemArgument1, a2 = dpc->SystemArgument2;
    lk.unlock();
    me->Irql = DISPATCH_LEVEL;
    routine(dpc, ctx, a1, a2);
    if (me->Irql != DISPATCH_LEVEL || me->SpinLocksHeld)
      BugCheck(IRQL_UNEXPECTED_VALUE, me->Irql, reinterpret_cast<ULONG_PTR>(routine),
               static_cast<ULONG_PTR>(me->SpinLocksHeld), 0,
               "DPC routine %p returned at IRQL %u with %d spin lock(s) held",
               reinterpret_cast<void*>(routine), me->Irql, me->SpinLocksHeld);
    lk.lock();
    S().running = nullptr;
    S().dpcCv.notify_all();
  }
}

bool InsertDpcLocked(PKDPC dpc, PVOID a1, PVOID a2) {
  if (dpc->Queued) return false;
  dpc->SystemArgument1 = a1;
  dpc->SystemArgument2 = a2;
  dpc->Queued = 1;
  S().queue.push_back(dpc);
  CountActiveLocked();
  S().dpcCv.notify_all();
  return true;
}

bool RemoveDpcLocked(PKDPC dpc) {
  if (!dpc->Queued) return false;
  auto& q = S().queue;
  q.erase(std::remove(q.begin(), q.end(), dpc), q.end());
  CountActiveLocked();
  dpc->Queued = 0;
  return true;
}

void DisarmLocked(PKTIMER timer) {
  auto& t = S().timers;
  t.erase(std::remove(t.begin(), t.end(), timer), t.end());
  CountActiveLocked();
  timer->Armed = 0;
}

void TimerThread() {
  Wakes wakes;
  std::unique_lock<std::mutex> lk(DispatcherLock());
  for (;;) {
    LONGLONG now = plat::clock::Now();
    LONGLONG next = -1;
    for (std::size_t i = 0; i < S().timers.size();) {
      KTIMER* t = S().timers[i];
      if (t->DueTime > now) {
        if (next < 0 || t->DueTime < next) next = t->DueTime;
        ++i;
        continue;
      }
      t->Header.SignalState = 1;
      wakes.Add(t);
      LARGE_INTEGER due;
      due.QuadPart = t->DueTime;
      if (t->Period > 0) {
        LONGLONG period = static_cast<LONGLONG>(t->Period) * plat::clock::kUnitsPerMs;
        t->DueTime += period;
        if (t->DueTime <= now) t->DueTime = now + period;
        if (next < 0 || t->DueTime < next) next = t->DueTime;
        ++i;
      } else {
        S().timers.erase(S().timers.begin() + static_cast<std::ptrdiff_t>(i));
        CountActiveLocked();
        t->Armed = 0;
      }
      if (t->Dpc)
        InsertDpcLocked(t->Dpc, reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(due.LowPart)),
                        reinterpret_cast<PVOID>(static_cast<LONG_PTR>(due.HighPart)));
    }
    if (!wakes.empty()) {
      // Woken outside the lock; a timer armed meanwhile is found by looking again.
      lk.unlock();
      wakes.Run();
      lk.lock();
      continue;
    }
    // Sleeps until the next timer is due, without limit when none is armed: an earlier arming
    // and a clock set forward (the jump watch) wake the thread.
    const plat::clock::JumpWatch watch(S().timerCv);
    S().timerRescan = false;
    auto woken = [&watch] { return S().timerRescan || watch.Jumped(); };
    if (next < 0) {
      S().timerWake = std::chrono::steady_clock::time_point::max();
      S().timerCv.wait(lk, woken);
    } else {
      S().timerWake = plat::clock::LookAt(next).wake;
      S().timerCv.wait_until(lk, S().timerWake, woken);
    }
    S().timerWake = {};  // looking now: every timer armed from here on is seen
  }
}

void StartThreads() {
  static std::once_flag once;
  std::call_once(once, [] {
    // DISPATCH_LEVEL work and the clock's interrupt: ahead of every normal thread, where the
    // host lets the process raise them.
    std::thread([] {
      host::RaiseCallingThread(true);
      DpcThread();
    }).detach();
    std::thread([] {
      host::RaiseCallingThread(true);
      TimerThread();
    }).detach();
  });
}

}  // namespace

void CheckNoActiveTimerIn(const void* p, SIZE_T n) {
  if (g_active.load() == 0) return;  // the common case: nothing armed or queued anywhere
  auto inside = [&](const void* x) {
    auto a = reinterpret_cast<ULONG_PTR>(p), v = reinterpret_cast<ULONG_PTR>(x);
    return v >= a && v < a + n;
  };
  std::lock_guard<std::mutex> g(DispatcherLock());
  for (KTIMER* t : S().timers)
    if (inside(t))
      BugCheck(TIMER_OR_DPC_INVALID, reinterpret_cast<ULONG_PTR>(t),
               reinterpret_cast<ULONG_PTR>(p), n, 0,
               "pool block %p freed while the timer %p inside it is armed", p,
               static_cast<void*>(t));
  for (KDPC* d : S().queue)
    if (inside(d))
      BugCheck(TIMER_OR_DPC_INVALID, reinterpret_cast<ULONG_PTR>(d),
               reinterpret_cast<ULONG_PTR>(p), n, 0,
               "pool block %p freed while the DPC %p inside it is queued", p,
               static_cast<void*>(d));
}

int ArmedTimersOfModule(const void* module) {
  std::vector<const void*> routines;
  {
    std::lock_guard<std::mutex> g(DispatcherLock());
    for (KTIMER* t : S().timers)
      if (t->Dpc) routines.push_back(reinterpret_cast<const void*>(t->Dpc->DeferredRoutine));
    for (KDPC* d : S().queue) routines.push_back(reinterpret_cast<const void*>(d->DeferredRoutine));
    if (S().running)
      routines.push_back(reinterpret_cast<const void*>(S().running->DeferredRoutine));
  }
  int n = 0;
  for (const void* r : routines)
    if (ModuleOf(r) == module) ++n;
  return n;
}

}  // namespace plat::kernel

using namespace plat::kernel;

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context) {
  dpc->DeferredRoutine = routine;
  dpc->DeferredContext = context;
  dpc->SystemArgument1 = dpc->SystemArgument2 = nullptr;
  dpc->Queued = 0;
}

BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID arg1, PVOID arg2) {
  StartThreads();
  std::lock_guard<std::mutex> g(DispatcherLock());
  return InsertDpcLocked(dpc, arg1, arg2);
}

BOOLEAN KeRemoveQueueDpc(PKDPC dpc) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return RemoveDpcLocked(dpc);
}

void KeFlushQueuedDpcs() {
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0, "KeFlushQueuedDpcs at IRQL %u", irql);
  std::unique_lock<std::mutex> lk(DispatcherLock());
  S().dpcCv.wait(lk, [] { return S().queue.empty() && !S().running; });
}

void KeInitializeTimer(PKTIMER timer) { KeInitializeTimerEx(timer, NotificationTimer); }

void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  timer->Header.Type = type == SynchronizationTimer ? 9 : 8;
  timer->Header.Initialized = 1;
  timer->Header.SignalState = 0;
  timer->DueTime = 0;
  timer->Period = 0;
  timer->Dpc = nullptr;
  timer->Armed = 0;
}

BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc) {
  return KeSetTimerEx(timer, dueTime, 0, dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc) {
  if (!timer->Header.Initialized)
    BugCheck(TIMER_OR_DPC_INVALID, reinterpret_cast<ULONG_PTR>(timer), 0, 0, 0,
             "KeSetTimer on %p, which is not an initialised timer", static_cast<void*>(timer));
  StartThreads();
  std::lock_guard<std::mutex> g(DispatcherLock());
  bool wasArmed = timer->Armed != 0;
  if (wasArmed) DisarmLocked(timer);
  LONGLONG q = dueTime.QuadPart;
  timer->DueTime = q < 0 ? plat::clock::Now() - q : q;
  timer->Period = periodMs > 0 ? periodMs : 0;
  timer->Dpc = dpc;
  timer->Header.SignalState = 0;
  timer->Armed = 1;
  S().timers.push_back(timer);
  CountActiveLocked();
  // The thread is woken only for a timer due before it looks anyway.
  if (!S().timerRescan &&
      plat::clock::RealDeadline(timer->DueTime - plat::clock::Now()) < S().timerWake) {
    S().timerRescan = true;
    S().timerCv.notify_one();
  }
  return wasArmed;
}

BOOLEAN KeCancelTimer(PKTIMER timer) {
  std::unique_lock<std::mutex> lk(DispatcherLock());
  bool wasArmed = timer->Armed != 0;
  if (wasArmed) DisarmLocked(timer);
  if (PKDPC dpc = timer->Dpc) {
    RemoveDpcLocked(dpc);
    // Called from inside that very DPC, the wait would never end.
    bool insideIt = t_isDpcThread && S().running == dpc;
    if (!insideIt) S().dpcCv.wait(lk, [dpc] { return S().running != dpc; });
  }
  return wasArmed;
}

BOOLEAN KeReadStateTimer(PKTIMER timer) {
  std::lock_guard<std::mutex> g(DispatcherLock());
  return timer->Header.SignalState > 0;
}
