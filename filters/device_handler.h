// CNvDevice: the interface handler of the driver's private device property set. The proxy
// creates it aggregated inside each capture filter whose driver reports the set; each method
// of IAvBoxDevice is one property call on that filter.
#pragma once
#include "common/avbox_device.h"
#include "platform/dshow/streams.h"

namespace fenmoraif {

class CNvDevice final : public CUnknown, public IAvBoxDevice {
 public:
  // Only aggregated: without an outer object VFW_E_NEED_OWNER; an outer object without
  // IKsPropertySet gives its QueryInterface error.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP GetDeviceValue(ULONG* value) override;
  STDMETHODIMP SetDeviceValue(ULONG value) override;
  STDMETHODIMP GetDeviceInfo(DeviceInfo* info) override;
  STDMETHODIMP GetCameraIdentity(CameraIdentity* identity) override;
  STDMETHODIMP GetEncoderConfig(FieldMask mask, EncoderConfig* config) override;
  STDMETHODIMP SetEncoderConfig(FieldMask mask, const EncoderConfig* config) override;

 private:
  CNvDevice(LPUNKNOWN outer, IKsPropertySet* properties);
  HRESULT Get(ULONG id, void* instance, DWORD instanceSize, void* data, DWORD dataSize);
  HRESULT Set(ULONG id, void* instance, DWORD instanceSize, void* data, DWORD dataSize);

  // The outer filter's interface, held without a reference: the filter owns the handler.
  IKsPropertySet* const m_properties;
};

}  // namespace fenmoraif
