/*
 * Presents samples at their clock times and keeps state, position and frame statistics in step.
 * The input pin passes stream calls to CBaseRenderer, whose Receive holds the streaming thread
 * until the sample is due, then draws or drops it; Stop, Pause, Run and flushes wake that thread.
 * m_mutex guards what both sides share, m_InterfaceLock serialises the state changes, and
 * m_positionLock the creation of pin and position object on demand. CBaseVideoRenderer adds the
 * lateness rule and the counters under m_statsMutex, which may be taken inside m_mutex but not the
 * other way round.
 */
#include "platform/dshow/renbase.h"

#include <cstdlib>
#include <new>

#include "platform/dshow/vfwmsgs.h"
#include "platform/win32/handles.h"
#include "platform/win32/sync.h"

// ---- CRendererPosPassThru --------------------------------------------------------------------

CRendererPosPassThru::CRendererPosPassThru(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CPosPassThru(name, pUnk, phr, pPin) {}

// Keeps the start time alone; a sample without times leaves the last position standing.
HRESULT CRendererPosPassThru::RegisterMediaTime(IMediaSample* pMediaSample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(pMediaSample->GetTime(&start, &stop))) return S_FALSE;
  std::lock_guard<std::mutex> g(m_mutex);
  m_tLast = start;
  m_bHaveTime = true;
  return S_OK;
}

HRESULT CRendererPosPassThru::SetSegmentStart(REFERENCE_TIME tStart) {
  std::lock_guard<std::mutex> g(m_mutex);
  m_tSegment = tStart;
  return S_OK;
}

// The segment start survives, and m_tLast goes unused until m_bHaveTime is set again.
HRESULT CRendererPosPassThru::ResetMediaTime() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_bHaveTime = false;
  m_bEOS = false;
  return S_OK;
}

HRESULT CRendererPosPassThru::EOS() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_bEOS = true;
  return S_OK;
}

// Sample times count from the segment start: segment 30,000,000 plus sample 5,000,000 gives
// 35,000,000, or 3.5 s. The mutex is not held during the calls into CPosPassThru, which may go
// upstream.
STDMETHODIMP CRendererPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // At the end of the stream the position is its stop position.
    if (!m_bEOS && m_bHaveTime) {
      *pCurrent = m_tSegment + m_tLast;
      return S_OK;
    }
  }
  bool eos;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    eos = m_bEOS;
  }
  if (eos) {
    LONGLONG stop = 0;
    if (SUCCEEDED(CPosPassThru::GetStopPosition(&stop))) {
      *pCurrent = stop;
      return S_OK;
    }
  }
  // Nothing presented yet: the upstream filter knows where it starts.
  LONGLONG current = 0, stop = 0;
  HRESULT hr = CPosPassThru::GetPositions(&current, &stop);
  if (SUCCEEDED(hr)) {
    *pCurrent = current;
    return S_OK;
  }
  std::lock_guard<std::mutex> g(m_mutex);
  *pCurrent = m_tSegment + (m_bHaveTime ? m_tLast : 0);
  return S_OK;
}

// ---- CRendererInputPin -----------------------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin("CRendererInputPin", pRenderer, &pRenderer->m_InterfaceLock, phr, pPinName),
      m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, the base pin's answer during a flush, also goes back upstream without the sample
  // being presented.
  if (hr != S_OK) return hr;
  return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_pRenderer->EndOfStream();
}

// The pin refuses new samples first. The other way round, one arriving in between would meet the
// renderer's VFW_E_WRONG_STATE instead of the pin's quiet S_FALSE.
STDMETHODIMP CRendererInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  return m_pRenderer->BeginFlush();
}

