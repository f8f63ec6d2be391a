/*
 * Implements the connection, state and streaming logic that filters and pins share. Connecting
 * starts at an output pin: it agrees on a media type, lets the input pin accept it, then settles
 * which allocator both ends use. The filter's Pause, Run and Stop drive its connected pins, which
 * commit or decommit that allocator. Samples then flow from Deliver on the output pin to Receive
 * on the peer, while end of stream, flushes and segments go through the peer's IPin. Filter and
 * pin methods share a lock passed in by pointer, and enumerators compare version numbers to notice
 * when the list they walk has changed.
 */
#include "platform/dshow/amfilter.h"

#include <cstring>
#include <new>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"

namespace {
// Cuts the name to fit and always terminates it: with cap 128, a 200-character name keeps its
// first 127 characters plus the zero. cap must be at least 1, since cap - 1 would wrap around for
// 0.
void CopyName(WCHAR* dst, std::size_t cap, const std::u16string& name) {
  std::size_t n = name.size() < cap - 1 ? name.size() : cap - 1;
  std::memcpy(dst, name.data(), n * sizeof(WCHAR));
  dst[n] = 0;
}

// Copies the string with its terminator into CoTaskMemAlloc memory, because it is handed across a
// COM interface and the caller frees it with CoTaskMemFree. Returns null when the allocation
// fails.
LPWSTR TaskString(const std::u16string& s) {
  auto* p = static_cast<LPWSTR>(CoTaskMemAlloc((s.size() + 1) * sizeof(WCHAR)));
  if (!p) return nullptr;
  std::memcpy(p, s.c_str(), (s.size() + 1) * sizeof(WCHAR));
  return p;
}
}  // namespace

// ---- CBaseFilter -----------------------------------------------------------------------------

CBaseFilter::CBaseFilter(LPCTSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(name, pUnk, phr), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  if (m_pClock) m_pClock->Release();
}

// Each cast picks the base subobject whose vtable matches the requested interface; passing plain
// this would hand out the wrong pointer under multiple inheritance. Other ids fall through to
// CUnknown.
STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

// Ignores the timeout and answers at once, as the state methods here finish their transition
// before they return. It takes no lock.
STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock is referenced before the old one is released, so setting the same clock again
  // cannot drop its last reference in between. A null clock just clears the field.
  if (pClock) pClock->AddRef();
  if (m_pClock) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  if (m_pClock) m_pClock->AddRef();
  return S_OK;
}

// Goes on through the remaining pins after a failure and returns the first error. The state
// becomes stopped in either case, so a pin that reports an error cannot keep the filter running.
STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT h = pin->Inactive();
        if (FAILED(h) && SUCCEEDED(hr)) hr = h;
      }
    }
  }
  m_State = State_Stopped;
  return hr;
}

// Activates the connected pins only when coming from stopped; from running, just the state
// changes. The state is set last, so if a pin fails to activate the filter still reports stopped.
STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  if (m_State == State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

// A stopped filter passes through Pause first, so pins are active before their Run is called.
// Pause takes m_pLock again while it is held here, so the lock has to be re-entrant. Calling Run
// on a running filter only updates the start time.
STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  // Stored before the pins run, so a pin that asks for StreamTime from its Run already gets times
  // relative to the new start.
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  if (m_State != State_Running) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin && pin->IsConnected()) {
        HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Stream time is the clock's time minus the start time given to Run, in units of 100 ns. With the
// clock at 50,000,000 and a start of 20,000,000 the result is 30,000,000, or 3 seconds. It is
// negative while the start still lies ahead, and rtStream is left untouched on failure.
HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
  if (!m_pClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  rtStream = now - m_tStart;
  return S_OK;
}

BOOL CBaseFilter::IsActive() {
  CAutoLock lock(m_pLock);
  return m_State != State_Stopped;
}

BOOL CBaseFilter::IsStopped() { return m_State == State_Stopped; }

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// Matches the id against the pin's name, which is also what CBasePin::QueryId returns, so an id
// from there finds its pin again. With duplicate names the first pin wins. The pin returned
// carries a reference for the caller.
STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin) return E_POINTER;
  *ppPin = nullptr;
  if (!Id) return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0, n = GetPinCount(); i < n; ++i) {
    CBasePin* pin = GetPin(i);
    if (pin && pin->Name() == Id) return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  CopyName(pInfo->achName, MAX_FILTER_NAME, m_name);
  pInfo->pGraph = m_pGraph;
  // The caller receives a counted graph pointer and must release it, although the filter itself
  // holds the graph uncounted.
  if (m_pGraph) m_pGraph->AddRef();
  return S_OK;
}

