// The async file reader: a file offered to a parser through IAsyncReader on its output pin.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "platform/com/objbase.h"
#include "platform/dshow/streams.h"
#include "platform/filters/stock.h"
#include "platform/win32/files.h"
#include "platform/win32/win_error.h"

namespace plat::filters {
namespace {

// Sample times of the pull model count bytes in these units.
constexpr LONGLONG kUnitsPerByte = 10'000'000;

// Each length test comes first, so bytes that were not read are never judged. The pack start code
// 00 00 01 BA is common to both MPEG systems, and the top two bits of the next byte tell them
// apart: 44 hex masks to 40 and means MPEG-2, 21 hex masks to 0 and means MPEG-1. Unrecognised
// content gets the null subtype, which CheckMediaType treats as matching any subtype.
GUID SniffSubtype(const BYTE* b, DWORD n) {
  if (n >= 5 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xBA)
    return (b[4] & 0xC0) == 0x40 ? MEDIASUBTYPE_MPEG2_PROGRAM : MEDIASUBTYPE_MPEG1System;
  if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "AVI ", 4) == 0)
    return MEDIASUBTYPE_Avi;
  return MEDIASUBTYPE_NULL;
}

class CAsyncReaderFilter;

// Reads run at once on the calling thread, even for Request; the queue only carries finished
// results to WaitForNext. The bodies that use the filter come after its class, because they need
// its full definition.
class CAsyncOutput final : public CBasePin, public IAsyncReader {
 public:
  CAsyncOutput(CAsyncReaderFilter* f, CCritSec* lock, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  // IAsyncReader
  STDMETHODIMP RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                IMemAllocator** ppActual) override;
  STDMETHODIMP Request(IMediaSample* pSample, DWORD_PTR dwUser) override;
  STDMETHODIMP WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) override;
  STDMETHODIMP SyncReadAligned(IMediaSample* pSample) override;
  STDMETHODIMP SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) override;
  STDMETHODIMP Length(LONGLONG* pTotal, LONGLONG* pAvailable) override;

 private:
  HRESULT ReadInto(IMediaSample* sample);

  // A finished request waiting to be collected. No reference is taken on the sample, so the
  // requester must keep it alive until WaitForNext returns it.
  struct Done {
    IMediaSample* sample;
    DWORD_PTR user;
    HRESULT hr;
  };
  // Not counted: the pin is a member of this filter and cannot outlive it.
  CAsyncReaderFilter* m_reader;
  // Guards m_done and m_flushing. It is not held during a file read, so a flush does not have to
  // wait for the disk.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::deque<Done> m_done;
  bool m_flushing = false;
};

