// The DV Muxer: DV video frames on "Video" and 16-bit PCM on "Audio" in, interleaved DV out
// ("Output"): each frame leaves with the audio of its time written into its audio DIF blocks.
// A frame waits for its audio while the audio input may still deliver it; a frame that finds
// no audio (none connected, the audio ended or fell behind) carries silence.
#include <algorithm>
#include <cstring>
#include <deque>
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

constexpr LONG kOutputBuffers = 4;
// Frames that may wait for audio before they go out with what there is.
constexpr std::size_t kMaxWaitingFrames = 8;

// A 16-byte format block without cbSize is enough; the missing field stays zero. Once the header
// checks pass, *wfx is overwritten even if the result is false, so callers use it only on true.
bool AudioFormatOf(const AM_MEDIA_TYPE& mt, WAVEFORMATEX* wfx) {
  if (mt.majortype != MEDIATYPE_Audio || mt.subtype != MEDIASUBTYPE_PCM) return false;
  if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < 16 || !mt.pbFormat) return false;
  *wfx = WAVEFORMATEX{};
  std::memcpy(wfx, mt.pbFormat, mt.cbFormat < sizeof(*wfx) ? mt.cbFormat : sizeof(*wfx));
  const unsigned r = wfx->nSamplesPerSec;
  return wfx->wBitsPerSample == 16 && (wfx->nChannels == 1 || wfx->nChannels == 2) &&
         (r == 48000 || r == 44100 || r == 32000);
}

class CDvMux;

// One class serves both inputs: m_video picks the accepted types and the mux method that gets the
// samples, and decides whether a flush travels downstream.
class CDvMuxInput final : public CBaseInputPin {
 public:
  CDvMuxInput(CDvMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
  bool IsVideo() const { return m_video; }

 private:
  CDvMux* m_mux;
  bool m_video;
};

class CDvMuxOutput final : public CTypedOutput {
 public:
  CDvMuxOutput(CDvMux* mux, CCritSec* lock, HRESULT* phr, IPin* video);
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Seeking requests on the output go to the pass-through built on the video input, so the video
    // branch answers them and the audio branch is not asked.
    if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition)
      return m_seeking.NonDelegatingQueryInterface(riid, ppv);
    return CTypedOutput::NonDelegatingQueryInterface(riid, ppv);
  }
  // The type follows the inputs: the system of the video, the rate of the audio.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;

 private:
  CDvMux* m_mux;
  CPosPassThru m_seeking;
};

// A video frame held until its audio is in. It owns a copy of the bytes, because the input sample
// is not kept after Receive and the audio is written into the frame.
struct Frame {
  std::vector<BYTE> data;
  bool is625 = false;
  bool timed = false;
  REFERENCE_TIME t0 = 0, t1 = 0;
  bool discontinuity = false;
};

// Pairs two queues: video frames and stereo PCM arrive on their own pins, and each arrival runs
// Emit, which sends frames from the front as long as audio covers them or need not be awaited.
// Audio is matched to frames by sample count in arrival order. m_muxMutex guards the queues and
// the flags, and the first error stays in m_error until the filter is paused again from the
// stopped state.
class CDvMux final : public CBaseFilter {
 public:
  CDvMux(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CDVMux", outer, &m_lock, CLSID_DVMux, phr),
        m_videoIn(this, &m_lock, phr, u"Video", true),
        m_audioIn(this, &m_lock, phr, u"Audio", false),
        m_output(this, &m_lock, phr, &m_videoIn) {}

  int GetPinCount() override { return 3; }
  CBasePin* GetPin(int n) override {
    switch (n) {
      case 0: return &m_videoIn;
      case 1: return &m_audioIn;
      case 2: return &m_output;
      default: return nullptr;
    }
  }

  // The system of the video input's type: 625/50 when it says so.
  bool Is625() const {
    const CMediaType& mt = m_videoIn.CurrentMediaType();
    // The format block is copied into a local before its fields are read. Either the height or the
    // frame time is enough to make it 625/50.
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      VIDEOINFOHEADER vih;
      std::memcpy(&vih, mt.pbFormat, sizeof(vih));
      return vih.bmiHeader.biHeight == 576 || vih.AvgTimePerFrame == dv::kFrameTime625;
    }
    if (mt.formattype == FORMAT_DvInfo && mt.cbFormat >= sizeof(DVINFO)) {
      DVINFO info;
      std::memcpy(&info, mt.pbFormat, sizeof(info));
      return dv::Is625OfDvInfo(info);
    }
    // Without a usable format block only a sample size of 144000 means 625/50; otherwise the
    // system is taken as 525/60.
    return mt.lSampleSize == dv::kFrameBytes625;
  }

