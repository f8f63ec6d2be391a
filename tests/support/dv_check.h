// Checks of DV data for tests: a DV frame's DIF structure and a capture unit's trailer, read
// from the format's description (25 Mbit/s DV: DIF sequences of 150 blocks of 80 bytes).
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <span>
#include <string>

namespace streamcheck {

struct DvFrameReport {
  std::string error;  // empty: the frame is well formed
  bool is625 = false;
  int sequences = 0;
  int sampleRate = 0;    // from the audio source pack (0: none found)
  int audioSamples = 0;  // samples in this frame, from the same pack
  // Every compressed block of the picture holds only its DC (no AC coefficient).
  bool dcOnly = false;
  std::set<int> lumaDcs;  // the luminance blocks' DCs (signed, 9 bits), each value once
  bool ok() const { return error.empty(); }
};

// 120000 bytes (10 sequences, 525/60) or 144000 (12, 625/50): the block IDs (section type,
// sequence, block number, first channel) in the order of the format, the header's DSF bit
// against the size, the system bit of the VAUX video source pack and of the AAUX audio source
// pack against the size, no video block with an error status.
DvFrameReport CheckDvFrame(std::span<const std::uint8_t> frame);

struct DvUnitReport {
  std::string error;  // empty: a good frame with a good trailer
  bool trailerOk = false;
  std::uint32_t counter = 0;  // the trailer's second word, big-endian
  DvFrameReport frame;
  bool ok() const { return error.empty(); }
};

// A capture unit: 0x1D800 (525/60) or 0x23800 bytes (625/50) holding one frame of that
// system, its 64-byte trailer that begins with 'D','M','D','V', and zeros to the end.
DvUnitReport CheckDvUnit(std::span<const std::uint8_t> unit, bool is625);

}  // namespace streamcheck
