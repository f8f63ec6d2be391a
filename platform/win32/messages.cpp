/*
 * Keeps one message queue per thread and a process-wide registry that maps windows to threads and
 * threads to queues. A post finds the target queue through the registry, appends under that
 * queue's lock and signals it; the owning thread first runs what other threads sent to it, then
 * takes posted messages, quit, paint and due timers in that order. A synchronous send puts a
 * shared record on the target's queue and sleeps on the sender's own queue until the record is
 * done. The registry's lock and a queue's lock are taken one after the other, not nested, and the
 * installed handlers run with neither held.
 */
#include "platform/win32/messages.h"

#include <condition_variable>
#include <algorithm>
#include <atomic>
#include <deque>
#include <vector>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/sync.h"
#include "platform/win32/testing.h"

namespace {

using plat::win32::detail::Fail;

// Counts posted messages of one queue only; sent messages and timers are outside it. With 9999
// waiting one more is accepted, with 10000 the post fails.
constexpr std::size_t kQueueLimit = 10000;

struct Queue;

// A message sent from another thread: the sender waits on its own queue until `done`.
struct Sent {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  // The result, done and ran are written under the lock of the sender's queue, not of the queue
  // that holds the record.
  LRESULT result = 0;
  bool done = false;
  // Tells a handler that returned 0 from a message that no handler ran; it becomes the return
  // value of the send.
  bool ran = false;
  std::shared_ptr<Queue> sender;
};

struct Timer {
  HWND window;
  UINT_PTR id;
  LONGLONG interval;  // clock units
  // Moves on when WM_TIMER is removed, not when it is only peeked at.
  LONGLONG due;       // clock time
  TIMERPROC proc;
};

struct Queue {
  // Guards all fields below, and also the outcome fields of the records that this queue's thread
  // has sent.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<MSG> messages;
  std::deque<std::shared_ptr<Sent>> sent;
  std::vector<Timer> timers;
  bool quit = false;
  int quitCode = 0;
  bool woken = false;  // the window system asked this thread to look at its windows again
};

plat::win32::SentMessageHandler g_sentHandler = nullptr;
plat::win32::PaintSource g_paintSource = nullptr;
std::atomic<UINT_PTR> g_nextThreadTimer{0x7F00};

// Must be called without the lock of the queue that held the record, since it takes the sender's.
// The outcome is stored before the notification under the lock that the sender's wait tests done
// with, so the wake-up cannot be missed.
void Finish(const std::shared_ptr<Sent>& s, LRESULT result, bool ran) {
  std::shared_ptr<Queue> q = s->sender;
  std::lock_guard<std::mutex> g(q->mutex);
  s->result = result;
  s->ran = ran;
  s->done = true;
  q->cv.notify_all();
}

struct Registry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;  // by thread id
  std::unordered_map<std::uintptr_t, DWORD> windows;         // window -> owning thread
  // Only counts upwards, so a released handle does not come back as another window.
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
  // The order matters: the queue leaves the registry first so that no new look-up finds it, then
  // the waiting records are taken out, and only then are they answered. Without the answers their
  // senders would wait for ever.
  ~ThreadQueue() {
    if (!queue) return;
    {
      auto& r = Reg();
      std::lock_guard<std::mutex> g(r.mutex);
      r.queues.erase(thread);
      // A thread's windows end with it.
      std::erase_if(r.windows, [&](const auto& w) { return w.second == thread; });
    }
    // Senders still waiting for this thread get no answer.
    std::deque<std::shared_ptr<Sent>> left;
    {
      std::lock_guard<std::mutex> g(queue->mutex);
      left.swap(queue->sent);
    }
    for (auto& s : left) Finish(s, 0, false);
  }
};
thread_local ThreadQueue t_queue;

// Registers the queue on a thread's first call; later calls need no lock because t_queue belongs
// to the thread. Callers that need the shared pointer call this first and then read t_queue.queue.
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

// The shared pointer keeps the queue valid after the registry is unlocked, even if its thread ends
// meanwhile; a null result means the thread has no queue.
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

// A null queue is a legal argument and fails with badTarget, which lets window posts and thread
// posts share this code but report different errors.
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

