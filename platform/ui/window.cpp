// Windows: classes, creation and destruction, sending and dispatch, the default procedure,
// texts, styles, relations, placement, visibility, activation and focus.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <unordered_map>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/internal.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/sync.h"

namespace plat::ui::detail {
namespace {

using plat::win32::detail::Fail;

// Keeps the process-wide table of windows and implements the window calls on top of it. One mutex
// guards the Window records, the order of top-level windows, the classes and the focus and
// activation entries. Functions whose names end in Locked expect that mutex to be held; the others
// copy what they need under it and let go before sending a message or running a callback, since
// handlers call back into these functions. SendMessageA runs a message on the thread that created
// the window, and those handed over from other threads arrive in RunSent.
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_TLW_WITH_WSCHILD = 1406;


struct ClassRecord {
  WNDCLASSA wc{};
  std::string name;
};

struct Table {
  std::mutex mutex;
  // Owns the records. A pointer from FindLocked is good only while the mutex is held, because
  // DestroyTree frees the record by erasing it here.
  std::unordered_map<HWND, std::unique_ptr<Window>> windows;
  std::vector<HWND> tops;  // top-level windows, front first
  std::vector<ClassRecord> classes;
  std::unordered_map<DWORD, HWND> focus;   // by thread
  std::unordered_map<DWORD, HWND> active;  // by thread
  // One value for all threads, whereas focus and active hold one window per thread.
  HWND foreground = nullptr;
  std::vector<std::string> registered;     // registered messages from 0xC000
};

Table& T() {
  static Table* t = new Table;  // outlives windows ended at exit
  return *t;
}

// Per thread, so a hook waits for the next window created by the thread that set it.
thread_local CreateHook t_createHook = nullptr;
thread_local void* t_createContext = nullptr;

// Gives the list the window is ordered in: its parent's children, or the top-level list when it
// has no parent or the parent is gone. The reference may be used only under the lock.
std::vector<HWND>& SiblingsLocked(Window& w) {
  if (w.parent) {
    Window* p = FindLocked(w.parent);
    if (p) return p->children;
  }
  return T().tops;
}

// Compares names without regard to case. The result points into the class vector, so it must not
// be kept past the lock or past a change to that vector.
const ClassRecord* FindClassLocked(const char* name) {
  for (const ClassRecord& c : T().classes)
    if (plat::EqualsNoCase(std::string_view(c.name), std::string_view(name))) return &c;
  return nullptr;
}

// Hands out a copy of the procedure so that CallProc can run it without the lock; null means the
// window is unknown.
WNDPROC ProcOf(HWND window) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  return w ? w->proc : nullptr;
}

// Returns 0 for an unknown window, which callers use as their test for a bad handle.
DWORD ThreadOf(HWND window) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  return w ? w->thread : 0;
}

// Runs the procedure with the table unlocked, because it will usually call functions that lock it
// again and the mutex is not recursive. The activity count goes up afterwards, so a waiter that
// wakes finds the message already handled.
LRESULT CallProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  WNDPROC proc = ProcOf(window);
  if (!proc) return 0;
  LRESULT r = proc(window, message, wParam, lParam);
  NoteActivity();
  return r;
}

int FrameWidth(DWORD style, DWORD exStyle) {
  int b = 0;
  // The kinds of frame exclude each other, the thick one first; the client edge below is added to
  // whichever was chosen.
  if (style & WS_THICKFRAME) b = GetSystemMetrics(SM_CXFRAME);
  else if ((style & WS_CAPTION) || (style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME)) b = GetSystemMetrics(SM_CXFIXEDFRAME);
  else if (style & WS_BORDER) b = GetSystemMetrics(SM_CXBORDER);
  if (exStyle & WS_EX_CLIENTEDGE) b += GetSystemMetrics(SM_CXEDGE);
  return b;
}

int CaptionHeight(DWORD style) {
  // WS_CAPTION is made of two style bits, so a plain non-zero test would also accept a window that
  // has just one of them.
  return (style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0;
}

// Client size in the window's own coordinates, starting at 0,0. With a frame of 3 and a caption of
// 20, a window of 200 by 100 leaves 194 by 74. A window smaller than its frame gets an empty area
// rather than a negative one.
RECT ClientOf(const Window& w) {
  const int b = FrameWidth(w.style, w.exStyle);
  const int c = CaptionHeight(w.style);
  RECT r{0, 0, w.rect.right - w.rect.left - 2 * b, w.rect.bottom - w.rect.top - 2 * b - c};
  if (r.right < 0) r.right = 0;
  if (r.bottom < 0) r.bottom = 0;
  return r;
}

// Screen position of the window's client origin.
POINT ClientOriginLocked(const Window& w) {
  // A child's rect is relative to its parent's client origin, so the origins of the whole parent
  // chain are added up; a top-level rect is already in screen coordinates.
  POINT p{w.rect.left + FrameWidth(w.style, w.exStyle),
          w.rect.top + FrameWidth(w.style, w.exStyle) + CaptionHeight(w.style)};
  if (w.parent)
    if (Window* parent = FindLocked(w.parent)) {
      POINT o = ClientOriginLocked(*parent);
      p.x += o.x;
      p.y += o.y;
    }
  return p;
}

// Climbs parents, not owners. If a parent is no longer in the table, the last window that was
// found counts as the root.
HWND RootLocked(HWND window) {
  Window* w = FindLocked(window);
  while (w && w->parent) {
    Window* p = FindLocked(w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->handle : nullptr;
}

// Collects size and origin first and sends afterwards, because the handlers may query or move the
// window. A child is told its origin relative to its parent's client area, a top-level window its
// screen position.
void SendSizeAndMove(HWND window) {
  RECT client{};
  POINT origin{};
  bool minimized = false;
  if (!With(window, [&](Window& w) {
        client = ClientOf(w);
        minimized = w.style & WS_MINIMIZE;
        if (w.parent) {
          origin = POINT{w.rect.left + FrameWidth(w.style, w.exStyle),
                         w.rect.top + FrameWidth(w.style, w.exStyle) + CaptionHeight(w.style)};
        } else {
          origin = ClientOriginLocked(w);
        }
      }))
    return;
  SendMessageA(window, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
               MAKELPARAM(static_cast<WORD>(client.right), static_cast<WORD>(client.bottom)));
  SendMessageA(window, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(origin.x), static_cast<WORD>(origin.y)));
}

void DestroyTree(HWND window);

// The activation of a top-level window: previous active one told first.
bool OwnsLocked(HWND owner, HWND window) {
  // Follows the chain of owners upwards, so indirect ownership counts: if A owns B and B owns C, A
  // owns C. A window does not own itself. The walk ends only if the chain has no loop.
  for (Window* w = FindLocked(window); w && w->owner; w = FindLocked(w->owner))
    if (w->owner == owner) return true;
  return false;
}

// Owned windows stay in front of their owner: those of `moved`, a top-level window just put
// in a new place of the Z order, go along with it (in their order, right in front of it), and
// any other owned window behind its owner comes forward to just in front of it.
void KeepOwnedInFrontLocked(HWND moved) {
  auto& tops = T().tops;
  // Collected front to back, so the owned windows keep their order among themselves when they are
  // put back.
  std::vector<HWND> owned;
  for (HWND h : tops)
    if (OwnsLocked(moved, h)) owned.push_back(h);
  if (!owned.empty()) {
    // They are all taken out before the place of `moved` is looked up, since removing them shifts
    // positions: A, M, d1, d2 with d1 and d2 owned by M becomes A, d1, d2, M.
    std::erase_if(tops, [&](HWND h) { return std::find(owned.begin(), owned.end(), h) != owned.end(); });
    tops.insert(std::find(tops.begin(), tops.end(), moved), owned.begin(), owned.end());
  }
  // Repeats until a full pass moves nothing, because bringing one window forward can leave a
  // window that it owns behind it. This flag hides the parameter of the same name inside the loop.
  for (bool moved = true; moved;) {
    moved = false;
    for (std::size_t i = 0; i < tops.size() && !moved; ++i) {
      Window* w = FindLocked(tops[i]);
      if (!w || !w->owner) continue;
      auto owner = std::find(tops.begin(), tops.end(), w->owner);
      // The list runs front first, so a larger index for the owner means it is already behind its
      // owned window. In O, X, D with D owned by O, D is moved to give D, O, X.
      if (owner == tops.end() || owner - tops.begin() > static_cast<std::ptrdiff_t>(i)) continue;
      const HWND h = tops[i];
      tops.erase(tops.begin() + static_cast<std::ptrdiff_t>(i));
      tops.insert(std::find(tops.begin(), tops.end(), w->owner), h);
      moved = true;
    }
  }
}

// Raises the window, records it as active and then tells the two windows concerned. It works on
// the given handle as it is; SetForegroundWindow looks up the root first.
void Activate(HWND window, bool foreground) {
  HWND previous = nullptr;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    Window* w = FindLocked(window);
    if (!w) return;
    auto& tops = T().tops;
    auto it = std::find(tops.begin(), tops.end(), window);
    // Brings the window to the front and keeps the others in order: A, B, C becomes C, A, B when C
    // is activated.
    if (it != tops.end()) std::rotate(tops.begin(), it, it + 1);
    KeepOwnedInFrontLocked(window);
    // The window to deactivate depends on the kind of call: the foreground window, possibly of
    // another thread, or the one last active on this window's thread. It has to be read before the
    // entries are overwritten.
    previous = foreground ? T().foreground : T().active[w->thread];
    if (foreground) T().foreground = window;
    T().active[w->thread] = window;
  }
  // A window that was already active has still been raised, but it gets no second WM_ACTIVATE.
  if (previous == window) return;
  if (previous && IsWindow(previous))
    SendMessageA(previous, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), reinterpret_cast<LPARAM>(window));
  SendMessageA(window, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, IsIconic(window) ? 1 : 0),
               reinterpret_cast<LPARAM>(previous));
}

}  // namespace

