// The class library's core: run-time classes, CString, the handle maps, message routing
// through message maps, CWnd, modal loops and the drawing classes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/base/strings.h"
#include "platform/ui/afxwin.h"
#include "platform/ui/internal.h"

// ---- Run-time classes ----
const CRuntimeClass CObject::classCObject = {"CObject", nullptr, nullptr};
// Run-time classes are compared by address, so each class needs exactly one static CRuntimeClass;
// this one ends the base chain with a null m_pBaseClass.
const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

// Climbs the m_pBaseClass links starting with this class itself, so a class counts as derived from
// itself. A null base gives FALSE, because the loop stops before it compares a null link.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

IMPLEMENT_DYNAMIC(CWnd, CObject)

// ---- CString ----
int CString::CompareNoCase(const char* s) const {
  // Both strings are read up to their first null character, and a null argument counts as an empty
  // string. With "ab" against "abc" the third step compares 0 with 'c' and gives -1, so a prefix
  // sorts first.
  const char* a = s_.c_str();
  const char* b = s ? s : "";
  for (;; ++a, ++b) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which a signed char above 127 would become.
    const int ca = std::tolower(static_cast<unsigned char>(*a)), cb = std::tolower(static_cast<unsigned char>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (!ca) return 0;
  }
}
int CString::Find(char c, int start) const {
  // A start equal to the length is allowed and simply finds no character; one beyond it, or a
  // negative one, gives -1 rather than being clamped.
  if (start < 0 || start > GetLength()) return -1;
  auto p = s_.find(c, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
int CString::Find(const char* s, int start) const {
  if (!s || start < 0 || start > GetLength()) return -1;
  auto p = s_.find(s, static_cast<std::size_t>(start));
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
int CString::ReverseFind(char c) const {
  auto p = s_.rfind(c);
  return p == std::string::npos ? -1 : static_cast<int>(p);
}
CString CString::Left(int n) const { return CString(s_.substr(0, static_cast<std::size_t>(std::clamp(n, 0, GetLength())))); }
CString CString::Right(int n) const {
  n = std::clamp(n, 0, GetLength());
  return CString(s_.substr(s_.size() - static_cast<std::size_t>(n)));
}
CString CString::Mid(int first) const { return Mid(first, GetLength()); }
CString CString::Mid(int first, int n) const {
  // Clamping first and then limiting n to what is left keeps substr from throwing. On "hello",
  // Mid(2, 10) has first = 2 and n = min(10, 5 - 2) = 3, giving "llo"; Mid(9, 1) has first = 5 and
  // n = 0, giving an empty string.
  first = std::clamp(first, 0, GetLength());
  n = std::clamp(n, 0, GetLength() - first);
  return CString(s_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(n)));
}
CString& CString::MakeUpper() {
  for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return *this;
}
CString& CString::MakeLower() {
  for (char& c : s_) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return *this;
}
CString& CString::TrimLeft() {
  std::size_t i = 0;
  while (i < s_.size() && std::isspace(static_cast<unsigned char>(s_[i]))) ++i;
  s_.erase(0, i);
  return *this;
}
CString& CString::TrimRight() {
  while (!s_.empty() && std::isspace(static_cast<unsigned char>(s_.back()))) s_.pop_back();
  return *this;
}
CString& CString::Trim() { return TrimLeft().TrimRight(); }
int CString::Replace(const char* from, const char* to) {
  // An empty search text would match at every position, so it is refused along with null.
  if (!from || !*from) return 0;
  const std::string f = from, t = to ? to : "";
  int n = 0;
  // The search goes on after the inserted text, so a replacement that contains the search text is
  // not replaced again. Replacing "a" by "aa" in "aaa" finds matches at 0, 2 and 4, ends with six
  // characters and returns 3.
  for (std::size_t p = s_.find(f); p != std::string::npos; p = s_.find(f, p + t.size())) {
    s_.replace(p, f.size(), t);
    ++n;
  }
  return n;
}
int CString::Remove(char c) {
  const auto n = std::erase(s_, c);
  return static_cast<int>(n);
}
// Formats in two passes: the first only measures, the second writes. The result is built in a
// separate string and moved in last, so an argument may point into this string's own text.
void CString::FormatV(const char* format, va_list args) {
  va_list copy;
  // Measuring uses up a va_list, so it works on a copy and leaves args fresh for the second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
    return;
  }
  // The extra byte is for the terminator that vsnprintf writes; the resize below drops it again so
  // that it does not count in the length.
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(n));
  s_ = std::move(out);
}
void CString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
}
void CString::AppendFormat(const char* format, ...) {
  // The new text is formatted completely before it is appended, so arguments may refer to this
  // string's present contents.
  CString more;
  va_list args;
  va_start(args, format);
  more.FormatV(format, args);
  va_end(args);
  s_ += more.s_;
}
BOOL CString::LoadString(UINT id) {
  // The fixed buffer limits a resource string to 4095 characters plus the terminator; longer text
  // is cut. When the resource is not found the string becomes empty and the answer is FALSE.
  char buffer[4096];
  const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof(buffer));
  s_.assign(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
  return n > 0;
}
// Growing the buffer also changes the length, with null characters as filling, so a caller that
// writes a shorter text must call ReleaseBuffer to restore a true length. The pointer is good only
// until the string is next changed.
char* CString::GetBuffer(int minLength) {
  if (minLength > GetLength()) s_.resize(static_cast<std::size_t>(minLength));
  return s_.data();
}
char* CString::GetBufferSetLength(int length) {
  s_.resize(static_cast<std::size_t>(length < 0 ? 0 : length));
  return s_.data();
}
void CString::ReleaseBuffer(int newLength) {
  // A negative length means "measure it": the text ends at the first null character the caller
  // wrote. A length of zero or more is taken as it is, and one larger than the buffer pads with
  // null characters.
  if (newLength < 0) newLength = static_cast<int>(std::strlen(s_.c_str()));
  s_.resize(static_cast<std::size_t>(newLength));
}

