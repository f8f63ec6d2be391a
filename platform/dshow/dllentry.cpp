// The base classes' exports of a filter library, over the library's g_Templates. A library
// links this object library so that its module exports them.
#include <dlfcn.h>

#include "platform/base/strings.h"
#include "platform/com/comerror.h"
#include "platform/com/objbase.h"
#include "platform/dshow/dllsetup.h"

// Keeps the names unmangled and visible to a lookup by name, even in a library built with hidden
// symbols.
#define PLAT_EXPORT extern "C" __attribute__((visibility("default")))

// Scans the factory table in order, and the first template that answers to the class id wins. The
// factory is given the addresses of the module's object and lock counts, the ones DllCanUnloadNow
// reads.
PLAT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
  for (int i = 0; i < g_cTemplates; ++i) {
    const CFactoryTemplate* t = &g_Templates[i];
    if (t->IsClassID(rclsid)) {
      return plat::dshow::CreateClassFactory(t, &plat::dshow::ModuleObjectCount(),
                                             &plat::dshow::ModuleLockCount(), riid, ppv);
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Either count above zero keeps the module loaded, since code of it may still be called.
PLAT_EXPORT HRESULT DllCanUnloadNow() {
  return plat::dshow::ModuleObjectCount() == 0 && plat::dshow::ModuleLockCount() == 0 ? S_OK
                                                                                      : S_FALSE;
}

namespace {
// The path of the module that holds the factory table.
std::u16string ModulePath() {
  Dl_info info{};
  // Looking up the table's own address finds the library it is linked into, not the host program.
  // Empty when the loader cannot tell.
  if (dladdr(static_cast<const void*>(g_Templates), &info) == 0 || !info.dli_fname) return {};
  return plat::Widen(info.dli_fname);
}
}  // namespace

// Registers or removes every class of the table and the filters among them. Removal runs in the
// opposite order, filters before classes.
extern "C" HRESULT AMovieDllRegisterServer2(BOOL bRegister) {
  std::u16string path = ModulePath();
  if (path.empty()) return E_FAIL;
  HRESULT hr = S_OK;
  // Classes first when registering, so that the mapper's entries name registered classes.
  if (bRegister) {
    // Stops at the first failure; classes registered before it stay.
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i)
      hr = AMovieSetupRegisterServer(*g_Templates[i].m_ClsID, g_Templates[i].m_Name, path.c_str());
    if (FAILED(hr)) return hr;
  }
  IFilterMapper2* mapper = nullptr;
  bool anyFilter = false;
  // A library whose templates have no filter setup does not need the mapper at all.
  for (int i = 0; i < g_cTemplates; ++i) anyFilter |= g_Templates[i].m_pAMovieSetup_Filter != nullptr;
  if (anyFilter) {
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(&mapper));
    if (FAILED(hr)) return hr;
    for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
      if (g_Templates[i].m_pAMovieSetup_Filter)
        hr = AMovieSetupRegisterFilter2(g_Templates[i].m_pAMovieSetup_Filter, mapper, bRegister);
    }
    mapper->Release();
    // When removing, a mapper error is kept in hr but does not stop the classes from being
    // unregistered.
    if (FAILED(hr) && bRegister) return hr;
  }
  if (!bRegister) {
    HRESULT hrClass = S_OK;
    // Every class is tried, whatever happened to the others, and the first failure is remembered.
    for (int i = 0; i < g_cTemplates; ++i) {
      HRESULT h = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
      if (FAILED(h) && SUCCEEDED(hrClass)) hrClass = h;
    }
    // An earlier mapper error takes precedence over a class error.
    if (SUCCEEDED(hr)) hr = hrClass;
  }
  return hr;
}
