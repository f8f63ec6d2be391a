/*
 * Plays a stream-class minidriver with two streams against the port driver, recording what the
 * port hands it and letting a test decide when requests finish. DriverEntry registers the packet
 * routines. Device requests run through ReceivePacket, which may hold, fail or delay them before
 * DeviceCommand answers, and opening a stream normally installs the routines for its data and
 * control requests. Held requests wait in a list until CompleteHeld, CompleteRead or CancelPacket
 * takes them out, and they go back to the port through Notify. The shared state sits behind S()
 * with one non-recursive mutex, so helpers that lock it, and Notify, must be called with it
 * released.
 */
#include "tests/streamclass/fake_minidriver.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "platform/base/clock.h"
#include "tests/support/host_priority.h"

namespace fake {
namespace {

// Depths for the calling thread, not flags: Notify raises the first around its call into the port
// and Entry raises the second while a routine runs. An inner return therefore does not clear what
// an outer call set, and other threads do not disturb the count.
thread_local int tl_inNotification = 0;
thread_local int tl_inEntry = 0;

constexpr ULONG kProp = sizeof(KSPROPERTY);
const KSPROPERTY_STEPPING_LONG kRangedSteps = {kRangedStep, 0, {kRangedMin, kRangedMax}};
const LONG kRangedDefaultValue = kRangedDefault;
const KSPROPERTY_MEMBERSLIST kRangedLists[] = {
    {{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof kRangedSteps, 1, 0}, &kRangedSteps},
    {{KSPROPERTY_MEMBER_VALUES, sizeof kRangedDefaultValue, 1, KSPROPERTY_MEMBER_FLAG_DEFAULT},
     &kRangedDefaultValue},
};
// The 2 is the length of kRangedLists, written by hand; a list added there is not reported until
// this count grows too.
const KSPROPERTY_VALUES kRangedValues = {{KSPROPTYPESETID_General, VT_I4, 0}, 2, kRangedLists};
// The property table the port reads for the first device set. The ranged item asks for one ULONG
// behind the KSPROPERTY and for two ULONGs of data, so 24 + 4 = 28 bytes of input and 8 of data,
// where the others need 24 and 4.
const KSPROPERTY_ITEM kItems[] = {
    {0, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = TRUE}},
    {1, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = TRUE}},
    {2, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = TRUE}},
    {3, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = TRUE}},
    {kGetOnlyItem, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = FALSE}},
    {kSetOnlyItem, {.GetSupported = FALSE}, kProp, sizeof(ULONG), {.SetSupported = TRUE}},
    {kRangedItem, {.GetSupported = TRUE}, kProp + sizeof(ULONG), 2 * sizeof(ULONG),
     {.SetSupported = TRUE}, &kRangedValues},
};
const KSPROPERTY_ITEM kSecondItems[] = {
    {0, {.GetSupported = TRUE}, kProp, sizeof(ULONG), {.SetSupported = FALSE}},
};
const KSPROPERTY_SET kSets[] = {{&kPropertySet, std::size(kItems), kItems, 0, nullptr},
                                {&kSecondSet, std::size(kSecondItems), kSecondItems, 0, nullptr}};
const KSPROPERTY_ITEM kFramingItems[] = {
    {KSPROPERTY_CONNECTION_ALLOCATORFRAMING, {.GetSupported = TRUE}, kProp,
     sizeof(KSALLOCATOR_FRAMING), {.SetSupported = FALSE}},
};
// The first set borrows the single item of kSecondItems. A get that reaches the stream for it is
// recorded but answered with STATUS_NOT_IMPLEMENTED; the control routine answers only the
// allocator framing of the second set.
const KSPROPERTY_SET kStreamSets[] = {
    {&kStreamPropertySet, 1, kSecondItems, 0, nullptr},
    {&KSPROPSETID_Connection, std::size(kFramingItems), kFramingItems, 0, nullptr}};
