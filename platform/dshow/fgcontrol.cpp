// The filter graph manager: running state, the reference clock, events, seeking and the video
// window.
#include <functional>
#include <set>

#include "platform/com/objbase.h"
#include "platform/dshow/fgraph.h"
#include "platform/win32/messages.h"

namespace plat::dshow {

namespace {
// A run starts a little after the call, so that every filter has its start time ahead of it.
constexpr REFERENCE_TIME kRunDelay = 10 * plat::clock::kUnitsPerMs;
}  // namespace

// Lists the filters downstream first, by a depth-first walk that appends a filter only after
// everything its outputs lead to. For source -> decoder -> renderer the result is renderer,
// decoder, source, whatever their order in m_filters. State changes use this order so that a
// filter is ready to receive before the one feeding it starts to send.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::StateOrder() {
  std::vector<ComPtr<IBaseFilter>> order;
  std::set<IUnknown*> seen;
  std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
    // COM guarantees one IUnknown pointer per object, so it serves as the identity here. Marking
    // the filter before the recursion visits a shared downstream filter once and ends the walk on
    // a loop.
    ComPtr<IUnknown> id = QueryAs<IUnknown>(f, IID_IUnknown);
    if (!seen.insert(id.Get()).second) return;
    for (auto& down : Neighbours(f, PINDIR_OUTPUT)) {
      // Neighbours outside this graph are skipped: their state is not this graph's to change.
      if (FindEntry(down.Get()) >= 0) visit(down.Get());
    }
    order.push_back(ComPtr<IBaseFilter>::Share(f));
  };
  for (auto& e : m_filters) visit(e.filter.Get());
  return order;
}

// A filter that implements IAMFilterMiscFlags decides for itself. Otherwise it is a renderer when
// it has no output pin, connected or not, and at least one connected input. The answer feeds the
// count that EC_COMPLETE waits for, so it must hold for the graph as it is connected now.
bool CFilterGraph::IsRenderer(IBaseFilter* f) {
  ComPtr<IAMFilterMiscFlags> flags = QueryAs<IAMFilterMiscFlags>(f, IID_IAMFilterMiscFlags);
  if (flags) return (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0;
  bool input = false;
  for (auto& pin : PinsOf(f)) {
    if (DirectionOf(pin.Get()) == PINDIR_OUTPUT) return false;
    if (PeerOf(pin.Get())) input = true;
  }
  return input;
}

int CFilterGraph::CountRenderers() {
  int n = 0;
  for (auto& e : m_filters) n += IsRenderer(e.filter.Get()) ? 1 : 0;
  return n;
}

// Every filter is given the clock even after one refuses it, so that the others still share the
// same one; the first failure is what the caller sees. A null clock is passed on as it is. The
// caller holds m_lock.
HRESULT CFilterGraph::ApplyClockLocked(IReferenceClock* clock) {
  HRESULT hr = S_OK;
  for (auto& e : m_filters) {
    HRESULT h = e.filter->SetSyncSource(clock);
    if (FAILED(h) && SUCCEEDED(hr)) hr = h;
  }
  return hr;
}

HRESULT CFilterGraph::ChooseClockLocked() {
  // The flag, not m_clock, tells whether a choice was made: SetSyncSource(nullptr) leaves m_clock
  // null with the flag set, and that wish to run without a clock must survive the next run.
  if (m_clockChosen) return S_OK;
  ComPtr<IReferenceClock> clock;
  // A renderer's clock first (an audio renderer clocks the graph), else the system clock.
  for (auto& f : StateOrder()) {
    clock = QueryAs<IReferenceClock>(f.Get(), IID_IReferenceClock);
    if (clock) break;
  }
  if (!clock) {
    HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IReferenceClock, clock.PutVoid());
    if (FAILED(hr)) return hr;
  }
  m_clock = clock;
  m_clockChosen = true;
  return ApplyClockLocked(m_clock.Get());
}

STDMETHODIMP CFilterGraph::SetDefaultSyncSource() {
  CAutoLock lock(&m_lock);
  // Clearing the flag is what makes ChooseClockLocked search again instead of keeping the present
  // clock.
  m_clockChosen = false;
  return ChooseClockLocked();
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(&m_lock);
  m_clock = ComPtr<IReferenceClock>::Share(pClock);
  m_clockChosen = true;
  HRESULT hr = ApplyClockLocked(pClock);
  Queue(EC_CLOCK_CHANGED, 0, 0);
  return hr;
}

