/*
 * Runs command blocks against a table of handlers and packs the outcome into a response block.
 * Execute checks the framing, looks up the code and calls the handler, which fills a Reply;
 * BuildResponse then encodes that Reply. Each processor owns a copy of its table, so Register
 * changes that processor alone.
 */
#include "boxsim/commands.h"

#include <algorithm>

namespace boxsim {

CommandProcessor::CommandProcessor(std::span<const CommandEntry> table)
    : table_(table.begin(), table.end()) {}

void CommandProcessor::Register(const CommandEntry& entry) {
  auto it = std::find_if(table_.begin(), table_.end(),
                         [&](const CommandEntry& e) { return e.code == entry.code; });
  if (it != table_.end()) {
    *it = entry;
  } else {
    table_.push_back(entry);
  }
}

const CommandEntry* CommandProcessor::Find(std::uint32_t code) const {
  auto it = std::find_if(table_.begin(), table_.end(),
                         [&](const CommandEntry& e) { return e.code == code; });
  // A row with a null handler counts as unknown. The pointer refers into table_, so a Register
  // that appends may invalidate it.
  return it != table_.end() && it->handler ? &*it : nullptr;
}

Reply CommandProcessor::Execute(BoxState& state, const DecodedBlock& block) const {
  Reply reply;
  if (!block.valid()) {
    reply.failure = kFailFraming;
  } else if (const CommandEntry* entry = Find(block.code())) {
    // Reached only by a well-framed block whose code has a handler, so other blocks never touch
    // the refusal state.
    if (state.TakeRefusal(block.code())) {
      reply.Fail();
      return reply;
    }
    entry->handler(state, block, reply);
  } else {
    reply.failure = kFailUnknown;
  }
  return reply;
}

std::array<std::uint8_t, kBlockSize> BuildResponse(std::uint32_t code, const Reply& reply,
                                                   SwapMode mode) {
  BlockWords words{};
  words[kWordCode] = (code & kCodeMask) | reply.failure;
  words[kWordArgCount] = reply.resultCount;
  std::copy(reply.results.begin(), reply.results.end(), words.begin() + kWordArgs);
  return EncodeBlock(words, mode);
}

}  // namespace boxsim
