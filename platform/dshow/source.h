// The source base classes: CSource, a filter that owns output pins, and CSourceStream, an output
// pin that pushes samples from a streaming thread of its own. The thread starts when the filter
// pauses and ends when it stops; between the two it fills buffers (FillBuffer) and delivers them
// downstream. FillBuffer answering S_FALSE ends the stream (end of stream is delivered); a failure
// also ends it and is reported to the graph as EC_ERRORABORT.
#pragma once
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/amthread.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // The pins add and remove themselves; the filter deletes those left at its end.
  HRESULT AddPin(CSourceStream* pStream);
  HRESULT RemovePin(CSourceStream* pStream);
  // The index of the pin with that id, or -1.
  int FindPinNumber(IPin* iPin);

  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  CCritSec m_cStateLock;  // the filter lock
  std::vector<CSourceStream*> m_paStreams;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
  ~CSourceStream() override;

  // What a source provides: one buffer's data and time stamps. S_FALSE: end of the stream.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;

  // The streaming thread's life.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // A pin with one media type answers GetMediaType(CMediaType*); one with several overrides
  // GetMediaType(int, CMediaType*) and CheckMediaType.
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  // Start and stop the thread with the filter.
  HRESULT Active() override;
  HRESULT Inactive() override;

  BOOL ThreadExists() { return CAMThread::ThreadExists(); }

 protected:
  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return static_cast<HRESULT>(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return static_cast<HRESULT>(CallWorker(CMD_EXIT)); }
  HRESULT Run() { return static_cast<HRESULT>(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return static_cast<HRESULT>(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return static_cast<HRESULT>(CallWorker(CMD_STOP)); }
  Command GetRequest() { return static_cast<Command>(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* pCom);

  DWORD ThreadProc() override;
  // Fills and delivers buffers until a request comes or the stream ends.
  virtual HRESULT DoBufferProcessingLoop();

  CSource* m_pFilter;
};
