// Initialisation, the class registry and in-process server modules.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/com/comtest.h"
#include "platform/com/internal.h"
#include "platform/com/objbase.h"
#include "platform/win32/files.h"

namespace {

// ---- Initialisation --------------------------------------------------------------------------

struct ThreadState {
  ULONG coCount = 0;
  DWORD model = 0;
  ULONG oleCount = 0;
};
thread_local ThreadState t_state;
std::atomic<int> g_initialisedThreads{0};

// ---- Modules ---------------------------------------------------------------------------------

// A module the runtime loaded. Each count is one loader reference held for that reason.
struct Module {
  std::string path;
  bool classLoad = false;  // loaded to get class objects
  ULONG autoRefs = 0;      // CoLoadLibrary with automatic freeing
  ULONG callerRefs = 0;    // CoLoadLibrary freed by the caller
};

// Loading, class-object calls and unloading run under one lock, so that a module is never
// unloaded between its load and the call that gets its class object. It is recursive: a
// module's start-up code may create objects itself.
std::recursive_mutex& LoaderLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
std::map<void*, Module>& Modules() {
  static auto* m = new std::map<void*, Module>;
  return *m;
}

// Windows-style names (drive letters, shares) map as the file layer maps them; anything the
// mapping refuses is taken as it stands (UTF-8), and the open then fails on it.
std::string DefaultResolver(std::u16string_view name) {
  const std::u16string terminated(name);
  std::string host;
  if (plat::win32::HostPathW(terminated.c_str(), &host) == 0) return host;
  return plat::Narrow(name);
}
std::atomic<plat::com::ModulePathResolver> g_resolver{&DefaultResolver};

bool FileExists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// Loads `path`: HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when there is no such file,
// CO_E_ERRORINDLL when the loader refuses it.
HRESULT OpenModule(const std::string& path, void** handle) {
  constexpr DWORD kModNotFound = 126;
  bool named = path.find('/') != std::string::npos;
  if (path.empty() || (named && !FileExists(path))) return HRESULT_FROM_WIN32(kModNotFound);
  *handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (*handle) return S_OK;
  return named ? CO_E_ERRORINDLL : HRESULT_FROM_WIN32(kModNotFound);
}

// An export of the module itself (not of a library it depends on).
void* OwnExport(void* handle, const char* name) {
  void* sym = ::dlsym(handle, name);
  if (!sym) return nullptr;
  link_map* own = nullptr;
  link_map* holder = nullptr;
  Dl_info info{};
  if (::dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      ::dladdr1(sym, &info, reinterpret_cast<void**>(&holder), RTLD_DL_LINKMAP) == 0 ||
      own != holder)
    return nullptr;
  return sym;
}

void DropIfUnused(std::map<void*, Module>::iterator it) {
  const Module& m = it->second;
  if (!m.classLoad && m.autoRefs == 0 && m.callerRefs == 0) Modules().erase(it);
}

// The class object of `clsid` from the server module at `path`.
HRESULT ClassObjectFromModule(const std::string& path, REFCLSID clsid, REFIID riid, void** ppv) {
  std::lock_guard lock(LoaderLock());
  void* handle = nullptr;
  HRESULT hr = OpenModule(path, &handle);
  if (FAILED(hr)) return hr;
  auto [it, fresh] = Modules().try_emplace(handle, Module{path});
  if (it->second.classLoad) {
    ::dlclose(handle);  // the runtime holds one class-load reference only
  } else {
    it->second.classLoad = true;
  }
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(OwnExport(handle, "DllGetClassObject"));
  if (!get) {
    it->second.classLoad = false;
    DropIfUnused(it);
    ::dlclose(handle);
    return CO_E_ERRORINDLL;
  }
  (void)fresh;
  return get(clsid, riid, ppv);
}

// ---- Class registry --------------------------------------------------------------------------

struct RegisteredClass {
  CLSID clsid;
  IUnknown* object;
  DWORD context;
  DWORD flags;
  bool used;
};
std::mutex g_classLock;
std::map<DWORD, RegisteredClass>& RegisteredClasses() {
  static auto* m = new std::map<DWORD, RegisteredClass>;
  return *m;
}
DWORD g_nextClassCookie = 1;

std::map<CLSID, LPFNGETCLASSOBJECT>& BuiltinClasses() {
  static auto* m = new std::map<CLSID, LPFNGETCLASSOBJECT>;
  return *m;
}

// The object registered for `clsid` in `context`, with a reference; null when none.
IUnknown* FindRegisteredClass(REFCLSID clsid, DWORD context) {
  std::lock_guard lock(g_classLock);
  for (auto& [cookie, c] : RegisteredClasses()) {
    if (c.clsid != clsid || !(c.context & context)) continue;
    if (c.flags == REGCLS_SINGLEUSE && c.used) continue;
    c.used = true;
    c.object->AddRef();
    return c.object;
  }
  return nullptr;
}

LPFNGETCLASSOBJECT FindBuiltinClass(REFCLSID clsid) {
  std::lock_guard lock(g_classLock);
  auto it = BuiltinClasses().find(clsid);
  return it == BuiltinClasses().end() ? nullptr : it->second;
}

std::u16string RegString(const plat::registry::Value& v) {
  std::u16string s;
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
    s.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

// The module named by CLSID\{clsid}\InprocServer32 in the classes of the current user, then
// of the machine; nullopt when neither has one.
std::optional<std::u16string> InprocServer(REFCLSID clsid) {
  plat::registry::Hive* hive = plat::registry::Current();
  if (!hive) return std::nullopt;
  for (const char16_t* root : {u"User\\Software\\Classes\\CLSID\\", u"Machine\\Software\\Classes\\CLSID\\"}) {
    std::u16string key = root + plat::FormatGuidW(clsid) + u"\\InprocServer32";
    auto v = hive->QueryValue(key, u"");
    if (!v || (v->type != plat::registry::REG_SZ && v->type != plat::registry::REG_EXPAND_SZ))
      continue;
    std::u16string name = RegString(*v);
    if (!name.empty()) return name;
  }
  return std::nullopt;
}

}  // namespace

// ---- Initialisation --------------------------------------------------------------------------

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

HRESULT CoInitializeEx(LPVOID, DWORD coInit) {
  DWORD model = coInit & COINIT_APARTMENTTHREADED;
  if (t_state.coCount > 0) {
    if (t_state.model != model) return RPC_E_CHANGED_MODE;
    ++t_state.coCount;
    return S_FALSE;
  }
  t_state.coCount = 1;
  t_state.model = model;
  ++g_initialisedThreads;
  return S_OK;
}

void CoUninitialize() {
  if (t_state.coCount == 0) return;
  if (--t_state.coCount > 0) return;
  if (--g_initialisedThreads == 0) CoFreeUnusedLibraries();
}

HRESULT OleInitialize(LPVOID) {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(hr)) return hr;
  return t_state.oleCount++ == 0 ? S_OK : S_FALSE;
}

