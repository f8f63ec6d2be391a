// The filter graph manager: the filter list, names, connections and intelligent connect.
#include "platform/dshow/fgraph.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/com/objbase.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/plainobj.h"

namespace plat::dshow {
namespace {

// Keeps an ordered filter list under m_lock and builds chains of connected pins by trial. Connect
// tries the two pins directly, then ConnectVia inserts filters from CandidateFilters between them;
// Render and RenderFile use RenderPin and RenderOutputsOf, which call each other to extend a chain
// downstream. A failed trial is undone before the next one. Public methods call one another with
// m_lock held, so that lock must be re-entrant. Changes to the list raise m_version, which
// enumerators compare with their own copy. The limit below bounds both searches: they start at
// depth 1, and depth 6 is refused.
constexpr int kMaxConnectDepth = 5;

// Walks the graph's list by index rather than holding a copy of it. The position means something
// only while m_version equals the graph's, so Next and Skip refuse to run after a filter is added
// or removed, until Reset takes the new version.
class CEnumFilters final : public TPlainObject<IEnumFilters, IID_IEnumFilters> {
 public:
  CEnumFilters(CFilterGraph* graph, std::size_t pos, LONG version)
      : m_graph(graph), m_pos(pos), m_version(version) {
    // The enumerator may outlive the caller's own reference to the graph, so it holds one until
    // its destructor.
    m_graph->AddRef();
  }
  ~CEnumFilters() override { m_graph->Release(); }
  STDMETHODIMP Next(ULONG c, IBaseFilter** pp, ULONG* fetched) override {
    if (!pp) return E_POINTER;
    // Without `fetched` a caller asking for several filters could not tell how many slots were
    // filled.
    if (c > 1 && !fetched) return E_INVALIDARG;
    if (fetched) *fetched = 0;
    // The graph's list changed since Reset: the caller starts again.
    if (m_version != m_graph->Version()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG got = 0;
    while (got < c) {
      // FilterAt returns an empty pointer past the end, which ends the loop. Asking for 3 with 2
      // left fills two slots, sets `fetched` to 2 and returns S_FALSE.
      ComPtr<IBaseFilter> f = m_graph->FilterAt(m_pos);
      if (!f) break;
      ++m_pos;
      // Detach hands the reference to the caller, who must release each filter.
      pp[got++] = f.Detach();
    }
    if (fetched) *fetched = got;
    return got == c ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG c) override {
    if (m_version != m_graph->Version()) return VFW_E_ENUM_OUT_OF_SYNC;
    while (c-- > 0) {
      // Running off the end leaves the position there, so a following Next returns nothing.
      if (!m_graph->FilterAt(m_pos)) return S_FALSE;
      ++m_pos;
    }
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    m_version = m_graph->Version();
    return S_OK;
  }
  // The clone takes this enumerator's position and version, not the graph's current version, so a
  // clone of an out-of-sync enumerator is out of sync too.
  STDMETHODIMP Clone(IEnumFilters** pp) override {
    if (!pp) return E_POINTER;
    *pp = new (std::nothrow) CEnumFilters(m_graph, m_pos, m_version);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }

 private:
  CFilterGraph* m_graph;
  std::size_t m_pos;
  LONG m_version;
};

// The major and minor types an output pin offers, for the filter mapper.
std::vector<GUID> OfferedTypes(IPin* out) {
  // A flat list, major type then subtype: two media types give four GUIDs, which CandidateFilters
  // passes on as two pairs.
  std::vector<GUID> pairs;
  ComPtr<IEnumMediaTypes> e;
  if (SUCCEEDED(out->EnumMediaTypes(e.Put())) && e) {
    // The bound keeps a pin whose enumerator never ends from hanging the search.
    for (int i = 0; i < 64; ++i) {
      AM_MEDIA_TYPE* t = nullptr;
      ULONG got = 0;
      if (e->Next(1, &t, &got) != S_OK || got != 1) break;
      pairs.push_back(t->majortype);
      pairs.push_back(t->subtype);
      // The enumerator allocates each media type for its caller, so it is freed here once its
      // GUIDs are copied.
      DeleteMediaType(t);
    }
  }
  return pairs;
}

}  // namespace

CUnknown* CFilterGraph::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* g = new (std::nothrow) CFilterGraph(outer, phr);
  if (!g) *phr = E_OUTOFMEMORY;
  return g;
}

CFilterGraph::CFilterGraph(LPUNKNOWN outer, HRESULT* phr) : CUnknown("CFilterGraph", outer, phr) {}

CFilterGraph::~CFilterGraph() {
  StopLocked();
  // Disconnect everything first, so that no filter keeps another alive through a pin.
  for (auto& e : m_filters) {
    for (auto& pin : PinsOf(e.filter.Get())) pin->Disconnect();
  }
  for (auto& e : m_filters) {
    // Filters may outlive the graph through outside references, so each is told to drop the clock
    // and the graph before the list lets go of it.
    e.filter->SetSyncSource(nullptr);
    e.filter->JoinFilterGraph(nullptr, nullptr);
  }
  m_filters.clear();
  m_clock.Reset();
  // An undelivered EC_DEVICE_LOST event carries an object reference in p1, which has to be
  // released here as nobody will fetch the event any more.
  std::lock_guard<std::mutex> g(m_eventMutex);
  for (auto& ev : m_events) {
    if (ev.code == EC_DEVICE_LOST && ev.p1) reinterpret_cast<IUnknown*>(ev.p1)->Release();
  }
}

STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Each interface has its own base subobject, so the cast picks the right one; a bare `this`
  // could hand out the wrong method table.
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
  if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  if (riid == IID_IVideoWindow) return GetInterface(static_cast<IVideoWindow*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  // IPersist is reached through IPersistStream, which derives from it.
  if (riid == IID_IPersist)
    return GetInterface(static_cast<IPersist*>(static_cast<IPersistStream*>(this)), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

LONG CFilterGraph::Version() {
  CAutoLock lock(&m_lock);
  return m_version;
}

ComPtr<IBaseFilter> CFilterGraph::FilterAt(std::size_t index) {
  CAutoLock lock(&m_lock);
  if (index >= m_filters.size()) return {};
  // The copy carries its own reference, so the filter stays alive for the caller after the lock is
  // gone, even if it is removed meanwhile.
  return m_filters[index].filter;
}

// Takes no lock itself: callers hold m_lock, and the index is good only until the list next
// changes.
int CFilterGraph::FindEntry(IBaseFilter* f) {
  for (std::size_t i = 0; i < m_filters.size(); ++i)
    if (SameObject(m_filters[i].filter.Get(), f)) return static_cast<int>(i);
  return -1;
}

bool CFilterGraph::InGraph(IPin* pin) {
  ComPtr<IBaseFilter> f = FilterOf(pin);
  return f && FindEntry(f.Get()) >= 0;
}

// Returns a name no entry has, or an empty string if none is found; `duplicate` tells whether the
// requested name was taken. With "Foo" and "Foo 0001" in the graph, a request for "Foo" gives "Foo
// 0002". A null or empty request starts from "Filter".
std::u16string CFilterGraph::UniqueName(LPCWSTR requested, bool* duplicate) {
  std::u16string base = requested && *requested ? std::u16string(requested) : std::u16string(u"Filter");
  // One place is left for the terminating null of a fixed-size name buffer.
  if (base.size() > MAX_FILTER_NAME - 1) base.resize(MAX_FILTER_NAME - 1);
  auto taken = [this](const std::u16string& n) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == n; });
  };
  *duplicate = false;
  if (!taken(base)) return base;
  *duplicate = true;
  // Another filter has the name: append " 0001", " 0002" ..., shortening the name to fit.
  for (int n = 1; n < 10000; ++n) {
    char suffix[8];
    std::snprintf(suffix, sizeof(suffix), " %04d", n);
    // The suffix is a space and four digits, five characters, because n stays below 10000.
    std::u16string s(suffix, suffix + 5);
    // The base is cut so that base and suffix together stay within the same limit. The result is
    // tested again, since shortening can itself produce a name already in use.
    std::u16string cand = base.substr(0, std::min<std::size_t>(base.size(), MAX_FILTER_NAME - 1 - s.size())) + s;
    if (!taken(cand)) return cand;
  }
  return {};
}

