/*
 * Keeps a pool of media samples over one memory block and hands them out again and again.
 * SetProperties sets the sizes, Commit builds or reuses the pool, and GetBuffer then takes a
 * sample from the free list, waiting if it is empty. The last Release on a sample clears its state
 * and sends it back through ReleaseBuffer. A Decommit while samples are out is finished when the
 * last of them returns. One mutex guards the free list, the sizes and the commit flags.
 */
#include "platform/dshow/allocator.h"

#include <new>

#include "platform/dshow/mtype.h"

// ---- CMediaSample ----------------------------------------------------------------------------

CMediaSample::CMediaSample(LPCTSTR, CBaseAllocator* pAllocator, HRESULT* phr, LPBYTE pBuffer,
                           LONG length)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length) {
  if (length < 0 && phr) *phr = VFW_E_BUFFER_OVERFLOW;
}

CMediaSample::~CMediaSample() {
  if (m_pMediaType) DeleteMediaType(m_pMediaType);
}

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  LONG r = --m_cRef;
  if (r == 0) {
    // Comes before the hand-over, since another thread may take the sample as soon as it is on the
    // free list.
    ResetProperties();
    // Nothing of the sample may be touched after this: the allocator may free it.
    m_pAllocator->ReleaseBuffer(this);
  }
  return static_cast<ULONG>(r);
}

void CMediaSample::ResetProperties() {
  // Clearing the flags is enough to forget the times: the getters check the valid bits before they
  // read the stored values.
  m_dwFlags = 0;
  m_lActual = m_cbBuffer;
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
}

HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kTimeValid)) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // Without a stop time the end is reported as start plus one, so a start of 500 gives 501 with
  // VFW_S_NO_STOP_TIME, which is still a success code.
  if (m_dwFlags & kStopValid) {
    *pTimeEnd = m_End;
    return S_OK;
  }
  *pTimeEnd = m_Start + 1;
  return VFW_S_NO_STOP_TIME;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~(kTimeValid | kStopValid);
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_dwFlags |= kTimeValid;
  if (pTimeEnd) {
    m_End = *pTimeEnd;
    m_dwFlags |= kStopValid;
  } else {
    // Drops a stop time left by an earlier call, which would otherwise be reported with the new
    // start.
    m_dwFlags &= ~kStopValid;
  }
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return (m_dwFlags & kSyncPoint) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | kSyncPoint) : (m_dwFlags & ~kSyncPoint);
  return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return (m_dwFlags & kPreroll) ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | kPreroll) : (m_dwFlags & ~kPreroll);
  return S_OK;
}
STDMETHODIMP CMediaSample::IsDiscontinuity() {
  return (m_dwFlags & kDiscontinuity) ? S_OK : S_FALSE;
}
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL b) {
  m_dwFlags = b ? (m_dwFlags | kDiscontinuity) : (m_dwFlags & ~kDiscontinuity);
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }

STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

// Hands out a fresh copy that the caller must free; having no type gives S_FALSE and a null
// pointer.
STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (!ppMediaType) return E_POINTER;
  if (!m_pMediaType) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // The old type goes first, so after E_OUTOFMEMORY the sample has no type at all.
  if (m_pMediaType) {
    DeleteMediaType(m_pMediaType);
    m_pMediaType = nullptr;
  }
  if (!pMediaType) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  return m_pMediaType ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart || !pTimeEnd) return E_POINTER;
  if (!(m_dwFlags & kMediaTimeValid)) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (!pTimeStart) {
    m_dwFlags &= ~kMediaTimeValid;
    return S_OK;
  }
  // Unlike SetTime, a start without an end is refused, and the earlier media times stay as they
  // were.
  if (!pTimeEnd) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_dwFlags |= kMediaTimeValid;
  return S_OK;
}

// ---- CBaseAllocator --------------------------------------------------------------------------

CBaseAllocator::CBaseAllocator(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(name, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                           ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // Catches a decommitted allocator whose samples are not all back: with 4 allocated and 3 on the
  // free list, the sizes may not change.
  if (static_cast<LONG>(m_free.size()) != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0)
    return E_INVALIDARG;
  m_lCount = pRequest->cBuffers;
  m_lSize = pRequest->cbBuffer;
  m_lAlignment = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
  m_lPrefix = pRequest->cbPrefix;
  m_bChanged = true;
  pActual->cBuffers = m_lCount;
  pActual->cbBuffer = m_lSize;
  pActual->cbAlign = m_lAlignment;
  pActual->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (!pProps) return E_POINTER;
  std::lock_guard<std::mutex> g(m_mutex);
  pProps->cBuffers = m_lCount;
  pProps->cbBuffer = m_lSize;
  pProps->cbAlign = m_lAlignment;
  pProps->cbPrefix = m_lPrefix;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (m_bCommitted) return S_OK;
  // The sizes cannot have changed meanwhile, because SetProperties refuses while samples are out,
  // so the existing buffers still fit.
  if (m_bDecommitInProgress) {
    // Samples are still out: keep them and go on.
    m_bDecommitInProgress = false;
    m_bCommitted = true;
    return S_OK;
  }
  if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
  HRESULT hr = Alloc();
  if (FAILED(hr)) return hr;
  m_bChanged = false;
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> g(m_mutex);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = false;
  if (static_cast<LONG>(m_free.size()) == m_lAllocated)
    Free();
  else
    m_bDecommitInProgress = true;
  // Wakes threads blocked in GetBuffer, which then see the cleared flag and return
  // VFW_E_NOT_COMMITTED.
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                       REFERENCE_TIME* pEndTime, DWORD dwFlags) {
  if (!ppBuffer) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* s = nullptr;
  {
    std::unique_lock<std::mutex> lk(m_mutex);
    for (;;) {
      // Tested before the free list, since after a Decommit that list may still hold samples that
      // must not go out.
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_free.empty()) {
        s = m_free.back();
        m_free.pop_back();
        break;
      }
      if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      plat::clock::WaitFor(m_cv, lk, plat::clock::kNoLimit, [this] { return !m_bCommitted || !m_free.empty(); });
    }
  }
  // The allocator stays alive while any of its samples is out.
  AddRef();
  // Set outright to give the caller exactly one reference; the sample is off the free list, so no
  // other GetBuffer call can reach it.
  s->m_cRef = 1;
  if (pStartTime) s->SetTime(pStartTime, pEndTime);
  *ppBuffer = s;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    m_free.push_back(static_cast<CMediaSample*>(pSample));
    if (m_bDecommitInProgress && static_cast<LONG>(m_free.size()) == m_lAllocated) {
      m_bDecommitInProgress = false;
      Free();
    }
    m_cv.notify_all();
  }
  // Must follow the unlock: this may drop the last reference, and the destructor locks the same
  // mutex in Decommit.
  Release();
  return S_OK;
}

