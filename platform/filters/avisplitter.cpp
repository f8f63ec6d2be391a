// The AVI Splitter: a RIFF AVI from an IAsyncReader, one output a stream ("Stream 00" ...),
// each chunk of the movie list a sample with its stream's time; seeking by the index.
//
// The headers and the index (idx1, or a walk over the movie list when the file has none) are
// read when the input connects: a file that is not an AVI, or whose headers are cut short,
// refuses the connection. The chunks are then read in file order through CPullPin. A file cut
// short in its movie list plays up to its last whole chunk and then reports
// EC_ERRORABORT with VFW_E_FILE_TOO_SHORT.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/dshow/pullpin.h"
#include "platform/dshow/streams.h"
#include "platform/filters/avi_format.h"
#include "platform/filters/stock.h"
#include "platform/filters/typed_output.h"
#include "platform/ks/ksmedia.h"

namespace plat::filters {
namespace {

using namespace avi;

// The pull side gives file positions as times: a sample's start divided by this is its byte
// offset, and a byte offset multiplied by this is a seek position.
constexpr LONGLONG kUnitsPerByte = CPullPin::kUnitsPerByte;
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
// A header list larger than this is not one a writer made.
constexpr DWORD kMaxHeaderBytes = 1 << 20;
constexpr LONG kOutputBuffers = 8;
// A chunk larger than this is not one of a stream we read (it would be one sample).
constexpr DWORD kMaxChunkBytes = 64 << 20;

// One chunk of the movie list. The payload begins at offset + 8, after the fourcc and the size.
struct Entry {
  ULONGLONG offset = 0;  // of the chunk's header in the file
  DWORD ckid = 0;
  // Payload bytes alone: neither the 8-byte header nor the pad byte after an odd size is counted.
  DWORD size = 0;
  DWORD flags = 0;
  int stream = 0;
  LONGLONG time = 0;  // the stream's media time at the chunk's start
  // The next chunk's time less this one's, so a stream's chunks join without gaps from rounding.
  LONGLONG duration = 0;
};

struct StreamInfo {
  StreamHeader header;
  // An invalid type marks a stream that gets no output. Its place in the vector stays, because
  // chunk ids refer to streams by number.
  CMediaType type;
  // The largest payload of the stream in the index; Open hands it to Retype as the output's sample
  // size.
  DWORD maxChunk = 0;
  LONGLONG duration = 0;
};

// The parsed file: streams and the index in file order.
struct AviFile {
  std::vector<StreamInfo> streams;
  // In ascending offset, which ReceiveBytes relies on: it goes through the entries once, forwards,
  // as the bytes arrive.
  std::vector<Entry> index;
  ULONGLONG moviData = 0;  // the first byte after 'movi'
  ULONGLONG moviEnd = 0;   // the movie list's end, within the file
  // Set from the movie list's declared size, or by the first chunk that runs past the end. It
  // keeps idx1 from being read and makes the end of the stream report an error.
  bool truncated = false;  // the file ends before its movie list does
};

// Success means that all n bytes are in `out`: a short read, which the reader reports as a success
// code other than S_OK, is turned into a failure here.
HRESULT Read(IAsyncReader* r, ULONGLONG pos, std::vector<BYTE>* out, std::size_t n) {
  out->assign(n, 0);
  if (n == 0) return S_OK;
  HRESULT hr = r->SyncRead(static_cast<LONGLONG>(pos), static_cast<LONG>(n), out->data());
  return hr == S_OK ? S_OK : FAILED(hr) ? hr : VFW_E_FILE_TOO_SHORT;
}

// The time of `units` of a stream (frames, or blocks of a fixed sample size).
LONGLONG TimeOf(const StreamHeader& h, ULONGLONG units) {
  // A header with no rate gives time 0 for each chunk, rather than a division by zero.
  if (h.rate == 0) return 0;
  // The product can outgrow 64 bits, hence the wider type. With scale 1001 and rate 30000, frame
  // 30 is at 30 * 1001 * 10,000,000 / 30000 = 10,010,000, just over one second.
  const auto t = static_cast<unsigned __int128>(units) * h.scale * kUnitsPerSecond / h.rate;
  return static_cast<LONGLONG>(t);
}

// Walks the chunks of the header list and, inside each stream list, its chunks in turn. Streams
// are numbered by the order of their lists. A size that overruns its container refuses the file;
// fewer than 8 bytes left over at the end are ignored.
HRESULT ParseHeaderList(const std::vector<BYTE>& b, AviFile* f) {
  std::size_t pos = 4;  // after 'hdrl'
  while (pos + 8 <= b.size()) {
    const DWORD id = Get32(&b[pos]);
    const DWORD size = Get32(&b[pos + 4]);
    // Compared with what remains, not added to pos, so that a huge size cannot wrap the sum. The
    // loop condition keeps the subtraction from going below zero.
    if (size > b.size() - pos - 8) return VFW_E_INVALID_FILE_FORMAT;
    // The size must be at least 4 before the list type is read, or the read could pass the end of
    // the buffer.
    if (id == kList && size >= 4 && Get32(&b[pos + 8]) == kStrl) {
      StreamInfo s;
      bool haveHeader = false, haveFormat = false;
      std::size_t p = pos + 12;
      const std::size_t end = pos + 8 + size;
      while (p + 8 <= end) {
        const DWORD cid = Get32(&b[p]);
        const DWORD csize = Get32(&b[p + 4]);
        if (csize > end - p - 8) return VFW_E_INVALID_FILE_FORMAT;
        if (cid == kStrh) haveHeader = ParseStreamHeader(&b[p + 8], csize, &s.header);
        // The format is read in the light of the stream header, so a format chunk that comes
        // before its header is passed over and the stream is left without a type.
        if (cid == kStrf && haveHeader)
          haveFormat = MediaTypeOfStream(s.header, &b[p + 8], csize, &s.type);
        // RIFF chunks start on even offsets: a chunk of 5 bytes takes 8 + 5 + 1 = 14.
        p += 8 + csize + (csize & 1);
      }
      if (!haveHeader) return VFW_E_INVALID_FILE_FORMAT;
      // A stream of a kind we cannot describe stays in the numbering, without an output.
      if (!haveFormat) s.type.InitMediaType();
      f->streams.push_back(std::move(s));
    }
    pos += 8 + size + (size & 1);
  }
  return f->streams.empty() ? VFW_E_INVALID_FILE_FORMAT : S_OK;
}

// Entries from idx1: its offsets count from the 'movi' fourcc, or (some writers) from the
// file's start; the first entry tells which.
bool EntriesFromIdx1(IAsyncReader* r, const std::vector<BYTE>& idx, ULONGLONG fileSize, AviFile* f) {
  const std::size_t n = idx.size() / kIndexEntryBytes;
  if (n == 0) return false;
  ULONGLONG base = 0;
  bool found = false;
  // Each base is tried on the first entry that is not a 'rec ' list, by comparing the fourcc in
  // the file with the entry's id. With 'movi' at byte 2048, an entry offset of 4 finds the first
  // chunk at 2052 under the first base; an entry that already says 2052 finds it under base 0.
  for (ULONGLONG candidate : {f->moviData - 4, ULONGLONG{0}}) {
    for (std::size_t i = 0; i < n && !found; ++i) {
      const BYTE* e = &idx[i * kIndexEntryBytes];
      // An entry for a list cannot be tested this way: the file has the list's own fourcc at that
      // place, not 'rec '.
      if (Get32(e) == kRec) continue;
      std::vector<BYTE> head;
      if (FAILED(Read(r, candidate + Get32(e + 8), &head, 4))) break;
      if (Get32(head.data()) == Get32(e)) {
        base = candidate;
        found = true;
      }
      break;
    }
    if (found) break;
  }
  // Neither base fits, so the offsets cannot be used; the caller walks the movie list instead.
  if (!found) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const BYTE* e = &idx[i * kIndexEntryBytes];
    Entry en;
    en.ckid = Get32(e);
    en.flags = Get32(e + 4);
    en.offset = base + Get32(e + 8);
    en.size = Get32(e + 12);
    en.stream = StreamOfChunk(en.ckid);
    // Lists and chunks of unknown streams are left out here, so later code can use en.stream as a
    // vector index without a check.
    if (en.stream < 0 || en.stream >= static_cast<int>(f->streams.size())) continue;
    // The sum is 64 bits wide and cannot wrap. The entries before this one are kept, and the file
    // then counts as cut short.
    if (en.offset + 8 + en.size > fileSize) {
      f->truncated = true;
      break;
    }
    // The entries added so far stay in the index; ParseFile clears them before it walks the list.
    if (en.size > kMaxChunkBytes) return false;
    f->index.push_back(en);
  }
  // idx1 need not list the chunks in file order, but the reading meets them in that order. An
  // entry out of place would be skipped as already passed.
  std::sort(f->index.begin(), f->index.end(), [](const Entry& a, const Entry& b) { return a.offset < b.offset; });
  return true;
}

// Entries from a walk over the movie list (lists of chunks, 'rec ', are entered).
HRESULT EntriesFromWalk(IAsyncReader* r, AviFile* f) {
  // Goes from header to header without reading payloads, so the cost is one small read for each
  // chunk.
  ULONGLONG pos = f->moviData;
  std::vector<BYTE> head;
  while (pos + 8 <= f->moviEnd) {
    HRESULT hr = Read(r, pos, &head, 8);
    if (FAILED(hr)) return hr;
    const DWORD id = Get32(head.data());
    const DWORD size = Get32(head.data() + 4);
    // Stepping over just the 12 bytes of the list's header makes its first chunk the next one
    // visited, so nesting needs no stack.
    if (id == kList) {
      pos += 12;
      continue;
    }
    // moviEnd is already held to the file's length, so a chunk that crosses it is not whole and
    // ends the walk.
    if (pos + 8 + size > f->moviEnd) {
      f->truncated = true;
      break;
    }
    if (size > kMaxChunkBytes) return VFW_E_INVALID_FILE_FORMAT;
    Entry en;
    en.ckid = id;
    en.offset = pos;
    en.size = size;
    // The movie list itself does not say which chunks are key, so all are marked as key, and a
    // seek may then begin at any chunk of the lead stream.
    en.flags = AVIIF_KEYFRAME;
    en.stream = StreamOfChunk(id);
    // Padding and other chunks that belong to no known stream are stepped over but not indexed.
    if (en.stream >= 0 && en.stream < static_cast<int>(f->streams.size())) f->index.push_back(en);
    pos += 8 + size + (size & 1);
  }
  return S_OK;
}

// Finds the header list, the movie list and idx1 among the top-level chunks, then builds the
// index, then gives each entry its time. The times come last because they are running totals over
// the finished, sorted index.
HRESULT ParseFile(IAsyncReader* r, AviFile* f) {
  LONGLONG total = 0, available = 0;
  HRESULT hr = r->Length(&total, &available);
  if (FAILED(hr)) return hr;
  const auto fileSize = static_cast<ULONGLONG>(total);
  std::vector<BYTE> b;
  if (fileSize < 12 || FAILED(Read(r, 0, &b, 12))) return VFW_E_INVALID_FILE_FORMAT;
  if (Get32(b.data()) != kRiff || Get32(b.data() + 8) != kAvi) return VFW_E_INVALID_FILE_FORMAT;
  // The size in the RIFF header leaves out its own first 8 bytes. The scan stops at whichever
  // comes first, this end or the file's.
  const ULONGLONG riffEnd = std::min<ULONGLONG>(fileSize, 8ULL + Get32(b.data() + 4));
  bool haveHeaders = false, haveMovi = false;
  ULONGLONG idxAt = 0;
  DWORD idxSize = 0;
  ULONGLONG pos = 12;
  while (pos + 8 <= riffEnd) {
    // Twelve bytes take in a list's type as well as its id and size. A failed read ends the scan,
    // and what has been found by then decides whether the file is accepted.
    if (FAILED(Read(r, pos, &b, 12))) break;
    const DWORD id = Get32(b.data());
    const DWORD size = Get32(b.data() + 4);
    const ULONGLONG end = pos + 8 + size;
    if (id == kList && Get32(b.data() + 8) == kHdrl) {
      if (size > kMaxHeaderBytes || end > fileSize) return VFW_E_INVALID_FILE_FORMAT;
      // Read from the list type on, since ParseHeaderList expects the buffer to begin with 'hdrl'.
      hr = Read(r, pos + 8, &b, size);
      if (FAILED(hr)) return VFW_E_INVALID_FILE_FORMAT;
      hr = ParseHeaderList(b, f);
      if (FAILED(hr)) return hr;
      haveHeaders = true;
    } else if (id == kList && Get32(b.data() + 8) == kMovi) {
      haveMovi = true;
      f->moviData = pos + 12;
      f->moviEnd = std::min(end, fileSize);
      if (end > fileSize) f->truncated = true;
    } else if (id == kIdx1) {
      idxAt = pos + 8;
      // An index cut off by the file's end is shortened to the bytes present; the division further
      // down then drops a partial last entry.
      idxSize = end > fileSize ? static_cast<DWORD>(fileSize - idxAt) : size;
    }
    if (end > riffEnd) break;
    pos = end + (size & 1);
  }
  if (!haveHeaders || !haveMovi) return VFW_E_INVALID_FILE_FORMAT;

  bool indexed = false;
  // With the movie list cut short, the walk is used, as it finds the last whole chunk from the
  // data itself.
  if (idxSize >= kIndexEntryBytes && !f->truncated) {
    std::vector<BYTE> idx;
    if (SUCCEEDED(Read(r, idxAt, &idx, idxSize / kIndexEntryBytes * kIndexEntryBytes)))
      indexed = EntriesFromIdx1(r, idx, fileSize, f);
  }
  if (!indexed) {
    // A failed idx1 pass may have left entries behind, and the walk would add the same chunks
    // again.
    f->index.clear();
    hr = EntriesFromWalk(r, f);
    if (FAILED(hr)) return hr;
  }
  // Each chunk's time: frames count chunks, fixed-size samples count bytes.
  std::vector<ULONGLONG> units(f->streams.size(), 0);
  for (Entry& e : f->index) {
    StreamInfo& s = f->streams[static_cast<std::size_t>(e.stream)];
    // With a sample size of 4, a chunk of 4,000 bytes is 1,000 units; at scale 1 and rate 8000
    // that is 1,250,000, or 125 ms. With a sample size of 0 the chunk is one unit, whatever its
    // length.
    const ULONGLONG n = s.header.sampleSize ? e.size / s.header.sampleSize : 1;
    e.time = TimeOf(s.header, units[static_cast<std::size_t>(e.stream)]);
    units[static_cast<std::size_t>(e.stream)] += n;
    // Both ends are computed from the total count, so rounding does not build up. At 30000/1001
    // frames a second the first three frames start at 0, 333,666 and 667,333, and the first two
    // last 333,666 and 333,667.
    e.duration = TimeOf(s.header, units[static_cast<std::size_t>(e.stream)]) - e.time;
    s.maxChunk = std::max(s.maxChunk, e.size);
  }
  // A stream's length is what its indexed chunks add up to; the length stated in the headers is
  // not used.
  for (std::size_t i = 0; i < f->streams.size(); ++i) f->streams[i].duration = TimeOf(f->streams[i].header, units[i]);
  return S_OK;
}

class CAviSplitter;

// The input takes no samples itself: its connection leads to the reader, and the data comes
// through CAviPuller.
class CAviInput final : public CBasePin {
 public:
  CAviInput(CAviSplitter* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    // A source that does not know the subtype may offer GUID_NULL; ParseFile looks at the bytes
    // and decides.
    if (pmt->subtype != MEDIASUBTYPE_Avi && pmt->subtype != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  // Flushes begin at the puller, not upstream, so a flush arriving at this pin is out of place.
  STDMETHODIMP BeginFlush() override { return E_UNEXPECTED; }
  STDMETHODIMP EndFlush() override { return E_UNEXPECTED; }

 private:
  CAviSplitter* m_splitter;
};

// One elementary stream's output. It keeps no position of its own: the seeking methods read and
// change the splitter's, so all outputs report the same duration and positions.
class CAviOutput final : public CTypedOutput, public IMediaSeeking {
 public:
  CAviOutput(CAviSplitter* f, CCritSec* lock, HRESULT* phr, const std::u16string& name);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CTypedOutput::NonDelegatingQueryInterface(riid, ppv);
  }
  void Retype(const CMediaType& type, LONG bytes) {
    SetType(type);
    SetSampleBytes(bytes);
  }

  // IMediaSeeking: the splitter's positions, in media time.
  STDMETHODIMP GetCapabilities(DWORD* p) override;
  STDMETHODIMP CheckCapabilities(DWORD* p) override;
  STDMETHODIMP IsFormatSupported(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* f) override {
    if (!f) return E_POINTER;
    *f = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* f) override { return QueryPreferredFormat(f); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* f) override { return IsFormatSupported(f); }
  STDMETHODIMP SetTimeFormat(const GUID* f) override {
    if (!f) return E_POINTER;
    return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetDuration(LONGLONG* d) override;
  STDMETHODIMP GetStopPosition(LONGLONG* s) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override;
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* tf, LONGLONG source, const GUID* sf) override {
    if (!target) return E_POINTER;
    // A null format stands for the one in use, which is media time, so the conversion is a plain
    // copy.
    if ((tf && *tf != TIME_FORMAT_MEDIA_TIME) || (sf && *sf != TIME_FORMAT_MEDIA_TIME)) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  // Other rates are refused; the segments sent downstream state 1.0 as well.
  STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_INVALIDARG; }
  STDMETHODIMP GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 private:
  CAviSplitter* m_splitter;
};

// The pull side: chunks found in the bytes as the index places them.
class CAviPuller final : public CPullPin {
 public:
  explicit CAviPuller(CAviSplitter* s) : m_splitter(s) {}
  // Disconnects while the overrides above still exist; by the time the base destructor runs they
  // can no longer be called.
  ~CAviPuller() override { Disconnect(); }
  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  void OnError(HRESULT hr) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  CAviSplitter* m_splitter;
};

// Open parses the file and sets up the outputs; Pause resets the parse state and starts the pull
// thread; that thread brings bytes to ReceiveBytes, which cuts them into chunks by the index and
// sends them. A seek moves the byte range and, while active, takes effect through the puller's
// flush. m_pinsMutex guards the list of pins, m_lock the filter's state, and m_seekLock keeps
// seeks apart.
class CAviSplitter final : public CBaseFilter {
 public:
  CAviSplitter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CAviSplitter", outer, &m_lock, CLSID_AviSplitter, phr), m_input(this, &m_lock, phr), m_pull(this) {}
  // Members are destroyed in reverse order, so the outputs and the index would go before m_pull.
  // Disconnecting first ends its use of them while they still exist.
  ~CAviSplitter() override { m_pull.Disconnect(); }

