// The Infinite Pin Tee and the Smart Tee: one input, outputs that pass the input's samples on.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/dshow/streams.h"
#include "platform/filters/stock.h"

namespace plat::filters {
namespace {

// Fans samples from one input pin out to a list of output pins. CTeeInput takes a call from
// upstream and hands it to CTee, which copies the output list under m_pinsMutex and then calls the
// outputs with that lock released. Each CTeeOutput passes on either the same sample or an untimed
// copy, as its Passing value says. The outputs offer just the input's current type, so the input
// has to be connected before they can be. Outputs are added and never removed, which keeps the
// copied pointers valid for the life of the filter.
class CTee;

class CTeeInput final : public CBaseInputPin {
 public:
  CTeeInput(CTee* tee, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  CTee* m_tee;
};

// How an output passes samples on.
enum class Passing { kSame, kCopyUntimed };

class CTeeOutput final : public CBaseOutputPin, public IKsPropertySet {
 public:
  CTeeOutput(CTee* tee, CCritSec* lock, HRESULT* phr, const std::u16string& name, Passing passing,
             const GUID& category);

  // Both bases derive from IUnknown; this single definition of its methods serves either interface
  // pointer and forwards to the owner.
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // An output with no category does not show the interface at all, so callers of the infinite
    // tee's pins see no category instead of an empty one.
    if (riid == IID_IKsPropertySet && m_category != GUID_NULL)
      return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT Active() override {
    // A new run gives an output that failed earlier another chance.
    m_failed = false;
    return CBaseOutputPin::Active();
  }

  // Passes one input sample on; S_FALSE when this output is left out.
  HRESULT Pass(IMediaSample* sample);
  bool Failed() const { return m_failed; }

  // IKsPropertySet: the pin's category.
  STDMETHODIMP Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) override { return E_PROP_ID_UNSUPPORTED; }
  // The checks go from property set to id to buffer, so the HRESULT tells the first thing that did
  // not fit. A buffer larger than a GUID is accepted, and `ret` may be null.
  STDMETHODIMP Get(REFGUID set, DWORD id, LPVOID, DWORD, LPVOID data, DWORD cb, DWORD* ret) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!data) return E_POINTER;
    if (cb < sizeof(GUID)) return E_UNEXPECTED;
    *static_cast<GUID*>(data) = m_category;
    if (ret) *ret = sizeof(GUID);
    return S_OK;
  }
  STDMETHODIMP QuerySupported(REFGUID set, DWORD id, DWORD* support) override {
    if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (id != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (support) *support = KSPROPERTY_SUPPORT_GET;
    return S_OK;
  }


 private:
  CTee* m_tee;
  Passing m_passing;
  GUID m_category;
  // Set by Pass and cleared by Active, which can run on different threads, hence atomic.
  std::atomic<bool> m_failed{false};
  bool m_sharedAllocator = false;
};

class CTee final : public CBaseFilter {
 public:
  // The base and m_input get the address of m_lock. The base is built before that member exists,
  // so it may store the address but not lock it yet.
  CTee(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid, bool infinite)
      : CBaseFilter("CTee", outer, &m_lock, clsid, phr), m_infinite(infinite), m_input(this, &m_lock, phr) {
    if (infinite) {
      AddOutput(Passing::kSame, GUID_NULL, phr);
    } else {
      // Capture goes in first, so it is pin 1 and Deliver serves it before any time is spent on
      // the preview's copy.
      AddOutput(Passing::kSame, PIN_CATEGORY_CAPTURE, phr, u"Capture");
      AddOutput(Passing::kCopyUntimed, PIN_CATEGORY_PREVIEW, phr, u"Preview");
    }
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    return 1 + static_cast<int>(m_outputs.size());
  }
  // Pin 0 is the input and pin n is m_outputs[n - 1]: with two outputs, 2 gives the second and 3
  // gives null. The pointer carries no added reference.
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_input;
    std::lock_guard<std::mutex> g(m_pinsMutex);
    if (n < 1 || n > static_cast<int>(m_outputs.size())) return nullptr;
    return m_outputs[static_cast<std::size_t>(n - 1)].get();
  }

