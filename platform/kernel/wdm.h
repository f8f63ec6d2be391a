// Kernel services for drivers: the subset of the Windows Driver Model that the box's driver and
// the platform's bus and stream class drivers call, with the platform's names and semantics.
//
// Dispatcher objects are plain records inside the caller's memory (zero-filled device
// extensions), initialised by the Ke*Initialize* calls and never destroyed, as on the platform.
// The layer checks what the platform's driver verifier checks; a violation is a bug check that
// stops the process with a message naming it (see KeBugCheckEx).
#pragma once
#include "platform/base/access.h"
#include <atomic>

#include "platform/base/status.h"
#include "platform/base/types.h"

// ---------------------------------------------------------------------------------------------
// Basic kernel types

using KIRQL = UCHAR;
using PKIRQL = KIRQL*;
using CSHORT = SHORT;
using KPROCESSOR_MODE = CCHAR;
using NTSTATUS_FN = NTSTATUS;
using PLONG = LONG*;
using PULONG = ULONG*;
using PHANDLE = HANDLE*;
using PLARGE_INTEGER = LARGE_INTEGER*;

constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;

constexpr KPROCESSOR_MODE KernelMode = 0;
constexpr KPROCESSOR_MODE UserMode = 1;

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1, NonPagedPoolMustSucceed = 2, NonPagedPoolNx = 512 };

struct UNICODE_STRING {
  USHORT Length;         // bytes, without a terminating NUL
  USHORT MaximumLength;  // bytes
  PWSTR Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

struct LIST_ENTRY {
  LIST_ENTRY* Flink;
  LIST_ENTRY* Blink;
};
using PLIST_ENTRY = LIST_ENTRY*;

#define CONTAINING_RECORD(address, type, field) \
  (reinterpret_cast<type*>(reinterpret_cast<char*>(address) - offsetof(type, field)))

inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
inline bool RemoveEntryList(PLIST_ENTRY e) {
  PLIST_ENTRY f = e->Flink, b = e->Blink;
  b->Flink = f;
  f->Blink = b;
  return f == b;
}
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
  PLIST_ENTRY e = head->Flink;
  RemoveEntryList(e);
  return e;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
  PLIST_ENTRY e = head->Blink;
  RemoveEntryList(e);
  return e;
}
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY e) {
  PLIST_ENTRY b = head->Blink;
  e->Flink = head;
  e->Blink = b;
  b->Flink = e;
  head->Blink = e;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY e) {
  PLIST_ENTRY f = head->Flink;
  e->Flink = f;
  e->Blink = head;
  f->Blink = e;
  head->Flink = e;
}

// ---------------------------------------------------------------------------------------------
// Memory

// Pool memory with a four-character tag (written as a multi-character constant 'mdW ' or built
// with POOL_TAG("Wdm ")). Paged pool at raised IRQL is a bug check. Returns NULL on failure.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
void ExFreePoolWithTag(PVOID p, ULONG tag);
void ExFreePool(PVOID p);
constexpr ULONG POOL_TAG(const char (&t)[5]) {
  return static_cast<ULONG>(static_cast<UCHAR>(t[0])) |
         static_cast<ULONG>(static_cast<UCHAR>(t[1])) << 8 |
         static_cast<ULONG>(static_cast<UCHAR>(t[2])) << 16 |
         static_cast<ULONG>(static_cast<UCHAR>(t[3])) << 24;
}

void RtlZeroMemory(PVOID dst, SIZE_T n);
void RtlFillMemory(PVOID dst, SIZE_T n, UCHAR fill);
void RtlCopyMemory(PVOID dst, const void* src, SIZE_T n);
void RtlMoveMemory(PVOID dst, const void* src, SIZE_T n);
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n);  // count of equal leading bytes

// ---------------------------------------------------------------------------------------------
// Strings

void RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text);
LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive);
NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dst, PCWSTR src);
NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dst, PCUNICODE_STRING src);
void RtlCopyUnicodeString(PUNICODE_STRING dst, PCUNICODE_STRING src);
// Frees a string buffer that a routine of the layer allocated (RtlQueryRegistryValues with a
// NULL Buffer).
void RtlFreeUnicodeString(PUNICODE_STRING s);
NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s);
LONG _wcsicmp(PCWSTR a, PCWSTR b);
SIZE_T wcslen(PCWSTR s);