  int GetPinCount() override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    // Outputs beyond m_active are left from an earlier file with more streams; they are kept but
    // not shown.
    return 1 + m_active;
  }
  CBasePin* GetPin(int n) override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    if (n == 0) return &m_input;
    if (n < 1 || n > m_active) return nullptr;
    return m_outputs[static_cast<std::size_t>(n - 1)].get();
  }

  // Called when the input connects. The puller must be connected first, as it supplies the reader
  // that ParseFile uses. On a parse failure it is disconnected again, and the error refuses the
  // connection.
  HRESULT Open(IPin* reader) {
    HRESULT hr = m_pull.Connect(reader, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    // Parsed into a local, so a bad file leaves m_file as it was, and the mutex need not be held
    // during the reads.
    AviFile file;
    hr = ParseFile(m_pull.GetReader(), &file);
    if (FAILED(hr)) {
      m_pull.Disconnect();
      return hr;
    }
    std::lock_guard<std::mutex> g(m_pinsMutex);
    m_file = std::move(file);
    // An output for each stream that has a type; outputs made before are kept and retyped.
    m_streamPin.assign(m_file.streams.size(), nullptr);
    int made = 0;
    for (std::size_t i = 0; i < m_file.streams.size(); ++i) {
      const StreamInfo& s = m_file.streams[i];
      // The stream's slot in m_streamPin stays null. If stream 0 has no type and stream 1 has one,
      // the slots are null and the first output, and chunks of stream 0 are passed over.
      if (!s.type.IsValid()) continue;
      if (made == static_cast<int>(m_outputs.size())) {
        HRESULT h = S_OK;
        char name[16];
        std::snprintf(name, sizeof(name), "Stream %02u", static_cast<unsigned>(i));
        m_outputs.emplace_back(new (std::nothrow) CAviOutput(this, &m_lock, &h, plat::Widen(name)));
        if (!m_outputs.back()) return E_OUTOFMEMORY;
      }
      m_outputs[static_cast<std::size_t>(made)]->Retype(s.type, static_cast<LONG>(s.maxChunk));
      m_streamPin[i] = m_outputs[static_cast<std::size_t>(made)].get();
      ++made;
    }
    m_active = made;
    LONGLONG duration = 0;
    for (auto& s : m_file.streams) duration = std::max(duration, s.duration);
    m_duration = duration;
    m_start = 0;
    m_stop = duration;
    // Needs the file, the duration and both positions in place, since it works out the byte range
    // from them.
    ApplyPositions();
    // Tells pin enumerators that their view is out of date, so that the new outputs are seen.
    IncrementPinVersion();
    return S_OK;
  }
  void Close() {
    // Disconnect first: the pull thread reads m_file and m_streamPin, which are cleared below.
    m_pull.Disconnect();
    std::lock_guard<std::mutex> g(m_pinsMutex);
    m_active = 0;
    m_file = AviFile{};
    m_streamPin.clear();
    IncrementPinVersion();
  }

  // The outputs are committed first, so that the thread finds buffers; on stop they are
  // decommitted first, so that a thread waiting for one returns.
  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    // Going from running to paused must not reset the parse state, because the thread is already
    // at work on it.
    const bool starting = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !starting || !m_input.IsConnected()) return hr;
    // Allows the new run to report an error of its own; Fail stays silent while this is set.
    m_failed = false;
    // Must come before Active: once the thread runs, the parse state is its own.
    Restart();
    HRESULT hp = m_pull.Active();
    return FAILED(hp) ? hp : hr;
  }
  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_lock);
    HRESULT hr = CBaseFilter::Stop();
    m_pull.Inactive();
    return hr;
  }

  // Positions: [start, stop) of media time; the reading begins at the last key chunk of the
  // first stream at or before the start.
  HRESULT Seek(LONGLONG start, LONGLONG stop) {
    CAutoLock lock(&m_seekLock);
    if (!m_pull.GetReader()) return VFW_E_NOT_CONNECTED;
    // The start is settled first because it is the lower bound for the stop. With a duration of
    // 100, a start of 120 and a stop of 50 both become 100, an empty range.
    m_start = std::clamp<LONGLONG>(start, 0, m_duration);
    m_stop = std::clamp<LONGLONG>(stop, m_start, m_duration);
    return ApplyPositions();
  }
  // The graph passes a seek to every renderer, each to its own splitter output: one output
  // answers for all, the lead stream's when it is connected, else the first connected.
  bool SeeksFor(const CAviOutput* pin) {
    // SetPositions asks this before it seeks. Without a single answering output, a file with
    // picture and sound would be flushed and repositioned twice for one request.
    const int lead = LeadStream();
    if (lead >= 0) {
      CAviOutput* p = m_streamPin[static_cast<std::size_t>(lead)];
      if (p && p->IsConnected()) return p == pin;
    }
    for (CAviOutput* p : m_streamPin)
      if (p && p->IsConnected()) return p == pin;
    return false;
  }
  LONGLONG Duration() const { return m_duration; }
  LONGLONG StartPosition() const { return m_start; }
  LONGLONG StopPosition() const { return m_stop; }
  LONGLONG CurrentPosition() const { return m_current; }

  // ---- the pull thread ----
  HRESULT ReceiveBytes(IMediaSample* s) {
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    const auto at = static_cast<ULONGLONG>(t0 / kUnitsPerByte);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    const auto n = static_cast<std::size_t>(s->GetActualDataLength());
    // Bytes that do not follow those held, as after a restart, begin a new buffer; joining them
    // would put chunks at wrong offsets.
    if (at != m_bufAt + m_buf.size()) {
      m_buf.clear();
      m_bufAt = at;
    }
    m_buf.insert(m_buf.end(), p, p + n);
    // Sent from the pull thread, so that the segment reaches each output ahead of its first
    // sample.
    if (m_newSegment) {
      m_newSegment = false;
      ForOutputs([&](CAviOutput* o) { return o->DeliverNewSegment(m_start, m_stop, 1.0); });
    }
    const auto& index = m_file.index;
    while (m_next < index.size()) {
      const Entry& e = index[m_next];
      // The chunk began before the bytes held, so its header can no longer be had.
      if (e.offset < m_bufAt) {
        ++m_next;
        continue;
      }
      // Waits until header and payload are both here. A chunk at 2052 with 1,000 bytes needs bytes
      // up to 3060; if the buffer ends at 2560, a later call completes it.
      if (e.offset + 8 + e.size > m_bufAt + m_buf.size()) break;
      const BYTE* chunk = m_buf.data() + (e.offset - m_bufAt);
      // Checked before sending, so that a wrong index entry does not pass arbitrary bytes off as a
      // sample.
      if (Get32(chunk) != e.ckid || Get32(chunk + 4) != e.size) {
        // The index and the movie list disagree.
        Fail(VFW_E_INVALID_FILE_FORMAT);
        return S_FALSE;
      }
      // Moved on before the tests below, so a chunk that is dropped is not looked at again.
      ++m_next;
      CAviOutput* pin = m_streamPin[static_cast<std::size_t>(e.stream)];
      // Not the end of the loop: chunks of another stream further on may still have times before
      // the stop.
      if (e.time >= m_stop && e.duration > 0) continue;
      if (pin && pin->IsConnected()) {
        // Sample times count from the segment's start. With a start of 10,000,000 and a key chunk
        // at 8,000,000, s0 is -2,000,000 and the sample is marked as preroll, there to be decoded
        // but not shown.
        const REFERENCE_TIME s0 = e.time - m_start;
        CTypedOutput::Stamp st;
        st.timed = true;
        st.t0 = s0;
        st.t1 = s0 + e.duration;
        st.sync = (e.flags & AVIIF_KEYFRAME) != 0;
        st.discontinuity = m_discontinuity;
        st.preroll = s0 < 0;
        HRESULT hr = pin->Send(chunk + 8, e.size, st);
        if (FAILED(hr)) return S_FALSE;  // downstream refused: it reports why
        // The latest time sent on any stream, so interleaved chunks with earlier times do not move
        // the position back. Preroll chunks leave it at the start.
        if (e.time > m_current) m_current = e.time;
      }
    }
    m_discontinuity = false;
    // Keep only bytes a later chunk may still need.
    const ULONGLONG keep = m_next < index.size() ? index[m_next].offset : m_bufAt + m_buf.size();
    // The next chunk may lie beyond the buffer, past bytes that are not indexed. With 1,000 bytes
    // held from 5000 and the next chunk at 7000, all 1,000 are dropped and m_bufAt becomes 6000,
    // where the next bytes join on.
    if (keep > m_bufAt) {
      const std::size_t drop = static_cast<std::size_t>(std::min<ULONGLONG>(keep - m_bufAt, m_buf.size()));
      m_buf.erase(m_buf.begin(), m_buf.begin() + static_cast<std::ptrdiff_t>(drop));
      m_bufAt += drop;
    }
    return S_OK;
  }

  HRESULT EndOfStreamReached() {
    // When no bytes came at all, the outputs still get their segment before the end of the stream.
    if (m_newSegment) {
      m_newSegment = false;
      ForOutputs([&](CAviOutput* o) { return o->DeliverNewSegment(m_start, m_stop, 1.0); });
    }
    // Cut short: the reading reached the file's end before the movie list's.
    if (m_file.truncated && m_stop >= m_duration) Fail(VFW_E_FILE_TOO_SHORT);
    ForOutputs([](CAviOutput* o) { return o->DeliverEndOfStream(); });
    return S_OK;
  }
  void Error(HRESULT hr) {
    // Reported before the outputs are ended, so that the abort event is posted ahead of any
    // completion downstream.
    Fail(hr);
    ForOutputs([](CAviOutput* o) { return o->DeliverEndOfStream(); });
  }
  HRESULT FlushBegin() { return ForOutputs([](CAviOutput* o) { return o->DeliverBeginFlush(); }); }
  HRESULT FlushEnd() {
    // The thread is paused: the new position takes effect here.
    Restart();
    return ForOutputs([](CAviOutput* o) { return o->DeliverEndFlush(); });
  }

 private:
  void Fail(HRESULT hr) {
    // The exchange lets one caller through until the next start, so the first error is the one
    // reported.
    if (m_failed.exchange(true)) return;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }

  // Calls f on each connected output, going on after a failure so that none misses a flush or an
  // end of stream. The first failure is returned.
  template <class F>
  HRESULT ForOutputs(F f) {
    HRESULT result = S_OK;
    for (CAviOutput* o : m_streamPin) {
      if (!o || !o->IsConnected()) continue;
      HRESULT hr = f(o);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

  // The first chunk to read for the start position, and the byte range.
  // The stream that seeking follows: the first that is not audio.
  int LeadStream() const {
    // Video usually has few key chunks, while audio can start almost anywhere, so the start has to
    // suit the video. In a file with audio alone stream 0 leads; -1 means no streams.
    for (std::size_t i = 0; i < m_file.streams.size(); ++i)
      if (m_file.streams[i].header.fccType != kAuds) return static_cast<int>(i);
    return m_file.streams.empty() ? -1 : 0;
  }

  // Returns the index position to read from and sets the offset to stop at. With lead key chunks
  // at 0 s and 2 s, a start of 3 s gives the one at 2 s. With none at or before the start, it is
  // the first entry of the file.
  std::size_t FirstEntry(ULONGLONG* endOffset) {
    const auto& index = m_file.index;
    const int lead = LeadStream();
    std::size_t first = 0;
    for (std::size_t i = 0; i < index.size(); ++i) {
      const Entry& e = index[i];
      if (e.stream != lead) continue;
      // Times within one stream do not fall along the index, so no later chunk of the lead can
      // qualify.
      if (e.time > m_start) break;
      if (e.flags & AVIIF_KEYFRAME) first = i;
    }
    *endOffset = m_file.moviEnd;
    // A stop at the full duration reads to the end of the movie list. An earlier one ends the
    // reading at the lead's first chunk at or after it.
    if (m_stop < m_duration) {
      for (const Entry& e : index)
        if (e.stream == lead && e.time >= m_stop) {
          *endOffset = e.offset;
          break;
        }
    }
    return first;
  }

  // Turns the start and stop times into a byte range for the puller.
  HRESULT ApplyPositions() {
    ULONGLONG end = 0;
    const std::size_t first = FirstEntry(&end);
    // With an empty index the range begins at the movie list's first byte.
    const ULONGLONG from = first < m_file.index.size() ? m_file.index[first].offset : m_file.moviData;
    m_pendingFirst = first;
    // While active, the pull thread may be using the parse state, so just m_pendingFirst is
    // changed here and FlushEnd applies it. Otherwise no thread is running and it can be reset at
    // once.
    if (!IsActive()) Restart();
    // The stop's offset can lie before the key chunk chosen for the start; the range is then
    // empty, not reversed.
    return m_pull.Seek(static_cast<LONGLONG>(from) * kUnitsPerByte,
                       static_cast<LONGLONG>(std::max(end, from)) * kUnitsPerByte);
  }
  // Puts the parse state at the chosen first chunk. The callers make sure that the pull thread is
  // not working: it is not yet started, inactive, or held for a flush.
  void Restart() {
    m_next = m_pendingFirst;
    m_buf.clear();
    m_bufAt = 0;
    m_newSegment = true;
    m_discontinuity = true;
    m_current = m_start.load();
  }

  CCritSec m_lock;
  CCritSec m_seekLock;
  CAviInput m_input;
  CAviPuller m_pull;
  std::mutex m_pinsMutex;
  // Owns the outputs. It grows but does not shrink before the splitter goes, and growing moves the
  // pointers, not the pins, so the raw pointers in m_streamPin stay good.
  std::vector<std::unique_ptr<CAviOutput>> m_outputs;
  int m_active = 0;
  AviFile m_file;
  std::vector<CAviOutput*> m_streamPin;  // by stream number; null: no output
  // Atomic, as are the positions below, because the outputs read them without a lock while a seek
  // or the pull thread may be writing.
  std::atomic<LONGLONG> m_duration{0};
  std::atomic<LONGLONG> m_start{0};
  std::atomic<LONGLONG> m_stop{0};
  std::atomic<LONGLONG> m_current{0};
  std::atomic<bool> m_failed{false};
  // The pull thread's parse state.
  std::size_t m_pendingFirst = 0;
  // The index entry to be handled next.
  std::size_t m_next = 0;
  std::vector<BYTE> m_buf;
  // The file offset of m_buf's first byte; an entry's place in the buffer is its offset less this.
  ULONGLONG m_bufAt = 0;
  bool m_newSegment = true;
  bool m_discontinuity = true;
};

// ---- Input -----------------------------------------------------------------------------------

CAviInput::CAviInput(CAviSplitter* f, CCritSec* lock, HRESULT* phr)
    : CBasePin("AVI splitter input", f, lock, phr, u"input pin", PINDIR_INPUT), m_splitter(f) {}

HRESULT CAviInput::CheckConnect(IPin* pPin) {
  HRESULT hr = CBasePin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  IAsyncReader* r = nullptr;
  // The file is read at chosen offsets, so a source that can only push data is refused here. The
  // reference serves the test alone, and is released at once.
  if (FAILED(pPin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&r))) || !r) return E_NOINTERFACE;
  r->Release();
  return S_OK;
}

