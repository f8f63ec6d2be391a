// The DV Splitter: interleaved DV frames in, the frames as DV video on "DVVidOut0" and the
// first audio pair of their audio blocks as 16-bit PCM on "AudOut00". The audio output's
// format follows the frames: a frame whose audio differs from the connection's type carries
// the new type on its audio sample.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/dshow/ctlutil.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/streams.h"
#include "platform/filters/dv_format.h"
#include "platform/filters/stock.h"
#include "platform/filters/typed_output.h"
#include "platform/ks/ksmedia.h"

namespace plat::filters {
namespace {

constexpr LONG kVideoBuffers = 4;
constexpr LONG kAudioBuffers = 8;
// 1944 samples a channel at most (625/50 at 16 bits), 4 bytes each.
constexpr LONG kAudioBufferBytes = 1944 * 4;

// Fills the type for one DV system. FrameTime counts in units of 100 ns, so bits per frame times
// 10,000,000 over the frame time gives bits per second: 144000 bytes every 400000 units make
// 144000 * 8 * 10,000,000 / 400000 = 28,800,000.
void VideoType(bool is625, CMediaType* mt) {
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Video;
  mt->subtype = MEDIASUBTYPE_dvsd;
  mt->formattype = FORMAT_VideoInfo;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = static_cast<ULONG>(dv::FrameBytes(is625));
  VIDEOINFOHEADER vih{};
  vih.AvgTimePerFrame = dv::FrameTime(is625);
  vih.dwBitRate = static_cast<DWORD>(dv::FrameBytes(is625) * 8 * 10'000'000 / dv::FrameTime(is625));
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = 720;
  vih.bmiHeader.biHeight = is625 ? 576 : 480;
  vih.bmiHeader.biPlanes = 1;
  vih.bmiHeader.biBitCount = 24;
  vih.bmiHeader.biCompression = FCC_dvsd;
  vih.bmiHeader.biSizeImage = static_cast<DWORD>(dv::FrameBytes(is625));
  mt->SetFormat(reinterpret_cast<const BYTE*>(&vih), sizeof(vih));
}

void AudioType(unsigned rate, CMediaType* mt) {
  mt->InitMediaType();
  mt->majortype = MEDIATYPE_Audio;
  mt->subtype = MEDIASUBTYPE_PCM;
  mt->formattype = FORMAT_WaveFormatEx;
  mt->bFixedSizeSamples = TRUE;
  mt->lSampleSize = 4;
  WAVEFORMATEX wfx{};
  wfx.wFormatTag = WAVE_FORMAT_PCM;
  wfx.nChannels = 2;
  wfx.nSamplesPerSec = rate;
  wfx.wBitsPerSample = 16;
  wfx.nBlockAlign = 4;
  wfx.nAvgBytesPerSec = rate * 4;
  wfx.cbSize = 0;
  mt->SetFormat(reinterpret_cast<const BYTE*>(&wfx), sizeof(wfx));
}

// Gives 0 for a type that holds no complete WAVEFORMATEX. Receive compares the result with the
// rate of a frame, so 0 counts as a different rate and leads to a format change. The block is
// copied out before it is read, so its alignment in memory does not matter.
unsigned RateOf(const CMediaType& mt) {
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX)) return 0;
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, mt.pbFormat, sizeof(wfx));
  return wfx.nSamplesPerSec;
}

class CDvSplitter;

class CDvInput final : public CBaseInputPin {
 public:
  CDvInput(CDvSplitter* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  // Not reference counted: the pin is a member of the splitter and goes away with it.
  CDvSplitter* m_splitter;
};

// An output: its one type, and seeking passed to the input's peer.
class CDvOutput final : public CTypedOutput {
 public:
  CDvOutput(CDvSplitter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& type,
            LONG buffers, LONG bytes, IPin* input);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Seeking is answered by the pass-through object, which was given this pin as its outer
    // unknown, so the interfaces it hands out share the pin's identity and lifetime.
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
      return m_seeking.NonDelegatingQueryInterface(riid, ppv);
    return CTypedOutput::NonDelegatingQueryInterface(riid, ppv);
  }
  // Sends `n` bytes with the input sample's times and flags; `type` a format change, or null.
  HRESULT Send(const BYTE* data, std::size_t n, IMediaSample* from, const CMediaType* type) {
    Stamp st;
    st.timed = SUCCEEDED(from->GetTime(&st.t0, &st.t1));
    // S_FALSE, the answer for "no", is a success code too, so this and the preroll test compare
    // with S_OK instead of using SUCCEEDED.
    st.discontinuity = from->IsDiscontinuity() == S_OK;
    st.preroll = from->IsPreroll() == S_OK;
    st.type = type;
    return CTypedOutput::Send(data, n, st);
  }

