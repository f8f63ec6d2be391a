// The MFC-style class library on the window system (winuser.h, wingdi.h):
//   CObject with run-time classes (DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC), CCmdTarget with the
//   wait cursor, CWnd (a C++ object attached to a window handle; its messages go through its
//   message map, then to the window's own procedure), CWinApp (the application object with its
//   registry key and profile), CDialog (templates, modal loop, data exchange), the control
//   classes CStatic, CButton, CEdit, CComboBox, CListBox, and the drawing classes CDC, CPaintDC,
//   CClientDC over the recording device contexts.
//
// Message maps: a class declares DECLARE_MESSAGE_MAP() and defines
//     BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//       ON_WM_TIMER()
//       ON_BN_CLICKED(IDC_START, &CMyDlg::OnStart)
//       ON_MESSAGE(WM_APP + 1, &CMyDlg::OnGraphEvent)
//     END_MESSAGE_MAP()
//   Handlers are named as members of the class, with the signatures the macros list below.
//   Entries are looked up in the class's map, then in its bases'; the first match handles the
//   message. Notifications of a control (WM_COMMAND, WM_NOTIFY, WM_CTLCOLOR*) are first offered
//   to the control's own object (ON_CONTROL_REFLECT, ON_NOTIFY_REFLECT, ON_WM_CTLCOLOR_REFLECT).
#pragma once
#include <cstdint>
#include <string>

#include "platform/ui/afxstr.h"
#include "platform/ui/wingdi.h"
#include "platform/ui/winuser.h"
#include "platform/win32/registry.h"

// ---- Run-time classes -------------------------------------------------------------------------
class CObject;
// The run-time description of a class. A class is identified by the address of its one static
// record, and m_pBaseClass links that record to the base's, which gives a chain to climb for
// kind-of questions.
struct CRuntimeClass {
  const char* m_lpszClassName;
  const CRuntimeClass* m_pBaseClass;
  // Null for a class set up with IMPLEMENT_DYNAMIC; IMPLEMENT_DYNCREATE stores the class's
  // CreateObject here.
  CObject* (*m_pfnCreateObject)();
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
  // Null when the class has no factory. Otherwise the object comes from `new` and belongs to the
  // caller.
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
};

class CObject {
 public:
  virtual ~CObject() = default;
  // A class without DECLARE_DYNAMIC inherits the answer of its nearest base that has it, so it
  // cannot be told apart from that base at run time.
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;
  static const CRuntimeClass classCObject;
};

// The name is pasted onto `class`: RUNTIME_CLASS(CWnd) becomes (&CWnd::classCWnd). It must
// therefore be a plain class name without a namespace.
#define RUNTIME_CLASS(cls) (&cls::class##cls)
// Leaves the access at public, so members declared after it are public until the next access
// specifier.
#define DECLARE_DYNAMIC(cls)                                 \
 public:                                                     \
  static const CRuntimeClass class##cls;                     \
  const CRuntimeClass* GetRuntimeClass() const override;
// Belongs in one source file per class, since it defines a static member. The base must have a
// record of its own, or RUNTIME_CLASS(base) does not compile. The record holds just constants and
// addresses, so it is ready before any constructor runs.
#define IMPLEMENT_DYNAMIC(cls, base)                                          \
  const CRuntimeClass cls::class##cls = {#cls, RUNTIME_CLASS(base), nullptr}; \
  const CRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }
#define DECLARE_DYNCREATE(cls) \
  DECLARE_DYNAMIC(cls)         \
  static CObject* CreateObject();
// The factory calls `new cls` without arguments, so the class needs a default constructor.
#define IMPLEMENT_DYNCREATE(cls, base)                                                \
  CObject* cls::CreateObject() { return new cls; }                                    \
  const CRuntimeClass cls::class##cls = {#cls, RUNTIME_CLASS(base), &cls::CreateObject}; \
  const CRuntimeClass* cls::GetRuntimeClass() const { return &cls::class##cls; }

// ---- Message maps -----------------------------------------------------------------------------
class CCmdTarget;
class CWnd;
// A map entry's call: the handler of `self` with the message's parameters; for notifications
// and reflected messages `*result` receives the message's result.
using AFX_PMSG = LRESULT (*)(CCmdTarget* self, WPARAM wParam, LPARAM lParam);

// One row of a message map. The first four fields select the message; pfn is a small function that
// unpacks the parameters and calls the typed handler, so rows with different handler signatures
// fit one array.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;             // message (WM_COMMAND, WM_NOTIFY, ...); 0 ends the map
  UINT nCode;                // notification code (WM_COMMAND, WM_NOTIFY)
  UINT nID;                  // first control or command id (0 and 0xFFFF: any)
  UINT nLastID;              // last id of a range
  AFX_PMSG pfn;
  // The id's address is stored because the id itself is known only after registration at run time,
  // while the row is static. Null in rows for ordinary messages.
  const UINT* pRegistered;   // a registered message's id variable (nMessage is 0xC000)
};

// The base map is reached through a function and not a pointer, so a base's map in another source
// file is built when it is first asked for, whatever the order of initialisation.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Reflected messages: a notification offered to the control that sent it.
constexpr UINT WM_REFLECT_BASE = 0xBC00;
// Registered ids lie in 0xC000 to 0xFFFF and are handed out at run time. Their rows share this
// marker, and the real id is read through pRegistered.
constexpr UINT AFX_REGISTERED_MESSAGE = 0xC000;
// The class library's own command messages.
constexpr UINT ID_HELP = 0xE146;  // 57670
constexpr UINT AFX_IDS_APP_TITLE = 0xE000;  // 57344

// The virtual function finds the map of the object's actual class, and the static one lets a
// derived class's map name its base without an object. The macro leaves the access at protected.
#define DECLARE_MESSAGE_MAP()                       \
 public:                                            \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 protected:                                         \
  static const AFX_MSGMAP* GetThisMessageMap();

