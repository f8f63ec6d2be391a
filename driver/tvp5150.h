// The TVP5150A video decoder. Every register access goes through TvpShadow: a changed byte
// reaches the shadow only once its write has succeeded.
#pragma once
#include "driver/adapter.h"

constexpr ULONG kTvpShadowSize = 253;  // registers 0x00-0xFC
constexpr UCHAR kTvpDefaultAddress = 0xB8;
constexpr ULONG kTvpDefaultRegisters = 96;

// Register 0x00 value that powers the decoder down.
constexpr UCHAR kTvpPowerDownInput = 0x08;

// Bring-up: address and register image from the "TVP5150A" sub-key, ROM fix-up, the initial
// reads and writes, the standard of the capture side.
NTSTATUS TvpInit(AdapterContext* ctx, HANDLE driverKey);
// With no source the shadow of register 0x00 is written again.
NTSTATUS TvpSelectInput(AdapterContext* ctx, const VideoSourceConfig* source);
NTSTATUS TvpEnableOutput(AdapterContext* ctx, ULONG on);
NTSTATUS TvpSetStandard(AdapterContext* ctx, const VideoSourceConfig* source);
NTSTATUS TvpSetVcrMode(AdapterContext* ctx, ULONG on);
NTSTATUS TvpGetStatus(AdapterContext* ctx, ULONG what, LONG* out);
NTSTATUS TvpGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max);
NTSTATUS TvpSetProcAmp(AdapterContext* ctx, ULONG code, LONG value);
NTSTATUS TvpDetectStandard(AdapterContext* ctx, ULONG* standard);
// Writes register 0x00 = 0x08 (power-down of the power request).
NTSTATUS TvpPowerDown(AdapterContext* ctx);

// Colour values of one source under VIDEOSOURCE<n> (`subKey`).
void TvpLoadColour(HANDLE driverKey, PCWSTR subKey, VideoSourceConfig* source);
NTSTATUS TvpSaveColour(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source);

// The system code of a KS_AnalogVideoStandard bit (0 for none the decoder knows); bring-up and
// the standard property program the decoder with this one map. NTSC-J goes with NTSC 4.43 and
// PAL-60 with PAL-N.
LONG SystemForStandard(ULONG standard);
