// Shared state of the stream class port's files. Not for minidrivers or clients.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/wake_flag.h"
#include "platform/ks/interfaces.h"
#include "platform/ks/strmini.h"

namespace plat::ks::port {

constexpr ULONG kPoolTag = POOL_TAG("Strm");
// Device and stream control requests time out after this many seconds; data requests never.
constexpr ULONG kRequestTimeoutSeconds = 15;
// How long removal waits for the minidriver to finish what it holds.
constexpr LONGLONG kDrainLimit = 30 * plat::clock::kUnitsPerSecond;

// A one-shot signal for the port's own waits, and for a client waiting for its request. The
// setter's last touch of the signal is the flag itself (the wake-up after it names only its
// address), so that a waiter never waits for a setter on its way out, nor for a lock the setter
// holds. A thread whose last waits ended soon spins a little before it sleeps, so that a stream
// of requests completes without a sleep and a wake-up per request; not while the last setter
// ran on its own processor, where the spin would only keep the setter from running.
class Signal {
 public:
  Signal() = default;
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;
  void Set();
  // kNoLimit: without limit. True when set. The signal may be destroyed once this has returned
  // true (or IsSet() has answered true).
  bool Wait(LONGLONG units = plat::clock::kNoLimit);
  bool IsSet() const { return flag_.IsSet(); }
  // Clears a signal that was set and that nobody waits for, for the next use.
  void Reset() { flag_.Clear(); }

