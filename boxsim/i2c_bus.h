// The I2C bus behind the box and the register-file model of its chips.
//
// A chip is a register file behind an 8-bit register pointer, as on the wire: in a write the
// first byte sets the pointer and the following bytes are stored from there, the pointer
// advancing after each (chips may name registers where it stays, such as a data port); a read
// returns bytes from the pointer on. A transaction that runs past the chip's last register is
// not acknowledged (the bytes before stay written). A chip held in reset acknowledges nothing.
// Addresses are 8-bit (write form); bit 0 is ignored.
//
// Observation: each chip keeps every register write it took, in order (writes()); the bus keeps
// every transaction, to present and absent addresses alike (log()).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

namespace boxsim {

struct RegisterWrite {
  std::uint8_t reg = 0;
  std::uint8_t value = 0;
  bool operator==(const RegisterWrite&) const = default;
};

struct I2cTransaction {
  std::uint8_t address = 0;
  bool read = false;
  std::vector<std::uint8_t> subAddress;
  std::vector<std::uint8_t> data;  // bytes written, or bytes read back
  bool acknowledged = false;       // false: no chip there, or the chip refused
};

class RegisterFile {
 public:
  RegisterFile(const char* name, std::uint8_t last);
  virtual ~RegisterFile() = default;

  // Registers back to their power-on values, pointer 0, out of reset. The write log stays.
  void PowerOn();
  bool Write(std::span<const std::uint8_t> bytes);
  bool Read(std::span<std::uint8_t> out);

  // Reset line: a held chip does not answer; releasing it powers it on.
  void Hold(bool held);
  bool held() const { return held_; }

  const char* name() const { return name_; }
  std::uint8_t last() const { return last_; }
  // What a read of `reg` returns now (0 past the last register).
  std::uint8_t reg(std::uint8_t r) const { return r <= last_ ? Load(r) : 0; }
  const std::vector<RegisterWrite>& writes() const { return writes_; }
  void ClearWrites() { writes_.clear(); }

 protected:
  // Hooks of a chip with behaviour beyond plain storage.
  virtual void Defaults(std::vector<std::uint8_t>& regs) const { (void)regs; }
  virtual void Store(std::uint8_t reg, std::uint8_t value) { regs_[reg] = value; }
  virtual std::uint8_t Load(std::uint8_t reg) const { return regs_[reg]; }
  virtual bool Advances(std::uint8_t reg) const {
    (void)reg;
    return true;
  }
  std::vector<std::uint8_t> regs_;

 private:
  const char* name_;
  std::uint8_t last_;
  std::uint8_t pointer_ = 0;
  bool held_ = false;
  std::vector<RegisterWrite> writes_;
};

class I2cBus {
 public:
  void Attach(std::uint8_t address, std::unique_ptr<RegisterFile> chip);
  RegisterFile* Find(std::uint8_t address) const;

  // One write of the sub-address bytes followed by the data; false when not acknowledged.
  bool Write(std::uint8_t address, std::span<const std::uint8_t> sub,
             std::span<const std::uint8_t> data);
  // Writes the sub-address bytes (when any), then reads out.size() bytes.
  bool Read(std::uint8_t address, std::span<const std::uint8_t> sub, std::span<std::uint8_t> out);

  void PowerOn();
  const std::vector<I2cTransaction>& log() const { return log_; }

 private:
  std::map<std::uint8_t, std::unique_ptr<RegisterFile>> chips_;
  std::vector<I2cTransaction> log_;
};

}  // namespace boxsim
