// The progress bar: a position inside a range, painted as the filled share of a sunken frame.
#include <algorithm>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// Holds a range, a position and a step for each bar, and paints the position as a share of the
// range. ProgressProc serves the PBM_ messages; those that set, shift or step the position all end
// in MoveTo, which holds it to the range, and SetRange passes the old position through it again
// when the limits change. Paint only reads the state.
struct ProgressState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
};

// Sets the position held to the range; the previous position.
LRESULT MoveTo(HWND w, ProgressState& st, long long pos) {
  const int before = st.pos;
  // The limits are ordered first, because clamp needs low <= high and a caller may set them
  // reversed.
  st.pos = static_cast<int>(std::clamp<long long>(pos, std::min(st.low, st.high), std::max(st.low, st.high)));
  if (st.pos != before) InvalidateRect(w, nullptr, TRUE);
  return before;
}

LRESULT SetRange(HWND w, ProgressState& st, int low, int high) {
  // Only the low 16 bits of each limit fit into this answer.
  const LRESULT before = MAKELONG(static_cast<WORD>(st.low), static_cast<WORD>(st.high));
  st.low = low;
  st.high = high;
  MoveTo(w, st, st.pos);
  InvalidateRect(w, nullptr, TRUE);
  return before;
}

LRESULT Paint(HWND w, const ProgressState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT r{};
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
  const long long span = static_cast<long long>(st.high) - st.low;
  // Also keeps an empty or reversed range away from the division below.
  if (span > 0 && st.pos > st.low) {
    RECT bar = r;
    InflateRect(&bar, -1, -1);
    const long long width = bar.right - bar.left;
    // Multiplies before dividing to keep precision: width 198, range 0 to 100 and position 25 give
    // 4950 / 100 = 49 pixels.
    bar.right = bar.left + static_cast<LONG>(width * (static_cast<long long>(st.pos) - st.low) / span);
    FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
  }
  EndPaint(w, &ps);
  return 0;
}

}  // namespace

LRESULT ProgressProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ProgressState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: return Paint(w, *st);
    case PBM_SETRANGE: return SetRange(w, *st, LOWORD(static_cast<DWORD>(lParam)), HIWORD(static_cast<DWORD>(lParam)));
    case PBM_SETRANGE32: return SetRange(w, *st, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE: {
      if (auto* range = reinterpret_cast<PBRANGE*>(lParam)) *range = PBRANGE{st->low, st->high};
      return wParam ? st->low : st->high;
    }
    case PBM_SETPOS: return MoveTo(w, *st, static_cast<int>(wParam));
    // Added in 64 bits, so a large delta is clamped instead of overflowing.
    case PBM_DELTAPOS: return MoveTo(w, *st, static_cast<long long>(st->pos) + static_cast<int>(wParam));
    case PBM_GETPOS: return st->pos;
    case PBM_SETSTEP: {
      const int before = st->step;
      st->step = static_cast<int>(wParam);
      return before;
    }
    case PBM_STEPIT: {
      // Past the end the bar starts again from the low end.
      long long next = static_cast<long long>(st->pos) + st->step;
      // With range 0 to 100, position 95 and step 10 give 105, which becomes 0 + 5 = 5.
      if (next > st->high) next = st->low + (next - st->high);
      return MoveTo(w, *st, next);
    }
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
