// Decodes a captured MPEG stream with FFmpeg's libavformat and libavcodec, as a player would,
// and reports what came out: the pictures (the first and the last one's luma), the audio's
// level per channel, and every error the demultiplexer or a decoder reported.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace avcheck {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> luma;  // width x height
  // Mean luma of the block of `w` x `h` pixels at (x, y).
  double Mean(int x, int y, int w, int h) const;
};

struct DecodeReport {
  bool opened = false;
  std::vector<std::string> errors;  // libav's own messages at error level, and failed calls
  std::string format;               // the demultiplexer's name
  std::size_t pictures = 0;
  std::optional<Picture> first, last;
  std::size_t audioFrames = 0;
  int sampleRate = 0;
  int channels = 0;
  std::vector<double> rms;   // per channel, full scale 1.0
  std::vector<double> peak;  // per channel
  bool ok() const { return opened && errors.empty(); }
  std::string Describe() const;
};

DecodeReport Decode(std::span<const std::uint8_t> bytes);

// The elementary streams that libavformat's demultiplexer takes out of a container: each
// stream's packets concatenated, by the stream's id (an MPEG stream id; for private stream 1
// the sub-stream id).
std::map<int, std::vector<std::uint8_t>> Demux(std::span<const std::uint8_t> bytes);

}  // namespace avcheck
