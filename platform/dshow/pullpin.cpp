/*
 * Pulls a byte range from an upstream reader on a worker thread and hands the filled samples to
 * the derived class. Callers serialise on m_accessLock and steer the worker by commands;
 * CallWorker waits for the Reply, so StartThread, PauseThread and StopThread return once the
 * worker has taken the order. Process then loops over ReadOne and Receive until the range ends, a
 * call fails or a new command waits. Connect must come before Active; m_pReader and m_pAlloc are
 * set and cleared together.
 */
#include "platform/dshow/pullpin.h"

#include "platform/dshow/vfwmsgs.h"

namespace {

constexpr LONG kDefaultBuffers = 4;
constexpr LONG kDefaultBufferBytes = 64 * 1024;
constexpr DWORD kWaitForever = 0xFFFFFFFFu;

}  // namespace

CPullPin::CPullPin() = default;

CPullPin::~CPullPin() { Disconnect(); }

HRESULT CPullPin::Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync) {
  if (!pUnk) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  if (m_pReader) return VFW_E_ALREADY_CONNECTED;
  IAsyncReader* reader = nullptr;
  HRESULT hr = pUnk->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader));
  if (FAILED(hr) || !reader) return E_NOINTERFACE;

  LONGLONG total = 0, available = 0;
  hr = reader->Length(&total, &available);
  if (FAILED(hr)) {
    reader->Release();
    return hr;
  }
  ALLOCATOR_PROPERTIES props{};
  hr = DecideAllocator(pAlloc, &props);
  IMemAllocator* actual = nullptr;
  if (SUCCEEDED(hr)) hr = reader->RequestAllocator(pAlloc, &props, &actual);
  // The reader may settle on another allocator than the one proposed, so the alignment must come
  // from the properties of the one in use.
  if (SUCCEEDED(hr) && actual) hr = actual->GetProperties(&props);
  if (FAILED(hr) || !actual) {
    if (actual) actual->Release();
    reader->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  m_pReader = reader;
  m_pAlloc = actual;
  m_bSync = bSync;
  m_lAlign = props.cbAlign > 0 ? props.cbAlign : 1;
  m_tDuration = total * kUnitsPerByte;
  m_tStart = 0;
  m_tStop = m_tDuration;
  return S_OK;
}

HRESULT CPullPin::Disconnect() {
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  StopThread();
  if (m_pAlloc) {
    m_pAlloc->Decommit();
    m_pAlloc->Release();
    m_pAlloc = nullptr;
  }
  if (m_pReader) {
    m_pReader->Release();
    m_pReader = nullptr;
  }
  return S_OK;
}

HRESULT CPullPin::DecideAllocator(IMemAllocator*, ALLOCATOR_PROPERTIES* pProps) {
  if (pProps->cBuffers <= 0) pProps->cBuffers = kDefaultBuffers;
  if (pProps->cbBuffer <= 0) pProps->cbBuffer = kDefaultBufferBytes;
  if (pProps->cbAlign <= 0) pProps->cbAlign = 1;
  return S_OK;
}

HRESULT CPullPin::Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop) {
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  if (!m_pReader) return VFW_E_NOT_CONNECTED;
  if (tStart < 0) tStart = 0;
  // A negative stop means the end of the file. In a 100-byte file (1,000,000,000 units), a start
  // of 2,000,000,000 with stop -1 makes both ends 1,000,000,000, an empty range.
  if (tStop > m_tDuration || tStop < 0) tStop = m_tDuration;
  if (tStart > tStop) tStart = tStop;
  // m_state stays TM_Start after the range has been read to its end, so a seek at that point
  // starts reading again.
  const bool running = m_state == TM_Start;
  if (running) {
    // Downstream first, so that a blocked Receive returns and the thread sees the request.
    BeginFlush();
    m_pReader->BeginFlush();
    // The worker is parked before the flushes end and the range changes, so no sample of the old
    // range can follow EndFlush.
    PauseThread();
    m_pReader->EndFlush();
    EndFlush();
  }
  m_tStart = tStart;
  m_tStop = tStop;
  if (running) return StartThread();
  return S_OK;
}

HRESULT CPullPin::Duration(REFERENCE_TIME* ptDuration) {
  if (!ptDuration) return E_POINTER;
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  if (!m_pReader) return VFW_E_NOT_CONNECTED;
  *ptDuration = m_tDuration;
  return S_OK;
}

HRESULT CPullPin::Active() {
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  if (!m_pReader || !m_pAlloc) return VFW_E_NOT_CONNECTED;
  HRESULT hr = m_pAlloc->Commit();
  if (FAILED(hr)) return hr;
  return StartThread();
}

HRESULT CPullPin::Inactive() {
  std::lock_guard<std::recursive_mutex> g(m_accessLock);
  if (!m_pReader) return S_OK;
  // A thread waiting for a buffer or a read returns at once.
  m_pAlloc->Decommit();
  m_pReader->BeginFlush();
  StopThread();
  m_pReader->EndFlush();
  return S_OK;
}

