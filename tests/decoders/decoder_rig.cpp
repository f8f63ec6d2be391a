/*
 * Cuts program streams into timed chunks, plays chunks through a filter under test and records
 * what comes out. A test fills the source pin's type and chunks and the sink's accept rule before
 * connecting, because the connection settles both the format and the buffer size. Running the
 * graph starts a thread that delivers the chunks in order and then signals end of stream; the sink
 * pin copies each accepted sample under its mutex, where the test thread collects the totals. The
 * remaining helpers build input media types and read pixels back.
 */
#include "tests/decoders/decoder_rig.h"

#include <cstring>

#include "platform/base/clock.h"
#include "platform/filters/stock.h"

namespace decoder_test {

std::vector<Chunk> Elementary(std::span<const std::uint8_t> ps, int stream, int subStream) {
  std::vector<Chunk> out;
  std::size_t i = 0;
  // Reads past the end give 0, so header fields can be looked up before the packet's length is
  // checked.
  auto at = [&](std::size_t k) { return k < ps.size() ? ps[k] : 0; };
  while (i + 6 <= ps.size()) {
    if (at(i) != 0 || at(i + 1) != 0 || at(i + 2) != 1) {
      ++i;
      continue;
    }
    const int id = at(i + 3);
    if (id == 0xBA) {  // pack header: 14 bytes and its stuffing
      // The low three bits of byte 13 count the stuffing bytes: 0xFB there makes the header 17
      // bytes long.
      i += 14 + (at(i + 13) & 7);
      continue;
    }
    // Codes below 0xBB carry no packet length to jump by, so the scan goes on byte by byte.
    if (id < 0xBB) {
      ++i;
      continue;
    }
    // The length is big-endian and counts from after itself: 0x07 0xEC is 2028, so the packet ends
    // 2034 bytes after its start code.
    const std::size_t length = (std::size_t(at(i + 4)) << 8) | at(i + 5);
    const std::size_t end = i + 6 + length;
    // A packet cut off by the end of the data is dropped, and the chunks found so far are
    // returned.
    if (end > ps.size()) break;
    // Padding (0xBE) and the system header (0xBB) lack the optional header fields read below, so
    // they yield nothing even when asked for.
    if (id == stream && id != 0xBE && id != 0xBB) {
      const std::size_t headerEnd = i + 9 + at(i + 8);
      std::optional<REFERENCE_TIME> pts;
      if (at(i + 7) & 0x80) {
        // The 33-bit PTS lies in pieces of 3, 15 and 15 bits, each followed by a marker bit that
        // the masks and shifts remove.
        const std::uint64_t p = (std::uint64_t(at(i + 9) & 0x0E) << 29) | (std::uint64_t(at(i + 10)) << 22) |
                                (std::uint64_t(at(i + 11) & 0xFE) << 14) | (std::uint64_t(at(i + 12)) << 7) |
                                (at(i + 13) >> 1);
        // From 90 kHz ticks to 100 ns units: 3600 ticks become 400000, or 40 ms.
        pts = static_cast<REFERENCE_TIME>(p * 1000 / 9);
      }
      std::size_t payload = headerEnd;
      if (subStream >= 0) {
        if (at(payload) != subStream) {
          i = end;
          continue;
        }
        payload += 4;
      }
      if (payload < end) out.push_back({Bytes(ps.begin() + payload, ps.begin() + end), pts});
    }
    i = end;
  }
  return out;
}

// ---- Source ----------------------------------------------------------------------------------

CChunkPin::CChunkPin(CChunkSource* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("chunk source pin", f, lock, phr, u"Out") {}

// A thread still joinable when its object is destroyed would terminate the process, so it is
// joined here even if Inactive never ran.
CChunkPin::~CChunkPin() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

// Push copies a whole chunk into one buffer, so the size follows the largest chunk; starting from
// 1 keeps the request above zero with no chunks.
HRESULT CChunkPin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) {
  ALLOCATOR_PROPERTIES want = *p, actual{};
  LONG biggest = 1;
  for (const Chunk& c : chunks) biggest = std::max(biggest, static_cast<LONG>(c.bytes.size()));
  want.cBuffers = 4;
  want.cbBuffer = biggest;
  return a->SetProperties(&want, &actual);
}

// The base class commits the allocator first, as Push needs buffers at once. Each start plays the
// list again from its first chunk.
HRESULT CChunkPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  m_stop = false;
  m_thread = std::thread([this] { Push(); });
  return S_OK;
}

