// A reference clock for renderer tests that moves only when something waits on it.
#pragma once
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "frame_source.h"
#include "platform/win32/sync.h"

namespace renderer_test {

// A reference clock that stands still until something waits on it, then moves straight to the
// time waited for: every wait ends exactly on time however slowly the threads run. The test
// moves it forward by hand to make samples late, or holds it after a number of waits.
class CSteppedClock final : public IReferenceClock {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid != IID_IUnknown && riid != IID_IReferenceClock) {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    *ppv = static_cast<IReferenceClock*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = --m_refs;
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
    if (!pTime) return E_POINTER;
    std::lock_guard<std::mutex> g(m_mutex);
    *pTime = m_now;
    return S_OK;
  }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* cookie) override {
    if (!cookie) return E_POINTER;
    if (!hEvent) return E_INVALIDARG;
    std::lock_guard<std::mutex> g(m_mutex);
    *cookie = ++m_cookies;
    m_waits.push_back(Wait{*cookie, baseTime + streamTime, hEvent});
    ReleaseAllowed();
    return S_OK;
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override {
    std::lock_guard<std::mutex> g(m_mutex);
    auto it = std::find_if(m_waits.begin(), m_waits.end(), [&](const Wait& w) { return w.cookie == cookie; });
    if (it == m_waits.end()) return S_FALSE;
    m_waits.erase(it);
    return S_OK;
  }

  void Advance(REFERENCE_TIME by) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_now += by;
  }
  REFERENCE_TIME Now() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_now;
  }
  // Lets `waits` more waits end, then holds the clock (-1: never holds).
  void Allow(LONGLONG waits) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_allowed = waits;
    ReleaseAllowed();
  }

 private:
  struct Wait {
    DWORD_PTR cookie;
    REFERENCE_TIME when;
    HEVENT handle;
  };
  ~CSteppedClock() = default;
  // Ends the earliest waits while the clock may move, moving it to each one's time.
  void ReleaseAllowed() {
    while (!m_waits.empty() && m_allowed != 0) {
      auto it = std::min_element(m_waits.begin(), m_waits.end(),
                                 [](const Wait& a, const Wait& b) { return a.when < b.when; });
      m_now = std::max(m_now, it->when);
      ReleaseSemaphore(reinterpret_cast<HANDLE>(it->handle), 1, nullptr);
      m_waits.erase(it);
      if (m_allowed > 0) --m_allowed;
    }
  }
  std::atomic<LONG> m_refs{1};
  std::mutex m_mutex;
  REFERENCE_TIME m_now = 1000 * kMs;
  DWORD_PTR m_cookies = 0;
  LONGLONG m_allowed = -1;
  std::vector<Wait> m_waits;
};

// Sets a new stepped clock as the graph's clock; the one reference returned is the caller's.
inline ComPtr<CSteppedClock> RunOnSteppedClock(IGraphBuilder* graph) {
  ComPtr<CSteppedClock> clock(new CSteppedClock);
  auto filter = QueryAs<IMediaFilter>(graph, IID_IMediaFilter);
  EXPECT_TRUE(filter);
  if (filter) {
    EXPECT_EQ(filter->SetSyncSource(clock.Get()), S_OK);
  }
  return clock;
}

}  // namespace renderer_test
