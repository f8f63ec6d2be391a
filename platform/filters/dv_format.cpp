/*
 * Reads and writes the audio and the system data inside the raw bytes of a DV frame. Reading
 * starts with a pack lookup that yields an AudioInfo, which then tells the extraction how many
 * samples to fetch and at what width; writing fills the same blocks from PCM. Both directions
 * place samples through one shared mapping, so what is written is found again at the same bytes.
 * The caller passes in the 525/60 or 625/50 choice, which sets the number of sequences and must
 * match the buffer. Nothing is kept between calls.
 */
#include "platform/filters/dv_format.h"

#include <algorithm>
#include <cstring>

namespace plat::filters::dv {
namespace {

// The value in the top three bits of a block's first byte: kAudio << 5 | 0x1F gives the 0x7F that
// InsertAudio puts at the start of an audio block.
enum Section : BYTE { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

constexpr std::size_t kAudioBlocksPerSequence = 9;
constexpr std::size_t kFirstAudioBlock = 6;  // after the header, 2 subcode and 3 VAUX blocks
constexpr std::size_t kBlocksPerAudio = 16;  // an audio block and its 15 video blocks
constexpr std::size_t kVauxPacksPerBlock = 15;
constexpr std::size_t kPackBytes = 5;
constexpr std::size_t kAudioData = 8;  // ID (3) and AAUX pack (5) first

constexpr BYTE kPackAudioSource = 0x50;
constexpr BYTE kPackAudioControl = 0x51;
constexpr BYTE kPackVideoSource = 0x60;
constexpr BYTE kPackVideoControl = 0x61;
constexpr BYTE kNoInfo = 0xFF;

// Codes that mark a lost sample. ExtractAudio turns them into 0, and InsertAudio keeps a real
// sample from taking the 16-bit one.
constexpr std::int16_t kBadSample16 = static_cast<std::int16_t>(0x8000);
constexpr unsigned kBadSample12 = 0x800;

// Samples a frame carries at the least (AF_SIZE counts from there), by rate and system.
unsigned MinSamples(unsigned rate, bool is625) {
  // The source pack has only six bits for the count, so it stores the excess over this minimum:
  // 1602 samples at 48 kHz in 525/60 are stored as 22.
  switch (rate) {
    case 44100: return is625 ? 1742 : 1452;
    case 32000: return is625 ? 1264 : 1053;
    default: return is625 ? 1896 : 1580;
  }
}
unsigned RateOfCode(unsigned smp) { return smp == 1 ? 44100 : smp == 2 ? 32000 : 48000; }
unsigned CodeOfRate(unsigned rate) { return rate == 44100 ? 1 : rate == 32000 ? 2 : 0; }

std::size_t Sequences(bool is625) { return is625 ? 12 : 10; }

// For seq 1 and a 2 the block index is 150 + 6 + 32 = 188, which is byte 15040 of the frame.
const BYTE* AudioBlock(const BYTE* frame, std::size_t seq, std::size_t a) {
  return frame + (seq * kBlocksPerSequence + kFirstAudioBlock + a * kBlocksPerAudio) * kBlockBytes;
}
BYTE* AudioBlock(BYTE* frame, std::size_t seq, std::size_t a) {
  return frame + (seq * kBlocksPerSequence + kFirstAudioBlock + a * kBlocksPerAudio) * kBlockBytes;
}

// Where sample n of a channel lies among the S sequences of its half: sequence, audio block
// and the sample's ordinal inside the block.
struct Slot {
  std::size_t seq;
  std::size_t block;
  std::size_t ordinal;
};
// With s = 5, sample 100 has n/3 = 33 and n%3 = 1: sequence 35 % 5 = 0, block 3 + 10/15 = 3,
// ordinal 100/45 = 2, so a 16-bit sample starts at byte 8 + 2*2 = 12 of that block.
Slot SlotOf(std::size_t n, std::size_t s) {
  return Slot{(n / 3 + 2 * (n % 3)) % s, 3 * (n % 3) + (n % (9 * s)) / (3 * s), n / (9 * s)};
}

// The audio pack `id` among the audio blocks of the sequences [from, to): its 4 data bytes.
bool FindAudioPack(const BYTE* frame, std::size_t from, std::size_t to, BYTE id, BYTE out[4]) {
  for (std::size_t seq = from; seq < to; ++seq) {
    for (std::size_t a = 0; a < kAudioBlocksPerSequence; ++a) {
      const BYTE* b = AudioBlock(frame, seq, a);
      // A block of another section type is passed over even if its pack byte matches. When no
      // block matches, `out` stays unwritten, so callers must test the result.
      if ((b[0] >> 5) != kAudio) continue;
      if (b[3] == id) {
        std::memcpy(out, b + 4, 4);
        return true;
      }
    }
  }
  return false;
}

bool FindVauxPack(const BYTE* frame, std::size_t sequences, BYTE id, BYTE out[4]) {
  for (std::size_t seq = 0; seq < sequences; ++seq) {
    for (std::size_t v = 0; v < 3; ++v) {
      // The 3 steps over the header and the two subcode blocks. Fifteen packs of 5 bytes after the
      // 3 ID bytes end at byte 78, inside the 80 of the block.
      const BYTE* b = frame + (seq * kBlocksPerSequence + 3 + v) * kBlockBytes;
      if ((b[0] >> 5) != kVaux) continue;
      for (std::size_t p = 0; p < kVauxPacksPerBlock; ++p) {
        const BYTE* pack = b + 3 + p * kPackBytes;
        if (pack[0] == id) {
          std::memcpy(out, pack + 1, 4);
          return true;
        }
      }
    }
  }
  return false;
}

// The first pack byte takes the lowest bits, so pc[2] lands in bits 16-23. AudioOfDvInfo and
// Is625OfDvInfo take the words apart in this same order.
DWORD Word(const BYTE b[4]) { return DWORD(b[0]) | DWORD(b[1]) << 8 | DWORD(b[2]) << 16 | DWORD(b[3]) << 24; }

AudioInfo InfoOfSourcePack(const BYTE pc[4], bool is625) {
  AudioInfo info;
  info.present = true;
  info.rate = RateOfCode((pc[3] >> 3) & 7);
  info.twelveBit = (pc[3] & 7) == 1;
  info.samples = MinSamples(info.rate, is625) + (pc[0] & 0x3F);
  return info;
}

}  // namespace

bool IsFrame(const BYTE* frame, std::size_t n, bool* is625) {
  if (!frame || (n != kFrameBytes525 && n != kFrameBytes625)) return false;
  if ((frame[0] >> 5) != kHeader) return false;
  const bool dsf = (frame[3] & 0x80) != 0;
  // The size and the DSF bit must name the same system. *is625 is written only on success.
  if (dsf != (n == kFrameBytes625)) return false;
  if (is625) *is625 = dsf;
  return true;
}

AudioInfo ParseAudio(const BYTE* frame, std::size_t n, bool is625) {
  const std::size_t seqs = Sequences(is625);
  if (n < FrameBytes(is625)) return {};
  BYTE pc[4];
  if (!FindAudioPack(frame, 0, seqs / 2, kPackAudioSource, pc)) return {};
  return InfoOfSourcePack(pc, is625);
}

AudioInfo AudioOfDvInfo(const DVINFO& info) {
  // All ones is what DvInfoOfFrame leaves where it found no pack; zero counts as no audio too.
  if (info.dwDVAAuxSrc == 0 || info.dwDVAAuxSrc == 0xFFFFFFFFu) return {};
  const BYTE pc[4] = {BYTE(info.dwDVAAuxSrc), BYTE(info.dwDVAAuxSrc >> 8), BYTE(info.dwDVAAuxSrc >> 16),
                      BYTE(info.dwDVAAuxSrc >> 24)};
  return InfoOfSourcePack(pc, Is625OfDvInfo(info));
}

bool Is625OfDvInfo(const DVINFO& info) { return ((info.dwDVVAuxSrc >> 16) & 0x20) != 0; }

std::int16_t Expand12(unsigned code) {
  code &= 0xFFF;
  // Segments of 256 codes: the two nearest zero are linear, each further one doubles the step.
  auto positive = [](int c) {
    const int segment = c >> 8;
    if (segment < 2) return c;
    // Code 768 is in segment 3, so shift is 2 and the result (768 - 512) << 2 = 1024. Segment 2
    // ends at 1022, so the curve has no jump there.
    const int shift = segment - 1;
    return (c - 256 * shift) << shift;
  };
  // Bit 11 is the sign, so 0xFFF becomes -1. Negative codes run through the positive curve
  // mirrored about -0.5: -1 maps to -positive(0) - 1 = -1.
  const int c = code & 0x800 ? static_cast<int>(code) - 0x1000 : static_cast<int>(code);
  const int v = c >= 0 ? positive(c) : -positive(-c - 1) - 1;
  return static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
}

std::size_t ExtractAudio(const BYTE* frame, std::size_t n, bool is625, const AudioInfo& info,
                         std::vector<std::int16_t>* stereo) {
  stereo->clear();
  if (!info.present || n < FrameBytes(is625)) return 0;
  const std::size_t half = Sequences(is625) / 2;
  const std::size_t perBlock = info.twelveBit ? 24 : 36;
  const std::size_t capacity = 9 * half * perBlock;
  // The pack may announce more than the blocks hold: 1580 + 63 = 1643 against 9 * 5 * 36 = 1620.
  // The limit keeps the ordinal inside the 72 sample bytes.
  const std::size_t samples = std::min<std::size_t>(info.samples, capacity);
  stereo->resize(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const Slot s = SlotOf(i, half);
    if (info.twelveBit) {
      const BYTE* p = AudioBlock(frame, s.seq, s.block) + kAudioData + 3 * s.ordinal;
      // A pair shares three bytes: the upper eight bits of left, those of right, then both low
      // nibbles with left on top.
      const unsigned l = unsigned(p[0]) << 4 | p[2] >> 4;
      const unsigned r = unsigned(p[1]) << 4 | (p[2] & 0x0F);
      (*stereo)[2 * i] = l == kBadSample12 ? 0 : Expand12(l);
      (*stereo)[2 * i + 1] = r == kBadSample12 ? 0 : Expand12(r);
    } else {
      for (std::size_t ch = 0; ch < 2; ++ch) {
        // At 16 bits the right channel has the same slot, `half` sequences further on.
        const BYTE* p = AudioBlock(frame, s.seq + ch * half, s.block) + kAudioData + 2 * s.ordinal;
        const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] << 8 | p[1]));
        (*stereo)[2 * i + ch] = v == kBadSample16 ? 0 : v;
      }
    }
  }
  return samples;
}

