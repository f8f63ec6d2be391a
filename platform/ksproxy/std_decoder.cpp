// IAMAnalogVideoDecoder over the video-decoder property set: the standards the decoder takes,
// the one it runs, its lock and line count, VCR timing and its output switch.
#include "platform/dshow/axextend.h"
#include "platform/ksproxy/std_object.h"

namespace plat::ksproxy {
namespace {

// Apart from the supported standards, every method passes through one of three private helpers,
// which also make the null check for the getters. A new single-value item needs only its id and a
// pair of calls to PutValue and GetValue.
class CAnalogVideoDecoder final
    : public CStandardInterface<IAMAnalogVideoDecoder, IID_IAMAnalogVideoDecoder> {
 public:
  CAnalogVideoDecoder(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("Analog video decoder control", outer, props,
                           PROPSETID_VIDCAP_VIDEODECODER) {}

  STDMETHODIMP get_AvailableTVFormats(LONG* standards) override {
    if (standards == nullptr) return E_POINTER;
    KSPROPERTY_VIDEODECODER_CAPS_S caps{};
    const HRESULT hr = GetRecord(KSPROPERTY_VIDEODECODER_CAPS, &caps);
    // On failure the caller's variable is not written, and the driver's error is returned as it
    // came.
    if (SUCCEEDED(hr)) *standards = static_cast<LONG>(caps.StandardsSupported);
    return hr;
  }

  STDMETHODIMP put_TVFormat(LONG standard) override {
    return PutValue(KSPROPERTY_VIDEODECODER_STANDARD, standard);
  }
  STDMETHODIMP get_TVFormat(LONG* standard) override {
    return GetValue(KSPROPERTY_VIDEODECODER_STANDARD, standard);
  }

  STDMETHODIMP get_HorizontalLocked(LONG* locked) override {
    // The member pointer chooses which status field is copied out. Lock and line count each make
    // their own get, so two calls in a row may describe different moments.
    return GetStatus(&KSPROPERTY_VIDEODECODER_STATUS_S::SignalLocked, locked);
  }
  STDMETHODIMP get_NumberOfLines(LONG* lines) override {
    return GetStatus(&KSPROPERTY_VIDEODECODER_STATUS_S::NumberOfLines, lines);
  }

  STDMETHODIMP put_VCRHorizontalLocking(LONG on) override {
    // The value is passed on as given, not reduced to 0 or 1: a 5 reaches the driver as 5.
    return PutValue(KSPROPERTY_VIDEODECODER_VCR_TIMING, on);
  }
  STDMETHODIMP get_VCRHorizontalLocking(LONG* on) override {
    return GetValue(KSPROPERTY_VIDEODECODER_VCR_TIMING, on);
  }
  STDMETHODIMP put_OutputEnable(LONG on) override {
    return PutValue(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, on);
  }
  STDMETHODIMP get_OutputEnable(LONG* on) override {
    return GetValue(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, on);
  }

 private:
  // Fetches the whole status record and copies out the one field that the member pointer names.
  HRESULT GetStatus(ULONG KSPROPERTY_VIDEODECODER_STATUS_S::*field, LONG* value) {
    if (value == nullptr) return E_POINTER;
    KSPROPERTY_VIDEODECODER_STATUS_S status{};
    const HRESULT hr = GetRecord(KSPROPERTY_VIDEODECODER_STATUS, &status);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(status.*field);
    return hr;
  }
  HRESULT PutValue(ULONG id, LONG value) {
    KSPROPERTY_VIDEODECODER_S record{};
    // The casts here and in GetValue cancel out: -1 travels as 0xFFFFFFFF and reads back as -1.
    record.Value = static_cast<ULONG>(value);
    return SetRecord(id, &record);
  }
  HRESULT GetValue(ULONG id, LONG* value) {
    if (value == nullptr) return E_POINTER;
    KSPROPERTY_VIDEODECODER_S record{};
    // The zeroed record carries no question beyond the id in its header.
    const HRESULT hr = GetRecord(id, &record);
    if (SUCCEEDED(hr)) *value = static_cast<LONG>(record.Value);
    return hr;
  }
};

}  // namespace

// Fails only when memory runs out, and then inner is left unwritten.
HRESULT CreateAnalogVideoDecoder(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CAnalogVideoDecoder>(outer, props, inner);
}

}  // namespace plat::ksproxy
