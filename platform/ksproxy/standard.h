// The standard control interfaces of a proxy filter (IAMCrossbar, IAMAnalogVideoDecoder,
// IAMVideoProcAmp, IAMVideoCompression, IAMExtDevice, IAMExtTransport, IAMTimecodeReader), each
// an object aggregated in the proxy filter that turns its methods into requests on the driver
// filter's standard property set. The objects keep no state: every call is one or two property
// requests, and the driver's answer (its status as the proxy maps it) is the call's result.
#pragma once
#include "platform/com/unknwn.h"
#include "platform/dshow/strmif.h"

namespace plat::ksproxy {

// One of the seven interfaces above.
bool IsStandardInterface(REFIID iid);

// An object answering `iid` aggregated in `outer`, speaking to the driver through `props` (the
// outer filter's IKsPropertySet, not AddRef'd, valid as long as the outer). `inner` gets the
// object's non-delegating IUnknown with one reference. E_NOINTERFACE when iid is not one of the
// seven or the driver does not support its property set (QuerySupported). The proc-amp's ranges
// are basic-support queries, which reach the driver when `props` is the proxy's CKsPropertySet.
HRESULT CreateStandardInterface(REFIID iid, IUnknown* outer, IKsPropertySet* props,
                                IUnknown** inner);

}  // namespace plat::ksproxy
