/*
 * Answers queries by aggregation: the property set is made with the outer object, a standard
 * interface on its first successful query, then reused from a map until destruction. A failed
 * creation is not remembered.
 */
#include "tests/ksproxy_std/proxy_outer.h"

namespace ksstd {

CProxyOuter::CProxyOuter(plat::ks::FilterPtr filter)
    : CUnknown("test proxy filter", nullptr), m_props(new CKsPropertySet(GetOwner(), filter)) {
  m_props->NonDelegatingAddRef();
}

CProxyOuter::~CProxyOuter() {
  // The inner objects go first: they use the property set without a reference, so it must outlive
  // them.
  for (auto& [iid, inner] : m_inner) inner->Release();
  m_props->NonDelegatingRelease();
}

STDMETHODIMP CProxyOuter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IKsPropertySet) return m_props->NonDelegatingQueryInterface(riid, ppv);
  if (plat::ksproxy::IsStandardInterface(riid)) {
    auto it = m_inner.find(riid);
    if (it == m_inner.end()) {
      IUnknown* inner = nullptr;
      const HRESULT hr = plat::ksproxy::CreateStandardInterface(riid, GetOwner(), m_props, &inner);
      if (FAILED(hr)) {
        *ppv = nullptr;
        return hr;
      }
      it = m_inner.emplace(riid, inner).first;
    }
    return it->second->QueryInterface(riid, ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

}  // namespace ksstd
