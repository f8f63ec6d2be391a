// The class library's wrappers of the common controls: CImageList, CStatusBarCtrl,
// CProgressCtrl, CComboBoxEx, CTreeCtrl, CListCtrl, CSpinButtonCtrl and CTabCtrl.
#pragma once
#include <string>

#include "platform/ui/afxwin.h"
#include "platform/ui/commctrl.h"

// Turns typed calls into the window messages of the common controls. A control class's Create
// passes a fixed window class name to CWnd::Create; after that its methods pack their arguments
// into WPARAM and LPARAM and cast the SendMessage result back. Items, ranges and positions live in
// the control, so the wrappers keep no data per object and need an attached window before use.
// CImageList is different: it is no window, but owns an HIMAGELIST and frees it in its destructor.
// The tree, list and extended combo wrappers pass on that raw handle, so the CImageList must live
// as long as the control draws from it.
class CImageList : public CObject {
 public:
  // Owned by this object and null when there is no list. Storing another handle here directly
  // would leak the one it held.
  HIMAGELIST m_hImageList = nullptr;
  CImageList() = default;
  // Copying is deleted because two objects with the same handle would both pass it to
  // ImageList_Destroy.
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  ~CImageList() override { DeleteImageList(); }
  // Lends the handle without giving it up: the destructor still frees it.
  operator HIMAGELIST() const { return m_hImageList; }  // NOLINT
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }

  // An earlier list is gone even when creation fails: the object is then empty, and a control that
  // still holds the old handle must be given a new one.
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
    DeleteImageList();
    m_hImageList = ImageList_Create(cx, cy, flags, initial, grow);
    return m_hImageList != nullptr;
  }
  // The program's bitmap `bitmapId` cut into images `cx` wide, as a DIB section.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask) {
    // Must come before the assignment below, which would otherwise overwrite the old handle and
    // leak its list.
    DeleteImageList();
    // The number of images follows from the bitmap's width: a bitmap 64 pixels wide with cx 16
    // gives four images.
    m_hImageList = ImageList_LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCEA(bitmapId), cx, grow, mask,
                                        IMAGE_BITMAP, LR_CREATEDIBSECTION);
    return m_hImageList != nullptr;
  }
  // Returns the index of the first image added, or -1. The list copies the pixels, so the caller
  // still owns the bitmap. The bitmap pointer must not be null, and a strip 48 wide adds three
  // images to a list of width 16.
  int Add(CBitmap* bitmap, COLORREF mask) {
    return ImageList_AddMasked(m_hImageList, static_cast<HBITMAP>(*bitmap), mask);
  }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  BOOL Draw(CDC* dc, int image, POINT at, UINT style) {
    return ImageList_Draw(m_hImageList, image, dc->GetSafeHdc(), at.x, at.y, style);
  }
  // Nulling the handle makes a second call harmless: it returns FALSE, and so the destructor can
  // run after an explicit delete.
  BOOL DeleteImageList() {
    if (!m_hImageList) return FALSE;
    ImageList_Destroy(m_hImageList);
    m_hImageList = nullptr;
    return TRUE;
  }
};

class CStatusBarCtrl : public CWnd {
 public:
  // The base call is qualified because this Create hides the longer CWnd::Create. Styles are
  // passed through unchanged, so the caller supplies WS_CHILD and the like.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(STATUSCLASSNAME, nullptr, style, rect, parent, id);
  }
  // The array holds the right edge of each pane in client coordinates, and -1 means up to the
  // window's border. With {100, 200, -1} the panes are 0 to 100, 100 to 200 and the rest.
  BOOL SetParts(int count, int* rights) { return static_cast<BOOL>(SendMessage(SB_SETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rights))); }
  // Copies at most `count` right edges into the array and returns how many panes the bar has.
  int GetParts(int count, int* rights) const { return static_cast<int>(SendMessage(SB_GETPARTS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(rights))); }
  BOOL SetText(LPCTSTR text, int pane, int type) {
    // The message wants the pane in the low byte and the drawing type in the bits above it. Pane 2
    // with type 0x0100 becomes 0x0102; the mask keeps a large pane number from changing the type.
    return static_cast<BOOL>(SendMessage(SB_SETTEXT, static_cast<WPARAM>((pane & 0xFF) | type), reinterpret_cast<LPARAM>(text)));
  }
  // The pane's text whatever its length (asked first, then fetched).
  std::string GetText(int pane, int* type = nullptr) const {
    // The reply packs the text length in the low word and the drawing type in the high word.
    const auto info = static_cast<DWORD>(SendMessage(SB_GETTEXTLENGTH, static_cast<WPARAM>(pane)));
    if (type) *type = HIWORD(info);
    // One byte more than the length, since SB_GETTEXT also writes a terminating NUL: a text of 5
    // needs a buffer of 6.
    std::string text(static_cast<std::size_t>(LOWORD(info)) + 1, '\0');
    SendMessage(SB_GETTEXT, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(text.data()));
    // Cuts the terminator off again; left in, it would count in size() and spoil comparisons.
    text.resize(LOWORD(info));
    return text;
  }
  // Splits the same packed reply as GetText does, without fetching the text.
  int GetTextLength(int pane, int* type = nullptr) const {
    const auto info = static_cast<DWORD>(SendMessage(SB_GETTEXTLENGTH, static_cast<WPARAM>(pane)));
    if (type) *type = HIWORD(info);
    return LOWORD(info);
  }
  // Simple mode shows one text over the whole bar; the panes set by SetParts return when it is
  // switched off.
  void SetSimple(BOOL simple = TRUE) { SendMessage(SB_SIMPLE, static_cast<WPARAM>(simple)); }
  BOOL IsSimple() const { return static_cast<BOOL>(SendMessage(SB_ISSIMPLE)); }
  BOOL GetRect(int pane, RECT* rect) const { return static_cast<BOOL>(SendMessage(SB_GETRECT, static_cast<WPARAM>(pane), reinterpret_cast<LPARAM>(rect))); }
};

class CProgressCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(PROGRESS_CLASS, nullptr, style, rect, parent, id);
  }
  // Both limits travel in one LPARAM, low limit in the low word: 0 and 100 give 0x00640000. Limits
  // outside 16 bits need SetRange32.
  void SetRange(short low, short high) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(low), static_cast<WORD>(high))); }
  void SetRange32(int low, int high) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(low), high); }
  void GetRange(int& low, int& high) const {
    PBRANGE r{};
    // TRUE asks for the low limit as the return value, which is ignored here because the structure
    // receives both limits.
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    low = r.iLow;
    high = r.iHigh;
  }
  int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
  // Returns the position before the change, as OffsetPos and StepIt also do.
  int SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
  int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
  int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
  // Advances by the amount given to SetStep. Passing the upper limit starts the bar again from the
  // low one.
  int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
};

// The extended control is a container around a real combo box. The CB_* methods inherited from
// CComboBox are sent to the container, while the CBEM_* methods here handle items with images.
class CComboBoxEx : public CComboBox {
 public:
  // Goes straight to CWnd::Create so that the window class is WC_COMBOBOXEX and not the plain
  // combo box of CComboBox::Create.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_COMBOBOXEX, nullptr, style, rect, parent, id);
  }
  // The position is the structure's iItem, where -1 appends. Returns the new index, or -1 on
  // failure.
  int InsertItem(const COMBOBOXEXITEM* item) { return static_cast<int>(SendMessage(CBEM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL GetItem(COMBOBOXEXITEM* item) { return static_cast<BOOL>(SendMessage(CBEM_GETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const COMBOBOXEXITEM* item) { return static_cast<BOOL>(SendMessage(CBEM_SETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  int DeleteItem(int index) { return static_cast<int>(SendMessage(CBEM_DELETEITEM, static_cast<WPARAM>(index))); }
  CImageList* SetImageList(CImageList* list);
  HIMAGELIST GetImageList() const { return reinterpret_cast<HIMAGELIST>(SendMessage(CBEM_GETIMAGELIST)); }
  // The result can be a temporary wrapper that dies when the message loop goes idle, so fetch it
  // again when needed instead of storing it.
  CComboBox* GetComboBoxCtrl() const { return static_cast<CComboBox*>(FromHandle(reinterpret_cast<HWND>(SendMessage(CBEM_GETCOMBOCONTROL)))); }
};

inline CImageList* CComboBoxEx::SetImageList(CImageList* list) {
  // A null list is sent as a null handle, which takes the images away from the control.
  SendMessage(CBEM_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr));
  return nullptr;  // no wrapper is kept for the list set before
}

class CTreeCtrl : public CWnd {
  DECLARE_DYNAMIC(CTreeCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_TREEVIEW, nullptr, style, rect, parent, id);
  }
  // The structure names the parent, the sibling to insert after and the item, whose mask says
  // which fields count. Returns null on failure.
  HTREEITEM InsertItem(const TVINSERTSTRUCT* insert) {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(insert)));
  }
  HTREEITEM InsertItem(UINT mask, LPCTSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                       LPARAM data, HTREEITEM parent, HTREEITEM after);
  HTREEITEM InsertItem(LPCTSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST) {
    // The mask holds only TVIF_TEXT, so the zeros for image, state and data are placeholders that
    // the control ignores.
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
  }
  HTREEITEM InsertItem(LPCTSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                       HTREEITEM after = TVI_LAST) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
  }
  BOOL DeleteItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
  // Deleting the pseudo item TVI_ROOT removes the whole tree.
  BOOL DeleteAllItems() { return DeleteItem(TVI_ROOT); }
  BOOL Expand(HTREEITEM item, UINT code) { return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item))); }
  // The navigation methods below all pass through here. The root and selection queries send a null
  // item because those codes do not start from one. Null means there is no such item.
  HTREEITEM GetNextItem(HTREEITEM item, UINT code) const {
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
  }
  HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
  HTREEITEM GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
  HTREEITEM GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
  HTREEITEM GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
  HTREEITEM GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
  HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
  // Looks for an inserted child. An item that merely shows an expand button, with its children
  // still to be added, gives FALSE.
  BOOL ItemHasChildren(HTREEITEM item) const { return GetChildItem(item) != nullptr; }
  // A null item clears the selection.
  BOOL SelectItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item))); }
  // The caller fills in hItem and the mask first, and for text also the buffer and its size.
  BOOL GetItem(TVITEM* item) const { return static_cast<BOOL>(SendMessage(TVM_GETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const TVITEM* item) { return static_cast<BOOL>(SendMessage(TVM_SETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  CString GetItemText(HTREEITEM item) const;
  BOOL SetItemText(HTREEITEM item, LPCTSTR text);
  DWORD_PTR GetItemData(HTREEITEM item) const;
  BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
  BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
  BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
  UINT GetItemState(HTREEITEM item, UINT mask) const;
  BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
  UINT GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }
  BOOL EnsureVisible(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item))); }
  // Returns the handle of the list set before (no wrapper is kept for it).
  HIMAGELIST SetImageList(CImageList* list, int kind) {
    return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(kind),
                                                    reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr)));
  }
  HIMAGELIST GetImageList(int kind) const { return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(kind))); }
};

