// The audio decoders: MPEG audio (layers I and II) and AC-3 elementary streams into PCM.
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <new>
#include <vector>

#include "platform/filters/outside/decoders/av_decoder.h"
#include "platform/filters/outside/decoders/decoders.h"

namespace plat::avdec {
namespace {

constexpr DWORD kDefaultRate = 48000;
constexpr WORD kChannels = 2;
constexpr WORD kBlockAlign = kChannels * 2;  // 16-bit samples
// At 4 bytes per stereo sample this is 8,192 samples, or five whole AC-3 frames.
constexpr LONG kBufferBytes = 32 * 1024;     // several AC-3 frames (1536 samples each)
constexpr LONG kBuffers = 8;
// Some ten seconds at the box's highest audio bit rate.
constexpr std::size_t kGiveUpBytes = 512u * 1024u;
// The share of centre and surround channels in the stereo mix.
constexpr float kMixShare = 0.7071f;

enum class Kind { kMpeg, kAc3 };

// MEDIASUBTYPE_MPEG1Payload is also used for MPEG-1 video, so the caller has to test the major
// type first.
bool IsMpegAudio(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_MPEG2_AUDIO || subtype == MEDIASUBTYPE_MPEG1AudioPayload ||
         subtype == MEDIASUBTYPE_MPEG1Payload || subtype == MEDIASUBTYPE_MPEG1Packet ||
         subtype == MEDIASUBTYPE_MPEG1Audio;
}

// Sample `i` of channel `ch` of a decoded frame, full scale 1.0.
float SampleAt(const AVFrame* f, int ch, int i, int channels) {
  // Zero stands for planar data, where each channel has its own array; otherwise `n` is the step
  // between samples. For sample 10 of channel 1 in stereo, interleaved data is read at index 21 of
  // the first array, planar data at index 10 of the second.
  const int n = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f->format)) ? 0 : channels;
  const int index = n ? i * n + ch : i;
  const std::uint8_t* data = n ? f->extended_data[0] : f->extended_data[ch];
  switch (f->format) {
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S16P:
      return reinterpret_cast<const std::int16_t*>(data)[index] / 32768.0f;
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S32P:
      return static_cast<float>(reinterpret_cast<const std::int32_t*>(data)[index] / 2147483648.0);
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_FLTP:
      return reinterpret_cast<const float*>(data)[index];
    // Sample formats not listed come out as silence.
    default:
      return 0.0f;
  }
}

// Where a channel goes in the stereo mix: left (-1), both (0) or right (1), and how loud.
struct Place {
  int side;
  float weight;
};

// The low-frequency channel gets weight 0 and is left out of the mix.
Place PlaceOf(AVChannel channel, int channels) {
  switch (channel) {
    case AV_CHAN_FRONT_LEFT:
      return {-1, 1.0f};
    case AV_CHAN_FRONT_RIGHT:
      return {1, 1.0f};
    case AV_CHAN_LOW_FREQUENCY:
      return {0, 0.0f};
    case AV_CHAN_BACK_LEFT:
    case AV_CHAN_SIDE_LEFT:
    case AV_CHAN_FRONT_LEFT_OF_CENTER:
      return {-1, kMixShare};
    case AV_CHAN_BACK_RIGHT:
    case AV_CHAN_SIDE_RIGHT:
    case AV_CHAN_FRONT_RIGHT_OF_CENTER:
      return {1, kMixShare};
    default:
      // A single channel is heard in full on both sides; a centre one shares.
      return {0, channels == 1 ? 1.0f : kMixShare};
  }
}

// Clamps before the cast, since converting an out-of-range float is undefined. Front left and
// centre both at full scale add up to 1.7071, about 55,936, which becomes 32,767.
std::int16_t ToS16(float v) {
  const float s = v * 32767.0f;
  return static_cast<std::int16_t>(s > 32767.0f ? 32767 : s < -32768.0f ? -32768 : s);
}

