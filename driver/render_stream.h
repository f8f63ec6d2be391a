// The render side of the filter: the MPEG render (2) and DV render (4) streams. Their opens
// set the box's playback mode and format, their state changes become playback transitions of
// the playback write thread (or answers of the transcode thread during a conversion), their
// write requests are queued for those threads. Stream 2 also gives the graph the box's clock.
#pragma once
#include "driver/adapter.h"

// The render data path's record in each SRB's per-request extension.
struct RenderRequestExtension {
  UCHAR* DataPointer;  // next byte of the request's buffer to send
  ULONG Swapped;       // the buffer's 16-bit words have been byte-swapped already
};

inline RenderRequestExtension* RenderExtensionOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return static_cast<RenderRequestExtension*>(srb->SRBExtension);
}

// SRB_OPEN_STREAM (CommandData.OpenFormat, the stream extension zeroed); the result becomes the
// SRB's status.
NTSTATUS OpenMpegRender(PHW_STREAM_REQUEST_BLOCK srb);
NTSTATUS OpenDvRender(PHW_STREAM_REQUEST_BLOCK srb);
// SRB_CLOSE_STREAM, after the stream's data queue has been cancelled.
void CloseMpegRender(PHW_STREAM_REQUEST_BLOCK srb);
void CloseDvRender(PHW_STREAM_REQUEST_BLOCK srb);

// The stream object's request routines of streams 2 and 4.
void RenderDataPacket(PHW_STREAM_REQUEST_BLOCK srb);
void RenderControlPacket(PHW_STREAM_REQUEST_BLOCK srb);
// SRB_SET_STREAM_STATE of streams 2 and 4: sets the SRB status, stores the state on success.
void RenderSetState(PHW_STREAM_REQUEST_BLOCK srb);
// Stream 2's clock function.
void RenderClock(HW_TIME_CONTEXT* timeContext);
// Ends playing (or acknowledges through the transcode thread during a conversion).
void StopPlaybackAndWait(AdapterContext* ctx);
