// Dispatcher objects and waits. One dispatcher lock guards the state of every object, as on
// the platform. Each waiting thread has a wait block on the dispatcher's list naming its
// objects; an object that becomes signalled wakes only the threads that wait on it, and a woken
// wait re-checks the states of its objects.
#include <set>
#include <thread>
#include <utility>

#include "platform/base/clock.h"
#include "platform/base/wake_flag.h"
#include "platform/kernel/internal.h"

namespace plat::kernel {

// Where one thread sleeps in its waits. Set and woken without the dispatcher lock, so a woken
// thread finds that lock free. Parkers are never freed (a thread that ends gives its own back
// for the next one): a wake that comes late finds a live parker and costs at most one more look.
struct Parker {
  WakeFlag flag;

  void Clear() { flag.Clear(); }
  void Unpark() { flag.Set(); }
  // Sleeps until unparked; with `timed`, false once the clock has reached `when`. A clock set
  // meanwhile (the test interface) unparks it: the caller looks again.
  bool Park(bool timed, LONGLONG when) {
    if (!timed) return flag.Sleep();
    for (;;) {
      const plat::clock::JumpWatch watch([](void* p) { static_cast<Parker*>(p)->Unpark(); }, this);
      const plat::clock::Look look = plat::clock::LookAt(when);
      if (look.reached) return flag.IsSet();
      if (flag.Sleep(&look.wake)) return true;
    }
  }
};

namespace {

struct ParkerPool {
  std::mutex lock;
  std::vector<Parker*> free;
};

ParkerPool& Pool() {
  static auto* p = new ParkerPool;  // never destroyed, as the parkers
  return *p;
}

// The calling thread's parker, held for the thread's life.
class ParkerLease {
 public:
  ParkerLease() {
    std::lock_guard<std::mutex> g(Pool().lock);
    if (Pool().free.empty()) {
      parker_ = new Parker;
    } else {
      parker_ = Pool().free.back();
      Pool().free.pop_back();
    }
  }
  ~ParkerLease() {
    std::lock_guard<std::mutex> g(Pool().lock);
    Pool().free.push_back(parker_);
  }
  ParkerLease(const ParkerLease&) = delete;
  ParkerLease& operator=(const ParkerLease&) = delete;
  Parker& parker() { return *parker_; }

 private:
  Parker* parker_;
};

Parker& MyParker() {
  thread_local ParkerLease lease;
  return lease.parker();
}

enum : UCHAR {
  kNotificationEvent = 0,
  kSynchronizationEvent = 1,
  kMutex = 2,
  kSemaphore = 5,
  kThread = 6,
  kNotificationTimer = 8,
  kSynchronizationTimer = 9
};

// A thread in KeWaitFor*: its objects and the parker it sleeps on.
struct WaitBlock {
  PVOID* objects;
  ULONG count;
  Parker* parker;
  WaitBlock* prev = nullptr;
  WaitBlock* next = nullptr;
};

struct Dispatcher {
  std::mutex lock;
  WaitBlock* waiting = nullptr;  // threads blocked in a wait now
  // Pairs (held, acquired) of mutexes taken while another was held, for the lock-order check.
  std::set<std::pair<const KMUTEX*, const KMUTEX*>> order;
};

Dispatcher& D() {
  static auto* d = new Dispatcher;  // never destroyed: detached threads wait on it at exit
  return *d;
}

DISPATCHER_HEADER* Header(PVOID object) { return static_cast<DISPATCHER_HEADER*>(object); }

bool Signalled(PVOID object, KTHREAD* me) {
  DISPATCHER_HEADER* h = Header(object);
  if (h->Type == kMutex) return h->SignalState > 0 || static_cast<KMUTEX*>(object)->OwnerThread ==
                                                          reinterpret_cast<ULONG_PTR>(me);
  return h->SignalState > 0;
}

void CheckLockOrder(KMUTEX* m, KTHREAD* me) {
  if (m->OwnerThread == reinterpret_cast<ULONG_PTR>(me)) return;  // recursion
  for (KMUTEX* held : me->MutexesHeld)
    if (D().order.count({m, held}))
      BugCheck(MUTEX_LEVEL_NUMBER_VIOLATION, reinterpret_cast<ULONG_PTR>(held),
               reinterpret_cast<ULONG_PTR>(m), 0, 0,
               "mutex %p taken while holding mutex %p, but elsewhere %p was taken while holding "
               "%p: the two are taken in both orders",
               static_cast<void*>(m), static_cast<void*>(held), static_cast<void*>(held),
               static_cast<void*>(m));
}

// Applies the side effect of a satisfied wait on one object.
void Consume(PVOID object, KTHREAD* me) {
  DISPATCHER_HEADER* h = Header(object);
  switch (h->Type) {
    case kSynchronizationEvent:
    case kSynchronizationTimer:
      h->SignalState = 0;
      break;
    case kSemaphore:
      --h->SignalState;
      break;
    case kMutex: {
      auto* m = static_cast<KMUTEX*>(object);
      if (m->OwnerThread != reinterpret_cast<ULONG_PTR>(me)) {
        for (KMUTEX* held : me->MutexesHeld) D().order.insert({held, m});
        me->MutexesHeld.push_back(m);
        m->OwnerThread = reinterpret_cast<ULONG_PTR>(me);
      }
      --h->SignalState;
      break;
    }
    default:
      break;
  }
}

// Keeps a wait block on the dispatcher's list while the thread sleeps (dispatcher lock held).
class Listed {
 public:
  explicit Listed(WaitBlock& b) : b_(b) {
    b_.next = D().waiting;
    if (b_.next) b_.next->prev = &b_;
    D().waiting = &b_;
  }
  ~Listed() {
    (b_.prev ? b_.prev->next : D().waiting) = b_.next;
    if (b_.next) b_.next->prev = b_.prev;
  }
  Listed(const Listed&) = delete;
  Listed& operator=(const Listed&) = delete;

