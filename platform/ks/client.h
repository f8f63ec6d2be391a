// The stream class port's client interface: how the user-mode kernel-streaming proxy (and
// tests) reach a started adapter. Every call becomes an IRP on the adapter's FDO, as a
// client's CreateFile/DeviceIoControl would: IRP_MJ_CREATE/IRP_MJ_CLOSE for the filter and its
// pins, IRP_MJ_DEVICE_CONTROL with IOCTL_KS_PROPERTY, IOCTL_KS_READ_STREAM,
// IOCTL_KS_WRITE_STREAM, or the port's own control for requests that have no kernel-streaming
// control (power state, data intersection, raw stream control). The port turns each into an
// SRB for the minidriver; the result is the SRB's Status and ActualBytesTransferred.
//
//  Finding adapters
//    StartedAdapters()                the started adapters in order of arrival
//    FindAdapter(path, &info)         the adapter that published a device path (any of its
//                                     interfaces, compared without case)
//    WaitForAdapter(match, units)     waits (bounded, clock units) for a started adapter
//  The filter (one per adapter; the crossbar's path opens the same filter)
//    OpenFilter(id or path, &filter)
//    PropertyRequest / GetProperty / SetProperty   SRB_GET/SET_DEVICE_PROPERTY, checked first
//                                     against the table the minidriver reported (below)
//    SetPowerState                    SRB_CHANGE_POWER_STATE
//    DataIntersection                 SRB_GET_DATA_INTERSECTION with STREAM_DATA_INTERSECT_INFO
//    DeviceRequest                    any other device SRB that is not the port's own
//  The filter's pins: KSPROPSETID_Pin (get only), answered by the port from its copy of what the
//  minidriver reported at SRB_GET_STREAM_INFO; the minidriver sees only the data intersection.
//  Each request but CTYPES carries a KSP_PIN; a pin number out of range is
//  STATUS_INVALID_PARAMETER. Sets, basic support and sizes below the fixed ones follow the
//  property-table rules below.
//    CTYPES                 ULONG: the number of pins (streams)
//    CINSTANCES, GLOBALCINSTANCES  KSPIN_CINSTANCES: possible instances, streams of the pin
//                           open or opening
//    NECESSARYINSTANCES     ULONG 0
//    DATAFLOW               KSPIN_DATAFLOW
//    COMMUNICATION          KSPIN_COMMUNICATION_SINK (a bridge stream: _BRIDGE)
//    CATEGORY               GUID; STATUS_NOT_FOUND when the pin has none
//    NAME                   zero-terminated UTF-16: the Name value of the registry key
//                           Machine\System\CurrentControlSet\Control\MediaCategories\{guid} of
//                           the pin's name GUID, else of its category, else the braced text of
//                           the name GUID (of the category when there is no name)
//    DATARANGES, MEDIUMS, INTERFACES   a KSMULTIPLE_ITEM then the items; data ranges each start
//                           at an 8-byte boundary and Size counts the padding. A pin without
//                           mediums has the standard medium; every pin has one interface,
//                           standard streaming.
//    DATAINTERSECTION       property: KSP_PIN, then a KSMULTIPLE_ITEM of the caller's ranges
//                           (8-byte aligned, attribute lists stepped over). The port sends
//                           SRB_GET_DATA_INTERSECTION for each range in turn with the caller's
//                           data buffer, until one gives a format, a size (a buffer of one ULONG
//                           is a size query; a size of 0 counts as no match), or says the buffer
//                           is too small; none: STATUS_NO_MATCH. An empty buffer gets what the
//                           minidriver answers (its STATUS_BUFFER_OVERFLOW and the size).
//  Variable-size answers: an empty data buffer gets STATUS_BUFFER_OVERFLOW and the size needed;
//  a buffer of one ULONG gets the size written; a list answers a buffer that holds only its
//  KSMULTIPLE_ITEM with the header; anything else below the size, STATUS_BUFFER_TOO_SMALL.
//    PinCount, PinInstances, PinDataFlow, PinCategory, PinName, PinDataRanges, PinMediums,
//    PinIntersection (one request), PinDataFormat (the proxy's way: the size, then the format)
//  Streams (pins)
//    OpenStream(filter, n, format)    SRB_OPEN_STREAM; the stream object's HwStreamExtension is
//                                     PerStreamExtensionSize zero-filled bytes. The port copies
//                                     the format (FormatSize bytes, at least a KSDATAFORMAT, all
//                                     inside the create's buffer, else STATUS_INVALID_PARAMETER)
//                                     into its own memory for the SRB. A pin number the
//                                     minidriver did not report: STATUS_INVALID_PARAMETER; a pin
//                                     whose possible instances are all open or opening:
//                                     STATUS_INSTANCE_NOT_AVAILABLE. The minidriver sees neither.
//                                     The stream's request routines are what the minidriver
//                                     put into the stream object; a request whose routine is
//                                     null fails with STATUS_NOT_IMPLEMENTED at the port.
//    CloseStream(stream)              SRB_CLOSE_STREAM (also when the last reference goes)
//    SetStreamState / GetStreamState  SRB_SET/GET_STREAM_STATE (the pin's connection state)
//    StreamPropertyRequest            SRB_GET/SET_STREAM_PROPERTY, checked against the stream's
//                                     table
//    StreamControl                    any other stream control SRB
//    Read / Write                     SRB_READ_DATA / SRB_WRITE_DATA, synchronous; the
//                                     minidriver fills the client's own stream headers
//                                     (DataUsed, OptionsFlags, PresentationTime, Duration)
//    SubmitRead / SubmitWrite         the same, asynchronous: Wait, Done, Cancel on the request;
//                                     Cancel makes the port call HwCancelPacket for the SRB
//    StreamEventCount / WaitForStreamEvent   the events the minidriver signalled on the stream
//    GetStreamTime                    the stream's clock function (TIME_GET_STREAM_TIME)
//
// Property tables. The port answers a property request itself, and the minidriver never sees
// it, unless it is a get or set that the table allows:
//   set not in the table, item not in the set    STATUS_NOT_FOUND
//   get or set the item does not support          STATUS_NOT_FOUND
//   property buffer below the item's MinProperty,
//   data buffer below its MinData                 STATUS_BUFFER_TOO_SMALL
//   any other operation                           STATUS_NOT_SUPPORTED
//   KSPROPERTY_TYPE_SETSUPPORT                    STATUS_SUCCESS when the set is there
//   KSPROPERTY_TYPE_BASICSUPPORT                  a data buffer of one ULONG gets the access flags
//                                     (KSPROPERTY_TYPE_BASICSUPPORT and GET/SET as supported);
//                                     a larger one a KSPROPERTY_DESCRIPTION and, when it holds
//                                     them, each members list of the item's value description
//                                     (header, then members); an empty one STATUS_BUFFER_OVERFLOW
//                                     with the size needed; anything below the description
//                                     STATUS_BUFFER_TOO_SMALL
//   KSPROPERTY_TYPE_DEFAULTVALUES                 the same with only the members lists flagged
//                                     KSPROPERTY_MEMBER_FLAG_DEFAULT; STATUS_NOT_FOUND when none is
// A forwarded request carries the set's index in the table as PropertySetID. The node bit
// (KSPROPERTY_TYPE_TOPOLOGY) is ignored in the flags.
//
// Every call but the Submit forms waits for its request's completion without limit (the
// minidriver's time-out handling ends stuck requests). After the adapter is gone, calls fail
// with STATUS_DEVICE_NOT_CONNECTED; before it has started, with STATUS_DEVICE_NOT_READY.
// Buffers passed to a Submit form must stay valid until the request is done.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/ks/interfaces.h"
#include "platform/ks/strmini.h"

