// The calling thread's message loop for tests of the program: runs its messages as the main
// dialog's loop would, until a condition holds or a span of clock time has passed.
#pragma once
#include <algorithm>
#include <functional>

#include "platform/base/clock.h"
#include "platform/win32/testing.h"
#include "platform/ui/winuser.h"
#include "platform/win32/windows.h"

// Runs the calling thread's messages for up to `units` of clock time, or until `done`.
inline bool Pump(const std::function<bool()>& done, LONGLONG units) {
  const LONGLONG end = plat::clock::Now() + units;
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageA(&msg);
      if (done && done()) return true;
    }
    if (done && done()) return true;
    const LONGLONG left = end - plat::clock::Now();
    if (left <= 0) return false;
    plat::win32::WaitForPostedMessage(std::min(left, plat::clock::kUnitsPerSecond / 4));
  }
}
