/*
 * Serves the property requests of a tape camera on the 1394 bus by turning them into command
 * blocks and unpacking the answers into the caller's buffer. Get and Set handlers first check the
 * buffer, then send either a numbered 1394 query or an AV/C frame, both of which end in
 * SendCommand. Raw AV/C commands work in two steps: a Set leaves its answer in StoredAvcResponse
 * and a later Get takes it out. A raw track search answered INTERIM stays pending while the notify
 * thread polls the camera until the tape rests. The stored response and the pending request are
 * shared between handlers, notify thread and cancellation, and AvcLock guards both.
 */
#include "driver/dv_camcorder.h"

#include <cstring>

#include "driver/device_commands.h"

namespace {

constexpr KPRIORITY kNotifyPriority = 16;
// Pause before each poll of a running search, in microseconds: 3 ms.
constexpr ULONG kSettlePollUs = 3000;
// From the fourth equal search-mode answer in a row on (the reference and three more), each
// poll also checks the transport.
constexpr ULONG kEqualAnswersBeforeTransportCheck = 3;
// The raw payload starts right behind this header. With the 24-byte KSPROPERTY and the 4-byte size
// it comes to 28 bytes.
constexpr ULONG kRawHeaderBytes = sizeof(KSPROPERTY) + sizeof(ULONG);  // PayloadSize
constexpr ULONG kRawMinPayload = 3;  // command type, subunit, opcode
constexpr UCHAR kAvcUnitAddress = 0xFF;
constexpr ULONG k1394IdentityText = 31;
// The private raw command: four i16 (subunit, type, opcode, count), then the operands.
constexpr ULONG kPrivateRawOperands = sizeof(KSPROPERTY) + 8;
// The private raw answer: a u16 length, then the frame.
constexpr ULONG kPrivateAnswerFrame = sizeof(KSPROPERTY) + sizeof(USHORT);
constexpr ULONG kPrivateAnswerMinSize = 56;

// Read anew on each loop round, so that a thread notices the stop of the device between two polls.
bool Running(AdapterContext* ctx) { return ReadFlag(&ctx->ThreadsRun) != 0; }

// The load and store helpers go through memcpy because the caller's buffer need not be aligned for
// the type, and a cast pointer would also break the aliasing rules.
ULONG Load32(const UCHAR* p) {
  ULONG v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}
void Store32(UCHAR* p, ULONG v) { std::memcpy(p, &v, sizeof(v)); }
void Store16(UCHAR* p, USHORT v) { std::memcpy(p, &v, sizeof(v)); }
SHORT LoadI16(const UCHAR* p) {
  SHORT v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

// The bytes of a command block's argument area.
UCHAR* ArgBytes(CommandBlock* b) { return reinterpret_cast<UCHAR*>(b->Args); }
const UCHAR* ArgBytes(const CommandBlock* b) { return reinterpret_cast<const UCHAR*>(b->Args); }

// Rounds up to whole 32-bit words, the unit of the byte swap: 5 gives 8, 8 stays 8 and 0 stays 0.
ULONG RoundUp4(ULONG n) { return (n + 3) & ~3u; }

// Byte n of a response frame, 0 beyond its length.
UCHAR FrameByte(const CommandBlock& r, ULONG n) {
  // Both limits count: ArgCount ends the frame the camera sent, kAvcMaxFrame ends what a frame may
  // occupy. Reading 0 beyond the end lets callers test a byte without a length check where 0
  // matches none of their cases.
  return n < r.ArgCount && n < kAvcMaxFrame ? ArgBytes(&r)[n] : 0;
}

// A status answer the camera gave as such (IMPLEMENTED/STABLE) with at least `length` bytes.
bool StableFrame(const CommandBlock& r, ULONG length) {
  // In a response frame byte 0 is the response code, byte 2 the opcode and byte 3 the first
  // operand. A caller that reads up to byte n therefore asks for a length of n + 1.
  return r.ArgCount >= length && FrameByte(r, 0) == AVC_RESPONSE_STABLE;
}

// ---------------------------------------------------------------------------------------------
// The stored response and the pending request, under AvcLock

struct AvcGuard {
  // Holding the spin lock raises the IRQL to DISPATCH_LEVEL, so the scope of a guard must stay
  // short and must not wait. The code here sends its commands before it takes the guard or after
  // it has dropped it.
  explicit AvcGuard(AdapterContext* c) : ctx(c) { KeAcquireSpinLock(&ctx->AvcLock, &irql); }
  ~AvcGuard() { KeReleaseSpinLock(&ctx->AvcLock, irql); }
  AdapterContext* ctx;
  KIRQL irql;
};

void StoreResponse(AdapterContext* ctx, const CommandBlock* response) {
  AvcGuard g(ctx);
  // The whole block is copied, so ArgCount travels with the frame. That count is also the mark
  // that says whether a response is stored.
  std::memcpy(ctx->StoredAvcResponse, response, sizeof(CommandBlock));
}

// The stored response's length, 0 when none is stored.
void ForgetResponse(AdapterContext* ctx) {
  AvcGuard g(ctx);
  CommandBlock* stored = reinterpret_cast<CommandBlock*>(ctx->StoredAvcResponse);
  // Zeroing the count is enough to empty the store. The old frame bytes remain but are not handed
  // out, because TakeStoredResponse stops at length 0.
  stored->ArgCount = 0;
}

// Gives a snapshot that may be out of date as soon as the lock is dropped. It serves to decide
// what to do next; whoever ends the request must go through FinishPending, which compares again
// under the lock.
PHW_STREAM_REQUEST_BLOCK PendingRequest(AdapterContext* ctx) {
  AvcGuard g(ctx);
  return ctx->PendingAvcRequest;
}

// Ends the pending request `srb` with `status`, storing `last` as the final response first.
// The request is released before it is completed, so that the next raw command is taken at
// once. False, with nothing done, when `srb` is no longer the pending one.
bool FinishPending(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb, const CommandBlock* last,
                   NTSTATUS status) {
  {
    AvcGuard g(ctx);
    // The notify thread and a cancellation can both try to end the same request. Comparing and
    // clearing within one hold of the lock lets one of them win, so the request is not completed
    // twice.
    if (ctx->PendingAvcRequest != srb) return false;
    ctx->PendingAvcRequest = nullptr;
    // A null `last` leaves the stored response as it is, which is what the cancelling callers use.
    if (last != nullptr) std::memcpy(ctx->StoredAvcResponse, last, sizeof(CommandBlock));
  }
  srb->Status = status;
  // Called after the guard's scope has ended, so the lock is not held during the notification. The
  // request must not be touched after this call.
  StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Frames

void AvcBlock(CommandBlock* b, ULONG subunit, ULONG ctype, UCHAR opcode, const UCHAR* operands,
              ULONG count) {
  // Clearing the block first also zeroes the bytes behind the operands. SendAvcCommand swaps whole
  // words, so up to three of these bytes go along with the last operand. The count is not checked
  // here: callers must keep it within kAvcMaxFrame, as the copy comes before the check in
  // SendAvcCommand.
  RtlZeroMemory(b, sizeof(*b));
  b->Code = CMD_AVC_COMMAND;
  b->ResponseExpected = 1;
  b->AvcField1 = subunit;
  b->AvcField2 = ctype;
  b->AvcOpcode = opcode;
  b->ArgCount = count;
  if (count != 0) std::memcpy(ArgBytes(b), operands, count);
}

NTSTATUS Frame(AdapterContext* ctx, ULONG subunit, ULONG ctype, UCHAR opcode,
               const UCHAR* operands, ULONG count, CommandBlock* response) {
  CommandBlock block;
  AvcBlock(&block, subunit, ctype, opcode, operands, count);
  return SendAvcCommand(ctx, &block, response);
}

NTSTATUS TapeStatus(AdapterContext* ctx, UCHAR opcode, const UCHAR* operands, ULONG count,
                    CommandBlock* response) {
  return Frame(ctx, kAvcSubunitTape, AVC_CTYPE_STATUS, opcode, operands, count, response);
}

// A control frame of the driver's own: a camera that refuses it (REJECTED, NOT IMPLEMENTED)
// fails the request. ACCEPTED and INTERIM (a search under way) succeed.
NTSTATUS TapeControl(AdapterContext* ctx, UCHAR opcode, const UCHAR* operands, ULONG count) {
  CommandBlock response;
  NTSTATUS status =
      Frame(ctx, kAvcSubunitTape, AVC_CTYPE_CONTROL, opcode, operands, count, &response);
  // Two kinds of failure are kept apart: a command that did not get through returns its own
  // status, while a camera that answered with a refusal gives STATUS_UNSUCCESSFUL.
  if (!NT_SUCCESS(status)) return status;
  const UCHAR code = FrameByte(response, 0);
  return code == AVC_RESPONSE_ACCEPTED || code == AVC_RESPONSE_INTERIM ? STATUS_SUCCESS
                                                                       : STATUS_UNSUCCESSFUL;
}

NTSTATUS TransportStateFrame(AdapterContext* ctx, CommandBlock* response) {
  static constexpr UCHAR kOperands[] = {0x7F};
  return TapeStatus(ctx, AVC_OP_TRANSPORT_STATE, kOperands, sizeof(kOperands), response);
}

NTSTATUS SearchModeFrame(AdapterContext* ctx, CommandBlock* response) {
  static constexpr UCHAR kOperands[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  return TapeStatus(ctx, AVC_OP_SEARCH_MODE, kOperands, sizeof(kOperands), response);
}

NTSTATUS PlayFrame(AdapterContext* ctx, UCHAR operand) {
  return TapeControl(ctx, AVC_OP_PLAY, &operand, 1);
}

// The transport has come to rest: paused in play, stopped in wind, or loading the medium.
bool TransportSettled(const CommandBlock& r) {
  // Byte 2 names the transport mode and byte 3 its state, the same pair that DecodeTransportState
  // reads. Wind with 0x60 counts as settled, while wind with 0x75 is still fast forward and keeps
  // the polling going.
  const UCHAR mode = FrameByte(r, 2);
  const UCHAR operand = FrameByte(r, 3);
  return (mode == AVC_OP_PLAY && (operand == 0x7D || operand == 0x6D)) ||
         (mode == AVC_OP_WIND && operand == 0x60) || mode == AVC_OP_LOAD_MEDIUM;
}

// ---------------------------------------------------------------------------------------------
// Property buffers

struct DataView {
  AdapterContext* ctx;
  UCHAR* data;
  ULONG size;
  ULONG id;
  bool ok;  // a property header and a data buffer
};

DataView ViewOf(PHW_STREAM_REQUEST_BLOCK srb) {
  // Starts as not ok with size 0, so each early return leaves a view whose data must not be used.
  // The id is filled in as soon as the descriptor is valid, even without a data buffer, because
  // Get1394Property looks at the id before it looks at `ok`.
  DataView v{static_cast<AdapterContext*>(srb->HwDeviceExtension), nullptr, 0, 0, false};
  PSTREAM_PROPERTY_DESCRIPTOR d = srb->CommandData.PropertyInfo;
  if (d == nullptr || d->Property == nullptr || d->PropertyInputSize < sizeof(KSPROPERTY)) return v;
  v.id = d->Property->Id;
  v.data = static_cast<UCHAR*>(d->PropertyInfo);
  v.size = v.data != nullptr ? d->PropertyOutputSize : 0;
  v.ok = v.data != nullptr;
  return v;
}

// A Get's data buffer that holds `record` bytes; else the status says why not.
bool GetView(PHW_STREAM_REQUEST_BLOCK srb, ULONG record, DataView* v) {
  *v = ViewOf(srb);
  // After success the caller may write the whole record without further checks. On failure the
  // status is already set and the caller just returns.
  if (v->ok && v->size >= record) return true;
  srb->Status = STATUS_INVALID_PARAMETER;
  return false;
}

// A raw AV/C command of the transport set: [type, subunit address, opcode, operands...].
NTSTATUS SendRawPayload(AdapterContext* ctx, const UCHAR* payload, ULONG size,
                        CommandBlock* response) {
  // The limits count the three leading bytes: 3 is a frame without operands, and kAvcMaxFrame + 3
  // is the largest operand count that AvcBlock can copy. Sizes outside them are refused before
  // anything is sent.
  if (size > kAvcMaxFrame + kRawMinPayload || size < kRawMinPayload) return STATUS_UNSUCCESSFUL;
  CommandBlock block;
  // Address 0xFF selects the unit itself; any other address byte goes to the tape subunit. For a
  // payload of 4 bytes the first three become type, subunit and opcode, and one operand remains.
  AvcBlock(&block, payload[1] == kAvcUnitAddress ? kAvcSubunitUnit : kAvcSubunitTape, payload[0],
           payload[2], payload + kRawMinPayload, size - kRawMinPayload);
  return SendAvcCommand(ctx, &block, response);
}

// The raw set of the transport set; may leave the request pending for the notify thread.
void SetRawAvc(PHW_STREAM_REQUEST_BLOCK srb, const DataView& v) {
  AdapterContext* ctx = v.ctx;
  // A waiting request still needs the stored response, which a second command would overwrite.
  if (PendingRequest(ctx) != nullptr) {
    srb->Status = STATUS_DEVICE_BUSY;
    return;
  }
  // Must come before the size is read: it makes sure that the size word lies within the buffer and
  // that the subtraction below cannot wrap.
  if (v.size < kRawHeaderBytes) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  const ULONG size = Load32(v.data + sizeof(KSPROPERTY));
  // The caller's size is compared with the room that is left instead of being added to the header,
  // since a huge size would overflow such a sum and pass.
  if (size > v.size - kRawHeaderBytes) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  CommandBlock response;
  srb->Status = SendRawPayload(ctx, v.data + kRawHeaderBytes, size, &response);
  if (!NT_SUCCESS(srb->Status)) {
    // Nothing stale stays readable as this command's answer.
    if (size >= kRawMinPayload && size <= kAvcMaxFrame + kRawMinPayload) ForgetResponse(ctx);
    return;
  }
  // Sending succeeded, so the payload has at least three bytes and its opcode at offset 2 is
  // within the buffer.
  const bool interim = FrameByte(response, 0) == AVC_RESPONSE_INTERIM;
  const bool trackSearch = v.data[kRawHeaderBytes + 2] == AVC_OP_ABSOLUTE_TRACK_NUMBER;
  // Without its thread the request would wait for nothing: it is answered with the interim frame.
  const bool notifier = ctx->Threads[ThreadDvNotify].Object != nullptr && Running(ctx);
  AvcGuard g(ctx);
  // The response and the pending request are published in one hold of the lock. The notify thread,
  // which looks at the pending request first, then finds the interim frame that belongs to it.
  std::memcpy(ctx->StoredAvcResponse, &response, sizeof(response));
  if (interim && trackSearch && notifier) {
    // Status and hand-off flag are set before the lock is dropped. From then on the notify thread
    // or a cancellation may complete the request, and a later write here would hit a request that
    // is already finished.
    srb->Status = STATUS_PENDING;
    ctx->AdapterRequestHandedOff = 1;
    ctx->PendingAvcRequest = srb;
    // Wakes the notify thread, which waits on this event while no request is pending.
    KeSetEvent(&ctx->AvcPendingEvent, IO_NO_INCREMENT, FALSE);
  }
}

// Takes the stored response out: its length (0: none), the frame into `frame`.
ULONG TakeStoredResponse(AdapterContext* ctx, UCHAR* frame, ULONG room) {
  AvcGuard g(ctx);
  CommandBlock* stored = reinterpret_cast<CommandBlock*>(ctx->StoredAvcResponse);
  const ULONG length = stored->ArgCount;
  // A frame that does not fit is left in the store and just its length is returned. Callers must
  // therefore compare the result with their room before they treat the frame as copied.
  if (length == 0 || length > kAvcMaxFrame || length > room) return length;
  std::memcpy(frame, ArgBytes(stored), length);
  // A response can be read once; the next call returns 0 until another one is stored.
  stored->ArgCount = 0;
  return length;
}

// Words 4 + 8 of a sub-id 22 answer: the text with each word's bytes reversed, cut at
// min(length, 31) by a NUL.
void IdentityText(const CommandBlock& r, ULONG lengthWord, UCHAR* out) {
  // The word at `lengthWord` holds the length and the text follows in the next words. The length
  // comes from the answer, so it is cut to 31 before it is used as a loop limit.
  ULONG n = r.Args[lengthWord];
  if (n > k1394IdentityText) n = k1394IdentityText;
  // Clearing all 32 bytes supplies the closing NUL, as the loop reaches index 30 at most. A length
  // of 0 gives an empty text.
  std::memset(out, 0, 32);
  for (ULONG i = 0; i < n; ++i) {
    const ULONG word = r.Args[lengthWord + 1 + i / 4];
    // The highest byte of a word comes first: 0x41424344 gives "ABCD". Character 5 comes from the
    // second text word, shifted right by 16.
    out[i] = static_cast<UCHAR>(word >> (8 * (3 - i % 4)));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Commands

NTSTATUS Query1394(AdapterContext* ctx, ULONG subId, CommandBlock* response) {
  CommandBlock block;
  // The sub-id is the single argument, and the other argument words go out as zero. A null
  // `response` is passed on to SendCommand when the caller wants the status alone.
  RtlZeroMemory(&block, sizeof(block));
  block.ArgCount = 1;
  block.Args[0] = subId;
  return Send1394Block(ctx, &block, response);
}

NTSTATUS Send1394Request(AdapterContext* ctx, ULONG subId) { return Query1394(ctx, subId, nullptr); }

NTSTATUS Send1394Block(AdapterContext* ctx, CommandBlock* block, CommandBlock* response) {
  // Fills in the parts common to 1394 blocks. ArgCount and Args must already be set by the caller,
  // whose block is changed here.
  block->Code = CMD_1394_QUERY;
  block->ResponseExpected = 1;
  return SendCommand(ctx, block, sizeof(*block), response, nullptr);
}

NTSTATUS SendAvcCommand(AdapterContext* ctx, CommandBlock* block, CommandBlock* response) {
  // Must precede the swap, whose length is taken from this count and would otherwise run past the
  // frame area.
  if (block->ArgCount > kAvcMaxFrame) return STATUS_INVALID_PARAMETER;
  // The swap is done on a copy, so the caller's block keeps its operands in byte order.
  CommandBlock packed = *block;
  // Operands are kept as a byte sequence but travel as 32-bit words, so the bytes of each word are
  // swapped on the way out and again in the answer. With 5 operands the swap covers 8 bytes, since
  // the fifth one moves within its word.
  SwapBytes32(ArgBytes(&packed), nullptr, RoundUp4(packed.ArgCount));
  CommandBlock own;
  // The answer's length is examined even when the caller does not want the answer, so there must
  // be a block to receive it.
  CommandBlock* answer = response != nullptr ? response : &own;
  NTSTATUS status = SendCommand(ctx, &packed, sizeof(packed), answer, nullptr);
  if (!NT_SUCCESS(status)) return status;
  // The box's length is not trusted beyond the argument area's frame.
  if (answer->ArgCount > kAvcMaxFrame) {
    // With the length at 0 FrameByte reads zeros, so the oversized answer cannot be taken for a
    // valid frame.
    answer->ArgCount = 0;
    return STATUS_UNSUCCESSFUL;
  }
  SwapBytes32(ArgBytes(answer), nullptr, RoundUp4(answer->ArgCount));
  return STATUS_SUCCESS;
}

ULONG MediaTypeFromBytes(UCHAR cassette, UCHAR grade) {
  // Just the upper half of the grade byte counts here, and only for two of the cassette codes.
  // Cassette 0x22 with grade 0x41 gives 4 and so S-VHS; with grade 0x11 it is VHS.
  const UCHAR high = grade >> 4;
  switch (cassette) {
    case 0x12:
      return high == 5 || high == 6 ? ED_MEDIA_HI8 : ED_MEDIA_8MM;
    case 0x22:
      return high == 4 ? ED_MEDIA_SVHS : ED_MEDIA_VHS;
    case 0x23:
      return ED_MEDIA_VHSC;
    case 0x31:
    case 0x32:
    case 0x33:
      return ED_MEDIA_DVC;
    case 0x41:
      return ED_MEDIA_DIGITAL8;
    default:
      return ED_MEDIA_UNKNOWN;
  }
}

NTSTATUS QueryMediumInfo(AdapterContext* ctx, MEDIUM_INFO* info) {
  static constexpr UCHAR kOperands[] = {0x7F, 0x7F};
  // The record is preset to "no medium" before the camera is asked, so a failed query leaves
  // defined values in it.
  info->MediaPresent = 0;
  info->MediaType = ED_MEDIA_NOT_PRESENT;
  info->RecordInhibit = 0;
  CommandBlock response;
  NTSTATUS status = TapeStatus(ctx, AVC_OP_MEDIUM_INFO, kOperands, sizeof(kOperands), &response);
  if (!NT_SUCCESS(status)) return status;
  // Five bytes are needed because the cassette code is byte 3 and the grade byte 4.
  if (!StableFrame(response, 5)) return STATUS_UNSUCCESSFUL;
  const UCHAR cassette = FrameByte(response, 3);
  const UCHAR grade = FrameByte(response, 4);
  info->MediaPresent = cassette != 0x60 ? 1 : 0;
  // An empty camera is a successful answer, and the preset type and write protection stay.
  // Cassette 0x32 with grade 0x01 would go on and give DVC, present and write-protected.
  if (cassette == 0x60) return STATUS_SUCCESS;
  info->RecordInhibit = grade & 1;
  info->MediaType = MediaTypeFromBytes(cassette, grade);
  return STATUS_SUCCESS;
}

LONG SignalModeFromByte(ULONG byte) {
  // The upper bits of the argument word are ignored. In the listed codes bit 0x80 marks the 50 Hz
  // systems: 0x04 is 525/60 SDL and 0x84 is 625/50 SDL. GetExtDeviceProperty uses the same bit for
  // the frame rate.
  switch (byte & 0xFF) {
    case 0x00: return ED_TRANSBASIC_SIGNAL_525_60_SD;
    case 0x04: return ED_TRANSBASIC_SIGNAL_525_60_SDL;
    case 0x80: return ED_TRANSBASIC_SIGNAL_625_50_SD;
    case 0x84: return ED_TRANSBASIC_SIGNAL_625_50_SDL;
    case 0x10: return ED_TRANSBASIC_SIGNAL_2500_60_MPEG;
    case 0x14: return ED_TRANSBASIC_SIGNAL_1250_60_MPEG;
    case 0x18: return ED_TRANSBASIC_SIGNAL_0625_60_MPEG;
    case 0x90: return ED_TRANSBASIC_SIGNAL_2500_50_MPEG;
    case 0x94: return ED_TRANSBASIC_SIGNAL_1250_50_MPEG;
    case 0x98: return ED_TRANSBASIC_SIGNAL_0625_50_MPEG;
    default: return ED_TRANSBASIC_SIGNAL_UNKNOWN;
  }
}

void DecodeTransportState(UCHAR mode, UCHAR operand, LONG* Mode, LONG* State) {
  *State = 0;
  // Mode gives the general kind and State the precise motion. The operands that
  // SetExtTransportProperty sends for play decode back to the requested mode: 0x31 to slowest
  // forward, 0x3F to fastest forward, 0x48 to reverse play.
  switch (mode) {
    case AVC_OP_PLAY:
      *Mode = ED_MODE_PLAY;
      if (operand >= 0x30 && operand <= 0x37) *State = ED_MODE_PLAY_SLOWEST_FWD;
      else if (operand >= 0x39 && operand <= 0x3F) *State = ED_MODE_PLAY_FASTEST_FWD;
      else if (operand >= 0x40 && operand <= 0x47) *State = ED_MODE_PLAY_SLOWEST_REV;
      else if (operand >= 0x49 && operand <= 0x4F) *State = ED_MODE_PLAY_FASTEST_REV;
      else if (operand == 0x48 || operand == 0x65) *State = ED_MODE_REV_PLAY;
      else if (operand == 0x6D || operand == 0x7D) *State = ED_MODE_FREEZE;
      else *State = ED_MODE_PLAY;  // 0x38, 0x75 and any other
      return;
    // Winding is reported as Mode stop with the direction in State: operand 0x75 gives stop and
    // fast forward. An operand not listed leaves State at 0.
    case AVC_OP_WIND:
      *Mode = ED_MODE_STOP;
      if (operand == 0x45 || operand == 0x65) *State = ED_MODE_REW;
      else if (operand == 0x60) *State = ED_MODE_STOP;
      else if (operand == 0x75) *State = ED_MODE_FF;
      return;
    case AVC_OP_RECORD:
      *Mode = ED_MODE_RECORD;
      if (operand == 0x38 || operand == 0x75) *State = ED_MODE_RECORD;
      else if (operand == 0x6D || operand == 0x7D) *State = ED_MODE_RECORD_FREEZE;
      return;
    case AVC_OP_LOAD_MEDIUM:
      *Mode = ED_MODE_STOP;
      *State = ED_MODE_STOP;
      return;
    default:
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// External device set

void GetExtDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  DataView v;
  // Items answered without a command, version and port, do not write the status, so the value it
  // had on entry stands for them.
  if (!GetView(srb, sizeof(KSPROPERTY_EXTDEVICE_S), &v)) return;
  auto* record = reinterpret_cast<KSPROPERTY_EXTDEVICE_S*>(v.data);
  CommandBlock response;
  switch (v.id) {
    case KSPROPERTY_EXTDEVICE_ID:
      srb->Status = Query1394(v.ctx, k1394QueryIdentity, &response);
      if (!NT_SUCCESS(srb->Status)) return;
      // The two words change places and the bytes of each are reversed: an Args[0] of 0x01020304
      // ends up as 0x04030201 in the second word.
      record->u.NodeUniqueID[0] = __builtin_bswap32(response.Args[1]);
      record->u.NodeUniqueID[1] = __builtin_bswap32(response.Args[0]);
      break;
    case KSPROPERTY_EXTDEVICE_VERSION: {
      static constexpr WCHAR kVersion[] = u"2.0.1";
      // The copied size includes the closing NUL: six 16-bit characters, 12 bytes.
      std::memcpy(record->u.pawchString, kVersion, sizeof(kVersion));
      break;
    }
    case KSPROPERTY_EXTDEVICE_POWER_STATE: {
      static constexpr UCHAR kOperands[] = {0x7F};
      srb->Status = Frame(v.ctx, kAvcSubunitUnit, AVC_CTYPE_STATUS, AVC_OP_POWER, kOperands,
                          sizeof(kOperands), &response);
      if (!NT_SUCCESS(srb->Status)) return;
      if (!StableFrame(response, 4)) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      // Any power operand other than 0x70 is reported as off.
      record->u.PowerState = FrameByte(response, 3) == 0x70 ? ED_POWER_ON : ED_POWER_OFF;
      break;
    }
    case KSPROPERTY_EXTDEVICE_PORT:
      record->u.DevPort = DEV_PORT_1394;
      break;
    case KSPROPERTY_EXTDEVICE_CAPABILITIES: {
      DEVCAPS& caps = record->u.Capabilities;
      // Clearing first makes the fields that are not set below read as 0, and also leaves a zeroed
      // record when the signal query fails.
      RtlZeroMemory(&caps, sizeof(caps));
      srb->Status = Query1394(v.ctx, k1394QueryInputSignal, &response);
      if (!NT_SUCCESS(srb->Status)) return;
      MEDIUM_INFO medium;
      // A failed medium query does not fail the request. It shows up as an unknown device type and
      // as not able to record, while the other capabilities are still reported.
      const bool known = NT_SUCCESS(QueryMediumInfo(v.ctx, &medium));
      caps.CanRecord = known && medium.MediaPresent && !medium.RecordInhibit ? -1 : 0;
      caps.HasAudio = -1;
      caps.HasVideo = -1;
      caps.DeviceType = known ? ED_DEVTYPE_VCR : ED_DEVTYPE_UNKNOWN;
      caps.TCRead = -1;
      caps.SyncAcc = ED_CAPABILITY_UNKNOWN;
      // Bit 0x80 of the input signal code separates the 50 Hz systems from the 60 Hz ones: 0x80
      // gives 25 frames per second, 0x00 gives 29.97.
      caps.NormRate = (response.Args[0] & 0x80) != 0 ? ED_RATE_25 : ED_RATE_2997;
      caps.CanMonitorSrc = -1;
      caps.SeekType = ED_CAPABILITY_UNKNOWN;
      break;
    }
    default:
      srb->Status = STATUS_NOT_SUPPORTED;
      return;
  }
  srb->ActualBytesTransferred = v.size;
}

// ---------------------------------------------------------------------------------------------
// External transport set

void GetExtTransportProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  DataView v;
  if (!GetView(srb, sizeof(KSPROPERTY_EXTXPORT_S), &v)) return;
  auto* record = reinterpret_cast<KSPROPERTY_EXTXPORT_S*>(v.data);
  CommandBlock response;
  switch (v.id) {
    case KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE:
    case KSPROPERTY_EXTXPORT_OUTPUT_SIGNAL_MODE: {
      const ULONG subId = v.id == KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE ? k1394QueryInputSignal
                                                                         : k1394QueryOutputSignal;
      srb->Status = Query1394(v.ctx, subId, &response);
      if (!NT_SUCCESS(srb->Status)) return;
      record->u.SignalMode = static_cast<ULONG>(SignalModeFromByte(response.Args[0]));
      break;
    }
    case KSPROPERTY_EXTXPORT_MEDIUM_INFO:
      // Writes straight into the caller's record, so after a failure it holds the preset "not
      // present".
      srb->Status = QueryMediumInfo(v.ctx, &record->u.MediumInfo);
      if (!NT_SUCCESS(srb->Status)) return;
      break;
    case KSPROPERTY_EXTXPORT_STATE:
      srb->Status = TransportStateFrame(v.ctx, &response);
      if (!NT_SUCCESS(srb->Status)) return;
      if (!StableFrame(response, 4)) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      DecodeTransportState(FrameByte(response, 2), FrameByte(response, 3),
                           &record->u.XPrtState.Mode, &record->u.XPrtState.State);
      break;
    case KSPROPERTY_RAW_AVC_CMD: {
      // Cannot wrap, because GetView has already required the full record and this header is part
      // of it.
      const ULONG room = v.size - kRawHeaderBytes;
      const ULONG length = TakeStoredResponse(v.ctx, record->u.RawAVC.Payload, room);
      // Zero means that no answer is stored. A length above the room means the frame was not
      // copied and remains stored, so the caller can try again with a larger buffer.
      if (length == 0 || length > kAvcMaxFrame || length > room) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      record->u.RawAVC.PayloadSize = length;
      // Reports the bytes really used, for example 8 + 28 = 36 for an 8-byte frame, and returns
      // before the fixed record size is set below.
      srb->ActualBytesTransferred = length + kRawHeaderBytes;
      return;
    }
    case KSPROPERTY_EXTXPORT_CAPABILITIES:
    case KSPROPERTY_EXTXPORT_LOAD_MEDIUM:
    case KSPROPERTY_EXTXPORT_STATE_NOTIFY:
      srb->Status = STATUS_NOT_IMPLEMENTED;
      return;
    default:
      srb->Status = STATUS_NOT_SUPPORTED;
      return;
  }
  srb->ActualBytesTransferred = sizeof(KSPROPERTY_EXTXPORT_S);
}

void SetExtTransportProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  // Failure is the preset, so a request without a usable buffer ends with this status unless a
  // case below replaces it.
  srb->Status = STATUS_UNSUCCESSFUL;
  const DataView v = ViewOf(srb);
  if (!v.ok) return;
  AdapterContext* ctx = v.ctx;
  const UCHAR* value = v.data + sizeof(KSPROPERTY);
  const ULONG valueRoom = v.size > sizeof(KSPROPERTY) ? v.size - sizeof(KSPROPERTY) : 0;
  // The cases other than the raw command read a 32-bit value behind the property header. The raw
  // command has a header of its own and is checked in SetRawAvc.
  if (v.id != KSPROPERTY_RAW_AVC_CMD && valueRoom < sizeof(ULONG)) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  switch (v.id) {
    case KSPROPERTY_EXTXPORT_STATE: {
      Send1394Request(ctx, k1394QueryNodeStatus);  // the box's view of the node, not used
      const LONG mode = static_cast<LONG>(Load32(value));
      // Play, its speeds and fast forward go out as AV/C frames, and the other modes as 1394
      // action sub-ids. The frames report a refusal by the camera through TapeControl; for the
      // actions the status of SendCommand is returned.
      switch (mode) {
        case ED_MODE_PLAY: srb->Status = PlayFrame(ctx, 0x75); return;
        case ED_MODE_STOP: srb->Status = Send1394Request(ctx, k1394ActionStop); return;
        case ED_MODE_FREEZE: srb->Status = Send1394Request(ctx, k1394ActionFreeze); return;
        case ED_MODE_FF: {
          static constexpr UCHAR kForward[] = {0x75};
          srb->Status = TapeControl(ctx, AVC_OP_WIND, kForward, sizeof(kForward));
          return;
        }
        case ED_MODE_REW: srb->Status = Send1394Request(ctx, k1394ActionRewind); return;
        case ED_MODE_RECORD: srb->Status = Send1394Request(ctx, k1394ActionRecord); return;
        case ED_MODE_STEP_FWD: srb->Status = Send1394Request(ctx, k1394ActionStepForward); return;
        case ED_MODE_RECORD_FREEZE:
          srb->Status = Send1394Request(ctx, k1394ActionRecordFreeze);
          return;
        case ED_MODE_STEP_REV: srb->Status = Send1394Request(ctx, k1394ActionStepBack); return;
        case ED_MODE_PLAY_FASTEST_FWD: srb->Status = PlayFrame(ctx, 0x3F); return;
        case ED_MODE_PLAY_SLOWEST_FWD: srb->Status = PlayFrame(ctx, 0x31); return;
        case ED_MODE_PLAY_FASTEST_REV: srb->Status = PlayFrame(ctx, 0x4F); return;
        case ED_MODE_PLAY_SLOWEST_REV: srb->Status = PlayFrame(ctx, 0x41); return;
        case ED_MODE_REV_PLAY: srb->Status = PlayFrame(ctx, 0x48); return;
        default: srb->Status = STATUS_NOT_SUPPORTED; return;
      }
    }
    case KSPROPERTY_EXTXPORT_TIMECODE_SEARCH: {
      // The four value bytes are passed on in memory order, lowest first. This matches the packing
      // in GetTimecodeProperty, so a dwFrames value read there can be used here as the search
      // target.
      const UCHAR operands[] = {0x20, value[0], value[1], value[2], value[3]};
      srb->Status = TapeControl(ctx, AVC_OP_TIME_CODE, operands, sizeof(operands));
      return;
    }
    case KSPROPERTY_EXTXPORT_ATN_SEARCH: {
      const ULONG track = Load32(value);
      // The frame carries the track number times two in three bytes.
      if (track > 0x7FFFFF) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // The low byte goes first: track 0x012345 doubles to 0x02468A and is sent as 8A 46 02.
      // GetTimecodeProperty undoes this with a shift to the right.
      const ULONG twice = track << 1;
      const UCHAR operands[] = {0x20, static_cast<UCHAR>(twice), static_cast<UCHAR>(twice >> 8),
                                static_cast<UCHAR>(twice >> 16), 0xFF};
      // An INTERIM answer counts as success, so this returns while the tape is still winding. A
      // caller that wants to wait for the end sends the search as a raw command.
      srb->Status = TapeControl(ctx, AVC_OP_ABSOLUTE_TRACK_NUMBER, operands, sizeof(operands));
      return;
    }
    case KSPROPERTY_RAW_AVC_CMD:
      SetRawAvc(srb, v);
      return;
    default:
      srb->Status = STATUS_NOT_SUPPORTED;
      return;
  }
}

// ---------------------------------------------------------------------------------------------
// Timecode reader set

void GetTimecodeProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  DataView v;
  if (!GetView(srb, sizeof(KSPROPERTY_TIMECODE_S), &v)) return;
  auto* record = reinterpret_cast<KSPROPERTY_TIMECODE_S*>(v.data);
  // Both readers send the same operands; the opcode alone tells the time code from the track
  // number.
  static constexpr UCHAR kOperands[] = {0x71, 0xFF, 0xFF, 0xFF, 0xFF};
  CommandBlock r;
  switch (v.id) {
    case KSPROPERTY_TIMECODE_READER:
      srb->Status = TapeStatus(v.ctx, AVC_OP_TIME_CODE, kOperands, sizeof(kOperands), &r);
      if (!NT_SUCCESS(srb->Status)) return;
      // The time code occupies bytes 4 to 7, hence a length of 8. The bytes 12 34 56 01 give a
      // dwFrames of 0x01563412, which is 1 h 56 min 34 s and frame 12.
      if (!StableFrame(r, 8)) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      // Frames, seconds, minutes, hours as the camera sends them (BCD).
      record->TimecodeSamp.timecode.dwFrames = ULONG{FrameByte(r, 4)} | ULONG{FrameByte(r, 5)} << 8 |
                                               ULONG{FrameByte(r, 6)} << 16 |
                                               ULONG{FrameByte(r, 7)} << 24;
      break;
    case KSPROPERTY_ATN_READER: {
      srb->Status =
          TapeStatus(v.ctx, AVC_OP_ABSOLUTE_TRACK_NUMBER, kOperands, sizeof(kOperands), &r);
      if (!NT_SUCCESS(srb->Status)) return;
      // The track number takes three bytes, 4 to 6, so one byte less is needed than for the time
      // code.
      if (!StableFrame(r, 7)) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      TIMECODE_SAMPLE& sample = record->TimecodeSamp;
      // The frame-rate word carries the answer's opcode and first operand, the fraction's low
      // byte the first track byte: what the camera sent there, not a rate.
      sample.timecode.wFrameRate = static_cast<WORD>(FrameByte(r, 2) | FrameByte(r, 3) << 8);
      sample.timecode.wFrameFract =
          static_cast<WORD>((sample.timecode.wFrameFract & 0xFF00) | FrameByte(r, 4));
      const ULONG packed = ULONG{FrameByte(r, 4)} | ULONG{FrameByte(r, 5)} << 8 |
                           ULONG{FrameByte(r, 6)} << 16;
      // The bytes 8A 46 02 form 0x02468A, which is track 0x012345 with a low bit of 0. That bit is
      // not part of the number and goes to dwUser.
      sample.timecode.dwFrames = packed >> 1;
      sample.dwUser = packed & 1;
      sample.dwFlags = ED_DEVCAP_ATN_READ;
      break;
    }
    default:
      srb->Status = STATUS_NOT_SUPPORTED;
      return;
  }
  srb->ActualBytesTransferred = v.size;
}

// ---------------------------------------------------------------------------------------------
// Private 1394 set

void Get1394Property(PHW_STREAM_REQUEST_BLOCK srb) {
  const DataView v = ViewOf(srb);
  ULONG subId = 0;
  ULONG written = 0;  // bytes of the data buffer the item fills
  // Each item sets its sub-id and its total size, which counts the 24-byte property header. The
  // position needs 24 bytes and eight 16-bit values, so 40. This size is both the smallest buffer
  // accepted and the byte count reported.
  switch (v.id) {
    case KSPROPERTY_AVBOX1394_INPUTSIGNAL: subId = k1394QueryInputSignal; written = 32; break;
    case KSPROPERTY_AVBOX1394_NODESTATUS: subId = k1394QueryNodeStatus; written = 32; break;
    case KSPROPERTY_AVBOX1394_TRANSPORT: subId = k1394QueryTransport; written = 32; break;
    case KSPROPERTY_AVBOX1394_POSITION: subId = k1394QueryPosition; written = 40; break;
    case KSPROPERTY_AVBOX1394_OUTPUTSIGNAL: subId = k1394QueryOutputSignal; written = 32; break;
    case KSPROPERTY_AVBOX1394_FRAMECOUNT: subId = k1394QueryFrameCount; written = 32; break;
    case KSPROPERTY_AVBOX1394_BUS: subId = k1394QueryBus; written = 32; break;
    case KSPROPERTY_AVBOX1394_MEDIUM: subId = k1394QueryMedium; written = 32; break;
    case KSPROPERTY_AVBOX1394_IDENTITY: subId = k1394QueryIdentity; written = 112; break;
    case KSPROPERTY_AVBOX1394_AVCRESPONSE: written = kPrivateAnswerMinSize; break;
    default:
      return;  // the dispatch's preset status stays
  }
  // Comes after the choice of the item, as the minimum depends on it. It also keeps the room
  // calculation for the stored frame from wrapping.
  if (!v.ok || v.size < written) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  UCHAR* out = v.data + sizeof(KSPROPERTY);
  if (v.id == KSPROPERTY_AVBOX1394_AVCRESPONSE) {
    // The frame must fit the caller's buffer; a longer one stays stored for a larger buffer.
    const ULONG room = v.size - kPrivateAnswerFrame;
    // An empty store is no error in this item: the caller gets a length of 0. The raw Get of the
    // transport set fails in that case instead.
    const ULONG length = TakeStoredResponse(v.ctx, out + sizeof(USHORT), room);
    if (length > kAvcMaxFrame) {
      srb->Status = STATUS_UNSUCCESSFUL;
      return;
    }
    if (length > room) {
      srb->Status = STATUS_INVALID_PARAMETER;
      return;
    }
    Store16(out, static_cast<USHORT>(length));
    // The reported size does not fall below 56: a frame of 8 bytes uses 34 and reports 56, a frame
    // of 40 bytes uses and reports 66.
    const ULONG used = kPrivateAnswerFrame + length;
    srb->ActualBytesTransferred = used > kPrivateAnswerMinSize ? used : kPrivateAnswerMinSize;
    return;
  }
  CommandBlock r;
  srb->Status = Query1394(v.ctx, subId, &r);
  if (!NT_SUCCESS(srb->Status)) return;
  // The private records hold 16-bit values, so just the lower half of an argument word is kept.
  auto low = [&](ULONG word) { return static_cast<USHORT>(r.Args[word] & 0xFFFF); };
  switch (v.id) {
    case KSPROPERTY_AVBOX1394_INPUTSIGNAL:
    case KSPROPERTY_AVBOX1394_OUTPUTSIGNAL:
    case KSPROPERTY_AVBOX1394_MEDIUM:
      Store16(out, low(0));
      break;
    case KSPROPERTY_AVBOX1394_NODESTATUS:
      Store16(out, low(0));
      Store16(out + 2, low(1));
      break;
    case KSPROPERTY_AVBOX1394_TRANSPORT:
      Store16(out, low(0));
      Store16(out + 2, low(1));
      // The third value is signed and is widened from 16 to 32 bits: 0xFFFF becomes 0xFFFFFFFF,
      // which is -1.
      Store32(out + 4, static_cast<ULONG>(static_cast<LONG>(static_cast<SHORT>(low(2)))));
      break;
    case KSPROPERTY_AVBOX1394_POSITION:
      for (ULONG i = 0; i < 8; ++i) Store16(out + 2 * i, low(i));
      break;
    case KSPROPERTY_AVBOX1394_FRAMECOUNT:
      Store32(out, r.Args[0]);
      break;
    case KSPROPERTY_AVBOX1394_BUS:
      for (ULONG i = 0; i < 4; ++i) Store16(out + 2 * i, low(i));
      break;
    case KSPROPERTY_AVBOX1394_IDENTITY:
      // Layout behind the property header: three words at 0, the first text at 12, the second
      // length at 44 and the second text at 48. The texts take 32 bytes each. The stored length is
      // the uncut one and may be larger than the text that follows it.
      for (ULONG i = 0; i < 3; ++i) Store32(out + 4 * i, r.Args[i]);
      IdentityText(r, 3, out + 12);
      Store32(out + 44, r.Args[13]);
      IdentityText(r, 13, out + 48);
      break;
    default:
      break;
  }
  srb->ActualBytesTransferred = written;
}

void Set1394Property(PHW_STREAM_REQUEST_BLOCK srb) {
  srb->Status = STATUS_UNSUCCESSFUL;
  const DataView v = ViewOf(srb);
  if (!v.ok) return;
  AdapterContext* ctx = v.ctx;
  const UCHAR* in = v.data + sizeof(KSPROPERTY);
  switch (v.id) {
    case KSPROPERTY_AVBOX1394_SENDREQUEST:
    case KSPROPERTY_AVBOX1394_SENDVALUE: {
      const bool withValue = v.id == KSPROPERTY_AVBOX1394_SENDVALUE;
      // The plain request needs a 32-bit sub-id, and the one with a value another 16 bits.
      if (v.size < sizeof(KSPROPERTY) + (withValue ? 6 : 4)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // Passed through: the sub-ids' meanings are the box's.
      const ULONG subId = Load32(in);
      if (!withValue) {
        srb->Status = Send1394Request(ctx, subId);
        return;
      }
      CommandBlock block;
      RtlZeroMemory(&block, sizeof(block));
      block.ArgCount = 2;
      block.Args[0] = subId;
      // The 16-bit value is signed and keeps its sign in the argument word: 0xFFFE goes out as
      // 0xFFFFFFFE.
      block.Args[1] = static_cast<ULONG>(static_cast<LONG>(LoadI16(in + 4)));
      srb->Status = Send1394Block(ctx, &block, nullptr);
      return;
    }
    case KSPROPERTY_AVBOX1394_RAWAVC: {
      if (v.size < kPrivateRawOperands) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // The four fields are taken as unsigned. Without the cast a value such as 0x8000 would be
      // sign-extended to 0xFFFF8000.
      const ULONG subunit = static_cast<USHORT>(LoadI16(in));
      const ULONG ctype = static_cast<USHORT>(LoadI16(in + 2));
      const ULONG opcode = static_cast<USHORT>(LoadI16(in + 4));
      const ULONG count = static_cast<USHORT>(LoadI16(in + 6));
      if (count > kAvcMaxFrame) return;  // STATUS_UNSUCCESSFUL
      // The header was checked above, so the subtraction cannot wrap, and comparing with the rest
      // proves that all operands lie in the buffer before they are copied.
      if (v.size - kPrivateRawOperands < count) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // The frame carries a one-byte opcode: a wider value would go out as another command.
      if (opcode > 0xFF) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // The waiting request owns the stored response until it completes.
      if (PendingRequest(ctx) != nullptr) {
        srb->Status = STATUS_DEVICE_BUSY;
        return;
      }
      CommandBlock block;
      AvcBlock(&block, subunit, ctype, static_cast<UCHAR>(opcode), in + 8, count);
      CommandBlock response;
      srb->Status = SendAvcCommand(ctx, &block, &response);
      // Unlike SetRawAvc this does not wait: an INTERIM answer is stored like any other and the
      // request ends. After a failed send the store is emptied, so an earlier answer is not read
      // as the one to this command.
      if (NT_SUCCESS(srb->Status)) {
        StoreResponse(ctx, &response);
      } else {
        ForgetResponse(ctx);
      }
      return;
    }
    default:
      return;  // STATUS_UNSUCCESSFUL
  }
}

// ---------------------------------------------------------------------------------------------
// Notify thread

namespace {

// Polls until the transport has settled; `last` gets the last poll's answer. Success when an
// end condition held; a failed poll's status; STATUS_CANCELLED when the device stops or the
// request was cancelled. No time limit: winding a long tape to a track takes minutes.
NTSTATUS PollUntilSettled(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb, CommandBlock* last) {
  // Polling starts with the search mode and changes for good to the transport state when the
  // camera does not implement that query.
  bool searchPolling = true;
  bool haveReference = false;
  ULONG equal = 0;
  CommandBlock reference;
  CommandBlock answer;
  for (;;) {
    // Tested before each poll. A cancellation clears the pending request, so the comparison with
    // `srb` is how this loop learns of it.
    if (!Running(ctx) || PendingRequest(ctx) != srb) return STATUS_CANCELLED;
    DelayMicroseconds(kSettlePollUs);
    bool checkTransport = !searchPolling;
    if (searchPolling) {
      NTSTATUS status = SearchModeFrame(ctx, &answer);
      *last = answer;
      if (!NT_SUCCESS(status)) return status;
      if (FrameByte(answer, 0) == AVC_RESPONSE_NOT_IMPLEMENTED) {
        // The transport is not asked in this round, since checkTransport was set before the
        // change; the next round does it.
        searchPolling = false;
      } else if (FrameByte(answer, 2) == AVC_OP_SEARCH_MODE) {
        // An answer whose opcode byte is search mode itself ends the wait.
        return STATUS_SUCCESS;
      } else if (haveReference && std::memcmp(&answer, &reference, sizeof(answer)) == 0) {
        // For the answers A A A A the first becomes the reference and the count reaches 3 at the
        // fourth, which also asks for the transport state. For A A B it starts again at 0 with B
        // as the reference.
        ++equal;
        checkTransport = equal >= kEqualAnswersBeforeTransportCheck;
      } else {
        reference = answer;
        haveReference = true;
        equal = 0;
      }
    }
    if (!checkTransport) continue;
    NTSTATUS status = TransportStateFrame(ctx, &answer);
    *last = answer;
    if (!NT_SUCCESS(status)) return status;
    // If the tape still moves the loop goes on. The count of equal answers is kept, so the
    // transport is asked again in each round until the search answer changes.
    if (TransportSettled(answer)) return STATUS_SUCCESS;
  }
}

}  // namespace

void DvTransportNotifyThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  if (ctx->Wdm110 != 0) KeSetPriorityThread(KeGetCurrentThread(), kNotifyPriority);
  while (Running(ctx)) {
    PHW_STREAM_REQUEST_BLOCK srb = PendingRequest(ctx);
    if (srb == nullptr) {
      // A raw command that the camera answers INTERIM sets the event as it becomes pending.
      PVOID objects[2] = {&ctx->AvcPendingEvent, &ctx->StopEvent};
      KWAIT_BLOCK blocks[2];
      // The result is not examined: after either event the loop tests the run flag and the pending
      // request again. StopEvent is in the list so that an idle thread can also be ended.
      KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, nullptr, blocks);
      continue;
    }
    CommandBlock last;
    {
      AvcGuard g(ctx);
      // Copied under the lock, since handlers write the same store. This is the answer that was
      // published together with the request.
      std::memcpy(&last, ctx->StoredAvcResponse, sizeof(last));
    }
    NTSTATUS status = STATUS_SUCCESS;
    // Polling is needed just for an interim answer. With any other frame the request is completed
    // at once, with success and that same frame.
    if (FrameByte(last, 0) == AVC_RESPONSE_INTERIM) status = PollUntilSettled(ctx, srb, &last);
    // The final response is the last poll's answer (search mode or transport state).
    FinishPending(ctx, srb, &last, status);
  }
  // A request left waiting as the device stops is not left behind.
  if (PHW_STREAM_REQUEST_BLOCK srb = PendingRequest(ctx)) FinishPending(ctx, srb, nullptr, STATUS_CANCELLED);
  // Tied to the same flag as the priority change at the start. It must come last, because
  // PsTerminateSystemThread does not return.
  if (ctx->Wdm110 != 0) PsTerminateSystemThread(STATUS_SUCCESS);
}

BOOLEAN CancelPendingAvcRequest(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  // The null test is needed: with nothing pending a null `srb` would match the empty slot in
  // FinishPending and then be dereferenced. FALSE means that the request was not the pending one,
  // for instance because the notify thread had just completed it.
  return srb != nullptr && FinishPending(ctx, srb, nullptr, STATUS_CANCELLED) ? TRUE : FALSE;
}
