// IAvBoxDevice: the filter library's interface over the driver's private device property set,
// answered by the capture filter that aggregates the library's interface handler. Each method
// is one property get or set; records are the caller's buffers.
#pragma once
#include "common/avbox.h"
#include "platform/com/unknwn.h"

struct IAvBoxDevice : IUnknown {
  STDMETHOD(GetDeviceValue)(ULONG* value) PURE;
  STDMETHOD(SetDeviceValue)(ULONG value) PURE;
  STDMETHOD(GetDeviceInfo)(DeviceInfo* info) PURE;
  STDMETHOD(GetCameraIdentity)(CameraIdentity* identity) PURE;
  STDMETHOD(GetEncoderConfig)(FieldMask mask, EncoderConfig* config) PURE;
  STDMETHOD(SetEncoderConfig)(FieldMask mask, const EncoderConfig* config) PURE;

 protected:
  ~IAvBoxDevice() = default;
};