class CListCtrl : public CWnd {
  DECLARE_DYNAMIC(CListCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_LISTVIEW, nullptr, style, rect, parent, id);
  }
  int InsertColumn(int column, const LVCOLUMN* info) {
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
  }
  int InsertColumn(int column, LPCTSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
  BOOL DeleteColumn(int column) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column))); }
  BOOL GetColumn(int column, LVCOLUMN* info) const {
    return static_cast<BOOL>(SendMessage(LVM_GETCOLUMN, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
  }
  int GetColumnWidth(int column) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }
  BOOL SetColumnWidth(int column, int width) {
    // The width goes in the low word, so 16 bits of it are sent: 300 becomes 0x012C.
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(static_cast<WORD>(width), 0)));
  }
  int InsertItem(const LVITEM* item) { return static_cast<int>(SendMessage(LVM_INSERTITEM, 0, reinterpret_cast<LPARAM>(item))); }
  int InsertItem(int index, LPCTSTR text);
  int InsertItem(int index, LPCTSTR text, int image);
  int InsertItem(UINT mask, int index, LPCTSTR text, UINT state, UINT stateMask, int image, LPARAM data);
  BOOL GetItem(LVITEM* item) const { return static_cast<BOOL>(SendMessage(LVM_GETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItem(const LVITEM* item) { return static_cast<BOOL>(SendMessage(LVM_SETITEM, 0, reinterpret_cast<LPARAM>(item))); }
  BOOL SetItemText(int index, int subItem, LPCTSTR text);
  CString GetItemText(int index, int subItem) const;
  int GetItemText(int index, int subItem, LPTSTR buffer, int size) const;
  DWORD_PTR GetItemData(int index) const;
  BOOL SetItemData(int index, DWORD_PTR data);
  // Bits outside `mask` come back as 0, so test the result against the bits that were asked for.
  UINT GetItemState(int index, UINT mask) const {
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), static_cast<LPARAM>(mask)));
  }
  BOOL SetItemState(int index, UINT state, UINT mask);
  int GetNextItem(int index, int flags) const {
    // The search begins after `index`, so -1 starts at the first item and -1 is also the reply
    // when nothing is left. Feeding each result back in visits all items that match the flags, for
    // example the selected ones.
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(index), MAKELPARAM(static_cast<WORD>(flags), 0)));
  }
  int GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }
  UINT GetSelectedCount() const { return static_cast<UINT>(SendMessage(LVM_GETSELECTEDCOUNT)); }
  // Items behind the deleted one move down by one index, so a loop that deletes several should run
  // from the last to the first.
  BOOL DeleteItem(int index) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index))); }
  BOOL DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }
  // The item at `start` is itself skipped; -1 searches from the beginning.
  int FindItem(const LVFINDINFO* find, int start = -1) const {
    return static_cast<int>(SendMessage(LVM_FINDITEM, static_cast<WPARAM>(start), reinterpret_cast<LPARAM>(find)));
  }
  BOOL RedrawItems(int first, int last) {
    return static_cast<BOOL>(SendMessage(LVM_REDRAWITEMS, static_cast<WPARAM>(first), static_cast<LPARAM>(last)));
  }
  BOOL Update(int index) { return static_cast<BOOL>(SendMessage(LVM_UPDATE, static_cast<WPARAM>(index))); }
  // With `partialOK` true, an item that already shows in part causes no scrolling.
  BOOL EnsureVisible(int index, BOOL partialOK) {
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOK));
  }
  BOOL GetItemRect(int index, RECT* rect, UINT code) const;
  // Returns the handle of the list set before (no wrapper is kept for it).
  HIMAGELIST SetImageList(CImageList* list, int kind) {
    return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(kind),
                                                    reinterpret_cast<LPARAM>(list ? list->GetSafeHandle() : nullptr)));
  }
  HIMAGELIST GetImageList(int kind) const { return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(kind))); }
};

