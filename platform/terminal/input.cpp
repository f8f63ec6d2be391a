// Keys and the mouse into input messages.
#define NCURSES_NOMACROS
#include "platform/terminal/input.h"

#include <curses.h>

#include <atomic>
#include <string>

#include "platform/base/clock.h"

#include "platform/ui/internal.h"

namespace plat::terminal::detail {
namespace {

constexpr LPARAM kDownBits = 1;            // one press, no repeat
constexpr LPARAM kUpBits = 0xC0000001;     // released, was down
constexpr int kWheelDelta = 120;
constexpr WPARAM kLeftButton = 0x0001;     // MK_LBUTTON
constexpr char32_t kPanelControl = 0x02;   // Ctrl+B

// The window keys go to: the focus window of the foreground window's thread where it belongs
// to that window, else the foreground window.
HWND KeyTarget() {
  HWND top = GetForegroundWindow();
  if (!top || !IsWindow(top)) return nullptr;
  HWND focus = plat::ui::detail::FocusOfThread(plat::ui::detail::ThreadOfWindow(top));
  if (focus && IsWindow(focus) && GetAncestor(focus, GA_ROOT) == top) return focus;
  return top;
}

// Keys come one after the other, as the platform's input queue gives the next key only once the
// messages posted before it are handled: the characters a message loop translates a key into are
// posted behind it. After each key the front end waits (bounded) until the target's thread has
// run a mark posted behind the key and then a second mark behind whatever the first one found.
constexpr LONGLONG kKeyWait = 5 * plat::clock::kUnitsPerSecond;
std::atomic<UINT_PTR> g_lastMark{0};
std::atomic<UINT_PTR> g_handledMark{0};

void SecondMark(HWND, UINT, UINT_PTR mark, DWORD) {
  UINT_PTR seen = g_handledMark.load();
  while (seen < mark && !g_handledMark.compare_exchange_weak(seen, mark)) {
  }
  plat::ui::detail::NoteActivity();
}

void FirstMark(HWND window, UINT, UINT_PTR mark, DWORD) {
  if (!PostMessageA(window, WM_TIMER, mark, reinterpret_cast<LPARAM>(&SecondMark))) SecondMark(window, WM_TIMER, mark, 0);
}

void Settle(HWND target) {
  const UINT_PTR mark = ++g_lastMark;
  if (!PostMessageA(target, WM_TIMER, mark, reinterpret_cast<LPARAM>(&FirstMark))) return;
  const LONGLONG end = plat::clock::Now() + kKeyWait;
  for (;;) {
    const unsigned long seen = plat::ui::detail::ActivityGeneration();
    if (g_handledMark.load() >= mark || !IsWindow(target)) return;
    const LONGLONG left = end - plat::clock::Now();
    if (left <= 0) return;
    plat::ui::detail::WaitActivity(seen, left);
  }
}

void Press(HWND target, int vk, bool shift) {
  if (shift) PostMessageA(target, WM_KEYDOWN, VK_SHIFT, kDownBits);
  PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(vk), kDownBits);
  PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(vk), kUpBits);
  if (shift) PostMessageA(target, WM_KEYUP, VK_SHIFT, kUpBits);
  Settle(target);
}

struct FunctionKey {
  int code;
  int vk;
  bool shift;
};
constexpr FunctionKey kFunctionKeys[] = {
    {KEY_UP, VK_UP, false},         {KEY_DOWN, VK_DOWN, false},     {KEY_LEFT, VK_LEFT, false},
    {KEY_RIGHT, VK_RIGHT, false},   {KEY_HOME, VK_HOME, false},     {KEY_END, VK_END, false},
    {KEY_PPAGE, VK_PRIOR, false},   {KEY_NPAGE, VK_NEXT, false},    {KEY_DC, VK_DELETE, false},
    {KEY_IC, VK_INSERT, false},     {KEY_BACKSPACE, VK_BACK, false}, {KEY_ENTER, VK_RETURN, false},
    {KEY_BTAB, VK_TAB, true},       {KEY_SLEFT, VK_LEFT, true},     {KEY_SRIGHT, VK_RIGHT, true},
    {KEY_SHOME, VK_HOME, true},     {KEY_SEND, VK_END, true},       {KEY_SDC, VK_DELETE, true},
    {KEY_SR, VK_UP, true},          {KEY_SF, VK_DOWN, true},
};

// The UTF-8 bytes of a code point, as the window system takes text.
std::string Utf8(char32_t c) { return ToUtf8(std::u32string(1, c)); }

