/*
 * Turns compressed input samples into decoded frames with libavcodec and leaves the output format
 * to the derived class. StartStreaming builds the codec objects that Receive needs. Receive passes
 * data through the parser, if there is one, to Decode. ReceiveFrames then empties the decoder into
 * the derived DeliverFrame, which can send its samples through DeliverSample. A byte counter, a
 * discontinuity flag and a time flag are shared along this path, and StartStreaming and EndFlush
 * reset all three.
 */
#include "platform/filters/outside/decoders/av_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace plat::avdec {
namespace {

// libavcodec and the libraries it brings do not clean up after themselves when unloaded: once a
// decoder module has loaded them they stay for the life of the process.
[[maybe_unused]] const bool kCodecsPinned = [] {
  Dl_info info{};
  // The address of a libavcodec function gives the library's path. RTLD_NOLOAD then loads nothing
  // new: it only adds RTLD_NODELETE to the copy already in memory.
  if (dladdr(reinterpret_cast<void*>(&avcodec_version), &info) != 0 && info.dli_fname)
    dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  return true;
}();

constexpr AVRational kTimeBase{1, 10000000};  // REFERENCE_TIME units

// The 12-bit sizes of an MPEG sequence header (00 00 01 B3) at the start of `p`.
bool SequenceHeaderSize(const BYTE* p, std::size_t n, LONG* w, LONG* h) {
  // Four start code bytes and three size bytes are needed. Bytes 2D 01 E0 after the start code
  // give width 0x2D0 = 720 and height 0x1E0 = 480.
  if (n < 7 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != 0xB3) return false;
  *w = (p[4] << 4) | (p[5] >> 4);
  *h = ((p[5] & 0x0F) << 8) | p[6];
  return *w > 0 && *h > 0;
}

}  // namespace

bool PictureSize(const CMediaType& mt, LONG* width, LONG* height, REFERENCE_TIME* frameTime) {
  const BYTE* f = mt.Format();
  const std::size_t n = mt.FormatLength();
  const BITMAPINFOHEADER* bmi = nullptr;
  *frameTime = 0;
  const BYTE* seq = nullptr;
  std::size_t seqLength = 0;
  if (mt.formattype == FORMAT_VideoInfo && n >= sizeof(VIDEOINFOHEADER)) {
    auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(f);
    bmi = &vih->bmiHeader;
    *frameTime = vih->AvgTimePerFrame;
  } else if (mt.formattype == FORMAT_MPEGVideo && n >= offsetof(MPEG1VIDEOINFO, bSequenceHeader)) {
    auto* info = reinterpret_cast<const MPEG1VIDEOINFO*>(f);
    bmi = &info->hdr.bmiHeader;
    *frameTime = info->hdr.AvgTimePerFrame;
    seq = info->bSequenceHeader;
    // The sequence header may run to the end of the format block, so its length is the smaller of
    // what the block holds and what cbSequenceHeader claims.
    seqLength = n - offsetof(MPEG1VIDEOINFO, bSequenceHeader);
    if (info->cbSequenceHeader < seqLength) seqLength = info->cbSequenceHeader;
  } else if ((mt.formattype == FORMAT_MPEG2Video || mt.formattype == FORMAT_VideoInfo2) &&
             n >= sizeof(VIDEOINFOHEADER2)) {
    auto* vih2 = reinterpret_cast<const VIDEOINFOHEADER2*>(f);
    bmi = &vih2->bmiHeader;
    *frameTime = vih2->AvgTimePerFrame;
    if (mt.formattype == FORMAT_MPEG2Video && n >= offsetof(MPEG2VIDEOINFO, dwSequenceHeader)) {
      auto* info = reinterpret_cast<const MPEG2VIDEOINFO*>(f);
      seq = MPEG2_SEQUENCE_INFO(info);
      seqLength = n - offsetof(MPEG2VIDEOINFO, dwSequenceHeader);
      if (info->cbSequenceHeader < seqLength) seqLength = info->cbSequenceHeader;
    }
  }
  *width = bmi ? bmi->biWidth : 0;
  *height = bmi ? std::labs(bmi->biHeight) : 0;
  // The sequence header is read only when the bitmap header gives no usable size; otherwise the
  // bitmap header wins.
  if ((*width <= 0 || *height <= 0) && seq && !SequenceHeaderSize(seq, seqLength, width, height))
    return false;
  return *width > 0 && *height > 0 && *width <= 4096 && *height <= 4096;
}