void OleUninitialize() {
  if (t_state.oleCount == 0) return;
  --t_state.oleCount;
  CoUninitialize();
}

// ---- Activation ------------------------------------------------------------------------------

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO*, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!(clsContext & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;
  if (IUnknown* registered = FindRegisteredClass(clsid, clsContext)) {
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  if (clsContext & CLSCTX_INPROC_SERVER) {
    if (auto name = InprocServer(clsid)) return ClassObjectFromModule(plat::com::internal::HostPath(*name), clsid, riid, ppv);
  }
  if (LPFNGETCLASSOBJECT builtin = FindBuiltinClass(clsid)) return builtin(clsid, riid, ppv);
  return REGDB_E_CLASSNOTREG;
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  return hr;
}

HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext,
                              DWORD flags, DWORD* cookie) {
  if (!classObject || !cookie) return E_INVALIDARG;
  classObject->AddRef();
  std::lock_guard lock(g_classLock);
  *cookie = g_nextClassCookie++;
  RegisteredClasses()[*cookie] = RegisteredClass{clsid, classObject, clsContext, flags, false};
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    std::lock_guard lock(g_classLock);
    auto it = RegisteredClasses().find(cookie);
    if (it == RegisteredClasses().end()) return CO_E_OBJNOTREG;
    object = it->second.object;
    RegisteredClasses().erase(it);
  }
  object->Release();
  return S_OK;
}

// ---- Modules ---------------------------------------------------------------------------------

HINSTANCE CoLoadLibrary(LPOLESTR name, BOOL autoFree) {
  if (!name) return nullptr;
  std::string path = plat::com::internal::HostPath(name);
  std::lock_guard lock(LoaderLock());
  void* handle = nullptr;
  if (FAILED(OpenModule(path, &handle))) return nullptr;
  Module& m = Modules().try_emplace(handle, Module{path}).first->second;
  ++(autoFree ? m.autoRefs : m.callerRefs);
  return static_cast<HINSTANCE>(handle);
}

void CoFreeLibrary(HINSTANCE module) {
  std::lock_guard lock(LoaderLock());
  auto it = Modules().find(module);
  if (it == Modules().end()) return;
  Module& m = it->second;
  if (m.callerRefs > 0) {
    --m.callerRefs;
  } else if (m.autoRefs > 0) {
    --m.autoRefs;
  } else {
    return;  // only the runtime's class load is left; not the caller's to free
  }
  DropIfUnused(it);
  ::dlclose(module);
}

void CoFreeUnusedLibraries() {
  std::lock_guard lock(LoaderLock());
  for (auto it = Modules().begin(); it != Modules().end();) {
    Module& m = it->second;
    ULONG ours = (m.classLoad ? 1 : 0) + m.autoRefs;
    auto canUnload = reinterpret_cast<LPFNCANUNLOADNOW>(OwnExport(it->first, "DllCanUnloadNow"));
    if (ours == 0 || !canUnload || canUnload() != S_OK) {
      ++it;
      continue;
    }
    void* handle = it->first;
    m.classLoad = false;
    m.autoRefs = 0;
    auto next = std::next(it);
    DropIfUnused(it);
    it = next;
    for (ULONG i = 0; i < ours; ++i) ::dlclose(handle);
  }
}

// ---- Platform interface ----------------------------------------------------------------------

namespace plat::com {

void RegisterBuiltinClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject) {
  std::lock_guard lock(g_classLock);
  if (getClassObject) BuiltinClasses()[clsid] = getClassObject;
}

void UnregisterBuiltinClass(REFCLSID clsid) {
  std::lock_guard lock(g_classLock);
  BuiltinClasses().erase(clsid);
}

void SetModulePathResolver(ModulePathResolver resolver) {
  g_resolver = resolver ? resolver : &DefaultResolver;
}

std::string internal::HostPath(std::u16string_view name) { return g_resolver.load()(name); }

}  // namespace plat::com

namespace plat::test::com {

std::size_t LoadedServers() {
  std::lock_guard lock(LoaderLock());
  std::size_t n = 0;
  for (auto& [handle, m] : Modules()) n += (m.classLoad || m.autoRefs > 0) ? 1 : 0;
  return n;
}

bool IsServerLoaded(const std::string& hostPath) {
  std::lock_guard lock(LoaderLock());
  for (auto& [handle, m] : Modules())
    if (m.path == hostPath && (m.classLoad || m.autoRefs > 0)) return true;
  return false;
}

}  // namespace plat::test::com
