// The interface of the test interface handler (test_handler.cpp), which the proxy finds under
// the media-interfaces key of the device's private set.
#pragma once
#include "platform/dshow/strmif.h"

inline constexpr IID IID_ITestDeviceInfo = MakeGuid("3C1A7E52-94D0-4B8E-A6F1-0D2C5B7E9A11");

struct ITestDeviceInfo : IUnknown {
  // One property get of the device information through the outer filter's IKsPropertySet.
  STDMETHOD(ReadDeviceInfo)(void* info, DWORD size) PURE;

 protected:
  ~ITestDeviceInfo() = default;
};
