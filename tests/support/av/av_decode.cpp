/*
 * Decodes an in-memory container with FFmpeg and gathers what comes out into a report. Decode
 * points the log sink at the report's error list, then Decoder::Run opens the input through
 * ReadPacket and Seek, picks a video and an audio stream, and passes their packets to Send, which
 * hands decoded frames to TakePicture or TakeAudio. Demux shares the opening step but stops at
 * packets, joined by stream id. A Decoder serves a single Packets or Run call, because both
 * allocate into the members that its destructor frees.
 */
#include "tests/support/av/av_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace avcheck {
namespace {

// libav reports through one process-wide callback: the decode in progress collects them.
std::mutex gLogMutex;
// Null outside Decode, when messages are dropped; read and written under gLogMutex.
std::vector<std::string>* gLogTarget = nullptr;

void LogCallback(void* avcl, int level, const char* fmt, va_list vl) {
  (void)avcl;
  // Lower levels are more severe in libav, so errors, fatal messages and panics pass and warnings
  // do not.
  if (level > AV_LOG_ERROR) return;
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, vl);
  std::lock_guard<std::mutex> g(gLogMutex);
  if (gLogTarget) gLogTarget->push_back(line);
}

// Handed to the I/O callbacks as their opaque pointer. The span does not own the bytes, so the
// caller must keep them alive until the decoder is gone.
struct Memory {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
};

int ReadPacket(void* opaque, std::uint8_t* buf, int size) {
  auto* m = static_cast<Memory*>(opaque);
  // pos never passes the end, because Seek refuses such targets, so the subtraction cannot wrap.
  // With 10 bytes, pos 8 and size 4 this gives 2, and the next call reports the end.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes.size() - m->pos);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, m->bytes.data() + m->pos, n);
  m->pos += n;
  return static_cast<int>(n);
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
  auto* m = static_cast<Memory*>(opaque);
  // libav asks for the total length this way; the position must not move.
  if (whence == AVSEEK_SIZE) return static_cast<std::int64_t>(m->bytes.size());
  std::int64_t to = offset;
  // The mask drops libav's extra AVSEEK_FORCE bit and leaves the plain SEEK_ value.
  if ((whence & 3) == SEEK_CUR) to += static_cast<std::int64_t>(m->pos);
  if ((whence & 3) == SEEK_END) to += static_cast<std::int64_t>(m->bytes.size());
  // Landing exactly on the end is allowed, and the next read then returns AVERROR_EOF. A refused
  // seek leaves pos as it was.
  if (to < 0 || to > static_cast<std::int64_t>(m->bytes.size())) return -1;
  m->pos = static_cast<std::size_t>(to);
  return to;
}

std::string ErrorText(const char* what, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return std::string(what) + ": " + text;
}

struct Stream {
  AVCodecContext* codec = nullptr;
  // -1 equals no packet's stream_index, so a stream that is absent or failed to open gets no
  // packets.
  int index = -1;
};

class Decoder {
 public:
  explicit Decoder(DecodeReport& r) : r_(r) {}
  // The format context goes first because it still refers to io_, which libav leaves to its
  // supplier. The buffer is freed through io_->buffer, since libav may have replaced the one
  // allocated in OpenInput, and avio_context_free does not release it.
  ~Decoder() {
    for (Stream* s : {&video_, &audio_}) avcodec_free_context(&s->codec);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    if (format_) avformat_close_input(&format_);
    if (io_) av_free(io_->buffer);
    avio_context_free(&io_);
  }

