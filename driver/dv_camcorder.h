// DV camcorder control through the box: AV/C frames to the camera behind the box's 1394 port
// (CMD_AVC_COMMAND), the box's own 1394 queries and transport actions (CMD_1394_QUERY), the
// external-device, external-transport and timecode-reader property sets, the private 1394 set,
// and the thread that completes a raw AV/C request that the camera answered INTERIM.
//
// AV/C command block: AvcField1 the subunit selector (1 the unit, 2 the tape subunit),
// AvcField2 the command type, AvcOpcode the opcode, ArgCount the number of operand bytes (at
// most 96), the operands from Args in order (SendAvcCommand packs them big-endian per word).
// The response's ArgCount is the length of the whole response frame: response code, subunit,
// opcode (or transport mode), operands; SendAvcCommand unpacks it the same way, so that byte n
// of the frame is byte n of the response's argument area.
#pragma once
#include "driver/adapter.h"
#include "driver/command_channel.h"
#include "platform/ks/extdevice.h"

// AV/C subunit selectors of AvcField1.
enum : ULONG { kAvcSubunitUnit = 1, kAvcSubunitTape = 2 };
// AV/C command types.
enum : ULONG {
  AVC_CTYPE_CONTROL = 0,
  AVC_CTYPE_STATUS = 1,
  AVC_CTYPE_GENERAL_INQUIRY = 4,
};
// AV/C response codes (byte 0 of a response frame).
enum : UCHAR {
  AVC_RESPONSE_NOT_IMPLEMENTED = 0x08,
  AVC_RESPONSE_ACCEPTED = 0x09,
  AVC_RESPONSE_REJECTED = 0x0A,
  AVC_RESPONSE_STABLE = 0x0C,
  AVC_RESPONSE_INTERIM = 0x0F,
};
// AV/C opcodes of the tape subunit and the unit that the driver sends.
enum : UCHAR {
  AVC_OP_SEARCH_MODE = 0x50,
  AVC_OP_TIME_CODE = 0x51,
  AVC_OP_ABSOLUTE_TRACK_NUMBER = 0x52,
  AVC_OP_LOAD_MEDIUM = 0xC1,
  AVC_OP_RECORD = 0xC2,
  AVC_OP_PLAY = 0xC3,
  AVC_OP_WIND = 0xC4,
  AVC_OP_TRANSPORT_STATE = 0xD0,
  AVC_OP_MEDIUM_INFO = 0xDA,
  AVC_OP_POWER = 0xB2,
};
// Bytes of an AV/C frame that a command block carries (operands, or a whole response).
constexpr ULONG kAvcMaxFrame = 96;

// Sub-ids of CMD_1394_QUERY: queries of the box's 1394 side, and transport actions.
enum : ULONG {
  k1394ActionFreeze = 1,
  k1394ActionStop = 2,
  k1394ActionRewind = 9,
  k1394ActionRecord = 10,
  k1394ActionRecordFreeze = 11,
  k1394QueryNodeStatus = 12,
  k1394QueryTransport = 13,
  k1394QueryPosition = 14,
  k1394QueryInputSignal = 15,
  k1394QueryOutputSignal = 16,
  k1394QueryFrameCount = 17,
  k1394QueryBus = 18,
  k1394QueryMedium = 19,
  k1394ActionStepForward = 20,
  k1394ActionStepBack = 21,
  k1394QueryIdentity = 22,
};

// Items of PROPSETID_AvBox1394, by the sub-id or the record they carry.
enum : ULONG {
  KSPROPERTY_AVBOX1394_SENDREQUEST = 0,
  KSPROPERTY_AVBOX1394_INPUTSIGNAL = 1,
  KSPROPERTY_AVBOX1394_NODESTATUS = 2,
  KSPROPERTY_AVBOX1394_TRANSPORT = 3,
  KSPROPERTY_AVBOX1394_POSITION = 4,
  KSPROPERTY_AVBOX1394_OUTPUTSIGNAL = 5,
  KSPROPERTY_AVBOX1394_SENDVALUE = 6,
  KSPROPERTY_AVBOX1394_FRAMECOUNT = 7,
  KSPROPERTY_AVBOX1394_BUS = 8,
  KSPROPERTY_AVBOX1394_MEDIUM = 9,
  KSPROPERTY_AVBOX1394_RAWAVC = 10,
  KSPROPERTY_AVBOX1394_AVCRESPONSE = 11,
  KSPROPERTY_AVBOX1394_IDENTITY = 12,
};


// CMD_1394_QUERY with the sub-id as its one argument; the response block on success.
NTSTATUS Query1394(AdapterContext* ctx, ULONG subId, CommandBlock* response);
// The same with the response discarded.
NTSTATUS Send1394Request(AdapterContext* ctx, ULONG subId);
// CMD_1394_QUERY with the arguments (and ArgCount) the caller filled into `block`.
NTSTATUS Send1394Block(AdapterContext* ctx, CommandBlock* block, CommandBlock* response);
// Packs the operands, sends the block and unpacks the response frame. A response frame longer
// than 96 bytes is refused (STATUS_UNSUCCESSFUL) and not unpacked.
NTSTATUS SendAvcCommand(AdapterContext* ctx, CommandBlock* block, CommandBlock* response);

// Medium info of the tape subunit: MediaPresent, MediaType (ED_MEDIA_), RecordInhibit.
NTSTATUS QueryMediumInfo(AdapterContext* ctx, MEDIUM_INFO* info);
// The ED value of an AV/C signal-mode byte.
LONG SignalModeFromByte(ULONG byte);
// The ED media type of a cassette-type byte and the byte that follows it (grade, protection).
ULONG MediaTypeFromBytes(UCHAR cassette, UCHAR grade);
// Mode and State of a transport-state answer (transport mode opcode, its operand); Mode is
// written only for the modes the table knows, State always.
void DecodeTransportState(UCHAR mode, UCHAR operand, LONG* Mode, LONG* State);

// Property handlers; each takes the device SRB, whose data buffer starts with the KSPROPERTY.
void GetExtDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetExtTransportProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetExtTransportProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetTimecodeProperty(PHW_STREAM_REQUEST_BLOCK srb);
void Get1394Property(PHW_STREAM_REQUEST_BLOCK srb);
void Set1394Property(PHW_STREAM_REQUEST_BLOCK srb);

// Completes the raw AV/C request that waits for its final answer once the camera has settled,
// a poll failed, the wait limit passed or the device stops. Thread start routine.
void DvTransportNotifyThread(PVOID context);

// For HwCancelPacket: when `srb` is the waiting raw AV/C request, completes it cancelled and
// returns TRUE.
BOOLEAN CancelPendingAvcRequest(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb);