const GUID kCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE};
const KSTOPOLOGY kTopology = {2, kCategories, 0, nullptr, 0, nullptr, nullptr, 0};

KSDATAFORMAT g_format = {sizeof(KSDATAFORMAT), 0, 0, 0, KSDATAFORMAT_TYPE_WILDCARD,
                         KSDATAFORMAT_SUBTYPE_WILDCARD, KSDATAFORMAT_SPECIFIER_NONE};
// A range with 36 bytes of its own behind the header.
struct LongRange {
  KSDATARANGE Range;
  unsigned char Tail[kLongRangeSize - sizeof(KSDATARANGE)];
};
// FormatSize covers header and tail together, so a copy of FormatSize bytes starting at Range also
// carries the tail. The tail counts up from 0xA0 (0xA0, 0xA1, 0xA2 and so on), which makes a
// truncated or shifted copy visible.
const LongRange g_long = [] {
  LongRange r{};
  r.Range = {kLongRangeSize, 0, 7, 0, kLongMajor, GUID_NULL, KSDATAFORMAT_SPECIFIER_NONE};
  for (std::size_t i = 0; i < sizeof r.Tail; ++i) r.Tail[i] = static_cast<unsigned char>(0xA0 + i);
  return r;
}();
PKSDATAFORMAT g_formats[] = {&g_format};
// The cast only satisfies the table's pointer type. g_long is a const object, so nothing may write
// through this entry.
PKSDATAFORMAT g_stream0Formats[] = {&g_format, const_cast<KSDATARANGE*>(&g_long.Range)};
const KSPIN_MEDIUM kStream1Mediums[] = {{kMedium, 5, 0}};

// Compares the three GUIDs for plain equality: a wildcard is a value like any other here and
// matches only g_format, which holds the same wildcards. The counts 2 and 1 must follow the
// lengths of g_stream0Formats and g_formats. Streams other than 0 share g_formats, so the caller
// checks the stream number first.
const KSDATARANGE* RangeOf(ULONG stream, const KSDATARANGE& caller) {
  const ULONG n = stream == 0 ? 2 : 1;
  PKSDATAFORMAT* formats = stream == 0 ? g_stream0Formats : g_formats;
  for (ULONG i = 0; i < n; ++i)
    if (formats[i]->MajorFormat == caller.MajorFormat &&
        formats[i]->SubFormat == caller.SubFormat && formats[i]->Specifier == caller.Specifier)
      return formats[i];
  return nullptr;
}

