/*
 * Drives the video decoder over I2C through a shadow copy of its registers kept in the adapter
 * context. A register read leaves its byte in the shadow, and setters build new values from the
 * shadow so that neighbouring bits in a shared register survive. Bring-up has to come first,
 * because it sets the chip address and fills the shadow that the later calls depend on. After
 * that, input, standard, outputs and colour controls can be changed separately, and a successful
 * colour change is also recorded in the active video source.
 */
#include "driver/tvp5150.h"

#include "driver/decoder.h"
#include "driver/device_commands.h"
#include "driver/i2c.h"
#include "driver/registry_config.h"

namespace {

constexpr PCWSTR kTvpKey = u"TVP5150A";

enum : UCHAR {
  RegInput = 0x00,
  RegMisc = 0x02,
  RegOutputs = 0x03,
  RegInit04 = 0x04,
  RegSharpness = 0x08,
  RegBrightness = 0x09,
  RegSaturation = 0x0A,
  RegHue = 0x0B,
  RegContrast = 0x0C,
  RegRomFixup = 0x10,
  RegVcr = 0x15,
  RegPatchAccess = 0x21,  // 0x21-0x24
  RegStandard = 0x28,
  RegRomMajor = 0x82,
  RegRomMinor = 0x83,
  RegStatus1 = 0x88,
  RegStatus2 = 0x8C,
};

// Bits 0 and 3, the same two bits that TvpEnableOutput clears with its 0xF6 mask.
constexpr UCHAR kOutputsOn = 0x09;
constexpr UCHAR kVcrBit = 0x20;
constexpr UCHAR kSharpnessMask = 0x0C;  // bits 3:2
constexpr UCHAR kLockBit = 0x04;
constexpr UCHAR kField50HzBit = 0x20;
// In control units 0 to 3, not register form: shifted into bits 3:2 it becomes 0x08.
constexpr LONG kTvpSharpnessDefault = 2;

// Board parameters that switch the box's video input between the decoder's two inputs.
constexpr ULONG kParamCompositeSwitch = 24;
constexpr ULONG kParamSVideoSwitch = 25;

NTSTATUS ReadReg(AdapterContext* ctx, UCHAR reg) {
  return I2cReadShadowed(ctx, ctx->TvpAddress, reg, ctx->TvpShadow);
}

NTSTATUS WriteReg(AdapterContext* ctx, UCHAR reg, UCHAR value) {
  return I2cWriteShadowed(ctx, ctx->TvpAddress, reg, value, ctx->TvpShadow);
}

// Writes the four consecutive registers 0x21 to 0x24. Opening and closing differ only in the first
// two bytes, the last two being 0xFF and 0x04 either way.
NTSTATUS SetPatchAccess(AdapterContext* ctx, bool open) {
  static constexpr UCHAR kOpen[4] = {0x51, 0x50, 0xFF, 0x04};
  static constexpr UCHAR kClose[4] = {0x00, 0x00, 0xFF, 0x04};
  const UCHAR* values = open ? kOpen : kClose;
  NTSTATUS status = STATUS_SUCCESS;
  for (UCHAR i = 0; i < 4; ++i) status = WriteReg(ctx, RegPatchAccess + i, values[i]);
  return status;
}

// The version is not returned: on success the caller finds it in the shadow at 0x82 (major) and
// 0x83 (minor).
NTSTATUS ReadRomVersion(AdapterContext* ctx) {
  NTSTATUS status = ReadReg(ctx, RegRomMajor);
  if (NT_SUCCESS(status)) status = ReadReg(ctx, RegRomMinor);
  return status;
}

// ROM versions 3.21 and 3.B0 need register 0x10 set inside patch access.
void RomFixup(AdapterContext* ctx) {
  // The fix-up is optional for bring-up. If the version cannot be read it is skipped, and TvpInit
  // carries on regardless of the outcome.
  if (!NT_SUCCESS(ReadRomVersion(ctx))) return;
  const UCHAR minor = ctx->TvpShadow[RegRomMinor];
  if (ctx->TvpShadow[RegRomMajor] != 3 || (minor != 0x21 && minor != 0xB0)) return;
  if (!NT_SUCCESS(SetPatchAccess(ctx, true))) return;
  if (!NT_SUCCESS(WriteReg(ctx, RegRomFixup, 0x05))) return;
  if (!NT_SUCCESS(ReadRomVersion(ctx))) return;
  SetPatchAccess(ctx, false);
}

// Any code outside the four named ones maps to sharpness, so callers have to validate the code
// before coming here.
UCHAR ColourRegister(ULONG code) {
  switch (code) {
    case ProcAmpBrightness: return RegBrightness;
    case ProcAmpContrast: return RegContrast;
    case ProcAmpHue: return RegHue;
    case ProcAmpSaturation: return RegSaturation;
    default: return RegSharpness;
  }
}

// The counterpart of ColourRegister with the same fallback to sharpness. The result points into
// the given source, which must not be null.
LONG* SourceField(VideoSourceConfig* source, ULONG code) {
  switch (code) {
    case ProcAmpBrightness: return &source->Bright;
    case ProcAmpContrast: return &source->Contrast;
    case ProcAmpHue: return &source->Hue;
    case ProcAmpSaturation: return &source->Saturation;
    default: return &source->Sharpness;
  }
}

}  // namespace

