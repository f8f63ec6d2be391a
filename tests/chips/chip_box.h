// A box behind the fake USB device for the chip tests: it decodes the I2C tunnel blocks by the
// wire layout (independently of the driver), keeps a register file per I2C address, answers
// reads from it, and records every command. Tests script faults: a failing transfer, a reply
// edited on its way back. Blocks travel in the plain byte order (SwapCtrlData 0).
#pragma once
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/command_channel.h"
#include "platform/base/hive.h"
#include "tests/driver/support.h"

namespace chiptest {

struct I2cOp {
  bool read = false;
  UCHAR address = 0;
  std::vector<UCHAR> sub;   // sub-address bytes as sent
  std::vector<UCHAR> data;  // written bytes (a write) or the requested count (read: size only)
  ULONG lengthWord = 0;
  ULONG count = 0;
};

// The byte string of `count` bytes at `offset` of a block, in the tunnel's packing.
std::vector<UCHAR> Unpack(const CommandBlock& block, ULONG offset, ULONG count);

class ChipBox {
 public:
  explicit ChipBox(drvtest::FakeUsbDevice& usb);
  std::array<UCHAR, 256>& Chip(UCHAR address);
  UCHAR Reg(UCHAR address, UCHAR reg) { return Chip(address)[reg]; }

  std::vector<CommandBlock> Commands();
  std::vector<I2cOp> I2c();
  // Register writes at `address` as (register, value) pairs, one per written byte.
  std::vector<std::pair<UCHAR, UCHAR>> Writes(UCHAR address);
  // CMD_SET_PARAMETER (id, value) pairs.
  std::vector<std::pair<ULONG, ULONG>> Parameters();
  void Clear();

  // A block for which this answers true fails on the command-out pipe.
  std::function<bool(const CommandBlock&)> failWrite;
  // Edits the reply to a read before it is delivered.
  std::function<void(const CommandBlock& request, CommandBlock& reply)> editReply;
  // Result words of non-I2C commands that expect a response.
  std::function<std::vector<ULONG>(const CommandBlock&)> results;

 private:
  drvtest::BulkAction Write(UCHAR* data, ULONG length);
  drvtest::BulkAction Read(UCHAR* data, ULONG length);

  std::mutex lock_;
  std::map<UCHAR, std::array<UCHAR, 256>> chips_;
  std::vector<CommandBlock> commands_;
  std::vector<I2cOp> i2c_;
  std::vector<CommandBlock> responses_;
};

// An adapter on the fake USB device with its mutexes and pipes, the ChipBox behind them, and
// a driver key in a private in-memory hive.
class ChipRig {
 public:
  ChipRig();
  ~ChipRig();
  AdapterContext* ctx() { return adapter.ctx; }
  HANDLE key() const { return key_; }

  void SetDword(const std::u16string& subKey, const std::u16string& name, ULONG value);
  void SetString(const std::u16string& subKey, const std::u16string& name,
                 const std::u16string& text);
  // A REG_SZ value with exactly these UTF-16 units, no terminator added.
  void SetRawString(const std::u16string& subKey, const std::u16string& name,
                    const std::u16string& units);
  bool HasKey(const std::u16string& subKey);
  std::optional<ULONG> Dword(const std::u16string& subKey, const std::u16string& name);

  plat::registry::Hive hive;
  drvtest::TestAdapter adapter;
  drvtest::FakeUsbDevice usb;
  std::unique_ptr<ChipBox> box;

 private:
  std::u16string Path(const std::u16string& subKey) const;
  HANDLE key_ = nullptr;
};

}  // namespace chiptest
