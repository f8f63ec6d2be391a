// The class library's toolbars: CToolBarCtrl (the toolbar control's wrapper) and CToolBar (a
// toolbar made from a toolbar resource and its bitmap, with the control bar styles).
#pragma once
#include "platform/ui/afxwin.h"
#include "platform/ui/commctrl.h"

// Control bar styles.
constexpr DWORD CBRS_TOOLTIPS = 0x0010;
constexpr DWORD CBRS_FLYBY = 0x0020;
constexpr DWORD CBRS_ALIGN_LEFT = 0x1000;
constexpr DWORD CBRS_ALIGN_TOP = 0x2000;
constexpr DWORD CBRS_ALIGN_RIGHT = 0x4000;
constexpr DWORD CBRS_ALIGN_BOTTOM = 0x8000;
constexpr DWORD CBRS_TOP = CBRS_ALIGN_TOP;
constexpr DWORD CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
constexpr DWORD CBRS_ALL = 0x0040FFFF;
constexpr UINT AFX_IDW_TOOLBAR = 0xE800;

// void OnX(UINT id, NMHDR* header, LRESULT* result) for notifications from ids first..last.
#define ON_NOTIFY_RANGE(code, first, last, fn)                                                     \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(first), static_cast<UINT>(last),           \
   AFX_THUNK(LRESULT r = 0; auto* h = reinterpret_cast<NMHDR*>(lParam);                             \
             (AFX_SELF(w)->*(fn))(static_cast<UINT>(h->idFrom), h, &r); return r;), nullptr},

class CToolBarCtrl : public CWnd {
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  BOOL SetState(int id, UINT state) { return static_cast<BOOL>(SendMessage(TB_SETSTATE, static_cast<WPARAM>(id), MAKELPARAM(state, 0))); }
  // -1 when there is no such button.
  int GetState(int id) const { return static_cast<int>(SendMessage(TB_GETSTATE, static_cast<WPARAM>(id))); }
  BOOL EnableButton(int id, BOOL enable = TRUE) { return static_cast<BOOL>(SendMessage(TB_ENABLEBUTTON, static_cast<WPARAM>(id), MAKELPARAM(enable, 0))); }
  BOOL IsButtonEnabled(int id) const { return static_cast<BOOL>(SendMessage(TB_ISBUTTONENABLED, static_cast<WPARAM>(id))); }
  BOOL SetBitmapSize(CSize size) { return static_cast<BOOL>(SendMessage(TB_SETBITMAPSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
  BOOL SetButtonSize(CSize size) { return static_cast<BOOL>(SendMessage(TB_SETBUTTONSIZE, 0, MAKELPARAM(size.cx, size.cy))); }
  void SetButtonStructSize(int size) { SendMessage(TB_BUTTONSTRUCTSIZE, static_cast<WPARAM>(size)); }
  // The first new image's index, -1 on failure.
  int AddBitmap(int count, UINT bitmapId);
  BOOL AddButtons(int count, TBBUTTON* buttons) { return static_cast<BOOL>(SendMessage(TB_ADDBUTTONS, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons))); }
  int GetButtonCount() const { return static_cast<int>(SendMessage(TB_BUTTONCOUNT)); }
  BOOL GetButton(int index, TBBUTTON* button) const { return static_cast<BOOL>(SendMessage(TB_GETBUTTON, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(button))); }
  UINT CommandToIndex(UINT id) const { return static_cast<UINT>(SendMessage(TB_COMMANDTOINDEX, id)); }
  BOOL GetItemRect(int index, RECT* rect) const { return static_cast<BOOL>(SendMessage(TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect))); }
  void AutoSize() { SendMessage(TB_AUTOSIZE); }
};

// The bar is its toolbar control, so that GetToolBarCtrl is the bar itself.
class CToolBar : public CToolBarCtrl {
 public:
  // A toolbar control of `controlStyle` (TBSTYLE_*) and window `style` (WS_*, CBRS_* ; CBRS_TOOLTIPS
  // asks the owner for tip texts). The borders are kept for the layout only.
  BOOL CreateEx(CWnd* parent, DWORD controlStyle = TBSTYLE_FLAT,
                DWORD style = WS_CHILD | WS_VISIBLE | CBRS_ALIGN_TOP, CRect borders = CRect(0, 0, 0, 0),
                UINT id = AFX_IDW_TOOLBAR);
  BOOL Create(CWnd* parent, DWORD style = WS_CHILD | WS_VISIBLE | CBRS_TOP, UINT id = AFX_IDW_TOOLBAR) {
    return CreateEx(parent, 0, style, CRect(0, 0, 0, 0), id);
  }
  // The buttons of toolbar resource `id` with the images of its bitmap; FALSE when either is
  // missing or does not fit the other.
  BOOL LoadToolBar(UINT id);
  CToolBarCtrl& GetToolBarCtrl() { return *this; }
  const CToolBarCtrl& GetToolBarCtrl() const { return *this; }
  DWORD GetBarStyle() const { return m_dwStyle; }
  void SetBarStyle(DWORD style) { m_dwStyle = style; }
  CRect m_rectBorders;

 protected:
  DWORD m_dwStyle = 0;  // the CBRS_* styles
};
