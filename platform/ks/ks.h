// Kernel-streaming records and identifiers that cross between a minidriver, the stream class
// port and the user-mode proxy. Little-endian, fixed layouts.
#pragma once
#include "platform/base/guid.h"
#include "platform/base/varenum.h"
#include "platform/kernel/wdm.h"

struct KSIDENTIFIER {
  GUID Set;
  ULONG Id;
  ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using KSMETHOD = KSIDENTIFIER;
using KSEVENT = KSIDENTIFIER;
using KSPIN_MEDIUM = KSIDENTIFIER;
using KSPIN_INTERFACE = KSIDENTIFIER;
using PKSPROPERTY = KSPROPERTY*;
using PKSPIN_MEDIUM = KSPIN_MEDIUM*;
static_assert(sizeof(KSPROPERTY) == 24);

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_SETSUPPORT = 0x00000100;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
constexpr ULONG KSPROPERTY_TYPE_RELATIONS = 0x00000400;
constexpr ULONG KSPROPERTY_TYPE_SERIALIZESET = 0x00000800;
constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZESET = 0x00001000;
constexpr ULONG KSPROPERTY_TYPE_SERIALIZERAW = 0x00002000;
constexpr ULONG KSPROPERTY_TYPE_UNSERIALIZERAW = 0x00004000;
constexpr ULONG KSPROPERTY_TYPE_SERIALIZESIZE = 0x00008000;
constexpr ULONG KSPROPERTY_TYPE_DEFAULTVALUES = 0x00010000;
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// Value descriptions of a property item (basic support and default values).
struct KSPROPERTY_DESCRIPTION {
  ULONG AccessFlags;
  ULONG DescriptionSize;
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  ULONG Reserved;
};
struct KSPROPERTY_MEMBERSHEADER {
  ULONG MembersFlags;
  ULONG MembersSize;
  ULONG MembersCount;
  ULONG Flags;
};
constexpr ULONG KSPROPERTY_MEMBER_RANGES = 0x00000001;
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000002;
constexpr ULONG KSPROPERTY_MEMBER_VALUES = 0x00000003;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_DEFAULT = 0x00000001;
struct KSPROPERTY_BOUNDS_LONG {
  LONG SignedMinimum;
  LONG SignedMaximum;
};
struct KSPROPERTY_STEPPING_LONG {
  ULONG SteppingDelta;
  ULONG Reserved;
  KSPROPERTY_BOUNDS_LONG Bounds;
};
struct KSPROPERTY_MEMBERSLIST {
  KSPROPERTY_MEMBERSHEADER MembersHeader;
  const void* Members;
};
struct KSPROPERTY_VALUES {
  KSIDENTIFIER PropTypeSet;
  ULONG MembersListCount;
  const KSPROPERTY_MEMBERSLIST* MembersList;
};
// Type set of the values: KSPROPTYPESETID_General with the VARENUM type as id.
inline constexpr GUID KSPROPTYPESETID_General = MakeGuid("97E99BA0-BDEA-11CF-A5D6-28DB04C10000");

struct IRP;
// The stream class treats the handler fields of a minidriver's items as support flags.
using PFNKSHANDLER = NTSTATUS (*)(IRP* irp, KSIDENTIFIER* request, void* data);
struct KSPROPERTY_ITEM {
  ULONG PropertyId;
  union {
    PFNKSHANDLER GetPropertyHandler;
    BOOLEAN GetSupported;
  };
  ULONG MinProperty;
  ULONG MinData;
  union {
    PFNKSHANDLER SetPropertyHandler;
    BOOLEAN SetSupported;
  };
  const KSPROPERTY_VALUES* Values;
  ULONG RelationsCount;
  const KSPROPERTY* Relations;
  PFNKSHANDLER SupportHandler;
  ULONG SerializedSize;
};
struct KSFASTPROPERTY_ITEM;
struct KSPROPERTY_SET {
  const GUID* Set;
  ULONG PropertiesCount;
  const KSPROPERTY_ITEM* PropertyItem;
  ULONG FastIoCount;
  const KSFASTPROPERTY_ITEM* FastIoTable;
};
using PKSPROPERTY_SET = KSPROPERTY_SET*;

struct KSEVENT_ITEM;
struct KSEVENT_SET {
  const GUID* Set;
  ULONG EventsCount;
  const KSEVENT_ITEM* EventItem;
};
using PKSEVENT_SET = KSEVENT_SET*;
struct KSMETHOD_SET;
using PKSMETHOD_SET = KSMETHOD_SET*;

// A data format and a data range share one header; the format-specific part follows it.
struct KSDATAFORMAT {
  ULONG FormatSize;
  ULONG Flags;
  ULONG SampleSize;
  ULONG Reserved;
  GUID MajorFormat;
  GUID SubFormat;
  GUID Specifier;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
static_assert(sizeof(KSDATAFORMAT) == 64);
constexpr ULONG KSDATAFORMAT_ATTRIBUTES = 0x2;
constexpr ULONG KSDATAFORMAT_FIXED_SAMPLE_SIZE = 0x1;
constexpr ULONG KSDATAFORMAT_TEMPORAL_COMPRESSION = 0x1;

enum KSSTATE { KSSTATE_STOP = 0, KSSTATE_ACQUIRE, KSSTATE_PAUSE, KSSTATE_RUN };
enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION {
  KSPIN_COMMUNICATION_NONE = 0,
  KSPIN_COMMUNICATION_SINK,
  KSPIN_COMMUNICATION_SOURCE,
  KSPIN_COMMUNICATION_BOTH,
  KSPIN_COMMUNICATION_BRIDGE
};

struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};

struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  ULONG FrameExtent;  // the buffer's size
  ULONG DataUsed;     // the bytes that hold data
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT = 0x00000001;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_PREROLL = 0x00000002;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY = 0x00000004;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TYPECHANGED = 0x00000008;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEVALID = 0x00000010;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY = 0x00000040;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_FLUSHONPAUSE = 0x00000080;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_DURATIONVALID = 0x00000100;
constexpr ULONG KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM = 0x00000200;

struct KSTOPOLOGY_CONNECTION {
  ULONG FromNode;
  ULONG FromNodePin;
  ULONG ToNode;
  ULONG ToNodePin;
};
struct KSTOPOLOGY {
  ULONG CategoriesCount;
  const GUID* Categories;
  ULONG TopologyNodesCount;
  const GUID* TopologyNodes;
  ULONG TopologyConnectionsCount;
  const KSTOPOLOGY_CONNECTION* TopologyConnections;
  const GUID* TopologyNodesNames;
  ULONG Reserved;
};
using PKSTOPOLOGY = KSTOPOLOGY*;

// Allocator framing of a pin.
struct KSALLOCATOR_FRAMING {
  union {
    ULONG OptionsFlags;       // what an allocator was created with
    ULONG RequirementsFlags;  // what a pin asks of its allocator
  };
  ULONG PoolType;
  ULONG Frames;
  ULONG FrameSize;
  ULONG FileAlignment;
  ULONG Reserved;
};

// Analog video standards: one bit each, as the video-decoder properties carry them.
enum : ULONG {
  KS_AnalogVideo_None = 0x00000000,
  KS_AnalogVideo_NTSC_M = 0x00000001,
  KS_AnalogVideo_NTSC_M_J = 0x00000002,
  KS_AnalogVideo_NTSC_433 = 0x00000004,
  KS_AnalogVideo_PAL_B = 0x00000010,
  KS_AnalogVideo_PAL_D = 0x00000020,
  KS_AnalogVideo_PAL_G = 0x00000040,
  KS_AnalogVideo_PAL_H = 0x00000080,
  KS_AnalogVideo_PAL_I = 0x00000100,
  KS_AnalogVideo_PAL_M = 0x00000200,
  KS_AnalogVideo_PAL_N = 0x00000400,
  KS_AnalogVideo_PAL_60 = 0x00000800,
  KS_AnalogVideo_SECAM_B = 0x00001000,
  KS_AnalogVideo_SECAM_D = 0x00002000,
  KS_AnalogVideo_SECAM_G = 0x00004000,
  KS_AnalogVideo_SECAM_H = 0x00008000,
  KS_AnalogVideo_SECAM_K = 0x00010000,
  KS_AnalogVideo_SECAM_K1 = 0x00020000,
  KS_AnalogVideo_SECAM_L = 0x00040000,
  KS_AnalogVideo_SECAM_L1 = 0x00080000,
  KS_AnalogVideo_PAL_N_COMBO = 0x00100000,
};

// Filter categories (device interface classes).
inline constexpr GUID KSCATEGORY_VIDEO = MakeGuid("6994AD05-93EF-11D0-A3CC-00A0C9223196");
inline constexpr GUID KSCATEGORY_AUDIO = MakeGuid("6994AD04-93EF-11D0-A3CC-00A0C9223196");
inline constexpr GUID KSCATEGORY_CAPTURE = MakeGuid("65E8773D-8F56-11D0-A3B9-00A0C9223196");
inline constexpr GUID KSCATEGORY_CROSSBAR = MakeGuid("A799A801-A46D-11D0-A18C-00A02401DCD4");
inline constexpr GUID KSCATEGORY_DATADECOMPRESSOR = MakeGuid("2721AE20-7E70-11D0-A5D6-28DB04C10000");

inline constexpr GUID KSMEDIUMSETID_Standard = MakeGuid("4747B320-62CE-11CF-A5D6-28DB04C10000");
inline constexpr GUID KSDATAFORMAT_TYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SUBTYPE_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SPECIFIER_WILDCARD = GUID_NULL;
inline constexpr GUID KSDATAFORMAT_SPECIFIER_NONE = MakeGuid("0F6417D6-C318-11D0-A43F-00A0C9223196");

// Kernel-streaming I/O controls on a filter's or a pin's file object.
constexpr ULONG FILE_DEVICE_KS_IOCTL = 0x2F;
constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_ENABLE_EVENT = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x001, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_DISABLE_EVENT = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x002, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_METHOD = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x003, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_WRITE_STREAM = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x004, METHOD_NEITHER, 2);
constexpr ULONG IOCTL_KS_READ_STREAM = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x005, METHOD_NEITHER, 1);
constexpr ULONG IOCTL_KS_RESET_STATE = CTL_CODE(FILE_DEVICE_KS_IOCTL, 0x006, METHOD_NEITHER, FILE_ANY_ACCESS);

