#include "boxsim/mpeg_audio.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "boxsim/mpeg_bits.h"

namespace boxsim::mpeg {
namespace {

constexpr std::array<unsigned, 15> kLayerIIRates = {0,   32,  48,  56,  64,  80,  96, 112,
                                                    128, 160, 192, 224, 256, 320, 384};
constexpr std::array<unsigned, 19> kAc3Rates = {32,  40,  48,  56,  64,  80,  96,
                                                112, 128, 160, 192, 224, 256, 320,
                                                384, 448, 512, 576, 640};
constexpr unsigned kLpcmSamples = 80;

template <std::size_t N>
std::size_t Nearest(const std::array<unsigned, N>& table, std::size_t first, unsigned kbps) {
  std::size_t best = first;
  for (std::size_t i = first; i < N; ++i)
    if (std::abs(static_cast<int>(table[i]) - static_cast<int>(kbps)) <
        std::abs(static_cast<int>(table[best]) - static_cast<int>(kbps)))
      best = i;
  return best;
}

unsigned SupportedRate(unsigned sampleRate) {
  return sampleRate == 32000 || sampleRate == 44100 ? sampleRate : 48000;
}

bool LayerIIMono(unsigned kbps) { return kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80; }

// The allocation table's subband limit and allocation field widths (ISO/IEC 11172-3 tables
// B.2a-d), chosen by sample rate and bit rate per channel.
struct AllocationTable {
  unsigned sblimit;
  std::array<std::uint8_t, 32> nbal;
};

AllocationTable AllocationFor(unsigned sampleRate, unsigned kbps) {
  const unsigned perChannel = LayerIIMono(kbps) ? kbps : kbps / 2;
  AllocationTable t{};
  auto fill = [&](unsigned limit, unsigned four, unsigned three) {
    t.sblimit = limit;
    for (unsigned sb = 0; sb < limit; ++sb)
      t.nbal[sb] = static_cast<std::uint8_t>(sb < four ? 4 : sb < four + three ? 3 : 2);
  };
  if (perChannel <= 48) {
    if (sampleRate == 32000)
      fill(12, 2, 10);  // table d
    else
      fill(8, 2, 6);    // table c
  } else if (sampleRate == 48000 || perChannel <= 80) {
    fill(27, 11, 12);   // table a
  } else {
    fill(30, 11, 12);   // table b
  }
  return t;
}

// Scale factor index for a volume: 0 is 2.0, each step 2 dB down; index 3 (1.0) at 255.
unsigned ScaleIndex(unsigned volume) {
  const double steps = 3.0 * std::log2(255.0 / volume);
  return std::min(62u, 3u + static_cast<unsigned>(std::lround(steps)));
}

// volumes: per channel, 0 for silence.
std::vector<std::uint8_t> LayerIIFrame(std::size_t rateIndex, unsigned sampleRate, bool padded,
                                       std::size_t bytes, unsigned left = 0,
                                       unsigned right = 0) {
  const unsigned kbps = kLayerIIRates[rateIndex];
  const bool mono = LayerIIMono(kbps);
  const unsigned fs = sampleRate == 44100 ? 0 : sampleRate == 48000 ? 1 : 2;
  std::vector<std::uint8_t> f;
  f.reserve(bytes);
  {
    BitWriter w(f);
    w.Put(0xFFFD, 16);  // MPEG-1, layer II, no CRC
    w.Put(static_cast<std::uint32_t>(rateIndex << 4 | fs << 2 | (padded ? 2 : 0)), 8);
    w.Put(mono ? 0xC0 : 0x00, 8);
    const unsigned channels = mono ? 1 : 2;
    const unsigned volumes[2] = {left, right};
    const AllocationTable table = AllocationFor(sampleRate, kbps);
    // Subband 0 carries the tone with allocation 1 (three levels); every other one nothing.
    for (unsigned sb = 0; sb < table.sblimit; ++sb)
      for (unsigned ch = 0; ch < channels; ++ch)
        w.Put(sb == 0 && volumes[ch] != 0 ? 1 : 0, table.nbal[sb]);
    for (unsigned ch = 0; ch < channels; ++ch)
      if (volumes[ch] != 0) w.Put(2, 2);  // scfsi: one scale factor for the frame
    for (unsigned ch = 0; ch < channels; ++ch)
      if (volumes[ch] != 0) w.Put(ScaleIndex(volumes[ch]), 6);
    // Twelve granules of three samples: the levels 2 1 0 1 (+1, 0, -1, 0), grouped.
    constexpr unsigned kCycle[4] = {2, 1, 0, 1};
    for (unsigned gr = 0; gr < 12; ++gr) {
      for (unsigned ch = 0; ch < channels; ++ch) {
        if (volumes[ch] == 0) continue;
        const unsigned n = 3 * gr;
        w.Put(kCycle[n % 4] + 3 * kCycle[(n + 1) % 4] + 9 * kCycle[(n + 2) % 4], 5);
      }
    }
  }
  f.resize(bytes, 0);
  return f;
}

std::vector<std::uint8_t> LpcmFrame(unsigned left, unsigned right) {
  std::vector<std::uint8_t> f(kLpcmSamples * 4);
  for (unsigned i = 0; i < kLpcmSamples; ++i) {
    const double s = std::sin(2 * 3.14159265358979323846 * i / kLpcmSamples);
    const unsigned volumes[2] = {left, right};
    for (unsigned ch = 0; ch < 2; ++ch) {
      const auto v = static_cast<std::int16_t>(std::lround(8192.0 * volumes[ch] / 255 * s));
      f[4 * i + 2 * ch] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
      f[4 * i + 2 * ch + 1] = static_cast<std::uint8_t>(v);
    }
  }
  return f;
}

std::uint16_t Crc16(const std::uint8_t* p, std::size_t n) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    crc ^= static_cast<std::uint32_t>(p[i]) << 8;
    for (int b = 0; b < 8; ++b) crc = crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1;
  }
  return static_cast<std::uint16_t>(crc);
}

