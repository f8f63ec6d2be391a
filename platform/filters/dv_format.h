// DV frames (25 Mbit/s SD, 525/60 and 625/50) on the bytes, for the DV Splitter and the DV
// Muxer: the frame's system, the audio source pack, and the audio samples in the audio DIF
// blocks.
//
// A frame is 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks of 80 bytes: header,
// 2 subcode, 3 VAUX, then 9 times an audio block followed by 15 video blocks. An audio block
// holds a 5-byte AAUX pack (bytes 3-7) and 72 bytes of samples. The samples of one channel
// fill half of the sequences (the first half: channel 1, or the first pair in the 12-bit
// four-channel mode): with S sequences a channel (5 or 6), sample n lies in sequence
// (n/3 + 2(n%3)) mod S, audio block 3(n%3) + (n mod 9S)/(3S), bytes from 8 + w(n/(9S)) on,
// most significant first (w: 2 bytes at 16 bits; 3 bytes for a pair of 12-bit samples).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/base/types.h"
#include "platform/ks/ks.h"

namespace plat::filters::dv {

constexpr std::size_t kBlockBytes = 80;
constexpr std::size_t kBlocksPerSequence = 150;
constexpr std::size_t kFrameBytes525 = 120000;
constexpr std::size_t kFrameBytes625 = 144000;
constexpr LONGLONG kFrameTime525 = 333667;  // 100 ns units
constexpr LONGLONG kFrameTime625 = 400000;

constexpr std::size_t FrameBytes(bool is625) { return is625 ? kFrameBytes625 : kFrameBytes525; }
constexpr LONGLONG FrameTime(bool is625) { return is625 ? kFrameTime625 : kFrameTime525; }

// True when `n` bytes at `frame` are a DV frame: a size of either system whose first block is
// a header block of that system (DSF bit).
bool IsFrame(const BYTE* frame, std::size_t n, bool* is625);

// What the audio source pack says: the rate, the samples of this frame (per channel) and the
// quantisation. `present` false when the frame carries no audio source pack.
struct AudioInfo {
  bool present = false;
  unsigned rate = 48000;
  unsigned samples = 0;
  bool twelveBit = false;
};
AudioInfo ParseAudio(const BYTE* frame, std::size_t n, bool is625);
// The audio a DVINFO announces (its AAUX source pack words); `present` false when it has none.
AudioInfo AudioOfDvInfo(const DVINFO& info);
bool Is625OfDvInfo(const DVINFO& info);

// The frame's first channel pair as 16-bit stereo, interleaved; returns samples per channel.
std::size_t ExtractAudio(const BYTE* frame, std::size_t n, bool is625, const AudioInfo& info,
                         std::vector<std::int16_t>* stereo);

// Samples per channel that frame `k` (0: the first) of a stream at `rate` carries.
unsigned SamplesForFrame(bool is625, unsigned rate, ULONGLONG k);

// Writes `samples` stereo samples (16-bit, interleaved) at `rate` into the frame's audio
// blocks with their AAUX source and source-control packs; the slots past them get silence.
void InsertAudio(BYTE* frame, bool is625, unsigned rate, const std::int16_t* stereo, unsigned samples);

// The DVINFO of a frame: its AAUX and VAUX source and control packs.
DVINFO DvInfoOfFrame(const BYTE* frame, std::size_t n, bool is625);

// 12-bit nonlinear audio to 16-bit linear.
std::int16_t Expand12(unsigned code);

}  // namespace plat::filters::dv