bool AllZero(const void* p, std::size_t n) {
  auto* b = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

// Entry bookkeeping: concurrency and re-entrancy.
struct Entry {
  // The mutex is held only while the constructor runs, so the body of a routine can lock it again.
  // Requests are copied into Seen field by field, because the SRB belongs to the port again once
  // it is completed. Cancel and timeout calls pass null: they count as entries but do not appear
  // in Seen.
  explicit Entry(PHW_STREAM_REQUEST_BLOCK srb) {
    std::lock_guard<std::mutex> g(S().m);
    if (tl_inNotification) ++S().CallsInsideNotification;
    if (tl_inEntry) ++S().NestedCalls;
    ++tl_inEntry;
    if (srb) {
      S().Seen.push_back({srb->Command, srb, std::this_thread::get_id(), srb->HwDeviceExtension,
                          srb->Irp, srb->SRBExtension, srb->StreamObject, srb->TimeoutOriginal,
                          srb->NumberOfBuffers});
      // The per-request extension is the minidriver's to use.
      if (srb->SRBExtension) std::memset(srb->SRBExtension, 0xEE, kRequestExtensionSize);
    }
    // MostInside is a high-water mark that does not fall when routines leave. With two threads
    // inside at once it becomes 2 and stays 2, and the Gate action relies on that.
    S().MostInside = std::max(S().MostInside, ++S().Inside);
    S().cv.notify_all();
  }
  ~Entry() {
    std::lock_guard<std::mutex> g(S().m);
    --tl_inEntry;
    --S().Inside;
    S().cv.notify_all();
  }
};

// Needs an SRB with an IRP: the list is threaded through the IRP's ListEntry, and DriverContext[0]
// leads back from the IRP to the SRB. Adding at the tail keeps arrival order, so the first entry
// is the oldest request.
void Hold(PHW_STREAM_REQUEST_BLOCK srb) {
  std::lock_guard<std::mutex> g(S().m);
  srb->Irp->Tail.Overlay.DriverContext[0] = srb;
  InsertTailList(&S().Held, &srb->Irp->Tail.Overlay.ListEntry);
  ++S().HeldCount;
  S().cv.notify_all();
}

// Unlinks a held SRB; false when it is not held.
bool Unhold(PHW_STREAM_REQUEST_BLOCK srb) {
  std::lock_guard<std::mutex> g(S().m);
  for (PLIST_ENTRY e = S().Held.Flink; e != &S().Held; e = e->Flink) {
    auto* irp = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
    if (irp->Tail.Overlay.DriverContext[0] == srb) {
      RemoveEntryList(e);
      --S().HeldCount;
      return true;
    }
  }
  return false;
}

Action ActionFor(SRB_COMMAND c) {
  std::lock_guard<std::mutex> g(S().m);
  auto it = S().Actions.find(c);
  return it == S().Actions.end() ? Action::Complete : it->second;
}

void DeviceCommand(PHW_STREAM_REQUEST_BLOCK srb) {
  // Success is the default; the cases below overwrite it only to refuse.
  srb->Status = STATUS_SUCCESS;
  switch (srb->Command) {
    case SRB_INITIALIZE_DEVICE: {
      auto* cfg = srb->CommandData.ConfigInfo;
      std::lock_guard<std::mutex> g(S().m);
      // This copy is taken before StreamDescriptorSize is filled in below, so the recorded Config
      // shows what the port supplied. SRB_INITIALIZATION_COMPLETE later takes the physical device
      // object from it.
      S().Config = *cfg;
      // The check must come before the fill on the next line, which leaves the extension non-zero.
      S().ExtensionZeroAtInit = AllZero(srb->HwDeviceExtension, kDeviceExtensionSize);
      std::memset(srb->HwDeviceExtension, 0x5A, kDeviceExtensionSize);
      cfg->StreamDescriptorSize =
          sizeof(HW_STREAM_HEADER) + kStreams * sizeof(HW_STREAM_INFORMATION);
      S().Events.push_back("mini:initialize");
      break;
    }
    case SRB_GET_STREAM_INFO: {
      auto* d = srb->CommandData.StreamBuffer;
      {
        // Whether the buffer came zeroed has to be recorded before the header is written. It
        // matters to the answer as well: fields not set below, such as the Category and Name of
        // stream 1, keep what the port put there.
        std::lock_guard<std::mutex> g(S().m);
        S().StreamBufferSize = srb->NumberOfBytesToTransfer;
        S().StreamBufferZero = AllZero(d, srb->NumberOfBytesToTransfer);
      }
      d->StreamHeader.NumberOfStreams = kStreams;
      d->StreamHeader.SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
      d->StreamHeader.NumDevPropArrayEntries = std::size(kSets);
      d->StreamHeader.DevicePropertiesArray = const_cast<KSPROPERTY_SET*>(kSets);
      d->StreamHeader.Topology = const_cast<KSTOPOLOGY*>(&kTopology);
      for (ULONG i = 0; i < kStreams; ++i) {
        // StreamInfo is declared as a single element, and further streams follow it in memory. The
        // room for them comes from the StreamDescriptorSize reported at SRB_INITIALIZE_DEVICE.
        HW_STREAM_INFORMATION& info = (&d->StreamInfo)[i];
        info.NumberOfPossibleInstances = i == 0 ? 1 : kStream1Instances;
        info.DataFlow = i == 0 ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
        info.NumberOfFormatArrayEntries = 1;
        info.StreamFormatsArray = g_formats;
        if (i == 0) {
          info.NumberOfFormatArrayEntries = std::size(g_stream0Formats);
          info.StreamFormatsArray = g_stream0Formats;
          info.NumStreamPropArrayEntries = std::size(kStreamSets);
          info.StreamPropertiesArray = const_cast<KSPROPERTY_SET*>(kStreamSets);
          info.Category = &kPinCategory;
          info.Name = &kPinName;
        } else {
          info.MediumsCount = std::size(kStream1Mediums);
          info.Mediums = kStream1Mediums;
        }
      }
      break;
    }
    case SRB_INITIALIZATION_COMPLETE: {
      static BOOL dirs[3] = {FALSE, FALSE, TRUE};
      static KSPIN_MEDIUM mediums[3] = {{KSMEDIUMSETID_Standard, 1, 0},
                                        {KSMEDIUMSETID_Standard, 2, 0},
                                        {GUID_NULL, 0, 0}};
      // The call into the port is made before the mutex is taken; only its result is stored under
      // the lock.
      NTSTATUS st = StreamClassRegisterFilterWithNoKSPins(
          S().Config.RealPhysicalDeviceObject, &KSCATEGORY_CROSSBAR, 3, dirs, mediums, nullptr);
      std::lock_guard<std::mutex> g(S().m);
      S().CrossbarStatus = st;
      break;
    }
    case SRB_OPEN_STREAM: {
      HW_STREAM_OBJECT* so = srb->StreamObject;
      {
        std::lock_guard<std::mutex> g(S().m);
        S().StreamExtensionZero = so && so->HwStreamExtension &&
                                  AllZero(so->HwStreamExtension, kStreamExtensionSize);
      }
      if (!so || so->StreamNumber >= kStreams || !srb->CommandData.OpenFormat) {
        srb->Status = STATUS_INVALID_PARAMETER;
        break;
      }
      std::memset(so->HwStreamExtension, 0x33, kStreamExtensionSize);
      {
        std::lock_guard<std::mutex> g(S().m);
        auto* f = reinterpret_cast<const unsigned char*>(srb->CommandData.OpenFormat);
        // Copies all FormatSize bytes, including those behind the fixed header, because the port's
        // buffer need not outlive the request. The address is kept beside the copy for comparison
        // only.
        S().OpenFormats.emplace_back(f, f + srb->CommandData.OpenFormat->FormatSize);
        S().OpenFormatAddresses.push_back(f);
        // Leaves the switch, not just the block: the open still succeeds, but the stream gets no
        // packet routines from here.
        if (S().NullRoutines) break;
      }
      // The stream routines do not consult Actions. Data requests are held without exception, and
      // control requests are answered at once.
      so->ReceiveDataPacket = [](PHW_STREAM_REQUEST_BLOCK s) {
        Entry e(s);
        Hold(s);  // data waits for the test
      };
      so->ReceiveControlPacket = [](PHW_STREAM_REQUEST_BLOCK s) {
        Entry e(s);
        s->Status = STATUS_SUCCESS;
        // The new state is stored in a block of its own so that the mutex is free for HeldOf and
        // CompleteHeld. HeldOf returns a copy, so unlinking reads during the loop is harmless to
        // it. Reads of other streams stay held, and the stopped stream's reads go back before the
        // stop request itself is notified.
        if (s->Command == SRB_SET_STREAM_STATE) {
          {
            std::lock_guard<std::mutex> g(S().m);
            S().StreamState = s->CommandData.StreamState;
          }
          // A stop gives back the stream's reads.
          if (s->CommandData.StreamState == KSSTATE_STOP && !S().KeepReadsOnStop)
            for (auto* read : HeldOf(SRB_READ_DATA))
              if (read->StreamObject == s->StreamObject) CompleteHeld(read, STATUS_CANCELLED);
        } else if (s->Command == SRB_GET_STREAM_STATE) {
          std::lock_guard<std::mutex> g(S().m);
          s->CommandData.StreamState = S().StreamState;
        } else if (s->Command == SRB_GET_STREAM_PROPERTY) {
          auto* p = s->CommandData.PropertyInfo;
          {
            std::lock_guard<std::mutex> g(S().m);
            S().LastPropertySetId = p->PropertySetID;
          }
          s->Status = STATUS_NOT_IMPLEMENTED;
          if (p->Property->Set == KSPROPSETID_Connection &&
              p->Property->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING) {
            KSALLOCATOR_FRAMING f{};
            f.RequirementsFlags = KSALLOCATOR_REQUIREMENTF_SYSTEM_MEMORY;
            f.Frames = kFramingFrames;
            f.FrameSize = kFramingSize;
            std::memcpy(p->PropertyInfo, &f, sizeof f);
            s->ActualBytesTransferred = sizeof f;
            s->Status = STATUS_SUCCESS;
          }
        } else {
          s->Status = STATUS_NOT_IMPLEMENTED;
        }
        Notify(s);
      };
      break;
    }
    case SRB_CHANGE_POWER_STATE: {
      std::lock_guard<std::mutex> g(S().m);
      S().PowerStates.push_back(srb->CommandData.DeviceState);
      S().Events.push_back("mini:power");
      break;
    }
    case SRB_GET_DEVICE_PROPERTY: {
      auto* p = srb->CommandData.PropertyInfo;
      {
        std::lock_guard<std::mutex> g(S().m);
        S().LastPropertySetId = p->PropertySetID;
      }
      if (p->PropertyOutputSize < sizeof(ULONG)) {
        srb->Status = STATUS_BUFFER_TOO_SMALL;
        break;
      }
      // The value tells the items apart: item 0 reads kPropertyValue and item 3 reads
      // kPropertyValue + 3. The set is not looked at, so item 0 of either device set reads the
      // same.
      ULONG v = kPropertyValue + p->Property->Id;
      std::memcpy(p->PropertyInfo, &v, sizeof v);
      srb->ActualBytesTransferred = sizeof v;
      break;
    }
    case SRB_GET_DATA_INTERSECTION: {
      // The stream's range with the caller's GUIDs: an empty buffer gets its size
      // (STATUS_BUFFER_OVERFLOW), a one-ULONG buffer the size written, a larger one the range.
      auto* i = srb->CommandData.IntersectInfo;
      {
        std::lock_guard<std::mutex> g(S().m);
        S().Intersections.emplace_back(i->DataRange->MajorFormat, i->SizeOfDataFormatBuffer);
      }
      // The order of the tests below matters, since sizes 0 and 4 are queries, not buffers that
      // are too small. For the 64-byte g_format, size 0 reports 64 with the overflow status, size
      // 4 receives the number 64, size 32 is refused as too small, and size 64 receives the range.
      const KSDATARANGE* match = i->StreamNumber < kStreams ? RangeOf(i->StreamNumber, *i->DataRange) : nullptr;
      if (i->StreamNumber >= kStreams) {
        srb->Status = STATUS_NOT_IMPLEMENTED;
      } else if (!match) {
        srb->Status = STATUS_NO_MATCH;
      } else if (i->SizeOfDataFormatBuffer == 0) {
        srb->Status = STATUS_BUFFER_OVERFLOW;
        srb->ActualBytesTransferred = match->FormatSize;
      } else if (i->SizeOfDataFormatBuffer == sizeof(ULONG)) {
        std::memcpy(i->DataFormatBuffer, &match->FormatSize, sizeof(ULONG));
        srb->ActualBytesTransferred = sizeof(ULONG);
      } else if (i->SizeOfDataFormatBuffer < match->FormatSize) {
        srb->Status = STATUS_BUFFER_TOO_SMALL;
      } else {
        std::memcpy(i->DataFormatBuffer, match, match->FormatSize);
        srb->ActualBytesTransferred = match->FormatSize;
      }
      break;
    }
    case SRB_SURPRISE_REMOVAL:
    case SRB_UNINITIALIZE_DEVICE:
    case SRB_CLOSE_STREAM:
    case SRB_SET_DEVICE_PROPERTY:
      break;
    default:
      srb->Status = STATUS_NOT_IMPLEMENTED;
  }
}

// Hold returns without notifying, so the request stays pending until it is completed or cancelled.
// Fail answers with FailStatus and skips DeviceCommand. A command with no entry in Actions is
// completed right away.
void ReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  Entry e(srb);
  Action a = ActionFor(srb->Command);
  if (a == Action::Hold) {
    Hold(srb);
    return;
  }
  if (a == Action::Fail) {
    srb->Status = S().FailStatus;
    Notify(srb);
    return;
  }
  if (a == Action::Gate) {
    int want;
    LONGLONG units;
    {
      std::lock_guard<std::mutex> g(S().m);
      want = S().GateCount;
      units = S().GateUnits;
    }
    // Waits until GateCount routines have been inside together. With a count of 2, the first
    // request waits here until the second one's Entry raises the mark, then both go on. The result
    // is ignored, so when GateUnits run out the request is still answered.
    WaitFor(units, [&] { return S().MostInside >= want; });
  }
  DeviceCommand(srb);
  Notify(srb);
}