// The temporary copy adds a reference and Detach hands it to the caller, who must release it. With
// no clock set the result is S_OK and a null pointer.
STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (!pClock) return E_POINTER;
  CAutoLock lock(&m_lock);
  *pClock = ComPtr<IReferenceClock>(m_clock).Detach();
  return S_OK;
}

// Returns S_FALSE when at least one filter is still completing its pause; WaitState is how a
// caller learns that it has finished. m_lock must be held.
HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  if (m_state == State_Stopped) {
    HRESULT hr = ChooseClockLocked();
    if (FAILED(hr)) return hr;
  } else if (m_clock) {
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    // Stream time reached so far, kept for the next run. With m_tStart at 1010 ms and the clock at
    // 3010 ms, m_pausedAt becomes 2000 ms.
    m_pausedAt = now - m_tStart;
  }
  bool async = false;
  for (auto& f : StateOrder()) {
    HRESULT hr = f->Pause();
    if (FAILED(hr)) {
      // No filter may be left paused while others are not, so one failure takes the whole graph
      // back to stopped.
      StopLocked();
      return hr;
    }
    async |= hr == S_FALSE;
  }
  m_state = State_Paused;
  return async ? S_FALSE : S_OK;
}

// Goes on through all filters after a failure and reports the first one. The graph counts as
// stopped in either case, and a later run starts from stream time 0 because m_pausedAt is cleared.
HRESULT CFilterGraph::StopLocked() {
  HRESULT hr = S_OK;
  for (auto& f : StateOrder()) {
    HRESULT h = f->Stop();
    if (FAILED(h) && SUCCEEDED(hr)) hr = h;
  }
  m_state = State_Stopped;
  m_pausedAt = 0;
  std::lock_guard<std::mutex> g(m_eventMutex);
  // From here on Notify drops EC_COMPLETE under default handling, so a late report cannot end a
  // run that is already over.
  m_running = false;
  return hr;
}

// Starts all filters on one common start time. With `fromClock` that time is worked out here;
// otherwise the caller's tStart is used. A graph that is already running keeps its old start time
// and returns S_OK. m_lock must be held.
HRESULT CFilterGraph::RunLocked(REFERENCE_TIME tStart, bool fromClock) {
  if (m_state == State_Running) return S_OK;
  if (m_state == State_Stopped) {
    // Filters go from stopped to running by way of paused, which also makes sure that a clock has
    // been chosen before it is read below.
    HRESULT hr = PauseLocked();
    if (FAILED(hr)) return hr;
    m_pausedAt = 0;
  }
  if (fromClock) {
    REFERENCE_TIME now = 0;
    if (m_clock) m_clock->GetTime(&now);
    // Subtracting the paused stream time makes playback resume where it stopped. Paused at 2000 ms
    // and run again at clock 5000 ms, tStart is 5000 + 10 - 2000 = 3010 ms, so at clock 5010 ms
    // the stream time is 2000 ms again. Without a clock the start time is 0.
    tStart = m_clock ? now + kRunDelay - m_pausedAt : 0;
  }
  m_tStart = tStart;
  // Counted before the event lock is taken: the event lock never waits for a filter's lock.
  int renderers = CountRenderers();
  {
    // The completion state is reset before any filter runs: a very short stream may report its end
    // from within the loop below, and that report has to count for this run.
    std::lock_guard<std::mutex> g(m_eventMutex);
    m_renderers = renderers;
    m_completed.clear();
    m_completeSent = false;
    m_running = true;
  }
  bool async = false;
  for (auto& f : StateOrder()) {
    HRESULT hr = f->Run(tStart);
    if (FAILED(hr)) {
      StopLocked();
      return hr;
    }
    async |= hr == S_FALSE;
  }
  m_state = State_Running;
  return async ? S_FALSE : S_OK;
}

STDMETHODIMP CFilterGraph::Run() {
  CAutoLock lock(&m_lock);
  return RunLocked(0, true);
}

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_lock);
  return RunLocked(tStart, false);
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock lock(&m_lock);
  return PauseLocked();
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock lock(&m_lock);
  return StopLocked();
}

STDMETHODIMP CFilterGraph::StopWhenReady() {
  CAutoLock lock(&m_lock);
  HRESULT hr = PauseLocked();
  if (FAILED(hr)) return hr;
  return StopLocked();
}