std::mutex& TableLock() { return T().mutex; }

// The lock must already be held, and the record is valid only as long as it is. IsWindow is called
// under that lock, so it must not take it.
Window* FindLocked(HWND window) {
  auto& m = T().windows;
  auto it = m.find(window);
  if (it == m.end()) return nullptr;
  // A window whose thread has ended is gone with it.
  if (!IsWindow(window)) return nullptr;
  return it->second.get();
}

// An unknown window has thread 0, which matches no running thread, so the answer is then false.
bool OwnedByCaller(HWND window) { return ThreadOf(window) == GetCurrentThreadId(); }

// Reports a control event as WM_COMMAND, with the control's id in the low word and the code in the
// high word. GetParent falls back to the owner, so a top-level window with an owner reports to
// that.
void NotifyParent(HWND control, WORD code) {
  HWND parent = GetParent(control);
  if (!parent) return;
  SendMessageA(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(control)), code),
               reinterpret_cast<LPARAM>(control));
}

// Fills in the header and returns the parent's answer. The header may be the start of a larger
// structure, as with NMUPDOWN, which the parent can then read and change through the pointer.
// Without a parent the result is 0, which the up-down control takes as permission to go on.
LRESULT NotifyParent(HWND control, UINT code, NMHDR* header) {
  HWND parent = GetParent(control);
  if (!parent) return 0;
  header->hwndFrom = control;
  header->idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(control));
  header->code = code;
  return SendMessageA(parent, WM_NOTIFY, header->idFrom, reinterpret_cast<LPARAM>(header));
}

// Repaints as well as notifying, so that a control which draws its focus differently shows the
// change.
void NotifyFocus(HWND control, bool gained) {
  InvalidateRect(control, nullptr, TRUE);
  NMHDR nm{};
  NotifyParent(control, gained ? NM_SETFOCUS : NM_KILLFOCUS, &nm);
}

// Removes the marks for access keys while a doubled one stays as a single character: "Save &&
// E&xit" becomes "Save & Exit". A single mark at the very end is dropped.
std::string StripMnemonic(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      if (i + 1 < text.size() && text[i + 1] == '&') out += '&', ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

namespace {

// Runs a message sent from another thread: the window system's own requests first.
LRESULT RunSent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case kRemoteShow: return ShowWindow(window, static_cast<int>(wParam));
    case kRemoteForeground: return SetForegroundWindow(window);
    case kRemoteMove: {
      // The structure lies on the stack of the thread that called SetWindowPos, so it is valid
      // only while that thread waits for the answer.
      auto* p = reinterpret_cast<const WINDOWPOS*>(lParam);
      return SetWindowPos(window, p->hwndInsertAfter, p->x, p->y, p->cx, p->cy, p->flags);
    }
    case kRemoteChoose: return ChooseListItem(window, static_cast<int>(wParam));
    case kRemoteFocus: return reinterpret_cast<LRESULT>(SetFocus(window));
    default: return CallProc(window, message, wParam, lParam);
  }
}

// A window counts as visible only if it and its whole chain of parents have WS_VISIBLE. A parent
// missing from the table makes it invisible.
bool VisibleLocked(const Window& w) {
  const Window* p = &w;
  while (p) {
    if (!(p->style & WS_VISIBLE)) return false;
    if (!p->parent) return true;
    p = FindLocked(p->parent);
  }
  return false;
}

// Makes up a WM_PAINT from the invalid flags instead of taking one from a queue. The flag is not
// cleared here, so the window keeps being offered until painting or dispatching validates it. A
// filter matches just that window, not its children.
bool PaintSourceFn(HWND filter, MSG* msg) {
  const DWORD me = GetCurrentThreadId();
  std::lock_guard<std::mutex> g(T().mutex);
  for (auto& [h, w] : T().windows)
    if (w->thread == me && w->invalid && !w->destroying && (!filter || h == filter) && VisibleLocked(*w)) {
      *msg = MSG{h, WM_PAINT, 0, 0, GetTickCount(), POINT{0, 0}};
      return true;
    }
  return false;
}

struct Installer {
  // Connects this code to the message loop during static initialization, so it does not depend on
  // a call from the program.
  Installer() {
    plat::win32::SetSentMessageHandler(&RunSent);
    plat::win32::SetPaintSource(&PaintSourceFn);
  }
} g_installer;

