/*
 * Pushes samples downstream from one worker thread per connected output pin, driven by requests
 * that block the caller until the worker replies. Active creates the thread, has it initialise,
 * then sends a pause request that starts the fill-and-deliver loop; Inactive stops the loop, ends
 * the thread and closes it. The filter's pin list and these transitions share the filter lock,
 * which the caller holds while it waits, so a thread hook or FillBuffer that blocks on that lock
 * can deadlock.
 */
#include "platform/dshow/source.h"

#include <algorithm>

#include "platform/base/clock.h"
#include "platform/dshow/vfwmsgs.h"

// ---- CSource ---------------------------------------------------------------------------------

CSource::CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

// The loop ends only because ~CSourceStream calls RemovePin, which shrinks the list. Pins must go
// here, while the filter's lock and list still exist.
CSource::~CSource() {
  // A pin removes itself from the list as it goes.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<std::size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams.push_back(pStream);
  IncrementPinVersion();
  return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
  if (it == m_paStreams.end()) return S_FALSE;
  // Later pins move down: after pin 0 of three goes, the old pins 1 and 2 answer to GetPin(0) and
  // GetPin(1).
  m_paStreams.erase(it);
  IncrementPinVersion();
  return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
  CAutoLock lock(&m_cStateLock);
  for (std::size_t i = 0; i < m_paStreams.size(); ++i)
    if (static_cast<IPin*>(m_paStreams[i]) == iPin) return static_cast<int>(i);
  return -1;
}

// ---- CSourceStream ---------------------------------------------------------------------------

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
  // A pin whose base construction failed never joins the list, so ~CSource won't delete it. A null
  // phr counts as no failure.
  if (!phr || SUCCEEDED(*phr)) {
    HRESULT hr = pms->AddPin(this);
    if (phr && FAILED(hr)) *phr = hr;
  }
}

CSourceStream::~CSourceStream() {
  if (CAMThread::ThreadExists()) {
    CallWorker(CMD_EXIT);
    Close();
  }
  m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  // This is a success code, so a caller must compare with S_OK to know that a type was filled in.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  CAutoLock lock(m_pFilter->pStateLock());
  return GetMediaType(pMediaType);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  CAutoLock lock(m_pFilter->pStateLock());
  CMediaType mt;
  if (FAILED(GetMediaType(&mt))) return E_FAIL;
  return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::Active() {
  CAutoLock lock(m_pFilter->pStateLock());
  // When the filter is already active, as between pause and run, the existing thread carries on.
  if (m_pFilter->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!Create()) return E_FAIL;
  hr = Init();
  if (FAILED(hr)) {
    Close();
    return hr;
  }
  return Pause();
}

HRESULT CSourceStream::Inactive() {
  CAutoLock lock(m_pFilter->pStateLock());
  if (!IsConnected()) return S_OK;
  // Decommitting first frees a thread that waits for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (FAILED(hr)) return hr;
  if (CAMThread::ThreadExists()) {
    // Stop must precede Exit: the processing loop answers CMD_EXIT with E_UNEXPECTED and keeps
    // running, and only CMD_STOP brings the thread back to ThreadProc.
    hr = Stop();
    if (FAILED(hr)) return hr;
    hr = Exit();
    if (FAILED(hr)) return hr;
    Close();
  }
  return S_OK;
}

BOOL CSourceStream::CheckRequest(Command* pCom) {
  DWORD com = 0;
  BOOL got = CAMThread::CheckRequest(&com);
  if (got && pCom) *pCom = static_cast<Command>(com);
  return got;
}

DWORD CSourceStream::ThreadProc() {
  Command com;
  do {
    com = GetRequest();
    if (com != CMD_INIT) Reply(static_cast<DWORD>(E_UNEXPECTED));
  } while (com != CMD_INIT);
  HRESULT hr = OnThreadCreate();
  if (FAILED(hr)) {
    // Runs even after a failed OnThreadCreate, so an override must cope with partial setup.
    OnThreadDestroy();
    Reply(static_cast<DWORD>(hr));
    return 1;
  }
  Reply(S_OK);
  for (;;) {
    com = GetRequest();
    switch (com) {
      case CMD_EXIT:
        Reply(S_OK);
        OnThreadDestroy();
        return 0;
      case CMD_RUN:
      case CMD_PAUSE:
        // Replying before the loop frees the caller at once; otherwise Active would wait for the
        // stream to end.
        Reply(S_OK);
        DoBufferProcessingLoop();
        break;
      case CMD_STOP:
        Reply(S_OK);
        break;
      default:
        Reply(static_cast<DWORD>(E_NOTIMPL));
        break;
    }
  }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
  Command com;
  OnThreadStartPlay();
  do {
    while (!CheckRequest(&com)) {
      IMediaSample* pSample = nullptr;
      HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
      if (FAILED(hr)) {
        // Decommitted while stopping: the stop request follows.
        plat::clock::Sleep(plat::clock::kUnitsPerMs);
        continue;
      }
      hr = FillBuffer(pSample);
      // Only S_OK delivers. Any code besides S_OK and S_FALSE, even another success code, takes
      // the error branch.
      if (hr == S_OK) {
        hr = Deliver(pSample);
        pSample->Release();
        // Downstream refused the sample (stopping, flushing or an error of its own).
        if (hr != S_OK) return S_OK;
      } else if (hr == S_FALSE) {
        pSample->Release();
        DeliverEndOfStream();
        return S_OK;
      } else {
        pSample->Release();
        DeliverEndOfStream();
        m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
    }
    // A run or pause request while streaming changes nothing here.
    if (com == CMD_RUN || com == CMD_PAUSE) {
      Reply(S_OK);
    } else if (com != CMD_STOP) {
      Reply(static_cast<DWORD>(E_UNEXPECTED));
    }
  } while (com != CMD_STOP);
  // CMD_STOP is left unanswered here; ThreadProc's next GetRequest takes the same pending request
  // and replies.
  return S_FALSE;
}
