#include "boxsim/dv_stream.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "boxsim/scene.h"

namespace boxsim {
namespace {

enum Section : std::uint8_t { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

constexpr std::size_t kAudioBlocks = 9;
constexpr std::size_t kVideoPerAudio = 15;
constexpr std::size_t kPackBytes = 5;
constexpr std::size_t kVauxPacks = 15;
constexpr std::uint8_t kNoInfo = 0xFF;  // an empty pack, unused bytes

// 48 kHz audio samples per frame below which AF_SIZE counts (the source pack's field).
constexpr unsigned kMinSamples525 = 1580;
constexpr unsigned kMinSamples625 = 1896;

using Pack = std::array<std::uint8_t, kPackBytes>;

// The ID: section type with the reserved bit and arbitrary bits set, the sequence with the
// first channel and the reserved bits set, the block's number.
void PutId(std::uint8_t* block, Section section, std::size_t sequence, std::size_t number) {
  block[0] = static_cast<std::uint8_t>(section << 5 | 0x1F);
  block[1] = static_cast<std::uint8_t>(sequence << 4 | 0x07);
  block[2] = static_cast<std::uint8_t>(number);
}

void PutPack(std::uint8_t* at, const Pack& pack) { std::memcpy(at, pack.data(), pack.size()); }

// Video source: colour, no colour-frame information, the 50/60 bit, 25 Mbit/s SD.
Pack VideoSource(bool is625) {
  return {0x60, 0xFF, 0xFF, static_cast<std::uint8_t>(0xC0 | (is625 ? 0x20 : 0)), 0xFF};
}
// Video source control: copying free, 4:3, a frame of two interlaced fields.
Pack VideoControl() { return {0x61, 0x3F, 0xC8, 0xFC, 0xFF}; }
// Audio source: unlocked, samples of this frame, stereo (left in the first half of the
// sequences, right in the second), the 50/60 bit, 48 kHz, 16-bit linear.
Pack AudioSource(bool is625, unsigned samples, bool secondHalf) {
  const unsigned min = is625 ? kMinSamples625 : kMinSamples525;
  return {0x50, static_cast<std::uint8_t>(0xC0 | ((samples - min) & 0x3F)),
          static_cast<std::uint8_t>(secondHalf ? 0x01 : 0x00),
          static_cast<std::uint8_t>(0xC0 | (is625 ? 0x20 : 0)), 0x80};
}
// Audio source control: no copy restriction, original recording, forward at normal speed.
Pack AudioControl(bool is625) {
  return {0x51, 0x1C, 0xCF, static_cast<std::uint8_t>(is625 ? 0xA0 : 0xF8), 0xFF};
}

void HeaderBlock(std::uint8_t* b, std::size_t seq, bool is625) {
  PutId(b, kHeader, seq, 0);
  b[3] = is625 ? 0xBF : 0x3F;  // DSF, reserved bits
  b[4] = 0xF8;                 // track application id 0
  b[5] = b[6] = b[7] = 0x78;   // audio, video, subcode valid, application ids 0
}

// VAUX: the source and control packs at packs 0-1 and 9-10 of every block.
void VauxBlock(std::uint8_t* b, std::size_t seq, std::size_t n, bool is625) {
  PutId(b, kVaux, seq, n);
  std::uint8_t* packs = b + 3;
  for (std::size_t at : {std::size_t{0}, std::size_t{9}}) {
    PutPack(packs + at * kPackBytes, VideoSource(is625));
    PutPack(packs + (at + 1) * kPackBytes, VideoControl());
  }
  static_assert(3 + kVauxPacks * kPackBytes + 2 == kDifBlockBytes);
}

// Audio: one AAUX pack, then 72 bytes of samples (silence). The source and control packs sit
// in blocks 3 and 4 of the even sequences and 0 and 1 of the odd ones.
void AudioBlock(std::uint8_t* b, std::size_t seq, std::size_t n, std::size_t sequences, bool is625,
                unsigned samples) {
  PutId(b, kAudio, seq, n);
  const std::size_t first = seq % 2 == 0 ? 3 : 0;
  if (n == first) PutPack(b + 3, AudioSource(is625, samples, seq >= sequences / 2));
  if (n == first + 1) PutPack(b + 3, AudioControl(is625));
  std::memset(b + 8, 0, kDifBlockBytes - 8);
}

// Where a macroblock sits in the picture: its top-left pixel, and whether its four luminance
// blocks form a 16x16 square (else a row of four, 32x8).
struct Macroblock {
  unsigned x, y;
  bool square;
};

// Macroblock k (0-26) of the super block in super-block row `row` and column `column` (0-4).
// 625/50 (4:2:0): macroblocks of 16x16, a super block 9 of them wide and 3 high, taken down
// its first column, up the second and so on. 525/60 (4:1:1): macroblocks of 32x8, a super
// block 4.5 columns wide and 6 high in the same serpentine; super-block columns 1 and 3 begin
// with the lower half of a macroblock column, 0 and 2 end with the upper half. The last 16
// pixels of the line hold 16x16 macroblocks, three to a super block of column 4.
Macroblock PlaceMacroblock(bool is625, unsigned row, unsigned column, unsigned k) {
  if (is625) {
    const unsigned c = k / 3, r = c % 2 == 0 ? k % 3 : 2 - k % 3;
    return {(column * 9 + c) * 16, (row * 3 + r) * 16, true};
  }
  static constexpr unsigned kFirstColumn[5] = {0, 4, 9, 13, 18};
  const unsigned s = k + (column % 2 == 1 ? 3 : 0);
  const unsigned c = kFirstColumn[column] + s / 6;
  const unsigned r = (s / 6) % 2 == 0 ? s % 6 : 5 - s % 6;
  if (c * 32 >= 704) return {704, (row * 6 + 2 * r) * 8, true};
  return {c * 32, (row * 6 + r) * 8, false};
}

// The nine-bit DC of a flat block of `level`: the decoder adds 128 to half of it.
int FlatDc(int level) { return std::clamp(2 * (level - 128), -256, 255); }

// One DCT block holding only its DC: DC (9 bits), frame DCT (1), class 0 (2), end of block
// (0110), the rest of the block's area zeros.
void PutFlatBlock(std::uint8_t* at, int level) {
  const unsigned dc = static_cast<unsigned>(FlatDc(level)) & 0x1FF;
  at[0] = static_cast<std::uint8_t>(dc >> 1);
  at[1] = static_cast<std::uint8_t>((dc & 1) << 7 | 0x06);
}

// Video: one compressed macroblock of the colour bars, status 0 and the finest quantisation,
// then four luminance blocks of 14 bytes and two chrominance blocks (Cr, Cb) of 10, each the
// DC of the bar under its centre and no AC coefficient. Block n of sequence `seq` is
// macroblock n / 5 of a super block of column 2, 1, 3, 0, 4 (n % 5), whose row is the
// sequence moved on by 2, 6, 8, 0, 4.
void VideoBlock(std::uint8_t* b, std::size_t seq, std::size_t n, std::size_t sequences,
                bool is625) {
  static constexpr unsigned kColumn[5] = {2, 1, 3, 0, 4};
  static constexpr unsigned kRowShift[5] = {2, 6, 8, 0, 4};
  PutId(b, kVideo, seq, n);
  b[3] = 0x0F;
  std::memset(b + 4, 0, kDifBlockBytes - 4);
  const unsigned m = static_cast<unsigned>(n % 5);
  const unsigned row = static_cast<unsigned>((seq + kRowShift[m]) % sequences);
  const Macroblock mb = PlaceMacroblock(is625, row, kColumn[m], static_cast<unsigned>(n / 5));
  constexpr unsigned kLine = 720;
  for (unsigned k = 0; k < 4; ++k) {
    const unsigned x = mb.x + (mb.square ? k % 2 * 8 : k * 8) + 4;
    PutFlatBlock(b + 4 + 14 * k, BarAt(x, kLine).y);
  }
  const Colour& c = BarAt(mb.x + (mb.square ? 8 : 16), kLine);
  PutFlatBlock(b + 60, c.cr);
  PutFlatBlock(b + 70, c.cb);
}

// 48 kHz samples in the frame of unit `unit`: 8008 in five 525/60 frames.
unsigned AudioSamples(bool is625, std::uint64_t unit) {
  if (is625) return 1920;
  return unit % 5 == 1 ? 1600 : 1602;
}

class DvSource final : public CaptureSource {
 public:
  DvSource(bool is625, std::uint64_t badFirst, std::uint64_t badCount)
      : is625_(is625),
        frameBytes_(DvFrameBytes(is625)),
        unitBytes_(DvUnitBytes(is625)),
        badFirst_(badFirst),
        badCount_(badCount),
        tail_(unitBytes_ - frameBytes_, 0) {
    // 525/60 frames differ only in their sample count: one frame for each count.
    frames_[0] = MakeDvFrame(is625, 1);
    if (!is625) frames_[1] = MakeDvFrame(is625, 2);
  }

