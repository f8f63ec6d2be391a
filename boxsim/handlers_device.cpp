// Commands about the box itself: what it is, its encoder firmware, its board parameters.
#include <algorithm>
#include <array>
#include <string>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

constexpr std::uint32_t kParamCodecReset = 4;
}  // namespace

void HandleFirmwareState(BoxState& state, const DecodedBlock&, Reply& reply) {
  reply.Set(0, state.firmware.Answer(plat::clock::Now()));
}

void HandleDeviceInfo(BoxState& state, const DecodedBlock&, Reply& reply) {
  for (std::size_t i = 0; i < state.deviceInfo.size(); ++i) reply.Set(i, state.deviceInfo[i]);
}

// The value travels in argument word 0 although ArgCount is 0.
void HandleDeviceValue(BoxState& state, const DecodedBlock& block, Reply&) {
  state.deviceValues.push_back(block.arg(0));
}

// The firmware is dropped: the box stops encoding and waits for a new download.
void HandleForceReload(BoxState& state, const DecodedBlock&, Reply&) {
  state.StopEncoder(plat::clock::Now());
  state.firmware.Reload();
}

void HandleDownloadBegin(BoxState& state, const DecodedBlock& block, Reply& reply) {
  reply.Require(state.firmware.Begin(block.arg(0), block.arg(1)));
}

void HandleDownloadEnd(BoxState& state, const DecodedBlock& block, Reply& reply) {
  reply.Require(state.firmware.End(block.arg(0), plat::clock::Now()));
}

// Where the host reads messages, writes data and reads data: three (endpoint, role) pairs.
void HandleEndpointMap(BoxState& state, const DecodedBlock& block, Reply&) {
  std::array<std::uint32_t, 6> words{};
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = block.arg(i);
  state.endpointMap = words;
}

void HandleSetParameter(BoxState& state, const DecodedBlock& block, Reply&) {
  const std::uint32_t id = block.arg(0);
  const std::uint32_t value = block.arg(1);
  state.parameters[id] = value;
  state.parameterLog.emplace_back(id, value);
  if (id == kParamCodecReset) state.codec().Hold(value == 0);
}

}  // namespace boxsim