// The call is recorded even when the SRB is no longer held, so Cancelled lists cancel calls, not
// requests that ended as cancelled.
void CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  Entry e(nullptr);
  {
    std::lock_guard<std::mutex> g(S().m);
    S().Cancelled.push_back(srb);
  }
  if (Unhold(srb)) {
    if (srb->Command == SRB_READ_DATA) srb->CommandData.DataBufferArray->DataUsed = 0;
    srb->Status = STATUS_CANCELLED;
    Notify(srb);
  }
}

void TimeoutHandler(PHW_STREAM_REQUEST_BLOCK srb) {
  Entry e(nullptr);
  // Must stay below the Entry: locals are destroyed in reverse order, so the mutex is released
  // before Entry's destructor locks it again. The other way round the thread would block on
  // itself.
  std::lock_guard<std::mutex> g(S().m);
  S().TimedOut.push_back(srb);
  S().TimedOutAt.push_back(plat::clock::Now());
  S().TimedOutNice.push_back(hostprio::NiceOfCallingThread());
  S().cv.notify_all();
}

}  // namespace

// The object is created on first use and never deleted, so threads still running at process exit
// do not find it destroyed. The list head must point to itself before anything walks or extends
// the list.
State& S() {
  static auto* s = [] {
    auto* x = new State;
    InitializeListHead(&x->Held);
    return x;
  }();
  return *s;
}