// ---------------------------------------------------------------------------------------------
// Interlocked operations (sequentially consistent)

LONG InterlockedIncrement(LONG volatile* p);
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG v);
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v);
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v);
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand);

// ---------------------------------------------------------------------------------------------
// IRQL and spin locks

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);

// A spin lock raises the holder to DISPATCH_LEVEL. Holding one for too long is a bug check.
struct KSPIN_LOCK {
  std::atomic<ULONG_PTR> Owner;  // 0 free, else the holder's thread tag
  LONGLONG AcquiredAt;           // clock time of the acquisition, for the hold-time check
};
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK lock);
void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL oldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL oldIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// ---------------------------------------------------------------------------------------------
// Dispatcher objects: events, mutexes, semaphores, timers, threads

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

// The common header of every waitable object. Type: 0 notification event, 1 synchronisation
// event, 2 mutex, 5 semaphore, 8 notification timer, 9 synchronisation timer, 6 thread.
struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Initialized;
  UCHAR Reserved[2];
  LONG SignalState;
};

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

// Recursive, owned by the acquiring thread. Released by a thread that does not own it: bug
// check. Taking two mutexes in both orders at different times: bug check.
struct KMUTEX {
  DISPATCHER_HEADER Header;  // SignalState 1 free, <= 0 held (recursion depth = 1 - SignalState)
  ULONG_PTR OwnerThread;
  ULONG Level;
};
using PKMUTEX = KMUTEX*;
using KMUTANT = KMUTEX;

struct KSEMAPHORE {
  DISPATCHER_HEADER Header;  // SignalState = count
  LONG Limit;
};
using PKSEMAPHORE = KSEMAPHORE*;

void KeInitializeEvent(PKEVENT event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(PKEVENT event, KPRIORITY increment, BOOLEAN wait);  // previous state
void KeClearEvent(PKEVENT event);
LONG KeResetEvent(PKEVENT event);
LONG KeReadStateEvent(PKEVENT event);

void KeInitializeMutex(PKMUTEX mutex, ULONG level);
LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
LONG KeReadStateMutex(PKMUTEX mutex);

void KeInitializeSemaphore(PKSEMAPHORE sem, LONG count, LONG limit);
// Raising the count above the limit raises STATUS_SEMAPHORE_LIMIT_EXCEEDED: a bug check here.
LONG KeReleaseSemaphore(PKSEMAPHORE sem, KPRIORITY increment, LONG adjustment, BOOLEAN wait);
LONG KeReadStateSemaphore(PKSEMAPHORE sem);

// Waits on any dispatcher object (KEVENT, KMUTEX, KSEMAPHORE, KTIMER, thread object).
// timeout: NULL waits without limit; negative is relative in 100-ns units; 0 polls; positive is
// an absolute clock time. Returns STATUS_SUCCESS (STATUS_WAIT_0 + index for WaitAny) or
// STATUS_TIMEOUT. A wait with a non-zero timeout at DISPATCH_LEVEL or above is a bug check.
NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, PLARGE_INTEGER timeout);
struct KWAIT_BLOCK {
  PVOID Reserved[6];
};
constexpr ULONG THREAD_WAIT_OBJECTS = 3;
constexpr ULONG MAXIMUM_WAIT_OBJECTS = 64;
NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE waitType,
                                  KWAIT_REASON reason, KPROCESSOR_MODE mode, BOOLEAN alertable,
                                  PLARGE_INTEGER timeout, KWAIT_BLOCK* waitBlocks);
#define KeWaitForMutexObject KeWaitForSingleObject

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
void KeStallExecutionProcessor(ULONG microseconds);

// Time: system time in 100-ns units; tick count in units of the time increment.
void KeQuerySystemTime(PLARGE_INTEGER time);
void KeQueryTickCount(PLARGE_INTEGER ticks);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();

// DPCs run on the platform's DPC thread at DISPATCH_LEVEL, one at a time.
struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC dpc, PVOID context, PVOID arg1, PVOID arg2);
struct KDPC {
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
  std::atomic<LONG> Queued;
};