  void Read(std::uint8_t* out, std::size_t n) override {
    while (n > 0) {
      const std::uint64_t unit = pos_ / unitBytes_ + 1;
      const std::size_t off = static_cast<std::size_t>(pos_ % unitBytes_);
      std::size_t m;
      if (off < frameBytes_) {
        m = std::min(n, frameBytes_ - off);
        const auto& frame = frames_[AudioSamples(is625_, unit) == AudioSamples(is625_, 1) ? 0 : 1];
        std::memcpy(out, frame.data() + off, m);
      } else {
        if (tailUnit_ != unit) BuildTail(unit);
        m = std::min(n, unitBytes_ - off);
        std::memcpy(out, tail_.data() + (off - frameBytes_), m);
      }
      out += m;
      n -= m;
      pos_ += m;
    }
  }

  double BytesPerSecond() const override {
    return static_cast<double>(unitBytes_) * DvFrameRate(is625_);
  }

 private:
  void BuildTail(std::uint64_t unit) {
    std::fill(tail_.begin(), tail_.end(), 0);
    const bool bad = unit >= badFirst_ && unit - badFirst_ < badCount_;
    if (bad) {
      std::fill_n(tail_.begin(), 4, kNoInfo);
    } else {
      std::copy(std::begin(kDvTrailerMagic), std::end(kDvTrailerMagic), tail_.begin());
    }
    const auto number = static_cast<std::uint32_t>(unit);
    for (int i = 0; i < 4; ++i) tail_[4 + i] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
    tailUnit_ = unit;
  }

