// A filter library built on the base classes, for the tests of the base exports: one filter with
// a setup record (do-not-use merit), one plain object, and one whose create function fails.
#include "platform/dshow/streams.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr CLSID CLSID_ModuleFilter = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B01");
inline constexpr CLSID CLSID_ModuleObject = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B02");
inline constexpr CLSID CLSID_ModuleRefused = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B03");

namespace {

class CModuleFilter final : public CBaseFilter {
 public:
  CModuleFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("module filter", outer, &m_lock, CLSID_ModuleFilter, phr), m_pin(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CModuleFilter(outer, phr); }

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(CBaseFilter* f, CCritSec* l, HRESULT* phr) : CRenderedInputPin("in", f, l, phr, u"Input") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  };
  CCritSec m_lock;
  Pin m_pin;
};

class CModuleObject final : public CUnknown {
 public:
  CModuleObject(LPUNKNOWN outer, HRESULT* phr) : CUnknown("module object", outer, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CModuleObject(outer, phr); }
};

CUnknown* CreateRefused(LPUNKNOWN outer, HRESULT* phr) {
  *phr = E_ACCESSDENIED;
  return new CModuleObject(outer, phr);
}

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kPinTypes}};
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_ModuleFilter, u"Module Filter", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Module Filter", &CLSID_ModuleFilter, &CModuleFilter::CreateInstance, nullptr, &kFilterSetup},
    {u"Module Object", &CLSID_ModuleObject, &CModuleObject::CreateInstance, nullptr, nullptr},
    {u"Module Refused", &CLSID_ModuleRefused, &CreateRefused, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

TEST_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
TEST_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
TEST_EXPORT LONG ModuleLiveObjects() { return CBaseObject::ObjectsActive(); }