// ---- Handle maps ----
namespace {

// Guards the map of permanent objects, which all threads share. It is not recursive, so code
// holding it must not call FromHandlePermanent, Attach or Detach.
std::mutex g_mapMutex;
// Maps each window to the object attached to it; callers must hold g_mapMutex. The map is
// allocated once and never deleted, so CWnd objects with static lifetime, such as wndTop, can
// still look themselves up when they are destroyed at exit.
std::unordered_map<HWND, CWnd*>& Permanent() {
  static auto* m = new std::unordered_map<HWND, CWnd*>;
  return *m;
}

// Temporary wrappers of handles that no object owns; they live until the thread is idle (or
// ends).
thread_local std::unordered_map<HWND, CWnd*>* t_tempWnd = nullptr;
thread_local std::unordered_map<HDC, CDC*>* t_tempDc = nullptr;
thread_local std::unordered_map<HFONT, CFont*>* t_tempFont = nullptr;
thread_local std::unordered_map<HMENU, CMenu*>* t_tempMenu = nullptr;
// The map pointers above are plain pointers that nothing frees by itself. This object's destructor
// runs at thread end, first deleting the wrappers and then the maps that held them.
struct TempMapsOfThread {
  ~TempMapsOfThread() {
    AfxCleanupTemporaryMaps();
    delete t_tempWnd;
    delete t_tempDc;
    delete t_tempFont;
    delete t_tempMenu;
  }
};
thread_local TempMapsOfThread t_tempMaps;

template <class K, class V>
V* Temp(std::unordered_map<K, V*>*& map, K key, void (*fill)(V*, K)) {
  (void)&t_tempMaps;  // its destructor frees the thread's maps
  // Made on first use, so threads that never ask for a wrapper pay nothing. Later calls for the
  // same handle return the same object until the maps are cleared.
  if (!map) map = new std::unordered_map<K, V*>;
  auto it = map->find(key);
  if (it != map->end()) return it->second;
  V* v = new V;
  fill(v, key);
  (*map)[key] = v;
  return v;
}

template <class K, class V>
void Clear(std::unordered_map<K, V*>*& map, void (*empty)(V*)) {
  if (!map) return;
  for (auto& [k, v] : *map) {
    // The handle is taken out of the wrapper before the delete, because a wrapper only borrows it:
    // a destructor that releases its handle must find none here.
    empty(v);
    delete v;
  }
  // The emptied map is kept for the thread's next wrappers.
  map->clear();
}

// The message being handled on this thread, for Default().
struct CurrentMessage {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Set by AfxWndProc around each message, one per thread, since a window's messages are handled on
// the thread that created it.
thread_local CurrentMessage t_current{};
// The CTLCOLOR_ kind of the colour message being handled; WM_CTLCOLOR map entries serve all kinds,
// so a handler's side reads the kind through LastCtlColorType.
thread_local UINT t_ctlColorType = 0;

// The creation hook installed by CreateEx; context is the CWnd that is waiting for its window.
void AttachHook(HWND window, void* context) { static_cast<CWnd*>(context)->SubclassWindow(window); }

// Searches the class's own entries first and then each base map in turn, so a derived class's
// entry hides one for the same message in a base. Within a map the first match wins. A null pfn
// marks the end of the entries.
const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id) {
  for (; map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr)
    for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e && e->pfn; ++e) {
      if (e->nMessage == AFX_REGISTERED_MESSAGE) {
        // Registered messages get their number at run time, so the entry holds a pointer to a
        // variable that is read at each lookup. The test against 0 keeps a variable that has not
        // been filled in from matching WM_NULL.
        if (e->pRegistered && *e->pRegistered == message && message != 0) return e;
        continue;
      }
      if (e->nMessage != message) continue;
      if (message == WM_COMMAND || message == WM_NOTIFY) {
        if (e->nCode != code) continue;
        // An entry covers an inclusive range of identifiers; a single control has nID equal to
        // nLastID. An entry for 100 to 105 takes 105 but not 106.
        if (id < e->nID || id > e->nLastID) continue;
      } else if (message == WM_REFLECT_BASE + WM_COMMAND || message == WM_REFLECT_BASE + WM_NOTIFY) {
        // Reflected messages are looked up in the control's own map, so the notification code has
        // to match but the identifier does not matter.
        if (e->nCode != code) continue;
      }
      return e;
    }
  return nullptr;
}