// Several standards share one system code, so the mapping cannot be reversed: PAL-B and PAL-I both
// give SystemPal, for instance.
LONG SystemForStandard(ULONG standard) {
  switch (standard) {
    case KS_AnalogVideo_NTSC_M:
      return SystemNtsc;
    case KS_AnalogVideo_NTSC_M_J:
    case KS_AnalogVideo_NTSC_433:
      return SystemNtsc443;
    case KS_AnalogVideo_PAL_B:
    case KS_AnalogVideo_PAL_D:
    case KS_AnalogVideo_PAL_G:
    case KS_AnalogVideo_PAL_H:
    case KS_AnalogVideo_PAL_I:
      return SystemPal;
    case KS_AnalogVideo_PAL_M:
      return SystemPalM;
    case KS_AnalogVideo_PAL_N:
    case KS_AnalogVideo_PAL_60:
      return SystemPalN;
    case KS_AnalogVideo_SECAM_B:
    case KS_AnalogVideo_SECAM_D:
    case KS_AnalogVideo_SECAM_G:
    case KS_AnalogVideo_SECAM_H:
    case KS_AnalogVideo_SECAM_K:
    case KS_AnalogVideo_SECAM_L:
      return SystemSecam;
    default:
      return 0;
  }
}

NTSTATUS TvpInit(AdapterContext* ctx, HANDLE driverKey) {
  ctx->TvpAddress =
      static_cast<UCHAR>(ReadRegistryDword(kTvpKey, u"DeviceAddress", kTvpDefaultAddress, driverKey));
  // Only the low byte of the registry value counts, and it is then capped to the shadow's size:
  // 300 becomes 44, while 255 becomes 253.
  ULONG count = ReadRegistryDword(kTvpKey, u"TotalRegisters", kTvpDefaultRegisters, driverKey) & 0xFF;
  if (count > kTvpShadowSize) count = kTvpShadowSize;
  ULONG loaded = 0;
  // The registry table goes in before the chip is read, so the reads below replace its entries
  // with what the decoder really holds.
  NTSTATUS status =
      ReadRegisterTable(kTvpKey, ctx->TvpShadow, kTvpShadowSize, count, &loaded, driverKey);
  if (!NT_SUCCESS(status)) return status;

  // The microcode patch for ROM 3.21 is vendor data that this driver does not carry.
  static constexpr UCHAR kInitialReads[] = {0x00, 0x02, 0x03, 0x04, 0x28, 0x88, 0x89, 0x8C, 0x09,
                                            0x0C, 0x0A, 0x0B, 0x08, 0x1A, 0x15, 0x82, 0x83};
  // A failed read ends bring-up here. The list includes 0x08, 0x82 and 0x83, which the sharpness
  // step and the ROM fix-up below take from the shadow.
  for (UCHAR reg : kInitialReads) {
    status = ReadReg(ctx, reg);
    if (!NT_SUCCESS(status)) return status;
  }
  RomFixup(ctx);

  // Outputs on, then the standard forced through PAL-M back to automatic detection. The
  // output switch of the property set reads what the decoder now does.
  if (NT_SUCCESS(WriteReg(ctx, RegOutputs, kOutputsOn))) ctx->OutputEnable = 1;
  WriteReg(ctx, RegInit04, 0xC0);
  WriteReg(ctx, RegStandard, 0x06);
  WriteReg(ctx, RegStandard, 0x00);

  // The value table is indexed by control code minus one.
  ctx->ProcAmpValues[ProcAmpSharpness - 1] = kTvpSharpnessDefault;
  NTSTATUS result = STATUS_SUCCESS;
  const UCHAR sharpness = ctx->TvpShadow[RegSharpness];
  // Only bits 3:2 are replaced: a shadow of 0x43 holds sharpness 0, so 0x4B is written. The source
  // is updated only if that write succeeded. When the chip already has the default, neither is
  // touched.
  if (((sharpness & kSharpnessMask) >> 2) != kTvpSharpnessDefault) {
    result = WriteReg(ctx, RegSharpness,
                      static_cast<UCHAR>((sharpness & ~kSharpnessMask) | (kTvpSharpnessDefault << 2)));
    VideoSourceConfig* active = ActiveVideoSource(ctx);
    if (NT_SUCCESS(result) && active != nullptr) active->Sharpness = kTvpSharpnessDefault;
  }

  // TvpSetStandard looks only at the System field, so a zeroed temporary source is enough to carry
  // the capture standard. A standard without a system code yields 0, which is rejected without a
  // write, leaving register 0x28 on automatic detection.
  VideoSourceConfig scratch;
  RtlZeroMemory(&scratch, sizeof(scratch));
  scratch.System = SystemForStandard(ctx->CaptureStandard);
  TvpSetStandard(ctx, &scratch);
  return result;
}

