/*
 * Builds semaphores, waits, critical sections, sleeping and thread priorities on C++ mutexes and
 * Linux system calls. A semaphore is an `Object` reached through a handle, and a named one is also
 * entered in a map of weak pointers, so that creating the name again finds the same object. Timed
 * waits and sleeps go through `plat::clock` and are measured in its units, not in milliseconds.
 * Critical sections do not use handles: each owns a heap block that lives from
 * `InitializeCriticalSection` to `DeleteCriticalSection`. The thread id serves both as their owner
 * mark and as the target of a priority change.
 */
#include "platform/win32/sync.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/internal/objects.h"

namespace {

using plat::win32::detail::Fail;
using plat::win32::detail::Object;

// Keeps 0 <= `count_` <= `maximum_` under `mutex_`. The constructor relies on
// `CreateSemaphoreNamed` having checked both numbers.
class Semaphore final : public Object {
 public:
  Semaphore(LONG count, LONG maximum) : count_(count), maximum_(maximum) {}
  bool Waitable() const override { return true; }
  bool Wait(LONGLONG units) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested and lowered under the same lock, so two waiters cannot take the same
    // unit. A timeout leaves it unchanged.
    if (!plat::clock::WaitFor(cv_, lock, units, [&] { return count_ > 0; })) return false;
    --count_;
    return true;
  }
  bool Release(LONG n, LONG* previous) {
    std::lock_guard<std::mutex> g(mutex_);
    // Subtracting avoids the overflow that `count_ + n` could cause. With count 3 and maximum 5
    // there is room for 2, so a release of 3 is refused before `previous` or the count is touched.
    if (n > maximum_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    // Wakes all waiters because one release may satisfy several; those that find the count back at
    // 0 keep waiting.
    cv_.notify_all();
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  LONG count_;
  const LONG maximum_;
};

// The machine's named objects; an entry lives as long as some handle holds its object.
std::mutex g_namesMutex;
// Weak pointers, so the map does not keep a semaphore alive. A slot whose object has gone is
// filled again when the name is next created.
std::map<std::u16string, std::weak_ptr<Object>> g_names;

HANDLE CreateSemaphoreNamed(LONG initial, LONG maximum, const std::u16string* name) {
  if (maximum <= 0 || initial < 0 || initial > maximum)
    return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  if (!name) {
    SetLastError(ERROR_SUCCESS);
    return plat::win32::detail::InsertObject(std::make_shared<Semaphore>(initial, maximum));
  }
  std::u16string key = *name;
  // Removes at most one prefix: "Global\Foo" and "Foo" share the key "Foo", but "Global\Local\Foo"
  // still contains a backslash and is refused below.
  for (std::u16string_view prefix : {u"Global\\", u"Local\\"})
    if (key.compare(0, prefix.size(), prefix) == 0) {
      key.erase(0, prefix.size());
      break;
    }
  if (key.find(u'\\') != std::u16string::npos) return Fail(ERROR_BAD_PATHNAME, HANDLE{});
  if (key.size() >= MAX_PATH) return Fail(ERROR_FILENAME_EXCED_RANGE, HANDLE{});

  std::shared_ptr<Object> obj;
  bool existed = false;
  {
    // Lookup and creation share one lock; otherwise two threads creating the same name could each
    // make their own object.
    std::lock_guard<std::mutex> g(g_namesMutex);
    auto& slot = g_names[key];
    // Null both for a slot just made by `[]` and for an expired one. When an object is found, the
    // caller's initial and maximum counts are ignored.
    obj = slot.lock();
    if (obj) {
      existed = true;
      if (!std::dynamic_pointer_cast<Semaphore>(obj)) return Fail(ERROR_INVALID_HANDLE, HANDLE{});
    } else {
      obj = std::make_shared<Semaphore>(initial, maximum);
      slot = obj;
    }
  }
  // `obj` has held a strong reference since the lookup. Without it the weak slot could expire
  // before the handle exists.
  HANDLE h = plat::win32::detail::InsertObject(std::move(obj));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

}  // namespace

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (!name || !*name) return CreateSemaphoreNamed(initialCount, maximumCount, nullptr);
  // Names are keyed in UTF-16, so the A and W functions reach the same object for the same name.
  auto wide = plat::Utf8ToUtf16(name);
  if (!wide) return Fail(ERROR_NO_UNICODE_TRANSLATION, HANDLE{});
  return CreateSemaphoreNamed(initialCount, maximumCount, &*wide);
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) {
  if (!name || !*name) return CreateSemaphoreNamed(initialCount, maximumCount, nullptr);
  std::u16string n(name, plat::WStrLen(name));
  return CreateSemaphoreNamed(initialCount, maximumCount, &n);
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = plat::win32::detail::Find<Semaphore>(semaphore);
  if (!s) return Fail(ERROR_INVALID_HANDLE);
  // Must come before `Release`, whose room test would let a negative count through and lower the
  // semaphore.
  if (releaseCount <= 0) return Fail(ERROR_INVALID_PARAMETER);
  if (!s->Release(releaseCount, previousCount)) return Fail(ERROR_TOO_MANY_POSTS);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto obj = plat::win32::detail::FindObject(object);
  if (!obj || !obj->Waitable()) return Fail(ERROR_INVALID_HANDLE, WAIT_FAILED);
  // `INFINITE` is mapped first, as it would otherwise count as a long finite wait. The cast widens
  // before multiplying, so the product does not wrap at 32 bits.
  LONGLONG units = milliseconds == INFINITE
                       ? plat::clock::kNoLimit
                       : static_cast<LONGLONG>(milliseconds) * plat::clock::kUnitsPerMs;
  return obj->Wait(units) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

// `depth` tells the outermost entry from nested ones, which the recursive mutex does not reveal.
// `owner` is atomic because `CriticalSectionOwned` reads it without the lock; 0 means unowned.
struct CriticalSectionImpl {
  std::recursive_mutex mutex;
  std::atomic<DWORD> owner{0};
  int depth = 0;  // guarded by the mutex
};

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  section->Impl = new CriticalSectionImpl;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  section->Impl->mutex.lock();
  // Only the outermost entry records the owner: two nested entries take `depth` to 2 with a single
  // store.
  if (section->Impl->depth++ == 0) section->Impl->owner.store(GetCurrentThreadId());
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  if (!section->Impl->mutex.try_lock()) return FALSE;
  if (section->Impl->depth++ == 0) section->Impl->owner.store(GetCurrentThreadId());
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  // The owner is cleared before unlocking. Done afterwards, the 0 could overwrite the id that the
  // next thread has just stored.
  if (--section->Impl->depth == 0) section->Impl->owner.store(0);
  section->Impl->mutex.unlock();
}

// No thread may be inside or waiting, since destroying a held mutex is undefined. The null pointer
// makes `CriticalSectionOwned` answer false afterwards.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete section->Impl;
  section->Impl = nullptr;
}