// A message without a window passes only when the window filter is null. The range 0, 0 admits
// all; 0x0400, 0x0400 admits WM_USER alone.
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
  // Tests for an empty queue, not for an unmatched filter: a waiting message that the filter
  // rejects still holds the quit back.
  if (q.quit && q.messages.empty()) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), POINT{0, 0}};
    // A peek without removal leaves the flag set, so the next call sees the same WM_QUIT again.
    if (remove) q.quit = false;
    return true;
  }
  return false;
}

// A due timer as WM_TIMER (its next time set when removed). The queue's lock is held.
bool TakeTimerLocked(Queue& q, LPMSG msg, HWND window, UINT lo, UINT hi, bool remove) {
  if (!((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi))) return false;
  const LONGLONG now = plat::clock::Now();
  Timer* best = nullptr;
  // The longest overdue timer wins, and between equal times the one added first, because the
  // comparison is strict.
  for (Timer& t : q.timers)
    if (t.due <= now && (!window || t.window == window) && (!best || t.due < best->due)) best = &t;
  if (!best) return false;
  *msg = MSG{best->window, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc), GetTickCount(),
             POINT{0, 0}};
  // Counts from now rather than from the missed time, so lateness does not pile up: a 10 ms timer
  // taken 35 ms late gives one WM_TIMER and is next due 10 ms after that.
  if (remove) best->due = now + best->interval;
  return true;
}

// Clock units until the next timer is due (kNoLimit: none).
LONGLONG NextTimerLocked(const Queue& q) {
  LONGLONG next = plat::clock::kNoLimit;
  const LONGLONG now = plat::clock::Now();
  for (const Timer& t : q.timers) {
    LONGLONG left = t.due - now;
    // An overdue timer counts as one unit left, which keeps the wait time positive.
    if (left < 1) left = 1;
    if (next == plat::clock::kNoLimit || left < next) next = left;
  }
  return next;
}

// Runs the messages sent to the calling thread, outside its queue's lock.
bool RunSent(Queue& q) {
  bool any = false;
  for (;;) {
    std::shared_ptr<Sent> s;
    {
      // The lock is dropped before the handler runs, because the handler may post, send or fetch
      // messages itself. Popping one record at a time lets such a nested call carry on with the
      // rest in order.
      std::lock_guard<std::mutex> g(q.mutex);
      if (q.sent.empty()) break;
      s = q.sent.front();
      q.sent.pop_front();
    }
    any = true;
    LRESULT r = 0;
    bool ran = false;
    if (g_sentHandler) {
      r = g_sentHandler(s->window, s->message, s->wParam, s->lParam);
      ran = true;
    }
    // Also reached without a handler, so that the sender is released, then with result 0 and ran
    // false.
    Finish(s, r, ran);
  }
  return any;
}

// The next message in the platform's order: posted (and quit), paint, timer.
bool TakeAny(Queue& q, LPMSG msg, HWND window, UINT lo, UINT hi, bool remove) {
  {
    std::lock_guard<std::mutex> g(q.mutex);
    if (TakeLocked(q, msg, window, lo, hi, remove)) return true;
    // Cleared before the paint source is asked: a wake that arrives during the question stays set
    // and ends the next wait at once. Clearing it afterwards could lose that wake.
    q.woken = false;
  }
  if (g_paintSource && ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) &&
      g_paintSource(window, msg))
    return true;
  std::lock_guard<std::mutex> g(q.mutex);
  return TakeTimerLocked(q, msg, window, lo, hi, remove);
}

bool KnownOrNull(HWND window) {
  DWORD thread;
  return !window || WindowThread(window, &thread);
}

