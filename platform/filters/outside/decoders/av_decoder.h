// The decoders' common part: a transform filter whose work is libavcodec's. Input samples go
// through the codec's parser (where the stream needs one) into the decoder; every decoded
// frame goes out as output samples stamped with the frame's time. A stream that gives no frame
// for too long (garbage, another codec) stops with EC_ERRORABORT and VFW_E_UNSUPPORTED_STREAM.
#pragma once
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/streams.h"

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFrame;
struct AVPacket;

namespace plat::avdec {

class CAvDecoder : public CTransformFilter {
 public:
  CAvDecoder(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid);
  ~CAvDecoder() override;

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;
  HRESULT Receive(IMediaSample* sample) override;
  // What the decoder still holds goes out before the end of stream.
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 protected:
  // The libavcodec codec id for an input type; 0 when the filter does not take the type.
  virtual int CodecFor(const CMediaType* mt) const = 0;
  // Whether samples must be cut into frames by the codec's parser (elementary streams).
  virtual bool NeedsParser() const { return true; }
  // Whether an input sample that is a whole frame (no parser) is one the codec may be given;
  // a sample refused counts as bytes without a frame.
  virtual bool Plausible(const std::uint8_t*, long) const { return true; }
  // Input bytes that may go by without a decoded frame before the stream is given up.
  virtual std::size_t GiveUpBytes() const = 0;
  // Sends one decoded frame downstream. `start` is its time when `timed`.
  virtual HRESULT DeliverFrame(AVFrame* frame, REFERENCE_TIME start, bool timed) = 0;

  // Sets time and flags of an output sample and delivers it; the first sample after a start,
  // a flush or a skipped input is a discontinuity. Until a frame with a time stamp has come
  // the samples carry no time.
  HRESULT DeliverSample(IMediaSample* out, REFERENCE_TIME start, REFERENCE_TIME stop);

 private:
  HRESULT Decode(const std::uint8_t* data, int size, std::int64_t pts);
  HRESULT ReceiveFrames();
  void Close();

  AVCodecContext* m_ctx = nullptr;
  AVCodecParserContext* m_parser = nullptr;
  AVPacket* m_packet = nullptr;
  AVFrame* m_frame = nullptr;
  std::vector<std::uint8_t> m_padded;  // the sample's bytes and libavcodec's padding
  std::size_t m_bytesWithoutFrame = 0;
  bool m_discontinuity = true;
  bool m_timeKnown = false;  // a frame with a time stamp has come since the start or flush
};

// A new filter object for a factory; E_OUTOFMEMORY in `phr` when there is no memory.
template <class T, class... Args>
CUnknown* NewFilter(HRESULT* phr, Args... args) {
  T* f = new (std::nothrow) T(args...);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

// The input type's picture size from its format block (VIDEOINFOHEADER, VIDEOINFOHEADER2,
// MPEG1VIDEOINFO, MPEG2VIDEOINFO, or the sequence header these carry); false if it has none.
bool PictureSize(const CMediaType& mt, LONG* width, LONG* height, REFERENCE_TIME* frameTime);

}  // namespace plat::avdec
