// The stock File Writer: sample bytes into one file, in arrival order.
#include <cstring>
#include <new>
#include <string>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/persist.h"
#include "platform/dshow/streams.h"
#include "platform/filters/stock.h"
#include "platform/win32/files.h"
#include "platform/win32/win_error.h"

namespace plat::filters {
namespace {

class CFileWriterFilter;

// The input pin also offers IStream, for a multiplexer that writes at positions of its own (an
// AVI header after the data); samples are appended after what samples wrote before. A file
// written through IStream during a run stays open past the writer's stop, until the stream's
// Commit: the multiplexer upstream stops after the writer and writes its index then.
class CWriterInput final : public CRenderedInputPin, public IStream {
 public:
  CWriterInput(CFileWriterFilter* f, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // IStream derives from ISequentialStream, so one pointer answers both.
    if (riid == IID_IStream || riid == IID_ISequentialStream)
      return GetInterface(static_cast<IStream*>(this), ppv);
    return CRenderedInputPin::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  // IStream over the open file.
  STDMETHODIMP Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override;
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override;
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD flags) override;
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  // Receive writes the file itself and waits on no further pin.
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }

 private:
  // Not reference counted: the pin is a member of the writer.
  CFileWriterFilter* m_writer;
};

// m_lock guards the state, the name and the mode; m_receiveMutex guards the file handle, both
// write positions, m_streamWritten and m_writeError. Code that needs both takes m_lock first.
class CFileWriterFilter final : public CBaseFilter, public IFileSinkFilter2, public IAMFilterMiscFlags,
                                public IPersistStream {
 public:
  CFileWriterFilter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CFileWriter", outer, &m_lock, CLSID_FileWriter, phr), m_pin(this, &m_lock, phr) {}
  // Also closes a file that IStream wrote to and that no Commit closed.
  ~CFileWriterFilter() override { CloseFile(); }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
    if (riid == IID_IFileSinkFilter2) return GetInterface(static_cast<IFileSinkFilter2*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }

  // IPersistStream: the file name and the mode, so that a saved graph writes the same file.
  STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream* s) override {
    if (!s) return E_POINTER;
    std::u16string name;
    DWORD mode = 0;
    // Both values are read and checked before either is stored, so a short or bad stream leaves
    // the filter's settings as they were.
    HRESULT hr = plat::dshow::ReadPersistText(s, &name, 4 * MAX_PATH);
    if (SUCCEEDED(hr)) hr = plat::dshow::ReadPersistDword(s, &mode);
    if (FAILED(hr)) return hr;
    // Leaves room for the terminator: with MAX_PATH at 260, a name of 259 characters passes and
    // one of 260 does not. SetFileName keeps the same limit.
    if (name.size() >= MAX_PATH || (mode & ~AM_FILE_OVERWRITE)) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_name = name;
    m_mode = mode;
    return S_OK;
  }
  STDMETHODIMP Save(IStream* s, BOOL) override {
    if (!s) return E_POINTER;
    CAutoLock lock(&m_lock);
    HRESULT hr = plat::dshow::WritePersistText(s, m_name);
    return SUCCEEDED(hr) ? plat::dshow::WritePersistDword(s, m_mode) : hr;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* pcbSize) override {
    if (!pcbSize) return E_POINTER;
    // A fixed upper bound that does not depend on the current name: 4 * 260 + 1 + 4 = 1045 bytes.
    pcbSize->QuadPart = 4 * MAX_PATH + 1 + 4;
    return S_OK;
  }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  // The file is opened when the graph pauses and closed when it stops.
  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    // Going from running to paused keeps the open file and its positions; only a start from
    // stopped begins a new run.
    if (m_State == State_Stopped) {
      CloseFile();  // one a stream writer left open at the last stop
      // Opened before the base class changes state, so that a failure leaves the filter stopped
      // and samples find the file ready. The close above matters: OpenFile returns early on an
      // open handle and would go on with the old file and positions.
      HRESULT hr = OpenFile();
      if (FAILED(hr)) return hr;
    }
    return CBaseFilter::Pause();
  }
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_lock);
    // The base class stops the pin first; taking the receive mutex then waits for a write in
    // progress before the handle is closed. The file is closed even if the base class reports an
    // error.
    HRESULT hr = CBaseFilter::Stop();
    std::lock_guard<std::mutex> g(m_receiveMutex);
    if (!m_streamWritten) CloseFileLocked();
    return hr;
  }

  // IFileSinkFilter
  STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) override {
    if (!name) return E_POINTER;
    if (plat::WStrLen(name) >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    CAutoLock lock(&m_lock);
    // The file is opened by name at the start of a run, so the name may change only while stopped.
    // SetMode has no such check: a new mode counts from the next open.
    if (m_State != State_Stopped) return VFW_E_NOT_STOPPED;
    m_name = name;
    return S_OK;
  }
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override {
    if (!ppszFileName) return E_POINTER;
    CAutoLock lock(&m_lock);
    *ppszFileName = nullptr;
    // With no name set the caller gets a null string and S_OK. Otherwise the string is the
    // caller's to release with CoTaskMemFree.
    if (!m_name.empty()) {
      // Counts the terminator: a name of 10 characters takes 11 * 2 = 22 bytes.
      std::size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
      *ppszFileName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
      if (!*ppszFileName) return E_OUTOFMEMORY;
      std::memcpy(*ppszFileName, m_name.c_str(), bytes);
    }
    if (pmt) {
      // Stays all zero while the pin is unconnected. When connected, the copy has its own format
      // block, which the caller must free.
      std::memset(pmt, 0, sizeof(*pmt));
      if (m_pin.IsConnected()) CopyMediaType(pmt, &m_pin.CurrentMediaType());
    }
    return S_OK;
  }
  // IFileSinkFilter2
  STDMETHODIMP SetMode(DWORD flags) override {
    if (flags & ~AM_FILE_OVERWRITE) return E_INVALIDARG;
    CAutoLock lock(&m_lock);
    m_mode = flags;
    return S_OK;
  }
  STDMETHODIMP GetMode(DWORD* flags) override {
    if (!flags) return E_POINTER;
    CAutoLock lock(&m_lock);
    *flags = m_mode;
    return S_OK;
  }

  HRESULT Write(IMediaSample* sample) {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    // Once a write has failed, each later sample of the run gets the same error and the event is
    // not sent again. OpenFile clears it.
    if (FAILED(m_writeError)) return m_writeError;
    // S_FALSE asks upstream to stop sending, without reporting an error.
    if (m_file == INVALID_HANDLE_VALUE) return S_FALSE;
    BYTE* data = nullptr;
    HRESULT hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    LONG n = sample->GetActualDataLength();
    if (n <= 0) return S_OK;
    DWORD written = 0;
    // Samples have their own position, apart from the IStream one. Samples of 100 and 50 bytes
    // land at 0 and 100 and leave m_append at 150; an IStream write at 0 in between does not move
    // it.
    if (WriteAt(m_append, data, static_cast<DWORD>(n), &written)) {
      m_append += written;
      return S_OK;
    }
    // A full disk (or any other failure) ends the writing for this run; upstream hears it
    // from the return and the application from the event.
    m_writeError = HRESULT_FROM_WIN32(GetLastError());
    NotifyEvent(EC_ERRORABORT, m_writeError, 0);
    return m_writeError;
  }

  // Positional writes of the input's IStream, beside the samples.
  HRESULT StreamWrite(const void* pv, ULONG cb, ULONG* done) {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    if (done) *done = 0;
    if (m_file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    DWORD written = 0;
    // Set before the write and whatever its outcome, so even a failed IStream write keeps the file
    // open past Stop. Unlike a failed sample, it leaves m_writeError alone and tells only its
    // caller.
    m_streamWritten = true;
    BOOL ok = WriteAt(m_streamPos, pv, cb, &written);
    m_streamPos += written;
    if (done) *done = written;
    return ok ? S_OK : HRESULT_FROM_WIN32(GetLastError());
  }
  // Moves only m_streamPos; the file pointer itself is set by WriteAt at the next write. A
  // position past the end is accepted.
  HRESULT StreamSeek(LONGLONG move, DWORD origin, ULONGLONG* pos) {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    if (m_file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    LONGLONG base = 0;
    if (origin == STREAM_SEEK_CUR) {
      base = m_streamPos;
    } else if (origin == STREAM_SEEK_END) {
      LARGE_INTEGER size{};
      if (!GetFileSizeEx(m_file, &size)) return HRESULT_FROM_WIN32(GetLastError());
      // The end is that of the whole file, sample data included.
      base = size.QuadPart;
    } else if (origin != STREAM_SEEK_SET) {
      return STG_E_INVALIDFUNCTION;
    }
    // From position 100, a move of -30 with STREAM_SEEK_CUR gives 70, while -130 is refused and
    // the position stays 100.
    if (base + move < 0) return STG_E_INVALIDFUNCTION;
    m_streamPos = base + move;
    if (pos) *pos = static_cast<ULONGLONG>(m_streamPos);
    return S_OK;
  }
  // The stream writer is done: a stopped writer closes its file now.
  HRESULT StreamCommit() {
    CAutoLock lock(&m_lock);
    std::lock_guard<std::mutex> g(m_receiveMutex);
    // While the filter is paused or running, Commit closes nothing, since samples may still
    // arrive. Both locks are needed: one for the state, one for the handle.
    if (IsStopped()) CloseFileLocked();
    return S_OK;
  }
  HRESULT StreamSize(ULONGLONG* size) {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    if (m_file == INVALID_HANDLE_VALUE) return E_UNEXPECTED;
    LARGE_INTEGER s{};
    if (!GetFileSizeEx(m_file, &s)) return HRESULT_FROM_WIN32(GetLastError());
    *size = static_cast<ULONGLONG>(s.QuadPart);
    return S_OK;
  }

 private:
  // The caller holds m_lock, which covers the name and the mode read here.
  HRESULT OpenFile() {
    if (m_name.empty()) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
    std::lock_guard<std::mutex> g(m_receiveMutex);
    m_writeError = S_OK;
    if (m_file != INVALID_HANDLE_VALUE) return S_OK;
    // Without the overwrite flag an existing file keeps its bytes, yet writing starts at 0 in both
    // modes, so old data beyond the last new byte remains.
    DWORD disposition = (m_mode & AM_FILE_OVERWRITE) ? CREATE_ALWAYS : OPEN_ALWAYS;
    HANDLE h = CreateFileW(m_name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
    m_file = h;
    m_append = 0;
    m_streamPos = 0;
    m_streamWritten = false;
    return S_OK;
  }

  // The caller holds m_receiveMutex. Samples and IStream share one handle with one file pointer,
  // so the seek and the write must not be separated. If the seek fails, `written` is not touched,
  // which is why callers set it to 0 first.
  BOOL WriteAt(LONGLONG pos, const void* data, DWORD n, DWORD* written) {
    LARGE_INTEGER at{};
    at.QuadPart = pos;
    return SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN) && WriteFile(m_file, data, n, written, nullptr);
  }

  // Waits for a write in progress: the streaming thread never takes the filter lock while it
  // holds the receive lock, so taking them in this order is safe.
  void CloseFile() {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    CloseFileLocked();
  }
  // For callers that already hold m_receiveMutex, which cannot be locked twice by one thread.
  // Calling it with no file open is harmless.
  void CloseFileLocked() {
    if (m_file != INVALID_HANDLE_VALUE) {
      CloseHandle(m_file);
      m_file = INVALID_HANDLE_VALUE;
    }
    m_streamWritten = false;
  }

  CCritSec m_lock;
  CWriterInput m_pin;
  std::mutex m_receiveMutex;
  std::u16string m_name;
  DWORD m_mode = 0;
  // INVALID_HANDLE_VALUE stands for "no file open" throughout.
  HANDLE m_file = INVALID_HANDLE_VALUE;
  LONGLONG m_append = 0;     // where the next sample goes
  LONGLONG m_streamPos = 0;  // the IStream position
  bool m_streamWritten = false;  // IStream wrote during this run
  HRESULT m_writeError = S_OK;
};

CWriterInput::CWriterInput(CFileWriterFilter* f, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("writer input", f, lock, phr, u"in"), m_writer(f) {}

STDMETHODIMP CWriterInput::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK, such as S_FALSE during a flush, goes back and nothing is written.
  if (hr != S_OK) return hr;
  return m_writer->Write(pSample);
}

STDMETHODIMP CWriterInput::EndOfStream() { return CRenderedInputPin::EndOfStream(); }

STDMETHODIMP CWriterInput::Write(const void* pv, ULONG cb, ULONG* pcbWritten) {
  if (!pv) return STG_E_INVALIDPOINTER;
  return m_writer->StreamWrite(pv, cb, pcbWritten);
}

STDMETHODIMP CWriterInput::Commit(DWORD) { return m_writer->StreamCommit(); }

STDMETHODIMP CWriterInput::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) {
  ULONGLONG pos = 0;
  HRESULT hr = m_writer->StreamSeek(move.QuadPart, origin, &pos);
  // The caller may pass null here; on failure its value is left as it was.
  if (SUCCEEDED(hr) && newPosition) newPosition->QuadPart = pos;
  return hr;
}

STDMETHODIMP CWriterInput::Stat(STATSTG* stat, DWORD) {
  if (!stat) return STG_E_INVALIDPOINTER;
  std::memset(stat, 0, sizeof(*stat));
  ULONGLONG size = 0;
  // With no file open the error is returned, but the type is still filled in and the size is 0.
  // The name stays null whatever the flags ask for.
  HRESULT hr = m_writer->StreamSize(&size);
  stat->type = STGTY_STREAM;
  stat->cbSize.QuadPart = size;
  return hr;
}

}  // namespace

CUnknown* CreateFileWriter(LPUNKNOWN outer, HRESULT* phr) {
  // As with other filters here, a constructor failure comes back in *phr beside a non-null object.
  auto* w = new (std::nothrow) CFileWriterFilter(outer, phr);
  if (!w) *phr = E_OUTOFMEMORY;
  return w;
}

}  // namespace plat::filters