// The filter joins first and is listed only if it accepts, so a refusal leaves the list and
// version untouched. A changed name is still a success, VFW_S_DUPLICATE_NAME, so callers must test
// with SUCCEEDED and not compare with S_OK.
STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (FindEntry(pFilter) >= 0) return VFW_E_DUPLICATE_NAME;
  bool dup = false;
  std::u16string name = UniqueName(pName, &dup);
  // An empty name means that every numbered variant was taken.
  if (name.empty()) return VFW_E_DUPLICATE_NAME;
  HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
  if (FAILED(hr)) return hr;
  m_filters.push_back(Entry{ComPtr<IBaseFilter>::Share(pFilter), name});
  ++m_version;
  m_dirty = true;
  // A clock already chosen for the graph is passed on, so that a late filter shares it with the
  // others.
  if (m_clock) pFilter->SetSyncSource(m_clock.Get());
  return dup ? VFW_S_DUPLICATE_NAME : S_OK;
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (!pFilter) return E_POINTER;
  CAutoLock lock(&m_lock);
  int i = FindEntry(pFilter);
  if (i < 0) return VFW_E_NOT_FOUND;
  // A filter of a paused or running graph has streams flowing through its neighbours: their pins
  // cannot be disconnected until the graph stops.
  if (m_state != State_Stopped) return VFW_E_NOT_STOPPED;
  // This reference keeps the filter alive through the calls below and past the erase, which drops
  // the list's own.
  ComPtr<IBaseFilter> f = m_filters[static_cast<std::size_t>(i)].filter;
  FILTER_STATE fs = State_Stopped;
  // The filter may have been started on its own although the graph is stopped. The zero timeout
  // asks for the state without waiting for a transition.
  if (SUCCEEDED(f->GetState(0, &fs)) && fs != State_Stopped) f->Stop();
  // Both ends of every connection of the filter go; one that refuses keeps the filter in the graph.
  for (auto& pin : PinsOf(f.Get())) {
    ComPtr<IPin> peer = PeerOf(pin.Get());
    if (!peer) continue;
    // Each pin holds its own side of a connection, so both ends need a Disconnect.
    HRESULT hr = peer->Disconnect();
    if (SUCCEEDED(hr)) hr = pin->Disconnect();
    if (FAILED(hr)) return hr;
  }
  // A clock that the filter provides leaves with it; the next pause picks another.
  if (m_clock && SameObject(m_clock.Get(), f.Get())) {
    m_clock.Reset();
    m_clockChosen = false;
    // The filter is still in the list here, and every filter must let go of the clock before its
    // provider leaves.
    for (auto& e : m_filters) e.filter->SetSyncSource(nullptr);
  }
  f->SetSyncSource(nullptr);
  // Null arguments tell the filter that it no longer belongs to a graph.
  f->JoinFilterGraph(nullptr, nullptr);
  m_filters.erase(m_filters.begin() + i);
  ++m_version;
  m_dirty = true;
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (!ppEnum) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumFilters(this, 0, Version());
  return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// The match is exact and case-sensitive, against the name the graph stored, which may carry a
