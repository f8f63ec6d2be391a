/*
 * Reads an emulated box for the job tests and hands back plain copies. The box records everything
 * it sends and plays as one long byte run, with marks at the offsets where each capture or
 * playback started. The functions here cut that run at the marks, and the waits poll or block
 * until enough has gone through, up to a time limit.
 */
#include "tests/jobs/box_view.h"

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"

namespace boxview {

EncoderSeen Encoder(const boxsim::Box& box) {
  // The fields are copied inside the callback, so the result stays valid after Inspect returns and
  // the box moves on.
  return box.Inspect([](const boxsim::BoxState& s) {
    const auto& c = s.encoder.config;
    EncoderSeen e;
    e.configured = s.encoder.configured;
    e.configs = s.encoder.configs;
    e.streamType = c.streamType;
    e.width = c.width;
    e.height = c.height;
    e.vbr = c.vbr;
    e.bitRate = c.bitRate;
    e.peakBitRate = c.peakBitRate;
    e.audioFormat = c.audioFormat;
    e.sampleRate = c.sampleRate;
    e.audioBitRate = c.audioBitRate;
    e.transcodeNoPreview = c.transcodeNoPreview;
    return e;
  });
}

namespace {
Bytes Since(const Bytes& all, const std::vector<std::uint64_t>& marks) {
  // With 500 bytes and marks at 0 and 300, the last 200 come back. No start yet, or a mark beyond
  // the bytes at hand, gives an empty result.
  if (marks.empty() || all.size() < marks.back()) return {};
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(marks.back()), all.end());
}
}  // namespace

Bytes CapturedSinceStart(const boxsim::Box& box) { return Since(box.capturedBytes(), box.captureStartMarks()); }
Bytes CapturedFromStart(const boxsim::Box& box, std::size_t start) {
  const auto marks = box.captureStartMarks();
  const Bytes all = box.capturedBytes();
  if (start >= marks.size() || all.size() < marks[start]) return {};
  // With marks at 0, 300 and 450, start 1 gives bytes 300 to 449, and start 2, the last, runs to
  // the end.
  const std::uint64_t end = start + 1 < marks.size() ? marks[start + 1] : all.size();
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(marks[start]), all.begin() + static_cast<std::ptrdiff_t>(end));
}
Bytes PlayedSinceStart(const boxsim::Box& box) { return Since(box.playedBytes(), box.playStartMarks()); }
Bytes ConvertedDv(const boxsim::Box& box) { return box.convertedDvBytes(); }
std::size_t CaptureStarts(const boxsim::Box& box) { return box.captureStartMarks().size(); }
bool Capturing(const boxsim::Box& box) {
  return box.Inspect([](const boxsim::BoxState& s) { return s.capture.running; });
}

bool WaitForCaptured(const boxsim::Box& box, std::size_t bytes) {
  const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
  // The count begins at the latest start, so a capture started during the wait sets it back.
  while (CapturedSinceStart(box).size() < bytes) {
    if (plat::clock::Now() >= deadline) return false;
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  return true;
}
bool WaitForPlayed(const boxsim::Box& box, std::uint64_t bytes) { return box.WaitForPlayed(bytes, e2e::kWait); }
bool WaitForConverted(const boxsim::Box& box, std::uint64_t frames) {
  return box.WaitForConverted(frames, e2e::kWait);
}

}  // namespace boxview