  CTeeInput& Input() { return m_input; }

  // The outputs at one moment, copied under the pins' lock: in place for the usual few, so that
  // passing a sample on allocates nothing.
  class OutputList {
   public:
    // The start is worked out at each call instead of being stored, because a stored pointer into
    // m_inPlace would go stale when the list is returned by value.
    CTeeOutput** begin() { return m_more.empty() ? m_inPlace : m_more.data(); }
    CTeeOutput** end() { return begin() + m_count; }

   private:
    friend class CTee;
    static constexpr std::size_t kInPlace = 8;
    CTeeOutput* m_inPlace[kInPlace] = {};
    std::vector<CTeeOutput*> m_more;
    std::size_t m_count = 0;
  };
  OutputList Outputs() {
    OutputList r;
    std::lock_guard<std::mutex> g(m_pinsMutex);
    r.m_count = m_outputs.size();
    // With eight outputs or fewer m_more stays empty and the array is used; a ninth moves the
    // whole list into the vector.
    if (r.m_count > OutputList::kInPlace) r.m_more.resize(r.m_count);
    CTeeOutput** to = r.begin();
    for (auto& o : m_outputs) *to++ = o.get();
    return r;
  }

  // An output of the infinite tee was connected: keep one free output at the end.
  void OutputConnected(CTeeOutput* pin) {
    if (!m_infinite) return;
    {
      std::lock_guard<std::mutex> g(m_pinsMutex);
      // Just the last output counts. With Output1 and a free Output2, connecting Output1 again
      // adds nothing, while connecting Output2 adds Output3. The inner scope ends first because
      // AddOutput takes the same mutex, which is not recursive.
      if (m_outputs.empty() || m_outputs.back().get() != pin) return;
    }
    // A failure to add the next output stays here: the connection that has just been made stands.
    HRESULT hr = S_OK;
    AddOutput(Passing::kSame, GUID_NULL, &hr);
  }

  HRESULT Deliver(IMediaSample* sample) {
    HRESULT firstFailure = S_OK;
    int live = 0;
    for (CTeeOutput* o : Outputs()) {
      if (!o->IsConnected() || o->Failed()) continue;
      HRESULT hr = o->Pass(sample);
      // S_FALSE counts as success here, so a preview that dropped its copy still counts as live.
      if (SUCCEEDED(hr)) {
        ++live;
      } else if (SUCCEEDED(firstFailure)) {
        firstFailure = hr;
      }
    }
    // Upstream stops only when no output takes samples any more.
    return live > 0 || SUCCEEDED(firstFailure) ? S_OK : firstFailure;
  }

