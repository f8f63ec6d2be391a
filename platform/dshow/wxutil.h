// Locks and events of the base classes. Critical sections are recursive, as the platform's are;
// every wait goes through the one clock.
#pragma once
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/types.h"

using TCHAR = char;
using LPCTSTR = const char*;
#define NAME(x) (x)

class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }
  // Satisfies the standard's Lockable requirements, for std::scoped_lock and friends.
  void lock() { Lock(); }
  void unlock() { Unlock(); }
  bool try_lock() { return m_mutex.try_lock(); }

 private:
  std::recursive_mutex m_mutex;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : m_pLock(lock) { m_pLock->Lock(); }
  ~CAutoLock() { m_pLock->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* m_pLock;
};

// An event object: manual-reset stays set until Reset, auto-reset releases one waiter.
class CAMEvent {
 public:
  explicit CAMEvent(BOOL fManualReset = FALSE) : m_manual(fManualReset != FALSE) {}
  void Set() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_set = true;
    if (m_manual)
      m_cv.notify_all();
    else
      m_cv.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_set = false;
  }
  bool Check() { return Wait(0); }
  // Waits up to `ms` milliseconds of clock time (INFINITE: 0xFFFFFFFF waits without limit).
  bool Wait(DWORD ms = 0xFFFFFFFFu) {
    std::unique_lock<std::mutex> lk(m_mutex);
    LONGLONG units = ms == 0xFFFFFFFFu ? plat::clock::kNoLimit : static_cast<LONGLONG>(ms) * plat::clock::kUnitsPerMs;
    bool ok = plat::clock::WaitFor(m_cv, lk, units, [this] { return m_set; });
    if (ok && !m_manual) m_set = false;
    return ok;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set = false;
  bool m_manual;
};
