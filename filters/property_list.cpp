// The list control of the encoder page: rows, the value column drawn from the items, and the
// editor that follows the selection.
#include <cstdio>

#include "filters/property_list.h"

namespace fenmoraif {

namespace {

constexpr int kImageWidth = 16;
constexpr int kImageGrowth = 4;
// Must match the subitem index Init gives the "Value" column: the callback text, the display
// requests and the coloring all test against it.
constexpr int kValueColumn = 1;

// SendMessage returns only after the list has handled the message, so callers may pass pointers to
// structures on their own stack.
LRESULT Send(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) {
  return SendMessageA(window, message, wParam, lParam);
}

}  // namespace

CPropertyList::~CPropertyList() {
  if (BoldFont) DeleteObject(reinterpret_cast<HGDIOBJ>(BoldFont));
}

// Keeps the `editor` pointer rather than a copy, so the controls structure must outlive its use
// here. A false return for a failed column leaves List and the images already set.
bool CPropertyList::Init(HWND list, HINSTANCE module, UINT bitmapId, const EditorControls* editor) {
  if (!list) return false;
  List = list;
  Editor = editor;
  CurrentItem_ = nullptr;
  HIMAGELIST images = ImageList_LoadImageA(module, MAKEINTRESOURCEA(bitmapId), kImageWidth, kImageGrowth,
                                           CLR_DEFAULT, IMAGE_BITMAP, LR_CREATEDIBSECTION);
  // The list hands back the image list it had before; destroying it here keeps a repeated Init
  // from leaking it.
  auto previous = reinterpret_cast<HIMAGELIST>(
      Send(List, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images)));
  if (previous) ImageList_Destroy(previous);

  RECT client{};
  GetClientRect(List, &client);
  const int width = client.right - client.left - GetSystemMetrics(SM_CXHSCROLL);
  // The second column takes the remainder, so rounding loses no pixel: a width of 301 gives 180
  // and 121.
  const int nameWidth = width * 3 / 5;
  LVCOLUMNA column{};
  column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
  column.fmt = LVCFMT_LEFT;
  char name[] = "Property";
  column.pszText = name;
  column.cx = nameWidth;
  column.iSubItem = 0;
  if (Send(List, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column)) < 0) return false;
  char value[] = "Value";
  column.pszText = value;
  column.cx = width - nameWidth;
  column.iSubItem = 1;
  if (Send(List, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column)) < 0) return false;

  if (BoldFont) DeleteObject(reinterpret_cast<HGDIOBJ>(BoldFont));
  BoldFont = nullptr;
  LOGFONTA font{};
  auto dialogFont = reinterpret_cast<HFONT>(Send(GetParent(List), WM_GETFONT));
  // GetObject returns the number of bytes it copied, so a partly filled LOGFONT is not used.
  // Without a dialog font BoldFont stays null and Init still succeeds.
  if (dialogFont && GetObjectA(dialogFont, sizeof font, &font) == sizeof font) {
    font.lfWeight = FW_BOLD;
    BoldFont = CreateFontIndirectA(&font);
  }
  return true;
}

// Appends a row and returns its index, or -1 on failure. The row stores only the item's address,
// so the item must outlive the row; a null item makes a row that has no value or editor.
int CPropertyList::InsertItem(int indent, int image, const char* text, CPropertyItem* item) {
  if (!List) return -1;
  LVITEMA row{};
  row.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_INDENT | LVIF_PARAM;
  row.iItem = static_cast<int>(Send(List, LVM_GETITEMCOUNT));
  row.pszText = const_cast<LPSTR>(text);
  row.iImage = image;
  row.iIndent = indent;
  row.lParam = reinterpret_cast<LPARAM>(item);
  const int at = static_cast<int>(Send(List, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&row)));
  if (at >= 0) {
    LVITEMA cell{};
    cell.iSubItem = kValueColumn;
    // The list stores no value text and asks for it with LVN_GETDISPINFO when it draws, so a
    // changed value needs only a redraw.
    cell.pszText = LPSTR_TEXTCALLBACKA;
    Send(List, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&cell));
  }
  return at;
}

