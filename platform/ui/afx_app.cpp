// The application object: the framework's entry, the profile in the registry, message boxes and
// the wait cursor.
#include <atomic>
#include <mutex>
#include <vector>
#include <cstring>
#include <string>

#include "platform/ui/afxwin.h"
#include "platform/win32/modules.h"
#include "platform/win32/win_error.h"

namespace {
// Every live application object, the last constructed last.
std::mutex g_appsMutex;
// The vector is allocated once and not freed, so application objects with static storage can still
// unregister themselves late in the program's exit. Callers hold g_appsMutex while they use it.
std::vector<CWinApp*>& Apps() {
  static auto* v = new std::vector<CWinApp*>;
  return *v;
}
// The application AfxWinMain is running on this thread; null on threads where it is not running
// one.
thread_local CWinApp* t_app = nullptr;
std::atomic<HINSTANCE> g_resources{nullptr};

// Gives an empty string when the resource is missing, and at most 4095 characters, since the
// buffer also holds the terminator.
std::string LoadText(UINT id) {
  char buffer[4096];
  const int n = ::LoadStringA(AfxGetResourceHandle(), id, buffer, sizeof(buffer));
  return std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}
}  // namespace

// The application running on this thread comes first. Other threads, and code that runs before
// AfxWinMain, get the last constructed object that is still alive.
CWinApp* AfxGetApp() {
  if (t_app) return t_app;
  std::lock_guard<std::mutex> g(g_appsMutex);
  return Apps().empty() ? nullptr : Apps().back();
}
CWnd* AfxGetMainWnd() {
  CWinApp* app = AfxGetApp();
  return app ? app->GetMainWnd() : nullptr;
}
HINSTANCE AfxGetInstanceHandle() {
  CWinApp* app = AfxGetApp();
  return app && app->m_hInstance ? app->m_hInstance : ::GetModuleHandleA(nullptr);
}
HINSTANCE AfxGetResourceHandle() {
  // Read once into a local, so the value tested is the value returned even if another thread sets
  // it in between.
  HINSTANCE h = g_resources;
  return h ? h : AfxGetInstanceHandle();
}
void AfxSetResourceHandle(HINSTANCE module) { g_resources = module; }
LPCTSTR AfxGetAppName() {
  CWinApp* app = AfxGetApp();
  if (app && app->m_pszAppName) return app->m_pszAppName;
  // Without an application object running: the program's title.
  static thread_local std::string title;
  // The returned pointer leads into this thread's string, so it holds only until the next call on
  // the same thread that takes this path.
  title = LoadText(AFX_IDS_APP_TITLE);
  return title.c_str();
}
BOOL AfxEnableControlContainer() { return TRUE; }

// ---- CWinThread ----
BOOL CWinThread::InitInstance() { return FALSE; }
// When Run calls this, m_msgCur is the WM_QUIT message, whose wParam is the exit code given to
// PostQuitMessage.
int CWinThread::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }
BOOL CWinThread::PreTranslateMessage(MSG* msg) { return AfxPreTranslateMessage(msg); }
BOOL CWinThread::OnIdle(LONG) {
  AfxCleanupTemporaryMaps();
  return FALSE;
}
int CWinThread::Run() {
  for (;;) {
    if (!::GetMessageA(&m_msgCur, nullptr, 0, 0)) break;
    // A message that PreTranslateMessage claims has been dealt with and must not be dispatched a
    // second time.
    if (!PreTranslateMessage(&m_msgCur)) {
      ::TranslateMessage(&m_msgCur);
      ::DispatchMessageA(&m_msgCur);
    }
    // The idle step runs once after a message when no work is waiting; its return value is not
    // used.
    if (!plat::win32::HasWork()) OnIdle(0);
  }
  return ExitInstance();
}

// ---- CWinApp ----
BEGIN_MESSAGE_MAP(CWinApp, CCmdTarget)
END_MESSAGE_MAP()

CWinApp::CWinApp(LPCTSTR appName) {
  if (appName) {
    // The pointer leads into m_appName, so the caller's string need not live on, but any later
    // change of m_appName must set the pointer again.
    m_appName = appName;
    m_pszAppName = m_appName.c_str();
  }
  std::lock_guard<std::mutex> g(g_appsMutex);
  Apps().push_back(this);
}

