// Commands about the box itself: what it is, its encoder firmware, its board parameters.
#include <algorithm>
#include <array>
#include <string>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

constexpr std::uint32_t kParamCodecReset = 4;
constexpr std::uint32_t kQueryCameraIdentity = 22;

// Four bytes of a text as the box packs them: the first in the word's most significant byte.
std::uint32_t Quadlet(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A text's length word, then its bytes in eight quadlets (zero-padded, cut at 32).
void SetText(Reply& reply, std::size_t lengthWord, const std::string& text) {
  std::array<std::uint8_t, 32> bytes{};
  const std::size_t n = std::min(text.size(), bytes.size());
  std::copy_n(text.begin(), n, bytes.begin());
  reply.Set(lengthWord, static_cast<std::uint32_t>(n));
  for (std::size_t i = 0; i < 8; ++i) reply.Set(lengthWord + 1 + i, Quadlet(&bytes[4 * i]));
}

std::uint32_t Reversed(std::uint32_t v) {
  return (v & 0xFF) << 24 | (v & 0xFF00) << 8 | (v >> 8 & 0xFF00) | v >> 24;
}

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

void Handle1394Query(BoxState& state, const DecodedBlock& block, Reply& reply) {
  if (!reply.Require(block.arg(0) == kQueryCameraIdentity && state.camera)) return;
  const CameraIdentity& id = *state.camera;
  reply.Set(0, Reversed(id.uniqueIdHigh));
  reply.Set(1, Reversed(id.uniqueIdLow));
  reply.Set(2, Reversed(id.idValue2));
  SetText(reply, 3, id.text1);
  reply.Set(12, Reversed(id.idValue3));
  SetText(reply, 13, id.text2);
}

void HandleSetParameter(BoxState& state, const DecodedBlock& block, Reply&) {
  const std::uint32_t id = block.arg(0);
  const std::uint32_t value = block.arg(1);
  state.parameters[id] = value;
  state.parameterLog.emplace_back(id, value);
  if (id == kParamCodecReset) state.codec().Hold(value == 0);
}

}  // namespace boxsim
