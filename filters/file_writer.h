// CFileWriter: a renderer with one input pin that writes the payload of every sample, in
// arrival order and with nothing of its own around it, into one file. The writer is the object
// clients hold (IFileSinkFilter); it owns the filter and the pin.
//
// Locks: `m_filterLock` is the filter's state lock and the pin's lock; `m_receiveLock` is held
// while a sample is written and at end of stream. The file handle and the name change only
// under both, taken receive lock first; no path takes them in the other order, so a Stop from
// the graph waits for the write in progress and a write never uses a closed handle.
#pragma once
#include <optional>
#include <string>

#include "platform/dshow/streams.h"
#include "platform/win32/win_types.h"

namespace fenmoraif {

class CFileWriter;

class CFileWriterFilter final : public CBaseFilter {
 public:
  CFileWriterFilter(CFileWriter* writer, LPUNKNOWN owner, CCritSec* lock, HRESULT* phr);

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  // Pause and Run open the file unless a failed write ended this run; Stop closes it.
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  FILTER_STATE State() const { return m_State; }

 private:
  CFileWriter* const m_writer;
};

class CFileWriterInputPin final : public CRenderedInputPin {
 public:
  CFileWriterInputPin(CFileWriter* writer, CBaseFilter* filter, CCritSec* lock,
                      CCritSec* receiveLock, HRESULT* phr);

  // Any type: the pin takes whatever the upstream output gives.
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override;
  // Receive waits for the disk, and after a failed write for the user's answer.
  STDMETHODIMP ReceiveCanBlock() override { return S_OK; }
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  // The stream ended by a failed write: the graph hears its end as from any renderer.
  void EndAfterFailure();

 private:
  CFileWriter* const m_writer;
  CCritSec* const m_receiveLock;
};

class CFileWriter final : public CUnknown, public IFileSinkFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CFileWriter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSinkFilter; the media type is not used.
  STDMETHODIMP SetFileName(LPCOLESTR name, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* name, AM_MEDIA_TYPE* pmt) override;

 private:
  friend class CFileWriterFilter;
  friend class CFileWriterInputPin;

  CFileWriter(LPUNKNOWN outer, HRESULT* phr);

  // Both locks held.
  HRESULT OpenFile();
  void CloseFile();
  // The receive lock held.
  HRESULT Receive(IMediaSample* sample);
  HRESULT Write(const BYTE* bytes, LONG length);
  HRESULT HandleWriteFailure();
  // No lock held: tells the user why the capture stopped.
  static void ShowFailure(UINT message);

  CCritSec m_filterLock;
  CCritSec m_receiveLock;
  CFileWriterFilter* m_filter = nullptr;
  CFileWriterInputPin* m_pin = nullptr;
  CPosPassThru* m_position = nullptr;
  std::optional<std::u16string> m_fileName;
  HANDLE m_file = INVALID_HANDLE_VALUE;
  // A write failed in this run of the graph: the file stays closed, and keeps what it holds,
  // until the graph stops the filter or a new name is set.
  bool m_writeError = false;
  // The message about a failed write, shown once the locks are released.
  UINT m_pendingMessage = 0;
};

}  // namespace fenmoraif
