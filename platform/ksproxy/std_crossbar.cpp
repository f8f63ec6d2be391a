// IAMCrossbar over the crossbar property set: pin counts, pin information and routes.
#include "platform/dshow/axextend.h"
#include "platform/ksproxy/std_object.h"

namespace plat::ksproxy {
namespace {

// Each method builds a zeroed record and hands it to GetRecord or SetRecord, which fill in the
// KSPROPERTY header. Results are copied out only after success, so a failed call leaves the
// caller's variables as they were.
class CCrossbar final : public CStandardInterface<IAMCrossbar, IID_IAMCrossbar> {
 public:
  CCrossbar(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("Crossbar control", outer, props, PROPSETID_VIDCAP_CROSSBAR) {}

  STDMETHODIMP get_PinCounts(LONG* outputs, LONG* inputs) override {
    if (outputs == nullptr || inputs == nullptr) return E_POINTER;
    KSPROPERTY_CROSSBAR_CAPS_S caps{};
    const HRESULT hr = GetRecord(KSPROPERTY_CROSSBAR_CAPS, &caps);
    if (FAILED(hr)) return hr;
    *outputs = static_cast<LONG>(caps.NumberOfOutputs);
    *inputs = static_cast<LONG>(caps.NumberOfInputs);
    return S_OK;
  }

  STDMETHODIMP CanRoute(LONG output, LONG input) override {
    // Both indexes go to the driver in the record, and the answer comes back in its CanRoute
    // field.
    KSPROPERTY_CROSSBAR_ROUTE_S route = Pair(output, input);
    const HRESULT hr = GetRecord(KSPROPERTY_CROSSBAR_CAN_ROUTE, &route);
    if (FAILED(hr)) return hr;
    // S_FALSE is itself a success code, so a caller must compare with S_OK: SUCCEEDED also holds
    // for a refused route.
    return route.CanRoute != 0 ? S_OK : S_FALSE;
  }

  STDMETHODIMP Route(LONG output, LONG input) override {
    KSPROPERTY_CROSSBAR_ROUTE_S route = Pair(output, input);
    return SetRecord(KSPROPERTY_CROSSBAR_ROUTE, &route);
  }

  STDMETHODIMP get_IsRoutedTo(LONG output, LONG* input) override {
    if (input == nullptr) return E_POINTER;
    // Only the output index is the question here; -1 fills the input field until the driver's
    // answer replaces it.
    KSPROPERTY_CROSSBAR_ROUTE_S route = Pair(output, -1);
    const HRESULT hr = GetRecord(KSPROPERTY_CROSSBAR_ROUTE, &route);
    if (FAILED(hr)) return hr;
    // The driver clears CanRoute for an output it does not have.
    if (route.CanRoute == 0) return E_INVALIDARG;
    *input = static_cast<LONG>(route.IndexInputPin);
    return S_OK;
  }

  STDMETHODIMP get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related, LONG* type) override {
    if (related == nullptr || type == nullptr) return E_POINTER;
    KSPROPERTY_CROSSBAR_PININFO_S pin{};
    // The direction goes along with the index because an input and an output pin can share the
    // same number.
    pin.Direction = isInput ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT;
    pin.Index = static_cast<ULONG>(index);
    const HRESULT hr = GetRecord(KSPROPERTY_CROSSBAR_PININFO, &pin);
    if (FAILED(hr)) return hr;
    *related = static_cast<LONG>(pin.RelatedPinIndex);
    *type = static_cast<LONG>(pin.PinType);
    return S_OK;
  }

 private:
  // -1 (no input) travels as all bits set.
  static KSPROPERTY_CROSSBAR_ROUTE_S Pair(LONG output, LONG input) {
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    // The casts keep the bits: -1 becomes 0xFFFFFFFF, and the cast back to LONG in get_IsRoutedTo
    // gives -1 again.
    route.IndexOutputPin = static_cast<ULONG>(output);
    route.IndexInputPin = static_cast<ULONG>(input);
    return route;
  }
};

}  // namespace

// On success inner holds one reference. The object keeps props without a reference, so props must
// outlive it.
HRESULT CreateCrossbar(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CCrossbar>(outer, props, inner);
}

}  // namespace plat::ksproxy
