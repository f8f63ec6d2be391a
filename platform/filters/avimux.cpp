// The AVI Mux: its inputs' samples into one RIFF AVI, written through the IStream of the pin
// its output is connected to (the File Writer's input), so that the headers and the index can
// be written once the sizes are known.
#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/streams.h"
#include "platform/filters/avi_format.h"
#include "platform/dshow/testing.h"
#include "platform/filters/stock.h"
#include "platform/ks/ksmedia.h"
#include "platform/win32/win_error.h"

namespace plat::filters {
namespace {

using namespace avi;

// Room kept ahead of the movie list for the headers; what they do not fill is a JUNK chunk.
constexpr std::size_t kHeaderSlack = 1024;
constexpr std::size_t kHeaderAlign = 512;
// Chunks an input may have waiting for the others before the earliest goes out regardless
// (an input that never delivers does not hold the file up).
constexpr std::size_t kMaxQueued = 16;

// A RIFF file counts its size and the index its offsets in 32 bits.
constexpr LONGLONG kRiffLimit = 0xFFFFFFFFLL;
constexpr LONG kErrorFileTooLarge = 223;
std::atomic<LONGLONG> g_riffLimit{kRiffLimit};

class CAviMux;

class CAviMuxInput final : public CBaseInputPin {
 public:
  CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, const std::u16string& name, int index);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  STDMETHODIMP BeginFlush() override { return CBaseInputPin::BeginFlush(); }
  STDMETHODIMP EndFlush() override { return CBaseInputPin::EndFlush(); }
  int Index() const { return m_index; }

 private:
  CAviMux* m_mux;
  int m_index;
};

class CAviMuxOutput final : public CBaseOutputPin {
 public:
  CAviMuxOutput(CBaseFilter* mux, CCritSec* lock, HRESULT* phr)
      : CBaseOutputPin("AVI mux output", mux, lock, phr, u"AVI Out") {}
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->subtype != MEDIASUBTYPE_Avi && pmt->subtype != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    pmt->InitMediaType();
    pmt->majortype = MEDIATYPE_Stream;
    pmt->subtype = MEDIASUBTYPE_Avi;
    pmt->bFixedSizeSamples = TRUE;
    pmt->lSampleSize = 1;
    return S_OK;
  }
  // The file is written through the peer's IStream; a sink without one cannot take an AVI.
  HRESULT CheckConnect(IPin* pPin) override {
    HRESULT hr = CBaseOutputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    IStream* s = nullptr;
    if (FAILED(pPin->QueryInterface(IID_IStream, reinterpret_cast<void**>(&s))) || !s) {
      CBaseOutputPin::BreakConnect();
      return E_NOINTERFACE;
    }
    s->Release();
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override {
    if (pProps->cBuffers < 1) pProps->cBuffers = 1;
    if (pProps->cbBuffer < 1) pProps->cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(pProps, &actual);
  }
};

// One input's stream in the file being written.
struct Chunk {
  LONGLONG key = 0;  // stream time that orders the interleave
  ULONGLONG seq = 0;
  bool sync = true;
  std::vector<BYTE> data;
};

struct Stream {
  CAviMuxInput* pin = nullptr;
  DWORD ckid = 0;
  StreamFormat format;
  std::deque<Chunk> queue;
  bool ended = false;
  LONGLONG lastKey = 0;
  DWORD chunks = 0;
  ULONGLONG bytes = 0;
  DWORD maxChunk = 0;
};

struct IndexEntry {
  DWORD ckid;
  DWORD flags;
  DWORD offset;
  DWORD size;
};

class CAviMux final : public CBaseFilter {
 public:
  CAviMux(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CAviMux", outer, &m_lock, CLSID_AviDest, phr), m_output(this, &m_lock, phr) {
    AddInput(phr);
  }

