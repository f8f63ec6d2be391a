// The machine's screen, keyboard and cursor, menus, and the icons and bitmaps of modules.
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ui/internal.h"
#include "platform/ui/test.h"
#include "platform/ui/wingdi.h"
#include "platform/win32/internal/host.h"

namespace {

using plat::win32::detail::Fail;

constexpr int kTaskBarHeight = 30;

// State shared by the metric, keyboard and cursor functions below; `mutex` guards every other
// field.
struct Screen {
  std::mutex mutex;
  int width = 1024;
  int height = 768;
  std::map<int, int> set;  // metrics a test set
  SHORT keys[256] = {};    // bit 0x8000 down, bit 1 toggled
  bool pressed[256] = {};  // pressed since the last GetAsyncKeyState
  HCURSOR cursor = nullptr;
  int waitCursors = 0;
};

// The object is never deleted, so it stays usable while other statics are destroyed at exit.
Screen& S() {
  static Screen* s = new Screen;
  return *s;
}

// The caller holds the mutex. A value set by a test wins over the computed one. With the default
// 1024 x 768 screen, the full-screen client height is 768 - 30 - 19 = 719 and a maximized window
// is 1032 x 746.
int Metric(const Screen& s, int index) {
  auto it = s.set.find(index);
  if (it != s.set.end()) return it->second;
  switch (index) {
    case SM_CXSCREEN: case SM_CXVIRTUALSCREEN: return s.width;
    case SM_CYSCREEN: case SM_CYVIRTUALSCREEN: return s.height;
    case SM_CXFULLSCREEN: return s.width;
    case SM_CYFULLSCREEN: return s.height - kTaskBarHeight - 19;
    case SM_CXMAXIMIZED: return s.width + 8;
    case SM_CYMAXIMIZED: return s.height - kTaskBarHeight + 8;
    case SM_CXVSCROLL: case SM_CYHSCROLL: case SM_CXHSCROLL: case SM_CYVSCROLL: return 16;
    case SM_CYCAPTION: case SM_CYMENU: return 19;
    case SM_CXBORDER: case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME: case SM_CYFIXEDFRAME: return 3;
    case SM_CXFRAME: case SM_CYFRAME: return 4;
    case SM_CXEDGE: case SM_CYEDGE: return 2;
    case SM_CXICON: case SM_CYICON: case SM_CXCURSOR: case SM_CYCURSOR: return 32;
    case SM_CXSMICON: case SM_CYSMICON: return 16;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXSIZE: case SM_CYSIZE: return 18;
    case SM_CMONITORS: return 1;
    default: return 0;
  }
}

// The handle is the resource identifier itself, so cursors can be compared with IDC_WAIT and the
// like without any object behind them.
HCURSOR SystemCursor(LPCSTR name) { return reinterpret_cast<HCURSOR>(const_cast<char*>(name)); }

struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::string text;
};
struct Menu {
  std::vector<MenuItem> items;
};

std::mutex g_menuMutex;
std::vector<Menu*>& Menus() {
  static auto* v = new std::vector<Menu*>;
  return *v;
}

// The handle is the menu's address. It is searched for in the list before anything reads through
// it, so a null or destroyed handle yields null. The caller holds g_menuMutex.
Menu* MenuOf(HMENU menu) {
  auto& v = Menus();
  auto* m = reinterpret_cast<Menu*>(menu);
  return std::find(v.begin(), v.end(), m) != v.end() ? m : nullptr;
}

}  // namespace

int GetSystemMetrics(int index) {
  std::lock_guard<std::mutex> g(S().mutex);
  return Metric(S(), index);
}

BOOL SystemParametersInfoA(UINT action, UINT, PVOID data, UINT) {
  if (action != SPI_GETWORKAREA || !data) return FALSE;
  // Goes through Metric, so a size set by a test counts here too; by default the area is 1024 x
  // 738.
  std::lock_guard<std::mutex> g(S().mutex);
  *static_cast<RECT*>(data) = RECT{0, 0, Metric(S(), SM_CXSCREEN), Metric(S(), SM_CYSCREEN) - kTaskBarHeight};
  return TRUE;
}

SHORT GetKeyState(int key) {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().keys[key & 0xFF];
}

// Bit 0 reports a press since the previous call and is used up by reading it, so a key pressed and
// released between two calls is still seen once.
SHORT GetAsyncKeyState(int key) {
  std::lock_guard<std::mutex> g(S().mutex);
  SHORT v = static_cast<SHORT>(S().keys[key & 0xFF] & 0x8000);
  if (S().pressed[key & 0xFF]) v |= 1;
  S().pressed[key & 0xFF] = false;
  return v;
}