  // Opens the container over `bytes`; false (with the error noted) when libav cannot.
  bool OpenInput(std::span<const std::uint8_t> bytes) {
    memory_.bytes = bytes;
    constexpr int kBuffer = 1 << 16;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBuffer));
    io_ = avio_alloc_context(buffer, kBuffer, 0, &memory_, ReadPacket, nullptr, Seek);
    format_ = avformat_alloc_context();
    format_->pb = io_;
    if (const int e = avformat_open_input(&format_, nullptr, nullptr, nullptr); e < 0) {
      r_.errors.push_back(ErrorText("open", e));
      // On failure avformat_open_input has already freed the context, so the destructor must not
      // close it again; io_ is still ours to free.
      format_ = nullptr;
      return false;
    }
    r_.opened = true;
    r_.format = format_->iformat->name;
    return true;
  }

  // Every packet's bytes, by stream id, without parsing them into frames.
  std::map<int, std::vector<std::uint8_t>> Packets(std::span<const std::uint8_t> bytes) {
    std::map<int, std::vector<std::uint8_t>> out;
    if (!OpenInput(bytes)) return out;
    packet_ = av_packet_alloc();
    for (;;) {
      const int e = av_read_frame(format_, packet_);
      // End of input and a read error both end the loop; the packets gathered so far are returned.
      if (e < 0) break;
      // The low byte turns an MPEG start code such as 0x1E0 into the stream id 0xE0.
      auto& s = out[format_->streams[packet_->stream_index]->id & 0xFF];
      s.insert(s.end(), packet_->data, packet_->data + packet_->size);
      av_packet_unref(packet_);
    }
    return out;
  }

  void Run(std::span<const std::uint8_t> bytes) {
    if (!OpenInput(bytes)) return;
    // A failure here is noted but does not stop the run; whatever can be decoded still is.
    if (const int e = avformat_find_stream_info(format_, nullptr); e < 0)
      r_.errors.push_back(ErrorText("stream info", e));
    Open(video_, AVMEDIA_TYPE_VIDEO);
    Open(audio_, AVMEDIA_TYPE_AUDIO);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    for (;;) {
      const int e = av_read_frame(format_, packet_);
      if (e == AVERROR_EOF) break;
      if (e < 0) {
        r_.errors.push_back(ErrorText("read", e));
        break;
      }
      if (packet_->stream_index == video_.index) Send(video_, packet_);
      if (packet_->stream_index == audio_.index) Send(audio_, packet_);
      av_packet_unref(packet_);
    }
    // A null packet drains the frames a codec holds back, such as reordered pictures; without it
    // the last ones would be lost.
    Send(video_, nullptr);
    Send(audio_, nullptr);
    // Two samples of 0.5 and -0.5 sum to 0.5 squared, and sqrt(0.5 / 2) gives an rms of 0.5.
    for (std::size_t ch = 0; ch < sums_.size(); ++ch)
      r_.rms.push_back(samples_ ? std::sqrt(sums_[ch] / static_cast<double>(samples_)) : 0.0);
  }

 private:
  void Open(Stream& s, AVMediaType type) {
    const AVCodec* codec = nullptr;
    s.index = av_find_best_stream(format_, type, -1, -1, &codec, 0);
    // A container without this type of stream is no error, so nothing is noted.
    if (s.index < 0 || codec == nullptr) {
      s.index = -1;
      return;
    }
    s.codec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(s.codec, format_->streams[s.index]->codecpar);
    s.codec->thread_count = 1;  // decode on the test's own thread
    if (const int e = avcodec_open2(s.codec, codec, nullptr); e < 0) {
      r_.errors.push_back(ErrorText("codec open", e));
      avcodec_free_context(&s.codec);
      s.index = -1;
    }
  }

  void Send(Stream& s, const AVPacket* packet) {
    if (s.codec == nullptr) return;
    if (const int e = avcodec_send_packet(s.codec, packet); e < 0 && e != AVERROR_EOF) {
      r_.errors.push_back(ErrorText("decode", e));
      return;
    }
    // Frames are taken until the codec asks for more input, so the next send finds room. One
    // packet may yield none or several.
    for (;;) {
      const int e = avcodec_receive_frame(s.codec, frame_);
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) {
        r_.errors.push_back(ErrorText("decode", e));
        return;
      }
      if (&s == &video_)
        TakePicture();
      else
        TakeAudio();
      av_frame_unref(frame_);
    }
  }

  void TakePicture() {
    // The codec may still deliver a damaged picture, so its flags are turned into an error here.
    if (frame_->decode_error_flags != 0) r_.errors.push_back("a picture decoded with errors");
    Picture p;
    p.width = frame_->width;
    p.height = frame_->height;
    p.luma.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
    // Rows are copied singly because linesize can exceed the width through padding, or be negative
    // for bottom-up pictures.
    for (int y = 0; y < p.height; ++y)
      std::memcpy(p.luma.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(p.width),
                  frame_->data[0] + static_cast<std::ptrdiff_t>(y) * frame_->linesize[0],
                  static_cast<std::size_t>(p.width));
    ++r_.pictures;
    // Copied before the move below empties p; with a single picture, first and last are equal.
    if (!r_.first) r_.first = p;
    r_.last = std::move(p);
  }

  void TakeAudio() {
    ++r_.audioFrames;
    const int channels = frame_->ch_layout.nb_channels;
    r_.sampleRate = frame_->sample_rate;
    r_.channels = channels;
    // True for the first frame and whenever the channel count changes; the levels then start over
    // and cover only the samples from here on.
    if (sums_.size() != static_cast<std::size_t>(channels)) {
      sums_.assign(static_cast<std::size_t>(channels), 0.0);
      r_.peak.assign(static_cast<std::size_t>(channels), 0.0);
      samples_ = 0;
    }
    const auto format = static_cast<AVSampleFormat>(frame_->format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    for (int i = 0; i < frame_->nb_samples; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        const std::uint8_t* plane = frame_->extended_data[planar ? ch : 0];
        // For stereo, sample 3 of channel 1 is at index 3 of plane 1 when planar, and at 3 * 2 + 1
        // = 7 of plane 0 when interleaved.
        const int at = planar ? i : i * channels + ch;
        double v = 0;
        // The packed form folds planar and interleaved variants into one case. Integers are scaled
        // to full scale 1.0, so a 16-bit 16384 becomes 0.5; a format not listed counts as silence.
        switch (av_get_packed_sample_fmt(format)) {
          case AV_SAMPLE_FMT_S16: v = reinterpret_cast<const std::int16_t*>(plane)[at] / 32768.0; break;
          case AV_SAMPLE_FMT_S32: v = reinterpret_cast<const std::int32_t*>(plane)[at] / 2147483648.0; break;
          case AV_SAMPLE_FMT_FLT: v = reinterpret_cast<const float*>(plane)[at]; break;
          case AV_SAMPLE_FMT_DBL: v = reinterpret_cast<const double*>(plane)[at]; break;
          default: break;
        }
        sums_[static_cast<std::size_t>(ch)] += v * v;
        r_.peak[static_cast<std::size_t>(ch)] = std::max(r_.peak[static_cast<std::size_t>(ch)], std::fabs(v));
      }
    }
    // Counted per channel, which is what the rms divides by.
    samples_ += static_cast<std::size_t>(frame_->nb_samples);
  }

  DecodeReport& r_;
  Memory memory_;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  Stream video_, audio_;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<double> sums_;
  std::size_t samples_ = 0;
};

}  // namespace

