// The box's command channel: 128-byte command blocks on the command-out pipe, 128-byte
// responses on the message-in pipe, one transaction at a time under the command mutex.
#pragma once
#include <cstddef>

#include "driver/adapter.h"

constexpr ULONG kCommandMagic = 0x444D4E43;  // C, N, M, D in memory order
constexpr ULONG kCommandBlockSize = 128;
constexpr ULONG kCommandArgs = 24;
// Bits of a response's Code word that report a failed command.
constexpr ULONG kResponseFailureBits = 0xF0000000;

struct CommandBlock {
  ULONG Magic;
  ULONG Code;
  ULONG AvcField1;
  ULONG AvcField2;
  ULONG ResponseExpected;
  ULONG AvcOpcode;
  ULONG Checksum;
  ULONG ArgCount;
  ULONG Args[kCommandArgs];
};
static_assert(sizeof(CommandBlock) == kCommandBlockSize);
static_assert(offsetof(CommandBlock, ResponseExpected) == 16);
static_assert(offsetof(CommandBlock, Checksum) == 24);
static_assert(offsetof(CommandBlock, ArgCount) == 28);
static_assert(offsetof(CommandBlock, Args) == 32);

enum DeviceCommand : ULONG {
  CMD_SET_MODE = 0x01,
  CMD_I2C_WRITE = 0x02,
  CMD_I2C_READ = 0x03,
  CMD_ENCODER_CONFIG = 0x04,
  CMD_PLAYBACK_FORMAT = 0x05,
  CMD_CAPTURE_START = 0x06,
  CMD_CAPTURE_STOP = 0x07,
  CMD_PLAY = 0x08,
  CMD_END_OF_DATA = 0x09,
  CMD_PAUSE = 0x0A,
  CMD_RESUME = 0x0B,
  CMD_TRANSFER_SIZE = 0x0C,
  CMD_STREAM_COUNTERS = 0x0D,
  CMD_PLAY_POSITION = 0x0E,
  CMD_DEVICE_CLOCK = 0x0F,
  CMD_FIRMWARE_STATE = 0x11,
  CMD_STREAM_END = 0x12,
  CMD_DEVICE_INFO = 0x13,
  CMD_DEVICE_VALUE = 0x14,
  CMD_1394_QUERY = 0x15,
  CMD_AVC_COMMAND = 0x16,
  CMD_ENCODER_STATUS = 0x17,
  CMD_ENCODER_STOP = 0x18,
  CMD_TRANSFER_ANNOUNCE = 0x1B,
  CMD_DEVICE_SPACE = 0x1C,
  CMD_STANDARD_OPTION = 0x1E,
  CMD_FW_DOWNLOAD_BEGIN = 0x32,
  CMD_FW_DOWNLOAD_END = 0x33,
  CMD_ENDPOINT_MAP = 0x34,
  CMD_FW_FORCE_RELOAD = 0x35,
  CMD_SET_PARAMETER = 0x36,
};

// Byte-order conversions of the SwapCtrlData modes 1-3 (and of stream data and payloads).
ULONG SwapBytes16(PVOID source, PVOID destination, ULONG count);
ULONG SwapBytes32(PVOID source, PVOID destination, ULONG count);
ULONG SwapHalves32(PVOID source, PVOID destination, ULONG count);
// The routine of a SwapCtrlData value; false for a value above 3.
bool SwapRoutineFor(ULONG swapCtrlData, SwapRoutineFn* routine);

// Sum of the fifty 16-bit little-endian words at offsets 28 to 127.
ULONG CommandChecksum(const CommandBlock* block);

// Sends one block of exactly 128 bytes; keeps the command mutex when a response is expected
// and the write succeeded.
NTSTATUS SendCommandBlock(AdapterContext* ctx, const CommandBlock* block, ULONG length);
// Reads the response of the block this thread sent last and releases the command mutex.
NTSTATUS ReceiveResponseBlock(AdapterContext* ctx, CommandBlock* response, ULONG length,
                              ULONG* transferred);
// One transaction. NULL response or transferred: buffers of its own.
NTSTATUS SendCommand(AdapterContext* ctx, const CommandBlock* block, ULONG length,
                     CommandBlock* response, ULONG* transferred);
