// The box's 1394 port: CMD_1394_QUERY (the box's own view of the camera and its transport
// actions) and CMD_AVC_COMMAND (an AV/C frame passed to the camera and its answer back).
//
// CMD_1394_QUERY arg 0 the sub-id (arg 1 an optional value, not used by any sub-id):
//   12  node status: word 0 1 when a camera is attached, word 1 1 when it is powered
//   13  transport: word 0 the mode opcode (C1-C4), word 1 its operand, word 2 the speed in
//       percent, signed
//   14  position: hours, minutes, seconds, frames; track number low and high 16 bits;
//       cassette type; bit 0 write protect, bit 1 cassette present
//   15 / 16  word 0 low byte the signal-mode byte the box takes in / sends out; bit 7 set on a
//       625-line camera
//   17  tape position in frames      18  bus: node id, generation, speed code (2), nodes (2)
//   19  1 when a cassette is in      22  the identity (CameraIdentity, box_state.h)
//   1 freeze, 2 stop, 9 rewind, 10 record, 11 record freeze, 20 step forward, 21 step back:
//       transport actions; fail when the camera refuses them
// Without a camera only 12 and 18 answer; a silent camera answers only those too.
//
// CMD_AVC_COMMAND: AvcField1 1 the unit, 2 the tape subunit; AvcField2 the command type;
// AvcOpcode the opcode; ArgCount the operand bytes (at most 96), packed big-endian per word.
// The response's ArgCount is the length of the camera's response frame (cut at 96 bytes), the
// frame packed the same way. Fails without a camera, for a silent one, for a subunit other than
// 1 or 2, an opcode above 0xFF or more than 96 operand bytes; an armed failed answer
// (Camera::Setup::failAnswers) carries the frame with the failure bits.
#include <algorithm>
#include <array>
#include <string>

#include "boxsim/handlers.h"
#include "platform/base/clock.h"

namespace boxsim {
namespace {

constexpr std::uint32_t kQueryNodeStatus = 12;
constexpr std::uint32_t kQueryBus = 18;
constexpr std::uint32_t kQueryCameraIdentity = 22;
constexpr std::size_t kMaxFrame = 96;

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

void Identity(const CameraIdentity& id, Reply& reply) {
  reply.Set(0, Reversed(id.uniqueIdHigh));
  reply.Set(1, Reversed(id.uniqueIdLow));
  reply.Set(2, Reversed(id.idValue2));
  SetText(reply, 3, id.text1);
  reply.Set(12, Reversed(id.idValue3));
  SetText(reply, 13, id.text2);
}

bool IsAction(std::uint32_t subId) {
  switch (subId) {
    case 1: case 2: case 9: case 10: case 11: case 20: case 21: return true;
    default: return false;
  }
}

}  // namespace

void Handle1394Query(BoxState& state, const DecodedBlock& block, Reply& reply) {
  const std::uint32_t subId = block.arg(0);
  Camera& camera = state.dvCamera;
  const bool attached = state.camera.has_value();
  if (subId == kQueryNodeStatus) {
    reply.Set(0, attached ? 1 : 0);
    reply.Set(1, attached && camera.setup.powered ? 1 : 0);
    return;
  }
  if (subId == kQueryBus) {
    const std::uint32_t words[] = {0, 1, 2, attached ? 2u : 1u};
    for (std::size_t i = 0; i < 4; ++i) reply.Set(i, words[i]);
    return;
  }
  if (!reply.Require(attached && !camera.setup.silent)) return;
  const LONGLONG now = plat::clock::Now();
  if (subId == kQueryCameraIdentity) {
    Identity(*state.camera, reply);
    return;
  }
  if (IsAction(subId)) {
    reply.Require(camera.Action(subId, now));
    return;
  }
  const std::vector<std::uint32_t> words = camera.Query(subId, now);
  if (!reply.Require(!words.empty())) return;
  for (std::size_t i = 0; i < words.size(); ++i) reply.Set(i, words[i]);
}

void HandleAvcCommand(BoxState& state, const DecodedBlock& block, Reply& reply) {
  const std::uint32_t subunit = block.words[kWordAvc1];
  const std::uint32_t ctype = block.words[kWordAvc2];
  const std::uint32_t opcode = block.words[kWordAvcOpcode];
  const std::uint32_t count = block.argCount();
  if (!reply.Require(state.camera.has_value() && (subunit == 1 || subunit == 2) &&
                     opcode <= 0xFF && count <= kMaxFrame)) {
    return;
  }
  std::vector<std::uint8_t> operands(count);
  for (std::uint32_t i = 0; i < count; ++i)
    operands[i] = static_cast<std::uint8_t>(block.arg(i / 4) >> (24 - 8 * (i % 4)));
  Camera& camera = state.dvCamera;
  std::vector<std::uint8_t> frame = camera.Command(subunit, ctype, static_cast<std::uint8_t>(opcode),
                                                   operands, plat::clock::Now());
  // A camera that does not answer: the box gives up on it and reports the command failed.
  if (!reply.Require(!frame.empty())) return;
  if (frame.size() > kMaxFrame) frame.resize(kMaxFrame);
  const auto length = static_cast<std::uint32_t>(frame.size());
  frame.resize((frame.size() + 3) & ~std::size_t{3}, 0);
  for (std::size_t w = 0; w < frame.size() / 4; ++w) reply.Set(w, Quadlet(&frame[4 * w]));
  if (camera.TakeFailure()) reply.Fail();
  reply.resultCount = length;
}

}  // namespace boxsim