// The colour messages are consecutive numbers, and the one just below WM_CTLCOLOREDIT, for message
// boxes, belongs to the range too.
bool IsCtlColor(UINT message) { return message >= WM_CTLCOLOREDIT - 1 && message <= WM_CTLCOLORSTATIC; }

}  // namespace

// Deletes this thread's wrappers, so a pointer from a FromHandle function must not be kept beyond
// the handling of the current message. Objects attached with Attach are in the other map and are
// not touched.
void AfxCleanupTemporaryMaps() {
  Clear<HWND, CWnd>(t_tempWnd, [](CWnd* w) { w->m_hWnd = nullptr; });
  Clear<HDC, CDC>(t_tempDc, [](CDC* d) { d->m_hDC = nullptr; });
  Clear<HFONT, CFont>(t_tempFont, [](CFont* f) { f->m_hObject = nullptr; });
  Clear<HMENU, CMenu>(t_tempMenu, [](CMenu* m) { m->m_hMenu = nullptr; });
}

// Finds only objects that were attached to the window, from any thread, and never makes one.
// Message routing relies on this, since a temporary wrapper has no handlers of its own to offer.
CWnd* CWnd::FromHandlePermanent(HWND window) {
  std::lock_guard<std::mutex> g(g_mapMutex);
  auto it = Permanent().find(window);
  return it == Permanent().end() ? nullptr : it->second;
}

namespace {
// A temporary object of the class library's class for the window's class, so that a caller may
// treat GetDlgItem's answer as the control it is.
CWnd* NewWrapper(HWND window) {
  // A class name longer than 31 characters is cut, which does no harm because the names compared
  // below are shorter.
  char name[32] = {};
  ::GetClassNameA(window, name, sizeof(name));
  const std::string_view cls(name);
  auto is = [&](const char* c) { return plat::EqualsNoCase(cls, std::string_view(c)); };
  if (is("Static")) return new CStatic;
  if (is("Button")) return new CButton;
  if (is("Edit")) return new CEdit;
  if (is("ComboBox")) return new CComboBox;
  if (is("ListBox")) return new CListBox;
  return new CWnd;
}
}  // namespace

CWnd* CWnd::FromHandle(HWND window) {
  if (!window) return nullptr;
  // An attached object comes before a temporary one, so the caller gets the real object with its
  // derived type whenever there is one.
  if (CWnd* w = FromHandlePermanent(window)) return w;
  (void)&t_tempMaps;
  if (!t_tempWnd) t_tempWnd = new std::unordered_map<HWND, CWnd*>;
  auto it = t_tempWnd->find(window);
  if (it != t_tempWnd->end()) return it->second;
  CWnd* w = NewWrapper(window);
  w->m_hWnd = window;
  (*t_tempWnd)[window] = w;
  return w;
}

CDC* CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  // Unlike windows, device contexts, fonts and menus have no map of permanent objects: the answer
  // is a temporary wrapper even when some other object holds the same handle.
  return Temp<HDC, CDC>(t_tempDc, dc, [](CDC* d, HDC h) { d->m_hDC = h; });
}

CFont* CFont::FromHandle(HFONT font) {
  if (!font) return nullptr;
  return Temp<HFONT, CFont>(t_tempFont, font, [](CFont* f, HFONT h) { f->m_hObject = reinterpret_cast<HGDIOBJ>(h); });
}

CMenu* CMenu::FromHandle(HMENU menu) {
  if (!menu) return nullptr;
  return Temp<HMENU, CMenu>(t_tempMenu, menu, [](CMenu* m, HMENU h) { m->m_hMenu = h; });
}

// ---- CCmdTarget ----
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  // The root of every message map chain: one end marker as its entries and no base map, which is
  // where FindEntry stops.
  static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr, nullptr}};
  static const AFX_MSGMAP map = {nullptr, entries};
  return &map;
}
void CCmdTarget::BeginWaitCursor() {
  // The three wait cursor calls pass 1, -1 and 0 to the application, so each Begin needs its End.
  // Without an application object they do nothing.
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(1);
}
void CCmdTarget::EndWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(-1);
}
void CCmdTarget::RestoreWaitCursor() {
  if (CWinApp* app = AfxGetApp()) app->DoWaitCursor(0);
}

