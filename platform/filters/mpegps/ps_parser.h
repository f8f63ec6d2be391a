// The byte level of MPEG-1 system streams and MPEG-2 program streams: pack headers, system
// headers, PES packets with their time stamps, private stream 1 sub-streams, and the
// elementary-stream headers that media types are made from (video sequence header and
// extension, MPEG audio frame header, AC-3 sync frame).
//
// The parser is fed bytes in pieces of any size. It keeps in step with the packs: where a
// start code should be and is not (garbage, a cut), it drops bytes up to the next valid pack
// header and reports how many it skipped. Packets are handed over whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace plat::mpegps {

inline constexpr std::uint8_t kPackStart = 0xBA;
inline constexpr std::uint8_t kSystemHeader = 0xBB;
inline constexpr std::uint8_t kProgramEnd = 0xB9;
inline constexpr std::uint8_t kPrivateStream1 = 0xBD;
inline constexpr std::uint8_t kPaddingStream = 0xBE;

// Time stamps are 33-bit counts of a 90 kHz clock; the SCR is kept at 27 MHz.
inline constexpr std::uint64_t kTimestampMask = (1ull << 33) - 1;

struct PackInfo {
  std::uint64_t offset = 0;  // of the pack start code
  std::uint64_t scr = 0;     // 27 MHz (MPEG-1: the 90 kHz value x 300)
  std::uint32_t muxRate = 0; // 50 bytes/s units
  bool mpeg2 = false;
};

struct PesPacket {
  std::uint64_t offset = 0;  // of the packet start code
  std::uint8_t streamId = 0;
  int subStream = -1;        // private stream 1: the first payload byte
  std::optional<std::uint64_t> pts, dts;  // 90 kHz
  std::span<const std::uint8_t> packet;   // the whole packet
  std::span<const std::uint8_t> payload;  // after the PES header
};

class ParserSink {
 public:
  virtual void OnPack(const PackInfo&) {}
  virtual void OnPes(const PesPacket&) {}
  // Bytes [from, to) were not part of the stream's structure and were dropped.
  virtual void OnSkipped(std::uint64_t from, std::uint64_t to) { (void)from, (void)to; }

 protected:
  ~ParserSink() = default;
};

class Parser {
 public:
  explicit Parser(ParserSink* sink) : sink_(sink) {}

  // Starts again at stream offset `offset`: buffered bytes are dropped and the next pack
  // header is looked for.
  void Reset(std::uint64_t offset);
  void Feed(const std::uint8_t* data, std::size_t size);
  // Whether a pack header has been seen since the last Reset.
  bool SeenPack() const { return packs_ > 0; }
  std::uint64_t Packs() const { return packs_; }
  // Bytes dropped while looking for a pack header since the last Reset.
  std::uint64_t Skipped() const { return skipped_; }
  std::uint64_t Position() const { return offset_ + buffer_.size(); }

 private:
  // Parses one unit at buffer_[pos]; the bytes it took, 0 when it needs more.
  std::size_t ParseUnit(std::size_t pos);
  std::size_t Resync(std::size_t pos);

  ParserSink* sink_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t offset_ = 0;  // stream offset of buffer_[0]
  bool synced_ = false;
  std::uint64_t packs_ = 0;
  std::uint64_t skipped_ = 0;
};

// A pack header at `p` (n bytes available): its length (with stuffing), 0 when it is not a
// valid one, -1 when more bytes are needed.
int PackHeaderLength(const std::uint8_t* p, std::size_t n, PackInfo* info);
// Reads a 5-byte time stamp field.
std::uint64_t ReadTimestamp(const std::uint8_t* p);
// Parses a PES packet of `n` bytes (its start code and length included); false when its
// header is malformed.
bool ParsePesPacket(const std::uint8_t* p, std::size_t n, PesPacket* pes);

// The elementary streams' headers.
struct VideoSequence {
  unsigned width = 0, height = 0;
  unsigned aspect = 0, frameRateCode = 0;
  std::uint32_t bitRate = 0;  // bit/s (0: variable or unknown)
  bool mpeg2 = false;         // a sequence extension follows the header
  unsigned profileLevel = 0;  // of the extension
  std::vector<std::uint8_t> bytes;  // header (and extension) as they stand in the stream
};
// Finds a sequence header in `es` and reads it (with a sequence extension right behind it).
std::optional<VideoSequence> FindSequenceHeader(std::span<const std::uint8_t> es);
// 100-ns units of one picture for a frame_rate_code; 0 for a reserved code.
std::int64_t FramePeriod(unsigned frameRateCode);

struct MpegAudioHeader {
  unsigned layer = 0;      // 1, 2, 3
  bool mpeg1 = true;
  unsigned sampleRate = 0;
  unsigned bitRate = 0;    // bit/s
  unsigned mode = 0;       // 0 stereo, 1 joint, 2 dual, 3 single channel
  unsigned modeExt = 0, emphasis = 0;
  bool protection = false, privateBit = false, copyright = false, original = false;
  unsigned channels() const { return mode == 3 ? 1 : 2; }
};
std::optional<MpegAudioHeader> FindMpegAudioHeader(std::span<const std::uint8_t> es);

struct Ac3Header {
  unsigned sampleRate = 0;
  unsigned bitRate = 0;  // bit/s
  unsigned channels = 0; // with the LFE channel
};
std::optional<Ac3Header> FindAc3Header(std::span<const std::uint8_t> es);

}  // namespace plat::mpegps
