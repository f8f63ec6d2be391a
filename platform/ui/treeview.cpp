// The tree view: items in a hierarchy, each with a text, two images (normal, selected), a
// state and the caller's data; one selected item (the caret). Expanded items show their
// children; the rows shown are painted one under the other, indented by depth, with a button
// ("+" / "-") before an item that has children. The parent hears of selection changes,
// expansion and deletion through WM_NOTIFY (TVN_*).
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

// Keeps the items of a tree view as linked records under a hidden root and answers the TVM_
// messages, mouse and keys through TreeViewProc. A handle given to callers is the record's
// address, so it is looked up in the set of live items before use. Input and messages end in a few
// operations, chiefly Insert, Select, Expand and DeleteItem, which change the records, ask for a
// repaint and, except for Insert, notify the parent. The parent may change the tree during a
// notification, so several of them check again afterwards. Painting, hit testing and keys all use
// the row list from Rows.
struct TreeItemRecord {
  TreeItemRecord* parent = nullptr;
  std::vector<TreeItemRecord*> children;
  std::string text;
  int image = 0;
  int selectedImage = 0;
  UINT state = 0;
  // The caller's word that children exist, used while the children list is empty, so that an item
  // can be opened before its children are inserted.
  int cChildren = 0;
  LPARAM data = 0;
};

namespace plat::ui::detail {
namespace {

// Row number and pixel position convert by this height alone: row 2 covers y 32 to 47.
constexpr int kRowHeight = 16;
constexpr int kIndent = 19;
constexpr int kImageWidth = 18;

struct TreeState {
  // Never shown and not in the live set, so it does not pass Valid. Its parent is null, which ends
  // the walks up the tree.
  TreeItemRecord root;
  // Owns the items and doubles as the test for a handle that is still good.
  std::set<const TreeItemRecord*> live;
  // Null when nothing is selected. Select keeps TVIS_SELECTED on this item.
  TreeItemRecord* caret = nullptr;
  // The image lists are the caller's; the destructor leaves them alone.
  HIMAGELIST normal = nullptr;
  HIMAGELIST stateImages = nullptr;
  bool focused = false;
  ~TreeState() {
    for (const TreeItemRecord* i : live) delete i;
  }
};

DWORD StyleOf(HWND w) { return static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE)); }

// Only the pointer's value is compared, so a handle to a deleted item gives null without being
// read.
TreeItemRecord* Valid(TreeState& st, HTREEITEM item) {
  return item && st.live.count(item) ? item : nullptr;
}

// Counts the steps up to the hidden root: a top-level item gives 0, its child 1, and the root
// itself -1.
int Depth(const TreeItemRecord* i) {
  int d = -1;
  for (; i && i->parent; i = i->parent) ++d;
  return d;
}

// Depth-first, every item, or only the rows shown (ancestors all expanded).
void Walk(const TreeItemRecord& node, bool shownOnly, std::vector<TreeItemRecord*>& out) {
  // An item comes before its children, which is the order from top to bottom on screen. Top-level
  // items are always included, as the root's own state is not looked at.
  for (TreeItemRecord* c : node.children) {
    out.push_back(c);
    if (!shownOnly || (c->state & TVIS_EXPANDED)) Walk(*c, shownOnly, out);
  }
}

// A fresh list on each call; its pointers are good only until items are deleted, so keep it no
// longer than needed.
std::vector<TreeItemRecord*> Rows(TreeState& st, bool shownOnly) {
  std::vector<TreeItemRecord*> out;
  Walk(st.root, shownOnly, out);
  return out;
}

// Writes only the fields the caller's mask asks for.
void FillItem(const TreeItemRecord& i, TVITEMA& out) {
  if ((out.mask & TVIF_TEXT) && out.pszText && out.cchTextMax > 0) {
    // Long text is cut to leave room for the end mark: with cchTextMax 5, "Folder" becomes "Fold".
    // The test for a positive size above keeps the subtraction from going below zero.
    const std::size_t n = std::min(i.text.size(), static_cast<std::size_t>(out.cchTextMax - 1));
    std::memcpy(out.pszText, i.text.data(), n);
    out.pszText[n] = '\0';
  }
  if (out.mask & TVIF_IMAGE) out.iImage = i.image;
  if (out.mask & TVIF_SELECTEDIMAGE) out.iSelectedImage = i.selectedImage;
  // A state mask of zero is taken as a request for all the bits.
  if (out.mask & TVIF_STATE) out.state = i.state & (out.stateMask ? out.stateMask : ~0u);
  if (out.mask & TVIF_PARAM) out.lParam = i.data;
  // Real children outrank the number the caller stored.
  if (out.mask & TVIF_CHILDREN) out.cChildren = i.children.empty() ? i.cChildren : 1;
}