// Finds the row by the item pointer kept in its lParam. Null is refused first, since it would
// match a row inserted without an item.
int CPropertyList::FindItem(const CPropertyItem* item) const {
  if (!List || !item) return -1;
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(item);
  // A start index of -1 searches from the first row.
  return static_cast<int>(Send(List, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

bool CPropertyList::RedrawItem(const CPropertyItem* item) const {
  const int row = FindItem(item);
  if (row < 0) return false;
  Send(List, LVM_REDRAWITEMS, static_cast<WPARAM>(row), static_cast<LPARAM>(row));
  return true;
}

// Selecting a row that was not selected makes the list send LVN_ITEMCHANGED, through which
// OnMessage refreshes the editor.
bool CPropertyList::SelectItem(const CPropertyItem* item) const {
  const int row = FindItem(item);
  if (row < 0) return false;
  LVITEMA state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  Send(List, LVM_SETITEMSTATE, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&state));
  return true;
}

// Null means either that there is no such row or that the row has no item.
CPropertyItem* CPropertyList::ItemOfRow(int row) const {
  if (!List || row < 0) return nullptr;
  LVITEMA query{};
  query.mask = LVIF_PARAM;
  query.iItem = row;
  if (!Send(List, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&query))) return nullptr;
  return reinterpret_cast<CPropertyItem*>(query.lParam);
}

CPropertyItem* CPropertyList::GetSelectedItem() const {
  if (!List) return nullptr;
  // With nothing selected the search returns -1, which ItemOfRow turns into null.
  return ItemOfRow(static_cast<int>(Send(List, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED)));
}

bool CPropertyList::UpdateEditor() {
  // Filling the editor sends its own change notifications: they are not edits.
  CurrentItem_ = nullptr;
  if (!Editor) return false;
  HWND window = nullptr;
  if (CPropertyItem* item = GetSelectedItem()) {
    window = item->FillEditor(*Editor);
    // CurrentItem_ is set only after FillEditor has returned, so OnMessage ignores the
    // notifications sent while filling. An item without an editor leaves it null, and all four
    // controls are hidden below.
    if (window) {
      CurrentItem_ = item;
      // A disabled item still shows its editor, but the control takes no input.
      EnableWindow(window, item->IsEnabled());
      char label[128];
      std::snprintf(label, sizeof label, "%s:", item->GetName());
      SetWindowTextA(Editor->Label, label);
    }
  }
  // The edit box and its spin control appear together, and never along with the combo box.
  const bool edit = window && window == Editor->Edit;
  ShowWindow(Editor->Edit, edit ? SW_SHOW : SW_HIDE);
  ShowWindow(Editor->Spin, edit ? SW_SHOW : SW_HIDE);
  ShowWindow(Editor->Combo, window && window == Editor->Combo ? SW_SHOW : SW_HIDE);
  ShowWindow(Editor->Label, CurrentItem_ ? SW_SHOW : SW_HIDE);
  return CurrentItem_ != nullptr;
}

// Having no current item counts as success. When the item refuses the editor's value the result is
// false and the row is not redrawn.
bool CPropertyList::ApplyEditor() {
  if (!CurrentItem_) return true;
  if (!CurrentItem_->ReadEditor(*Editor)) return false;
  RedrawItem(CurrentItem_);
  return true;
}

// The list asks in stages: the answer for the whole control requests a call per row, and the
// answer for a row requests one per cell, where the color is set.
LRESULT CPropertyList::OnCustomDraw(LPARAM lParam) const {
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(lParam);
  switch (draw->nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const auto* item = reinterpret_cast<const CPropertyItem*>(draw->nmcd.lItemlParam);
      if (!item) return CDRF_NEWFONT;
      // The name column keeps the list's default drawing.
      if (draw->iSubItem != kValueColumn) return CDRF_DODEFAULT;
      draw->clrText = item->GetTextColor();
      return CDRF_NEWFONT;
    }
    default:
      return CDRF_DODEFAULT;
  }
}

// Returning false lets the page go on handling the message, even where the list has acted on it.
bool CPropertyList::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  if (message == WM_NOTIFY && List) {
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    if (!header || header->hwndFrom != List) return false;
    switch (header->code) {
      case LVN_GETDISPINFOA: {
        auto* info = reinterpret_cast<NMLVDISPINFOA*>(lParam);
        const auto* item = reinterpret_cast<const CPropertyItem*>(info->item.lParam);
        // The text goes straight into the list's own buffer, bounded by cchTextMax. Rows without
        // an item are left unfilled.
        if ((info->item.mask & LVIF_TEXT) && info->item.iSubItem == kValueColumn && item && info->item.pszText)
          item->GetValueText(info->item.pszText, info->item.cchTextMax);
        *result = 0;
        return true;
      }
      case LVN_ITEMCHANGED: {
        const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
        // Reacts only when a row goes from unselected to selected; focus changes and the old row
        // losing its selection do not refill the editor.
        if ((change->uChanged & LVIF_STATE) && (change->uNewState & LVIS_SELECTED) &&
            !(change->uOldState & LVIS_SELECTED))
          UpdateEditor();
        return false;  // the page's own handling sees it too
      }
      case NM_CUSTOMDRAW:
        *result = OnCustomDraw(lParam);
        return true;
      default:
        return false;
    }
  }
  if (message == WM_DESTROY && List) {
    // The page's dialog goes before its controls: the images go with the list that showed them.
    auto images = reinterpret_cast<HIMAGELIST>(Send(List, LVM_SETIMAGELIST, LVSIL_SMALL, 0));
    if (images) ImageList_Destroy(images);
    // With List null, later calls to the row functions return early instead of messaging a
    // destroyed window.
    List = nullptr;
    CurrentItem_ = nullptr;
    return false;
  }
  // CurrentItem_ is null while UpdateEditor fills the controls, which keeps that filling from
  // being applied as an edit.
  if (message == WM_COMMAND && CurrentItem_ && Editor) {
    const WORD code = HIWORD(wParam);
    const HWND from = reinterpret_cast<HWND>(lParam);
    // Notification codes are specific to a control class, so each is accepted only from its own
    // control.
    if ((code == CBN_SELCHANGE && from == Editor->Combo) || (code == EN_CHANGE && from == Editor->Edit)) {
      ApplyEditor();
      *result = 0;
      return true;
    }
  }
  return false;
}

}  // namespace fenmoraif