// Called with a graph on joining and with null on leaving; null also clears the sink, so later
// NotifyEvent calls return E_NOTIMPL. A null name becomes an empty one.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  // The graph owns the filter, so neither the graph nor its sink is counted here.
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph) {
    IMediaEventSink* sink = nullptr;
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink)))) {
      m_pSink = sink;
      // Drops the reference QueryInterface added; m_pSink stays usable only as long as the graph
      // lives, so the graph must call this method with null before it goes away.
      sink->Release();
    }
  }
  m_name = pName ? std::u16string(pName) : std::u16string();
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  IMediaEventSink* sink = m_pSink;
  if (!sink) return E_NOTIMPL;
  // For EC_COMPLETE the second parameter names the filter that finished, so a caller that passes 0
  // gets this filter's IBaseFilter pointer filled in.
  if (EventCode == EC_COMPLETE && EventParam2 == 0)
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  return sink->Notify(EventCode, EventParam1, EventParam2);
}

// Without a type, or when the graph offers no IGraphBuilder, the graph's own Reconnect does the
// work and pmt is not used. Otherwise the pair is taken apart and joined again with the given
// type.
HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
  if (!m_pGraph) return E_NOINTERFACE;
  IGraphBuilder* gb = nullptr;
  if (pmt == nullptr || FAILED(m_pGraph->QueryInterface(IID_IGraphBuilder, reinterpret_cast<void**>(&gb))))
    return m_pGraph->Reconnect(pPin);
  // The query only tests whether the interface is there; the calls below go through m_pGraph.
  gb->Release();
  // With a type: disconnect both ends and connect again with it.
  IPin* peer = nullptr;
  // ConnectedTo adds a reference to the peer, which keeps it alive while both ends are
  // disconnected. An unconnected pin ends here with its error.
  HRESULT hr = pPin->ConnectedTo(&peer);
  if (FAILED(hr)) return hr;
  PIN_DIRECTION dir;
  pPin->QueryDirection(&dir);
  m_pGraph->Disconnect(peer);
  m_pGraph->Disconnect(pPin);
  // ConnectDirect takes the output pin first, so the order depends on which end this pin is.
  hr = dir == PINDIR_OUTPUT ? m_pGraph->ConnectDirect(pPin, peer, pmt)
                            : m_pGraph->ConnectDirect(peer, pPin, pmt);
  peer->Release();
  return hr;
}

// Registers through the filter mapper from the static setup data; a filter without such data has
// nothing to register and returns S_FALSE, which still counts as success. Unregister takes the
// same path with the last argument FALSE.
STDMETHODIMP CBaseFilter::Register() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(setup, mapper, TRUE);
  mapper->Release();
  return hr;
}

STDMETHODIMP CBaseFilter::Unregister() {
  const AMOVIESETUP_FILTER* setup = GetSetupData();
  if (!setup) return S_FALSE;
  IFilterMapper2* mapper = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFilterMapper2, reinterpret_cast<void**>(&mapper));
  if (FAILED(hr)) return hr;
  hr = AMovieSetupRegisterFilter2(setup, mapper, FALSE);
  mapper->Release();
  return hr;
}

// ---- CBasePin --------------------------------------------------------------------------------

CBasePin::CBasePin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(objectName, nullptr, phr),
      m_name(pName ? pName : u""),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {}

