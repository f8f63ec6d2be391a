// The stream class port's interface to a minidriver: registration, stream request blocks (SRBs),
// stream and device descriptions, and the notifications through which the minidriver completes
// requests. The port drives the adapter's lifecycle from the PnP manager's requests.
#pragma once
#include "platform/ks/ks.h"

enum SRB_COMMAND : ULONG {
  // Stream requests
  SRB_READ_DATA = 0,
  SRB_WRITE_DATA,
  SRB_GET_STREAM_STATE,
  SRB_SET_STREAM_STATE,
  SRB_SET_STREAM_PROPERTY,
  SRB_GET_STREAM_PROPERTY,
  SRB_OPEN_MASTER_CLOCK,
  SRB_INDICATE_MASTER_CLOCK,
  SRB_UNKNOWN_STREAM_COMMAND,
  SRB_SET_STREAM_RATE,
  SRB_PROPOSE_DATA_FORMAT,
  SRB_CLOSE_MASTER_CLOCK,
  SRB_PROPOSE_STREAM_RATE,
  SRB_SET_DATA_FORMAT,
  SRB_GET_DATA_FORMAT,
  SRB_BEGIN_FLUSH,
  SRB_END_FLUSH,
  // Device requests
  SRB_GET_STREAM_INFO = 0x100,
  SRB_OPEN_STREAM,
  SRB_CLOSE_STREAM,
  SRB_OPEN_DEVICE_INSTANCE,
  SRB_CLOSE_DEVICE_INSTANCE,
  SRB_GET_DEVICE_PROPERTY,
  SRB_SET_DEVICE_PROPERTY,
  SRB_INITIALIZE_DEVICE,
  SRB_CHANGE_POWER_STATE,
  SRB_UNINITIALIZE_DEVICE,
  SRB_UNKNOWN_DEVICE_COMMAND,
  SRB_PAGING_OUT_DRIVER,
  SRB_GET_DATA_INTERSECTION,
  SRB_INITIALIZATION_COMPLETE,
  SRB_SURPRISE_REMOVAL,
  SRB_DEVICE_METHOD,
  SRB_STREAM_METHOD,
  SRB_NOTIFY_IDLE_STATE,
};

struct HW_STREAM_REQUEST_BLOCK;
struct HW_STREAM_OBJECT;
using PHW_STREAM_REQUEST_BLOCK = HW_STREAM_REQUEST_BLOCK*;
using PHW_STREAM_OBJECT = HW_STREAM_OBJECT*;

using PHW_RECEIVE_DEVICE_SRB = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
using PHW_CANCEL_SRB = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
using PHW_REQUEST_TIMEOUT_HANDLER = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
using PHW_RECEIVE_STREAM_DATA_SRB = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
using PHW_RECEIVE_STREAM_CONTROL_SRB = void (*)(PHW_STREAM_REQUEST_BLOCK srb);
using PHW_INTERRUPT = BOOLEAN (*)(PVOID deviceExtension);
struct KSEVENT_ENTRY;
struct HW_EVENT_DESCRIPTOR;
using PHW_EVENT_ROUTINE = NTSTATUS (*)(HW_EVENT_DESCRIPTOR* descriptor);

struct HW_STREAM_OBJECT;
enum TIME_FUNCTION { TIME_GET_STREAM_TIME = 0, TIME_READ_ONBOARD_CLOCK, TIME_SET_ONBOARD_CLOCK };
// What a stream's clock function is asked (Function) and answers (Time, SystemTime; 100 ns).
struct HW_TIME_CONTEXT {
  PVOID HwDeviceExtension;
  HW_STREAM_OBJECT* HwStreamObject;
  TIME_FUNCTION Function;
  ULONGLONG Time;
  ULONGLONG SystemTime;
};
using PHW_CLOCK_FUNCTION = void (*)(HW_TIME_CONTEXT* timeContext);
struct HW_CLOCK_OBJECT {
  PHW_CLOCK_FUNCTION HwClockFunction;
  ULONG ClockSupportFlags;
  ULONG Reserved[2];
};
constexpr ULONG CLOCK_SUPPORT_CAN_SET_ONBOARD_CLOCK = 0x1;
constexpr ULONG CLOCK_SUPPORT_CAN_READ_ONBOARD_CLOCK = 0x2;
constexpr ULONG CLOCK_SUPPORT_CAN_RETURN_STREAM_TIME = 0x4;

