/*
 * Answers get and set requests for picture, decoder, compression, crossbar and sound settings by
 * moving values between the property SRB's buffer, the adapter context and the hardware calls. A
 * handler takes the AdapterContext from the SRB, checks the buffer size and branches on the
 * property id in the request header. Gets mostly report values held in the context, while proc-amp
 * and decoder status ask the decoder. Sets store into the context and, depending on the item, also
 * program the chip or restart the encoder. Setting the video standard, compression or crossbar
 * route is refused while CaptureRunning is set. Where no handler writes Status, the value it
 * arrived with stands.
 */
#include "driver/standard_props.h"

#include "driver/adapter.h"
#include "driver/audio.h"
#include "driver/decoder.h"
#include "driver/device.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/tvp5150.h"
#include "driver/video_sources.h"
#include "platform/ks/ks.h"

namespace {

// The data buffer as a record of type T, or NULL when it is too small for one.
template <typename T>
T* DataAs(PHW_STREAM_REQUEST_BLOCK srb) {
  const STREAM_PROPERTY_DESCRIPTOR* info = srb->CommandData.PropertyInfo;
  // PropertyOutputSize is the size tested for sets as well as gets, because sets such as
  // SetProcAmpProperty read their value from this same buffer. A buffer larger than T is accepted.
  if (info->PropertyInfo == nullptr || info->PropertyOutputSize < sizeof(T)) return nullptr;
  return static_cast<T*>(info->PropertyInfo);
}

// The same, refusing the request with STATUS_INVALID_PARAMETER when the buffer is too small.
template <typename T>
T* RequireData(PHW_STREAM_REQUEST_BLOCK srb) {
  T* record = DataAs<T>(srb);
  if (record == nullptr) srb->Status = STATUS_INVALID_PARAMETER;
  return record;
}

// Needs a property descriptor and a property header in the request: both pointers are followed
// directly.
ULONG ItemOf(PHW_STREAM_REQUEST_BLOCK srb) { return srb->CommandData.PropertyInfo->Property->Id; }

// ---------------------------------------------------------------------------------------------
// Video proc-amp

constexpr ULONG kProcAmpItems = 5;
// Decoder request code of each item: brightness, contrast, hue, saturation, sharpness.
constexpr ULONG kProcAmpCodes[kProcAmpItems] = {ProcAmpBrightness, ProcAmpContrast, ProcAmpHue,
                                                ProcAmpSaturation, ProcAmpSharpness};
// Upper limit SetProcAmpProperty applies to the items other than sharpness; the lower limit is 0
// for all five.
constexpr LONG kProcAmpLevelMax = 255;
constexpr LONG kSharpnessMax = 3;

// ---------------------------------------------------------------------------------------------
// Video decoder

constexpr ULONG kStandardsSupported =
    KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433 | KS_AnalogVideo_PAL_B |
    KS_AnalogVideo_PAL_D | KS_AnalogVideo_PAL_G | KS_AnalogVideo_PAL_H | KS_AnalogVideo_PAL_I |
    KS_AnalogVideo_PAL_M | KS_AnalogVideo_PAL_N | KS_AnalogVideo_PAL_60 | KS_AnalogVideo_SECAM_B |
    KS_AnalogVideo_SECAM_D | KS_AnalogVideo_SECAM_G | KS_AnalogVideo_SECAM_H | KS_AnalogVideo_SECAM_K |
    KS_AnalogVideo_SECAM_L;
constexpr ULONG kDecoderSettlingTime = 30;
constexpr ULONG kDecoderHSyncPerVSync = 6;

// Exactly one bit, and one that the decoders support.
bool IsSupportedStandard(ULONG standard) {
  // Clearing the lowest set bit leaves zero only for a single bit: 4 & 3 is 0 and passes, while 6
  // & 5 is 4, so a mask of two standards is refused. Zero needs its own test because it has no bit
  // to clear.
  return standard != 0 && (standard & (standard - 1)) == 0 && (standard & kStandardsSupported) != 0;
}

// ---------------------------------------------------------------------------------------------
// Video compression

constexpr LONG kPFramesMax = 3;
constexpr LONG kCompressionCaps = KS_CompressionCaps_CanQuality | KS_CompressionCaps_CanCrunch |
                                  KS_CompressionCaps_CanKeyFrame | KS_CompressionCaps_CanBFrame;

// ---------------------------------------------------------------------------------------------
// Crossbar

constexpr ULONG kCrossbarInputs = 5;
constexpr ULONG kCrossbarOutputs = 2;
// Means "no input" and is routable to the audio output only. Stored in the signed
// CrossbarAudioInput it becomes -1, and the cast back to ULONG in the route get restores
// 0xFFFFFFFF.
constexpr ULONG kCrossbarNoInput = 0xFFFFFFFF;
enum : ULONG { CrossbarVideoOut = 0, CrossbarAudioOut = 1 };
// Positions of the two audio inputs in kCrossbarPinTable; reordering that table means changing
// these and SourceOfVideoInput too.
enum : ULONG { CrossbarLineAudioIn = 3, Crossbar1394AudioIn = 4 };

struct CrossbarPin {
  ULONG PinType;
  // Counts within the pin's own direction, not as a position in the whole table: the audio
  // decoder's 0 is output 0, the video decoder. The relation need not be mutual: S-Video names
  // input 3, whose own related pin is input 0.
  ULONG RelatedPinIndex;
};
// Inputs 0-4, then outputs 0-1, in the order of the crossbar mediums.
constexpr CrossbarPin kCrossbarPinTable[kCrossbarInputs + kCrossbarOutputs] = {
    {2, 3},       // composite video
    {3, 3},       // S-Video
    {10, 4},      // 1394 video
    {0x1001, 0},  // line audio
    {0x1007, 2},  // 1394 audio
    {12, 1},      // video decoder
    {0x1009, 0},  // audio decoder
};
// GetCrossbarProperty uses one slot number for both kCrossbarPinTable and kCrossbarMediums, so a
// pin added to one needs an entry at the same position in the other.
static_assert(kCrossbarInputs + kCrossbarOutputs == kCrossbarPins);

// Video source code of a video input (0 composite, 1 S-Video, 2 1394); SourceNone otherwise.
LONG SourceOfVideoInput(ULONG input) {
  switch (input) {
    case 0: return SourceComposite;
    case 1: return SourceSVideo;
    case 2: return Source1394Dv;
    default: return SourceNone;
  }
}

// Depends on the pair alone, not on the current route or on a running capture. Output 0 with input
// 1 is possible, output 0 with input 3 is not, and an output above 1 is refused for every input.
bool CanRoute(ULONG output, ULONG input) {
  if (output == CrossbarVideoOut) return SourceOfVideoInput(input) != SourceNone;
  if (output == CrossbarAudioOut)
    return input == CrossbarLineAudioIn || input == Crossbar1394AudioIn || input == kCrossbarNoInput;
  return false;
}

// Copies the property header into the data and gives the data as a T (NULL when too small).
template <typename T>
T* CrossbarRecord(PHW_STREAM_REQUEST_BLOCK srb) {
  T* record = DataAs<T>(srb);
  // Only the header is copied. The fields after it keep what the data buffer held, and
  // GetCrossbarProperty reads the pin index, direction and output number from there.
  if (record != nullptr) record->Property = *srb->CommandData.PropertyInfo->Property;
  return record;
}

void PersistVideoSelection(AdapterContext* ctx) {
  // A selection outside the composite to 1394 range, such as SourceNone, never replaces the stored
  // one.
  if (ctx->SelectedVideoSource < SourceComposite || ctx->SelectedVideoSource > Source1394Dv) return;
  // Registry calls are allowed at PASSIVE_LEVEL only. At a higher IRQL the selection stays in the
  // context and is not written.
  if (KeGetCurrentIrql() != PASSIVE_LEVEL) return;
  DriverKeyHolder key(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS);
  if (key.Handle() != nullptr)
    WriteRegistryDword(nullptr, u"SelectVideoSource", static_cast<ULONG>(ctx->SelectedVideoSource),
                       key.Handle());
}

// Switches the decoder (while the analog input stream is open and the source has one), then
// re-sends the operating mode and restarts the encoder whatever the steps before answered, so
// that the box runs the selection it now has. The answer is the restart's, unless an earlier
// step failed: a decoder left on the old input is not reported as routed.
NTSTATUS ApplyVideoRoute(AdapterContext* ctx) {
  NTSTATUS status = STATUS_SUCCESS;
  if (ctx->StreamOpenCount[StreamAnalogIn] != 0 && ctx->SelectedVideoSource != Source1394Dv)
    status = ActivateVideoSource(ctx, ctx->SelectedVideoSource);
  const NTSTATUS mode = SelectModeForSource(ctx);
  // The first failure is kept: the mode's answer counts only if the decoder switch succeeded or
  // was not needed.
  if (NT_SUCCESS(status)) status = mode;
  const NTSTATUS restart = StartEncoder(ctx);
  return NT_SUCCESS(status) ? restart : status;
}

// ---------------------------------------------------------------------------------------------
// Audio

struct VolumeLevel {
  ULONG Channel;
  // A negative level in the context marks a channel that has not been set yet; SetAudioProperty
  // replaces it before programming the codec.
  LONG Level;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

void GetProcAmpProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  auto* record = RequireData<KSPROPERTY_VIDEOPROCAMP_S>(srb);
  if (record == nullptr) return;
  const ULONG id = ItemOf(srb);
  if (id < kProcAmpItems) {
    record->Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    record->Capabilities = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    const ULONG code = kProcAmpCodes[id];
    LONG value = 0, low = 0, high = 0;
    // A successful read refreshes the cached value; if the chip does not answer, the last cached
    // one is reported and the request still succeeds. ProcAmpValues is indexed by decoder code
    // minus one, not by property id, and SetProcAmpProperty must use the same index.
    if (NT_SUCCESS(DecoderGetProcAmp(ctx, code, &value, &low, &high))) ctx->ProcAmpValues[code - 1] = value;
    record->Value = ctx->ProcAmpValues[code - 1];
  }
  srb->ActualBytesTransferred = sizeof(KSPROPERTY_VIDEOPROCAMP_S);
}

void SetProcAmpProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  const auto* record = DataAs<KSPROPERTY_VIDEOPROCAMP_S>(srb);
  const ULONG id = ItemOf(srb);
  if (record == nullptr || id >= kProcAmpItems) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  // The limit depends on the item: a value of 4 is refused for sharpness but accepted for
  // brightness.
  const LONG high = id == KSPROPERTY_VIDEOPROCAMP_SHARPNESS ? kSharpnessMax : kProcAmpLevelMax;
  if (record->Value < 0 || record->Value > high) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  const ULONG code = kProcAmpCodes[id];
  // Stored before the chip is programmed, so a later get has this value to fall back on when the
  // decoder cannot be read.
  ctx->ProcAmpValues[code - 1] = record->Value;
  DecoderSetProcAmp(ctx, code, record->Value);  // the chip's answer is not passed on
}

void GetVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  const ULONG id = ItemOf(srb);
  // The capability and status items use record types of their own, so they are handled before the
  // buffer is taken as the common one-value record.
  if (id == KSPROPERTY_VIDEODECODER_CAPS) {
    auto* caps = RequireData<KSPROPERTY_VIDEODECODER_CAPS_S>(srb);
    if (caps == nullptr) return;
    caps->StandardsSupported = kStandardsSupported;
    caps->Capabilities = KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT | KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING |
                         KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED;
    caps->SettlingTime = kDecoderSettlingTime;
    caps->HSyncPerVSync = kDecoderHSyncPerVSync;
    srb->ActualBytesTransferred = sizeof(*caps);
    return;
  }
  if (id == KSPROPERTY_VIDEODECODER_STATUS) {
    auto* status = RequireData<KSPROPERTY_VIDEODECODER_STATUS_S>(srb);
    if (status == nullptr) return;
    LONG locked = 0;
    NTSTATUS s = DecoderGetStatus(ctx, DecoderStatusLocked, &locked);
    if (!NT_SUCCESS(s)) {
      srb->Status = s;
      return;
    }
    // Without a lock there is no field rate to ask for, so this default stands: locked = 0 gives
    // 625 lines, SignalLocked 0 and no second decoder query.
    status->NumberOfLines = 625;
    status->SignalLocked = locked > 0 ? static_cast<ULONG>(locked) : 0;
    if (locked > 0) {
      LONG rate = 0;
      s = DecoderGetStatus(ctx, DecoderStatusFieldRate, &rate);
      if (!NT_SUCCESS(s)) {
        srb->Status = s;
        return;
      }
      // With a lock the line count follows the field rate: 60 gives 525 lines, any other rate 625.
      status->NumberOfLines = rate == 60 ? 525 : 625;
    }
    srb->ActualBytesTransferred = sizeof(*status);
    return;
  }
  auto* record = RequireData<KSPROPERTY_VIDEODECODER_S>(srb);
  if (record == nullptr) return;
  switch (id) {
    // These three items report what the context holds; the chip is not asked.
    case KSPROPERTY_VIDEODECODER_STANDARD: record->Value = ctx->CaptureStandard; break;
    case KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE: record->Value = ctx->OutputEnable; break;
    case KSPROPERTY_VIDEODECODER_VCR_TIMING: record->Value = ctx->VcrTiming; break;
    default: return;
  }
  srb->ActualBytesTransferred = sizeof(*record);
}

void SetVideoDecoderProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  const auto* record = RequireData<KSPROPERTY_VIDEODECODER_S>(srb);
  if (record == nullptr) return;
  switch (ItemOf(srb)) {
    case KSPROPERTY_VIDEODECODER_STANDARD: {
      // A new standard can restart the encoder, so it is refused during a capture. Output enable
      // and VCR timing below carry no such check.
      if (ReadFlag(&ctx->CaptureRunning)) {
        srb->Status = STATUS_UNSUCCESSFUL;
        return;
      }
      if (!IsSupportedStandard(record->Value)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // Compared before SetVideoStandard is called, while CaptureStandard still holds the old
      // value.
      const bool changed = record->Value != ctx->CaptureStandard;
      SetVideoStandard(ctx, record->Value, true);
      // Neither answer is passed on: the standard is stored.
      SetSourceSystem(ctx, SystemForStandard(record->Value));
      // Setting the same standard again still sends it on through the two calls above, but leaves
      // the encoder alone.
      if (changed) RestartEncoderIfIdle(ctx);
      return;
    }
    case KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE:
      // The raw value is kept for the get, while the decoder receives only on or off: 5 reads back
      // as 5 and enables the output.
      ctx->OutputEnable = record->Value;
      DecoderEnableOutput(ctx, ActiveVideoSource(ctx), record->Value != 0);
      return;
    case KSPROPERTY_VIDEODECODER_VCR_TIMING:
      ctx->VcrTiming = record->Value;
      DecoderSetVcrMode(ctx, ActiveVideoSource(ctx), record->Value != 0);
      return;
    default: return;
  }
}

void GetCompressionProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  // A reference into the adapter context, so AlignGopLength below works on the live encoder
  // settings, not on a copy.
  EncoderParams& p = ctx->Encoder;
  if (ItemOf(srb) == KSPROPERTY_VIDEOCOMPRESSION_GETINFO) {
    auto* info = RequireData<KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S>(srb);
    if (info == nullptr) return;
    // The "default" fields carry the settings now in force, so they change after a successful set.
    info->DefaultKeyFrameRate = p.IntraPictDistance;
    info->DefaultPFrameRate = p.ReferencePictDistance;
    info->DefaultQuality = EncoderQuality(p);
    info->NumberOfQualitySettings = static_cast<LONG>(EncoderQualitySettings(p));
    info->Capabilities = kCompressionCaps;
    srb->ActualBytesTransferred = sizeof(*info);
    return;
  }
  auto* record = RequireData<KSPROPERTY_VIDEOCOMPRESSION_S>(srb);
  if (record == nullptr) return;
  switch (ItemOf(srb)) {
    case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
      // Called before the read so that the reported key frame rate is the aligned one; this get
      // can therefore change the stored settings.
      AlignGopLength(p);
      record->Value = p.IntraPictDistance;
      break;
    case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME: record->Value = p.ReferencePictDistance; break;
    case KSPROPERTY_VIDEOCOMPRESSION_QUALITY: record->Value = EncoderQuality(p); break;
    default: return;
  }
  srb->ActualBytesTransferred = sizeof(*record);
}

void SetCompressionProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  EncoderParams& p = ctx->Encoder;
  // Tested before the buffer, so during a capture even an undersized request ends with
  // STATUS_UNSUCCESSFUL.
  if (ReadFlag(&ctx->CaptureRunning)) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  const auto* record = RequireData<KSPROPERTY_VIDEOCOMPRESSION_S>(srb);
  if (record == nullptr) return;
  const LONG value = record->Value;
  switch (ItemOf(srb)) {
    case KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE:
      // The key frame distance must be a whole multiple of the picture distance. With a picture
      // distance of 3, 12 passes that test and 14 is refused, since 14 % 3 is 2.
      if (value < 1 || value > kGopLengthMax || value % EncoderPictureDistance(p) != 0) {
        srb->Status = STATUS_INVALID_PARAMETER_MIX;
        return;
      }
      // An unchanged value returns here and spares the encoder a restart; the other two items do
      // the same.
      if (value == p.IntraPictDistance) return;
      p.IntraPictDistance = value;
      break;
    case KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME:
      if (value < 1 || value > kPFramesMax) {
        srb->Status = STATUS_INVALID_PARAMETER_MIX;
        return;
      }
      if (value == p.ReferencePictDistance) return;
      p.ReferencePictDistance = value;
      // The key frame distance was checked against the old picture distance, so it is realigned
      // once the new one is stored and before the encoder starts.
      AlignGopLength(p);
      break;
    case KSPROPERTY_VIDEOCOMPRESSION_QUALITY: {
      // Quality is clamped where the other items refuse: -7 becomes 0, which gives exactly
      // MinBitRate. Each quality step above that adds one EncoderQualityUnit to the bit rate.
      const LONG quality = ClampValue(value, 0, kEncoderQualityMax);
      const LONG rate = p.MinBitRate + static_cast<LONG>(static_cast<ULONG>(quality) * EncoderQualityUnit(p));
      if (rate == p.BitRate) return;
      p.BitRate = rate;
      break;
    }
    default: return;
  }
  // Reached only when a setting changed. The new value stays in the context whatever the restart
  // answers.
  srb->Status = StartEncoder(ctx);
}

void GetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  switch (ItemOf(srb)) {
    case KSPROPERTY_CROSSBAR_CAPS: {
      auto* caps = CrossbarRecord<KSPROPERTY_CROSSBAR_CAPS_S>(srb);
      if (caps == nullptr) return;
      caps->NumberOfInputs = kCrossbarInputs;
      caps->NumberOfOutputs = kCrossbarOutputs;
      srb->ActualBytesTransferred = sizeof(*caps);
      return;
    }
    case KSPROPERTY_CROSSBAR_PININFO: {
      auto* pin = CrossbarRecord<KSPROPERTY_CROSSBAR_PININFO_S>(srb);
      if (pin == nullptr) return;
      // Any direction other than KSPIN_DATAFLOW_IN is treated as an output.
      const bool input = pin->Direction == KSPIN_DATAFLOW_IN;
      if (pin->Index >= (input ? kCrossbarInputs : kCrossbarOutputs)) {
        srb->Status = STATUS_INVALID_PARAMETER;
        return;
      }
      // Outputs follow the five inputs in the tables: output 1 is slot 5 + 1 = 6, the audio
      // decoder. The range check above keeps the slot inside both tables.
      const ULONG slot = input ? pin->Index : kCrossbarInputs + pin->Index;
      pin->PinType = kCrossbarPinTable[slot].PinType;
      pin->RelatedPinIndex = kCrossbarPinTable[slot].RelatedPinIndex;
      pin->Medium = kCrossbarMediums[slot];
      // Clears the id in the caller's copy; the shared medium table keeps its own.
      pin->Medium.Id = 0;
      srb->ActualBytesTransferred = sizeof(*pin);
      return;
    }
    case KSPROPERTY_CROSSBAR_CAN_ROUTE: {
      auto* route = CrossbarRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(srb);
      if (route == nullptr) return;
      // An impossible pair is a normal answer here: CanRoute is 0 and the request still succeeds,
      // unlike a set of the same pair.
      route->CanRoute = CanRoute(route->IndexOutputPin, route->IndexInputPin) ? 1 : 0;
      srb->ActualBytesTransferred = sizeof(*route);
      return;
    }
    case KSPROPERTY_CROSSBAR_ROUTE: {
      auto* route = CrossbarRecord<KSPROPERTY_CROSSBAR_ROUTE_S>(srb);
      if (route == nullptr) return;
      // Assumes a known output and takes it back for any other number, in which case IndexInputPin
      // stays as the caller left it.
      route->CanRoute = 1;
      if (route->IndexOutputPin == CrossbarVideoOut)
        route->IndexInputPin = static_cast<ULONG>(ctx->CrossbarVideoInput);
      else if (route->IndexOutputPin == CrossbarAudioOut)
        route->IndexInputPin = static_cast<ULONG>(ctx->CrossbarAudioInput);
      else
        route->CanRoute = 0;
      srb->ActualBytesTransferred = sizeof(*route);
      return;
    }
    default: return;
  }
}

void SetCrossbarProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (ItemOf(srb) != KSPROPERTY_CROSSBAR_ROUTE) return;
  if (ReadFlag(&ctx->CaptureRunning)) {
    srb->Status = STATUS_UNSUCCESSFUL;
    return;
  }
  const STREAM_PROPERTY_DESCRIPTOR* info = srb->CommandData.PropertyInfo;
  auto* route = DataAs<KSPROPERTY_CROSSBAR_ROUTE_S>(srb);
  // A set uses two buffers, and both must hold a full route record: the wanted route arrives with
  // the property header and is copied to the data buffer, where CanRoute is answered.
  if (route == nullptr || info->PropertyInputSize < sizeof(KSPROPERTY_CROSSBAR_ROUTE_S)) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  *route = *reinterpret_cast<const KSPROPERTY_CROSSBAR_ROUTE_S*>(info->Property);
  // Discards whatever the caller sent in this field. It turns 1 only when a route is accepted, and
  // the last line of the handler relies on that.
  route->CanRoute = 0;
  const bool routable = CanRoute(route->IndexOutputPin, route->IndexInputPin);
  if (route->IndexOutputPin == CrossbarVideoOut) {
    // The video output re-sends the mode and restarts the encoder for any input; a pair it
    // cannot make changes only the answer.
    if (routable) {
      ctx->CrossbarVideoInput = static_cast<LONG>(route->IndexInputPin);
      ctx->SelectedVideoSource = SourceOfVideoInput(route->IndexInputPin);
      route->CanRoute = 1;
    }
    // Runs after the new source is stored, so the registry and the box both get the current
    // selection. After a refused pair that is still the old one.
    PersistVideoSelection(ctx);
    srb->Status = ApplyVideoRoute(ctx);
  } else if (route->IndexOutputPin == CrossbarAudioOut && routable) {
    // Audio: only the selection changes; nothing is sent to the box.
    ctx->CrossbarAudioInput = static_cast<LONG>(route->IndexInputPin);
    // Selecting no input is routable but matches neither line, so SelectedAudioSource keeps its
    // previous value.
    if (route->IndexInputPin == CrossbarLineAudioIn) ctx->SelectedAudioSource = AudioSourceLineIn;
    if (route->IndexInputPin == Crossbar1394AudioIn) ctx->SelectedAudioSource = AudioSourceDv;
    route->CanRoute = 1;
  }
  // Has the last word over the encoder's answer. Output 0 with input 3 restarts the encoder on the
  // old source and still ends with STATUS_INVALID_PARAMETER.
  if (route->CanRoute == 0) srb->Status = STATUS_INVALID_PARAMETER;
}

void GetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (ItemOf(srb) == KSPROPERTY_AUDIO_VOLUMELEVEL) {
    auto* volume = RequireData<VolumeLevel>(srb);
    if (volume == nullptr) return;
    // The corrected channel goes back to the caller: a request for channel 7 returns channel 0
    // with the left level.
    if (volume->Channel > 1) volume->Channel = 0;
    volume->Level = volume->Channel == 1 ? ctx->AudioVolumeRight : ctx->AudioVolumeLeft;
    srb->ActualBytesTransferred = sizeof(*volume);
    return;
  }
  auto* value = RequireData<ULONG>(srb);
  if (value == nullptr) return;
  switch (ItemOf(srb)) {
    case KSPROPERTY_AUDIO_MUTE: *value = ctx->AudioMute; break;
    case KSPROPERTY_AUDIO_SAMPLING_RATE: *value = static_cast<ULONG>(ctx->Encoder.SampleRate); break;
    default: return;
  }
  srb->ActualBytesTransferred = sizeof(*value);
}

void SetAudioProperty(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  switch (ItemOf(srb)) {
    case KSPROPERTY_AUDIO_VOLUMELEVEL: {
      const auto* volume = RequireData<VolumeLevel>(srb);
      if (volume == nullptr) return;
      const bool left = volume->Channel == 0;
      (left ? ctx->AudioVolumeLeft : ctx->AudioVolumeRight) = volume->Level;
      // The other channel, never set (-1 from the start), keeps the level it plays at instead
      // of going fully attenuated.
      LONG& other = left ? ctx->AudioVolumeRight : ctx->AudioVolumeLeft;
      // Needed because the codec call below takes both levels at once. AudioVolumeOf is asked for
      // the channel the caller did not name, 1 when the left one is being set.
      if (other < 0) other = AudioVolumeOf(ctx, left ? 1 : 0);
      SetAudioVolume(ctx, ctx->AudioVolumeLeft, ctx->AudioVolumeRight);  // the codec's answer is not passed on
      return;
    }
    case KSPROPERTY_AUDIO_MUTE: {
      const auto* value = RequireData<ULONG>(srb);
      if (value == nullptr) return;
      // Stored only: the next bring-up applies it to the codec.
      ctx->AudioMute = *value;
      return;
    }
    default: return;  // the sampling rate is accepted and ignored
  }
}
