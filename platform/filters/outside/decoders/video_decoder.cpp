// The video decoders: MPEG-1/2 video elementary streams and DV frames into pictures.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/filters/outside/decoders/av_decoder.h"
#include "platform/filters/outside/decoders/decoders.h"
#include "platform/filters/outside/decoders/picture.h"

namespace plat::avdec {
namespace {

constexpr REFERENCE_TIME kFrame525 = 333667;  // 100 ns units
constexpr REFERENCE_TIME kFrame625 = 400000;
constexpr LONG kOutputBuffers = 3;
constexpr int kRoomWidth = 720;
constexpr int kRoomHeight = 576;
// An MPEG stream that gives no picture in this many bytes is not one the codec can decode;
// at the box's highest bit rates that is several seconds.
constexpr std::size_t kGiveUpMpegBytes = 4u << 20;
// Some thirty DV frames.
constexpr std::size_t kGiveUpDvBytes = 30u * 144000u;

enum class Kind { kMpeg, kDv };

// DV frames: 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks of 80 bytes.
constexpr long kDifBlock = 80;
constexpr int kDifBlocks = 150;
constexpr long kDvFrame525 = 10 * kDifBlocks * kDifBlock;
constexpr long kDvFrame625 = 12 * kDifBlocks * kDifBlock;

// The section type of block `b` of a DIF sequence: header, 2 subcode, 3 VAUX, then 9 times an
// audio block and 15 video blocks.
int DifSection(int b) {
  if (b == 0) return 0;
  if (b < 3) return 1;
  if (b < 6) return 2;
  return (b - 6) % 16 == 0 ? 3 : 4;
}

struct OutputFormat {
  const GUID* subtype;
  PictureFormat format;
  WORD bitCount;
  DWORD compression;
};
const OutputFormat kOutputs[] = {
    {&MEDIASUBTYPE_RGB32, PictureFormat::kRgb32, 32, BI_RGB},
    {&MEDIASUBTYPE_I420, PictureFormat::kI420, 12, MakeFourCC('I', '4', '2', '0')},
    {&MEDIASUBTYPE_YV12, PictureFormat::kYv12, 12, MakeFourCC('Y', 'V', '1', '2')},
};

const OutputFormat* OutputOf(const GUID& subtype) {
  for (const OutputFormat& o : kOutputs)
    if (*o.subtype == subtype) return &o;
  return nullptr;
}

class CVideoDecoder final : public CAvDecoder {
 public:
  CVideoDecoder(LPUNKNOWN outer, REFCLSID clsid, Kind kind)
      : CAvDecoder(kind == Kind::kMpeg ? "MPEG video decoder" : "DV video decoder", outer, clsid),
        m_kind(kind) {}

  HRESULT CheckInputType(const CMediaType* mt) override {
    HRESULT hr = CAvDecoder::CheckInputType(mt);
    if (hr != S_OK) return hr;
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (PictureSize(*mt, &w, &h, &t)) return S_OK;
    // A DV type without a picture format: the frame size tells the line system.
    return m_kind == Kind::kDv && (mt->formattype == FORMAT_DvInfo || mt->formattype == FORMAT_None)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }

  HRESULT SetMediaType(PIN_DIRECTION dir, const CMediaType* mt) override {
    if (dir == PINDIR_INPUT) {
      REFERENCE_TIME t = 0;
      if (!PictureSize(*mt, &m_width, &m_height, &t)) {
        m_width = 720;
        m_height = 480;
      }
      m_frameTime = t > 0 ? t : (m_height % 240 == 0 ? kFrame525 : kFrame625);
    } else {
      m_output = OutputOf(mt->subtype);
      auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->Format());
      m_topDown = vih && vih->bmiHeader.biHeight < 0;
    }
    return S_OK;
  }

  HRESULT GetMediaType(int position, CMediaType* mt) override {
    if (position < 0) return E_INVALIDARG;
    if (position >= static_cast<int>(sizeof(kOutputs) / sizeof(kOutputs[0]))) return VFW_S_NO_MORE_ITEMS;
    const OutputFormat& o = kOutputs[position];
    mt->InitMediaType();
    mt->SetType(&MEDIATYPE_Video);
    mt->SetSubtype(o.subtype);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(FALSE);
    const long bytes = PictureBytes(o.format, m_width, m_height);
    mt->SetSampleSize(static_cast<ULONG>(bytes));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    vih->rcSource = {0, 0, m_width, m_height};
    vih->rcTarget = {0, 0, m_width, m_height};
    vih->AvgTimePerFrame = m_frameTime;
    vih->dwBitRate = static_cast<DWORD>(bytes * 8 * 10000000LL / m_frameTime);
    BITMAPINFOHEADER& bmi = vih->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    bmi.biWidth = m_width;
    bmi.biHeight = m_height;
    bmi.biPlanes = 1;
    bmi.biBitCount = o.bitCount;
    bmi.biCompression = o.compression;
    bmi.biSizeImage = static_cast<DWORD>(bytes);
    return S_OK;
  }

  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    if (out->majortype != MEDIATYPE_Video || !OutputOf(out->subtype) || out->formattype != FORMAT_VideoInfo ||
        out->FormatLength() < sizeof(VIDEOINFOHEADER))
      return VFW_E_TYPE_NOT_ACCEPTED;
    LONG w = 0, h = 0;
    REFERENCE_TIME t = 0;
    if (!PictureSize(*in, &w, &h, &t)) {
      w = m_width;
      h = m_height;
    }
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(out->Format());
    // Top-down rows (a negative height) only for RGB.
    if (vih->bmiHeader.biWidth != w || std::labs(vih->bmiHeader.biHeight) != h ||
        (vih->bmiHeader.biHeight < 0 && out->subtype != MEDIASUBTYPE_RGB32))
      return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    if (!m_output) return E_UNEXPECTED;
    const LONG bytes = PictureBytes(m_output->format, m_width, m_height);
    // Room for a full standard-definition picture, which the stream may turn out to carry.
    const LONG room = std::max<LONG>(bytes, PictureBytes(m_output->format, kRoomWidth, kRoomHeight));
    return SetBuffers(alloc, props, kOutputBuffers, room, bytes);
  }

