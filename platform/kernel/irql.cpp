// IRQL of each thread and spin locks. A spin lock raises its holder to DISPATCH_LEVEL; the
// verifier checks the IRQL rules and how long a lock is held.
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

// Keeps the IRQL as a plain number in each thread's record and builds spin locks on top of it;
// raising the level blocks nothing by itself, it is only checked against the rules. Acquire and
// Release handle the lock word and the thread's count of held locks, and the Ke functions add the
// IRQL changes around them. A lock's Owner is the address of the holder's thread record, or zero
// when free, which is how repeated acquires and foreign releases are noticed.
thread_local KTHREAD t_own;  // the record of a thread that is not a system thread
thread_local KTHREAD* t_current = nullptr;

std::atomic<LONGLONG> g_holdLimit{-1};  // clock units; < 0: two seconds of real time

LONGLONG HoldLimit() {
  LONGLONG l = g_holdLimit.load();
  if (l >= 0) return l;
  // Two real seconds in clock units: at scale 1 that is 2 * kUnitsPerSecond, at scale 10 it is 20
  // * kUnitsPerSecond.
  return static_cast<LONGLONG>(2.0 * plat::test::clock::Scale() *
                               static_cast<double>(plat::clock::kUnitsPerSecond));
}

ULONG_PTR Tag() { return reinterpret_cast<ULONG_PTR>(CurrentThread()); }

void Acquire(PKSPIN_LOCK lock) {
  ULONG_PTR me = Tag();
  // A relaxed load is enough, since no other thread ever stores this thread's tag.
  if (lock->Owner.load(std::memory_order_relaxed) == me)
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1, reinterpret_cast<ULONG_PTR>(lock), 0, 0,
             "spin lock %p acquired again by the thread that holds it", static_cast<void*>(lock));
  ULONG_PTR expected = 0;
  if (!lock->Owner.compare_exchange_strong(expected, me, std::memory_order_acquire)) {
    LONGLONG start = plat::clock::Now();
    for (;;) {
      // A failed exchange writes the current owner into expected. Without the reset the next try
      // would match that owner and take the lock from its holder.
      expected = 0;
      if (lock->Owner.compare_exchange_weak(expected, me, std::memory_order_acquire)) break;
      std::this_thread::yield();
      if (plat::clock::Now() - start > HoldLimit())
        BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x2, reinterpret_cast<ULONG_PTR>(lock), 0,
                 0, "spin lock held too long: %p never released while another thread spins",
                 static_cast<void*>(lock));
    }
  }
  lock->AcquiredAt = plat::clock::Now();
  ++CurrentThread()->SpinLocksHeld;
}

void Release(PKSPIN_LOCK lock) {
  ULONG_PTR me = Tag();
  if (lock->Owner.load(std::memory_order_relaxed) != me)
    BugCheck(SPIN_LOCK_NOT_OWNED, reinterpret_cast<ULONG_PTR>(lock), 0, 0, 0,
             "spin lock %p released by a thread that does not hold it",
             static_cast<void*>(lock));
  LONGLONG held = plat::clock::Now() - lock->AcquiredAt;
  if (held > HoldLimit())
    BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x2, reinterpret_cast<ULONG_PTR>(lock),
             static_cast<ULONG_PTR>(held), 0, "spin lock held too long: %p held %lld ms",
             static_cast<void*>(lock),
             static_cast<long long>(held / plat::clock::kUnitsPerMs));
  --CurrentThread()->SpinLocksHeld;
  // Last, because the next holder may enter at once: AcquiredAt has to be read before this, and
  // the release order makes the guarded data visible to it.
  lock->Owner.store(0, std::memory_order_release);
}

}  // namespace

KTHREAD* CurrentThread() {
  if (!t_current) {
    t_own.Header.Type = 6;
    t_own.Header.Initialized = 1;
    t_current = &t_own;
  }
  return t_current;
}

// Makes `t` the calling thread's record (system threads).
void SetCurrentThread(KTHREAD* t) { t_current = t; }

}  // namespace plat::kernel

using plat::kernel::BugCheck;
using plat::kernel::CurrentThread;

KIRQL KeGetCurrentIrql() { return CurrentThread()->Irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  KTHREAD* t = CurrentThread();
  if (newIrql < t->Irql)
    BugCheck(IRQL_NOT_GREATER_OR_EQUAL, t->Irql, newIrql, 0, 0,
             "KeRaiseIrql from IRQL %u to the lower IRQL %u", t->Irql, newIrql);
  *oldIrql = t->Irql;
  t->Irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  KTHREAD* t = CurrentThread();
  if (newIrql > t->Irql)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, t->Irql, newIrql, 0, 0,
             "KeLowerIrql from IRQL %u to the higher IRQL %u", t->Irql, newIrql);
  // With two locks held, releasing one may return to DISPATCH_LEVEL but not to PASSIVE_LEVEL,
  // since the count is still 1.
  if (newIrql < DISPATCH_LEVEL && t->SpinLocksHeld > 0)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, t->Irql, newIrql, t->SpinLocksHeld, 0,
             "IRQL lowered to %u while %d spin lock(s) are held", newIrql, t->SpinLocksHeld);
  t->Irql = newIrql;
}

void KeInitializeSpinLock(PKSPIN_LOCK lock) {
  lock->Owner.store(0);
  lock->AcquiredAt = 0;
}

void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql) {
  KTHREAD* t = CurrentThread();
  if (t->Irql > DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, t->Irql, reinterpret_cast<ULONG_PTR>(lock), 0, 0,
             "spin lock %p acquired at IRQL %u", static_cast<void*>(lock), t->Irql);
  // Kept in a local until the lock is held, so that a thread still spinning does not overwrite an
  // oldIrql stored in data that the lock guards.
  KIRQL old = t->Irql;
  t->Irql = DISPATCH_LEVEL;
  plat::kernel::Acquire(lock);
  *oldIrql = old;
}

void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql) {
  // Before the level drops: KeLowerIrql refuses to go below DISPATCH_LEVEL while the lock still
  // counts as held.
  plat::kernel::Release(lock);
  KeLowerIrql(oldIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock) {
  KTHREAD* t = CurrentThread();
  if (t->Irql < DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_GREATER_OR_EQUAL, t->Irql, reinterpret_cast<ULONG_PTR>(lock), 0, 0,
             "KeAcquireSpinLockAtDpcLevel(%p) at IRQL %u", static_cast<void*>(lock), t->Irql);
  plat::kernel::Acquire(lock);
}

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock) { plat::kernel::Release(lock); }

namespace plat::test::kernel {
// A negative value brings back the default limit.
void SetSpinLockHoldLimit(LONGLONG units) { plat::kernel::g_holdLimit = units; }
}  // namespace plat::test::kernel