// ---- Window procedure ----
LRESULT AfxWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The window procedure of every subclassed window. It finds the object by handle for each
  // message; once the object has been detached, messages fall through to the system's default.
  CWnd* w = CWnd::FromHandlePermanent(window);
  if (!w) return ::DefWindowProcA(window, message, wParam, lParam);
  // Handling a message often sends others to this same procedure. Saving and restoring on the
  // stack makes Default() in the outer handler see its own message again after the inner one
  // returns.
  const CurrentMessage saved = t_current;
  t_current = CurrentMessage{window, message, wParam, lParam};
  LRESULT r = w->WindowProc(message, wParam, lParam);
  t_current = saved;
  // WM_NCDESTROY is the last message a window gets, so the object lets go of the handle here. The
  // lookup is repeated because a handler may already have detached or deleted the object; w is
  // compared as an address before it is used. PostNcDestroy comes last, since it may delete the
  // object.
  if (message == WM_NCDESTROY && CWnd::FromHandlePermanent(window) == w) {
    w->Detach();
    w->PostNcDestroy();
  }
  return r;
}

// ---- CWnd ----
BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;
// These four hold the special values that SetWindowPos accepts in place of a window, so they can
// be passed as insertAfter. They are never in the permanent map, so their destructors do not try
// to destroy anything.
const CWnd CWnd::wndTop(HWND_TOP);
const CWnd CWnd::wndBottom(HWND_BOTTOM);
const CWnd CWnd::wndTopMost(HWND_TOPMOST);
const CWnd CWnd::wndNoTopMost(HWND_NOTOPMOST);

LPCTSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor, HBRUSH background, HICON icon) {
  static std::mutex mutex;
  static auto* names = new std::deque<std::string>;  // names stay where they are
  char name[96];
  // The name is built from the arguments, so equal arguments give the same name and share one
  // registered class.
  std::snprintf(name, sizeof(name), "Afx:%x:%p:%p:%p", classStyle, static_cast<void*>(cursor),
                static_cast<void*>(background), static_cast<void*>(icon));
  // Held through the registration as well as the search, so that two threads asking for the same
  // class do not both try to register it.
  std::lock_guard<std::mutex> g(mutex);
  for (const std::string& n : *names)
    if (n == name) return n.c_str();
  WNDCLASSA wc{};
  wc.style = classStyle;
  // The class itself has only the default procedure; the object comes in when CreateEx subclasses
  // the new window.
  wc.lpfnWndProc = &::DefWindowProcA;
  wc.hCursor = cursor;
  wc.hbrBackground = background;
  wc.hIcon = icon;
  wc.lpszClassName = name;
  if (!::RegisterClassA(&wc)) return nullptr;
  names->push_back(name);
  // The pointer stays good until the process ends: the list is never deleted, and adding to the
  // end of a deque does not move its elements.
  return names->back().c_str();
}

CWnd::~CWnd() {
  // Only the object attached to the window may destroy it. A temporary wrapper has had its handle
  // cleared beforehand, and a wnd constant fails the map test.
  if (m_hWnd && FromHandlePermanent(m_hWnd) == this) {
    if (IsWindow(m_hWnd) && plat::ui::detail::OwnedByCaller(m_hWnd)) ::DestroyWindow(m_hWnd);
    // Tested again because destroying the window normally delivers WM_NCDESTROY, where AfxWndProc
    // has already detached this object. By this point the derived parts are gone, so handlers run
    // as CWnd's versions; a derived class that needs its own must destroy the window earlier.
    if (m_hWnd) Detach();
  }
}

BOOL CWnd::Attach(HWND window) {
  if (!window) return FALSE;
  std::lock_guard<std::mutex> g(g_mapMutex);
  Permanent()[window] = this;
  m_hWnd = window;
  if (t_tempWnd) {
    auto it = t_tempWnd->find(window);
    // Any temporary wrapper this thread had for the window loses its handle, so that old pointers
    // to it no longer act on the window. FromHandle finds the permanent object first from now on.
    if (it != t_tempWnd->end()) it->second->m_hWnd = nullptr;
  }
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (h) {
    std::lock_guard<std::mutex> g(g_mapMutex);
    auto it = Permanent().find(h);
    // The entry is removed only when it is this object's, so detaching does not disturb another
    // object that has since been attached to the same window.
    if (it != Permanent().end() && it->second == this) Permanent().erase(it);
  }
  m_hWnd = nullptr;
  return h;
}

