// The extended combo box: a drop list child that holds the items' texts and data, and beside
// it each item's images from the control's image list (the selected item's image is painted
// at the control's left).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"

namespace plat::ui::detail {
namespace {

// PlaceCombo starts the list at this x, and Paint draws the image at x 2 in the column that this
// leaves free.
constexpr int kImageRoom = 20;  // the image and a gap, left of the list

struct ItemImages {
  int image = 0;
  int selectedImage = 0;
  int overlay = 0;
  int indent = 0;
};

// Each entry of `items` belongs to the list entry with the same index in `combo`, which keeps the
// text and the data. Whatever adds or removes an entry in one must do so in the other, or images
// appear beside the wrong texts.
struct ComboExState {
  HWND combo = nullptr;
  HIMAGELIST images = nullptr;
  std::vector<ItemImages> items;
};

// A client width of 200 gives a list 180 wide at x 20; a control narrower than the image column
// gives width 0, not a negative one.
void PlaceCombo(HWND w, const ComboExState& st) {
  RECT r{};
  GetClientRect(w, &r);
  // The drop list's rectangle includes its list's height, as the template gives it.
  MoveWindow(st.combo, kImageRoom, 0, std::max<LONG>(0, r.right - kImageRoom), r.bottom, TRUE);
}

// Fields whose mask bit is clear keep their value: the zeros of a new record in Insert, the
// earlier images in Set.
void StoreImages(ItemImages& item, const COMBOBOXEXITEMA& in) {
  if (in.mask & CBEIF_IMAGE) item.image = in.iImage;
  if (in.mask & CBEIF_SELECTEDIMAGE) item.selectedImage = in.iSelectedImage;
  if (in.mask & CBEIF_OVERLAY) item.overlay = in.iOverlay;
  if (in.mask & CBEIF_INDENT) item.indent = in.iIndent;
}

LRESULT Insert(ComboExState& st, const COMBOBOXEXITEMA* in) {
  if (!in) return -1;
  const int count = static_cast<int>(st.items.size());
  // A negative position or one past the end appends: with 3 items, both -1 and 7 become 3, while 3
  // itself is already the end.
  const int at = in->iItem < 0 || in->iItem > count ? count : static_cast<int>(in->iItem);
  const char* text = (in->mask & CBEIF_TEXT) && in->pszText ? in->pszText : "";
  const LRESULT index = SendMessageA(st.combo, CB_INSERTSTRING, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text));
  // Leaving before `items` is touched keeps the two sides the same length when the list refuses
  // the string.
  if (index < 0) return -1;
  ItemImages item;
  StoreImages(item, *in);
  // The record goes where the list says it put the string, not where it was asked to.
  st.items.insert(st.items.begin() + index, item);
  if (in->mask & CBEIF_LPARAM) SendMessageA(st.combo, CB_SETITEMDATA, static_cast<WPARAM>(index), in->lParam);
  return index;
}

// Tells the parent that item `index` goes, with its data.
void NotifyDeleted(HWND w, const ComboExState& st, int index) {
  HWND parent = GetParent(w);
  if (!parent) return;
  NMCOMBOBOXEXA note{};
  note.hdr.hwndFrom = w;
  note.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(w));
  note.hdr.code = CBEN_DELETEITEM;
  note.ceItem.mask = CBEIF_LPARAM;
  note.ceItem.iItem = index;
  note.ceItem.lParam = SendMessageA(st.combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  SendMessageA(parent, WM_NOTIFY, note.hdr.idFrom, reinterpret_cast<LPARAM>(&note));
}

LRESULT Get(const ComboExState& st, COMBOBOXEXITEMA* out) {
  if (!out) return FALSE;
  // Item -1: the selection.
  const INT_PTR index = out->iItem < 0 ? SendMessageA(st.combo, CB_GETCURSEL, 0, 0) : out->iItem;
  if (index < 0 || index >= static_cast<INT_PTR>(st.items.size())) return FALSE;
  const ItemImages& item = st.items[static_cast<std::size_t>(index)];
  if ((out->mask & CBEIF_TEXT) && out->pszText && out->cchTextMax > 0) {
    const LRESULT len = SendMessageA(st.combo, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // A failed length query gives a negative number, taken as 0, so the buffer still has room for
    // the terminator.
    std::string text(static_cast<std::size_t>(std::max<LRESULT>(len, 0)) + 1, '\0');
    SendMessageA(st.combo, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    // The copy is cut to leave a byte for the terminator: with cchTextMax 5, a text of 6
    // characters yields its first 4 and a zero.
    const std::size_t n = std::min(std::strlen(text.c_str()), static_cast<std::size_t>(out->cchTextMax - 1));
    std::memcpy(out->pszText, text.data(), n);
    out->pszText[n] = '\0';
  }
  if (out->mask & CBEIF_IMAGE) out->iImage = item.image;
  if (out->mask & CBEIF_SELECTEDIMAGE) out->iSelectedImage = item.selectedImage;
  if (out->mask & CBEIF_OVERLAY) out->iOverlay = item.overlay;
  if (out->mask & CBEIF_INDENT) out->iIndent = item.indent;
  if (out->mask & CBEIF_LPARAM) out->lParam = SendMessageA(st.combo, CB_GETITEMDATA, static_cast<WPARAM>(index), 0);
  return TRUE;
}

// Unlike Get, this does not take -1 for the selection; a negative index is refused.
LRESULT Set(HWND w, ComboExState& st, const COMBOBOXEXITEMA* in) {
  if (!in || in->iItem < 0 || in->iItem >= static_cast<INT_PTR>(st.items.size())) return FALSE;
  const auto index = static_cast<WPARAM>(in->iItem);
  if ((in->mask & CBEIF_TEXT) && in->pszText) {
    // A new text in the same place, keeping data and selection.
    const LRESULT data = SendMessageA(st.combo, CB_GETITEMDATA, index, 0);
    const LRESULT sel = SendMessageA(st.combo, CB_GETCURSEL, 0, 0);
    // Replacing the text goes straight to the child, so no CBEN_DELETEITEM reaches the parent,
    // whose data stays in use. The data and selection were read first because the delete drops
    // them. `items` needs no change, as the string returns to the same index.
    SendMessageA(st.combo, CB_DELETESTRING, index, 0);
    SendMessageA(st.combo, CB_INSERTSTRING, index, reinterpret_cast<LPARAM>(in->pszText));
    SendMessageA(st.combo, CB_SETITEMDATA, index, data);
    if (sel >= 0) SendMessageA(st.combo, CB_SETCURSEL, static_cast<WPARAM>(sel), 0);
  }
  StoreImages(st.items[index], *in);
  // This follows the text step, so that a new lParam replaces the old data just restored there.
  if (in->mask & CBEIF_LPARAM) SendMessageA(st.combo, CB_SETITEMDATA, index, in->lParam);
  InvalidateRect(w, nullptr, TRUE);
  return TRUE;
}

LRESULT Paint(HWND w, const ComboExState& st) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(w, &ps);
  RECT r{};
  GetClientRect(w, &r);
  FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
  const LRESULT sel = SendMessageA(st.combo, CB_GETCURSEL, 0, 0);
  if (st.images && sel >= 0 && sel < static_cast<LRESULT>(st.items.size())) {
    const ItemImages& item = st.items[static_cast<std::size_t>(sel)];
    int cx = 0, cy = 0;
    ImageList_GetIconSize(st.images, &cx, &cy);
    // The client area includes the height of the dropped list, so the image is centred in at most
    // the top 24 pixels. A 16-pixel image in a control 300 high lands at y 4, where the full
    // height would give 142; one taller than the space starts at 0.
    ImageList_Draw(st.images, item.image, dc, 2, std::max(0, (std::min<int>(r.bottom, 24) - cy) / 2), ILD_TRANSPARENT);
  }
  EndPaint(w, &ps);
  return 0;
}

}  // namespace

LRESULT ComboBoxExProc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
  auto st = ControlState<ComboExState>(w);
  if (!st) return DefWindowProcA(w, message, wParam, lParam);
  switch (message) {
    case WM_CREATE: {
      const DWORD style = static_cast<DWORD>(GetWindowLongPtrA(w, GWL_STYLE));
      // The child takes over just the low two bits of the control's own style.
      st->combo = CreateWindowExA(0, "ComboBox", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | (style & 0x3),
                                  0, 0, 0, 0, w, nullptr, nullptr, nullptr);
      // Answering -1 to WM_CREATE makes the creation of the whole control fail.
      if (!st->combo) return -1;
      PlaceCombo(w, *st);
      return 0;
    }
    case WM_SIZE: if (st->combo) PlaceCombo(w, *st); return 0;
    case WM_PAINT: return Paint(w, *st);
    case WM_ENABLE: EnableWindow(st->combo, static_cast<BOOL>(wParam)); InvalidateRect(w, nullptr, TRUE); return 0;
    case WM_SETFOCUS: SetFocus(st->combo); return 0;
    case WM_SETFONT: case WM_GETTEXT: case WM_GETTEXTLENGTH:
      return SendMessageA(st->combo, message, wParam, lParam);
    case WM_COMMAND:
      // The list's notices reach the parent as the control's own.
      if (reinterpret_cast<HWND>(lParam) == st->combo) {
        // The image shown at the left depends on the selection, so a change made by the user needs
        // a repaint here.
        if (HIWORD(static_cast<DWORD>(wParam)) == CBN_SELCHANGE) InvalidateRect(w, nullptr, TRUE);
        // The parent gets the control's own id and handle in place of the child's, with the
        // notification code unchanged, and its answer is returned.
        if (HWND parent = GetParent(w))
          return SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(w)), HIWORD(static_cast<DWORD>(wParam))),
                              reinterpret_cast<LPARAM>(w));
      }
      return 0;
    case WM_CTLCOLOREDIT: case WM_CTLCOLORLISTBOX: case WM_CTLCOLORSTATIC:
      // The colour messages pass through with the child's handle still in lParam, so the parent
      // sees the inner list there and not this control.
      if (HWND parent = GetParent(w)) return SendMessageA(parent, message, wParam, lParam);
      return DefWindowProcA(w, message, wParam, lParam);
    case CBEM_INSERTITEMA: InvalidateRect(w, nullptr, TRUE); return Insert(*st, reinterpret_cast<const COMBOBOXEXITEMA*>(lParam));
    case CBEM_GETITEMA: return Get(*st, reinterpret_cast<COMBOBOXEXITEMA*>(lParam));
    case CBEM_SETITEMA: return Set(w, *st, reinterpret_cast<const COMBOBOXEXITEMA*>(lParam));
    case CBEM_SETIMAGELIST: {
      // The previous list goes back to the caller; the control does not destroy it.
      HIMAGELIST before = st->images;
      st->images = reinterpret_cast<HIMAGELIST>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return reinterpret_cast<LRESULT>(before);
    }
    case CBEM_GETIMAGELIST: return reinterpret_cast<LRESULT>(st->images);
    // Strings added or deleted directly through this handle bypass `items`; send such messages to
    // the control instead.
    case CBEM_GETCOMBOCONTROL: return reinterpret_cast<LRESULT>(st->combo);
    case CBEM_DELETEITEM: {
      // CBEM_DELETEITEM equals CB_DELETESTRING, so a plain combo delete arrives here too. The
      // notice must come before the delete, while the index still leads to the data.
      if (wParam < st->items.size()) NotifyDeleted(w, *st, static_cast<int>(wParam));
      const LRESULT left = SendMessageA(st->combo, CB_DELETESTRING, wParam, lParam);
      // A negative answer means that the list removed nothing, so the record stays as well.
      if (left >= 0 && wParam < st->items.size()) st->items.erase(st->items.begin() + static_cast<std::ptrdiff_t>(wParam));
      InvalidateRect(w, nullptr, TRUE);
      return left;
    }
    case CB_RESETCONTENT:
      // Nothing is removed until the loop ends, so each index still matches its entry when the
      // parent is told.
      for (std::size_t i = 0; i < st->items.size(); ++i) NotifyDeleted(w, *st, static_cast<int>(i));
      st->items.clear();
      InvalidateRect(w, nullptr, TRUE);
      return SendMessageA(st->combo, message, wParam, lParam);
    case CB_ADDSTRING: case CB_INSERTSTRING: {
      // Plain strings get item records too, with image 0.
      COMBOBOXEXITEMA item{};
      item.mask = CBEIF_TEXT;
      // The cast through int turns a wParam of -1 back into a negative index, which Insert takes
      // as the end.
      item.iItem = message == CB_ADDSTRING ? -1 : static_cast<INT_PTR>(static_cast<int>(wParam));
      item.pszText = reinterpret_cast<LPSTR>(lParam);
      InvalidateRect(w, nullptr, TRUE);
      return Insert(*st, &item);
    }
    // Setting the selection by message raises no CBN_SELCHANGE, so the repaint of the image is
    // requested here.
    case CB_SETCURSEL: case CB_SELECTSTRING: InvalidateRect(w, nullptr, TRUE); return SendMessageA(st->combo, message, wParam, lParam);
    default:
      // Other combo messages go to the child unchanged and leave `items` alone, so one that
      // changes the number or order of entries needs its own case above.
      if (message >= CB_GETEDITSEL && message <= CB_FINDSTRINGEXACT + 0x10) return SendMessageA(st->combo, message, wParam, lParam);
      return DefWindowProcA(w, message, wParam, lParam);
  }
}

}  // namespace plat::ui::detail
