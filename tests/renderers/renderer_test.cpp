// The renderer base classes on a graph: presenting at the time stamps, dropping late frames,
// pause with the first sample held, end of stream after the last sample.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "frame_source.h"
#include "platform/base/clock.h"
#include "platform/filters/testing.h"
#include "platform/win32/sync.h"

namespace renderer_test {
namespace {

constexpr CLSID CLSID_RecordingRenderer = MakeGuid("5A1B2C3D-4E5F-4061-8273-94A5B6C7D8E9");

// Records, for each sample it presents, the stream time at which it did.
class CRecordingRenderer final : public CBaseVideoRenderer {
 public:
  explicit CRecordingRenderer(HRESULT* phr)
      : CBaseVideoRenderer(CLSID_RecordingRenderer, "recording renderer", nullptr, phr) {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = 0, stop = 0, now = 0;
    sample->GetTime(&start, &stop);
    StreamTime(now);
    std::lock_guard<std::mutex> g(mutex);
    presented.push_back({start, now});
    return S_OK;
  }
  struct Entry {
    REFERENCE_TIME due, at;
  };
  std::mutex mutex;
  std::vector<Entry> presented;
};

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

class RendererTest : public GraphFixture {
 protected:
  // Source -> renderer, connected directly.
  void Build(const SourceConfig& config, IBaseFilter* renderer) {
    source_ = MakeFrameSource(config);
    ASSERT_EQ(graph_->AddFilter(source_.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(FirstPin(source_.filter.Get()).Get(), FirstPin(renderer).Get(), nullptr), S_OK);
  }
  // The graph runs on a stepped clock (the fixture holds one reference).
  void UseSteppedClock() {
    clock_ = ComPtr<CSteppedClock>(new CSteppedClock);
    auto filter = QueryAs<IMediaFilter>(graph_.Get(), IID_IMediaFilter);
    ASSERT_TRUE(filter);
    ASSERT_EQ(filter->SetSyncSource(clock_.Get()), S_OK);
  }
  Source source_;
  ComPtr<CSteppedClock> clock_;
};

ComPtr<IBaseFilter> MakeRecorder(CRecordingRenderer** out) {
  HRESULT hr = S_OK;
  auto* r = new CRecordingRenderer(&hr);
  ComPtr<IBaseFilter> f;
  r->NonDelegatingQueryInterface(IID_IBaseFilter, f.PutVoid());
  *out = r;
  return f;
}

// On a clock that every wait reaches exactly, each frame is on time: every one is presented, none
// before its time, none dropped.
TEST_F(RendererTest, FedOnTimePresentsEveryFrameNeverBeforeItsTime) {
  CRecordingRenderer* rec = nullptr;
  ComPtr<IBaseFilter> renderer = MakeRecorder(&rec);
  SourceConfig config;
  config.frames = 12;
  config.duration = 50 * kMs;
  Build(config, renderer.Get());
  ASSERT_NO_FATAL_FAILURE(UseSteppedClock());
  const REFERENCE_TIME begin = clock_->Now();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  const REFERENCE_TIME elapsed = clock_->Now() - begin;

  std::lock_guard<std::mutex> g(rec->mutex);
  ASSERT_EQ(rec->presented.size(), 12u);
  for (std::size_t i = 0; i < rec->presented.size(); ++i) {
    EXPECT_EQ(rec->presented[i].due, static_cast<REFERENCE_TIME>(i) * config.duration);
    EXPECT_GE(rec->presented[i].at, rec->presented[i].due) << "frame " << i << " shown early";
  }
  // Paced by the clock: the last frame is due 550 ms after the start.
  EXPECT_GE(elapsed, 11 * config.duration);
  int drawn = 0, dropped = -1;
  ComPtr<IQualProp> q = QueryAs<IQualProp>(renderer.Get(), IID_IQualProp);
  ASSERT_TRUE(q);
  q->get_FramesDrawn(&drawn);
  q->get_FramesDroppedInRenderer(&dropped);
  EXPECT_EQ(drawn, 12);
  EXPECT_EQ(dropped, 0);
}

// The clock runs 600 ms ahead before the first frame comes: the frames of that time arrive late.
// The late ones are dropped and counted, the first is shown however late, and once the frames
// are ahead of the clock again every one is presented.
TEST_F(RendererTest, FedLateDropsFramesAndCountsThem) {
  CRecordingRenderer* rec = nullptr;
  ComPtr<IBaseFilter> renderer = MakeRecorder(&rec);
  SourceConfig config;
  config.frames = 30;
  config.duration = 40 * kMs;
  config.gated = true;
  Build(config, renderer.Get());
  ASSERT_NO_FATAL_FAILURE(UseSteppedClock());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  clock_->Advance(600 * kMs);
  source_.stream()->OpenGate();
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);