CAvDecoder::CAvDecoder(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid)
    : CTransformFilter(name, outer, clsid) {}

CAvDecoder::~CAvDecoder() { Close(); }

// A type is refused as well when CodecFor knows it but the installed libavcodec has no decoder for
// it.
HRESULT CAvDecoder::CheckInputType(const CMediaType* mt) {
  const int id = CodecFor(mt);
  if (id == AV_CODEC_ID_NONE || !avcodec_find_decoder(static_cast<AVCodecID>(id)))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

// Can be called at any time, also twice or after a partly failed start: the libavcodec free
// functions accept null and clear the pointers given by address. av_parser_close does not, so
// m_parser is cleared by hand.
void CAvDecoder::Close() {
  if (m_parser) av_parser_close(m_parser);
  m_parser = nullptr;
  avcodec_free_context(&m_ctx);
  av_packet_free(&m_packet);
  av_frame_free(&m_frame);
}

HRESULT CAvDecoder::StartStreaming() {
  Close();
  const auto id = static_cast<AVCodecID>(CodecFor(&m_pInput->CurrentMediaType()));
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return VFW_E_UNSUPPORTED_STREAM;
  m_ctx = avcodec_alloc_context3(codec);
  m_packet = av_packet_alloc();
  m_frame = av_frame_alloc();
  if (!m_ctx || !m_packet || !m_frame) {
    Close();
    return E_OUTOFMEMORY;
  }
  // Packet times are in 100 ns units, so best_effort_timestamp comes back in them too and
  // ReceiveFrames can use it as a REFERENCE_TIME without scaling.
  m_ctx->pkt_timebase = kTimeBase;
  // One thread: the filter decodes on the upstream streaming thread.
  m_ctx->thread_count = 1;
  if (avcodec_open2(m_ctx, codec, nullptr) < 0) {
    Close();
    return VFW_E_UNSUPPORTED_STREAM;
  }
  if (NeedsParser()) m_parser = av_parser_init(id);
  m_bytesWithoutFrame = 0;
  m_discontinuity = true;
  m_timeKnown = false;
  return S_OK;
}

HRESULT CAvDecoder::StopStreaming() {
  Close();
  return S_OK;
}

HRESULT CAvDecoder::Receive(IMediaSample* sample) {
  if (!m_ctx) return E_UNEXPECTED;
  BYTE* in = nullptr;
  if (FAILED(sample->GetPointer(&in))) return E_POINTER;
  const LONG size = sample->GetActualDataLength();
  // libavcodec reads a little past the data it is given: the bytes go into a padded copy.
  m_padded.assign(in, in + (size > 0 ? size : 0));
  // The zero padding is not counted in `size`, so the parser and decoder are never told of it as
  // data.
  m_padded.resize(m_padded.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const std::uint8_t* data = m_padded.data();
  if (sample->IsDiscontinuity() == S_OK) m_discontinuity = true;
  REFERENCE_TIME start = 0, stop = 0;
  const std::int64_t pts = SUCCEEDED(sample->GetTime(&start, &stop)) ? start : AV_NOPTS_VALUE;
  // Counted before decoding, because ReceiveFrames sets the counter back to zero when a frame
  // comes. Samples that Plausible refuses stay in the count.
  m_bytesWithoutFrame += static_cast<std::size_t>(size > 0 ? size : 0);
  HRESULT hr = S_OK;
  if (!m_parser) {
    if (size > 0 && Plausible(data, size)) hr = Decode(data, size, pts);
  } else {
    const std::uint8_t* p = data;
    int left = size;
    // One sample may hold several frames or just a piece of one; the parser keeps an unfinished
    // frame for the next call. Any result but S_OK from downstream, S_FALSE included, ends the
    // loop and is returned as it is.
    while (left > 0 && hr == S_OK) {
      std::uint8_t* out = nullptr;
      int outSize = 0;
      const int used = av_parser_parse2(m_parser, m_ctx, &out, &outSize, p, left, pts, pts, 0);
      if (used < 0) break;
      p += used;
      left -= used;
      // The parser's own pts is used because the frame it returns may have begun in an earlier
      // sample than the one now being read.
      if (outSize > 0) hr = Decode(out, outSize, m_parser->pts);
      // With nothing consumed and nothing produced, another round would be the same, so this
      // prevents an endless loop.
      if (used == 0 && outSize == 0) break;
    }
  }
  if (hr != S_OK) return hr;
  if (m_bytesWithoutFrame > GiveUpBytes()) return StreamingError(VFW_E_UNSUPPORTED_STREAM);
  return S_OK;
}

HRESULT CAvDecoder::Decode(const std::uint8_t* data, int size, std::int64_t pts) {
  av_packet_unref(m_packet);
  // The packet only borrows the bytes and has no buffer reference, so libavcodec copies what it
  // must keep and av_packet_unref frees nothing of ours.
  m_packet->data = const_cast<std::uint8_t*>(data);
  m_packet->size = size;
  m_packet->pts = pts;
  m_packet->dts = AV_NOPTS_VALUE;
  const int e = avcodec_send_packet(m_ctx, m_packet);
  HRESULT hr = S_OK;
  if (e == AVERROR(EAGAIN)) {
    // The decoder holds frames still: take them, then the packet.
    hr = ReceiveFrames();
    if (hr == S_OK) avcodec_send_packet(m_ctx, m_packet);
  }
  // The borrowed pointer must not outlive this call, since the next Receive refills m_padded and
  // may move it.
  m_packet->data = nullptr;
  m_packet->size = 0;
  // A damaged packet is the codec's to conceal; only a stream that never decodes is an error.
  return hr == S_OK ? ReceiveFrames() : hr;
}

HRESULT CAvDecoder::ReceiveFrames() {
  for (;;) {
    const int e = avcodec_receive_frame(m_ctx, m_frame);
    if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return S_OK;
    // Other decoding errors also count as success here. The bytes stay in m_bytesWithoutFrame, so
    // lasting damage ends at the GiveUpBytes test in Receive.
    if (e < 0) return S_OK;
    m_bytesWithoutFrame = 0;
    const std::int64_t t = m_frame->best_effort_timestamp;
    if (t != AV_NOPTS_VALUE) m_timeKnown = true;
    // A frame without a time stamp is passed with start 0 and `timed` false, so the derived class
    // must choose its time.
    HRESULT hr = DeliverFrame(m_frame, t == AV_NOPTS_VALUE ? 0 : t, t != AV_NOPTS_VALUE);
    av_frame_unref(m_frame);
    if (hr != S_OK) return hr;
  }
}

HRESULT CAvDecoder::DeliverSample(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop) {
  // Frames before the first time stamp go out untimed: they are shown when they come.
  if (m_timeKnown) {
    out->SetTime(&start, &stop);
  } else {
    out->SetTime(nullptr, nullptr);
  }
  // Decoded output does not depend on earlier samples, so each one is a sync point.
  out->SetSyncPoint(TRUE);
  out->SetDiscontinuity(m_discontinuity);
  out->SetPreroll(FALSE);
  m_discontinuity = false;
  return m_pOutput->Deliver(out);
}

HRESULT CAvDecoder::EndOfStream() {
  if (m_ctx) {
    if (m_parser) {
      std::uint8_t* out = nullptr;
      int outSize = 0;
      // The parser often knows a frame is complete only when the next one begins. Empty input
      // makes it give up the last frame, which must be decoded before the decoder is drained.
      av_parser_parse2(m_parser, m_ctx, &out, &outSize, nullptr, 0, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
      if (outSize > 0) Decode(out, outSize, m_parser->pts);
    }
    // A null packet starts draining, which releases frames held back for reordering. After that
    // the decoder takes no more packets until avcodec_flush_buffers resets it. Results are ignored
    // so that the end of stream is still passed on.
    if (avcodec_send_packet(m_ctx, nullptr) >= 0) ReceiveFrames();
    avcodec_flush_buffers(m_ctx);
  }
  return CTransformFilter::EndOfStream();
}

HRESULT CAvDecoder::EndFlush() {
  {
    // No sample is inside the codec while it is reset.
    CAutoLock lock(&m_csReceive);
    if (m_ctx) avcodec_flush_buffers(m_ctx);
    if (m_parser) {
      // The parser is closed and made anew to drop a partly collected frame, which would otherwise
      // be joined to data from after the flush.
      av_parser_close(m_parser);
      m_parser = av_parser_init(static_cast<AVCodecID>(CodecFor(&m_pInput->CurrentMediaType())));
    }
    m_bytesWithoutFrame = 0;
    m_discontinuity = true;
    m_timeKnown = false;
  }
  return CTransformFilter::EndFlush();
}

HRESULT CAvDecoder::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // Only the next output sample is marked; the codec, the parser and the byte count keep their
  // state.
  m_discontinuity = true;
  return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

}  // namespace plat::avdec
