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

// Flag 1: the next `size` data-out bytes are DV for the conversion; flag 0: the host reads a
// batch of `size` bytes (0 allowed).
void HandleTransferAnnounce(BoxState& state, const DecodedBlock& block, Reply&) {
  TransferAnnounce& a = state.announce;
  a.flag = block.arg(0);
  a.size = block.arg(1);
  ++a.count;
  a.total += a.size;
  if (a.flag == 1) {
    if (state.converting()) state.converter.Announce(a.size);
  } else {
    ++a.readBatches;
    a.readTotal += a.size;
  }
}

// Word 0: the DV bytes the conversion's input takes now (the whole buffer in the conversion
// mode before a start; 0 outside it); word 1: MPEG bytes ready on data-in.
void HandleDeviceSpace(BoxState& state, const DecodedBlock&, Reply& reply) {
  const LONGLONG now = plat::clock::Now();
  state.SyncCapture(now);
  std::uint64_t space = 0;
  if (state.converting()) {
    space = state.converter.stopping() ? 0 : state.converter.room();
  } else if (state.mode.mode == kModeDvToMpeg) {
    space = state.playSettings.dvInputBytes;
  }
  const std::uint64_t made = state.engine.Produced(now);
  const std::uint64_t ready = made > state.engine.sent() ? made - state.engine.sent() : 0;
  reply.Set(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(space, 0xFFFFFFFF)));
  reply.Set(1, static_cast<std::uint32_t>(std::min<std::uint64_t>(ready, 0xFFFFFFFF)));
}

}  // namespace boxsim