HRESULT CAviInput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBasePin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  return m_splitter->Open(pReceivePin);
}

HRESULT CAviInput::BreakConnect() {
  // Closed while the connection still stands, so the reader is let go before the base class drops
  // the other pin.
  m_splitter->Close();
  return CBasePin::BreakConnect();
}

// ---- Output ----------------------------------------------------------------------------------

CAviOutput::CAviOutput(CAviSplitter* f, CCritSec* lock, HRESULT* phr, const std::u16string& name)
    : CTypedOutput("AVI splitter output", f, lock, phr, name.c_str(), kOutputBuffers, 1), m_splitter(f) {}

constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                               AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                               AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

STDMETHODIMP CAviOutput::GetCapabilities(DWORD* p) {
  if (!p) return E_POINTER;
  *p = kSeekingCaps;
  return S_OK;
}
STDMETHODIMP CAviOutput::CheckCapabilities(DWORD* p) {
  if (!p) return E_POINTER;
  const DWORD asked = *p;
  *p &= kSeekingCaps;
  // The caller's mask is cut down to what is supported: S_OK if nothing was taken away, S_FALSE if
  // some is left, E_FAIL if none is.
  return *p == asked ? S_OK : *p ? S_FALSE : E_FAIL;
}
STDMETHODIMP CAviOutput::GetDuration(LONGLONG* d) {
  if (!d) return E_POINTER;
  *d = m_splitter->Duration();
  return S_OK;
}
STDMETHODIMP CAviOutput::GetStopPosition(LONGLONG* s) {
  if (!s) return E_POINTER;
  *s = m_splitter->StopPosition();
  return S_OK;
}
STDMETHODIMP CAviOutput::GetCurrentPosition(LONGLONG* c) {
  if (!c) return E_POINTER;
  *c = m_splitter->CurrentPosition();
  return S_OK;
}
// Works out both new positions before anything is changed, so a bad flag or a null pointer leaves
// the splitter as it was.
STDMETHODIMP CAviOutput::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) {
  LONGLONG start = m_splitter->StartPosition();
  LONGLONG end = m_splitter->StopPosition();
  auto apply = [](LONGLONG* value, DWORD flags, LONGLONG now, LONGLONG* out) {
    switch (flags & AM_SEEKING_PositioningBitsMask) {
      case AM_SEEKING_NoPositioning: return S_OK;
      case AM_SEEKING_AbsolutePositioning:
        if (!value) return E_POINTER;
        *out = *value;
        return S_OK;
      case AM_SEEKING_RelativePositioning:
      case AM_SEEKING_IncrementalPositioning:
        if (!value) return E_POINTER;
        *out = now + *value;
        return S_OK;
      default: return E_INVALIDARG;
    }
  };
  HRESULT hr = apply(current, currentFlags, m_splitter->CurrentPosition(), &start);
  if (FAILED(hr)) return hr;
  hr = apply(stop, stopFlags, end, &end);
  if (FAILED(hr)) return hr;
  // Nothing to move, so playback is not disturbed by a flush.
  if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning &&
      (stopFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning)
    return S_OK;
  // Success without action: the request also reaches the output that answers for all, and an error
  // here could make the whole seek fail.
  if (!m_splitter->SeeksFor(this)) return S_OK;
  hr = m_splitter->Seek(start, end);
  if (FAILED(hr)) return hr;
  // Read back after the seek, so the caller gets the positions as clamped to the file.
  if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = m_splitter->StartPosition();
  if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = m_splitter->StopPosition();
  return S_OK;
}
STDMETHODIMP CAviOutput::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) *current = m_splitter->CurrentPosition();
  if (stop) *stop = m_splitter->StopPosition();
  return S_OK;
}
STDMETHODIMP CAviOutput::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = m_splitter->Duration();
  return S_OK;
}

// ---- Pull side -------------------------------------------------------------------------------

HRESULT CAviPuller::Receive(IMediaSample* pSample) { return m_splitter->ReceiveBytes(pSample); }
HRESULT CAviPuller::EndOfStream() { return m_splitter->EndOfStreamReached(); }
void CAviPuller::OnError(HRESULT hr) { m_splitter->Error(hr); }
HRESULT CAviPuller::BeginFlush() { return m_splitter->FlushBegin(); }
HRESULT CAviPuller::EndFlush() { return m_splitter->FlushEnd(); }

}  // namespace

CUnknown* CreateAviSplitter(LPUNKNOWN outer, HRESULT* phr) {
  auto* s = new (std::nothrow) CAviSplitter(outer, phr);
  if (!s) *phr = E_OUTOFMEMORY;
  return s;
}

}  // namespace plat::filters
