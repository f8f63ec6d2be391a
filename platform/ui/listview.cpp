// The list view, in its report form: columns with headings and widths, rows with a text per
// column (or a text the parent gives each time it is needed, LPSTR_TEXTCALLBACK), an image,
// an indent, a state (selected, focused) and the caller's data. State changes reach the parent
// as LVN_ITEMCHANGING / LVN_ITEMCHANGED; painting asks the parent at each stage that it wants
// to hear of (NM_CUSTOMDRAW: the whole list, each row, each cell), so that it can pick a row's
// or a cell's text colour or draw it itself.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// Keeps the columns and rows of a report list in memory, answers the LVM_ messages about them and
// paints them in rows of fixed height. ListViewProc looks up the window's ListViewState, answers
// short messages itself and passes the rest to helpers. Clicks, arrow keys and ChooseListViewRow
// meet in Choose; changes of row state go through SetState to ChangeOne, the one place that writes
// a row's state. The parent is called in the middle of many steps and may alter the list, so
// several helpers copy data before the call or check the index again after it. Changes invalidate
// the window, and Paint redraws from the state.
constexpr int kRowHeight = 16;
// Also the width of one indent step, so an indent of 2 moves the first cell 32 pixels to the
// right.
constexpr int kImageWidth = 16;
// Counts the terminating zero: a callback text is cut to 259 bytes.
constexpr int kTextMax = 260;

struct Column {
  std::string text;
  int width = 0;
  int fmt = LVCFMT_LEFT;
};

// When callback is set, text stays empty and TextOf asks the parent on every read.
struct Cell {
  std::string text;
  bool callback = false;
};

// The vector starts with one cell and LVM_DELETECOLUMN never removes cell 0, so cells[0] can be
// read without a size check. Cells for further columns appear only once a text is stored in them,
// so a row may have fewer cells than the list has columns.
struct Row {
  std::vector<Cell> cells{Cell{}};
  int image = 0;
  UINT state = 0;
  LPARAM data = 0;
  int indent = 0;
};

struct ListViewState {
  std::vector<Column> columns;
  std::vector<Row> rows;
  HIMAGELIST normal = nullptr;
  HIMAGELIST small = nullptr;
  HIMAGELIST stateImages = nullptr;
  // Whether the window itself has the keyboard focus. This is separate from LVIS_FOCUSED, which
  // marks a row and stays on it while the window is without focus.
  bool focused = false;
};

DWORD StyleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE)); }
bool ValidRow(const ListViewState& st, int i) { return i >= 0 && i < static_cast<int>(st.rows.size()); }

// Grows the row on demand: storing at sub 3 in a row of one cell makes four, with empty ones
// between. The caller must have ruled out a negative sub, and the reference lasts only until the
// row's cells are next resized.
Cell& CellOf(Row& r, int sub) {
  if (sub >= static_cast<int>(r.cells.size())) r.cells.resize(static_cast<std::size_t>(sub) + 1);
  return r.cells[static_cast<std::size_t>(sub)];
}

void StoreText(Cell& c, LPCSTR text) {
  // LPSTR_TEXTCALLBACKA is a marker value and not the address of a string, so it is compared as a
  // pointer and must never be read. A null text is stored as an empty one.
  c.callback = text == LPSTR_TEXTCALLBACKA;
  c.text = c.callback || !text ? "" : text;
}

