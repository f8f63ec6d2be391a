// The standard controls: static, button, edit, combo box (drop list) and list box. Each keeps
// its state in its window record and paints itself into its display list.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"
#include "platform/ui/wingdi.h"

namespace plat::ui::detail {
namespace {

// The style is read afresh on each call because BM_SETSTYLE, BM_SETCHECK and EM_SETREADONLY
// rewrite it while the control lives.
DWORD StyleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE)); }

// The text is copied out inside the callback, so callers edit or draw their own copy. It stays
// empty if the callback does not run.
std::string TextOf(HWND w) {
  std::string t;
  With(w, [&](Window& r) { t = r.text; });
  return t;
}

RECT Client(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

// The colours the parent picks, then the text drawn with them.
struct Painter {
  // Kept so that the destructor can pair EndPaint with the BeginPaint of the constructor.
  HWND window;
  PAINTSTRUCT ps{};
  HDC dc;
  // Construction does the common start of a paint, so it must come before any drawing: the
  // background fill would cover whatever was drawn earlier.
  explicit Painter(HWND w, UINT ctlColor) : window(w) {
    dc = BeginPaint(w, &ps);
    SetBkMode(dc, TRANSPARENT);
    // The parent gets the DC after the transparent mode is set and before any text is drawn, so
    // colours it sets there apply to the control's text. A null brush leaves the background
    // unfilled.
    HBRUSH brush = AskCtlColor(w, dc, ctlColor);
    RECT r = Client(w);
    if (brush) FillRect(dc, &r, brush);
    // Grey is set after the parent was asked, so a disabled control overrides the parent's text
    // colour.
    if (!IsWindowEnabled(w)) SetTextColor(dc, GetSysColor(COLOR_GRAYTEXT));
  }
  // Ending the paint here covers the early returns of the paint functions as well as their normal
  // ends.
  ~Painter() { EndPaint(window, &ps); }
};

// ---- Static ----
struct StaticState {
  // A borrowed handle: replacing it returns the old one to the sender, and nothing here frees it.
  HANDLE image = nullptr;
};

// The type bits choose between a line or frame, a filled rectangle, an image and text. The first
// three return from inside the switch; only text types reach the flag building below it.
LRESULT StaticPaint(HWND w) {
  const DWORD style = StyleOf(w);
  Painter p(w, WM_CTLCOLORSTATIC);
  RECT r = Client(w);
  const DWORD type = style & SS_TYPEMASK;
  switch (type) {
    case SS_ETCHEDHORZ: DrawEdge(p.dc, &r, EDGE_ETCHED, BF_TOP); return 0;
    case SS_ETCHEDVERT: DrawEdge(p.dc, &r, EDGE_ETCHED, BF_LEFT); return 0;
    case SS_ETCHEDFRAME: DrawEdge(p.dc, &r, EDGE_ETCHED, BF_RECT); return 0;
    case SS_BLACKFRAME: case SS_GRAYFRAME: case SS_WHITEFRAME:
      FrameRect(p.dc, &r, GetSysColorBrush(COLOR_BTNSHADOW)); return 0;
    case SS_BLACKRECT: case SS_GRAYRECT: case SS_WHITERECT:
      FillRect(p.dc, &r, GetSysColorBrush(COLOR_BTNSHADOW)); return 0;
    case SS_ICON: case SS_BITMAP: {
      auto st = ControlState<StaticState>(w);
      // With no image set, or a handle that ImageOf does not resolve, only the background is
      // painted.
      if (const ImageObject* image = ImageOf(st->image))
        plat::ui::DrawPixels(p.dc, 0, 0, image->width, image->height, image->width, image->height, image->pixels.data());
      return 0;
    }
    default: break;
  }
  // Types other than centre and right fall back to left alignment, including the two that only
  // differ by staying on one line.
  UINT flags = type == SS_CENTER ? DT_CENTER : type == SS_RIGHT ? DT_RIGHT : DT_LEFT;
  if (type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE) flags |= DT_SINGLELINE;
  else flags |= DT_WORDBREAK;
  if (style & SS_NOPREFIX) flags |= DT_NOPREFIX;
  // Vertical centring works only on single-line text in DrawText, so the single-line flag is added
  // even where word breaking was chosen above.
  if (style & SS_CENTERIMAGE) flags |= DT_VCENTER | DT_SINGLELINE;
  if ((style & SS_ELLIPSISMASK) == SS_PATHELLIPSIS) flags |= DT_PATH_ELLIPSIS;
  if ((style & SS_ELLIPSISMASK) == SS_ENDELLIPSIS) flags |= DT_END_ELLIPSIS;
  std::string text = TextOf(w);
  DrawTextA(p.dc, text.c_str(), static_cast<int>(text.size()), &r, flags);
  return 0;
}

// ---- Button ----
struct ButtonState {
  // Holds one of the BST_ check values. Only check boxes and radio buttons change it; BM_SETCHECK
  // ignores the other types.
  WPARAM check = BST_UNCHECKED;
  // True between a press and its release, by mouse or space bar. Losing the focus clears it, which
  // cancels the click.
  bool pushed = false;
  bool focused = false;
  HANDLE image = nullptr;
};

DWORD ButtonType(HWND w) { return StyleOf(w) & BS_TYPEMASK; }

bool IsRadio(DWORD type) { return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON; }
bool IsCheck(DWORD type) {
  return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
}

// An automatic radio button checks itself and clears the others of its group.
void CheckRadioInGroup(HWND w) {
  HWND parent = GetParent(w);
  if (!parent) return;
  // The siblings are collected first, so that the search for the group can walk backwards and
  // forwards by index.
  std::vector<HWND> sib;
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) sib.push_back(c);
  auto it = std::find(sib.begin(), sib.end(), w);
  if (it == sib.end()) return;
  std::size_t i = static_cast<std::size_t>(it - sib.begin());
  // The group runs from the nearest WS_GROUP sibling at or before the button up to, but not
  // including, the next one after it. With A(group) B C D(group) and C clicked, first goes 2, 1, 0
  // and last stops at 3, so A, B and C are handled. Without any WS_GROUP the group is all
  // siblings.
  std::size_t first = i;
  while (first > 0 && !(StyleOf(sib[first]) & WS_GROUP)) --first;
  std::size_t last = i + 1;
  while (last < sib.size() && !(StyleOf(sib[last]) & WS_GROUP)) ++last;
  for (std::size_t j = first; j < last; ++j) {
    char cls[16];
    GetClassNameA(sib[j], cls, sizeof(cls));
    // The class is tested before the type because the low style bits mean different things in
    // different classes; a static or edit control in the group could otherwise pass for a radio
    // button.
    if (!plat::EqualsNoCase(std::string_view(cls), std::string_view("Button"))) continue;
    if (ButtonType(sib[j]) != BS_AUTORADIOBUTTON) continue;
    // Going through BM_SETCHECK rather than the state lets each button repaint itself and the
    // checked one take its tab stop.
    SendMessageA(sib[j], BM_SETCHECK, sib[j] == w ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

// Mouse, space bar and BM_CLICK all end here. The automatic types change their check first; the
// manual types keep theirs, leaving it to the parent to send BM_SETCHECK.
void ButtonClicked(HWND w) {
  const DWORD type = ButtonType(w);
  if (type == BS_AUTOCHECKBOX) {
    SendMessageA(w, BM_SETCHECK, SendMessageA(w, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0);
  } else if (type == BS_AUTO3STATE) {
    // The three values are cycled in order: unchecked 0 becomes 1, checked 1 becomes 2,
    // indeterminate 2 becomes (2 + 1) % 3 = 0.
    SendMessageA(w, BM_SETCHECK, (SendMessageA(w, BM_GETCHECK, 0, 0) + 1) % 3, 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    CheckRadioInGroup(w);
  }
  // Sent last, so a parent that asks for the check state in its handler already reads the new one.
  NotifyParent(w, BN_CLICKED);
}

LRESULT ButtonPaint(HWND w) {
  auto st = ControlState<ButtonState>(w);
  const DWORD type = ButtonType(w);
  Painter p(w, WM_CTLCOLORBTN);
  RECT r = Client(w);
  std::string text = TextOf(w);
  if (type == BS_GROUPBOX) {
    RECT frame = r;
    // The caption below is 13 high, so starting the frame 6 lower makes its top edge run through
    // the middle of the caption line.
    frame.top += 6;
    DrawEdge(p.dc, &frame, EDGE_ETCHED, BF_RECT);
    RECT label{r.left + 8, r.top, r.right - 8, r.top + 13};
    DrawTextA(p.dc, text.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE);
    return 0;
  }
  if (IsCheck(type) || IsRadio(type)) {
    // The box (or circle) as a frame, its state as the marker text "x" / "*" / "-".
    RECT box{r.left, r.top + (r.bottom - r.top - 13) / 2, r.left + 13, r.top + (r.bottom - r.top - 13) / 2 + 13};
    // The 13 by 13 box is centred in the height: in a control 20 high its top is at (20 - 13) / 2
    // = 3 and its bottom at 16. The label starts 17 from the left, which leaves a gap of 4 after
    // the box.
    DrawEdge(p.dc, &box, EDGE_SUNKEN, BF_RECT);
    const char* mark = st->check == BST_CHECKED ? (IsRadio(type) ? "*" : "x") : st->check == BST_INDETERMINATE ? "-" : "";
    if (*mark) DrawTextA(p.dc, mark, -1, &box, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    RECT label{r.left + 17, r.top, r.right, r.bottom};
    DrawTextA(p.dc, text.c_str(), -1, &label, DT_LEFT | DT_SINGLELINE | DT_VCENTER);
    if (st->focused) DrawFocusRect(p.dc, &label);
    return 0;
  }
  // Only push buttons and types not handled above reach this point. The sunken edge follows the
  // pushed flag, so each change of that flag shows at the next paint.
  DrawEdge(p.dc, &r, st->pushed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
  if (type == BS_DEFPUSHBUTTON) FrameRect(p.dc, &r, GetSysColorBrush(COLOR_WINDOWTEXT));
  DrawTextA(p.dc, text.c_str(), -1, &r, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
  if (st->focused) {
    RECT f = r;
    InflateRect(&f, -3, -3);
    DrawFocusRect(p.dc, &f);
  }
  return 0;
}

// ---- Edit ----
struct EditState {
  // Byte offsets into the text. selEnd is also the caret and selStart the fixed end, so selStart
  // may be the greater of the two; code that needs an ordered range takes the minimum and maximum.
  int selStart = 0, selEnd = 0;
  // The greatest text length in bytes that typing and EM_REPLACESEL may reach. WM_SETTEXT does not
  // apply it.
  UINT limit = 30000;
  bool modified = false;
  bool focused = false;
};

// For edits made through EditReplace, after the new text is stored. WM_SETTEXT sends the same two
// notifications itself, because this function would mark the text as modified.
void EditChanged(HWND w, EditState& st) {
  st.modified = true;
  InvalidateRect(w, nullptr, TRUE);
  NotifyParent(w, EN_UPDATE);
  NotifyParent(w, EN_CHANGE);
}

// Brings both ends into 0..length. It is needed before the offsets index the text, since EM_SETSEL
// accepts any numbers.
void ClampSel(EditState& st, int length) {
  st.selStart = std::clamp(st.selStart, 0, length);
  st.selEnd = std::clamp(st.selEnd, 0, length);
}

// Typing, deleting and EM_REPLACESEL all change the text here: the selected range is replaced and
// the caret lands after the new text. An empty selection makes it an insertion, an empty
// replacement a deletion.
void EditReplace(HWND w, EditState& st, const std::string& with) {
  std::string text = TextOf(w);
  ClampSel(st, static_cast<int>(text.size()));
  int a = std::min(st.selStart, st.selEnd), b = std::max(st.selStart, st.selEnd);
  std::string repl = with;
  // Room is the limit less the text that remains once the selection is gone. With limit 10, 8
  // bytes of text and 3 selected, 5 remain and 5 may be added, so a replacement of 7 is cut to 5.
  // The comparison comes first because the unsigned subtraction would wrap to a huge number when
  // the text already exceeds the limit.
  const std::size_t room = st.limit > text.size() - static_cast<std::size_t>(b - a)
                               ? st.limit - (text.size() - static_cast<std::size_t>(b - a)) : 0;
  if (repl.size() > room) {
    repl.resize(room);
    NotifyParent(w, EN_MAXTEXT);
  }
  text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), repl);
  With(w, [&](Window& r) { r.text = text; });
  st.selStart = st.selEnd = a + static_cast<int>(repl.size());
  EditChanged(w, st);
}

LRESULT EditPaint(HWND w) {
  auto st = ControlState<EditState>(w);
  const DWORD style = StyleOf(w);
  // Read-only and disabled edits ask the parent for static colours, so they look different from an
  // edit that accepts typing.
  Painter p(w, (style & ES_READONLY) || !IsWindowEnabled(w) ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  RECT r = Client(w);
  std::string text = TextOf(w);
  // One asterisk per byte keeps the length, so the caret offset still fits the masked text.
  if (style & ES_PASSWORD) text.assign(text.size(), '*');
  const DWORD align = style & 3;
  DrawTextA(p.dc, text.c_str(), static_cast<int>(text.size()), &r,
            DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE) |
                (align == ES_CENTER ? DT_CENTER : align == ES_RIGHT ? DT_RIGHT : DT_LEFT));
  // The caret exists only while the control has the focus. Characters count as 6 wide here and in
  // the WM_LBUTTONDOWN handler of EditProc; the two must agree or a click would put the caret
  // beside the character hit.
  if (st->focused) SetCaretPos(r.left + st->selEnd * 6, r.top);
  return 0;
}

// ---- Combo box and list box share their item lists ----
struct Item {
  std::string text;
  // A value for the owner of the list, stored and returned but not interpreted here.
  LPARAM data = 0;
};
// Items are lines of one character cell; a combo box's dropped list starts below its field.
constexpr int kListLineHeight = 13;
// Painting starts the rows here and the mouse handler subtracts the same value, so a click finds
// the row that was drawn.
constexpr int kComboListTop = 17;

struct ListState {
  std::vector<Item> items;
  // Index of the selected item, or -1 for none. Inserting and deleting adjust it so that it keeps
  // pointing at the same item.
  int sel = -1;
  bool dropped = false;
  bool focused = false;
};

// Searches without regard to case, starting after the given index and wrapping round, and returns
// -1 if nothing matches. The inexact form compares only the beginning of each item, so an empty
// text matches the first item looked at.
int FindItem(const ListState& st, WPARAM after, const char* text, bool exact) {
  if (!text) return -1;
  const int n = static_cast<int>(st.items.size());
  if (n == 0) return -1;
  int start = static_cast<int>(static_cast<INT_PTR>(after));
  if (start < -1 || start >= n) start = -1;
  for (int k = 1; k <= n; ++k) {
    // With three items and a start of 1 the order is 2, 0, 1: the start item itself comes last. A
    // start of -1 gives 0, 1, 2.
    int i = (start + k) % n;
    const std::string& t = st.items[static_cast<std::size_t>(i)].text;
    std::string_view want(text);
    if (exact ? plat::EqualsNoCase(std::string_view(t), want)
              : t.size() >= want.size() && plat::EqualsNoCase(std::string_view(t).substr(0, want.size()), want))
      return i;
  }
  return -1;
}

// Returns the index the item really got, which for a sorted list is not the one asked for. A null
// text becomes an empty one, and an index outside the list, such as -1, appends.
int InsertItem(ListState& st, int index, const char* text, bool sorted) {
  Item it{text ? text : "", 0};
  if (index < 0 || index > static_cast<int>(st.items.size())) index = static_cast<int>(st.items.size());
  if (sorted) {
    // A binary search, so it relies on the items already being in this case-insensitive order. The
    // upper bound puts an equal text after those present: adding "b" to "A", "B", "C" gives index
    // 2.
    auto pos = std::upper_bound(st.items.begin(), st.items.end(), it, [](const Item& a, const Item& b) {
      return std::lexicographical_compare(
          a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
          [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y)); });
    });
    index = static_cast<int>(pos - st.items.begin());
  }
  st.items.insert(st.items.begin() + index, std::move(it));
  // An item inserted at or before the selected one pushes it down by one. With no selection, sel
  // is -1 and below every index, so it stays.
  if (st.sel >= index) ++st.sel;
  return index;
}

// The messages both lists answer, mapped to the list box's; CB_ERR and LB_ERR are both -1.
LRESULT ListCommon(HWND w, ListState& st, UINT message, WPARAM wParam, LPARAM lParam, bool sorted,
                   bool* handled) {
  *handled = true;
  const int n = static_cast<int>(st.items.size());
  const int i = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case LB_ADDSTRING:
      InvalidateRect(w, nullptr, TRUE);
      return InsertItem(st, -1, reinterpret_cast<const char*>(lParam), sorted);
    case LB_INSERTSTRING:
      InvalidateRect(w, nullptr, TRUE);
      return InsertItem(st, i, reinterpret_cast<const char*>(lParam), false);
    case LB_DELETESTRING:
      // Only items before the selected one shift it; deleting the selected item itself leaves no
      // selection.
      if (i < 0 || i >= n) return LB_ERR;
      st.items.erase(st.items.begin() + i);
      if (st.sel == i) st.sel = -1;
      else if (st.sel > i) --st.sel;
      InvalidateRect(w, nullptr, TRUE);
      // n was taken before the erase, so this is the number of items left.
      return n - 1;
    case LB_RESETCONTENT:
      st.items.clear();
      st.sel = -1;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case LB_GETCOUNT: return n;
    case LB_GETCURSEL: return st.sel;
    case LB_SETCURSEL:
      InvalidateRect(w, nullptr, TRUE);
      // An index outside the list, usually -1, is the way to clear the selection, and LB_ERR is
      // the answer even then. Setting the selection by message does not notify the parent;
      // UserSelect does that.
      if (i < 0 || i >= n) {
        st.sel = -1;
        return LB_ERR;
      }
      st.sel = i;
      return i;
    case LB_GETTEXT:
      if (i < 0 || i >= n || !lParam) return LB_ERR;
      // The whole text and its NUL are copied without a length check, so the sender's buffer must
      // hold LB_GETTEXTLEN + 1 bytes.
      std::strcpy(reinterpret_cast<char*>(lParam), st.items[static_cast<std::size_t>(i)].text.c_str());
      return static_cast<LRESULT>(st.items[static_cast<std::size_t>(i)].text.size());
    case LB_GETTEXTLEN:
      if (i < 0 || i >= n) return LB_ERR;
      return static_cast<LRESULT>(st.items[static_cast<std::size_t>(i)].text.size());
    case LB_GETITEMDATA:
      if (i < 0 || i >= n) return LB_ERR;
      return st.items[static_cast<std::size_t>(i)].data;
    case LB_SETITEMDATA:
      if (i < 0 || i >= n) return LB_ERR;
      st.items[static_cast<std::size_t>(i)].data = lParam;
      return LB_OKAY;
    case LB_FINDSTRING: return FindItem(st, wParam, reinterpret_cast<const char*>(lParam), false);
    case LB_FINDSTRINGEXACT: return FindItem(st, wParam, reinterpret_cast<const char*>(lParam), true);
    case LB_SELECTSTRING: {
      int f = FindItem(st, wParam, reinterpret_cast<const char*>(lParam), false);
      if (f >= 0) st.sel = f, InvalidateRect(w, nullptr, TRUE);
      return f;
    }
    default: *handled = false; return 0;
  }
}

// Returns 0 for messages with no list box counterpart, which ComboProc takes as the sign to handle
// them itself.
UINT ComboToList(UINT m) {
  switch (m) {
    case CB_ADDSTRING: return LB_ADDSTRING;
    case CB_INSERTSTRING: return LB_INSERTSTRING;
    case CB_DELETESTRING: return LB_DELETESTRING;
    case CB_RESETCONTENT: return LB_RESETCONTENT;
    case CB_GETCOUNT: return LB_GETCOUNT;
    case CB_GETCURSEL: return LB_GETCURSEL;
    case CB_SETCURSEL: return LB_SETCURSEL;
    case CB_GETLBTEXT: return LB_GETTEXT;
    case CB_GETLBTEXTLEN: return LB_GETTEXTLEN;
    case CB_GETITEMDATA: return LB_GETITEMDATA;
    case CB_SETITEMDATA: return LB_SETITEMDATA;
    case CB_FINDSTRING: return LB_FINDSTRING;
    case CB_FINDSTRINGEXACT: return LB_FINDSTRINGEXACT;
    case CB_SELECTSTRING: return LB_SELECTSTRING;
    default: return 0;
  }
}

// Draws a list box, or a combo box's field and, when dropped, its list. Rows always start with
// item 0 because there is no scrolling, which is why the mouse handlers can turn a y position
// straight into an index.
void PaintItems(HWND w, const ListState& st, bool comboField) {
  Painter p(w, WM_CTLCOLORLISTBOX);
  RECT r = Client(w);
  if (comboField) {
    DrawEdge(p.dc, &r, EDGE_SUNKEN, BF_RECT);
    RECT field{r.left + 2, r.top + 2, r.right - 18, r.top + 15};
    if (st.sel >= 0 && st.sel < static_cast<int>(st.items.size())) {
      const std::string& t = st.items[static_cast<std::size_t>(st.sel)].text;
      DrawTextA(p.dc, t.c_str(), static_cast<int>(t.size()), &field, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    }
    if (st.focused) DrawFocusRect(p.dc, &field);
    if (!st.dropped) return;
  }
  int y = comboField ? kComboListTop : 1;
  for (std::size_t k = 0; k < st.items.size(); ++k, y += kListLineHeight) {
    RECT line{r.left + 2, y, r.right - 2, y + kListLineHeight};
    if (static_cast<int>(k) == st.sel) {
      FillRect(p.dc, &line, GetSysColorBrush(COLOR_HIGHLIGHT));
      // The text colour stays set in the DC, so both branches set it; otherwise rows after the
      // selected one would keep the highlight colour.
      SetTextColor(p.dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    } else {
      SetTextColor(p.dc, GetSysColor(COLOR_WINDOWTEXT));
    }
    DrawTextA(p.dc, st.items[k].text.c_str(), static_cast<int>(st.items[k].text.size()), &line,
              DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
  }
}

// A user's choice: the selection moves and the parent hears of it.
void UserSelect(HWND w, ListState& st, int index, bool combo) {
  // Mouse handlers pass computed indexes, so a click below the last row ends here without effect.
  if (index < 0 || index >= static_cast<int>(st.items.size())) return;
  // Choosing the selected entry again means nothing to a list box, but in a combo box it still
  // completes a choice: the parent gets CBN_SELENDOK without CBN_SELCHANGE.
  if (index == st.sel && !combo) return;
  const bool changed = index != st.sel;
  // Stored before the parent is notified, so a handler that asks for the current selection gets
  // the new one.
  st.sel = index;
  InvalidateRect(w, nullptr, TRUE);
  if (combo) {
    if (changed) NotifyParent(w, CBN_SELCHANGE);
    NotifyParent(w, CBN_SELENDOK);
  } else if (StyleOf(w) & LBS_NOTIFY) {
    NotifyParent(w, LBN_SELCHANGE);
  }
}

void FocusNotify(HWND w, bool set, WORD setCode, WORD killCode, bool* focused) {
  *focused = set;
  InvalidateRect(w, nullptr, TRUE);
  NotifyParent(w, set ? setCode : killCode);
}

}  // namespace

LRESULT StaticProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: return StaticPaint(w);
    case WM_GETDLGCODE: return DLGC_STATIC;
    case STM_SETIMAGE:
    case STM_SETICON: {
      auto st = ControlState<StaticState>(w);
      HANDLE old = st->image;
      // STM_SETICON carries the handle in wParam, STM_SETIMAGE in lParam. The old handle goes back
      // to the sender.
      st->image = reinterpret_cast<HANDLE>(message == STM_SETICON ? static_cast<LPARAM>(wParam) : lParam);
      InvalidateRect(w, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(old);
    }
    case STM_GETIMAGE:
    case STM_GETICON: return reinterpret_cast<LRESULT>(ControlState<StaticState>(w)->image);
    case WM_LBUTTONDOWN:
      if (StyleOf(w) & SS_NOTIFY) NotifyParent(w, STN_CLICKED);
      return 0;
    case WM_LBUTTONDBLCLK:
      if (StyleOf(w) & SS_NOTIFY) NotifyParent(w, STN_DBLCLK);
      return 0;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT ButtonProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD type = ButtonType(w);
  switch (message) {
    case WM_PAINT: return ButtonPaint(w);
    case WM_GETDLGCODE:
      if (type == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
      if (type == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
      if (IsRadio(type)) return DLGC_BUTTON | DLGC_RADIOBUTTON;
      if (type == BS_GROUPBOX) return DLGC_STATIC;
      return DLGC_BUTTON;
    case BM_GETCHECK: return static_cast<LRESULT>(ControlState<ButtonState>(w)->check);
    case BM_SETCHECK: {
      auto st = ControlState<ButtonState>(w);
      if (IsCheck(type) || IsRadio(type)) {
        WPARAM v = wParam;
        // Only the three-state types can show the third state; for the others it counts as
        // checked.
        if (v == BST_INDETERMINATE && type != BS_3STATE && type != BS_AUTO3STATE) v = BST_CHECKED;
        if (st->check != v) InvalidateRect(w, nullptr, TRUE);
        st->check = v;
        // A checked radio button of a dialog's group is the group's tab stop.
        if (type == BS_AUTORADIOBUTTON && v == BST_CHECKED) {
          DWORD s = StyleOf(w);
          SetWindowLongPtrA(w, GWL_STYLE, static_cast<LONG_PTR>(s | WS_TABSTOP));
        }
      }
      return 0;
    }
    case BM_GETSTATE: {
      auto st = ControlState<ButtonState>(w);
      // The check value shares the result with the pushed and focus bits, so a sender must mask
      // out the part it wants.
      return static_cast<LRESULT>(st->check) | (st->pushed ? BST_PUSHED : 0) | (st->focused ? BST_FOCUS : 0);
    }
    case BM_SETSTATE:
      ControlState<ButtonState>(w)->pushed = wParam != 0;
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case BM_SETSTYLE: {
      DWORD s = StyleOf(w);
      // Only the low 16 bits, which hold the button's own styles, are replaced. The window styles
      // above them, such as visible or disabled, are kept.
      SetWindowLongPtrA(w, GWL_STYLE, static_cast<LONG_PTR>((s & ~0xFFFFu) | (wParam & 0xFFFF)));
      if (lParam) InvalidateRect(w, nullptr, TRUE);
      return 0;
    }
    case BM_SETIMAGE: {
      auto st = ControlState<ButtonState>(w);
      HANDLE old = st->image;
      st->image = reinterpret_cast<HANDLE>(lParam);
      return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE: return reinterpret_cast<LRESULT>(ControlState<ButtonState>(w)->image);
    case BM_CLICK:
      // A click sent by message obeys the disabled state and moves neither the focus nor the
      // pushed flag.
      if (!IsWindowEnabled(w)) return 0;
      ButtonClicked(w);
      return 0;
    case WM_LBUTTONDOWN:
      if (type == BS_GROUPBOX) return 0;
      ControlState<ButtonState>(w)->pushed = true;
      SetFocus(w);
      InvalidateRect(w, nullptr, TRUE);
      return 0;
    case WM_LBUTTONUP: {
      auto st = ControlState<ButtonState>(w);
      // A release counts as a click only after a press on this button that was not cancelled by
      // losing the focus.
      if (!st->pushed) return 0;
      st->pushed = false;
      InvalidateRect(w, nullptr, TRUE);
      // Last, with the flag already cleared: the parent's handler may run any code, and no state
      // is used after it returns.
      ButtonClicked(w);
      return 0;
    }
    case WM_KEYDOWN:
      if (wParam == VK_SPACE) {
        ControlState<ButtonState>(w)->pushed = true;
        return 0;
      }
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_KEYUP:
      if (wParam == VK_SPACE) {
        auto st = ControlState<ButtonState>(w);
        if (st->pushed) {
          st->pushed = false;
          ButtonClicked(w);
        }
        return 0;
      }
      return DefWindowProcA(w, message, wParam, lParam);
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      auto st = ControlState<ButtonState>(w);
      st->focused = message == WM_SETFOCUS;
      // Without this, a press interrupted by a focus change would still click at the later
      // release.
      if (message == WM_KILLFOCUS) st->pushed = false;
      InvalidateRect(w, nullptr, TRUE);
      if (StyleOf(w) & BS_NOTIFY) NotifyParent(w, message == WM_SETFOCUS ? BN_SETFOCUS : BN_KILLFOCUS);
      return 0;
    }
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT EditProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: return EditPaint(w);
    case WM_GETDLGCODE: {
      LRESULT code = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      // Both styles are needed before the edit claims all keys; otherwise Enter is left to the
      // dialog.
      if ((StyleOf(w) & ES_MULTILINE) && (StyleOf(w) & ES_WANTRETURN)) code |= DLGC_WANTALLKEYS;
      return code;
    }
    case WM_SETTEXT: {
      auto st = ControlState<EditState>(w);
      With(w, [&](Window& r) { r.text = lParam ? reinterpret_cast<const char*>(lParam) : ""; });
      st->selStart = st->selEnd = 0;
      st->modified = false;
      InvalidateRect(w, nullptr, TRUE);
      NotifyParent(w, EN_UPDATE);
      NotifyParent(w, EN_CHANGE);
      return TRUE;
    }
    case EM_GETSEL: {
      auto st = ControlState<EditState>(w);
      // Both values are returned in ascending order, whichever way the selection was made. The
      // pointers receive them in full, while the return value has only 16 bits for each.
      ClampSel(*st, static_cast<int>(TextOf(w).size()));
      int a = std::min(st->selStart, st->selEnd), b = std::max(st->selStart, st->selEnd);
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = static_cast<DWORD>(a);
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = static_cast<DWORD>(b);
      return MAKELONG(static_cast<WORD>(a), static_cast<WORD>(b));
    }
    case EM_SETSEL: {
      auto st = ControlState<EditState>(w);
      const int len = static_cast<int>(TextOf(w).size());
      int a = static_cast<int>(static_cast<INT_PTR>(wParam)), b = static_cast<int>(lParam);
      // A start of -1 drops the selection and puts the caret at the end. An end of -1 means the
      // end of the text, so 0 and -1 select everything. Other values are clamped: 2 and 100 in a
      // text of 5 select 2 to 5.
      if (a == -1) { st->selStart = st->selEnd = len; }
      else {
        if (b == -1) b = len;
        st->selStart = a;
        st->selEnd = b;
      }
      ClampSel(*st, len);
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    }
    case EM_REPLACESEL: {
      auto st = ControlState<EditState>(w);
      EditReplace(w, *st, lParam ? reinterpret_cast<const char*>(lParam) : "");
      return 0;
    }
    case EM_SCROLLCARET: return TRUE;
    case EM_GETMODIFY: return ControlState<EditState>(w)->modified ? TRUE : FALSE;
    case EM_SETMODIFY: ControlState<EditState>(w)->modified = wParam != 0; return 0;
    // A limit of 0 asks for the largest one. Text already longer than a new limit is not cut.
    case EM_LIMITTEXT: ControlState<EditState>(w)->limit = wParam ? static_cast<UINT>(wParam) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return static_cast<LRESULT>(ControlState<EditState>(w)->limit);
    case EM_GETLINECOUNT: return 1 + static_cast<LRESULT>(std::count(TextOf(w).begin(), TextOf(w).end(), '\n'));
    case EM_CANUNDO: return FALSE;
    case EM_SETREADONLY: {
      DWORD s = StyleOf(w);
      SetWindowLongPtrA(w, GWL_STYLE, static_cast<LONG_PTR>(wParam ? (s | ES_READONLY) : (s & ~ES_READONLY)));
      return TRUE;
    }
    case WM_CHAR: {
      const DWORD style = StyleOf(w);
      if (style & ES_READONLY) return 0;
      auto st = ControlState<EditState>(w);
      const unsigned char c = static_cast<unsigned char>(wParam);
      if (c == VK_BACK) {
        // With nothing selected, the byte before the caret is selected and then deleted: in "abc"
        // with the caret at 3 the range becomes 2 to 3 and "ab" remains. At the start there is
        // nothing to delete.
        if (st->selStart == st->selEnd) {
          if (st->selStart == 0) return 0;
          st->selStart--;
        }
        EditReplace(w, *st, "");
        return 0;
      }
      // Control characters are dropped, except Enter in a multi-line edit. Backspace was handled
      // above and so is not caught here.
      if (c < 0x20 && !(c == '\r' && (style & ES_MULTILINE))) return 0;
      // The digit rule covers typed characters only; WM_SETTEXT and EM_REPLACESEL do not pass
      // through it.
      if ((style & ES_NUMBER) && (c < '0' || c > '9')) {
        MessageBeep(0);
        return 0;
      }
      std::string s(1, static_cast<char>(c == '\r' ? '\n' : c));
      if (style & ES_UPPERCASE) s[0] = static_cast<char>(std::toupper(c));
      if (style & ES_LOWERCASE) s[0] = static_cast<char>(std::tolower(c));
      EditReplace(w, *st, s);
      return 0;
    }
    case WM_KEYDOWN: {
      auto st = ControlState<EditState>(w);
      const int len = static_cast<int>(TextOf(w).size());
      const bool shift = GetKeyState(VK_SHIFT) < 0;
      int caret = st->selEnd;
      switch (static_cast<int>(wParam)) {
        case VK_LEFT: caret = std::max(0, caret - 1); break;
        case VK_RIGHT: caret = std::min(len, caret + 1); break;
        case VK_HOME: caret = 0; break;
        case VK_END: caret = len; break;
        case VK_DELETE:
          if (StyleOf(w) & ES_READONLY) return 0;
          // Delete mirrors backspace: an empty selection is widened by the byte after the caret,
          // and at the end of the text nothing happens.
          if (st->selStart == st->selEnd) {
            if (st->selEnd >= len) return 0;
            st->selEnd++;
          }
          EditReplace(w, *st, "");
          return 0;
        default: return 0;
      }
      st->selEnd = caret;
      // With Shift the fixed end stays and the selection grows or shrinks; without it both ends
      // meet at the caret. From start 2 and caret 5, Shift+Left selects 2 to 4, while Left alone
      // leaves the caret at 4.
      if (!shift) st->selStart = caret;
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS: {
      auto st = ControlState<EditState>(w);
      if (message == WM_SETFOCUS) {
        // The caret is made before the repaint that FocusNotify asks for, because that paint is
        // what positions it.
        CreateCaret(w, nullptr, 1, 13);
        ShowCaret(w);
      } else {
        DestroyCaret();
      }
      FocusNotify(w, message == WM_SETFOCUS, EN_SETFOCUS, EN_KILLFOCUS, &st->focused);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      auto st = ControlState<EditState>(w);
      const int len = static_cast<int>(TextOf(w).size());
      st->selStart = st->selEnd = std::clamp(GET_X_LPARAM(lParam) / 6, 0, len);
      InvalidateRect(w, nullptr, FALSE);
      return 0;
    }
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT ComboProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ListState>(w);
  const bool sorted = StyleOf(w) & CBS_SORT;
  // List messages are translated and answered by the shared code first. What remains below is the
  // field, the drop state and user input.
  if (UINT lb = ComboToList(message)) {
    bool handled;
    LRESULT r = ListCommon(w, *st, lb, wParam, lParam, sorted, &handled);
    if (handled) return r;
  }
  switch (message) {
    case WM_PAINT: PaintItems(w, *st, true); return 0;
    case WM_GETDLGCODE: {
      // A dropped list takes Enter and Esc itself: they close the list, not the dialog.
      const MSG* m = reinterpret_cast<const MSG*>(lParam);
      const bool closeKey = m && m->message == WM_KEYDOWN && (m->wParam == VK_RETURN || m->wParam == VK_ESCAPE);
      return DLGC_WANTARROWS | DLGC_WANTCHARS | (st->dropped && closeKey ? DLGC_WANTALLKEYS : 0);
    }
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) return 0;
      // The combo box's text is that of its selected item, or empty without a selection, not the
      // text in the window record.
      std::string t = st->sel >= 0 && st->sel < static_cast<int>(st->items.size()) ? st->items[static_cast<std::size_t>(st->sel)].text : "";
      // wParam counts the terminator: "Alpha" with a size of 4 gives "Alp" and the result 3.
      std::size_t n = std::min<std::size_t>(t.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), t.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return st->sel >= 0 && st->sel < static_cast<int>(st->items.size())
                 ? static_cast<LRESULT>(st->items[static_cast<std::size_t>(st->sel)].text.size()) : 0;
    case WM_SETTEXT: {
      // Setting the text selects the item equal to it, ignoring case, and searches from the first
      // item. A text not in the list changes nothing and returns CB_ERR, and the parent is not
      // notified.
      int f = FindItem(*st, static_cast<WPARAM>(-1), reinterpret_cast<const char*>(lParam), true);
      if (f < 0) return CB_ERR;
      st->sel = f;
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case CB_SHOWDROPDOWN:
      // Only a real change notifies, so asking to close a closed list sends no second CBN_CLOSEUP.
      if (st->dropped != (wParam != 0)) {
        st->dropped = wParam != 0;
        NotifyParent(w, st->dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
        InvalidateRect(w, nullptr, TRUE);
      }
      return TRUE;
    case CB_GETDROPPEDSTATE: return st->dropped ? TRUE : FALSE;
    case CB_LIMITTEXT: case CB_SETEDITSEL: return TRUE;
    case CB_GETEDITSEL: return 0;
    case WM_KEYDOWN: {
      const int n = static_cast<int>(st->items.size());
      if (n == 0) return 0;
      int next = st->sel;
      switch (static_cast<int>(wParam)) {
        // With no selection, sel is -1 and either direction leads to item 0. At the ends the
        // selection stays where it is.
        case VK_UP: case VK_LEFT: next = std::max(0, st->sel - 1); break;
        case VK_DOWN: case VK_RIGHT: next = std::min(n - 1, st->sel + 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        case VK_RETURN:
        case VK_ESCAPE:
          // The entry highlighted stays chosen; only the list closes.
          if (st->dropped) SendMessageA(w, CB_SHOWDROPDOWN, FALSE, 0);
          return 0;
        default: return 0;
      }
      // UserSelect would send CBN_SELENDOK even for an unchanged combo selection, so a key at
      // either end of the list is stopped here.
      if (next != st->sel) UserSelect(w, *st, next, true);
      return 0;
    }
    case WM_CHAR: {
      // Enter and Esc act as key presses above; their characters must not start a search.
      if (wParam == '\r' || wParam == 27) return 0;
      // A typed character selects the next item that starts with it.
      char s[2] = {static_cast<char>(wParam), 0};
      // Searching from the current item makes repeated typing step through all items with that
      // letter. If the selected item is the only match, the search wraps back to it and nothing is
      // sent.
      int f = FindItem(*st, static_cast<WPARAM>(st->sel), s, false);
      if (f >= 0 && f != st->sel) UserSelect(w, *st, f, true);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      // The dropped list lies in the control's rectangle below the field: a click on an entry
      // chooses it, and any click while dropped closes the list.
      const int y = GET_Y_LPARAM(lParam);
      // With rows from 17 and 13 high, y 17 to 29 gives item 0 and y 30 gives item 1.
      if (st->dropped && y >= kComboListTop) UserSelect(w, *st, (y - kComboListTop) / kListLineHeight, true);
      SendMessageA(w, CB_SHOWDROPDOWN, !st->dropped, 0);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      // Closing first means the parent gets CBN_CLOSEUP before CBN_KILLFOCUS.
      if (message == WM_KILLFOCUS && st->dropped) SendMessageA(w, CB_SHOWDROPDOWN, FALSE, 0);
      FocusNotify(w, message == WM_SETFOCUS, CBN_SETFOCUS, CBN_KILLFOCUS, &st->focused);
      return 0;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

LRESULT ListProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ListState>(w);
  bool handled;
  // List box messages need no translation and go straight to the shared code.
  LRESULT r = ListCommon(w, *st, message, wParam, lParam, StyleOf(w) & LBS_SORT, &handled);
  if (handled) return r;
  switch (message) {
    case WM_PAINT: PaintItems(w, *st, false); return 0;
    case WM_GETDLGCODE: return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case LB_GETSEL: return static_cast<int>(wParam) == st->sel ? 1 : 0;
    // At most one item can be selected, so the count is 0 or 1.
    case LB_GETSELCOUNT: return st->sel >= 0 ? 1 : 0;
    case LB_GETTOPINDEX: return 0;
    case LB_SETTOPINDEX: return 0;
    case WM_KEYDOWN: {
      const int n = static_cast<int>(st->items.size());
      if (n == 0) return 0;
      int next = st->sel;
      switch (static_cast<int>(wParam)) {
        // Either arrow selects item 0 when nothing is selected. A key that leaves the selection
        // unchanged needs no test here, since UserSelect ignores it for a list box.
        case VK_UP: next = std::max(0, st->sel - 1); break;
        case VK_DOWN: next = std::min(n - 1, st->sel + 1); break;
        case VK_HOME: next = 0; break;
        case VK_END: next = n - 1; break;
        default: return 0;
      }
      UserSelect(w, *st, next, false);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(w);
      // The first row starts at y 1, so y 1 to 13 gives item 0 and y 14 gives item 1.
      UserSelect(w, *st, (GET_Y_LPARAM(lParam) - 1) / kListLineHeight, false);
      return 0;
    }
    case WM_LBUTTONDBLCLK:
      if (StyleOf(w) & LBS_NOTIFY) NotifyParent(w, LBN_DBLCLK);
      return 0;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      st->focused = message == WM_SETFOCUS;
      InvalidateRect(w, nullptr, TRUE);
      // FocusNotify is not used here because a list box notifies its parent only with LBS_NOTIFY.
      if (StyleOf(w) & LBS_NOTIFY) NotifyParent(w, st->focused ? LBN_SETFOCUS : LBN_KILLFOCUS);
      return 0;
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

void RegisterStandardClasses() {
  static std::once_flag once;
  // Repeated or simultaneous calls register the classes once, and a caller that arrives during the
  // first run waits until it is complete.
  std::call_once(once, [] {
    struct {
      const char* name;
      WNDPROC proc;
    } classes[] = {{"Static", StaticProc}, {"Button", ButtonProc}, {"Edit", EditProc},
                   {"ComboBox", ComboProc}, {"ListBox", ListProc}, {WC_DIALOG, DefDlgProcA},
                   {"msctls_statusbar32", StatusBarProc}, {"msctls_progress32", ProgressProc},
                   {"ComboBoxEx32", ComboBoxExProc}, {"msctls_updown32", UpDownProc},
                   {"SysTreeView32", TreeViewProc}, {"SysListView32", ListViewProc},
                   {"SysTabControl32", TabControlProc}};
    for (auto& c : classes) {
      // Fields not set below stay zero for all classes.
      WNDCLASSA wc{};
      wc.lpfnWndProc = c.proc;
      wc.lpszClassName = c.name;
      wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
      RegisterClassRecord(&wc);
    }
  });
}

}  // namespace plat::ui::detail

// The choice of an item as a user makes it, for the test interface.
namespace plat::ui::detail {
// Returns false, with nothing changed, for an index outside the list. Classes not named here are
// treated as a plain list box, so the caller must pass one of the list controls.
bool ChooseListItem(HWND list, int index) {
  char cls[32] = {};
  GetClassNameA(list, cls, sizeof(cls));
  if (plat::EqualsNoCase(std::string_view(cls), std::string_view(WC_TREEVIEW))) return ChooseTreeItem(list, index);
  if (plat::EqualsNoCase(std::string_view(cls), std::string_view(WC_LISTVIEW))) return ChooseListViewRow(list, index);
  // An extended combo box: the choice is made in its drop list.
  if (plat::EqualsNoCase(std::string_view(cls), std::string_view("ComboBoxEx32"))) {
    list = reinterpret_cast<HWND>(SendMessageA(list, CBEM_GETCOMBOCONTROL, 0, 0));
    // The class is read again because the window now is the inner combo box, and the test below
    // must see its name.
    GetClassNameA(list, cls, sizeof(cls));
  }
  const bool combo = plat::EqualsNoCase(std::string_view(cls), std::string_view("ComboBox"));
  auto st = ControlState<ListState>(list);
  if (!st || index < 0 || index >= static_cast<int>(st->items.size())) return false;
  // Opening and closing round the choice gives the parent the order of a real user's action:
  // CBN_DROPDOWN, CBN_SELCHANGE if the item differs, CBN_SELENDOK, then CBN_CLOSEUP. If the list
  // was already open, the first is not sent.
  if (combo) SendMessageA(list, CB_SHOWDROPDOWN, TRUE, 0);
  UserSelect(list, *st, index, combo);
  if (combo) SendMessageA(list, CB_SHOWDROPDOWN, FALSE, 0);
  return true;
}
}  // namespace plat::ui::detail
