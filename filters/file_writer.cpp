#include "filters/file_writer.h"

#include <cstring>
#include <new>

#include "common/avbox.h"
#include "filters/module.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/win32/windows.h"

namespace fenmoraif {
namespace {

// `name` in the ANSI code page, exactly (no replacement characters), with its NUL in MAX_PATH
// bytes.
bool AnsiName(const WCHAR* name, char (&out)[MAX_PATH]) {
  return WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, name, -1, out, MAX_PATH, nullptr, nullptr) > 0;
}

}  // namespace

// ---- Filter ----------------------------------------------------------------------------------

CFileWriterFilter::CFileWriterFilter(CFileWriter* writer, LPUNKNOWN owner, CCritSec* lock, HRESULT* phr)
    : CBaseFilter(nullptr, owner, lock, CLSID_AvBoxFileWriter, phr), m_writer(writer) {}

CBasePin* CFileWriterFilter::GetPin(int n) { return n == 0 ? m_writer->m_pin : nullptr; }

STDMETHODIMP CFileWriterFilter::Stop() {
  CAutoLock receive(&m_writer->m_receiveLock);
  CAutoLock filter(m_pLock);
  m_writer->CloseFile();
  // The graph's stop ends the run: the next one writes a new file.
  m_writer->m_writeError = false;
  return CBaseFilter::Stop();
}

STDMETHODIMP CFileWriterFilter::Pause() {
  CAutoLock receive(&m_writer->m_receiveLock);
  CAutoLock filter(m_pLock);
  // A file that a failed write closed is not opened again: that would truncate it.
  if (!m_writer->m_writeError) m_writer->OpenFile();
  return CBaseFilter::Pause();
}

STDMETHODIMP CFileWriterFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock receive(&m_writer->m_receiveLock);
  CAutoLock filter(m_pLock);
  if (!m_writer->m_writeError) m_writer->OpenFile();
  HRESULT hr = CBaseFilter::Run(tStart);
  // Stopped by a failed write before this run: its end is this run's end.
  if (SUCCEEDED(hr) && m_writer->m_writeError) m_writer->m_pin->EndAfterFailure();
  return hr;
}

// ---- Pin -------------------------------------------------------------------------------------

CFileWriterInputPin::CFileWriterInputPin(CFileWriter* writer, CBaseFilter* filter, CCritSec* lock,
                                         CCritSec* receiveLock, HRESULT* phr)
    : CRenderedInputPin(nullptr, filter, lock, phr, u"Input"), m_writer(writer), m_receiveLock(receiveLock) {}

STDMETHODIMP CFileWriterInputPin::Receive(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  UINT message = 0;
  HRESULT hr;
  {
    CAutoLock lock(m_receiveLock);
    hr = m_writer->Receive(sample);
    message = m_writer->m_pendingMessage;
    m_writer->m_pendingMessage = 0;
  }
  // Shown with no lock held, so that the graph can stop the filter meanwhile.
  if (message) CFileWriter::ShowFailure(message);
  return hr;
}

STDMETHODIMP CFileWriterInputPin::EndOfStream() {
  CAutoLock lock(m_receiveLock);
  return CRenderedInputPin::EndOfStream();
}

void CFileWriterInputPin::EndAfterFailure() {
  CAutoLock lock(m_pLock);
  m_bAtEndOfStream = TRUE;
  DoCompleteHandling();
}

// ---- Writer ----------------------------------------------------------------------------------

CFileWriter::CFileWriter(LPUNKNOWN outer, HRESULT* phr) : CUnknown(nullptr, outer, phr) {
  m_filter = new (std::nothrow) CFileWriterFilter(this, GetOwner(), &m_filterLock, phr);
  if (!m_filter) {
    *phr = E_OUTOFMEMORY;
    return;
  }
  m_pin = new (std::nothrow) CFileWriterInputPin(this, m_filter, &m_filterLock, &m_receiveLock, phr);
  if (!m_pin) *phr = E_OUTOFMEMORY;
}

CFileWriter::~CFileWriter() {
  {
    CAutoLock receive(&m_receiveLock);
    CAutoLock filter(&m_filterLock);
    CloseFile();
  }
  delete m_pin;
  delete m_filter;
  delete m_position;
}

CUnknown* CFileWriter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* writer = new (std::nothrow) CFileWriter(outer, phr);
  if (!writer) *phr = E_OUTOFMEMORY;
  return writer;
}

