// The filter graph manager: names, removal, enumeration, state changes, clock, events and the
// video window.
#include "platform/win32/messages.h"
#include "platform/win32/sync.h"
#include "platform/win32/testing.h"
#include "test_filters.h"

namespace dshow_test {
namespace {

// MakeProbe constructs the filter with new and passes this id to it, so no class lookup takes
// place and several probes can share it.
constexpr CLSID CLSID_ProbeA = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A11");

// Creates a fresh filter graph for each test and keeps its control, event and sink interfaces at
// hand. These are views of one object: what goes in through the sink comes out through events.
// Tests that need a stream call BuildChain, the others add their own filters.
class Graph : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    sink = QueryAs<IMediaEventSink>(graph.Get(), IID_IMediaEventSink);
    ASSERT_TRUE(control && events && sink);
  }
  // The fixture's interface pointers all hold the same graph, so each one is dropped before the
  // base class takes down the environment the graph was created in.
  void TearDown() override {
    sink.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
    Machine::TearDown();
  }
  // Gives the first pin of that direction, or an empty pointer if the filter has none. Callers use
  // .Get() on the temporary inside one call expression, which keeps the pin referenced until that
  // call returns.
  ComPtr<IPin> PinOf(IBaseFilter* f, PIN_DIRECTION dir) {
    for (auto& p : plat::dshow::PinsOf(f))
      if (plat::dshow::DirectionOf(p.Get()) == dir) return p;
    return {};
  }
  // source -> a -> b (renderer)
  void BuildChain(StateLog* log) {
    source = MakeSource(4);
    a = MakeProbe(CLSID_ProbeA, "a", GUID_NULL, MEDIATYPE_Stream, log);
    b = MakeProbe(CLSID_ProbeA, "b", GUID_NULL, GUID_NULL, log);
    // All three filters must be in the graph before their pins are joined, as ConnectDirect
    // refuses a pin whose filter is not. The order of adding need not follow the stream.
    ASSERT_EQ(graph->AddFilter(b.Get(), u"b"), S_OK);
    ASSERT_EQ(graph->AddFilter(source.filter.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(a.Get(), u"a"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(PinOf(source.filter.Get(), PINDIR_OUTPUT).Get(),
                                   PinOf(a.Get(), PINDIR_INPUT).Get(), nullptr), S_OK);
    // Connect, unlike ConnectDirect, may put other filters in between. Here the two probes agree
    // directly, and tests such as the enumeration count rely on the graph holding three filters.
    ASSERT_EQ(graph->Connect(PinOf(a.Get(), PINDIR_OUTPUT).Get(), PinOf(b.Get(), PINDIR_INPUT).Get()), S_OK);
  }

  // Members are destroyed in reverse order, so this one has to stay declared ahead of the pointers
  // below.
  StateLog log;  // outlives the graph, whose filters log into it
  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaEventSink> sink;
  // The filter member is the COM side that goes into the graph; obj reaches the test's own
  // settings, such as the number of samples.
  Source source;
  ComPtr<IBaseFilter> a, b;
};

TEST_F(Graph, NameCollisionsGetNumberedSuffixes) {
  ComPtr<IBaseFilter> f[3];
  // VFW_S_DUPLICATE_NAME is a success code: the filter is added, but under a changed name. A plain
  // comparison with S_OK would take it for a failure.
  HRESULT expected[3] = {S_OK, VFW_S_DUPLICATE_NAME, VFW_S_DUPLICATE_NAME};
  const char16_t* names[3] = {u"Tee", u"Tee 0001", u"Tee 0002"};
  for (int i = 0; i < 3; ++i) {
    f[i] = MakeProbe(CLSID_ProbeA, "t", GUID_NULL, GUID_NULL, nullptr);
    EXPECT_EQ(graph->AddFilter(f[i].Get(), u"Tee"), expected[i]);
    EXPECT_EQ(FilterName(f[i].Get()), names[i]);
    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(names[i], found.Put()), S_OK);
    EXPECT_EQ(found.Get(), f[i].Get());
  }
  // The same filter twice is refused; a missing name is not found.
  EXPECT_EQ(graph->AddFilter(f[0].Get(), u"Other"), VFW_E_DUPLICATE_NAME);
  ComPtr<IBaseFilter> none;
  EXPECT_EQ(graph->FindFilterByName(u"Tee 0003", none.Put()), VFW_E_NOT_FOUND);
}

// MAX_FILTER_NAME is 128 with the terminator, which leaves 127 characters. The first name is cut
// from 200 to 127. The second is cut further, to 122, so that the five characters of " 0001" still
// fit and the two names stay different.
TEST_F(Graph, ASuffixedLongNameStillFitsTheFilterInfo) {
  std::u16string longName(200, u'x');
  auto f1 = MakeProbe(CLSID_ProbeA, "t", GUID_NULL, GUID_NULL, nullptr);
  auto f2 = MakeProbe(CLSID_ProbeA, "t", GUID_NULL, GUID_NULL, nullptr);
  EXPECT_EQ(graph->AddFilter(f1.Get(), longName.c_str()), S_OK);
  EXPECT_EQ(graph->AddFilter(f2.Get(), longName.c_str()), VFW_S_DUPLICATE_NAME);
  std::u16string n1 = FilterName(f1.Get()), n2 = FilterName(f2.Get());
  EXPECT_EQ(n1.size(), MAX_FILTER_NAME - 1u);
  EXPECT_EQ(n2.size(), MAX_FILTER_NAME - 1u);
  EXPECT_EQ(n2.substr(n2.size() - 5), u" 0001");
  EXPECT_NE(n1, n2);
}

TEST_F(Graph, RemovingAFilterBreaksBothEndsAndAnEnumeratorNoticesTheChange) {
  BuildChain(nullptr);
  ComPtr<IEnumFilters> e;
  // Taken before the removal on purpose, so that the enumerator's view of the graph is out of date
  // when Next is called.
  ASSERT_EQ(graph->EnumFilters(e.Put()), S_OK);
  ASSERT_EQ(graph->RemoveFilter(a.Get()), S_OK);
  IBaseFilter* f = nullptr;
  ULONG got = 0;
  EXPECT_EQ(e->Next(1, &f, &got), VFW_E_ENUM_OUT_OF_SYNC);
  // Reset brings the enumerator up to date with the graph; after that the same object can be used
  // again.
  ASSERT_EQ(e->Reset(), S_OK);
  int count = 0;
  while (e->Next(1, &f, &got) == S_OK) {
    f->Release();
    ++count;
  }
  // Three filters less the removed one leaves the source and b.
  EXPECT_EQ(count, 2);
  // Neither the source's output nor b's input stays connected to the removed filter.
  ComPtr<IPin> peer;
  EXPECT_EQ(PinOf(source.filter.Get(), PINDIR_OUTPUT)->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(PinOf(b.Get(), PINDIR_INPUT)->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  FILTER_INFO info{};
  ASSERT_EQ(a->QueryFilterInfo(&info), S_OK);
  // QueryFilterInfo returns a counted graph pointer that the caller normally releases. It is null
  // here, so there is nothing to release.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(graph->RemoveFilter(a.Get()), VFW_E_NOT_FOUND);
}

TEST_F(Graph, ConnectDirectChecksThePins) {
  BuildChain(nullptr);
  auto outside = MakeProbe(CLSID_ProbeA, "x", GUID_NULL, GUID_NULL, nullptr);
  // The output of a is already connected as well, so this also fixes which answer wins: membership
  // in the graph is reported ahead of the existing connection.
  EXPECT_EQ(graph->ConnectDirect(PinOf(a.Get(), PINDIR_OUTPUT).Get(), PinOf(outside.Get(), PINDIR_INPUT).Get(), nullptr),
            VFW_E_NOT_IN_GRAPH);
  // Both pins are in the graph but passed in the wrong order, input first. They are connected too,
  // and the direction is what gets reported.
  EXPECT_EQ(graph->ConnectDirect(PinOf(b.Get(), PINDIR_INPUT).Get(), PinOf(a.Get(), PINDIR_OUTPUT).Get(), nullptr),
            VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->ConnectDirect(PinOf(a.Get(), PINDIR_OUTPUT).Get(), PinOf(b.Get(), PINDIR_INPUT).Get(), nullptr),
            VFW_E_ALREADY_CONNECTED);
}

// Downstream filters change state first so that a renderer is ready before anything upstream
// begins to send. Pause is called on its own before Run, which ties each pair of log entries to
// one call.
TEST_F(Graph, StateChangesReachEveryFilterDownstreamFirst) {
  BuildChain(&log);
  ASSERT_EQ(control->Pause(), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  // The source is given no log, so two entries per call are expected rather than three.
  EXPECT_EQ(log.entries, (std::vector<std::string>{"b:pause", "a:pause", "b:run", "a:run", "b:stop", "a:stop"}));
  // Stop is synchronous: every filter, the source included, is stopped when it returns.
  for (auto& f : FiltersOf(graph.Get())) {
    // Starts at a wrong value, so a GetState that leaves it unwritten cannot pass for a stopped
    // filter.
    FILTER_STATE fs = State_Running;
    EXPECT_EQ(f->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
  }
}

// The source's samples pass through a to b, followed by the end of the stream. Since a has a
// connected output it hands the end on, and b is the one to report completion.
TEST_F(Graph, RunningToTheEndGivesOneCompletionForAllRenderers) {
  BuildChain(&log);
  ASSERT_EQ(control->Run(), S_OK);
  LONG code = 0;
  ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  LONG_PTR p1, p2;
  // WaitForCompletion has taken the completion off the queue. A GetEvent with a zero timeout
  // returns E_ABORT when nothing is waiting, which shows there was no second one.
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
}

TEST_F(Graph, TheGraphClocksItsFiltersWithTheSystemClockUnlessToldOtherwise) {
  BuildChain(nullptr);
  ASSERT_EQ(control->Pause(), S_OK);
  auto mf = QueryAs<IMediaFilter>(graph.Get(), IID_IMediaFilter);
  ComPtr<IReferenceClock> clock;
  // No clock was set by the test, so whatever is found here after Pause was chosen by the graph.
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  ASSERT_TRUE(clock);
  ComPtr<IReferenceClock> filterClock;
  ASSERT_EQ(a->GetSyncSource(filterClock.Put()), S_OK);
  // Compares pointers: the filter must hold the very same clock object, not another one that tells
  // the same time.
  EXPECT_EQ(filterClock.Get(), clock.Get());
  REFERENCE_TIME t1 = 0, t2 = 0;
  clock->GetTime(&t1);
  clock->GetTime(&t2);
  // Two quick readings may be equal, so the clock is only required not to run backwards.
  EXPECT_GE(t2, t1);
  ASSERT_EQ(control->Stop(), S_OK);
  // No clock at all: the filters run as fast as they can.
  ASSERT_EQ(mf->SetSyncSource(nullptr), S_OK);
  ASSERT_EQ(a->GetSyncSource(filterClock.Put()), S_OK);
  EXPECT_FALSE(filterClock);
  ASSERT_EQ(control->Pause(), S_OK);
  // Asked again after a second Pause, because a null clock is a lasting choice: the graph must not
  // put its default back on the next state change.
  ASSERT_EQ(mf->GetSyncSource(clock.Put()), S_OK);
  EXPECT_FALSE(clock);
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(Graph, SystemClockAdvisesThroughASemaphore) {
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                             clock.PutVoid()), S_OK);
  // Starts at zero, so the wait below can only end when the clock releases it.
  HANDLE sem = CreateSemaphoreA(nullptr, 0, 10, nullptr);
  ASSERT_NE(sem, nullptr);
  REFERENCE_TIME now = 0;
  clock->GetTime(&now);
  DWORD_PTR cookie = 0;
  // The due time is the base plus the offset, here now + 20 ms, or 200,000 units of 100 ns. The
  // clock signals the semaphore at that time.
  ASSERT_EQ(clock->AdviseTime(now, 20 * plat::clock::kUnitsPerMs, reinterpret_cast<HEVENT>(sem), &cookie), S_OK);
  EXPECT_EQ(WaitForSingleObject(sem, 10000), WAIT_OBJECT_0);
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  // The wait may end late on a busy machine but never early, so only the lower bound is checked.
  EXPECT_GE(after, now + 20 * plat::clock::kUnitsPerMs);
  // A one-shot advise is gone once it fired.
  EXPECT_EQ(clock->Unadvise(cookie), S_FALSE);
  // Base 0 plus offset -1 gives a time before zero, which is refused.
  EXPECT_EQ(clock->AdviseTime(0, -1, reinterpret_cast<HEVENT>(sem), &cookie), E_INVALIDARG);
  CloseHandle(sem);
}

// The window message only says that something is waiting: it carries the caller's instance value
// in lParam. The event itself stays in the queue until GetEvent fetches it.
TEST_F(Graph, EventsArePostedToTheNotifyWindowWithTheInstanceData) {
  HWND window = plat::test::win32::CreateBareWindow();
  ASSERT_NE(window, nullptr);
  constexpr LONG kMessage = WM_APP + 11;
  ASSERT_EQ(events->SetNotifyWindow(reinterpret_cast<OAHWND>(window), kMessage, 77), S_OK);
  // Posts through the sink, the way a filter reports an event to its graph.
  ASSERT_EQ(sink->Notify(EC_ERRORABORT, HRESULT_FROM_WIN32(112), 0), S_OK);
  MSG msg{};
  // PeekMessage does not wait, so the message must already be posted when Notify returns.
  ASSERT_TRUE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(kMessage));
  EXPECT_EQ(msg.lParam, 77);
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_ERRORABORT);
  EXPECT_EQ(p1, HRESULT_FROM_WIN32(112));
  // Goes with each GetEvent that succeeds, since some event codes carry parameters that own memory
  // or references.
  EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  // Window 0: no more messages, the events still queue.
  ASSERT_EQ(events->SetNotifyWindow(0, 0, 0), S_OK);
  ASSERT_EQ(sink->Notify(EC_USERABORT, 0, 0), S_OK);
  // Notify succeeded, yet no message may arrive, while the GetEvent that follows still finds the
  // event.
  EXPECT_FALSE(PeekMessageA(&msg, window, 0, 0, PM_REMOVE));
  ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
  EXPECT_EQ(code, EC_USERABORT);
  plat::test::win32::DestroyBareWindow(window);
}

TEST_F(Graph, CompletionWaitsForEveryRendererUnlessDefaultHandlingIsCancelled) {
  // Two renderers behind a tee.
  source = MakeSource(1);
  ComPtr<IBaseFilter> tee;
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
  a = MakeProbe(CLSID_ProbeA, "a", GUID_NULL, GUID_NULL, nullptr);
  b = MakeProbe(CLSID_ProbeA, "b", GUID_NULL, GUID_NULL, nullptr);
  // SUCCEEDED is used because adding a filter may answer with a success code other than S_OK, as
  // it does for a duplicate name.
  for (auto* f : {source.filter.Get(), tee.Get(), a.Get(), b.Get()}) ASSERT_TRUE(SUCCEEDED(graph->AddFilter(f, nullptr)));
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                             builder.PutVoid()), S_OK);
  // Makes the builder work on the fixture's graph. It has to come before RenderStream, or the
  // filters added above would not be the ones in the builder's graph.
  builder->SetFiltergraph(graph.Get());
  // The first call joins source, tee and a. The second starts from the tee and brings b in on
  // another of its outputs, so the graph ends up with two renderers.
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, source.filter.Get(), tee.Get(), a.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, b.Get()), S_OK);

  // Run with the source's one sample held back: the renderers report by hand.
  source.obj->Pin().samples = 0;
  ASSERT_EQ(control->Run(), S_OK);
  LONG code;
  LONG_PTR p1, p2;
  // The test has notified nothing yet, so this completion comes from the stream's own end arriving
  // at both renderers.
  ASSERT_EQ(events->WaitForCompletion(20000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  // A further report from a alone does not cover both renderers, so the graph keeps it to itself
  // and the queue stays empty.
  ASSERT_EQ(sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(a.Get())), S_OK);
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
  ASSERT_EQ(control->Stop(), S_OK);

  // With the default handling off the graph no longer gathers the reports. Each renderer's
  // EC_COMPLETE goes straight to the queue, so two are expected where one came before.
  ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
  ASSERT_EQ(control->Run(), S_OK);
  int completions = 0;
  // Events of other kinds are passed over. The loop ends after the second completion, or when 20
  // seconds go by without an event, and then the count below fails.
  while (completions < 2 && events->GetEvent(&code, &p1, &p2, 20000) == S_OK) {
    if (code == EC_COMPLETE) {
      ++completions;
      EXPECT_NE(p2, 0);  // the renderer that reported
    }
  }
  EXPECT_EQ(completions, 2);
  ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(Graph, StateQueryReportsATransitionStillUnderWay) {
  BuildChain(nullptr);
  // Set to -1, which is none of the filter states, so the query has to write the value that is
  // checked.
  OAFilterState s = -1;
  EXPECT_EQ(control->GetState(0, &s), S_OK);
  EXPECT_EQ(s, State_Stopped);
  ASSERT_EQ(control->Pause(), S_OK);
  // The timeout allows a pause still under way up to 100 ms to settle; S_OK means that the state
  // reported is final.
  EXPECT_EQ(control->GetState(100, &s), S_OK);
  EXPECT_EQ(s, State_Paused);
  ASSERT_EQ(control->Stop(), S_OK);
}

// A renderer with a video window of its own.
class CWindowRenderer final : public CBaseFilter, public IVideoWindow {
 public:
  // The base class is constructed before m_lock, so at this point it may store the address but
  // must not take the lock.
  explicit CWindowRenderer(HRESULT* phr) : CBaseFilter("window renderer", nullptr, &m_lock, CLSID_ProbeA, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // IUnknown is inherited along two paths, so the cast picks the IVideoWindow side before the
    // pointer is handed out with a reference added.
    if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // Without pins the filter can never be connected. The graph has to find it by the interface it
  // offers, not by its place in a stream.
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // The setters record their arguments here for the test to read directly.
  LONG autoShow = OATRUE;
  LONG pos[4] = {};
  STDMETHODIMP put_AutoShow(LONG v) override {
    autoShow = v;
    return S_OK;
  }
  STDMETHODIMP get_AutoShow(LONG* v) override {
    *v = autoShow;
    return S_OK;
  }
  STDMETHODIMP SetWindowPosition(LONG l, LONG t, LONG w, LONG h) override {
    pos[0] = l, pos[1] = t, pos[2] = w, pos[3] = h;
    return S_OK;
  }
  // The interface's other methods must exist for the class to be instantiated. Their E_NOTIMPL
  // also differs from the graph's own E_NOINTERFACE, which lets the test tell who answered.
  STDMETHODIMP put_Caption(BSTR) override { return E_NOTIMPL; }
  STDMETHODIMP get_Caption(BSTR*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyle(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowStyle(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowStyleEx(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowStyleEx(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_WindowState(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_WindowState(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BackgroundPalette(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_BackgroundPalette(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Visible(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Visible(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Left(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Left(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Width(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Width(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Top(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Top(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Height(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_Height(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_Owner(OAHWND) override { return E_NOTIMPL; }
  STDMETHODIMP get_Owner(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP put_MessageDrain(OAHWND) override { return E_NOTIMPL; }
  STDMETHODIMP get_MessageDrain(OAHWND*) override { return E_NOTIMPL; }
  STDMETHODIMP get_BorderColor(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_BorderColor(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP get_FullScreenMode(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP put_FullScreenMode(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP SetWindowForeground(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP NotifyOwnerMessage(OAHWND, LONG, LONG_PTR, LONG_PTR) override { return E_NOTIMPL; }
  STDMETHODIMP GetWindowPosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMinIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetMaxIdealImageSize(LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetRestorePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP HideCursor(LONG) override { return E_NOTIMPL; }
  STDMETHODIMP IsCursorHidden(LONG*) override { return E_NOTIMPL; }

 private:
  CCritSec m_lock;
};

TEST_F(Graph, TheVideoWindowIsTheRenderersOnceOneIsInTheGraph) {
  auto window = QueryAs<IVideoWindow>(graph.Get(), IID_IVideoWindow);
  ASSERT_TRUE(window);
  // The graph offers IVideoWindow even without a renderer, but its calls then have nowhere to go.
  EXPECT_EQ(window->put_AutoShow(OAFALSE), E_NOINTERFACE);
  HRESULT hr = S_OK;
  // The raw pointer stays usable as long as rf or the graph holds a reference.
  auto* r = new CWindowRenderer(&hr);
  ComPtr<IBaseFilter> rf;
  // A new filter starts with a count of zero; this query takes the first reference, which rf then
  // owns.
  r->NonDelegatingQueryInterface(IID_IBaseFilter, rf.PutVoid());
  ASSERT_EQ(graph->AddFilter(rf.Get(), u"Video Renderer"), S_OK);
  // The window pointer was fetched before the renderer was added, so the graph must look for the
  // renderer at a later point than the query.
  EXPECT_EQ(window->put_AutoShow(OAFALSE), S_OK);
  EXPECT_EQ(r->autoShow, OAFALSE);
  EXPECT_EQ(window->SetWindowPosition(1, 2, 300, 400), S_OK);
  // Index 2 is the width in the order left, top, width, height.
  EXPECT_EQ(r->pos[2], 300);
  // The renderer's own error code comes back unchanged.
  EXPECT_EQ(window->put_Visible(OATRUE), E_NOTIMPL);
}

TEST_F(Graph, SeekingWithoutSeekableRenderersStillTellsThePosition) {
  BuildChain(nullptr);
  auto seeking = QueryAs<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  GUID format;
  ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_EQ(format, TIME_FORMAT_MEDIA_TIME);
  LONGLONG pos = -1, duration = 0;
  // The graph has not run, so the position is 0; pos starts at -1 to show that it was written.
  EXPECT_EQ(seeking->GetCurrentPosition(&pos), S_OK);
  EXPECT_EQ(pos, 0);
  // Length and repositioning need a renderer that can seek, and the probes offer none, so both
  // calls are turned down while the position is still answered.
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);
  LONGLONG zero = 0;
  EXPECT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), E_NOTIMPL);
}

}  // namespace
}  // namespace dshow_test