CBasePin::~CBasePin() {
  if (m_Connected) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime of its own: references to it count on the filter, so anyone holding a pin
// keeps the whole filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

// Two pins can connect only if their directions differ. Derived pins extend this check, and what
// they acquire in it is given back in BreakConnect.
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  PIN_DIRECTION pd;
  HRESULT hr = pPin->QueryDirection(&pd);
  if (FAILED(hr)) return hr;
  return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

// The default offers no types. VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with
// S_OK rather than use SUCCEEDED.
HRESULT CBasePin::GetMediaType(int, CMediaType*) { return VFW_S_NO_MORE_ITEMS; }

// Only an output pin can start a connection; the input side is reached through ReceiveConnection.
// The filter must be stopped unless the pin allows reconnecting while active.
STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (!pReceivePin) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  PIN_DIRECTION peer;
  if (m_dir != PINDIR_OUTPUT || FAILED(pReceivePin->QueryDirection(&peer)) || peer == m_dir)
    return VFW_E_INVALID_DIRECTION;
  return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

// Tries one media type from start to end: check the peer, check the type, record peer and type,
// let the peer accept, then complete. Each failure undoes the work so far, so the caller can try
// the next type on a clean pin.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  if (hr == S_OK) {
    // Set before ReceiveConnection and CompleteConnect, so code they call back into already sees
    // this pin as connected. The reference is dropped below if a later step fails.
    m_Connected = pReceivePin;
    m_Connected->AddRef();
    hr = SetMediaType(pmt);
    if (SUCCEEDED(hr)) {
      hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
      if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pReceivePin);
        if (SUCCEEDED(hr)) return hr;
        // The peer has already accepted and holds this pin, so it has to be told to let go when
        // completion fails on this side.
        pReceivePin->Disconnect();
      }
    }
  } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
    // Turns S_FALSE and vague errors into one clear refusal. S_FALSE must not leak out, as callers
    // would take it for a successful connection.
    hr = VFW_E_TYPE_NOT_ACCEPTED;
  }
  if (m_Connected) {
    m_Connected->Release();
    m_Connected = nullptr;
  }
  BreakConnect();
  return hr;
}

// Walks the enumerator from its start and attempts each type compatible with pmt, or each type if
// pmt is null. Stops at the first success; otherwise returns the last telling error, or
// VFW_E_NO_ACCEPTABLE_TYPES.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT hr = pEnum->Reset();
  if (FAILED(hr)) return hr;
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    hr = pEnum->Next(1, &t, &got);
    if (hr != S_OK || got != 1) return hrFailure;
    CMediaType* ct = static_cast<CMediaType*>(t);
    if (!pmt || ct->MatchesPartial(pmt)) {
      hr = AttemptConnection(pReceivePin, ct);
      if (SUCCEEDED(hr)) {
        // Next hands over ownership of the type, so it is freed on this path as well as at the end
        // of each round.
        DeleteMediaType(t);
        return hr;
      }
      // Keep a reason more telling than "no type fits".
      if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
    }
    DeleteMediaType(t);
  }
}

// A fully specified type is tried alone, with no fallback. With a partial or null type both pins'
// lists are searched, and pmt acts as a filter on them.
HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
  HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
  for (int pass = 0; pass < 2; ++pass) {
    IEnumMediaTypes* e = nullptr;
    HRESULT hr;
    // With m_bTryMyTypesFirst true, pass 0 takes this pin's types and pass 1 the peer's; with
    // false, pass 0 takes the peer's and pass 1 this pin's.
    if ((pass == 0) == m_bTryMyTypesFirst)
      hr = EnumMediaTypes(&e);
    else
      hr = pReceivePin->EnumMediaTypes(&e);
    if (SUCCEEDED(hr) && e) {
      hr = TryMediaTypes(pReceivePin, pmt, e);
      e->Release();
      if (SUCCEEDED(hr)) return S_OK;
      if (hr != VFW_E_NO_ACCEPTABLE_TYPES) hrFailure = hr;
    }
  }
  return hrFailure;
}

// The accepting half of AttemptConnection, called by the output pin while it connects. It checks
// direction and type, records the connector and completes; any failure leaves the pin unconnected.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (!pConnector || !pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  const auto* cmt = static_cast<const CMediaType*>(pmt);
  hr = CheckMediaType(cmt);
  if (hr != S_OK) {
    BreakConnect();
    // Any result but S_OK refuses the type. A success code such as S_FALSE is turned into an error
    // so that the connecting pin does not read it as acceptance.
    return SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG ? VFW_E_TYPE_NOT_ACCEPTED : hr;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(cmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pConnector);
    if (SUCCEEDED(hr)) return S_OK;
  }
  m_Connected->Release();
  m_Connected = nullptr;
  BreakConnect();
  return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  return DisconnectInternal();
}