// The pin opens again only after the renderer has seen Receive leave and has settled m_bAbort.
STDMETHODIMP CRendererInputPin::EndFlush() {
  HRESULT hr = m_pRenderer->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBaseInputPin::NewSegment(tStart, tStop, dRate);
  return m_pRenderer->NewSegment(tStart, tStop, dRate);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  if (FAILED(hr)) return hr;
  return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::BreakConnect() {
  m_pRenderer->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::Active() { return CBaseInputPin::Active(); }

HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// ---- CBaseRenderer ---------------------------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass, phr) {
  // Serves both as the clock's advise handle and as a wake-up for state changes. A semaphore
  // counts, so a signal sent before the wait begins is not lost.
  m_hAdvise = reinterpret_cast<LONG_PTR>(CreateSemaphore(nullptr, 0, 0x7FFFFFFF, static_cast<LPCSTR>(nullptr)));
  if (!m_hAdvise && phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CBaseRenderer::~CBaseRenderer() {
  // The position object was built on the pin, so it goes first.
  delete m_pPosition.load();
  delete m_pInputPin.load();
  if (m_pRunClock) m_pRunClock->Release();
  if (m_hAdvise) CloseHandle(reinterpret_cast<HANDLE>(m_hAdvise));
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    CRendererPosPassThru* pos = Position();
    if (!pos) return E_OUTOFMEMORY;
    // The plain QueryInterface would go to the owner that the position object shares with this
    // filter, and so come back here.
    return pos->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

// Created on first request. GetPin takes m_positionLock again, which works because the critical
// section is recursive. A failed creation stores null, so the next call tries again.
CRendererPosPassThru* CBaseRenderer::Position() {
  CAutoLock lock(&m_positionLock);
  if (!m_pPosition.load()) {
    CBasePin* pin = GetPin(0);
    if (!pin) return nullptr;
    HRESULT hr = S_OK;
    auto* pos = new (std::nothrow) CRendererPosPassThru("Renderer CPosPassThru", GetOwner(), &hr, pin);
    if (pos && FAILED(hr)) {
      delete pos;
      pos = nullptr;
    }
    m_pPosition = pos;
  }
  return m_pPosition.load();
}

CBasePin* CBaseRenderer::GetPin(int n) {
  if (n != 0) return nullptr;
  CAutoLock lock(&m_positionLock);
  if (!m_pInputPin.load()) {
    HRESULT hr = S_OK;
    auto* pin = new (std::nothrow) CRendererInputPin(this, &hr, m_pPinName);
    if (pin && FAILED(hr)) {
      delete pin;
      pin = nullptr;
    }
    m_pInputPin = pin;
  }
  return m_pInputPin.load();
}

// The streaming thread may sleep on m_cv while paused or on the semaphore until a sample is due,
// so both are signalled. Call this with m_mutex held: WaitForRenderTime relies on it when it
// empties the semaphore.
void CBaseRenderer::SignalWaiters() {
  m_cv.notify_all();
  if (m_hAdvise) ReleaseSemaphore(reinterpret_cast<HANDLE>(m_hAdvise), 1, nullptr);
}

// Stop waits here with m_InterfaceLock held, so rendering overrides called from Receive must not
// take that lock.
void CBaseRenderer::WaitReceiveDone(std::unique_lock<std::mutex>& lk) {
  // The streaming thread never takes the filter lock, so it always gets here.
  m_cv.wait(lk, [this] { return !m_bInReceive; });
}

// m_bInReceive is left alone: if anything but Receive cleared it, waiters would go on while a
// sample is still in use.
void CBaseRenderer::ResetStreamingState() {
  m_bHaveSample = false;
  m_bEOS = false;
  m_bEOSDelivered = false;
}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) return S_OK;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Set before the base class stops, so that a thread held in Receive is already on its way out.
    // It stays set until Pause leaves the stopped state.
    m_bAbort = true;
    SignalWaiters();
  }
  HRESULT hr = CBaseFilter::Stop();
  std::unique_lock<std::mutex> lk(m_mutex);
  WaitReceiveDone(lk);
  ResetStreamingState();
  IReferenceClock* clock = m_pRunClock;
  m_pRunClock = nullptr;
  bool streaming = m_bStreaming;
  m_bStreaming = false;
  lk.unlock();
  if (clock) clock->Release();
  if (streaming) OnStopStreaming();
  if (CRendererPosPassThru* pos = m_pPosition.load()) pos->ResetMediaTime();
  return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  const FILTER_STATE old = m_State;
  if (old == State_Stopped) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_bAbort = false;
    ResetStreamingState();
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr)) return hr;
  CRendererInputPin* pin = m_pInputPin.load();
  const bool connected = pin && pin->IsConnected();
  if (old == State_Stopped && connected) {
    hr = OnStartStreaming();
    if (FAILED(hr)) {
      // m_bStreaming is still false here, so OnStopStreaming will not be called for a start that
      // failed.
      CBaseFilter::Stop();
      return hr;
    }
    std::lock_guard<std::mutex> g(m_mutex);
    m_bStreaming = true;
  }
  // m_bHaveSample may still be set from an earlier pause, so leaving the running state recomputes
  // it. S_FALSE tells the caller that the pause completes later, with a sample or the end of the
  // stream.
  std::lock_guard<std::mutex> g(m_mutex);
  // A sample waiting for its time is held from now on; the streaming thread sees the new state.
  if (old == State_Running) m_bHaveSample = m_bInReceive;
  SignalWaiters();
  if (!connected) return S_OK;
  return m_bHaveSample || m_bEOS ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Running) return S_OK;
  if (m_State == State_Stopped) {
    HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  IReferenceClock* old = nullptr;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // Start time and clock are in place before the base class switches to running, since a held
    // sample works out its due time from them when it wakes.
    m_tRunStart = StartTime;
    old = m_pRunClock;
    m_pRunClock = m_pClock;
    if (m_pRunClock) m_pRunClock->AddRef();
  }
  if (old) old->Release();
  HRESULT hr = CBaseFilter::Run(StartTime);
  if (FAILED(hr)) return hr;
  bool complete = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    // The end came while paused and EndOfStream held the event back; m_bEOSDelivered keeps it from
    // being sent twice.
    if (m_bEOS && !m_bEOSDelivered) {
      m_bEOSDelivered = true;
      complete = true;
    }
    SignalWaiters();
  }
  // A renderer that has nothing to render is complete at once, so that the graph's end of
  // stream does not wait for it.
  CRendererInputPin* pin = m_pInputPin.load();
  if (!pin || !pin->IsConnected()) complete = true;
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