  // The output's DVINFO: what the frames will carry (their VAUX as the system has it, the
  // audio source pack of the audio input's rate).
  DVINFO OutputInfo() {
    // A scratch frame, run through the same InsertAudio as real frames so that the announced audio
    // packs match the ones sent. The null PCM pointer gives silence.
    std::vector<BYTE> frame(dv::FrameBytes(Is625()), 0xFF);
    const bool is625 = Is625();
    frame[0] = 0x1F;
    frame[3] = is625 ? 0xBF : 0x3F;
    dv::InsertAudio(frame.data(), is625, AudioRate(), nullptr, dv::SamplesForFrame(is625, AudioRate(), 0));
    // The VAUX blocks are still 0xFF, which reads as section 7, so no video pack is found and both
    // video words are set by hand. Bits 16-23 of the source word, 0x20 or 0x00, carry the system
    // that Is625OfDvInfo reads.
    DVINFO info = dv::DvInfoOfFrame(frame.data(), frame.size(), is625);
    // The video packs as a camera of this system sends them.
    info.dwDVVAuxSrc = is625 ? 0xFF20FFFFu : 0xFF00FFFFu;
    info.dwDVVAuxCtl = is625 ? 0xFFFDC83Fu : 0xFFFCC833u;
    return info;
  }

  unsigned AudioRate() const {
    WAVEFORMATEX wfx;
    // With no audio connected the rate falls back to 48000, so silent frames still get a valid
    // count and source pack.
    if (m_audioIn.IsConnected() && AudioFormatOf(m_audioIn.CurrentMediaType(), &wfx)) return wfx.nSamplesPerSec;
    return 48000;
  }

  STDMETHODIMP Pause() override {
    CAutoLock lock(&m_lock);
    // Only a start from the stopped state clears the queues; a pause while running keeps the
    // waiting frames. The reset comes before the base call, which activates the pins. m_lock is
    // taken before m_muxMutex, and the reverse order elsewhere could deadlock.
    if (m_State == State_Stopped) {
      std::lock_guard<std::mutex> g(m_muxMutex);
      Reset();
    }
    return CBaseFilter::Pause();
  }

  HRESULT ReceiveVideo(IMediaSample* s) {
    std::lock_guard<std::mutex> g(m_muxMutex);
    // After a failure later samples are refused with the same code, so the abort event below is
    // raised once and not for each frame.
    if (FAILED(m_error)) return m_error;
    BYTE* p = nullptr;
    if (FAILED(s->GetPointer(&p))) return E_POINTER;
    const auto n = static_cast<std::size_t>(s->GetActualDataLength());
    Frame f;
    if (!dv::IsFrame(p, n, &f.is625)) {
      m_error = VFW_E_INVALIDMEDIATYPE;
      NotifyEvent(EC_ERRORABORT, m_error, 0);
      return m_error;
    }
    f.data.assign(p, p + n);
    f.timed = SUCCEEDED(s->GetTime(&f.t0, &f.t1));
    // S_FALSE is a success code too, so the result is compared with S_OK.
    f.discontinuity = s->IsDiscontinuity() == S_OK;
    m_frames.push_back(std::move(f));
    return Emit(false);
  }

  HRESULT ReceiveAudio(IMediaSample* s) {
    std::lock_guard<std::mutex> g(m_muxMutex);
    if (FAILED(m_error)) return m_error;
    AM_MEDIA_TYPE* changed = nullptr;
    // The returned type belongs to the caller and is freed below. S_OK means that a type is
    // attached to this sample.
    if (s->GetMediaType(&changed) == S_OK && changed) {
      WAVEFORMATEX wfx;
      if (AudioFormatOf(*changed, &wfx)) m_channels = wfx.nChannels;
      DeleteMediaType(changed);
    }
    BYTE* p = nullptr;
    if (FAILED(s->GetPointer(&p))) return E_POINTER;
    // Counts 16-bit values, not bytes.
    const std::size_t n = static_cast<std::size_t>(s->GetActualDataLength()) / 2;
    const auto* pcm = reinterpret_cast<const std::int16_t*>(p);
    if (m_channels == 2) {
      // An odd last value is dropped, five values giving four, so left and right never swap places
      // in the queue.
      m_audio.insert(m_audio.end(), pcm, pcm + (n & ~std::size_t{1}));
    } else {
      // Mono is doubled on entry, so the queue holds stereo pairs whatever the input and Emit need
      // not know the channel count.
      for (std::size_t i = 0; i < n; ++i) {
        m_audio.push_back(pcm[i]);
        m_audio.push_back(pcm[i]);
      }
    }
    return Emit(false);
  }

