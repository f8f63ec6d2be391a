// The proxy filter's pins over the driver's pins (see proxy.h).
#pragma once
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/amthread.h"
#include "platform/ks/client.h"

namespace plat::ksproxy {

class CKsProxy;

// What a pin knows of its driver pin, read once when the filter is built.
struct PinDescriptor {
  ULONG Id = 0;
  KSPIN_DATAFLOW DataFlow = KSPIN_DATAFLOW_OUT;
  std::u16string Name;
  GUID Category = GUID_NULL;  // GUID_NULL: none
  std::vector<KSPIN_MEDIUM> Mediums;
  std::vector<std::vector<unsigned char>> Ranges;
};

// The pin's own IKsPropertySet (AMPROPSETID_Pin: category and medium) and the driver-pin side
// that both directions share: media types from the ranges, the stream's open and state.
class CKsPinBase {
 public:
  CKsPinBase(CKsProxy* filter, PinDescriptor descriptor);
  virtual ~CKsPinBase();

  const PinDescriptor& Descriptor() const { return m_desc; }
  HRESULT PinMediaType(int position, CMediaType* mt);
  HRESULT PinCheckMediaType(const CMediaType* mt);
  // A peer pin that carries a medium must carry ours.
  HRESULT CheckMedium(IPin* peer);
  HRESULT OpenStream(const AM_MEDIA_TYPE& mt);
  void CloseStream();
  HRESULT SetState(KSSTATE state);
  plat::ks::StreamPtr Stream();

  HRESULT PinGet(REFGUID set, DWORD id, LPVOID data, DWORD cb, DWORD* returned);
  HRESULT PinQuerySupported(REFGUID set, DWORD id, DWORD* support);

 protected:
  CKsProxy* m_proxy;
  PinDescriptor m_desc;
  std::mutex m_streamLock;
  plat::ks::StreamPtr m_stream;
};

// The COM face every proxy pin shares over its base-class pin: IKsPropertySet for the pin set,
// and the medium check before a connection.
template <class BasePin>
class CKsPin : public BasePin, public IKsPropertySet, public CKsPinBase {
 public:
  CKsPin(LPCTSTR objectName, CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor d)
      : BasePin(objectName, Upcast(filter), lock, phr, d.Name.c_str()),
        CKsPinBase(filter, std::move(d)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return this->GetOwner()->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return this->GetOwner()->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return this->GetOwner()->Release(); }
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return BasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override {
    return E_PROP_ID_UNSUPPORTED;
  }
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb,
                   DWORD* ret) override {
    return PinGet(set, id, data, cb, ret);
  }
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    return PinQuerySupported(set, id, support);
  }

  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = BasePin::CheckConnect(pPin);
    return SUCCEEDED(hr) ? CheckMedium(pPin) : hr;
  }

 private:
  static CBaseFilter* Upcast(CKsProxy* filter);
};

// A capture pin: reads pushed downstream from a streaming thread of its own.
class CKsOutputPin final : public CKsPin<CBaseOutputPin>, public CAMThread {
 public:
  CKsOutputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor);
  ~CKsOutputPin() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override { return PinCheckMediaType(pmt); }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override { return PinMediaType(iPosition, pmt); }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  // Requests that came back and were returned to the allocator (for tests and benchmarks).
  ULONG ReadsCompleted() const { return m_completed; }

 protected:
  DWORD ThreadProc() override;

 private:
  struct Read {
    IMediaSample* Sample = nullptr;
    KSSTREAM_HEADER Header{};
    // The request out, or the finished one of the slot's last read, sent again by the next.
    plat::ks::DataRequestPtr Request;
  };
  // The reads out, oldest first. A slot keeps its place while its read is out (the driver
  // fills its header) and keeps its finished request for the next read.
  class Reads {
   public:
    void Reset(std::size_t slots) {
      m_slots.clear();
      m_slots.resize(slots);
      m_head = m_size = 0;
    }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    Read& front() { return m_slots[m_head]; }
    Read& at(std::size_t i) { return m_slots[(m_head + i) % m_slots.size()]; }
    // The slot after the newest read; the caller keeps size() below the slots.
    Read& push_back() { return at(m_size++); }
    void pop_back() { --m_size; }
    void pop_front() {
      m_head = (m_head + 1) % m_slots.size();
      --m_size;
    }

   private:
    std::vector<Read> m_slots;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
  };
  ULONG Frames() const;
  bool Submit(Read& read, plat::ks::Stream& stream, DWORD flags);
  // Sends the pin's first reads on the pausing thread.
  void PrimeReads();
  // Cancels the reads out, lets their samples go and drops every request.
  void RetireReads();
  // The result of delivering the read's data downstream (S_OK when nothing was delivered).
  HRESULT Complete(Read& read);
  bool Stopping() const { return m_stopping.load(std::memory_order_acquire); }

  KSALLOCATOR_FRAMING m_framing{};
  std::atomic<bool> m_stopping{false};
  bool m_gone = false;
  // Sent first by Active on the pausing thread, then the streaming thread's own.
  Reads m_reads;
  std::atomic<ULONG> m_completed{0};
};

// A pin that takes data from upstream: each sample becomes a write request; end of stream is
// sent to the driver and, once the driver signals it, reported to the graph as EC_COMPLETE.
class CKsInputPin final : public CKsPin<CBaseInputPin> {
 public:
  CKsInputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor);

  HRESULT CheckMediaType(const CMediaType* pmt) override { return PinCheckMediaType(pmt); }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override { return PinMediaType(iPosition, pmt); }
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(ReceiveCanBlock)() override { return S_OK; }
  STDMETHOD(EndOfStream)() override;

  bool CarriesData() const { return m_dataPin; }

 private:
  // A write in flight, with its own copy of the sample's bytes.
  struct Write {
    std::vector<BYTE> data;
    KSSTREAM_HEADER header{};
    ks::DataRequestPtr request;
  };
  // Waits until at most `keep` writes are in flight; the first failure among those done.
  HRESULT RetireWrites(std::size_t keep);

  CCritSec m_receiveLock;
  bool m_dataPin = false;  // a pin that streams (the analog input only connects)
  // Oldest first. A driver may wait for more than one request before it moves any data (whole
  // transfer units across requests), so several stay queued in it.
  std::deque<std::unique_ptr<Write>> m_writes;
  std::mutex m_writesLock;  // the queue above; taken after m_receiveLock, never before it
};

// A pin of a filter without kernel-streaming pins (a crossbar): it stands for a physical
// connection, carries its medium and no data; it connects only to a peer of the same medium.
class CKsBridgeOutputPin final : public CKsPin<CBaseOutputPin> {
 public:
  CKsBridgeOutputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor)
      : CKsPin("ks bridge output pin", filter, lock, phr, std::move(descriptor)) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) override { return S_OK; }
  HRESULT Active() override { return S_OK; }
  HRESULT Inactive() override { return S_OK; }
};

class CKsBridgeInputPin final : public CKsPin<CBaseInputPin> {
 public:
  CKsBridgeInputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor)
      : CKsPin("ks bridge input pin", filter, lock, phr, std::move(descriptor)) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHOD(Receive)(IMediaSample*) override { return E_UNEXPECTED; }
};

}  // namespace plat::ksproxy