bool plat::win32::CriticalSectionOwned(const CRITICAL_SECTION* section) {
  return section->Impl && section->Impl->owner.load() == GetCurrentThreadId();
}

DWORD GetTickCount() { return plat::clock::TickCountMs(); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  if (milliseconds == INFINITE) {
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lock(m);
    // The predicate is never true and no other thread can reach these locals, so the wait has
    // nothing to end it.
    plat::clock::WaitFor(cv, lock, plat::clock::kNoLimit, [] { return false; });
  }
  plat::clock::Sleep(static_cast<LONGLONG>(milliseconds) * plat::clock::kUnitsPerMs);
}

// Cached per thread, so the system call is made once in each.
DWORD GetCurrentThreadId() {
  thread_local const DWORD id = static_cast<DWORD>(::syscall(SYS_gettid));
  return id;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

namespace {

HANDLE const kCurrentThread = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The host's nice value for a priority of the normal class; false for a value the platform
// does not have. On the platform a thread above normal runs before every normal one; on the host
// a nice value only weighs its share of a processor, so the top two take the heaviest weights: a
// busy normal thread beside the highest gets about 1 % of the processor (at -10 it got 9 %, in
// slices of a whole tick).
bool NiceFor(int priority, int* nice) {
  // A lower nice value means a heavier weight. Values between the named ones, such as 3, return
  // false and leave `*nice` untouched.
  switch (priority) {
    case THREAD_PRIORITY_IDLE: *nice = 19; return true;
    case THREAD_PRIORITY_LOWEST: *nice = 10; return true;
    case THREAD_PRIORITY_BELOW_NORMAL: *nice = 5; return true;
    case THREAD_PRIORITY_NORMAL: *nice = 0; return true;
    case THREAD_PRIORITY_ABOVE_NORMAL: *nice = -5; return true;
    case THREAD_PRIORITY_HIGHEST: *nice = -19; return true;
    case THREAD_PRIORITY_TIME_CRITICAL: *nice = -20; return true;
    default: return false;
  }
}

}  // namespace

// The same value in every thread: handed to another thread, it means that thread and not the one
// that obtained it.
HANDLE GetCurrentThread() { return kCurrentThread; }

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread != kCurrentThread) return Fail(ERROR_INVALID_HANDLE);
  int nice = 0;
  if (!NiceFor(priority, &nice)) return Fail(ERROR_INVALID_PARAMETER);
  // On the host a thread's id names that thread alone to setpriority.
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(GetCurrentThreadId()), nice);
  return TRUE;
}
