// The renderer base classes on a graph: presenting at the time stamps, dropping late frames,
// pause with the first sample held, end of stream after the last sample.
#include <gtest/gtest.h>

#include <vector>

#include "frame_source.h"
#include "platform/base/clock.h"
#include "platform/filters/testing.h"
#include "stepped_clock.h"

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

class RendererTest : public GraphFixture {
 protected:
  // Source -> renderer, connected directly.
  void Build(const SourceConfig& config, IBaseFilter* renderer) {
    source_ = MakeFrameSource(config);
    ASSERT_EQ(graph_->AddFilter(source_.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph_->AddFilter(renderer, u"Renderer"), S_OK);
    ASSERT_EQ(graph_->ConnectDirect(FirstPin(source_.filter.Get()).Get(), FirstPin(renderer).Get(), nullptr), S_OK);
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
  clock_ = RunOnSteppedClock(graph_.Get());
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
  clock_ = RunOnSteppedClock(graph_.Get());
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
  clock_ = RunOnSteppedClock(graph_.Get());  // once running, no frame comes late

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
  clock_ = RunOnSteppedClock(graph_.Get());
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
