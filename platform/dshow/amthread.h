// A worker thread of the base classes that takes requests one at a time: the owner calls
// CallWorker(request), which waits for the worker's Reply; the worker's ThreadProc waits for
// requests with GetRequest or looks for one between pieces of work with CheckRequest. Streaming
// pins run their delivery loop on one of these.
#pragma once
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/base/status.h"

class CAMThread {
 public:
  CAMThread() = default;
  virtual ~CAMThread();
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;

  // Starts the thread; false when it already runs.
  BOOL Create();
  BOOL ThreadExists() const { return m_thread.joinable(); }
  // Waits for the thread to end (ThreadProc returned).
  void Close();

  // From the owner: hands `request` to the worker and waits for its reply.
  DWORD CallWorker(DWORD request);

 protected:
  // From the worker: waits for the next request; takes it without a reply.
  DWORD GetRequest();
  // True (and the request) when one is waiting; does not take it.
  BOOL CheckRequest(DWORD* request);
  // Answers the request taken, releasing the owner's CallWorker.
  void Reply(DWORD reply);

  virtual DWORD ThreadProc() = 0;

 private:
  std::thread m_thread;
  std::mutex m_callLock;  // one CallWorker at a time
  std::mutex m_lock;
  std::condition_variable m_cv;
  bool m_hasRequest = false;
  bool m_hasReply = false;
  DWORD m_request = 0;
  DWORD m_reply = 0;
};
