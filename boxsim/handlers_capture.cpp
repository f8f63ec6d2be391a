// The capture path: start and stop, transfer size, the stream counters, transfer announces.
#include <algorithm>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {

namespace {

// The time since the other one of start and stop, kept when it is the shortest yet.
void NoteGap(CaptureState& c, const std::optional<LONGLONG>& other, LONGLONG now) {
  if (other) c.minStartStopGap = std::min(c.minStartStopGap, now - *other);
}

}  // namespace

void HandleCaptureStart(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(!state.encoderActive() && !IsPlaybackMode(state.mode.mode))) return;
  const LONGLONG now = plat::clock::Now();
  NoteGap(state.capture, state.capture.lastStop, now);
  state.capture.lastStart = now;
  state.StartCapture(now);
}

// Also when nothing runs: the host stops whatever it believes is running.
void HandleCaptureStop(BoxState& state, const DecodedBlock& block, Reply&) {
  const LONGLONG now = plat::clock::Now();
  NoteGap(state.capture, state.capture.lastStart, now);
  state.capture.lastStop = now;
  state.capture.stopFlag = block.argCount() > 0 ? block.arg(0) : 0;
  state.StopCapture(now);
}

void HandleTransferSize(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (reply.Require(block.arg(0) != 0)) state.capture.transferSize = block.arg(0);
}

void HandleStreamCounters(BoxState& state, const DecodedBlock&, Reply& reply) {
  state.SyncCapture(plat::clock::Now());
  const CaptureState& c = state.capture;
  reply.Set(0, static_cast<std::uint32_t>(c.produced));
  reply.Set(1, static_cast<std::uint32_t>(c.produced >> 32));
  reply.Set(2, static_cast<std::uint32_t>(c.auxiliary));
  reply.Set(3, static_cast<std::uint32_t>(c.auxiliary >> 32));
  reply.Set(4, c.stopped ? 1 : 0);
  reply.Set(5, c.starts);
}

void HandleTransferAnnounce(BoxState& state, const DecodedBlock& block, Reply&) {
  state.announce.flag = block.arg(0);
  state.announce.size = block.arg(1);
  ++state.announce.count;
  state.announce.total += block.arg(1);
}

}  // namespace boxsim
