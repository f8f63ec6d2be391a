// The window system's test interface and the common file dialogs it answers.
#include "platform/ui/test.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/commdlg.h"
#include "platform/ui/internal.h"
#include "platform/win32/sync.h"

namespace plat::ui::test {
namespace {

using detail::OwnedByCaller;

// Drives windows from a test by handle: it finds them by title, id or text, posts input to them,
// and reads their state through messages. Requests that need an answer run directly when the
// caller owns the window and are sent to the owning thread otherwise. Waiting either runs the
// caller's own messages or sleeps until other threads show activity. Answers prepared in advance
// sit in queues guarded by mutexes, and are taken when a window is shown or when the file dialog
// functions, also implemented here, are called.
bool Matches(HWND w, const std::string& text) {
  const std::string t = Text(w);
  return t == text || detail::StripMnemonic(t) == text;
}

// Searches by text when one is given, otherwise by id. All direct children are tried before any of
// them is descended into, so a control directly in the parent wins over a nested one with the same
// id.
HWND FindIn(HWND parent, int id, const std::string* text) {
  std::vector<HWND> children;
  // Works on a copy of the child list, since the walk below reads texts and recurses outside this
  // call.
  detail::With(parent, [&](detail::Window& w) { children = w.children; });
  for (HWND c : children) {
    if (!IsWindow(c)) continue;
    if (text ? Matches(c, *text) : GetDlgCtrlID(c) == id) return c;
  }
  for (HWND c : children)
    if (HWND found = FindIn(c, id, text)) return found;
  return nullptr;
}

// Runs on the window's own thread (at once when it is the caller's).
LRESULT OnOwner(HWND window, UINT request, WPARAM wParam) {
  if (OwnedByCaller(window)) {
    // The caller runs the window: the request is carried out here, as its thread would.
    if (request == detail::kRemoteChoose) return detail::ChooseListItem(window, static_cast<int>(wParam));
    if (request == detail::kRemoteFocus) return reinterpret_cast<LRESULT>(SetFocus(window));
    return SendMessageA(window, request, wParam, 0);
  }
  LRESULT r = 0;
  // When the send writes no result, r stays 0, which ChooseIndex reports as false.
  plat::win32::SendToOtherThread(window, request, wParam, 0, &r);
  return r;
}

// Client coordinates start at 0, so right and bottom are the size: 80 by 24 gives (40, 12).
LPARAM CentreOf(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return MAKELPARAM(static_cast<WORD>(r.right / 2), static_cast<WORD>(r.bottom / 2));
}

// Guards both the queued answers and the record of dialogs shown.
std::mutex g_fileMutex;
std::deque<std::string> g_fileAnswers;
std::vector<ShownFileDialog> g_fileShown;

}  // namespace

HWND FindTopLevel(const std::string& title) { return FindWindowA(nullptr, title.c_str()); }

HWND WaitForTopLevel(const std::string& title, bool visible, LONGLONG units) {
  HWND found = nullptr;
  WaitUntil([&] {
    found = FindTopLevel(title);
    return found && (!visible || IsWindowVisible(found));
  }, units);
  // The wait's own result is not used, so the condition is tested again: after a timeout found may
  // hold a window that exists but is still hidden.
  return found && (!visible || IsWindowVisible(found)) ? found : nullptr;
}

HWND FindControl(HWND top, int id) { return FindIn(top, id, nullptr); }
HWND FindControlByText(HWND top, const std::string& text) { return FindIn(top, 0, &text); }

std::vector<HWND> TopLevelWindows() {
  std::vector<HWND> out;
  // The callback must convert to a plain function pointer and so cannot capture; the vector
  // travels through the LPARAM instead.
  EnumWindows([](HWND h, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
    return TRUE;
  }, reinterpret_cast<LPARAM>(&out));
  return out;
}

// Posts the press and release rather than sending them, so a click that opens a modal dialog does
// not hold up the caller. True means both were queued, not that they have been handled.
bool Click(HWND window) {
  if (!IsWindow(window) || !IsWindowEnabled(window)) return false;
  const LPARAM at = CentreOf(window);
  return PostMessageA(window, WM_LBUTTONDOWN, 1, at) && PostMessageA(window, WM_LBUTTONUP, 0, at);
}

bool Type(HWND control, const std::string& text) {
  if (!IsWindow(control)) return false;
  OnOwner(control, detail::kRemoteFocus, 0);
  // Unsigned, because a byte such as 0xE9 in a signed char is -23 and would widen to a huge
  // WPARAM.
  for (unsigned char c : text)
    if (!PostMessageA(control, WM_CHAR, c, 1)) return false;
  return true;
}

bool PressKey(HWND window, int key) {
  if (!IsWindow(window)) return false;
  // Remains the target when the window is top-level and its thread's focus is missing or lies in
  // another top-level window.
  HWND target = window;
  if (GetWindowLongPtrA(window, GWL_STYLE) & WS_CHILD) {
    // A control gets the focus first, as a user's click would give it.
    OnOwner(window, detail::kRemoteFocus, 0);
  } else if (HWND focus = detail::FocusOfThread(detail::ThreadOfWindow(window));
             focus && GetAncestor(focus, GA_ROOT) == window) {
    target = focus;
  }
  if (!PostMessageA(target, WM_KEYDOWN, static_cast<WPARAM>(key), 1)) return false;
  // The press may already have closed the window (Escape, Enter): the key is still pressed.
  PostMessageA(target, WM_KEYUP, static_cast<WPARAM>(key), 0xC0000001);
  return true;
}

bool ChooseIndex(HWND list, int index) {
  if (!IsWindow(list) || !IsWindowEnabled(list)) return false;
  return OnOwner(list, detail::kRemoteChoose, static_cast<WPARAM>(index)) != 0;
}

bool ChooseItem(HWND list, const std::string& text) {
  std::vector<std::string> items = Items(list);
  for (std::size_t i = 0; i < items.size(); ++i)
    if (items[i] == text) return ChooseIndex(list, static_cast<int>(i));
  return false;
}

std::string Text(HWND window) {
  const int n = GetWindowTextLengthA(window);
  // One byte more for the terminator. The text may change between the two calls, so the string is
  // cut afterwards to what was really copied.
  std::string s(static_cast<std::size_t>(n) + 1, '\0');
  const int got = GetWindowTextA(window, s.data(), n + 1);
  s.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return s;
}

DWORD Style(HWND window) { return static_cast<DWORD>(GetWindowLongPtrA(window, GWL_STYLE)); }
bool IsEnabled(HWND window) { return IsWindowEnabled(window); }
bool IsVisible(HWND window) { return IsWindowVisible(window); }
int CheckState(HWND button) { return static_cast<int>(SendMessageA(button, BM_GETCHECK, 0, 0)); }

namespace {
// Window class names do not distinguish case, so neither does this comparison.
bool IsClass(HWND window, const char* name) {
  const std::string cls = ClassName(window);
  return plat::EqualsNoCase(std::string_view(cls), std::string_view(name));
}
bool IsCombo(HWND list) { return IsClass(list, "ComboBox") || IsClass(list, "ComboBoxEx32"); }

// A tree's items depth first, as handles.
void TreeItems(HWND tree, HTREEITEM first, int depth, std::vector<std::pair<HTREEITEM, int>>& out) {
  // Each item is followed by its whole subtree before its next sibling: A with children B and C,
  // then D, gives A 0, B 1, C 1, D 0.
  for (HTREEITEM i = first; i; i = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT, reinterpret_cast<LPARAM>(i)))) {
    out.emplace_back(i, depth);
    TreeItems(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD, reinterpret_cast<LPARAM>(i))), depth + 1, out);
  }
}
std::vector<std::pair<HTREEITEM, int>> TreeItems(HWND tree) {
  std::vector<std::pair<HTREEITEM, int>> out;
  TreeItems(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)), 0, out);
  return out;
}