// Pin creation: a KSPIN_CONNECT followed by the data format the pin is to carry.
struct KSPRIORITY {
  ULONG PriorityClass;
  ULONG PrioritySubClass;
};
constexpr ULONG KSPRIORITY_NORMAL = 0x40000000;
struct KSPIN_CONNECT {
  KSPIN_INTERFACE Interface;
  KSPIN_MEDIUM Medium;
  ULONG PinId;
  HANDLE PinToHandle;
  KSPRIORITY Priority;
};
inline constexpr GUID KSINTERFACESETID_Standard = MakeGuid("1A8766A0-62CE-11CF-A5D6-28DB04C10000");
constexpr ULONG KSINTERFACE_STANDARD_STREAMING = 0;

// The pin's connection set: its state maps to the stream's state requests.
inline constexpr GUID KSPROPSETID_Connection = MakeGuid("1D58C920-AC9B-11CF-A5D6-28DB04C10000");
constexpr ULONG KSPROPERTY_CONNECTION_STATE = 0;

// Records of the standard capture property sets (proc-amp, video decoder, video compression,
// crossbar). Each is a multiple of 8 bytes long, as the platform's 8-byte aligned property header
// makes it; the padding is spelt out so that a record may sit at any 4-byte boundary.
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS = 0;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_CONTRAST = 1;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_HUE = 2;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SATURATION = 3;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_SHARPNESS = 4;
constexpr ULONG KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL = 0x0002;
struct KSPROPERTY_VIDEOPROCAMP_S {
  KSPROPERTY Property;
  LONG Value;
  ULONG Flags;
  ULONG Capabilities;
  ULONG Padding;
};
static_assert(sizeof(KSPROPERTY_VIDEOPROCAMP_S) == 40);