// Opens a function whose static table is built on the first call. ThisClass is used by the handler
// thunks and TheBaseClass by END_MESSAGE_MAP. Because the thunks are written inside a member
// function, they may call protected and private handlers of the class.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                   \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                              \
    using ThisClass = theClass;                                                  \
    using TheBaseClass = baseClass;                                              \
    static_assert(sizeof(ThisClass) > 0);                                        \
    static const AFX_MSGMAP_ENTRY entries[] = {
// The row with message 0 stops the search; without it a lookup would run past the array. This also
// closes the function that BEGIN_MESSAGE_MAP opened, so the two must be used as a pair.
#define END_MESSAGE_MAP()                                              \
      {0, 0, 0, 0, nullptr, nullptr}};                                 \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
    return &map;                                                       \
  }

// The cast down is unchecked. It holds because a map is looked up from the object itself, so the
// object is a ThisClass or derives from it.
#define AFX_SELF(w) static_cast<ThisClass*>(static_cast<CCmdTarget*>(w))
// Wraps a body in a lambda without captures, which converts to the plain pointer AFX_PMSG. The
// body must return a result itself, and a comma in it must stand inside parentheses, or the
// preprocessor takes it for the end of the argument.
#define AFX_THUNK(body) [](CCmdTarget* w, WPARAM wParam, LPARAM lParam) -> LRESULT { \
    (void)w; (void)wParam; (void)lParam; body }

// void OnX()
#define ON_COMMAND(id, fn) \
  {WM_COMMAND, 0, static_cast<UINT>(id), static_cast<UINT>(id), AFX_THUNK((AFX_SELF(w)->*(fn))(); return 0;), nullptr},
// The handler receives the id from the low word of wParam, so one function can tell the commands
// of the range apart.
#define ON_COMMAND_RANGE(first, last, fn) \
  {WM_COMMAND, 0, static_cast<UINT>(first), static_cast<UINT>(last), \
   AFX_THUNK((AFX_SELF(w)->*(fn))(LOWORD(wParam)); return 0;), nullptr},
// Matches the notification code as well as the id. The handler gets no parameters and the
// message's result is 0.
#define ON_CONTROL(code, id, fn) \
  {WM_COMMAND, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id), \
   AFX_THUNK((AFX_SELF(w)->*(fn))(); return 0;), nullptr},
// This macro and those below just fix the code. BN_CLICKED is 0, so a click row has the same key
// as ON_COMMAND for that id, and whichever stands first in the map takes the message.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(BN_DOUBLECLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(EN_SETFOCUS, id, fn)
#define ON_EN_UPDATE(id, fn) ON_CONTROL(EN_UPDATE, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_CBN_DROPDOWN(id, fn) ON_CONTROL(CBN_DROPDOWN, id, fn)
#define ON_CBN_CLOSEUP(id, fn) ON_CONTROL(CBN_CLOSEUP, id, fn)
#define ON_CBN_SELENDOK(id, fn) ON_CONTROL(CBN_SELENDOK, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(LBN_DBLCLK, id, fn)
#define ON_STN_CLICKED(id, fn) ON_CONTROL(STN_CLICKED, id, fn)
// void OnX(NMHDR* header, LRESULT* result)
#define ON_NOTIFY(code, id, fn)                                                              \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id), static_cast<UINT>(id),         \
   AFX_THUNK(LRESULT r = 0; (AFX_SELF(w)->*(fn))(reinterpret_cast<NMHDR*>(lParam), &r); return r;), nullptr},
// On the control itself: void OnX() / void OnX(NMHDR*, LRESULT*) / HBRUSH CtlColor(CDC*, UINT)
#define ON_CONTROL_REFLECT(code, fn)                                                         \
  {WM_REFLECT_BASE + WM_COMMAND, static_cast<UINT>(code), 0, 0,                              \
   AFX_THUNK((AFX_SELF(w)->*(fn))(); return 0;), nullptr},
// `*result` starts at 0, so a handler that does not touch it answers 0. The id fields are 0
// because the control itself is the receiver.
#define ON_NOTIFY_REFLECT(code, fn)                                                          \
  {WM_REFLECT_BASE + WM_NOTIFY, static_cast<UINT>(code), 0, 0,                               \
   AFX_THUNK(LRESULT r = 0; (AFX_SELF(w)->*(fn))(reinterpret_cast<NMHDR*>(lParam), &r); return r;), nullptr},
// The class must declare CtlColor itself, as CWnd has none. In the reflected message lParam
// carries the CTLCOLOR_* kind, and the returned brush becomes the message's result.
#define ON_WM_CTLCOLOR_REFLECT()                                                             \
  {WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0, 0,                                                   \
   AFX_THUNK(return reinterpret_cast<LRESULT>(AFX_SELF(w)->CtlColor(                         \
       CDC::FromHandle(reinterpret_cast<HDC>(wParam)), static_cast<UINT>(lParam)));), nullptr},
// LRESULT OnX(WPARAM, LPARAM)
#define ON_MESSAGE(message, fn) \
  {static_cast<UINT>(message), 0, 0, 0, AFX_THUNK(return (AFX_SELF(w)->*(fn))(wParam, lParam);), nullptr},
// Pass the variable that holds the id, not a number: its address is taken and read later, so it
// must live as long as the program.
#define ON_REGISTERED_MESSAGE(idVariable, fn) \
  {AFX_REGISTERED_MESSAGE, 0, 0, 0, AFX_THUNK(return (AFX_SELF(w)->*(fn))(wParam, lParam);), &(idVariable)},

