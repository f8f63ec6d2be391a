/*
 * Picks the chip driver for each decoder request from a source's DeviceType and passes the
 * driver's status straight back. Status, proc-amp and standard requests look up the active source
 * on each call, while output and VCR mode act on the source the caller names. The colour helpers
 * at the end move a source's picture settings from and to the registry.
 */
#include "driver/decoder.h"

#include "driver/registry_config.h"
#include "driver/saa7114.h"
#include "driver/tvp5150.h"

// Presets the result to -1, so that a caller that gets no answer for want of a source or driver
// does not read a stale value.
NTSTATUS DecoderGetStatus(AdapterContext* ctx, ULONG what, LONG* out) {
  if (out != nullptr) *out = -1;
  const VideoSourceConfig* source = ActiveVideoSource(ctx);
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return SaaGetStatus(ctx, what, out);
    case DecoderTvp5150: return TvpGetStatus(ctx, what, out);
    default: return STATUS_UNSUCCESSFUL;
  }
}

// Unlike DecoderGetStatus, this presets nothing: without a source or driver the three outputs keep
// what they held, so check the status before using them.
NTSTATUS DecoderGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max) {
  const VideoSourceConfig* source = ActiveVideoSource(ctx);
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return SaaGetProcAmp(ctx, code, value, min, max);
    case DecoderTvp5150: return TvpGetProcAmp(ctx, code, value, min, max);
    default: return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS DecoderSetProcAmp(AdapterContext* ctx, ULONG code, LONG value) {
  const VideoSourceConfig* source = ActiveVideoSource(ctx);
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return SaaSetProcAmp(ctx, code, value);
    case DecoderTvp5150: return TvpSetProcAmp(ctx, code, value);
    default: return STATUS_UNSUCCESSFUL;
  }
}

NTSTATUS DecoderDetectStandard(AdapterContext* ctx, ULONG* out) {
  const VideoSourceConfig* source = ActiveVideoSource(ctx);
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return SaaDetectStandard(ctx, out);
    case DecoderTvp5150: return TvpDetectStandard(ctx, out);
    default: return STATUS_UNSUCCESSFUL;
  }
}

// The source only selects the driver; the chip routine itself receives just the context and the
// switch.
NTSTATUS DecoderEnableOutput(AdapterContext* ctx, const VideoSourceConfig* source, ULONG on) {
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return SaaEnableOutput(ctx, on);
    case DecoderTvp5150: return TvpEnableOutput(ctx, on);
    default: return STATUS_UNSUCCESSFUL;
  }
}

// A chip without this mode reports success, so callers can ask for it without knowing which
// decoder is fitted.
NTSTATUS DecoderSetVcrMode(AdapterContext* ctx, const VideoSourceConfig* source, ULONG on) {
  if (source == nullptr) return STATUS_UNSUCCESSFUL;
  switch (source->DeviceType) {
    case DecoderSaa7114: return STATUS_SUCCESS;  // the SAA7114 has no VCR timing of its own
    case DecoderTvp5150: return TvpSetVcrMode(ctx, on);
    default: return STATUS_UNSUCCESSFUL;
  }
}

// The DWORD is taken as signed before clamping, so 0xFFFFFFFF becomes -1 and ends as 0, while 300
// with a high of 255 ends as 255.
LONG ReadColourValue(HANDLE driverKey, PCWSTR subKey, PCWSTR name, LONG defaultValue, LONG high) {
  const ULONG raw = ReadRegistryDword(subKey, name, static_cast<ULONG>(defaultValue), driverKey);
  return ClampValue(static_cast<LONG>(raw), 0, high);
}

// The source must not be null. Nothing is rolled back: if Hue fails, Bright and Contrast are
// already stored and Saturation is not attempted.
NTSTATUS WriteColourValues(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source) {
  const struct {
    PCWSTR name;
    LONG value;
  } values[] = {{u"Bright", source->Bright},
                {u"Contrast", source->Contrast},
                {u"Hue", source->Hue},
                {u"Saturation", source->Saturation}};
  for (const auto& v : values) {
    NTSTATUS status = WriteRegistryDword(subKey, v.name, static_cast<ULONG>(v.value), driverKey);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