std::string ListText(HWND list, int row, int column) {
  // Zeroed, so a row or column the list refuses reads as an empty string; longer texts are cut to
  // fit the buffer.
  char text[260] = {};
  LVITEMA item{};
  item.iSubItem = column;
  item.pszText = text;
  item.cchTextMax = sizeof(text);
  SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
  return text;
}

// Null when the window has no such control; the callers then report no tabs, an empty title or
// false.
HWND TabOf(HWND top) { return FindControl(top, ID_PSTABCONTROL); }
}  // namespace

int Selection(HWND list) {
  // Starting from -1 includes row 0 in the search, and -1 is also the answer when nothing is
  // selected.
  if (IsClass(list, WC_LISTVIEW)) return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  if (IsClass(list, WC_TREEVIEW)) {
    const auto caret = reinterpret_cast<HTREEITEM>(SendMessageA(list, TVM_GETNEXTITEM, TVGN_CARET, 0));
    // A tree has no index of its own, so the caret item's place in the depth-first list stands for
    // it, the same numbering that Items uses.
    const auto items = TreeItems(list);
    for (std::size_t i = 0; i < items.size(); ++i)
      if (caret && items[i].first == caret) return static_cast<int>(i);
    return -1;
  }
  return static_cast<int>(SendMessageA(list, IsCombo(list) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<std::string> Columns(HWND listView) {
  std::vector<std::string> out;
  for (int c = 0;; ++c) {
    char text[260] = {};
    LVCOLUMNA column{};
    column.mask = LVCF_TEXT;
    column.pszText = text;
    column.cchTextMax = sizeof(text);
    // The columns are counted by asking until the control refuses an index.
    if (!SendMessageA(listView, LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&column))) return out;
    out.push_back(text);
  }
}

std::vector<std::vector<std::string>> Rows(HWND listView) {
  // At least one column is read, so a list view without columns still yields its items' own texts.
  const int columns = std::max<int>(1, static_cast<int>(Columns(listView).size()));
  const int n = static_cast<int>(SendMessageA(listView, LVM_GETITEMCOUNT, 0, 0));
  std::vector<std::vector<std::string>> out;
  for (int r = 0; r < n; ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < columns; ++c) row.push_back(ListText(listView, r, c));
    out.push_back(row);
  }
  return out;
}

std::vector<TreeRow> TreeRows(HWND tree) {
  std::vector<TreeRow> out;
  // Adds exactly one row per handle and in the same order; ExpandItem pairs the two lists by
  // index.
  for (const auto& [item, depth] : TreeItems(tree)) {
    char text[260] = {};
    TVITEMA tv{};
    tv.mask = TVIF_TEXT | TVIF_STATE | TVIF_IMAGE | TVIF_HANDLE;
    tv.hItem = item;
    tv.pszText = text;
    tv.cchTextMax = sizeof(text);
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&tv));
    out.push_back(TreeRow{text, depth, (tv.state & TVIS_EXPANDED) != 0, (tv.state & TVIS_SELECTED) != 0, tv.iImage});
  }
  return out;
}

