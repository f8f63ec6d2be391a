// The box's responses as the input makes them, through a bring-up and the device's property
// reads.
#include <memory>
#include <mutex>

#include "boxsim/framing.h"
#include "tests/fuzz/input.h"
#include "tests/fuzz/targets.h"

namespace fuzz {
namespace {

// One response block as the input changes it. The box's framing is the host's default order.
void Rewrite(Reader& in, std::vector<uint8_t>& wire) {
  const uint8_t op = in.Byte();
  if (op < 150) return;  // most go through, so that a bring-up gets far
  if (op < 200 && wire.size() == boxsim::kBlockSize) {
    // A changed word in a block that still checks: the driver's parsers see it.
    boxsim::BlockWords words{};
    for (std::size_t w = 0; w < boxsim::kBlockWords; ++w)
      for (int b = 0; b < 4; ++b) words[w] |= uint32_t{wire[4 * w + b]} << (8 * b);
    const int changes = 1 + in.Byte() % 3;
    for (int c = 0; c < changes; ++c) words[in.Byte() % boxsim::kBlockWords] = Interesting(in);
    const auto block = boxsim::EncodeBlock(words, boxsim::SwapMode::None);
    wire.assign(block.begin(), block.end());
  } else if (op < 220) {
    if (!wire.empty()) wire[in.Byte() % wire.size()] ^= static_cast<uint8_t>(in.Byte() | 1);
  } else if (op < 235) {
    wire.resize(in.Byte() % (boxsim::kBlockSize + 1));
  } else if (op < 245) {
    const std::size_t extra = 1 + in.Byte() % 64;
    for (std::size_t i = 0; i < extra; ++i) wire.push_back(in.Byte());
  } else {
    in.Take(wire.data(), wire.size());
  }
}

}  // namespace

Settled RunResponses(const uint8_t* data, std::size_t size) {
  auto in = std::make_shared<Reader>(data, size);
  const uint8_t setup = in->Byte();
  StackOptions options;
  options.config.firmwareRunning = (setup & 1) == 0;
  options.firmware = GoodFirmware();
  options.arm = [in](boxsim::Box& box) {
    // The box calls it under its lock, one response at a time.
    box.RewriteResponses([in](std::vector<uint8_t>& wire) { Rewrite(*in, wire); });
  };
  return RunStack(options);
}

}  // namespace fuzz
