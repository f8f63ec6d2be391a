/*
 * Carries command blocks to the box and its responses back, one exchange at a time. SendCommand
 * chains the two halves: SendCommandBlock takes CommandMutex, seals and swaps a copy of the block
 * and writes it, then ReceiveResponseBlock reads the answer and releases the mutex. Between the
 * halves ResponseOwner names the thread that still holds the mutex, so a sender that expects a
 * response must go on to receive it on the same thread, or the channel stays locked.
 */
#include "driver/command_channel.h"

#include "driver/usb_transport.h"

namespace {

// Negative means relative to now for the kernel wait; a positive value would be an absolute time.
constexpr LONGLONG kCommandMutexWait = -50LL * 10000000;  // 50 s in 100-ns units

// Applies `convert` to each `unit`-byte unit of source, into destination (or in place).
template <ULONG unit, class Convert>
ULONG SwapUnits(PVOID source, PVOID destination, ULONG count, Convert convert) {
  // Only whole units are converted: 7 bytes in units of 4 convert 4 and return 4, and the 3 left
  // over are not copied to the destination.
  if (source == nullptr || count < unit) return 0;
  const ULONG rounded = count - count % unit;
  auto* from = static_cast<UCHAR*>(source);
  auto* to = destination != nullptr ? static_cast<UCHAR*>(destination) : from;
  for (ULONG at = 0; at < rounded; at += unit) {
    // Each unit passes through a local copy, which is what lets source and destination be the same
    // buffer.
    UCHAR bytes[unit];
    for (ULONG i = 0; i < unit; ++i) bytes[i] = from[at + i];
    convert(bytes);
    for (ULONG i = 0; i < unit; ++i) to[at + i] = bytes[i];
  }
  return rounded;
}

void Exchange(UCHAR& a, UCHAR& b) {
  UCHAR t = a;
  a = b;
  b = t;
}

void ReleaseCommandMutex(AdapterContext* ctx) { KeReleaseMutex(&ctx->CommandMutex, FALSE); }

}  // namespace

ULONG SwapBytes16(PVOID source, PVOID destination, ULONG count) {
  return SwapUnits<2>(source, destination, count, [](UCHAR* b) { Exchange(b[0], b[1]); });
}

ULONG SwapBytes32(PVOID source, PVOID destination, ULONG count) {
  return SwapUnits<4>(source, destination, count, [](UCHAR* b) {
    Exchange(b[0], b[3]);
    Exchange(b[1], b[2]);
  });
}

// Swaps the two 16-bit halves and keeps the byte order inside them: 11 22 33 44 becomes 33 44 11
// 22, where SwapBytes32 gives 44 33 22 11.
ULONG SwapHalves32(PVOID source, PVOID destination, ULONG count) {
  return SwapUnits<4>(source, destination, count, [](UCHAR* b) {
    Exchange(b[0], b[2]);
    Exchange(b[1], b[3]);
  });
}

// Mode 0 succeeds with a null routine, which the senders take as no swap. On false, the caller's
// routine is left untouched.
bool SwapRoutineFor(ULONG swapCtrlData, SwapRoutineFn* routine) {
  static constexpr SwapRoutineFn kRoutines[] = {nullptr, SwapBytes16, SwapBytes32, SwapHalves32};
  if (swapCtrlData >= sizeof(kRoutines) / sizeof(kRoutines[0])) return false;
  *routine = kRoutines[swapCtrlData];
  return true;
}

ULONG CommandChecksum(const CommandBlock* block) {
  const auto* bytes = reinterpret_cast<const UCHAR*>(block);
  ULONG sum = 0;
  // Starts at ArgCount, so Magic, Code and the other words before it, Checksum included, do not
  // count towards the sum.
  for (ULONG at = offsetof(CommandBlock, ArgCount); at < kCommandBlockSize; at += 2) {
    sum += static_cast<ULONG>(bytes[at]) | static_cast<ULONG>(bytes[at + 1]) << 8;
  }
  return sum;
}

