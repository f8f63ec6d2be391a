/*
 * Builds the constant tables from which the stream class learns the device's properties. Describe
 * fills the value descriptions in kDescriptions, Item turns one row into a KSPROPERTY_ITEM that
 * may point at such a description, and Set joins an item array with its GUID for
 * DevicePropertySets. The entries hold pointers rather than copies, so everything they refer to
 * stays in static storage. No item carries a handler; it states only whether Get and Set are
 * supported.
 */
#include "driver/property_table.h"

#include "common/avbox.h"
#include "platform/base/varenum.h"

namespace {

// A signed range with its stepping and a default, as one value description.
struct RangeDescription {
  KSPROPERTY_STEPPING_LONG Range;
  LONG Default;
  KSPROPERTY_MEMBERSLIST Members[2];
  KSPROPERTY_VALUES Values;
};

// The description points into itself, so it lives in static storage and is built in place.
void Describe(RangeDescription* d, LONG min, LONG max, ULONG step, LONG defaultValue) {
  d->Range = {step, 0, {min, max}};
  d->Default = defaultValue;
  d->Members[0] = {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0},
                   &d->Range};
  // The default flag tells this single value apart from the range in Members[0]; without it the
  // default would read as one more permitted value.
  d->Members[1] = {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},
                   &d->Default};
  // The count of 2 must match Members, and VT_I4 must match the LONG values of the range and
  // default.
  d->Values = {{KSPROPTYPESETID_General, VT_I4, 0}, 2, d->Members};
}

struct Descriptions {
  RangeDescription Colour;     // brightness, contrast, hue, saturation
  RangeDescription Sharpness;
  RangeDescription Quality;    // compression GETINFO
  RangeDescription KeyFrame;   // compression KEYFRAME_RATE
  RangeDescription PFrames;    // compression PFRAMES_PER_KEYFRAME
  Descriptions() {
    Describe(&Colour, 0, kProcAmpColourMax, 1, kProcAmpColourDefault);
    Describe(&Sharpness, 0, kProcAmpSharpnessMax, 1, kProcAmpSharpnessDefault);
    // From 2000000 to 7000000 in steps of 500000 there are eleven values; the default 3000000 is
    // the third.
    Describe(&Quality, kCompressionQualityMin, kCompressionQualityMax, kCompressionQualityStep,
             kCompressionQualityDefault);
    Describe(&KeyFrame, 1, kKeyFrameRateMax, 1, kKeyFrameRateMax);
    Describe(&PFrames, 1, kPFramesPerKeyFrameMax, 1, kPFramesPerKeyFrameMax);
  }
};
const Descriptions kDescriptions;

enum Access : unsigned { G = 1, S = 2, GS = 3 };

// Sizes are in bytes: minProperty for the property structure, minData for the data buffer. Without
// values the item advertises no range, and a serializedSize of 0 marks it as not serialisable.
KSPROPERTY_ITEM Item(ULONG id, unsigned access, ULONG minProperty, ULONG minData,
                     const RangeDescription* values = nullptr, ULONG serializedSize = 0) {
  KSPROPERTY_ITEM item{};
  item.PropertyId = id;
  // In the KS headers the handler pointer and the supported flag share storage, so the null comes
  // first; written afterwards it would erase the flag. The Set pair follows the same order.
  item.GetPropertyHandler = nullptr;
  item.GetSupported = (access & G) != 0;
  item.MinProperty = minProperty;
  item.MinData = minData;
  item.SetPropertyHandler = nullptr;
  item.SetSupported = (access & S) != 0;
  item.Values = values != nullptr ? &values->Values : nullptr;
  item.SerializedSize = serializedSize;
  return item;
}

// The request structure holds property header and value together, hence 40 bytes for both sizes.
// The four colour controls share one description, so changing Colour changes all four.
const KSPROPERTY_ITEM kProcAmpItems[] = {
    Item(KSPROPERTY_VIDEOPROCAMP_CONTRAST, GS, 40, 40, &kDescriptions.Colour, 4),
    Item(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, GS, 40, 40, &kDescriptions.Colour, 4),
    Item(KSPROPERTY_VIDEOPROCAMP_HUE, GS, 40, 40, &kDescriptions.Colour, 4),
    Item(KSPROPERTY_VIDEOPROCAMP_SATURATION, GS, 40, 40, &kDescriptions.Colour, 4),
    Item(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, GS, 40, 40, &kDescriptions.Sharpness, 4),
};

const KSPROPERTY_ITEM kDecoderItems[] = {
    Item(KSPROPERTY_VIDEODECODER_CAPS, G, 40, 40),
    Item(KSPROPERTY_VIDEODECODER_STANDARD, GS, 32, 32),
    Item(KSPROPERTY_VIDEODECODER_STATUS, G, 32, 32),
    Item(KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE, GS, 32, 32),
    Item(KSPROPERTY_VIDEODECODER_VCR_TIMING, GS, 32, 32),
};

const KSPROPERTY_ITEM kCompressionItems[] = {
    Item(KSPROPERTY_VIDEOCOMPRESSION_GETINFO, G, 48, 48, &kDescriptions.Quality),
    Item(KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, GS, 32, 32, &kDescriptions.KeyFrame),
    Item(KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, GS, 32, 32, &kDescriptions.PFrames),
    Item(KSPROPERTY_VIDEOCOMPRESSION_QUALITY, GS, 32, 32),
};

const KSPROPERTY_ITEM kCrossbarItems[] = {
    Item(KSPROPERTY_CROSSBAR_CAPS, G, 32, 32),
    Item(KSPROPERTY_CROSSBAR_CAN_ROUTE, G, 40, 40),
    Item(KSPROPERTY_CROSSBAR_ROUTE, GS, 40, 40),
    Item(KSPROPERTY_CROSSBAR_PININFO, G, 64, 64),
};