// Polls the filters until none is in transition. A negative timeout waits without limit, 0 makes a
// single pass, and a filter's failure ends the wait at once.
HRESULT CFilterGraph::WaitState(LONG msTimeout) {
  const bool limited = msTimeout >= 0;
  const LONGLONG deadline = plat::clock::Now() + LONGLONG{msTimeout} * plat::clock::kUnitsPerMs;
  for (;;) {
    bool intermediate = false;
    {
      // Held for one pass only. Keeping the lock through the sleep would block Stop and other
      // calls for as long as a filter takes to settle.
      CAutoLock lock(&m_lock);
      for (auto& e : m_filters) {
        FILTER_STATE fs;
        HRESULT hr = e.filter->GetState(0, &fs);
        if (FAILED(hr)) return hr;
        intermediate |= hr == VFW_S_STATE_INTERMEDIATE;
      }
    }
    if (!intermediate) return S_OK;
    if (limited && plat::clock::Now() >= deadline) return VFW_S_STATE_INTERMEDIATE;
    plat::clock::Sleep(plat::clock::kUnitsPerMs);
  }
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (!pfs) return E_POINTER;
  {
    CAutoLock lock(&m_lock);
    *pfs = m_state;
  }
  return WaitState(msTimeout);
}

// The DWORD is reinterpreted as signed, so INFINITE (0xFFFFFFFF) becomes -1, which WaitState takes
// as no limit. The state is reported even when the wait times out or fails.
STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (!State) return E_POINTER;
  OAFilterState s = State_Stopped;
  HRESULT hr = GetState(static_cast<LONG>(dwMilliSecsTimeout), &s);
  *State = static_cast<FILTER_STATE>(s);
  return hr;
}

// ---- Events ----------------------------------------------------------------------------------

void CFilterGraph::Queue(LONG code, LONG_PTR p1, LONG_PTR p2) {
  // The window settings are copied under the lock and used after it, so a concurrent
  // SetNotifyWindow cannot mix the old window with the new message.
  OAHWND window = 0;
  LONG message = 0;
  LONG_PTR data = 0;
  {
    std::lock_guard<std::mutex> g(m_eventMutex);
    m_events.push_back(Event{code, p1, p2});
    // All waiters are woken because GetEvent and WaitForCompletion share this condition with
    // different predicates; waking only one might reach the thread that has no use for the event.
    m_eventCv.notify_all();
    if (m_notifyWindow && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY)) {
      window = m_notifyWindow;
      message = m_notifyMessage;
      data = m_notifyData;
    }
  }
  // Posted outside the lock: the window's thread may be waiting for it.
  if (window) PostMessage(reinterpret_cast<HWND>(window), static_cast<UINT>(message), 0, data);
}

// Filters report here, possibly from their streaming threads, so only the event lock is taken.
// Taking m_lock could deadlock with a state change that holds it while waiting for such a thread.
STDMETHODIMP CFilterGraph::Notify(LONG code, LONG_PTR p1, LONG_PTR p2) {
  {
    std::lock_guard<std::mutex> g(m_eventMutex);
    bool byDefault = m_noDefault.count(code) == 0;
    if (code == EC_COMPLETE && byDefault) {
      // One EC_COMPLETE for the application once every renderer of the run reported its end.
      if (!m_running || m_completeSent) return S_OK;
      // A set keyed by the renderer makes repeated reports from one renderer count once. With two
      // renderers, the first report leaves size 1 < 2 and is swallowed; the second reaches 2 and
      // lets a single EC_COMPLETE through, with S_OK and 0 as its parameters.
      m_completed.insert(p2);
      if (static_cast<int>(m_completed.size()) < m_renderers) return S_OK;
      m_completeSent = true;
      p1 = S_OK;
      p2 = 0;
    } else if ((code == EC_REPAINT || code == EC_ACTIVATE || code == EC_DISPLAY_CHANGED ||
                code == EC_NEED_RESTART) && byDefault) {
      // Under default handling these codes do not reach the application. After
      // CancelDefaultHandling they are queued like any other, and so is each renderer's own
      // EC_COMPLETE.
      return S_OK;
    }
    // The device's filter stays alive until the application frees the event.
    if (code == EC_DEVICE_LOST && p1) reinterpret_cast<IUnknown*>(p1)->AddRef();
  }
  // Called after the block has released m_eventMutex, since Queue locks it again and a std::mutex
  // is not recursive.
  Queue(code, p1, p2);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT*) { return E_NOTIMPL; }

