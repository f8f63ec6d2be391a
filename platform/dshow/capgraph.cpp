// The capture graph builder (CLSID_CaptureGraphBuilder2): pin and interface searches over a
// graph and RenderStream, which joins a source through an optional intermediate filter to a
// sink (or renders it), following connected pins downstream to a free output.
#include <functional>
#include <new>
#include <set>

#include "platform/com/objbase.h"
#include "platform/dshow/capgraph.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/pinutil.h"

namespace plat::dshow {
namespace {

// Bounds the recursion of FreeOutputFrom, which would otherwise circle without end in a graph
// whose connections form a loop. Depths 0 to 16 are searched, so one path follows at most 17
// connections.
constexpr int kMaxDepth = 16;

// Works on one graph for its whole life: m_graph is set once, by SetFiltergraph or by EnsureGraph
// at the first need, and no method replaces it. RenderStream does not add the filters it is given
// to the graph, so the caller does that first.
class CCaptureGraphBuilder final : public CUnknown, public ICaptureGraphBuilder2 {
 public:
  CCaptureGraphBuilder(LPUNKNOWN outer, HRESULT* phr) : CUnknown("CCaptureGraphBuilder", outer, phr) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The cast picks the interface's own base subobject. The object has further bases, so its
    // plain address would not do as this interface pointer.
    if (riid == IID_ICaptureGraphBuilder2)
      return GetInterface(static_cast<ICaptureGraphBuilder2*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Must come before any call that makes EnsureGraph create a graph, because a graph already held,
  // given or created, is refused with E_UNEXPECTED.
  STDMETHODIMP SetFiltergraph(IGraphBuilder* pfg) override {
    if (!pfg) return E_POINTER;
    if (m_graph) return E_UNEXPECTED;
    m_graph = ComPtr<IGraphBuilder>::Share(pfg);
    return S_OK;
  }

  // Creates the graph if there is none yet. The temporary ComPtr copy is detached, so the caller
  // gets a reference of its own to release, while m_graph keeps the builder's.
  STDMETHODIMP GetFiltergraph(IGraphBuilder** ppfg) override {
    if (!ppfg) return E_POINTER;
    HRESULT hr = EnsureGraph();
    *ppfg = SUCCEEDED(hr) ? ComPtr<IGraphBuilder>(m_graph).Detach() : nullptr;
    return hr;
  }

  STDMETHODIMP SetOutputFileName(const GUID* pType, LPCOLESTR file, IBaseFilter** ppf,
                                 IUnknown** ppSink) override;
  STDMETHODIMP FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf,
                             REFIID riid, void** ppint) override;
  STDMETHODIMP RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                            IBaseFilter* pIntermediate, IBaseFilter* pSink) override;
  STDMETHODIMP ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*,
                             REFERENCE_TIME*, WORD, WORD) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP AllocCapFile(LPCOLESTR, DWORDLONG) override { return E_NOTIMPL; }
  STDMETHODIMP CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                       const GUID* pType, BOOL fUnconnected, int num, IPin** ppPin) override;

 private:
  // Methods that use m_graph call this first. A graph created here stays with the builder even if
  // the calling method fails later.
  HRESULT EnsureGraph() {
    if (m_graph) return S_OK;
    return CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                            m_graph.PutVoid());
  }
  // A null or GUID_NULL category or type matches everything. With `unconnected` false, connected
  // and free pins both pass, so a caller that wants only connected ones has to rule out the free
  // ones itself.
  static bool PinMatches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type,
                         bool unconnected) {
    if (DirectionOf(pin) != dir) return false;
    if (unconnected && PeerOf(pin)) return false;
    if (category && *category != GUID_NULL && PinCategory(pin) != *category) return false;
    if (type && *type != GUID_NULL && !PinHasMajorType(pin, *type) && OffersTypes(pin)) return false;
    return true;
  }
  // A pin that lists no media types (one that stands for a physical connection, as a
  // crossbar's) may carry the type asked for: the connection decides.
  static bool OffersTypes(IPin* pin) {
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.Put())) || !e) return false;
    AM_MEDIA_TYPE* t = nullptr;
    ULONG got = 0;
    // One type is enough to answer. Next hands its ownership over, so it is deleted at once.
    if (e->Next(1, &t, &got) != S_OK || got != 1) return false;
    DeleteMediaType(t);
    return true;
  }
  // A free output at or downstream of `pin` that carries `type`.
  ComPtr<IPin> FreeOutputFrom(IPin* pin, const GUID* type, int depth);
  HRESULT ConnectToFilter(IPin* out, IBaseFilter* sink);
  HRESULT ConnectOutputsTo(IBaseFilter* from, IBaseFilter* sink);
  HRESULT RenderOutputs(IBaseFilter* from);
  static bool Search(IBaseFilter* f, PIN_DIRECTION through, REFIID riid, void** ppint,
                     std::set<IUnknown*>& seen);

  ComPtr<IGraphBuilder> m_graph;
};