BOOL CWnd::SubclassWindow(HWND window) {
  // Attaching comes before the procedure is changed, because AfxWndProc finds the object through
  // the map and would treat messages for an unknown window as nobody's.
  if (!Attach(window)) return FALSE;
  PreSubclassWindow();
  auto old = reinterpret_cast<WNDPROC>(::SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
  // The previous procedure is kept so that DefWindowProc can pass unhandled messages to it, which
  // is how an Edit or Button keeps its behaviour. If AfxWndProc was already in place it must not
  // be kept: the default would call back into it without end.
  m_pfnSuper = old == &AfxWndProc ? nullptr : old;
  return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
  HWND h = ::GetDlgItem(parent->m_hWnd, static_cast<int>(id));
  return h ? SubclassWindow(h) : FALSE;
}

HWND CWnd::UnsubclassWindow() {
  // The old procedure goes back before the object is detached, while m_hWnd is still known.
  if (m_pfnSuper) ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  return Detach();
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }
void CWnd::PreSubclassWindow() {}
void CWnd::PostNcDestroy() {
  // Runs as the object's last step, after Detach, so the destructor finds no handle and does not
  // destroy the window again. Objects with m_bAutoDelete set must come from new, and nothing may
  // use them afterwards.
  if (m_bAutoDelete) delete this;
}
void CWnd::DoDataExchange(CDataExchange*) {}
void CWnd::WinHelp(DWORD_PTR data, UINT command) {
  if (CWinApp* app = AfxGetApp()) app->WinHelp(data, command);
}
UINT CWnd::LastCtlColorType() { return t_ctlColorType; }

BOOL CWnd::Create(LPCTSTR className, LPCTSTR text, DWORD style, const RECT& rect, CWnd* parent,
                  UINT id, void*) {
  return CreateEx(0, className, text, style | WS_CHILD, rect, parent, id);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR text, DWORD style, const RECT& rect,
                    CWnd* parent, UINT id, LPVOID param) {
  // Turns the rectangle's corners into a position and a size: {10, 20, 110, 70} becomes 100 by 50
  // at (10, 20). For a child window the menu argument carries the control identifier.
  return CreateEx(exStyle, className, text, style, rect.left, rect.top, rect.right - rect.left,
                  rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr,
                  reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCTSTR className, LPCTSTR text, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU menu, LPVOID param) {
  // The structure's fields run opposite to the parameters, with height before width and y before
  // x.
  CREATESTRUCT cs{param, AfxGetInstanceHandle(), menu, parent, height, width, y, x,
                  static_cast<LONG>(style), text, className, exStyle};
  // A derived class may change anything in cs here, and the call below uses only cs. Returning
  // FALSE gives up before a window exists.
  if (!PreCreateWindow(cs)) return FALSE;
  // The hook attaches this object while the window is being created, so the messages sent during
  // creation, WM_CREATE among them, already reach its handlers. Attaching after CreateWindowExA
  // returned would miss them.
  plat::ui::HookNextWindowCreate(&AttachHook, this);
  HWND h = ::CreateWindowExA(cs.dwExStyle, cs.lpszClass, cs.lpszName, static_cast<DWORD>(cs.style), cs.x,
                             cs.y, cs.cx, cs.cy, cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
  // Cleared whatever the result, so that a failed creation does not leave this object waiting for
  // some other window.
  plat::ui::HookNextWindowCreate(nullptr, nullptr);
  return h != nullptr;
}

BOOL CWnd::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  HWND h = m_hWnd;
  // Found out before the call, because a permanent object may delete itself while its window is
  // destroyed. Afterwards only local variables are read in that case; AfxWndProc has cleared the
  // handle. A wrapper gets no such message and clears its own.
  const bool permanent = FromHandlePermanent(h) == this;
  BOOL ok = ::DestroyWindow(h);
  if (!permanent) m_hWnd = nullptr;
  return ok;
}

LRESULT CWnd::Default() {
  // Uses the parameters that arrived with the message, not any values a handler has changed. It
  // makes sense only while a message is being handled.
  return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // CallWindowProcA is used rather than a direct call because the stored value may be a special
  // handle and not a real function address, as happens between ANSI and Unicode procedures.
  if (m_pfnSuper) return ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
  return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT r = 0;
  // A message that no map entry takes goes on to the procedure the window had before it was
  // subclassed, or to the system's default.
  if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
  return r;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  if (message == WM_COMMAND) {
    if (!OnCommand(wParam, lParam)) return FALSE;
    *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    if (!OnNotify(wParam, lParam, &r)) return FALSE;
    *result = r;
    return TRUE;
  }
  // Colour messages go to the parent, with the control in lParam. The control's own object is
  // asked first, and only if it declines does this window's WM_CTLCOLOR entry get its turn.
  if (IsCtlColor(message)) {
    CWnd* child = FromHandlePermanent(reinterpret_cast<HWND>(lParam));
    if (child && child != this && child->OnChildNotify(message, wParam, lParam, &r)) {
      *result = r;
      return TRUE;
    }
    // Saved and restored because a handler can cause another colour message before it returns.
    const UINT saved = t_ctlColorType;
    // Turns the separate messages into the consecutive CTLCOLOR_ kinds: WM_CTLCOLORSTATIC is 0x138
    // and WM_CTLCOLOREDIT 0x133, so the result is 0x138 - 0x133 + 1 = 6, which is CTLCOLOR_STATIC.
    t_ctlColorType = message - WM_CTLCOLOREDIT + CTLCOLOR_EDIT;
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_CTLCOLOR, 0, 0);
    if (e) *result = e->pfn(this, wParam, lParam);
    t_ctlColorType = saved;
    return e != nullptr;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), message, 0, 0);
  if (!e) return FALSE;
  *result = e->pfn(this, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  HWND control = reinterpret_cast<HWND>(lParam);
  // Menu items and accelerators send no control handle, so they skip the offer to the child and go
  // straight to the maps.
  if (control) {
    CWnd* child = FromHandlePermanent(control);
    // A control whose class handles its own notification keeps it from the parent: TRUE here ends
    // the search.
    if (child && child != this && child->OnChildNotify(WM_COMMAND, wParam, lParam, nullptr)) return TRUE;
  }
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_COMMAND, code, id);
  if (e) {
    e->pfn(this, wParam, lParam);
    return TRUE;
  }
  // Commands that the main window does not handle go on to the application.
  CWinApp* app = AfxGetApp();
  // Only the main window passes commands on; for other windows FALSE leads to the default
  // handling.
  if (!app || app->m_pMainWnd != this) return FALSE;
  e = FindEntry(app->GetMessageMap(), WM_COMMAND, code, id);
  if (!e) return FALSE;
  // The handler belongs to the application's class, so it must be called on app and not on this
  // window.
  e->pfn(app, wParam, lParam);
  return TRUE;
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
  auto* header = reinterpret_cast<NMHDR*>(lParam);
  if (!header) return FALSE;
  CWnd* child = FromHandlePermanent(header->hwndFrom);
  // As with commands, the sending control's object comes first. The identifier and code are read
  // from the header, not from wParam.
  if (child && child != this && child->OnChildNotify(WM_NOTIFY, 0, lParam, result)) return TRUE;
  const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_NOTIFY, header->code, static_cast<UINT>(header->idFrom));
  if (!e) return FALSE;
  *result = e->pfn(this, static_cast<WPARAM>(header->idFrom), lParam);
  return TRUE;
}

