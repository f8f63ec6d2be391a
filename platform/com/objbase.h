// The COM runtime: initialisation, object creation through the class registry, in-process
// servers loaded by the loader, the task allocator, GUID texts, bind contexts, item monikers
// and the running-object table.
#pragma once
#include <string>
#include <string_view>

#include "platform/com/comerror.h"
#include "platform/com/objidl.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/com/wtypes.h"

// ---- Initialisation (per thread, counted) ----------------------------------------------------

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;
constexpr DWORD COINIT_DISABLE_OLE1DDE = 0x4;
constexpr DWORD COINIT_SPEED_OVER_MEMORY = 0x8;

// S_OK for the thread's first call, S_FALSE for each further one (each needs its
// CoUninitialize), RPC_E_CHANGED_MODE when the thread was initialised for the other model.
HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD coInit);
// Ends one CoInitialize(Ex); the last one of the last thread frees the unused servers.
void CoUninitialize();
// COM initialisation (apartment model) plus OLE's own count: S_OK first, S_FALSE after.
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

// ---- Activation ------------------------------------------------------------------------------

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_REMOTE_SERVER = 0x10;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

struct COSERVERINFO;

// The class object of `clsid`, found in this order: class objects registered with
// CoRegisterClassObject, the module named by HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32
// (HKEY_CURRENT_USER's classes before HKEY_LOCAL_MACHINE's), the platform's built-in classes.
// REGDB_E_CLASSNOTREG when none has it (or the context holds no in-process server);
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) when the module file is missing; CO_E_ERRORINDLL
// when the module cannot be loaded or has no DllGetClassObject.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, COSERVERINFO* serverInfo, REFIID riid,
                         LPVOID* ppv);
// CoGetClassObject, then IClassFactory::CreateInstance with `outer` passed through.
HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsContext, REFIID riid,
                         LPVOID* ppv);

// The exports of an in-process server, looked up by name in the module itself.
using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();
extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv);
extern "C" HRESULT DllCanUnloadNow();

// Loads a module by path (host path or Windows-style, as the module path resolver maps it).
// With `autoFree` the runtime owns the load and frees it in CoFreeUnusedLibraries once the
// module's DllCanUnloadNow answers S_OK; otherwise the caller frees it with CoFreeLibrary.
// Null on failure.
HINSTANCE CoLoadLibrary(LPOLESTR name, BOOL autoFree);
void CoFreeLibrary(HINSTANCE module);
// Unloads every server module the runtime loaded whose DllCanUnloadNow answers S_OK.
void CoFreeUnusedLibraries();

constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
constexpr DWORD REGCLS_MULTI_SEPARATE = 2;

// Makes `classObject` the process's class object for `clsid` (the runtime keeps a reference
// until CoRevokeClassObject); CO_E_OBJNOTREG for an unknown cookie.
HRESULT CoRegisterClassObject(REFCLSID clsid, LPUNKNOWN classObject, DWORD clsContext,
                              DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);

// ---- Task allocator --------------------------------------------------------------------------

LPVOID CoTaskMemAlloc(SIZE_T cb);
// Null `pv` allocates; a zero `cb` frees and returns null.
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// ---- GUID texts ------------------------------------------------------------------------------

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into `text`: the characters written with the NUL
// (39), or 0 when `cchMax` is too small.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax);
// The same text in a CoTaskMemAlloc block.
HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);
HRESULT StringFromIID(REFIID iid, LPOLESTR* text);
// Braced text to a GUID: CO_E_CLASSSTRING (CLSID) / E_INVALIDARG (IID) when malformed.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);
BOOL IsEqualGUID(REFGUID a, REFGUID b);
inline BOOL IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
inline BOOL IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

// ---- Monikers and the running-object table ---------------------------------------------------

HRESULT CreateBindCtx(DWORD reserved, LPBC* bc);
// A moniker whose display name is `delimiter` followed by `item`.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker);
// The machine's one running-object table.
HRESULT GetRunningObjectTable(DWORD reserved, IRunningObjectTable** rot);

// ---- Platform interface ----------------------------------------------------------------------

namespace plat::com {
// Makes a class of a platform library creatable by class id without a registry entry: used
// when HKEY_CLASSES_ROOT has no InprocServer32 for the class. `getClassObject` has the
// signature of DllGetClassObject. Registering a class again replaces the earlier getter.
void RegisterBuiltinClass(REFCLSID clsid, LPFNGETCLASSOBJECT getClassObject);
void UnregisterBuiltinClass(REFCLSID clsid);

// Turns a module or file name (registry, CoLoadLibrary, structured storage) into a host path;
// the default maps Windows-style paths as the file layer does (plat::win32::HostPathW).
using ModulePathResolver = std::string (*)(std::u16string_view name);
void SetModulePathResolver(ModulePathResolver resolver);
}  // namespace plat::com
