/*
 * Forwards the private device interface to the property set of the filter that aggregates it.
 * Calls go through Get or Set, which add the set's GUID and return the filter's result unchanged.
 * The filter's interface is fetched once at creation and held as a bare pointer, so the handler
 * must not outlive its owner.
 */
#include "filters/device_handler.h"

#include <new>

namespace fenmoraif {

CNvDevice::CNvDevice(LPUNKNOWN outer, IKsPropertySet* properties)
    : CUnknown("CNvDevice", outer), m_properties(properties) {}

CUnknown* CNvDevice::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  if (!outer) {
    *phr = VFW_E_NEED_OWNER;
    return nullptr;
  }
  IKsPropertySet* properties = nullptr;
  HRESULT hr = outer->QueryInterface(IID_IKsPropertySet, reinterpret_cast<void**>(&properties));
  if (FAILED(hr)) {
    *phr = hr;
    return nullptr;
  }
  // The reference from QueryInterface is dropped before the null test, so that a failed allocation
  // releases it too.
  auto* handler = new (std::nothrow) CNvDevice(outer, properties);
  // No reference of our own on the owner; it keeps the handler, not the other way round.
  properties->Release();
  if (!handler) {
    *phr = E_OUTOFMEMORY;
    return nullptr;
  }
  *phr = S_OK;
  return handler;
}

// GetInterface adds the reference for the caller; in an aggregated object it lands on the outer
// filter.
STDMETHODIMP CNvDevice::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAvBoxDevice) return GetInterface(static_cast<IAvBoxDevice*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// The null test here serves all the getters, which pass their caller's pointer on unchecked.
HRESULT CNvDevice::Get(ULONG id, void* instance, DWORD instanceSize, void* data, DWORD dataSize) {
  if (!data) return E_POINTER;
  DWORD returned = 0;
  return m_properties->Get(PROPSETID_AvBoxDevice, id, instance, instanceSize, data, dataSize, &returned);
}

HRESULT CNvDevice::Set(ULONG id, void* instance, DWORD instanceSize, void* data, DWORD dataSize) {
  if (!data) return E_POINTER;
  return m_properties->Set(PROPSETID_AvBoxDevice, id, instance, instanceSize, data, dataSize);
}

STDMETHODIMP CNvDevice::GetDeviceValue(ULONG* value) {
  return Get(KSPROPERTY_AVBOX_DEVICEVALUE, nullptr, 0, value, sizeof(ULONG));
}

// The address of the parameter is good only until this method returns.
STDMETHODIMP CNvDevice::SetDeviceValue(ULONG value) {
  return Set(KSPROPERTY_AVBOX_DEVICEVALUE, nullptr, 0, &value, sizeof value);
}

STDMETHODIMP CNvDevice::GetDeviceInfo(DeviceInfo* info) {
  return Get(KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, info, sizeof(DeviceInfo));
}

STDMETHODIMP CNvDevice::GetCameraIdentity(CameraIdentity* identity) {
  return Get(KSPROPERTY_AVBOX_CAMERAIDENTITY, nullptr, 0, identity, sizeof(CameraIdentity));
}

// The mask travels as the property's instance data, separate from the record, which is the value.
STDMETHODIMP CNvDevice::GetEncoderConfig(FieldMask mask, EncoderConfig* config) {
  return Get(KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask, config, sizeof(EncoderConfig));
}

STDMETHODIMP CNvDevice::SetEncoderConfig(FieldMask mask, const EncoderConfig* config) {
  // The record goes out as the caller gave it; the driver only reads it.
  return Set(KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask, const_cast<EncoderConfig*>(config),
             sizeof(EncoderConfig));
}

}  // namespace fenmoraif