bool ExpandItem(HWND tree, const std::string& text, bool expand) {
  if (!IsWindow(tree) || !IsWindowEnabled(tree)) return false;
  const auto items = TreeItems(tree);
  const auto rows = TreeRows(tree);
  // Items and rows come from two separate walks, so both sizes bound the loop in case the tree
  // changed between them.
  for (std::size_t i = 0; i < rows.size() && i < items.size(); ++i) {
    if (rows[i].text != text) continue;
    const auto item = reinterpret_cast<WPARAM>(items[i].first);
    const LPARAM code = expand ? TVE_EXPAND : TVE_COLLAPSE;
    // Does not go through OnOwner, which passes 0 as lParam, while this request carries the expand
    // or collapse code there.
    if (OwnedByCaller(tree)) return SendMessageA(tree, detail::kRemoteExpand, item, code) != 0;
    LRESULT r = 0;
    plat::win32::SendToOtherThread(tree, detail::kRemoteExpand, item, code, &r);
    return r != 0;
  }
  return false;
}

bool PressArrow(HWND upDown, bool up, int times) {
  if (!IsWindow(upDown) || !IsWindowEnabled(upDown)) return false;
  RECT r{};
  GetClientRect(upDown, &r);
  const bool horz = Style(upDown) & UDS_HORZ;
  // Aims at the middle of the arrow's half: a vertical control of 16 by 20 is pressed at (8, 5)
  // for up and (8, 15) for down. In a horizontal one up is the right half.
  const int x = horz ? (up ? r.right * 3 / 4 : r.right / 4) : r.right / 2;
  const int y = horz ? r.bottom / 2 : (up ? r.bottom / 4 : r.bottom * 3 / 4);
  const LPARAM at = MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y));
  for (int i = 0; i < times; ++i)
    if (!PostMessageA(upDown, WM_LBUTTONDOWN, 1, at) || !PostMessageA(upDown, WM_LBUTTONUP, 0, at)) return false;
  return true;
}