// Searches depth first. An empty result means that the chain ends in an input, that no free output
// carries the type, or that the depth limit was reached.
ComPtr<IPin> CCaptureGraphBuilder::FreeOutputFrom(IPin* pin, const GUID* type, int depth) {
  if (depth > kMaxDepth) return {};
  ComPtr<IPin> peer = PeerOf(pin);
  if (!peer) {
    // A free output is itself the answer if it carries the type. A free input leads nowhere.
    if (DirectionOf(pin) == PINDIR_OUTPUT && PinMatches(pin, PINDIR_OUTPUT, nullptr, type, true))
      return ComPtr<IPin>::Share(pin);
    return {};
  }
  // Connected: look behind the connection, free outputs first, then deeper.
  ComPtr<IBaseFilter> next = FilterOf(DirectionOf(pin) == PINDIR_OUTPUT ? peer.Get() : pin);
  if (!next) return {};
  auto pins = PinsOf(next.Get());
  for (auto& p : pins)
    if (PinMatches(p.Get(), PINDIR_OUTPUT, nullptr, type, true)) return p;
  // Only connected outputs are followed. Going through an input would turn the search back
  // upstream.
  for (auto& p : pins) {
    if (DirectionOf(p.Get()) != PINDIR_OUTPUT || !PeerOf(p.Get())) continue;
    ComPtr<IPin> found = FreeOutputFrom(p.Get(), type, depth + 1);
    if (found) return found;
  }
  return {};
}

