/*
 * Programs the SAA7114 over I2C while working from an image of its registers in ctx->SaaShadow.
 * SaaInit fills that image from the registry, sends it to the chip and only then sets
 * ctx->SaaAddress, which the other chip routines test before doing anything. Later changes take
 * the shadow byte, alter only the bits they own and write the result, so settings that share a
 * register survive one another. Picture settings exist as property values and as register bytes,
 * converted in both directions here. No lock is taken around these read-modify-write steps.
 */
#include "driver/saa7114.h"

#include "driver/decoder.h"
#include "driver/i2c.h"
#include "driver/registry_config.h"

namespace {

constexpr PCWSTR kSaaKey = u"SAA7114";

// The numbers double as indexes into ctx->SaaShadow, so a new one must stay below kSaaShadowSize.
enum : UCHAR {
  RegMode = 0x02,
  RegStandard = 0x08,
  RegInputType = 0x09,  // bits 7:6 input type, bits 3:0 sharpness
  RegBrightness = 0x0A,
  RegContrast = 0x0B,
  RegSaturation = 0x0C,
  RegHue = 0x0D,
  RegChroma = 0x0E,
  RegStatus = 0x1F,
  RegOutputs3A = 0x3A,
  RegLines = 0x5A,
  RegOutputs83 = 0x83,
};

// Active when set: a status byte of 0x20 reads as locked at 60 Hz, 0x40 as unlocked at 50 Hz.
constexpr UCHAR kStatusUnlocked = 0x40;
constexpr UCHAR kStatus60Hz = 0x20;

// An input2 of 0xFF stands for a source with no second input; an input1 of 0xFF ends the table.
struct InputModeEntry {
  UCHAR input1;
  UCHAR input2;
  LONG mode;
};
// First match wins; the rows for modes 7 and 8 repeat earlier keys.
constexpr InputModeEntry kInputModes[] = {
    {2, 0xFF, 0}, {1, 0xFF, 1}, {5, 0xFF, 2}, {3, 0xFF, 3}, {4, 0xFF, 4}, {0, 0xFF, 5},
    {0, 2, 6},    {1, 0xFF, 7}, {0, 2, 8},    {1, 3, 9},    {0xFF, 0xFF, -1},
};

// Indexed by the property value 0-15, gives the register's low nibble: 0 gives 0xF, 7 gives 0x8, 8
// gives 0x0 and 15 gives 0x1.
constexpr UCHAR kSharpnessNibble[16] = {0xF, 0xE, 0xD, 0xC, 0xB, 0xA, 0x9, 0x8,
                                        0x0, 0x7, 0x6, 0x5, 0x4, 0x3, 0x2, 0x1};
// The exact inverse of kSharpnessNibble, indexed by the nibble. Change both together, or a value
// set will read back as another.
constexpr LONG kSharpnessValue[16] = {8, 15, 14, 13, 12, 11, 10, 9, 7, 6, 5, 4, 3, 2, 1, 0};

// Register image overrides of the 625-line standards.
constexpr UCHAR k625Overrides[][2] = {{0x0E, 0x80}, {0x10, 0x06}, {0x5A, 0x03}, {0x5B, 0x03}};

// Address 0 marks a chip that SaaInit has not brought up.
bool Ready(const AdapterContext* ctx) { return ctx->SaaAddress != 0; }

// The byte read is delivered through the shadow, so callers look at SaaShadow[reg] after checking
// the status.
NTSTATUS ReadReg(AdapterContext* ctx, UCHAR reg) {
  return I2cReadShadowed(ctx, ctx->SaaAddress, reg, ctx->SaaShadow);
}

NTSTATUS WriteReg(AdapterContext* ctx, UCHAR reg, UCHAR value) {
  return I2cWriteShadowed(ctx, ctx->SaaAddress, reg, value, ctx->SaaShadow);
}

// Writes only a changed byte.
NTSTATUS UpdateReg(AdapterContext* ctx, UCHAR reg, UCHAR value) {
  // The comparison is with the shadow, not the chip. Where the chip must be written regardless,
  // call WriteReg.
  return ctx->SaaShadow[reg] == value ? STATUS_SUCCESS : WriteReg(ctx, reg, value);
}

}  // namespace

