// The capture side of the filter: the MPEG capture (0), analog video in (1) and DV capture (3)
// streams: open and close, control and data requests, and the state changes that start and
// stop the encoder and the capture.
#pragma once
#include "driver/adapter.h"

// A capture stream's answer to a state query in pause: no data is produced there.
constexpr NTSTATUS STATUS_NO_DATA_DETECTED = NtStatus(0x80000022);

// SRB_OPEN_STREAM (CommandData.OpenFormat, the stream extension zeroed); the result becomes the
// SRB's status.
NTSTATUS OpenMpegCapture(PHW_STREAM_REQUEST_BLOCK srb);
NTSTATUS OpenDvCapture(PHW_STREAM_REQUEST_BLOCK srb);
NTSTATUS OpenAnalogIn(PHW_STREAM_REQUEST_BLOCK srb);
// SRB_CLOSE_STREAM, after the stream's data queue has been cancelled.
void CloseMpegCapture(PHW_STREAM_REQUEST_BLOCK srb);
void CloseDvCapture(PHW_STREAM_REQUEST_BLOCK srb);
void CloseAnalogIn(PHW_STREAM_REQUEST_BLOCK srb);

// The stream object's request routines.
void CaptureDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
void AnalogInDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
void CaptureControlPacket(PHW_STREAM_REQUEST_BLOCK srb);
void AnalogInControlPacket(PHW_STREAM_REQUEST_BLOCK srb);

// SRB_SET_STREAM_STATE of streams 0 and 3: sets the SRB status, stores the state on success.
void CaptureSetState(PHW_STREAM_REQUEST_BLOCK srb);
// Ends a running capture (drain hand-shake with the capture read thread, or the conversion's
// stop through the transcode mailbox).
void StopCaptureAndWait(AdapterContext* ctx);

// The USB transfer unit for the capture about to pause.
ULONG CaptureTransferUnit(const AdapterContext* ctx);