// Called by the parent on the control's object, with the parent's message. It looks for a
// reflected entry, numbered WM_REFLECT_BASE above the original, and FALSE hands the message back
// to the parent. result may be null, as it is for commands.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  LRESULT r = 0;
  if (message == WM_COMMAND) {
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_REFLECT_BASE + WM_COMMAND, HIWORD(wParam), 0);
    if (!e) return FALSE;
    e->pfn(this, wParam, lParam);
    if (result) *result = 0;
    return TRUE;
  }
  if (message == WM_NOTIFY) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_REFLECT_BASE + WM_NOTIFY, header->code, 0);
    if (!e) return FALSE;
    r = e->pfn(this, wParam, lParam);
    if (result) *result = r;
    return TRUE;
  }
  if (IsCtlColor(message)) {
    const AFX_MSGMAP_ENTRY* e = FindEntry(GetMessageMap(), WM_REFLECT_BASE + WM_CTLCOLOR, 0, 0);
    if (!e) return FALSE;
    // The reflected handler receives the kind of control in lParam instead of the window handle,
    // which it does not need since it is the control.
    r = e->pfn(this, wParam, static_cast<LPARAM>(message - WM_CTLCOLOREDIT + CTLCOLOR_EDIT));
    if (!r) return FALSE;  // a null brush leaves the parent's answer
    if (result) *result = r;
    return TRUE;
  }
  return FALSE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

void CWnd::GetWindowText(CString& text) const {
  const int n = GetWindowTextLength();
  // One more than the reported length leaves room for the terminator. The text may be shorter than
  // reported, so the string is then cut to the count that was really copied.
  char* b = text.GetBufferSetLength(n + 1);
  const int got = ::GetWindowTextA(m_hWnd, b, n + 1);
  text.ReleaseBuffer(got);
}

int CWnd::GetDlgItemText(int id, CString& text) const {
  HWND h = ::GetDlgItem(m_hWnd, id);
  if (!h) {
    text.Empty();
    return 0;
  }
  FromHandle(h)->GetWindowText(text);
  return text.GetLength();
}