void KeInitializeDpc(PKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
BOOLEAN KeInsertQueueDpc(PKDPC dpc, PVOID arg1, PVOID arg2);  // FALSE if already queued
BOOLEAN KeRemoveQueueDpc(PKDPC dpc);
// Waits until every queued DPC has run.
void KeFlushQueuedDpcs();

enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };
struct KTIMER {
  DISPATCHER_HEADER Header;
  LONGLONG DueTime;  // absolute clock time while armed
  LONG Period;       // ms, 0 for one-shot
  PKDPC Dpc;
  std::atomic<LONG> Armed;
};
using PKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER timer);
void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
// dueTime negative: relative in 100-ns units; positive: absolute. Returns TRUE when the timer
// was already armed.
BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER dueTime, PKDPC dpc);
BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER dueTime, LONG periodMs, PKDPC dpc);
// Disarms the timer. Stronger than the minimum the platform promises: when it returns, the
// timer's DPC is neither queued nor running (unless called from that DPC itself). Returns TRUE
// when the timer was armed.
BOOLEAN KeCancelTimer(PKTIMER timer);
BOOLEAN KeReadStateTimer(PKTIMER timer);

// ---------------------------------------------------------------------------------------------
// Objects, handles and system threads

struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  PUNICODE_STRING ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};
using POBJECT_ATTRIBUTES = OBJECT_ATTRIBUTES*;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
inline void InitializeObjectAttributes(POBJECT_ATTRIBUTES a, PUNICODE_STRING name, ULONG attrs,
                                       HANDLE root, PVOID sd) {
  a->Length = sizeof(OBJECT_ATTRIBUTES);
  a->RootDirectory = root;
  a->ObjectName = name;
  a->Attributes = attrs;
  a->SecurityDescriptor = sd;
  a->SecurityQualityOfService = nullptr;
}

constexpr ACCESS_MASK THREAD_ALL_ACCESS = 0x1FFFFF;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;
constexpr ACCESS_MASK FILE_READ_DATA = 0x0001;

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;
using PKSTART_ROUTINE = void (*)(PVOID context);

// Thread objects, as ObReferenceObjectByHandle returns them; waitable (signalled at exit).
struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* PsThreadType;

// A real thread at PASSIVE_LEVEL. Threads of a driver still running when it unloads: bug check.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ULONG desiredAccess,
                              POBJECT_ATTRIBUTES objectAttributes, HANDLE processHandle,
                              PCLIENT_ID clientId, PKSTART_ROUTINE startRoutine,
                              PVOID startContext);
// Ends the calling system thread (does not return).
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);
PKTHREAD KeGetCurrentThread();
// The lowest priority of the real-time range.
constexpr KPRIORITY LOW_REALTIME_PRIORITY = 16;
// Sets the thread's scheduling priority (system threads start at 8) and returns the old one. A
// thread that sets its own priority into the real-time range runs ahead of normal threads
// where the host lets the process raise threads; otherwise the priority is only recorded.
KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode, PVOID* object, PVOID handleInfo);
void ObReferenceObject(PVOID object);
void ObDereferenceObject(PVOID object);
NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------------------------------------
// Driver and device objects, IRPs

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
struct IO_STACK_LOCATION;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PIRP = IRP*;
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = NtStatus(0xC0000016);

constexpr ULONG DO_BUFFERED_IO = 0x4;
constexpr ULONG DO_DIRECT_IO = 0x10;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;
constexpr ULONG DO_POWER_PAGABLE = 0x2000;
constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG FILE_DEVICE_KS = 0x2F;
constexpr ULONG FILE_DEVICE_USB = FILE_DEVICE_UNKNOWN;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x100;
constexpr ULONG FILE_AUTOGENERATED_DEVICE_NAME = 0x80;

struct DRIVER_EXTENSION {
  PDRIVER_OBJECT DriverObject;
  PDRIVER_ADD_DEVICE AddDevice;
  ULONG Count;
  UNICODE_STRING ServiceKeyName;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  PDEVICE_OBJECT DeviceObject;  // first device of the driver; linked through NextDevice
  ULONG Flags;
  PVOID DriverStart;
  DRIVER_EXTENSION* DriverExtension;
  UNICODE_STRING DriverName;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  LONG ReferenceCount;
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;     // next device of the same driver
  PDEVICE_OBJECT AttachedDevice;  // the device attached above this one
  PIRP CurrentIrp;
  ULONG Flags;
  ULONG Characteristics;
  PVOID DeviceExtension;
  ULONG DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  PVOID PlatformData;  // the layer's own state of a device (bus and PnP bookkeeping)
};

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