// Changes only what the mask names. State bits outside stateMask survive, and TVIS_SELECTED is
// removed from both halves, so neither an insert nor TVM_SETITEMA can make a second item look
// selected.
void StoreItem(TreeItemRecord& i, const TVITEMA& in) {
  // The callback value is a marker and not the address of a text, so it must not be copied; the
  // old text stays.
  if ((in.mask & TVIF_TEXT) && in.pszText && in.pszText != LPSTR_TEXTCALLBACKA) i.text = in.pszText;
  if (in.mask & TVIF_IMAGE) i.image = in.iImage;
  if (in.mask & TVIF_SELECTEDIMAGE) i.selectedImage = in.iSelectedImage;
  // The selection belongs to the control: TVM_SELECTITEM moves it.
  if (in.mask & TVIF_STATE) i.state = (i.state & ~(in.stateMask & ~TVIS_SELECTED)) | (in.state & in.stateMask & ~TVIS_SELECTED);
  if (in.mask & TVIF_PARAM) i.data = in.lParam;
  if (in.mask & TVIF_CHILDREN) i.cChildren = in.cChildren;
}

// Fills one side of a notification. No item gives an all-zero record, which is how the parent sees
// "no selection"; the text is not passed along.
void Describe(const TreeItemRecord* i, TVITEMA& out) {
  out = TVITEMA{};
  if (!i) return;
  out.mask = TVIF_HANDLE | TVIF_PARAM | TVIF_STATE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  out.hItem = const_cast<TreeItemRecord*>(i);
  out.state = i->state;
  out.lParam = i->data;
  out.iImage = i->image;
  out.iSelectedImage = i->selectedImage;
}

HTREEITEM Insert(HWND w, TreeState& st, const TVINSERTSTRUCTA* in) {
  if (!in) return nullptr;
  // A null parent means the top level, like TVI_ROOT; any other handle must be live or the insert
  // fails.
  TreeItemRecord* parent = in->hParent == TVI_ROOT || !in->hParent ? &st.root : Valid(st, in->hParent);
  if (!parent) return nullptr;
  auto item = std::make_unique<TreeItemRecord>();
  item->parent = parent;
  StoreItem(*item, in->item);
  auto& kids = parent->children;
  auto at = kids.end();
  if (in->hInsertAfter == TVI_FIRST) {
    at = kids.begin();
  } else if (in->hInsertAfter == TVI_SORT) {
    // Goes before the first sibling with a greater text, so equal texts keep their order of
    // insertion. It relies on the siblings being sorted already: "b" among "a" and "c" lands at
    // position 1. The comparison is case-sensitive.
    at = std::find_if(kids.begin(), kids.end(), [&](const TreeItemRecord* k) { return k->text > item->text; });
  } else if (in->hInsertAfter != TVI_LAST && in->hInsertAfter) {
    // A sibling that is not found under this parent leaves the position at the end.
    auto after = std::find(kids.begin(), kids.end(), in->hInsertAfter);
    if (after != kids.end()) at = after + 1;
  }
  TreeItemRecord* raw = item.release();
  kids.insert(at, raw);
  st.live.insert(raw);
  InvalidateRect(w, nullptr, TRUE);
  return raw;
}

// The selection moves (TVN_SELCHANGING may refuse it); false when refused.
bool Select(HWND w, TreeState& st, TreeItemRecord* item, UINT action) {
  // Selecting the current item again succeeds without any notification.
  if (item == st.caret) return true;
  NMTREEVIEWA nm{};
  nm.action = action;
  Describe(st.caret, nm.itemOld);
  Describe(item, nm.itemNew);
  // Asked before anything changes, so a refusal leaves the old selection whole.
  if (NotifyParent(w, TVN_SELCHANGING, &nm.hdr)) return false;
  // The parent may have deleted the old item while handling TVN_SELCHANGING.
  if (st.caret && st.live.count(st.caret)) st.caret->state &= ~TVIS_SELECTED;
  st.caret = item;
  if (item) {
    item->state |= TVIS_SELECTED;
    // Opens every ancestor so that the selected row is shown. The bits are set directly, so no
    // expansion notifications go out.
    for (TreeItemRecord* p = item->parent; p && p != &st.root; p = p->parent) p->state |= TVIS_EXPANDED;
  }
  // Described again because the item has gained TVIS_SELECTED since the first notification;
  // itemOld keeps the state from before the move.
  Describe(st.caret, nm.itemNew);
  nm.itemNew.state = item ? item->state : 0;
  InvalidateRect(w, nullptr, TRUE);
  NotifyParent(w, TVN_SELCHANGED, &nm.hdr);
  return true;
}