 private:
  CPosPassThru m_seeking;
};

// Owns the pins and does the splitting on the upstream thread, inside Receive. m_lock guards the
// filter state, m_pinsMutex the making and listing of the outputs, and m_receiveMutex the frame in
// progress with m_pcm and m_failed.
class CDvSplitter final : public CBaseFilter {
 public:
  CDvSplitter(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CDVSplitter", outer, &m_lock, CLSID_DVSplitter, phr), m_input(this, &m_lock, phr) {}

  int GetPinCount() override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    // Counts 1 until the input first connects and 3 once both outputs are made. GetPin uses the
    // same order: input, video, audio.
    return 1 + (m_video ? 1 : 0) + (m_audio ? 1 : 0);
  }
  CBasePin* GetPin(int n) override {
    std::lock_guard<std::mutex> g(m_pinsMutex);
    if (n == 0) return &m_input;
    if (n == 1) return m_video.get();
    if (n == 2) return m_audio.get();
    return nullptr;
  }

  // The input's type decides the outputs: the video of its system, the audio it announces
  // (48 kHz when it announces none, until the frames say otherwise).
  HRESULT CreateOutputs(const CMediaType& input) {
    DVINFO info{};
    // Without a DVINFO the sample size alone picks the system: exactly the 625 frame size means
    // 625, and any other value, 0 included, means 525. A DVINFO overrides this.
    bool is625 = input.lSampleSize == dv::kFrameBytes625;
    dv::AudioInfo audio;
    if (input.formattype == FORMAT_DvInfo && input.cbFormat >= sizeof(DVINFO)) {
      std::memcpy(&info, input.pbFormat, sizeof(info));
      is625 = dv::Is625OfDvInfo(info);
      audio = dv::AudioOfDvInfo(info);
    }
    CMediaType vt, at;
    VideoType(is625, &vt);
    AudioType(audio.present ? audio.rate : 48000, &at);
    HRESULT hr = S_OK;
    std::lock_guard<std::mutex> g(m_pinsMutex);
    // The outputs, once made, stay (clients may hold them); a new input type retypes them.
    if (m_video) {
      // A connected output keeps the type agreed with its peer. For audio, Receive notices a
      // differing rate later and sends the new type with the sample.
      if (!m_video->IsConnected()) m_video->SetType(vt);
      if (!m_audio->IsConnected()) m_audio->SetType(at);
      return S_OK;
    }
    // The buffers take a 625 frame, the larger of the two, whatever the system is now, since the
    // pin may be retyped later and still has to hold its frames.
    m_video.reset(new (std::nothrow) CDvOutput(this, &m_lock, &hr, u"DVVidOut0", vt, kVideoBuffers,
                                               static_cast<LONG>(dv::kFrameBytes625), &m_input));
    m_audio.reset(new (std::nothrow) CDvOutput(this, &m_lock, &hr, u"AudOut00", at, kAudioBuffers,
                                               kAudioBufferBytes, &m_input));
    if (!m_video || !m_audio) return E_OUTOFMEMORY;
    // Tells pin enumerators already handed out that their list is out of date.
    IncrementPinVersion();
    return hr;
  }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    // Only a start from the stopped state clears the failure. Pausing a running graph keeps it, so
    // a stream that was refused stays refused until a stop.
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> g(m_receiveMutex);
      m_failed = false;
    }
    return CBaseFilter::Pause();
  }

  HRESULT Receive(IMediaSample* sample) {
    std::lock_guard<std::mutex> g(m_receiveMutex);
    // After the first bad frame each further sample gets the same error, without another event.
    if (m_failed) return VFW_E_INVALIDMEDIATYPE;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_POINTER;
    const auto n = static_cast<std::size_t>(sample->GetActualDataLength());
    bool is625 = false;
    if (!dv::IsFrame(p, n, &is625)) {
      // Not a whole DV frame: the stream cannot be split; the graph hears it once.
      m_failed = true;
      NotifyEvent(EC_ERRORABORT, VFW_E_INVALIDMEDIATYPE, 0);
      return VFW_E_INVALIDMEDIATYPE;
    }
    HRESULT hr = S_OK;
    if (m_video->IsConnected()) hr = m_video->Send(p, n, sample, nullptr);
    // Video goes first, and a failed video send holds back the audio of that frame.
    if (m_audio->IsConnected() && SUCCEEDED(hr)) {
      dv::AudioInfo info = dv::ParseAudio(p, n, is625);
      if (info.present) {
        // m_pcm is a member so that its storage is reused from frame to frame; the receive mutex
        // keeps it to one frame at a time.
        dv::ExtractAudio(p, n, is625, info, &m_pcm);
        const CMediaType* change = nullptr;
        // Declared outside the branch because `change` points at it until Send has returned.
        CMediaType type;
        // For example, a 32000 Hz frame on a 48000 Hz connection builds a type with 32000 * 4 =
        // 128000 bytes per second, makes it the pin's type and sends it with this sample. The next
        // frame at 32000 Hz then goes out without a type.
        if (info.rate != RateOf(m_audio->OfferedType())) {
          AudioType(info.rate, &type);
          m_audio->SetType(type);
          change = &type;
        }
        // size() counts 16-bit values over both channels: 1920 samples a channel are 3840 values
        // and 7680 bytes, within the 7776 of kAudioBufferBytes.
        HRESULT ha = m_audio->Send(reinterpret_cast<const BYTE*>(m_pcm.data()), m_pcm.size() * 2, sample, change);
        // With only the audio connected its error does go upstream, because nothing would be left
        // to deliver.
        if (FAILED(ha) && m_video->IsConnected()) ha = S_OK;  // the video goes on alone
        hr = ha;
      }
    }
    return hr;
  }

  // Calls `f` on each connected output, video first. A failure does not keep the other output from
  // its call, and the first failure is the one returned; with nothing connected the result is
  // S_OK.
  template <class F>
  HRESULT ForOutputs(F f) {
    HRESULT result = S_OK;
    for (CDvOutput* o : {m_video.get(), m_audio.get()}) {
      if (!o || !o->IsConnected()) continue;
      HRESULT hr = f(o);
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
  }

 private:
  CCritSec m_lock;
  // Declared before the outputs and so destroyed after them: their seeking objects were given this
  // pin's address.
  CDvInput m_input;
  std::mutex m_pinsMutex;
  std::unique_ptr<CDvOutput> m_video;
  std::unique_ptr<CDvOutput> m_audio;
  std::mutex m_receiveMutex;
  std::vector<std::int16_t> m_pcm;
  bool m_failed = false;
};