HCURSOR LoadCursorA(HINSTANCE module, LPCSTR name) {
  // Only the system's cursors, named by integer and without a module, can be loaded.
  if (module || !IS_INTRESOURCE(name)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HCURSOR{nullptr});
  return SystemCursor(name);
}

HCURSOR SetCursor(HCURSOR cursor) {
  std::lock_guard<std::mutex> g(S().mutex);
  HCURSOR old = S().cursor;
  S().cursor = cursor;
  // Counts changes to the wait cursor, so setting it again while it is already shown adds nothing.
  if (cursor == SystemCursor(IDC_WAIT) && old != cursor) ++S().waitCursors;
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().cursor;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  *point = POINT{0, 0};
  return TRUE;
}

BOOL MessageBeep(UINT) { return TRUE; }

// ---- Icons and bitmaps ----
namespace {
// Finds the resource and copies its pixels into a new image object. An icon without an RT_ICON
// entry falls back to the bitmap of the same name. A width or height of 0 or less takes the
// resource's own. Scaling maps each target pixel back by integer division: for 16 columns
// stretched to 32, column 31 reads 31 * 16 / 32 = 15.
HANDLE LoadImageResource(HINSTANCE module, LPCSTR name, bool icon, int width, int height) {
  HRSRC r = FindResourceA(module, name, icon ? RT_ICON : RT_BITMAP);
  if (!r && icon) r = FindResourceA(module, name, RT_BITMAP);
  if (!r) return nullptr;
  auto* res = static_cast<const plat::ui::ImageResource*>(LockResource(LoadResource(module, r)));
  plat::ui::detail::ImageObject image;
  image.icon = icon;
  image.transparent = res->transparent;
  image.width = width > 0 ? width : res->width;
  image.height = height > 0 ? height : res->height;
  image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
  // Nearest-pixel scaling to the size asked.
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      image.pixels[static_cast<std::size_t>(y * image.width + x)] =
          res->pixels[static_cast<std::size_t>((y * res->height / image.height) * res->width + x * res->width / image.width)];
  return plat::ui::detail::NewImage(std::move(image));
}
}  // namespace

HICON LoadIconA(HINSTANCE module, LPCSTR name) {
  // Identifiers from 32512 up without a module are the system's icons; each is a plain grey 32 x
  // 32 square, with no resource looked up.
  if (!module && IS_INTRESOURCE(name) && reinterpret_cast<ULONG_PTR>(name) >= 32512) {
    plat::ui::detail::ImageObject image;
    image.icon = true;
    image.width = image.height = 32;
    image.pixels.assign(32 * 32, 0x00C0C0C0);
    return reinterpret_cast<HICON>(plat::ui::detail::NewImage(std::move(image)));
  }
  return reinterpret_cast<HICON>(LoadImageResource(module, name, true, 0, 0));
}

HANDLE LoadImageA(HINSTANCE module, LPCSTR name, UINT type, int width, int height, UINT flags) {
  if (type == IMAGE_CURSOR) return LoadCursorA(module, name);
  // The default size applies only when no width was given; it then replaces the height as well.
  if (type == IMAGE_ICON && (flags & LR_DEFAULTSIZE) && width == 0) width = height = 32;
  return LoadImageResource(module, name, type == IMAGE_ICON, width, height);
}

BOOL DestroyIcon(HICON icon) { return DeleteObject(reinterpret_cast<HGDIOBJ>(icon)); }

// ---- Menus ----
HMENU CreatePopupMenu() {
  std::lock_guard<std::mutex> g(g_menuMutex);
  auto* m = new Menu;
  Menus().push_back(m);
  return reinterpret_cast<HMENU>(m);
}

BOOL DestroyMenu(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  if (!m) return FALSE;
  // The menu leaves the list before it is freed, so MenuOf no longer accepts its handle.
  std::erase(Menus(), m);
  delete m;
  return TRUE;
}

BOOL AppendMenuA(HMENU menu, UINT flags, UINT_PTR id, LPCSTR text) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  if (!m) return FALSE;
  m->items.push_back(MenuItem{flags, id, (flags & MF_SEPARATOR) || !text ? "" : text});
  return TRUE;
}

int GetMenuItemCount(HMENU menu) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int position) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  if (!m || position < 0 || position >= static_cast<int>(m->items.size())) return static_cast<UINT>(-1);
  return static_cast<UINT>(m->items[static_cast<std::size_t>(position)].id);
}