// The block is clipped to the picture: x = -2 with w = 4 averages columns 0 and 1 only. A block
// wholly outside gives 0.
double Picture::Mean(int x, int y, int w, int h) const {
  double sum = 0;
  int n = 0;
  for (int j = std::max(0, y); j < std::min(height, y + h); ++j)
    for (int i = std::max(0, x); i < std::min(width, x + w); ++i, ++n)
      sum += luma[static_cast<std::size_t>(j) * static_cast<std::size_t>(width) + static_cast<std::size_t>(i)];
  return n ? sum / n : 0;
}

std::string DecodeReport::Describe() const {
  std::string out = "format " + format + ", " + std::to_string(pictures) + " pictures, " +
                    std::to_string(audioFrames) + " audio frames";
  for (std::size_t i = 0; i < errors.size() && i < 10; ++i) out += "\n  " + errors[i];
  return out;
}

std::map<int, std::vector<std::uint8_t>> Demux(std::span<const std::uint8_t> bytes) {
  // This report is dropped on return, so a failed open shows only as an empty map.
  DecodeReport report;
  Decoder decoder(report);
  return decoder.Packets(bytes);
}

DecodeReport Decode(std::span<const std::uint8_t> bytes) {
  DecodeReport report;
  {
    std::lock_guard<std::mutex> g(gLogMutex);
    gLogTarget = &report.errors;
  }
  av_log_set_callback(LogCallback);
  {
    // The inner scope destroys the decoder while the log target is still set, so messages from
    // closing are collected too.
    Decoder decoder(report);
    decoder.Run(bytes);
  }
  std::lock_guard<std::mutex> g(gLogMutex);
  // The callback stays installed, so the pointer must be cleared before the report it points into
  // leaves this function.
  gLogTarget = nullptr;
  return report;
}

}  // namespace avcheck