constexpr ULONG KSPROPERTY_VIDEODECODER_CAPS = 0;
constexpr ULONG KSPROPERTY_VIDEODECODER_STANDARD = 1;
constexpr ULONG KSPROPERTY_VIDEODECODER_STATUS = 2;
constexpr ULONG KSPROPERTY_VIDEODECODER_OUTPUT_ENABLE = 3;
constexpr ULONG KSPROPERTY_VIDEODECODER_VCR_TIMING = 4;
constexpr ULONG KS_VIDEODECODER_FLAGS_CAN_DISABLE_OUTPUT = 0x0001;
constexpr ULONG KS_VIDEODECODER_FLAGS_CAN_USE_VCR_LOCKING = 0x0002;
constexpr ULONG KS_VIDEODECODER_FLAGS_CAN_INDICATE_LOCKED = 0x0004;
struct KSPROPERTY_VIDEODECODER_CAPS_S {
  KSPROPERTY Property;
  ULONG StandardsSupported;
  ULONG Capabilities;
  ULONG SettlingTime;
  ULONG HSyncPerVSync;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_CAPS_S) == 40);
struct KSPROPERTY_VIDEODECODER_STATUS_S {
  KSPROPERTY Property;
  ULONG NumberOfLines;
  ULONG SignalLocked;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_STATUS_S) == 32);
