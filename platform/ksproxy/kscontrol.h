// IKsControl: raw kernel-streaming requests on a proxy filter's driver filter. The request is the
// caller's whole KSPROPERTY (its Flags choose get, set, basic support or default values),
// followed by any instance data; the driver's status comes back as an HRESULT.
#pragma once
#include "platform/com/unknwn.h"
#include "platform/ks/ks.h"

inline constexpr IID IID_IKsControl = MakeGuid("28F54685-06FD-11D2-B27A-00A0C9223196");

struct IKsControl : IUnknown {
  STDMETHOD(KsProperty)
  (PKSPROPERTY Property, ULONG PropertyLength, LPVOID PropertyData, ULONG DataLength,
   ULONG* BytesReturned) PURE;
  STDMETHOD(KsMethod)
  (KSMETHOD* Method, ULONG MethodLength, LPVOID MethodData, ULONG DataLength,
   ULONG* BytesReturned) PURE;
  STDMETHOD(KsEvent)
  (KSEVENT* Event, ULONG EventLength, LPVOID EventData, ULONG DataLength,
   ULONG* BytesReturned) PURE;

 protected:
  ~IKsControl() = default;
};