namespace {
BOOL ModifyLong(HWND window, int index, DWORD remove, DWORD add, UINT flags) {
  const DWORD style = static_cast<DWORD>(::GetWindowLongPtrA(window, index));
  // Bits are removed before others are added, so a bit in both ends up set: style 5 with remove 1
  // and add 2 gives 6.
  const DWORD now = (style & ~remove) | add;
  if (now == style) return FALSE;
  ::SetWindowLongPtrA(window, index, static_cast<LONG_PTR>(now));
  // Windows caches frame data, so a style change that affects the frame shows only after
  // SetWindowPos with SWP_FRAMECHANGED. The extra flags keep size, position, order and activation
  // as they are.
  if (flags) ::SetWindowPos(window, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) { return ModifyLong(m_hWnd, GWL_STYLE, remove, add, flags); }
BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) { return ModifyLong(m_hWnd, GWL_EXSTYLE, remove, add, flags); }

void CWnd::SetFont(CFont* font, BOOL redraw) {
  // The window keeps only the handle, so the CFont must live as long as the window uses it. A null
  // font selects the system font.
  SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font ? static_cast<HFONT>(*font) : nullptr), redraw);
}

CFont* CWnd::GetFont() const { return CFont::FromHandle(reinterpret_cast<HFONT>(SendMessage(WM_GETFONT))); }

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

CMenu* CWnd::GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height, UINT flags) {
  // A null insertAfter means the top of the order; the wnd constants supply the other special
  // positions.
  return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : HWND_TOP, x, y, width, height, flags);
}

void CWnd::ClientToScreen(RECT* rect) const {
  // Only the top left corner is converted and the whole rectangle is moved by the difference, so
  // its size stays the same.
  POINT a{rect->left, rect->top};
  ::ClientToScreen(m_hWnd, &a);
  ::OffsetRect(rect, a.x - rect->left, a.y - rect->top);
}

void CWnd::ScreenToClient(RECT* rect) const {
  POINT a{rect->left, rect->top};
  ::ScreenToClient(m_hWnd, &a);
  ::OffsetRect(rect, a.x - rect->left, a.y - rect->top);
}

