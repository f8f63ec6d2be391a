// The tab control: a strip of titled tabs along its top, one of them current. A click on
// another tab asks the parent first (TCN_SELCHANGING, a non-zero answer keeps the current
// one), then tells it (TCN_SELCHANGE); TCM_SETCURSEL changes the tab without a word.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// Keeps a row of tabs per control and works out their places from the width of their text each
// time they are needed. Painting and hit testing add up the same widths from the left, so a click
// lands on the tab drawn there. Clicks, arrow keys and the remote request go through one function
// that asks and tells the parent, while the TCM_ messages edit the state directly. The current
// index is -1 only while there are no tabs; inserting and deleting must keep it that way.
constexpr int kCharWidth = 6;
constexpr int kTabPadding = 12;

struct Tab {
  std::string text;
  LPARAM data = 0;
};

struct TabState {
  std::vector<Tab> tabs;
  int current = -1;
};

// The mnemonic mark takes no room: "&General" counts 7 characters, so 7 * 6 + 12 = 54 pixels.
int WidthOf(const Tab& t) { return static_cast<int>(StripMnemonic(t.text).size()) * kCharWidth + kTabPadding; }

// Each tab owns its left edge but not its right one: with widths 36 and 54, x = 36 is already the
// second tab and x = 90 is none (-1).
int TabAt(const TabState& st, int x, int y) {
  if (y < 0 || y >= kTabStripHeight) return -1;
  int left = 0;
  for (std::size_t i = 0; i < st.tabs.size(); ++i) {
    const int width = WidthOf(st.tabs[i]);
    if (x >= left && x < left + width) return static_cast<int>(i);
    left += width;
  }
  return -1;
}

// Returns whether the index is current afterwards. An index out of range is refused before the
// parent hears of it, so callers may pass TabAt's -1 or a step past either end.
bool UserChoose(HWND w, TabState& st, int index) {
  if (index < 0 || index >= static_cast<int>(st.tabs.size())) return false;
  if (index == st.current) return true;
  NMHDR nm{};
  if (NotifyParent(w, TCN_SELCHANGING, &nm)) return false;
  // Changes between the two notifications: a parent that asks for TCM_GETCURSEL sees the old tab
  // during the first and the new one during the second.
  st.current = index;
  InvalidateRect(w, nullptr, TRUE);
  NotifyParent(w, TCN_SELCHANGE, &nm);
  return true;
}

LRESULT Paint(HWND w, const TabState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT client{};
  GetClientRect(w, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  RECT body{0, kTabStripHeight - 1, client.right, client.bottom};
  DrawEdge(dc, &body, EDGE_RAISED, BF_RECT);
  int left = 0;
  for (std::size_t i = 0; i < st.tabs.size(); ++i) {
    const bool current = static_cast<int>(i) == st.current;
    // The current tab starts two pixels higher than the others, and none has a bottom edge, so
    // each opens onto the body.
    RECT r{left, current ? 0 : 2, left + WidthOf(st.tabs[i]), kTabStripHeight};
    DrawEdge(dc, &r, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
    SetTextColor(dc, GetSysColor(IsWindowEnabled(w) ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
    DrawTextA(dc, st.tabs[i].text.c_str(), static_cast<int>(st.tabs[i].text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    // Without BF_ADJUST and DT_CALCRECT the drawing calls leave r alone, so this is the same
    // boundary TabAt computes.
    left = r.right;
  }
  EndPaint(w, &ps);
  return 0;
}

}  // namespace

LRESULT TabControlProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<TabState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case WM_PAINT: return Paint(w, *st);
    case WM_LBUTTONDOWN:
      // A click gives the tabs the focus, so that keys no longer go to the page it hides.
      SetFocus(w);
      UserChoose(w, *st, TabAt(*st, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
      return 0;
    // Without this a dialog would take the arrow keys to move between its controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_KEYDOWN:
      if (wParam == VK_LEFT || wParam == VK_RIGHT) UserChoose(w, *st, st->current + (wParam == VK_RIGHT ? 1 : -1));
      return 0;
    case kRemoteTab:
      SetFocus(w);
      return UserChoose(w, *st, index);
    case TCM_GETITEMCOUNT: return static_cast<LRESULT>(st->tabs.size());
    case TCM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const TCITEMA*>(lParam);
      if (!in || index < 0) return -1;
      Tab t;
      if ((in->mask & TCIF_TEXT) && in->pszText) t.text = in->pszText;
      if (in->mask & TCIF_PARAM) t.data = in->lParam;
      // An index past the end appends: 10 with three tabs becomes 3, which is also the value
      // returned.
      const int at = std::min(index, static_cast<int>(st->tabs.size()));
      st->tabs.insert(st->tabs.begin() + at, t);
      // Keeps the same tab current when one is put at or before it: current 1, insertion at 1,
      // current 2. The first tab ever inserted becomes current without a notification.
      if (st->current >= at) ++st->current;
      if (st->current < 0) st->current = 0;
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case TCM_GETITEMA: case TCM_SETITEMA: {
      auto* io = reinterpret_cast<TCITEMA*>(lParam);
      if (!io || index < 0 || index >= static_cast<int>(st->tabs.size())) return FALSE;
      Tab& t = st->tabs[static_cast<std::size_t>(index)];
      if (message == TCM_SETITEMA) {
        if ((io->mask & TCIF_TEXT) && io->pszText) t.text = io->pszText;
        if (io->mask & TCIF_PARAM) t.data = io->lParam;
        InvalidateRect(w, nullptr, TRUE);
        return TRUE;
      }
      if ((io->mask & TCIF_TEXT) && io->pszText && io->cchTextMax > 0) {
        // cchTextMax includes the terminator: 5 leaves room for "Gene" out of "General".
        const std::size_t n = std::min(t.text.size(), static_cast<std::size_t>(io->cchTextMax - 1));
        std::memcpy(io->pszText, t.text.data(), n);
        io->pszText[n] = '\0';
      }
      if (io->mask & TCIF_PARAM) io->lParam = t.data;
      return TRUE;
    }
    case TCM_DELETEITEM:
      if (index < 0 || index >= static_cast<int>(st->tabs.size())) return FALSE;
      st->tabs.erase(st->tabs.begin() + index);
      // A tab removed before the current one shifts it down. If the current one goes, its right
      // neighbour takes over, or the left one when it was last; removing the only tab gives -1.
      if (st->current > index || st->current >= static_cast<int>(st->tabs.size())) --st->current;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case TCM_DELETEALLITEMS: st->tabs.clear(); st->current = -1; InvalidateRect(w, nullptr, TRUE); return TRUE;
    case TCM_GETCURSEL: return st->current;
    case TCM_SETCURSEL: {
      if (index < 0 || index >= static_cast<int>(st->tabs.size())) return -1;
      const int old = st->current;
      st->current = index;
      InvalidateRect(w, nullptr, TRUE);
      return old;
    }
    case TCM_ADJUSTRECT: {
      // FALSE: the display area of a control of that rectangle; TRUE: the reverse.
      auto* r = reinterpret_cast<RECT*>(lParam);
      if (!r) return 0;
      if (wParam) r->top -= kTabStripHeight + 2, r->left -= 2, r->right += 2, r->bottom += 2;
      else r->top += kTabStripHeight + 2, r->left += 2, r->right -= 2, r->bottom -= 2;
      return 0;
    }
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
