// The capture path: start and stop, transfer size, the stream counters, transfer announces.
#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {

void HandleCaptureStart(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(!state.encoderActive() && !IsPlaybackMode(state.mode.mode))) return;
  state.capture.running = true;
  state.capture.stopped = false;
  state.capture.produced = 0;
  state.capture.auxiliary = 0;
  ++state.capture.starts;
}

// Also when nothing runs: the host stops whatever it believes is running.
void HandleCaptureStop(BoxState& state, const DecodedBlock& block, Reply&) {
  state.capture.stopFlag = block.argCount() > 0 ? block.arg(0) : 0;
  if (state.capture.running) state.capture.stopped = true;
  state.capture.running = false;
}

void HandleTransferSize(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (reply.Require(block.arg(0) != 0)) state.capture.transferSize = block.arg(0);
}

void HandleStreamCounters(BoxState& state, const DecodedBlock&, Reply& reply) {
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