LONG SaaInputMode(const VideoSourceConfig* source) {
  // Narrowing to a byte turns -1 into 0xFF, the table's mark for no second input. Input1 = 1 with
  // -1 gives mode 1; Input1 = 0 with 2 gives mode 6.
  const UCHAR input2 = static_cast<UCHAR>(source->SVHSInput2);
  for (const InputModeEntry& e : kInputModes) {
    if (e.input1 == 0xFF) break;
    if (source->Input1 == e.input1 && input2 == e.input2) return e.mode;
  }
  return -1;
}

NTSTATUS SaaInit(AdapterContext* ctx, HANDLE driverKey) {
  // Cleared first, so that a failure on the way out leaves the other routines refusing instead of
  // using a half-loaded image.
  ctx->SaaAddress = 0;
  const UCHAR address =
      static_cast<UCHAR>(ReadRegistryDword(kSaaKey, u"DeviceAddress", kSaaDefaultAddress, driverKey));
  ULONG count = ReadRegistryDword(kSaaKey, u"TotalRegisters", kSaaDefaultRegisters, driverKey);
  // The registry supplies the count, and it later sets the length of a transfer out of SaaShadow,
  // so it must not exceed the array.
  if (count > kSaaShadowSize) count = kSaaShadowSize;
  ULONG loaded = 0;
  NTSTATUS status =
      ReadRegisterTable(kSaaKey, ctx->SaaShadow, kSaaShadowSize, count, &loaded, driverKey);
  if (!NT_SUCCESS(status)) return status;
  // Patched into the image before the transfer below, so the chip receives the 625-line values in
  // the same pass.
  if (Is625Line(ctx, true)) {
    for (const auto& o : k625Overrides) ctx->SaaShadow[o[0]] = o[1];
  }
  // Register 0 is not sent: the default count of 96 writes registers 0x01 to 0x5F. The test also
  // keeps count - 1 from wrapping when the count is 0.
  if (count > 1) {
    status = I2cWriteRegisters(ctx, address, 1, count - 1, &ctx->SaaShadow[1]);
    if (!NT_SUCCESS(status)) return status;
  }
  ctx->SaaAddress = address;
  return STATUS_SUCCESS;
}

NTSTATUS SaaGetStatus(AdapterContext* ctx, ULONG what, LONG* out) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (out == nullptr || what > DecoderStatusFieldRate) return STATUS_INVALID_PARAMETER;
  // The status is fetched from the chip on each call; on failure *out is left untouched.
  NTSTATUS status = ReadReg(ctx, RegStatus);
  if (!NT_SUCCESS(status)) return status;
  const UCHAR value = ctx->SaaShadow[RegStatus];
  switch (what) {
    case DecoderStatusRaw: *out = value; break;
    case DecoderStatusLocked: *out = (value & kStatusUnlocked) == 0 ? 1 : 0; break;
    case 2: *out = value & 1; break;
    default: *out = (value & kStatus60Hz) != 0 ? 60 : 50; break;
  }
  return STATUS_SUCCESS;
}

NTSTATUS SaaGetProcAmp(AdapterContext* ctx, ULONG code, LONG* value, LONG* min, LONG* max) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (value == nullptr && min == nullptr && max == nullptr) return STATUS_INVALID_PARAMETER;
  LONG v;
  LONG high;
  switch (code) {
    case ProcAmpBrightness: v = ctx->SaaShadow[RegBrightness]; high = 255; break;
    case ProcAmpContrast: v = ClampValue(ctx->SaaShadow[RegContrast], 0, 127); high = 127; break;
    // The register holds hue as a signed offset around zero, the property as 0-255: byte 0x00
    // reads as 128, 0x80 as 0 and 0x7F as 255.
    case ProcAmpHue: v = (ctx->SaaShadow[RegHue] + 128) & 0xFF; high = 255; break;
    case ProcAmpSharpness: v = kSharpnessValue[ctx->SaaShadow[RegInputType] & 0x0F]; high = 15; break;
    case ProcAmpSaturation: v = ClampValue(ctx->SaaShadow[RegSaturation], 0, 127); high = 127; break;
    default: v = 0; high = 0; break;
  }
  if (value != nullptr) *value = v;
  if (min != nullptr) *min = 0;
  if (max != nullptr) *max = high;
  // No valid setting has an upper limit of 0, so high doubles as the mark of an unknown code.
  return high == 0 ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
}

