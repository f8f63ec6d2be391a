// One wrapper per box command: a zero-filled block with the command's code, response flag,
// argument count and words, sent through SendCommand; results copied out only on success.
#pragma once
#include "driver/adapter.h"
#include "driver/command_channel.h"

// Sleeps the calling thread for `us` microseconds (a relative kernel delay).
void DelayMicroseconds(ULONGLONG us);
// An idle streaming thread sleeps until `wake` or StopEvent is set: every change that gives it
// work sets its wake event, so it needs no time-out.
void IdleWait(AdapterContext* ctx, KEVENT* wake);
// Wakes the idle streaming threads (capture read, playback write, transcode) after a change of
// CaptureRunning, PlaybackOpen or Transcoding; each looks again at its own state.
void WakeStreamingThreads(AdapterContext* ctx);

NTSTATUS SetOperatingMode(AdapterContext* ctx, ULONG mode, ULONG is625, BOOLEAN stopFirst);
NTSTATUS StartEncoder(AdapterContext* ctx);
NTSTATUS SetPlaybackFormat(AdapterContext* ctx, ULONG bitRate, ULONG streamType);
NTSTATUS StartCapture(AdapterContext* ctx);
NTSTATUS StopCapture(AdapterContext* ctx, BOOLEAN flag);
NTSTATUS StartPlay(AdapterContext* ctx);
NTSTATUS SendEndOfData(AdapterContext* ctx, ULONG* result);
NTSTATUS PausePlay(AdapterContext* ctx);
NTSTATUS ResumePlay(AdapterContext* ctx);
NTSTATUS SetTransferSize(AdapterContext* ctx, ULONG size);
NTSTATUS QueryStreamCounters(AdapterContext* ctx, ULONG words[6]);
NTSTATUS QueryPlayPosition(AdapterContext* ctx, ULONG* value);
NTSTATUS QueryDeviceClock(AdapterContext* ctx, ULONGLONG* value);
NTSTATUS QueryFirmwareState(AdapterContext* ctx, CommandBlock* response);
NTSTATUS SendStreamEnd(AdapterContext* ctx, ULONG* result);
NTSTATUS QueryDeviceInfo(AdapterContext* ctx, ULONG* w0, ULONG* w1, ULONG* w2, ULONG* w3);
NTSTATUS SendDeviceValue(AdapterContext* ctx, ULONG value);
NTSTATUS QueryEncoderStatus(AdapterContext* ctx, ULONG* active, ULONG* status);
NTSTATUS StopEncoder(AdapterContext* ctx, BOOLEAN wait);
NTSTATUS AnnounceTransfer(AdapterContext* ctx, ULONG size, ULONG flag);
NTSTATUS SetStandardOption(AdapterContext* ctx, ULONG value);
NTSTATUS BeginFirmwareDownload(AdapterContext* ctx, ULONG totalSize, ULONG chunkSize);
NTSTATUS EndFirmwareDownload(AdapterContext* ctx, ULONG sum, CommandBlock* response);
NTSTATUS ForceFirmwareReload(AdapterContext* ctx);
NTSTATUS SetDeviceParameter(AdapterContext* ctx, ULONG id, ULONG value);

// Operating modes of CMD_SET_MODE.
enum : ULONG {
  MODE_ENCODE_ANALOG = 0x00,
  MODE_MPEG_PLAYBACK = 0x01,
  MODE_DV_CAPTURE = 0x0A,
  MODE_DV_CAPTURE_1394 = 0x0B,
  MODE_DV_PLAYBACK = 0x0C,
  MODE_DV_TO_MPEG = 0x14,
};
