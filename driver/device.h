// The adapter handlers that carry the device through its life: initialisation, start-up
// completion, stream information, stream open and close, data intersection, shutdown.
#pragma once
#include "driver/adapter.h"

void InitializeDevice(PHW_STREAM_REQUEST_BLOCK srb);
void InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb);
void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb);
void OpenStream(PHW_STREAM_REQUEST_BLOCK srb);
void CloseStream(PHW_STREAM_REQUEST_BLOCK srb);
void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb);
void UninitializeDevice(PHW_STREAM_REQUEST_BLOCK srb);

NTSTATUS CreateDriverThread(PKSTART_ROUTINE start, AdapterContext* ctx, ThreadSlot* slot);
// timeout: relative, or NULL to wait until the thread has ended.
NTSTATUS JoinDriverThread(AdapterContext* ctx, ThreadSlot* slot, PLARGE_INTEGER timeout);

// Same major format, sub-format and specifier (and format size when withSize is set).
bool DataRangeMatches(const KSDATARANGE* a, const KSDATARANGE* b, bool withSize);

// The crossbar filter's pins, as registered beside the capture filter.
constexpr ULONG kCrossbarPins = 7;
extern const KSPIN_MEDIUM kCrossbarMediums[kCrossbarPins];
extern const BOOL kCrossbarPinIsOutput[kCrossbarPins];