class CSpinButtonCtrl : public CWnd {
  DECLARE_DYNAMIC(CSpinButtonCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(UPDOWN_CLASS, nullptr, style, rect, parent, id);
  }
  // The message takes the upper limit in the low word, the reverse of the progress bar: 0 to 100
  // is sent as 0x00000064.
  void SetRange(short lower, short upper) { SendMessage(UDM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(upper), static_cast<WORD>(lower))); }
  void SetRange32(int lower, int upper) { SendMessage(UDM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
  // Packed as SetRange packs it: LOWORD is the upper limit and HIWORD the lower.
  DWORD GetRange() const { return static_cast<DWORD>(SendMessage(UDM_GETRANGE)); }
  void GetRange32(int& lower, int& upper) const {
    // The control writes both limits through these pointers, so full 32-bit values survive.
    SendMessage(UDM_GETRANGE32, reinterpret_cast<WPARAM>(&lower), reinterpret_cast<LPARAM>(&upper));
  }
  int SetPos(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS, 0, MAKELPARAM(static_cast<WORD>(pos), 0))); }
  // The reply holds the position in its low word and an error mark in its high word, and both are
  // returned unsplit. GetPos32 reports the error separately.
  int GetPos() const { return static_cast<int>(SendMessage(UDM_GETPOS)); }
  int SetPos32(int pos) { return static_cast<int>(SendMessage(UDM_SETPOS32, 0, pos)); }
  int GetPos32(BOOL* error = nullptr) const {
    return static_cast<int>(SendMessage(UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(error)));
  }
  // Returns the buddy set before. The buddy is the window, often an edit control, whose text
  // follows the position; null sends a null handle.
  CWnd* SetBuddy(CWnd* buddy) {
    return FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy ? buddy->m_hWnd : nullptr))));
  }
  CWnd* GetBuddy() const { return FromHandle(reinterpret_cast<HWND>(SendMessage(UDM_GETBUDDY))); }
  // The entries must be in ascending order of their seconds, since later ones take over as the
  // button stays pressed.
  BOOL SetAccel(int count, UDACCEL* accel) {
    return static_cast<BOOL>(SendMessage(UDM_SETACCEL, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(accel)));
  }
  UINT GetAccel(int count, UDACCEL* accel) const {
    return static_cast<UINT>(SendMessage(UDM_GETACCEL, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(accel)));
  }
  // The base is 10 or 16. Returns the previous base, or 0 when the new one is refused.
  int SetBase(int base) { return static_cast<int>(SendMessage(UDM_SETBASE, static_cast<WPARAM>(base))); }
  UINT GetBase() const { return static_cast<UINT>(SendMessage(UDM_GETBASE)); }
};

class CTabCtrl : public CWnd {
  DECLARE_DYNAMIC(CTabCtrl)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CWnd::Create(WC_TABCONTROL, nullptr, style, rect, parent, id);
  }
  int GetItemCount() const { return static_cast<int>(SendMessage(TCM_GETITEMCOUNT)); }
  int GetCurSel() const { return static_cast<int>(SendMessage(TCM_GETCURSEL)); }
  // Returns the previous index. The control sends no TCN_SELCHANGE for this message, so the caller
  // must switch the visible page itself.
  int SetCurSel(int index) { return static_cast<int>(SendMessage(TCM_SETCURSEL, static_cast<WPARAM>(index))); }
  BOOL GetItem(int index, TCITEM* item) const {
    return static_cast<BOOL>(SendMessage(TCM_GETITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(item)));
  }
  LONG InsertItem(int index, LPCTSTR text) {
    TCITEM item{};
    item.mask = TCIF_TEXT;
    // The structure's field is not const because it also serves for reading text back; an
    // insertion only reads through it.
    item.pszText = const_cast<LPSTR>(text);
    return static_cast<LONG>(SendMessage(TCM_INSERTITEM, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
  }
  BOOL DeleteItem(int index) { return static_cast<BOOL>(SendMessage(TCM_DELETEITEM, static_cast<WPARAM>(index))); }
};
