// For proxy tests: a source filter that pushes a block of bytes downstream in samples of a
// fixed size from a streaming thread, then delivers end of stream.
#pragma once
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/amthread.h"

namespace ksproxy_test {

// Streams a block of bytes from a worker thread that the output pin starts when it becomes active
// and joins when it goes inactive. The pin offers a single media type, asks the allocator for
// buffers that hold a chunk, and fills one sample after another until the data ends or a delivery
// is not accepted. Each activation starts again from the first byte.
class CPushSource final : public CBaseFilter {
 public:
  CPushSource(const CMediaType& mt, std::vector<std::uint8_t> data, LONG chunk, HRESULT* phr)
      : CBaseFilter("push source", nullptr, &m_lock, GUID_NULL, phr),
        m_pin(this, &m_lock, phr, mt, std::move(data), chunk) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* Output() { return &m_pin; }

 private:
  class Pin final : public CBaseOutputPin, public CAMThread {
   public:
    Pin(CBaseFilter* f, CCritSec* lock, HRESULT* phr, const CMediaType& mt,
        std::vector<std::uint8_t> data, LONG chunk)
        : CBaseOutputPin("push output", f, lock, phr, u"Output"),
          m_type(mt),
          m_data(std::move(data)),
          m_chunk(chunk) {}
    // Joins the thread while the data it reads still exists, as members are destroyed after this
    // body.
    ~Pin() override { Close(); }
    HRESULT CheckMediaType(const CMediaType* pmt) override {
      // Only the major type and subtype are compared, so a differing format block still matches.
      return pmt->majortype == m_type.majortype && pmt->subtype == m_type.subtype ? S_OK : S_FALSE;
    }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
      if (i != 0) return VFW_S_NO_MORE_ITEMS;
      *pmt = m_type;
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
      props->cBuffers = std::max<LONG>(props->cBuffers, 4);
      props->cbBuffer = std::max<LONG>(props->cbBuffer, m_chunk);
      ALLOCATOR_PROPERTIES actual{};
      return alloc->SetProperties(props, &actual);
    }
    HRESULT Active() override {
      // The base call commits the allocator, which must happen before the thread asks for its
      // first buffer.
      HRESULT hr = CBaseOutputPin::Active();
      if (SUCCEEDED(hr)) Create();
      return hr;
    }
    HRESULT Inactive() override {
      HRESULT hr = CBaseOutputPin::Inactive();  // lets a thread waiting for a sample go
      Close();
      return hr;
    }

   protected:
    DWORD ThreadProc() override {
      for (std::size_t at = 0; at < m_data.size();) {
        IMediaSample* sample = nullptr;
        if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return 0;
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        // The buffer's real size sets the step: 2500 bytes through 1000-byte buffers go out as
        // 1000, 1000 and 500.
        const std::size_t n = std::min<std::size_t>(m_data.size() - at, static_cast<std::size_t>(sample->GetSize()));
        std::memcpy(p, m_data.data() + at, n);
        sample->SetActualDataLength(static_cast<LONG>(n));
        const HRESULT hr = Deliver(sample);
        sample->Release();
        // S_FALSE also ends the stream here, and end of stream is then not sent.
        if (hr != S_OK) return 0;
        at += n;
      }
      DeliverEndOfStream();
      return 0;
    }

   private:
    CMediaType m_type;
    std::vector<std::uint8_t> m_data;
    LONG m_chunk;
  };

  CCritSec m_lock;
  Pin m_pin;
};

}  // namespace ksproxy_test