struct KSPROPERTY_VIDEODECODER_S {
  KSPROPERTY Property;
  ULONG Value;
  ULONG Padding;
};
static_assert(sizeof(KSPROPERTY_VIDEODECODER_S) == 32);

constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_GETINFO = 0;
constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE = 1;
constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME = 2;
constexpr ULONG KSPROPERTY_VIDEOCOMPRESSION_QUALITY = 3;
constexpr ULONG KS_CompressionCaps_CanQuality = 1;
constexpr ULONG KS_CompressionCaps_CanCrunch = 2;
constexpr ULONG KS_CompressionCaps_CanKeyFrame = 4;
constexpr ULONG KS_CompressionCaps_CanBFrame = 8;
struct KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG DefaultKeyFrameRate;
  LONG DefaultPFrameRate;
  LONG DefaultQuality;
  LONG NumberOfQualitySettings;
  LONG Capabilities;
};
static_assert(sizeof(KSPROPERTY_VIDEOCOMPRESSION_GETINFO_S) == 48);
struct KSPROPERTY_VIDEOCOMPRESSION_S {
  KSPROPERTY Property;
  ULONG StreamIndex;
  LONG Value;
};
static_assert(sizeof(KSPROPERTY_VIDEOCOMPRESSION_S) == 32);

constexpr ULONG KSPROPERTY_CROSSBAR_CAPS = 0;
constexpr ULONG KSPROPERTY_CROSSBAR_PININFO = 1;
constexpr ULONG KSPROPERTY_CROSSBAR_CAN_ROUTE = 2;
constexpr ULONG KSPROPERTY_CROSSBAR_ROUTE = 3;
struct KSPROPERTY_CROSSBAR_CAPS_S {
  KSPROPERTY Property;
  ULONG NumberOfInputs;
  ULONG NumberOfOutputs;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_CAPS_S) == 32);
struct KSPROPERTY_CROSSBAR_PININFO_S {
  KSPROPERTY Property;
  ULONG Direction;
  ULONG Index;
  ULONG PinType;
  ULONG RelatedPinIndex;
  KSPIN_MEDIUM Medium;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_PININFO_S) == 64);
struct KSPROPERTY_CROSSBAR_ROUTE_S {
  KSPROPERTY Property;
  ULONG IndexInputPin;
  ULONG IndexOutputPin;
  ULONG CanRoute;
  ULONG Padding;
};
static_assert(sizeof(KSPROPERTY_CROSSBAR_ROUTE_S) == 40);