void AudioBlock(BitWriter& w, bool first) {
  constexpr int kChannels = 2;
  w.Put(0, kChannels);  // blksw
  w.Put(0, kChannels);  // dithflag: no dither, so bins without mantissas stay zero
  w.Put(0, 1);          // dynrnge
  w.Flag(first);        // cplstre
  if (first) w.Put(0, 1);  // cplinu
  w.Flag(first);        // rematstr
  if (first) w.Put(0, 4);  // rematflg, four bands
  for (int ch = 0; ch < kChannels; ++ch) w.Put(first ? 3 : 0, 2);  // D45, then reuse
  if (first) {
    for (int ch = 0; ch < kChannels; ++ch) w.Put(0, 6);  // chbwcod: 73 bins
    for (int ch = 0; ch < kChannels; ++ch) {
      w.Put(15, 4);                            // absolute exponent
      for (int g = 0; g < 6; ++g) w.Put(62, 7);  // three zero deltas per group
      w.Put(0, 2);                             // gainrng
    }
  }
  w.Flag(first);  // baie
  if (first) {
    w.Put(2, 2);  // sdcycod
    w.Put(1, 2);  // fdcycod
    w.Put(1, 2);  // sgaincod
    w.Put(2, 2);  // dbpbcod
    w.Put(7, 3);  // floorcod
  }
  w.Flag(first);  // snroffste
  if (first) {
    w.Put(0, 6);  // csnroffst: with fsnroffst 0 every bap is zero
    for (int ch = 0; ch < kChannels; ++ch) {
      w.Put(0, 4);  // fsnroffst
      w.Put(4, 3);  // fgaincod
    }
  }
  w.Put(0, 1);  // deltbaie
  w.Put(0, 1);  // skiple
}

std::vector<std::uint8_t> Ac3Frame(unsigned fscod, unsigned frmsizecod, std::size_t bytes) {
  std::vector<std::uint8_t> f;
  {
    BitWriter w(f);
    w.Put(0x0B77, 16);
    w.Put(0, 16);  // crc1, below
    w.Put(fscod, 2);
    w.Put(frmsizecod, 6);
    w.Put(8, 5);   // bsid
    w.Put(0, 3);   // bsmod: main audio service
    w.Put(2, 3);   // acmod 2/0
    w.Put(0, 2);   // dsurmod
    w.Put(0, 1);   // lfeon
    w.Put(31, 5);  // dialnorm
    w.Put(0, 3);   // compre, langcode, audprodie
    w.Put(0, 1);   // copyrightb
    w.Put(1, 1);   // origbs
    w.Put(0, 3);   // timecod1e, timecod2e, addbsie
    for (int blk = 0; blk < 6; ++blk) AudioBlock(w, blk == 0);
  }
  f.resize(bytes, 0);  // auxiliary bits, auxdatae, crcrsv: zero
  // crc1 makes the CRC of the first 5/8 of the frame (after the sync word) zero: it is the
  // CRC of what follows it, divided by x^(bits after it + 16).
  const std::size_t words = bytes / 2;
  const std::size_t first58 = 2 * ((words >> 1) + (words >> 3));
  std::uint32_t crc = Crc16(f.data() + 4, first58 - 4);
  for (std::size_t i = 0; i < 8 * (first58 - 4) + 16; ++i)
    crc = crc & 1 ? (crc ^ 0x18005) >> 1 : crc >> 1;
  f[2] = static_cast<std::uint8_t>(crc >> 8);
  f[3] = static_cast<std::uint8_t>(crc);
  const std::uint16_t crc2 = Crc16(f.data() + first58, bytes - first58 - 2);
  f[bytes - 2] = static_cast<std::uint8_t>(crc2 >> 8);
  f[bytes - 1] = static_cast<std::uint8_t>(crc2);
  return f;
}

}  // namespace