enum DEVICE_POWER_STATE {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0,
  PowerDeviceD1,
  PowerDeviceD2,
  PowerDeviceD3,
  PowerDeviceMaximum
};
enum SYSTEM_POWER_STATE {
  PowerSystemUnspecified = 0,
  PowerSystemWorking,
  PowerSystemSleeping1,
  PowerSystemSleeping2,
  PowerSystemSleeping3,
  PowerSystemHibernate,
  PowerSystemShutdown,
  PowerSystemMaximum
};
enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState };
union POWER_STATE {
  SYSTEM_POWER_STATE SystemState;
  DEVICE_POWER_STATE DeviceState;
};

struct CM_RESOURCE_LIST;

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read, Write;
    struct {
      CM_RESOURCE_LIST* AllocatedResources;
      CM_RESOURCE_LIST* AllocatedResourcesTranslated;
    } StartDevice;
    struct {
      ULONG SystemContext;
      POWER_STATE_TYPE Type;
      POWER_STATE State;
      ULONG ShutdownType;
    } Power;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PVOID FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};

struct MDL;
using PMDL = MDL*;

// Stack locations follow the record in the same allocation; CurrentLocation counts down from
// StackCount + 1 as the IRP travels down, as on the platform.
struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    PIRP MasterIrp;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  std::atomic<PDRIVER_CANCEL> CancelRoutine;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      PKTHREAD Thread;
      LIST_ENTRY ListEntry;
      PIO_STACK_LOCATION CurrentStackLocation;
    } Overlay;
  } Tail;
  PVOID PlatformData;  // the I/O manager's own bookkeeping
};

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp);
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp);
void IoSkipCurrentIrpStackLocation(PIRP irp);
void IoCopyCurrentIrpStackLocationToNext(PIRP irp);
void IoSetNextIrpStackLocation(PIRP irp);
void IoMarkIrpPending(PIRP irp);
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel);

// An IRP of `stackSize` locations that the caller frees with IoFreeIrp.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize);
// A device-control IRP whose completion sets `event`, copies the status into `ioStatus` and
// frees the IRP (unless a completion routine of the caller's returns
// STATUS_MORE_PROCESSING_REQUIRED, in which case the caller frees it).
PIRP IoBuildDeviceIoControlRequest(ULONG ioControlCode, PDEVICE_OBJECT device, PVOID inBuffer,
                                   ULONG inLength, PVOID outBuffer, ULONG outLength,
                                   BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK ioStatus);
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IoCompleteRequest(PIRP irp, CCHAR priorityBoost);
constexpr CCHAR IO_NO_INCREMENT = 0;
// Sets Cancel and calls the cancel routine, if any, with the cancel spin lock held (the routine
// releases it with IoReleaseCancelSpinLock(irp->CancelIrql)). TRUE when a routine was called.
BOOLEAN IoCancelIrp(PIRP irp);
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
void IoAcquireCancelSpinLock(PKIRQL irql);
void IoReleaseCancelSpinLock(KIRQL irql);

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                        ULONG deviceType, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);

// The WDM version test: WDM 1.10 is (1, 0x10), 1.20 is (1, 0x20). Tests choose what the
// platform offers (plat::test::kernel::SetWdmVersion); the default offers every version.
BOOLEAN IoIsWdmVersionAvailable(UCHAR major, UCHAR minor);

#define CTL_CODE(type, function, method, access) \
  (((type) << 16) | ((access) << 14) | ((function) << 2) | (method))
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;

// ---------------------------------------------------------------------------------------------
// Registry services for drivers (over the machine's hive)

enum KEY_VALUE_INFORMATION_CLASS {
  KeyValueBasicInformation = 0,
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2
};
struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  UCHAR Data[1];
};
using PKEY_VALUE_PARTIAL_INFORMATION = KEY_VALUE_PARTIAL_INFORMATION*;
struct KEY_VALUE_BASIC_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataOffset;  // from the start of the record
  ULONG DataLength;
  ULONG NameLength;  // bytes
  WCHAR Name[1];
};
constexpr NTSTATUS STATUS_CANNOT_DELETE = NtStatus(0xC0000121);
constexpr NTSTATUS STATUS_KEY_DELETED = NtStatus(0xC000017C);