 protected:
  int CodecFor(const CMediaType* mt) const override {
    if (mt->majortype != MEDIATYPE_Video) return AV_CODEC_ID_NONE;
    if (m_kind == Kind::kDv) return mt->subtype == MEDIASUBTYPE_dvsd ? AV_CODEC_ID_DVVIDEO : AV_CODEC_ID_NONE;
    // The MPEG-2 decoder takes MPEG-1 video as well.
    if (mt->subtype == MEDIASUBTYPE_MPEG2_VIDEO || mt->subtype == MEDIASUBTYPE_MPEG1Payload ||
        mt->subtype == MEDIASUBTYPE_MPEG1Packet || mt->subtype == MEDIASUBTYPE_MPEG1Video)
      return AV_CODEC_ID_MPEG2VIDEO;
    return AV_CODEC_ID_NONE;
  }
  bool NeedsParser() const override { return m_kind == Kind::kMpeg; }
  // A DV frame of its system's size whose DIF blocks are where the format puts them.
  bool Plausible(const std::uint8_t* data, long size) const override {
    if (m_kind != Kind::kDv) return true;
    if (size != kDvFrame525 && size != kDvFrame625) return false;
    const long sequences = size / (kDifBlocks * kDifBlock);
    for (long s = 0; s < sequences; ++s) {
      const std::uint8_t* seq = data + s * kDifBlocks * kDifBlock;
      for (int b = 0; b < kDifBlocks; ++b) {
        if ((seq[b * kDifBlock] >> 5) != DifSection(b) || (seq[b * kDifBlock + 1] >> 4) != s) return false;
      }
    }
    return true;
  }
  std::size_t GiveUpBytes() const override {
    return m_kind == Kind::kMpeg ? kGiveUpMpegBytes : kGiveUpDvBytes;
  }

  HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool timed) override {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
    // 8-bit planar Y'CbCr only, as MPEG and DV decode to.
    if (!desc || desc->nb_components < 3 || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) ||
        (desc->flags & AV_PIX_FMT_FLAG_RGB) || desc->comp[0].depth != 8)
      return StreamingError(VFW_E_UNSUPPORTED_STREAM);
    IMediaSample* out = nullptr;
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* dst = nullptr;
    out->GetPointer(&dst);
    const bool newSize =
        (frame->width != m_width || frame->height != m_height) && FollowSize(frame, out->GetSize());
    if (newSize) out->SetMediaType(const_cast<CMediaType*>(&m_pOutput->CurrentMediaType()));
    const long bytes = PictureBytes(m_output->format, m_width, m_height);
    if (out->GetSize() < bytes) {
      out->Release();
      return StreamingError(E_UNEXPECTED);
    }
    PlanarPicture pic{{frame->data[0], frame->data[1], frame->data[2]},
                      {frame->linesize[0], frame->linesize[1], frame->linesize[2]},
                      frame->width,
                      frame->height,
                      desc->log2_chroma_w,
                      desc->log2_chroma_h};
    ConvertPicture(pic, m_output->format, m_width, m_height, m_topDown, dst);
    out->SetActualDataLength(bytes);
    if (!timed) start = m_next;
    // Repeated fields (3:2 pull-down) lengthen the picture's time.
    const REFERENCE_TIME length = m_frameTime + m_frameTime * frame->repeat_pict / 2;
    m_next = start + length;
    hr = DeliverSample(out, start, start + length);
    out->Release();
    return hr;
  }

 private:
  // The stream's pictures are not of the size its type gave (a splitter that had not seen
  // the stream yet): the output follows when downstream takes the new type and the buffers
  // hold such a picture; the next sample carries the type. False when the old size stays
  // (pictures are then cut or padded to it).
  bool FollowSize(const AVFrame* frame, long bufferBytes) {
    if (frame->width <= 0 || frame->height <= 0 ||
        PictureBytes(m_output->format, frame->width, frame->height) > bufferBytes)
      return false;
    const LONG oldWidth = m_width, oldHeight = m_height;
    m_width = frame->width;
    m_height = frame->height;
    CMediaType mt;
    IPin* peer = m_pOutput->GetConnected();
    int position = static_cast<int>(m_output - kOutputs);
    if (SUCCEEDED(GetMediaType(position, &mt)) && peer && peer->QueryAccept(&mt) == S_OK &&
        SUCCEEDED(m_pOutput->SetMediaType(&mt)))
      return true;
    m_width = oldWidth;
    m_height = oldHeight;
    return false;
  }

  Kind m_kind;
  LONG m_width = 720;
  LONG m_height = 480;
  REFERENCE_TIME m_frameTime = kFrame525;
  REFERENCE_TIME m_next = 0;
  const OutputFormat* m_output = nullptr;
  bool m_topDown = false;
};

}  // namespace

CUnknown* CreateMpegVideoDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid) {
  return NewFilter<CVideoDecoder>(phr, outer, clsid, Kind::kMpeg);
}

CUnknown* CreateDvVideoDecoder(LPUNKNOWN outer, HRESULT* phr, REFCLSID clsid) {
  return NewFilter<CVideoDecoder>(phr, outer, clsid, Kind::kDv);
}

}  // namespace plat::avdec