// Tears down a window and its children. WM_DESTROY reaches the parent while its children still
// exist, WM_NCDESTROY after they are gone, and only then is the record removed and the handle
// released. DestroyWindow does the checks that come before this.
void DestroyTree(HWND window) {
  std::vector<HWND> children;
  SendMessageA(window, WM_DESTROY, 0, 0);
  // Works on a copy, because a child takes itself out of this list as it is destroyed.
  With(window, [&](Window& w) { children = w.children; });
  for (HWND c : children) DestroyTree(c);
  SendMessageA(window, WM_NCDESTROY, 0, 0);
  {
    std::lock_guard<std::mutex> g(T().mutex);
    Window* w = FindLocked(window);
    if (w) {
      // Needs w->parent to find the right list, so it comes before the record is erased below.
      std::erase(SiblingsLocked(*w), window);
      // Clears leftover references, so the focus and activation queries cannot return a handle
      // that has ended.
      for (auto& [t, f] : T().focus)
        if (f == window) f = nullptr;
      for (auto& [t, a] : T().active)
        if (a == window) a = nullptr;
      if (T().foreground == window) T().foreground = nullptr;
      if (w->systemMenu) DestroyMenu(w->systemMenu);
      T().windows.erase(window);
    }
  }
  plat::win32::ReleaseWindowHandle(window);
}

}  // namespace

}  // namespace plat::ui::detail

using namespace plat::ui::detail;
using plat::ui::DrawItem;
using plat::ui::DrawKind;
using plat::ui::CreateHook;

namespace plat::ui {
// Sets a hook for one window only; a second call before that window is created replaces the first.
// CreateWindowExA runs it once the window is in the table but before its first message.
void HookNextWindowCreate(CreateHook hook, void* context) {
  t_createHook = hook;
  t_createContext = context;
}
}  // namespace plat::ui

ATOM RegisterClassA(const WNDCLASSA* wc) {
  // The standard classes go in first, so that a program class with one of their names is refused
  // as a duplicate.
  RegisterStandardClasses();
  return RegisterClassRecord(wc);
}

// Adds a class under a name that must be new, compared without case. It leaves out the standard
// classes, unlike RegisterClassA.
ATOM plat::ui::detail::RegisterClassRecord(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return Fail(ERROR_INVALID_PARAMETER, ATOM{0});
  std::lock_guard<std::mutex> g(T().mutex);
  if (FindClassLocked(wc->lpszClassName)) return Fail(ERROR_CLASS_ALREADY_EXISTS, ATOM{0});
  ClassRecord c;
  c.wc = *wc;
  c.name = wc->lpszClassName;
  T().classes.push_back(std::move(c));
  // The record's name outlives the caller's.
  T().classes.back().wc.lpszClassName = T().classes.back().name.c_str();
  return static_cast<ATOM>(0xC000 + T().classes.size());
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  if (!name) return FALSE;
  std::lock_guard<std::mutex> g(T().mutex);
  auto& v = T().classes;
  auto it = std::find_if(v.begin(), v.end(), [&](const ClassRecord& c) {
    return plat::EqualsNoCase(std::string_view(c.name), std::string_view(name));
  });
  if (it == v.end()) return FALSE;
  v.erase(it);
  // Erasing moves the later records down, and a moved string may keep its characters at another
  // address, so the name pointers are taken afresh.
  for (auto& c : v) c.wc.lpszClassName = c.name.c_str();
  return TRUE;
}

BOOL GetClassInfoA(HINSTANCE, LPCSTR name, WNDCLASSA* wc) {
  if (!name || !wc) return FALSE;
  RegisterStandardClasses();
  std::lock_guard<std::mutex> g(T().mutex);
  const ClassRecord* c = FindClassLocked(name);
  if (!c) return Fail(ERROR_CANNOT_FIND_WND_CLASS);
  *wc = c->wc;
  return TRUE;
}

int GetClassNameA(HWND window, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  std::string name;
  if (!With(window, [&](Window& w) { name = w.className; })) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // One byte is kept for the terminator: with size 4, "Button" is returned as "But" and the result
  // is 3.
  const int n = std::min<int>(static_cast<int>(name.size()), size - 1);
  std::memcpy(buffer, name.data(), static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}

// Builds the record under the lock, then creates the window through messages without it. Both
// creation messages can refuse, and a handler may destroy the window, so the handle is checked
// again before size, position and visibility are announced.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR text, DWORD style, int x, int y,
                     int width, int height, HWND parent, HMENU menu, HINSTANCE module, LPVOID param) {
  RegisterStandardClasses();
  if (!className) return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
  if ((style & WS_CHILD) && !IsWindow(parent)) return Fail(ERROR_TLW_WITH_WSCHILD, HWND{nullptr});
  // A default x also replaces whatever was passed for y, and a default width does the same for the
  // height.
  if (x == CW_USEDEFAULT) x = 100, y = 100;
  if (width == CW_USEDEFAULT) width = 400, height = 300;
  HWND h = plat::win32::NewWindowHandle();
  // The style is stored without WS_VISIBLE and the window is shown at the end through ShowWindow,
  // which sees a real change and so sends WM_SHOWWINDOW, marks it for painting and activates it.
  const DWORD visible = style & WS_VISIBLE;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    const ClassRecord* c = FindClassLocked(className);
    if (!c) {
      plat::win32::ReleaseWindowHandle(h);
      return Fail(ERROR_CANNOT_FIND_WND_CLASS, HWND{nullptr});
    }
    auto w = std::make_unique<Window>();
    w->handle = h;
    w->className = c->name;
    w->proc = c->wc.lpfnWndProc;
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->text = text ? text : "";
    w->instance = module;
    w->rect = RECT{x, y, x + width, y + height};
    w->thread = GetCurrentThreadId();
    if (style & WS_CHILD) {
      w->parent = parent;
      // For a child, the menu argument carries the control id that GetDlgItem and GetDlgCtrlID
      // use.
      w->id = static_cast<int>(reinterpret_cast<INT_PTR>(menu));
      // Children are appended, so the previous sibling of a new control is the one created before
      // it; the up-down control relies on this to find its buddy.
      FindLocked(parent)->children.push_back(h);
    } else {
      // The owner is stored as a top-level window: naming a button in a dialog as the parent makes
      // the dialog the owner.
      w->owner = parent ? RootLocked(parent) : nullptr;
      T().tops.insert(T().tops.begin(), h);
    }
    T().windows[h] = std::move(w);
  }
  if (t_createHook) {
    CreateHook hook = t_createHook;
    // Cleared before the call, so a window created inside the hook does not trigger it again.
    t_createHook = nullptr;
    hook(h, t_createContext);
  }
  CREATESTRUCTA cs{param, module, menu, parent, height, width, y, x, static_cast<LONG>(style), text, className, exStyle};
  // A zero from WM_NCCREATE or -1 from WM_CREATE refuses the window, which is then destroyed and
  // reported as null.
  if (!SendMessageA(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      SendMessageA(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  // A handler may have destroyed the window although it answered with success.
  if (!IsWindow(h)) return nullptr;
  SendSizeAndMove(h);
  if (visible) ShowWindow(h, SW_SHOW);
  return h;
}

// Only the creating thread may destroy a window. The order is owned windows, hiding, the tree
// itself and then activation of the owner.
BOOL DestroyWindow(HWND window) {
  bool mine = false, destroying = false;
  if (!With(window, [&](Window& w) {
        // Test and mark happen in one step under the lock, so a nested call from a WM_DESTROY
        // handler finds the mark and returns TRUE without starting again.
        mine = w.thread == GetCurrentThreadId();
        destroying = w.destroying;
        if (mine) w.destroying = true;
      }))
    return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (!mine) return Fail(ERROR_ACCESS_DENIED);
  if (destroying) return TRUE;
  // Owned windows go first.
  std::vector<HWND> owned;
  HWND owner = nullptr;
  bool wasActive = false;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    // Finds direct ownership only; deeper levels follow because destroying an owned window comes
    // back through here.
    for (HWND t : T().tops)
      if (Window* o = FindLocked(t); o && o->owner == window) owned.push_back(t);
    Window* w = FindLocked(window);
    owner = w->owner;
    // Has to be noted now, since hiding and destroying the window clear or change these entries.
    wasActive = T().foreground == window || T().active[w->thread] == window;
  }
  for (HWND o : owned)
    if (OwnedByCaller(o)) DestroyWindow(o);
  if (IsWindowVisible(window)) ShowWindow(window, SW_HIDE);
  DestroyTree(window);
  if (wasActive && owner && IsWindow(owner)) Activate(owner, true);
  return TRUE;
}

// On the window's own thread this is a direct call of the procedure, ahead of messages still
// queued. From another thread the message is handed over, and the result stays 0 if none is filled
// in.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const DWORD thread = ThreadOf(window);
  if (!thread) return Fail(ERROR_INVALID_WINDOW_HANDLE, LRESULT{0});
  if (thread == GetCurrentThreadId()) return CallProc(window, message, wParam, lParam);
  LRESULT r = 0;
  plat::win32::SendToOtherThread(window, message, wParam, lParam, &r);
  return r;
}

LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(window, message, wParam, lParam) : 0;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer with a callback bypasses the window procedure and may have no window, so it is handled
  // before the test of hwnd. CallProc is not involved, hence the separate NoteActivity.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    NoteActivity();
    return 0;
  }
  if (!msg->hwnd) return 0;
  // The key is noted before the procedure runs, so the change is already recorded when the handler
  // executes.
  if (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN)
    plat::ui::detail::NoteKey(static_cast<int>(msg->wParam), true);
  if (msg->message == WM_KEYUP || msg->message == WM_SYSKEYUP)
    plat::ui::detail::NoteKey(static_cast<int>(msg->wParam), false);
  // A message for a window of another thread is dropped here, not forwarded.
  if (!OwnedByCaller(msg->hwnd)) return 0;
  LRESULT r = CallProc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
  // A window that does not validate itself on WM_PAINT is not asked again and again.
  if (msg->message == WM_PAINT) With(msg->hwnd, [](Window& w) { w.invalid = false; });
  return r;
}

// Posts the character as a separate WM_CHAR, so it is handled after the key message. Keys without
// a character here, such as the arrows, return FALSE.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg || msg->message != WM_KEYDOWN) return FALSE;
  const int vk = static_cast<int>(msg->wParam);
  char c = 0;
  const bool shift = GetKeyState(VK_SHIFT) < 0;
  // Letter key codes equal the capital letters: without shift, 'A' (65) becomes 65 - 65 + 97,
  // which is 'a'.
  if (vk >= 'A' && vk <= 'Z') c = static_cast<char>(shift ? vk : vk - 'A' + 'a');
  else if (vk >= '0' && vk <= '9') c = static_cast<char>(vk);
  else if (vk == VK_SPACE || vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB) c = static_cast<char>(vk);
  if (!c) return FALSE;
  PostMessageA(msg->hwnd, WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(c)), msg->lParam);
  return TRUE;
}

// The same name, compared without case, gives the same number for the life of the process: the
// first name gets 0xC000, the second 0xC001. Entries are not removed, since the number is the
// position in the list.
UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) return Fail(ERROR_INVALID_PARAMETER, UINT{0});
  std::lock_guard<std::mutex> g(T().mutex);
  auto& r = T().registered;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (plat::EqualsNoCase(std::string_view(r[i]), std::string_view(name))) return static_cast<UINT>(0xC000 + i);
  r.emplace_back(name);
  return static_cast<UINT>(0xC000 + r.size() - 1);
}

// The fallback for messages that a procedure leaves alone. It reads and changes the record inside
// With and calls other window functions only after that.
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT:
      With(window, [&](Window& w) { w.text = lParam ? reinterpret_cast<const char*>(lParam) : ""; });
      InvalidateRect(window, nullptr, TRUE);
      return TRUE;
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) return 0;
      std::string text;
      With(window, [&](Window& w) { text = w.text; });
      // wParam is the buffer size with the terminator, so at most one byte less is copied.
      std::size_t n = std::min<std::size_t>(text.size(), wParam - 1);
      if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
      std::memcpy(reinterpret_cast<char*>(lParam), text.data(), n);
      reinterpret_cast<char*>(lParam)[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: {
      std::size_t n = 0;
      With(window, [&](Window& w) { n = w.text.size(); });
      return static_cast<LRESULT>(n);
    }
    case WM_SETFONT:
      With(window, [&](Window& w) { w.font = reinterpret_cast<HFONT>(wParam); });
      if (LOWORD(static_cast<DWORD_PTR>(lParam))) InvalidateRect(window, nullptr, TRUE);
      return 0;
    case WM_GETFONT: {
      HFONT f = nullptr;
      With(window, [&](Window& w) { f = w.font; });
      return reinterpret_cast<LRESULT>(f);
    }
    case WM_SETICON: {
      HICON old = nullptr;
      With(window, [&](Window& w) {
        // Anything other than ICON_BIG uses the small slot; the previous icon goes back to the
        // sender.
        HICON& slot = wParam == ICON_BIG ? w.iconBig : w.iconSmall;
        old = slot;
        slot = reinterpret_cast<HICON>(lParam);
      });
      return reinterpret_cast<LRESULT>(old);
    }
    case WM_GETICON: {
      HICON icon = nullptr;
      With(window, [&](Window& w) { icon = wParam == ICON_BIG ? w.iconBig : w.iconSmall; });
      return reinterpret_cast<LRESULT>(icon);
    }
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The empty begin and end pair goes through a paint cycle without drawing, for windows that
      // do not handle WM_PAINT.
      BeginPaint(window, &ps);
      EndPaint(window, &ps);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      // wParam is the control's drawing context. It is prepared with matching colours, and the
      // brush returned is for the background behind the text.
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
      SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_BTNFACE));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    case WM_SYSCOMMAND:
      // The low four bits are not part of the command, so 0xF063 is matched as 0xF060.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(window, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(window, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(window, SW_RESTORE); break;
        case SC_MAXIMIZE: ShowWindow(window, SW_MAXIMIZE); break;
        default: break;
      }
      return 0;
    case WM_QUERYDRAGICON: {
      HICON icon = nullptr;
      With(window, [&](Window& w) { icon = w.iconBig; });
      return reinterpret_cast<LRESULT>(icon);
    }
    case WM_CHAR:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_SYSCHAR:
    case WM_MOUSEWHEEL:
    case WM_HELP:
    case WM_CONTEXTMENU: {
      // Unhandled input goes up to the parent.
      HWND parent = GetParent(window);
      // Of the messages listed, just the wheel, help and context menu are passed on; key and
      // character messages end here with 0. GetParent also gives an owner, so forwarding can cross
      // from a dialog to the window that owns it.
      if (parent && (message == WM_MOUSEWHEEL || message == WM_HELP || message == WM_CONTEXTMENU))
        return SendMessageA(parent, message, wParam, lParam);
      return 0;
    }
    default: return 0;
  }
}