// Window messages with their handlers (named as the class library names them).
#define ON_WM_CREATE() {WM_CREATE, 0, 0, 0, AFX_THUNK(return AFX_SELF(w)->OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));), nullptr},
// The handler's name is resolved at compile time in the class that owns the map, and the handlers
// in CWnd are not virtual. A class that redefines OnDestroy therefore needs this macro in its own
// map.
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnDestroy(); return 0;), nullptr},
#define ON_WM_NCDESTROY() {WM_NCDESTROY, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnNcDestroy(); return 0;), nullptr},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnClose(); return 0;), nullptr},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnPaint(); return 0;), nullptr},
// The handler's result is passed on: nonzero tells the window system that the background is done.
#define ON_WM_ERASEBKGND() {WM_ERASEBKGND, 0, 0, 0, AFX_THUNK(return AFX_SELF(w)->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(wParam)));), nullptr},
#define ON_WM_TIMER() {WM_TIMER, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnTimer(static_cast<UINT_PTR>(wParam)); return 0;), nullptr},
// GET_X_LPARAM keeps the sign. A window left of the primary screen has a negative x, and LOWORD
// would turn -8 into 65528.
#define ON_WM_MOVE() {WM_MOVE, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;), nullptr},
#define ON_WM_SIZE() {WM_SIZE, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnSize(static_cast<UINT>(wParam), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)); return 0;), nullptr},
// wParam is split in two: the low word is the activation state and the high word is nonzero for a
// minimized window.
#define ON_WM_ACTIVATE() {WM_ACTIVATE, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnActivate(LOWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), HIWORD(wParam)); return 0;), nullptr},
#define ON_WM_SHOWWINDOW() {WM_SHOWWINDOW, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnShowWindow(static_cast<BOOL>(wParam), static_cast<UINT>(lParam)); return 0;), nullptr},
#define ON_WM_SETFOCUS() {WM_SETFOCUS, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;), nullptr},
#define ON_WM_KILLFOCUS() {WM_KILLFOCUS, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(wParam))); return 0;), nullptr},
#define ON_WM_QUERYDRAGICON() {WM_QUERYDRAGICON, 0, 0, 0, AFX_THUNK(return reinterpret_cast<LRESULT>(AFX_SELF(w)->OnQueryDragIcon());), nullptr},
#define ON_WM_SYSCOMMAND() {WM_SYSCOMMAND, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnSysCommand(static_cast<UINT>(wParam), lParam); return 0;), nullptr},
// The low word of lParam is the repeat count and the high word the key flags: 0x001E0001 gives a
// count of 1 and flags 0x001E. The key macros below split it the same way.
#define ON_WM_CHAR() {WM_CHAR, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnChar(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam))); return 0;), nullptr},
#define ON_WM_KEYDOWN() {WM_KEYDOWN, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnKeyDown(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam))); return 0;), nullptr},
#define ON_WM_KEYUP() {WM_KEYUP, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnKeyUp(static_cast<UINT>(wParam), LOWORD(static_cast<DWORD_PTR>(lParam)), HIWORD(static_cast<DWORD_PTR>(lParam))); return 0;), nullptr},
#define ON_WM_LBUTTONDOWN() {WM_LBUTTONDOWN, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnLButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); return 0;), nullptr},
#define ON_WM_LBUTTONUP() {WM_LBUTTONUP, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnLButtonUp(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); return 0;), nullptr},
#define ON_WM_LBUTTONDBLCLK() {WM_LBUTTONDBLCLK, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnLButtonDblClk(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); return 0;), nullptr},
#define ON_WM_RBUTTONDOWN() {WM_RBUTTONDOWN, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnRButtonDown(static_cast<UINT>(wParam), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); return 0;), nullptr},
// The kind of control is in neither parameter, so it is fetched from CWnd::LastCtlColorType, which
// is valid while this message is being handled.
#define ON_WM_CTLCOLOR() {WM_CTLCOLOR, 0, 0, 0, AFX_THUNK(return reinterpret_cast<LRESULT>(AFX_SELF(w)->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(wParam)), CWnd::FromHandle(reinterpret_cast<HWND>(lParam)), CWnd::LastCtlColorType()));), nullptr},
// The handler's result goes back to the sender, since some device events ask for permission.
#define ON_WM_DEVICECHANGE() {WM_DEVICECHANGE, 0, 0, 0, AFX_THUNK(return AFX_SELF(w)->OnDeviceChange(static_cast<UINT>(wParam), static_cast<DWORD_PTR>(lParam));), nullptr},
#define ON_WM_GETMINMAXINFO() {WM_GETMINMAXINFO, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(lParam)); return 0;), nullptr},
// The position is the high word, so it has 16 bits, and it carries meaning for the thumb codes.
// lParam is zero when the window's own scroll bar sent the message.
#define ON_WM_HSCROLL() {WM_HSCROLL, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnHScroll(LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam))); return 0;), nullptr},
#define ON_WM_VSCROLL() {WM_VSCROLL, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnVScroll(LOWORD(wParam), HIWORD(wParam), CWnd::FromHandle(reinterpret_cast<HWND>(lParam))); return 0;), nullptr},
#define ON_WM_WINDOWPOSCHANGED() {WM_WINDOWPOSCHANGED, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(lParam)); return 0;), nullptr},
// The point is in screen coordinates. A menu asked for by keyboard arrives as (-1, -1), which the
// sign-keeping macros preserve.
#define ON_WM_CONTEXTMENU() {WM_CONTEXTMENU, 0, 0, 0, AFX_THUNK(AFX_SELF(w)->OnContextMenu(CWnd::FromHandle(reinterpret_cast<HWND>(wParam)), CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))); return 0;), nullptr},

// ---- Small value classes ----------------------------------------------------------------------
class CPoint : public POINT {
 public:
  // CPoint, CSize and CRect add no data to their base structures, so their addresses can go to
  // calls that expect the plain ones.
  CPoint() : POINT{0, 0} {}
  CPoint(int x_, int y_) : POINT{x_, y_} {}
};
class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx_, int cy_) : SIZE{cx_, cy_} {}
};
// The right and bottom edges lie just outside the rectangle, so a width is right minus left with
// nothing added.
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}  // NOLINT
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CPoint TopLeft() const { return CPoint(left, top); }
  CPoint BottomRight() const { return CPoint(right, bottom); }
  // Integer division drops the half: (0, 0, 5, 3) has its centre at (2, 1).
  CPoint CenterPoint() const { return CPoint((left + right) / 2, (top + bottom) / 2); }
  // True as well for an inverted rectangle, for instance after deflating by more than half its
  // size.
  BOOL IsRectEmpty() const { return right <= left || bottom <= top; }
  // Left and top count as inside, right and bottom do not: (0, 0, 10, 10) contains (9, 9) but not
  // (10, 10). Neighbouring rectangles therefore never both claim a point on their shared edge.
  BOOL PtInRect(POINT p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  void OffsetRect(int dx, int dy) { left += dx; right += dx; top += dy; bottom += dy; }
  // Moves each side inwards, so the width shrinks by twice dx: (10, 10, 50, 40) by 5 and 5 becomes
  // (15, 15, 45, 35). Nothing stops the sides from crossing.
  void DeflateRect(int dx, int dy) { left += dx; right -= dx; top += dy; bottom -= dy; }
  void InflateRect(int dx, int dy) { DeflateRect(-dx, -dy); }
  void SetRect(int l, int t, int r, int b) { left = l; top = t; right = r; bottom = b; }
  // Lets a CRect be passed where a RECT pointer is wanted, without an ampersand.
  operator RECT*() { return this; }             // NOLINT
  operator const RECT*() const { return this; }  // NOLINT
};