// Switching on sets bit 5 of register 0x02, while switching off clears bits 4 and 5: 0x0F becomes
// 0x2F, and 0x3F becomes 0x0F. Register 0x15 follows only if that first write succeeded.
NTSTATUS TvpSetVcrMode(AdapterContext* ctx, ULONG on) {
  const UCHAR misc = ctx->TvpShadow[RegMisc];
  NTSTATUS status =
      WriteReg(ctx, RegMisc, static_cast<UCHAR>(on != 0 ? misc | kVcrBit : misc & 0xCF));
  if (!NT_SUCCESS(status)) return status;
  return WriteReg(ctx, RegVcr, on != 0 ? 0x11 : 0x01);
}

NTSTATUS TvpSetStandard(AdapterContext* ctx, const VideoSourceConfig* source) {
  if (source == nullptr) return STATUS_INVALID_PARAMETER;
  // The value read is not used in this function, but a decoder that does not answer ends the call
  // before anything is written.
  NTSTATUS status = ReadReg(ctx, RegStatus2);
  if (!NT_SUCCESS(status)) return status;
  UCHAR value;
  switch (source->System) {
    case SystemNtsc: value = 0x02; break;
    case SystemPal: value = 0x04; break;
    case SystemSecam: value = 0x0C; break;
    case SystemPalM: value = 0x06; break;
    case SystemNtsc443: value = 0x0A; break;
    case SystemPalN: value = 0x08; break;
    default: return STATUS_INVALID_PARAMETER;
  }
  // For PAL-M a repeated request returns early, which avoids running the timing toggle below
  // again. Other systems are written each time.
  if (source->System == SystemPalM && ctx->TvpShadow[RegStandard] == value) return STATUS_SUCCESS;
  status = WriteReg(ctx, RegStandard, value);
  if (!NT_SUCCESS(status)) return status;
  if (source->System == SystemPalM) {
    // PAL-M locks only after the VCR timing has been toggled.
    TvpSetVcrMode(ctx, 0);
    DelayMicroseconds(50);
    TvpSetVcrMode(ctx, 1);
    DelayMicroseconds(50);
    // The toggle ends in the VCR setting the adapter is configured for, so forcing PAL-M does not
    // change that choice. The status returned is that of the standard write.
    TvpSetVcrMode(ctx, ctx->VcrTiming != 0 ? 1 : 0);
  }
  return status;
}

