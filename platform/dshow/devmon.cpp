/*
 * Wraps registry entries as monikers and lists them through an enumerator. A moniker holds just
 * the key and a display name; the registry is read when it is bound, so binding reflects the entry
 * as it is then, and fails if the key has gone. BindToStorage returns a property bag filled from
 * the key, while BindToObject creates the entry's class and loads the same kind of bag into it.
 * References are counted by hand: a new moniker starts with one, which passes to the caller and
 * from there into the list, whose destructor releases it.
 */
#include "platform/dshow/devmon.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/devenum.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/plainobj.h"
#include "platform/dshow/regutil.h"

namespace plat::dshow {
namespace {

class CEntryMoniker final : public IMoniker {
 public:
  CEntryMoniker(std::u16string key, std::u16string display)
      : m_key(std::move(key)), m_display(std::move(display)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IMoniker derives from IPersistStream and so from IPersist, which is why one pointer serves
    // all four ids.
    if (riid == IID_IUnknown || riid == IID_IMoniker || riid == IID_IPersistStream ||
        riid == IID_IPersist) {
      *ppv = static_cast<IMoniker*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    LONG r = --m_ref;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
  }

  // IPersist / IPersistStream: the moniker persists as its display name.
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = CLSID_CDeviceMoniker;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream*) override { return E_NOTIMPL; }
  STDMETHODIMP Save(IStream* s, BOOL) override {
    if (!s) return E_POINTER;
    // The terminating null is written too: a name of 10 characters takes (10 + 1) * 2 = 22 bytes,
    // the size GetSizeMax reports.
    ULONG n = static_cast<ULONG>((m_display.size() + 1) * sizeof(char16_t));
    ULONG done = 0;
    return s->Write(m_display.c_str(), n, &done);
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    size->QuadPart = (m_display.size() + 1) * sizeof(char16_t);
    return S_OK;
  }

  STDMETHODIMP BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The entry may have been removed since it was enumerated.
    if (!reg::Exists(m_key)) return MK_E_NOOBJECT;
    // Stays in force when the key has no CLSID value. A value that is present but malformed is an
    // error and does not fall back to the default.
    CLSID clsid = kDefaultDeviceFilterClsid;
    if (auto text = reg::GetString(m_key, u"CLSID")) {
      if (FAILED(CLSIDFromString(text->c_str(), &clsid))) return VFW_E_INVALID_CLSID;
    }
    ComPtr<IUnknown> obj;
    // Created as IUnknown, so that the properties can be loaded before the caller's interface is
    // asked for.
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, obj.PutVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IPersistPropertyBag> ppb = QueryAs<IPersistPropertyBag>(obj.Get(), IID_IPersistPropertyBag);
    // Classes without IPersistPropertyBag are used as they are. When loading fails, the ComPtr
    // lets the new object go and the caller gets null.
    if (ppb) {
      ComPtr<IPropertyBag> bag;
      hr = MakeBag(bag.Put());
      if (SUCCEEDED(hr)) hr = ppb->Load(bag.Get(), nullptr);
      if (FAILED(hr)) return hr;
    }
    return obj->QueryInterface(riid, ppv);
  }

  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only the bag is offered as storage; other ids are refused before the registry is touched.
    if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
    if (!reg::Exists(m_key)) return MK_E_NOSTORAGE;
    ComPtr<IPropertyBag> bag;
    HRESULT hr = MakeBag(bag.Put());
    if (FAILED(hr)) return hr;
    return bag->QueryInterface(riid, ppv);
  }

  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker** reduced) override {
    // The moniker cannot be reduced further, so it returns itself with a new reference for the
    // caller.
    if (!reduced) return E_POINTER;
    *reduced = this;
    AddRef();
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** e) override {
    if (!e) return E_POINTER;
    *e = nullptr;
    return S_OK;
  }
  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    LPOLESTR name = nullptr;
    // Works on a moniker of any class, as it needs just the display name. One that gives no name
    // counts as different, not as an error.
    if (FAILED(other->GetDisplayName(nullptr, nullptr, &name)) || !name) return S_FALSE;
    bool same = m_display == name;
    // GetDisplayName allocates with CoTaskMemAlloc, and the receiver frees.
    CoTaskMemFree(name);
    return same ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 2166136261u;
    // Mixes in each 16-bit unit by xor and multiply, with unsigned wrap-around. It uses the same
    // text as IsEqual, so equal monikers have equal hashes.
    for (char16_t c : m_display) h = (h ^ c) * 16777619u;
    *hash = h;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx*, IMoniker*, IMoniker*) override { return S_FALSE; }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  STDMETHODIMP Inverse(IMoniker**) override { return MK_E_NOINVERSE; }
  STDMETHODIMP CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    std::size_t bytes = (m_display.size() + 1) * sizeof(char16_t);
    *name = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*name) return E_OUTOFMEMORY;
    std::memcpy(*name, m_display.c_str(), bytes);
    return S_OK;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP IsSystemMoniker(DWORD* mksys) override {
    if (!mksys) return E_POINTER;
    *mksys = MKSYS_NONE;
    return S_FALSE;
  }

 private:
  // A bag with the entry's text and number values, as they are now.
  HRESULT MakeBag(IPropertyBag** bag) {
    HRESULT hr = plat::com::CreateMemoryPropertyBag(bag);
    if (FAILED(hr)) return hr;
    for (const auto& v : reg::Values(m_key)) {
      // The key's default value has no name to be looked up by in a bag.
      if (v.name.empty()) continue;
      VARIANT var;
      VariantInit(&var);
      if (v.type == plat::registry::REG_SZ || v.type == plat::registry::REG_EXPAND_SZ) {
        std::u16string text = reg::Text(v);
        var.vt = VT_BSTR;
        var.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!var.bstrVal) hr = E_OUTOFMEMORY;
      } else if (v.type == plat::registry::REG_DWORD && v.data.size() == 4) {
        var.vt = VT_I4;
        std::memcpy(&var.lVal, v.data.data(), 4);
      } else {
        continue;
      }
      // Skipped when the string could not be allocated, so that the error from above survives to
      // the test below.
      if (SUCCEEDED(hr)) hr = (*bag)->Write(v.name.c_str(), &var);
      // Frees the string before the result is looked at, so that the failure path does not leak
      // it.
      VariantClear(&var);
      if (FAILED(hr)) {
        (*bag)->Release();
        *bag = nullptr;
        return hr;
      }
    }
    return S_OK;
  }

  std::atomic<LONG> m_ref{1};
  std::u16string m_key;
  std::u16string m_display;
};

