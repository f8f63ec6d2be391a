// CPullPin: the reading side of a parser's input pin over an upstream IAsyncReader. A thread
// of its own asks the reader for the bytes of [start, stop) in sample-sized pieces (queued
// requests, or synchronous reads) and hands each filled sample to Receive; at the stop it calls
// EndOfStream, on a read failure OnError. Positions are byte offsets scaled by 10^7, as the
// pull model's sample times count them.
#pragma once
#include <atomic>
#include <mutex>

#include "platform/dshow/amthread.h"
#include "platform/dshow/strmif.h"

class CPullPin : public CAMThread {
 public:
  // Sample times of the pull model: byte offset * kUnitsPerByte.
  static constexpr LONGLONG kUnitsPerByte = 10'000'000;

  CPullPin();
  ~CPullPin() override;

  // Takes the upstream pin's IAsyncReader and agrees an allocator with it (pAlloc: the one
  // the caller would like, may be null). bSync: read with SyncReadAligned, not with queued
  // requests. The whole file is the range to read.
  HRESULT Connect(IUnknown* pUnk, IMemAllocator* pAlloc, BOOL bSync);
  // Ends the thread and drops the reader and the allocator.
  HRESULT Disconnect();

  // The properties the caller asks of the reader's allocator; the default: 4 buffers of 64 KiB.
  virtual HRESULT DecideAllocator(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps);

  // Sets the range to read. While the thread runs, the caller's BeginFlush/EndFlush frame
  // the move, so that what is queued downstream is dropped.
  HRESULT Seek(REFERENCE_TIME tStart, REFERENCE_TIME tStop);
  // The file's length in sample-time units.
  HRESULT Duration(REFERENCE_TIME* ptDuration);
  REFERENCE_TIME CurrentStart() const { return m_tStart; }
  REFERENCE_TIME CurrentStop() const { return m_tStop; }

  // Commits the allocator and starts reading from the range's start; Inactive stops the thread
  // and decommits.
  HRESULT Active();
  HRESULT Inactive();

  static LONGLONG AlignDown(LONGLONG ll, LONG lAlign) { return lAlign > 1 ? ll - ll % lAlign : ll; }
  static LONGLONG AlignUp(LONGLONG ll, LONG lAlign) {
    return lAlign > 1 ? AlignDown(ll + lAlign - 1, lAlign) : ll;
  }

  // The reader (no reference) and the agreed allocator (no reference); null when not connected.
  IAsyncReader* GetReader() const { return m_pReader; }
  IMemAllocator* Allocator() const { return m_pAlloc; }

  // The owner's side, called on the pull thread.
  virtual HRESULT Receive(IMediaSample* pSample) = 0;
  virtual HRESULT EndOfStream() = 0;
  virtual void OnError(HRESULT hr) = 0;
  // Called by Seek around the move (on the caller's thread).
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;

 protected:
  DWORD ThreadProc() override;

 private:
  enum ThreadMsg : DWORD { TM_Pause, TM_Start, TM_Exit };

  HRESULT StartThread();
  HRESULT PauseThread();
  HRESULT StopThread();
  // Reads from m_tCurrent to m_tStop until a request arrives, the range ends or a call fails.
  void Process();
  HRESULT ReadOne(IMediaSample** ppDone, bool* pEnd);

  std::recursive_mutex m_accessLock;  // Seek, Active, Inactive, Connect, Disconnect
  IAsyncReader* m_pReader = nullptr;
  IMemAllocator* m_pAlloc = nullptr;
  BOOL m_bSync = FALSE;
  LONG m_lAlign = 1;
  LONGLONG m_tDuration = 0;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = 0;
  REFERENCE_TIME m_tCurrent = 0;  // the next byte to ask for (pull thread)
  std::atomic<ThreadMsg> m_state{TM_Exit};
};
