// Identifiers and records shared by the driver, the filter library and the program. The records
// cross the deliverables by value in caller-owned buffers: little-endian, fixed offsets.
#pragma once
#include <cstddef>

#include "platform/base/guid.h"
#include "platform/base/types.h"

// The driver's private device property set; also the interface id of IAvBoxDevice and the class
// id of the interface handler, which the kernel-streaming proxy finds by the set's id.
inline constexpr GUID PROPSETID_AvBoxDevice = MakeGuid("57600580-4B9B-46D6-BC8D-C75C85F71301");
inline constexpr GUID IID_IAvBoxDevice = PROPSETID_AvBoxDevice;
inline constexpr GUID CLSID_AvBoxInterfaceHandler = PROPSETID_AvBoxDevice;
// Raw register access to the chips on the box's I2C bus.
inline constexpr GUID PROPSETID_AvBoxI2c = MakeGuid("7BCE5F81-38E0-48F7-BB2F-F347D6AEF3FD");
// Encoder options (served to outside clients) and the 1394 port.
inline constexpr GUID PROPSETID_AvBoxEncoder = MakeGuid("C662F340-BA96-11D2-B3DB-00104B946F85");
inline constexpr GUID PROPSETID_AvBox1394 = MakeGuid("C306D65A-264D-4E27-BCB5-E2A350A8E1E3");

// Classes of the filter library, and the outside playback proxy filter.
inline constexpr GUID CLSID_AvBoxFileWriter = MakeGuid("1E64BB06-9C39-4A7B-9BF8-C32123095870");
inline constexpr GUID CLSID_AvBoxPropertyPage = MakeGuid("13AC876A-B997-4C61-A5E3-AA02ED74D8D3");
inline constexpr GUID CLSID_AvBoxPlaybackProxy = MakeGuid("01B58A04-B157-4339-83E1-D1B82379F106");

// Items of PROPSETID_AvBoxDevice.
enum : ULONG {
  KSPROPERTY_AVBOX_DEVICEINFO = 0,
  KSPROPERTY_AVBOX_ENCODERCONFIG = 1,
  KSPROPERTY_AVBOX_DEVICEVALUE = 3,
  KSPROPERTY_AVBOX_CAMERAIDENTITY = 4,
  KSPROPERTY_AVBOX_CONVERTNOPREVIEW = 7,
};
// Item of PROPSETID_AvBoxI2c.
enum : ULONG { KSPROPERTY_AVBOX_I2CREGISTER = 0 };

// Data of KSPROPERTY_AVBOX_DEVICEINFO.
struct DeviceInfo {
  ULONG DriverVersion;    // major in the high byte: 0x01011050 is 1.1.16.80
  ULONG FirmwareVersion;  // decimal-coded: major*1000000 + minor*10000 + build*100 + revision
  ULONG HaReference;
  ULONG InfoValue3;
  ULONG HaValue;
  ULONG BusSpeed;  // 2 high speed, 1 full speed
};

// Data of KSPROPERTY_AVBOX_ENCODERCONFIG; field n at offset 4n.
struct EncoderConfig {
  LONG Reserved;
  LONG StreamType;  // 1 MPEG-1 system stream, 2 MPEG-2 program stream
  LONG VbrEnabled;  // 1 variable bit rate
  LONG BitRate;     // bit/s
  LONG PeakBitRate;
  LONG ClosedGopFreq;
  LONG Width;
  LONG Height;
  LONG AudioFormat;        // 0 Layer II, 1 LPCM, 2 AC-3, 3 MP3
  LONG SampleRateIndex;    // 0 32000, 1 44100, 2 48000 Hz; -1 for a rate outside the table
  LONG AudioBitRateIndex;  // 0..13: 32 .. 384 kbit/s; -1 outside the table
};

// Instance data of KSPROPERTY_AVBOX_ENCODERCONFIG: bit n selects EncoderConfig field n for
// n = 0..5 and 8..10; bit 6 selects Width and Height together; bit 7 and bits 11-31 select nothing.
using FieldMask = ULONG;
enum : ULONG {
  ENCODER_FIELD_RESERVED = 1u << 0,
  ENCODER_FIELD_STREAMTYPE = 1u << 1,
  ENCODER_FIELD_VBR = 1u << 2,
  ENCODER_FIELD_BITRATE = 1u << 3,
  ENCODER_FIELD_PEAKBITRATE = 1u << 4,
  ENCODER_FIELD_CLOSEDGOP = 1u << 5,
  ENCODER_FIELD_SIZE = 1u << 6,
  ENCODER_FIELD_AUDIOFORMAT = 1u << 8,
  ENCODER_FIELD_SAMPLERATE = 1u << 9,
  ENCODER_FIELD_AUDIOBITRATE = 1u << 10,
  ENCODER_FIELD_ALL = 0x77Fu,
};
// Whether `mask` selects field `n` (0..10) of EncoderConfig.
constexpr bool FieldSelected(FieldMask mask, int n) {
  if (n < 0 || n > 10) return false;
  if (n == 6 || n == 7) return (mask & ENCODER_FIELD_SIZE) != 0;
  return (mask & (1u << n)) != 0;
}

// Data of KSPROPERTY_AVBOX_CAMERAIDENTITY.
struct CameraIdentity {
  ULONG UniqueIdHigh;
  ULONG UniqueIdLow;
  ULONG IdValue2;
  ULONG IdValue3;
  char Text1[32];
  char Text2[32];
};

// The KSPROPERTY header as it crosses the boundary: set, id, flags.
struct AvBoxPropertyHeader {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};

// Property buffer of KSPROPERTY_AVBOX_I2CREGISTER.
struct I2cRegisterProperty {
  AvBoxPropertyHeader Property;
  ULONG Reserved;          // must be 0
  ULONG DeviceAddress;     // 8-bit form (write address); 0xB8 is the TVP5150A
  ULONG SubAddressLength;  // 0-4 for a Set, 0-8 for a Get (bytes beyond 4 follow the record)
  UCHAR SubAddress[4];     // first byte sent first
};

static_assert(sizeof(DeviceInfo) == 24);
static_assert(offsetof(DeviceInfo, BusSpeed) == 20);
static_assert(sizeof(EncoderConfig) == 44);
static_assert(offsetof(EncoderConfig, StreamType) == 4);
static_assert(offsetof(EncoderConfig, Width) == 24);
static_assert(offsetof(EncoderConfig, Height) == 28);
static_assert(offsetof(EncoderConfig, AudioBitRateIndex) == 40);
static_assert(sizeof(CameraIdentity) == 80);
static_assert(offsetof(CameraIdentity, Text1) == 16);
static_assert(offsetof(CameraIdentity, Text2) == 48);
static_assert(sizeof(AvBoxPropertyHeader) == 24);
static_assert(sizeof(I2cRegisterProperty) == 40);
static_assert(offsetof(I2cRegisterProperty, DeviceAddress) == 28);
static_assert(offsetof(I2cRegisterProperty, SubAddress) == 36);
