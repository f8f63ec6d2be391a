// What a program stream holds, read from its first and last bytes, and the media types of its
// elementary streams.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/dshow/mtype.h"
#include "platform/filters/mpegps/ps_parser.h"

namespace plat::mpegps {

// Payload bytes kept per stream while probing: enough for a sequence header with both
// quantiser matrices and its extension, or several audio frames.
inline constexpr std::size_t kProbeBytesPerStream = 16 * 1024;

struct ProbedStream {
  std::uint8_t streamId = 0;
  int subStream = -1;
  std::vector<std::uint8_t> head;  // the first payload bytes (private stream 1: after the id)
  std::optional<std::uint64_t> firstPts;
};

// The structure of a stream's first bytes (Head) and of its last ones (Tail).
class StreamProbe final : private ParserSink {
 public:
  StreamProbe() : parser_(this) {}
  void Head(std::span<const std::uint8_t> bytes, std::uint64_t offset = 0);
  void Tail(std::span<const std::uint8_t> bytes, std::uint64_t offset);

  bool found() const { return firstPack_.has_value(); }
  const PackInfo& firstPack() const { return *firstPack_; }
  const std::vector<ProbedStream>& streams() const { return streams_; }
  // The first video stream (0xE0-0xEF) and the first audio stream (MPEG audio 0xC0-0xDF or
  // AC-3 0x80-0x87 in private stream 1), null when there is none.
  const ProbedStream* Video() const;
  const ProbedStream* Audio() const;
  // The latest clock of the tail: its largest PTS, else its last SCR (90 kHz).
  std::optional<std::uint64_t> lastTime() const { return lastTime_; }

 private:
  void OnPack(const PackInfo& pack) override;
  void OnPes(const PesPacket& pes) override;

  Parser parser_;
  bool tail_ = false;
  std::optional<PackInfo> firstPack_;
  std::vector<ProbedStream> streams_;
  std::optional<std::uint64_t> lastTime_;
};

// Media types of the elementary streams, as decoders take them.
// Video: MPEG-2 (MEDIASUBTYPE_MPEG2_VIDEO, MPEG2VIDEOINFO) or MPEG-1 (MEDIASUBTYPE_MPEG1Payload,
// MPEG1VIDEOINFO), the sequence header in the format block.
HRESULT VideoMediaType(const VideoSequence& seq, CMediaType* mt);
// MPEG audio with an MPEG1WAVEFORMAT: MEDIASUBTYPE_MPEG2_AUDIO in a program stream, else
// MEDIASUBTYPE_MPEG1AudioPayload.
HRESULT MpegAudioMediaType(const MpegAudioHeader& h, bool programStream, CMediaType* mt);
HRESULT Ac3MediaType(const Ac3Header& h, CMediaType* mt);
// The media type for a probed stream; E_FAIL when its headers were not found.
HRESULT StreamMediaType(const ProbedStream& s, bool programStream, CMediaType* mt);

// 90 kHz ticks from `from` to `to` on the 33-bit clock (negative when `to` is earlier).
std::int64_t TicksBetween(std::uint64_t from, std::uint64_t to);
inline constexpr std::int64_t TicksToTime(std::int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace plat::mpegps
