/*
 * Holds the encoder settings in ctx->Encoder and keeps them consistent from start-up to restart.
 * ReadEncoderDefaults fills them from the registry largely unchecked, and ValidateEncoderParams
 * then sets the stream type and its limits and forces the other values to fit. ApplyEncoderConfig
 * takes a client's masked fields one by one against those limits, so the limits must have been set
 * before a bit rate can pass, and restarts the encoder unless DV capture is selected. The
 * functions at the end derive GOP and quality figures from the same parameters.
 */
#include "driver/encoder_params.h"

#include <iterator>

#include "driver/adapter.h"
#include "driver/audio.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/video_sources.h"

namespace {

// The position in this table is the index that clients read and write through EncoderConfig, so
// reordering or inserting entries changes what an existing index means. The same holds for the
// audio bit rates below.
constexpr LONG kSampleRates[] = {32000, 44100, 48000};
constexpr LONG kAudioBitRates[] = {32000,  48000,  56000,  64000,  80000,  96000,  112000,
                                   128000, 160000, 192000, 224000, 256000, 320000, 384000};
// The first entry doubles as the fallback width in ValidateEncoderParams.
constexpr LONG kMpeg2Widths[] = {352, 480, 544, 640, 704, 720};
constexpr LONG kMpeg1Width = 352;

constexpr LONG kBitRateStep = 500'000;
constexpr LONG kMpeg1MinBitRate = 1'000'000;
constexpr LONG kMpeg1MaxBitRate = 4'000'000;
constexpr LONG kMpeg2MinBitRate = 2'000'000;
constexpr LONG kMpeg2MaxBitRateHighSpeed = 9'500'000;
constexpr LONG kMpeg2MaxBitRateFullSpeed = 7'000'000;
constexpr LONG kDefaultAudioBitRate = 256000;
constexpr LONG kDefaultSampleRate = 48000;
// GOP values beyond 16 bits, and zero distances, are not settings the encoder can run with.
constexpr ULONG kGopValueMax = 0xFFFF;
// Every analog standard the kernel-streaming set defines.
constexpr ULONG kKnownStandards =
    KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 |
    KS_AnalogVideo_PAL_B | KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_H | KS_AnalogVideo_PAL_I |
    KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_N | KS_AnalogVideo_PAL_60 | KS_AnalogVideo_SECAM_B |
    KS_AnalogVideo_SECAM_D | KS_AnalogVideo_SECAM_G | KS_AnalogVideo_SECAM_H |
    KS_AnalogVideo_SECAM_K | KS_AnalogVideo_SECAM_K1 | KS_AnalogVideo_SECAM_L |
    KS_AnalogVideo_SECAM_L1 | KS_AnalogVideo_PAL_N_COMBO;

template <std::size_t N>
LONG IndexIn(const LONG (&table)[N], LONG value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<LONG>(i);
  return -1;
}

LONG Clamp(LONG value, LONG low, LONG high) {
  return value < low ? low : value > high ? high : value;
}

// ValidateEncoderParams turns other formats into 0, so a 1 or 3 stored by ApplyEncoderConfig lasts
// only until the next validation.
bool AudioFormatValid(LONG format) { return format == 0 || format == 2; }

// A picture size that the stream type offers for the capture standard's line count.
bool PictureSizeValid(const AdapterContext* ctx, LONG streamType, LONG width, LONG height) {
  const bool is625 = Is625Line(ctx, true);
  if (streamType == 1) return width == kMpeg1Width && height == (is625 ? 288 : 240);
  return IndexIn(kMpeg2Widths, width) >= 0 && height == (is625 ? 576 : 480);
}

// An out-of-range value is replaced by the default, not clamped: a stored 70000 for
// IntraPictDistance gives 15, not 65535.
ULONG ReadGopValue(HANDLE key, PCWSTR name, ULONG defaultValue, ULONG low) {
  const ULONG value = ReadRegistryDword(u"Encode", name, defaultValue, key);
  return value >= low && value <= kGopValueMax ? value : defaultValue;
}

// A standard is one kernel-streaming standard bit; anything else reads as NTSC.
ULONG ReadVideoStandard(HANDLE key) {
  const ULONG value = ReadRegistryDword(nullptr, u"VideoStandard", KS_AnalogVideo_NTSC_M, key);
  // Clearing the lowest set bit leaves zero only for a single bit: 4 & 3 is 0, but 6 & 5 is 4.
  // Zero would pass that test too, so it is excluded first.
  const bool oneBit = value != 0 && (value & (value - 1)) == 0;
  return oneBit && (value & kKnownStandards) != 0 ? value : KS_AnalogVideo_NTSC_M;
}

// Video inputs are numbered 0 to 2 and the audio inputs of the next function go on at 3 and 4, in
// one number range. A source without an input of that kind gives -1.
LONG CrossbarVideoInputOf(LONG source) {
  switch (source) {
    case 1:
      return 0;
    case 2:
      return 1;
    case 4:
      return 2;
    default:
      return -1;
  }
}

LONG CrossbarAudioInputOf(LONG source) {
  switch (source) {
    case 1:
      return 3;
    case 3:
      return 4;
    default:
      return -1;
  }
}

}  // namespace

