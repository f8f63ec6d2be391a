// The ACM Wrapper: PCM in, PCM out. Offers the input's own format first (the samples pass
// unchanged), then 16 bits per sample, then 16-bit stereo and mono; between 8 and 16 bits and
// one and two channels it converts, at the input's rate.
#include <cstring>
#include <new>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/streams.h"
#include "platform/filters/stock.h"

namespace plat::filters {
namespace {

// Converts PCM audio buffer by buffer, changing sample width or channel count but not the rate.
// Connecting the input stores its format in m_in; the output types are then derived from that
// format, and the one agreed on is stored in m_out. Buffer sizing and the streaming code work from
// these two copies, so both must be set before either runs. Where the layouts differ, each sample
// is widened to a signed 16-bit value and written back in the output's width, which keeps reading
// and writing independent of each other.
constexpr LONG kBuffers = 4;
constexpr LONG kDefaultBufferBytes = 64 * 1024;

// The PCM format of a type, or null.
const WAVEFORMATEX* PcmFormat(const CMediaType* mt) {
  // The length is tested before the cast below, because the format block may be shorter than the
  // structure. A longer block passes, and only its leading WAVEFORMATEX is used. The returned
  // pointer refers into `mt` and is valid only as long as that format block is.
  if (mt->majortype != MEDIATYPE_Audio || mt->subtype != MEDIASUBTYPE_PCM ||
      mt->formattype != FORMAT_WaveFormatEx || mt->FormatLength() < sizeof(WAVEFORMATEX))
    return nullptr;
  auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
  if (wfx->wFormatTag != WAVE_FORMAT_PCM || (wfx->wBitsPerSample != 8 && wfx->wBitsPerSample != 16) ||
      wfx->nChannels < 1 || wfx->nSamplesPerSec == 0)
    return nullptr;
  return wfx;
}

// An equal channel count is enough at any number of channels, so six to six passes even when the
// width changes, while six to two is refused because there is no downmix for it.
bool Convertible(const WAVEFORMATEX& in, const WAVEFORMATEX& out) {
  if (in.nSamplesPerSec != out.nSamplesPerSec) return false;
  if (in.nChannels == out.nChannels) return true;
  return in.nChannels <= 2 && out.nChannels <= 2;
}

// One sample of channel `ch` of frame `i` as 16 bits.
int SampleAt(const BYTE* data, const WAVEFORMATEX& f, LONG i, int ch) {
  const LONG at = i * f.nChannels + ch;
  // Eight-bit PCM is unsigned around 128: 128 becomes 0, 0 becomes -32768 and 255 becomes 32512.
  if (f.wBitsPerSample == 8) return (int(data[at]) - 128) << 8;
  // The cast to 16 bits restores the sign: bytes FF FF combine to 65535 and become -1.
  return std::int16_t(data[2 * at] | (data[2 * at + 1] << 8));
}

void PutSample(BYTE* data, const WAVEFORMATEX& f, LONG i, int ch, int v) {
  const LONG at = i * f.nChannels + ch;
  if (f.wBitsPerSample == 8) {
    // The inverse of the 8-bit case in SampleAt. The low byte is dropped without rounding: 32767
    // gives 127 + 128 = 255, and -32768 gives 0.
    data[at] = static_cast<BYTE>((v >> 8) + 128);
  } else {
    data[2 * at] = static_cast<BYTE>(v & 0xFF);
    data[2 * at + 1] = static_cast<BYTE>((v >> 8) & 0xFF);
  }
}

WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEX w{};
  w.wFormatTag = WAVE_FORMAT_PCM;
  w.nChannels = channels;
  w.nSamplesPerSec = rate;
  w.wBitsPerSample = bits;
  // For 16-bit stereo this is 2 * 16 / 8 = 4 bytes per frame, and at 44100 frames a second the
  // next line gives 176400 bytes.
  w.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  w.nAvgBytesPerSec = rate * w.nBlockAlign;
  return w;
}

class CAcmWrapper final : public CTransformFilter {
 public:
  explicit CAcmWrapper(LPUNKNOWN outer) : CTransformFilter("ACM Wrapper", outer, CLSID_ACMWrapper) {}