// number added by UniqueName. The caller receives its own reference.
STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (!ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  if (!pName) return E_POINTER;
  CAutoLock lock(&m_lock);
  for (auto& e : m_filters) {
    if (e.name == pName) {
      *ppFilter = ComPtr<IBaseFilter>(e.filter).Detach();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

// Makes exactly this connection, with no filter inserted. Connect relies on the codes returned
// here to decide whether a search makes sense.
STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!InGraph(ppinOut) || !InGraph(ppinIn)) return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT || DirectionOf(ppinIn) != PINDIR_INPUT)
    return VFW_E_INVALID_DIRECTION;
  HRESULT hr = ppinOut->Connect(ppinIn, pmt);
  if (SUCCEEDED(hr)) m_dirty = true;
  return hr;
}

// Accepts either end: given an input pin, `out` becomes its peer and `in` the pin itself.
STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_lock);
  ComPtr<IPin> peer = PeerOf(ppin);
  if (!peer) return VFW_E_NOT_CONNECTED;
  IPin* out = DirectionOf(ppin) == PINDIR_OUTPUT ? ppin : peer.Get();
  IPin* in = out == ppin ? peer.Get() : ppin;
  HRESULT hr = out->Disconnect();
  if (FAILED(hr)) return hr;
  // The peer is freed only after the output has agreed to disconnect.
  in->Disconnect();
  // The null type leaves the pins to negotiate again, so the new media type may differ from the
  // old one.
  return out->Connect(in, nullptr);
}

// Breaks only this pin's side; the peer needs a call of its own. A pin that was not connected
// answers S_FALSE, which does not mark the graph as changed.
STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (!ppin) return E_POINTER;
  CAutoLock lock(&m_lock);
  HRESULT hr = ppin->Disconnect();
  if (hr == S_OK) m_dirty = true;
  return hr;
}

// ---- Intelligent connect ---------------------------------------------------------------------