bool Expand(HWND w, TreeState& st, TreeItemRecord* item, UINT code, UINT action) {
  // An item without children can still open if the caller announced some, which lets the parent
  // insert them during TVN_ITEMEXPANDING.
  if (!item || (item->children.empty() && item->cChildren == 0)) return false;
  const bool open = item->state & TVIS_EXPANDED;
  // Only the low two bits choose between collapse, expand and toggle; other flags in the code are
  // ignored.
  const UINT how = code & 0x3;
  const bool want = how == TVE_TOGGLE ? !open : how == TVE_EXPAND;
  if (how == 0) return false;
  // Already as wanted: success, and the parent is not told.
  if (want == open) return true;
  NMTREEVIEWA nm{};
  nm.action = want ? TVE_EXPAND : TVE_COLLAPSE;
  (void)action;
  Describe(item, nm.itemNew);
  if (NotifyParent(w, TVN_ITEMEXPANDING, &nm.hdr)) return false;
  // The parent may have deleted the item in its handler, and then it must not be touched.
  if (!st.live.count(item)) return false;
  // The "expanded once" bit stays set after a later collapse.
  if (want) item->state |= TVIS_EXPANDED | TVIS_EXPANDEDONCE;
  else item->state &= ~TVIS_EXPANDED;
  Describe(item, nm.itemNew);
  InvalidateRect(w, nullptr, TRUE);
  NotifyParent(w, TVN_ITEMEXPANDED, &nm.hdr);
  // A collapse hides the selection: it moves to the collapsed item.
  if (!want && st.caret) {
    // Looks for the collapsed item among the ancestors of the selection. Selecting it opens only
    // the items above it, so the collapse holds.
    for (TreeItemRecord* p = st.caret->parent; p && p != &st.root; p = p->parent)
      if (p == item) {
        Select(w, st, item, TVC_UNKNOWN);
        break;
      }
  }
  return true;
}

// Removes the item and its children, telling the parent of each one (children first).
void Delete(HWND w, TreeState& st, TreeItemRecord* item) {
  while (!item->children.empty()) Delete(w, st, item->children.back());
  // The root is part of TreeState and is only emptied, never freed.
  if (item == &st.root) return;
  NMTREEVIEWA nm{};
  Describe(item, nm.itemOld);
  // Sent while the item is still linked and live, so the parent can query it by handle and release
  // its own data. Unlinking and freeing must stay after this.
  NotifyParent(w, TVN_DELETEITEM, &nm.hdr);
  std::erase(item->parent->children, item);
  st.live.erase(item);
  if (st.caret == item) st.caret = nullptr;
  delete item;
}

LRESULT DeleteItem(HWND w, TreeState& st, HTREEITEM handle) {
  // Clearing the whole tree drops the selection without a selection notification; each item still
  // gets its TVN_DELETEITEM.
  if (handle == TVI_ROOT || !handle) {
    st.caret = nullptr;
    Delete(w, st, &st.root);
    InvalidateRect(w, nullptr, TRUE);
    return TRUE;
  }
  TreeItemRecord* item = Valid(st, handle);
  if (!item) return FALSE;
  // A selection inside what goes moves to a neighbour that stays.
  bool selectedInside = false;
  // Starts at the selected item itself, so deleting exactly that item counts as well.
  for (TreeItemRecord* p = st.caret; p; p = p->parent)
    if (p == item) selectedInside = true;
  if (selectedInside) {
    auto& sib = item->parent->children;
    auto it = std::find(sib.begin(), sib.end(), item);
    // Prefers the next sibling, then the previous one, then the parent, and no selection for a
    // lone top-level item. Of A, B and C, deleting C selects B.
    TreeItemRecord* next = it + 1 != sib.end() ? *(it + 1) : it != sib.begin() ? *(it - 1)
                                                 : item->parent != &st.root ? item->parent : nullptr;
    // Moved before the delete, so the notifications describe items that still exist. If the parent
    // refuses, Delete clears the caret when it reaches that item.
    Select(w, st, next, TVC_UNKNOWN);
    // A selection handler may have deleted the item already, and then the work is done.
    if (!st.live.count(item)) return TRUE;
  }
  Delete(w, st, item);
  InvalidateRect(w, nullptr, TRUE);
  return TRUE;
}

