// What the box's encoder (or its 1394 port) emits on the data-in pipe during one capture: an
// endless byte stream, produced on demand.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "boxsim/box_state.h"
#include "boxsim/scene.h"

namespace boxsim {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;
  // Writes the next `n` bytes of the stream to `out` (any n, in any pieces: the stream is the
  // same however it is cut).
  virtual void Read(std::uint8_t* out, std::size_t n) = 0;
  // The stream's rate in bytes per second of clock time.
  virtual double BytesPerSecond() const = 0;
  // The encoder stops once the first `at` bytes are out: it finishes the picture and the audio
  // frame it is on and ends the stream. Returns the stream's whole length (at least `at`);
  // Read gives zero bytes beyond it. A second call returns the first one's length.
  virtual std::uint64_t Finish(std::uint64_t at) { return at; }
};

// The encoder's output for `config` (stream type 1: MPEG-1 system stream, 2: MPEG-2 program
// stream) with a 625-line (25 Hz) or 525-line (29.97 Hz) picture, of the scene `scene` gives
// (null: Scene{}).
std::unique_ptr<CaptureSource> MakeMpegSource(const EncoderConfig& config, bool is625,
                                              SceneFn scene = {});

}  // namespace boxsim