CDvOutput::CDvOutput(CDvSplitter* f, CCritSec* lock, HRESULT* phr, LPCWSTR name, const CMediaType& type,
                     LONG buffers, LONG bytes, IPin* input)
    : CTypedOutput("DV splitter output", f, lock, phr, name, buffers, bytes),
      m_seeking("DV splitter seeking", static_cast<IPin*>(this), phr, input) {
  SetType(type);
}

CDvInput::CDvInput(CDvSplitter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("DV splitter input", f, lock, phr, u"Input"), m_splitter(f) {}

HRESULT CDvInput::CheckMediaType(const CMediaType* pmt) {
  if (pmt->majortype != MEDIATYPE_Interleaved || pmt->subtype != MEDIASUBTYPE_dvsd) return VFW_E_TYPE_NOT_ACCEPTED;
  // Other format types pass, with or without a format block; CreateOutputs then goes by the sample
  // size.
  if (pmt->formattype == FORMAT_DvInfo && pmt->cbFormat < sizeof(DVINFO)) return VFW_E_INVALIDMEDIATYPE;
  return S_OK;
}

HRESULT CDvInput::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) return hr;
  // Runs after the base class has accepted the connection, since m_mt must hold the agreed type.
  // An error here fails the connection.
  return m_splitter->CreateOutputs(m_mt);
}

STDMETHODIMP CDvInput::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, as during a flush, is also passed back without touching the frame.
  if (hr != S_OK) return hr;
  return m_splitter->Receive(pSample);
}

STDMETHODIMP CDvInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_splitter->ForOutputs([](CDvOutput* o) { return o->DeliverEndOfStream(); });
}

STDMETHODIMP CDvInput::BeginFlush() {
  // The input starts refusing samples before the outputs flush, so no new frame slips in behind
  // the flush. The receive mutex is not taken here: a Receive blocked in a downstream Send may
  // hold it, and the flush is what frees that call.
  CBaseInputPin::BeginFlush();
  return m_splitter->ForOutputs([](CDvOutput* o) { return o->DeliverBeginFlush(); });
}

STDMETHODIMP CDvInput::EndFlush() {
  // The reverse order of BeginFlush: downstream must be ready again before the input lets samples
  // in.
  m_splitter->ForOutputs([](CDvOutput* o) { return o->DeliverEndFlush(); });
  return CBaseInputPin::EndFlush();
}

STDMETHODIMP CDvInput::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_splitter->ForOutputs([&](CDvOutput* o) { return o->DeliverNewSegment(tStart, tStop, dRate); });
}

}  // namespace

CUnknown* CreateDvSplitter(LPUNKNOWN outer, HRESULT* phr) {
  // A constructor reports failure through *phr while the object still exists, so the caller has to
  // look at both the pointer and *phr.
  auto* s = new (std::nothrow) CDvSplitter(outer, phr);
  if (!s) *phr = E_OUTOFMEMORY;
  return s;
}

}  // namespace plat::filters
