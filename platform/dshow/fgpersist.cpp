// The filter graph manager's persisted form (IPersistStream), as a saved graph file's
// "ActiveMovieGraph" stream holds it. Little-endian throughout:
//   "FGRF" u32 version(1)
//   u32 filters; each: CLSID(16) u32 nameChars, name UTF-16, u32 dataBytes, data (the filter's
//     own IPersistStream form, or nothing)
//   u32 connections; each: u32 outFilter, u32 idChars, id UTF-16, u32 inFilter, u32 idChars,
//     id UTF-16, then the media type: major(16) sub(16) u32 fixed u32 temporal u32 sampleSize
//     format(16) u32 formatBytes, format bytes
#include <cstring>
#include <string>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/fgraph.h"
#include "platform/dshow/mtype.h"

namespace plat::dshow {
namespace {

constexpr char kMagic[4] = {'F', 'G', 'R', 'F'};
constexpr DWORD kVersion = 1;
constexpr DWORD kMaxItems = 4096;
constexpr DWORD kMaxBlob = 1u << 24;

class Writer {
 public:
  explicit Writer(IStream* s) : s_(s) {}
  HRESULT Bytes(const void* p, ULONG n) {
    if (FAILED(hr_) || n == 0) return hr_;
    ULONG done = 0;
    hr_ = s_->Write(p, n, &done);
    if (SUCCEEDED(hr_) && done != n) hr_ = STG_E_MEDIUMFULL;
    return hr_;
  }
  HRESULT U32(DWORD v) {
    BYTE b[4] = {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)};
    return Bytes(b, 4);
  }
  HRESULT Guid(const GUID& g) {
    BYTE b[16];
    b[0] = BYTE(g.Data1), b[1] = BYTE(g.Data1 >> 8), b[2] = BYTE(g.Data1 >> 16), b[3] = BYTE(g.Data1 >> 24);
    b[4] = BYTE(g.Data2), b[5] = BYTE(g.Data2 >> 8), b[6] = BYTE(g.Data3), b[7] = BYTE(g.Data3 >> 8);
    std::memcpy(b + 8, g.Data4, 8);
    return Bytes(b, 16);
  }
  HRESULT Text(const std::u16string& t) {
    U32(static_cast<DWORD>(t.size()));
    std::vector<BYTE> b;
    for (char16_t c : t) {
      b.push_back(BYTE(c));
      b.push_back(BYTE(c >> 8));
    }
    return Bytes(b.data(), static_cast<ULONG>(b.size()));
  }
  HRESULT Result() const { return hr_; }
  void Fail(HRESULT hr) {
    if (SUCCEEDED(hr_)) hr_ = hr;
  }

 private:
  IStream* s_;
  HRESULT hr_ = S_OK;
};

class Reader {
 public:
  explicit Reader(IStream* s) : s_(s) {}
  bool Bytes(void* p, ULONG n) {
    if (!ok_ || n == 0) return ok_;
    ULONG done = 0;
    if (FAILED(s_->Read(p, n, &done)) || done != n) ok_ = false;
    return ok_;
  }
  DWORD U32() {
    BYTE b[4] = {};
    Bytes(b, 4);
    return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
  }
  GUID Guid() {
    BYTE b[16] = {};
    Bytes(b, 16);
    GUID g;
    g.Data1 = DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24;
    g.Data2 = USHORT(b[4] | b[5] << 8);
    g.Data3 = USHORT(b[6] | b[7] << 8);
    std::memcpy(g.Data4, b + 8, 8);
    return g;
  }
  std::u16string Text() {
    DWORD n = U32();
    if (n > kMaxBlob / 2) ok_ = false;
    if (!ok_) return {};
    std::vector<BYTE> b(n * 2);
    Bytes(b.data(), n * 2);
    std::u16string t;
    for (DWORD i = 0; ok_ && i < n; ++i) t.push_back(char16_t(b[2 * i] | b[2 * i + 1] << 8));
    return t;
  }
  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }

 private:
  IStream* s_;
  bool ok_ = true;
};

ULARGE_INTEGER Position(IStream* s) {
  LARGE_INTEGER zero{};
  ULARGE_INTEGER pos{};
  s->Seek(zero, STREAM_SEEK_CUR, &pos);
  return pos;
}

HRESULT SeekTo(IStream* s, ULONGLONG pos) {
  LARGE_INTEGER li{};
  li.QuadPart = static_cast<LONGLONG>(pos);
  return s->Seek(li, STREAM_SEEK_SET, nullptr);
}

std::u16string PinId(IPin* pin) {
  LPWSTR id = nullptr;
  if (FAILED(pin->QueryId(&id)) || !id) return {};
  std::u16string r(id);
  CoTaskMemFree(id);
  return r;
}

}  // namespace

STDMETHODIMP CFilterGraph::IsDirty() {
  CAutoLock lock(&m_lock);
  return m_dirty ? S_OK : S_FALSE;
}

STDMETHODIMP CFilterGraph::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  return E_NOTIMPL;
}