unsigned SamplesForFrame(bool is625, unsigned rate, ULONGLONG k) {
  if (is625) return rate / 25;
  // 48 kHz at 30000/1001: 8008 samples in five frames, 1600 in the first of them.
  if (rate == 48000) return k % 5 == 0 ? 1600 : 1602;
  // Taking differences of running totals keeps rounding from adding up: at 44100 the totals 1471,
  // 2942 and 4414 give frames of 1471, 1471 and 1472.
  auto total = [rate](ULONGLONG f) { return f * rate * 1001 / 30000; };
  return static_cast<unsigned>(total(k + 1) - total(k));
}

void InsertAudio(BYTE* frame, bool is625, unsigned rate, const std::int16_t* stereo, unsigned samples) {
  const std::size_t seqs = Sequences(is625);
  const std::size_t half = seqs / 2;
  const std::size_t capacity = 9 * half * 36;
  const unsigned min = MinSamples(rate, is625);
  // The count must fit the six-bit field and the blocks. It can be raised as well as lowered, so a
  // non-null `stereo` has to hold the clamped number of pairs.
  samples = std::clamp<unsigned>(samples, min, std::min<unsigned>(min + 63, static_cast<unsigned>(capacity)));
  for (std::size_t seq = 0; seq < seqs; ++seq) {
    // The two packs sit in blocks 3 and 4 of even sequences and in 0 and 1 of odd ones; the other
    // audio blocks keep a pack of 0xFF bytes.
    const std::size_t first = seq % 2 == 0 ? 3 : 0;
    for (std::size_t a = 0; a < kAudioBlocksPerSequence; ++a) {
      BYTE* b = AudioBlock(frame, seq, a);
      b[0] = static_cast<BYTE>(kAudio << 5 | 0x1F);
      b[1] = static_cast<BYTE>(seq << 4 | 0x07);
      b[2] = static_cast<BYTE>(a);
      BYTE* pack = b + 3;
      std::memset(pack, kNoInfo, kPackBytes);
      if (a == first) {
        // Source: unlocked, this frame's count, stereo (the half of the sequences in the mode
        // field), the 50/60 bit, the rate, 16-bit linear.
        const BYTE p[kPackBytes] = {kPackAudioSource, static_cast<BYTE>(0xC0 | ((samples - min) & 0x3F)),
                                    static_cast<BYTE>(seq >= half ? 0x01 : 0x00),
                                    static_cast<BYTE>(0xC0 | (is625 ? 0x20 : 0)),
                                    static_cast<BYTE>(0x80 | CodeOfRate(rate) << 3)};
        std::memcpy(pack, p, kPackBytes);
      } else if (a == first + 1) {
        // Control: no copy restriction, an original recording, forward at normal speed.
        const BYTE p[kPackBytes] = {kPackAudioControl, 0x3F, 0xCF, 0xA0, 0xFF};
        std::memcpy(pack, p, kPackBytes);
      }
      // Clears the sample bytes of all audio blocks before the loop below writes into them, so
      // slots past `samples` stay silent.
      std::memset(b + kAudioData, 0, kBlockBytes - kAudioData);
    }
  }
  for (std::size_t i = 0; i < samples; ++i) {
    const Slot s = SlotOf(i, half);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      BYTE* p = AudioBlock(frame, s.seq + ch * half, s.block) + kAudioData + 2 * s.ordinal;
      auto v = static_cast<std::uint16_t>(stereo ? stereo[2 * i + ch] : 0);
      // The error code stands for a lost sample: the nearest value instead.
      if (v == 0x8000) v = 0x8001;
      p[0] = static_cast<BYTE>(v >> 8);
      p[1] = static_cast<BYTE>(v);
    }
  }
}

