// A filter library built on the base classes, for the tests of the base exports: one filter with
// a setup record (do-not-use merit) and a property page, one plain object, and one whose create
// function fails.
#include <atomic>

#include "platform/com/objbase.h"
#include "platform/dshow/cprop.h"
#include "platform/dshow/streams.h"
#include "tests/dshow/module_page.h"

// The base classes' class factory finds a CLSID in g_Templates and calls that entry's create
// function; registration walks the same table. The filter and its property page share no state
// directly: the page holds the filter's IModuleValue, reads the value when it is activated and
// writes it back when changes are applied. A page must therefore be connected before it is
// activated or applied.
#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

inline constexpr CLSID CLSID_ModuleFilter = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B01");
inline constexpr CLSID CLSID_ModuleObject = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B02");
inline constexpr CLSID CLSID_ModuleRefused = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B03");

namespace {

class CModuleFilter final : public CBaseFilter, public ISpecifyPropertyPages, public IModuleValue {
 public:
  CModuleFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("module filter", outer, &m_lock, CLSID_ModuleFilter, phr), m_pin(this, &m_lock, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The two extra interfaces are answered here, each cast to its own base so that the caller
    // gets the right vtable; the rest is left to CBaseFilter.
    if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IModuleValue) return GetInterface(static_cast<IModuleValue*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  STDMETHODIMP GetPages(CAUUID* pages) override {
    if (!pages) return E_POINTER;
    pages->cElems = 2;
    // The caller owns the array and frees it with CoTaskMemFree, so it has to come from the COM
    // task allocator.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) return E_OUTOFMEMORY;
    // This CLSID has no entry in g_Templates, so the module cannot create the first page; only the
    // second one can come from here.
    pages->pElems[0] = CLSID_ModuleMissingPage;
    pages->pElems[1] = CLSID_ModulePage;
    return S_OK;
  }
  STDMETHODIMP GetValue(LONG* value) override {
    if (!value) return E_POINTER;
    *value = m_value.load();
    return S_OK;
  }
  STDMETHODIMP SetValue(LONG value) override {
    // Both 0 and kModuleValueMax are accepted. A refused value leaves the old one in place, and
    // the page passes the error on from OnApplyChanges.
    if (value < 0 || value > kModuleValueMax) return E_INVALIDARG;
    m_value = value;
    return S_OK;
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CModuleFilter(outer, phr); }

 private:
  class Pin final : public CRenderedInputPin {
   public:
    Pin(CBaseFilter* f, CCritSec* l, HRESULT* phr) : CRenderedInputPin("in", f, l, phr, u"Input") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  };
  // Declared before m_pin, so the lock exists before the pin is given its address and outlives the
  // pin.
  CCritSec m_lock;
  Pin m_pin;
  std::atomic<LONG> m_value{0};  // set by the page's thread, read by others
};

// The filter's page: an edit box for its value, dirty from the first keystroke.
class CModulePage final : public CBasePropertyPage {
 public:
  CModulePage(LPUNKNOWN outer, HRESULT* phr) : CBasePropertyPage("module page", outer, IDD_MODULE_PAGE, IDS_MODULE_PAGE) {
    (void)phr;
  }
  // Covers a page destroyed while still connected; OnDisconnect nulls the pointer, so the
  // reference is not released twice.
  ~CModulePage() override {
    if (m_value) m_value->Release();
  }
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CModulePage(outer, phr); }

  HRESULT OnConnect(IUnknown* object) override {
    // The query adds the reference that OnDisconnect or the destructor gives back. An object
    // without IModuleValue makes the connection fail.
    return object->QueryInterface(IID_IModuleValue, reinterpret_cast<void**>(&m_value));
  }
  HRESULT OnDisconnect() override {
    if (m_value) m_value->Release();
    m_value = nullptr;
    return S_OK;
  }
  HRESULT OnActivate() override {
    LONG value = 0;
    if (!m_value || FAILED(m_value->GetValue(&value))) return E_NOINTERFACE;
    // Setting the text sends EN_CHANGE before SetDlgItemInt returns; the flag keeps
    // OnReceiveMessage from taking that for a user's edit.
    m_loading = true;
    SetDlgItemInt(m_Dlg, IDC_MODULE_VALUE, static_cast<UINT>(value), FALSE);
    m_loading = false;
    return S_OK;
  }
  HRESULT OnApplyChanges() override {
    BOOL ok = FALSE;
    const UINT value = GetDlgItemInt(m_Dlg, IDC_MODULE_VALUE, &ok, FALSE);
    // An empty or non-numeric box clears ok, and the filter's value is then left alone.
    if (!ok || !m_value) return E_FAIL;
    // Text above the LONG range turns negative in the cast, for example 3000000000 becomes
    // -1294967296, and SetValue refuses it.
    return m_value->SetValue(static_cast<LONG>(value));
  }
  INT_PTR OnReceiveMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_COMMAND && LOWORD(wParam) == IDC_MODULE_VALUE && HIWORD(wParam) == EN_CHANGE && !m_loading) {
      m_bDirty = TRUE;
      // The site is told so that the frame can enable its Apply button; m_bDirty is what the base
      // class reports when asked.
      if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      return TRUE;
    }
    return CBasePropertyPage::OnReceiveMessage(window, message, wParam, lParam);
  }

 private:
  IModuleValue* m_value = nullptr;
  bool m_loading = false;
};

class CModuleObject final : public CUnknown {
 public:
  CModuleObject(LPUNKNOWN outer, HRESULT* phr) : CUnknown("module object", outer, phr) {}
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CModuleObject(outer, phr); }
};

// Hands back an object together with a failure code, so the caller must judge by the code, not by
// the pointer, and dispose of the object.
CUnknown* CreateRefused(LPUNKNOWN outer, HRESULT* phr) {
  *phr = E_ACCESSDENIED;
  return new CModuleObject(outer, phr);
}

const AMOVIESETUP_MEDIATYPE kPinTypes = {&MEDIATYPE_NULL, &MEDIASUBTYPE_NULL};
// The four flags say not rendered, not an output, not optional and not multiple. The null type
// pair stands for any type, in line with the pin's CheckMediaType.
const AMOVIESETUP_PIN kPins[] = {{u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, &kPinTypes}};
// With this merit, automatic graph building passes the filter over; it has to be created by its
// CLSID.
const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_ModuleFilter, u"Module Filter", MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

// The base classes refer to this table and its count by these names, so both stay outside the
// unnamed namespace. Only the entry with a setup record is registered as a filter as well as a COM
// class.
CFactoryTemplate g_Templates[] = {
    {u"Module Filter", &CLSID_ModuleFilter, &CModuleFilter::CreateInstance, nullptr, &kFilterSetup},
    {u"Module Object", &CLSID_ModuleObject, &CModuleObject::CreateInstance, nullptr, nullptr},
    {u"Module Refused", &CLSID_ModuleRefused, &CreateRefused, nullptr, nullptr},
    {u"Module Page", &CLSID_ModulePage, &CModulePage::CreateInstance, nullptr, nullptr},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

TEST_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
TEST_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
// Counts every live CBaseObject, so a module filter adds its pin as well as itself.
TEST_EXPORT LONG ModuleLiveObjects() { return CBaseObject::ObjectsActive(); }