 private:
  WaitBlock& b_;
};

NTSTATUS Wait(ULONG count, PVOID* objects, WAIT_TYPE type, PLARGE_INTEGER timeout) {
  KTHREAD* me = CurrentThread();
  bool poll = timeout && timeout->QuadPart == 0;
  if (!poll && me->Irql >= DISPATCH_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, me->Irql, reinterpret_cast<ULONG_PTR>(objects[0]), 0, 0,
             "wait on %p with a non-zero time-out at IRQL %u", objects[0], me->Irql);
  for (ULONG i = 0; i < count; ++i)
    if (!objects[i] || !Header(objects[i])->Initialized)
      BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x100, reinterpret_cast<ULONG_PTR>(objects[i]),
               0, 0, "wait on %p, which is not an initialised dispatcher object", objects[i]);
  LONGLONG when = 0;
  if (timeout && !poll)
    when = timeout->QuadPart < 0 ? plat::clock::Now() - timeout->QuadPart : timeout->QuadPart;

  std::unique_lock<std::mutex> lk(D().lock);
  for (ULONG i = 0; i < count; ++i)
    if (Header(objects[i])->Type == kMutex) CheckLockOrder(static_cast<KMUTEX*>(objects[i]), me);
  ULONG index = 0;
  auto ready = [&] {
    if (type == WaitAny) {
      for (ULONG i = 0; i < count; ++i)
        if (Signalled(objects[i], me)) {
          index = i;
          return true;
        }
      return false;
    }
    for (ULONG i = 0; i < count; ++i)
      if (!Signalled(objects[i], me)) return false;
    return true;
  };
  if (!ready()) {
    if (poll) return STATUS_TIMEOUT;
    Parker& parker = MyParker();
    WaitBlock block{objects, count, &parker};
    Listed listed(block);
    for (;;) {
      // Cleared while listed under the lock: a wake for this wait comes after it, one left
      // from an earlier wait only makes the thread look once more.
      parker.Clear();
      lk.unlock();
      const bool woken = parker.Park(timeout != nullptr, when);
      lk.lock();
      if (ready()) break;
      if (!woken) return STATUS_TIMEOUT;
    }
  }
  if (type == WaitAny) {
    Consume(objects[index], me);
    return STATUS_WAIT_0 + static_cast<NTSTATUS>(index);
  }
  for (ULONG i = 0; i < count; ++i) Consume(objects[i], me);
  return STATUS_SUCCESS;
}

}  // namespace

std::mutex& DispatcherLock() { return D().lock; }

void Wakes::Add(const void* object) {
  for (WaitBlock* b = D().waiting; b; b = b->next)
    for (ULONG i = 0; i < b->count; ++i)
      if (b->objects[i] == object) {
        if (count_ < kInline) {
          inline_[count_++] = b->parker;
        } else {
          more_.push_back(b->parker);
        }
        break;
      }
}

void Wakes::Run() {
  for (int i = 0; i < count_; ++i) inline_[i]->Unpark();
  for (Parker* p : more_) p->Unpark();
  count_ = 0;
  more_.clear();
}

}  // namespace plat::kernel

using plat::kernel::BugCheck;
using plat::kernel::D;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard<std::mutex> g(D().lock);
  event->Header.Type = type == SynchronizationEvent ? 1 : 0;
  event->Header.Initialized = 1;
  event->Header.SignalState = state ? 1 : 0;
}

LONG KeSetEvent(PKEVENT event, KPRIORITY, BOOLEAN) {
  plat::kernel::Wakes wakes;
  std::lock_guard<std::mutex> g(D().lock);
  LONG old = event->Header.SignalState;
  event->Header.SignalState = 1;
  if (!old) wakes.Add(event);
  return old;
}

void KeClearEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  event->Header.SignalState = 0;
}

LONG KeResetEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  LONG old = event->Header.SignalState;
  event->Header.SignalState = 0;
  return old;
}