// ---- GDI objects and device contexts -----------------------------------------------------------
class CGdiObject : public CObject {
 public:
  // Owned: the destructor deletes it. Use Detach to let the object live on elsewhere.
  HGDIOBJ m_hObject = nullptr;
  ~CGdiObject() override { DeleteObject(); }
  BOOL DeleteObject();
  // Hands ownership to the caller; with the field null, the destructor no longer has this object
  // to delete.
  HGDIOBJ Detach() { HGDIOBJ h = m_hObject; m_hObject = nullptr; return h; }
  // Takes ownership of `h` and replaces the stored handle without deleting it, so call this on an
  // empty wrapper. A null handle is stored too, but gives FALSE.
  BOOL Attach(HGDIOBJ h) { m_hObject = h; return h != nullptr; }
};
class CFont : public CGdiObject {
 public:
  BOOL CreateFontIndirect(const LOGFONT* font);
  int GetLogFont(LOGFONT* font) const;
  operator HFONT() const { return reinterpret_cast<HFONT>(m_hObject); }  // NOLINT
  static CFont* FromHandle(HFONT font);
};
class CBrush : public CGdiObject {
 public:
  CBrush() = default;
  // A constructor cannot report failure; look at m_hObject when that matters.
  explicit CBrush(COLORREF colour) { CreateSolidBrush(colour); }
  BOOL CreateSolidBrush(COLORREF colour);
  operator HBRUSH() const { return reinterpret_cast<HBRUSH>(m_hObject); }  // NOLINT
};
class CBitmap : public CGdiObject {
 public:
  BOOL LoadBitmap(UINT id);
  operator HBITMAP() const { return reinterpret_cast<HBITMAP>(m_hObject); }  // NOLINT
};

// Borrows its device context: the destructor here releases nothing, so whoever obtained the handle
// must give it back. CPaintDC and CClientDC have destructors of their own.
class CDC : public CObject {
 public:
  HDC m_hDC = nullptr;
  CDC() = default;
  ~CDC() override = default;
  operator HDC() const { return m_hDC; }  // NOLINT
  HDC GetSafeHdc() const { return m_hDC; }
  // A wrapper that lives until the current message ends.
  static CDC* FromHandle(HDC dc);
  // The global function is called with `::` because the member of the same name hides it. It
  // returns the previous colour, which a caller can keep to put back afterwards.
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  CFont* SelectObject(CFont* font);
  // Returns the object selected before. Select it back before deleting the new one, because an
  // object in use by a device context must not be deleted.
  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  // `rect` is not const because DT_CALCRECT makes the call measure the text and write the size
  // there instead of drawing.
  int DrawText(const CString& text, RECT* rect, UINT format) {
    return ::DrawTextA(m_hDC, text, text.GetLength(), rect, format);
  }
  // A length of -1 means that the text runs up to its NUL.
  int DrawText(const char* text, int length, RECT* rect, UINT format) {
    return ::DrawTextA(m_hDC, text, length, rect, format);
  }
  BOOL TextOut(int x, int y, const CString& text) { return ::TextOutA(m_hDC, x, y, text, text.GetLength()); }
  void FillSolidRect(const RECT* rect, COLORREF colour);
  // The brush is dereferenced for its handle, so it must not be null.
  void FillRect(const RECT* rect, CBrush* brush) { ::FillRect(m_hDC, rect, *brush); }
  BOOL DrawEdge(RECT* rect, UINT edge, UINT flags) { return ::DrawEdge(m_hDC, rect, edge, flags); }
  void DrawFocusRect(const RECT* rect) { ::DrawFocusRect(m_hDC, rect); }
  BOOL DrawIcon(int x, int y, HICON icon) { return ::DrawIcon(m_hDC, x, y, icon); }
  // Draws the outline with the selected pen and fills the inside with the selected brush.
  BOOL Rectangle(const RECT* r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
};
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};
 private:
  HWND m_hWnd;
};
class CClientDC : public CDC {
 public:
  explicit CClientDC(CWnd* window);
  ~CClientDC() override;
 private:
  HWND m_hWnd;
};

// Has no destructor that destroys the menu, so the handle's lifetime is the business of its
// creator.
class CMenu : public CObject {
 public:
  HMENU m_hMenu = nullptr;
  static CMenu* FromHandle(HMENU menu);
  // `id` is as wide as a pointer because with MF_POPUP it carries the handle of a submenu. The
  // defaults suit a separator, which needs neither id nor text.
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCTSTR text = nullptr) { return ::AppendMenuA(m_hMenu, flags, id, text); }
  UINT EnableMenuItem(UINT item, UINT flags) { return ::EnableMenuItem(m_hMenu, item, flags); }
  int GetMenuItemCount() const { return ::GetMenuItemCount(m_hMenu); }
};

// ---- Command targets and windows ------------------------------------------------------------
class CCmdTarget : public CObject {
 public:
  // Being virtual, this starts a lookup at the map of the object's actual class; the static
  // function after it is the last base map in the chain.
  virtual const AFX_MSGMAP* GetMessageMap() const;
  static const AFX_MSGMAP* GetThisMessageMap();
  void BeginWaitCursor();
  void EndWaitCursor();
  void RestoreWaitCursor();
};

