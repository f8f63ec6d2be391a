#include "platform/win32/messages.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/sync.h"
#include "platform/win32/testing.h"

namespace {

using plat::win32::detail::Fail;

constexpr std::size_t kQueueLimit = 10000;

struct Queue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> messages;
  bool quit = false;
  int quitCode = 0;
};

struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;  // by thread id
  std::unordered_map<std::uintptr_t, DWORD> windows;         // window -> owning thread
  std::uintptr_t nextWindow = 0x10010;
};

Registry& Reg() {
  static Registry r;
  return r;
}

// The calling thread's queue, made on first use and gone with the thread.
struct ThreadQueue {
  std::shared_ptr<Queue> queue;
  DWORD thread = 0;
  ~ThreadQueue() {
    if (!queue) return;
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.mutex);
    r.queues.erase(thread);
    // A thread's windows end with it.
    std::erase_if(r.windows, [&](const auto& w) { return w.second == thread; });
  }
};
thread_local ThreadQueue t_queue;

Queue& MyQueue() {
  if (!t_queue.queue) {
    t_queue.queue = std::make_shared<Queue>();
    t_queue.thread = GetCurrentThreadId();
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.mutex);
    r.queues[t_queue.thread] = t_queue.queue;
  }
  return *t_queue.queue;
}

std::shared_ptr<Queue> QueueOfThread(DWORD thread) {
  auto& r = Reg();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.queues.find(thread);
  return it == r.queues.end() ? nullptr : it->second;
}

bool WindowThread(HWND window, DWORD* thread) {
  auto& r = Reg();
  std::lock_guard<std::mutex> g(r.mutex);
  auto it = r.windows.find(reinterpret_cast<std::uintptr_t>(window));
  if (it == r.windows.end()) return false;
  *thread = it->second;
  return true;
}

BOOL Post(const std::shared_ptr<Queue>& q, HWND window, UINT message, WPARAM w, LPARAM l,
          DWORD badTarget) {
  if (!q) return Fail(badTarget);
  std::lock_guard<std::mutex> g(q->mutex);
  if (q->messages.size() >= kQueueLimit) return Fail(ERROR_NOT_ENOUGH_QUOTA);
  q->messages.push_back(MSG{window, message, w, l, GetTickCount(), POINT{0, 0}});
  q->cv.notify_all();
  return TRUE;
}

BOOL PostToWindow(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (!window) {
    MyQueue();
    return Post(t_queue.queue, nullptr, message, w, l, ERROR_INVALID_THREAD_ID);
  }
  DWORD thread;
  if (!WindowThread(window, &thread)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return Post(QueueOfThread(thread), window, message, w, l, ERROR_INVALID_WINDOW_HANDLE);
}

bool Matches(const MSG& m, HWND window, UINT lo, UINT hi) {
  if (window && m.hwnd != window) return false;
  return (lo == 0 && hi == 0) || (m.message >= lo && m.message <= hi);
}

// Takes (or reads) the first matching message of the calling thread. A pending quit comes as
// WM_QUIT once the queue holds no posted message at all, whatever the filter. The queue's lock
// is held.
bool TakeLocked(Queue& q, LPMSG msg, HWND window, UINT lo, UINT hi, bool remove) {
  for (auto it = q.messages.begin(); it != q.messages.end(); ++it)
    if (Matches(*it, window, lo, hi)) {
      *msg = *it;
      if (remove) q.messages.erase(it);
      return true;
    }
  if (q.quit && q.messages.empty()) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), POINT{0, 0}};
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

bool KnownOrNull(HWND window) {
  DWORD thread;
  return !window || WindowThread(window, &thread);
}

BOOL Peek(LPMSG msg, HWND window, UINT lo, UINT hi, UINT remove) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER);
  if (!KnownOrNull(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.mutex);
  return TakeLocked(q, msg, window, lo, hi, remove & PM_REMOVE) ? TRUE : FALSE;
}

BOOL Get(LPMSG msg, HWND window, UINT lo, UINT hi) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, BOOL{-1});
  if (!KnownOrNull(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE, BOOL{-1});
  Queue& q = MyQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.cv.wait(lock, [&] { return TakeLocked(q, msg, window, lo, hi, true); });
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(window, message, wParam, lParam);
}
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(window, message, wParam, lParam);
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(QueueOfThread(threadId), nullptr, message, wParam, lParam, ERROR_INVALID_THREAD_ID);
}
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.mutex);
  q.quit = true;
  q.quitCode = exitCode;
  q.cv.notify_all();
}

BOOL PeekMessageA(LPMSG msg, HWND window, UINT lo, UINT hi, UINT remove) {
  return Peek(msg, window, lo, hi, remove);
}
BOOL PeekMessageW(LPMSG msg, HWND window, UINT lo, UINT hi, UINT remove) {
  return Peek(msg, window, lo, hi, remove);
}
BOOL GetMessageA(LPMSG msg, HWND window, UINT lo, UINT hi) { return Get(msg, window, lo, hi); }
BOOL GetMessageW(LPMSG msg, HWND window, UINT lo, UINT hi) { return Get(msg, window, lo, hi); }

BOOL WaitMessage() {
  plat::win32::WaitForPostedMessage(plat::clock::kNoLimit);
  return TRUE;
}

BOOL IsWindow(HWND window) {
  DWORD thread;
  return window && WindowThread(window, &thread) ? TRUE : FALSE;
}

DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId) {
  DWORD thread;
  if (!window || !WindowThread(window, &thread)) return Fail(ERROR_INVALID_WINDOW_HANDLE, DWORD{0});
  if (processId) *processId = GetCurrentProcessId();
  return thread;
}

namespace plat::win32 {

HWND NewWindowHandle() {
  MyQueue();
  auto& r = Reg();
  std::lock_guard<std::mutex> g(r.mutex);
  std::uintptr_t v = r.nextWindow;
  r.nextWindow += 2;
  r.windows[v] = GetCurrentThreadId();
  return reinterpret_cast<HWND>(v);
}

bool ReleaseWindowHandle(HWND window) {
  std::shared_ptr<Queue> q;
  {
    auto& r = Reg();
    std::lock_guard<std::mutex> g(r.mutex);
    auto it = r.windows.find(reinterpret_cast<std::uintptr_t>(window));
    if (it == r.windows.end()) return false;
    auto qi = r.queues.find(it->second);
    if (qi != r.queues.end()) q = qi->second;
    r.windows.erase(it);
  }
  if (q) {
    std::lock_guard<std::mutex> g(q->mutex);
    std::erase_if(q->messages, [&](const MSG& m) { return m.hwnd == window; });
  }
  return true;
}

bool WaitForPostedMessage(LONGLONG units) {
  Queue& q = MyQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  return plat::clock::WaitFor(q.cv, lock, units, [&] { return !q.messages.empty() || q.quit; });
}

}  // namespace plat::win32

namespace plat::test::win32 {

HWND CreateBareWindow() { return plat::win32::NewWindowHandle(); }
bool DestroyBareWindow(HWND window) { return plat::win32::ReleaseWindowHandle(window); }

}  // namespace plat::test::win32
