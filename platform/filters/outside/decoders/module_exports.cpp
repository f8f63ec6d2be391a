// DllRegisterServer and DllUnregisterServer of an outside filter module: the entries of the
// outside filter table that name this module's file, as COM classes of the module's path and,
// where they have a merit, with the filter mapper.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/streams.h"
#include "platform/filters/outside/table.h"

#define PLAT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::string ModulePath() {
  Dl_info info{};
  // dladdr finds the loaded file that contains g_Templates, whatever path it was loaded from.
  if (dladdr(static_cast<const void*>(g_Templates), &info) == 0 || !info.dli_fname) return {};
  return info.dli_fname;
}

HRESULT RegisterWithMapper(IFilterMapper2* mapper, const plat::outside::Filter& f) {
  // The pin entries point into these inner vectors, so each is filled before its data() is taken,
  // and all must live until RegisterFilter returns.
  std::vector<std::vector<REGPINTYPES>> types(static_cast<std::size_t>(f.pinCount));
  std::vector<REGFILTERPINS2> pins;
  for (int i = 0; i < f.pinCount; ++i) {
    for (int t = 0; t < f.pins[i].typeCount; ++t)
      types[i].push_back({f.pins[i].types[t].major, f.pins[i].types[t].minor});
    pins.push_back({f.pins[i].output ? REG_PINFLAG_B_OUTPUT : 0u, 0, static_cast<UINT>(types[i].size()),
                    types[i].data(), 0, nullptr, nullptr});
  }
  REGFILTER2 rf2{};
  rf2.dwVersion = 2;
  rf2.dwMerit = f.merit;
  rf2.cPins2 = static_cast<ULONG>(pins.size());
  rf2.rgPins2 = pins.data();
  return mapper->RegisterFilter(*f.clsid, f.name, nullptr, &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

HRESULT Register(bool install) {
  const std::string path = ModulePath();
  if (path.empty()) return E_FAIL;
  // "/opt/x/a.so" gives "a.so". Without a slash, npos + 1 wraps to 0 and the whole path is kept.
  const std::string file = path.substr(path.find_last_of('/') + 1);
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  // The first failure ends the loop, and entries already handled are not rolled back. If no entry
  // names this file, the successful result of CoCreateInstance is returned.
  for (int i = 0; i < plat::outside::kFilterCount && SUCCEEDED(hr); ++i) {
    const plat::outside::Filter& f = plat::outside::kFilters[i];
    if (file != f.module) continue;
    if (install) {
      hr = AMovieSetupRegisterServer(*f.clsid, f.name, plat::Widen(path).c_str());
      // The COM class is registered first; a filter with merit 0 gets no mapper entry.
      if (SUCCEEDED(hr) && f.merit) hr = RegisterWithMapper(mapper, f);
    } else {
      // The mapper's result is ignored, so the COM class is removed even if the mapper had no such
      // entry.
      if (f.merit) mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *f.clsid);
      hr = AMovieSetupUnregisterServer(*f.clsid);
    }
  }
  mapper->Release();
  return hr;
}

}  // namespace

PLAT_EXPORT HRESULT DllRegisterServer() { return Register(true); }
PLAT_EXPORT HRESULT DllUnregisterServer() { return Register(false); }