// Takes the oldest event. A negative timeout waits without limit and 0 only polls; on timeout the
// result is E_ABORT with the outputs zeroed. A reference carried by the event passes to the
// caller, who gives it back through FreeEventParams.
STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                    LONG msTimeout) {
  if (!lEventCode || !lParam1 || !lParam2) return E_POINTER;
  *lEventCode = 0;
  *lParam1 = *lParam2 = 0;
  std::unique_lock<std::mutex> lk(m_eventMutex);
  const LONGLONG units = msTimeout < 0 ? plat::clock::kNoLimit
                                       : LONGLONG{msTimeout} * plat::clock::kUnitsPerMs;
  if (!plat::clock::WaitFor(m_eventCv, lk, units, [this] { return !m_events.empty(); }))
    return E_ABORT;
  Event ev = m_events.front();
  m_events.pop_front();
  *lEventCode = ev.code;
  *lParam1 = ev.p1;
  *lParam2 = ev.p2;
  return S_OK;
}

// Waits for an event that ends playback and removes just that one, leaving all others queued in
// their order for GetEvent. If an ending event is already queued it returns at once.
STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (!pEvCode) return E_POINTER;
  *pEvCode = 0;
  std::unique_lock<std::mutex> lk(m_eventMutex);
  if (!m_running) return VFW_E_WRONG_STATE;
  auto ending = [this] {
    for (auto& e : m_events)
      if (e.code == EC_COMPLETE || e.code == EC_ERRORABORT || e.code == EC_USERABORT) return true;
    return false;
  };
  const LONGLONG units = msTimeout < 0 ? plat::clock::kNoLimit
                                       : LONGLONG{msTimeout} * plat::clock::kUnitsPerMs;
  if (!plat::clock::WaitFor(m_eventCv, lk, units, ending)) return E_ABORT;
  // WaitFor returns with the lock held again, so the event that satisfied `ending` is still in the
  // queue.
  for (auto it = m_events.begin(); it != m_events.end(); ++it) {
    if (it->code == EC_COMPLETE || it->code == EC_ERRORABORT || it->code == EC_USERABORT) {
      *pEvCode = it->code;
      m_events.erase(it);
      break;
    }
  }
  return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> g(m_eventMutex);
  m_noDefault.insert(lEvCode);
  return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  std::lock_guard<std::mutex> g(m_eventMutex);
  return m_noDefault.erase(lEvCode) ? S_OK : S_FALSE;
}

// Balances the AddRef made in Notify. The other codes queued here carry no reference taken by the
// graph, so there is nothing to free for them.
STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR) {
  if (lEvCode == EC_DEVICE_LOST && lParam1) reinterpret_cast<IUnknown*>(lParam1)->Release();
  return S_OK;
}

// A null window ends the announcements. One message stands for all events already queued, so the
// receiver should call GetEvent until the queue is empty.
STDMETHODIMP CFilterGraph::SetNotifyWindow(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) {
  bool pending = false;
  {
    std::lock_guard<std::mutex> g(m_eventMutex);
    m_notifyWindow = hwnd;
    m_notifyMessage = lMsg;
    m_notifyData = lInstanceData;
    pending = hwnd && !m_events.empty() && !(m_notifyFlags & AM_MEDIAEVENT_NONOTIFY);
  }
  // Events queued before the window was named are announced too.
  if (pending) PostMessage(reinterpret_cast<HWND>(hwnd), static_cast<UINT>(lMsg), 0, lInstanceData);
  return S_OK;
}

// AM_MEDIAEVENT_NONOTIFY silences only the window message; events are still queued and GetEvent
// still returns them.
STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG flags) {
  if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_eventMutex);
  m_notifyFlags = flags;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* flags) {
  if (!flags) return E_POINTER;
  std::lock_guard<std::mutex> g(m_eventMutex);
  *flags = m_notifyFlags;
  return S_OK;
}

// ---- Seeking ---------------------------------------------------------------------------------