// Indexes without a case of their own are looked up in dialogData and read as 0 when never set;
// the lookup adds no entry.
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  LONG_PTR v = 0;
  if (!With(window, [&](Window& w) {
        switch (index) {
          case GWLP_WNDPROC: v = reinterpret_cast<LONG_PTR>(w.proc); break;
          case GWLP_HINSTANCE: v = reinterpret_cast<LONG_PTR>(w.instance); break;
          case GWLP_HWNDPARENT: v = reinterpret_cast<LONG_PTR>(w.parent ? w.parent : w.owner); break;
          case GWLP_ID: v = w.id; break;
          case GWL_STYLE: v = static_cast<LONG>(w.style); break;
          case GWL_EXSTYLE: v = static_cast<LONG>(w.exStyle); break;
          case GWLP_USERDATA: v = w.userData; break;
          default: {
            auto it = w.dialogData.find(index);
            v = it == w.dialogData.end() ? 0 : it->second;
          }
        }
      }))
    return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
  // Style bits are unsigned. A style with the top bit set became negative when it was stored
  // through LONG, and this cast removes the sign extension again.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return static_cast<LONG_PTR>(static_cast<DWORD>(v));
  return v;
}

// Returns the previous value. A changed style repaints the window, but no size message is sent
// here even if the new frame leaves a different client area.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  LONG_PTR old = 0;
  bool styleChanged = false;
  if (!With(window, [&](Window& w) {
        switch (index) {
          case GWLP_WNDPROC: old = reinterpret_cast<LONG_PTR>(w.proc); w.proc = reinterpret_cast<WNDPROC>(value); break;
          case GWLP_ID: old = w.id; w.id = static_cast<int>(value); break;
          case GWL_STYLE: {
            old = static_cast<LONG>(w.style);
            // Visibility changes only through ShowWindow.
            w.style = (static_cast<DWORD>(value) & ~WS_VISIBLE) | (w.style & WS_VISIBLE);
            styleChanged = true;
            break;
          }
          case GWL_EXSTYLE: old = static_cast<LONG>(w.exStyle); w.exStyle = static_cast<DWORD>(value); styleChanged = true; break;
          case GWLP_USERDATA: old = w.userData; w.userData = value; break;
          // The owner can be changed only for a window without a parent; use SetParent for a
          // child.
          case GWLP_HWNDPARENT: old = reinterpret_cast<LONG_PTR>(w.owner); if (!w.parent) w.owner = reinterpret_cast<HWND>(value); break;
          default: old = w.dialogData[index]; w.dialogData[index] = value;
        }
      }))
    return Fail(ERROR_INVALID_WINDOW_HANDLE, LONG_PTR{0});
  if (styleChanged) InvalidateRect(window, nullptr, TRUE);
  if (index == GWL_STYLE || index == GWL_EXSTYLE) return static_cast<LONG_PTR>(static_cast<DWORD>(old));
  return old;
}

// Goes through WM_SETTEXT rather than storing the text, so a control's own procedure sees the
// change and a window of another thread is reached. A null text is sent as an empty one.
BOOL SetWindowTextA(HWND window, LPCSTR text) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  return static_cast<BOOL>(SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int GetWindowTextA(HWND window, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return 0;
  // Terminated first, so the buffer holds a valid empty string if the handle is bad or the handler
  // copies nothing.
  buffer[0] = '\0';
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  return static_cast<int>(SendMessageA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(buffer)));
}

int GetWindowTextLengthA(HWND window) {
  if (!IsWindow(window)) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  return static_cast<int>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0));
}

// Searches one level only: the direct children of `parent`, or the top-level windows for null. The
// class is compared without case, the title exactly, and windows being destroyed are passed over.
HWND FindWindowExA(HWND parent, HWND after, LPCSTR className, LPCSTR title) {
  std::lock_guard<std::mutex> g(T().mutex);
  std::vector<HWND> list;
  if (parent) {
    Window* p = FindLocked(parent);
    if (!p) return nullptr;
    list = p->children;
  } else {
    list = T().tops;
  }
  // The search starts behind `after`; if that handle is not in the list, nothing is found.
  bool started = after == nullptr;
  for (HWND h : list) {
    if (!started) {
      started = h == after;
      continue;
    }
    Window* w = FindLocked(h);
    if (!w || w->destroying) continue;
    if (className && !plat::EqualsNoCase(std::string_view(w->className), std::string_view(className))) continue;
    if (title && w->text != title) continue;
    return h;
  }
  return nullptr;
}

HWND FindWindowA(LPCSTR className, LPCSTR title) { return FindWindowExA(nullptr, nullptr, className, title); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> tops;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    // A copy, because the callback may create, destroy or reorder windows; a handle that has ended
    // meanwhile is skipped.
    tops = T().tops;
  }
  for (HWND h : tops)
    if (IsWindow(h) && !proc(h, param)) return FALSE;
  return TRUE;
}

// Visits a child before its own descendants. A FALSE from the callback ends the whole walk, not
// just the current branch.
BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM param) {
  std::vector<HWND> children;
  if (!With(parent, [&](Window& w) { children = w.children; })) return FALSE;
  for (HWND c : children) {
    if (!IsWindow(c)) continue;
    if (!proc(c, param)) return FALSE;
    if (!EnumChildWindows(c, proc, param)) return FALSE;
  }
  return TRUE;
}

