/*
 * Feeds renderer tests a synthetic media stream and supplies the filter graph plumbing around it.
 * MakeFrameSource builds a source filter with one stream pin, whose worker thread calls FillBuffer
 * to turn a frame number into a predictable picture or audio block. The configuration fixes the
 * type, length, frame duration and optional failure point. The next frame and the segment start
 * are shared between the streaming thread and seeking calls, so m_posMutex guards both.
 * GraphFixture creates the graph, and the free helpers find pins, drain events and wait for
 * presented frames.
 */
#include "frame_source.h"

#include <new>

#include "platform/filters/testing.h"

namespace renderer_test {
namespace {
constexpr CLSID CLSID_FrameSource = MakeGuid("0C1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5");
constexpr LONG kAudioRate = 8000;  // 8 kHz mono 16-bit
}  // namespace

CFrameStream::CFrameStream(HRESULT* phr, CFrameSource* source, const SourceConfig& config)
    : CSourceStream("frame stream", phr, source, u"Out"), m_config(config) {
  // A gated stream holds in FillBuffer before its first frame until the gate is set elsewhere.
  if (!config.gated) m_gate.Set();
}

STDMETHODIMP CFrameStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // The pin answers seeking itself, so a seek passed upstream by a renderer ends here.
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFrameStream::GetMediaType(CMediaType* pmt) {
  pmt->InitMediaType();
  if (m_config.audio) {
    pmt->SetType(&MEDIATYPE_Audio);
    pmt->SetSubtype(&MEDIASUBTYPE_PCM);
    pmt->SetFormatType(&FORMAT_WaveFormatEx);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = kAudioRate;
    wfx.wBitsPerSample = 16;
    wfx.nBlockAlign = 2;
    wfx.nAvgBytesPerSec = kAudioRate * 2;
    pmt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
    pmt->SetSampleSize(2);
    return S_OK;
  }
  pmt->SetType(&MEDIATYPE_Video);
  pmt->SetSubtype(&MEDIASUBTYPE_RGB32);
  pmt->SetFormatType(&FORMAT_VideoInfo);
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = m_config.duration;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = kWidth;
  vih.bmiHeader.biHeight = kHeight;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 32;
  vih.bmiHeader.biCompression = BI_RGB;
  vih.bmiHeader.biSizeImage = kWidth * kHeight * 4;
  pmt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
  pmt->SetSampleSize(kWidth * kHeight * 4);
  return S_OK;
}

HRESULT CFrameStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES want = *pProps, actual{};
  want.cBuffers = 2;
  // Durations are in 100 ns units, so 400,000 (40 ms) gives 8000 * 2 * 400,000 / 10,000,000 = 640
  // bytes. FillBuffer fills the whole sample, so this size also sets how much audio each one
  // carries.
  want.cbBuffer = m_config.audio ? static_cast<LONG>(kAudioRate * 2 * m_config.duration / 10'000'000)
                                 : kWidth * kHeight * 4;
  want.cbAlign = 1;
  return pAlloc->SetProperties(&want, &actual);
}

HRESULT CFrameStream::OnThreadStartPlay() {
  LONGLONG start;
  {
    // Copy under the lock and deliver outside it, so the mutex is not held during a downstream
    // call.
    std::lock_guard<std::mutex> g(m_posMutex);
    start = m_segmentStart;
  }
  DeliverNewSegment(start * m_config.duration, m_config.frames * m_config.duration, 1.0);
  return S_OK;
}

HRESULT CFrameStream::FillBuffer(IMediaSample* pSample) {
  m_gate.Wait();
  LONGLONG n, base;
  {
    std::lock_guard<std::mutex> g(m_posMutex);
    // S_FALSE makes the base class send end of stream. This test comes first, so a failAt at or
    // beyond the frame count has no effect.
    if (m_next >= m_config.frames) return S_FALSE;
    // m_next does not advance on failure, so another call without a seek fails at the same frame.
    if (m_next == m_config.failAt) return m_config.failure;
    n = m_next++;
    base = m_segmentStart;
  }
  BYTE* p = nullptr;
  pSample->GetPointer(&p);
  const LONG size = pSample->GetSize();
  if (m_config.audio) {
    // A byte ramp offset by the frame number, wrapping at 256: frame 3 begins 3, 4, 5.
    for (LONG i = 0; i < size; ++i) p[i] = static_cast<BYTE>(n + i);
  } else {
    for (LONG i = 0; i + 3 < size; i += 4) {
      // RGB32 stores blue first in memory, and the fourth byte is unused.
      p[i] = FrameBlue(n);
      p[i + 1] = FrameGreen(n);
      p[i + 2] = FrameRed(n);
      p[i + 3] = 0;
    }
  }
  pSample->SetActualDataLength(size);
  // Times are relative to the segment start. With a duration of 400,000 and a seek to frame 5,
  // frame 7 runs from 800,000 to 1,200,000.
  REFERENCE_TIME start = (n - base) * m_config.duration, stop = start + m_config.duration;
  pSample->SetTime(&start, &stop);
  pSample->SetSyncPoint(TRUE);
  ++m_delivered;
  return S_OK;
}

STDMETHODIMP CFrameStream::GetCapabilities(DWORD* caps) {
  if (!caps) return E_POINTER;
  *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
          AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
  return S_OK;
}
STDMETHODIMP CFrameStream::CheckCapabilities(DWORD* caps) {
  DWORD have = 0;
  GetCapabilities(&have);
  DWORD want = *caps;
  *caps &= have;
  // S_OK means everything asked for is supported, S_FALSE only part of it, and E_FAIL none. Asking
  // for nothing gives S_OK.
  return *caps == want ? S_OK : *caps ? S_FALSE : E_FAIL;
}
STDMETHODIMP CFrameStream::IsFormatSupported(const GUID* f) { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE; }
STDMETHODIMP CFrameStream::QueryPreferredFormat(GUID* f) {
  *f = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}
