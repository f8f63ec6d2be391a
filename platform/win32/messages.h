// The message-queue core: every thread that owns a window (or asks for messages) has a queue;
// a window belongs to the thread that created it. The window system of the UI layer builds on
// this; the DirectShow event notification posts through it from any thread.
//   PostMessageA/W: queue a message for the window's thread (a null window: the calling thread).
//   PostThreadMessageA/W, PostQuitMessage.
//   PeekMessageA/W, GetMessageA/W, WaitMessage: take the calling thread's messages, for one
//     window or all (null), within a message range (0, 0: all).
//   IsWindow, GetWindowThreadProcessId.
//   plat::win32::NewWindowHandle / ReleaseWindowHandle: window handles for the window system;
//   plat::win32::WaitForPostedMessage: waits on the clock for the calling thread's queue.
//   SetTimer / KillTimer: timers of a thread's windows (or of the thread) on the clock; a due
//     timer comes out of GetMessage/PeekMessage as WM_TIMER once no posted message waits.
//   Messages sent from another thread (plat::win32::SendToOtherThread) run on the window's
//     thread inside its GetMessage/PeekMessage/WaitMessage, through the window system's handler,
//     while the sender waits; a sender that waits runs the messages sent to it meanwhile.
#pragma once
#include "platform/win32/win_types.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT WM_APP = 0x8000;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};
using LPMSG = MSG*;

// Fails with ERROR_INVALID_WINDOW_HANDLE for a window that does not exist (or whose thread has
// ended) and with ERROR_NOT_ENOUGH_QUOTA when 10000 messages are already waiting.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);
BOOL PeekMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
BOOL PeekMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove);
// Waits for a message; 0 for WM_QUIT, -1 (ERROR_INVALID_WINDOW_HANDLE) for a bad window.
BOOL GetMessageA(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL GetMessageW(LPMSG msg, HWND window, UINT filterMin, UINT filterMax);
BOOL WaitMessage();
BOOL IsWindow(HWND window);
DWORD GetWindowThreadProcessId(HWND window, LPDWORD processId);

// A timer's callback; WM_TIMER carries it as lParam and DispatchMessage calls it.
using TIMERPROC = void (*)(HWND window, UINT message, UINT_PTR id, DWORD time);
// A window's timer `id` (a running one restarts) or, without a window, a new thread timer whose
// id is the result. 0 fails (ERROR_INVALID_WINDOW_HANDLE). Intervals below 10 ms count as 10.
UINT_PTR SetTimer(HWND window, UINT_PTR id, UINT elapseMs, TIMERPROC proc);
BOOL KillTimer(HWND window, UINT_PTR id);

inline BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostMessageA(window, message, wParam, lParam);
}
inline BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  return PostThreadMessageA(threadId, message, wParam, lParam);
}
inline BOOL PeekMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax, UINT remove) {
  return PeekMessageA(msg, window, filterMin, filterMax, remove);
}
inline BOOL GetMessage(LPMSG msg, HWND window, UINT filterMin, UINT filterMax) {
  return GetMessageA(msg, window, filterMin, filterMax);
}

namespace plat::win32 {

// A new window handle owned by the calling thread.
HWND NewWindowHandle();
// Ends a window handle; its waiting messages are dropped. False for an unknown handle.
bool ReleaseWindowHandle(HWND window);
// Waits up to `units` of clock time (kNoLimit: no limit) until the calling thread's queue holds a
// message (posted or sent), one of its timers falls due or the window system wakes it; true
// when one of these happened.
bool WaitForPostedMessage(LONGLONG units);

// Runs a message sent to a window of the calling thread (the window system's procedure call).
using SentMessageHandler = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void SetSentMessageHandler(SentMessageHandler handler);
// Sends a message to a window of another thread and waits until that thread has run it; the
// caller runs the messages sent to it meanwhile. False (result 0) when the window or its thread
// ends before the message ran.
bool SendToOtherThread(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
// Runs the messages that other threads have sent to the calling thread; true when it ran one.
bool RunSentMessages();
// A WM_PAINT that one of the calling thread's windows (matching `window` when not null) needs,
// asked when no posted message matches. Installed by the window system.
using PaintSource = bool (*)(HWND window, MSG* msg);
void SetPaintSource(PaintSource source);
// Wakes the thread's GetMessage/WaitMessage so that it looks at its windows again.
void WakeThread(DWORD thread);
// Whether the calling thread has a message waiting: posted, sent, paint or a due timer.
bool HasWork();

}  // namespace plat::win32