// Does not take m_InterfaceLock, so waiting here does not hold up Stop or Run.
STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  std::unique_lock<std::mutex> lk(m_mutex);
  *State = m_State;
  CRendererInputPin* pin = m_pInputPin.load();
  if (m_State != State_Paused || !pin || !pin->IsConnected()) return S_OK;
  auto done = [this] { return m_bHaveSample || m_bEOS || m_State != State_Paused; };
  const LONGLONG units = dwMSecs == 0xFFFFFFFFu ? plat::clock::kNoLimit
                                                : static_cast<LONGLONG>(dwMSecs) * plat::clock::kUnitsPerMs;
  if (!plat::clock::WaitFor(m_cv, lk, units, done)) return VFW_S_STATE_INTERMEDIATE;
  *State = m_State;
  return S_OK;
}

HRESULT CBaseRenderer::StreamTime(REFERENCE_TIME& rtStream) {
  std::lock_guard<std::mutex> g(m_mutex);
  if (!m_pRunClock) return VFW_E_NO_CLOCK;
  REFERENCE_TIME now = 0;
  HRESULT hr = m_pRunClock->GetTime(&now);
  if (FAILED(hr)) return hr;
  rtStream = now - m_tRunStart;
  return S_OK;
}

BOOL CBaseRenderer::IsEndOfStream() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_bEOS;
}

BOOL CBaseRenderer::HaveSampleOrEnd() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_bHaveSample || m_bEOS;
}

HRESULT CBaseRenderer::BreakConnect() {
  if (CRendererPosPassThru* pos = m_pPosition.load()) pos->ResetMediaTime();
  return S_OK;
}

// A wake-up only means that something may have changed, so each round looks at abort, state and
// time afresh. With a run start of 50,000,000 and a sample start of 20,000,000 the sample is due
// at 70,000,000; at 71,000,000 it is 100 ms late.
CBaseRenderer::Wake CBaseRenderer::WaitForRenderTime(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
  bool waited = false;
  for (;;) {
    std::unique_lock<std::mutex> lk(m_mutex);
    if (m_bAbort || m_State == State_Stopped) return Wake::kAbort;
    if (m_State == State_Paused) {
      // This completes the pause for GetState; OnReceiveFirstSample has already run by now.
      m_bHaveSample = true;
      m_cv.notify_all();
      m_cv.wait(lk, [this] { return m_bAbort || m_State != State_Paused; });
      // The next run brings its own start time, so earlier waiting no longer proves the sample on
      // time.
      waited = false;
      continue;
    }
    IReferenceClock* clock = m_pRunClock;
    if (!timed || !clock) return Wake::kRender;
    REFERENCE_TIME now = 0;
    if (FAILED(clock->GetTime(&now))) return Wake::kRender;
    const REFERENCE_TIME due = m_tRunStart + start;
    if (now >= due) {
      // A sample that was waited for is on time: only one that came late may go.
      if (waited || now == due) return Wake::kRender;
      // S_OK means drop. m_mutex is held during the call, so an override must not call StreamTime,
      // IsEndOfStream or HaveSampleOrEnd, which lock it.
      return ShouldDropLateSample(sample, now - due) == S_OK ? Wake::kDrop : Wake::kRender;
    }
    HANDLE h = reinterpret_cast<HANDLE>(m_hAdvise);
    // Removes signals left over from earlier waits. No new state change is missed: the state was
    // checked under the same hold of m_mutex that callers of SignalWaiters need.
    while (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) {
    }
    DWORD_PTR cookie = 0;
    if (FAILED(clock->AdviseTime(m_tRunStart, start, m_hAdvise, &cookie))) return Wake::kRender;
    // Stop or Run may release m_pRunClock once the mutex is open; this reference keeps the clock
    // alive for Unadvise.
    clock->AddRef();
    lk.unlock();
    WaitForSingleObject(h, 0xFFFFFFFFu);
    clock->Unadvise(cookie);
    clock->Release();
    waited = true;
  }
}

