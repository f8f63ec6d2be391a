#include "boxsim/mpeg_audio.h"

#include <array>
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

std::vector<std::uint8_t> LayerIIFrame(std::size_t rateIndex, unsigned sampleRate, bool padded,
                                       std::size_t bytes) {
  const unsigned kbps = kLayerIIRates[rateIndex];
  const bool mono = kbps == 32 || kbps == 48 || kbps == 56 || kbps == 80;
  const unsigned fs = sampleRate == 44100 ? 0 : sampleRate == 48000 ? 1 : 2;
  std::vector<std::uint8_t> f(bytes, 0);
  f[0] = 0xFF;
  f[1] = 0xFD;  // MPEG-1, layer II, no CRC
  f[2] = static_cast<std::uint8_t>(rateIndex << 4 | fs << 2 | (padded ? 2 : 0));
  f[3] = mono ? 0xC0 : 0x00;
  // The bit allocation that follows is all zero: no subband carries samples.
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

const std::vector<std::uint8_t>& AudioFrames::Frame(std::uint64_t n) const {
  if (num_ % den_ == 0) return short_;
  const bool isLong = (n + 1) * num_ / den_ - n * num_ / den_ > num_ / den_;
  return isLong ? long_ : short_;
}

}  // namespace boxsim::mpeg