  // Calls f on each connected output, even after one has failed, and returns the first failure.
  // Outputs that Deliver leaves out are included, so that flushes and the end of the stream reach
  // them as well.
  template <class F>
  HRESULT ForConnected(F f) {
    HRESULT result = S_OK;
    for (CTeeOutput* o : Outputs()) {
      if (!o->IsConnected()) continue;
      HRESULT hr = f(o);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  // Takes m_pinsMutex itself, so callers must not hold it. Named pins do not use up a number: the
  // counter moves for "Output1", "Output2" and so on, but not for "Capture".
  void AddOutput(Passing passing, const GUID& category, HRESULT* phr, std::u16string name = {}) {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    if (name.empty()) name = u"Output" + plat::Widen(std::to_string(++m_nextOutput));
    auto* pin = new (std::nothrow) CTeeOutput(this, &m_lock, phr, name, passing, category);
    if (!pin) {
      *phr = E_OUTOFMEMORY;
      return;
    }
    m_outputs.emplace_back(pin);
    // Tells pin enumerators already handed out that their list is out of date.
    IncrementPinVersion();
  }

  // Members are destroyed in reverse order, so the outputs go before m_input and m_lock, which
  // they refer to. Keep this order.
  CCritSec m_lock;
  bool m_infinite;
  CTeeInput m_input;
  std::mutex m_pinsMutex;
  // The pins are held by pointer, so growth of the vector does not move a pin that others already
  // refer to.
  std::vector<std::unique_ptr<CTeeOutput>> m_outputs;
  int m_nextOutput = 0;
};

// ---- Input -----------------------------------------------------------------------------------

CTeeInput::CTeeInput(CTee* tee, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("tee input", tee, lock, phr, u"Input"), m_tee(tee) {}

HRESULT CTeeInput::CheckMediaType(const CMediaType* pmt) {
  // Any type, as long as the outputs already connected can carry it.
  for (CTeeOutput* o : m_tee->Outputs()) {
    // The peer is borrowed without a reference. An answer of S_FALSE from QueryAccept is a refusal
    // too, hence the test against S_OK.
    IPin* peer = o->GetConnected();
    if (peer && peer->QueryAccept(pmt) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CTeeInput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // Connected outputs follow the new type.
  for (CTeeOutput* o : m_tee->Outputs()) {
    // m_mt already holds the new type at this point. Outputs that have the same type keep their
    // connection.
    if (o->IsConnected() && o->CurrentMediaType() != m_mt) m_tee->ReconnectPin(o, &m_mt);
  }
  return S_OK;
}

STDMETHODIMP CTeeInput::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, the base's answer during a flush, also ends here, so nothing is delivered then.
  if (hr != S_OK) return hr;
  return m_tee->Deliver(pSample);
}

STDMETHODIMP CTeeInput::EndOfStream() {
  // During a flush or when stopped, the end of the stream is not passed on.
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_tee->ForConnected([](CTeeOutput* o) { return o->DeliverEndOfStream(); });
}

STDMETHODIMP CTeeInput::BeginFlush() {
  // The base goes first: it marks the pin as flushing, so new samples are refused before the
  // outputs start to flush.
  CBaseInputPin::BeginFlush();
  return m_tee->ForConnected([](CTeeOutput* o) { return o->DeliverBeginFlush(); });
}

STDMETHODIMP CTeeInput::EndFlush() {
  CBaseInputPin::EndFlush();
  return m_tee->ForConnected([](CTeeOutput* o) { return o->DeliverEndFlush(); });
}

STDMETHODIMP CTeeInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_tee->ForConnected([&](CTeeOutput* o) { return o->DeliverNewSegment(tStart, tStop, dRate); });
}

// ---- Outputs ---------------------------------------------------------------------------------

CTeeOutput::CTeeOutput(CTee* tee, CCritSec* lock, HRESULT* phr, const std::u16string& name,
                       Passing passing, const GUID& category)
    : CBaseOutputPin("tee output", tee, lock, phr, name.c_str()),
      m_tee(tee),
      m_passing(passing),
      m_category(category) {}

HRESULT CTeeOutput::CheckMediaType(const CMediaType* pmt) {
  CTeeInput& in = m_tee->Input();
  if (!in.IsConnected()) return VFW_E_NOT_CONNECTED;
  // The comparison covers the format block too, since samples are passed on without conversion and
  // the peer must expect exactly what the input gets.
  return *pmt == in.CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTeeOutput::GetMediaType(int iPosition, CMediaType* pmt) {
  CTeeInput& in = m_tee->Input();
  if (iPosition < 0) return E_INVALIDARG;
  // One type is offered, at position 0. VFW_S_NO_MORE_ITEMS is a success code that ends the
  // enumeration.
  if (iPosition > 0 || !in.IsConnected()) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(in.CurrentMediaType());
}

HRESULT CTeeOutput::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  m_sharedAllocator = false;
  if (m_passing == Passing::kSame) {
    // The input's samples go on as they are: offer the input's allocator, read-only.
    IMemAllocator* shared = nullptr;
    if (SUCCEEDED(m_tee->Input().GetAllocator(&shared))) {
      // TRUE says read-only: the same buffer may be in use by several outputs, so no peer may
      // write to it.
      if (SUCCEEDED(pPin->NotifyAllocator(shared, TRUE))) {
        // The reference from GetAllocator passes to the caller through *ppAlloc; whatever was
        // there is released first.
        if (*ppAlloc) (*ppAlloc)->Release();
        *ppAlloc = shared;
        m_sharedAllocator = true;
        return S_OK;
      }
      shared->Release();
    }
  }
  // Reached by copying outputs, which need buffers of their own, and by peers that refused the
  // shared allocator.
  return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CTeeOutput::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES want = *pProps;
  ALLOCATOR_PROPERTIES inProps{};
  IMemAllocator* inAlloc = nullptr;
  if (SUCCEEDED(m_tee->Input().GetAllocator(&inAlloc))) {
    inAlloc->GetProperties(&inProps);
    inAlloc->Release();
  }
  // The size comes from the input's allocator, else from the type's sample size, else it is 64 KB.
  LONG size = inProps.cbBuffer;
  if (size <= 0) size = static_cast<LONG>(m_tee->Input().CurrentMediaType().GetSampleSize());
  if (size <= 0) size = 64 * 1024;
  if (want.cbBuffer < size) want.cbBuffer = size;
  // At least two buffers, so one can be filled while downstream holds the other. A peer asking for
  // 1 gets 5 when the input has 5, and 2 when the input has 1.
  if (want.cBuffers < 2) want.cBuffers = inProps.cBuffers > 2 ? inProps.cBuffers : 2;
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT CTeeOutput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  // The base settles the allocator first, so a connection that fails there adds no further output.
  if (SUCCEEDED(hr)) m_tee->OutputConnected(this);
  return hr;
}

HRESULT CTeeOutput::Pass(IMediaSample* sample) {
  HRESULT hr;
  if (m_passing == Passing::kSame) {
    hr = Deliver(sample);
  } else {
    // A copy without time stamps, or nothing when the preview is behind.
    IMediaSample* copy = nullptr;
    // AM_GBF_NOWAIT makes this fail at once when the pool is empty, instead of blocking the thread
    // that also feeds the capture.
    hr = GetDeliveryBuffer(&copy, nullptr, nullptr, AM_GBF_NOWAIT);
    if (FAILED(hr)) return S_FALSE;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    LONG n = sample->GetActualDataLength();
    // A sample larger than the copy's buffer is skipped, not cut short.
    if (SUCCEEDED(sample->GetPointer(&src)) && SUCCEEDED(copy->GetPointer(&dst)) && n <= copy->GetSize()) {
      std::memcpy(dst, src, static_cast<std::size_t>(n));
      copy->SetActualDataLength(n);
      copy->SetSyncPoint(sample->IsSyncPoint() == S_OK);
      copy->SetDiscontinuity(sample->IsDiscontinuity() == S_OK);
      hr = Deliver(copy);
    } else {
      hr = S_FALSE;
    }
    // Needed on both branches: it gives up this method's reference, without which the buffer would
    // never return to the pool.
    copy->Release();
    // A failing preview never stops the capture.
    if (FAILED(hr)) return S_FALSE;
  }
  // Only outputs that pass the same sample get here with a failure; the copying ones have returned
  // S_FALSE.
  if (FAILED(hr)) m_failed = true;
  return hr;
}

}  // namespace

CUnknown* CreateInfTee(LPUNKNOWN outer, HRESULT* phr) {
  auto* t = new (std::nothrow) CTee(outer, phr, CLSID_InfTee, true);
  if (!t) *phr = E_OUTOFMEMORY;
  return t;
}

CUnknown* CreateSmartTee(LPUNKNOWN outer, HRESULT* phr) {
  auto* t = new (std::nothrow) CTee(outer, phr, CLSID_SmartTee, false);
  if (!t) *phr = E_OUTOFMEMORY;
  return t;
}

}  // namespace plat::filters
