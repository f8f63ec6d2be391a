// The encoder's audio elementary stream: frames of the configured format that carry silence,
// or while the codec passes sound (Scene::sound) a tone at the codec's volume per channel:
//   Layer II  subband 0 alone, three-level samples +1 0 -1 0 (a tone at a 128th of the
//             sample rate, 375 Hz at 48 kHz), its scale factor 2 dB down for each
//             2 dB of the volume below 255 (a level of 255 / volume); volume 0 is silence
//   LPCM      a sine of 80 samples' period (600 Hz at 48 kHz), amplitude 8192 x volume / 255
//   AC-3      silence only
//   Layer II  ISO/IEC 11172-3 layer II, no CRC, every allocation zero (silence), the frame
//             padded to its length; stereo, or single channel for the rates that layer II
//             allows only for one channel (32, 48, 56, 80 kbit/s). 44.1 kHz frames carry
//             the padding slot as the standard spreads it.
//   AC-3      2/0 syncframes: bsi, six audio blocks whose bit allocation gives no mantissa
//             (coarse and fine SNR offsets zero) and no dither, crc1 and crc2 (CRC-16, 0x8005);
//             at 44.1 kHz the two frame sizes of the rate alternate as the rate requires.
//   LPCM      16-bit stereo zeros, big-endian; an access unit is 80 sample pairs.
// A rate the format does not have is replaced by the nearest one it has.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "boxsim/scene.h"

namespace boxsim::mpeg {

enum class AudioKind { LayerII, Lpcm, Ac3 };

class AudioFrames {
 public:
  AudioFrames(AudioKind kind, unsigned sampleRate, unsigned bitRate);

  AudioKind kind() const { return kind_; }
  unsigned sampleRate() const { return sampleRate_; }
  unsigned bitRate() const { return bitRate_; }  // the rate the frames carry, bit/s
  unsigned samplesPerFrame() const { return samplesPerFrame_; }
  // Frame `n` of the stream (0-based), silent.
  const std::vector<std::uint8_t>& Frame(std::uint64_t n) const;
  // Frame `n` of the stream as the codec's scene makes it.
  const std::vector<std::uint8_t>& Frame(std::uint64_t n, const Scene& scene);
  // Presentation time of frame `n` after the first, in 90 kHz ticks.
  std::uint64_t Offset(std::uint64_t n) const {
    return n * samplesPerFrame_ * 90000ull / sampleRate_;
  }

 private:
  AudioKind kind_;
  unsigned sampleRate_ = 48000;
  unsigned bitRate_ = 0;
  unsigned samplesPerFrame_ = 0;
  // Frames alternate between a short and a long form (the same form when the rate divides).
  std::vector<std::uint8_t> short_, long_;
  std::uint64_t num_ = 0, den_ = 1;  // the long forms of the first n frames: n*num/den
  std::size_t rateIndex_ = 0;        // layer II bit-rate index
  // Tone frames (short, long) by the volumes they carry.
  struct Tone {
    unsigned left, right;
    std::vector<std::uint8_t> shortForm, longForm;
  };
  std::vector<Tone> tones_;
};

}  // namespace boxsim::mpeg