// Does the work without checking the filter state. BreakConnect runs while m_Connected is still
// set, and if it fails the connection stays in place. An unconnected pin gives S_FALSE.
HRESULT CBasePin::DisconnectInternal() {
  if (!m_Connected) return S_FALSE;
  HRESULT hr = BreakConnect();
  if (FAILED(hr)) return hr;
  m_Connected->Release();
  m_Connected = nullptr;
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (!pPin) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (!m_Connected) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_Connected) {
    // Zeroed so the caller is not left with stray pointers in the structure if it frees it despite
    // the error.
    std::memset(pmt, 0, sizeof(*pmt));
    return VFW_E_NOT_CONNECTED;
  }
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (!pInfo) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The filter pointer goes out counted; the caller must release it.
  if (m_pFilter) m_pFilter->AddRef();
  CopyName(pInfo->achName, MAX_PIN_NAME, m_name);
  pInfo->dir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (!pPinDir) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (!Id) return E_POINTER;
  *Id = TaskString(m_name);
  return *Id ? S_OK : E_OUTOFMEMORY;
}

// Reduces every answer but S_OK to S_FALSE, so error codes from CheckMediaType do not reach the
// caller.
STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (!pmt) return E_POINTER;
  HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

// Keeps the segment for later use by this pin; passing it downstream is up to the filter, through
// DeliverNewSegment on its output pins.
STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

// ---- CBaseOutputPin --------------------------------------------------------------------------

CBaseOutputPin::CBaseOutputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock,
                               HRESULT* phr, LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_OUTPUT) {}

// Besides the direction, the peer must offer IMemInputPin, which is what Deliver sends samples
// through. The interface is kept from here on and released in BreakConnect.
HRESULT CBaseOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // Repeated attempts can arrive with an interface still held; it is released before the query
  // below overwrites it.
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  hr = pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
  return FAILED(hr) ? E_NOINTERFACE : S_OK;
}

// Runs after the peer has accepted the type, so buffer sizes can be decided from the agreed type.
// If no allocator can be settled, the connection fails.
HRESULT CBaseOutputPin::CompleteConnect(IPin*) { return DecideAllocator(m_pInputPin, &m_pAllocator); }

// Undoes both CheckConnect and DecideAllocator. It may run when either or both fields are null,
// since failed attempts call it too. Decommit comes before Release because the peer may still hold
// the same allocator.
HRESULT CBaseOutputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  if (m_pInputPin) {
    m_pInputPin->Release();
    m_pInputPin = nullptr;
  }
  return S_OK;
}

HRESULT CBaseOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("output allocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  return a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

// Tries the input pin's allocator first and one of its own second. In each round the buffer size
// is decided before the peer is notified, so the peer learns of an allocator that is already set
// up. On failure *ppAlloc is null and the last error is returned.
HRESULT CBaseOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (!pPin) return E_POINTER;
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  // Starts as all zeros and the result of the requirements call is ignored, so a peer with no
  // wishes leaves zeros. An alignment of 0 is raised to 1, meaning no constraint.
  ALLOCATOR_PROPERTIES prop{};
  pPin->GetAllocatorRequirements(&prop);
  if (prop.cbAlign == 0) prop.cbAlign = 1;
  HRESULT hr = pPin->GetAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) {
    hr = DecideBufferSize(*ppAlloc, &prop);
    if (SUCCEEDED(hr)) {
      hr = pPin->NotifyAllocator(*ppAlloc, FALSE);
      if (SUCCEEDED(hr)) return S_OK;
    }
  }
  if (*ppAlloc) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

// Called by the filter's Pause when it leaves the stopped state. Until the allocator is committed
// here, no sample can be obtained from GetDeliveryBuffer.
HRESULT CBaseOutputPin::Active() {
  return m_pAllocator ? m_pAllocator->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::Inactive() {
  m_bRunTimeError = false;
  return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

HRESULT CBaseOutputPin::GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                          REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!m_pAllocator) return E_NOINTERFACE;
  return m_pAllocator->GetBuffer(ppSample, pStartTime, pEndTime, dwFlags);
}

// Calls straight into the peer's Receive and returns its answer; S_FALSE there means the peer
// wants no more data for now, so callers should compare with S_OK.
HRESULT CBaseOutputPin::Deliver(IMediaSample* pSample) {
  IMemInputPin* in = m_pInputPin;
  if (!in) return VFW_E_NOT_CONNECTED;
  return in->Receive(pSample);
}