STDMETHODIMP CFileWriter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  CAutoLock lock(&m_filterLock);
  if (riid == IID_IFileSinkFilter) return GetInterface(static_cast<IFileSinkFilter*>(this), ppv);
  if (riid == IID_IBaseFilter || riid == IID_IMediaFilter || riid == IID_IPersist)
    return m_filter->NonDelegatingQueryInterface(riid, ppv);
  if (riid == IID_IMediaPosition || riid == IID_IMediaSeeking) {
    if (!m_position) {
      HRESULT hr = S_OK;
      m_position = new (std::nothrow) CPosPassThru(nullptr, GetOwner(), &hr, m_pin);
      if (!m_position) return E_OUTOFMEMORY;
      if (FAILED(hr)) {
        delete m_position;
        m_position = nullptr;
        return hr;
      }
    }
    return m_position->NonDelegatingQueryInterface(riid, ppv);
  }
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileWriter::SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE*) {
  if (!name) return E_POINTER;
  const std::size_t length = plat::WStrLen(name);
  if (length > MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  // A name that cannot be opened is refused before it replaces the one in force.
  char ansi[MAX_PATH];
  if (!AnsiName(name, ansi)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  std::u16string copy;
  try {
    copy.assign(name, length);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  CAutoLock receive(&m_receiveLock);
  CAutoLock filter(&m_filterLock);
  m_fileName = std::move(copy);
  m_writeError = false;
  // Creates (or empties) the file at once; an open file is closed and samples wait for the
  // next Pause or Run.
  HRESULT hr = OpenFile();
  CloseFile();
  return hr;
}

STDMETHODIMP CFileWriter::GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) {
  if (!name) return E_POINTER;
  *name = nullptr;
  if (pmt) std::memset(pmt, 0, sizeof *pmt);
  CAutoLock lock(&m_filterLock);
  if (m_fileName) {
    const std::size_t bytes = (m_fileName->size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, m_fileName->c_str(), bytes);
    *name = copy;
  }
  return S_OK;
}

HRESULT CFileWriter::OpenFile() {
  if (m_file != INVALID_HANDLE_VALUE) return S_OK;
  char ansi[MAX_PATH];
  if (!m_fileName || !AnsiName(m_fileName->c_str(), ansi)) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  // Others may read the capture while it grows, but not write it.
  HANDLE file = CreateFileA(ansi, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  m_file = file;
  return S_OK;
}

void CFileWriter::CloseFile() {
  CAutoLock receive(&m_receiveLock);
  CAutoLock filter(&m_filterLock);
  if (m_file != INVALID_HANDLE_VALUE) {
    CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
  }
}

HRESULT CFileWriter::Receive(IMediaSample* sample) {
  // Stopped, or stopped by a failed write: the sample is dropped.
  if (m_file == INVALID_HANDLE_VALUE) return S_OK;
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  return Write(data, sample->GetActualDataLength());
}

HRESULT CFileWriter::Write(const BYTE* bytes, LONG length) {
  if (m_file == INVALID_HANDLE_VALUE) return S_FALSE;
  DWORD left = length > 0 ? static_cast<DWORD>(length) : 0;
  while (left > 0) {
    DWORD written = 0;
    if (!WriteFile(m_file, bytes, left, &written, nullptr)) return HandleWriteFailure();
    if (written == 0) {
      // Nothing moved and no error: never loop on it.
      SetLastError(ERROR_WRITE_FAULT);
      return HandleWriteFailure();
    }
    bytes += written;
    left -= written;
  }
  return S_OK;
}

HRESULT CFileWriter::HandleWriteFailure() {
  const DWORD error = GetLastError();
  // The receive lock stays held throughout, so no state change slips in before the error is
  // noted (a Pause would open the file again and empty it).
  const bool running = m_filter->State() == State_Running;
  // Stopping closes the file: what reached it stays. Later samples are dropped.
  m_filter->Stop();
  m_writeError = true;
  if (running) m_pin->EndAfterFailure();
  m_pendingMessage = error == static_cast<DWORD>(ERROR_DISK_FULL) ? IDS_CAPTURE_STOPPED_DISK
                                                                  : IDS_CAPTURE_STOPPED_WRITE;
  return HRESULT_FROM_WIN32(error);
}

void CFileWriter::ShowFailure(UINT message) {
  MessageBoxA(nullptr, LoadResString(message), kFileWriterName, MB_ICONWARNING | MB_OK);
}

}  // namespace fenmoraif