// No table entry is 0, so ApplyEncoderConfig can use a 0 result as the sign of a bad index.
LONG SampleRateOf(LONG index) {
  return index >= 0 && index < static_cast<LONG>(std::size(kSampleRates)) ? kSampleRates[index] : 0;
}
LONG AudioBitRateOf(LONG index) {
  return index >= 0 && index < static_cast<LONG>(std::size(kAudioBitRates)) ? kAudioBitRates[index]
                                                                            : 0;
}
LONG SampleRateIndex(LONG value) { return IndexIn(kSampleRates, value); }
LONG AudioBitRateIndex(LONG value) { return IndexIn(kAudioBitRates, value); }

NTSTATUS LoadEncoderDefaults(AdapterContext* ctx) {
  DriverKeyHolder key(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS);
  if (key.Handle() == nullptr) return STATUS_UNSUCCESSFUL;
  return ReadEncoderDefaults(ctx, key.Handle());
}

NTSTATUS ReadEncoderDefaults(AdapterContext* ctx, HANDLE key) {
  // The standard must be in place before the height is read, because the default height below
  // depends on its line count.
  ctx->CaptureStandard = ReadVideoStandard(key);
  ctx->RenderStandard = ctx->CaptureStandard;

  EncoderParams& p = ctx->Encoder;
  // Sizes and rates are stored as read. A DWORD above 0x7FFFFFFF becomes negative here, and for a
  // bit rate the later clamp raises it to the minimum.
  p.Width = static_cast<LONG>(ReadRegistryDword(u"Encode", u"HorizontalSize", 720, key));
  p.Height = static_cast<LONG>(
      ReadRegistryDword(u"Encode", u"VerticalSize", Is625Line(ctx, true) ? 576 : 480, key));
  p.BitRate = static_cast<LONG>(ReadRegistryDword(u"Encode", u"BitRate", 3000000, key));
  // This default is above the full-speed limit of 7000000; ValidateEncoderParams lowers it when
  // the box is not on high speed.
  p.PeakBitRate = static_cast<LONG>(ReadRegistryDword(u"Encode", u"MP2PeakBitRate", 9500000, key));
  p.IntraPictDistance = static_cast<LONG>(ReadGopValue(key, u"IntraPictDistance", 15, 1));
  p.ReferencePictDistance = static_cast<LONG>(ReadGopValue(key, u"ReferencePictDistance", 3, 1));
  p.ClosedGopFreq = static_cast<LONG>(ReadGopValue(key, u"ClosedGopFreq", 0, 0));
  // The value name must stay spelled exactly like this, or values stored under it are no longer
  // found.
  p.VbrEnabled = static_cast<LONG>(ReadRegistryDword(u"Encode", u"VaribaleBitRate", 0, key));
  p.AudioFormat = static_cast<LONG>(ReadRegistryDword(u"AUDIO", u"streamFormat", 0, key));
  p.AudioBitRate =
      static_cast<LONG>(ReadRegistryDword(u"AUDIO", u"bitRate", kDefaultAudioBitRate, key));
  p.SampleRate =
      static_cast<LONG>(ReadRegistryDword(u"AUDIO", u"SamplingFrequency", kDefaultSampleRate, key));

  for (LONG& value : ctx->ProcAmpValues) value = 5000;
  ctx->OutputEnable = 1;
  ctx->VcrTiming = 0;

  // The audio defaults are set whatever the video sources gave, so that a bad video source
  // table does not leave the audio silent; the first failure is still reported.
  const NTSTATUS videoStatus = InitVideoSources(ctx, key);
  ctx->CrossbarVideoInput = CrossbarVideoInputOf(ctx->SelectedVideoSource);
  const NTSTATUS audioStatus = InitAudioSources(ctx, key);
  ctx->CrossbarAudioInput = CrossbarAudioInputOf(ctx->SelectedAudioSource);

  ctx->AudioVolumeLeft = -1;
  ctx->AudioVolumeRight = -1;
  ctx->AudioMute = 1;
  return !NT_SUCCESS(videoStatus) ? videoStatus : audioStatus;
}