NTSTATUS SaaSetProcAmp(AdapterContext* ctx, ULONG code, LONG value) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  UCHAR reg;
  UCHAR byte;
  switch (code) {
    case ProcAmpBrightness:
      value = ClampValue(value, 0, 255);
      reg = RegBrightness;
      byte = static_cast<UCHAR>(value);
      break;
    case ProcAmpContrast:
    case ProcAmpSaturation:
      value = ClampValue(value, 0, 127);
      reg = code == ProcAmpContrast ? RegContrast : RegSaturation;
      byte = static_cast<UCHAR>(value);
      break;
    case ProcAmpHue:
      value = ClampValue(value, 0, 255);
      reg = RegHue;
      // Undoes the +128 of SaaGetProcAmp: 128 becomes 0x00, and 0 becomes -128, stored as 0x80.
      byte = static_cast<UCHAR>(value - 128);
      break;
    case ProcAmpSharpness:
      value = ClampValue(value, 0, 15);
      reg = RegInputType;
      // The upper nibble carries the input type chosen by SaaSelectInput and must be kept. The
      // clamp above keeps the table index within 0-15.
      byte = static_cast<UCHAR>((ctx->SaaShadow[RegInputType] & 0xF0) | kSharpnessNibble[value]);
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  if (ctx->SaaShadow[reg] == byte) return STATUS_SUCCESS;
  NTSTATUS status = WriteReg(ctx, reg, byte);
  if (!NT_SUCCESS(status)) return status;
  // Reached only after the chip accepted the byte, so a failed write does not alter the source's
  // record.
  VideoSourceConfig* active = ActiveVideoSource(ctx);
  if (active != nullptr) {
    // Value form, as the source's registry values hold them.
    switch (code) {
      case ProcAmpBrightness: active->Bright = value; break;
      case ProcAmpContrast: active->Contrast = value; break;
      case ProcAmpHue: active->Hue = value; break;
      case ProcAmpSharpness: active->Sharpness = value; break;
      // Only saturation is left here, since unknown codes returned in the first switch.
      default: active->Saturation = value; break;
    }
  }
  return status;
}

NTSTATUS SaaEnableOutput(AdapterContext* ctx, ULONG on) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (on > 1) return STATUS_INVALID_PARAMETER;
  // Each register has its own bits to change: on sets the low two bits of 0x83 to 01 and clears
  // bit 2 of 0x08 and bit 3 of 0x3A; off sets those last two bits again. The first failure ends
  // the sequence, and registers already written keep their new values.
  const UCHAR r83 = ctx->SaaShadow[RegOutputs83];
  const UCHAR r08 = ctx->SaaShadow[RegStandard];
  const UCHAR r3a = ctx->SaaShadow[RegOutputs3A];
  NTSTATUS status;
  if (on == 1) {
    status = UpdateReg(ctx, RegOutputs83, static_cast<UCHAR>((r83 & 0xFC) | 0x01));
    if (NT_SUCCESS(status)) status = UpdateReg(ctx, RegStandard, static_cast<UCHAR>(r08 & ~0x04));
    if (NT_SUCCESS(status)) status = UpdateReg(ctx, RegOutputs3A, static_cast<UCHAR>(r3a & ~0x08));
  } else {
    status = (r83 & 0x01) != 0 ? WriteReg(ctx, RegOutputs83, static_cast<UCHAR>(r83 & 0xFC))
                               : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) status = UpdateReg(ctx, RegStandard, static_cast<UCHAR>(r08 | 0x04));
    if (NT_SUCCESS(status)) status = UpdateReg(ctx, RegOutputs3A, static_cast<UCHAR>(r3a | 0x08));
  }
  return status;
}

