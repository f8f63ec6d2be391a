// Registration helpers of the base classes: COM class keys and filter setup records.
#include "platform/dshow/dllsetup.h"

#include <vector>

#include "platform/base/strings.h"
#include "platform/dshow/regutil.h"

namespace {
std::u16string ClassKey(REFCLSID clsid) {
  return std::u16string(plat::dshow::reg::kClassesRoot) + plat::FormatGuidW(clsid);
}
}  // namespace

// A null szFileName is refused before the registry is touched; the other strings fall back to an
// empty description, InprocServer32 and Both. The && chain stops at the first write that fails,
// and the result is E_UNEXPECTED whichever write it was.
HRESULT AMovieSetupRegisterServer(REFCLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
  namespace reg = plat::dshow::reg;
  if (!szFileName) return E_POINTER;
  std::u16string key = ClassKey(clsServer);
  std::u16string server = key + u"\\" + (szServerType ? szServerType : u"InprocServer32");
  bool ok = reg::SetString(key, u"", szDescription ? szDescription : u"") &&
            reg::SetString(server, u"", szFileName) &&
            reg::SetString(server, u"ThreadingModel", szThreadingModel ? szThreadingModel : u"Both");
  return ok ? S_OK : E_UNEXPECTED;
}

HRESULT AMovieSetupUnregisterServer(REFCLSID clsServer) {
  namespace reg = plat::dshow::reg;
  std::u16string key = ClassKey(clsServer);
  // A class whose key is absent counts as removed, so unregistering twice succeeds both times.
  if (!reg::Exists(key)) return S_OK;
  return reg::DeleteTree(key) ? S_OK : E_UNEXPECTED;
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* setup, IFilterMapper2* mapper,
                                   BOOL bRegister) {
  if (!setup || !mapper) return E_POINTER;
  if (!bRegister) {
    // The category and the null instance name have to match those passed to RegisterFilter below,
    // since together with the class id they identify the entry.
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *setup->clsID);
    // A filter that was not registered is gone already.
    return hr == HRESULT_FROM_WIN32(2) ? S_OK : hr;
  }
  REGFILTER2 rf2{};
  // Version 1 of REGFILTER2 is the layout that describes pins through cPins and rgPins, so the
  // setup record's pin array passes through unconverted.
  rf2.dwVersion = 1;
  rf2.dwMerit = setup->dwMerit;
  rf2.cPins = setup->nPins;
  rf2.rgPins = setup->lpPin;
  return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr, &CLSID_LegacyAmFilterCategory,
                                nullptr, &rf2);
}
