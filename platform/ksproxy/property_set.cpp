/*
 * Carries property-set calls to a driver filter. Get, Set and QuerySupported all go through
 * Request, which packs the arguments into one buffer, sends it and maps the driver's status to an
 * HRESULT. m_lock guards only the m_filter pointer: Request takes a copy through Filter and talks
 * to the driver with the lock released, so Detach does not wait for a request under way.
 */
#include "platform/ksproxy/property_set.h"

#include <cstring>
#include <vector>

#include "platform/win32/ntstatus.h"

namespace ks = plat::ks;

CKsPropertySet::CKsPropertySet(IUnknown* outer, ks::FilterPtr filter)
    : CUnknown("CKsPropertySet", outer), m_filter(std::move(filter)) {}

STDMETHODIMP CKsPropertySet::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ks::FilterPtr CKsPropertySet::Filter() {
  std::lock_guard<std::mutex> g(m_lock);
  return m_filter;
}

void CKsPropertySet::Detach() {
  std::lock_guard<std::mutex> g(m_lock);
  m_filter.reset();
}

HRESULT CKsPropertySet::Request(REFGUID set, DWORD id, ULONG flags, const void* instance,
                                DWORD cbInstance, void* data, DWORD cbData, DWORD* returned) {
  // A null pointer is accepted only with a zero size, which QuerySupported relies on for its
  // requests without instance data.
  if ((cbInstance && !instance) || (cbData && !data)) return E_POINTER;
  ks::FilterPtr filter = Filter();
  if (!filter) return HResultFromNtStatus(STATUS_DEVICE_NOT_CONNECTED);
  // The property header, then the caller's instance data, in one buffer as the driver reads it.
  std::vector<unsigned char> property(sizeof(KSPROPERTY) + cbInstance);
  KSPROPERTY header{set, id, flags};
  std::memcpy(property.data(), &header, sizeof header);
  if (cbInstance) std::memcpy(property.data() + sizeof header, instance, cbInstance);
  ULONG got = 0;
  const NTSTATUS status =
      ks::PropertyRequest(*filter, reinterpret_cast<KSPROPERTY*>(property.data()),
                          static_cast<ULONG>(property.size()), data, cbData, &got);
  // Copied before the status is mapped, so a size the driver gives along with an error still
  // reaches Get's caller.
  if (returned) *returned = got;
  return HResultFromNtStatus(status);
}

STDMETHODIMP CKsPropertySet::Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                 DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData) {
  return Request(guidPropSet, dwPropID, KSPROPERTY_TYPE_SET, pInstanceData, cbInstanceData,
                 pPropData, cbPropData, nullptr);
}

STDMETHODIMP CKsPropertySet::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                 DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                 DWORD* pcbReturned) {
  // Request can return before it reaches the driver, so the count is cleared here first.
  if (pcbReturned) *pcbReturned = 0;
  return Request(guidPropSet, dwPropID, KSPROPERTY_TYPE_GET, pInstanceData, cbInstanceData,
                 pPropData, cbPropData, pcbReturned);
}

STDMETHODIMP CKsPropertySet::QuerySupported(REFGUID guidPropSet, DWORD dwPropID,
                                            DWORD* pTypeSupport) {
  if (pTypeSupport) *pTypeSupport = 0;
  // The set is asked about first, so that a missing set gets its own error rather than the item's.
  HRESULT hr = Request(guidPropSet, 0, KSPROPERTY_TYPE_SETSUPPORT, nullptr, 0, nullptr, 0, nullptr);
  if (hr == HResultFromNtStatus(STATUS_NOT_FOUND)) return E_PROP_SET_UNSUPPORTED;
  if (FAILED(hr) || !pTypeSupport) return hr;
  ULONG access = 0;
  hr = Request(guidPropSet, dwPropID, KSPROPERTY_TYPE_BASICSUPPORT, nullptr, 0, &access,
               sizeof access, nullptr);
  if (FAILED(hr)) return hr;
  // The driver's bits are translated one by one: an item answering GET alone gives
  // KSPROPERTY_SUPPORT_GET, and one with neither bit gives S_OK with 0.
  if (access & KSPROPERTY_TYPE_GET) *pTypeSupport |= KSPROPERTY_SUPPORT_GET;
  if (access & KSPROPERTY_TYPE_SET) *pTypeSupport |= KSPROPERTY_SUPPORT_SET;
  return S_OK;
}