std::vector<ComPtr<IMediaSeeking>> CFilterGraph::SeekingRenderers() {
  std::vector<ComPtr<IMediaSeeking>> r;
  // SetTimeFormat calls this with m_lock already held, so the lock has to be recursive. The
  // returned references keep the interfaces alive after it is released.
  CAutoLock lock(&m_lock);
  for (auto& e : m_filters) {
    if (!IsRenderer(e.filter.Get())) continue;
    // A renderer left unconnected in the graph has no stream to seek.
    bool connected = false;
    for (auto& pin : PinsOf(e.filter.Get())) connected |= static_cast<bool>(PeerOf(pin.Get()));
    if (!connected) continue;
    ComPtr<IMediaSeeking> s = QueryAs<IMediaSeeking>(e.filter.Get(), IID_IMediaSeeking);
    if (s) r.push_back(s);
  }
  return r;
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  auto rs = SeekingRenderers();
  // Without seeking renderers the graph still knows its stream time.
  DWORD all = rs.empty() ? DWORD{AM_SEEKING_CanGetCurrentPos} : ~DWORD{0};
  // Only what every renderer can do is offered: 0x7 and 0x5 give 0x5. One that fails to answer
  // counts as 0 and so clears the whole result.
  for (auto& s : rs) {
    DWORD c = 0;
    if (FAILED(s->GetCapabilities(&c))) c = 0;
    all &= c;
  }
  *caps = all;
  return S_OK;
}

// Reduces the request to what is available: S_OK if all of it is, S_FALSE if part, E_FAIL if none.
// Asking for 0x3 when only 0x1 is available returns 0x1 and S_FALSE; asking for nothing succeeds.
STDMETHODIMP CFilterGraph::CheckCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  DWORD have = 0;
  GetCapabilities(&have);
  DWORD want = *caps;
  *caps = want & have;
  if (*caps == want) return S_OK;
  return *caps ? S_FALSE : E_FAIL;
}

STDMETHODIMP CFilterGraph::IsFormatSupported(const GUID* format) {
  if (!format) return E_POINTER;
  if (*format == TIME_FORMAT_MEDIA_TIME) return S_OK;
  for (auto& s : SeekingRenderers())
    if (s->IsFormatSupported(format) == S_OK) return S_OK;
  return S_FALSE;
}

STDMETHODIMP CFilterGraph::QueryPreferredFormat(GUID* format) {
  if (!format) return E_POINTER;
  *format = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetTimeFormat(GUID* format) {
  if (!format) return E_POINTER;
  CAutoLock lock(&m_lock);
  *format = m_timeFormat;
  return S_OK;
}

STDMETHODIMP CFilterGraph::IsUsingTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  CAutoLock lock(&m_lock);
  return *format == m_timeFormat ? S_OK : S_FALSE;
}

// Changing the format is refused unless the graph is stopped. A format other than media time needs
// seeking renderers that all accept it, while media time is accepted even when there are none.
STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* format) {
  if (!format) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
  if (*format != TIME_FORMAT_MEDIA_TIME) {
    auto rs = SeekingRenderers();
    if (rs.empty()) return E_INVALIDARG;
    for (auto& s : rs) {
      HRESULT hr = s->SetTimeFormat(format);
      if (FAILED(hr)) return hr;
    }
  } else {
    for (auto& s : SeekingRenderers()) s->SetTimeFormat(format);
  }
  m_timeFormat = *format;
  return S_OK;
}

// The longest stream decides: 58 s of video and 60 s of audio give 60 s. Renderers that cannot
// tell are passed over, and only if none can does the call fail.
STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  auto rs = SeekingRenderers();
  if (rs.empty()) return E_NOTIMPL;
  HRESULT result = E_NOTIMPL;
  *duration = 0;
  for (auto& s : rs) {
    LONGLONG d = 0;
    if (SUCCEEDED(s->GetDuration(&d))) {
      if (FAILED(result) || d > *duration) *duration = d;
      result = S_OK;
    }
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  // The first renderer that answers wins; the graph's own stream time is used only when none does.
  for (auto& s : SeekingRenderers())
    if (SUCCEEDED(s->GetCurrentPosition(current))) return S_OK;
  CAutoLock lock(&m_lock);
  *current = 0;
  if (m_state == State_Paused) {
    *current = m_pausedAt;
  } else if (m_state == State_Running && m_clock) {
    REFERENCE_TIME now = 0;
    m_clock->GetTime(&now);
    *current = now > m_tStart ? now - m_tStart : 0;
  }
  return S_OK;
}