class CDataExchange;

class CWnd : public CCmdTarget {
  DECLARE_DYNAMIC(CWnd)
 public:
  CWnd();
  ~CWnd() override;  // destroys a window still attached (that it created)

  // Null while no window is attached. The methods that forward to the window system use it
  // unchecked, so create or attach a window first.
  HWND m_hWnd = nullptr;
  operator HWND() const { return m_hWnd; }  // NOLINT
  // Gives the same value as the conversion above. The CWnd pointer it is called on must not be
  // null.
  HWND GetSafeHwnd() const { return m_hWnd; }

  // The object attached to `window`, or a temporary one that lives until the thread's message
  // loop is idle again.
  static CWnd* FromHandle(HWND window);
  // The object attached to `window`, or null.
  static CWnd* FromHandlePermanent(HWND window);
  BOOL Attach(HWND window);
  HWND Detach();
  // Attaches to an existing window and routes its messages through this object first.
  BOOL SubclassWindow(HWND window);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();

  virtual BOOL Create(LPCTSTR className, LPCTSTR text, DWORD style, const RECT& rect,
                      CWnd* parent, UINT id, void* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR text, DWORD style,
                        const RECT& rect, CWnd* parent, UINT id, LPVOID param = nullptr);
  // The variant for raw handles, with position and size in place of a rectangle. `menu` doubles as
  // the child id when the style has WS_CHILD.
  BOOL CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR text, DWORD style, int x, int y,
                int width, int height, HWND parent, HMENU menu, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();

  // Messages.
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    // Returns once the receiver has handled the message, so pointers to local variables are fine
    // as parameters.
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
  }
  BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    // Only queues the message. The receiver runs later, so pointers in the parameters must still
    // be valid then; a local variable's address is not.
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
  }
  LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
    // Finds the child by its id on each call and creates no wrapper for it.
    return ::SendDlgItemMessageA(m_hWnd, id, message, wParam, lParam);
  }
  // The window's own procedure (or DefWindowProc) for the message being handled.
  LRESULT Default();
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result);
  // A notification reflected to the control that sent it; true when the control handled it.
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual void PreSubclassWindow();
  virtual void PostNcDestroy();
  virtual BOOL PreCreateWindow(CREATESTRUCT& cs);
  virtual void DoDataExchange(CDataExchange* dx);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  virtual void WinHelp(DWORD_PTR data, UINT command = 0x0001);
  // The kind (CTLCOLOR_*) of the WM_CTLCOLOR* message being handled.
  static UINT LastCtlColorType();

  // Text, style, state.
  void SetWindowText(LPCTSTR text) { ::SetWindowTextA(m_hWnd, text); }
  // `size` counts the terminating NUL: a buffer of 16 takes at most 15 characters, and longer text
  // is cut.
  int GetWindowText(LPTSTR buffer, int size) const { return ::GetWindowTextA(m_hWnd, buffer, size); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrA(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  BOOL ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return ::IsIconic(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  // Returns the window that had the focus before, perhaps as a temporary wrapper.
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  // For a top-level window the window system answers with its owner, so the result is not
  // necessarily a window that contains this one.
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  // The result can be a temporary CWnd that dies when the loop is idle, so it should not be
  // stored. To keep an object for a control, attach one, for example with SubclassDlgItem or
  // DDX_Control.
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  // Gives the raw handle without making a wrapper; null when there is no such child.
  void GetDlgItem(int id, HWND* window) const { *window = ::GetDlgItem(m_hWnd, id); }
  void SetDlgItemText(int id, LPCTSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }
  int GetDlgItemText(int id, CString& text) const;
  void SetDlgItemInt(int id, UINT value, BOOL isSigned = TRUE) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }
  // Text that is no number gives 0, just as the text "0" does. Pass `translated` to tell them
  // apart.
  UINT GetDlgItemInt(int id, BOOL* translated = nullptr, BOOL isSigned = TRUE) const {
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
  }
  void CheckDlgButton(int id, UINT check) { ::CheckDlgButton(m_hWnd, id, check); }
  // 0 is unchecked, 1 checked and 2 undetermined for a three-state box, so compare with the state
  // wanted instead of testing for nonzero.
  UINT IsDlgButtonChecked(int id) const { return ::IsDlgButtonChecked(m_hWnd, id); }
  // Checks one button and clears the others with ids from `first` to `last`. With 1001, 1003 and
  // 1002, the button 1002 is set and 1001 and 1003 are cleared, so a group needs consecutive ids.
  void CheckRadioButton(int first, int last, int check) { ::CheckRadioButton(m_hWnd, first, last, check); }
  void SetFont(CFont* font, BOOL redraw = TRUE);
  CFont* GetFont() const;
  HICON SetIcon(HICON icon, BOOL big);
  CMenu* GetSystemMenu(BOOL revert) const;
  // A null class name or title matches anything. The search covers top-level windows, not
  // children.
  static CWnd* FindWindow(LPCTSTR className, LPCTSTR title) { return FromHandle(::FindWindowA(className, title)); }

  // Place.
  void GetWindowRect(RECT* rect) const { ::GetWindowRect(m_hWnd, rect); }
  // The left and top are 0, so right and bottom are the width and height of the client area.
  void GetClientRect(RECT* rect) const { ::GetClientRect(m_hWnd, rect); }
  void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE) {
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
  }
  void MoveWindow(const RECT* rect, BOOL repaint = TRUE) {
    // Turns edges into a size: (10, 20, 110, 70) places the window at 10, 20 with a width of 100
    // and a height of 50.
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
  }
  BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height, UINT flags);
  void ClientToScreen(RECT* rect) const;
  void ScreenToClient(RECT* rect) const;
  void ClientToScreen(POINT* point) const { ::ClientToScreen(m_hWnd, point); }
  void ScreenToClient(POINT* point) const { ::ScreenToClient(m_hWnd, point); }
  void CenterWindow(CWnd* alternateOwner = nullptr);

  // Painting and timers.
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  // Marks the area for a later WM_PAINT and draws nothing yet; a null rectangle means the whole
  // client area.
  void InvalidateRect(const RECT* rect, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, rect, erase); }
  // Sends WM_PAINT at once when an area is marked, and does nothing when none is.
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  // The default flags invalidate, erase and repaint before the call returns, unlike Invalidate,
  // which leaves the painting for later.
  BOOL RedrawWindow(const RECT* rect = nullptr, void* region = nullptr,
                    UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, rect, region, flags);
  }
  // Without a procedure the ticks arrive as WM_TIMER and reach OnTimer with this id. Using an id
  // that is already running replaces that timer.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  // A WM_TIMER already in the queue is not withdrawn, so OnTimer can still run once after this.
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }

  // Modal loops (dialogs, property sheets).
  int RunModalLoop(DWORD flags = 0);
  // Virtual so that a window can end its modal loop by a test of its own, as CPropertySheet does.
  virtual BOOL ContinueModal();
  virtual void EndModalLoop(int result);

 protected:
  // Handlers the message-map macros call; each one's default is the window's own handling.
  int OnCreate(LPCREATESTRUCT cs);
  // A derived class's handler that still wants the window's own handling calls the CWnd version by
  // its qualified name.
  void OnDestroy();
  void OnNcDestroy();
  void OnClose();
  void OnPaint();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnTimer(UINT_PTR id);
  void OnMove(int x, int y);
  void OnSize(UINT type, int cx, int cy);
  void OnActivate(UINT state, CWnd* other, BOOL minimized);
  void OnShowWindow(BOOL show, UINT status);
  void OnSetFocus(CWnd* old);
  void OnKillFocus(CWnd* next);
  HCURSOR OnQueryDragIcon();
  void OnSysCommand(UINT id, LPARAM lParam);
  void OnChar(UINT ch, UINT repeat, UINT flags);
  void OnKeyDown(UINT key, UINT repeat, UINT flags);
  void OnKeyUp(UINT key, UINT repeat, UINT flags);
  void OnLButtonDown(UINT flags, CPoint point);
  void OnLButtonUp(UINT flags, CPoint point);
  void OnLButtonDblClk(UINT flags, CPoint point);
  void OnRButtonDown(UINT flags, CPoint point);
  HBRUSH OnCtlColor(CDC* dc, CWnd* window, UINT type);
  BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  void OnGetMinMaxInfo(MINMAXINFO* info);
  void OnHScroll(UINT code, UINT pos, CWnd* bar);
  void OnVScroll(UINT code, UINT pos, CWnd* bar);
  void OnWindowPosChanged(WINDOWPOS* pos);
  void OnContextMenu(CWnd* window, CPoint point);

 public:
  // Places in the Z order for SetWindowPos.
  static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;
  // Stores a place value without creating or attaching a window. Explicit, so a handle passed by
  // mistake for a CWnd does not turn into one silently.
  explicit CWnd(HWND place) : m_hWnd(place) {}

  WNDPROC m_pfnSuper = nullptr;  // the window's procedure before this object took it over
  // Starts at -1, the value that DoModal also gives for a dialog that could not be made.
  int m_nModalResult = -1;
  DWORD m_nFlags = 0;            // WF_* below
  // Set this just for objects made with `new`: a member or stack object would be deleted although
  // it never came from the heap.
  bool m_bAutoDelete = false;    // PostNcDestroy deletes the object

  // The two flags are separate bits of m_nFlags, so both can be set at once: 0x0004 and 0x0008
  // together are 0x000C.
  static constexpr DWORD WF_CONTINUEMODAL = 0x0004;
  static constexpr DWORD WF_MODALLOOP = 0x0008;

  DECLARE_MESSAGE_MAP()
};