NTSTATUS SaaSetStandard(AdapterContext* ctx, const VideoSourceConfig* source) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (source == nullptr) return STATUS_INVALID_PARAMETER;
  const UCHAR r08 = ctx->SaaShadow[RegStandard];
  UCHAR standard = r08;
  UCHAR lines;
  if (source->System == SystemNtsc) {
    // Bit 6 is added only when bits 7:6 are both clear: 0x08 becomes 0x48, while 0x88 stays as it
    // is.
    if ((r08 & 0xC0) == 0) standard = static_cast<UCHAR>(r08 | 0x40);
    lines = 0x0A;
  } else if (source->System == SystemPal) {
    // The reverse step: 0x48 becomes 0x08. A register with bit 7 set is left alone for both
    // systems.
    if ((r08 & 0x80) == 0 && (r08 & 0x40) != 0) standard = static_cast<UCHAR>(r08 & 0x3F);
    lines = 0x07;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  NTSTATUS status = UpdateReg(ctx, RegStandard, standard);
  if (NT_SUCCESS(status)) status = UpdateReg(ctx, RegLines, lines);
  return status;
}

NTSTATUS SaaSelectInput(AdapterContext* ctx, const VideoSourceConfig* source) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (source == nullptr) return STATUS_INVALID_PARAMETER;
  // The mode, the video type and all new bytes are settled before the first write, so a refused
  // source leaves the chip unchanged. Modes end at 9 and fit the low nibble of RegMode.
  const LONG mode = SaaInputMode(source);
  if (mode < 0) return STATUS_UNSUCCESSFUL;
  UCHAR inputType;
  UCHAR chroma = ctx->SaaShadow[RegChroma];
  switch (source->VideoType) {
    case VideoTypeComposite:
    case VideoTypeTuner:
      // Only bits 7:6 are replaced, which keeps the sharpness nibble: 0x88 becomes 0x48 here, and
      // 0x48 becomes 0x88 for S-Video.
      inputType = static_cast<UCHAR>((ctx->SaaShadow[RegInputType] & 0x3F) | 0x40);
      chroma |= 0x01;
      break;
    case VideoTypeSVideo:
      inputType = static_cast<UCHAR>((ctx->SaaShadow[RegInputType] & 0x3F) | 0x80);
      chroma &= static_cast<UCHAR>(~0x01);
      break;
    default:
      return STATUS_INVALID_PARAMETER;
  }
  // Every byte is written, mode 0 included, so that the chip follows the source.
  NTSTATUS status =
      WriteReg(ctx, RegMode, static_cast<UCHAR>((ctx->SaaShadow[RegMode] & 0xF0) | mode));
  if (NT_SUCCESS(status)) status = WriteReg(ctx, RegInputType, inputType);
  if (NT_SUCCESS(status)) status = WriteReg(ctx, RegChroma, chroma);
  return status;
}

NTSTATUS SaaDetectStandard(AdapterContext* ctx, ULONG* standard) {
  if (!Ready(ctx)) return STATUS_UNSUCCESSFUL;
  if (standard == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = ReadReg(ctx, RegStatus);
  if (!NT_SUCCESS(status)) return status;
  // With either of these bits set in the shadow, no standard is reported and *standard is not
  // written.
  if ((ctx->SaaShadow[RegChroma] & 0x30) != 0) return STATUS_UNSUCCESSFUL;
  *standard = (ctx->SaaShadow[RegStatus] & kStatus60Hz) != 0 ? KS_AnalogVideo_NTSC_M
                                                              : KS_AnalogVideo_PAL_B;
  return STATUS_SUCCESS;
}

void SaaLoadColour(HANDLE driverKey, PCWSTR subKey, VideoSourceConfig* source) {
  // These are property values, not register bytes: a Hue of 128 ends up as byte 0x00. The last
  // numbers equal the clamp limits in SaaSetProcAmp.
  source->Bright = ReadColourValue(driverKey, subKey, u"Bright", 128, 255);
  source->Contrast = ReadColourValue(driverKey, subKey, u"Contrast", 64, 127);
  source->Hue = ReadColourValue(driverKey, subKey, u"Hue", 128, 255);
  source->Saturation = ReadColourValue(driverKey, subKey, u"Saturation", 64, 127);
  source->Sharpness = ReadColourValue(driverKey, subKey, u"Sharpness", 8, 15);
}

NTSTATUS SaaSaveColour(HANDLE driverKey, PCWSTR subKey, const VideoSourceConfig* source) {
  return WriteColourValues(driverKey, subKey, source);
}