std::vector<std::string> Tabs(HWND top) {
  HWND tab = TabOf(top);
  std::vector<std::string> out;
  const int n = tab ? static_cast<int>(SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0)) : 0;
  for (int i = 0; i < n; ++i) {
    char text[260] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof(text);
    SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    out.push_back(text);
  }
  return out;
}

std::string ActiveTab(HWND top) {
  HWND tab = TabOf(top);
  const auto tabs = Tabs(top);
  const int i = tab ? static_cast<int>(SendMessageA(tab, TCM_GETCURSEL, 0, 0)) : -1;
  // The titles and the current index are read by separate messages, and the index is -1 when there
  // are no tabs, hence the range check.
  return i >= 0 && i < static_cast<int>(tabs.size()) ? tabs[static_cast<std::size_t>(i)] : std::string();
}

bool ChooseTab(HWND top, const std::string& title) {
  HWND tab = TabOf(top);
  if (!tab || !IsWindowEnabled(tab)) return false;
  // Titles come back with their mnemonic marks, so the caller may give them with or without. True
  // says only that the request was posted; the parent can still refuse the change when the tab
  // control handles it.
  const auto tabs = Tabs(top);
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i] == title || detail::StripMnemonic(tabs[i]) == title)
      return PostMessageA(tab, detail::kRemoteTab, i, 0) != 0;
  return false;
}

