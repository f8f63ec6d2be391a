// The system reference clock (CLSID_SystemClock) on the machine's one clock. Advise handles are
// the win32 layer's semaphores: a one-shot advise releases its handle once, a periodic one once
// per period.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dshow/capgraph.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/strmif.h"
#include "platform/win32/sync.h"

namespace plat::dshow {
namespace {

// Callers add and remove entries in m_advises under m_mutex, while one worker thread sleeps until
// the earliest due time and then releases the handles that are due. Add and Unadvise bump
// m_generation and notify, so that the worker works out its deadline anew. The handles stay the
// caller's: the clock releases semaphore counts and closes nothing.
class CSystemClock final : public CUnknown, public IReferenceClock {
 public:
  CSystemClock(LPUNKNOWN outer, HRESULT* phr) : CUnknown("CSystemClock", outer, phr) {}
  ~CSystemClock() override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_quit = true;
      m_cv.notify_all();
    }
    // Joined after the block above has dropped the mutex, because the worker must take it again to
    // see m_quit and return. Without a first advise there is no thread to join.
    if (m_worker.joinable()) m_worker.join();
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Never goes backwards.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> g(m_mutex);
    REFERENCE_TIME now = plat::clock::Now();
    // With m_last at 500, a clock reading of 480 is answered as 500 with S_FALSE, and a later
    // reading of 520 as 520 with S_OK.
    if (now < m_last) now = m_last;
    HRESULT hr = now == m_last ? S_FALSE : S_OK;
    m_last = now;
    *pTime = now;
    return hr;
  }

  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!hEvent || baseTime + streamTime <= 0 || streamTime < 0) return E_INVALIDARG;
    return Add(baseTime + streamTime, 0, hEvent, cookie);
  }

  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                              HSEMAPHORE hSemaphore, DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!hSemaphore || startTime <= 0 || periodTime <= 0) return E_INVALIDARG;
    return Add(startTime, periodTime, hSemaphore, cookie);
  }

  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    // Work releases handles under this same mutex, so an advise erased here signals no more once
    // the call returns. A one-shot that has fired is already gone from the list and gives S_FALSE.
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = std::find_if(m_advises.begin(), m_advises.end(), [&](const Advise& a) { return a.cookie == cookie; });
    if (it == m_advises.end()) return S_FALSE;
    m_advises.erase(it);
    ++m_generation;
    m_cv.notify_all();
    return S_OK;
  }

 private:
  struct Advise {
    DWORD_PTR cookie;
    REFERENCE_TIME when;
    REFERENCE_TIME period;
    LONG_PTR handle;
  };

  HRESULT Add(REFERENCE_TIME when, REFERENCE_TIME period, LONG_PTR handle, DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> g(m_mutex);
    *cookie = m_next++;
    m_advises.push_back(Advise{*cookie, when, period, handle});
    ++m_generation;
    // The thread starts with the first advise, and blocks on m_mutex until this call lets go of
    // it.
    if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
    m_cv.notify_all();
    return S_OK;
  }

  void Work() {
    std::unique_lock<std::mutex> lk(m_mutex);
    while (!m_quit) {
      // Taken under the lock, so a change made during the wait shows as a difference. If the
      // worker sleeps until 900 and an advise for 300 arrives, the wait ends and the next pass
      // picks 300.
      unsigned seen = m_generation;
      auto changed = [&] { return m_quit || m_generation != seen; };
      if (m_advises.empty()) {
        plat::clock::WaitFor(m_cv, lk, plat::clock::kNoLimit, changed);
        continue;
      }
      REFERENCE_TIME next = m_advises.front().when;
      for (auto& a : m_advises) next = std::min(next, a.when);
      if (plat::clock::WaitUntil(m_cv, lk, next, changed)) continue;
      REFERENCE_TIME now = plat::clock::Now();
      for (auto it = m_advises.begin(); it != m_advises.end();) {
        if (it->when > now) {
          ++it;
          continue;
        }
        ReleaseSemaphore(reinterpret_cast<HANDLE>(it->handle), 1, nullptr);
        if (it->period > 0) {
          // Steps from the due time, not from now, so a late wake-up neither shifts the schedule
          // nor loses a release. With when 100, period 40 and now 190, three passes release for
          // 100, 140 and 180 and leave 220.
          it->when += it->period;
          ++it;
        } else {
          it = m_advises.erase(it);
        }
      }
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  std::thread m_worker;
  bool m_quit = false;
  unsigned m_generation = 0;
  std::vector<Advise> m_advises;
  DWORD_PTR m_next = 1;
  REFERENCE_TIME m_last = 0;
};

}  // namespace

CUnknown* CreateSystemClock(LPUNKNOWN outer, HRESULT* phr) {
  auto* c = new (std::nothrow) CSystemClock(outer, phr);
  if (!c) *phr = E_OUTOFMEMORY;
  return c;
}

}  // namespace plat::dshow