BOOL Peek(LPMSG msg, HWND window, UINT lo, UINT hi, UINT remove) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER);
  if (!KnownOrNull(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  Queue& q = MyQueue();
  // Sent messages run on every peek, even one whose filter then finds nothing.
  RunSent(q);
  return TakeAny(q, msg, window, lo, hi, remove & PM_REMOVE) ? TRUE : FALSE;
}

BOOL Get(LPMSG msg, HWND window, UINT lo, UINT hi) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, BOOL{-1});
  if (!KnownOrNull(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE, BOOL{-1});
  Queue& q = MyQueue();
  for (;;) {
    RunSent(q);
    if (TakeAny(q, msg, window, lo, hi, true)) break;
    std::unique_lock<std::mutex> lock(q.mutex);
    // The condition is tested under the lock, so a message posted after TakeAny gave up is still
    // noticed. It repeats the caller's filter, since a message that does not match must not end
    // the wait; a wake or a timer just sends the loop round again.
    plat::clock::WaitFor(q.cv, lock, NextTimerLocked(q), [&] {
      return !q.sent.empty() || q.woken || q.quit ||
             std::any_of(q.messages.begin(), q.messages.end(),
                         [&](const MSG& m) { return Matches(m, window, lo, hi); });
    });
  }
  // Looks at the message itself, so a WM_QUIT that was posted like any other message returns FALSE
  // too.
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

}  // namespace

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(window, message, wParam, lParam);
}
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostToWindow(window, message, wParam, lParam);
}

// The target thread must already have a queue, that is, have created a window or used a queue
// function; otherwise this fails with ERROR_INVALID_THREAD_ID.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return Post(QueueOfThread(threadId), nullptr, message, wParam, lParam, ERROR_INVALID_THREAD_ID);
}
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}

void PostQuitMessage(int exitCode) {
  Queue& q = MyQueue();
  std::lock_guard<std::mutex> g(q.mutex);
  // A flag rather than a queued message: a second call before it is taken only replaces the exit
  // code, and the queue limit does not apply.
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
  Queue& q = MyQueue();
  // Running a sent message counts as the awaited event, so the caller gets to look at its state
  // before it sleeps.
  if (RunSent(q)) return TRUE;
  std::unique_lock<std::mutex> lock(q.mutex);
  plat::clock::WaitFor(q.cv, lock, NextTimerLocked(q),
                       [&] { return !q.messages.empty() || q.quit || !q.sent.empty() || q.woken; });
  return TRUE;
}

UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc) {
  std::shared_ptr<Queue> q;
  if (window) {
    DWORD thread;
    if (!WindowThread(window, &thread)) return Fail(ERROR_INVALID_WINDOW_HANDLE, UINT_PTR{0});
    q = QueueOfThread(thread);
    if (!q) return Fail(ERROR_INVALID_WINDOW_HANDLE, UINT_PTR{0});
  } else {
    MyQueue();
    q = t_queue.queue;
  }
  const LONGLONG interval = static_cast<LONGLONG>(elapseMs < 10 ? 10 : elapseMs) * plat::clock::kUnitsPerMs;
  std::lock_guard<std::mutex> g(q->mutex);
  if (!window && id == 0) id = ++g_nextThreadTimer;
  if (!window && std::none_of(q->timers.begin(), q->timers.end(),
                              [&](const Timer& t) { return !t.window && t.id == id; }))
    id = id ? id : ++g_nextThreadTimer;
  const LONGLONG due = plat::clock::Now() + interval;
  // Restarting changes the entry in place, so there is one timer per window and id, with the new
  // interval counted from now.
  for (Timer& t : q->timers)
    if (t.window == window && t.id == id) {
      t.interval = interval;
      t.due = due;
      t.proc = proc;
      q->cv.notify_all();
      return window ? (id ? id : 1) : id;
    }
  q->timers.push_back(Timer{window, id, interval, due, proc});
  q->cv.notify_all();
  return window ? (id ? id : 1) : id;
}