constexpr ULONG KSPROPERTY_AUDIO_VOLUMELEVEL = 4;
constexpr ULONG KSPROPERTY_AUDIO_SAMPLING_RATE = 8;
constexpr ULONG KSPROPERTY_AUDIO_MUTE = 13;

// Standard property sets of capture devices and of external (tape) devices.
inline constexpr GUID PROPSETID_VIDCAP_VIDEOPROCAMP = MakeGuid("C6E13360-30AC-11D0-A18C-00A0C9118956");
inline constexpr GUID PROPSETID_VIDCAP_CAMERACONTROL = MakeGuid("C6E13370-30AC-11D0-A18C-00A0C9118956");
inline constexpr GUID PROPSETID_VIDCAP_VIDEODECODER = MakeGuid("C6E13350-30AC-11D0-A18C-00A0C9118956");
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCOMPRESSION = MakeGuid("C6E13343-30AC-11D0-A18C-00A0C9118956");
inline constexpr GUID PROPSETID_VIDCAP_CROSSBAR = MakeGuid("6A2E0640-28E4-11D0-A18C-00A0C9118956");
inline constexpr GUID PROPSETID_VIDCAP_VIDEOCONTROL = MakeGuid("6A2E0670-28E4-11D0-A18C-00A0C9118956");
inline constexpr GUID KSPROPSETID_Audio = MakeGuid("45FFAAA0-6E1B-11D0-BCF2-444553540000");
inline constexpr GUID PROPSETID_EXT_DEVICE = MakeGuid("B5730A90-1A2C-11CF-8C23-00AA006B6814");
inline constexpr GUID PROPSETID_EXT_TRANSPORT = MakeGuid("A03CD5F0-3045-11CF-8C44-00AA006B6814");
inline constexpr GUID PROPSETID_TIMECODE_READER = MakeGuid("9B496CE1-811B-11CF-8C77-00AA006B6814");

// Allocator framing of the connection set, and its extended form.
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING = 3;
constexpr ULONG KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX = 6;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_INPLACE_MODIFIER = 0x00000001;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY = 0x00000002;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_FRAME_INTEGRITY = 0x00000004;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_MUST_ALLOCATE = 0x00000008;
constexpr ULONG KSALLOCATOR_REQUIREMENTF_PREFERENCES_ONLY = 0x80000000;
// Buffer alignments (a mask of the low address bits that must be clear).
constexpr ULONG FILE_QUAD_ALIGNMENT = 0x00000007;
constexpr ULONG FILE_64_BYTE_ALIGNMENT = 0x0000003F;
static_assert(sizeof(KSALLOCATOR_FRAMING) == 24);

