// The status bar: a strip along the bottom of its parent, cut into panes that each show a text.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

constexpr int kMaxParts = 256;

// The three vectors run in parallel, one entry a pane, and must keep equal lengths. They start
// with one pane and SB_SETPARTS refuses zero, so index 0 is valid at any time.
struct StatusState {
  std::vector<int> rights{-1};       // right edge of each pane; -1: the bar's right edge
  std::vector<std::string> texts{""};
  std::vector<WORD> kinds{0};        // SBT_* of each text
  std::string simpleText;
  bool simple = false;
};

// Places the bar across its parent's full client width. A bar without a parent, or with
// CCS_NORESIZE, stays where it is. The two low style bits tell the side, and any value but CCS_TOP
// means the bottom.
void LayOut(HWND w) {
  const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE));
  HWND parent = GetParent(w);
  if (!parent || (style & CCS_NORESIZE)) return;
  RECT client{};
  GetClientRect(parent, &client);
  const int y = (style & 0x3) == CCS_TOP ? 0 : client.bottom - kStatusBarHeight;
  SetWindowPos(w, nullptr, 0, y, client.right, kStatusBarHeight, SWP_NOZORDER | SWP_NOACTIVATE);
}

// A pane begins where the one before it ends. With rights {100, 200, -1} in a bar 300 wide, pane 1
// spans 100 to 200 and pane 2 spans 200 to 300. Edges that run backwards, as in {100, 50}, give an
// empty pane at 100, not a negative width. Outside simple mode `index` must be below the number of
// panes.
RECT PaneRect(HWND w, const StatusState& st, std::size_t index) {
  RECT client{};
  GetClientRect(w, &client);
  if (st.simple) return client;
  const int left = index == 0 ? 0 : st.rights[index - 1];
  const int right = st.rights[index] < 0 ? client.right : st.rights[index];
  return RECT{left, client.top, std::max(left, right), client.bottom};
}

// The text of pane `index` (SB_SIMPLEID: the simple mode's) and its kind; false when none.
bool TextAt(StatusState& st, std::size_t index, std::string** text, WORD** kind) {
  static WORD simpleKind = 0;
  if (index == SB_SIMPLEID) {
    *text = &st.simpleText;
    *kind = &simpleKind;
    return true;
  }
  if (index >= st.texts.size()) return false;
  *text = &st.texts[index];
  *kind = &st.kinds[index];
  return true;
}

// Simple mode draws one pane over the whole bar with the plain sunken edge; the other panes keep
// their texts but are not drawn.
LRESULT Paint(HWND w, StatusState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT client{};
  GetClientRect(w, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_BTNFACE));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  const std::size_t panes = st.simple ? 1 : st.texts.size();
  for (std::size_t i = 0; i < panes; ++i) {
    RECT r = PaneRect(w, st, i);
    const WORD kind = st.simple ? 0 : st.kinds[i];
    if (!(kind & SBT_NOBORDERS)) DrawEdge(dc, &r, (kind & SBT_POPOUT) ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
    RECT text = r;
    InflateRect(&text, -2, 0);
    const std::string& t = st.simple ? st.simpleText : st.texts[i];
    DrawTextA(dc, t.c_str(), static_cast<int>(t.size()), &text, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  }
  EndPaint(w, &ps);
  return 0;
}

}  // namespace

LRESULT StatusBarProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<StatusState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: LayOut(w); return 0;
    case WM_SIZE: LayOut(w); InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_PAINT: return Paint(w, *st);
    case SB_SETPARTS: {
      const auto* rights = reinterpret_cast<const int*>(lParam);
      if (!rights || wParam == 0 || wParam > kMaxParts) return FALSE;
      st->rights.assign(rights, rights + wParam);
      // Panes that remain keep their text and kind; added ones start empty with kind 0.
      st->texts.resize(wParam);
      st->kinds.resize(wParam);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETPARTS: {
      auto* rights = reinterpret_cast<int*>(lParam);
      // wParam is the room in the caller's array, so no more than that many edges are written; the
      // result is the full count either way.
      if (rights)
        for (std::size_t i = 0; i < std::min<std::size_t>(wParam, st->rights.size()); ++i) rights[i] = st->rights[i];
      return static_cast<LRESULT>(st->rights.size());
    }
    case SB_SETTEXTA: {
      std::string* text = nullptr;
      WORD* kind = nullptr;
      // The low byte of wParam picks the pane and the next byte carries the kind: 0x0102 sets pane
      // 2 with kind 0x0100.
      if (!TextAt(*st, wParam & 0xFF, &text, &kind)) return FALSE;
      *text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      *kind = static_cast<WORD>(wParam & 0xFF00);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case SB_GETTEXTA:
    case SB_GETTEXTLENGTHA: {
      // Length in the low word, kind in the high word. The get-text message copies the whole
      // text: the caller asks for the length first.
      std::string* text = nullptr;
      WORD* kind = nullptr;
      if (!TextAt(*st, wParam & 0xFF, &text, &kind)) return 0;
      if (message == SB_GETTEXTA && lParam)
        std::memcpy(reinterpret_cast<char*>(lParam), text->c_str(), text->size() + 1);
      // A text of 5 characters with kind 0x0100 gives 0x01000005.
      return MAKELONG(static_cast<WORD>(text->size()), *kind);
    }
    case SB_SIMPLE:
      st->simple = wParam != 0;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case SB_ISSIMPLE: return st->simple ? TRUE : FALSE;
    case SB_GETRECT: {
      auto* r = reinterpret_cast<RECT*>(lParam);
      // In simple mode the index is ignored and the whole client area is returned.
      if (!r || (!st->simple && wParam >= st->rights.size())) return FALSE;
      *r = PaneRect(w, *st, st->simple ? 0 : wParam);
      return TRUE;
    }
    case WM_SETTEXT:
      // The window's own text is set by the default procedure; the first pane then takes the same
      // text, even while simple mode hides it.
      DefWindowProcA(w, message, wParam, lParam);
      st->texts[0] = lParam ? reinterpret_cast<const char*>(lParam) : "";
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail

// The common control classes register with the standard ones.
void InitCommonControls() { plat::ui::detail::RegisterStandardClasses(); }
