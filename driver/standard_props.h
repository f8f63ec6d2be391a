// Handlers of the standard property sets of the device: video proc-amp, video decoder, video
// compression, crossbar and audio. Each takes the property SRB that the device property routing
// hands over, and fills its Status and ActualBytesTransferred. The SRB's status is preset to
// success by the adapter dispatch.
#pragma once
#include "platform/ks/strmini.h"

void GetProcAmpProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetProcAmpProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetCompressionProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetCompressionProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb);