class CAsyncReaderFilter final : public CBaseFilter, public IFileSourceFilter {
 public:
  CAsyncReaderFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CAsyncReader", outer, &m_lock, CLSID_AsyncReader, phr), m_pin(this, &m_lock, phr) {}
  ~CAsyncReaderFilter() override {
    if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // There is no pin until a file is loaded, because the pin's media type comes from the file.
  int GetPinCount() override { return m_file == INVALID_HANDLE_VALUE ? 0 : 1; }
  CBasePin* GetPin(int n) override { return n == 0 && m_file != INVALID_HANDLE_VALUE ? &m_pin : nullptr; }

  // Works once per filter: a second call gets E_UNEXPECTED. m_file is assigned only after the open
  // and the size query have succeeded, so a failure there leaves the filter unloaded and Load can
  // be called again.
  STDMETHODIMP Load(LPCOLESTR name, const AM_MEDIA_TYPE* pmt) override {
    if (!name) return E_POINTER;
    CAutoLock lock(&m_lock);
    if (m_file != INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    HANDLE h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
      // The error is taken before CloseHandle, which could replace the thread's last error.
      HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
      CloseHandle(h);
      return hr;
    }
    m_type.InitMediaType();
    if (pmt) {
      m_type.Set(*pmt);
    } else {
      BYTE head[16] = {};
      DWORD got = 0;
      // If this read fails, `got` stays 0 and the subtype comes out null. The moved file position
      // does not matter, since ReadAt seeks before each read.
      ReadFile(h, head, sizeof(head), &got, nullptr);
      m_type.majortype = MEDIATYPE_Stream;
      m_type.subtype = SniffSubtype(head, got);
    }
    m_file = h;
    m_size = size.QuadPart;
    m_name = name;
    // The pin count has just gone from 0 to 1; the new version tells existing pin enumerators that
    // their view is out of date.
    IncrementPinVersion();
    return S_OK;
  }

  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    if (m_name.empty()) return E_FAIL;
    // Includes the terminator: a name of 5 characters takes 12 bytes. The caller frees the copy
    // with CoTaskMemFree.
    std::size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
    *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszFileName) return E_OUTOFMEMORY;
    std::memcpy(*ppszFileName, m_name.c_str(), bytes);
    if (pmt) CopyMediaType(pmt, &m_type);
    return S_OK;
  }

  // Reads at a position; the count read (short at the end of the file).
  HRESULT ReadAt(LONGLONG pos, LONG length, BYTE* buffer, LONG* got) {
    // The seek and the read share one file position, so they must run as a pair. Without the lock,
    // two callers could each read from the other's offset.
    std::lock_guard<std::mutex> g(m_fileMutex);
    *got = 0;
    if (pos < 0 || length < 0) return E_INVALIDARG;
    // A zero length succeeds at any non-negative position, while a start at or past the end gives
    // S_FALSE with nothing read.
    if (pos >= m_size || length == 0) return length == 0 ? S_OK : S_FALSE;
    LARGE_INTEGER at{};
    at.QuadPart = pos;
    if (!SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN)) return HRESULT_FROM_WIN32(GetLastError());
    DWORD n = 0;
    if (!ReadFile(m_file, buffer, static_cast<DWORD>(length), &n, nullptr))
      return HRESULT_FROM_WIN32(GetLastError());
    *got = static_cast<LONG>(n);
    // In a file of 100 bytes, a request for 20 at position 90 reads 10 and returns S_FALSE. That
    // is a success code, so callers that test only FAILED must look at `got` as well.
    return *got == length ? S_OK : S_FALSE;
  }

  LONGLONG Size() const { return m_size; }
  const CMediaType& Type() const { return m_type; }

 private:
  CCritSec m_lock;
  CAsyncOutput m_pin;
  std::mutex m_fileMutex;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  LONGLONG m_size = 0;
  std::u16string m_name;
  CMediaType m_type;
};

CAsyncOutput::CAsyncOutput(CAsyncReaderFilter* f, CCritSec* lock, HRESULT* phr)
    : CBasePin("async output", f, lock, phr, u"Output", PINDIR_OUTPUT), m_reader(f) {}

// The major type must match exactly. A null subtype on either side matches any, so a file of
// unknown content can still be offered to a parser that names a specific subtype.
HRESULT CAsyncOutput::CheckMediaType(const CMediaType* pmt) {
  const CMediaType& mine = m_reader->Type();
  if (pmt->majortype != mine.majortype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mine.subtype != GUID_NULL && pmt->subtype != mine.subtype && pmt->subtype != GUID_NULL)
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CAsyncOutput::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_reader->Type());
}

// Wakes threads blocked in WaitForNext and makes Request refuse new work. The synchronous reads do
// not look at the flag and go on working.
STDMETHODIMP CAsyncOutput::BeginFlush() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_flushing = true;
  m_cv.notify_all();
  return S_OK;
}

// Results still queued are kept and would afterwards be returned with their own read result. A
// caller that does not want them drains the queue with WaitForNext before this call.
STDMETHODIMP CAsyncOutput::EndFlush() {
  std::lock_guard<std::mutex> g(m_mutex);
  m_flushing = false;
  return S_OK;
}

STDMETHODIMP CAsyncOutput::RequestAllocator(IMemAllocator* pPreferred, ALLOCATOR_PROPERTIES* pProps,
                                            IMemAllocator** ppActual) {
  if (!pProps || !ppActual) return E_POINTER;
  *ppActual = nullptr;
  ALLOCATOR_PROPERTIES actual{};
  // The caller's allocator is used if it accepts the requested properties; otherwise one is made
  // here. Either way the caller receives a reference of its own, hence the AddRef.
  if (pPreferred && SUCCEEDED(pPreferred->SetProperties(pProps, &actual))) {
    pPreferred->AddRef();
    *ppActual = pPreferred;
    return S_OK;
  }
  HRESULT hr = S_OK;
  auto* a = new (std::nothrow) CMemAllocator("reader allocator", nullptr, &hr);
  if (!a) return E_OUTOFMEMORY;
  IMemAllocator* ia = nullptr;
  // The new object starts without references and this query gives it the first one, so the Release
  // on the failure path below destroys it.
  a->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&ia));
  hr = ia->SetProperties(pProps, &actual);
  if (FAILED(hr)) {
    ia->Release();
    return hr;
  }
  *ppActual = ia;
  return S_OK;
}