// Tries the sink's free inputs in pin order and stops at the first that connects, reporting any
// success code as plain S_OK. If all fail, the last error is returned; with no free input at all
// it is VFW_E_CANNOT_CONNECT.
HRESULT CCaptureGraphBuilder::ConnectToFilter(IPin* out, IBaseFilter* sink) {
  HRESULT last = VFW_E_CANNOT_CONNECT;
  for (auto& in : PinsOf(sink)) {
    if (DirectionOf(in.Get()) != PINDIR_INPUT || PeerOf(in.Get())) continue;
    HRESULT hr = m_graph->Connect(out, in.Get());
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

// Pairs each free output with each free input until one pair connects, so at most one connection
// is asked for successfully per call.
HRESULT CCaptureGraphBuilder::ConnectOutputsTo(IBaseFilter* from, IBaseFilter* sink) {
  HRESULT last = VFW_E_CANNOT_CONNECT;
  for (auto& out : PinsOf(from)) {
    if (DirectionOf(out.Get()) != PINDIR_OUTPUT || PeerOf(out.Get())) continue;
    HRESULT hr = ConnectToFilter(out.Get(), sink);
    if (SUCCEEDED(hr)) return S_OK;
    last = hr;
  }
  return last;
}

// Stops at the first output that renders and leaves the remaining ones free. Unlike
// ConnectToFilter it passes the success code on, so the caller can tell a partial success from
// S_OK.
HRESULT CCaptureGraphBuilder::RenderOutputs(IBaseFilter* from) {
  HRESULT last = VFW_E_CANNOT_RENDER;
  for (auto& out : PinsOf(from)) {
    if (DirectionOf(out.Get()) != PINDIR_OUTPUT || PeerOf(out.Get())) continue;
    HRESULT hr = m_graph->Render(out.Get());
    if (SUCCEEDED(hr)) return hr;
    last = hr;
  }
  return last;
}

STDMETHODIMP CCaptureGraphBuilder::FindPin(IUnknown* pSource, PIN_DIRECTION pindir,
                                           const GUID* pCategory, const GUID* pType,
                                           BOOL fUnconnected, int num, IPin** ppPin) {
  if (!pSource || !ppPin) return E_POINTER;
  *ppPin = nullptr;
  // A pin is tried before a filter. It counts as a list of one, so only num 0 can find it.
  ComPtr<IPin> pin = QueryAs<IPin>(pSource, IID_IPin);
  if (pin) {
    if (num == 0 && PinMatches(pin.Get(), pindir, pCategory, pType, fUnconnected != FALSE)) {
      *ppPin = pin.Detach();
      return S_OK;
    }
    return E_FAIL;
  }
  ComPtr<IBaseFilter> filter = QueryAs<IBaseFilter>(pSource, IID_IBaseFilter);
  if (!filter) return E_NOINTERFACE;
  for (auto& p : PinsOf(filter.Get())) {
    if (!PinMatches(p.Get(), pindir, pCategory, pType, fUnconnected != FALSE)) continue;
    // Counts matching pins only: if pins 0, 2 and 3 of a filter match, num 1 skips pin 0 and
    // returns pin 2.
    if (num-- == 0) {
      *ppPin = ComPtr<IPin>(p).Detach();
      return S_OK;
    }
  }
  return E_FAIL;
}

// Walks connections in one direction, asking the near pin, the far pin and then the far filter
// before going deeper. It does not ask `f` itself, which is left to the caller.
bool CCaptureGraphBuilder::Search(IBaseFilter* f, PIN_DIRECTION through, REFIID riid, void** ppint,
                                  std::set<IUnknown*>& seen) {
  // COM guarantees one IUnknown pointer per object, whereas other interface pointers may differ.
  // Keying `seen` by it ends loops and keeps a filter reached by two paths from being searched
  // twice.
  ComPtr<IUnknown> id = QueryAs<IUnknown>(f, IID_IUnknown);
  if (!seen.insert(id.Get()).second) return false;
  for (auto& pin : PinsOf(f)) {
    if (DirectionOf(pin.Get()) != through) continue;
    ComPtr<IPin> peer = PeerOf(pin.Get());
    if (!peer) continue;
    if (SUCCEEDED(pin->QueryInterface(riid, ppint))) return true;
    if (SUCCEEDED(peer->QueryInterface(riid, ppint))) return true;
    ComPtr<IBaseFilter> next = FilterOf(peer.Get());
    if (!next) continue;
    if (SUCCEEDED(next->QueryInterface(riid, ppint))) return true;
    if (Search(next.Get(), through, riid, ppint, seen)) return true;
  }
  return false;
}

// The two LOOK_ categories limit the search to one direction and leave out the filter's own
// interface. Any other category only narrows which of the filter's own pins are asked, not the
// walk through the graph.
STDMETHODIMP CCaptureGraphBuilder::FindInterface(const GUID* pCategory, const GUID* pType,
                                                 IBaseFilter* pf, REFIID riid, void** ppint) {
  if (!pf || !ppint) return E_POINTER;
  *ppint = nullptr;
  std::set<IUnknown*> seen;
  if (pCategory && *pCategory == LOOK_UPSTREAM_ONLY)
    return Search(pf, PINDIR_INPUT, riid, ppint, seen) ? S_OK : E_NOINTERFACE;
  if (pCategory && *pCategory == LOOK_DOWNSTREAM_ONLY)
    return Search(pf, PINDIR_OUTPUT, riid, ppint, seen) ? S_OK : E_NOINTERFACE;
  // The filter itself, its pins (of the category and type given), downstream, then upstream.
  if (SUCCEEDED(pf->QueryInterface(riid, ppint))) return S_OK;
  for (auto& pin : PinsOf(pf)) {
    if (pCategory && *pCategory != GUID_NULL && PinCategory(pin.Get()) != *pCategory) continue;
    if (pType && *pType != GUID_NULL && !PinHasMajorType(pin.Get(), *pType)) continue;
    if (SUCCEEDED(pin->QueryInterface(riid, ppint))) return S_OK;
  }
  if (Search(pf, PINDIR_OUTPUT, riid, ppint, seen)) return S_OK;
  // The downstream walk has already entered `pf` in the set. Without clearing it, the upstream
  // walk would return at its first test.
  seen.clear();
  return Search(pf, PINDIR_INPUT, riid, ppint, seen) ? S_OK : E_NOINTERFACE;
}

// First settles on one free output, then connects it through the intermediate filter, to the sink,
// or to whatever the graph finds to render it.
STDMETHODIMP CCaptureGraphBuilder::RenderStream(const GUID* pCategory, const GUID* pType,
                                                IUnknown* pSource, IBaseFilter* pIntermediate,
                                                IBaseFilter* pSink) {
  if (!pSource) return E_POINTER;
  HRESULT hr = EnsureGraph();
  if (FAILED(hr)) return hr;
  ComPtr<IPin> out;
  ComPtr<IPin> srcPin = QueryAs<IPin>(pSource, IID_IPin);
  if (srcPin) {
    if (DirectionOf(srcPin.Get()) != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
    // A free pin named by the caller is taken without a type check. If it is connected, the type
    // selects among the outputs downstream. The category plays no part for a pin.
    out = FreeOutputFrom(srcPin.Get(), PeerOf(srcPin.Get()) ? pType : nullptr, 0);
  } else {
    ComPtr<IBaseFilter> src = QueryAs<IBaseFilter>(pSource, IID_IBaseFilter);
    if (!src) return E_NOINTERFACE;
    if (FAILED(FindPin(src.Get(), PINDIR_OUTPUT, pCategory, pType, TRUE, 0, out.Put()))) {
      // Every matching output is connected: go on from behind one of them.
      for (int i = 0; !out; ++i) {
        ComPtr<IPin> used;
        // No free output matched, so each pin found here is a connected one. The index moves on
        // until one leads to a free output or FindPin runs out of matches.
        if (FAILED(FindPin(src.Get(), PINDIR_OUTPUT, pCategory, pType, FALSE, i, used.Put()))) break;
        out = FreeOutputFrom(used.Get(), pType, 0);
      }
    }
  }
  if (!out) return E_FAIL;

  if (pIntermediate) {
    // If a later step fails, this connection is left in place.
    hr = ConnectToFilter(out.Get(), pIntermediate);
    if (FAILED(hr)) return hr;
    // The intermediate filter's outputs may exist only now that its input is connected.
    return pSink ? ConnectOutputsTo(pIntermediate, pSink) : RenderOutputs(pIntermediate);
  }
  if (pSink) {
    hr = ConnectToFilter(out.Get(), pSink);
    // A pin given by the caller is not swapped for another one, so its result is final.
    if (SUCCEEDED(hr) || srcPin) return hr;
    // The source filter's other free outputs of that type, in order, until one connects.
    for (int i = 1;; ++i) {
      ComPtr<IPin> next;
      // Index 0 was the pin just tried, hence the start at 1. When the candidates run out, the
      // error of that first attempt is returned. If `out` was found behind a connected pin, there
      // are no free matches and the loop ends at once.
      if (FAILED(FindPin(pSource, PINDIR_OUTPUT, pCategory, pType, TRUE, i, next.Put()))) return hr;
      HRESULT tried = ConnectToFilter(next.Get(), pSink);
      if (SUCCEEDED(tried)) return tried;
    }
  }
  return m_graph->Render(out.Get());
}

// Builds the writing end of a graph and returns the filter that a stream should be connected to:
// the multiplexer for AVI, the writer itself for any other type. `ppSink` is optional and receives
// the writer's file interface in both cases.
STDMETHODIMP CCaptureGraphBuilder::SetOutputFileName(const GUID* pType, LPCOLESTR file,
                                                     IBaseFilter** ppf, IUnknown** ppSink) {
  if (!pType || !file || !ppf) return E_POINTER;
  *ppf = nullptr;
  if (ppSink) *ppSink = nullptr;
  HRESULT hr = EnsureGraph();
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> writer;
  hr = CoCreateInstance(CLSID_FileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.PutVoid());
  if (FAILED(hr)) return hr;
  ComPtr<IFileSinkFilter> sink = QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
  if (!sink) return E_NOINTERFACE;
  // The name is set before the writer joins the graph, so a failure up to here leaves no filter to
  // remove.
  hr = sink->SetFileName(file, nullptr);
  if (FAILED(hr)) return hr;
  hr = m_graph->AddFilter(writer.Get(), u"File Writer");
  if (FAILED(hr)) return hr;
  ComPtr<IBaseFilter> first = writer;
  if (*pType == MEDIASUBTYPE_Avi) {
    // An AVI file: the multiplexer in front of the writer.
    ComPtr<IBaseFilter> mux;
    hr = CoCreateInstance(CLSID_AviDest, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, mux.PutVoid());
    if (SUCCEEDED(hr)) hr = m_graph->AddFilter(mux.Get(), u"Mux");
    if (SUCCEEDED(hr)) hr = ConnectOutputsTo(mux.Get(), writer.Get());
    // Takes both filters out again, so that a failed call does not leave half a chain in the
    // graph.
    if (FAILED(hr)) {
      if (mux) m_graph->RemoveFilter(mux.Get());
      m_graph->RemoveFilter(writer.Get());
      return hr;
    }
    first = mux;
  }
  *ppf = first.Detach();
  if (ppSink) *ppSink = sink.Detach();
  return S_OK;
}

}  // namespace

// The new object has a reference count of zero. CreateFromTemplate takes the first reference, or
// deletes the object if `phr` reports a failure.
CUnknown* CreateCaptureGraphBuilder(LPUNKNOWN outer, HRESULT* phr) {
  auto* b = new (std::nothrow) CCaptureGraphBuilder(outer, phr);
  if (!b) *phr = E_OUTOFMEMORY;
  return b;
}

}  // namespace plat::dshow