// The window procedure of every window that a CWnd owns.
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The objects of the window and its parents up to its top-level window see the message first.
BOOL AfxPreTranslateMessage(MSG* msg);
// Frees the calling thread's temporary wrappers (FromHandle of unowned handles).
void AfxCleanupTemporaryMaps();
// A window class of the given style, cursor, background and icon for windows that CWnd
// objects create; the same arguments give the same class name.
LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr,
                            HICON icon = nullptr);
// The WM_CTLCOLOR* kinds.
constexpr UINT CTLCOLOR_MSGBOX = 0;
constexpr UINT CTLCOLOR_EDIT = 1;
constexpr UINT CTLCOLOR_LISTBOX = 2;
constexpr UINT CTLCOLOR_BTN = 3;
constexpr UINT CTLCOLOR_DLG = 4;
constexpr UINT CTLCOLOR_SCROLLBAR = 5;
constexpr UINT CTLCOLOR_STATIC = 6;

// ---- The application --------------------------------------------------------------------------
class CWinThread : public CCmdTarget {
 public:
  CWnd* m_pMainWnd = nullptr;
  virtual BOOL InitInstance();
  virtual int ExitInstance();
  // The message loop: runs until WM_QUIT; returns ExitInstance's result.
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL OnIdle(LONG count);
  // Virtual, so a thread class can name a main window other than the one in m_pMainWnd.
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }
  MSG m_msgCur{};
};

class CWinApp : public CWinThread {
 public:
  // The application name; null: string AFX_IDS_APP_TITLE of the program's string table.
  explicit CWinApp(LPCTSTR appName = nullptr);
  ~CWinApp() override;

  LPCTSTR m_pszAppName = nullptr;
  LPCTSTR m_pszRegistryKey = nullptr;  // company key under HKEY_CURRENT_USER\Software
  LPCTSTR m_pszProfileName = nullptr;
  LPCTSTR m_pszExeName = nullptr;
  LPCTSTR m_pszHelpFilePath = nullptr;
  HINSTANCE m_hInstance = nullptr;

  BOOL InitInstance() override;
  int ExitInstance() override;
  virtual BOOL InitApplication();