// Decodes to 16-bit stereo PCM, whatever the channel count of the stream. m_rate ties the parts
// together: the input type sets it, the offered type and CheckTransform use it, DeliverFrame times
// samples by it, and FollowRate changes it when the frames disagree.
class CAudioDecoder final : public CAvDecoder {
 public:
  CAudioDecoder(LPUNKNOWN outer, REFCLSID clsid, Kind kind)
      : CAvDecoder(kind == Kind::kMpeg ? "MPEG audio decoder" : "AC-3 audio decoder", outer, clsid),
        m_kind(kind) {}

  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    if (dir == PINDIR_INPUT) {
      // Reset first, so that a new input type without a usable rate does not inherit the previous
      // one. A rate of 0, for instance, fails the range test and leaves 48,000.
      m_rate = kDefaultRate;
      if (mt->formattype == FORMAT_WaveFormatEx && mt->FormatLength() >= sizeof(WAVEFORMATEX)) {
        auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(mt->Format());
        if (wfx->nSamplesPerSec >= 8000 && wfx->nSamplesPerSec <= 192000) m_rate = wfx->nSamplesPerSec;
      }
    }
    return S_OK;
  }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position > 0) return VFW_S_NO_MORE_ITEMS;
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Audio);
    mt->SetSubtype(&MEDIASUBTYPE_PCM);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetSampleSize(kBlockAlign);
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt->AllocFormatBuffer(sizeof(WAVEFORMATEX)));
    if (!wfx) return E_OUTOFMEMORY;
    wfx->wFormatTag = WAVE_FORMAT_PCM;
    wfx->nChannels = kChannels;
    wfx->nSamplesPerSec = m_rate;
    wfx->nAvgBytesPerSec = m_rate * kBlockAlign;
    wfx->nBlockAlign = kBlockAlign;
    wfx->wBitsPerSample = 16;
    wfx->cbSize = 0;
    return S_OK;
  }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    if (out->majortype != MEDIATYPE_Audio || out->subtype != MEDIASUBTYPE_PCM ||
        out->formattype != FORMAT_WaveFormatEx || out->FormatLength() < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(out->Format());
    // Samples are never resampled, so a type with a rate other than m_rate is refused, even if it
    // is otherwise fine PCM.
    return wfx->wFormatTag == WAVE_FORMAT_PCM && wfx->nChannels == kChannels && wfx->wBitsPerSample == 16 &&
                   wfx->nSamplesPerSec == m_rate
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    return SetBuffers(alloc, props, kBuffers, kBufferBytes, kBlockAlign);
  }

 protected:
  int CodecFor(const CMediaType* mt) const override {
    if (mt->majortype != MEDIATYPE_Audio) return AV_CODEC_ID_NONE;
    if (m_kind == Kind::kAc3)
      return mt->subtype == MEDIASUBTYPE_DOLBY_AC3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_NONE;
    if (!IsMpegAudio(mt->subtype)) return AV_CODEC_ID_NONE;
    // Layer III has its own decoder; I and II share one.
    if (mt->formattype == FORMAT_WaveFormatEx && mt->FormatLength() >= sizeof(MPEG1WAVEFORMAT)) {
      // The length test above makes the layer field readable; a plain WAVEFORMATEX cannot name a
      // layer and falls through to MP2.
      auto* mwf = reinterpret_cast<const MPEG1WAVEFORMAT*>(mt->Format());
      if (mwf->wfx.wFormatTag == WAVE_FORMAT_MPEG && mwf->fwHeadLayer == ACM_MPEG_LAYER3)
        return AV_CODEC_ID_MP3;
    }
    return AV_CODEC_ID_MP2;
  }
  std::size_t GiveUpBytes() const override { return kGiveUpBytes; }

  // Mixes one decoded frame to stereo and sends it in as many buffers as it needs. An empty frame
  // counts as success.
  HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool timed) override {
    const int channels = frame->ch_layout.nb_channels;
    if (channels < 1 || frame->nb_samples <= 0) return S_OK;
    // A frame without a time of its own continues where the last fully delivered one ended.
    if (!timed) start = m_next;
    // FollowRate runs only when the rates differ. If downstream refuses, m_rate stays as it was
    // and the next such frame asks again.
    const bool newRate = frame->sample_rate > 0 && static_cast<DWORD>(frame->sample_rate) != m_rate &&
                         FollowRate(frame->sample_rate);
    // The channel places are kept between frames and worked out anew when the channel count
    // changes.
    if (static_cast<int>(m_places.size()) != channels) {
      m_places.clear();
      for (int ch = 0; ch < channels; ++ch)
        m_places.push_back(PlaceOf(av_channel_layout_channel_from_index(&frame->ch_layout, ch), channels));
    }
    const int perSample = kBufferBytes / kBlockAlign;
    for (int first = 0; first < frame->nb_samples;) {
      IMediaSample* out = nullptr;
      HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
      if (FAILED(hr)) return hr;
      BYTE* dst = nullptr;
      out->GetPointer(&dst);
      int count = frame->nb_samples - first;
      // The buffer's real size limits the count as well, so the mix cannot run past its end.
      const int room = out->GetSize() / kBlockAlign;
      if (count > room) count = room;
      if (count > perSample) count = perSample;
      auto* pcm = reinterpret_cast<std::int16_t*>(dst);
      for (int i = 0; i < count; ++i) {
        float mix[2] = {0.0f, 0.0f};
        for (int ch = 0; ch < channels; ++ch) {
          const float v = SampleAt(frame, ch, first + i, channels);
          const Place place = m_places[ch];
          if (place.weight == 0.0f) continue;
          // Side 0 passes this test and the next, so a centre channel reaches both outputs.
          if (place.side <= 0) mix[0] += v * place.weight;
          if (place.side >= 0) mix[1] += v * place.weight;
        }
        pcm[2 * i] = ToS16(mix[0]);
        pcm[2 * i + 1] = ToS16(mix[1]);
      }
      out->SetActualDataLength(count * kBlockAlign);
      // Only the first buffer of the frame announces the new type; the ones after it follow under
      // the same type.
      if (newRate && first == 0) out->SetMediaType(const_cast<CMediaType*>(&m_pOutput->CurrentMediaType()));
      // The 64-bit constant keeps the product from overflowing: 1,536 samples at 48,000 Hz give
      // 320,000 units, or 32 ms.
      const REFERENCE_TIME stop = start + count * 10000000LL / m_rate;
      hr = DeliverSample(out, start, stop);
      // Gives back the reference from GetDeliveryBuffer, whether or not delivery succeeded.
      out->Release();
      // S_FALSE, by which downstream declines further data, ends the frame too, and m_next then
      // keeps its old value.
      if (hr != S_OK) return hr;
      start = stop;
      first += count;
    }
    m_next = start;
    return S_OK;
  }

 private:
  // The stream's rate differs from the one its type gave (a splitter that had not seen the
  // stream yet): the output follows when downstream takes the new type, which the next
  // sample carries. False when it keeps the old one.
  bool FollowRate(int rate) {
    const DWORD old = m_rate;
    // Changed before the question is put, because GetMediaType builds the proposed type from
    // m_rate.
    m_rate = static_cast<DWORD>(rate);
    CMediaType mt;
    // GetConnected adds no reference, so there is none to release.
    IPin* peer = m_pOutput->GetConnected();
    if (SUCCEEDED(GetMediaType(0, &mt)) && peer && peer->QueryAccept(&mt) == S_OK &&
        SUCCEEDED(m_pOutput->SetMediaType(&mt)))
      return true;
    // Restored on refusal, so that sample times go on matching the type downstream still holds.
    m_rate = old;
    return false;
  }

  Kind m_kind;
  DWORD m_rate = kDefaultRate;
  REFERENCE_TIME m_next = 0;
  std::vector<Place> m_places;
};

}  // namespace

// One class serves both decoders: the kind picks the name and the accepted subtypes, while the
// caller supplies the class id.
CUnknown* CreateMpegAudioDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid) {
  return NewFilter<CAudioDecoder>(phr, outer, clsid, Kind::kMpeg);
}

CUnknown* CreateAc3AudioDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid) {
  return NewFilter<CAudioDecoder>(phr, outer, clsid, Kind::kAc3);
}

}  // namespace plat::avdec
