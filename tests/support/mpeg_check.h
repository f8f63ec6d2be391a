// A checker for captured MPEG streams: an MPEG-2 program stream (ISO/IEC 13818-1) or an
// MPEG-1 system stream (ISO/IEC 11172-1), parsed pack by pack and PES by PES, with the video
// and audio elementary streams behind it.
//
// The bytes must start at a pack start code (a capture starts at a pack boundary); they may
// stop anywhere: the pack that the end cuts short is reported as the tail, not as an
// error. Elementary streams are followed from their first entry point (the first sequence
// header, the first audio sync); what comes before it is skipped, as a decoder would.
//
// Checked: start codes, marker bits and reserved values of every header; the SCR grows at
// least as the mux rate carries the bytes; PTS and DTS present on every packet where an access
// unit starts, not before their pack's SCR, in step with the picture and frame rates and the
// temporal references; each stream's buffer never holds more than the system header's bound
// (bytes enter at their pack's SCR, units leave at their decoding times); the audio frame
// chain (sync, layer, rate, length; AC-3 crc1/crc2; the sub-stream pointers).
// Video slices are decoded as far as the box's encoder codes them: macroblock addressing,
// types, motion codes, intra DC coefficients and end of block. A coded block pattern or AC
// coefficients are reported as errors ("not covered"), so that a stream the checker passes is
// known to decode.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace streamcheck {

struct MpegError {
  std::size_t offset = 0;  // in the checked bytes (elementary stream errors: of the packet)
  std::string what;
};

// Per stream id; private stream 1 counts per sub-stream as 0xBD00 | sub-stream id.
struct PesStream {
  std::size_t packets = 0;
  std::size_t payloadBytes = 0;  // after the PES header (and a sub-stream header)
  std::size_t withPts = 0;
  std::size_t withDts = 0;
  std::optional<std::uint64_t> firstPts;  // 90 kHz
};

struct SequenceInfo {
  unsigned width = 0, height = 0;
  unsigned aspect = 0;         // aspect_ratio_information
  unsigned frameRateCode = 0;
  std::uint32_t bitRate = 0;   // 400 bit/s units, with the MPEG-2 extension's high bits
  unsigned vbvBufferSize = 0;  // 16 kbit units
  bool constrained = false;
  bool mpeg2 = false;          // a sequence extension follows
  unsigned profileLevel = 0;
  bool progressiveSequence = false;
  unsigned chromaFormat = 0;
  bool operator==(const SequenceInfo&) const = default;
};

struct VideoReport {
  std::size_t skippedBytes = 0;  // before the first sequence header
  std::size_t sequenceHeaders = 0;
  std::optional<SequenceInfo> sequence;  // the first; a different later one is an error
  std::size_t groups = 0;
  std::size_t closedGroups = 0;
  std::size_t brokenLinks = 0;
  std::vector<bool> closed;              // per group, in order
  std::vector<std::size_t> groupLengths;  // pictures of each group that a next group ended
  std::vector<std::uint32_t> timeCodes;   // per group: hh:mm:ss:pp packed as in the header
  std::size_t pictures[4] = {};           // by picture_coding_type (1 I, 2 P, 3 B)
  std::size_t slices = 0;
  std::size_t codedMacroblocks = 0;
  std::size_t skippedMacroblocks = 0;
  std::vector<int> firstRowLuma;  // DC luma of each macroblock of the first intra slice
  std::optional<std::uint64_t> firstPts;  // of the picture displayed first among those seen
  std::size_t sequenceEnds = 0;
};

enum class AudioKind { None, Mpeg, Ac3, Lpcm };

struct AudioReport {
  AudioKind kind = AudioKind::None;
  std::size_t skippedBytes = 0;  // before the first frame
  std::size_t frames = 0;
  unsigned layer = 0;            // MPEG audio
  unsigned mode = 0;             // MPEG audio mode, AC-3 acmod
  unsigned sampleRate = 0;
  unsigned bitRate = 0;          // bit/s (LPCM: of the samples)
  unsigned channels = 0;         // LPCM
  std::size_t crcChecked = 0;    // AC-3 frames whose crc1 and crc2 were verified
  std::optional<std::uint64_t> firstPts;  // 90 kHz, of the first whole frame
};

struct MpegReport {
  unsigned version = 0;  // 1 MPEG-1 system stream, 2 MPEG-2 program stream
  std::size_t packs = 0;
  std::size_t systemHeaders = 0;
  std::size_t endCodes = 0;
  std::map<unsigned, PesStream> streams;
  std::uint32_t muxRate = 0;     // 50 bytes/s units, of the first pack
  std::uint32_t rateBound = 0;   // of the first system header
  std::uint64_t firstScr = 0;    // 27 MHz
  std::uint64_t lastScr = 0;
  std::size_t lastPackOffset = 0;
  std::size_t tailBytes = 0;     // the pack that the end cut short, from its pack header
  std::vector<MpegError> errors;
  VideoReport video;
  AudioReport audio;

  bool ok() const { return errors.empty(); }
  // Bytes per second from the first pack to the start of the last, by their SCRs.
  double ByteRate() const;
  // The first errors, one a line (for a failing test's message).
  std::string Describe(std::size_t maxErrors = 10) const;
};

MpegReport CheckMpegStream(std::span<const std::uint8_t> bytes);

}  // namespace streamcheck