struct HW_INITIALIZATION_DATA {
  ULONG HwInitializationDataSize;
  PHW_INTERRUPT HwInterrupt;
  PHW_RECEIVE_DEVICE_SRB HwReceivePacket;
  PHW_CANCEL_SRB HwCancelPacket;
  PHW_REQUEST_TIMEOUT_HANDLER HwRequestTimeoutHandler;
  ULONG DeviceExtensionSize;
  ULONG PerRequestExtensionSize;
  ULONG PerStreamExtensionSize;
  ULONG FilterInstanceExtensionSize;
  BOOLEAN BusMasterDMA;
  BOOLEAN Dma24BitAddresses;
  ULONG BufferAlignment;
  BOOLEAN TurnOffSynchronization;
  ULONG DmaBufferSize;
  ULONG NumNameExtensions;
  PWSTR* NameExtensionArray;
  ULONG Reserved[2];
};
using PHW_INITIALIZATION_DATA = HW_INITIALIZATION_DATA*;

struct PORT_CONFIGURATION_INFORMATION {
  ULONG SizeOfThisPacket;
  PVOID HwDeviceExtension;
  PDEVICE_OBJECT ClassDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;  // the device object the minidriver sends requests to
  ULONG SystemIoBusNumber;
  ULONG AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  ULONG InterruptMode;
  ULONG DmaChannel;
  ULONG NumberOfAccessRanges;
  PVOID AccessRanges;
  ULONG StreamDescriptorSize;  // set by the minidriver at SRB_INITIALIZE_DEVICE
  PIRP Irp;
  PVOID InterruptObject;
  PVOID DmaAdapterObject;
  PDEVICE_OBJECT RealPhysicalDeviceObject;  // the bus driver's PDO
  ULONG Reserved[1];
};
using PPORT_CONFIGURATION_INFORMATION = PORT_CONFIGURATION_INFORMATION*;

struct HW_STREAM_INFORMATION {
  ULONG NumberOfPossibleInstances;
  KSPIN_DATAFLOW DataFlow;
  BOOLEAN DataAccessible;
  ULONG NumberOfFormatArrayEntries;
  PKSDATAFORMAT* StreamFormatsArray;
  PVOID ClassReserved[4];
  ULONG NumStreamPropArrayEntries;
  PKSPROPERTY_SET StreamPropertiesArray;
  ULONG NumStreamEventArrayEntries;
  PKSEVENT_SET StreamEventsArray;
  const GUID* Category;
  const GUID* Name;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  BOOLEAN BridgeStream;
  ULONG Reserved[2];
};
using PHW_STREAM_INFORMATION = HW_STREAM_INFORMATION*;

struct HW_STREAM_HEADER {
  ULONG NumberOfStreams;
  ULONG SizeOfHwStreamInformation;
  ULONG NumDevPropArrayEntries;
  PKSPROPERTY_SET DevicePropertiesArray;
  ULONG NumDevEventArrayEntries;
  PKSEVENT_SET DeviceEventsArray;
  PKSTOPOLOGY Topology;
  PHW_EVENT_ROUTINE DeviceEventRoutine;
  LONG NumDevMethodArrayEntries;
  PKSMETHOD_SET DeviceMethodsArray;
};

// What SRB_GET_STREAM_INFO fills: the header, then NumberOfStreams information records.
struct HW_STREAM_DESCRIPTOR {
  HW_STREAM_HEADER StreamHeader;
  HW_STREAM_INFORMATION StreamInfo;
};
using PHW_STREAM_DESCRIPTOR = HW_STREAM_DESCRIPTOR*;

struct HW_STREAM_OBJECT {
  ULONG SizeOfThisPacket;
  ULONG StreamNumber;
  PVOID HwStreamExtension;
  PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
  PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
  HW_CLOCK_OBJECT HwClockObject;
  BOOLEAN Dma;
  BOOLEAN Pio;
  PVOID HwDeviceExtension;
  ULONG StreamHeaderMediaSpecific;
  ULONG StreamHeaderWorkspace;
  BOOLEAN Allocator;
  PHW_EVENT_ROUTINE HwEventRoutine;
  ULONG Reserved[2];
};

struct STREAM_DATA_INTERSECT_INFO {
  ULONG StreamNumber;
  PKSDATARANGE DataRange;
  PVOID DataFormatBuffer;
  ULONG SizeOfDataFormatBuffer;
};
using PSTREAM_DATA_INTERSECT_INFO = STREAM_DATA_INTERSECT_INFO*;