// Stream events go through the peer's IPin, unlike samples, which use IMemInputPin. Both return
// VFW_E_NOT_CONNECTED when there is no peer.
HRESULT CBaseOutputPin::DeliverEndOfStream() {
  IPin* peer = m_Connected;
  return peer ? peer->EndOfStream() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverBeginFlush() {
  IPin* peer = m_Connected;
  return peer ? peer->BeginFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverEndFlush() {
  IPin* peer = m_Connected;
  return peer ? peer->EndFlush() : VFW_E_NOT_CONNECTED;
}

HRESULT CBaseOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  IPin* peer = m_Connected;
  return peer ? peer->NewSegment(tStart, tStop, dRate) : VFW_E_NOT_CONNECTED;
}

// ---- CBaseInputPin ---------------------------------------------------------------------------

CBaseInputPin::CBaseInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(objectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

// Creates the allocator on first demand and returns the same one on later calls. The pin keeps one
// reference and the caller gets another.
STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (!ppAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (!m_pAllocator) {
    HRESULT hr = S_OK;
    auto* a = new (std::nothrow) CMemAllocator("input allocator", nullptr, &hr);
    if (!a) return E_OUTOFMEMORY;
    a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (!pAllocator) return E_POINTER;
  CAutoLock lock(m_pLock);
  // DecideAllocator may pass back the very allocator this pin returned from GetAllocator, so it is
  // referenced before the held one is released.
  pAllocator->AddRef();
  if (m_pAllocator) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator) {
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

// The order matters: stopped outranks flushing, and flushing outranks an earlier run-time error.
// Flushing gives S_FALSE, a success code, so callers must test for S_OK.
HRESULT CBaseInputPin::CheckStreaming() {
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bFlushing) return S_FALSE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

// Checks the state and any type change but does not touch the data; a derived pin calls this first
// and goes on only with S_OK.
STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  // A sample that carries a new type must carry one the pin accepts.
  AM_MEDIA_TYPE* pmt = nullptr;
  if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
    hr = CheckMediaType(static_cast<CMediaType*>(pmt));
    // From here on the pin's current type is the new one, so a derived pin can read m_mt for this
    // sample and those after it.
    if (hr == S_OK) m_mt.Set(*pmt);
    DeleteMediaType(pmt);
    if (hr != S_OK) {
      // Further samples are now turned away by CheckStreaming with VFW_E_RUNTIME_ERROR until
      // EndFlush or Inactive clears the flag.
      m_bRunTimeError = true;
      return VFW_E_INVALIDMEDIATYPE;
    }
  }
  return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                            LONG* nSamplesProcessed) {
  if (!pSamples || !nSamplesProcessed) return E_POINTER;
  HRESULT hr = S_OK;
  *nSamplesProcessed = 0;
  while (nSamples-- > 0) {
    // The count of accepted samples doubles as the index. If the third of five is refused, the
    // count stays 2 and that sample's result is returned.
    hr = Receive(pSamples[*nSamplesProcessed]);
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// S_OK means Receive may block, S_FALSE that it will not. The answer depends on the pins
// downstream: with one output unconnected and another whose peer says S_FALSE, the result is
// S_FALSE. A peer that cannot be asked counts as blocking.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
  int outputs = 0;
  for (int i = 0, n = m_pFilter->GetPinCount(); i < n; ++i) {
    CBasePin* pin = m_pFilter->GetPin(i);
    PIN_DIRECTION d;
    if (!pin || FAILED(pin->QueryDirection(&d)) || d != PINDIR_OUTPUT) continue;
    ++outputs;
    IPin* peer = pin->GetConnected();
    if (!peer) continue;
    IMemInputPin* mi = nullptr;
    if (SUCCEEDED(peer->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&mi)))) {
      HRESULT hr = mi->ReceiveCanBlock();
      mi->Release();
      if (hr != S_FALSE) return S_OK;
    } else {
      return S_OK;
    }
  }
  // Without any output pin the filter is the end of the line and may hold samples itself, so it is
  // reported as possibly blocking.
  return outputs == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::BeginFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = TRUE;
  return S_OK;
}

// Also forgets a run-time error, as the data that caused it belongs to the flushed stream.
STDMETHODIMP CBaseInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bFlushing = FALSE;
  m_bRunTimeError = false;
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  m_bFlushing = FALSE;
  return m_pAllocator ? m_pAllocator->Decommit() : VFW_E_NO_ALLOCATOR;
}

// ---- CRenderedInputPin -----------------------------------------------------------------------

CRenderedInputPin::CRenderedInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock,
                                     HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(objectName, pFilter, pLock, phr, pName) {}

