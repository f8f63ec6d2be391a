/*
 * Implements a filter with one input and one output pin that turns each incoming sample into at
 * most one outgoing sample. The pins hold little logic: they pass connection, type and streaming
 * calls to the filter, which derived classes customise. A sample enters at the input pin's
 * Receive, gets an output buffer with copied properties, goes through Transform and is delivered
 * downstream. m_csFilter guards state changes and flushes, m_csReceive guards the streaming calls;
 * where both are needed, m_csFilter is taken first.
 */
#include "platform/dshow/transfrm.h"

#include <new>

#include "platform/com/objbase.h"

namespace {
// Copies a pin id into task memory, which the caller frees with CoTaskMemFree. The count includes
// the terminator, so "In" takes 3 units, or 6 bytes.
HRESULT TaskId(const char16_t* id, LPWSTR* out) {
  if (!out) return E_POINTER;
  std::size_t n = std::char_traits<char16_t>::length(id) + 1;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(char16_t)));
  if (!*out) return E_OUTOFMEMORY;
  std::char_traits<char16_t>::copy(*out, id, n);
  return S_OK;
}
}  // namespace

// ---- Input pin -------------------------------------------------------------------------------

CTransformInputPin::CTransformInputPin(LPCTSTR objectName, CTransformFilter* pFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(objectName, pFilter, &pFilter->m_csFilter, phr, pName), m_pTransformFilter(pFilter) {}

STDMETHODIMP CTransformInputPin::QueryId(LPWSTR* Id) { return TaskId(u"In", Id); }

// The filter may veto the peer before the base class makes its own checks. The output pin uses the
// same order.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CheckConnect(pPin);
}

// The filter's result is ignored, so that the base class cleans up in either case.
HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* pmt) {
  HRESULT hr = m_pTransformFilter->CheckInputType(pmt);
  // A success code other than S_OK, such as S_FALSE, also means refusal; it is turned into an
  // error so that callers testing with FAILED don't take it for acceptance.
  if (hr != S_OK) return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  // With the output already connected, a new input type must also be convertible to the type
  // agreed downstream.
  if (out && out->IsConnected()) return m_pTransformFilter->CheckTransform(pmt, &out->CurrentMediaType());
  return S_OK;
}

HRESULT CTransformInputPin::SetMediaType(const CMediaType* pmt) {
  // The pin stores the type first, so the filter's SetMediaType already finds it as the pin's
  // current type.
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_INPUT, pmt);
}

