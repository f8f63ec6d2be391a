// The graph's seeking and position on a file-like graph (a seekable source and a renderer), and
// its removal of filters and of their clocks.
#include <gtest/gtest.h>

#include "frame_source.h"
#include "platform/filters/testing.h"
#include "stepped_clock.h"

namespace renderer_test {
namespace {

class GraphTest : public GraphFixture {
 protected:
  // Source -> video renderer through intelligent connect, as RenderFile builds a file's graph.
  ComPtr<IBaseFilter> BuildRendered(const SourceConfig& config) {
    source_ = MakeFrameSource(config);
    EXPECT_EQ(graph_->AddFilter(source_.filter.Get(), u"Source"), S_OK);
    EXPECT_EQ(graph_->Render(FirstPin(source_.filter.Get()).Get()), S_OK);
    ComPtr<IBaseFilter> renderer;
    graph_->FindFilterByName(u"Video Renderer", renderer.Put());
    return renderer;
  }
  LONGLONG Current() {
    LONGLONG pos = -1;
    EXPECT_EQ(seeking_->GetCurrentPosition(&pos), S_OK);
    return pos;
  }
  // Rewinds to the start.
  void Rewind() {
    LONGLONG zero = 0;
    EXPECT_EQ(seeking_->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  }
  Source source_;
};

TEST_F(GraphTest, DurationCapabilitiesAndPositionComeFromTheRenderersUpstream) {
  SourceConfig config;
  config.frames = 20;
  config.duration = 50 * kMs;
  ComPtr<IBaseFilter> renderer = BuildRendered(config);
  ASSERT_TRUE(renderer);
  // A renderer left unconnected (an audio renderer of a file without sound) has no say.
  ComPtr<IBaseFilter> idle = Create(CLSID_DSoundRender);
  ASSERT_EQ(graph_->AddFilter(idle.Get(), u"Idle"), S_OK);

  LONGLONG duration = 0;
  EXPECT_EQ(seeking_->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 20 * config.duration);
  DWORD caps = 0;
  EXPECT_EQ(seeking_->GetCapabilities(&caps), S_OK);
  EXPECT_TRUE(caps & AM_SEEKING_CanSeekAbsolute);
  EXPECT_TRUE(caps & AM_SEEKING_CanGetDuration);
  ComPtr<IMediaPosition> position = QueryAs<IMediaPosition>(graph_.Get(), IID_IMediaPosition);
  ASSERT_TRUE(position);
  REFTIME seconds = 0;
  EXPECT_EQ(position->get_Duration(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 1.0);
  EXPECT_EQ(Current(), 0);
  // Every frame on time, however slowly the threads run.
  ComPtr<CSteppedClock> clock = RunOnSteppedClock(graph_.Get());

  // Seek while paused: the frame at the new position is the one on show.
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  OAFilterState state;
  ASSERT_EQ(control_->GetState(kBound, &state), S_OK);
  LONGLONG to = 12 * config.duration;
  EXPECT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(control_->GetState(kBound, &state), S_OK);
  plat::test::filters::Picture pic;
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.rgb[0], FrameRed(12));

  // Played from there to the end: the position is the end.
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  EXPECT_EQ(Current(), duration);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.rgb[0], FrameRed(19));
  EXPECT_EQ(pic.presented, 8);

