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
#pragma once
#include "platform/win32/win_types.h"

constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_QUIT = 0x0012;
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
// message; true when one is there.
bool WaitForPostedMessage(LONGLONG units);

}  // namespace plat::win32
