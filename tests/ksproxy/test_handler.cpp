// An interface handler module for the proxy's tests: aggregated inside a proxy filter, it asks
// its outer object for IKsPropertySet while it is made and releases it again at once, and keeps
// the pointer without a reference, as an interface handler does.
#include "common/avbox.h"
#include "platform/dshow/streams.h"
#include "tests/ksproxy/test_handler.h"

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

class CTestHandler final : public CUnknown, public ITestDeviceInfo {
 public:
  CTestHandler(LPUNKNOWN outer, IKsPropertySet* props) : CUnknown("test handler", outer), m_props(props) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ITestDeviceInfo) return GetInterface(static_cast<ITestDeviceInfo*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP ReadDeviceInfo(void* info, DWORD size) override {
    DWORD returned = 0;
    return m_props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, info, size,
                        &returned);
  }

  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
    if (!outer) {
      *phr = VFW_E_NEED_OWNER;
      return nullptr;
    }
    IKsPropertySet* props = nullptr;
    *phr = outer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&props));
    if (FAILED(*phr)) return nullptr;
    auto* handler = new (std::nothrow) CTestHandler(outer, props);
    props->Release();
    if (!handler) *phr = E_OUTOFMEMORY;
    return handler;
  }

 private:
  IKsPropertySet* m_props;  // the outer filter's, not counted
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Test Interface Handler", &PROPSETID_AvBoxDevice, &CTestHandler::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

TEST_EXPORT LONG ModuleLiveObjects() { return CBaseObject::ObjectsActive(); }
