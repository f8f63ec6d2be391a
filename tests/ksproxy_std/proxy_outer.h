// For the standard interfaces' tests: an outer object over a driver filter as the proxy filter
// is one. It aggregates the proxy's IKsPropertySet, answers IKsControl over the port's client
// API, and aggregates the standard interfaces the way the proxy does: each created on the first
// query for it, through CreateStandardInterface, holding the outer's property set without a
// reference.
#pragma once
#include <map>

#include "platform/dshow/combase.h"
#include "platform/ks/client.h"
#include "platform/ksproxy/kscontrol.h"
#include "platform/ksproxy/property_set.h"
#include "platform/ksproxy/standard.h"

namespace ksstd {

class CProxyOuter final : public CUnknown, public IKsControl {
 public:
  explicit CProxyOuter(plat::ks::FilterPtr filter);
  ~CProxyOuter() override;
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP KsProperty(PKSPROPERTY property, ULONG cbProperty, LPVOID data, ULONG cbData,
                          ULONG* returned) override;
  STDMETHODIMP KsMethod(KSMETHOD*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP KsEvent(KSEVENT*, ULONG, LPVOID, ULONG, ULONG*) override { return E_NOTIMPL; }

  IKsPropertySet* PropertySet() { return m_props; }

 private:
  plat::ks::FilterPtr m_filter;
  CKsPropertySet* m_props;            // aggregated; its non-delegating reference is ours
  std::map<GUID, IUnknown*> m_inner;  // the standard interfaces' objects
};

}  // namespace ksstd