// An enumerator that owns one reference to each moniker in it for its whole life. m_pos is the
// next item to hand out and stays between 0 and the size.
class CMonikerList final : public TPlainObject<IEnumMoniker, IID_IEnumMoniker> {
 public:
  explicit CMonikerList(std::vector<IMoniker*> items, std::size_t pos = 0)
      : m_items(std::move(items)), m_pos(pos) {}
  ~CMonikerList() override {
    for (IMoniker* m : m_items) m->Release();
  }
  STDMETHODIMP Next(ULONG celt, IMoniker** rgelt, ULONG* fetched) override {
    if (!rgelt) return E_POINTER;
    // Without `fetched` a caller asking for several could not learn how many it got.
    if (celt > 1 && !fetched) return E_INVALIDARG;
    ULONG got = 0;
    while (got < celt && m_pos < m_items.size()) {
      rgelt[got] = m_items[m_pos++];
      rgelt[got]->AddRef();
      ++got;
    }
    if (fetched) *fetched = got;
    // With three items and m_pos at 2, Next(2) hands out one, sets `fetched` to 1 and returns
    // S_FALSE.
    return got == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    // Comparing with what is left keeps m_pos within the list: of 5 items with m_pos at 3, Skip(4)
    // finds 2 left, stops at 5 and returns S_FALSE.
    std::size_t left = m_items.size() - m_pos;
    if (celt > left) {
      m_pos = m_items.size();
      return S_FALSE;
    }
    m_pos += celt;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumMoniker** e) override {
    if (!e) return E_POINTER;
    // The copy will release every item in its own destructor, so it needs its own references
    // first; they are taken back if it cannot be made. The copy starts at the current position.
    for (IMoniker* m : m_items) m->AddRef();
    *e = new (std::nothrow) CMonikerList(m_items, m_pos);
    if (!*e) {
      for (IMoniker* m : m_items) m->Release();
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  std::vector<IMoniker*> m_items;
  std::size_t m_pos;
};

}  // namespace

HRESULT CreateEntryMoniker(const std::u16string& key, const std::u16string& displayName,
                           IMoniker** ppMoniker) {
  if (!ppMoniker) return E_POINTER;
  *ppMoniker = new (std::nothrow) CEntryMoniker(key, displayName);
  return *ppMoniker ? S_OK : E_OUTOFMEMORY;
}

// The references are consumed on every return, so a caller must not release them after a failure.
HRESULT CreateMonikerEnum(std::vector<IMoniker*> monikers, IEnumMoniker** ppEnum) {
  if (!ppEnum) {
    for (IMoniker* m : monikers) m->Release();
    return E_POINTER;
  }
  *ppEnum = new (std::nothrow) CMonikerList(monikers);
  if (*ppEnum) return S_OK;
  for (IMoniker* m : monikers) m->Release();
  return E_OUTOFMEMORY;
}

}  // namespace plat::dshow