void CWnd::CenterWindow(CWnd* alternateOwner) {
  RECT me;
  GetWindowRect(&me);
  RECT area;
  // The owner is used only when it is visible and not minimised, since centring on a hidden or
  // minimised one would put the window in a useless place; the work area of the screen stands in
  // for it.
  HWND around = alternateOwner ? alternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
  if ((GetStyle() & WS_CHILD)) {
    ::GetClientRect(::GetParent(m_hWnd), &area);
  } else if (around && ::IsWindowVisible(around) && !::IsIconic(around)) {
    ::GetWindowRect(around, &area);
  } else {
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
  }
  const int w = me.right - me.left, h = me.bottom - me.top;
  // For a child, area is the parent's client area, which starts at (0, 0), matching the
  // parent-relative position a child is given. An area from 0 to 1000 and a width of 300 give x =
  // (1000 - 300) / 2 = 350.
  int x = (area.left + area.right - w) / 2, y = (area.top + area.bottom - h) / 2;
  if (!(GetStyle() & WS_CHILD)) {
    RECT work;
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // The lower limit is applied last, so a window too large for the work area keeps its left and
    // top edges in view. With a width of 1200 in 0 to 1000, x is -100, then min(-100, -200) =
    // -200, then max(0, -200) = 0.
    x = std::max<int>(work.left, std::min<int>(x, work.right - w));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  }
  ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::UpdateData(BOOL saveAndValidate) {
  // The direction is carried in dx, so one DoDataExchange serves both loading and saving. A failed
  // check leaves it by throwing CUserException, which becomes FALSE here; fields exchanged before
  // that keep their new values, and other exceptions pass through.
  CDataExchange dx(this, saveAndValidate);
  try {
    DoDataExchange(&dx);
  } catch (const CUserException&) {
    return FALSE;
  }
  return TRUE;
}

// The message-map defaults: the window's own handling of the message being handled.
int CWnd::OnCreate(LPCREATESTRUCT) { return static_cast<int>(Default()); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnNcDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return static_cast<BOOL>(Default()); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnMove(int, int) { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnChar(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }
void CWnd::OnKeyUp(UINT, UINT, UINT) { Default(); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnRButtonDown(UINT, CPoint) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
BOOL CWnd::OnDeviceChange(UINT, DWORD_PTR) { return static_cast<BOOL>(Default()); }
void CWnd::OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CWnd*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CWnd*) { Default(); }
void CWnd::OnWindowPosChanged(WINDOWPOS*) { Default(); }
void CWnd::OnContextMenu(CWnd*, CPoint) { Default(); }

// ---- Modal loops ----
namespace {
// The window's objects and its parents' get the message first, up to the top-level window.
bool PreTranslate(MSG* msg) {
  for (HWND h = msg->hwnd; h; h = ::GetParent(h)) {
    if (CWnd* w = CWnd::FromHandlePermanent(h))
      if (w->PreTranslateMessage(msg)) return true;
    // Stops after the first window that is not a child, because GetParent of a popup gives its
    // owner, which should not see the dialog's messages.
    if (!(::GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return false;
}
}  // namespace

BOOL AfxPreTranslateMessage(MSG* msg) { return PreTranslate(msg) ? TRUE : FALSE; }

BOOL CWnd::ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }

void CWnd::EndModalLoop(int result) {
  // Stored before the flag is cleared and whether or not a loop is running, so that RunModalLoop
  // has the result when it leaves.
  m_nModalResult = result;
  if (m_nFlags & WF_CONTINUEMODAL) {
    // Clearing the flag does not wake a loop that is waiting in GetMessageA, so an empty message
    // is posted to make it return and test the flag again.
    m_nFlags &= ~WF_CONTINUEMODAL;
    ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
  }
}

int CWnd::RunModalLoop(DWORD) {
  m_nFlags |= WF_MODALLOOP | WF_CONTINUEMODAL;
  MSG msg;
  while (ContinueModal()) {
    // WM_QUIT is posted again so that the loops outside this one end too, and the result becomes
    // -1.
    if (!::GetMessageA(&msg, nullptr, 0, 0)) {
      ::PostQuitMessage(static_cast<int>(msg.wParam));
      m_nModalResult = -1;
      break;
    }
    if (!PreTranslate(&msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageA(&msg);
    }
    // The wrappers are deleted only when no work is waiting and the message has been dealt with,
    // so pointers from FromHandle hold while a handler runs, unless that handler itself runs a
    // nested modal loop.
    if (!plat::win32::HasWork()) AfxCleanupTemporaryMaps();
  }
  m_nFlags &= ~(WF_MODALLOOP | WF_CONTINUEMODAL);
  return m_nModalResult;
}

// ---- Drawing classes ----
BOOL CGdiObject::DeleteObject() {
  // A second call finds no handle and does nothing but answer FALSE, which lets the Create
  // functions below call this first without asking whether they hold an object already.
  if (!m_hObject) return FALSE;
  BOOL ok = ::DeleteObject(m_hObject);
  m_hObject = nullptr;
  return ok;
}

BOOL CFont::CreateFontIndirect(const LOGFONT* font) {
  // The old font goes first and is lost even if the new one cannot be made; the object then holds
  // null.
  DeleteObject();
  m_hObject = reinterpret_cast<HGDIOBJ>(::CreateFontIndirectA(font));
  return m_hObject != nullptr;
}

int CFont::GetLogFont(LOGFONT* font) const { return ::GetObjectA(m_hObject, sizeof(LOGFONT), font); }

BOOL CBrush::CreateSolidBrush(COLORREF colour) {
  DeleteObject();
  m_hObject = reinterpret_cast<HGDIOBJ>(::CreateSolidBrush(colour));
  return m_hObject != nullptr;
}

BOOL CBitmap::LoadBitmap(UINT id) {
  DeleteObject();
  // Sizes of 0 without LR_DEFAULTSIZE take the bitmap's own dimensions.
  m_hObject = reinterpret_cast<HGDIOBJ>(::LoadImageA(AfxGetResourceHandle(), MAKEINTRESOURCE(id), IMAGE_BITMAP, 0, 0, 0));
  return m_hObject != nullptr;
}

CFont* CDC::SelectObject(CFont* font) {
  HGDIOBJ old = ::SelectObject(m_hDC, font ? font->m_hObject : nullptr);
  // The previous font comes back as a temporary wrapper, meant for selecting it again before this
  // drawing ends, and not for keeping. A failed selection gives null.
  return CFont::FromHandle(reinterpret_cast<HFONT>(old));
}

void CDC::FillSolidRect(const RECT* rect, COLORREF colour) {
  // The brush lives only for this one call and must be deleted, or each fill would use up a GDI
  // handle. FillRect leaves out the right and bottom edges.
  HBRUSH b = ::CreateSolidBrush(colour);
  ::FillRect(m_hDC, rect, b);
  ::DeleteObject(reinterpret_cast<HGDIOBJ>(b));
}

// For use while handling WM_PAINT: BeginPaint marks the damaged area as painted, without which
// Windows would go on sending the message. The destructor ends the painting, so the object belongs
// on the stack of the handler.
CPaintDC::CPaintDC(CWnd* window) : m_hWnd(window->m_hWnd) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
CPaintDC::~CPaintDC() { ::EndPaint(m_hWnd, &m_ps); }
// For drawing outside WM_PAINT. The window handle is copied because ReleaseDC needs the same
// window that GetDC was given.
CClientDC::CClientDC(CWnd* window) : m_hWnd(window->m_hWnd) { m_hDC = ::GetDC(m_hWnd); }
CClientDC::~CClientDC() { ::ReleaseDC(m_hWnd, m_hDC); }
