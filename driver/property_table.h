// The device property table that the driver reports to the stream class: the twelve sets of
// the filter with their items, Get/Set support, minimum buffer sizes and, for the proc-amp and
// compression items, the value descriptions from which the port answers basic-support and
// default-value queries.
#pragma once
#include "platform/ks/ks.h"

constexpr ULONG kDevicePropertySetCount = 12;
extern KSPROPERTY_SET DevicePropertySets[kDevicePropertySetCount];

// Items of the encoder option set, and the two constants its items report.
enum : ULONG {
  KSPROPERTY_AVBOXENC_AUDIOBITRATE = 0,
  KSPROPERTY_AVBOXENC_SAMPLERATE = 1,
  KSPROPERTY_AVBOXENC_DEVICEVALUE = 2,
  KSPROPERTY_AVBOXENC_DEVICEINFO = 3,
  KSPROPERTY_AVBOXENC_CLOSEDGOP = 4,
  KSPROPERTY_AVBOXENC_VBR = 5,
  KSPROPERTY_AVBOXENC_AUDIOFORMAT = 6,
  KSPROPERTY_AVBOXENC_RESERVED7 = 7,
  KSPROPERTY_AVBOXENC_GETINFO = 8,
  KSPROPERTY_AVBOXENC_KEYFRAMERATE = 9,
  KSPROPERTY_AVBOXENC_PFRAMEDISTANCE = 10,
  KSPROPERTY_AVBOXENC_BITRATEK = 11,
  KSPROPERTY_AVBOXENC_STREAMTYPE = 12,
  KSPROPERTY_AVBOXENC_PICTURESIZE = 13,
  KSPROPERTY_AVBOXENC_BUSRATING = 14,
};

// The proc-amp and compression value ranges that the table advertises.
constexpr LONG kProcAmpColourMax = 255;
constexpr LONG kProcAmpColourDefault = 128;
constexpr LONG kProcAmpSharpnessMax = 3;
constexpr LONG kProcAmpSharpnessDefault = 2;
constexpr LONG kCompressionQualityMin = 2000000;
constexpr LONG kCompressionQualityMax = 7000000;
constexpr ULONG kCompressionQualityStep = 500000;
constexpr LONG kCompressionQualityDefault = 3000000;
constexpr LONG kKeyFrameRateMax = 15;
constexpr LONG kPFramesPerKeyFrameMax = 3;
