// The up-down control: two arrows that move a position between two bounds. With
// UDS_SETBUDDYINT its buddy window shows the position as a number and the number typed there
// is where the next step starts from; UDS_AUTOBUDDY takes the window before it in the Z order,
// UDS_ALIGNRIGHT / UDS_ALIGNLEFT put it inside that window's right or left edge.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// Answers the messages of a small spin control and turns a click or an arrow key into a change of
// a bounded number. UpDownProc fetches the UpDownState kept for the window, and both kinds of
// input end in Step, which first takes over typed text through ReadBuddy, asks the parent, limits
// or wraps the result, then shows it with ShowInBuddy and reports it. The stored pos stays inside
// the range because new values pass through Clamp or wrap to a bound, and the bounds may be given
// in either order. Align runs only when a buddy is taken.
struct UpDownState {
  int lower = 0;
  int upper = 100;
  int pos = 0;
  HWND buddy = nullptr;
  std::vector<UDACCEL> accel{{0, 1}};
  int base = 10;
};

DWORD StyleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE)); }

// Sorts the bounds first, because lower may exceed upper and std::clamp needs them in order. The
// value comes in as long long so that a sum or typed number beyond int is limited, not cut: with
// bounds 100 and 0, 3000000000 gives 100.
int Clamp(const UpDownState& st, long long v) {
  const int lo = std::min(st.lower, st.upper), hi = std::max(st.lower, st.upper);
  return static_cast<int>(std::clamp<long long>(v, lo, hi));
}

