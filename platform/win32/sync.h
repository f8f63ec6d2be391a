// Synchronisation and time.
//   CreateSemaphoreA/W: a counted semaphore; a named one is shared by every module of the
//     machine, and creating an existing name opens it with the last error ERROR_ALREADY_EXISTS.
//   ReleaseSemaphore; WaitForSingleObject on the machine's clock (WAIT_OBJECT_0, WAIT_TIMEOUT);
//   CloseHandle (handles.h) closes a semaphore handle.
//   CRITICAL_SECTION: InitializeCriticalSection, Enter/TryEnter/Leave/DeleteCriticalSection;
//     recursive for the owning thread.
//   InterlockedIncrement/Decrement/Exchange/ExchangeAdd/CompareExchange on 32-bit LONGs.
//   GetTickCount (the clock's millisecond count, wrapping at 2^32), Sleep (on the clock),
//   GetCurrentThreadId, GetCurrentProcessId.
//   GetCurrentThread, SetThreadPriority: the calling thread's priority within the normal class,
//     as the host's scheduling weight of that thread (its nice value).
#pragma once
#include "platform/win32/handles.h"
#include "platform/win32/win_types.h"

constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// Names are case-sensitive; a "Global\" or "Local\" prefix names the same one machine-wide
// object; any other backslash gives ERROR_BAD_PATHNAME.
HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                        LPCSTR name);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount,
                        LPCWSTR name);
// A release past the maximum count fails with ERROR_TOO_MANY_POSTS and changes nothing.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES security, LONG initialCount,
                              LONG maximumCount, LPCSTR name) {
  return CreateSemaphoreA(security, initialCount, maximumCount, name);
}
inline HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES security, LONG initialCount,
                              LONG maximumCount, LPCWSTR name) {
  return CreateSemaphoreW(security, initialCount, maximumCount, name);
}

struct CriticalSectionImpl;
struct CRITICAL_SECTION {
  CriticalSectionImpl* Impl;
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

inline LONG InterlockedIncrement(LONG volatile* v) {
  return __atomic_add_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* v) {
  return __atomic_sub_fetch(v, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* v, LONG value) {
  return __atomic_exchange_n(v, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* v, LONG value) {
  return __atomic_fetch_add(v, value, __ATOMIC_SEQ_CST);
}
// Stores `exchange` when *v equals `comparand`; returns the value *v had.
inline LONG InterlockedCompareExchange(LONG volatile* v, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(v, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

DWORD GetTickCount();
// Sleep(0) gives up the rest of the time slice; Sleep(INFINITE) never returns.
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// The pseudo handle of the calling thread; it needs no closing.
HANDLE GetCurrentThread();
// Only the calling thread's pseudo handle is taken (else ERROR_INVALID_HANDLE); a value other
// than the ones above gives ERROR_INVALID_PARAMETER. A host that refuses the thread a raise (an
// unprivileged process) leaves it at the weight it has, and the call still succeeds: within the
// normal class a raise is a request to the scheduler, never a failure of the caller.
BOOL SetThreadPriority(HANDLE thread, int priority);

namespace plat::win32 {
// Whether the calling thread owns the critical section (for lock assertions).
bool CriticalSectionOwned(const CRITICAL_SECTION* section);
}  // namespace plat::win32
