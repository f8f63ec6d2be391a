// The filter graph manager's persisted form (IPersistStream), as a saved graph file's
// "ActiveMovieGraph" stream holds it: UTF-8 text, one record a line, that a person can read.
//
//   FILTERGRAPH 1
//   FILTER "File Writer" {8596E5F0-0DA5-11D0-BD21-00A0C911CE86}
//     DATA "C:\\capture.mpg\x00\x01\x00\x00\x00"
//   CONNECT "Tee" "Output1" TO "File Writer" "in"
//     MEDIATYPE major {...} subtype {...} fixed 1 temporal 0 samplesize 1 formattype {...}
//     FORMAT 0011AABB...            (the format block in hex; one or more lines)
//   CLOCK "Capture" | CLOCK SYSTEM | CLOCK NONE    (none written: the graph chooses at run)
//   END
//
// DATA is the filter's own IPersistStream form. Quoted texts escape '"', '\' and other bytes
// as \xNN (names keep their UTF-8). Connections come upstream first, so that a filter whose
// pins appear as others connect (a tee's outputs) gets them in the saved order.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/fgraph.h"
#include "platform/dshow/mtype.h"

namespace plat::dshow {
namespace {

// Compared with the whole first line, line ending aside: any other text there is reported as an
// invalid format rather than as a corrupt file.
constexpr std::string_view kTextHeader = "FILTERGRAPH 1";
// Limit for the filters and, separately, for the connections that Parse accepts.
constexpr std::size_t kMaxItems = 4096;
// 16 << 20 is 16,777,216 bytes. It bounds a filter's own data in MemoryStream and makes ReadAll
// stop on an endless stream.
constexpr std::size_t kMaxText = 16u << 20;
constexpr std::size_t kHexPerLine = 32;  // bytes of a format block on one line

// A stream in memory: what a filter writes of itself, or what it reads back.
class MemoryStream final : public IStream {
 public:
  explicit MemoryStream(std::string bytes = {}) : m_bytes(std::move(bytes)) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IStream || riid == IID_ISequentialStream) {
      *ppv = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on the caller's stack; a filter that keeps a reference past the call is not supported.
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_refs; }
  STDMETHODIMP_(ULONG) Release() override { return --m_refs; }
  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    // At or past the end, nothing is copied and the result is S_OK with a count of 0. The position
    // can lie past the end after a Seek or a shrinking SetSize, which is why it is compared before
    // the subtraction.
    const std::size_t n = m_pos < m_bytes.size() ? std::min<std::size_t>(cb, m_bytes.size() - m_pos) : 0;
    if (n) std::memcpy(pv, m_bytes.data() + m_pos, n);
    m_pos += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (m_pos + cb > kMaxText) return STG_E_MEDIUMFULL;
    // Grows only when needed, so overwriting in the middle keeps the bytes that follow. After a
    // Seek past the end, resize fills the gap with zeros.
    if (m_bytes.size() < m_pos + cb) m_bytes.resize(m_pos + cb);
    if (cb) std::memcpy(m_bytes.data() + m_pos, pv, cb);
    m_pos += cb;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }
  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    // An unknown origin yields -1 and is refused below with the out-of-range targets. With 10
    // bytes held, STREAM_SEEK_END and a move of -4 lead to position 6. Positions past the end are
    // allowed up to kMaxText.
    LONGLONG base = origin == STREAM_SEEK_SET ? 0
                    : origin == STREAM_SEEK_CUR ? static_cast<LONGLONG>(m_pos)
                    : origin == STREAM_SEEK_END ? static_cast<LONGLONG>(m_bytes.size())
                                                : -1;
    if (base < 0 || base + move.QuadPart < 0 || base + move.QuadPart > LONGLONG(kMaxText))
      return STG_E_INVALIDFUNCTION;
    m_pos = static_cast<std::size_t>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = m_pos;
    return S_OK;
  }
  // Changes the length only; the position stays where it was, as IStream requires.
  STDMETHODIMP SetSize(ULARGE_INTEGER size) override {
    if (size.QuadPart > kMaxText) return STG_E_MEDIUMFULL;
    m_bytes.resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP Commit(DWORD) override { return S_OK; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP Stat(STATSTG* stat, DWORD) override {
    if (!stat) return E_POINTER;
    *stat = STATSTG{};
    // The name stays null from the zeroed structure, so the caller has nothing to free.
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = m_bytes.size();
    return S_OK;
  }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

  const std::string& Bytes() const { return m_bytes; }

 private:
  std::string m_bytes;
  std::size_t m_pos = 0;
  // Starts at 1 for the owner on the stack. Release never deletes, so balanced calls from a filter
  // leave the object alone.
  ULONG m_refs = 1;
};

// ---- Writing -------------------------------------------------------------------------------

// `keepUtf8`: bytes of 0x80 and above stand as they are (a name's UTF-8); else they are escaped.
std::string Quote(std::string_view bytes, bool keepUtf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if ((c >= 0x20 && c < 0x7F) || (c >= 0x80 && keepUtf8)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out + '"';
}

std::string QuoteName(const std::u16string& name) {
  // A name that does not convert to UTF-8 is written in narrowed form instead, so that one odd
  // name does not stop the whole graph from being saved.
  return Quote(plat::Utf16ToUtf8(name).value_or(plat::Narrow(name)), true);
}

std::string Hex(const BYTE* p, std::size_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kHex[p[i] >> 4];
    out += kHex[p[i] & 15];
  }
  return out;
}

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (FAILED(pin->QueryPinInfo(&info))) return {};
  // QueryPinInfo returns the filter with a reference added; without this release each name lookup
  // would leak one.
  if (info.pFilter) info.pFilter->Release();
  return info.achName;
}

