// The five streams of the capture filter: their templates, data ranges, data intersections,
// format proposals and allocator framing.
#pragma once
#include "driver/adapter.h"

// Stream information and the stream-object half of each stream; indexed by stream number.
struct StreamTemplate {
  HW_STREAM_INFORMATION hwStreamInfo;
  HW_STREAM_OBJECT hwStreamObject;
};
extern const StreamTemplate StreamTemplates[kStreamCount];

// Pin names of the capture filter.
extern const GUID PINNAME_AvBoxMpegCapture;
extern const GUID PINNAME_AvBoxMpegRender;
extern const GUID PINNAME_AvBoxDvRender;
extern const GUID PINNAME_AvBoxDvCapture;
extern const GUID MEDIUM_AvBoxAnalogVideo;

// Data intersection matchers, one per stream (streams 2 and 4 share one). Each reads the SRB's
// STREAM_DATA_INTERSECT_INFO and writes the format buffer, Status and ActualBytesTransferred;
// Status comes in preset to STATUS_NOT_IMPLEMENTED.
using IntersectionRoutine = void (*)(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount,
                                     PKSDATAFORMAT* formats);
void GetMpegCaptureIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount, PKSDATAFORMAT* formats);
void GetAnalogInIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount, PKSDATAFORMAT* formats);
void GetRenderIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount, PKSDATAFORMAT* formats);
void GetDvCaptureIntersection(PHW_STREAM_REQUEST_BLOCK srb, ULONG formatCount, PKSDATAFORMAT* formats);
extern const IntersectionRoutine StreamIntersections[kStreamCount];

// SRB_PROPOSE_DATA_FORMAT of streams 0, 1 and 3 (CommandData.OpenFormat); they set Status.
void ProposeMpegCaptureFormat(PHW_STREAM_REQUEST_BLOCK srb);
void ProposeAnalogInFormat(PHW_STREAM_REQUEST_BLOCK srb);
void ProposeDvCaptureFormat(PHW_STREAM_REQUEST_BLOCK srb);

// SRB_GET_STREAM_PROPERTY (the connection set's allocator framing) per stream; they set
// Status and ActualBytesTransferred.
void GetMpegCaptureFraming(PHW_STREAM_REQUEST_BLOCK srb);
void GetAnalogInFraming(PHW_STREAM_REQUEST_BLOCK srb);
void GetMpegRenderFraming(PHW_STREAM_REQUEST_BLOCK srb);
void GetDvCaptureFraming(PHW_STREAM_REQUEST_BLOCK srb);
void GetDvRenderFraming(PHW_STREAM_REQUEST_BLOCK srb);