std::string Format(const UpDownState& st, int value, bool thousands) {
  if (st.base == 16) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "0x%X", static_cast<unsigned>(value));
    return hex;
  }
  // The sign is taken off in long long, since negating the smallest int would overflow an int.
  const std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : static_cast<long long>(value));
  std::string out = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: 1234567 has six left
    // at i = 1 and three at i = 4, giving 1,234,567.
    if (thousands && i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The buddy's number; false when its text is not one (the position stays as it was).
bool ReadBuddy(HWND w, UpDownState& st) {
  // Without a buddy number to read, the stored position is the only source, so this counts as
  // success.
  if (!st.buddy || !(StyleOf(w) & UDS_SETBUDDYINT)) return true;
  char text[64] = {};
  GetWindowTextA(st.buddy, text, sizeof(text));
  std::string digits;
  // Drops the separators that Format puts in, so 1,234 reads back as 1234.
  for (const char* c = text; *c; ++c)
    if (*c != ',' && *c != ' ') digits += *c;
  if (digits.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(digits.c_str(), &end, st.base == 16 ? 16 : 10);
  // Overflow or a leftover character rejects the whole text: 12a fails in base 10 but is a number
  // in base 16.
  if (errno || *end) return false;
  st.pos = Clamp(st, v);
  // A number outside the range is still taken over, limited, yet reported as false: with 0 to 100,
  // a typed 250 sets pos to 100.
  return v == st.pos;
}

void ShowInBuddy(HWND w, const UpDownState& st) {
  if (!st.buddy || !(StyleOf(w) & UDS_SETBUDDYINT)) return;
  SetWindowTextA(st.buddy, Format(st, st.pos, !(StyleOf(w) & UDS_NOTHOUSANDS)).c_str());
}

// Takes its place inside the buddy's edge, as high as the buddy.
void Align(HWND w, const UpDownState& st) {
  const DWORD style = StyleOf(w);
  if (!st.buddy || !(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  RECT own{}, buddy{};
  GetWindowRect(w, &own);
  GetWindowRect(st.buddy, &buddy);
  HWND parent = GetParent(w);
  POINT tl{buddy.left, buddy.top};
  // GetWindowRect gives screen coordinates while MoveWindow places a child in its parent's client
  // area, hence the conversion.
  if (parent) ScreenToClient(parent, &tl);
  const int width = own.right - own.left, bw = buddy.right - buddy.left, bh = buddy.bottom - buddy.top;
  // The buddy gives up the control's width, so the pair covers the buddy's former place: a buddy
  // 100 wide with a control 16 wide shrinks to 84.
  const int buddyWidth = std::max(0, bw - width);
  if (style & UDS_ALIGNRIGHT) {
    MoveWindow(st.buddy, tl.x, tl.y, buddyWidth, bh, TRUE);
    MoveWindow(w, tl.x + buddyWidth, tl.y, width, bh, TRUE);
  } else {
    MoveWindow(st.buddy, tl.x + width, tl.y, buddyWidth, bh, TRUE);
    MoveWindow(w, tl.x, tl.y, width, bh, TRUE);
  }
}

// One press of an arrow: the parent may refuse the step (UDN_DELTAPOS), then hears the new
// position as a scroll message.
void Step(HWND w, UpDownState& st, bool up) {
  // A failed read is ignored here; the step then starts from the last stored position.
  ReadBuddy(w, st);
  // Only the first acceleration entry sets the step size, however many were stored.
  const int inc = static_cast<int>(st.accel.empty() ? 1 : st.accel.front().nInc);
  // With lower 100 and upper 0, up must count down to approach upper, so an increment of 1 becomes
  // a delta of -1.
  const int towardsUpper = st.upper >= st.lower ? 1 : -1;
  const int delta = (up ? inc : -inc) * towardsUpper;
  NMUPDOWN nm{};
  nm.iPos = st.pos;
  nm.iDelta = delta;
  if (NotifyParent(w, UDN_DELTAPOS, &nm.hdr)) return;
  // iDelta is read back from nm because the parent got a pointer to it and may have changed the
  // step. The sum is made in long long so that it cannot overflow before it is limited.
  const long long target = static_cast<long long>(st.pos) + nm.iDelta;
  const int lo = std::min(st.lower, st.upper), hi = std::max(st.lower, st.upper);
  int next = Clamp(st, target);
  // Wrapping lands on the opposite bound whatever the overshoot: with 0 to 100, 99 plus 5 becomes
  // 0, not 4.
  if ((StyleOf(w) & UDS_WRAP) && (target < lo || target > hi)) next = target < lo ? hi : lo;
  // Held at a bound: nothing moves and nothing is told.
  if (next == st.pos) return;
  st.pos = next;
  ShowInBuddy(w, st);
  HWND parent = GetParent(w);
  if (!parent) return;
  const UINT scroll = (StyleOf(w) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  // State and buddy are already up to date here, so a parent that queries the control from its
  // handler sees the new position. The message itself carries only 16 bits of it.
  SendMessageA(parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(next)), reinterpret_cast<LPARAM>(w));
  SendMessageA(parent, scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(next)), reinterpret_cast<LPARAM>(w));
}

LRESULT Paint(HWND w) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT r{};
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const bool horz = StyleOf(w) & UDS_HORZ;
  RECT first = r, second = r;
  // Both halves share the middle coordinate, so an odd size leaves no gap between the two buttons.
  if (horz) first.right = second.left = (r.left + r.right) / 2;
  else first.bottom = second.top = (r.top + r.bottom) / 2;
  if (!IsWindowEnabled(w)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  SetBkMode(dc, TRANSPARENT);
  DrawEdge(dc, &first, EDGE_RAISED, BF_RECT);
  DrawEdge(dc, &second, EDGE_RAISED, BF_RECT);
  DrawTextA(dc, horz ? "\xE2\x97\x80" : "\xE2\x96\xB2", -1, &first, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  DrawTextA(dc, horz ? "\xE2\x96\xB6" : "\xE2\x96\xBC", -1, &second, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  EndPaint(w, &ps);
  return 0;
}

}  // namespace

LRESULT UpDownProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<UpDownState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  switch (message) {
    case WM_CREATE:
      if (StyleOf(w) & UDS_AUTOBUDDY) {
        st->buddy = GetWindow(w, GW_HWNDPREV);
        Align(w, *st);
      }
      return 0;
    case WM_PAINT: return Paint(w);
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_LBUTTONDOWN: {
      if (!IsWindowEnabled(w)) return 0;
      RECT r{};
      GetClientRect(w, &r);
      // The up arrow is the top (or, across, the right) half.
      const bool up = (StyleOf(w) & UDS_HORZ) ? GET_X_LPARAM(lParam) >= r.right / 2 : GET_Y_LPARAM(lParam) < r.bottom / 2;
      Step(w, *st, up);
      return 0;
    }
    case WM_KEYDOWN:
      if ((StyleOf(w) & UDS_ARROWKEYS) && (wParam == VK_UP || wParam == VK_DOWN)) Step(w, *st, wParam == VK_UP);
      return 0;
    case UDM_SETRANGE:
      // The low word is upper and the high word lower, both signed 16-bit numbers: the cast to
      // short turns 0xFFFB into -5.
      st->upper = static_cast<short>(LOWORD(static_cast<DWORD>(lParam)));
      st->lower = static_cast<short>(HIWORD(static_cast<DWORD>(lParam)));
      st->pos = Clamp(*st, st->pos);
      return 0;
    case UDM_GETRANGE: return MAKELONG(static_cast<WORD>(st->upper), static_cast<WORD>(st->lower));
    case UDM_SETRANGE32:
      st->lower = static_cast<int>(wParam);
      st->upper = static_cast<int>(lParam);
      st->pos = Clamp(*st, st->pos);
      return 0;
    case UDM_GETRANGE32:
      if (wParam) *reinterpret_cast<int*>(wParam) = st->lower;
      if (lParam) *reinterpret_cast<int*>(lParam) = st->upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      const int old = st->pos;
      st->pos = Clamp(*st, message == UDM_SETPOS ? static_cast<short>(LOWORD(static_cast<DWORD>(lParam))) : static_cast<int>(lParam));
      ShowInBuddy(w, *st);
      return old;
    }
    case UDM_GETPOS: {
      // ReadBuddy may change pos, so it has to run before pos is packed. A high word of 1 reports
      // text that was no number or lay outside the range.
      const bool ok = ReadBuddy(w, *st);
      return MAKELONG(static_cast<WORD>(st->pos), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
      const bool ok = ReadBuddy(w, *st);
      if (lParam) *reinterpret_cast<BOOL*>(lParam) = ok ? FALSE : TRUE;
      return st->pos;
    }
    case UDM_SETBUDDY: {
      HWND old = st->buddy;
      st->buddy = reinterpret_cast<HWND>(wParam);
      Align(w, *st);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(st->buddy);
    case UDM_SETACCEL: {
      const auto* in = reinterpret_cast<const UDACCEL*>(lParam);
      if (!in || wParam == 0) return FALSE;
      // The entries are copied, so the caller's array need not outlive the call.
      st->accel.assign(in, in + wParam);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* out = reinterpret_cast<UDACCEL*>(lParam);
      const std::size_t n = std::min<std::size_t>(wParam, st->accel.size());
      if (out) std::copy_n(st->accel.begin(), n, out);
      // The full table size is returned even when fewer entries were copied, so a call with no
      // buffer tells how much room is needed.
      return static_cast<LRESULT>(st->accel.size());
    }
    case UDM_SETBASE: {
      // 0 means the base was refused and nothing changed; otherwise the previous base is returned.
      if (wParam != 10 && wParam != 16) return 0;
      const int old = st->base;
      st->base = static_cast<int>(wParam);
      return old;
    }
    case UDM_GETBASE: return st->base;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
