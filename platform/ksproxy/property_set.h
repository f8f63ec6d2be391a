// The proxy's IKsPropertySet over a driver filter: Get and Set are KS property requests
// (KSPROPERTY followed by the caller's instance data), QuerySupported asks the filter for the
// set (KSPROPERTY_TYPE_SETSUPPORT) and then for the item's access (KSPROPERTY_TYPE_BASICSUPPORT).
// The driver's status becomes an HRESULT through the platform's one status table; a set the
// filter does not have is E_PROP_SET_UNSUPPORTED, an item it does not have E_PROP_ID_UNSUPPORTED.
// A Get whose buffer is too small for a variable-size answer reports the size needed through
// pcbReturned with HRESULT_FROM_WIN32(ERROR_MORE_DATA).
//
// Aggregatable: inside a proxy filter the filter is the owner and answers QueryInterface; on its
// own (outer null) it is a COM object of its own.
#pragma once
#include <mutex>

#include "platform/dshow/combase.h"
#include "platform/dshow/strmif.h"
#include "platform/ks/client.h"

class CKsPropertySet : public CUnknown, public IKsPropertySet {
 public:
  CKsPropertySet(IUnknown* outer, plat::ks::FilterPtr filter);
  DECLARE_IUNKNOWN

  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  STDMETHOD(Set)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData) override;
  STDMETHOD(Get)(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                 LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) override;
  // With a null pTypeSupport only the set is looked for.
  STDMETHOD(QuerySupported)(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) override;

  // The driver filter the requests go to; null after Detach (requests then fail with
  // the not-connected error).
  plat::ks::FilterPtr Filter();
  void Detach();

 private:
  HRESULT Request(REFGUID set, DWORD id, ULONG flags, const void* instance, DWORD cbInstance,
                  void* data, DWORD cbData, DWORD* returned);

  std::mutex m_lock;
  plat::ks::FilterPtr m_filter;
};
