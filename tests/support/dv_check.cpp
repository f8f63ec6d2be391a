/*
 * Walks a DV frame block by block and compares each block's ID with what its position calls for,
 * then looks up source packs in the first sequence for the line system and the audio length. The
 * frame check returns at the first fault, and the other report fields then hold what had been
 * gathered so far. The unit check runs the frame check on the unit's front part and reads the
 * trailer behind it whatever the frame's result, so a bad frame still yields a counter.
 */
#include "tests/support/dv_check.h"

#include <algorithm>

namespace streamcheck {
namespace {

constexpr std::size_t kBlock = 80;
constexpr std::size_t kSequenceBytes = 150 * kBlock;

// Section types of the IDs' top three bits.
enum : int { kHeader = 0, kSubcode = 1, kVaux = 2, kAudio = 3, kVideo = 4 };

struct Expect {
  int type;
  int number;
};

// Type and number of block `b` (0-149) of a sequence: header, 2 subcode, 3 VAUX, then an audio
// block before every 15 video blocks.
Expect Expected(std::size_t b) {
  const auto n = [](std::size_t v) { return static_cast<int>(v); };
  // Worked positions: block 6 gives r = 0, audio 0; block 7 gives r = 1, video 0; block 22 gives r
  // = 16, audio 1; block 23 gives r = 17, video 15; the last block, 149, gives r = 143, video 134.
  if (b == 0) return {kHeader, 0};
  if (b < 3) return {kSubcode, n(b - 1)};
  if (b < 6) return {kVaux, n(b - 3)};
  const std::size_t r = b - 6;
  if (r % 16 == 0) return {kAudio, n(r / 16)};
  return {kVideo, n(r - r / 16 - 1)};
}

std::string Where(std::size_t seq, std::size_t b) {
  return "sequence " + std::to_string(seq) + " block " + std::to_string(b) + ": ";
}

// What is wrong with a block's ID (empty: nothing).
std::string IdError(const std::uint8_t* blk, int type, int number, std::size_t seq) {
  if ((blk[0] >> 5) != type) return "section type " + std::to_string(blk[0] >> 5);
  if ((blk[1] >> 4) != static_cast<int>(seq)) return "sequence number";
  if ((blk[1] & 0x08) != 0) return "not the first channel";
  if (blk[2] != number) return "block number " + std::to_string(blk[2]);
  return {};
}

// The first pack with id `id` among the VAUX packs of sequence 0; null when none.
const std::uint8_t* FindVauxPack(std::span<const std::uint8_t> frame, std::uint8_t id) {
  for (std::size_t b = 3; b < 6; ++b)
    for (std::size_t p = 0; p < 15; ++p) {
      // Each VAUX block has a 3-byte ID and then 15 packs of 5 bytes, so the last pack ends at
      // byte 78 of the 80.
      const std::uint8_t* pack = &frame[b * kBlock + 3 + p * 5];
      if (pack[0] == id) return pack;
    }
  return nullptr;
}

// The first AAUX pack with id `id` among the audio blocks of sequence 0; null when none.
const std::uint8_t* FindAudioPack(std::span<const std::uint8_t> frame, std::uint8_t id) {
  for (std::size_t a = 0; a < 9; ++a) {
    // An audio block carries one pack, right behind its ID; the next audio block is 16 blocks
    // further on.
    const std::uint8_t* pack = &frame[(6 + a * 16) * kBlock + 3];
    if (pack[0] == id) return pack;
  }
  return nullptr;
}

// Reads bits from the front of one compressed block's area.
struct Bits {
  const std::uint8_t* p;
  std::size_t at = 0;
  unsigned Get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++at) v = v << 1 | ((p[at / 8] >> (7 - at % 8)) & 1);
    return v;
  }
};

}  // namespace

