// The filter graph manager (CLSID_FilterGraph): one object behind IGraphBuilder, IMediaControl,
// IMediaEventEx, IMediaEventSink, IMediaFilter, IMediaSeeking, IMediaPosition, IVideoWindow and
// IPersistStream.
#pragma once
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/combase.h"
#include "platform/dshow/control.h"
#include "platform/dshow/ctlutil.h"
#include "platform/dshow/pinutil.h"

namespace plat::dshow {

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public IMediaFilter,
                           public IMediaSeeking,
                           public CMediaPositionOnSeeking,
                           public IVideoWindow,
                           public IPersistStream {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  CFilterGraph(LPUNKNOWN outer, HRESULT* phr);
  ~CFilterGraph() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IFilterGraph
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) override;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) override;
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(Reconnect)(IPin* ppin) override;
  STDMETHOD(Disconnect)(IPin* ppin) override;
  STDMETHOD(SetDefaultSyncSource)() override;
  // IGraphBuilder
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHOD(Render)(IPin* ppinOut) override;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                             IBaseFilter** ppFilter) override;
  STDMETHOD(SetLogFile)(DWORD_PTR) override { return S_OK; }
  STDMETHOD(Abort)() override;
  STDMETHOD(ShouldOperationContinue)() override;

  // IMediaControl
  STDMETHOD(Run)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Stop)() override;
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHOD(RenderFile)(BSTR strFilename) override;
  STDMETHOD(AddSourceFilter)(BSTR strFilename, IUnknown** ppUnk) override;
  STDMETHOD(get_FilterCollection)(IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(get_RegFilterCollection)(IUnknown**) override { return E_NOTIMPL; }
  STDMETHOD(StopWhenReady)() override;

  // IMediaEvent(Ex)
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) override;
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) override;
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) override;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) override;
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  STDMETHOD(SetNotifyWindow)(OAHWND hwnd, LONG lMsg, LONG_PTR lInstanceData) override;
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) override;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) override;
  // IMediaEventSink
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaFilter (IPersist's GetClassID is shared with IPersistStream)
  STDMETHOD(GetClassID)(CLSID* pClsID) override;
  STDMETHOD(Run)(REFERENCE_TIME tStart) override;
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) override;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) override;

  // IMediaSeeking: passed to the renderers that offer it (IMediaPosition is its form in seconds).
  // A new current position while the graph runs pauses it, seeks and runs it again from there.
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) override;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) override;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) override;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) override;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) override;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) override;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags) override;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHOD(SetRate)(double dRate) override;
  STDMETHOD(GetRate)(double* pdRate) override;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) override;

  // IVideoWindow: passed to the first filter that offers it.
#define PLAT_VW_METHOD(name, params, args) STDMETHOD(name) params override;
#include "platform/dshow/vidwin_methods.inc"
#undef PLAT_VW_METHOD

  // IPersistStream
  STDMETHOD(IsDirty)() override;
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // For the enumerator.
  LONG Version();
  // The filter at `index` with a reference, or null past the end.
  ComPtr<IBaseFilter> FilterAt(std::size_t index);

 protected:
  IMediaSeeking* PositionSeeking() override { return this; }

 private:
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR p1, p2;
  };

  int FindEntry(IBaseFilter* f);
  bool InGraph(IPin* pin);
  std::u16string UniqueName(LPCWSTR requested, bool* duplicate);
  // Filters downstream first, so that renderers change state before their sources.
  std::vector<ComPtr<IBaseFilter>> StateOrder();
  HRESULT PauseLocked();
  HRESULT StopLocked();
  HRESULT ChooseClockLocked();
  HRESULT ApplyClockLocked(IReferenceClock* clock);
  static bool IsRenderer(IBaseFilter* f);
  int CountRenderers();
  HRESULT RunLocked(REFERENCE_TIME tStart, bool fromClock);
  HRESULT WaitState(LONG msTimeout);
  std::vector<ComPtr<IMediaSeeking>> SeekingRenderers();
  ComPtr<IVideoWindow> VideoWindowFilter();

  // Intelligent connect.
  HRESULT ConnectVia(IPin* out, IPin* in, int depth);
  HRESULT RenderPin(IPin* out, int depth);
  static std::vector<ComPtr<IBaseFilter>> UpstreamOf(IBaseFilter* f);
  HRESULT RenderOutputsOf(IBaseFilter* f, int depth, bool* any);
  struct Candidate {
    CLSID clsid;
    std::u16string name;
  };
  // Registered filters (above do-not-use merit) that take one of the pin's types, best first.
  std::vector<Candidate> CandidateFilters(IPin* out, bool needOutputs);
  ComPtr<IBaseFilter> AddRegisteredFilter(const CLSID& clsid, const std::u16string& name);

  void Queue(LONG code, LONG_PTR p1, LONG_PTR p2);

  CCritSec m_lock;  // the filter list, connections and state
  std::vector<Entry> m_filters;
  LONG m_version = 0;
  bool m_dirty = false;
  std::atomic<bool> m_abort{false};
  FILTER_STATE m_state = State_Stopped;
  ComPtr<IReferenceClock> m_clock;
  bool m_clockChosen = false;  // an explicit SetSyncSource (null included) or a default one
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_pausedAt = 0;  // stream time when the run was paused
  GUID m_timeFormat = TIME_FORMAT_MEDIA_TIME;

  // Events have a lock of their own: filters queue them from streaming threads, which must
  // never wait for a state change in progress.
  std::mutex m_eventMutex;
  std::condition_variable m_eventCv;
  std::deque<Event> m_events;
  std::set<LONG> m_noDefault;
  OAHWND m_notifyWindow = 0;
  LONG m_notifyMessage = 0;
  LONG_PTR m_notifyData = 0;
  LONG m_notifyFlags = 0;
  int m_renderers = 0;        // renderers counted at Run
  std::set<LONG_PTR> m_completed;  // renderers that reported EC_COMPLETE since
  bool m_running = false;
  bool m_completeSent = false;
};

}  // namespace plat::dshow