// While running, completion is reported at once. While paused the end is only remembered, and Run
// reports it later. A stopped or flushing pin does not record it.
STDMETHODIMP CRenderedInputPin::EndOfStream() {
  CAutoLock lock(m_pLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  m_bAtEndOfStream = TRUE;
  FILTER_STATE fs = State_Stopped;
  m_pFilter->GetState(0, &fs);
  if (fs == State_Running) DoCompleteHandling();
  return S_OK;
}

STDMETHODIMP CRenderedInputPin::EndFlush() {
  CAutoLock lock(m_pLock);
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::EndFlush();
}

// Clears both flags when leaving the stopped state, so an end of stream from the previous session
// does not complete the new one.
HRESULT CRenderedInputPin::Active() {
  m_bAtEndOfStream = FALSE;
  m_bCompleteNotified = FALSE;
  return CBaseInputPin::Active();
}

// Resets the notification flag on every run: after a pause at the end of the stream, running again
// sends EC_COMPLETE once more. It does not test the filter state, which becomes running only after
// the pins have run.
HRESULT CRenderedInputPin::Run(REFERENCE_TIME) {
  m_bCompleteNotified = FALSE;
  if (m_bAtEndOfStream) DoCompleteHandling();
  return S_OK;
}

// The flag limits EC_COMPLETE to one per run. It is set before the call, so re-entering this
// method from the notification does nothing.
void CRenderedInputPin::DoCompleteHandling() {
  if (!m_bCompleteNotified) {
    m_bCompleteNotified = TRUE;
    m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(m_pFilter)));
  }
}

// ---- Enumerators -----------------------------------------------------------------------------

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* other)
    : m_pFilter(pFilter), m_Version(pFilter->GetPinVersion()) {
  // A clone takes over position and version from its source, so it goes out of sync at the same
  // change. The filter is referenced so it outlives the enumerator.
  if (other) {
    m_Position = other->m_Position;
    m_Version = other->m_Version;
  }
  m_pFilter->AddRef();
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

// Returns fewer pins than asked at the end of the list, with S_FALSE. With 3 pins, position 1 and
// cPins 4, it yields 2 pins and position 3. pcFetched may be null only for a single pin, since the
// caller could not tell the count otherwise.
STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
  if (!ppPins) return E_POINTER;
  if (cPins > 1 && !pcFetched) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  int count = m_pFilter->GetPinCount();
  while (got < cPins && m_Position < count) {
    CBasePin* pin = m_pFilter->GetPin(m_Position++);
    if (!pin) continue;
    ppPins[got] = pin;
    // Each pin goes out with a reference that the caller releases.
    pin->AddRef();
    ++got;
  }
  if (pcFetched) *pcFetched = got;
  return got == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  int count = m_pFilter->GetPinCount();
  // At position 1 of 3, skipping 2 reaches the end with S_OK; skipping 3 also stops at 3 but
  // returns S_FALSE.
  if (m_Position + static_cast<int>(cPins) > count) {
    m_Position = count;
    return S_FALSE;
  }
  m_Position += static_cast<int>(cPins);
  return S_OK;
}

// Takes on the current version, which makes an enumerator that was out of sync usable again.
STDMETHODIMP CEnumPins::Reset() {
  m_Version = m_pFilter->GetPinVersion();
  m_Position = 0;
  return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* other)
    : m_pPin(pPin), m_Version(pPin->GetMediaTypeVersion()) {
  if (other) {
    m_Position = other->m_Position;
    m_Version = other->m_Version;
  }
  m_pPin->AddRef();
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

// The pin has no type count, so types are asked for by index until GetMediaType gives something
// other than S_OK. Each one goes out as an allocated copy that the caller frees with
// DeleteMediaType.
STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
  if (!ppMediaTypes) return E_POINTER;
  if (cMediaTypes > 1 && !pcFetched) return E_INVALIDARG;
  if (pcFetched) *pcFetched = 0;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  ULONG got = 0;
  while (got < cMediaTypes) {
    CMediaType cmt;
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
    ++m_Position;
    AM_MEDIA_TYPE* p = CreateMediaType(&cmt);
    if (!p) break;
    ppMediaTypes[got++] = p;
  }
  if (pcFetched) *pcFetched = got;
  return got == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  // With no count to compare against, each type has to be fetched to learn whether it exists.
  // Running past the last one leaves the position at the end and returns S_FALSE.
  while (cMediaTypes-- > 0) {
    CMediaType cmt;
    if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) return S_FALSE;
    ++m_Position;
  }
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
  m_Position = 0;
  m_Version = m_pPin->GetMediaTypeVersion();
  return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
  if (!ppEnum) return E_POINTER;
  if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