struct STREAM_PROPERTY_DESCRIPTOR {
  PKSPROPERTY Property;
  ULONG PropertySetID;  // index of the set in the table that the minidriver reported
  PVOID PropertyInfo;   // the data buffer
  ULONG PropertyInputSize;   // size of the property buffer
  ULONG PropertyOutputSize;  // size of the data buffer
};
using PSTREAM_PROPERTY_DESCRIPTOR = STREAM_PROPERTY_DESCRIPTOR*;

struct STREAM_TIME_REFERENCE;

struct HW_STREAM_REQUEST_BLOCK {
  ULONG SizeOfThisPacket;
  SRB_COMMAND Command;
  NTSTATUS Status;
  PHW_STREAM_OBJECT StreamObject;  // NULL for a device request
  PVOID HwDeviceExtension;
  PVOID SRBExtension;  // PerRequestExtensionSize bytes of the minidriver's
  union {
    PKSSTREAM_HEADER DataBufferArray;
    PHW_STREAM_DESCRIPTOR StreamBuffer;
    KSSTATE StreamState;
    STREAM_TIME_REFERENCE* TimeReference;
    PSTREAM_PROPERTY_DESCRIPTOR PropertyInfo;
    PKSDATAFORMAT OpenFormat;
    PPORT_CONFIGURATION_INFORMATION ConfigInfo;
    HANDLE MasterClockHandle;
    DEVICE_POWER_STATE DeviceState;
    PSTREAM_DATA_INTERSECT_INFO IntersectInfo;
    PVOID MethodInfo;
    LONG FilterTypeIndex;
    BOOLEAN Idle;
  } CommandData;
  ULONG NumberOfBuffers;
  ULONG TimeoutCounter;   // seconds left; the port decrements it once a second while non-zero
  ULONG TimeoutOriginal;  // seconds; 0 means no time-out
  HW_STREAM_REQUEST_BLOCK* NextSRB;
  PIRP Irp;  // every SRB travels in an IRP of its own; its Tail.Overlay fields are the minidriver's
  ULONG Flags;
  PVOID HwInstanceExtension;
  union {
    ULONG NumberOfBytesToTransfer;
    ULONG ActualBytesTransferred;
  };
  PVOID ScatterGatherBuffer;
  ULONG NumberOfPhysicalPages;
  ULONG NumberOfScatterGatherElements;
  ULONG Reserved[1];
};
constexpr ULONG SRB_HW_FLAGS_DATA_TRANSFER = 0x00000001;
constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x00000002;

enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE {
  ReadyForNextStreamDataRequest = 0,
  ReadyForNextStreamControlRequest,
  HardwareStarved,
  StreamRequestComplete,
  SignalMultipleStreamEvents,
  SignalStreamEvent,
  DeleteStreamEvent,
  StreamNotificationMaximum
};
enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE {
  ReadyForNextDeviceRequest = 0,
  DeviceRequestComplete,
  SignalMultipleDeviceEvents,
  SignalDeviceEvent,
  DeleteDeviceEvent,
  SignalMultipleDeviceInstanceEvents,
  DeviceNotificationMaximum
};

extern "C" {
// Registers the minidriver for the driver object (the first two arguments are DriverEntry's).
NTSTATUS StreamClassRegisterAdapter(PVOID driverObject, PVOID registryPath,
                                    PHW_INITIALIZATION_DATA data);
// Publishes a filter without kernel-streaming pins of the minidriver's (e.g. a crossbar) as a
// device interface of `category`, with pin directions (TRUE = output) and mediums.
NTSTATUS StreamClassRegisterFilterWithNoKSPins(PDEVICE_OBJECT pdo, const GUID* category,
                                               ULONG pinCount, BOOL* pinDirection,
                                               KSPIN_MEDIUM* mediums, GUID* categories);
// StreamRequestComplete(srb); SignalMultipleStreamEvents(const GUID* set, ULONG id);
// ReadyFor...(none). Never calls back into the minidriver before it returns.
void StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type,
                                   PHW_STREAM_OBJECT stream, ...);
// DeviceRequestComplete(srb); SignalMultipleDeviceEvents(const GUID* set, ULONG id).
void StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type,
                                   PVOID hwDeviceExtension, ...);
}