// ---- CMemAllocator ---------------------------------------------------------------------------

CMemAllocator::CMemAllocator(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(name, pUnk, phr) {}

// Done here and not left to the base destructor, which can no longer reach this class's Free and
// buffers.
CMemAllocator::~CMemAllocator() {
  Decommit();
  ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
  auto* p = new (std::nothrow) CMemAllocator("CMemAllocator", pUnk, phr);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

STDMETHODIMP CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                          ALLOCATOR_PROPERTIES* pActual) {
  if (!pRequest || !pActual) return E_POINTER;
  LONG align = pRequest->cbAlign > 0 ? pRequest->cbAlign : 1;
  // A power of two shares no bits with the number below it: 16 & 15 is 0, but 12 & 11 is 8 and is
  // refused. The address mask in Alloc depends on this.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  ALLOCATOR_PROPERTIES req = *pRequest;
  req.cbAlign = align;
  // Each buffer, with its prefix, is a whole number of alignment units.
  LONG unit = req.cbBuffer + req.cbPrefix;
  // With 1000 bytes, a prefix of 10 and alignment 16, the unit is 1010, which leaves 2 over, so
  // the buffer grows by 14 to 1014 and the unit becomes 1024. The caller sees the new size in
  // pActual.
  if (unit % align) req.cbBuffer += align - unit % align;
  return CBaseAllocator::SetProperties(&req, pActual);
}

HRESULT CMemAllocator::Alloc() {
  // Commit gets here only with every sample back, so the whole earlier set can be offered again.
  if (!m_samples.empty() && !m_bChanged) {
    m_free = m_samples;
    return S_OK;
  }
  // Also sets the allocated count to zero, so a failure below leaves an empty but consistent pool.
  ReallyFree();
  const std::size_t stride = static_cast<std::size_t>(m_lSize) + static_cast<std::size_t>(m_lPrefix);
  try {
    m_buffer.assign(stride * static_cast<std::size_t>(m_lCount) + static_cast<std::size_t>(m_lAlignment), 0);
    // Reserved up front so that push_back in the loop cannot throw and leak the sample just made.
    m_samples.reserve(static_cast<std::size_t>(m_lCount));
  } catch (const std::bad_alloc&) {
    m_buffer.clear();
    return E_OUTOFMEMORY;
  }
  auto base = reinterpret_cast<std::uintptr_t>(m_buffer.data());
  // Rounds up to the next aligned address: base 1000 with alignment 16 gives 1015, masked to 1008,
  // so 8 bytes are skipped. The extra alignment bytes in the block make room for this.
  std::uintptr_t aligned = (base + static_cast<std::uintptr_t>(m_lAlignment) - 1) &
                           ~(static_cast<std::uintptr_t>(m_lAlignment) - 1);
  BYTE* p = m_buffer.data() + (aligned - base);
  for (LONG i = 0; i < m_lCount; ++i) {
    HRESULT hr = S_OK;
    // The aligned address is the start of the prefix; the sample's own pointer begins just after
    // it.
    auto* s = new (std::nothrow) CMediaSample("sample", this, &hr, p + m_lPrefix, m_lSize);
    if (!s) {
      ReallyFree();
      return E_OUTOFMEMORY;
    }
    m_samples.push_back(s);
    p += stride;
  }
  m_free = m_samples;
  m_lAllocated = m_lCount;
  return S_OK;
}

// The memory stays until the properties change or the allocator goes, so that a graph that
// stops and runs again keeps its buffers.
void CMemAllocator::Free() {}

void CMemAllocator::ReallyFree() {
  // The free list holds the same pointers, so samples are deleted through this list alone.
  for (CMediaSample* s : m_samples) delete s;
  m_samples.clear();
  m_free.clear();
  m_buffer.clear();
  m_buffer.shrink_to_fit();
  m_lAllocated = 0;
}