  HRESULT CheckInputType(const CMediaType* mt) override {
    return PcmFormat(mt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    const WAVEFORMATEX* a = PcmFormat(in);
    const WAVEFORMATEX* b = PcmFormat(out);
    return a && b && Convertible(*a, *b) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }

  // Position 1 keeps the channel count, 2 is stereo and 3 is mono, all at 16 bits. With more than
  // two channels the list ends after position 1, in step with what Convertible allows. For 16-bit
  // stereo input, positions 0 to 2 describe the same layout. An 8-bit output for 16-bit input is
  // never offered here, but CheckTransform accepts it if the peer proposes it.
  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    const CMediaType& in = m_pInput->CurrentMediaType();
    const WAVEFORMATEX* wfx = PcmFormat(&in);
    if (!wfx) return E_UNEXPECTED;
    if (position == 0) return mt->Set(in);
    if (position > 3 || (position > 1 && wfx->nChannels > 2)) return VFW_S_NO_MORE_ITEMS;
    const WORD channels = position == 1 ? wfx->nChannels : position == 2 ? 2 : 1;
    const WAVEFORMATEX out = Pcm(wfx->nSamplesPerSec, channels, 16);
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetSampleSize(out.nBlockAlign);
    return mt->SetFormat(reinterpret_cast<const BYTE*>(&out), sizeof(out)) ? S_OK : E_OUTOFMEMORY;
  }

  // Keeps a copy of the format, so the streaming code does not depend on the lifetime of the media
  // type.
  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    const WAVEFORMATEX* wfx = PcmFormat(mt);
    if (!wfx) return VFW_E_TYPE_NOT_ACCEPTED;
    (dir == PINDIR_INPUT ? m_in : m_out) = *wfx;
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Room for what one input buffer becomes.
    LONG size = kDefaultBufferBytes;
    IMemAllocator* inAlloc = nullptr;
    // GetAllocator hands over a reference, released below. If there is no allocator yet, or it
    // reports no size, the default size stands.
    if (SUCCEEDED(m_pInput->GetAllocator(&inAlloc))) {
      ALLOCATOR_PROPERTIES inProps{};
      if (SUCCEEDED(inAlloc->GetProperties(&inProps)) && inProps.cbBuffer > 0) size = inProps.cbBuffer;
      inAlloc->Release();
    }
    const LONG inBlock = m_in.nBlockAlign ? m_in.nBlockAlign : 1;
    const LONG outBlock = m_out.nBlockAlign ? m_out.nBlockAlign : 1;
    // Rounds up to whole input frames, then scales to output frames: 65536 bytes of 8-bit mono
    // become 65536 * 4 = 262144 bytes of 16-bit stereo. The result is also passed as the minimum,
    // so an allocator that gives less fails the connection.
    size = (size + inBlock - 1) / inBlock * outBlock;
    return SetBuffers(alloc, props, kBuffers, size, size);
  }

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    // Counts whole frames; a trailing partial one is dropped, so 10 bytes at 4 bytes per frame
    // give 2 frames.
    const LONG frames = in->GetActualDataLength() / m_in.nBlockAlign;
    // Checked before anything is written, since a sample may hold more than the buffers were sized
    // for.
    if (frames * m_out.nBlockAlign > out->GetSize()) return E_UNEXPECTED;
    if (m_in.nChannels == m_out.nChannels && m_in.wBitsPerSample == m_out.wBitsPerSample) {
      std::memcpy(dst, src, static_cast<std::size_t>(frames) * m_in.nBlockAlign);
    } else {
      for (LONG i = 0; i < frames; ++i) {
        if (m_out.nChannels == m_in.nChannels) {
          for (int ch = 0; ch < m_in.nChannels; ++ch)
            PutSample(dst, m_out, i, ch, SampleAt(src, m_in, i, ch));
        } else if (m_out.nChannels == 2) {  // mono to both sides
          const int v = SampleAt(src, m_in, i, 0);
          PutSample(dst, m_out, i, 0, v);
          PutSample(dst, m_out, i, 1, v);
        } else {  // stereo to mono
          // The sum is formed in int, so two samples of 32767 add to 65534 without overflow and
          // average back to 32767.
          PutSample(dst, m_out, i, 0, (SampleAt(src, m_in, i, 0) + SampleAt(src, m_in, i, 1)) / 2);
        }
      }
    }
    out->SetActualDataLength(frames * m_out.nBlockAlign);
    return S_OK;
  }

 private:
  WAVEFORMATEX m_in{};
  WAVEFORMATEX m_out{};
};

}  // namespace

// On success `*phr` is left as the caller set it; it is written only when the allocation fails.
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CAcmWrapper(outer);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace plat::filters