// The board switch of the chosen input goes to 0 before the other one goes to 1, and the decoder's
// own input register is written last. An unknown video type returns before any switch is moved.
NTSTATUS TvpSelectInput(AdapterContext* ctx, const VideoSourceConfig* source) {
  if (source == nullptr) return WriteReg(ctx, RegInput, ctx->TvpShadow[RegInput]);
  UCHAR value;
  switch (source->VideoType) {
    case VideoTypeComposite:
      SetDeviceParameter(ctx, kParamCompositeSwitch, 0);
      SetDeviceParameter(ctx, kParamSVideoSwitch, 1);
      value = 0x00;
      break;
    case VideoTypeSVideo:
      SetDeviceParameter(ctx, kParamSVideoSwitch, 0);
      SetDeviceParameter(ctx, kParamCompositeSwitch, 1);
      value = 0x01;
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  return WriteReg(ctx, RegInput, value);
}

NTSTATUS TvpEnableOutput(AdapterContext* ctx, ULONG on) {
  if (on > 1) return STATUS_INVALID_PARAMETER;
  // Switching on writes the whole byte 0x09, whereas switching off clears just bits 0 and 3 and
  // keeps the rest of the shadow: 0x0D becomes 0x04.
  const UCHAR value = on == 1 ? kOutputsOn : static_cast<UCHAR>(ctx->TvpShadow[RegOutputs] & 0xF6);
  return WriteReg(ctx, RegOutputs, value);
}

// This shares register 0x00 with input selection, so a later TvpSelectInput with a source replaces
// the power-down value by 0x00 or 0x01.
NTSTATUS TvpPowerDown(AdapterContext* ctx) {
  return WriteReg(ctx, RegInput, kTvpPowerDownInput);
}

// Arguments are checked before the bus is used, and the output is written only after a successful
// read. A register value of 0x24, for example, reports locked as 1 and the field rate as 50.
NTSTATUS TvpGetStatus(AdapterContext* ctx, ULONG what, LONG* out) {
  if (out == nullptr || (what != DecoderStatusRaw && what != DecoderStatusLocked &&
                         what != DecoderStatusFieldRate)) {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = ReadReg(ctx, RegStatus1);
  if (!NT_SUCCESS(status)) return status;
  const UCHAR value = ctx->TvpShadow[RegStatus1];
  if (what == DecoderStatusRaw) *out = value;
  else if (what == DecoderStatusLocked) *out = (value & kLockBit) != 0 ? 1 : 0;
  else *out = (value & kField50HzBit) != 0 ? 50 : 60;
  return STATUS_SUCCESS;
}

// Answers from the shadow without any bus traffic. Single output pointers may be null, but not all
// three. An unknown code sets the given outputs to 0 and fails.
NTSTATUS TvpGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max) {
  if (value == nullptr && min == nullptr && max == nullptr) return STATUS_INVALID_PARAMETER;
  LONG v = 0;
  LONG high = 255;
  switch (code) {
    case ProcAmpBrightness:
    case ProcAmpContrast:
    case ProcAmpSaturation:
      v = ctx->TvpShadow[ColourRegister(code)];
      break;
    case ProcAmpHue:
      // The register holds hue as a signed byte around zero while the control runs from 0 to 255:
      // register 0x00 reads as 128, 0x80 as 0 and 0x7F as 255.
      v = (ctx->TvpShadow[RegHue] + 128) & 0xFF;
      break;
    case ProcAmpSharpness:
      v = (ctx->TvpShadow[RegSharpness] & kSharpnessMask) >> 2;
      high = 3;
      break;
    default:
      if (value != nullptr) *value = 0;
      if (min != nullptr) *min = 0;
      if (max != nullptr) *max = 0;
      return STATUS_INVALID_PARAMETER;
  }
  if (value != nullptr) *value = v;
  if (min != nullptr) *min = 0;
  if (max != nullptr) *max = high;
  return STATUS_SUCCESS;
}

// Out-of-range values are clamped rather than refused, and a value the shadow already holds
// returns success without a write and without updating the source.
NTSTATUS TvpSetProcAmp(AdapterContext* ctx, ULONG code, LONG value) {
  if (code < ProcAmpBrightness || code > ProcAmpSaturation) return STATUS_INVALID_PARAMETER;
  const UCHAR reg = ColourRegister(code);
  const UCHAR shadow = ctx->TvpShadow[reg];
  UCHAR byte;
  if (code == ProcAmpSharpness) {
    value = ClampValue(value, 0, 3);
    if (((shadow & kSharpnessMask) >> 2) == value) return STATUS_SUCCESS;
    byte = static_cast<UCHAR>((shadow & ~kSharpnessMask) | (value << 2));
  } else {
    value = ClampValue(value, 0, 255);
    // Reverses the hue shift of TvpGetProcAmp: 128 is written as 0x00 and 0 as 0x80.
    byte = static_cast<UCHAR>(code == ProcAmpHue ? value - 128 : value);
    if (shadow == byte) return STATUS_SUCCESS;
  }
  NTSTATUS status = WriteReg(ctx, reg, byte);
  if (!NT_SUCCESS(status)) return status;
  // The source keeps the control's value (hue 0..255), the form its registry values have.
  if (VideoSourceConfig* active = ActiveVideoSource(ctx)) *SourceField(active, code) = value;
  return status;
}

NTSTATUS TvpDetectStandard(AdapterContext* ctx, ULONG* standard) {
  if (standard == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = ReadReg(ctx, RegStatus2);
  if (!NT_SUCCESS(status)) return status;
  // Each code here is one below the value TvpSetStandard writes to force the same system: PAL is
  // detected as 3 and forced with 4. The upper four bits are masked off first.
  switch (ctx->TvpShadow[RegStatus2] & 0x0F) {
    case 1: *standard = KS_AnalogVideo_NTSC_M; return STATUS_SUCCESS;
    case 3: *standard = KS_AnalogVideo_PAL_B; return STATUS_SUCCESS;
    case 5: *standard = KS_AnalogVideo_PAL_M; return STATUS_SUCCESS;
    case 7: *standard = KS_AnalogVideo_PAL_N; return STATUS_SUCCESS;
    case 9: *standard = KS_AnalogVideo_NTSC_433; return STATUS_SUCCESS;
    case 11: *standard = KS_AnalogVideo_SECAM_B; return STATUS_SUCCESS;
    default: break;
  }
  // Without a recognised code the field rate decides: 50 Hz is reported as PAL-B and 60 Hz as
  // NTSC-M, so a successful call always yields a standard.
  status = ReadReg(ctx, RegStatus1);
  if (!NT_SUCCESS(status)) return status;
  *standard = (ctx->TvpShadow[RegStatus1] & kField50HzBit) != 0 ? KS_AnalogVideo_PAL_B
                                                                 : KS_AnalogVideo_NTSC_M;
  return STATUS_SUCCESS;
}

// The four byte-wide controls have 128 as default and 255 as limit. Sharpness has its own default
// of 2 and limit of 3, matching its two register bits.
void TvpLoadColour(HANDLE driverKey, PCWSTR subKey, VideoSourceConfig* source) {
  source->Bright = ReadColourValue(driverKey, subKey, u"Bright", 128, 255);
  source->Contrast = ReadColourValue(driverKey, subKey, u"Contrast", 128, 255);
  source->Hue = ReadColourValue(driverKey, subKey, u"Hue", 128, 255);
  source->Saturation = ReadColourValue(driverKey, subKey, u"Saturation", 128, 255);
  source->Sharpness = ReadColourValue(driverKey, subKey, u"Sharpness", kTvpSharpnessDefault, 3);
}

NTSTATUS TvpSaveColour(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source) {
  return WriteColourValues(driverKey, subKey, source);
}