// A key handle names a key of the hive; object names are full kernel paths
// ("\Registry\Machine\...") or relative to RootDirectory.
NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                     ULONG titleIndex, PUNICODE_STRING cls, ULONG options, PULONG disposition);
// STATUS_OBJECT_NAME_NOT_FOUND for a missing value; STATUS_BUFFER_TOO_SMALL when the buffer
// cannot hold the fixed part, STATUS_BUFFER_OVERFLOW when it holds the fixed part but not all
// the data (resultLength tells the size needed in both cases).
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls,
                         PVOID info, ULONG length, PULONG resultLength);
NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG size);
NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING valueName);
NTSTATUS ZwDeleteKey(HANDLE key);
NTSTATUS ZwFlushKey(HANDLE key);

constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ULONG PLUGPLAY_REGKEY_CURRENT_HWPROFILE = 4;
// Opens the device instance's hardware key or its driver (software) key.
NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT pdo, ULONG keyType, ACCESS_MASK access,
                                 PHANDLE key);

// RtlQueryRegistryValues: the forms the driver uses. RTL_REGISTRY_HANDLE takes `path` as a key
// handle. With RTL_QUERY_REGISTRY_DIRECT, EntryContext receives the value: a ULONG for REG_DWORD,
// a UNICODE_STRING (filled up to its MaximumLength, NUL-terminated when it fits) for strings;
// with RTL_QUERY_REGISTRY_TYPECHECK a value of another type than DefaultType << 24's type fails
// with STATUS_OBJECT_TYPE_MISMATCH. A missing value takes DefaultData (DefaultType REG_NONE and
// RTL_QUERY_REGISTRY_REQUIRED: STATUS_OBJECT_NAME_NOT_FOUND).
using PRTL_QUERY_REGISTRY_ROUTINE = NTSTATUS (*)(PWSTR valueName, ULONG valueType,
                                                 PVOID valueData, ULONG valueLength,
                                                 PVOID context, PVOID entryContext);
struct RTL_QUERY_REGISTRY_TABLE {
  PRTL_QUERY_REGISTRY_ROUTINE QueryRoutine;
  ULONG Flags;
  PWSTR Name;
  PVOID EntryContext;
  ULONG DefaultType;
  PVOID DefaultData;
  ULONG DefaultLength;
};
using PRTL_QUERY_REGISTRY_TABLE = RTL_QUERY_REGISTRY_TABLE*;
constexpr ULONG RTL_REGISTRY_ABSOLUTE = 0;
constexpr ULONG RTL_REGISTRY_SERVICES = 1;
constexpr ULONG RTL_REGISTRY_CONTROL = 2;
constexpr ULONG RTL_REGISTRY_HANDLE = 0x40000000;
constexpr ULONG RTL_REGISTRY_OPTIONAL = 0x80000000;
constexpr ULONG RTL_QUERY_REGISTRY_SUBKEY = 0x00000001;
constexpr ULONG RTL_QUERY_REGISTRY_TOPKEY = 0x00000002;
constexpr ULONG RTL_QUERY_REGISTRY_REQUIRED = 0x00000004;
constexpr ULONG RTL_QUERY_REGISTRY_NOVALUE = 0x00000008;
constexpr ULONG RTL_QUERY_REGISTRY_NOEXPAND = 0x00000010;
constexpr ULONG RTL_QUERY_REGISTRY_DIRECT = 0x00000020;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK = 0x00000100;
constexpr ULONG RTL_QUERY_REGISTRY_TYPECHECK_SHIFT = 24;
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                PVOID context, PVOID environment);
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength);

// ---------------------------------------------------------------------------------------------
// Diagnostics

ULONG DbgPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
#define KdPrint(args) DbgPrint args

// Stops the machine: prints the code, its name and the parameters, then aborts the process.
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0A;
constexpr ULONG MUTEX_LEVEL_NUMBER_VIOLATION = 0x0D;
constexpr ULONG THREAD_NOT_MUTEX_OWNER = 0x11;
constexpr ULONG SPIN_LOCK_NOT_OWNED = 0x10;
constexpr ULONG SEMAPHORE_LIMIT_EXCEEDED = 0x3E;  // the layer's name for the raised status
constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4;
constexpr ULONG DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS = 0xCE;
constexpr ULONG IRQL_NOT_GREATER_OR_EQUAL = 0x09;
constexpr ULONG MAXIMUM_WAIT_OBJECTS_EXCEEDED = 0x0C;
constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x35;
constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44;
constexpr ULONG INVALID_KERNEL_HANDLE = 0x93;
constexpr ULONG BAD_POOL_CALLER = 0xC2;
constexpr ULONG TIMER_OR_DPC_INVALID = 0xC7;
constexpr ULONG IRQL_UNEXPECTED_VALUE = 0xC8;