CWinApp::~CWinApp() {
  {
    std::lock_guard<std::mutex> g(g_appsMutex);
    std::erase(Apps(), this);
  }
  if (t_app == this) t_app = nullptr;
}

BOOL CWinApp::InitApplication() { return TRUE; }
BOOL CWinApp::InitInstance() { return TRUE; }
int CWinApp::ExitInstance() { return static_cast<int>(m_msgCur.wParam); }

int AfxWinMain(CWinApp* app, HINSTANCE instance) {
  // Kept so that a nested call on the same thread gives the outer application back on return.
  CWinApp* saved = t_app;
  t_app = app;
  app->m_hInstance = instance ? instance : ::GetModuleHandleA(nullptr);
  // The name comes from the constructor, else from the title string, else from the program's file
  // name: C:\Tools\demo.exe gives demo. It is settled before InitInstance, where SetRegistryKey
  // may need it.
  if (!app->m_pszAppName) {
    std::string title = LoadText(AFX_IDS_APP_TITLE);
    if (title.empty()) {
      char path[MAX_PATH];
      ::GetModuleFileNameA(nullptr, path, sizeof(path));
      title = path;
      // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
      // kept.
      title = title.substr(title.find_last_of("\\/") + 1);
      if (auto dot = title.rfind('.'); dot != std::string::npos) title.resize(dot);
    }
    app->m_appName = title;
    app->m_pszAppName = app->m_appName.c_str();
  }
  int result;
  // InitInstance is skipped when InitApplication fails. After either failure the message loop does
  // not run and ExitInstance is called here; otherwise CWinThread::Run calls it at its end.
  if (!app->InitApplication() || !app->InitInstance()) {
    // A main window still set is destroyed by the framework.
    if (app->m_pMainWnd) app->m_pMainWnd->DestroyWindow();
    result = app->ExitInstance();
  } else {
    result = app->Run();
  }
  t_app = saved;
  AfxCleanupTemporaryMaps();
  return result;
}

void CWinApp::SetRegistryKey(LPCTSTR key) {
  // A null key becomes an empty one, which GetAppRegistryKey treats as not set.
  m_registryKey = key ? key : "";
  m_pszRegistryKey = m_registryKey.c_str();
  // Takes the application name as it is now, so the name must be set before this call or the
  // profile functions have no key to work with.
  m_pszProfileName = m_pszAppName;
}

void CWinApp::SetRegistryKey(UINT stringId) {
  std::string text = LoadText(stringId);
  SetRegistryKey(text.c_str());
}

// The caller closes the returned key. The key is created when absent, so even a read creates it:
// registry key Vendor and profile Demo give Software\Vendor\Demo under the current user. With no
// registry key or profile name the result is null, which makes reads return their defaults and
// writes return FALSE.
HKEY CWinApp::GetAppRegistryKey() {
  if (!m_pszRegistryKey || !*m_pszRegistryKey || !m_pszProfileName) return nullptr;
  std::string path = std::string("Software\\") + m_pszRegistryKey + "\\" + m_pszProfileName;
  HKEY key = nullptr;
  DWORD disposition;
  if (::RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        &disposition) != ERROR_SUCCESS)
    return nullptr;
  return key;
}

HKEY CWinApp::GetSectionKey(LPCTSTR section) {
  HKEY app = GetAppRegistryKey();
  // Without a section the application's own key is handed on still open, so the caller closes
  // exactly one key in either case.
  if (!app || !section) return app;
  HKEY key = nullptr;
  DWORD disposition;
  LONG r = ::RegCreateKeyExA(app, section, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition);
  ::RegCloseKey(app);
  return r == ERROR_SUCCESS ? key : nullptr;
}

UINT CWinApp::GetProfileInt(LPCTSTR section, LPCTSTR entry, int defaultValue) {
  HKEY key = GetSectionKey(section);
  if (!key) return static_cast<UINT>(defaultValue);
  DWORD type = 0, value = 0, size = sizeof(value);
  LONG r = ::RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  ::RegCloseKey(key);
  // A value of another type or size counts as absent, so text stored under this entry gives the
  // default.
  if (r != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) return static_cast<UINT>(defaultValue);
  return value;
}

