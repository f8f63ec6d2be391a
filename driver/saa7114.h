// The SAA7114 video decoder, for sources whose "DeviceType" names it. Its address and register
// image come from the "SAA7114" sub-key at bring-up; until then every routine refuses.
#pragma once
#include "driver/adapter.h"

constexpr ULONG kSaaShadowSize = 240;  // registers 0x00-0xEF
constexpr UCHAR kSaaDefaultAddress = 0x42;
constexpr ULONG kSaaDefaultRegisters = 96;

NTSTATUS SaaInit(AdapterContext* ctx, HANDLE driverKey);
NTSTATUS SaaGetStatus(AdapterContext* ctx, ULONG what, LONG* out);
NTSTATUS SaaGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max);
NTSTATUS SaaSetProcAmp(AdapterContext* ctx, ULONG code, LONG value);
NTSTATUS SaaEnableOutput(AdapterContext* ctx, ULONG on);
NTSTATUS SaaSetStandard(AdapterContext* ctx, const VideoSourceConfig* source);
NTSTATUS SaaSelectInput(AdapterContext* ctx, const VideoSourceConfig* source);
NTSTATUS SaaDetectStandard(AdapterContext* ctx, ULONG* standard);
// The input mode of the source's Input1/SVHSInput2 pair, -1 when the chip has none.
LONG SaaInputMode(const VideoSourceConfig* source);

void SaaLoadColour(HANDLE driverKey, PCWSTR subKey, VideoSourceConfig* source);
NTSTATUS SaaSaveColour(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source);