// The base call decommits the allocator, which wakes a Push waiting for a buffer; joining before
// it could hang.
HRESULT CChunkPin::Inactive() {
  m_stop = true;
  HRESULT hr = CBaseOutputPin::Inactive();
  if (m_thread.joinable()) m_thread.join();
  return hr;
}

void CChunkPin::Push() {
  for (const Chunk& c : chunks) {
    if (m_stop) return;
    IMediaSample* s = nullptr;
    if (FAILED(GetDeliveryBuffer(&s, nullptr, nullptr, 0))) return;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    std::memcpy(p, c.bytes.data(), c.bytes.size());
    s->SetActualDataLength(static_cast<LONG>(c.bytes.size()));
    if (c.start) {
      REFERENCE_TIME t = *c.start;
      s->SetTime(&t, nullptr);
    }
    HRESULT hr = Deliver(s);
    s->Release();
    lastDeliver = hr;
    // Anything but S_OK, S_FALSE included, means the receiver wants no more, so the thread leaves
    // without an end of stream.
    if (hr != S_OK) return;
  }
  if (!m_stop) DeliverEndOfStream();
}

CChunkSource::CChunkSource(HRESULT* phr)
    : CBaseFilter("chunk source", nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}

// ---- Sink ------------------------------------------------------------------------------------

CKeepPin::CKeepPin(CKeepSink* f, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("keep pin", f, lock, phr, u"In") {}

STDMETHODIMP CKeepPin::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  s->GetPointer(&p);
  const LONG n = s->GetActualDataLength();
  // These values remain when the sample carries no time.
  REFERENCE_TIME t0 = -1, t1 = -1;
  s->GetTime(&t0, &t1);
  std::lock_guard<std::mutex> g(m_mutex);
  ++m_kept.samples;
  m_kept.bytes += static_cast<std::size_t>(n);
  // The bytes are copied because the sample's buffer goes back to the allocator for reuse.
  m_kept.last.assign(p, p + n);
  m_kept.starts.push_back(t0);
  m_kept.stops.push_back(t1);
  m_arrived.notify_all();
  return S_OK;
}

bool CKeepPin::WaitSamples(int n, LONGLONG units) {
  std::unique_lock<std::mutex> lk(m_mutex);
  return plat::clock::WaitFor(m_arrived, lk, units, [&] { return m_kept.samples >= n; });
}

Kept CKeepPin::Take() {
  std::lock_guard<std::mutex> g(m_mutex);
  Kept k = std::move(m_kept);
  // Moving empties the vectors but leaves the plain counters as they were; without the reset
  // WaitSamples would count old samples again.
  m_kept = Kept{};
  return k;
}

CKeepSink::CKeepSink(HRESULT* phr)
    : CBaseFilter("keep sink", nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}

// ---- Rig -------------------------------------------------------------------------------------

void DecoderRig::SetUp() {
  plat::MachineOptions options;
  options.installDriver = false;
  machine.emplace(options);
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  plat::filters::RegisterStockFilters();
  ASSERT_EQ(
      CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()),
      S_OK);
  HRESULT hr = S_OK;
  source = new CChunkSource(&hr);
  // A new filter starts with no references; this query takes the first one, and the raw pointer is
  // valid only while a reference lasts.
  source->NonDelegatingQueryInterface(IID_IBaseFilter, sourceFilter.PutVoid());
  sink = new CKeepSink(&hr);
  sink->NonDelegatingQueryInterface(IID_IBaseFilter, sinkFilter.PutVoid());
  ASSERT_EQ(graph->AddFilter(sourceFilter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sinkFilter.Get(), u"Sink"), S_OK);
}