NTSTATUS SendCommandBlock(AdapterContext* ctx, const CommandBlock* block, ULONG length) {
  if (block == nullptr) return STATUS_UNSUCCESSFUL;
  if (length != kCommandBlockSize) return STATUS_INVALID_PARAMETER;
  LARGE_INTEGER wait;
  wait.QuadPart = kCommandMutexWait;
  if (KeWaitForSingleObject(&ctx->CommandMutex, Executive, KernelMode, FALSE, &wait) !=
      STATUS_SUCCESS) {
    return STATUS_UNSUCCESSFUL;
  }
  // The caller's block stays as it was, so that it can be sent again.
  CommandBlock wire = *block;
  wire.Magic = kCommandMagic;
  wire.Checksum = 0;
  // Must come before the swap, since the sum is taken over the block in host order and is then
  // swapped along with the rest.
  wire.Checksum = CommandChecksum(&wire);
  if (ctx->SwapRoutine != nullptr) ctx->SwapRoutine(&wire, nullptr, kCommandBlockSize);

  ULONG written = 0;
  NTSTATUS status =
      BulkTransfer(ctx, ctx->PipeSlot[PipeCommandOut], &wire, kCommandBlockSize, &written);
  if (NT_SUCCESS(status) && written != kCommandBlockSize) status = STATUS_UNSUCCESSFUL;

  // A failed or short write leaves no response to wait for, so the mutex is given back here even
  // when one was expected.
  if (!NT_SUCCESS(status) || block->ResponseExpected == 0) {
    ReleaseCommandMutex(ctx);
  } else {
    InterlockedExchangePointer(&ctx->ResponseOwner, KeGetCurrentThread());
  }
  return status;
}

NTSTATUS ReceiveResponseBlock(AdapterContext* ctx, CommandBlock* response, ULONG length,
                              ULONG* transferred) {
  if (transferred != nullptr) *transferred = 0;
  // Only the thread whose command is waiting for its response holds the mutex for it.
  PVOID self = KeGetCurrentThread();
  // Tests and clears the ownership in one step, so a second receive, or one from another thread,
  // is turned away before it could release a mutex it does not hold.
  if (InterlockedCompareExchangePointer(&ctx->ResponseOwner, nullptr, self) != self) {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  // Bad arguments skip the read but still reach the release below, because ownership has already
  // been given up.
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  ULONG received = 0;
  if (response != nullptr && length == kCommandBlockSize) {
    // Nothing of an earlier block may pass for this response.
    RtlZeroMemory(response, kCommandBlockSize);
    status =
        BulkTransfer(ctx, ctx->PipeSlot[PipeMessageIn], response, kCommandBlockSize, &received);
    if (ctx->SwapRoutine != nullptr) ctx->SwapRoutine(response, nullptr, kCommandBlockSize);
    if (NT_SUCCESS(status) && received < kCommandBlockSize) status = STATUS_UNSUCCESSFUL;
  }
  if (transferred != nullptr) *transferred = received;
  ReleaseCommandMutex(ctx);
  return status;
}

NTSTATUS SendCommand(AdapterContext* ctx, const CommandBlock* block, ULONG length,
                     CommandBlock* response, ULONG* transferred) {
  NTSTATUS status = SendCommandBlock(ctx, block, length);
  if (!NT_SUCCESS(status)) return status;
  if (block->ResponseExpected == 0) return STATUS_SUCCESS;
  CommandBlock ownResponse;
  ULONG ownTransferred = 0;
  CommandBlock* answer = response != nullptr ? response : &ownResponse;
  status = ReceiveResponseBlock(ctx, answer, kCommandBlockSize,
                                transferred != nullptr ? transferred : &ownTransferred);
  // The transfer can succeed while the command failed: a Code of 0x10000007 has a top bit set and
  // fails, yet the response stays filled in for the caller to inspect.
  if (NT_SUCCESS(status) && (answer->Code & kResponseFailureBits) != 0) {
    return STATUS_UNSUCCESSFUL;
  }
  return status;
}