 private:
  bool Spin();
  bool Sleep(LONGLONG units);
  plat::WakeFlag flag_;
  std::atomic<int> setterCpu_{-1};
};

// What StreamClassRegisterAdapter keeps with the driver object.
struct DriverRecord {
  PDRIVER_OBJECT Driver = nullptr;
  HW_INITIALIZATION_DATA Data{};
};
// The record of a driver object, or null. Records live until the driver unloads.
const DriverRecord* FindDriver(PDRIVER_OBJECT driver);

struct Adapter;

// Head of the FDO's device extension; the minidriver's extension follows at kMiniOffset.
struct DeviceHeader {
  ULONG Magic;
  Adapter* Owner;
};
constexpr ULONG kDeviceMagic = 0x6B734144;  // "DAsk"
constexpr SIZE_T kMiniOffset = 64;
static_assert(sizeof(DeviceHeader) <= kMiniOffset);

Adapter* AdapterOf(PDEVICE_OBJECT fdo);

// An opened (or opening) stream: the port's stream object with the minidriver's extension
// behind it. Held by the adapter while open and by every request that names it.
struct StreamRec {
  Adapter* Owner = nullptr;
  HW_STREAM_OBJECT* Object = nullptr;  // pool: the object, then the stream extension
  KSDATAFORMAT* Format = nullptr;      // pool: the format the stream was opened with
  ULONG Number = 0;
  std::atomic<int> Refs{1};
  bool Open = false;     // under PortLock
  bool Counted = false;  // holds one of its pin's instances; under PortLock
  // Events the minidriver signalled on the stream (SignalMultipleStreamEvents); under PortLock.
  struct EventCount {
    GUID Set;
    ULONG Id;
    ULONG Count;
  };
  std::vector<EventCount> Events;
};
// The stream record of a live stream object (null when there is none); under PortLock.
StreamRec* StreamOfObjectLocked(const HW_STREAM_OBJECT* object);
// Woken (under PortLock) whenever a stream event is signalled.
std::condition_variable& StreamEventsCv();
StreamRec* NewStream(Adapter* adapter, ULONG number, const KSDATAFORMAT* format);
// Gives back the pin instance the stream holds, once (under PortLock).
void ReleaseInstanceLocked(StreamRec* s);
void RefStream(StreamRec* s);
void UnrefStream(StreamRec* s);

// The port's private control for requests that have no kernel-streaming control of their own
// (power, data intersection, raw stream control): IRP_MJ_DEVICE_CONTROL with this code, the
// record in Type3InputBuffer. CommandData goes into the SRB and comes back from it.
constexpr ULONG IOCTL_STREAMCLASS_SRB =
    CTL_CODE(FILE_DEVICE_KS, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
using SrbCommandData = decltype(HW_STREAM_REQUEST_BLOCK::CommandData);
struct PortSrbRequest {
  SRB_COMMAND Command;
  SrbCommandData CommandData;
};

// The file object of a client's open filter or pin (what IRP_MJ_CREATE's FileObject points to).
struct PortFile {
  ULONG Magic = 0x6C69466B;
  StreamRec* Stream = nullptr;  // set by a successful pin create
  bool Opened = false;
};

enum class RequestKind { Internal, DeviceProperty, StreamProperty, StreamState, Data, PortSrb, Open, Close };

struct Request;
using CompletionRoutine = void (*)(Request* request);

// One SRB in flight, in its own IRP.
struct Request {
  HW_STREAM_REQUEST_BLOCK* Srb = nullptr;
  void* Block = nullptr;  // pool: the SRB and the per-request extension
  PIRP SrbIrp = nullptr;
  Adapter* Owner = nullptr;
  StreamRec* Stream = nullptr;  // referenced while the request lives
  RequestKind Kind = RequestKind::Internal;
  PIRP ClientIrp = nullptr;
  CompletionRoutine OnComplete = nullptr;  // runs on the adapter's completion thread
  void* Context = nullptr;
  STREAM_PROPERTY_DESCRIPTOR Property{};
  std::atomic<int> Refs{1};
  LONGLONG NextDecrement = 0;  // clock time of the next time-out count-down; under PortLock
  bool Submitted = false;      // under PortLock
  bool Completed = false;  // under PortLock
  // Its completion only hands the result to a waiting client and so never calls back into the
  // minidriver: it may run on the notifying thread.
  bool CompletesInPlace = false;
  // The adapter's outstanding list, oldest first; under PortLock.
  Request* Older = nullptr;
  Request* Newer = nullptr;
};

// A stream's information as SRB_GET_STREAM_INFO reported it, kept in the port's own memory:
// Info's pointers (formats, category, name, mediums, property and event sets with their items)
// point into this record. The items' value descriptions and relations stay the minidriver's.
struct PinRecord {
  HW_STREAM_INFORMATION Info{};
  std::vector<std::vector<unsigned char>> Ranges;  // each data range, FormatSize bytes
  std::vector<PKSDATAFORMAT> RangePointers;
  GUID Category{};
  GUID Name{};
  std::vector<KSPIN_MEDIUM> Mediums;
  std::vector<std::vector<KSPROPERTY_ITEM>> PropertyItems;
  std::vector<KSPROPERTY_SET> PropertySets;
  std::vector<std::vector<KSEVENT_ITEM>> EventItems;
  std::vector<KSEVENT_SET> EventSets;
  ULONG Instances = 0;  // streams of this pin open or opening; under PortLock
};
// Copies one stream's information (the minidriver's records must be valid while it runs).
std::unique_ptr<PinRecord> CopyPin(const HW_STREAM_INFORMATION& info);

enum class AdapterState { Added, Starting, Started, SurpriseRemoved, Removing, Removed };

struct Adapter {
  ULONG Id = 0;  // order of arrival
  const DriverRecord* Driver = nullptr;
  HW_INITIALIZATION_DATA Hw{};
  PDEVICE_OBJECT Fdo = nullptr;
  PDEVICE_OBJECT Lower = nullptr;  // attached below: where the minidriver's requests go
  PDEVICE_OBJECT Pdo = nullptr;    // the bus driver's device
  void* MiniExtension = nullptr;
  std::u16string InstanceId;
  std::u16string FriendlyName;

  // What SRB_GET_STREAM_INFO reported: the streams copied whole (PinRecord); the device's
  // property sets and the topology copied, their items and nodes still the minidriver's.
  HW_STREAM_HEADER Header{};
  std::vector<std::unique_ptr<PinRecord>> Streams;
  std::vector<KSPROPERTY_SET> DeviceProperties;
  KSTOPOLOGY Topology{};
  std::vector<GUID> Categories;
  std::vector<InterfaceRecord> Interfaces;

  // Changed under PortLock; a client's request reads it without the lock. On a line of their
  // own, with the count below: every request reads and counts them, and the completions write
  // the bookkeeping after them.
  alignas(64) std::atomic<AdapterState> State{AdapterState::Added};
  // Clients inside IoCallDriver on the FDO; counted without the lock (client.cpp).
  std::atomic<int> IoRefs{0};

  // Under PortLock:
  alignas(64) bool Initialized = false;  // SRB_INITIALIZE_DEVICE succeeded, SRB_UNINITIALIZE_DEVICE not sent
  Request* OldestOutstanding = nullptr;  // what the minidriver holds, in order of submission
  Request* NewestOutstanding = nullptr;
  std::deque<Request*> Completions;
  bool Completing = false;  // the completion thread is processing one it took
  std::vector<StreamRec*> OpenStreams;
  bool StopWorkers = false;
  std::condition_variable CompletionCv;  // completions queued, stop
  std::condition_variable TickCv;        // stop (the time-out thread otherwise sleeps its second)
  std::condition_variable DrainCv;       // no request lives and no client is inside

  std::thread Completer;
  std::thread Ticker;
  std::mutex CallLock;  // serialises calls into the minidriver when it keeps synchronisation on

  // Requests allocated and not yet freed; changed without the lock, read under it by a drain.
  alignas(64) std::atomic<int> LiveRequests{0};
  // Finished data requests kept for reuse, under their own lock, so that a stream of requests
  // does not take the port's lock to get and give back its requests (requests.cpp). On the
  // count's line: taking a request touches both.
  std::mutex SpareLock;
  std::vector<Request*> Spares;
  bool SparesClosed = false;  // the workers stopped: no more are kept
};

// One lock for all the port's bookkeeping; never held while the minidriver runs.
std::mutex& PortLock();
// Clients waiting for adapters to come and go.
std::condition_variable& AdaptersCv();
// Every adapter from AddDevice until its removal ends, in order of arrival.
std::vector<std::shared_ptr<Adapter>>& AdapterList();

// Requests (requests.cpp).
Request* NewRequest(Adapter* adapter, StreamRec* stream, SRB_COMMAND command, RequestKind kind);
void Submit(Request* r);
// Completes a request that the minidriver never saw.
void CompleteLocally(Request* r, NTSTATUS status);
void RefRequest(Request* r);
void UnrefRequest(Request* r);
// Calls HwCancelPacket for a request still outstanding (the caller holds a reference).
void CancelRequest(Request* r);
struct SyncResult {
  NTSTATUS Status = STATUS_UNSUCCESSFUL;
  ULONG Information = 0;
  SrbCommandData CommandData{};
};
// Sends a prepared request and waits for its completion (without limit: the minidriver has the
// time-out handler for that).
SyncResult SendAndWait(Request* r);
// Sends a device request of the port's own with `commandData`.
SyncResult SendDeviceRequest(Adapter* adapter, SRB_COMMAND command, SrbCommandData commandData,
                             StreamRec* stream = nullptr);
void StartWorkers(Adapter* adapter);
void StopWorkers(Adapter* adapter);
// Waits until no request of the adapter lives and no client is inside its dispatch; false on
// time-out.
bool WaitDrained(Adapter* adapter, LONGLONG units);
// Wakes WaitDrained when the adapter has drained (under PortLock).
void NotifyIfDrainedLocked(Adapter* adapter);
// The outstanding data requests of the adapter (referenced for the caller).
std::vector<Request*> OutstandingData(Adapter* adapter, StreamRec* stream = nullptr);
// The command name of the oldest request the minidriver still holds ("none"), and its SRB.
const char* OldestOutstandingName(Adapter* adapter, PHW_STREAM_REQUEST_BLOCK* srb);
// Calls into the minidriver under its synchronisation when it asked for it.
void CallMinidriver(Adapter* adapter, void (*routine)(PHW_STREAM_REQUEST_BLOCK), PHW_STREAM_REQUEST_BLOCK srb);

// Device interfaces (interfaces.cpp).
// The device instance id and friendly name, from the PnP manager's keys.
void ResolveNames(Adapter* adapter);
void PublishInterface(Adapter* adapter, InterfaceRecord rec);
// The streaming filter in every category of the reported topology.
void PublishStreamingFilter(Adapter* adapter);
void RemoveInterfaces(Adapter* adapter);

// Property tables (properties.cpp).
struct PropertyCheck {
  NTSTATUS Status = STATUS_NOT_FOUND;
  ULONG Information = 0;  // bytes the port wrote into the data buffer (or needs)
  bool Forward = false;   // a get or set the minidriver is to handle
  bool Get = false;       // ... and which of the two
  ULONG SetIndex = 0;     // the set's index in the table
};
// Checks a property request against a minidriver's table. Basic-support and default-value
// queries are answered into `data` here; a get or set that passes is to be forwarded.
PropertyCheck CheckProperty(const KSPROPERTY_SET* sets, ULONG count, const KSPROPERTY& property,
                            ULONG propertySize, void* data, ULONG dataSize);

// The filter's pin set, answered from the copies of the stream information (pins.cpp). Completes
// the IRP; a data intersection sends the minidriver one SRB_GET_DATA_INTERSECTION per range.
NTSTATUS PinProperty(Adapter* adapter, PIRP irp, KSPROPERTY* property, ULONG propertySize,
                     void* data, ULONG dataSize);

// Dispatch routines (dispatch.cpp, pnp.cpp).
NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp);
NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp);

// True when the client's IRP came from the port's own client interface, whose completion only
// records the result and wakes the waiting client (client.cpp).
bool IsPortClientIrp(PIRP irp);

// Completes an IRP that the port owns.
NTSTATUS CompleteIrp(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);

}  // namespace plat::ks::port
