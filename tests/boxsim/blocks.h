// Command blocks as the driver lays them out, and the command processor run directly on a
// box state (no bus, no pipes).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

#include "boxsim/command_codes.h"
#include "boxsim/commands.h"
#include "boxsim/i2c_packing.h"

namespace boxsim::testing {

// Canonical words of a block: code, response flag, ArgCount (the argument count unless
// given), arguments from word 0.
inline BlockWords Words(std::uint32_t code, std::vector<std::uint32_t> args = {},
                        bool response = true, std::optional<std::uint32_t> argCount = {}) {
  BlockWords w{};
  w[kWordCode] = code;
  w[kWordResponseExpected] = response ? 1 : 0;
  w[kWordArgCount] = argCount.value_or(static_cast<std::uint32_t>(args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) w[kWordArgs + i] = args[i];
  return w;
}

inline std::uint32_t RoundUp4(std::size_t n) { return static_cast<std::uint32_t>((n + 3) & ~3u); }

inline void PutBytes(BlockWords& w, std::size_t firstArg, const std::vector<std::uint8_t>& b) {
  const auto packed = PackBytes(b);
  for (std::size_t i = 0; i < packed.size(); ++i) w[kWordArgs + firstArg + i] = packed[i];
}

// CMD_I2C_WRITE: no response, length word roundup4(n) + 5.
inline BlockWords I2cWriteWords(std::uint8_t address, std::vector<std::uint8_t> sub,
                                std::vector<std::uint8_t> data) {
  BlockWords w = Words(CMD_I2C_WRITE,
                       {address, static_cast<std::uint32_t>(sub.size())}, false,
                       RoundUp4(data.size()) + 5);
  PutBytes(w, 2, sub);
  w[kWordArgs + 4] = static_cast<std::uint32_t>(data.size());
  PutBytes(w, 5, data);
  return w;
}

// CMD_I2C_READ: response, length word roundup4(sub) + 3.
inline BlockWords I2cReadWords(std::uint8_t address, std::vector<std::uint8_t> sub,
                               std::uint32_t count) {
  BlockWords w = Words(CMD_I2C_READ, {address, static_cast<std::uint32_t>(sub.size())}, true,
                       RoundUp4(sub.size()) + 3);
  PutBytes(w, 2, sub);
  w[kWordArgs + 4] = count;
  return w;
}

inline DecodedBlock Decode(const BlockWords& w) {
  return DecodeBlock(EncodeBlock(w, SwapMode::None), SwapMode::None);
}

// The data bytes of a read reply.
inline std::vector<std::uint8_t> ReplyData(const Reply& r) {
  return UnpackBytes(r.results, 5, r.results[4]);
}

struct Processor {
  BoxState state;
  CommandProcessor processor;

  Processor() { state.PowerOn(false); }
  Reply Run(const BlockWords& w) { return processor.Execute(state, Decode(w)); }
  Reply Run(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return Run(Words(code, std::move(args)));
  }
  bool Ok(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return Run(code, std::move(args)).failure == 0;
  }
  bool WriteRegs(std::uint8_t address, std::uint8_t reg, std::vector<std::uint8_t> data) {
    return Run(I2cWriteWords(address, {reg}, std::move(data))).failure == 0;
  }
  Reply ReadRegs(std::uint8_t address, std::uint8_t reg, std::uint32_t count) {
    return Run(I2cReadWords(address, {reg}, count));
  }
  std::uint8_t ReadReg(std::uint8_t address, std::uint8_t reg) {
    const Reply r = ReadRegs(address, reg, 1);
    return r.failure ? 0xEE : ReplyData(r).at(0);
  }
};

}  // namespace boxsim::testing