// Changes visibility and the minimized state on the window's own thread and returns whether the
// window itself was visible before. The message, the style change, painting and activation follow
// in that order.
BOOL ShowWindow(HWND window, int command) {
  const DWORD thread = ThreadOf(window);
  if (!thread) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (thread != GetCurrentThreadId()) {
    LRESULT r = 0;
    plat::win32::SendToOtherThread(window, kRemoteShow, static_cast<WPARAM>(command), 0, &r);
    return static_cast<BOOL>(r);
  }
  bool wasVisible = false, child = false, wasMin = false;
  With(window, [&](Window& w) {
    wasVisible = w.style & WS_VISIBLE;
    wasMin = w.style & WS_MINIMIZE;
    child = w.parent != nullptr;
  });
  const bool show = command != SW_HIDE;
  bool minimize = command == SW_MINIMIZE || command == SW_SHOWMINIMIZED || command == SW_SHOWMINNOACTIVE;
  bool restore = command == SW_RESTORE || command == SW_SHOWNORMAL || command == SW_MAXIMIZE;
  // Sent while the old style is still stored. The handler may destroy the window, which is why the
  // record is looked up again below.
  if (show != wasVisible) SendMessageA(window, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  {
    std::lock_guard<std::mutex> g(T().mutex);
    Window* w = FindLocked(window);
    if (!w) return FALSE;
    if (show) w->style |= WS_VISIBLE;
    else w->style &= ~WS_VISIBLE;
    if (minimize) w->style |= WS_MINIMIZE;
    if (restore) w->style &= ~(WS_MINIMIZE | WS_MAXIMIZE);
    // A window shown paints again, and so do its children.
    if (show) {
      // A list of windows still to do replaces recursion; the pointers in it stay valid because
      // the lock is held throughout.
      std::vector<Window*> todo{w};
      while (!todo.empty()) {
        Window* x = todo.back();
        todo.pop_back();
        x->invalid = x->erase = true;
        for (HWND c : x->children)
          if (Window* cw = FindLocked(c)) todo.push_back(cw);
      }
    }
  }
  // Minimizing and restoring count as size changes, but only when the state really changes, so
  // repeating a command sends nothing.
  if ((minimize && !wasMin) || (restore && wasMin)) SendSizeAndMove(window);
  // The paint flags were set directly, so the thread is woken to let its message loop find them.
  if (show) plat::win32::WakeThread(thread);
  if (!child && show && !wasVisible) NoteShown(window);
  if (!child) {
    // Showing activates a top-level window unless the command asks for no activation or minimizes
    // with SW_MINIMIZE. Children are not activated here.
    const bool activate = show && command != SW_SHOWNA && command != SW_SHOWNOACTIVATE &&
                          command != SW_SHOWMINNOACTIVE && command != SW_MINIMIZE;
    if (activate) Activate(window, true);
    if (!show) {
      // A hidden active window passes the activation to its owner.
      HWND owner = nullptr;
      bool wasActive = false;
      {
        std::lock_guard<std::mutex> g(T().mutex);
        Window* w = FindLocked(window);
        owner = w ? w->owner : nullptr;
        wasActive = T().foreground == window;
      }
      // The owner takes over only if it is visible itself; otherwise no other window is activated
      // here.
      if (wasActive && owner && IsWindow(owner) && IsWindowVisible(owner)) Activate(owner, true);
    }
  } else if (!show) {
    // Hiding the focus window leaves its dialog without focus.
    std::lock_guard<std::mutex> g(T().mutex);
    for (auto& [t, f] : T().focus)
      if (f == window) f = nullptr;
  }
  return wasVisible ? TRUE : FALSE;
}

// Asks the same question as VisibleLocked, but takes the lock itself.
BOOL IsWindowVisible(HWND window) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  while (w) {
    if (!(w->style & WS_VISIBLE)) return FALSE;
    if (!w->parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

BOOL IsIconic(HWND window) {
  bool v = false;
  With(window, [&](Window& w) { v = w.style & WS_MINIMIZE; });
  return v ? TRUE : FALSE;
}

BOOL IsZoomed(HWND window) {
  bool v = false;
  With(window, [&](Window& w) { v = w.style & WS_MAXIMIZE; });
  return v ? TRUE : FALSE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  bool wasDisabled = false, changed = false;
  if (!With(window, [&](Window& w) {
        wasDisabled = w.style & WS_DISABLED;
        if (enable) w.style &= ~WS_DISABLED;
        else w.style |= WS_DISABLED;
        // Equal values mean a change, since one says disabled and the other enable: a disabled
        // window with enable TRUE changes, an enabled one with TRUE does not.
        changed = wasDisabled == static_cast<bool>(enable);
      }))
    return FALSE;
  if (changed) {
    // The focus is given up before WM_ENABLE is sent, so a disabled control no longer receives the
    // keys of this thread.
    if (!enable && GetFocus() == window) SetFocus(nullptr);
    SendMessageA(window, WM_ENABLE, enable ? TRUE : FALSE, 0);
    InvalidateRect(window, nullptr, TRUE);
  }
  // As with ShowWindow, the result is the former state, not success: TRUE means the window was
  // disabled.
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
  bool v = false;
  With(window, [&](Window& w) { v = !(w.style & WS_DISABLED); });
  return v ? TRUE : FALSE;
}

BOOL SetForegroundWindow(HWND window) {
  const DWORD thread = ThreadOf(window);
  if (!thread) return FALSE;
  if (thread != GetCurrentThreadId()) {
    LRESULT r = 0;
    plat::win32::SendToOtherThread(window, kRemoteForeground, 0, 0, &r);
    return static_cast<BOOL>(r);
  }
  // The root is activated, so passing a control brings forward the top-level window that contains
  // it.
  HWND root;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    root = RootLocked(window);
  }
  Activate(root, true);
  return TRUE;
}

HWND GetForegroundWindow() {
  std::lock_guard<std::mutex> g(T().mutex);
  return T().foreground;
}

// Affects only windows of the calling thread and leaves the foreground entry alone; a window of
// another thread is ignored. The former active window is returned in either case.
HWND SetActiveWindow(HWND window) {
  HWND old = GetActiveWindow();
  if (window && OwnedByCaller(window)) Activate(window, false);
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> g(T().mutex);
  // Uses find rather than the index operator, so that asking does not add an entry for the thread.
  auto it = T().active.find(GetCurrentThreadId());
  return it == T().active.end() ? nullptr : it->second;
}

BOOL BringWindowToTop(HWND window) {
  return SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

// Focus is kept per thread, and a window of another thread is refused. Null takes the focus away.
// Setting the window that already has it sends nothing.
HWND SetFocus(HWND window) {
  const DWORD me = GetCurrentThreadId();
  if (window && !OwnedByCaller(window)) return nullptr;
  HWND old;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    old = T().focus[me];
    if (old == window) return old;
    // Recorded before the messages go out, so GetFocus gives the new window inside both handlers.
    // The loser is told first, then the winner.
    T().focus[me] = window;
  }
  if (old && IsWindow(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(window), 0);
  if (window) SendMessageA(window, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> g(T().mutex);
  auto it = T().focus.find(GetCurrentThreadId());
  return it == T().focus.end() ? nullptr : it->second;
}

namespace plat::ui::detail {
HWND FocusOfThread(DWORD thread) {
  std::lock_guard<std::mutex> g(T().mutex);
  auto it = T().focus.find(thread);
  return it == T().focus.end() ? nullptr : it->second;
}
DWORD ThreadOfWindow(HWND window) { return ThreadOf(window); }
}  // namespace plat::ui::detail

// Gives the owner for a window without a parent, so a non-null result does not prove that the
// window is a child. GetAncestor with GA_PARENT gives the parent alone.
HWND GetParent(HWND window) {
  HWND p = nullptr;
  With(window, [&](Window& w) { p = w.parent ? w.parent : w.owner; });
  return p;
}

HWND SetParent(HWND window, HWND parent) {
  HWND old = nullptr;
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return nullptr;
  old = w->parent;
  // Must come before w->parent changes, because the old parent decides which list the window is
  // taken from.
  std::erase(SiblingsLocked(*w), window);
  // The rectangle's numbers stay as they are but are now relative to the new parent, or to the
  // screen without one.
  w->parent = parent;
  if (parent) {
    w->style |= WS_CHILD;
    if (Window* p = FindLocked(parent)) p->children.push_back(window);
  } else {
    w->style &= ~WS_CHILD;
    T().tops.insert(T().tops.begin(), window);
  }
  return old;
}

HWND GetAncestor(HWND window, UINT flags) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  HWND root = RootLocked(window);
  if (flags == GA_ROOTOWNER) {
    Window* r = FindLocked(root);
    // Climbs from owner to owner and stops at the last one still in the table: for a dialog owned
    // by a dialog owned by the main window, it ends at the main window.
    while (r && r->owner) {
      Window* o = FindLocked(r->owner);
      if (!o) break;
      r = o;
    }
    return r ? r->handle : root;
  }
  return root;
}

// Reads the sibling list, which runs from front to back, so GW_HWNDPREV is the neighbour in front.
// Ends of the list and unknown commands give null.
HWND GetWindow(HWND window, UINT command) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return nullptr;
  if (command == GW_OWNER) return w->owner;
  if (command == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  std::vector<HWND>& sib = SiblingsLocked(*w);
  auto it = std::find(sib.begin(), sib.end(), window);
  if (it == sib.end()) return nullptr;
  switch (command) {
    case GW_HWNDFIRST: return sib.front();
    case GW_HWNDLAST: return sib.back();
    case GW_HWNDNEXT: return it + 1 == sib.end() ? nullptr : *(it + 1);
    case GW_HWNDPREV: return it == sib.begin() ? nullptr : *(it - 1);
    default: return nullptr;
  }
}

// There is no window for the desktop; null is also what FindWindowExA takes to mean the top level.
HWND GetDesktopWindow() { return nullptr; }

// Holds at whatever depth the window is nested, but a window is not its own child, and ownership
// does not count.
BOOL IsChild(HWND parent, HWND window) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = FindLocked(w->parent);
  }
  return FALSE;
}

// Looks at direct children only. When an id occurs twice, the one nearer the front of the list is
// returned.
HWND GetDlgItem(HWND dialog, int id) {
  std::lock_guard<std::mutex> g(T().mutex);
  Window* d = FindLocked(dialog);
  if (!d) return Fail(ERROR_INVALID_WINDOW_HANDLE, HWND{nullptr});
  for (HWND c : d->children)
    if (Window* w = FindLocked(c); w && w->id == id && !w->destroying) return c;
  return Fail(ERROR_CONTROL_ID_NOT_FOUND, HWND{nullptr});
}

int GetDlgCtrlID(HWND window) {
  int id = 0;
  // A top-level window reports 0 even if an id was stored for it.
  With(window, [&](Window& w) { id = w.parent ? w.id : 0; });
  return id;
}

BOOL GetWindowRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  *rect = w->rect;
  if (w->parent)
    if (Window* p = FindLocked(w->parent)) {
      // A child's stored rectangle is relative to its parent, so the parent's client origin is
      // added to give screen coordinates.
      POINT o = ClientOriginLocked(*p);
      OffsetRect(rect, o.x, o.y);
    }
  return TRUE;
}

