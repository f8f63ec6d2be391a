// A box behind the fake USB device's command pipes, for the command wrappers' tests: it
// records every command block with the clock time it arrived and answers as the test scripts
// it (failure bits, result words, or no response at all). Blocks travel in the plain byte
// order (SwapCtrlData 0).
#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "driver/command_channel.h"
#include "tests/driver/support.h"

namespace cmdtest {

struct Sent {
  CommandBlock block;
  LONGLONG at;  // clock time
};

struct Reply {
  ULONG failureBits = 0;       // ORed into the response's code word
  std::vector<ULONG> results;  // result words 0, 1, ...
  bool silent = false;         // no response ever comes
};

class CommandBox {
 public:
  explicit CommandBox(drvtest::FakeUsbDevice& usb);
  // The reply to the n-th block (from 0) that expects one; default: success, no results.
  std::function<Reply(const CommandBlock& block, int n)> answer;
  std::vector<Sent> All();
  std::vector<Sent> SentWithCode(ULONG code);

 private:
  drvtest::BulkAction Write(UCHAR* data, ULONG length);
  drvtest::BulkAction Read(UCHAR* data, ULONG length);

  std::mutex lock_;
  std::vector<Sent> sent_;
  std::vector<std::pair<CommandBlock, bool>> responses_;  // response, silent
  int answered_ = 0;
};

// An adapter on a fake USB device with its pipes mapped and a CommandBox behind them.
class CommandRig {
 public:
  CommandRig();
  ~CommandRig();
  AdapterContext* ctx() { return adapter.ctx; }
  drvtest::TestAdapter adapter;
  drvtest::FakeUsbDevice usb;
  CommandBox* box = nullptr;

 private:
  std::unique_ptr<CommandBox> own_;
};

}  // namespace cmdtest