std::vector<CFilterGraph::Candidate> CFilterGraph::CandidateFilters(IPin* out, bool needOutputs) {
  std::vector<Candidate> result;
  std::vector<GUID> types = OfferedTypes(out);
  ComPtr<IFilterMapper2> mapper;
  ComPtr<IEnumMoniker> e;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                 mapper.PutVoid()))) {
    // MERIT_DO_NOT_USE + 1 leaves out filters registered as not for automatic use. The count is in
    // pairs, hence the size halved.
    HRESULT hr = mapper->EnumMatchingFilters(
        e.Put(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, static_cast<DWORD>(types.size() / 2),
        types.empty() ? nullptr : types.data(), nullptr, nullptr, FALSE, needOutputs ? TRUE : FALSE, 0,
        nullptr, nullptr, nullptr);
    if (FAILED(hr)) e.Reset();
  }
  for (;;) {
    if (!e) break;
    IMoniker* m = nullptr;
    ULONG got = 0;
    if (e->Next(1, &m, &got) != S_OK || got != 1) break;
    // Takes over the reference from Next, so that every `continue` below releases it.
    ComPtr<IMoniker> mon(m);
    ComPtr<IPropertyBag> bag;
    if (FAILED(mon->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()))) continue;
    VARIANT v;
    VariantInit(&v);
    Candidate c{};
    bool ok = false;
    if (SUCCEEDED(bag->Read(u"CLSID", &v, nullptr)) && v.vt == VT_BSTR)
      ok = SUCCEEDED(CLSIDFromString(v.bstrVal, &c.clsid));
    // `v` is used for both reads, so the first string is freed before the second one is read.
    VariantClear(&v);
    VariantInit(&v);
    if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal)
      c.name = v.bstrVal;
    VariantClear(&v);
    // A class id that parses is required; a missing name is not, as AddRegisteredFilter falls back
    // to the class id.
    if (ok) result.push_back(c);
  }
  // The platform's own filters that the mapper's registrations do not already name.
  for (const PlatformFilter& p : PlatformFiltersFor(types, needOutputs)) {
    bool listed = false;
    for (const auto& c : result) listed |= c.clsid == *p.clsid;
    if (!listed) result.push_back(Candidate{*p.clsid, p.name});
  }
  return result;
}

// Returns a filter that is already in the graph, so a caller that cannot use it must call
// RemoveFilter. An empty result means that nothing was added.
ComPtr<IBaseFilter> CFilterGraph::AddRegisteredFilter(const CLSID& clsid, const std::u16string& name) {
  ComPtr<IBaseFilter> f;
  if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid())))
    return {};
  // The graph names the filter after its registration.
  std::u16string fname = name.empty() ? plat::FormatGuidW(clsid) : name;
  if (FAILED(AddFilter(f.Get(), fname.c_str()))) return {};
  return f;
}

// Searches depth first for filters that lead from `out` to `in`. If M1 accepts `out` but cannot
// reach `in`, the call at depth 2 looks for an M2 behind it, giving out, M1, M2, in. On failure
// the filters it tried are taken out again.
HRESULT CFilterGraph::ConnectVia(IPin* out, IPin* in, int depth) {
  if (depth > kMaxConnectDepth || m_abort) return VFW_E_CANNOT_CONNECT;
  ComPtr<IBaseFilter> upstream = FilterOf(out);
  ComPtr<IBaseFilter> downstream = FilterOf(in);
  for (const Candidate& c : CandidateFilters(out, true)) {
    CLSID up{}, down{};
    if (upstream) upstream->GetClassID(&up);
    if (downstream) downstream->GetClassID(&down);
    // A second instance of either neighbour's class is not tried.
    if (c.clsid == up || c.clsid == down) continue;
    ComPtr<IBaseFilter> mid = AddRegisteredFilter(c.clsid, c.name);
    if (!mid) continue;
    bool done = false;
    for (auto& pin : PinsOf(mid.Get())) {
      if (DirectionOf(pin.Get()) != PINDIR_INPUT || PeerOf(pin.Get())) continue;
      if (FAILED(out->Connect(pin.Get(), nullptr))) continue;
      // The filter's outputs may appear only now that its input is connected.
      for (auto& o : PinsOf(mid.Get())) {
        if (DirectionOf(o.Get()) != PINDIR_OUTPUT || PeerOf(o.Get())) continue;
        // A direct connection is tried before another level of search, which keeps the chain
        // short.
        if (SUCCEEDED(o->Connect(in, nullptr)) || SUCCEEDED(ConnectVia(o.Get(), in, depth + 1))) {
          done = true;
          break;
        }
      }
      if (done) break;
      // Both ends are freed so that `out` can be offered to the next input pin.
      out->Disconnect();
      pin->Disconnect();
    }
    if (done) return S_OK;
    RemoveFilter(mid.Get());
  }
  return VFW_E_CANNOT_CONNECT;
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (!ppinOut || !ppinIn) return E_POINTER;
  CAutoLock lock(&m_lock);
  // Forgets an Abort that was meant for an earlier operation.
  m_abort = false;
  HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
  // Inserting filters cannot cure these results, so they go back to the caller at once.
  if (SUCCEEDED(hr) || hr == VFW_E_NOT_IN_GRAPH || hr == VFW_E_INVALID_DIRECTION ||
      hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED)
    return hr;
  if (PeerOf(ppinIn)) return VFW_E_ALREADY_CONNECTED;
  HRESULT hv = ConnectVia(ppinOut, ppinIn, 1);
  if (SUCCEEDED(hv)) m_dirty = true;
  // If the search fails too, the caller gets the error of the direct attempt, which says more than
  // the general VFW_E_CANNOT_CONNECT.
  return SUCCEEDED(hv) ? S_OK : hr;
}