HRESULT CPullPin::StartThread() {
  if (!ThreadExists() && !Create()) return E_FAIL;
  m_state = TM_Start;
  return static_cast<HRESULT>(CallWorker(TM_Start));
}

HRESULT CPullPin::PauseThread() {
  if (!ThreadExists()) return S_OK;
  // Changed before the command is sent, so that a read failing in the meantime counts as part of
  // the pause and is not reported.
  m_state = TM_Pause;
  return static_cast<HRESULT>(CallWorker(TM_Pause));
}

HRESULT CPullPin::StopThread() {
  if (!ThreadExists()) return S_OK;
  m_state = TM_Exit;
  HRESULT hr = static_cast<HRESULT>(CallWorker(TM_Exit));
  Close();
  return hr;
}

DWORD CPullPin::ThreadProc() {
  for (;;) {
    DWORD cmd = GetRequest();
    switch (cmd) {
      case TM_Exit:
        Reply(S_OK);
        return 0;
      case TM_Start:
        // Taken before the reply: until then the caller still holds m_accessLock, so m_tStart
        // cannot change under the worker.
        m_tCurrent = m_tStart;
        Reply(S_OK);
        Process();
        break;
      default:
        Reply(S_OK);
        break;
    }
  }
}

void CPullPin::Process() {
  for (;;) {
    if (CheckRequest(nullptr)) return;
    if (m_tCurrent >= m_tStop) {
      EndOfStream();
      return;
    }
    IMediaSample* sample = nullptr;
    bool end = false;
    HRESULT hr = ReadOne(&sample, &end);
    // The two codes tested below matter because Seek and Inactive flush or decommit before m_state
    // changes, so a failure can arrive while the run still looks normal.
    if (FAILED(hr)) {
      if (sample) sample->Release();
      // A decommit or a flush ends the run quietly: the owner is stopping or seeking.
      if (CheckRequest(nullptr) || m_state != TM_Start || hr == VFW_E_NOT_COMMITTED ||
          hr == VFW_E_WRONG_STATE)
        return;
      OnError(hr);
      return;
    }
    if (sample->GetActualDataLength() > 0) hr = Receive(sample);
    sample->Release();
    // S_FALSE from Receive asks for no more data: the run ends without OnError and without
    // EndOfStream.
    if (hr != S_OK) {
      if (FAILED(hr) && m_state == TM_Start && !CheckRequest(nullptr)) OnError(hr);
      return;
    }
    if (end) {
      m_tCurrent = m_tStop;
    }
  }
}

// Fills one sample. When the read itself fails, the sample still comes back in ppDone and the
// caller must release it.
HRESULT CPullPin::ReadOne(IMediaSample** ppDone, bool* pEnd) {
  *ppDone = nullptr;
  IMediaSample* sample = nullptr;
  HRESULT hr = m_pAlloc->GetBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // The range widens to aligned bounds. With alignment 512, a position at byte 1000 and a stop at
  // 2000 become 512 and 2048, so 1536 bytes, if the file is that long and the buffer holds them.
  LONGLONG pos = AlignDown(m_tCurrent / kUnitsPerByte, m_lAlign);
  LONGLONG last = AlignUp(m_tStop / kUnitsPerByte, m_lAlign);
  LONGLONG fileEnd = m_tDuration / kUnitsPerByte;
  if (last > fileEnd) last = AlignUp(fileEnd, m_lAlign);
  LONGLONG len = last - pos;
  if (len > sample->GetSize()) len = AlignDown(sample->GetSize(), m_lAlign);
  // A buffer smaller than one alignment unit ends up here; going on would read nothing without
  // end.
  if (len <= 0) {
    sample->Release();
    return E_UNEXPECTED;
  }
  REFERENCE_TIME start = pos * kUnitsPerByte;
  REFERENCE_TIME stop = (pos + len) * kUnitsPerByte;
  sample->SetTime(&start, &stop);
  sample->SetActualDataLength(0);

  if (m_bSync) {
    hr = m_pReader->SyncReadAligned(sample);
  } else {
    hr = m_pReader->Request(sample, 0);
    if (SUCCEEDED(hr)) {
      IMediaSample* done = nullptr;
      DWORD_PTR user = 0;
      hr = m_pReader->WaitForNext(kWaitForever, &done, &user);
      if (done && done != sample) {
        // Only one request is ever out; anything else is the reader's fault.
        done->Release();
        hr = FAILED(hr) ? hr : E_UNEXPECTED;
      }
    }
  }
  *ppDone = sample;
  if (FAILED(hr)) return hr;
  REFERENCE_TIME gotStart = 0, gotStop = 0;
  // The times found on the sample after the read win; the byte count is the fallback.
  if (SUCCEEDED(sample->GetTime(&gotStart, &gotStop)) && gotStop > gotStart) stop = gotStop;
  else stop = start + LONGLONG{sample->GetActualDataLength()} * kUnitsPerByte;
  m_tCurrent = stop;
  // A short read is the end of the file.
  *pEnd = hr == S_FALSE || sample->GetActualDataLength() < len;
  return S_OK;
}