// Upstream is blocked here until the sample is drawn, dropped or abandoned, which paces the
// stream. The callbacks run without m_mutex; m_bInReceive marks the sample as in use, so that Stop
// and EndFlush can wait for it.
HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
  if (!pMediaSample) return E_POINTER;
  // Preroll samples only bring the stream up to the start position.
  if (pMediaSample->IsPreroll() == S_OK) return S_OK;
  bool first = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_bAbort || m_State == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
    if (m_bInReceive) return VFW_E_WRONG_STATE;  // one streaming thread at a time
    m_bInReceive = true;
    first = m_State == State_Paused && !m_bHaveSample;
  }
  if (first) {
    OnReceiveFirstSample(pMediaSample);
    // Paused, the position is that of the sample on show.
    if (CRendererPosPassThru* pos = m_pPosition.load()) pos->RegisterMediaTime(pMediaSample);
  }
  Wake wake = WaitForRenderTime(pMediaSample);
  if (wake == Wake::kRender) {
    CAutoLock render(&m_RendererLock);
    OnRenderStart(pMediaSample);
    DoRenderSample(pMediaSample);
    OnRenderEnd(pMediaSample);
    if (CRendererPosPassThru* pos = m_pPosition.load()) pos->RegisterMediaTime(pMediaSample);
  } else if (wake == Wake::kDrop) {
    OnSampleDropped(pMediaSample);
    if (CRendererPosPassThru* pos = m_pPosition.load()) pos->RegisterMediaTime(pMediaSample);
  }
  // Reached after an abort too, so that WaitReceiveDone comes to an end.
  std::lock_guard<std::mutex> g(m_mutex);
  m_bInReceive = false;
  m_cv.notify_all();
  return S_OK;
}

HRESULT CBaseRenderer::EndOfStream() {
  bool complete = false;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_bAbort || m_State == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_bEOS) return S_OK;
    m_bEOS = true;
    // Every sample before it has been presented: Receive returns only then.
    if (m_State == State_Running) {
      m_bEOSDelivered = true;
      complete = true;
    }
    m_cv.notify_all();
  }
  if (CRendererPosPassThru* pos = m_pPosition.load()) pos->EOS();
  // Sent with m_mutex released, so a receiver that asks for the state does not deadlock.
  if (complete) NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_bAbort = true;
  ResetStreamingState();
  SignalWaiters();
  return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    WaitReceiveDone(lk);
    // A flush must not reopen a stopped renderer; Pause does that.
    m_bAbort = m_State == State_Stopped;
    ResetStreamingState();
  }
  if (CRendererPosPassThru* pos = m_pPosition.load()) pos->ResetMediaTime();
  return S_OK;
}

HRESULT CBaseRenderer::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME, double) {
  CRendererPosPassThru* pos = Position();
  if (pos) pos->SetSegmentStart(tStart);
  return S_OK;
}

// ---- CBaseVideoRenderer ----------------------------------------------------------------------

CBaseVideoRenderer::CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(RenderClass, pName, pUnk, phr) {}

STDMETHODIMP CBaseVideoRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IQualProp) return GetInterface(static_cast<IQualProp*>(this), ppv);
  return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseVideoRenderer::OnStartStreaming() {
  std::lock_guard<std::mutex> g(m_statsMutex);
  m_cFramesDrawn = 0;
  m_cFramesDropped = 0;
  m_bDrewAny = false;
  m_bDrewSinceFlush = false;
  m_tLastDrawn = 0;
  m_tFirstDrawn = 0;
  m_sumAbsOffset = 0;
  return S_OK;
}