// Tries every unconnected output even after one fails. With two outputs of which one renders, the
// result is VFW_S_PARTIAL_RENDER and `any` is true. A filter with no open output ends the chain
// and counts as rendered.
HRESULT CFilterGraph::RenderOutputsOf(IBaseFilter* f, int depth, bool* any) {
  int outputs = 0, rendered = 0;
  for (auto& o : PinsOf(f)) {
    if (DirectionOf(o.Get()) != PINDIR_OUTPUT || PeerOf(o.Get())) continue;
    ++outputs;
    if (SUCCEEDED(RenderPin(o.Get(), depth + 1))) ++rendered;
  }
  *any = rendered > 0 || outputs == 0;
  if (outputs == 0 || rendered == outputs) return S_OK;
  return rendered > 0 ? VFW_S_PARTIAL_RENDER : VFW_E_CANNOT_RENDER;
}

// `f` and every filter that feeds it, through its connected inputs.
std::vector<ComPtr<IBaseFilter>> CFilterGraph::UpstreamOf(IBaseFilter* f) {
  std::vector<ComPtr<IBaseFilter>> seen;
  std::vector<ComPtr<IBaseFilter>> todo{ComPtr<IBaseFilter>::Share(f)};
  while (!todo.empty()) {
    ComPtr<IBaseFilter> x = todo.back();
    todo.pop_back();
    // A null filter counts as known, so it is dropped without its pins being asked for. The check
    // against `seen` lists a filter once even when several paths lead to it.
    bool known = !x;
    for (auto& s : seen) known |= SameObject(s.Get(), x.Get());
    if (known) continue;
    seen.push_back(x);
    for (auto& in : PinsOf(x.Get())) {
      if (DirectionOf(in.Get()) != PINDIR_INPUT) continue;
      if (ComPtr<IPin> peer = PeerOf(in.Get())) todo.push_back(FilterOf(peer.Get()));
    }
  }
  return seen;
}