namespace plat::ks {

using SrbCommandData = decltype(HW_STREAM_REQUEST_BLOCK::CommandData);

struct AdapterInfo {
  ULONG Id = 0;  // order of arrival, from 1
  std::u16string InstanceId;
  std::u16string FriendlyName;
  PDEVICE_OBJECT Pdo = nullptr;
  ULONG StreamCount = 0;  // as SRB_GET_STREAM_INFO reported
  std::vector<GUID> Categories;
  std::vector<InterfaceRecord> Interfaces;
};

std::vector<AdapterInfo> StartedAdapters();
bool FindAdapter(std::u16string_view devicePath, AdapterInfo* info);
// Waits up to `units` of clock time (kNoLimit: without limit) for a started adapter for which
// `match` holds (empty: any). `match` runs under the port's lock and must not call the port.
bool WaitForAdapter(const std::function<bool(const AdapterInfo&)>& match, LONGLONG units,
                    AdapterInfo* found = nullptr);

class Filter;
class Stream;
using FilterPtr = std::shared_ptr<Filter>;
using StreamPtr = std::shared_ptr<Stream>;

NTSTATUS OpenFilter(ULONG adapterId, FilterPtr* filter);
NTSTATUS OpenFilter(std::u16string_view devicePath, FilterPtr* filter);

// `property->Flags` chooses get or set. `returned` (may be null) gets ActualBytesTransferred.
NTSTATUS PropertyRequest(Filter& filter, KSPROPERTY* property, ULONG propertySize, void* data,
                         ULONG dataSize, ULONG* returned);
NTSTATUS GetProperty(Filter& filter, const GUID& set, ULONG id, void* data, ULONG dataSize,
                     ULONG* returned);
NTSTATUS SetProperty(Filter& filter, const GUID& set, ULONG id, const void* data, ULONG dataSize);
NTSTATUS SetPowerState(Filter& filter, DEVICE_POWER_STATE state);
NTSTATUS DataIntersection(Filter& filter, ULONG streamNumber, const KSDATARANGE* range,
                          void* format, ULONG formatSize, ULONG* returned);
// `data` goes into the SRB's CommandData and comes back from it.
NTSTATUS DeviceRequest(Filter& filter, SRB_COMMAND command, SrbCommandData* data, ULONG* returned);

// The pin set. `returned` (may be null) gets the bytes the port wrote or needs.
NTSTATUS GetPinProperty(Filter& filter, ULONG id, ULONG pin, void* data, ULONG dataSize,
                        ULONG* returned);
NTSTATUS PinCount(Filter& filter, ULONG* count);
NTSTATUS PinInstances(Filter& filter, ULONG pin, KSPIN_CINSTANCES* instances);
NTSTATUS PinDataFlow(Filter& filter, ULONG pin, KSPIN_DATAFLOW* flow);
NTSTATUS PinCategory(Filter& filter, ULONG pin, GUID* category);
NTSTATUS PinName(Filter& filter, ULONG pin, std::u16string* name);
// Each range as the port lists it (FormatSize bytes).
NTSTATUS PinDataRanges(Filter& filter, ULONG pin, std::vector<std::vector<unsigned char>>* ranges);
NTSTATUS PinMediums(Filter& filter, ULONG pin, std::vector<KSPIN_MEDIUM>* mediums);
// One KSPROPERTY_PIN_DATAINTERSECTION with `ranges` as the caller's list.
NTSTATUS PinIntersection(Filter& filter, ULONG pin, const std::vector<const KSDATARANGE*>& ranges,
                         void* format, ULONG formatSize, ULONG* returned);
// A size query (a one-ULONG buffer), then the format in a buffer of that size.
NTSTATUS PinDataFormat(Filter& filter, ULONG pin, const KSDATARANGE* range,
                       std::vector<unsigned char>* format);

NTSTATUS OpenStream(Filter& filter, ULONG streamNumber, const KSDATAFORMAT* format,
                    StreamPtr* stream);
NTSTATUS CloseStream(Stream& stream);
NTSTATUS SetStreamState(Stream& stream, KSSTATE state);
NTSTATUS GetStreamState(Stream& stream, KSSTATE* state);
NTSTATUS StreamPropertyRequest(Stream& stream, KSPROPERTY* property, ULONG propertySize,
                               void* data, ULONG dataSize, ULONG* returned);
NTSTATUS StreamControl(Stream& stream, SRB_COMMAND command, SrbCommandData* data, ULONG* returned);

// An asynchronous data request. Dropping the last reference to one that is not done cancels it
// and waits for its completion.
class DataRequest {
 public:
  virtual ~DataRequest() = default;
  // Waits up to `units` of clock time (kNoLimit: without limit); true when done.
  virtual bool Wait(LONGLONG units = plat::clock::kNoLimit) = 0;
  virtual bool Done() = 0;
  virtual NTSTATUS Status() = 0;     // valid once done
  virtual ULONG Information() = 0;   // ActualBytesTransferred, once done
  virtual void Cancel() = 0;
};
using DataRequestPtr = std::shared_ptr<DataRequest>;

// `headers` is an array of `count` KSSTREAM_HEADERs (each of headers[0].Size bytes).
// A read goes in `reuse` when that is a finished request of this stream and the caller's only
// reference (moved in): the request and its IRP go again, nothing is allocated; any other
// `reuse` is dropped and a new request goes.
DataRequestPtr SubmitRead(Stream& stream, KSSTREAM_HEADER* headers, ULONG count,
                          DataRequestPtr reuse = nullptr);
DataRequestPtr SubmitWrite(Stream& stream, KSSTREAM_HEADER* headers, ULONG count);
NTSTATUS Read(Stream& stream, KSSTREAM_HEADER* headers, ULONG count, ULONG* returned);
NTSTATUS Write(Stream& stream, KSSTREAM_HEADER* headers, ULONG count, ULONG* returned);

// Stream events: how often the minidriver signalled (set, id) on the stream
// (SignalMultipleStreamEvents), and a wait (bounded, clock units; kNoLimit: without limit) until that
// count reaches `count`.
ULONG StreamEventCount(Stream& stream, const GUID& set, ULONG id);
bool WaitForStreamEvent(Stream& stream, const GUID& set, ULONG id, ULONG count, LONGLONG units);
// The stream's clock (TIME_GET_STREAM_TIME to the stream object's clock function): stream time
// and system time in 100 ns. STATUS_NOT_SUPPORTED when the stream has no clock that returns
// stream time.
NTSTATUS GetStreamTime(Stream& stream, ULONGLONG* time, ULONGLONG* systemTime);

}  // namespace plat::ks