NTSTATUS ValidateEncoderParams(AdapterContext* ctx, LONG streamType) {
  // Refused before anything is written, so a bad type leaves all settings as they were.
  if (streamType != 1 && streamType != 2) return STATUS_INVALID_PARAMETER;
  EncoderParams& p = ctx->Encoder;
  p.StreamType = streamType;
  p.BitRateStep = kBitRateStep;
  const bool is625 = Is625Line(ctx, true);
  if (streamType == 2) {
    p.MinBitRate = kMpeg2MinBitRate;
    p.MaxBitRate = ctx->HighSpeed ? kMpeg2MaxBitRateHighSpeed : kMpeg2MaxBitRateFullSpeed;
    p.BitRate = Clamp(p.BitRate, p.MinBitRate, p.MaxBitRate);
    p.PeakBitRate = Clamp(p.PeakBitRate, p.MinBitRate, p.MaxBitRate);
    // Here the peak follows the bit rate upwards. At full speed, a bit rate of 8000000 and a peak
    // of 1000000 clamp to 7000000 and 2000000, and the peak then rises to 7000000.
    if (static_cast<ULONG>(p.PeakBitRate) < static_cast<ULONG>(p.BitRate))
      p.PeakBitRate = p.BitRate;
    // An unlisted width falls to 352, not to the nearest entry: 700 becomes 352.
    if (IndexIn(kMpeg2Widths, p.Width) < 0) p.Width = kMpeg2Widths[0];
    p.Height = is625 ? 576 : 480;
  } else {
    p.MinBitRate = kMpeg1MinBitRate;
    p.MaxBitRate = kMpeg1MaxBitRate;
    p.BitRate = Clamp(p.BitRate, p.MinBitRate, p.MaxBitRate);
    // MPEG-1 runs without a peak or variable rate. After a switch back to type 2, the zero peak is
    // clamped to the minimum and then raised to the bit rate.
    p.PeakBitRate = 0;
    p.VbrEnabled = 0;
    p.Width = kMpeg1Width;
    p.Height = is625 ? 288 : 240;
  }
  if (!AudioFormatValid(p.AudioFormat)) p.AudioFormat = 0;
  if (SampleRateIndex(p.SampleRate) < 0) p.SampleRate = kDefaultSampleRate;
  if (AudioBitRateIndex(p.AudioBitRate) < 0) p.AudioBitRate = kDefaultAudioBitRate;
  return STATUS_SUCCESS;
}

