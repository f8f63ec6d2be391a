// The I2C tunnel. Argument words of both commands: 0 the chip's 8-bit address, 1 the
// sub-address length (at most 8), 2-3 the sub-address bytes, 4 the byte count (at most 76),
// 5 on the data bytes of a write; byte strings packed as i2c_packing.h says. ArgCount is the
// length word and is not relied on. The read's response has the same layout: address, the
// sub-address echoed, the count read and the data; an absent or refusing chip fails it with
// count 0.
#include "boxsim/handlers.h"
#include "boxsim/i2c_packing.h"

namespace boxsim {
namespace {

constexpr std::size_t kMaxSubAddress = 8;
constexpr std::size_t kMaxData = 76;
constexpr std::size_t kArgAddress = 0, kArgSubLength = 1, kArgSub = 2, kArgCount = 4,
                      kArgData = 5;

struct I2cRequest {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> sub;
  std::uint32_t count = 0;
};

// The request's fields; false when a length is out of bounds.
bool Parse(const DecodedBlock& block, I2cRequest& r) {
  r.address = static_cast<std::uint8_t>(block.arg(kArgAddress));
  r.count = block.arg(kArgCount);
  const std::uint32_t subLength = block.arg(kArgSubLength);
  if (subLength > kMaxSubAddress || r.count > kMaxData) return false;
  r.sub = UnpackBytes(block.words, kWordArgs + kArgSub, subLength);
  return true;
}

}  // namespace

void HandleI2cWrite(BoxState& state, const DecodedBlock& block, Reply& reply) {
  I2cRequest r;
  if (!reply.Require(Parse(block, r))) return;
  const auto data = UnpackBytes(block.words, kWordArgs + kArgData, r.count);
  reply.Require(state.bus.Write(r.address, r.sub, data));
}

void HandleI2cRead(BoxState& state, const DecodedBlock& block, Reply& reply) {
  I2cRequest r;
  const bool parsed = Parse(block, r);
  reply.Set(kArgAddress, r.address);
  reply.Set(kArgSubLength, block.arg(kArgSubLength));
  reply.Set(kArgSub, block.arg(kArgSub));
  reply.Set(kArgSub + 1, block.arg(kArgSub + 1));
  reply.Set(kArgCount, 0);
  if (!reply.Require(parsed)) return;
  std::vector<std::uint8_t> data(r.count);
  if (!reply.Require(state.bus.Read(r.address, r.sub, data))) return;
  reply.Set(kArgCount, r.count);
  const auto words = PackBytes(data);
  for (std::size_t i = 0; i < words.size(); ++i) reply.Set(kArgData + i, words[i]);
}

}  // namespace boxsim