  HRESULT EndOfStream(bool video) {
    bool done = false;
    {
      std::lock_guard<std::mutex> g(m_muxMutex);
      (video ? m_videoEnded : m_audioEnded) = true;
      // Once the video has ended, all waiting frames leave with what audio there is. If only the
      // audio has ended, Emit sees it as no longer live and stops waiting for it.
      Emit(m_videoEnded);
      // The end of the stream follows the video alone, and m_eosSent lets it out once. It is
      // delivered after the mutex is released.
      done = m_videoEnded && !m_eosSent;
      if (done) m_eosSent = true;
    }
    if (done) m_output.DeliverEndOfStream();
    return S_OK;
  }

  // A flush on either input empties both queues and revokes the end marks. m_frameNumber and
  // m_error survive it; only Reset clears them.
  void Flush() {
    std::lock_guard<std::mutex> g(m_muxMutex);
    m_frames.clear();
    m_audio.clear();
    m_videoEnded = m_audioEnded = m_eosSent = false;
  }
  CDvMuxOutput& Output() { return m_output; }

 private:
  // The caller holds m_muxMutex. Without an audio connection m_channels becomes 2.
  void Reset() {
    m_frames.clear();
    m_audio.clear();
    m_frameNumber = 0;
    m_error = S_OK;
    m_videoEnded = m_audioEnded = m_eosSent = false;
    WAVEFORMATEX wfx;
    m_channels = m_audioIn.IsConnected() && AudioFormatOf(m_audioIn.CurrentMediaType(), &wfx) ? wfx.nChannels : 2;
  }

  // Sends the waiting frames whose audio is in (or will not come); `all`: every one.
  HRESULT Emit(bool all) {
    // The caller holds m_muxMutex. The frame number picks the count: at 48 kHz in 525/60 frame 0
    // needs 1600 pairs, or 3200 queued values, and frame 1 needs 1602.
    const unsigned rate = AudioRate();
    const bool audioLive = m_audioIn.IsConnected() && !m_audioEnded;
    while (!m_frames.empty()) {
      Frame& f = m_frames.front();
      const unsigned need = dv::SamplesForFrame(f.is625, rate, m_frameNumber);
      const bool have = m_audio.size() >= std::size_t{need} * 2;
      // Up to eight frames wait for live audio; the ninth pushes the oldest out with whatever is
      // queued.
      if (!have && audioLive && !all && m_frames.size() <= kMaxWaitingFrames) break;
      // Starts as zeros, so a short queue leaves silence at the end of the frame: with 1000 of
      // 1602 pairs queued, the last 602 are silent.
      std::vector<std::int16_t> pcm(std::size_t{need} * 2, 0);
      const std::size_t take = std::min(pcm.size(), m_audio.size());
      std::copy(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(take), pcm.begin());
      m_audio.erase(m_audio.begin(), m_audio.begin() + static_cast<std::ptrdiff_t>(take));
      dv::InsertAudio(f.data.data(), f.is625, rate, pcm.data(), need);
      ++m_frameNumber;
      HRESULT hr = Send(f);
      // `f` refers to the front element and is invalid after this line, so Send has to come first.
      // A frame that failed to go out is removed as well.
      m_frames.pop_front();
      if (FAILED(hr)) {
        m_error = hr;
        return hr;
      }
    }
    return S_OK;
  }

  HRESULT Send(const Frame& f) {
    // With no output connected the frame counts as sent, so the queue still drains and the inputs
    // see no error.
    if (!m_output.IsConnected()) return S_OK;
    CTypedOutput::Stamp st;
    st.timed = f.timed;
    st.t0 = f.t0;
    st.t1 = f.t1;
    st.discontinuity = f.discontinuity;
    return m_output.Send(f.data.data(), f.data.size(), st);
  }