HTREEITEM Next(TreeState& st, HTREEITEM handle, UINT code) {
  TreeItemRecord* item = Valid(st, handle);
  // These codes need no starting item, so they are answered before the handle is checked.
  switch (code) {
    case TVGN_ROOT: return st.root.children.empty() ? nullptr : st.root.children.front();
    case TVGN_CARET: return st.caret;
    case TVGN_FIRSTVISIBLE: {
      auto rows = Rows(st, true);
      return rows.empty() ? nullptr : rows.front();
    }
    default: break;
  }
  if (!item && code == TVGN_CHILD && (handle == TVI_ROOT || !handle))
    return st.root.children.empty() ? nullptr : st.root.children.front();
  if (!item) return nullptr;
  switch (code) {
    case TVGN_CHILD: return item->children.empty() ? nullptr : item->children.front();
    // The hidden root is not handed out; a top-level item reports no parent.
    case TVGN_PARENT: return item->parent == &st.root ? nullptr : item->parent;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
      auto& sib = item->parent->children;
      auto it = std::find(sib.begin(), sib.end(), item);
      if (code == TVGN_NEXT) return it + 1 != sib.end() ? *(it + 1) : nullptr;
      return it != sib.begin() ? *(it - 1) : nullptr;
    }
    case TVGN_NEXTVISIBLE:
    case TVGN_PREVIOUSVISIBLE: {
      auto rows = Rows(st, true);
      auto it = std::find(rows.begin(), rows.end(), item);
      // An item under a collapsed ancestor has no row and therefore no visible neighbours.
      if (it == rows.end()) return nullptr;
      if (code == TVGN_NEXTVISIBLE) return it + 1 != rows.end() ? *(it + 1) : nullptr;
      return it != rows.begin() ? *(it - 1) : nullptr;
    }
    default: return nullptr;
  }
}

bool HasButton(const TreeItemRecord* i) { return !i->children.empty() || i->cChildren > 0; }

int Left(HWND w, const TreeItemRecord* i) {
  // Lines at the root move the whole tree one indent to the right to make room for top-level
  // buttons: an item at depth 1 starts at 38 instead of 19.
  const int rootShift = (StyleOf(w) & TVS_LINESATROOT) ? 1 : 0;
  return (Depth(i) + rootShift) * kIndent;
}

