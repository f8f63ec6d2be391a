// Create functions of the runtime's own classes (internal).
#pragma once
#include "platform/dshow/combase.h"

namespace plat::dshow {
CUnknown* CreateCaptureGraphBuilder(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateFilterMapper(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateDeviceEnumerator(LPUNKNOWN outer, HRESULT* phr);
CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT* phr);
}  // namespace plat::dshow