DvFrameReport CheckDvFrame(std::span<const std::uint8_t> frame) {
  DvFrameReport r;
  if (frame.size() != 10 * kSequenceBytes && frame.size() != 12 * kSequenceBytes) {
    r.error = "size " + std::to_string(frame.size()) + " is not a DV frame";
    return r;
  }
  r.sequences = static_cast<int>(frame.size() / kSequenceBytes);
  r.is625 = r.sequences == 12;
  // Starts true and is cleared by the first compressed block that goes on after its DC.
  r.dcOnly = true;
  for (std::size_t seq = 0; seq < static_cast<std::size_t>(r.sequences); ++seq) {
    for (std::size_t b = 0; b < 150; ++b) {
      const std::uint8_t* blk = &frame[seq * kSequenceBytes + b * kBlock];
      const auto [type, number] = Expected(b);
      const std::string id = IdError(blk, type, number, seq);
      if (!id.empty()) {
        r.error = Where(seq, b) + id;
        return r;
      }
      if (type == kHeader && ((blk[3] & 0x80) != 0) != r.is625) {
        r.error = Where(seq, b) + "DSF does not match the frame size";
        return r;
      }
      if (type != kVideo) continue;
      if ((blk[3] >> 4) != 0) {
        r.error = Where(seq, b) + "video block with error status";
        return r;
      }
      // Six compressed blocks (4 x 14 bytes luminance, 2 x 10 chrominance): DC, mode, class,
      // then a DC-only block ends at once (0110).
      static constexpr std::size_t kStarts[6] = {4, 18, 32, 46, 60, 70};
      for (int k = 0; k < 6; ++k) {
        Bits bits{blk + kStarts[k]};
        int dc = static_cast<int>(bits.Get(9));
        // The 9 bits are two's complement: 511 becomes -1 and 256 becomes -256.
        if (dc >= 256) dc -= 512;
        bits.Get(3);
        const bool eob = bits.Get(4) == 0x6;
        if (!eob) r.dcOnly = false;
        if (k < 4) r.lumaDcs.insert(dc);
      }
    }
  }
  const std::uint8_t* vs = FindVauxPack(frame, 0x60);
  if (!vs) {
    r.error = "no video source pack";
    return r;
  }
  if (((vs[3] & 0x20) != 0) != r.is625) {
    r.error = "video source pack's system does not match the frame size";
    return r;
  }
  if (!FindVauxPack(frame, 0x61)) {
    r.error = "no video source control pack";
    return r;
  }
  // A frame without an audio source pack is accepted; rate and sample count then stay 0.
  if (const std::uint8_t* as = FindAudioPack(frame, 0x50)) {
    if (((as[3] & 0x20) != 0) != r.is625) {
      r.error = "audio source pack's system does not match the frame size";
      return r;
    }
    static constexpr int kRates[3] = {48000, 44100, 32000};
    static constexpr int kMin525[3] = {1580, 1452, 1053};
    static constexpr int kMin625[3] = {1896, 1742, 1264};
    const int smp = (as[4] >> 3) & 0x07;
    if (smp > 2) {
      r.error = "audio source pack: sampling frequency code " + std::to_string(smp);
      return r;
    }
    r.sampleRate = kRates[smp];
    // The pack gives the samples above the smallest count for the rate and system: at 48 kHz in
    // 525/60, a field of 20 means 1580 + 20 = 1600.
    r.audioSamples = (r.is625 ? kMin625[smp] : kMin525[smp]) + (as[1] & 0x3F);
  }
  return r;
}

DvUnitReport CheckDvUnit(std::span<const std::uint8_t> unit, bool is625) {
  DvUnitReport r;
  const std::size_t unitSize = is625 ? 0x23800 : 0x1D800;
  const std::size_t frameSize = is625 ? 144000 : 120000;
  // The exact size must hold before anything is read, since the frame part and the trailer are
  // taken at fixed offsets.
  if (unit.size() != unitSize) {
    r.error = "unit of " + std::to_string(unit.size()) + " bytes";
    return r;
  }
  r.frame = CheckDvFrame(unit.first(frameSize));
  const std::uint8_t* t = &unit[frameSize];
  r.trailerOk = t[0] == 'D' && t[1] == 'M' && t[2] == 'D' && t[3] == 'V';
  r.counter =
      std::uint32_t{t[4]} << 24 | std::uint32_t{t[5]} << 16 | std::uint32_t{t[6]} << 8 | t[7];
  // The first failing test names the error, the frame's own fault before the trailer's.
  if (!r.frame.ok()) {
    r.error = "frame: " + r.frame.error;
  } else if (r.frame.is625 != is625) {
    r.error = "frame of the other line system";
  } else if (!r.trailerOk) {
    r.error = "trailer does not begin with DMDV";
  } else if (!std::all_of(unit.begin() + static_cast<std::ptrdiff_t>(frameSize + 8), unit.end(),
                          [](std::uint8_t b) { return b == 0; })) {
    r.error = "trailer or padding not zero after the counter";
  }
  return r;
}

}  // namespace streamcheck
