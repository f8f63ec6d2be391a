// Internals shared by the window system's sources: the window records, the class table and
// helpers of the controls.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/displaylist.h"
#include "platform/ui/resource_types.h"
#include "platform/ui/winuser.h"

namespace plat::ui::detail {

struct Window {
  HWND handle = nullptr;
  std::string className;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  DWORD exStyle = 0;
  std::string text;
  HWND parent = nullptr;  // children only
  HWND owner = nullptr;   // top-level windows only
  int id = 0;
  HINSTANCE instance = nullptr;
  RECT rect{};            // child: parent's client coordinates; top-level: screen
  LONG_PTR userData = 0;
  std::map<int, LONG_PTR> dialogData;  // DWLP_*
  HFONT font = nullptr;
  HICON iconBig = nullptr;
  HICON iconSmall = nullptr;
  DWORD thread = 0;
  bool invalid = false;
  bool erase = false;
  bool painting = false;  // between BeginPaint and EndPaint
  bool destroying = false;
  // Dialog state.
  bool dialogEnded = false;
  INT_PTR dialogResult = 0;
  HMENU systemMenu = nullptr;
  std::vector<HWND> children;  // Z order, top first; for dialogs also the tab order
  DisplayList painted;
  std::shared_ptr<void> control;  // a standard control's own state
};

// The one lock of the window table; never held while a window procedure runs.
std::mutex& TableLock();
// The record of `window`, or null; the table lock must be held.
Window* FindLocked(HWND window);

// Runs `f` on the window's record under the lock; false when there is no such window.
template <class F>
bool With(HWND window, F&& f) {
  std::lock_guard<std::mutex> g(TableLock());
  Window* w = FindLocked(window);
  if (!w) return false;
  f(*w);
  return true;
}

// The state object of a standard control, made on first use.
template <class T>
std::shared_ptr<T> ControlState(HWND window) {
  std::lock_guard<std::mutex> g(TableLock());
  Window* w = FindLocked(window);
  if (!w) return nullptr;
  if (!w->control) w->control = std::make_shared<T>();
  return std::static_pointer_cast<T>(w->control);
}

// WM_COMMAND with a notification code from a control to its parent.
void NotifyParent(HWND control, WORD code);
// WM_NOTIFY from a control to its parent: the header's sender, id and code are filled in;
// the parent's answer is returned (0 without a parent).
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header);
// The window's brush and text colour for painting, asked from its parent (WM_CTLCOLOR*).
HBRUSH AskCtlColor(HWND control, HDC dc, UINT message);
// Whether the calling thread owns the window.
bool OwnedByCaller(HWND window);
// Marks that a window-system message was handled, for test waits.
void NoteActivity();
// A top-level window has just been shown: an action a test gave for it runs in its loop.
void NoteShown(HWND window);

// The keyboard: a key pressed or released through the window system's input.
void NoteKey(int virtualKey, bool down);
HWND FocusOfThread(DWORD thread);
DWORD ThreadOfWindow(HWND window);
// Test waits: the count of handled messages, and a wait until it moves past `seen`.
unsigned long ActivityGeneration();
bool WaitActivity(unsigned long seen, LONGLONG units);

constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;

// Requests run on a window's own thread when another thread asks for them.
constexpr UINT kRemoteShow = 0x03F0;
constexpr UINT kRemoteForeground = 0x03F1;
constexpr UINT kRemoteMove = 0x03F2;
constexpr UINT kRemoteChoose = 0x03F3;
constexpr UINT kRemoteFocus = 0x03F4;
// A user's choice of item `index` in a combo or list box, a list view's row or a tree view's
// item (depth first) (the owner thread's).
bool ChooseListItem(HWND list, int index);
bool ChooseTreeItem(HWND tree, int index);
bool ChooseListViewRow(HWND list, int index);
// Adds a class without registering the standard ones first.
ATOM RegisterClassRecord(const WNDCLASSA* wc);

// Registers the standard control classes (once).
void RegisterStandardClasses();
LRESULT StaticProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ButtonProc(HWND, UINT, WPARAM, LPARAM);
LRESULT EditProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListProc(HWND, UINT, WPARAM, LPARAM);
// The common controls.
LRESULT StatusBarProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ProgressProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ComboBoxExProc(HWND, UINT, WPARAM, LPARAM);
LRESULT UpDownProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TreeViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT ListViewProc(HWND, UINT, WPARAM, LPARAM);
LRESULT TabControlProc(HWND, UINT, WPARAM, LPARAM);
// The test interface's requests to the common controls, run on the control's thread.
constexpr UINT kRemoteExpand = 0x03F5;  // wParam: the item, lParam: TVE_*
constexpr UINT kRemoteTab = 0x03F6;     // wParam: the tab's index

// The class library's dialogs: the window's CWnd object (`context`) takes it over as it is
// made, and the dialog procedure hands WM_INITDIALOG to its OnInitDialog (the rest went
// through the message maps first).
void AttachDialog(HWND window, void* context);
INT_PTR AfxDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// A control gained or lost the focus: it is painted again and its parent is told (NM_SETFOCUS,
// NM_KILLFOCUS).
void NotifyFocus(HWND control, bool gained);

// Texts with '&' mnemonics: the text shown, without the markers ("&&" shows one '&').
std::string StripMnemonic(const std::string& text);

// Dialog templates.
HWND CreateDialogFromResource(HINSTANCE module, const DialogResource* res, HWND owner,
                              DLGPROC proc, LPARAM param);
const DialogResource* FindDialogResource(HINSTANCE module, LPCSTR name);

// Fonts and images of the drawing layer.
struct FontObject {
  LOGFONTA logfont;
};
struct ImageObject {
  int width = 0;
  int height = 0;
  std::vector<DWORD> pixels;
  DWORD transparent = 0xFFFFFFFF;
  bool icon = false;
};
const FontObject* FontOf(HFONT font);
const ImageObject* ImageOf(HANDLE image);
HANDLE NewImage(ImageObject image);
FontSpec SpecOf(HFONT font);

}  // namespace plat::ui::detail
