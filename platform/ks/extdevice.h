// External (tape) device records of the external-device, external-transport and timecode-reader
// property sets, and the external-device values they carry. A record is the KSPROPERTY header
// followed by the union of the item's values; little-endian, fixed offsets.
#pragma once
#include <cstddef>

#include "platform/ks/ks.h"

// Items of PROPSETID_EXT_DEVICE.
enum : ULONG {
  KSPROPERTY_EXTDEVICE_ID = 0,
  KSPROPERTY_EXTDEVICE_VERSION = 1,
  KSPROPERTY_EXTDEVICE_POWER_STATE = 2,
  KSPROPERTY_EXTDEVICE_PORT = 3,
  KSPROPERTY_EXTDEVICE_CAPABILITIES = 4,
};

// Items of PROPSETID_EXT_TRANSPORT.
enum : ULONG {
  KSPROPERTY_EXTXPORT_CAPABILITIES = 0,
  KSPROPERTY_EXTXPORT_INPUT_SIGNAL_MODE = 1,
  KSPROPERTY_EXTXPORT_OUTPUT_SIGNAL_MODE = 2,
  KSPROPERTY_EXTXPORT_LOAD_MEDIUM = 3,
  KSPROPERTY_EXTXPORT_MEDIUM_INFO = 4,
  KSPROPERTY_EXTXPORT_STATE = 5,
  KSPROPERTY_EXTXPORT_STATE_NOTIFY = 6,
  KSPROPERTY_EXTXPORT_TIMECODE_SEARCH = 7,
  KSPROPERTY_EXTXPORT_ATN_SEARCH = 8,
  KSPROPERTY_EXTXPORT_RTC_SEARCH = 9,
  KSPROPERTY_RAW_AVC_CMD = 10,
};

// Items of PROPSETID_TIMECODE_READER.
enum : ULONG {
  KSPROPERTY_TIMECODE_READER = 0,
  KSPROPERTY_ATN_READER = 1,
  KSPROPERTY_RTC_READER = 2,
};

// External-device values.
enum : LONG {
  ED_DEVTYPE_VCR = 4104,
  ED_RATE_25 = 4133,
  ED_RATE_2997 = 4134,
  ED_POWER_ON = 4146,
  ED_POWER_OFF = 4147,

  // The transport modes do not form one run. The ED_MEDIA_ values and the two ED_..._UNKNOWN codes
  // below lie between 4296 and 5035, so a mode has to be matched value by value, never by range.
  ED_MODE_PLAY = 4296,
  ED_MODE_STOP = 4297,
  ED_MODE_FREEZE = 4298,
  ED_MODE_FF = 4300,
  ED_MODE_REW = 4301,
  ED_MODE_RECORD = 4302,
  ED_MODE_STEP_FWD = 4304,
  ED_MODE_RECORD_FREEZE = 4904,
  ED_MODE_STEP_REV = 4905,
  ED_MODE_PLAY_FASTEST_FWD = 5029,
  ED_MODE_PLAY_SLOWEST_FWD = 5030,
  ED_MODE_PLAY_FASTEST_REV = 5031,
  ED_MODE_PLAY_SLOWEST_REV = 5032,
  ED_MODE_REV_PLAY = 5035,

  ED_MEDIA_VHS = 4608,
  ED_MEDIA_SVHS = 4609,
  ED_MEDIA_HI8 = 4610,
  ED_MEDIA_DVC = 4612,
  ED_MEDIA_8MM = 4620,
  ED_MEDIA_DIGITAL8 = 4627,
  ED_MEDIA_VHSC = 5021,
  ED_MEDIA_UNKNOWN = 5022,
  ED_MEDIA_NOT_PRESENT = 5023,

  ED_CAPABILITY_UNKNOWN = 5006,
  ED_DEVTYPE_UNKNOWN = 4996,

  ED_TRANSBASIC_SIGNAL_525_60_SD = 5038,
  ED_TRANSBASIC_SIGNAL_525_60_SDL = 5039,
  ED_TRANSBASIC_SIGNAL_625_50_SD = 5040,
  ED_TRANSBASIC_SIGNAL_625_50_SDL = 5041,
  ED_TRANSBASIC_SIGNAL_2500_60_MPEG = 5076,
  ED_TRANSBASIC_SIGNAL_1250_60_MPEG = 5077,
  ED_TRANSBASIC_SIGNAL_0625_60_MPEG = 5078,
  ED_TRANSBASIC_SIGNAL_2500_50_MPEG = 5081,
  ED_TRANSBASIC_SIGNAL_1250_50_MPEG = 5082,
  ED_TRANSBASIC_SIGNAL_0625_50_MPEG = 5083,
  ED_TRANSBASIC_SIGNAL_UNKNOWN = 5086,