// Fields outside the mask keep what the caller's record held. The two audio index fields read -1
// when the stored value is not in its table.
NTSTATUS ReadEncoderConfig(const AdapterContext* ctx, FieldMask mask, EncoderConfig* record) {
  const EncoderParams& p = ctx->Encoder;
  if (mask & ENCODER_FIELD_RESERVED) record->Reserved = 0;
  if (mask & ENCODER_FIELD_STREAMTYPE) record->StreamType = p.StreamType;
  if (mask & ENCODER_FIELD_VBR) record->VbrEnabled = p.VbrEnabled;
  if (mask & ENCODER_FIELD_BITRATE) record->BitRate = p.BitRate;
  if (mask & ENCODER_FIELD_PEAKBITRATE) record->PeakBitRate = p.PeakBitRate;
  if (mask & ENCODER_FIELD_CLOSEDGOP) record->ClosedGopFreq = p.ClosedGopFreq;
  if (mask & ENCODER_FIELD_SIZE) {
    record->Width = p.Width;
    record->Height = p.Height;
  }
  if (mask & ENCODER_FIELD_AUDIOFORMAT) record->AudioFormat = p.AudioFormat;
  if (mask & ENCODER_FIELD_SAMPLERATE) record->SampleRateIndex = SampleRateIndex(p.SampleRate);
  if (mask & ENCODER_FIELD_AUDIOBITRATE)
    record->AudioBitRateIndex = AudioBitRateIndex(p.AudioBitRate);
  return STATUS_SUCCESS;
}

// A refused field does not stop the later ones, and a later refusal overwrites an earlier status.
// The stream type goes first because it resets the limits that the following fields are checked
// against.
NTSTATUS ApplyEncoderConfig(AdapterContext* ctx, FieldMask mask, const EncoderConfig* record) {
  EncoderParams& p = ctx->Encoder;
  NTSTATUS result = STATUS_SUCCESS;
  bool taken = false;

  if (mask & ENCODER_FIELD_STREAMTYPE) {
    NTSTATUS status = ValidateEncoderParams(ctx, record->StreamType);
    if (!NT_SUCCESS(status)) {
      result = status;
    } else {
      // The capture read thread reads the type while a capture runs: an unchanged type is
      // not written again.
      const ULONG type = static_cast<ULONG>(p.StreamType);
      // Type 5 is DV capture, which stays selected; only the MPEG settings change then.
      if (ctx->CaptureStreamType != 5 && ctx->CaptureStreamType != type) ctx->CaptureStreamType = type;
      taken = true;
    }
  }
  if (mask & ENCODER_FIELD_VBR) {
    // Refused for MPEG-1 even when the request is to switch it off.
    if (p.StreamType == 1) {
      result = STATUS_UNSUCCESSFUL;
    } else {
      p.VbrEnabled = record->VbrEnabled == 1 ? 1 : 0;
      taken = true;
    }
  }
  // The peak before the bit rate: a request with both may end with the bit rate above the peak.
  if (mask & ENCODER_FIELD_PEAKBITRATE) {
    // The VBR field was handled just above, so one request can switch variable rate on and set its
    // peak.
    if (p.VbrEnabled == 0) {
      result = STATUS_UNSUCCESSFUL;
    } else if (record->PeakBitRate < p.MinBitRate || record->PeakBitRate > p.MaxBitRate) {
      result = STATUS_INVALID_PARAMETER;
    } else {
      p.PeakBitRate = record->PeakBitRate;
      // Opposite to ValidateEncoderParams, the bit rate gives way to the new peak: a peak of
      // 5000000 lowers a bit rate of 6000000 to 5000000.
      if (static_cast<ULONG>(p.BitRate) > static_cast<ULONG>(p.PeakBitRate))
        p.BitRate = p.PeakBitRate;
      taken = true;
    }
  }
  if (mask & ENCODER_FIELD_BITRATE) {
    if (record->BitRate < p.MinBitRate || record->BitRate > p.MaxBitRate) {
      result = STATUS_INVALID_PARAMETER_MIX;
    } else {
      p.BitRate = record->BitRate;
      taken = true;
    }
  }
  if (mask & ENCODER_FIELD_CLOSEDGOP) {
    if (record->ClosedGopFreq < 0 || record->ClosedGopFreq > static_cast<LONG>(kGopValueMax)) {
      result = STATUS_INVALID_PARAMETER;
    } else {
      p.ClosedGopFreq = record->ClosedGopFreq;
      taken = true;
    }
  }
  if ((mask & ENCODER_FIELD_SIZE) && (p.StreamType == 1 || p.StreamType == 2)) {
    // Width and height are taken together or not at all. With type 2 and a 625-line standard, 720
    // by 576 passes and 720 by 480 is refused.
    if (!PictureSizeValid(ctx, p.StreamType, record->Width, record->Height)) {
      result = STATUS_INVALID_PARAMETER_MIX;
    } else {
      p.Width = record->Width;
      p.Height = record->Height;
      taken = true;
    }
  }
  // Stored unchecked (1 LPCM and 3 MP3 too): the encoder's restart answers for it.
  if (mask & ENCODER_FIELD_AUDIOFORMAT) {
    p.AudioFormat = record->AudioFormat;
    taken = true;
  }
  if (mask & ENCODER_FIELD_SAMPLERATE) {
    if (SampleRateOf(record->SampleRateIndex) == 0) {
      result = STATUS_INVALID_PARAMETER;
    } else {
      p.SampleRate = SampleRateOf(record->SampleRateIndex);
      taken = true;
    }
  }
  if (mask & ENCODER_FIELD_AUDIOBITRATE) {
    if (AudioBitRateOf(record->AudioBitRateIndex) == 0) {
      result = STATUS_INVALID_PARAMETER;
    } else {
      p.AudioBitRate = AudioBitRateOf(record->AudioBitRateIndex);
      taken = true;
    }
  }
  // DV capture keeps the settings for the next MPEG start. Otherwise the encoder restarts, and
  // its status takes the place of the fields' statuses.
  if (!taken || ctx->CaptureStreamType == 5) return result;
  // One restart serves all the fields taken, and it also happens when other fields of the request
  // were refused.
  return StartEncoder(ctx);
}