struct KS_FRAMING_RANGE {
  ULONG MinFrameSize;
  ULONG MaxFrameSize;
  ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
  KS_FRAMING_RANGE Range;
  ULONG InPlaceWeight;
  ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
  ULONG RatioNumerator;
  ULONG RatioDenominator;
  ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM {
  GUID MemoryType;
  GUID BusType;
  ULONG MemoryFlags;
  ULONG BusFlags;
  ULONG Flags;
  ULONG Frames;
  ULONG FileAlignment;
  ULONG MemoryTypeWeight;
  KS_FRAMING_RANGE PhysicalRange;
  KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX {
  ULONG CountItems;
  ULONG PinFlags;
  KS_COMPRESSION OutputCompression;
  ULONG PinWeight;
  KS_FRAMING_ITEM FramingItem[1];
};
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112);
inline constexpr GUID KSMEMORY_TYPE_KERNEL_NONPAGED = MakeGuid("4A6D5FC4-7895-11D1-B069-00A0C9062802");

// Event items of a pin's event sets.
struct KSEVENT_ENTRY;
struct KSEVENTDATA;
using PFNKSADDEVENT = NTSTATUS (*)(IRP* irp, KSEVENTDATA* data, KSEVENT_ENTRY* entry);
using PFNKSREMOVEEVENT = void (*)(void* fileObject, KSEVENT_ENTRY* entry);
struct KSEVENT_ITEM {
  ULONG EventId;
  ULONG DataInput;       // bytes of event data the client passes
  ULONG ExtraEntryData;  // bytes kept with each enabled event
  PFNKSADDEVENT AddHandler;
  PFNKSREMOVEEVENT RemoveHandler;
  PFNKSHANDLER SupportHandler;
};
inline constexpr GUID KSEVENTSETID_Connection = MakeGuid("7F4BCBE0-9EA5-11CF-A5D6-28DB04C10000");
constexpr ULONG KSEVENT_CONNECTION_ENDOFSTREAM = 4;
inline constexpr GUID KSEVENTSETID_Clock = MakeGuid("364D8E20-62C7-11CF-A5D6-28DB04C10000");
constexpr ULONG KSEVENT_CLOCK_POSITION_MARK = 1;

// Format blocks that follow a KSDATAFORMAT: analog video, and the DV stream's auxiliary data.
struct KS_ANALOGVIDEOINFO {
  RECT rcSource;
  RECT rcTarget;
  DWORD dwActiveWidth;
  DWORD dwActiveHeight;
  LONGLONG AvgTimePerFrame;  // 100 ns units
};
static_assert(sizeof(KS_ANALOGVIDEOINFO) == 48);
struct DVINFO {
  DWORD dwDVAAuxSrc;
  DWORD dwDVAAuxCtl;
  DWORD dwDVAAuxSrc1;
  DWORD dwDVAAuxCtl1;
  DWORD dwDVVAuxSrc;
  DWORD dwDVVAuxCtl;
  DWORD dwDVReserved[2];
};
static_assert(sizeof(DVINFO) == 32);

// The pin set of a filter (get only): what a client learns of each pin before it connects.
inline constexpr GUID KSPROPSETID_Pin = MakeGuid("8C134960-51AD-11CF-878A-94F801C10000");
constexpr ULONG KSPROPERTY_PIN_CINSTANCES = 0;
constexpr ULONG KSPROPERTY_PIN_CTYPES = 1;
constexpr ULONG KSPROPERTY_PIN_DATAFLOW = 2;
constexpr ULONG KSPROPERTY_PIN_DATARANGES = 3;
constexpr ULONG KSPROPERTY_PIN_DATAINTERSECTION = 4;
constexpr ULONG KSPROPERTY_PIN_INTERFACES = 5;
constexpr ULONG KSPROPERTY_PIN_MEDIUMS = 6;
constexpr ULONG KSPROPERTY_PIN_COMMUNICATION = 7;
constexpr ULONG KSPROPERTY_PIN_GLOBALCINSTANCES = 8;
constexpr ULONG KSPROPERTY_PIN_NECESSARYINSTANCES = 9;
constexpr ULONG KSPROPERTY_PIN_PHYSICALCONNECTION = 10;
constexpr ULONG KSPROPERTY_PIN_CATEGORY = 11;
constexpr ULONG KSPROPERTY_PIN_NAME = 12;

// The property header of a pin request: the KSPROPERTY and the pin it asks about.
struct KSP_PIN {
  KSPROPERTY Property;
  ULONG PinId;
  ULONG Reserved;
};
static_assert(sizeof(KSP_PIN) == 32);
// Head of a list answer (or argument): Size counts the header and every item with its padding.
struct KSMULTIPLE_ITEM {
  ULONG Size;
  ULONG Count;
};
static_assert(sizeof(KSMULTIPLE_ITEM) == 8);
struct KSPIN_CINSTANCES {
  ULONG PossibleCount;
  ULONG CurrentCount;
};
// A data range whose Flags carry this bit is followed (8-byte aligned) by a KSMULTIPLE_ITEM of
// attributes.
constexpr ULONG KSDATARANGE_ATTRIBUTES = KSDATAFORMAT_ATTRIBUTES;
// Items of a list (data ranges in a KSMULTIPLE_ITEM) start at 8-byte boundaries.
constexpr ULONG KSLIST_ALIGNMENT = 8;
