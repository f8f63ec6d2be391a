// Test interface of the window system; the system's code never uses it.
//
// A test drives the windows as a user would, from any thread: the GUI thread may run a modal
// dialog meanwhile, and every action goes to it as input messages, every reading as a message
// it answers (so the GUI thread must be running its messages, or the caller runs them itself
// with RunUntil).
//   Finding: a top-level window by title; a control of a top-level window by id or by text
//     (mnemonic '&' ignored), searched through child dialogs too.
//   Acting: Click (a button, check box, radio button, or any window), Type (characters into the
//     control, which gets the focus first), PressKey (key down and up: a control gets the focus
//     first; for a top-level window the keys go to its focus window), ChooseItem (a user's choice in a combo
//     box, list box, list view row or tree view item: the selection changes and the parent is
//     notified), ExpandItem (a tree item's button), PressArrow (an up-down control's arrow),
//     ChooseTab (a property sheet's or the property frame's tab, as a click on it). A sheet's and
//     the property frame's buttons are controls IDOK, IDCANCEL and ID_APPLY_NOW (prsht.h): Click.
//   Reading: text, style, enabled/visible/checked state, the selection and items of a list,
//     the display list a window painted (painted first when it is invalid).
//   Waiting: RunUntil runs the calling thread's messages until a condition holds; WaitUntil
//     waits for a condition that another thread's windows make true. Both are bounded on the
//     machine's clock (units of 100 ns).
//   The screen, the keyboard's state, the wait cursor, and answers for the next file dialog.
//   Message boxes are the win32 layer's (platform/win32/testing.h: AnswerNextMessageBox ...).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/displaylist.h"
#include "platform/ui/winuser.h"

namespace plat::ui::test {

// A default bound for waits: 30 s of clock time.
constexpr LONGLONG kDefaultWait = 300'000'000;

HWND FindTopLevel(const std::string& title);
// Waits until a top-level window with the title exists (and is visible when asked).
HWND WaitForTopLevel(const std::string& title, bool visible = true, LONGLONG units = kDefaultWait);
HWND FindControl(HWND top, int id);
HWND FindControlByText(HWND top, const std::string& text);
// Every top-level window, in Z order (front first).
std::vector<HWND> TopLevelWindows();

bool Click(HWND window);
bool Type(HWND control, const std::string& text);
bool PressKey(HWND window, int virtualKey);
// Chooses the first item whose text equals `text`; false when there is none.
bool ChooseItem(HWND list, const std::string& text);
bool ChooseIndex(HWND list, int index);

std::string Text(HWND window);
DWORD Style(HWND window);
bool IsEnabled(HWND window);
bool IsVisible(HWND window);
// BST_CHECKED ... of a button.
int CheckState(HWND button);
// The selected index of a combo box, list box or list view (-1: none), and its items' texts
// (a list view's first column). A tree view's items count in display order, depth first,
// collapsed children included.
int Selection(HWND list);
std::vector<std::string> Items(HWND list);

// A list view's columns and its rows' texts, column by column, callback texts asked from the
// parent as the list would when it paints.
std::vector<std::string> Columns(HWND listView);
std::vector<std::vector<std::string>> Rows(HWND listView);

// A tree view's items, depth first.
struct TreeRow {
  std::string text;
  int depth = 0;
  bool expanded = false;
  bool selected = false;
  int image = 0;
};
std::vector<TreeRow> TreeRows(HWND tree);
// Opens (or closes) the first item with the text, as a click on its button would.
bool ExpandItem(HWND tree, const std::string& text, bool expand = true);

// An up-down control's arrow pressed `times` times (up: towards the upper bound).
bool PressArrow(HWND upDown, bool up, int times = 1);

// The tabs of the property sheet (or property frame) `top` and the title of the one shown.
std::vector<std::string> Tabs(HWND top);
std::string ActiveTab(HWND top);
// A user's click on the tab with that title (posted, as a click is); false when there is none.
bool ChooseTab(HWND top, const std::string& title);
// What the window painted last (its WM_PAINT runs first when it is invalid).
DisplayList Painted(HWND window);
// The texts of the display list's text runs, in order.
std::vector<std::string> PaintedTexts(HWND window);
HWND Focus(HWND top);
HWND Foreground();
std::string ClassName(HWND window);

// Runs the calling thread's messages (as a message loop would, dialog keys included) until
// `done` holds; false when it did not within `units`.
bool RunUntil(const std::function<bool()>& done, LONGLONG units = kDefaultWait);
// Runs every message waiting for the calling thread, timers due now included.
void RunPending();
// Waits (without running messages) until `done` holds; it is evaluated again whenever a
// window system message has been handled on any thread.
bool WaitUntil(const std::function<bool()>& done, LONGLONG units = kDefaultWait);

// The screen: width and height in pixels (the work area is the screen less a 30-pixel task bar)
// and any single metric.
void SetScreenSize(int width, int height);
void SetSystemMetric(int index, int value);
// A key's state: held down, toggled.
void SetKeyState(int virtualKey, bool down, bool toggled = false);
// Forgets keys set and presses seen.
void ResetKeyboard();

// The cursor set last is the system's wait cursor.
bool WaitCursorShown();
// How often the wait cursor has been set since the start.
int WaitCursorCount();

// A user's answer to a window given in advance, as for message boxes and file dialogs: when a
// top-level window with the title is next shown, `act` runs once on that window's thread, from
// inside its (modal) loop, so that a test on the thread that runs the loop can act on it (click
// OK, choose a tab ...). Answers for the same title run in the order given.
void WhenShown(const std::string& title, std::function<void(HWND)> act);

// File dialogs (commdlg.h): the next one (then the one after, in order) is answered at once
// with `path` (empty: cancelled).
void AnswerNextFileDialog(const std::string& path);
struct ShownFileDialog {
  bool save;
  std::string title;
  std::string filter;
  std::string initialFile;
  std::string answer;
};
std::vector<ShownFileDialog> FileDialogsShown();

}  // namespace plat::ui::test