std::vector<std::string> Items(HWND list) {
  if (IsClass(list, WC_LISTVIEW)) {
    std::vector<std::string> out;
    const int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
    for (int r = 0; r < n; ++r) out.push_back(ListText(list, r, 0));
    return out;
  }
  if (IsClass(list, WC_TREEVIEW)) {
    std::vector<std::string> out;
    for (const TreeRow& r : TreeRows(list)) out.push_back(r.text);
    return out;
  }
  const bool combo = IsCombo(list);
  std::vector<std::string> out;
  const int n = static_cast<int>(SendMessageA(list, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    // Asks for the length first to size the buffer. An error comes back negative and is treated as
    // an empty text, which keeps the list's indices in step with the control's.
    const int len = static_cast<int>(SendMessageA(list, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, static_cast<WPARAM>(i), 0));
    std::string s(static_cast<std::size_t>(len > 0 ? len : 0) + 1, '\0');
    SendMessageA(list, combo ? CB_GETLBTEXT : LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(s.data()));
    s.resize(static_cast<std::size_t>(len > 0 ? len : 0));
    out.push_back(s);
  }
  return out;
}

DisplayList Painted(HWND window) {
  bool invalid = false;
  detail::With(window, [&](detail::Window& w) { invalid = w.invalid || w.painting; });
  if (invalid) {
    if (OwnedByCaller(window)) {
      // Paints at once on this thread. WaitUntil runs no messages, so waiting here for a window
      // the caller itself owns would only run into the timeout.
      UpdateWindow(window);
    } else {
      // The owner paints when it next looks at its queue.
      WaitUntil([&] {
        bool invalid = false, painting = false;
        detail::With(window, [&](detail::Window& w) { invalid = w.invalid; painting = w.painting; });
        // A hidden window may stay invalid for good, so only a visible one is waited for.
        return !painting && !(invalid && IsWindowVisible(window));
      });
    }
  }
  DisplayList list;
  detail::With(window, [&](detail::Window& w) { list = w.painted; });
  return list;
}

std::vector<std::string> PaintedTexts(HWND window) {
  std::vector<std::string> out;
  for (const DrawItem& i : Painted(window))
    if (i.kind == DrawKind::kText) out.push_back(i.text);
  return out;
}

// This is the focus of the whole thread, so it may lie in another top-level window of that thread.
HWND Focus(HWND top) { return detail::FocusOfThread(detail::ThreadOfWindow(top)); }
HWND Foreground() { return GetForegroundWindow(); }

std::string ClassName(HWND window) {
  char name[64] = {};
  GetClassNameA(window, name, sizeof(name));
  return name;
}

namespace {
// One message as a dialog's loop handles it: dialog keys for the top-level dialog it belongs to.
void RunOne(MSG& msg) {
  // A message without a window belongs to no dialog and goes straight to the dispatch below.
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  char cls[16] = {};
  if (root) GetClassNameA(root, cls, sizeof(cls));
  // A message the dialog code has handled was also dispatched by it; going on would deliver it
  // twice.
  if (root && std::string_view(cls) == WC_DIALOG && IsDialogMessageA(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
}
}  // namespace

void RunPending() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // Puts the quit message back for the loop that encloses this one. The return is needed with
      // it, since going on would fetch the same message again without end.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    RunOne(msg);
  }
}

bool RunUntil(const std::function<bool()>& done, LONGLONG units) {
  // Fixed once, so time spent in handlers counts against the bound; a handler already running is
  // not interrupted, though.
  const LONGLONG end = plat::clock::Now() + units;
  for (;;) {
    RunPending();
    if (done()) return true;
    const LONGLONG left = end - plat::clock::Now();
    if (left <= 0) return done();
    // Wake for the next message or due timer; a condition that another thread makes true is
    // looked at again at least every 100 ms of clock time.
    if (plat::win32::HasWork()) continue;
    plat::win32::WaitForPostedMessage(std::min<LONGLONG>(left, 100 * plat::clock::kUnitsPerMs));
  }
}

bool WaitUntil(const std::function<bool()>& done, LONGLONG units) {
  const LONGLONG end = plat::clock::Now() + units;
  for (;;) {
    // Taken before the condition is evaluated. Read afterwards, it would count activity that fell
    // in between as already seen, and the wait could sleep through the very change it is for.
    const unsigned long seen = detail::ActivityGeneration();
    if (done()) return true;
    const LONGLONG left = end - plat::clock::Now();
    if (left <= 0) return done();
    detail::WaitActivity(seen, left);
  }
}

namespace {
struct ShownAnswer {
  std::string title;
  std::function<void(HWND)> act;
};
// Guards both containers below: an answer moves from the first to the second when its window is
// shown.
std::mutex g_shownMutex;
std::deque<ShownAnswer> g_shownAnswers;                        // not yet shown
std::map<HWND, std::deque<std::function<void(HWND)>>> g_shownDue;  // shown, to run in its loop

// Runs as a timer callback of the window, so that its loop dispatches it.
void RunShownAnswer(HWND window, UINT, UINT_PTR, DWORD) {
  std::function<void(HWND)> act;
  {
    std::lock_guard<std::mutex> g(g_shownMutex);
    auto it = g_shownDue.find(window);
    if (it == g_shownDue.end() || it->second.empty()) return;
    // Takes a single answer per callback, matching the single message NoteShown posts for each
    // answer it moves.
    act = std::move(it->second.front());
    it->second.pop_front();
    if (it->second.empty()) g_shownDue.erase(it);
  }
  // Called with the lock released, because act may call WhenShown or show another window, and both
  // paths lock the same non-recursive mutex.
  if (IsWindow(window)) act(window);
}
}  // namespace

void WhenShown(const std::string& title, std::function<void(HWND)> act) {
  std::lock_guard<std::mutex> g(g_shownMutex);
  g_shownAnswers.push_back(ShownAnswer{title, std::move(act)});
}

void AnswerNextFileDialog(const std::string& path) {
  std::lock_guard<std::mutex> g(g_fileMutex);
  g_fileAnswers.push_back(path);
}

std::vector<ShownFileDialog> FileDialogsShown() {
  std::lock_guard<std::mutex> g(g_fileMutex);
  return g_fileShown;
}

}  // namespace plat::ui::test

void plat::ui::detail::NoteShown(HWND window) {
  using namespace plat::ui::test;
  {
    std::lock_guard<std::mutex> g(g_shownMutex);
    if (g_shownAnswers.empty()) return;
    const std::string title = Text(window);
    // Takes the oldest answer whose title is exactly equal, mnemonic marks included; one showing
    // uses up one answer.
    auto it = std::find_if(g_shownAnswers.begin(), g_shownAnswers.end(), [&](const ShownAnswer& a) { return a.title == title; });
    if (it == g_shownAnswers.end()) return;
    g_shownDue[window].push_back(std::move(it->act));
    g_shownAnswers.erase(it);
  }
  // A WM_TIMER with a callback in its lParam is run by DispatchMessageA, so the answer waits for
  // the window's loop instead of running inside the call that shows it.
  PostMessageA(window, WM_TIMER, 0, reinterpret_cast<LPARAM>(&RunShownAnswer));
}