LRESULT Paint(HWND w, TreeState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT client{};
  GetClientRect(w, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  const DWORD style = StyleOf(w);
  const bool enabled = IsWindowEnabled(w);
  int y = 0;
  for (TreeItemRecord* i : Rows(st, true)) {
    // Rows below the client area are not drawn, and as y only grows, the loop can stop.
    if (y >= client.bottom) break;
    int x = Left(w, i);
    // Without lines at the root, a top-level item starts at x 0 and has no room for a button on
    // its left.
    if ((style & TVS_HASBUTTONS) && HasButton(i) && (Depth(i) > 0 || (style & TVS_LINESATROOT))) {
      // A square of 10 by 10 in the indent before the item: for x 19 it runs from 4 to 14, and
      // from y + 3 to y + 13.
      RECT b{x - kIndent + 4, y + 3, x - 5, y + kRowHeight - 3};
      FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      DrawTextA(dc, (i->state & TVIS_EXPANDED) ? "-" : "+", 1, &b, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    if (st.normal) {
      const bool sel = i == st.caret;
      ImageList_Draw(st.normal, sel ? i->selectedImage : i->image, dc, x, y, ILD_TRANSPARENT);
      x += kImageWidth;
    }
    RECT t{x, y, client.right, y + kRowHeight};
    // Without focus the selection shows only with TVS_SHOWSELALWAYS, and then in the button
    // colour.
    const bool highlight = i == st.caret && (st.focused || (style & TVS_SHOWSELALWAYS));
    if (highlight) {
      SIZE size{};
      GetTextExtentPoint32A(dc, i->text.c_str(), static_cast<int>(i->text.size()), &size);
      // The bar is 4 pixels wider than the text, which is shifted by 2 to leave the same margin on
      // both sides; it stops at the window's edge.
      RECT h{x, y, std::min<LONG>(client.right, x + size.cx + 4), y + kRowHeight};
      FillRect(dc, &h, GetSysColorBrush(st.focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE));
      t.left += 2;
    }
    // Grey for a disabled window comes before the highlight colour.
    SetTextColor(dc, GetSysColor(!enabled ? COLOR_GRAYTEXT : highlight && st.focused ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    DrawTextA(dc, i->text.c_str(), static_cast<int>(i->text.size()), &t, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    y += kRowHeight;
  }
  EndPaint(w, &ps);
  return 0;
}

TreeItemRecord* RowAt(TreeState& st, int y) {
  // Needed because division rounds towards zero: y -5 would otherwise count as row 0.
  if (y < 0) return nullptr;
  auto rows = Rows(st, true);
  const auto index = static_cast<std::size_t>(y / kRowHeight);
  return index < rows.size() ? rows[index] : nullptr;
}

void Click(HWND w, TreeState& st, LPARAM at, bool twice) {
  SetFocus(w);
  TreeItemRecord* item = RowAt(st, GET_Y_LPARAM(at));
  if (!item) return;
  const int x = GET_X_LPARAM(at);
  // The button zone is the full indent left of the item, wider than the drawn square: for an item
  // starting at 19 it is x 0 to 18. One click there toggles without selecting; a double click
  // anywhere on the row toggles and selects.
  if (twice || (x < Left(w, item) && x >= Left(w, item) - kIndent && HasButton(item))) {
    Expand(w, st, item, TVE_TOGGLE, TVC_BYMOUSE);
    if (!twice) return;
  }
  Select(w, st, item, TVC_BYMOUSE);
}

void Key(HWND w, TreeState& st, WPARAM key) {
  auto rows = Rows(st, true);
  if (rows.empty()) return;
  auto it = std::find(rows.begin(), rows.end(), st.caret);
  TreeItemRecord* item = it == rows.end() ? nullptr : *it;
  // With no selection among the rows, any key just selects the first row.
  if (!item) {
    Select(w, st, rows.front(), TVC_BYKEYBOARD);
    return;
  }
  switch (key) {
    case VK_DOWN: if (it + 1 != rows.end()) Select(w, st, *(it + 1), TVC_BYKEYBOARD); break;
    case VK_UP: if (it != rows.begin()) Select(w, st, *(it - 1), TVC_BYKEYBOARD); break;
    case VK_RIGHT:
      // The first press opens a closed item; the next one steps to its first child.
      if (!(item->state & TVIS_EXPANDED)) Expand(w, st, item, TVE_EXPAND, TVC_BYKEYBOARD);
      else if (!item->children.empty()) Select(w, st, item->children.front(), TVC_BYKEYBOARD);
      break;
    case VK_LEFT:
      // The reverse of the right key: close an open item, otherwise go up to the parent, stopping
      // at the top level.
      if (item->state & TVIS_EXPANDED) Expand(w, st, item, TVE_COLLAPSE, TVC_BYKEYBOARD);
      else if (item->parent != &st.root) Select(w, st, item->parent, TVC_BYKEYBOARD);
      break;
    default: break;
  }
}

LRESULT ItemRect(TreeState& st, HWND w, WPARAM textOnly, LPARAM lParam) {
  auto* rect = reinterpret_cast<RECT*>(lParam);
  if (!rect) return FALSE;
  // On entry the rectangle's memory holds the item's handle, so it must be read before the result
  // is written over it.
  TreeItemRecord* item = Valid(st, *reinterpret_cast<HTREEITEM*>(lParam));
  auto rows = Rows(st, true);
  auto it = std::find(rows.begin(), rows.end(), item);
  // An item hidden by a collapsed ancestor has no rectangle, and the caller's memory is left as it
  // was.
  if (!item || it == rows.end()) return FALSE;
  RECT client{};
  GetClientRect(w, &client);
  const int y = static_cast<int>(it - rows.begin()) * kRowHeight;
  *rect = RECT{textOnly ? Left(w, item) + (st.normal ? kImageWidth : 0) : 0, y, client.right, y + kRowHeight};
  return TRUE;
}

}  // namespace

// The index counts all items depth first, collapsed ones included; Select then opens the
// ancestors. False also means that the parent refused the selection.
bool ChooseTreeItem(HWND tree, int index) {
  auto st = ControlState<TreeState>(tree);
  if (!st) return false;
  auto all = Rows(*st, false);
  if (index < 0 || index >= static_cast<int>(all.size())) return false;
  SetFocus(tree);
  return Select(tree, *st, all[static_cast<std::size_t>(index)], TVC_BYMOUSE);
}

LRESULT TreeViewProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<TreeState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  switch (message) {
    case WM_PAINT: return Paint(w, *st);
    // Deletes the items while the window can still notify its parent, so the parent hears of each
    // one. The destructor of TreeState sends nothing.
    case WM_DESTROY: Delete(w, *st, &st->root); return 0;
    case WM_ENABLE: InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SETFOCUS: case WM_KILLFOCUS:
      st->focused = message == WM_SETFOCUS;
      NotifyFocus(w, st->focused);
      return 0;
    // Asks a dialog to pass the arrow keys on to the tree instead of using them to move between
    // controls.
    case WM_GETDLGCODE: return DLGC_WANTARROWS;
    case WM_LBUTTONDOWN: Click(w, *st, lParam, false); return 0;
    case WM_LBUTTONDBLCLK: Click(w, *st, lParam, true); return 0;
    case WM_KEYDOWN: Key(w, *st, wParam); return 0;
    case TVM_INSERTITEMA: return reinterpret_cast<LRESULT>(Insert(w, *st, reinterpret_cast<const TVINSERTSTRUCTA*>(lParam)));
    case TVM_DELETEITEM: return DeleteItem(w, *st, reinterpret_cast<HTREEITEM>(lParam));
    case TVM_EXPAND: return Expand(w, *st, Valid(*st, reinterpret_cast<HTREEITEM>(lParam)), static_cast<UINT>(wParam), TVC_UNKNOWN);
    case TVM_GETNEXTITEM: return reinterpret_cast<LRESULT>(Next(*st, reinterpret_cast<HTREEITEM>(lParam), static_cast<UINT>(wParam)));
    case TVM_SELECTITEM: {
      if (wParam != TVGN_CARET) return FALSE;
      HTREEITEM h = reinterpret_cast<HTREEITEM>(lParam);
      TreeItemRecord* item = Valid(*st, h);
      // A null handle clears the selection, but an unknown one fails and changes nothing.
      if (h && !item) return FALSE;
      return Select(w, *st, item, TVC_UNKNOWN);
    }
    case TVM_GETITEMA: {
      auto* out = reinterpret_cast<TVITEMA*>(lParam);
      TreeItemRecord* item = out ? Valid(*st, out->hItem) : nullptr;
      if (!item) return FALSE;
      FillItem(*item, *out);
      return TRUE;
    }
    case TVM_SETITEMA: {
      const auto* in = reinterpret_cast<const TVITEMA*>(lParam);
      TreeItemRecord* item = in ? Valid(*st, in->hItem) : nullptr;
      if (!item) return FALSE;
      StoreItem(*item, *in);
      InvalidateRect(w, nullptr, TRUE);
      return TRUE;
    }
    case TVM_GETCOUNT: return static_cast<LRESULT>(st->live.size());
    case TVM_GETINDENT: return kIndent;
    case TVM_SETIMAGELIST: {
      // The list previously set is returned, so its owner can dispose of it. Any kind other than
      // TVSIL_STATE means the normal images.
      HIMAGELIST& slot = wParam == TVSIL_STATE ? st->stateImages : st->normal;
      HIMAGELIST before = slot;
      slot = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(before);
    }
    case TVM_GETIMAGELIST: return reinterpret_cast<LRESULT>(wParam == TVSIL_STATE ? st->stateImages : st->normal);
    case TVM_ENSUREVISIBLE: {
      TreeItemRecord* item = Valid(*st, reinterpret_cast<HTREEITEM>(lParam));
      if (!item) return FALSE;
      // Goes through Expand and not the state bits, so the parent is asked and told about each
      // closed ancestor, innermost first.
      for (TreeItemRecord* p = item->parent; p && p != &st->root; p = p->parent) Expand(w, *st, p, TVE_EXPAND, TVC_UNKNOWN);
      return TRUE;
    }
    case TVM_GETITEMRECT: return ItemRect(*st, w, wParam, lParam);
    // The handle is in wParam and the code in lParam, the reverse of TVM_EXPAND.
    case kRemoteExpand: return Expand(w, *st, Valid(*st, reinterpret_cast<HTREEITEM>(wParam)), static_cast<UINT>(lParam), TVC_BYMOUSE);
    default: return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