STDMETHODIMP CFilterGraph::Save(IStream* s, BOOL fClearDirty) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_lock);
  Writer w(s);
  w.Bytes(kMagic, 4);
  w.U32(kVersion);
  w.U32(static_cast<DWORD>(m_filters.size()));
  for (auto& e : m_filters) {
    CLSID clsid = GUID_NULL;
    e.filter->GetClassID(&clsid);
    w.Guid(clsid);
    w.Text(e.name);
    ComPtr<IPersistStream> ps = QueryAs<IPersistStream>(e.filter.Get(), IID_IPersistStream);
    if (!ps) {
      w.U32(0);
      continue;
    }
    // The filter writes its own data; its length is filled in afterwards.
    ULONGLONG lenAt = Position(s).QuadPart;
    w.U32(0);
    if (FAILED(w.Result())) break;
    HRESULT hr = ps->Save(s, fClearDirty);
    if (FAILED(hr)) {
      w.Fail(hr);
      break;
    }
    ULONGLONG end = Position(s).QuadPart;
    SeekTo(s, lenAt);
    w.U32(static_cast<DWORD>(end - lenAt - 4));
    SeekTo(s, end);
  }
  struct Conn {
    DWORD out, in;
    std::u16string outId, inId;
    CMediaType mt;
  };
  std::vector<Conn> conns;
  for (std::size_t i = 0; i < m_filters.size(); ++i) {
    for (auto& pin : PinsOf(m_filters[i].filter.Get())) {
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer = PeerOf(pin.Get());
      if (!peer) continue;
      int j = FindEntry(FilterOf(peer.Get()).Get());
      if (j < 0) continue;
      Conn c{static_cast<DWORD>(i), static_cast<DWORD>(j), PinId(pin.Get()), PinId(peer.Get()), {}};
      AM_MEDIA_TYPE mt{};
      if (pin->ConnectionMediaType(&mt) == S_OK) {
        c.mt.Set(mt);
        FreeMediaType(mt);
      }
      conns.push_back(std::move(c));
    }
  }
  w.U32(static_cast<DWORD>(conns.size()));
  for (auto& c : conns) {
    w.U32(c.out);
    w.Text(c.outId);
    w.U32(c.in);
    w.Text(c.inId);
    w.Guid(c.mt.majortype);
    w.Guid(c.mt.subtype);
    w.U32(static_cast<DWORD>(c.mt.bFixedSizeSamples));
    w.U32(static_cast<DWORD>(c.mt.bTemporalCompression));
    w.U32(c.mt.lSampleSize);
    w.Guid(c.mt.formattype);
    w.U32(c.mt.cbFormat);
    w.Bytes(c.mt.pbFormat, c.mt.cbFormat);
  }
  if (SUCCEEDED(w.Result()) && fClearDirty) m_dirty = false;
  return w.Result();
}

STDMETHODIMP CFilterGraph::Load(IStream* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
  Reader r(s);
  char magic[4] = {};
  r.Bytes(magic, 4);
  if (!r.Ok() || std::memcmp(magic, kMagic, 4) != 0) return VFW_E_INVALID_FILE_FORMAT;
  if (r.U32() != kVersion) return VFW_E_INVALID_FILE_VERSION;
  DWORD nFilters = r.U32();
  if (!r.Ok() || nFilters > kMaxItems) return VFW_E_CORRUPT_GRAPH_FILE;
  std::vector<ComPtr<IBaseFilter>> loaded;
  HRESULT result = S_OK;
  for (DWORD i = 0; i < nFilters && r.Ok(); ++i) {
    CLSID clsid = r.Guid();
    std::u16string name = r.Text();
    DWORD dataBytes = r.U32();
    if (!r.Ok() || dataBytes > kMaxBlob) return VFW_E_CORRUPT_GRAPH_FILE;
    ULONGLONG dataAt = Position(s).QuadPart;
    ComPtr<IBaseFilter> f;
    HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid());
    if (SUCCEEDED(hr) && dataBytes) {
      ComPtr<IPersistStream> ps = QueryAs<IPersistStream>(f.Get(), IID_IPersistStream);
      hr = ps ? ps->Load(s) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) hr = AddFilter(f.Get(), name.c_str());
    if (FAILED(hr)) {
      // A filter that cannot be made again is left out; the rest of the graph still loads.
      result = VFW_S_PARTIAL_RENDER;
      f.Reset();
    }
    loaded.push_back(f);
    SeekTo(s, dataAt + dataBytes);
  }
  DWORD nConns = r.U32();
  if (!r.Ok() || nConns > kMaxItems) return VFW_E_CORRUPT_GRAPH_FILE;
  for (DWORD i = 0; i < nConns && r.Ok(); ++i) {
    DWORD out = r.U32();
    std::u16string outId = r.Text();
    DWORD in = r.U32();
    std::u16string inId = r.Text();
    CMediaType mt;
    mt.majortype = r.Guid();
    mt.subtype = r.Guid();
    mt.bFixedSizeSamples = static_cast<BOOL>(r.U32());
    mt.bTemporalCompression = static_cast<BOOL>(r.U32());
    mt.lSampleSize = r.U32();
    mt.formattype = r.Guid();
    DWORD cb = r.U32();
    if (!r.Ok() || cb > kMaxBlob) return VFW_E_CORRUPT_GRAPH_FILE;
    std::vector<BYTE> fmt(cb);
    r.Bytes(fmt.data(), cb);
    if (!r.Ok()) return VFW_E_CORRUPT_GRAPH_FILE;
    mt.SetFormat(fmt.data(), cb);
    if (out >= loaded.size() || in >= loaded.size()) return VFW_E_CORRUPT_GRAPH_FILE;
    if (!loaded[out] || !loaded[in]) continue;
    ComPtr<IPin> po, pi;
    HRESULT hr = loaded[out]->FindPin(outId.c_str(), po.Put());
    if (SUCCEEDED(hr)) hr = loaded[in]->FindPin(inId.c_str(), pi.Put());
    if (SUCCEEDED(hr)) hr = ConnectDirect(po.Get(), pi.Get(), mt.majortype == GUID_NULL ? nullptr : &mt);
    if (FAILED(hr)) result = VFW_S_PARTIAL_RENDER;
  }
  if (!r.Ok()) return VFW_E_CORRUPT_GRAPH_FILE;
  m_dirty = false;
  return result;
}

}  // namespace plat::dshow