  const bool is625_;
  const std::size_t frameBytes_;
  const std::size_t unitBytes_;
  const std::uint64_t badFirst_;
  const std::uint64_t badCount_;
  std::vector<std::uint8_t> frames_[2];
  std::vector<std::uint8_t> tail_;  // trailer and padding of unit tailUnit_
  std::uint64_t tailUnit_ = 0;
  std::uint64_t pos_ = 0;
};

}  // namespace

double DvFrameRate(bool is625) { return is625 ? 25.0 : 30000.0 / 1001.0; }

std::vector<std::uint8_t> MakeDvFrame(bool is625, std::uint64_t unit) {
  const std::size_t sequences = DvFrameBytes(is625) / (kDifBlocksPerSequence * kDifBlockBytes);
  const unsigned samples = AudioSamples(is625, unit);
  std::vector<std::uint8_t> frame(DvFrameBytes(is625), kNoInfo);
  std::uint8_t* b = frame.data();
  for (std::size_t seq = 0; seq < sequences; ++seq) {
    HeaderBlock(b, seq, is625);
    b += kDifBlockBytes;
    for (std::size_t n = 0; n < 2; ++n, b += kDifBlockBytes) PutId(b, kSubcode, seq, n);
    for (std::size_t n = 0; n < 3; ++n, b += kDifBlockBytes) VauxBlock(b, seq, n, is625);
    for (std::size_t a = 0; a < kAudioBlocks; ++a) {
      AudioBlock(b, seq, a, sequences, is625, samples);
      b += kDifBlockBytes;
      for (std::size_t v = 0; v < kVideoPerAudio; ++v, b += kDifBlockBytes)
        VideoBlock(b, seq, a * kVideoPerAudio + v, sequences, is625);
    }
  }
  return frame;
}

std::unique_ptr<CaptureSource> MakeDvSource(bool is625, std::uint64_t badFirst,
                                            std::uint64_t badCount) {
  return std::make_unique<DvSource>(is625, badFirst, badCount);
}

}  // namespace boxsim
