/*
 * Plays the device end of the driver's bulk pipes. A block sent to endpoint 0x02 is logged and, if
 * it is an I2C command, applied to a register file per chip address; when the block expects a
 * response, a reply is queued that the next read on endpoint 0x88 collects. Logs, registers and
 * queued replies share one mutex, because the pipe handlers and the test may run on different
 * threads. The hooks are plain members without that protection, so set them while no transfer is
 * running. ChipRig puts this behind a configured adapter and adds a registry hive for the driver's
 * settings.
 */
#include "tests/chips/chip_box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/usb_transport.h"

namespace chiptest {

using drvtest::BulkAction;

namespace {
// Byte positions in the block. Offset 32 is Args[0] and each argument takes four bytes, so 36 is
// Args[1], 40 is Args[2], 48 is Args[4] and 52 is Args[5].
constexpr ULONG kAddressOffset = 32;
constexpr ULONG kSubLengthOffset = 36;
constexpr ULONG kSubOffset = 40;
constexpr ULONG kCountOffset = 48;
constexpr ULONG kDataOffset = 52;
constexpr UCHAR kMicrocodePort = 0x7E;

// The copy avoids an unaligned or wrongly typed access. The caller must keep offset + 4 within the
// block.
ULONG WordAt(const CommandBlock& b, ULONG offset) {
  ULONG v;
  std::memcpy(&v, reinterpret_cast<const UCHAR*>(&b) + offset, 4);
  return v;
}
}  // namespace

// The result is shorter than `count` if the block ends first. The word 0x01020304 unpacks to 1, 2,
// 3, 4.
std::vector<UCHAR> Unpack(const CommandBlock& block, ULONG offset, ULONG count) {
  std::vector<UCHAR> out;
  for (ULONG i = 0; i < count && offset + i < sizeof(block); ++i) {
    // Bytes of a group of four stand in reverse order: the first is the word's top byte.
    const ULONG word = WordAt(block, offset + (i / 4) * 4);
    out.push_back(static_cast<UCHAR>(word >> (8 * (3 - i % 4))));
  }
  return out;
}

// The handlers capture `this`, so the box has to stay alive for as long as the device can still
// call them.
ChipBox::ChipBox(drvtest::FakeUsbDevice& usb) {
  usb.OnBulk(0x02, [this](UCHAR* data, ULONG length) { return Write(data, length); });
  usb.OnBulk(0x88, [this](UCHAR* data, ULONG length) { return Read(data, length); });
}

// A chip seen for the first time starts with all registers 0. The reference stays valid when more
// chips are added, because map nodes do not move, but access through it happens outside the lock.
std::array<UCHAR, 256>& ChipBox::Chip(UCHAR address) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = chips_.find(address);
  if (it == chips_.end()) it = chips_.emplace(address, std::array<UCHAR, 256>{}).first;
  return it->second;
}

std::vector<CommandBlock> ChipBox::Commands() {
  std::lock_guard<std::mutex> g(lock_);
  return commands_;
}

std::vector<I2cOp> ChipBox::I2c() {
  std::lock_guard<std::mutex> g(lock_);
  return i2c_;
}

std::vector<std::pair<UCHAR, UCHAR>> ChipBox::Writes(UCHAR address) {
  std::vector<std::pair<UCHAR, UCHAR>> out;
  // I2c() takes the lock itself and returns a copy. The mutex is not recursive, so this method
  // must not hold it already.
  for (const I2cOp& op : I2c()) {
    if (op.read || op.address != address || op.sub.empty()) continue;
    for (std::size_t i = 0; i < op.data.size(); ++i) {
      // Writes at the microcode port are all reported under that one register. Elsewhere the
      // register number counts up with the byte and wraps after 0xFF.
      const UCHAR reg = op.sub[0] == kMicrocodePort ? kMicrocodePort : static_cast<UCHAR>(op.sub[0] + i);
      out.emplace_back(reg, op.data[i]);
    }
  }
  return out;
}

std::vector<std::pair<ULONG, ULONG>> ChipBox::Parameters() {
  std::vector<std::pair<ULONG, ULONG>> out;
  for (const CommandBlock& b : Commands())
    if (b.Code == CMD_SET_PARAMETER) out.emplace_back(b.Args[0], b.Args[1]);
  return out;
}

// Registers, queued replies and hooks are kept, so a test can clear the logs between steps without
// losing chip state.
void ChipBox::Clear() {
  std::lock_guard<std::mutex> g(lock_);
  commands_.clear();
  i2c_.clear();
}

