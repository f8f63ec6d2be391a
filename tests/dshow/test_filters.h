// Small filters for graph tests: a pass-through filter that converts one major type into
// another and logs its state changes, and a renderer that offers IVideoWindow or a clock.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "dshow_fixture.h"

namespace dshow_test {

// State changes of the filters of a test, in the order they happened.
struct StateLog {
  std::mutex mutex;
  std::vector<std::string> entries;
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    entries.push_back(e);
  }
};

class CProbeFilter;

// Without an output it is a renderer: its end of stream is reported as EC_COMPLETE once running.
class CProbeInput final : public CRenderedInputPin {
 public:
  CProbeInput(CProbeFilter* f, CCritSec* lock, HRESULT* phr, const GUID& accepts);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return m_accepts == GUID_NULL || pmt->majortype == m_accepts ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* s) override;
  STDMETHODIMP EndOfStream() override;

 private:
  CProbeFilter* m_probe;
  GUID m_accepts;
};

class CProbeOutput final : public CBaseOutputPin {
 public:
  CProbeOutput(CProbeFilter* f, CCritSec* lock, HRESULT* phr, const GUID& produces);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == m_produces ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->SetType(&m_produces);
    pmt->SetSubtype(&MEDIASUBTYPE_None);
    pmt->SetFormatType(&FORMAT_None);
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    ALLOCATOR_PROPERTIES want = *p, actual{};
    want.cBuffers = 2;
    want.cbBuffer = 4096;
    return a->SetProperties(&want, &actual);
  }

 private:
  GUID m_produces;
};

// A filter with an input of major type `in` (GUID_NULL: any) and, unless `out` is GUID_NULL, an
// output of major type `out`; it logs "<name>:<state>" and passes samples on.
class CProbeFilter final : public CBaseFilter {
 public:
  CProbeFilter(const CLSID& clsid, const std::string& name, const GUID& in, const GUID& out,
               StateLog* log, HRESULT* phr);
  int GetPinCount() override { return m_out ? 2 : 1; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_in;
    return n == 1 && m_out ? m_out.get() : nullptr;
  }
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME t) override;
  CProbeOutput* Output() { return m_out.get(); }

  std::atomic<int> received{0};

 private:
  CCritSec m_lock;
  std::string m_name;
  StateLog* m_log;
  CProbeInput m_in;
  std::unique_ptr<CProbeOutput> m_out;
};

ComPtr<IBaseFilter> MakeProbe(const CLSID& clsid, const std::string& name, const GUID& in,
                              const GUID& out, StateLog* log, CProbeFilter** obj = nullptr);

}  // namespace dshow_test
