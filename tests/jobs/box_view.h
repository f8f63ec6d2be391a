// What the job tests read from an emulated box and ask of it, behind a header that keeps the
// box's own headers (and the kernel's names they bring) away from the program's.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace boxsim {
class Box;
}

namespace boxview {

using Bytes = std::vector<std::uint8_t>;

// The encoder parameter block the box took last, as the box holds it.
struct EncoderSeen {
  bool configured = false;
  std::uint32_t configs = 0;  // blocks taken so far
  std::uint32_t streamType = 0, width = 0, height = 0, vbr = 0, bitRate = 0, peakBitRate = 0;
  std::uint32_t audioFormat = 0, sampleRate = 0, audioBitRate = 0, transcodeNoPreview = 0;
};
EncoderSeen Encoder(const boxsim::Box& box);

// With BoxOptions::record: what the box sent since its last capture start, what was played
// into it since its last play start, and the DV its conversions took.
Bytes CapturedSinceStart(const boxsim::Box& box);
// What it sent from its capture start number `start` (0 the first) to the start after it.
Bytes CapturedFromStart(const boxsim::Box& box, std::size_t start);
Bytes PlayedSinceStart(const boxsim::Box& box);
Bytes ConvertedDv(const boxsim::Box& box);
std::size_t CaptureStarts(const boxsim::Box& box);
bool Capturing(const boxsim::Box& box);

// Waits on the clock, bounded generously: the box has sent `bytes` since its last capture
// start, the play position reached `bytes`, the conversion encoded `frames`.
bool WaitForCaptured(const boxsim::Box& box, std::size_t bytes);
bool WaitForPlayed(const boxsim::Box& box, std::uint64_t bytes);
bool WaitForConverted(const boxsim::Box& box, std::uint64_t frames);

}  // namespace boxview
