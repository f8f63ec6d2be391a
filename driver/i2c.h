// The box's I2C bus, reached through the command channel: CMD_I2C_WRITE and CMD_I2C_READ carry
// the device address, the register sub-address and the data bytes. Addresses are the 8-bit
// write form.
#pragma once
#include "driver/adapter.h"

constexpr ULONG kI2cPieceBytes = 76;           // data bytes one command block carries
constexpr ULONG kI2cMaxWriteSubAddress = 4;
constexpr ULONG kI2cMaxReadSubAddress = 8;

// Sends `count` bytes in pieces of at most 76, one command each, without responses; each piece
// continues at the sub-address after the previous one. A count of 0 or less sends nothing.
NTSTATUS I2cWrite(AdapterContext* ctx, UCHAR address, ULONG subAddressLength,
                  const UCHAR* subAddress, LONG count, const UCHAR* data);
// Reads `count` bytes (at most 76) in one transaction. A reply for another device, with
// another code or with fewer bytes than asked for fails, and the buffer is then unchanged.
NTSTATUS I2cRead(AdapterContext* ctx, UCHAR address, ULONG subAddressLength,
                 const UCHAR* subAddress, ULONG count, UCHAR* buffer);

// One-byte sub-address helpers.
NTSTATUS I2cWriteRegister(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR value);
NTSTATUS I2cWriteRegisters(AdapterContext* ctx, UCHAR address, UCHAR reg, ULONG count,
                           const UCHAR* data);
NTSTATUS I2cReadRegisters(AdapterContext* ctx, UCHAR address, UCHAR reg, ULONG count,
                          UCHAR* buffer);

// One register through a chip's register copy: `shadow[reg]` takes the value only when the
// transfer succeeded, so that a failed write is retried by the next identical request instead
// of being taken for done.
NTSTATUS I2cReadShadowed(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR* shadow);
NTSTATUS I2cWriteShadowed(AdapterContext* ctx, UCHAR address, UCHAR reg, UCHAR value,
                          UCHAR* shadow);