STDMETHODIMP CFrameStream::GetTimeFormat(GUID* f) { return QueryPreferredFormat(f); }
STDMETHODIMP CFrameStream::IsUsingTimeFormat(const GUID* f) { return IsFormatSupported(f); }
STDMETHODIMP CFrameStream::SetTimeFormat(const GUID* f) { return *f == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG; }
STDMETHODIMP CFrameStream::GetDuration(LONGLONG* d) {
  *d = m_config.frames * m_config.duration;
  return S_OK;
}
STDMETHODIMP CFrameStream::GetStopPosition(LONGLONG* s) { return GetDuration(s); }
STDMETHODIMP CFrameStream::GetPositions(LONGLONG* current, LONGLONG* stop) {
  std::lock_guard<std::mutex> g(m_posMutex);
  // This is the next frame to be produced, which can be ahead of what the renderer shows.
  if (current) *current = m_next * m_config.duration;
  if (stop) *stop = m_config.frames * m_config.duration;
  return S_OK;
}
STDMETHODIMP CFrameStream::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = m_config.frames * m_config.duration;
  return S_OK;
}

STDMETHODIMP CFrameStream::SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) {
  // Only absolute seeks move the stream. Other requests succeed without effect, and the stop
  // position is ignored.
  if (!current || (currentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
  // Rounds down to a whole frame: 1,000,000 with a duration of 400,000 gives frame 2. A position
  // equal to the duration is accepted and leads straight to end of stream.
  const LONGLONG frame = *current / m_config.duration;
  if (frame < 0 || frame > m_config.frames) return E_INVALIDARG;
  const bool active = ThreadExists();
  // Flush what is downstream, stop the thread, and start again at the new frame.
  if (active) {
    // Flushing first releases a worker blocked downstream, which Stop would otherwise wait on. The
    // flush ends only after Stop, so no old sample can follow it. m_posMutex must stay free here
    // because FillBuffer takes it.
    DeliverBeginFlush();
    Stop();
    DeliverEndFlush();
  }
  {
    std::lock_guard<std::mutex> g(m_posMutex);
    m_next = frame;
    m_segmentStart = frame;
  }
  // Restarting runs OnThreadStartPlay again, which announces the new segment before its first
  // frame.
  if (active) Run();
  return S_OK;
}

CFrameSource::CFrameSource(LPUNKNOWN outer, HRESULT* phr, const SourceConfig& config)
    : CSource("frame source", outer, CLSID_FrameSource, phr) {
  // The pin adds itself to the filter in its base constructor, and CSource deletes it.
  m_stream = new (std::nothrow) CFrameStream(phr, this, config);
}

Source MakeFrameSource(const SourceConfig& config) {
  HRESULT hr = S_OK;
  Source s;
  s.obj = new CFrameSource(nullptr, &hr, config);
  // A new base class object starts with no references; this query takes the first, which s.filter
  // holds.
  s.obj->NonDelegatingQueryInterface(IID_IBaseFilter, s.filter.PutVoid());
  return s;
}

ComPtr<IPin> FirstPin(IBaseFilter* f) {
  ComPtr<IEnumPins> e;
  f->EnumPins(e.Put());
  IPin* p = nullptr;
  ULONG got = 0;
  if (e->Next(1, &p, &got) != S_OK) return {};
  return ComPtr<IPin>(p);
}

ComPtr<IBaseFilter> Create(const CLSID& clsid) {
  ComPtr<IBaseFilter> f;
  CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid());
  return f;
}

std::vector<LONG> DrainEvents(IMediaEventEx* events) {
  std::vector<LONG> codes;
  LONG code = 0;
  LONG_PTR p1 = 0, p2 = 0;
  // The zero timeout ends the loop as soon as the queue is empty. Parameters may own memory or
  // references, so each event is freed once its code is saved.
  while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
    codes.push_back(code);
    events->FreeEventParams(code, p1, p2);
  }
  return codes;
}

bool WaitPresented(IBaseFilter* renderer, LONG frames) {
  plat::test::filters::Picture pic;
  for (LONG waited = 0; waited < kBound; ++waited) {
    // Accepts a higher count, since more frames may be presented between polls.
    if (plat::test::filters::LastPicture(renderer, &pic) && pic.presented >= frames) return true;
    plat::clock::Sleep(kMs);
  }
  return false;
}

void GraphFixture::SetUp() {
  Machine::SetUp();
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                         graph_.PutVoid())));
  control_ = QueryAs<IMediaControl>(graph_.Get(), IID_IMediaControl);
  events_ = QueryAs<IMediaEventEx>(graph_.Get(), IID_IMediaEventEx);
  seeking_ = QueryAs<IMediaSeeking>(graph_.Get(), IID_IMediaSeeking);
  ASSERT_TRUE(control_ && events_ && seeking_);
}

void GraphFixture::TearDown() {
  // A failed assertion in SetUp can leave these pointers empty, hence the check. Streaming stops
  // before the graph is released, and the graph goes before the base teardown.
  if (control_) control_->Stop();
  seeking_.Reset();
  control_.Reset();
  events_.Reset();
  graph_.Reset();
  Machine::TearDown();
}

LONG GraphFixture::WaitComplete() {
  LONG code = 0;
  // A timeout records a test failure but does not abort, so the caller still gets a code.
  EXPECT_EQ(events_->WaitForCompletion(kBound, &code), S_OK);
  return code;
}

}  // namespace renderer_test
