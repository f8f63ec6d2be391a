/*
 * Passes one request at a time between an owner and a worker thread: m_request and m_reply carry
 * the values, and two flags under m_lock tell each side when to go on.
 */
#include "platform/dshow/amthread.h"

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  if (m_thread.joinable()) return FALSE;
  {
    std::lock_guard<std::mutex> g(m_lock);
    m_hasRequest = m_hasReply = false;
  }
  m_thread = std::thread([this] { ThreadProc(); });
  return TRUE;
}

void CAMThread::Close() {
  // A thread can't join itself, so a call from the worker returns without waiting.
  if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id()) m_thread.join();
}

DWORD CAMThread::CallWorker(DWORD request) {
  if (!m_thread.joinable()) return static_cast<DWORD>(E_FAIL);
  std::lock_guard<std::mutex> call(m_callLock);
  std::unique_lock<std::mutex> l(m_lock);
  m_request = request;
  m_hasRequest = true;
  m_hasReply = false;
  m_cv.notify_all();
  m_cv.wait(l, [this] { return m_hasReply; });
  m_hasReply = false;
  return m_reply;
}

DWORD CAMThread::GetRequest() {
  std::unique_lock<std::mutex> l(m_lock);
  m_cv.wait(l, [this] { return m_hasRequest; });
  m_hasRequest = false;
  return m_request;
}

BOOL CAMThread::CheckRequest(DWORD* request) {
  std::lock_guard<std::mutex> g(m_lock);
  if (!m_hasRequest) return FALSE;
  if (request) *request = m_request;
  return TRUE;
}

void CAMThread::Reply(DWORD reply) {
  std::lock_guard<std::mutex> g(m_lock);
  // CheckRequest leaves the request pending, so a worker that answers without GetRequest needs it
  // cleared here.
  m_hasRequest = false;
  m_reply = reply;
  m_hasReply = true;
  m_cv.notify_all();
}