// The sample's times say which bytes to read: start 20,480,000,000 and stop 40,960,000,000 mean
// 2048 bytes from position 2048.
HRESULT CAsyncOutput::ReadInto(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  LONGLONG pos = start / kUnitsPerByte;
  LONGLONG len = (stop - start) / kUnitsPerByte;
  // Keeps the read within the sample's buffer, and also makes the cast of `len` to LONG below
  // lossless.
  if (len < 0 || len > sample->GetSize()) return E_INVALIDARG;
  BYTE* p = nullptr;
  hr = sample->GetPointer(&p);
  if (FAILED(hr)) return hr;
  LONG got = 0;
  hr = m_reader->ReadAt(pos, static_cast<LONG>(len), p, &got);
  if (FAILED(hr)) return hr;
  sample->SetActualDataLength(got);
  // At the end of the file the stop time is pulled back to match the data. In the example above, a
  // file of 3000 bytes yields 952, and the stop becomes 30,000,000,000. The S_FALSE from ReadAt is
  // passed on.
  if (got < len) {
    REFERENCE_TIME end = start + LONGLONG{got} * kUnitsPerByte;
    sample->SetTime(&start, &end);
  }
  return hr;
}

// A failed read is not reported here: its result is queued with the sample and comes out of
// WaitForNext. The lock is dropped between the flush test and the queueing, so a flush may begin
// while the read is under way; the request is then still queued and can be collected.
STDMETHODIMP CAsyncOutput::Request(IMediaSample* pSample, DWORD_PTR dwUser) {
  if (!pSample) return E_POINTER;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_flushing) return VFW_E_WRONG_STATE;
  }
  HRESULT hr = ReadInto(pSample);
  std::lock_guard<std::mutex> g(m_mutex);
  m_done.push_back(Done{pSample, dwUser, hr});
  m_cv.notify_all();
  return S_OK;
}

STDMETHODIMP CAsyncOutput::WaitForNext(DWORD dwTimeout, IMediaSample** ppSample, DWORD_PTR* pdwUser) {
  if (!ppSample || !pdwUser) return E_POINTER;
  *ppSample = nullptr;
  *pdwUser = 0;
  std::unique_lock<std::mutex> lk(m_mutex);
  LONGLONG units = dwTimeout == 0xFFFFFFFFu ? plat::clock::kNoLimit : LONGLONG{dwTimeout} * plat::clock::kUnitsPerMs;
  plat::clock::WaitFor(m_cv, lk, units, [this] { return !m_done.empty() || m_flushing; });
  // During a flush, each call returns one queued sample with VFW_E_WRONG_STATE until the queue is
  // empty, then the same code with a null sample. The null pointer is therefore what tells a
  // draining caller that it has them all.
  if (m_done.empty()) return m_flushing ? VFW_E_WRONG_STATE : VFW_E_TIMEOUT;
  Done d = m_done.front();
  m_done.pop_front();
  *ppSample = d.sample;
  *pdwUser = d.user;
  // While flushing, requests come back unfinished.
  return m_flushing ? VFW_E_WRONG_STATE : d.hr;
}

// Bypasses the queue, so it can be mixed with outstanding requests. The file is opened with
// ordinary buffering, so positions and lengths need no particular alignment.
STDMETHODIMP CAsyncOutput::SyncReadAligned(IMediaSample* pSample) {
  if (!pSample) return E_POINTER;
  return ReadInto(pSample);
}

// The count is not passed back; a short read shows only as S_FALSE.
STDMETHODIMP CAsyncOutput::SyncRead(LONGLONG llPosition, LONG lLength, BYTE* pBuffer) {
  if (!pBuffer) return E_POINTER;
  LONG got = 0;
  return m_reader->ReadAt(llPosition, lLength, pBuffer, &got);
}

// Both values are the size taken at Load, as the whole file is available from the start.
STDMETHODIMP CAsyncOutput::Length(LONGLONG* pTotal, LONGLONG* pAvailable) {
  if (!pTotal || !pAvailable) return E_POINTER;
  *pTotal = *pAvailable = m_reader->Size();
  return S_OK;
}

}  // namespace

CUnknown* CreateAsyncReader(LPUNKNOWN outer, HRESULT* phr) {
  auto* r = new (std::nothrow) CAsyncReaderFilter(outer, phr);
  if (!r) *phr = E_OUTOFMEMORY;
  return r;
}

}  // namespace plat::filters
