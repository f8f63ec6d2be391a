/*
 * Implements the lifetime rules of the COM base objects and the path from a factory template to a
 * finished interface pointer. A CUnknown starts with no references and has two faces: its inner
 * unknown counts on the object itself, while its other interfaces go to the owner, which is the
 * outer object when aggregated. A class factory passes each request to CreateFromTemplate, which
 * calls the template's create function and queries the result.
 */
#include "platform/dshow/combase.h"

#include <new>

#include "platform/com/comerror.h"
#include "platform/dshow/plainobj.h"

// The outer object is stored without a reference, since it holds this one and a counted pointer
// back would keep both alive forever.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN pUnk, HRESULT*)
    : CBaseObject(name), m_pUnknown(pUnk ? pUnk : &m_inner) {}

STDMETHODIMP CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown) {
    return GetInterface(&m_inner, ppv);
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingAddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CUnknown::NonDelegatingRelease() {
  LONG r = --m_cRef;
  if (r == 0) {
    // Guard against a re-entrant release while the destructor runs.
    m_cRef = 1;
    // With the count back at 1, an AddRef and Release pair during destruction goes to 2 and back
    // to 1, never to zero, so there is no second delete.
    delete this;
    return 0;
  }
  return static_cast<ULONG>(r > 0 ? r : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = pUnk;
  pUnk->AddRef();
  return S_OK;
}

namespace plat::dshow {
namespace {

class CClassFactory final : public TPlainObject<IClassFactory, IID_IClassFactory> {
 public:
  CClassFactory(const CFactoryTemplate* t, std::atomic<LONG>* objects, std::atomic<LONG>* locks)
      : m_tmpl(t), m_objects(objects), m_locks(locks) {
    if (m_objects) ++*m_objects;
  }
  ~CClassFactory() override {
    if (m_objects) --*m_objects;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return CreateFromTemplate(m_tmpl, outer, riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (m_locks) {
      if (lock)
        ++*m_locks;
      else
        --*m_locks;
    }
    return S_OK;
  }

 private:
  const CFactoryTemplate* m_tmpl;
  std::atomic<LONG>* m_objects;
  std::atomic<LONG>* m_locks;
};

}  // namespace

HRESULT CreateFromTemplate(const CFactoryTemplate* tmpl, IUnknown* outer, REFIID riid,
                           void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  HRESULT hr = S_OK;
  CUnknown* obj = tmpl->CreateInstance(outer, &hr);
  if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
  if (FAILED(hr)) {
    // The count is still zero here, so the object is deleted directly rather than released.
    delete obj;
    return hr;
  }
  // Holds the object during the query. On success the count goes 0, 1, 2, 1 and the caller keeps
  // the last reference; on failure it goes 0, 1, 0 and the release destroys the object.
  obj->NonDelegatingAddRef();
  hr = obj->NonDelegatingQueryInterface(riid, ppv);
  obj->NonDelegatingRelease();
  return hr;
}

HRESULT CreateClassFactory(const CFactoryTemplate* tmpl, std::atomic<LONG>* objects,
                           std::atomic<LONG>* locks, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* f = new (std::nothrow) CClassFactory(tmpl, objects, locks);
  if (!f) return E_OUTOFMEMORY;
  HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

}  // namespace plat::dshow