void Reset() {
  std::lock_guard<std::mutex> g(S().m);
  // Assigns only the StateData part; the mutex, held at this moment, is not assignable and stays
  // as it is. The list head is set up again afterwards. Requests still held are forgotten, not
  // completed.
  static_cast<StateData&>(S()) = StateData{};
  InitializeListHead(&S().Held);
}

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  HW_INITIALIZATION_DATA data{};
  data.HwInitializationDataSize = sizeof data;
  data.HwReceivePacket = ReceivePacket;
  data.HwCancelPacket = CancelPacket;
  data.HwRequestTimeoutHandler = TimeoutHandler;
  data.DeviceExtensionSize = kDeviceExtensionSize;
  data.PerRequestExtensionSize = kRequestExtensionSize;
  data.PerStreamExtensionSize = kStreamExtensionSize;
  data.BufferAlignment = 8;
  // Synchronize is read once, at registration, so a test has to set it before the driver is loaded
  // and after any Reset.
  data.TurnOffSynchronization = S().Synchronize ? FALSE : TRUE;
  return StreamClassRegisterAdapter(driver, registryPath, &data);
}

// The predicate runs with the mutex held: it may read S() directly but must not call HeldOf,
// Commands or anything else that locks. Entry, Hold and TimeoutHandler signal the condition
// variable.
bool WaitFor(LONGLONG units, const std::function<bool()>& pred) {
  std::unique_lock<std::mutex> l(S().m);
  return plat::clock::WaitFor(S().cv, l, units, pred);
}