BOOL KillTimer(HWND window, UINT_PTR id) {
  std::shared_ptr<Queue> q;
  if (window) {
    DWORD thread;
    if (!WindowThread(window, &thread)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    q = QueueOfThread(thread);
  } else {
    MyQueue();
    q = t_queue.queue;
  }
  if (!q) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  std::lock_guard<std::mutex> g(q->mutex);
  // WM_TIMER is made only when it is fetched, so no message of the removed timer is left behind in
  // the queue.
  auto n = std::erase_if(q->timers, [&](const Timer& t) { return t.window == window && t.id == id; });
  return n ? TRUE : Fail(ERROR_INVALID_PARAMETER);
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
  // Gives the thread a queue before the handle becomes known; a post to the window would otherwise
  // find no queue and fail.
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
    // The handle goes first so that new look-ups fail, then its messages and timers are dropped
    // under the queue's own lock.
    r.windows.erase(it);
  }
  if (q) {
    std::lock_guard<std::mutex> g(q->mutex);
    std::erase_if(q->messages, [&](const MSG& m) { return m.hwnd == window; });
    std::erase_if(q->timers, [&](const Timer& t) { return t.window == window; });
  }
  return true;
}

void SetSentMessageHandler(SentMessageHandler handler) { g_sentHandler = handler; }
void SetPaintSource(PaintSource source) { g_paintSource = source; }

bool SendToOtherThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (result) *result = 0;
  DWORD thread;
  if (!WindowThread(window, &thread)) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  std::shared_ptr<Queue> target = QueueOfThread(thread);
  if (!target) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  Queue& mine = MyQueue();
  auto s = std::make_shared<Sent>();
  s->window = window;
  s->message = message;
  s->wParam = wParam;
  s->lParam = lParam;
  s->sender = t_queue.queue;
  {
    std::lock_guard<std::mutex> g(target->mutex);
    target->sent.push_back(s);
    target->cv.notify_all();
  }
  // The target thread may have ended between the look-up and the push: its queue is then no
  // longer registered and nobody would answer.
  if (!QueueOfThread(thread)) {
    std::lock_guard<std::mutex> g(target->mutex);
    // An ending thread may have taken the record already to answer it; the erase then finds
    // nothing, and shared ownership keeps the record alive for that answer.
    std::erase(target->sent, s);
    return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  }
  for (;;) {
    // Serving incoming messages while waiting keeps two threads that send to each other from
    // blocking for ever.
    RunSent(mine);
    std::unique_lock<std::mutex> lock(mine.mutex);
    mine.cv.wait(lock, [&] { return s->done || !mine.sent.empty(); });
    if (s->done) break;
  }
  if (result) *result = s->result;
  return s->ran;
}

bool RunSentMessages() { return RunSent(MyQueue()); }

void WakeThread(DWORD thread) {
  std::shared_ptr<Queue> q = QueueOfThread(thread);
  if (!q) return;
  std::lock_guard<std::mutex> g(q->mutex);
  // The flag stays set until the thread next looks for messages, so a wake that comes before the
  // wait still counts.
  q->woken = true;
  q->cv.notify_all();
}

// Only looks: nothing is run or removed, and the paint message goes into a throw-away variable.
bool HasWork() {
  Queue& q = MyQueue();
  {
    std::lock_guard<std::mutex> g(q.mutex);
    if (!q.messages.empty() || !q.sent.empty() || q.quit) return true;
    const LONGLONG now = plat::clock::Now();
    for (const Timer& t : q.timers)
      if (t.due <= now) return true;
  }
  MSG m;
  return g_paintSource && g_paintSource(nullptr, &m);
}

bool WaitForPostedMessage(LONGLONG units) {
  Queue& q = MyQueue();
  std::unique_lock<std::mutex> lock(q.mutex);
  // A timer that falls due first ends the wait too.
  const LONGLONG timer = NextTimerLocked(q);
  // With 50 units allowed and a timer due in 20, the wait lasts 20 and its expiry counts as
  // success. Without a nearer timer, expiry returns false.
  const bool byTimer = timer != plat::clock::kNoLimit && (units == plat::clock::kNoLimit || timer < units);
  const bool got = plat::clock::WaitFor(q.cv, lock, byTimer ? timer : units, [&] {
    return !q.messages.empty() || q.quit || !q.sent.empty() || q.woken;
  });
  return got || byTimer;
}

}  // namespace plat::win32

namespace plat::test::win32 {

HWND CreateBareWindow() { return plat::win32::NewWindowHandle(); }
bool DestroyBareWindow(HWND window) { return plat::win32::ReleaseWindowHandle(window); }

}  // namespace plat::test::win32
