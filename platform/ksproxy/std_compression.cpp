// IAMVideoCompression over the video-compression property set of the encoder's stream: key-frame
// rate, predicted frames per key frame and quality. The set's quality runs from 0 to 10000; the
// interface's from 0.0 to 1.0. A negative value asks for the encoder's default, which GETINFO
// reports. The encoder has no window, no per-frame overrides and no version or description text.
#include <cmath>

#include "platform/dshow/axextend.h"
#include "platform/ksproxy/std_object.h"

namespace plat::ksproxy {
namespace {

constexpr ULONG kEncoderStream = 0;
constexpr double kQualityScale = 10000.0;

class CVideoCompression final
    : public CStandardInterface<IAMVideoCompression, IID_IAMVideoCompression> {
 public:
  CVideoCompression(IUnknown* outer, IKsPropertySet* props)
      : CStandardInterface("Video compression control", outer, props,
                           PROPSETID_VIDCAP_VIDEOCOMPRESSION) {}

  STDMETHODIMP put_KeyFrameRate(LONG rate) override {
    return PutOrDefault(KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, rate,
                        &KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S::DefaultKeyFrameRate);
  }
  STDMETHODIMP get_KeyFrameRate(LONG* rate) override {
    return GetValue(KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, rate);
  }

  STDMETHODIMP put_PFramesPerKeyFrame(LONG frames) override {
    return PutOrDefault(KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, frames,
                        &KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S::DefaultPFrameRate);
  }
  STDMETHODIMP get_PFramesPerKeyFrame(LONG* frames) override {
    return GetValue(KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, frames);
  }

  STDMETHODIMP put_Quality(double quality) override {
    LONG value = -1;
    if (quality >= 0 && quality <= 1.0)
      value = static_cast<LONG>(std::lround(quality * kQualityScale));
    else if (!(quality < 0))
      return E_INVALIDARG;  // above 1.0, or not a number
    return PutOrDefault(KSPROPERTY_VIDEOCOMPRESSION_QUALITY, value,
                        &KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S::DefaultQuality);
  }
  STDMETHODIMP get_Quality(double* quality) override {
    if (quality == nullptr) return E_POINTER;
    LONG value = 0;
    const HRESULT hr = GetValue(KSPROPERTY_VIDEOCOMPRESSION_QUALITY, &value);
    if (SUCCEEDED(hr)) *quality = value / kQualityScale;
    return hr;
  }

  STDMETHODIMP put_WindowSize(DWORDLONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowSize(DWORDLONG*) override { return E_NOTIMPL; }

  STDMETHODIMP GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                       LONG* keyFrameRate, LONG* pFramesPerKey, double* quality,
                       LONG* capabilities) override {
    KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S info{};
    const HRESULT hr = Info(&info);
    if (FAILED(hr)) return hr;
    EmptyText(version, versionBytes);
    EmptyText(description, descriptionBytes);
    if (keyFrameRate) *keyFrameRate = info.DefaultKeyFrameRate;
    if (pFramesPerKey) *pFramesPerKey = info.DefaultPFrameRate;
    if (quality) *quality = info.DefaultQuality / kQualityScale;
    if (capabilities) *capabilities = info.Capabilities;
    return hr;
  }

  STDMETHODIMP OverrideKeyFrame(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP OverrideFrameSize(LONG, LONG) override { return E_NOTIMPL; }

 private:
  HRESULT Info(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S* info) {
    info->StreamIndex = kEncoderStream;
    return GetRecord(KSPROPERTY_VIDEOCOMPRESSION_GETINFO, info);
  }
  // A negative value stands for the default that GETINFO reports in `field`.
  HRESULT PutOrDefault(ULONG id, LONG value, LONG KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S::*field) {
    if (value < 0) {
      KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S info{};
      const HRESULT hr = Info(&info);
      if (FAILED(hr)) return hr;
      value = info.*field;
    }
    return PutValue(id, value);
  }
  HRESULT PutValue(ULONG id, LONG value) {
    KSPROPERTY_VIDEOCOMPRESSION_S record{};
    record.StreamIndex = kEncoderStream;
    record.Value = value;
    return SetRecord(id, &record);
  }
  HRESULT GetValue(ULONG id, LONG* value) {
    if (value == nullptr) return E_POINTER;
    KSPROPERTY_VIDEOCOMPRESSION_S record{};
    record.StreamIndex = kEncoderStream;
    const HRESULT hr = GetRecord(id, &record);
    if (SUCCEEDED(hr)) *value = record.Value;
    return hr;
  }
  // No text: an empty one where the caller gave room for it, and its size (the terminator).
  static void EmptyText(LPWSTR text, int* bytes) {
    if (bytes == nullptr) return;
    if (text != nullptr && *bytes >= static_cast<int>(sizeof(WCHAR))) text[0] = 0;
    *bytes = sizeof(WCHAR);
  }
};

}  // namespace

HRESULT CreateVideoCompression(IUnknown* outer, IKsPropertySet* props, IUnknown** inner) {
  return CreateAggregated<CVideoCompression>(outer, props, inner);
}

}  // namespace plat::ksproxy
