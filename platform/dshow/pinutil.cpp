/*
 * Answers questions about how filters and pins are connected, asking the objects directly and
 * holding the interfaces they return in ComPtr. PinsOf takes the snapshot that Neighbours walks,
 * going from each pin to its peer and on to the filter that owns the peer. Failures turn into
 * empty or default results, not error codes.
 */
#include "platform/dshow/pinutil.h"

#include "platform/dshow/mtype.h"

namespace plat::dshow {

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<ComPtr<IPin>> pins;
  if (!filter) return pins;
  // The pin set may change under the enumerator (a tee adds pins): start again then.
  for (int attempt = 0; attempt < 4; ++attempt) {
    pins.clear();
    ComPtr<IEnumPins> e;
    if (FAILED(filter->EnumPins(e.Put())) || !e) return pins;
    HRESULT hr;
    for (;;) {
      IPin* p = nullptr;
      ULONG got = 0;
      hr = e->Next(1, &p, &got);
      if (hr != S_OK || got != 1) break;
      // Next hands over a reference, which the ComPtr adopts without another AddRef.
      pins.emplace_back(p);
    }
    // Out of sync starts a new round, four in all at most; after the fourth, the pins gathered so
    // far are returned.
    if (hr != VFW_E_ENUM_OUT_OF_SYNC) break;
  }
  return pins;
}

PIN_DIRECTION DirectionOf(IPin* pin) {
  // Stands as the answer if the query fails.
  PIN_DIRECTION d = PINDIR_INPUT;
  pin->QueryDirection(&d);
  return d;
}

ComPtr<IPin> PeerOf(IPin* pin) {
  ComPtr<IPin> peer;
  if (pin && pin->ConnectedTo(peer.Put()) != S_OK) peer.Reset();
  return peer;
}

ComPtr<IBaseFilter> FilterOf(IPin* pin) {
  PIN_INFO info{};
  if (!pin || FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns pFilter with a reference, which the ComPtr takes over.
  return ComPtr<IBaseFilter>(info.pFilter);
}

// COM promises one IUnknown pointer per object, while its other interface pointers may differ from
// each other.
bool SameObject(IUnknown* a, IUnknown* b) {
  if (!a || !b) return a == b;
  ComPtr<IUnknown> ua = QueryAs<IUnknown>(a, IID_IUnknown);
  ComPtr<IUnknown> ub = QueryAs<IUnknown>(b, IID_IUnknown);
  return ua.Get() == ub.Get();
}

bool PinHasMajorType(IPin* pin, const GUID& type) {
  AM_MEDIA_TYPE mt{};
  // A connected type that does not match is not the last word: the offered types are tried next.
  if (pin->ConnectionMediaType(&mt) == S_OK) {
    bool match = mt.majortype == type;
    FreeMediaType(mt);
    if (match) return true;
  }
  ComPtr<IEnumMediaTypes> e;
  if (FAILED(pin->EnumMediaTypes(e.Put())) || !e) return false;
  for (;;) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    if (e->Next(1, &t, &got) != S_OK || got != 1) return false;
    bool match = t->majortype == type;
    DeleteMediaType(t);
    if (match) return true;
  }
}

GUID PinCategory(IPin* pin) {
  GUID cat = GUID_NULL;
  ComPtr<IKsPropertySet> ks = QueryAs<IKsPropertySet>(pin, IID_IKsPropertySet);
  DWORD ret = 0;
  if (!ks || FAILED(ks->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &cat,
                            sizeof(cat), &ret)) || ret != sizeof(cat))
    return GUID_NULL;
  return cat;
}

// PINDIR_OUTPUT gives the downstream side. A filter joined through two pins appears twice.
std::vector<ComPtr<IBaseFilter>> Neighbours(IBaseFilter* filter, PIN_DIRECTION through) {
  std::vector<ComPtr<IBaseFilter>> out;
  for (auto& pin : PinsOf(filter)) {
    if (DirectionOf(pin.Get()) != through) continue;
    ComPtr<IPin> peer = PeerOf(pin.Get());
    if (!peer) continue;
    ComPtr<IBaseFilter> f = FilterOf(peer.Get());
    if (f) out.push_back(f);
  }
  return out;
}

}  // namespace plat::dshow