  // Profile under HKEY_CURRENT_USER\Software\<registry key>\<application name>\<section>.
  void SetRegistryKey(LPCTSTR key);
  void SetRegistryKey(UINT stringId);
  HKEY GetAppRegistryKey();
  HKEY GetSectionKey(LPCTSTR section);
  // The default is signed but the result is not: a default of -1 comes back as 0xFFFFFFFF. Cast
  // the result to int before comparing it with negative values.
  UINT GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue);
  CString GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue = nullptr);
  BOOL WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value);
  // A null value deletes the entry; a null entry deletes the section.
  BOOL WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value);

  HICON LoadIcon(UINT id) const;
  // The null module selects the system's own cursors, so `name` is one of the IDC_* values and the
  // cursor is shared and needs no freeing.
  HCURSOR LoadStandardCursor(LPCTSTR name) const { return ::LoadCursorA(nullptr, name); }
  void BeginWaitCursor();
  void EndWaitCursor();
  void DoWaitCursor(int code);  // 1: begin, -1: end, 0: restore
  // The depth of nested wait cursors. A begin without its end would leave the hourglass on, which
  // CWaitCursor prevents.
  int WaitCursorCount() const { return m_nWaitCursorCount; }

  void WinHelp(DWORD_PTR data, UINT command = 0x0001);
  void OnHelp();

  // The texts m_pszAppName and m_pszRegistryKey point at.
  std::string m_appName;
  // Changing either string can move its text, so the pointer that refers to it has to be set again
  // afterwards.
  std::string m_registryKey;

 protected:
  int m_nWaitCursorCount = 0;
  HCURSOR m_hcurWaitCursorRestore = nullptr;
  DECLARE_MESSAGE_MAP()
};

// The application of the calling thread (AfxWinMain's), else the last one constructed that
// still lives.
CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
// Changes where resources are looked up, for instance by CImageList::Create and
// CString::LoadString.
void AfxSetResourceHandle(HINSTANCE module);
LPCTSTR AfxGetAppName();
BOOL AfxEnableControlContainer();
// The framework's entry: InitApplication, InitInstance, then Run (or ExitInstance after a
// failed InitInstance, destroying a main window that is still set); returns the exit code.
int AfxWinMain(CWinApp* app, HINSTANCE instance = nullptr);
// A message box captioned with the application name.
int AfxMessageBox(LPCTSTR text, UINT type = MB_OK, UINT helpId = 0);
// A literal 0 as first argument is ambiguous between this and the text overload; cast it to the
// one wanted.
int AfxMessageBox(UINT stringId, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));

// Shows the wait cursor for the length of a scope, also when the scope is left by an exception. It
// must be a named variable, since a temporary ends in the same statement.
class CWaitCursor {
 public:
  CWaitCursor() { target_.BeginWaitCursor(); }
  ~CWaitCursor() { target_.EndWaitCursor(); }
  // For use after something inside the scope, such as a message box, has changed the cursor.
  void Restore() { target_.RestoreWaitCursor(); }

 private:
  // A target of its own, so a wait cursor can be used in code that has no window at hand.
  CCmdTarget target_;
};

// ---- Dialogs ----------------------------------------------------------------------------------
class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog();
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCTSTR templateName, CWnd* parent = nullptr);
  ~CDialog() override;

  // Modeless: a child or top-level dialog from the template.
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
  // Modal: runs until EndDialog; IDOK/IDCANCEL/... or -1 when the dialog could not be made.
  virtual INT_PTR DoModal();
  void EndDialog(int result);
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);
  // Sets the button that Enter presses.
  void SetDefID(UINT id) { SendMessage(DM_SETDEFID, id); }
  // The reply is packed: the low word is the id and the high word is DC_HASDEFID when there is a
  // default button. For IDOK that is 0x534B0001, so take LOWORD before comparing.
  DWORD GetDefID() const { return static_cast<DWORD>(SendMessage(DM_GETDEFID)); }
  // Converts dialog units to pixels by this dialog's font: horizontal values times the base width
  // over 4, vertical ones times the base height over 8. With a base of 8 by 16, a width of 40
  // becomes 80. The dialog must already exist.
  void MapDialogRect(RECT* rect) const { ::MapDialogRect(m_hWnd, rect); }

  // TRUE lets the dialog put the focus on its first control; return FALSE after setting the focus
  // elsewhere.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  UINT m_nIDHelp = 0;
  LPCTSTR m_lpszTemplateName = nullptr;
  CWnd* m_pParentWnd = nullptr;

 protected:
  BOOL CreateFromTemplate(HWND parent);
  DECLARE_MESSAGE_MAP()
};

// ---- Controls ---------------------------------------------------------------------------------
class CStatic : public CWnd {
  DECLARE_DYNAMIC(CStatic)
 public:
  // The default id marks a label that nobody needs to find. Give a real id to one that is looked
  // up or sends STN_CLICKED.
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
  // Returns the icon shown before. The new icon must stay alive while the control shows it.
  HICON SetIcon(HICON icon) { return reinterpret_cast<HICON>(SendMessage(STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon))); }
  HBITMAP SetBitmap(HBITMAP bitmap) { return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap))); }
};

class CButton : public CWnd {
  DECLARE_DYNAMIC(CButton)
 public:
  BOOL Create(LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
  // Changes the mark without a BN_CLICKED notification, so click handlers do not run. It does not
  // clear other radio buttons of the group either; CheckRadioButton does.
  void SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
  UINT GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
  void SetButtonStyle(UINT style, BOOL redraw = TRUE) { SendMessage(BM_SETSTYLE, style, redraw); }
};

class CEdit : public CWnd {
  DECLARE_DYNAMIC(CEdit)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  void GetSel(int& start, int& end) const;
  // Start in the low word, end in the high word: a selection from 2 to 5 gives 0x00050002.
  // Positions beyond 65535 do not fit, and the overload with two references has room for them.
  DWORD GetSel() const { return static_cast<DWORD>(SendMessage(EM_GETSEL)); }
  void SetSel(int start, int end, BOOL noScroll = FALSE);
  // With nothing selected, the text is inserted at the caret.
  void ReplaceSel(LPCTSTR text, BOOL canUndo = FALSE) { SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text)); }
  // Limits what the user can type; text set by the program may be longer. 0 stands for the
  // control's own maximum.
  void SetLimitText(UINT max) { SendMessage(EM_LIMITTEXT, max); }
  void LimitText(int max = 0) { SendMessage(EM_LIMITTEXT, static_cast<WPARAM>(max)); }
  BOOL SetReadOnly(BOOL readOnly = TRUE) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
  // The control sets this flag when the user edits and clears it when SetWindowText replaces the
  // text.
  BOOL GetModify() const { return static_cast<BOOL>(SendMessage(EM_GETMODIFY)); }
  void SetModify(BOOL modified = TRUE) { SendMessage(EM_SETMODIFY, modified); }
};