namespace {
// The bit-rate span as unsigned; 0 when the limits are inverted.
ULONG BitRateSpan(const EncoderParams& p) {
  return p.MaxBitRate > p.MinBitRate
             ? static_cast<ULONG>(p.MaxBitRate) - static_cast<ULONG>(p.MinBitRate)
             : 0;
}
}  // namespace

// Keeps AlignGopLength from dividing by zero; a negative distance counts as 1 as well.
LONG EncoderPictureDistance(const EncoderParams& p) {
  return p.ReferencePictDistance > 0 ? p.ReferencePictDistance : 1;
}

void AlignGopLength(EncoderParams& p) {
  const LONG d = EncoderPictureDistance(p);
  LONG& g = p.IntraPictDistance;
  // Zero is a multiple of everything, so the g > 0 test is what sends it on to be raised to the
  // distance.
  if (g > 0 && g % d == 0) return;
  // With a distance of 3, a length of 16 becomes 15 and a length of 2 becomes 3. The reference
  // writes straight into the parameters.
  g = g >= d ? g - g % d : d;
}

// With limits of 2000000 and 9500000 the unit is 7500000 / 10000 = 750 bit/s.
ULONG EncoderQualityUnit(const EncoderParams& p) { return BitRateSpan(p) / kEncoderQualityMax; }

LONG EncoderQuality(const EncoderParams& p) {
  const ULONG unit = EncoderQualityUnit(p);
  // Also guards the division below and keeps the unsigned subtraction from wrapping.
  if (unit == 0 || p.BitRate <= p.MinBitRate) return 0;
  const ULONG quality = (static_cast<ULONG>(p.BitRate) - static_cast<ULONG>(p.MinBitRate)) / unit;
  // The unit is rounded down, so the quotient can pass the maximum: a span of 15000 gives a unit
  // of 1 and up to 15000 steps. With a unit of 750, 5750000 bit/s over a minimum of 2000000 gives
  // 5000.
  return quality > static_cast<ULONG>(kEncoderQualityMax) ? kEncoderQualityMax
                                                          : static_cast<LONG>(quality);
}

// Counts the intervals, not the selectable rates: 7500000 / 500000 gives 15. A remainder smaller
// than a step is dropped.
ULONG EncoderQualitySettings(const EncoderParams& p) {
  return p.BitRateStep > 0 ? BitRateSpan(p) / static_cast<ULONG>(p.BitRateStep) : 0;
}