LONG KeReadStateEvent(PKEVENT event) {
  std::lock_guard<std::mutex> g(D().lock);
  return event->Header.SignalState;
}

void KeInitializeMutex(PKMUTEX mutex, ULONG level) {
  std::lock_guard<std::mutex> g(D().lock);
  mutex->Header.Type = 2;
  mutex->Header.Initialized = 1;
  mutex->Header.SignalState = 1;
  mutex->OwnerThread = 0;
  mutex->Level = level;
  // A new mutex in memory that held another one starts with no order history.
  auto& order = D().order;
  for (auto it = order.begin(); it != order.end();)
    it = (it->first == mutex || it->second == mutex) ? order.erase(it) : std::next(it);
}

LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN) {
  KTHREAD* me = plat::kernel::CurrentThread();
  plat::kernel::Wakes wakes;
  std::lock_guard<std::mutex> g(D().lock);
  if (mutex->Header.SignalState > 0 || mutex->OwnerThread != reinterpret_cast<ULONG_PTR>(me))
    BugCheck(THREAD_NOT_MUTEX_OWNER, reinterpret_cast<ULONG_PTR>(mutex), mutex->OwnerThread,
             reinterpret_cast<ULONG_PTR>(me), 0,
             "mutex %p released by thread %p, which does not own it (owner %p)",
             static_cast<void*>(mutex), static_cast<void*>(me),
             reinterpret_cast<void*>(mutex->OwnerThread));
  LONG old = mutex->Header.SignalState++;
  if (mutex->Header.SignalState == 1) {
    mutex->OwnerThread = 0;
    auto& held = me->MutexesHeld;
    for (auto it = held.begin(); it != held.end(); ++it)
      if (*it == mutex) {
        held.erase(it);
        break;
      }
    wakes.Add(mutex);
  }
  return old;
}

LONG KeReadStateMutex(PKMUTEX mutex) {
  std::lock_guard<std::mutex> g(D().lock);
  return mutex->Header.SignalState;
}

void KeInitializeSemaphore(PKSEMAPHORE sem, LONG count, LONG limit) {
  std::lock_guard<std::mutex> g(D().lock);
  sem->Header.Type = 5;
  sem->Header.Initialized = 1;
  sem->Header.SignalState = count;
  sem->Limit = limit;
}

LONG KeReleaseSemaphore(PKSEMAPHORE sem, KPRIORITY, LONG adjustment, BOOLEAN) {
  plat::kernel::Wakes wakes;
  std::lock_guard<std::mutex> g(D().lock);
  LONG old = sem->Header.SignalState;
  if (adjustment <= 0 || old > sem->Limit - adjustment)
    BugCheck(SEMAPHORE_LIMIT_EXCEEDED, reinterpret_cast<ULONG_PTR>(sem),
             static_cast<ULONG_PTR>(old), static_cast<ULONG_PTR>(adjustment),
             static_cast<ULONG_PTR>(sem->Limit),
             "semaphore %p released by %d at count %d with limit %d",
             static_cast<void*>(sem), adjustment, old, sem->Limit);
  sem->Header.SignalState = old + adjustment;
  wakes.Add(sem);
  return old;
}

LONG KeReadStateSemaphore(PKSEMAPHORE sem) {
  std::lock_guard<std::mutex> g(D().lock);
  return sem->Header.SignalState;
}

NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               PLARGE_INTEGER timeout) {
  return plat::kernel::Wait(1, &object, WaitAny, timeout);
}

NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType,
                                  KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                                  PLARGE_INTEGER timeout, KWAIT_BLOCK* waitBlocks) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || (count > THREAD_WAIT_OBJECTS && !waitBlocks))
    BugCheck(MAXIMUM_WAIT_OBJECTS_EXCEEDED, count, reinterpret_cast<ULONG_PTR>(waitBlocks), 0, 0,
             "wait on %u objects %s", count,
             waitBlocks ? "" : "without wait blocks of the caller");
  return plat::kernel::Wait(count, objects, waitType, timeout);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER interval) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql > APC_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0, "KeDelayExecutionThread at IRQL %u", irql);
  LONGLONG q = interval->QuadPart;
  LONGLONG units = q < 0 ? -q : q - plat::clock::Now();
  if (units > 0)
    plat::clock::Sleep(units);
  else
    std::this_thread::yield();
  return STATUS_SUCCESS;
}

void KeStallExecutionProcessor(ULONG microseconds) {
  plat::clock::Sleep(static_cast<LONGLONG>(microseconds) * 10);
}

// System time is the machine clock itself, in 100-ns units.
void KeQuerySystemTime(PLARGE_INTEGER time) { time->QuadPart = plat::clock::Now(); }
void KeQueryTickCount(PLARGE_INTEGER ticks) { ticks->QuadPart = plat::clock::InterruptTicks(); }
ULONG KeQueryTimeIncrement() { return plat::clock::kTimeIncrement; }
ULONGLONG KeQueryInterruptTime() { return static_cast<ULONGLONG>(plat::clock::Now()); }