// ---- File dialogs ----
namespace {
// While this is null, a dialog without a queued answer counts as cancelled.
plat::ui::FileDialogPresenter g_presenter = nullptr;
thread_local DWORD t_commDlgError = 0;

// Takes a queued answer first, asks the presenter if there is none, and otherwise cancels. The
// caller's structure is written only once a path is chosen and fits.
BOOL FileDialog(LPOPENFILENAMEA ofn, bool save) {
  // Cleared on every call, so that a cancelled dialog, FALSE with error 0, can be told from a
  // failed one.
  t_commDlgError = 0;
  if (!ofn || !ofn->lpstrFile || ofn->nMaxFile == 0) {
    t_commDlgError = 0xFFFF;
    return FALSE;
  }
  plat::ui::FileDialogRequest req{save, ofn->lpstrTitle ? ofn->lpstrTitle : "", "", ofn->lpstrFile,
                                  ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "", ofn->Flags};
  // The filter is a run of strings ended by an empty one. "Text", "*.txt" and the empty string
  // become "Text|*.txt|".
  if (const char* f = ofn->lpstrFilter)
    while (*f) {
      req.filter += f;
      req.filter += '|';
      f += std::strlen(f) + 1;
    }
  bool answered = false, chosen = false;
  std::string path;
  {
    std::lock_guard<std::mutex> g(plat::ui::test::g_fileMutex);
    if (!plat::ui::test::g_fileAnswers.empty()) {
      path = plat::ui::test::g_fileAnswers.front();
      plat::ui::test::g_fileAnswers.pop_front();
      answered = true;
      chosen = !path.empty();
    }
  }
  // Runs outside the lock, so a presenter may itself use the functions that take g_fileMutex.
  if (!answered && g_presenter) chosen = g_presenter(req, &path);
  {
    std::lock_guard<std::mutex> g(plat::ui::test::g_fileMutex);
    // Recorded for cancelled dialogs too, and before the length check, so a path too long for the
    // caller's buffer still appears as the answer.
    plat::ui::test::g_fileShown.push_back(
        plat::ui::test::ShownFileDialog{save, req.title, req.filter, req.initialFile, chosen ? path : ""});
  }
  // Lets a WaitUntil whose condition reads FileDialogsShown look again.
  plat::ui::detail::NoteActivity();
  if (!chosen) return FALSE;
  // The terminator must fit as well: nMaxFile 10 takes a path of at most 9 characters.
  if (path.size() + 1 > ofn->nMaxFile) {
    t_commDlgError = FNERR_BUFFERTOOSMALL;
    return FALSE;
  }
  std::memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
  const std::size_t slash = path.find_last_of("\\/");
  ofn->nFileOffset = static_cast<WORD>(slash == std::string::npos ? 0 : slash + 1);
  const std::size_t dot = path.find_last_of('.');
  // For "C:/docs/a.txt" the name starts at 8 and the extension at 10. A dot before the last slash
  // belongs to a directory, so "C:/v1.2/readme" has no extension and gets 14, the position of the
  // terminator.
  ofn->nFileExtension = static_cast<WORD>(dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot + 1);
  if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
    std::string title = path.substr(ofn->nFileOffset);
    // Cuts a name that is too long and still terminates it, so unlike the full path it never makes
    // the call fail.
    std::snprintf(ofn->lpstrFileTitle, ofn->nMaxFileTitle, "%s", title.c_str());
  }
  return TRUE;
}
}  // namespace

BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return FileDialog(ofn, false); }
BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return FileDialog(ofn, true); }
DWORD CommDlgExtendedError() { return t_commDlgError; }

namespace plat::ui {
// Hands back the previous presenter so that the caller can restore it later.
FileDialogPresenter SetFileDialogPresenter(FileDialogPresenter presenter) {
  FileDialogPresenter old = g_presenter;
  g_presenter = presenter;
  return old;
}
}  // namespace plat::ui