// Finds the item by position or by command id; by id, separators are skipped and the last match is
// taken. Without a buffer the result is the full length. Otherwise the text is cut to leave room
// for the terminator: "&Close" with size 4 gives "&Cl" and returns 3.
int GetMenuStringA(HMENU menu, UINT item, LPSTR buffer, int size, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  if (!m) return 0;
  const MenuItem* found = nullptr;
  if (flags & MF_BYPOSITION) {
    if (item < m->items.size()) found = &m->items[item];
  } else {
    for (const MenuItem& i : m->items)
      if (i.id == item && !(i.flags & MF_SEPARATOR)) found = &i;
  }
  if (!found) return 0;
  if (!buffer || size <= 0) return static_cast<int>(found->text.size());
  const int n = std::min<int>(static_cast<int>(found->text.size()), size - 1);
  std::copy(found->text.begin(), found->text.begin() + n, buffer);
  buffer[n] = '\0';
  return n;
}

UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  std::lock_guard<std::mutex> g(g_menuMutex);
  Menu* m = MenuOf(menu);
  if (!m) return static_cast<UINT>(-1);
  MenuItem* found = nullptr;
  if (flags & MF_BYPOSITION) {
    if (item < m->items.size()) found = &m->items[item];
  } else {
    for (MenuItem& i : m->items)
      if (i.id == item) found = &i;
  }
  if (!found) return static_cast<UINT>(-1);
  // Only the grayed and disabled bits change, and their former state is returned; -1 means no such
  // menu or item.
  UINT old = found->flags & (MF_GRAYED | MF_DISABLED);
  found->flags = (found->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

// The menu is built on the first request and kept in the window, so later calls return the same
// handle with the program's changes. Reverting destroys it and returns null; the next plain call
// builds a fresh one. A window without WS_SYSMENU gets null.
HMENU GetSystemMenu(HWND window, BOOL revert) {
  HMENU menu = nullptr;
  bool has = false;
  plat::ui::detail::With(window, [&](plat::ui::detail::Window& w) {
    has = w.style & WS_SYSMENU;
    menu = w.systemMenu;
  });
  if (!has) return nullptr;
  if (revert) {
    if (menu) DestroyMenu(menu);
    plat::ui::detail::With(window, [&](plat::ui::detail::Window& w) { w.systemMenu = nullptr; });
    return nullptr;
  }
  if (menu) return menu;
  menu = CreatePopupMenu();
  AppendMenuA(menu, MF_STRING, SC_RESTORE, "&Restore");
  AppendMenuA(menu, MF_STRING, SC_MOVE, "&Move");
  AppendMenuA(menu, MF_STRING, SC_MINIMIZE, "Mi&nimize");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING, SC_CLOSE, "&Close");
  plat::ui::detail::With(window, [&](plat::ui::detail::Window& w) { w.systemMenu = menu; });
  return menu;
}

namespace plat::ui::detail {
// The toggle bit flips only when the key goes from up to down, so auto-repeat leaves it alone.
// From 0, a press gives 0x8001, release 1, the next press 0x8000, release 0.
void NoteKey(int key, bool down) {
  std::lock_guard<std::mutex> g(S().mutex);
  SHORT& k = S().keys[key & 0xFF];
  if (down) {
    if (!(k & 0x8000)) k ^= 1;
    k |= static_cast<SHORT>(0x8000);
    S().pressed[key & 0xFF] = true;
  } else {
    k &= 1;
  }
}
}  // namespace plat::ui::detail

namespace plat::ui::test {

void SetScreenSize(int width, int height) {
  std::lock_guard<std::mutex> g(S().mutex);
  S().width = width;
  S().height = height;
}

void SetSystemMetric(int index, int value) {
  std::lock_guard<std::mutex> g(S().mutex);
  // The value stays in force over a later SetScreenSize for the same metric.
  S().set[index] = value;
}

void SetKeyState(int key, bool down, bool toggled) {
  std::lock_guard<std::mutex> g(S().mutex);
  // Sets the toggle bit outright, where NoteKey flips it. A release leaves the pressed mark for
  // GetAsyncKeyState to report.
  S().keys[key & 0xFF] = static_cast<SHORT>((down ? 0x8000 : 0) | (toggled ? 1 : 0));
  if (down) S().pressed[key & 0xFF] = true;
}

// Clears the keys and the pressed marks; cursor and metrics stay as they are.
void ResetKeyboard() {
  std::lock_guard<std::mutex> g(S().mutex);
  std::fill(std::begin(S().keys), std::end(S().keys), SHORT{0});
  std::fill(std::begin(S().pressed), std::end(S().pressed), false);
}

bool WaitCursorShown() {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().cursor == SystemCursor(IDC_WAIT);
}

// The count runs from the start of the process, so a test compares the values before and after.
int WaitCursorCount() {
  std::lock_guard<std::mutex> g(S().mutex);
  return S().waitCursors;
}

}  // namespace plat::ui::test