  ComPtr<IQualProp> q = QueryAs<IQualProp>(renderer.Get(), IID_IQualProp);
  int drawn = 0, dropped = 0;
  q->get_FramesDrawn(&drawn);
  q->get_FramesDroppedInRenderer(&dropped);
  EXPECT_GT(dropped, 0);
  EXPECT_EQ(drawn + dropped, 30);
  std::lock_guard<std::mutex> g(rec->mutex);
  EXPECT_EQ(rec->presented.size(), static_cast<std::size_t>(drawn));
  ASSERT_FALSE(rec->presented.empty());
  EXPECT_EQ(rec->presented.front().due, 0);
  // Every frame due after the 600 ms is shown.
  LONGLONG onTime = 0;
  for (auto& e : rec->presented) onTime += e.due > 600 * kMs ? 1 : 0;
  EXPECT_EQ(onTime, 29 - 15);
  EXPECT_EQ(rec->presented.back().due, 29 * config.duration);
}

TEST_F(RendererTest, PauseCompletesOnlyWhenTheFirstSampleIsHeld) {
  ComPtr<IBaseFilter> renderer = Create(CLSID_VideoRenderer);
  ASSERT_TRUE(renderer);
  SourceConfig config;
  config.frames = 5;
  config.duration = 40 * kMs;
  config.gated = true;
  Build(config, renderer.Get());

  EXPECT_EQ(control_->Pause(), S_FALSE);
  OAFilterState state = State_Stopped;
  EXPECT_EQ(control_->GetState(0, &state), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(state, State_Paused);
  source_.stream()->OpenGate();
  EXPECT_EQ(control_->GetState(kBound, &state), S_OK);
  EXPECT_EQ(state, State_Paused);

  // The held frame is on show, not yet counted as presented; nothing more was taken.
  plat::test::filters::Picture pic;
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.presented, 0);
  EXPECT_EQ(pic.pictures, 1);
  ASSERT_EQ(pic.rgb.size(), static_cast<std::size_t>(kWidth * kHeight * 3));
  EXPECT_EQ(pic.rgb[0], FrameRed(0));
  EXPECT_LE(source_.stream()->Delivered(), 3);  // the held one and what the buffers took

  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.presented, 5);
  EXPECT_EQ(pic.rgb[0], FrameRed(4));
  EXPECT_EQ(pic.rgb[1], FrameGreen(4));
  EXPECT_EQ(pic.rgb[2], FrameBlue(4));
  EXPECT_EQ(pic.start, 4 * config.duration);

  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
}

TEST_F(RendererTest, PausedInMidRunNothingIsPresentedAndTheRunGoesOnWithoutDrops) {
  ComPtr<IBaseFilter> renderer = Create(CLSID_VideoMixingRenderer9);
  ASSERT_TRUE(renderer);
  SourceConfig config;
  config.frames = 20;
  config.duration = 25 * kMs;
  Build(config, renderer.Get());
  // The clock lets five frames through, then holds until the pause.
  ASSERT_NO_FATAL_FAILURE(UseSteppedClock());
  clock_->Allow(5);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  ASSERT_TRUE(WaitPresented(renderer.Get(), 5));
  plat::test::filters::Picture pic;
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  OAFilterState state;
  ASSERT_EQ(control_->GetState(kBound, &state), S_OK);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  const LONG atPause = pic.presented;
  EXPECT_EQ(atPause, 5);
  clock_->Allow(-1);  // free: only the pause holds the frames now
  plat::clock::Sleep(300 * kMs);  // longer than the rest of the stream would take
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.presented, atPause);
  for (LONG code : DrainEvents(events_.Get())) EXPECT_NE(code, EC_COMPLETE);

  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.presented, 20);
  EXPECT_EQ(pic.dropped, 0);
  EXPECT_EQ(pic.rgb[0], FrameRed(19));
}

TEST_F(RendererTest, StopReleasesASampleWaitingForItsTime) {
  ComPtr<IBaseFilter> renderer = Create(CLSID_VideoRenderer);
  SourceConfig config;
  config.frames = 3;
  config.duration = 3600LL * 10'000'000;  // an hour a frame: the second waits
  Build(config, renderer.Get());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  // The first frame is presented at once; the second then waits in the renderer.
  ASSERT_TRUE(WaitPresented(renderer.Get(), 1));
  plat::test::filters::Picture pic;
  EXPECT_EQ(control_->Stop(), S_OK);
  OAFilterState state = State_Running;
  EXPECT_EQ(control_->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.presented, 1);
  // And the graph runs again from the start.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(control_->GetState(kBound, &state), S_OK);
}

TEST_F(RendererTest, EndOfStreamWhilePausedCompletesAtRun) {
  ComPtr<IBaseFilter> renderer = Create(CLSID_VideoRenderer);
  SourceConfig config;
  config.frames = 0;  // nothing but the end of stream
  Build(config, renderer.Get());
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  OAFilterState state;
  EXPECT_EQ(control_->GetState(kBound, &state), S_OK);
  for (LONG code : DrainEvents(events_.Get())) EXPECT_NE(code, EC_COMPLETE);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
}

TEST_F(RendererTest, ASourceThatFailsEndsItsStreamWithAnErrorAbort) {
  ComPtr<IBaseFilter> renderer = Create(CLSID_VideoRenderer);
  SourceConfig config;
  config.frames = 10;
  config.duration = 10 * kMs;
  config.failAt = 3;
  config.failure = VFW_E_INVALID_FILE_FORMAT;
  Build(config, renderer.Get());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  bool aborted = false;
  while (!aborted && events_->GetEvent(&code, &p1, &p2, kBound) == S_OK) {
    if (code == EC_ERRORABORT) {
      aborted = true;
      EXPECT_EQ(static_cast<HRESULT>(p1), VFW_E_INVALID_FILE_FORMAT);
    }
    events_->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(aborted);
  // What came before the failure was shown, and the graph stops cleanly.
  plat::test::filters::Picture pic;
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.rgb[0], FrameRed(2));
  EXPECT_EQ(control_->Stop(), S_OK);
}

}  // namespace
}  // namespace renderer_test