// The order and number of words must agree with ParseMediaType, which checks both. A format block
// of 88 bytes becomes three FORMAT lines of 32, 32 and 24 bytes; an empty block writes none.
void WriteMediaType(std::string& out, const CMediaType& mt) {
  out += "  MEDIATYPE major " + plat::FormatGuid(mt.majortype) + " subtype " + plat::FormatGuid(mt.subtype) +
         " fixed " + std::to_string(mt.bFixedSizeSamples ? 1 : 0) + " temporal " +
         std::to_string(mt.bTemporalCompression ? 1 : 0) + " samplesize " + std::to_string(mt.lSampleSize) +
         " formattype " + plat::FormatGuid(mt.formattype) + "\n";
  for (ULONG at = 0; at < mt.cbFormat; at += kHexPerLine)
    out += "  FORMAT " + Hex(mt.pbFormat + at, std::min<std::size_t>(kHexPerLine, mt.cbFormat - at)) + "\n";
}

// ---- Reading -------------------------------------------------------------------------------

bool FromHex(char c, int* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
  else return false;
  return true;
}

// A line's words: bare words, or quoted texts with their escapes undone (`quoted` tells which).
struct Token {
  std::string text;
  bool quoted = false;
};

// Returns false for a quoted text that does not end on its line and for an unknown or incomplete
// escape. Indentation is skipped like any other blank, and "" gives an empty but quoted token.
bool Tokenize(std::string_view line, std::vector<Token>* tokens) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    Token t;
    if (line[i] != '"') {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"') t.text += line[i++];
      tokens->push_back(std::move(t));
      continue;
    }
    t.quoted = true;
    for (++i;; ++i) {
      if (i >= line.size()) return false;
      char c = line[i];
      if (c == '"') break;
      if (c != '\\') {
        t.text += c;
        continue;
      }
      if (++i >= line.size()) return false;
      if (line[i] == '"' || line[i] == '\\') {
        t.text += line[i];
        continue;
      }
      int hi = 0, lo = 0;
      // Here i stands on the x, and both digits must still lie inside the line before they are
      // read.
      if (line[i] != 'x' || i + 2 >= line.size() || !FromHex(line[i + 1], &hi) || !FromHex(line[i + 2], &lo))
        return false;
      t.text += static_cast<char>(hi << 4 | lo);
      // Moves to the second digit; the loop's own ++i then steps past it.
      i += 2;
    }
    ++i;
    tokens->push_back(std::move(t));
  }
  return true;
}

// Appends to `out`, so that successive FORMAT lines build up one block. An odd number of digits is
// refused because each line must hold whole bytes.
bool ParseHex(std::string_view text, std::vector<BYTE>* out) {
  if (text.size() % 2) return false;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int hi = 0, lo = 0;
    if (!FromHex(text[i], &hi) || !FromHex(text[i + 1], &lo)) return false;
    out->push_back(static_cast<BYTE>(hi << 4 | lo));
  }
  return true;
}