  // Declared ahead of the pins, which take its address, so it is constructed before them and
  // destroyed after them.
  CCritSec m_lock;
  CDvMuxInput m_videoIn;
  CDvMuxInput m_audioIn;
  CDvMuxOutput m_output;
  std::mutex m_muxMutex;  // what follows
  std::deque<Frame> m_frames;
  // The size stays even, because values are added and removed in pairs.
  std::deque<std::int16_t> m_audio;  // stereo, interleaved
  unsigned m_channels = 2;
  ULONGLONG m_frameNumber = 0;
  HRESULT m_error = S_OK;
  bool m_videoEnded = false;
  bool m_audioEnded = false;
  bool m_eosSent = false;
};

CDvMuxInput::CDvMuxInput(CDvMux* mux, CCritSec* lock, HRESULT* phr, LPCWSTR name, bool video)
    : CBaseInputPin("DV mux input", mux, lock, phr, name), m_mux(mux), m_video(video) {}

HRESULT CDvMuxInput::CheckMediaType(const CMediaType* pmt) {
  // The format block is not examined here; Is625 copes with a type that has none it can use.
  if (m_video) {
    if (pmt->subtype != MEDIASUBTYPE_dvsd) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pmt->majortype == MEDIATYPE_Video || pmt->majortype == MEDIATYPE_Interleaved) return S_OK;
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  WAVEFORMATEX wfx;
  return AudioFormatOf(*pmt, &wfx) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CDvMuxInput::Receive(IMediaSample* pSample) {
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK from the base class ends the call here, S_FALSE included, so the sample
  // never reaches the queues.
  if (hr != S_OK) return hr;
  return m_video ? m_mux->ReceiveVideo(pSample) : m_mux->ReceiveAudio(pSample);
}

STDMETHODIMP CDvMuxInput::EndOfStream() {
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  return m_mux->EndOfStream(m_video);
}

STDMETHODIMP CDvMuxInput::BeginFlush() {
  CBaseInputPin::BeginFlush();
  m_mux->Flush();
  // Only the video input passes the flush on, since the output follows the video; an audio flush
  // stays inside the filter.
  if (m_video && m_mux->Output().IsConnected()) m_mux->Output().DeliverBeginFlush();
  return S_OK;
}

STDMETHODIMP CDvMuxInput::EndFlush() {
  // Downstream leaves the flush first, and only then does this pin accept samples again.
  if (m_video && m_mux->Output().IsConnected()) m_mux->Output().DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

// The buffer size is that of the larger 625/50 frame, so 525/60 frames of 120000 bytes fit as
// well.
CDvMuxOutput::CDvMuxOutput(CDvMux* mux, CCritSec* lock, HRESULT* phr, IPin* video)
    : CTypedOutput("DV mux output", mux, lock, phr, u"Output", kOutputBuffers,
                   static_cast<LONG>(dv::kFrameBytes625)),
      m_mux(mux),
      m_seeking("DV mux seeking", static_cast<IPin*>(this), phr, video) {}

HRESULT CDvMuxOutput::CheckMediaType(const CMediaType* pmt) {
  if (pmt->majortype != MEDIATYPE_Interleaved || pmt->subtype != MEDIASUBTYPE_dvsd) return VFW_E_TYPE_NOT_ACCEPTED;
  // A type that leaves its format open with GUID_NULL is accepted too.
  if (pmt->formattype != GUID_NULL && pmt->formattype != FORMAT_DvInfo) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CDvMuxOutput::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->majortype = MEDIATYPE_Interleaved;
  pmt->subtype = MEDIASUBTYPE_dvsd;
  pmt->formattype = FORMAT_DvInfo;
  pmt->bFixedSizeSamples = TRUE;
  // The single type offered is worked out on each call from the inputs as they are then, so the
  // size and the audio rate reflect the connections made so far.
  pmt->lSampleSize = static_cast<ULONG>(dv::FrameBytes(m_mux->Is625()));
  DVINFO info = m_mux->OutputInfo();
  pmt->SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  return S_OK;
}

}  // namespace

// Failures during construction are reported through *phr, so a non-null result alone does not mean
// success.
CUnknown* CreateDvMux(LPUNKNOWN outer, HRESULT* phr) {
  auto* m = new (std::nothrow) CDvMux(outer, phr);
  if (!m) *phr = E_OUTOFMEMORY;
  return m;
}

}  // namespace plat::filters