void DecoderRig::TearDown() {
  // Stopping first ends the source's thread. The interfaces are then released before COM and the
  // machine they depend on go away; the graph is empty if SetUp failed early.
  if (graph) {
    auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    if (control) control->Stop();
  }
  sourceFilter = nullptr;
  sinkFilter = nullptr;
  graph = nullptr;
  CoUninitialize();
  machine.reset();
}

ComPtr<IBaseFilter> DecoderRig::AddDecoder(const CLSID& clsid, const char16_t* name) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
  if (f) {
    EXPECT_EQ(graph->AddFilter(f.Get(), name), S_OK);
  }
  return f;
}

void DecoderRig::ConnectThrough(IBaseFilter* decoder) {
  ASSERT_NE(decoder, nullptr);
  auto pins = plat::dshow::PinsOf(decoder);
  ASSERT_EQ(pins.size(), 2u);
  // The input is connected first, since a transform filter usually derives its output types from
  // its input type.
  ASSERT_EQ(graph->ConnectDirect(&source->Pin(), pins[0].Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pins[1].Get(), &sink->Pin(), nullptr), S_OK);
}

LONG DecoderRig::RunToEvent(LONG_PTR* param1) {
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
  EXPECT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 60000), S_OK);
  // Parameters are freed before the first is handed on, so callers may use it only as a plain
  // number.
  events->FreeEventParams(code, p1, p2);
  if (param1) *param1 = p1;
  EXPECT_EQ(control->Stop(), S_OK);
  return code;
}

// ---- Types -----------------------------------------------------------------------------------

CMediaType MpegVideoType(LONG width, LONG height) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
  mt.SetFormatType(&FORMAT_MPEG2Video);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(mt.AllocFormatBuffer(sizeof(MPEG2VIDEOINFO)));
  info->hdr.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->hdr.bmiHeader.biWidth = width;
  info->hdr.bmiHeader.biHeight = height;
  // Heights such as 240 and 480 get the 29.97 fps duration, 288 and 576 that of 25 fps.
  info->hdr.AvgTimePerFrame = height % 240 == 0 ? 333667 : 400000;
  return mt;
}

namespace {
CMediaType AudioType(const GUID& subtype, WORD tag, WORD channels, DWORD rate, std::size_t size) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(static_cast<ULONG>(size)));
  wfx->wFormatTag = tag;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  // The size covers the whole block, so it must be at least a WAVEFORMATEX; cbSize counts only the
  // bytes beyond it, 0 for AC-3.
  wfx->cbSize = static_cast<WORD>(size - sizeof(WAVEFORMATEX));
  return mt;
}
}  // namespace

CMediaType MpegAudioType(DWORD rate) {
  CMediaType mt = AudioType(MEDIASUBTYPE_MPEG2_AUDIO, WAVE_FORMAT_MPEG, 2, rate, sizeof(MPEG1WAVEFORMAT));
  // The layer field lies beyond the WAVEFORMATEX part, which is why the larger size was requested.
  reinterpret_cast<MPEG1WAVEFORMAT*>(mt.Format())->fwHeadLayer = ACM_MPEG_LAYER2;
  return mt;
}

// As the preview's demultiplexer pin states it: six channels, whatever the stream carries.
CMediaType Ac3Type(DWORD rate) { return AudioType(MEDIASUBTYPE_DOLBY_AC3, 0, 6, rate, sizeof(WAVEFORMATEX)); }

CMediaType DvVideoType(bool is625) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_dvsd);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = 720;
  vih->bmiHeader.biHeight = is625 ? 576 : 480;
  vih->bmiHeader.biCompression = FCC_dvsd;
  vih->AvgTimePerFrame = is625 ? 400000 : 333667;
  return mt;
}

Rgb PixelAt(const Bytes& picture, int width, int height, int x, int y) {
  // Row 0 is the top of the picture but is stored last: at 720x480 pixel (0, 0) starts at byte
  // 1379520. A position beyond the data gives -1 in every channel.
  const std::size_t at = (static_cast<std::size_t>(height - 1 - y) * width + x) * 4;
  if (at + 3 >= picture.size()) return {-1, -1, -1};
  return {picture[at + 2], picture[at + 1], picture[at]};
}

}  // namespace decoder_test
