// For proxy tests: the readiness probe a client runs, through IKsPropertySet: the device
// information until the driver stops answering "not ready" (bounded on the clock).
#pragma once
#include "common/avbox.h"
#include "platform/base/clock.h"
#include "platform/dshow/strmif.h"

namespace ksproxy_test {

constexpr HRESULT kNotReady = HResult(0x80070015);

// The last answer of the probe: S_OK once ready.
inline HRESULT WaitReady(IKsPropertySet* props, LONGLONG units, DeviceInfo* info = nullptr) {
  const LONGLONG deadline = plat::clock::Now() + units;
  DeviceInfo data{};
  for (;;) {
    DWORD returned = 0;
    const HRESULT hr = props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0,
                                  &data, sizeof data, &returned);
    if (hr != kNotReady || plat::clock::Now() >= deadline) {
      if (info) *info = data;
      return hr;
    }
    plat::clock::Sleep(50 * plat::clock::kUnitsPerMs);
  }
}

}  // namespace ksproxy_test