// Here the value is separate from the 24-byte KSPROPERTY header, hence a data minimum of only 4.
const KSPROPERTY_ITEM kAudioItems[] = {
    Item(KSPROPERTY_AUDIO_VOLUMELEVEL, GS, 24, 4),
    Item(KSPROPERTY_AUDIO_SAMPLING_RATE, GS, 24, 4),
    Item(KSPROPERTY_AUDIO_MUTE, GS, 24, 4),
};

// Entries are identified by PropertyId, not by position: RESERVED7 (7) stands before AUDIOFORMAT
// (6). The ranges are shared with the compression set, so a change to one shows in both.
const KSPROPERTY_ITEM kEncoderOptionItems[] = {
    Item(KSPROPERTY_AVBOXENC_AUDIOBITRATE, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_SAMPLERATE, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_DEVICEVALUE, S, 32, 32),
    Item(KSPROPERTY_AVBOXENC_DEVICEINFO, G, 40, 40),
    Item(KSPROPERTY_AVBOXENC_CLOSEDGOP, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_VBR, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_RESERVED7, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_AUDIOFORMAT, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_GETINFO, G, 48, 48, &kDescriptions.Quality),
    Item(KSPROPERTY_AVBOXENC_KEYFRAMERATE, GS, 32, 32, &kDescriptions.KeyFrame),
    Item(KSPROPERTY_AVBOXENC_PFRAMEDISTANCE, GS, 32, 32, &kDescriptions.PFrames),
    Item(KSPROPERTY_AVBOXENC_BITRATEK, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_STREAMTYPE, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_PICTURESIZE, GS, 32, 32),
    Item(KSPROPERTY_AVBOXENC_BUSRATING, G, 32, 32),
};

// Ids 0 to 12 each appear once, out of order; 0, 6 and 10 are set-only and the others get-only.
const KSPROPERTY_ITEM k1394Items[] = {
    Item(0, S, 32, 32),   Item(2, G, 32, 32),  Item(12, G, 112, 112), Item(3, G, 32, 32),
    Item(4, G, 40, 40),   Item(1, G, 32, 32),  Item(5, G, 32, 32),    Item(6, S, 32, 32),
    Item(7, G, 32, 32),   Item(8, G, 32, 32),  Item(9, G, 32, 32),    Item(10, S, 64, 64),
    Item(11, G, 56, 56),
};

const KSPROPERTY_ITEM kDeviceItems[] = {
    Item(KSPROPERTY_AVBOX_DEVICEINFO, G, 24, 24),
    Item(KSPROPERTY_AVBOX_ENCODERCONFIG, GS, 28, 44),
    Item(KSPROPERTY_AVBOX_DEVICEVALUE, GS, 24, 4),
    Item(KSPROPERTY_AVBOX_CAMERAIDENTITY, G, 24, 80),
    Item(KSPROPERTY_AVBOX_CONVERTNOPREVIEW, GS, 28, 4),
};

const KSPROPERTY_ITEM kI2cItems[] = {
    Item(KSPROPERTY_AVBOX_I2CREGISTER, GS, 40, 1),
};

// The external-device and transport items exchange the 544-byte record of the platform.
constexpr ULONG kExtRecord = 544;
const KSPROPERTY_ITEM kExtDeviceItems[] = {
    Item(0, G, 24, kExtRecord), Item(1, G, 24, kExtRecord), Item(2, G, 24, kExtRecord),
    Item(3, G, 24, kExtRecord), Item(4, G, 24, kExtRecord),
};
const KSPROPERTY_ITEM kExtTransportItems[] = {
    Item(5, GS, 24, kExtRecord), Item(1, G, 24, kExtRecord),  Item(2, G, 24, kExtRecord),
    Item(4, G, 24, kExtRecord),  Item(3, GS, 24, kExtRecord), Item(10, GS, 24, kExtRecord),
    Item(7, S, 24, kExtRecord),  Item(8, S, 24, kExtRecord),
};
const KSPROPERTY_ITEM kTimecodeItems[] = {
    Item(0, G, 24, 48),
    Item(1, G, 24, 48),
};

// N is deduced from the array, so the count follows when items are added; a plain pointer would
// not compile. The closing 0 and nullptr mean no fast I/O table.
template <size_t N>
KSPROPERTY_SET Set(const GUID& set, const KSPROPERTY_ITEM (&items)[N]) {
  return {&set, static_cast<ULONG>(N), items, 0, nullptr};
}

}  // namespace

// The entries must number kDevicePropertySetCount: one too many fails to compile, while one too
// few leaves a zeroed set with a null GUID pointer at the end.
KSPROPERTY_SET DevicePropertySets[kDevicePropertySetCount] = {
    Set(PROPSETID_VIDCAP_VIDEOPROCAMP, kProcAmpItems),
    Set(PROPSETID_VIDCAP_VIDEODECODER, kDecoderItems),
    Set(PROPSETID_VIDCAP_VIDEOCOMPRESSION, kCompressionItems),
    Set(PROPSETID_VIDCAP_CROSSBAR, kCrossbarItems),
    Set(KSPROPSETID_Audio, kAudioItems),
    Set(PROPSETID_AvBoxEncoder, kEncoderOptionItems),
    Set(PROPSETID_AvBox1394, k1394Items),
    Set(PROPSETID_AvBoxDevice, kDeviceItems),
    Set(PROPSETID_AvBoxI2c, kI2cItems),
    Set(PROPSETID_EXT_DEVICE, kExtDeviceItems),
    Set(PROPSETID_EXT_TRANSPORT, kExtTransportItems),
    Set(PROPSETID_TIMECODE_READER, kTimecodeItems),
};