// Cuts the text to fit and always ends it with a zero when there is room for one: "Name" into a
// size of 3 gives "Na". The cut counts bytes, and a null buffer or a size of zero or less leaves
// the output untouched.
void CopyOut(const std::string& text, LPSTR out, int size) {
  if (!out || size <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// A cell's text: its own, or the parent's answer for a callback text.
std::string TextOf(HWND w, ListViewState& st, int row, int sub) {
  Row& r = st.rows[static_cast<std::size_t>(row)];
  if (sub >= static_cast<int>(r.cells.size())) return {};
  // A copy, because the notification below runs the parent's code, which may change the rows.
  const Cell c = r.cells[static_cast<std::size_t>(sub)];
  if (!c.callback) return c.text;
  // Zeroed, so a parent that leaves the request unanswered yields an empty text.
  char buffer[kTextMax] = {};
  NMLVDISPINFOA nm{};
  nm.item.mask = LVIF_TEXT;
  nm.item.iItem = row;
  nm.item.iSubItem = sub;
  nm.item.lParam = r.data;
  nm.item.pszText = buffer;
  nm.item.cchTextMax = kTextMax;
  NotifyParent(w, LVN_GETDISPINFOA, &nm.hdr);
  if (!nm.item.pszText) return {};
  // The parent may point at a text of its own instead of filling the buffer.
  const char* text = nm.item.pszText;
  // The length is bounded because a text that the parent points at may be longer than the buffer;
  // the copy is taken at once, so the parent's storage need not last beyond this call.
  return std::string(text, strnlen(text, kTextMax - 1));
}

// An index that is not a row, such as the -1 used for the whole list, leaves lParam at zero.
NMLISTVIEW Notice(const ListViewState& st, int row) {
  NMLISTVIEW nm{};
  nm.iItem = row;
  nm.iSubItem = 0;
  if (ValidRow(st, row)) nm.lParam = st.rows[static_cast<std::size_t>(row)].data;
  return nm;
}

// A row's state becomes (old & ~mask) | (state & mask), with the parent told before and after;
// false when the parent refused or nothing changed.
bool ChangeOne(HWND w, ListViewState& st, int row, UINT state, UINT mask) {
  const UINT old = st.rows[static_cast<std::size_t>(row)].state;
  // Bits outside the mask survive. With a row both focused (1) and selected (2), state 0 and mask
  // 2 give (3 & ~2) | 0 = 1: still focused, no longer selected.
  const UINT next = (old & ~mask) | (state & mask);
  if (next == old) return false;
  NMLISTVIEW nm = Notice(st, row);
  nm.uChanged = LVIF_STATE;
  nm.uOldState = old;
  nm.uNewState = next;
  // A non-zero answer is a refusal, and the row keeps its old state.
  if (NotifyParent(w, LVN_ITEMCHANGING, &nm.hdr)) return false;
  // The parent may have deleted rows or the control's state may be gone after the call, so both
  // are looked up afresh before writing.
  auto now = ControlState<ListViewState>(w);
  if (!now || !ValidRow(*now, row)) return false;
  now->rows[static_cast<std::size_t>(row)].state = next;
  InvalidateRect(w, nullptr, TRUE);
  // Sent after the new state is stored, so a parent that queries the row from its handler reads
  // the new value.
  NotifyParent(w, LVN_ITEMCHANGED, &nm.hdr);
  return true;
}

// Selection and focus are single where the list says so: a row that gains them takes them
// from the others first.
BOOL SetState(HWND w, ListViewState& st, int row, UINT state, UINT mask) {
  // Index -1 applies the change to every row. The size is read again on each pass because a
  // handler may remove rows on the way.
  if (row == -1) {
    for (int i = 0; i < static_cast<int>(st.rows.size()); ++i) ChangeOne(w, st, i, state, mask);
    return TRUE;
  }
  if (!ValidRow(st, row)) return FALSE;
  const bool single = StyleOf(w) & LVS_SINGLESEL;
  // Collects the bits that other rows must give up. Focus is exclusive in every list, selection
  // only under LVS_SINGLESEL, and only bits being switched on count: clearing a row's selection
  // takes nothing from the others.
  UINT take = 0;
  if ((mask & state & LVIS_SELECTED) && single) take |= LVIS_SELECTED;
  if (mask & state & LVIS_FOCUSED) take |= LVIS_FOCUSED;
  if (take)
    for (int i = 0; i < static_cast<int>(st.rows.size()); ++i)
      if (i != row && (st.rows[static_cast<std::size_t>(i)].state & take)) ChangeOne(w, st, i, 0, take);
  // The notices sent for the other rows may have led the parent to delete this one.
  if (!ValidRow(st, row)) return FALSE;
  ChangeOne(w, st, row, state, mask);
  return TRUE;
}

// Adds a row, not a cell, so a non-zero iSubItem is refused with -1. An index below zero or past
// the end appends.
LRESULT InsertRow(HWND w, ListViewState& st, const LVITEMA* in) {
  if (!in || in->iSubItem != 0) return -1;
  const int count = static_cast<int>(st.rows.size());
  int at = in->iItem < 0 || in->iItem > count ? count : in->iItem;
  // A sorted list ignores the requested index and walks past each text that is less or equal, so
  // equal texts keep their order of insertion: "b" added to "a", "b", "c" lands at 2. A callback
  // text cannot be compared here and keeps the requested place.
  if ((StyleOf(w) & LVS_SORTASCENDING) && (in->mask & LVIF_TEXT) && in->pszText && in->pszText != LPSTR_TEXTCALLBACKA) {
    at = 0;
    while (at < count && st.rows[static_cast<std::size_t>(at)].cells[0].text <= in->pszText) ++at;
  }
  Row r;
  if (in->mask & LVIF_TEXT) StoreText(r.cells[0], in->pszText);
  if (in->mask & LVIF_IMAGE) r.image = in->iImage;
  if (in->mask & LVIF_PARAM) r.data = in->lParam;
  if (in->mask & LVIF_INDENT) r.indent = in->iIndent;
  // Held back from the new row and applied through SetState after the insertion, so that the
  // parent gets its change notices and the single-selection rule holds for new rows too.
  const UINT state = (in->mask & LVIF_STATE) ? in->state & in->stateMask : 0;
  st.rows.insert(st.rows.begin() + at, r);
  NMLISTVIEW nm = Notice(st, at);
  NotifyParent(w, LVN_INSERTITEM, &nm.hdr);
  if (state) SetState(w, st, at, state, state);
  InvalidateRect(w, nullptr, TRUE);
  return at;
}

LRESULT SetItem(HWND w, ListViewState& st, const LVITEMA* in) {
  if (!in || !ValidRow(st, in->iItem) || in->iSubItem < 0) return FALSE;
  Row& r = st.rows[static_cast<std::size_t>(in->iItem)];
  if (in->mask & LVIF_TEXT) StoreText(CellOf(r, in->iSubItem), in->pszText);
  // Image, data, indent and state belong to the row as a whole, so they are taken only with
  // subitem 0; another subitem can change just its text.
  if (in->iSubItem == 0) {
    if (in->mask & LVIF_IMAGE) r.image = in->iImage;
    if (in->mask & LVIF_PARAM) r.data = in->lParam;
    if (in->mask & LVIF_INDENT) r.indent = in->iIndent;
  }
  InvalidateRect(w, nullptr, TRUE);
  // Comes last because it calls the parent, which may change the rows and leave the reference r
  // pointing at nothing valid.
  if ((in->mask & LVIF_STATE) && in->iSubItem == 0) SetState(w, st, in->iItem, in->state, in->stateMask);
  return TRUE;
}

LRESULT GetItem(HWND w, ListViewState& st, LVITEMA* out) {
  if (!out || !ValidRow(st, out->iItem) || out->iSubItem < 0) return FALSE;
  const Row r = st.rows[static_cast<std::size_t>(out->iItem)];
  if (out->mask & LVIF_TEXT) {
    const bool callback = out->iSubItem < static_cast<int>(r.cells.size()) && r.cells[static_cast<std::size_t>(out->iSubItem)].callback;
    // A callback text is reported as such, as the list keeps no text for it.
    if (callback) out->pszText = LPSTR_TEXTCALLBACKA;
    else CopyOut(TextOf(w, st, out->iItem, out->iSubItem), out->pszText, out->cchTextMax);
  }
  if (out->mask & LVIF_IMAGE) out->iImage = r.image;
  if (out->mask & LVIF_PARAM) out->lParam = r.data;
  if (out->mask & LVIF_INDENT) out->iIndent = r.indent;
  // The caller sets stateMask beforehand to name the bits it wants; the others come back as zero.
  if (out->mask & LVIF_STATE) out->state = r.state & out->stateMask;
  return TRUE;
}

LRESULT DeleteRow(HWND w, ListViewState& st, int row) {
  if (!ValidRow(st, row)) return FALSE;
  NMLISTVIEW nm = Notice(st, row);
  // Told before the row goes, so the parent can still read it and release what its lParam refers
  // to.
  NotifyParent(w, LVN_DELETEITEM, &nm.hdr);
  auto now = ControlState<ListViewState>(w);
  // The index is checked against the current rows, as the handler may have removed some itself.
  if (now && ValidRow(*now, row)) now->rows.erase(now->rows.begin() + row);
  InvalidateRect(w, nullptr, TRUE);
  return TRUE;
}

// The search begins after start, so -1 includes row 0. With both flags a row must be selected and
// focused; with neither, the next row is returned whatever its state.
LRESULT NextRow(const ListViewState& st, int start, UINT flags) {
  for (int i = start + 1; i < static_cast<int>(st.rows.size()); ++i) {
    const UINT s = st.rows[static_cast<std::size_t>(i)].state;
    if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
    if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
    return i;
  }
  return -1;
}

// Like NextRow it begins after start. A row matches on either its data or its text when both flags
// are given. The text must be equal in full, including case, and a callback text costs a call to
// the parent for each row tried.
LRESULT Find(HWND w, ListViewState& st, int start, const LVFINDINFOA* find) {
  if (!find) return -1;
  for (int i = start + 1; i < static_cast<int>(st.rows.size()); ++i) {
    if ((find->flags & LVFI_PARAM) && st.rows[static_cast<std::size_t>(i)].data == find->lParam) return i;
    if ((find->flags & LVFI_STRING) && find->psz && TextOf(w, st, i, 0) == find->psz) return i;
  }
  return -1;
}

int HeaderHeight(HWND w) { return (StyleOf(w) & LVS_NOCOLUMNHEADER) ? 0 : kRowHeight; }

LRESULT ItemRect(HWND w, const ListViewState& st, int row, RECT* rect) {
  if (!rect || !ValidRow(st, row)) return FALSE;
  // The caller passes the wanted part in rect->left, so it must be read before the rectangle is
  // overwritten.
  const int code = rect->left;
  int width = 0;
  for (const Column& c : st.columns) width += c.width;
  const int top = HeaderHeight(w) + row * kRowHeight;
  const Row& r = st.rows[static_cast<std::size_t>(row)];
  // The border between icon part and label part: an indent of 1 with small images gives 16 + 16 =
  // 32, so LVIR_ICON spans 0 to 32 and LVIR_LABEL goes from 32 to the end of the columns.
  const int textLeft = r.indent * kImageWidth + (st.small ? kImageWidth : 0);
  *rect = RECT{code == LVIR_LABEL ? textLeft : 0, top,
               code == LVIR_ICON ? textLeft : width, top + kRowHeight};
  return TRUE;
}

// The stages of a paint the parent asked for: the list, each row, each cell.
struct CustomDraw {
  HWND w;
  HDC dc;
  // The parent's answer for the whole list. Paint stores it, and PaintRow reads it to learn
  // whether rows are to be announced at all.
  LRESULT list = CDRF_DODEFAULT;
  // The colours go in as defaults and come back as the parent left them, so one stage hands its
  // choice to the next. stateOut returns the item state in the same way, for the caller that wants
  // to honour a change to it.
  LRESULT Ask(DWORD stage, int row, int sub, UINT itemState, LPARAM data, const RECT& rc, COLORREF& text,
              COLORREF& back, UINT* stateOut = nullptr) const {
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = dc;
    cd.nmcd.rc = rc;
    cd.nmcd.dwItemSpec = static_cast<DWORD_PTR>(row);
    cd.nmcd.uItemState = itemState;
    cd.nmcd.lItemlParam = data;
    cd.clrText = text;
    cd.clrTextBk = back;
    cd.iSubItem = sub;
    const LRESULT r = NotifyParent(w, NM_CUSTOMDRAW, &cd.nmcd.hdr);
    text = cd.clrText;
    back = cd.clrTextBk;
    if (stateOut) *stateOut = cd.nmcd.uItemState;
    return r;
  }
};

void PaintRow(HWND w, ListViewState& st, const CustomDraw& cd, int row, int y, const RECT& client) {
  // A copy, since the parent is asked several times below and may change the rows.
  const Row r = st.rows[static_cast<std::size_t>(row)];
  UINT itemState = 0;
  if (r.state & LVIS_SELECTED) itemState |= CDIS_SELECTED;
  if ((r.state & LVIS_FOCUSED) && st.focused) itemState |= CDIS_FOCUS;
  const bool enabled = IsWindowEnabled(w);
  COLORREF text = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT), back = GetSysColor(COLOR_WINDOW);
  RECT rowRect{0, y, client.right, y + kRowHeight};
  LRESULT rowAnswer = CDRF_DODEFAULT;
  if (cd.list & CDRF_NOTIFYITEMDRAW) {
    // The parent may alter itemState here: clearing CDIS_SELECTED suppresses the highlight, and
    // clearing CDIS_FOCUS the focus rectangle.
    rowAnswer = cd.Ask(CDDS_ITEMPREPAINT, row, 0, itemState, r.data, rowRect, text, back, &itemState);
    if (rowAnswer & CDRF_SKIPDEFAULT) return;
  }
  // Uses the state the parent returned, not the row's own. Without the keyboard focus a selection
  // shows only under LVS_SHOWSELALWAYS.
  const bool highlight = (itemState & CDIS_SELECTED) && (st.focused || (StyleOf(w) & LVS_SHOWSELALWAYS));
  int x = 0;
  // A list without columns still paints the first cell, across the full client width.
  const std::size_t columns = std::max<std::size_t>(st.columns.size(), 1);
  for (std::size_t c = 0; c < columns; ++c) {
    const int width = c < st.columns.size() ? st.columns[c].width : client.right;
    RECT cell{x, y, x + width, y + kRowHeight};
    // Moved on before the parent is asked, so a cell that it draws itself still takes up its
    // width.
    x += width;
    // Each cell starts from the row's colours, so a colour chosen for one cell does not carry over
    // to the next.
    COLORREF cellText = text, cellBack = back;
    LRESULT cellAnswer = CDRF_DODEFAULT;
    if (rowAnswer & CDRF_NOTIFYSUBITEMDRAW) {
      cellAnswer = cd.Ask(CDDS_ITEMPREPAINT | CDDS_SUBITEM, row, static_cast<int>(c), itemState, r.data, cell, cellText, cellBack);
      if (cellAnswer & CDRF_SKIPDEFAULT) continue;
    }
    if (highlight) {
      FillRect(cd.dc, &cell, GetSysColorBrush(st.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      // In a focused list the highlight's text colour replaces the parent's choice; on the grey
      // highlight of an unfocused list that choice stands.
      if (st.focused) cellText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    }
    RECT t = cell;
    t.left += 2;
    if (c == 0) {
      t.left += r.indent * kImageWidth;
      if (st.small) {
        ImageList_Draw(st.small, r.image, cd.dc, t.left, y, ILD_TRANSPARENT);
        t.left += kImageWidth + 2;
      }
    }
    SetTextColor(cd.dc, cellText);
    const std::string s = TextOf(w, st, row, static_cast<int>(c));
    const int fmt = c < st.columns.size() ? st.columns[c].fmt : LVCFMT_LEFT;
    const UINT align = fmt == LVCFMT_RIGHT ? DT_RIGHT : fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    DrawTextA(cd.dc, s.c_str(), static_cast<int>(s.size()), &t, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    if (cellAnswer & CDRF_NOTIFYPOSTPAINT)
      cd.Ask(CDDS_ITEMPOSTPAINT | CDDS_SUBITEM, row, static_cast<int>(c), itemState, r.data, cell, cellText, cellBack);
  }
  if (itemState & CDIS_FOCUS) DrawFocusRect(cd.dc, &rowRect);
  if (rowAnswer & CDRF_NOTIFYPOSTPAINT) cd.Ask(CDDS_ITEMPOSTPAINT, row, 0, itemState, r.data, rowRect, text, back);
}

LRESULT Paint(HWND w, ListViewState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT client{};
  GetClientRect(w, &client);
  // Clears everything before the first question to the parent, so whatever it draws during the
  // prepaint stage is not wiped out afterwards.
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  // Keeps text from painting a background box over the highlight.
  SetBkMode(dc, TRANSPARENT);
  CustomDraw cd{w, dc};
  COLORREF text = GetSysColor(COLOR_WINDOWTEXT), back = GetSysColor(COLOR_WINDOW);
  // Asked once per paint; the bits of this answer decide whether the default drawing, the row
  // stages and the final stage take place.
  cd.list = cd.Ask(CDDS_PREPAINT, 0, 0, 0, 0, client, text, back);
  if (!(cd.list & CDRF_SKIPDEFAULT)) {
    int y = 0;
    if (const int h = HeaderHeight(w)) {
      int x = 0;
      SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
      for (const Column& c : st.columns) {
        RECT r{x, 0, x + c.width, h};
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(dc, &r, EDGE_RAISED, BF_RECT);
        RECT t = r;
        t.left += 4;
        DrawTextA(dc, c.text.c_str(), static_cast<int>(c.text.size()), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
        x += c.width;
      }
      y = h;
    }
    // Stops at the first row that would start below the client area, so callback texts are not
    // requested for rows further down.
    for (int row = 0; row < static_cast<int>(st.rows.size()) && y < client.bottom; ++row, y += kRowHeight)
      PaintRow(w, st, cd, row, y, client);
  }
  if (cd.list & CDRF_NOTIFYPOSTPAINT) cd.Ask(CDDS_POSTPAINT, 0, 0, 0, 0, client, text, back);
  EndPaint(w, &ps);
  return 0;
}

// A user's choice of a row: it alone is selected and focused.
bool Choose(HWND w, ListViewState& st, int row) {
  if (!ValidRow(st, row)) return false;
  SetFocus(w);
  // A multiple-selection list is cleared here because SetState takes the selection from other rows
  // only under LVS_SINGLESEL. Focus moves in SetState for both kinds.
  if (!(StyleOf(w) & LVS_SINGLESEL))
    for (int i = 0; i < static_cast<int>(st.rows.size()); ++i)
      if (i != row) ChangeOne(w, st, i, 0, LVIS_SELECTED);
  SetState(w, st, row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  return true;
}

void Click(HWND w, ListViewState& st, LPARAM at, UINT code) {
  SetFocus(w);
  const int y = GET_Y_LPARAM(at) - HeaderHeight(w);
  // With a header, a click at y 40 gives 24 / 16 = row 1. Negative values need their own test
  // because division rounds towards zero: y 10 gives -6 / 16 = 0, which would choose row 0 from a
  // click on the header.
  const int row = y < 0 ? -1 : y / kRowHeight;
  // Only the single click chooses; in a double click the first press has already done so. The
  // parent is notified even when no row was hit.
  if (code == NM_CLICK) Choose(w, st, row);
  NMHDR nm{};
  NotifyParent(w, code, &nm);
}

void Key(HWND w, ListViewState& st, WPARAM key) {
  if (st.rows.empty() || (key != VK_UP && key != VK_DOWN)) return;
  // Moves from the focused row, or else the first selected one; with neither, row 0 is chosen. At
  // both ends the clamp keeps the position in the list.
  int at = static_cast<int>(NextRow(st, -1, LVNI_FOCUSED));
  if (at < 0) at = static_cast<int>(NextRow(st, -1, LVNI_SELECTED));
  const int next = at < 0 ? 0 : std::clamp(at + (key == VK_DOWN ? 1 : -1), 0, static_cast<int>(st.rows.size()) - 1);
  Choose(w, st, next);
}

}  // namespace

// Takes the same path as a click, notices and keyboard focus included, but sends no NM_CLICK. It
// returns false for an index that is not a row.
bool ChooseListViewRow(HWND list, int index) {
  auto st = ControlState<ListViewState>(list);
  return st && Choose(list, *st, index);
}

LRESULT ListViewProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ListViewState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  // Read as signed, because several messages pass -1 to mean "from the start" or "every row".
  const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case WM_PAINT: return Paint(w, *st);
    case WM_DESTROY:
      while (!st->rows.empty()) DeleteRow(w, *st, static_cast<int>(st->rows.size()) - 1);
      return 0;
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SETFOCUS: case WM_KILLFOCUS:
      st->focused = message == WM_SETFOCUS;
      NotifyFocus(w, st->focused);
      return 0;
    // Without this a dialog would use the arrow keys to move between controls, and Key would not
    // see them.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: Click(w, *st, lParam, NM_CLICK); return 0;
    case WM_LBUTTONDBLCLK: Click(w, *st, lParam, NM_DBLCLK); return 0;
    case WM_KEYDOWN: Key(w, *st, wParam); return 0;
    case LVM_INSERTCOLUMNA: {
      const auto* in = reinterpret_cast<const LVCOLUMNA*>(lParam);
      if (!in || index < 0) return -1;
      Column c;
      if ((in->mask & LVCF_TEXT) && in->pszText) c.text = in->pszText;
      if (in->mask & LVCF_WIDTH) c.width = std::max(0, in->cx);
      // Keeps only the alignment bits, since PaintRow compares the value with the LVCFMT_
      // constants by equality.
      if (in->mask & LVCF_FMT) c.fmt = in->fmt & 0x3;
      const int at = std::min(index, static_cast<int>(st->columns.size()));
      st->columns.insert(st->columns.begin() + at, c);
      InvalidateRect(w, nullptr, TRUE);
      return at;
    }
    case LVM_DELETECOLUMN:
      if (index < 0 || index >= static_cast<int>(st->columns.size())) return FALSE;
      st->columns.erase(st->columns.begin() + index);
      // Removes the matching cell so that later texts stay under their own columns. Cell 0 is
      // kept, as every row must have one.
      for (Row& r : st->rows)
        if (index < static_cast<int>(r.cells.size()) && index > 0) r.cells.erase(r.cells.begin() + index);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_GETCOLUMNA: case LVM_SETCOLUMNA: {
      auto* io = reinterpret_cast<LVCOLUMNA*>(lParam);
      if (!io || index < 0 || index >= static_cast<int>(st->columns.size())) return FALSE;
      Column& c = st->columns[static_cast<std::size_t>(index)];
      if (message == LVM_SETCOLUMNA) {
        if ((io->mask & LVCF_TEXT) && io->pszText) c.text = io->pszText;
        if (io->mask & LVCF_WIDTH) c.width = std::max(0, io->cx);
        if (io->mask & LVCF_FMT) c.fmt = io->fmt & 0x3;
        InvalidateRect(w, nullptr, TRUE);
      } else {
        if (io->mask & LVCF_TEXT) CopyOut(c.text, io->pszText, io->cchTextMax);
        if (io->mask & LVCF_WIDTH) io->cx = c.width;
        if (io->mask & LVCF_FMT) io->fmt = c.fmt;
        if (io->mask & LVCF_SUBITEM) io->iSubItem = index;
      }
      return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
      return index >= 0 && index < static_cast<int>(st->columns.size()) ? st->columns[static_cast<std::size_t>(index)].width : 0;
    case LVM_SETCOLUMNWIDTH:
      if (index < 0 || index >= static_cast<int>(st->columns.size())) return FALSE;
      // The low word is taken as signed, so 0xFFFF is read as -1 and held to 0 instead of becoming
      // a width of 65535.
      st->columns[static_cast<std::size_t>(index)].width = std::max<int>(0, static_cast<short>(LOWORD(static_cast<DWORD>(lParam))));
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    case LVM_INSERTITEMA: return InsertRow(w, *st, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_SETITEMA: return SetItem(w, *st, reinterpret_cast<const LVITEMA*>(lParam));
    case LVM_GETITEMA: return GetItem(w, *st, reinterpret_cast<LVITEMA*>(lParam));
    case LVM_SETITEMTEXTA: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      if (!in || !ValidRow(*st, index) || in->iSubItem < 0) return FALSE;
      StoreText(CellOf(st->rows[static_cast<std::size_t>(index)], in->iSubItem), in->pszText);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETITEMTEXTA: {
      auto* io = reinterpret_cast<LVITEMA*>(lParam);
      if (!io || !ValidRow(*st, index) || io->iSubItem < 0) return 0;
      // Unlike LVM_GETITEMA, this message resolves a callback text by asking the parent.
      const std::string text = TextOf(w, *st, index, io->iSubItem);
      CopyOut(text, io->pszText, io->cchTextMax);
      // The length as copied, without the terminating zero: a text of 10 bytes into a buffer of 5
      // returns 4.
      return io->cchTextMax > 0 ? static_cast<LRESULT>(std::min<std::size_t>(text.size(), static_cast<std::size_t>(io->cchTextMax - 1))) : 0;
    }
    case LVM_GETITEMCOUNT: return static_cast<LRESULT>(st->rows.size());
    case LVM_DELETEITEM: return DeleteRow(w, *st, index);
    case LVM_DELETEALLITEMS: {
      NMLISTVIEW nm = Notice(*st, -1);
      // A non-zero answer: no LVN_DELETEITEM for each row.
      const bool quiet = NotifyParent(w, LVN_DELETEALLITEMS, &nm.hdr) != 0;
      if (quiet) st->rows.clear();
      while (!st->rows.empty()) DeleteRow(w, *st, static_cast<int>(st->rows.size()) - 1);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case LVM_GETNEXTITEM: return NextRow(*st, index, LOWORD(static_cast<DWORD>(lParam)));
    case LVM_FINDITEMA: return Find(w, *st, index, reinterpret_cast<const LVFINDINFOA*>(lParam));
    case LVM_REDRAWITEMS: case LVM_UPDATE: InvalidateRect(w, nullptr, TRUE); return TRUE;
    case LVM_ENSUREVISIBLE: return ValidRow(*st, index);
    case LVM_SETITEMSTATE: {
      const auto* in = reinterpret_cast<const LVITEMA*>(lParam);
      return in ? SetState(w, *st, index, in->state, in->stateMask) : FALSE;
    }
    case LVM_GETITEMSTATE:
      return ValidRow(*st, index) ? st->rows[static_cast<std::size_t>(index)].state & static_cast<UINT>(lParam) : 0;
    case LVM_GETSELECTEDCOUNT:
      return std::count_if(st->rows.begin(), st->rows.end(), [](const Row& r) { return (r.state & LVIS_SELECTED) != 0; });
    case LVM_GETITEMRECT: return ItemRect(w, *st, index, reinterpret_cast<RECT*>(lParam));
    case LVM_SETIMAGELIST: {
      HIMAGELIST& slot = wParam == LVSIL_SMALL ? st->small : wParam == LVSIL_STATE ? st->stateImages : st->normal;
      HIMAGELIST before = slot;
      // Only the handle is exchanged. The list does not destroy the old one but returns it to the
      // caller.
      slot = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(before);
    }
    case LVM_GETIMAGELIST:
      return reinterpret_cast<LRESULT>(wParam == LVSIL_SMALL ? st->small : wParam == LVSIL_STATE ? st->stateImages : st->normal);
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
