// For the standard interfaces' tests: an outer object over a driver filter, without the pins
// and streaming of a proxy filter. It aggregates the proxy's IKsPropertySet and the standard
// interfaces as the proxy does: each created on the first query for it, through
// CreateStandardInterface, holding the outer's property set without a reference.
#pragma once
#include <map>

#include "platform/dshow/combase.h"
#include "platform/ks/client.h"
#include "platform/ksproxy/property_set.h"
#include "platform/ksproxy/standard.h"

namespace ksstd {

class CProxyOuter final : public CUnknown {
 public:
  explicit CProxyOuter(plat::ks::FilterPtr filter);
  ~CProxyOuter() override;
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  IKsPropertySet* PropertySet() { return m_props; }

 private:
  CKsPropertySet* m_props;            // aggregated; its non-delegating reference is ours
  std::map<GUID, IUnknown*> m_inner;  // the standard interfaces' objects
};

}  // namespace ksstd
