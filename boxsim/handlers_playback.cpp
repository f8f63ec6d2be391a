// The playback path: format, play, pause, resume, the two ends, position and clock.
#include <algorithm>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

// Playback ends with the host's total: word 0 answers the bytes of it that never arrived.
std::uint64_t EndPlayback(BoxState& state, const DecodedBlock& block, Reply& reply) {
  const std::uint64_t total = Arg64(block, 0);
  PlaybackState& p = state.playback;
  if (p.state == PlayState::Playing || p.state == PlayState::Paused) {
    state.FreezeClock(plat::clock::Now());
    p.state = PlayState::Ended;
  }
  const std::uint64_t missing = total > p.received ? total - p.received : 0;
  reply.Set(0, static_cast<std::uint32_t>(std::min<std::uint64_t>(missing, 0xFFFFFFFF)));
  return total;
}

}  // namespace

void HandlePlaybackFormat(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (!reply.Require(!state.encoderActive())) return;
  state.playback = {};
  state.playback.streamType = block.arg(0);
  state.playback.bitRate = block.arg(1);
}

void HandlePlay(BoxState& state, const DecodedBlock&, Reply& reply) {
  PlaybackState& p = state.playback;
  if (!reply.Require(IsPlaybackMode(state.mode.mode) && !state.encoderActive())) return;
  if (p.state == PlayState::Ended) {  // a new run after an end: clock and counts restart
    p.clockTicks = 0;
    p.received = 0;
    p.endOfData.reset();
    p.streamEnd.reset();
  }
  p.state = PlayState::Playing;
  p.runningSince = plat::clock::Now();
}

void HandlePause(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(state.playback.state == PlayState::Playing)) return;
  state.FreezeClock(plat::clock::Now());
  state.playback.state = PlayState::Paused;
}

void HandleResume(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(state.playback.state == PlayState::Paused)) return;
  state.playback.state = PlayState::Playing;
  state.playback.runningSince = plat::clock::Now();
}

void HandleEndOfData(BoxState& state, const DecodedBlock& block, Reply& reply) {
  state.playback.endOfData = EndPlayback(state, block, reply);
}

void HandleStreamEnd(BoxState& state, const DecodedBlock& block, Reply& reply) {
  state.playback.streamEnd = EndPlayback(state, block, reply);
}

void HandlePlayPosition(BoxState& state, const DecodedBlock&, Reply& reply) {
  reply.Set(0, static_cast<std::uint32_t>(state.playback.received));
}

// High word first.
void HandleDeviceClock(BoxState& state, const DecodedBlock&, Reply& reply) {
  const std::uint64_t ticks = state.DeviceClock(plat::clock::Now());
  reply.Set(0, static_cast<std::uint32_t>(ticks >> 32));
  reply.Set(1, static_cast<std::uint32_t>(ticks));
}

}  // namespace boxsim