class CComboBox : public CWnd {
  DECLARE_DYNAMIC(CComboBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  // Returns the index given to the text, which in a sorted box depends on the order and not on the
  // time of adding. Negative values report failure, so check before using the index with
  // SetItemData.
  int AddString(LPCTSTR text) { return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  // An index of -1 appends. Unlike AddString, this puts the text where it is told even in a sorted
  // box.
  int InsertString(int index, LPCTSTR text) { return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text))); }
  // Returns how many items remain, not an index. Items behind the deleted one move down by one.
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(CB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
  // -1 when nothing is selected, which must be checked before the result is used as an index.
  int GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
  // -1 clears the selection. No CBN_SELCHANGE is sent for this, so code that relies on that
  // handler must call it itself.
  int SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }
  void GetLBText(int index, CString& text) const;
  // Leaves out the terminating NUL, so a buffer for the text needs one byte more.
  int GetLBTextLen(int index) const { return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index))); }
  // A failure is reported as -1, which looks the same as a stored value of -1.
  DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index))); }
  int SetItemData(int index, DWORD_PTR data) { return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data))); }
  // Finds an item that begins with `text`, in either case. The search starts behind `after`, wraps
  // round to the top and ends at the starting item; -1 searches from the top.
  int FindString(int after, LPCTSTR text) const { return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text))); }
  // Matches the whole text and not just its beginning, still in either case.
  int FindStringExact(int after, LPCTSTR text) const { return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text))); }
  // Searches as FindString does and selects the item found. When none is found the selection stays
  // as it was and the result is -1.
  int SelectString(int after, LPCTSTR text) { return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text))); }
};

// Follows CComboBox with the LB_* messages: the same index rules and the same negative failure
// values.
class CListBox : public CWnd {
  DECLARE_DYNAMIC(CListBox)
 public:
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
  int AddString(LPCTSTR text) { return static_cast<int>(SendMessage(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text))); }
  int InsertString(int index, LPCTSTR text) { return static_cast<int>(SendMessage(LB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text))); }
  int DeleteString(UINT index) { return static_cast<int>(SendMessage(LB_DELETESTRING, index)); }
  void ResetContent() { SendMessage(LB_RESETCONTENT); }
  int GetCount() const { return static_cast<int>(SendMessage(LB_GETCOUNT)); }
  // Meant for single-selection boxes; with multiple selection the reply is the item with the
  // focus, selected or not.
  int GetCurSel() const { return static_cast<int>(SendMessage(LB_GETCURSEL)); }
  int SetCurSel(int index) { return static_cast<int>(SendMessage(LB_SETCURSEL, static_cast<WPARAM>(index))); }
  void GetText(int index, CString& text) const;
  int GetTextLen(int index) const { return static_cast<int>(SendMessage(LB_GETTEXTLEN, static_cast<WPARAM>(index))); }
  DWORD_PTR GetItemData(int index) const { return static_cast<DWORD_PTR>(SendMessage(LB_GETITEMDATA, static_cast<WPARAM>(index))); }
  int SetItemData(int index, DWORD_PTR data) { return static_cast<int>(SendMessage(LB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data))); }
  // Compares whole texts in either case, starting behind `after`; -1 starts at the top and is also
  // the reply when nothing matches.
  int FindStringExact(int after, LPCTSTR text) const { return static_cast<int>(SendMessage(LB_FINDSTRINGEXACT, static_cast<WPARAM>(after), reinterpret_cast<LPARAM>(text))); }
};

// ---- Data exchange ----------------------------------------------------------------------------
// Exceptions that a failed validation throws; UpdateData catches them and returns FALSE.
class CUserException : public CObject {};

// Describes one pass between a dialog's controls and its members. DoDataExchange makes the same
// DDX_* calls for both directions, and m_bSaveAndValidate decides which way the values go.
class CDataExchange {
 public:
  CDataExchange(CWnd* dialog, BOOL saveAndValidate) : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
  BOOL m_bSaveAndValidate;  // TRUE: controls to members
  CWnd* m_pDlgWnd;
  // The control `id` (focus goes there on a failed validation); throws when it is missing.
  HWND PrepareCtrl(int id);
  HWND PrepareEditCtrl(int id);
  // Tells the user (message box), puts the focus back on the last prepared control, throws.
  [[noreturn]] void Fail();
  // A window handle, not an id, whatever the name suggests. Fail uses it, so it has to be set by a
  // Prepare call first.
  HWND m_idLastControl = nullptr;
  BOOL m_bEditLastControl = FALSE;
};

void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// The type of the member selects the overload, and with it the conversion between the text and the
// value.
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, double& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
// `id` is the first radio button of a group. The value is the position in the group counted from
// 0, and -1 means that none is checked.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// Exchanges the selected position, where -1 stands for no selection; DDX_CBString exchanges the
// text instead.
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_CBString(CDataExchange* dx, int id, CString& value);
void DDX_LBIndex(CDataExchange* dx, int id, int& index);
void DDX_LBString(CDataExchange* dx, int id, CString& value);
// The DDV_* checks take no control id and so blame the control prepared last. Put each one
// directly after the DDX_* call for its value, or a failure moves the focus to the wrong control.
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue);
void DDV_MinMaxLong(CDataExchange* dx, long value, long minValue, long maxValue);
void DDV_MaxChars(CDataExchange* dx, const CString& value, int maxChars);