BOOL GetClientRect(HWND window, RECT* rect) {
  if (!rect) return FALSE;
  return With(window, [&](Window& w) { *rect = ClientOf(w); }) ? TRUE : Fail(ERROR_INVALID_WINDOW_HANDLE);
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(window, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Applies the new rectangle and Z order in one locked step on the window's own thread, then shows
// or hides the window and announces the result without the lock. A change of Z order alone sends
// no move or size message.
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int width, int height, UINT flags) {
  const DWORD thread = ThreadOf(window);
  if (!thread) return Fail(ERROR_INVALID_WINDOW_HANDLE);
  if (thread != GetCurrentThreadId()) {
    WINDOWPOS p{window, insertAfter, x, y, width, height, flags};
    LRESULT r = 0;
    plat::win32::SendToOtherThread(window, kRemoteMove, 0, reinterpret_cast<LPARAM>(&p), &r);
    return static_cast<BOOL>(r);
  }
  bool moved = false, sized = false;
  {
    std::lock_guard<std::mutex> g(T().mutex);
    Window* w = FindLocked(window);
    RECT r = w->rect;
    if (!(flags & SWP_NOMOVE)) {
      // Moves all four edges, so the size is kept: {10, 10, 110, 60} moved to 30, 20 becomes {30,
      // 20, 130, 70}. The size below is then measured from the new corner.
      OffsetRect(&r, x - r.left, y - r.top);
    }
    if (!(flags & SWP_NOSIZE)) {
      r.right = r.left + std::max(width, 0);
      r.bottom = r.top + std::max(height, 0);
    }
    moved = r.left != w->rect.left || r.top != w->rect.top;
    sized = (r.right - r.left) != (w->rect.right - w->rect.left) || (r.bottom - r.top) != (w->rect.bottom - w->rect.top);
    w->rect = r;
    if (!(flags & SWP_NOZORDER)) {
      std::vector<HWND>& sib = SiblingsLocked(*w);
      std::erase(sib, window);
      // The window goes behind `insertAfter`, or to the back if that handle is not a sibling. The
      // topmost values are treated like HWND_TOP, as no separate topmost layer is kept.
      if (insertAfter == HWND_BOTTOM) sib.push_back(window);
      else if (insertAfter == HWND_TOP || insertAfter == HWND_TOPMOST || insertAfter == HWND_NOTOPMOST) sib.insert(sib.begin(), window);
      else {
        auto it = std::find(sib.begin(), sib.end(), insertAfter);
        sib.insert(it == sib.end() ? sib.end() : it + 1, window);
      }
      if (!w->parent) KeepOwnedInFrontLocked(window);
    }
    if ((moved || sized) && !(flags & SWP_NOREDRAW)) w->invalid = true;
  }
  if (flags & SWP_SHOWWINDOW) ShowWindow(window, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
  if (flags & SWP_HIDEWINDOW) ShowWindow(window, SW_HIDE);
  if (moved || sized) {
    WINDOWPOS p{window, insertAfter, x, y, width, height, flags};
    SendMessageA(window, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&p));
    SendSizeAndMove(window);
  }
  return TRUE;
}

BOOL ClientToScreen(HWND window, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return FALSE;
  POINT o = ClientOriginLocked(*w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND window, POINT* point) {
  if (!point) return FALSE;
  std::lock_guard<std::mutex> g(T().mutex);
  Window* w = FindLocked(window);
  if (!w) return FALSE;
  POINT o = ClientOriginLocked(*w);
  // The reverse of ClientToScreen: the same origin is subtracted instead of added.
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// A null window stands for the screen, with origin 0,0. With `from` at 100,50 and `to` at 30,20,
// the points move by 70,30; the same offset is returned, packed into two words.
int MapWindowPoints(HWND from, HWND to, POINT* points, UINT count) {
  POINT a{0, 0}, b{0, 0};
  if (from) ClientToScreen(from, &a);
  if (to) ClientToScreen(to, &b);
  for (UINT i = 0; i < count; ++i) {
    points[i].x += a.x - b.x;
    points[i].y += a.y - b.y;
  }
  return MAKELONG(static_cast<WORD>(a.x - b.x), static_cast<WORD>(a.y - b.y));
}

// The counterpart of ClientOf: from the wanted client area it gives the window size. With a frame
// of 3 and a caption of 20, {0, 0, 194, 74} becomes {-3, -23, 197, 77}, which is 200 by 100.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL, DWORD exStyle) {
  if (!rect) return FALSE;
  const int b = FrameWidth(style, exStyle);
  const int c = CaptionHeight(style);
  rect->left -= b;
  rect->right += b;
  rect->top -= b + c;
  rect->bottom += b;
  return TRUE;
}

// Marks the window as a whole, since no partial region is kept. Without `erase`, an earlier
// request to erase stays in force.
BOOL InvalidateRect(HWND window, const RECT*, BOOL erase) {
  DWORD thread = 0;
  if (!window) return FALSE;
  if (!With(window, [&](Window& w) {
        w.invalid = true;
        if (erase) w.erase = true;
        thread = w.thread;
      }))
    return FALSE;
  // Wakes the window's thread, which may not be the caller, so that its loop asks PaintSourceFn
  // again.
  plat::win32::WakeThread(thread);
  return TRUE;
}

BOOL ValidateRect(HWND window, const RECT*) {
  return With(window, [&](Window& w) { w.invalid = false; w.erase = false; }) ? TRUE : FALSE;
}

// Paints at once rather than waiting for the loop, but only if the window is marked invalid, has
// WS_VISIBLE itself and belongs to the caller.
BOOL UpdateWindow(HWND window) {
  bool invalid = false;
  if (!With(window, [&](Window& w) { invalid = w.invalid && (w.style & WS_VISIBLE); })) return FALSE;
  if (invalid && OwnedByCaller(window)) {
    SendMessageA(window, WM_PAINT, 0, 0);
    With(window, [](Window& w) { w.invalid = false; });
  }
  return TRUE;
}

BOOL RedrawWindow(HWND window, const RECT* rect, void*, UINT flags) {
  if (!IsWindow(window)) return FALSE;
  if (flags & RDW_INVALIDATE) InvalidateRect(window, rect, (flags & RDW_ERASE) ? TRUE : FALSE);
  if (flags & RDW_VALIDATE) ValidateRect(window, rect);
  if (flags & RDW_ALLCHILDREN) {
    std::vector<HWND> children;
    With(window, [&](Window& w) { children = w.children; });
    // RDW_UPDATENOW is withheld from the children, so the tree is marked first and painting starts
    // only afterwards, with this window ahead of its children.
    for (HWND c : children) RedrawWindow(c, nullptr, nullptr, flags & ~RDW_UPDATENOW);
  }
  if (flags & RDW_UPDATENOW) {
    UpdateWindow(window);
    if (flags & RDW_ALLCHILDREN) {
      std::vector<HWND> children;
      With(window, [&](Window& w) { children = w.children; });
      for (HWND c : children) UpdateWindow(c);
    }
  }
  return TRUE;
}

BOOL GetUpdateRect(HWND window, RECT* rect, BOOL) {
  bool invalid = false;
  RECT client{};
  With(window, [&](Window& w) { invalid = w.invalid; client = ClientOf(w); });
  // The answer is the full client area or an empty rectangle, as invalidation is not tracked in
  // parts.
  if (rect) *rect = invalid ? client : RECT{};
  return invalid ? TRUE : FALSE;
}

// ---- Rectangles ----
BOOL SetRect(RECT* r, int l, int t, int rr, int b) { if (!r) return FALSE; *r = RECT{l, t, rr, b}; return TRUE; }
BOOL SetRectEmpty(RECT* r) { if (!r) return FALSE; *r = RECT{}; return TRUE; }
BOOL CopyRect(RECT* to, const RECT* from) { if (!to || !from) return FALSE; *to = *from; return TRUE; }
BOOL IsRectEmpty(const RECT* r) { return !r || r->right <= r->left || r->bottom <= r->top; }
// Left and top belong to the rectangle, right and bottom do not: in {0, 0, 10, 10}, 9,9 is inside
// and 10,10 is outside.
BOOL PtInRect(const RECT* r, POINT p) { return r && p.x >= r->left && p.x < r->right && p.y >= r->top && p.y < r->bottom; }
BOOL OffsetRect(RECT* r, int dx, int dy) { if (!r) return FALSE; r->left += dx; r->right += dx; r->top += dy; r->bottom += dy; return TRUE; }
BOOL InflateRect(RECT* r, int dx, int dy) { if (!r) return FALSE; r->left -= dx; r->right += dx; r->top -= dy; r->bottom += dy; return TRUE; }
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // Computed into a local first, so `out` may be one of the inputs. {0, 0, 10, 10} and {5, 5, 20,
  // 20} give {5, 5, 10, 10}; rectangles that merely touch give an empty result and FALSE.
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  if (IsRectEmpty(&r)) { *out = RECT{}; return FALSE; }
  *out = r;
  return TRUE;
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle adds nothing; otherwise one at 0,0 would stretch the result to the origin.
  if (IsRectEmpty(a)) { *out = *b; return !IsRectEmpty(b); }
  if (IsRectEmpty(b)) { *out = *a; return TRUE; }
  *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right), std::max(a->bottom, b->bottom)};
  return TRUE;
}
BOOL EqualRect(const RECT* a, const RECT* b) {
  return a && b && a->left == b->left && a->top == b->top && a->right == b->right && a->bottom == b->bottom;
}

