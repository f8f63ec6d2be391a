// The transcode thread: during a DV-to-MPEG conversion it feeds the DV render stream's queued
// data to the box as the box has room and reads the encoder's MPEG into the MPEG capture
// stream's read requests; it carries out the conversion's start (6), stop (7) and end of input
// (18) and acknowledges the render stream's requests (9).
#pragma once
#include "driver/adapter.h"

constexpr ULONG kTranscodeRenderAck = 9;
constexpr ULONG kTranscodeEndOfInput = 18;

// Thread start routine; the context is the AdapterContext.
void TranscodeThread(PVOID context);
// CMD_DEVICE_SPACE: TranscodeInputSpace and TranscodeOutputReady from its answer.
NTSTATUS QueryDeviceSpace(AdapterContext* ctx);
// Stops the box's capture and hands what it still holds to the MPEG capture stream.
NTSTATUS FinishTranscodeCapture(AdapterContext* ctx);
