// The capture read thread: moves MPEG and DV data from the box's data-in pipe into the read
// requests of the capture streams, and drains the box when a capture stops.
#pragma once
#include "driver/adapter.h"

// Thread start routine; the context is the AdapterContext.
void CaptureReadThread(PVOID context);

// CMD_STREAM_COUNTERS: the bytes the box produced and the host has not read yet, and whether
// the box still captures. On failure the outputs are left as they were.
NTSTATUS QueryCaptureBacklog(AdapterContext* ctx, ULONG* backlog, BOOLEAN* stillCapturing);
// Stops the box's capture and throws away what it still holds; BoxStopStatus says whether
// the box took the stop.
NTSTATUS DrainCapture(AdapterContext* ctx);
// When the box missed the last capture stop (BoxStopStatus), tells it again; the new
// BoxStopStatus. The capture thread must not be capturing.
NTSTATUS StopBoxAgain(AdapterContext* ctx);
// The time fields of a completed DV read request (the adapter's DvFrameNumber and standard).
void StampDvFrame(PHW_STREAM_REQUEST_BLOCK srb);