// ---- Activity, for the test waits ----
namespace plat::ui::detail {
namespace {
std::mutex g_activityMutex;
std::condition_variable g_activity;
std::atomic<unsigned long> g_generation{0};
}  // namespace
void NoteActivity() {
  {
    std::lock_guard<std::mutex> g(g_activityMutex);
    // Raised under the mutex although it is atomic; otherwise a change between a waiter's test and
    // its sleep would go unnoticed.
    ++g_generation;
  }
  g_activity.notify_all();
}
// `seen` must be read with ActivityGeneration before the action whose effect is awaited; activity
// that happens before the wait begins then ends it at once.
bool WaitActivity(unsigned long seen, LONGLONG units) {
  std::unique_lock<std::mutex> lock(g_activityMutex);
  return plat::clock::WaitFor(g_activity, lock, units, [&] { return g_generation != seen; });
}
unsigned long ActivityGeneration() { return g_generation; }
}  // namespace plat::ui::detail

// ---- Snapshots, for a front end ----
namespace plat::ui::detail {
namespace {
// Copies a window and its visible descendants into plain data, with both rectangles in screen
// coordinates. The lock must be held, because parents and children are looked up along the way.
void SnapshotLocked(const Window& w, WindowSnapshot& out) {
  out.handle = w.handle;
  out.className = w.className;
  out.text = w.text;
  out.style = w.style;
  out.exStyle = w.exStyle;
  out.owner = w.owner;
  const POINT origin = ClientOriginLocked(w);
  const RECT client = ClientOf(w);
  out.client = RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};
  out.window = w.rect;
  if (w.parent)
    if (Window* p = FindLocked(w.parent)) {
      const POINT o = ClientOriginLocked(*p);
      OffsetRect(&out.window, o.x, o.y);
    }
  out.painted = w.painted;
  // The list runs front first, so going backwards puts the rearmost child first, and drawing in
  // the order of the result lets front windows cover those behind.
  for (auto it = w.children.rbegin(); it != w.children.rend(); ++it) {
    const Window* c = FindLocked(*it);
    if (!c || c->destroying || !(c->style & WS_VISIBLE)) continue;
    out.children.emplace_back();
    SnapshotLocked(*c, out.children.back());
  }
}
}  // namespace

std::vector<WindowSnapshot> SnapshotWindows() {
  std::vector<WindowSnapshot> out;
  // Held for the whole walk, so the result shows one moment and not a mixture of states.
  std::lock_guard<std::mutex> g(T().mutex);
  for (auto it = T().tops.rbegin(); it != T().tops.rend(); ++it) {
    const Window* w = FindLocked(*it);
    if (!w || w->destroying || !(w->style & WS_VISIBLE)) continue;
    out.emplace_back();
    SnapshotLocked(*w, out.back());
  }
  return out;
}
}  // namespace plat::ui::detail