  int GetPinCount() override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    return 1 + static_cast<int>(m_inputs.size());
  }
  CBasePin* GetPin(int n) override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    if (n == 0) return &m_output;
    if (n < 1 || n > static_cast<int>(m_inputs.size())) return nullptr;
    return m_inputs[static_cast<std::size_t>(n - 1)].get();
  }

  // The last free input was connected: offer another.
  void InputConnected(CAviMuxInput* pin) {
    {
      std::lock_guard<std::mutex> g(m_pinsMutex);
      if (m_inputs.empty() || m_inputs.back().get() != pin) return;
    }
    HRESULT hr = S_OK;
    AddInput(&hr);
  }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    const bool starting = m_State == State_Stopped;
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr) || !starting) return hr;
    return StartFile();
  }

  STDMETHODIMP Stop() override {
    CAutoLock lock(&m_lock);
    const bool wasActive = m_State != State_Stopped;
    HRESULT hr = CBaseFilter::Stop();
    if (wasActive) {
      std::lock_guard<std::mutex> g(m_writeMutex);
      FinishFileLocked();
      // The writer stopped before us and keeps the file open until this.
      if (m_file) m_file->Commit(0);
      m_file.Reset();
    }
    return hr;
  }

  HRESULT Receive(CAviMuxInput* pin, IMediaSample* sample) {
    std::lock_guard<std::mutex> g(m_writeMutex);
    if (FAILED(m_error)) return m_error;
    if (m_finished || !m_file) return S_FALSE;
    Stream* s = StreamOf(pin);
    if (!s) return S_FALSE;
    AM_MEDIA_TYPE* changed = nullptr;
    if (sample->GetMediaType(&changed) == S_OK && changed) {
      // A new format counts while the stream has nothing in the file yet.
      StreamFormat f;
      if (FormatOfMediaType(*changed, &f) && f.fccType == s->format.fccType && s->chunks == 0 &&
          s->queue.empty())
        s->format = f;
      DeleteMediaType(changed);
    }
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_POINTER;
    const LONG n = sample->GetActualDataLength();
    Chunk c;
    REFERENCE_TIME t0 = 0, t1 = 0;
    c.key = SUCCEEDED(sample->GetTime(&t0, &t1)) ? t0 : s->lastKey;
    s->lastKey = c.key;
    c.seq = ++m_seq;
    c.sync = s->format.fccType == kAuds || sample->IsSyncPoint() == S_OK || s->format.fccType == kIavs;
    if (n > 0) c.data.assign(p, p + n);
    s->queue.push_back(std::move(c));
    Drain(false);
    return m_error;
  }

  HRESULT EndOfStream(CAviMuxInput* pin) {
    bool all = true;
    {
      std::lock_guard<std::mutex> g(m_writeMutex);
      Stream* s = StreamOf(pin);
      if (s) s->ended = true;
      for (auto& st : m_streams) all = all && st.ended;
      if (m_file && !m_finished) {
        Drain(false);
        if (all) FinishFileLocked();
      }
    }
    if (all) m_output.DeliverEndOfStream();
    return S_OK;
  }

 private:
  void AddInput(HRESULT* phr) {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    const int index = static_cast<int>(m_inputs.size()) + 1;
    std::string name = index < 10 ? "Input 0" + std::to_string(index) : "Input " + std::to_string(index);
    auto* pin = new (std::nothrow) CAviMuxInput(this, &m_lock, phr, plat::Widen(name), index);
    if (!pin) {
      *phr = E_OUTOFMEMORY;
      return;
    }
    m_inputs.emplace_back(pin);
    IncrementPinVersion();
  }

  Stream* StreamOf(CAviMuxInput* pin) {
    for (auto& s : m_streams)
      if (s.pin == pin) return &s;
    return nullptr;
  }

  // A run begins: the streams of the connected inputs, in pin order, and room for the headers.
  HRESULT StartFile() {
    std::lock_guard<std::mutex> g(m_writeMutex);
    m_streams.clear();
    m_index.clear();
    m_error = S_OK;
    m_finished = false;
    m_seq = 0;
    m_file.Reset();
    IPin* peer = m_output.GetConnected();
    if (!peer) return S_OK;
    if (FAILED(peer->QueryInterface(IID_IStream, m_file.PutVoid()))) return E_NOINTERFACE;
    std::vector<CAviMuxInput*> pins;
    {
      std::lock_guard<std::mutex> pg(m_pinsMutex);
      for (auto& p : m_inputs)
        if (p->IsConnected()) pins.push_back(p.get());
    }
    for (CAviMuxInput* p : pins) {
      Stream s;
      s.pin = p;
      if (!FormatOfMediaType(p->CurrentMediaType(), &s.format)) continue;
      const int n = static_cast<int>(m_streams.size());
      s.ckid = s.format.fccType == kAuds ? ChunkId(n, "wb") : s.format.fccType == kIavs ? ChunkId(n, "__")
                                                                                      : ChunkId(n, "dc");
      m_streams.push_back(std::move(s));
    }
    std::vector<BYTE> header = BuildHeader(0);
    m_moviAt = (header.size() + kHeaderSlack + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign;
    m_pos = m_moviAt + 12;
    // The headers as they stand, so that even an empty run leaves a readable file; this also
    // keeps the writer's file open past its own stop until the index is in.
    return WriteHeaders();
  }

  // Writes chunks in time order: while every stream that may still deliver has one waiting,
  // or a queue is full, or (`all`) until every queue is empty.
  void Drain(bool all) {
    for (;;) {
      Stream* first = nullptr;
      bool ready = true;
      bool full = false;
      for (auto& s : m_streams) {
        if (s.queue.empty()) {
          if (!s.ended) ready = false;
          continue;
        }
        if (s.queue.size() >= kMaxQueued) full = true;
        const Chunk& c = s.queue.front();
        if (!first || c.key < first->queue.front().key ||
            (c.key == first->queue.front().key && c.seq < first->queue.front().seq))
          first = &s;
      }
      if (!first || !(ready || full || all)) return;
      Chunk c = std::move(first->queue.front());
      first->queue.pop_front();
      if (SUCCEEDED(m_error)) WriteChunk(*first, c);
    }
  }

  void WriteChunk(Stream& s, const Chunk& c) {
    const auto size = static_cast<DWORD>(c.data.size());
    // What the file needs at the end with this chunk in: its index and the index's head.
    const ULONGLONG need = m_pos + 8 + size + 1 + (m_index.size() + 1) * kIndexEntryBytes + 8;
    if (need > static_cast<ULONGLONG>(g_riffLimit.load())) {
      Fail(HRESULT_FROM_WIN32(kErrorFileTooLarge));
      return;
    }
    std::vector<BYTE> head;
    Put32(head, s.ckid);
    Put32(head, size);
    const ULONGLONG at = m_pos;
    if (!WriteAt(at, head.data(), head.size())) return;
    if (size && !WriteAt(at + 8, c.data.data(), size)) return;
    if (size & 1) {
      const BYTE pad = 0;
      if (!WriteAt(at + 8 + size, &pad, 1)) return;
    }
    m_pos = at + 8 + size + (size & 1);
    m_index.push_back(IndexEntry{s.ckid, c.sync ? AVIIF_KEYFRAME : 0u, static_cast<DWORD>(at - (m_moviAt + 8)), size});
    ++s.chunks;
    s.bytes += size;
    s.maxChunk = std::max(s.maxChunk, size);
  }

  bool WriteAt(ULONGLONG pos, const void* data, std::size_t n) {
    if (FAILED(m_error) && !m_finishing) return false;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(pos);
    HRESULT hr = m_file->Seek(at, STREAM_SEEK_SET, nullptr);
    ULONG done = 0;
    if (SUCCEEDED(hr)) hr = m_file->Write(data, static_cast<ULONG>(n), &done);
    if (SUCCEEDED(hr) && done != n) hr = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
    if (FAILED(hr)) {
      Fail(hr);
      return false;
    }
    return true;
  }

  // The first failure ends the writing of this run; the application hears it once.
  void Fail(HRESULT hr) {
    if (FAILED(m_error)) return;
    m_error = hr;
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }

  // The index and the final headers, also after a failure: what is in the file stays
  // readable as far as the volume lets it be written.
  void FinishFileLocked() {
    if (m_finished || !m_file) return;
    m_finished = true;
    Drain(true);
    m_finishing = true;
    std::vector<BYTE> idx;
    Put32(idx, kIdx1);
    Put32(idx, static_cast<DWORD>(m_index.size() * kIndexEntryBytes));
    for (const IndexEntry& e : m_index) {
      Put32(idx, e.ckid);
      Put32(idx, e.flags);
      Put32(idx, e.offset);
      Put32(idx, e.size);
    }
    m_end = m_pos + idx.size();
    WriteHeaders();
    WriteAt(m_pos, idx.data(), idx.size());
    m_finishing = false;
  }

  // RIFF, the header list padded with JUNK up to the movie list, and the movie list's head.
  HRESULT WriteHeaders() {
    std::vector<BYTE> h = BuildHeader(m_finished ? m_end : m_pos);
    if (h.size() + 8 > m_moviAt) {
      Fail(E_UNEXPECTED);
      return E_UNEXPECTED;
    }
    const std::size_t junk = m_moviAt - h.size() - 8;
    Put32(h, kJunk);
    Put32(h, static_cast<DWORD>(junk));
    h.resize(m_moviAt, 0);
    Put32(h, kList);
    Put32(h, static_cast<DWORD>(m_pos - m_moviAt - 8));
    Put32(h, kMovi);
    return WriteAt(0, h.data(), h.size()) ? S_OK : E_FAIL;
  }

  std::vector<BYTE> BuildHeader(ULONGLONG fileEnd) {
    const Stream* video = nullptr;
    for (auto& s : m_streams)
      if (s.format.fccType != kAuds) {
        video = &s;
        break;
      }
    MainHeader mh;
    mh.flags = AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE;
    mh.streams = static_cast<DWORD>(m_streams.size());
    LONGLONG duration = 0;
    ULONGLONG total = 0;
    DWORD maxChunk = 0;
    for (auto& s : m_streams) {
      total += s.bytes;
      maxChunk = std::max(maxChunk, s.maxChunk);
    }
    if (video) {
      mh.microSecPerFrame = static_cast<DWORD>(static_cast<ULONGLONG>(video->format.scale) * 1'000'000ULL /
                                               (video->format.rate ? video->format.rate : 1));
      mh.totalFrames = video->chunks;
      mh.width = static_cast<DWORD>(video->format.width);
      mh.height = static_cast<DWORD>(video->format.height);
      duration = static_cast<LONGLONG>(video->chunks) * mh.microSecPerFrame;
    }
    mh.maxBytesPerSec = duration > 0 ? static_cast<DWORD>(total * 1'000'000ULL / static_cast<ULONGLONG>(duration)) : 0;
    mh.suggestedBufferSize = maxChunk ? maxChunk + 8 : 0;

    std::vector<BYTE> hdrl;
    Put32(hdrl, kHdrl);
    Put32(hdrl, kAvih);
    Put32(hdrl, static_cast<DWORD>(kAvihBytes));
    PutMainHeader(hdrl, mh);
    for (auto& s : m_streams) {
      StreamHeader sh;
      sh.fccType = s.format.fccType;
      sh.fccHandler = s.format.fccHandler;
      sh.scale = s.format.scale;
      sh.rate = s.format.rate;
      sh.sampleSize = s.format.sampleSize;
      sh.length = s.format.sampleSize ? static_cast<DWORD>(s.bytes / s.format.sampleSize) : s.chunks;
      sh.suggestedBufferSize = s.maxChunk;
      sh.frame[2] = static_cast<short>(s.format.width);
      sh.frame[3] = static_cast<short>(s.format.height);
      std::vector<BYTE> strl;
      Put32(strl, kStrl);
      Put32(strl, kStrh);
      Put32(strl, static_cast<DWORD>(kStrhBytes));
      PutStreamHeader(strl, sh);
      Put32(strl, kStrf);
      Put32(strl, static_cast<DWORD>(s.format.strf.size()));
      strl.insert(strl.end(), s.format.strf.begin(), s.format.strf.end());
      if (s.format.strf.size() & 1) strl.push_back(0);
      Put32(hdrl, kList);
      Put32(hdrl, static_cast<DWORD>(strl.size()));
      hdrl.insert(hdrl.end(), strl.begin(), strl.end());
    }
    std::vector<BYTE> h;
    Put32(h, kRiff);
    Put32(h, static_cast<DWORD>(fileEnd > 8 ? fileEnd - 8 : 0));
    Put32(h, kAvi);
    Put32(h, kList);
    Put32(h, static_cast<DWORD>(hdrl.size()));
    h.insert(h.end(), hdrl.begin(), hdrl.end());
    return h;
  }

  CCritSec m_lock;
  CAviMuxOutput m_output;
  std::mutex m_pinsMutex;
  std::vector<std::unique_ptr<CAviMuxInput>> m_inputs;

  std::mutex m_writeMutex;  // everything below, and every write to the file
  plat::dshow::ComPtr<IStream> m_file;
  std::vector<Stream> m_streams;
  std::vector<IndexEntry> m_index;
  ULONGLONG m_moviAt = 0;  // where the movie list starts
  ULONGLONG m_pos = 0;     // where the next chunk goes
  ULONGLONG m_end = 0;     // the file's end once the index is in
  ULONGLONG m_seq = 0;
  HRESULT m_error = S_OK;
  bool m_finished = false;
  bool m_finishing = false;  // the closing writes go out whatever failed before
};

CAviMuxInput::CAviMuxInput(CAviMux* mux, CCritSec* lock, HRESULT* phr, const std::u16string& name, int index)
    : CBaseInputPin("AVI mux input", mux, lock, phr, name.c_str()), m_mux(mux), m_index(index) {}

HRESULT CAviMuxInput::CheckMediaType(const CMediaType* pmt) {
  StreamFormat f;
  return FormatOfMediaType(*pmt, &f) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviMuxInput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (SUCCEEDED(hr)) m_mux->InputConnected(this);
  return hr;
}

STDMETHODIMP CAviMuxInput::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  return m_mux->Receive(this, pSample);
}

STDMETHODIMP CAviMuxInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_mux->EndOfStream(this);
}

}  // namespace

CUnknown* CreateAviMux(LPUNKNOWN outer, HRESULT* phr) {
  auto* m = new (std::nothrow) CAviMux(outer, phr);
  if (!m) *phr = E_OUTOFMEMORY;
  return m;
}

}  // namespace plat::filters

namespace plat::test::filters {
void SetAviFileLimit(LONGLONG bytes) {
  plat::filters::g_riffLimit = bytes > 0 ? bytes : plat::filters::kRiffLimit;
}
}  // namespace plat::test::filters