// Data can't be accepted without somewhere to send it, so a missing or free output pin is an error
// even if the input itself is ready.
HRESULT CTransformInputPin::CheckStreaming() {
  CTransformOutputPin* out = m_pTransformFilter->m_pOutput;
  if (!out || !out->IsConnected()) return VFW_E_NOT_CONNECTED;
  return CBaseInputPin::CheckStreaming();
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  // Held through Transform and delivery, so samples, end of stream and the start and stop of
  // streaming can't overlap.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE from the base class also ends the call here: the sample is not transformed, and the
  // code goes back upstream.
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(pSample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // Takes m_csFilter and not m_csReceive: a streaming thread may hold the latter while blocked
  // downstream or waiting for a buffer, and this flush is what frees it.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input pin starts to refuse samples before downstream is flushed, so that no fresh data
  // follows the flush.
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The reverse order of BeginFlush: downstream leaves the flush first, and then the input pin
  // takes samples again.
  HRESULT hr = m_pTransformFilter->EndFlush();
  if (FAILED(hr)) return hr;
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// ---- Output pin ------------------------------------------------------------------------------

CTransformOutputPin::CTransformOutputPin(LPCTSTR objectName, CTransformFilter* pFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(objectName, pFilter, &pFilter->m_csFilter, phr, pName), m_pTransformFilter(pFilter) {}

// The pass-through belongs to the pin and is null if seeking was never asked for.
CTransformOutputPin::~CTransformOutputPin() { delete m_pPosition; }

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    CAutoLock lock(&m_pTransformFilter->m_csFilter);
    // Made on the first request and kept, so later queries reach the same object. It forwards
    // seeking through the input pin to the upstream filter.
    if (!m_pPosition) {
      HRESULT hr = S_OK;
      m_pPosition =
          new (std::nothrow) CPosPassThru("transform seeking", GetOwner(), &hr, m_pTransformFilter->m_pInput);
      if (!m_pPosition) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        // Dropped and reset to null, so that a later query tries again instead of using a
        // half-built object.
        delete m_pPosition;
        m_pPosition = nullptr;
        return hr;
      }
    }
    // The non-delegating call asks the helper itself; its ordinary QueryInterface would go back to
    // the owner it was given.
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CTransformOutputPin::QueryId(LPWSTR* Id) { return TaskId(u"Out", Id); }

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  // Without an input type there is no output type.
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* pmt) {
  CTransformInputPin* in = m_pTransformFilter->m_pInput;
  if (!in->IsConnected()) return E_INVALIDARG;
  // The argument order is input type, then output type: here the candidate is the second one, in
  // the input pin's check it is the first.
  return m_pTransformFilter->CheckTransform(&in->CurrentMediaType(), pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (!m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBasePin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

// ---- Filter ----------------------------------------------------------------------------------

CTransformFilter::CTransformFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(name, pUnk, &m_csFilter, clsid) {}

// The filter owns both pins. Either may be null if GetPin was never called or creation failed.
CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// A failure can leave one pin or both behind in the members; GetPin, the caller, deletes them.
HRESULT CTransformFilter::CreatePins() {
  HRESULT hr = S_OK;
  m_pInput = new (std::nothrow) CTransformInputPin("transform input", this, &hr, u"XForm In");
  if (!m_pInput) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  m_pOutput = new (std::nothrow) CTransformOutputPin("transform output", this, &hr, u"XForm Out");
  if (!m_pOutput) return E_OUTOFMEMORY;
  return hr;
}

CBasePin* CTransformFilter::GetPin(int n) {
  // Pause calls in with this lock already held, so m_csFilter must allow the same thread to enter
  // again.
  CAutoLock lock(&m_csFilter);
  // Pins are made on first use, and after this block both exist or neither does. Other methods
  // rely on that when they test m_pInput and then use m_pOutput unchecked.
  if (!m_pInput || !m_pOutput) {
    HRESULT hr = CreatePins();
    if (FAILED(hr) || !m_pInput || !m_pOutput) {
      delete m_pInput;
      delete m_pOutput;
      m_pInput = nullptr;
      m_pOutput = nullptr;
      return nullptr;
    }
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

STDMETHODIMP CTransformFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (!ppPin || !Id) return E_POINTER;
  *ppPin = nullptr;
  std::u16string id(Id);
  // These are the ids that QueryId hands out, not the pin names "XForm In" and "XForm Out". Other
  // ids go to the base class.
  if (id == u"In" || id == u"Out") {
    CBasePin* pin = GetPin(id == u"In" ? 0 : 1);
    if (!pin) return VFW_E_NOT_FOUND;
    return GetInterface(static_cast<IPin*>(pin), reinterpret_cast<void**>(ppPin));
  }
  return CBaseFilter::FindPin(Id, ppPin);
}

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  // Pause starts streaming only with both pins connected, so here there is nothing to stop and the
  // state alone changes.
  if (!m_pInput || !m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
    return S_OK;
  }
  // Decommitting the allocators releases a streaming thread that waits for a buffer.
  m_pInput->Inactive();
  m_pOutput->Inactive();
  // Taken only after both pins are inactive. A thread inside Receive holds this lock while it
  // waits for a buffer, so taking it earlier could deadlock.
  CAutoLock receive(&m_csReceive);
  HRESULT hr = StopStreaming();
  if (SUCCEEDED(hr)) {
    m_State = State_Stopped;
    m_bEOSDelivered = FALSE;
  }
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  HRESULT hr = S_OK;
  if (m_State == State_Paused) return S_OK;
  // Called for its side effect: it creates the pins if nobody has asked for them yet.
  GetPin(0);
  if (!m_pInput || !m_pInput->IsConnected()) {
    // Nothing will come: downstream ends its stream now.
    if (m_pOutput && m_pOutput->IsConnected() && !m_bEOSDelivered) {
      m_pOutput->DeliverEndOfStream();
      m_bEOSDelivered = TRUE;
    }
    m_State = State_Paused;
    return S_OK;
  }
  if (!m_pOutput->IsConnected()) {
    m_State = State_Paused;
    return S_OK;
  }
  // Coming from running, streaming is already set up and this is skipped. From stopped,
  // StartStreaming must succeed before the base class activates the pins, so that no sample
  // arrives unprepared.
  if (m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    m_bSampleSkipped = FALSE;
    m_bQualityChanged = FALSE;
    m_bErrorNotified = FALSE;
    hr = StartStreaming();
    if (FAILED(hr)) return hr;
  }
  hr = CBaseFilter::Pause();
  // Undoes StartStreaming when the pins could not be activated. The base class's error is
  // returned, not the result of StopStreaming.
  if (FAILED(hr) && m_State == State_Stopped) {
    CAutoLock receive(&m_csReceive);
    StopStreaming();
  }
  return hr;
}

// A derived class must override this or Receive; otherwise the first sample ends in
// StreamingError.
HRESULT CTransformFilter::Transform(IMediaSample*, IMediaSample*) { return E_UNEXPECTED; }

// Gets a buffer from the output pin and copies the input's times and flags to it. On success the
// caller holds the reference and must release it.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = nullptr;
  DWORD flags = 0;
  // After a dropped sample, an input that is no sync point asks with both flags, 1 | 2 = 3.
  if (m_bSampleSkipped) flags |= AM_GBF_PREVFRAMESKIPPED;
  if (pSample->IsSyncPoint() != S_OK) flags |= AM_GBF_NOTASYNCPOINT;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT timed = pSample->GetTime(&start, &stop);
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, SUCCEEDED(timed) ? &start : nullptr,
                                            SUCCEEDED(timed) ? &stop : nullptr, flags);
  if (FAILED(hr)) return hr;
  if (timed == S_OK) {
    out->SetTime(&start, &stop);
  } else if (SUCCEEDED(timed)) {
    // A success code other than S_OK means that only the start time is valid, so no stop time is
    // passed on.
    out->SetTime(&start, nullptr);
  }
  out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
  // A sample dropped by Transform is a gap for downstream even where the input was continuous.
  out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
  out->SetPreroll(pSample->IsPreroll() == S_OK);
  LONGLONG mStart = 0, mStop = 0;
  if (pSample->GetMediaTime(&mStart, &mStop) == S_OK) out->SetMediaTime(&mStart, &mStop);
  *ppOutSample = out;
  return S_OK;
}

// Raises the request to at least count buffers of size bytes, then checks what the allocator
// granted. Asked for 1 buffer of 0 bytes with count 2 and size 4096, it requests 2 of 4096; a
// grant of 2048 against a minimum of 4096 gives E_FAIL.
HRESULT CTransformFilter::SetBuffers(IMemAllocator* alloc, const ALLOCATOR_PROPERTIES* asked, LONG count,
                                     LONG size, LONG minimum) {
  ALLOCATOR_PROPERTIES want = *asked, actual{};
  if (want.cBuffers < count) want.cBuffers = count;
  if (want.cbBuffer < size) want.cbBuffer = size;
  if (want.cbAlign < 1) want.cbAlign = 1;
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < minimum ? E_FAIL : S_OK;
}

HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  // Returned without an error event, since a decommitted allocator makes this fail in an ordinary
  // stop.
  if (FAILED(hr)) return hr;
  hr = Transform(pSample, out);
  if (FAILED(hr)) {
    out->Release();
    return StreamingError(hr);
  }
  // S_FALSE from Transform drops the output but is reported upstream as S_OK, so the stream goes
  // on. If sample 2 is dropped, sample 3 carries the discontinuity and sample 4 no longer does.
  if (hr == S_FALSE) {
    // The next delivered sample says that one went missing.
    m_bSampleSkipped = TRUE;
    hr = S_OK;
  } else {
    hr = m_pOutput->Deliver(out);
    m_bSampleSkipped = FALSE;
  }
  out->Release();
  return hr;
}

// Marks the input pin as failed and tells the graph once per streaming session; Pause clears
// m_bErrorNotified when it starts from stopped.
HRESULT CTransformFilter::StreamingError(HRESULT hr) {
  m_pInput->SetRunTimeError();
  if (!m_bErrorNotified) {
    m_bErrorNotified = TRUE;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

// Passed on at once, as this class holds no samples back. The input pin calls it under
// m_csReceive, so it follows the last Receive. A derived class that queues data must send it out
// first.
HRESULT CTransformFilter::EndOfStream() { return m_pOutput->DeliverEndOfStream(); }

HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() { return m_pOutput->DeliverEndFlush(); }

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