namespace {
// Asks the renderers in turn and stops at the first success. An empty list gives E_NOTIMPL; if all
// fail, the last failure is returned.
template <class F>
HRESULT First(const std::vector<ComPtr<IMediaSeeking>>& rs, F f) {
  HRESULT hr = E_NOTIMPL;
  for (auto& s : rs) {
    hr = f(s.Get());
    if (SUCCEEDED(hr)) return hr;
  }
  return hr;
}
}  // namespace

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  return First(SeekingRenderers(), [&](IMediaSeeking* s) { return s->GetStopPosition(stop); });
}

STDMETHODIMP CFilterGraph::ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat,
                                             LONGLONG source, const GUID* sourceFormat) {
  if (!target) return E_POINTER;
  GUID current;
  GetTimeFormat(&current);
  // A null format stands for the graph's current one. Equal formats are answered without a
  // renderer, so this works in a graph that cannot seek.
  GUID tf = targetFormat ? *targetFormat : current;
  GUID sf = sourceFormat ? *sourceFormat : current;
  if (tf == sf) {
    *target = source;
    return S_OK;
  }
  return First(SeekingRenderers(), [&](IMediaSeeking* s) {
    return s->ConvertTimeFormat(target, &tf, source, &sf);
  });
}

STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                        DWORD stopFlags) {
  auto rs = SeekingRenderers();
  if (rs.empty()) return E_NOTIMPL;
  CAutoLock lock(&m_lock);
  // A call that changes only the stop position does not count as a seek and leaves the running
  // state alone.
  const bool seek = current && (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  const FILTER_STATE was = m_state;
  // The streams restart at the new position: paused, they show it; running, they play on from it.
  if (seek && was == State_Running) PauseLocked();
  HRESULT result = S_OK;
  for (auto& s : rs) {
    HRESULT hr = s->SetPositions(current, currentFlags, stop, stopFlags);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  // Samples after a seek start again at stream time 0.
  if (seek && was != State_Stopped) m_pausedAt = 0;
  if (seek && was == State_Running) {
    // Running again also resets the completion count, so the stream played from the new position
    // can send its own EC_COMPLETE.
    HRESULT hr = RunLocked(0, true);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetPositions(LONGLONG* current, LONGLONG* stop) {
  return First(SeekingRenderers(), [&](IMediaSeeking* s) { return s->GetPositions(current, stop); });
}

STDMETHODIMP CFilterGraph::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  return First(SeekingRenderers(), [&](IMediaSeeking* s) { return s->GetAvailable(earliest, latest); });
}

// Rate 0 is refused. Without seeking renderers normal speed is the one rate accepted, as it
// changes nothing.
STDMETHODIMP CFilterGraph::SetRate(double rate) {
  if (rate == 0.0) return E_INVALIDARG;
  auto rs = SeekingRenderers();
  if (rs.empty()) return rate == 1.0 ? S_OK : E_NOTIMPL;
  for (auto& s : rs) {
    HRESULT hr = s->SetRate(rate);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  First(SeekingRenderers(), [&](IMediaSeeking* s) { return s->GetRate(rate); });
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetPreroll(LONGLONG* preroll) {
  if (!preroll) return E_POINTER;
  *preroll = 0;
  First(SeekingRenderers(), [&](IMediaSeeking* s) { return s->GetPreroll(preroll); });
  return S_OK;
}

// ---- Video window ----------------------------------------------------------------------------

ComPtr<IVideoWindow> CFilterGraph::VideoWindowFilter() {
  // The lock covers the search only. The returned reference keeps the filter alive while the
  // window call runs, so a call that waits for the window's thread does not hold the graph's lock.
  CAutoLock lock(&m_lock);
  for (auto& e : m_filters) {
    ComPtr<IVideoWindow> w = QueryAs<IVideoWindow>(e.filter.Get(), IID_IVideoWindow);
    if (w) return w;
  }
  return {};
}

// Defines one forwarding method for each entry of the included list. `params` and `args` bring
// their own parentheses. The filter is looked up on each call, so the methods follow changes to
// the graph and return E_NOINTERFACE while no filter offers a video window.
#define PLAT_VW_METHOD(name, params, args)                 \
  STDMETHODIMP CFilterGraph::name params {                 \
    ComPtr<IVideoWindow> w = VideoWindowFilter();          \
    return w ? w->name args : E_NOINTERFACE;               \
  }
#include "platform/dshow/vidwin_methods.inc"
#undef PLAT_VW_METHOD

}  // namespace plat::dshow