bool ParseNumber(std::string_view text, ULONG* v) {
  // Ten digits are enough for 4294967295, the largest ULONG, and even 9999999999 fits in 64 bits.
  // So n cannot overflow before the range check below.
  if (text.empty() || text.size() > 10) return false;
  ULONGLONG n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<ULONGLONG>(c - '0');
  }
  if (n > 0xFFFFFFFFull) return false;
  *v = static_cast<ULONG>(n);
  return true;
}

// The MEDIATYPE line's fields after the keyword.
bool ParseMediaType(const std::vector<Token>& t, CMediaType* mt) {
  // The keyword and six pairs make 13 words: names at the odd places 1 to 11, values at the even
  // places 2 to 12. Everything is checked before `mt` is first written, so a bad line leaves it as
  // it was.
  if (t.size() != 13) return false;
  const char* keys[] = {"major", "subtype", "fixed", "temporal", "samplesize", "formattype"};
  for (std::size_t k = 0; k < 6; ++k)
    if (t[1 + 2 * k].quoted || t[1 + 2 * k].text != keys[k]) return false;
  auto major = plat::ParseGuid(t[2].text), sub = plat::ParseGuid(t[4].text), format = plat::ParseGuid(t[12].text);
  ULONG fixed = 0, temporal = 0, size = 0;
  if (!major || !sub || !format || !ParseNumber(t[6].text, &fixed) || !ParseNumber(t[8].text, &temporal) ||
      !ParseNumber(t[10].text, &size) || fixed > 1 || temporal > 1)
    return false;
  mt->majortype = *major;
  mt->subtype = *sub;
  mt->bFixedSizeSamples = fixed;
  mt->bTemporalCompression = temporal;
  mt->lSampleSize = size;
  mt->formattype = *format;
  return true;
}

// What the text says, before any of it touches the graph.
struct SavedFilter {
  std::u16string name;
  CLSID clsid{};
  // Absent when the filter had no DATA line, in which case Load does not ask it to read anything.
  // An empty DATA "" is present and is still handed to the filter.
  std::optional<std::string> data;
};
struct SavedConnection {
  std::u16string outFilter, outPin, inFilter, inPin;
  std::optional<CMediaType> mt;
  // Gathered apart from `mt` because the FORMAT lines follow the MEDIATYPE line one by one; Load
  // joins the two.
  std::vector<BYTE> format;
};
struct SavedGraph {
  std::vector<SavedFilter> filters;
  std::vector<SavedConnection> connections;
  // Default means that no CLOCK line was found, and Load then leaves the choice of clock as it is.
  enum class Clock { Default, None, System, Filter } clock = Clock::Default;
  std::u16string clockFilter;
};

// A name must be quoted, which keeps a filter called SYSTEM apart from the keyword in a CLOCK
// line. No value is returned for a bare word or for text that does not convert to UTF-16.
std::optional<std::u16string> NameOf(const Token& t) {
  if (!t.quoted) return std::nullopt;
  return plat::Utf8ToUtf16(t.text);
}

