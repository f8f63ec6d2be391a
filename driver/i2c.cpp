#include "driver/i2c.h"

#include "driver/command_channel.h"

namespace {

constexpr ULONG kSubAddressWord = 2;  // Args[2..3]: sub-address bytes (offsets 40-47)
constexpr ULONG kCountWord = 4;       // Args[4]: byte count (offset 48)
constexpr ULONG kDataWord = 5;        // Args[5..]: data bytes (offset 52)

ULONG RoundUp4(ULONG n) { return (n + 3) & ~3u; }

// Byte strings travel in groups of four, each group reversed, so that the first byte of the
// string is the most significant byte of the first little-endian word.
void PackBytes(const UCHAR* bytes, ULONG count, ULONG* words) {
  auto* out = reinterpret_cast<UCHAR*>(words);
  for (ULONG i = 0; i < count; ++i) out[(i & ~3u) + 3 - (i & 3u)] = bytes[i];
}
void UnpackBytes(const ULONG* words, ULONG count, UCHAR* bytes) {
  const auto* in = reinterpret_cast<const UCHAR*>(words);
  for (ULONG i = 0; i < count; ++i) bytes[i] = in[(i & ~3u) + 3 - (i & 3u)];
}

// The block head shared by both commands: code, response flag, length word, device address and
// the sub-address.
void PrepareBlock(CommandBlock* block, ULONG code, ULONG response, ULONG lengthWord, UCHAR address,
                  ULONG subAddressLength, const UCHAR* subAddress) {
  RtlZeroMemory(block, sizeof(*block));
  block->Code = code;
  block->ResponseExpected = response;
  block->ArgCount = lengthWord;
  block->Args[0] = address;
  block->Args[1] = subAddressLength;
  PackBytes(subAddress, subAddressLength, &block->Args[kSubAddressWord]);
}

}  // namespace

NTSTATUS I2cWrite(AdapterContext* ctx, UCHAR address, ULONG subAddressLength,
                  const UCHAR* subAddress, LONG count, const UCHAR* data) {
  if (subAddressLength > kI2cMaxWriteSubAddress) return STATUS_INVALID_PARAMETER;
  if (subAddressLength != 0 && subAddress == nullptr) return STATUS_INVALID_PARAMETER;
  if (count > 0 && data == nullptr) return STATUS_INVALID_PARAMETER;
  UCHAR field[kI2cMaxWriteSubAddress] = {0, 0, 0, 0};
  for (ULONG i = 0; i < subAddressLength; ++i) field[i] = subAddress[i];

  ULONG remaining = count > 0 ? static_cast<ULONG>(count) : 0;
  while (remaining != 0) {
    const ULONG piece = remaining < kI2cPieceBytes ? remaining : kI2cPieceBytes;
    CommandBlock block;
    PrepareBlock(&block, CMD_I2C_WRITE, 0, RoundUp4(piece) + 5, address, subAddressLength, field);
    block.Args[kCountWord] = piece;
    PackBytes(data, piece, &block.Args[kDataWord]);
    NTSTATUS status = SendCommand(ctx, &block, sizeof(block), nullptr, nullptr);
    if (!NT_SUCCESS(status)) return status;
    data += piece;
    remaining -= piece;
    // The next piece continues after the last register written: the sub-address bytes, as a
    // little-endian number, advance by the piece.
    ULONG next = static_cast<ULONG>(field[0]) | static_cast<ULONG>(field[1]) << 8 |
                 static_cast<ULONG>(field[2]) << 16 | static_cast<ULONG>(field[3]) << 24;
    next += piece;
    for (ULONG i = 0; i < kI2cMaxWriteSubAddress; ++i) field[i] = static_cast<UCHAR>(next >> (8 * i));
  }
  return STATUS_SUCCESS;
}

NTSTATUS I2cRead(AdapterContext* ctx, UCHAR address, ULONG subAddressLength,
                 const UCHAR* subAddress, ULONG count, UCHAR* buffer) {
  if (subAddressLength > kI2cMaxReadSubAddress || count > kI2cPieceBytes) {
    return STATUS_INVALID_PARAMETER;
  }
  if ((subAddressLength != 0 && subAddress == nullptr) || (count != 0 && buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  CommandBlock block;
  PrepareBlock(&block, CMD_I2C_READ, 1, RoundUp4(subAddressLength) + 3, address,
               subAddressLength, subAddress);
  block.Args[kCountWord] = count;

  CommandBlock reply;
  NTSTATUS status = SendCommand(ctx, &block, sizeof(block), &reply, nullptr);
  if (!NT_SUCCESS(status)) return status;
  if (reply.Code != CMD_I2C_READ || reply.Args[0] != address) return STATUS_UNSUCCESSFUL;
  // A short reply would leave part of the caller's buffer as it was, passing for chip data.
  const LONG replied = static_cast<LONG>(reply.Args[kCountWord]);
  if (replied < 0 || static_cast<ULONG>(replied) < count) return STATUS_UNSUCCESSFUL;
  UnpackBytes(&reply.Args[kDataWord], count, buffer);
  return STATUS_SUCCESS;
}

NTSTATUS I2cWriteRegister(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR value) {
  return I2cWrite(ctx, address, 1, &reg, 1, &value);
}

NTSTATUS I2cWriteRegisters(AdapterContext* ctx, UCHAR address, UCHAR reg, ULONG count,
                           const UCHAR* data) {
  if (count > 0x7FFFFFFF) return STATUS_INVALID_PARAMETER;
  return I2cWrite(ctx, address, 1, &reg, static_cast<LONG>(count), data);
}

NTSTATUS I2cReadRegisters(AdapterContext* ctx, UCHAR address, UCHAR reg, ULONG count,
                          UCHAR* buffer) {
  return I2cRead(ctx, address, 1, &reg, count, buffer);
}

NTSTATUS I2cReadShadowed(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR* shadow) {
  UCHAR value = 0;
  NTSTATUS status = I2cReadRegisters(ctx, address, reg, 1, &value);
  if (NT_SUCCESS(status)) shadow[reg] = value;
  return status;
}

NTSTATUS I2cWriteShadowed(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR value,
                          UCHAR* shadow) {
  NTSTATUS status = I2cWriteRegister(ctx, address, reg, value);
  if (NT_SUCCESS(status)) shadow[reg] = value;
  return status;
}