BulkAction ChipBox::Write(UCHAR* data, ULONG length) {
  CommandBlock block{};
  // A short transfer leaves the rest of the block zero, and bytes beyond the block size are
  // ignored.
  std::memcpy(&block, data, std::min<ULONG>(length, sizeof(block)));
  BulkAction action;
  action.bytes = length;
  // This hook runs before the lock is taken, so it may call the box's own methods. A refused block
  // is still logged as a command, but it changes no register, adds no I2C operation and queues no
  // reply.
  if (failWrite && failWrite(block)) {
    action.status = USBD_STATUS_STALL_PID;
    action.bytes = 0;
    action.irpStatus = STATUS_UNSUCCESSFUL;
    std::lock_guard<std::mutex> g(lock_);
    commands_.push_back(block);
    return action;
  }
  std::lock_guard<std::mutex> g(lock_);
  commands_.push_back(block);
  CommandBlock reply{};
  reply.Magic = kCommandMagic;
  reply.Code = block.Code;
  if (block.Code == CMD_I2C_WRITE || block.Code == CMD_I2C_READ) {
    I2cOp op;
    op.read = block.Code == CMD_I2C_READ;
    op.address = static_cast<UCHAR>(WordAt(block, kAddressOffset));
    // The sub-address field is 8 bytes long, from offset 40 up to the count at 48. A larger length
    // must not pull in the count word.
    op.sub = Unpack(block, kSubOffset, std::min<ULONG>(WordAt(block, kSubLengthOffset), 8));
    op.lengthWord = block.ArgCount;
    op.count = WordAt(block, kCountOffset);
    auto& chip = chips_[op.address];
    UCHAR reg = op.sub.empty() ? 0 : op.sub[0];
    if (!op.read) {
      op.data = Unpack(block, kDataOffset, std::min<ULONG>(op.count, 76));
      for (UCHAR byte : op.data) {
        chip[reg] = byte;
        // A run that starts at the microcode port keeps writing to that one register. The UCHAR
        // counter wraps from 0xFF to 0.
        if (reg != kMicrocodePort) ++reg;
      }
    } else {
      // The reply echoes the address and the count. The driver's read checks both, so a reply
      // without them would be rejected.
      reply.Args[0] = op.address;
      reply.Args[4] = op.count;
      std::vector<UCHAR> bytes;
      for (ULONG i = 0; i < op.count && i < 76; ++i) bytes.push_back(chip[static_cast<UCHAR>(reg + i)]);
      auto* out = reinterpret_cast<UCHAR*>(&reply.Args[5]);
      // The inverse of Unpack: byte 0 goes to position 3 of the first word, and byte 5 to position
      // 4 + 3 - 1 = 6.
      for (std::size_t i = 0; i < bytes.size(); ++i) out[(i / 4) * 4 + 3 - i % 4] = bytes[i];
    }
    i2c_.push_back(op);
  } else if (results) {
    // Called with the lock held, as is editReply below, so neither hook may call a method of the
    // box that locks. Words beyond kCommandArgs are dropped.
    auto words = results(block);
    for (std::size_t i = 0; i < words.size() && i < kCommandArgs; ++i) reply.Args[i] = words[i];
  }
  if (block.ResponseExpected != 0) {
    if (editReply) editReply(block, reply);
    responses_.push_back(reply);
  }
  return action;
}

BulkAction ChipBox::Read(UCHAR* data, ULONG length) {
  BulkAction a;
  std::lock_guard<std::mutex> g(lock_);
  // With no reply queued the read stays pending instead of failing. Replies leave in the order
  // they were queued, one per read.
  if (responses_.empty()) {
    a.kind = BulkAction::Pend;
    return a;
  }
  const CommandBlock reply = responses_.front();
  responses_.erase(responses_.begin());
  a.bytes = std::min<ULONG>(length, sizeof(reply));
  std::memcpy(data, &reply, a.bytes);
  return a;
}

namespace {
constexpr char16_t kKeyRoot[] = u"Machine\\System\\Fenmora\\Driver";
}

// The hive must be current before the key is opened through the kernel call. ADD_FAILURE records a
// problem but does not leave the constructor, so `box` is created in either case and its logs
// start empty.
ChipRig::ChipRig() {
  plat::registry::SetCurrent(&hive);
  hive.CreateKey(kKeyRoot);
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Registry\\Machine\\System\\Fenmora\\Driver");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  if (!NT_SUCCESS(ZwOpenKey(&key_, KEY_ALL_ACCESS, &attributes))) {
    ADD_FAILURE() << "the test's driver key did not open";
  }
  drvtest::AttachUsb(adapter.ctx, usb);
  if (!NT_SUCCESS(ConfigureUsbDevice(adapter.ctx)) || !NT_SUCCESS(MapPipes(adapter.ctx))) {
    ADD_FAILURE() << "the fake USB device did not configure";
  }
  box = std::make_unique<ChipBox>(usb);
}

// The key is closed while its hive is still the current one. The global pointer is then reset,
// because the hive is a member and is destroyed right after this body.
ChipRig::~ChipRig() {
  FreeUsbDescriptors(adapter.ctx);
  FreeUrbPool(adapter.ctx);
  if (key_ != nullptr) ZwClose(key_);
  plat::registry::SetCurrent(nullptr);
}

std::u16string ChipRig::Path(const std::u16string& subKey) const {
  std::u16string path = kKeyRoot;
  // An empty sub-key name stands for the driver key itself.
  if (!subKey.empty()) path += u"\\" + subKey;
  return path;
}

void ChipRig::SetDword(const std::u16string& subKey, const std::u16string& name, ULONG value) {
  hive.CreateKey(Path(subKey));
  hive.SetValue(Path(subKey), name, plat::registry::REG_DWORD, &value, sizeof(value));
}

void ChipRig::SetString(const std::u16string& subKey, const std::u16string& name,
                        const std::u16string& text) {
  // The terminator becomes part of the stored data, so a text of n units is stored as n + 1.
  SetRawString(subKey, name, text + u'\0');
}

void ChipRig::SetRawString(const std::u16string& subKey, const std::u16string& name,
                           const std::u16string& units) {
  hive.CreateKey(Path(subKey));
  hive.SetValue(Path(subKey), name, plat::registry::REG_SZ, units.data(),
                units.size() * sizeof(char16_t));
}

bool ChipRig::HasKey(const std::u16string& subKey) { return hive.KeyExists(Path(subKey)); }

std::optional<ULONG> ChipRig::Dword(const std::u16string& subKey, const std::u16string& name) {
  auto v = hive.QueryValue(Path(subKey), name);
  // A missing value, another type and a wrong size all give nullopt, so comparing with a number
  // fails cleanly in each case.
  if (!v || v->type != plat::registry::REG_DWORD || v->data.size() != 4) return std::nullopt;
  ULONG out;
  std::memcpy(&out, v->data.data(), 4);
  return out;
}

}  // namespace chiptest