DVINFO DvInfoOfFrame(const BYTE* frame, std::size_t n, bool is625) {
  DVINFO info{};
  // A word whose pack is not found stays all ones, which AudioOfDvInfo reads as no audio.
  std::memset(&info, 0xFF, sizeof(info));
  info.dwDVReserved[0] = info.dwDVReserved[1] = 0;
  if (n < FrameBytes(is625)) return info;
  const std::size_t seqs = Sequences(is625);
  BYTE pc[4];
  if (FindAudioPack(frame, 0, seqs / 2, kPackAudioSource, pc)) info.dwDVAAuxSrc = Word(pc);
  if (FindAudioPack(frame, 0, seqs / 2, kPackAudioControl, pc)) info.dwDVAAuxCtl = Word(pc);
  if (FindAudioPack(frame, seqs / 2, seqs, kPackAudioSource, pc)) info.dwDVAAuxSrc1 = Word(pc);
  if (FindAudioPack(frame, seqs / 2, seqs, kPackAudioControl, pc)) info.dwDVAAuxCtl1 = Word(pc);
  if (FindVauxPack(frame, seqs, kPackVideoSource, pc)) info.dwDVVAuxSrc = Word(pc);
  if (FindVauxPack(frame, seqs, kPackVideoControl, pc)) info.dwDVVAuxCtl = Word(pc);
  return info;
}

}  // namespace plat::filters::dv
