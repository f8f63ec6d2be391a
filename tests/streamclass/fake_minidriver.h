// A small stream-class minidriver for the port's tests: two streams, one device property set,
// a topology of two categories and a crossbar filter without pins. It records what reaches it,
// completes most requests at once and keeps the ones it is told to hold, linked through their
// IRPs as a real minidriver does, until a test completes them from another thread.
#pragma once
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/strmini.h"

namespace fake {

// The device property table: kPropertySet with items 0-3 (get and set, one ULONG), item 4 (get
// only), item 5 (set only) and item kRangedItem (a KSPROPERTY plus a ULONG of instance data, two
// ULONGs of data; a stepped range and a default); then kSecondSet with item 0 (get). Stream 0
// reports kStreamPropertySet with item 0 (get, one ULONG).
inline constexpr GUID kPropertySet = MakeGuid("0B1D2E3F-4A5B-4C6D-8E9F-A0B1C2D3E4F5");
inline constexpr GUID kSecondSet = MakeGuid("1C2D3E4F-5A6B-4C7D-8E9F-B0C1D2E3F405");
inline constexpr GUID kStreamPropertySet = MakeGuid("2D3E4F50-6B7C-4D8E-9FA0-C1D2E3F40516");
constexpr ULONG kGetOnlyItem = 4, kSetOnlyItem = 5, kRangedItem = 6;
constexpr LONG kRangedMin = 0, kRangedMax = 255, kRangedStep = 5, kRangedDefault = 128;
constexpr ULONG kStreams = 2;
constexpr ULONG kDeviceExtensionSize = 200;
constexpr ULONG kRequestExtensionSize = 40;
constexpr ULONG kStreamExtensionSize = 24;
constexpr ULONG kPropertyValue = 0x1234ABCD;
// Stream 0 also lists the connection set with only its allocator framing, which it answers
// with kFramingFrames frames of kFramingSize bytes. Its pin: out, category kPinCategory, name
// kPinName, no mediums, one instance, two data ranges: the 64-byte wildcard one (kWildRange)
// and the kLongRangeSize-byte kLongRange. Stream 1: in, no category or name, one medium
// {kMedium, 5, 0}, kStream1Instances instances, the wildcard range only.
inline constexpr GUID kPinCategory = MakeGuid("3F405162-7D8E-4FA0-B1C2-E3F405162738");
inline constexpr GUID kPinName = MakeGuid("40516273-8E9F-40B1-C2D3-F40516273849");
inline constexpr GUID kMedium = MakeGuid("51627384-9FA0-41C2-D3E4-05162738495A");
inline constexpr GUID kLongMajor = MakeGuid("62738495-A0B1-42D3-E4F5-162738495A6B");
constexpr ULONG kLongRangeSize = 100;
constexpr ULONG kStream1Instances = 2;
constexpr ULONG kFramingFrames = 6, kFramingSize = 4096;
extern const KSDATAFORMAT kWildRange;
extern const unsigned char* const kLongRange;  // kLongRangeSize bytes

enum class Action { Complete, Hold, Fail, Gate };

// An SRB as it arrived (the port frees it after completion).
struct Received {
  SRB_COMMAND Command;
  PHW_STREAM_REQUEST_BLOCK Srb;
  std::thread::id Thread;
  PVOID HwDeviceExtension;
  PIRP Irp;
  PVOID SRBExtension;
  PHW_STREAM_OBJECT StreamObject;
  ULONG TimeoutOriginal;
  ULONG NumberOfBuffers;
};

// What a test sets and sees; starts afresh with each rig (fake::Reset).
struct StateData {
  // Configuration (set before the start).
  bool Synchronize = false;               // keep the port's synchronisation on
  std::map<SRB_COMMAND, Action> Actions;  // default Complete; data requests are always held
  NTSTATUS FailStatus = STATUS_DEVICE_CONFIGURATION_ERROR;
  int GateCount = 0;                      // Gate: wait until this many are inside together
  LONGLONG GateUnits = 10 * 10'000'000;   // ... but no longer than this

  // Observations.
  std::vector<Received> Seen;
  std::vector<std::string> Events;  // this driver's and the bus's, in order
  PORT_CONFIGURATION_INFORMATION Config{};
  bool ExtensionZeroAtInit = false;
  bool StreamBufferZero = false;
  ULONG StreamBufferSize = 0;
  bool StreamExtensionZero = false;
  NTSTATUS CrossbarStatus = STATUS_PENDING;
  int Inside = 0, MostInside = 0;
  int CallsInsideNotification = 0;  // entries while this thread is inside a notification
  int NestedCalls = 0;              // entries while this thread is already inside an entry
  std::vector<PHW_STREAM_REQUEST_BLOCK> Cancelled;   // what HwCancelPacket got
  std::vector<PHW_STREAM_REQUEST_BLOCK> TimedOut;    // what the time-out handler got
  std::vector<LONGLONG> TimedOutAt;
  std::vector<int> TimedOutNice;  // the host's nice value of the thread that called the handler
  std::vector<DEVICE_POWER_STATE> PowerStates;
  KSSTATE StreamState = KSSTATE_STOP;
  ULONG LastPropertySetId = ~0u;  // PropertySetID of the last property SRB
  bool NullRoutines = false;      // opened streams get no request routines
  bool KeepReadsOnStop = false;   // a stop leaves the stream's reads held
  // Each data intersection: the caller's range's MajorFormat and the buffer size.
  std::vector<std::pair<GUID, ULONG>> Intersections;
  std::vector<std::vector<unsigned char>> OpenFormats;  // the format of each open, as it came
  std::vector<const void*> OpenFormatAddresses;
  LIST_ENTRY Held;  // held SRBs, through Irp->Tail.Overlay.ListEntry
  int HeldCount = 0;
};

struct State : StateData {
  std::mutex m;
  std::condition_variable cv;
};

State& S();
// Back to the state before any test: no configuration, nothing seen or held.
void Reset();

// DriverEntry of the fake minidriver.
NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Waits (bounded, clock units) until `pred` holds under the state lock.
bool WaitFor(LONGLONG units, const std::function<bool()>& pred);
// Held SRBs with that command.
std::vector<PHW_STREAM_REQUEST_BLOCK> HeldOf(SRB_COMMAND command);
// Completes a held SRB (from the calling thread).
void CompleteHeld(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, ULONG bytes = 0);
// Completes a held read with `bytes` copied into its first buffer and the stream header's
// fields set; false when it was no longer held.
bool CompleteRead(PHW_STREAM_REQUEST_BLOCK srb, const void* bytes, ULONG size, ULONG options = 0,
                  LONGLONG time = 0, LONGLONG duration = 0);
// Completes an SRB through the right notification, as the minidriver's own completion does.
void Notify(PHW_STREAM_REQUEST_BLOCK srb);
std::vector<SRB_COMMAND> Commands();
void Event(const std::string& e);

}  // namespace fake