const Placed* FindPlaced(const std::vector<Placed>& list, HWND window) {
  for (const Placed& p : list) {
    if (p.handle == window) return &p;
    if (const Placed* found = FindPlaced(p.children, window)) return found;
  }
  return nullptr;
}

LPARAM PointAt(int x, int y) { return MAKELPARAM(static_cast<WORD>(static_cast<short>(x)), static_cast<WORD>(static_cast<short>(y))); }

}  // namespace

KeyResult PostKey(const Key& key) {
  if (key.function && key.code == KEY_F(12)) return KeyResult::kPanel;
  if (!key.function && static_cast<char32_t>(key.code) == kPanelControl) return KeyResult::kPanel;
  HWND target = KeyTarget();
  if (!target) return KeyResult::kIgnored;
  if (key.function) {
    for (const FunctionKey& f : kFunctionKeys)
      if (f.code == key.code) {
        Press(target, f.vk, f.shift);
        return KeyResult::kPosted;
      }
    if (key.code >= KEY_F(1) && key.code <= KEY_F(11)) {
      Press(target, VK_F1 + (key.code - KEY_F(1)), false);
      return KeyResult::kPosted;
    }
    return KeyResult::kIgnored;
  }
  const char32_t c = static_cast<char32_t>(key.code);
  switch (c) {
    case U'\t': Press(target, VK_TAB, false); return KeyResult::kPosted;
    case U'\r': case U'\n': Press(target, VK_RETURN, false); return KeyResult::kPosted;
    case 0x1B: Press(target, VK_ESCAPE, false); return KeyResult::kPosted;
    case 0x7F: case 0x08: Press(target, VK_BACK, false); return KeyResult::kPosted;
    case U' ': Press(target, VK_SPACE, false); return KeyResult::kPosted;
    default: break;
  }
  // Letters and digits are keys, which the message loop translates into characters; any other
  // character comes as its text.
  if (c >= U'a' && c <= U'z') {
    Press(target, static_cast<int>(c - U'a' + 'A'), false);
    return KeyResult::kPosted;
  }
  if ((c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9')) {
    Press(target, static_cast<int>(c), c >= U'A');
    return KeyResult::kPosted;
  }
  if (c < 0x20 || (c >= 0x80 && c < 0xA0) || c > 0x10FFFF) return KeyResult::kIgnored;
  for (unsigned char b : Utf8(c)) PostMessageA(target, WM_CHAR, b, kDownBits);
  Settle(target);
  return KeyResult::kPosted;
}

void Mouse::Post(const Layout& layout, const MouseEvent& e) {
  switch (e.button) {
    case Button::kDown: Down(layout, e.col, e.row, false); break;
    case Button::kUp: Up(layout, e.col, e.row); break;
    case Button::kClick:
      Down(layout, e.col, e.row, false);
      Up(layout, e.col, e.row);
      break;
    case Button::kDoubleClick:
      Down(layout, e.col, e.row, false);
      Up(layout, e.col, e.row);
      Down(layout, e.col, e.row, true);
      Up(layout, e.col, e.row);
      break;
    case Button::kWheelUp:
    case Button::kWheelDown: {
      const Hit hit = HitTest(layout, e.col, e.row);
      HWND target = KeyTarget();
      if (!hit.window || !target) break;
      const int delta = e.button == Button::kWheelUp ? kWheelDelta : -kWheelDelta;
      PostMessageA(target, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(static_cast<short>(delta))),
                   PointAt(e.col * kCellWidth, e.row * kCellHeight));
      break;
    }
  }
}

void Mouse::Down(const Layout& layout, int col, int row, bool twice) {
  const Hit hit = HitTest(layout, col, row);
  pressed_ = nullptr;
  if (!hit.top) return;
  if (hit.top != GetForegroundWindow() && IsWindowEnabled(hit.top)) SetForegroundWindow(hit.top);
  if (!hit.client || !hit.window) return;
  pressed_ = hit.window;
  PostMessageA(hit.window, twice ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN, kLeftButton, PointAt(hit.point.x, hit.point.y));
}

void Mouse::Up(const Layout& layout, int col, int row) {
  HWND target = pressed_;
  pressed_ = nullptr;
  if (!target || !IsWindow(target)) return;
  // The release goes to the window pressed, in its coordinates, wherever the pointer is now.
  const Placed* p = FindPlaced(layout.tops, target);
  if (!p) return;
  const POINT at = p->map.Point(col, row);
  PostMessageA(target, WM_LBUTTONUP, 0, PointAt(at.x, at.y));
}

}  // namespace plat::terminal::detail