  ED_DEVCAP_ATN_READ = 5047,
};

// The 1394 port of DevPort.
constexpr ULONG DEV_PORT_1394 = 8;

// The string member of the records holds a path-sized string (260 units).
constexpr ULONG kExtDeviceStringUnits = 260;

// Twenty-three 4-byte fields with no padding. Their order is the layout, so a field inserted or
// moved shifts the offset of those after it.
struct DEVCAPS {
  LONG CanRecord;
  LONG CanRecordStrobe;
  LONG HasAudio;
  LONG HasVideo;
  LONG UsesFiles;
  LONG CanSave;
  LONG DeviceType;
  LONG TCRead;
  LONG TCWrite;
  LONG CTLRead;
  LONG IndexRead;
  LONG Preroll;
  LONG Postroll;
  LONG SyncAcc;
  LONG NormRate;
  LONG CanPreview;
  LONG CanMonitorSrc;
  LONG CanTest;
  LONG VideoIn;
  LONG AudioIn;
  LONG Calibrate;
  LONG SeekType;
  LONG SimulatedHardware;
};
static_assert(sizeof(DEVCAPS) == 92);

// The union starts at byte 24, right after the header. The string is its largest member at 260 * 2
// = 520 bytes, so the record is 544 bytes whichever item it carries.
struct KSPROPERTY_EXTDEVICE_S {
  KSPROPERTY Property;
  union {
    DEVCAPS Capabilities;
    ULONG DevPort;
    ULONG PowerState;
    WCHAR pawchString[kExtDeviceStringUnits];
    DWORD NodeUniqueID[2];
  } u;
};
static_assert(sizeof(KSPROPERTY_EXTDEVICE_S) == 544);

struct TRANSPORT_STATE {
  LONG Mode;
  LONG State;
};

struct MEDIUM_INFO {
  BOOL MediaPresent;
  ULONG MediaType;
  BOOL RecordInhibit;
};

// With its 4-byte size in front, the payload takes 516 bytes, which fits under the 520-byte
// string. A value above 516 would make RawAVC the largest union member and break the 544-byte size
// asserted below.
constexpr ULONG MAX_AVC_PAYLOAD = 512;

struct KSPROPERTY_EXTXPORT_S {
  KSPROPERTY Property;
  union {
    ULONG Capabilities;
    ULONG SignalMode;
    ULONG LoadMedium;
    MEDIUM_INFO MediumInfo;
    TRANSPORT_STATE XPrtState;
    // These four bytes share storage with dwTimecode. On a little-endian machine frame is the
    // lowest byte, so hour 1, minute 2, second 3, frame 4 reads as 0x01020304 and later times in
    // the same format compare greater.
    struct {
      BYTE frame;
      BYTE second;
      BYTE minute;
      BYTE hour;
    } Timecode;
    DWORD dwTimecode;
    DWORD dwAbsTrackNumber;
    // PayloadSize sits at byte 24 of the record and the payload at 28. The array always occupies
    // its full 512 bytes in the record, so the count of bytes in use has to come from PayloadSize.
    struct {
      ULONG PayloadSize;
      BYTE Payload[MAX_AVC_PAYLOAD];
    } RawAVC;
    WCHAR pawchString[kExtDeviceStringUnits];
  } u;
};
static_assert(sizeof(KSPROPERTY_EXTXPORT_S) == 544);
static_assert(offsetof(KSPROPERTY_EXTXPORT_S, u.RawAVC.Payload) == 28);

struct TIMECODE {
  WORD wFrameRate;
  WORD wFrameFract;
  DWORD dwFrames;
};

// The tick takes 8 bytes, the timecode 2 + 2 + 4, and the last two fields 4 each, 24 in all
// without padding. That keeps the 8-byte tick aligned after the 24-byte header.
struct TIMECODE_SAMPLE {
  LONGLONG qwTick;
  TIMECODE timecode;
  DWORD dwUser;
  DWORD dwFlags;
};

struct KSPROPERTY_TIMECODE_S {
  KSPROPERTY Property;
  TIMECODE_SAMPLE TimecodeSamp;
};
static_assert(sizeof(KSPROPERTY_TIMECODE_S) == 48);
// 24 for the header, 8 for the tick and 4 for the two WORDs put the frame count at 36.
static_assert(offsetof(KSPROPERTY_TIMECODE_S, TimecodeSamp.timecode.dwFrames) == 36);