CString CWinApp::GetProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR defaultValue) {
  HKEY key = GetSectionKey(section);
  CString fallback(defaultValue ? defaultValue : "");
  if (!key) return fallback;
  DWORD type = 0, size = 0;
  // The first query passes no buffer and asks just for the type and the size in bytes.
  LONG r = ::RegQueryValueExA(key, entry, nullptr, &type, nullptr, &size);
  if (r != ERROR_SUCCESS || type != REG_SZ) {
    ::RegCloseKey(key);
    return fallback;
  }
  // The spare zero byte ends the string even when the stored data lacks its terminator. "abc"
  // stored with its zero has size 4, gets 5 bytes here and is cut to 3 below.
  std::string value(size + 1, '\0');
  r = ::RegQueryValueExA(key, entry, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  ::RegCloseKey(key);
  if (r != ERROR_SUCCESS) return fallback;
  value.resize(std::strlen(value.c_str()));
  return CString(value);
}

BOOL CWinApp::WriteProfileInt(LPCTSTR section, LPCTSTR entry, int value) {
  HKEY key = GetSectionKey(section);
  if (!key) return FALSE;
  DWORD v = static_cast<DWORD>(value);
  LONG r = ::RegSetValueExA(key, entry, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  ::RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

BOOL CWinApp::WriteProfileString(LPCTSTR section, LPCTSTR entry, LPCTSTR value) {
  // A null entry deletes the whole section; below, a null value deletes just that entry.
  if (!entry) {
    HKEY app = GetAppRegistryKey();
    if (!app) return FALSE;
    LONG r = ::RegDeleteKeyA(app, section);
    ::RegCloseKey(app);
    return r == ERROR_SUCCESS;
  }
  HKEY key = GetSectionKey(section);
  if (!key) return FALSE;
  LONG r;
  if (!value) r = ::RegDeleteValueA(key, entry);
  else r = ::RegSetValueExA(key, entry, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                            static_cast<DWORD>(std::strlen(value) + 1));
  ::RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

HICON CWinApp::LoadIcon(UINT id) const { return ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCE(id)); }

void CWinApp::BeginWaitCursor() { DoWaitCursor(1); }
void CWinApp::EndWaitCursor() { DoWaitCursor(-1); }

// Calls nest: begin, begin, end, end takes the count through 1, 2, 1, 0. The first begin saves the
// old cursor and the last end restores it; in between, a call, also one with code 0, shows the
// wait cursor again.
void CWinApp::DoWaitCursor(int code) {
  m_nWaitCursorCount += code;
  // A surplus end is absorbed here, so the next begin still reaches 1 and saves the cursor.
  if (m_nWaitCursorCount < 0) m_nWaitCursorCount = 0;
  if (code > 0 && m_nWaitCursorCount == 1) {
    m_hcurWaitCursorRestore = ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  } else if (m_nWaitCursorCount > 0) {
    ::SetCursor(::LoadCursorA(nullptr, IDC_WAIT));
  } else if (code < 0) {
    ::SetCursor(m_hcurWaitCursorRestore ? m_hcurWaitCursorRestore : ::LoadCursorA(nullptr, IDC_ARROW));
  }
}

// No help engine: a help request reaches the main window's WinHelp and ends there.
void CWinApp::WinHelp(DWORD_PTR, UINT) {}
void CWinApp::OnHelp() {
  if (CWnd* main = GetMainWnd()) main->WinHelp(0, 0x0001);
}

int AfxMessageBox(LPCTSTR text, UINT type, UINT) {
  CWnd* main = AfxGetMainWnd();
  HWND owner = main && main->m_hWnd && ::IsWindow(main->m_hWnd) ? main->m_hWnd : nullptr;
  // A disabled main window usually means that a modal dialog is open, so the active window owns
  // the box and keeps it in front of that dialog.
  if (owner && !::IsWindowEnabled(owner)) owner = ::GetActiveWindow() ? ::GetActiveWindow() : owner;
  return ::MessageBoxA(owner, text ? text : "", AfxGetAppName(), type);
}

int AfxMessageBox(UINT stringId, UINT type, UINT helpId) {
  std::string text = LoadText(stringId);
  return AfxMessageBox(text.c_str(), type, helpId);
}
