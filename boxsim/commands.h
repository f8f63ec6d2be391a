// The command processor: a table of handlers by command code. The processor checks a block's
// framing, looks its code up and lets the handler fill the result words or report failure;
// a code without a handler fails. Handlers run under the box's lock and reach the box's parts
// through BoxState. To add a command: write its handler (handlers_*.cpp) and add its row to
// the table in command_table.cpp.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "boxsim/box_state.h"
#include "boxsim/framing.h"

namespace boxsim {

struct Reply {
  std::uint32_t failure = 0;  // kFail* bits; 0 is success
  std::array<std::uint32_t, kMaxArgs> results{};
  std::uint32_t resultCount = 0;  // goes out as the response's ArgCount
  void Set(std::size_t n, std::uint32_t value) {
    if (n >= kMaxArgs) return;
    results[n] = value;
    if (n + 1 > resultCount) resultCount = static_cast<std::uint32_t>(n + 1);
  }
  void Fail() { failure |= kFailCommand; }
  // Fails when `ok` is false; returns `ok`.
  bool Require(bool ok) {
    if (!ok) Fail();
    return ok;
  }
};

using CommandHandler = void (*)(BoxState& state, const DecodedBlock& block, Reply& reply);

struct CommandEntry {
  std::uint32_t code;
  const char* name;
  CommandHandler handler;
};

// The box's commands (command_table.cpp).
std::span<const CommandEntry> CommandTable();

class CommandProcessor {
 public:
  explicit CommandProcessor(std::span<const CommandEntry> table = CommandTable());
  // Adds a handler or replaces the one for its code.
  void Register(const CommandEntry& entry);
  const CommandEntry* Find(std::uint32_t code) const;
  // Runs one block: a block with bad framing fails without running, an unknown code fails, a
  // refused code (BoxState::Refuse) fails without running.
  Reply Execute(BoxState& state, const DecodedBlock& block) const;

 private:
  std::vector<CommandEntry> table_;
};

// The response block in wire order: the command's code with the failure bits, the results.
std::array<std::uint8_t, kBlockSize> BuildResponse(std::uint32_t code, const Reply& reply,
                                                   SwapMode mode);

}  // namespace boxsim