// Parses the text up to END; `*used` is the number of bytes through END's line.
HRESULT Parse(std::string_view text, SavedGraph* g, std::size_t* used) {
  std::size_t at = 0;
  bool first = true;
  while (at < text.size()) {
    std::size_t eol = text.find('\n', at);
    std::size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(at, next - at);
    at = next;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (first) {
      if (line != kTextHeader) return VFW_E_INVALID_FILE_FORMAT;
      first = false;
      continue;
    }
    std::vector<Token> t;
    if (!Tokenize(line, &t)) return VFW_E_CORRUPT_GRAPH_FILE;
    // Blank lines and lines starting with # are skipped, but only after the header, which must be
    // the very first line.
    if (t.empty() || (!t[0].quoted && !t[0].text.empty() && t[0].text[0] == '#')) continue;
    if (t[0].quoted) return VFW_E_CORRUPT_GRAPH_FILE;
    const std::string& key = t[0].text;
    if (key == "END" && t.size() == 1) {
      *used = at;
      return S_OK;
    }
    if (key == "FILTER") {
      auto name = t.size() == 3 ? NameOf(t[1]) : std::nullopt;
      auto clsid = t.size() == 3 && !t[2].quoted ? plat::ParseGuid(t[2].text) : std::nullopt;
      if (!name || !clsid || g->filters.size() >= kMaxItems) return VFW_E_CORRUPT_GRAPH_FILE;
      // Names must be unique because connections and the clock refer to filters by name alone.
      for (auto& f : g->filters)
        if (f.name == *name) return VFW_E_CORRUPT_GRAPH_FILE;
      g->filters.push_back({*name, *clsid, std::nullopt});
    } else if (key == "DATA") {
      // The last test refuses a second DATA line for the same filter instead of letting it replace
      // the first.
      if (t.size() != 2 || !t[1].quoted || g->filters.empty() || g->filters.back().data)
        return VFW_E_CORRUPT_GRAPH_FILE;
      g->filters.back().data = t[1].text;
    } else if (key == "CONNECT") {
      if (t.size() != 6 || t[3].quoted || t[3].text != "TO" || g->connections.size() >= kMaxItems)
        return VFW_E_CORRUPT_GRAPH_FILE;
      auto of = NameOf(t[1]), op = NameOf(t[2]), inf = NameOf(t[4]), ip = NameOf(t[5]);
      if (!of || !op || !inf || !ip) return VFW_E_CORRUPT_GRAPH_FILE;
      g->connections.push_back({*of, *op, *inf, *ip, std::nullopt, {}});
    } else if (key == "MEDIATYPE") {
      CMediaType mt;
      if (g->connections.empty() || g->connections.back().mt || !ParseMediaType(t, &mt))
        return VFW_E_CORRUPT_GRAPH_FILE;
      g->connections.back().mt.emplace(mt);
    } else if (key == "FORMAT") {
      if (t.size() != 2 || t[1].quoted || g->connections.empty() || !g->connections.back().mt ||
          !ParseHex(t[1].text, &g->connections.back().format))
        return VFW_E_CORRUPT_GRAPH_FILE;
    } else if (key == "CLOCK") {
      if (t.size() != 2) return VFW_E_CORRUPT_GRAPH_FILE;
      if (t[1].quoted) {
        auto name = NameOf(t[1]);
        if (!name) return VFW_E_CORRUPT_GRAPH_FILE;
        g->clock = SavedGraph::Clock::Filter;
        g->clockFilter = *name;
      } else if (t[1].text == "NONE") {
        g->clock = SavedGraph::Clock::None;
      } else if (t[1].text == "SYSTEM") {
        g->clock = SavedGraph::Clock::System;
      } else {
        return VFW_E_CORRUPT_GRAPH_FILE;
      }
    } else {
      return VFW_E_CORRUPT_GRAPH_FILE;
    }
  }
  return first ? VFW_E_INVALID_FILE_FORMAT : VFW_E_CORRUPT_GRAPH_FILE;  // no END: cut short
}

// The stream's remaining bytes, at most kMaxText; false when the stream fails.
bool ReadAll(IStream* s, std::string* out) {
  char buf[8192];
  for (;;) {
    ULONG done = 0;
    if (FAILED(s->Read(buf, sizeof buf, &done))) return false;
    if (done == 0) return true;
    out->append(buf, done);
    if (out->size() > kMaxText) return true;  // the parser reports the missing END
  }
}