// ---------------------------------------------------------------------------------------------
// Files (read-only, synchronous, on host files)
//
// Names are absolute kernel paths, '\'-separated:
//   "\??\C:\dir\file" or "\DosDevices\C:\dir\file": a file below the host folder of drive C:;
//   "\SystemRoot\dir\file": the same as "\??\C:\Windows\dir\file".
// A drive maps to the host folder that the machine gives it (only C:, the machine's "c" folder);
// an unmapped drive or any other form of name fails with STATUS_OBJECT_PATH_NOT_FOUND or
// STATUS_OBJECT_NAME_INVALID. With OBJ_CASE_INSENSITIVE each component matches a host entry
// regardless of case. Only FILE_OPEN of an existing non-directory file is offered, for reading;
// a missing file gives STATUS_OBJECT_NAME_NOT_FOUND, a missing folder on the way
// STATUS_OBJECT_PATH_NOT_FOUND. Handles are closed with ZwClose. PASSIVE_LEVEL only.

constexpr NTSTATUS STATUS_INVALID_INFO_CLASS = NtStatus(0xC0000003);
constexpr NTSTATUS STATUS_FILE_IS_A_DIRECTORY = NtStatus(0xC00000BA);
constexpr ACCESS_MASK FILE_READ_ATTRIBUTES = 0x0080;
constexpr ACCESS_MASK FILE_WRITE_DATA = 0x0002;
constexpr ACCESS_MASK FILE_APPEND_DATA = 0x0004;
constexpr ACCESS_MASK FILE_GENERIC_READ = 0x00120089;
// Create dispositions: only FILE_OPEN is offered (others: STATUS_NOT_SUPPORTED).
constexpr ULONG FILE_SUPERSEDE = 0;
constexpr ULONG FILE_OPEN = 1;
constexpr ULONG FILE_CREATE = 2;
constexpr ULONG FILE_OPEN_IF = 3;
// Create options.
constexpr ULONG FILE_DIRECTORY_FILE = 0x01;
constexpr ULONG FILE_SYNCHRONOUS_IO_ALERT = 0x10;
constexpr ULONG FILE_SYNCHRONOUS_IO_NONALERT = 0x20;
constexpr ULONG FILE_NON_DIRECTORY_FILE = 0x40;
// IO_STATUS_BLOCK Information of a successful open.
constexpr ULONG_PTR FILE_OPENED = 1;

enum FILE_INFORMATION_CLASS {
  FileStandardInformation = 5,
};
struct FILE_STANDARD_INFORMATION {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
using PFILE_STANDARD_INFORMATION = FILE_STANDARD_INFORMATION*;
using PIO_APC_ROUTINE = void (*)(PVOID apcContext, PIO_STATUS_BLOCK ioStatus, ULONG reserved);

// Opens an existing file for reading; reads need FILE_READ_DATA in the access (GENERIC_READ,
// FILE_GENERIC_READ), write access is not offered (STATUS_ACCESS_DENIED). A directory:
// STATUS_FILE_IS_A_DIRECTORY; FILE_DIRECTORY_FILE on a file: STATUS_NOT_SUPPORTED. Relative opens
// (RootDirectory) are not offered (STATUS_INVALID_PARAMETER). ioStatus gets the status and
// FILE_OPENED.
NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER allocationSize,
                      ULONG fileAttributes, ULONG shareAccess, ULONG createDisposition,
                      ULONG createOptions, PVOID eaBuffer, ULONG eaLength);
// Reads up to `length` bytes at `byteOffset` (NULL: at the file's current position, which every
// read moves past the bytes it delivered). ioStatus->Information gets the bytes read; a read
// that starts at or past the end of the file gets STATUS_END_OF_FILE and 0 bytes. Events and
// APCs are not offered (they must be NULL: STATUS_INVALID_PARAMETER).
NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                    PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length,
                    PLARGE_INTEGER byteOffset, PULONG key);
// FileStandardInformation only (others: STATUS_INVALID_INFO_CLASS); a shorter buffer gets
// STATUS_INFO_LENGTH_MISMATCH.
NTSTATUS ZwQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK ioStatus, PVOID information,
                                ULONG length, FILE_INFORMATION_CLASS informationClass);
