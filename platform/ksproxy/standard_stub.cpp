// Until the standard interfaces are built in, the proxy offers none of them.
#include "platform/dshow/strmif.h"

__attribute__((weak)) bool IsStandardInterface(REFIID) { return false; }
__attribute__((weak)) HRESULT CreateStandardInterface(REFIID, IUnknown*, IKsPropertySet*, IUnknown** inner) {
  if (inner) *inner = nullptr;
  return E_NOINTERFACE;
}