// A pin of `filter` by the saved name: the pin of that name, else the pin of that id.
ComPtr<IPin> FindPinByName(IBaseFilter* filter, const std::u16string& name) {
  // Names are tried first because Save writes the pin's name, not its id.
  for (auto& pin : PinsOf(filter))
    if (PinName(pin.Get()) == name) return pin;
  ComPtr<IPin> pin;
  if (SUCCEEDED(filter->FindPin(name.c_str(), pin.Put()))) return pin;
  return {};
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

// The whole text is built in memory and written with one call, so a filter that fails to save
// leaves the target stream untouched. The lock is held throughout, which keeps the indices into
// m_filters valid.
STDMETHODIMP CFilterGraph::Save(IStream* s, BOOL fClearDirty) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_lock);
  std::string out = std::string(kTextHeader) + "\n";
  for (auto& e : m_filters) {
    CLSID clsid = GUID_NULL;
    e.filter->GetClassID(&clsid);
    out += "FILTER " + QuoteName(e.name) + " " + plat::FormatGuid(clsid) + "\n";
    ComPtr<IPersistStream> ps = QueryAs<IPersistStream>(e.filter.Get(), IID_IPersistStream);
    // A filter without IPersistStream is recorded by name and class only and will be created with
    // its default state.
    if (!ps) continue;
    MemoryStream data;
    HRESULT hr = ps->Save(&data, fClearDirty);
    if (FAILED(hr)) return hr;
    out += "  DATA " + Quote(data.Bytes(), false) + "\n";
  }

  // Connections upstream first: an output is written once every connected input of its filter is.
  struct Link {
    // Indices into m_filters of the filters at the two ends.
    std::size_t from, to;
    ComPtr<IPin> out, in;
  };
  std::vector<Link> links;
  for (std::size_t i = 0; i < m_filters.size(); ++i)
    for (auto& pin : PinsOf(m_filters[i].filter.Get())) {
      // Links are collected from the output side only, so that each connection appears once.
      if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
      ComPtr<IPin> peer = PeerOf(pin.Get());
      // FindEntry gives a negative index for a filter that is not in the graph, and such a
      // connection is left out.
      int j = peer ? FindEntry(FilterOf(peer.Get()).Get()) : -1;
      if (j >= 0) links.push_back({i, static_cast<std::size_t>(j), pin, peer});
    }
  std::vector<bool> written(links.size(), false);
  auto emit = [&](std::size_t k) {
    written[k] = true;
    const Link& l = links[k];
    out += "CONNECT " + QuoteName(m_filters[l.from].name) + " " + QuoteName(PinName(l.out.Get())) + " TO " +
           QuoteName(m_filters[l.to].name) + " " + QuoteName(PinName(l.in.Get())) + "\n";
    AM_MEDIA_TYPE mt{};
    // Without a media type the CONNECT line stands alone, and Load then lets the two pins agree on
    // one.
    if (l.out->ConnectionMediaType(&mt) == S_OK) {
      CMediaType cmt;
      cmt.Set(mt);
      // ConnectionMediaType allocates the format block for the caller. It can be freed here
      // because `cmt` holds its own copy.
      FreeMediaType(mt);
      WriteMediaType(out, cmt);
    }
  };
  // Repeats passes over the links until one finds nothing left. With tee -> writer listed before
  // source -> tee, the first pass holds back the tee's link and writes the source's; the second
  // writes the tee's; the third finds none and ends the loop.
  for (;;) {
    std::size_t firstLeft = links.size();
    bool progress = false;
    for (std::size_t k = 0; k < links.size(); ++k) {
      if (written[k]) continue;
      bool ready = true;
      // A link is ready when no unwritten link still leads into the filter it comes from.
      for (std::size_t u = 0; u < links.size() && ready; ++u) ready = written[u] || links[u].to != links[k].from;
      if (ready) {
        emit(k);
        progress = true;
      } else if (firstLeft == links.size()) {
        firstLeft = k;
      }
    }
    if (progress) continue;
    if (firstLeft == links.size()) break;
    emit(firstLeft);  // a loop: its first link goes next
  }

  // A clock not yet chosen writes no line, while a deliberate choice of none is written as NONE;
  // loading keeps the two cases apart.
  if (m_clockChosen) {
    if (!m_clock) {
      out += "CLOCK NONE\n";
    } else {
      // A clock that is not one of the graph's filters is written as SYSTEM, and loading then
      // creates a system clock in its place.
      std::string which = "SYSTEM";
      for (auto& e : m_filters)
        if (SameObject(e.filter.Get(), m_clock.Get())) which = QuoteName(e.name);
      out += "CLOCK " + which + "\n";
    }
  }
  out += "END\n";

  ULONG done = 0;
  HRESULT hr = s->Write(out.data(), static_cast<ULONG>(out.size()), &done);
  // A stream may take fewer bytes and still report success; the text would then lack its END, so
  // this counts as a failure.
  if (SUCCEEDED(hr) && done != out.size()) hr = STG_E_MEDIUMFULL;
  if (FAILED(hr)) return hr;
  // Reached only after a complete write, so a failed save leaves the graph marked as changed.
  if (fClearDirty) m_dirty = false;
  return S_OK;
}