std::vector<PHW_STREAM_REQUEST_BLOCK> HeldOf(SRB_COMMAND command) {
  std::vector<PHW_STREAM_REQUEST_BLOCK> v;
  std::lock_guard<std::mutex> g(S().m);
  for (PLIST_ENTRY e = S().Held.Flink; e != &S().Held; e = e->Flink) {
    auto* srb = static_cast<PHW_STREAM_REQUEST_BLOCK>(
        CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry)->Tail.Overlay.DriverContext[0]);
    if (srb->Command == command) v.push_back(srb);
  }
  return v;
}

void CompleteHeld(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, ULONG bytes) {
  if (!Unhold(srb)) return;
  // A held property get receives the bare kPropertyValue, without the item's Id that DeviceCommand
  // adds.
  if (srb->Command == SRB_GET_DEVICE_PROPERTY && NT_SUCCESS(status)) {
    ULONG v = kPropertyValue;
    std::memcpy(srb->CommandData.PropertyInfo->PropertyInfo, &v, sizeof v);
  }
  srb->Status = status;
  srb->ActualBytesTransferred = bytes;
  Notify(srb);
}

// Returns false, with nothing written, when the read was already taken back, so the caller can
// offer the same bytes to another read. Data beyond FrameExtent is cut off: 5000 bytes for a
// 4096-byte frame give DataUsed 4096. Everything is filled in before Notify, after which the SRB
// is the port's.
bool CompleteRead(PHW_STREAM_REQUEST_BLOCK srb, const void* bytes, ULONG size, ULONG options,
                  LONGLONG time, LONGLONG duration) {
  if (!Unhold(srb)) return false;
  KSSTREAM_HEADER* h = srb->CommandData.DataBufferArray;
  const ULONG n = std::min(size, h->FrameExtent);
  if (n) std::memcpy(h->Data, bytes, n);
  h->DataUsed = n;
  h->OptionsFlags = options;
  h->PresentationTime.Time = time;
  h->PresentationTime.Numerator = h->PresentationTime.Denominator = 1;
  h->Duration = duration;
  srb->Status = STATUS_SUCCESS;
  srb->ActualBytesTransferred = n;
  Notify(srb);
  return true;
}

// A copy of g_format, which is defined earlier in the same file and therefore initialised first.
// kLongRange, in contrast, points at the live object, tail included.
const KSDATAFORMAT kWildRange = g_format;
const unsigned char* const kLongRange = reinterpret_cast<const unsigned char*>(&g_long);

// Both conditions are needed. SRB_OPEN_STREAM carries a stream object but is a device request,
// numbered above SRB_GET_STREAM_INFO, and has to be completed as one. The port may call back into
// the minidriver on this thread before returning, which Entry counts through the raised depth and
// which would block if the caller held the mutex.
void Notify(PHW_STREAM_REQUEST_BLOCK srb) {
  ++tl_inNotification;
  if (srb->StreamObject && (srb->Command < SRB_GET_STREAM_INFO))
    StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
  else
    StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
  --tl_inNotification;
}

std::vector<SRB_COMMAND> Commands() {
  std::vector<SRB_COMMAND> v;
  std::lock_guard<std::mutex> g(S().m);
  for (auto& r : S().Seen) v.push_back(r.Command);
  return v;
}

void Event(const std::string& e) {
  std::lock_guard<std::mutex> g(S().m);
  S().Events.push_back(e);
}

}  // namespace fake
