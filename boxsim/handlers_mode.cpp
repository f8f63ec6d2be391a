// The operating mode and the encoder's configuration, status and stop.
#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

constexpr std::uint32_t kStreamTypes[] = {1, 2, 5};
constexpr std::uint32_t kMaxAudioFormat = 2;
constexpr std::uint32_t kStandardOptions[] = {0, 9};  // 9: PAL-M after a 525-line mode

// N is deduced from the array, so a list can gain values without touching the callers.
template <std::size_t N>
bool OneOf(std::uint32_t value, const std::uint32_t (&set)[N]) {
  for (std::uint32_t v : set)
    if (v == value) return true;
  return false;
}

}  // namespace

void HandleSetMode(BoxState& state, const DecodedBlock& block, Reply& reply) {
  const std::uint32_t mode = block.arg(0);
  // Refused while the encoder is active; a refused command leaves mode, is625 and the change count
  // as they were.
  if (!reply.Require(IsKnownMode(mode) && !state.encoderActive())) return;
  state.mode.mode = mode;
  state.mode.is625 = block.arg(1);
  ++state.mode.changes;
}

// Fourteen words, whatever ArgCount says (the driver sends 12).
void HandleEncoderConfig(BoxState& state, const DecodedBlock& block, Reply& reply) {
  std::array<std::uint32_t, kEncoderConfigWords> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = block.arg(i);
  const EncoderConfig config = EncoderConfigFromWords(words);
  // Checked on a local copy, so a refused configuration leaves the previous one in place and
  // uncounted. Stream type 3, for example, is refused because only 1, 2 and 5 are listed.
  if (!reply.Require(!state.capture.running && OneOf(config.streamType, kStreamTypes) &&
                     config.audioFormat <= kMaxAudioFormat))
    return;
  state.encoder.config = config;
  state.encoder.configured = true;
  // Kept as sent, since the words read above do not depend on it.
  state.encoder.argCount = block.argCount();
  ++state.encoder.configs;
}

void HandleEncoderStatus(BoxState& state, const DecodedBlock&, Reply& reply) {
  reply.Set(0, state.mode.mode);
  reply.Set(1, state.encoderActive() ? 1 : 0);
}

void HandleEncoderStop(BoxState& state, const DecodedBlock&, Reply&) {
  state.StopEncoder(plat::clock::Now());
  // Counts every stop command, also one that finds the encoder idle.
  ++state.encoder.stops;
}

void HandleStandardOption(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (reply.Require(OneOf(block.arg(0), kStandardOptions))) state.mode.standardOption = block.arg(0);
}

}  // namespace boxsim