HRESULT CBaseVideoRenderer::EndFlush() {
  HRESULT hr = CBaseRenderer::EndFlush();
  std::lock_guard<std::mutex> g(m_statsMutex);
  // Makes ShouldDropLateSample keep the first frame after a seek however late it is.
  m_bDrewSinceFlush = false;
  return hr;
}

// The tolerance is the frame's own duration, but at least kLateTolerance: a 40 ms frame (400,000
// units) may come 40 ms late before it can be dropped. The gap is measured in sample times, not on
// the clock.
HRESULT CBaseVideoRenderer::ShouldDropLateSample(IMediaSample* pSample, REFERENCE_TIME lateBy) {
  REFERENCE_TIME start = 0, stop = 0;
  pSample->GetTime(&start, &stop);
  REFERENCE_TIME tolerance = stop > start ? stop - start : 0;
  if (tolerance < kLateTolerance) tolerance = kLateTolerance;
  std::lock_guard<std::mutex> g(m_statsMutex);
  if (lateBy <= tolerance) return S_FALSE;
  // Never starve the picture: the first frame and one after a long gap are drawn however late.
  if (!m_bDrewSinceFlush || start - m_tLastDrawn >= kMaxDrawGap) return S_FALSE;
  return S_OK;
}

void CBaseVideoRenderer::OnSampleDropped(IMediaSample*) {
  std::lock_guard<std::mutex> g(m_statsMutex);
  ++m_cFramesDropped;
}

void CBaseVideoRenderer::OnRenderEnd(IMediaSample* pSample) {
  REFERENCE_TIME start = 0, stop = 0;
  const bool timed = SUCCEEDED(pSample->GetTime(&start, &stop));
  REFERENCE_TIME now = 0;
  // StreamTime locks m_mutex, so it runs before m_statsMutex is taken; ShouldDropLateSample locks
  // the two in that order as well.
  const bool clocked = timed && SUCCEEDED(StreamTime(now));
  std::lock_guard<std::mutex> g(m_statsMutex);
  ++m_cFramesDrawn;
  if (timed) {
    if (!m_bDrewAny) m_tFirstDrawn = start;
    m_tLastDrawn = start;
  }
  m_bDrewAny = true;
  m_bDrewSinceFlush = true;
  if (clocked) m_sumAbsOffset += std::llabs(now - start);
}

LONG CBaseVideoRenderer::FramesDrawn() {
  std::lock_guard<std::mutex> g(m_statsMutex);
  return m_cFramesDrawn;
}

LONG CBaseVideoRenderer::FramesDropped() {
  std::lock_guard<std::mutex> g(m_statsMutex);
  return m_cFramesDropped;
}

STDMETHODIMP CBaseVideoRenderer::get_FramesDroppedInRenderer(int* pcFrames) {
  if (!pcFrames) return E_POINTER;
  *pcFrames = static_cast<int>(FramesDropped());
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_FramesDrawn(int* pcFramesDrawn) {
  if (!pcFramesDrawn) return E_POINTER;
  *pcFramesDrawn = static_cast<int>(FramesDrawn());
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_AvgFrameRate(int* piAvgFrameRate) {
  if (!piAvgFrameRate) return E_POINTER;
  std::lock_guard<std::mutex> g(m_statsMutex);
  // N frames span N - 1 intervals, and the rate is in hundredths of a frame per second: 26 frames
  // over 10,000,000 units (1 s) give 25 * 100 = 2500.
  const REFERENCE_TIME span = m_tLastDrawn - m_tFirstDrawn;
  *piAvgFrameRate = m_cFramesDrawn > 1 && span > 0
                        ? static_cast<int>((m_cFramesDrawn - 1) * 100LL * 10'000'000LL / span)
                        : 0;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_Jitter(int* iJitter) {
  if (!iJitter) return E_POINTER;
  *iJitter = 0;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_AvgSyncOffset(int* piAvg) {
  if (!piAvg) return E_POINTER;
  // Early and late frames add up instead of cancelling out. The mean is in milliseconds: 600,000
  // units over 3 frames make 200,000, or 20 ms.
  std::lock_guard<std::mutex> g(m_statsMutex);
  *piAvg = m_cFramesDrawn ? static_cast<int>(m_sumAbsOffset / m_cFramesDrawn / 10'000) : 0;
  return S_OK;
}

STDMETHODIMP CBaseVideoRenderer::get_DevSyncOffset(int* piDev) {
  if (!piDev) return E_POINTER;
  *piDev = 0;
  return S_OK;
}