AudioFrames::AudioFrames(AudioKind kind, unsigned sampleRate, unsigned bitRate)
    : kind_(kind), sampleRate_(SupportedRate(sampleRate)) {
  const unsigned kbps = bitRate / 1000;
  switch (kind) {
    case AudioKind::LayerII: {
      const std::size_t index = Nearest(kLayerIIRates, 1, kbps);
      rateIndex_ = index;
      bitRate_ = kLayerIIRates[index] * 1000;
      samplesPerFrame_ = 1152;
      num_ = 144ull * bitRate_;
      den_ = sampleRate_;
      const std::size_t bytes = static_cast<std::size_t>(num_ / den_);
      short_ = LayerIIFrame(index, sampleRate_, false, bytes);
      long_ = LayerIIFrame(index, sampleRate_, true, bytes + 1);
      break;
    }
    case AudioKind::Ac3: {
      const std::size_t index = Nearest(kAc3Rates, 0, kbps);
      const unsigned rate = kAc3Rates[index];
      bitRate_ = rate * 1000;
      samplesPerFrame_ = 1536;
      const unsigned fscod = sampleRate_ == 48000 ? 0 : sampleRate_ == 44100 ? 1 : 2;
      // Words per frame: 1536 samples at the rate, 16 bits a word.
      num_ = 96ull * rate;
      den_ = sampleRate_ / 1000;
      if (sampleRate_ == 44100) {
        num_ = 320ull * rate;
        den_ = 147;
      }
      const std::size_t words = static_cast<std::size_t>(num_ / den_);
      short_ = Ac3Frame(fscod, static_cast<unsigned>(2 * index), 2 * words);
      long_ = sampleRate_ == 44100 ? Ac3Frame(fscod, static_cast<unsigned>(2 * index + 1),
                                              2 * words + 2)
                                   : short_;
      break;
    }
    case AudioKind::Lpcm:
      samplesPerFrame_ = kLpcmSamples;
      bitRate_ = sampleRate_ * 32;
      short_.assign(kLpcmSamples * 4, 0);
      long_ = short_;
      num_ = 0;
      break;
  }
}

const std::vector<std::uint8_t>& AudioFrames::Frame(std::uint64_t n, const Scene& scene) {
  if (!scene.sound || kind_ == AudioKind::Ac3 || (scene.left == 0 && scene.right == 0))
    return Frame(n);
  const unsigned left = std::min(scene.left, 255u), right = std::min(scene.right, 255u);
  Tone* tone = nullptr;
  for (Tone& t : tones_)
    if (t.left == left && t.right == right) tone = &t;
  if (!tone) {
    Tone t{left, right, {}, {}};
    if (kind_ == AudioKind::Lpcm) {
      t.shortForm = LpcmFrame(left, right);
      t.longForm = t.shortForm;
    } else {
      t.shortForm = LayerIIFrame(rateIndex_, sampleRate_, false, short_.size(), left, right);
      t.longForm = LayerIIFrame(rateIndex_, sampleRate_, true, long_.size(), left, right);
    }
    tones_.push_back(std::move(t));
    tone = &tones_.back();
  }
  return &Frame(n) == &long_ ? tone->longForm : tone->shortForm;
}

const std::vector<std::uint8_t>& AudioFrames::Frame(std::uint64_t n) const {
  if (num_ % den_ == 0) return short_;
  const bool isLong = (n + 1) * num_ / den_ - n * num_ / den_ > num_ / den_;
  return isLong ? long_ : short_;
}

}  // namespace boxsim::mpeg
