// DV as the box passes it through from its 1394 port: units of one DV frame (25 Mbit/s, 525/60
// or 625/50) followed by a 64-byte trailer and zero padding, one unit per frame time.
//
// Frame: 10 (525/60) or 12 (625/50) DIF sequences of 150 blocks of 80 bytes: a header block,
// 2 subcode, 3 VAUX, then 9 times an audio block followed by 15 video blocks. Each block opens
// with its 3-byte ID: the section type in bits 5-7 of byte 0 (0 header, 1 subcode, 2 VAUX,
// 3 audio, 4 video), the sequence number in bits 4-7 of byte 1, and the block's number among
// the blocks of its type in the sequence in byte 2. The header's DSF bit (byte 3, bit 7) is
// set for 625/50. Content: the colour bars of scene.h (every DCT block the DC of its bar and
// no AC coefficient, macroblocks in the format's shuffled order), silent 48 kHz 16-bit stereo
// audio; VAUX carries the video source and source
// control packs, AAUX the audio source and source control packs, both for the line system.
// Trailer: 'D','M','D','V', the unit's number since the capture start (1: the first) as a
// big-endian 32-bit word, then zeros. A broken trailer starts with four bytes 0xFF instead.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "boxsim/capture_source.h"

namespace boxsim {

constexpr std::size_t kDifBlockBytes = 80;
constexpr std::size_t kDifBlocksPerSequence = 150;
constexpr std::size_t kDvTrailerBytes = 64;
constexpr std::uint8_t kDvTrailerMagic[4] = {'D', 'M', 'D', 'V'};

constexpr std::size_t DvFrameBytes(bool is625) { return is625 ? 144000 : 120000; }
constexpr std::size_t DvUnitBytes(bool is625) { return is625 ? 0x23800 : 0x1D800; }
// Frames per second: 25, or 30000/1001.
double DvFrameRate(bool is625);

// The frame of unit `unit` (1: the first of a capture): 525/60 frames carry 1600 audio
// samples in every fifth frame from the first and 1602 in the others, 625/50 frames 1920.
std::vector<std::uint8_t> MakeDvFrame(bool is625, std::uint64_t unit);

// The box's DV output from the capture start; units `badFirst` to badFirst + badCount - 1
// carry a broken trailer.
std::unique_ptr<CaptureSource> MakeDvSource(bool is625, std::uint64_t badFirst = 0,
                                            std::uint64_t badCount = 0);

}  // namespace boxsim