// Offers the pin to filters in the graph, then to new ones, and keeps the first that takes it and
// renders at least one output or has none to render. Success can therefore be partial.
HRESULT CFilterGraph::RenderPin(IPin* out, int depth) {
  if (depth > kMaxConnectDepth || m_abort) return VFW_E_CANNOT_RENDER;
  ComPtr<IBaseFilter> self = FilterOf(out);
  // Connects `out` to a free input of `f` and renders what follows; false leaves it unconnected.
  HRESULT result = VFW_E_CANNOT_RENDER;
  auto through = [&](IBaseFilter* f) {
    for (auto& in : PinsOf(f)) {
      if (DirectionOf(in.Get()) != PINDIR_INPUT || PeerOf(in.Get())) continue;
      if (FAILED(out->Connect(in.Get(), nullptr))) continue;
      bool any = false;
      // `result` is shared with the enclosing method, which returns it when this lambda answers
      // true.
      result = RenderOutputsOf(f, depth, &any);
      if (any) return true;
      // Nothing behind this input rendered, so both ends are freed and the next input gets its
      // turn.
      out->Disconnect();
      in->Disconnect();
    }
    return false;
  };
  // Filters already in the graph with a free input come first; never one upstream of the pin,
  // whose input would close a loop (and take the filters' locks in a cycle on the way).
  std::vector<ComPtr<IBaseFilter>> present;
  const std::vector<ComPtr<IBaseFilter>> upstream = UpstreamOf(self.Get());
  for (auto& e : m_filters) {
    bool behind = false;
    for (auto& u : upstream) behind |= SameObject(u.Get(), e.filter.Get());
    // The candidates are copied because the nested calls add and remove filters, which would
    // invalidate an iterator over m_filters.
    if (!behind) present.push_back(e.filter);
  }
  for (auto& f : present) {
    if (through(f.Get())) return result;
  }
  // Then registered filters by merit.
  CLSID own{};
  if (self) self->GetClassID(&own);
  for (const Candidate& c : CandidateFilters(out, false)) {
    // Another instance of the pin's own filter class is not tried.
    if (c.clsid == own) continue;
    ComPtr<IBaseFilter> f = AddRegisteredFilter(c.clsid, c.name);
    if (!f) continue;
    if (through(f.Get())) return result;
    // Filters added further down were already removed by the nested calls that failed.
    RemoveFilter(f.Get());
  }
  return VFW_E_CANNOT_RENDER;
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
  if (!ppinOut) return E_POINTER;
  CAutoLock lock(&m_lock);
  m_abort = false;
  if (!InGraph(ppinOut)) return VFW_E_NOT_IN_GRAPH;
  if (DirectionOf(ppinOut) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  // Checked up front, since every attempt to connect a pin already in use would fail.
  if (PeerOf(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = RenderPin(ppinOut, 1);
  if (SUCCEEDED(hr)) m_dirty = true;
  return hr;
}

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR file, LPCWSTR filterName, IBaseFilter** ppFilter) {
  if (!file || !ppFilter) return E_POINTER;
  *ppFilter = nullptr;
  ComPtr<IBaseFilter> f;
  HRESULT hr = CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                f.PutVoid());
  if (FAILED(hr)) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  ComPtr<IFileSourceFilter> src = QueryAs<IFileSourceFilter>(f.Get(), IID_IFileSourceFilter);
  if (!src) return VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  // The file is loaded before the filter joins, so a file that cannot be opened leaves the graph
  // unchanged.
  hr = src->Load(file, nullptr);
  if (FAILED(hr)) return hr;
  hr = AddFilter(f.Get(), filterName ? filterName : file);
  if (FAILED(hr)) return hr;
  *ppFilter = f.Detach();
  // Returns AddFilter's code, so a renamed source reports VFW_S_DUPLICATE_NAME.
  return hr;
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR file, LPCWSTR) {
  if (!file) return E_POINTER;
  CAutoLock lock(&m_lock);
  ComPtr<IBaseFilter> src;
  // The source filter is named after the file.
  HRESULT hr = AddSourceFilter(file, file, src.Put());
  if (FAILED(hr)) return hr;
  bool any = false;
  // Depth 0 makes the source's pins start at depth 1, as they do in Render.
  hr = RenderOutputsOf(src.Get(), 0, &any);
  // A partial result is a success and keeps the source in the graph; it is removed only when none
  // of its outputs could be rendered.
  if (!any || FAILED(hr)) {
    RemoveFilter(src.Get());
    return FAILED(hr) ? hr : VFW_E_CANNOT_RENDER;
  }
  return hr;
}

// Takes no lock, because Connect and Render hold m_lock during the whole search and the call would
// otherwise wait for them. The flag is read when ConnectVia or RenderPin is entered, so a call
// already running inside a filter is not interrupted.
STDMETHODIMP CFilterGraph::Abort() {
  m_abort = true;
  return S_OK;
}

STDMETHODIMP CFilterGraph::ShouldOperationContinue() { return m_abort ? S_FALSE : S_OK; }

STDMETHODIMP CFilterGraph::RenderFile(BSTR strFilename) {
  // A BSTR points at null-terminated wide characters, so it can be passed on as it is.
  return RenderFile(static_cast<LPCWSTR>(strFilename), nullptr);
}

STDMETHODIMP CFilterGraph::AddSourceFilter(BSTR strFilename, IUnknown** ppUnk) {
  if (!ppUnk) return E_POINTER;
  // Starts as null because the overload returns before writing it when the file name is null; the
  // caller then receives null with the error.
  IBaseFilter* f = nullptr;
  HRESULT hr = AddSourceFilter(static_cast<LPCWSTR>(strFilename), nullptr, &f);
  *ppUnk = f;
  return hr;
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClsID) {
  if (!pClsID) return E_POINTER;
  *pClsID = CLSID_FilterGraph;
  return S_OK;
}

}  // namespace plat::dshow
