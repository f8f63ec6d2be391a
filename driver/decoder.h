// The video decoder layer: routes a request to the driver of the decoder chip that the source
// names (SAA7114 or TVP5150A). The 1394 input has no decoder.
#pragma once
#include "driver/adapter.h"

// Proc-amp request codes; ProcAmpValues is indexed by code - 1.
enum : ULONG {
  ProcAmpBrightness = 1,
  ProcAmpContrast = 2,
  ProcAmpHue = 3,
  ProcAmpSharpness = 4,
  ProcAmpSaturation = 5,
};
constexpr ULONG kProcAmpSlots = 5;

// Status items: 0 the raw status byte, 1 signal locked, 3 field rate (50 or 60).
enum : ULONG { DecoderStatusRaw = 0, DecoderStatusLocked = 1, DecoderStatusFieldRate = 3 };

// With the active source; STATUS_UNSUCCESSFUL with none or without a decoder driver.
NTSTATUS DecoderGetStatus(AdapterContext* ctx, ULONG what, LONG* out);
NTSTATUS DecoderGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max);
NTSTATUS DecoderSetProcAmp(AdapterContext* ctx, ULONG code, LONG value);
// `out` is a KS_AnalogVideoStandard bit.
NTSTATUS DecoderDetectStandard(AdapterContext* ctx, ULONG* out);
// With the given source.
NTSTATUS DecoderEnableOutput(AdapterContext* ctx, const VideoSourceConfig* source, ULONG on);
NTSTATUS DecoderSetVcrMode(AdapterContext* ctx, const VideoSourceConfig* source, ULONG on);

inline LONG ClampValue(LONG value, LONG low, LONG high) {
  return value < low ? low : value > high ? high : value;
}
// A colour DWORD under a source's sub-key, clamped to 0..high.
LONG ReadColourValue(HANDLE driverKey, PCWSTR subKey, PCWSTR name, LONG defaultValue, LONG high);
// "Bright", "Contrast", "Hue", "Saturation" in this order, up to the first failure.
NTSTATUS WriteColourValues(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source);