// Creates the filters, then the connections, then sets the clock, since each step looks up what
// the one before made. Parts that cannot be restored give VFW_S_PARTIAL_RENDER, which is a success
// code: a caller that needs the complete graph must compare with S_OK.
STDMETHODIMP CFilterGraph::Load(IStream* s) {
  if (!s) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
  ULARGE_INTEGER start{};
  LARGE_INTEGER zero{};
  // The graph may begin in the middle of a larger stream, so its starting position is kept for the
  // seek after parsing.
  s->Seek(zero, STREAM_SEEK_CUR, &start);
  std::string text;
  // A stream that cannot be read from its start holds no graph.
  if (!ReadAll(s, &text)) return text.empty() ? VFW_E_INVALID_FILE_FORMAT : VFW_E_CORRUPT_GRAPH_FILE;
  SavedGraph g;
  std::size_t used = 0;
  HRESULT hr = Parse(text, &g, &used);
  if (FAILED(hr)) return hr;
  // The stream is left after END, as a reader of what follows expects.
  LARGE_INTEGER after{};
  // ReadAll has consumed everything that follows, so the position is set back. A graph starting at
  // 100 that takes 250 bytes through END leaves the stream at 350.
  after.QuadPart = static_cast<LONGLONG>(start.QuadPart + used);
  s->Seek(after, STREAM_SEEK_SET, nullptr);

  HRESULT result = S_OK;
  std::map<std::u16string, ComPtr<IBaseFilter>> loaded;
  for (auto& f : g.filters) {
    ComPtr<IBaseFilter> filter;
    hr = CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
    if (SUCCEEDED(hr) && f.data) {
      ComPtr<IPersistStream> ps = QueryAs<IPersistStream>(filter.Get(), IID_IPersistStream);
      MemoryStream data(*f.data);
      // The filter reads its state before it joins the graph, so one that rejects its data never
      // has to be removed again. Data saved for a filter that now lacks IPersistStream also counts
      // as a failure.
      hr = ps ? ps->Load(&data) : E_NOINTERFACE;
    }
    if (SUCCEEDED(hr)) hr = AddFilter(filter.Get(), f.name.c_str());
    // A filter that cannot be made again is left out; the rest of the graph still loads.
    if (FAILED(hr))
      result = VFW_S_PARTIAL_RENDER;
    else
      loaded[f.name] = filter;
  }
  for (auto& c : g.connections) {
    auto out = loaded.find(c.outFilter), in = loaded.find(c.inFilter);
    if (out == loaded.end() || in == loaded.end()) {
      result = VFW_S_PARTIAL_RENDER;
      continue;
    }
    // Pins are looked up just before each connection, not all in advance: a pin may exist only
    // once an earlier connection of its filter has been made.
    ComPtr<IPin> po = FindPinByName(out->second.Get(), c.outPin);
    ComPtr<IPin> pi = FindPinByName(in->second.Get(), c.inPin);
    // The type's format block is filled in only now, when all its FORMAT lines have been joined.
    // No lines at all means an empty block.
    if (c.mt) c.mt->SetFormat(c.format.empty() ? nullptr : c.format.data(), static_cast<ULONG>(c.format.size()));
    // The saved type is requested exactly; a null type leaves the choice to the pins. A failed
    // connection does not keep the later ones from being tried.
    hr = po && pi ? ConnectDirect(po.Get(), pi.Get(), c.mt ? &*c.mt : nullptr) : VFW_E_NOT_FOUND;
    if (FAILED(hr)) result = VFW_S_PARTIAL_RENDER;
  }
  if (g.clock == SavedGraph::Clock::None) {
    m_clock.Reset();
    // Marks the missing clock as a choice, so that the next run does not pick one by itself.
    m_clockChosen = true;
    ApplyClockLocked(nullptr);
  } else if (g.clock == SavedGraph::Clock::Filter) {
    auto f = loaded.find(g.clockFilter);
    ComPtr<IReferenceClock> clock =
        f == loaded.end() ? ComPtr<IReferenceClock>() : QueryAs<IReferenceClock>(f->second.Get(), IID_IReferenceClock);
    // The clock may be gone because its filter was not loaded or because the filter no longer
    // offers one; both are treated alike.
    if (clock) {
      m_clock = clock;
      m_clockChosen = true;
      ApplyClockLocked(clock.Get());
    } else {
      result = VFW_S_PARTIAL_RENDER;  // the graph chooses one at run
    }
  } else if (g.clock == SavedGraph::Clock::System) {
    ComPtr<IReferenceClock> clock;
    if (SUCCEEDED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                   clock.PutVoid()))) {
      m_clock = clock;
      m_clockChosen = true;
      ApplyClockLocked(clock.Get());
    }
  }
  // Cleared last, so that nothing done while loading leaves a freshly loaded graph marked as
  // changed.
  m_dirty = false;
  return result;
}

}  // namespace plat::dshow
