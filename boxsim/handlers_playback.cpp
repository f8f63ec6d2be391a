// The playback path: format, play, pause, resume, the two ends, position and clock. The play
// buffer (play_buffer.h) follows the clock; each command sees it as of now.
#include <algorithm>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

// The end of a play with the host's total (low word first): what is still buffered is
// dropped; word 0 asks for the final 0xFF block (its size) or not (0).
std::uint64_t EndPlayback(BoxState& state, const DecodedBlock& block, Reply& reply) {
  const std::uint64_t total = Arg64(block, 0);
  PlaybackState& p = state.playback;
  state.SyncPlayback(plat::clock::Now());
  if (p.running()) {
    p.dropped += p.buffer.Drop();
    p.state = PlayState::Ended;
  }
  const std::uint32_t unit = state.capture.transferSize;
  bool ask = false;
  switch (state.playSettings.endPadding) {
    case EndPadding::Unaligned:
      ask = unit != 0 && total % unit != 0;
      break;
    case EndPadding::Always:
      ask = unit != 0;
      break;
    case EndPadding::Never:
      break;
  }
  p.paddingExpected = ask ? unit : 0;
  reply.Set(0, p.paddingExpected);
  return total;
}

}  // namespace

// Also during a conversion (the host re-sends it when the DV stream runs); not while a play
// runs.
void HandlePlaybackFormat(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (!reply.Require(!state.playback.running())) return;
  state.playback.streamType = block.arg(0);
  state.playback.bitRate = block.arg(1);
  state.playback.paddingExpected = 0;
}

// A new play: the buffer starts empty, position and clock from 0.
void HandlePlay(BoxState& state, const DecodedBlock&, Reply& reply) {
  PlaybackState& p = state.playback;
  if (!reply.Require(IsPlaybackMode(state.mode.mode) && !state.encoderActive())) return;
  const LONGLONG now = plat::clock::Now();
  const PlaybackSettings& settings = state.playSettings;
  p.buffer.Start(settings.bufferBytes, p.bitRate, settings.paced,
                 state.firmware.swap == DataSwap::Bytes16, now, settings.played);
  if (settings.playMarks && settings.played) settings.playMarks->push_back(settings.played->size());
  p.received = 0;
  p.endOfData.reset();
  p.streamEnd.reset();
  p.paddingExpected = 0;
  p.state = PlayState::Playing;
  ++p.plays;
}

void HandlePause(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(state.playback.state == PlayState::Playing)) return;
  state.SyncPlayback(plat::clock::Now());
  state.playback.state = PlayState::Paused;
  ++state.playback.pauses;
}

void HandleResume(BoxState& state, const DecodedBlock&, Reply& reply) {
  if (!reply.Require(state.playback.state == PlayState::Paused)) return;
  state.SyncPlayback(plat::clock::Now());
  state.playback.state = PlayState::Playing;
  ++state.playback.resumes;
}

void HandleEndOfData(BoxState& state, const DecodedBlock& block, Reply& reply) {
  state.playback.endOfData = EndPlayback(state, block, reply);
  ++state.playback.endsOfData;
}

void HandleStreamEnd(BoxState& state, const DecodedBlock& block, Reply& reply) {
  state.playback.streamEnd = EndPlayback(state, block, reply);
  ++state.playback.streamEnds;
}

// Bytes played since the play started.
void HandlePlayPosition(BoxState& state, const DecodedBlock&, Reply& reply) {
  state.SyncPlayback(plat::clock::Now());
  reply.Set(0, static_cast<std::uint32_t>(state.playback.buffer.played()));
}

// 90 kHz, high word first: the time of the bytes played.
void HandleDeviceClock(BoxState& state, const DecodedBlock&, Reply& reply) {
  state.SyncPlayback(plat::clock::Now());
  const std::uint64_t ticks = state.playback.buffer.ticks90k();
  reply.Set(0, static_cast<std::uint32_t>(ticks >> 32));
  reply.Set(1, static_cast<std::uint32_t>(ticks));
}

}  // namespace boxsim
