// An output pin of one media type that sends copies of bytes: the outputs of the splitters and
// of the DV Muxer.
#pragma once
#include <cstring>

#include "platform/dshow/amfilter.h"

namespace plat::filters {

// Serves as a base for output pins that offer one fixed type and send bytes copied into allocator
// buffers. SetType and SetSampleBytes have to come before connecting, since type and buffer size
// are agreed on then. After that each Send takes a buffer, fills it, stamps it and delivers it.
class CTypedOutput : public CBaseOutputPin {
 public:
  CTypedOutput(LPCTSTR objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
               LONG buffers, LONG bytes)
      : CBaseOutputPin(objectName, filter, lock, phr, name), m_buffers(buffers), m_bytes(bytes > 0 ? bytes : 1) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // The format block is not compared, and a proposal with no format type passes, so a partial
    // type is enough to connect.
    if (pmt->majortype != m_type.majortype || pmt->subtype != m_type.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->formattype != GUID_NULL && pmt->formattype != m_type.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_type);
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    if (pProps->cBuffers < m_buffers) pProps->cBuffers = m_buffers;
    // The peer's wishes are only ever raised, so a larger request stands.
    if (pProps->cbBuffer < m_bytes) pProps->cbBuffer = m_bytes;
    if (pProps->cbAlign < 1) pProps->cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pProps, &actual);
    if (FAILED(hr)) return hr;
    return actual.cbBuffer < m_bytes ? E_FAIL : S_OK;
  }

  // The type offered from now on, and the largest sample it needs.
  void SetType(const CMediaType& type) { m_type = type; }
  // At least 1, because an allocator cannot be set up with empty buffers.
  void SetSampleBytes(LONG bytes) { m_bytes = bytes > 0 ? bytes : 1; }
  const CMediaType& OfferedType() const { return m_type; }

  // What a sent sample carries beside its bytes.
  struct Stamp {
    bool timed = false;
    REFERENCE_TIME t0 = 0, t1 = 0;
    bool sync = true;
    bool discontinuity = false;
    bool preroll = false;
    const CMediaType* type = nullptr;  // a format change
  };
  HRESULT Send(const BYTE* data, std::size_t n, const Stamp& stamp) {
    IMediaSample* out = nullptr;
    // Without flags this waits for a free buffer, so a slow peer holds the caller back.
    HRESULT hr = GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    if (static_cast<std::size_t>(out->GetSize()) < n) {
      out->Release();
      return VFW_E_BUFFER_OVERFLOW;
    }
    BYTE* p = nullptr;
    out->GetPointer(&p);
    // With n at 0, `data` may be null and an empty sample is sent.
    if (n) std::memcpy(p, data, n);
    out->SetActualDataLength(static_cast<LONG>(n));
    if (stamp.timed) {
      REFERENCE_TIME t0 = stamp.t0, t1 = stamp.t1;
      out->SetTime(&t0, &t1);
    }
    out->SetSyncPoint(stamp.sync);
    out->SetDiscontinuity(stamp.discontinuity);
    out->SetPreroll(stamp.preroll);
    if (stamp.type) out->SetMediaType(const_cast<CMediaType*>(stamp.type));
    hr = Deliver(out);
    // Deliver does not take over the reference, so it is dropped here whether delivery worked or
    // not.
    out->Release();
    return hr;
  }

 protected:
  CMediaType m_type;
  LONG m_buffers;
  LONG m_bytes;
};

}  // namespace plat::filters