  // Rewound while stopped, as a job rewinds its file: the next run starts at the beginning.
  ASSERT_EQ(control_->Stop(), S_OK);
  Rewind();
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  ASSERT_EQ(control_->GetState(kBound, &state), S_OK);
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.rgb[0], FrameRed(0));
  EXPECT_EQ(Current(), 0);
}

TEST_F(GraphTest, SeekingWhileRunningPlaysOnFromTheNewPosition) {
  SourceConfig config;
  config.frames = 40;
  config.duration = 25 * kMs;
  ComPtr<IBaseFilter> renderer = BuildRendered(config);
  ASSERT_TRUE(renderer);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  LONGLONG to = 30 * config.duration;
  EXPECT_EQ(seeking_->SetPositions(&to, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  OAFilterState state = State_Stopped;
  EXPECT_TRUE(SUCCEEDED(control_->GetState(0, &state)));
  EXPECT_EQ(state, State_Running);
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  EXPECT_EQ(Current(), 40 * config.duration);
  plat::test::filters::Picture pic;
  ASSERT_TRUE(plat::test::filters::LastPicture(renderer.Get(), &pic));
  EXPECT_EQ(pic.rgb[0], FrameRed(39));
  EXPECT_EQ(pic.start, 9 * config.duration);  // stream time restarts at the seek
}

TEST_F(GraphTest, RemoveFilterOnARunningGraphIsRefusedAndChangesNothing) {
  SourceConfig config;
  config.frames = 1000;
  config.duration = 20 * kMs;
  ComPtr<IBaseFilter> renderer = BuildRendered(config);
  ASSERT_TRUE(renderer);
  ComPtr<IPin> out = FirstPin(source_.filter.Get());
  ASSERT_TRUE(SUCCEEDED(control_->Run()));

  EXPECT_EQ(graph_->RemoveFilter(renderer.Get()), VFW_E_NOT_STOPPED);
  ComPtr<IPin> peer;
  EXPECT_EQ(out->ConnectedTo(peer.Put()), S_OK);
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph_->FindFilterByName(u"Video Renderer", found.Put()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Pause()));
  EXPECT_EQ(graph_->RemoveFilter(renderer.Get()), VFW_E_NOT_STOPPED);

  // Stopped, the filter goes with both ends of its connection.
  ASSERT_EQ(control_->Stop(), S_OK);
  EXPECT_EQ(graph_->RemoveFilter(renderer.Get()), S_OK);
  peer.Reset();
  EXPECT_EQ(out->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(FirstPin(renderer.Get())->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(graph_->FindFilterByName(u"Video Renderer", found.Put()), VFW_E_NOT_FOUND);
}

TEST_F(GraphTest, AClockThatLeavesWithItsFilterIsReplacedAtTheNextRun) {
  SourceConfig config;
  config.frames = 5;
  config.duration = 20 * kMs;
  ComPtr<IBaseFilter> video = BuildRendered(config);
  ComPtr<IBaseFilter> audio = Create(CLSID_DSoundRender);
  ASSERT_TRUE(video && audio);
  ASSERT_EQ(graph_->AddFilter(audio.Get(), u"Default DirectSound Device"), S_OK);
  ComPtr<IMediaFilter> mf = QueryAs<IMediaFilter>(graph_.Get(), IID_IMediaFilter);
  ComPtr<IReferenceClock> audioClock = QueryAs<IReferenceClock>(audio.Get(), IID_IReferenceClock);
  ASSERT_TRUE(audioClock);
  ASSERT_EQ(mf->SetSyncSource(audioClock.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  ASSERT_EQ(control_->Stop(), S_OK);

  EXPECT_EQ(graph_->RemoveFilter(audio.Get()), S_OK);
  ComPtr<IReferenceClock> clock;
  EXPECT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  EXPECT_FALSE(clock);
  ComPtr<IReferenceClock> rendererClock;
  video->GetSyncSource(rendererClock.Put());
  EXPECT_FALSE(rendererClock);

  // The next run has a working clock: frames are paced and presented.
  Rewind();
  ASSERT_TRUE(SUCCEEDED(control_->Run()));
  EXPECT_EQ(WaitComplete(), EC_COMPLETE);
  EXPECT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  ASSERT_TRUE(clock);
  EXPECT_FALSE(plat::dshow::SameObject(clock.Get(), audio.Get()));
  plat::test::filters::Picture pic;
  ASSERT_TRUE(plat::test::filters::LastPicture(video.Get(), &pic));
  // On a loaded machine a frame may come late and be dropped; every one reached the renderer.
  EXPECT_GT(pic.presented, 0);
  EXPECT_EQ(pic.presented + pic.dropped, 5);
}

}  // namespace
}  // namespace renderer_test
