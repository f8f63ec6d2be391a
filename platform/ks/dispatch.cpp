// Clients' requests on the FDO: create and close of the filter and its pins, and the
// kernel-streaming I/O controls, each turned into an SRB. The client's IRP pends until the
// minidriver completes the SRB; cancelling it hands the SRB to HwCancelPacket.
#include <algorithm>
#include <cstring>

#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

// Stream headers are laid out on 8-byte boundaries (a header larger than KSSTREAM_HEADER keeps
// the step).
constexpr ULONG kStreamHeaderAlignment = 8;

bool IsDataCommand(SRB_COMMAND c) { return c == SRB_READ_DATA || c == SRB_WRITE_DATA; }

// The port's own commands, which no client may send.
bool IsLifecycleCommand(SRB_COMMAND c) {
  switch (c) {
    case SRB_GET_STREAM_INFO:
    case SRB_OPEN_STREAM:
    case SRB_CLOSE_STREAM:
    case SRB_INITIALIZE_DEVICE:
    case SRB_UNINITIALIZE_DEVICE:
    case SRB_INITIALIZATION_COMPLETE:
    case SRB_SURPRISE_REMOVAL:
      return true;
    default:
      return false;
  }
}

AdapterState StateOf(Adapter* a) { return a->State.load(); }

NTSTATUS NotStartedStatus(AdapterState s) {
  return s < AdapterState::Started ? STATUS_DEVICE_NOT_READY : STATUS_DEVICE_NOT_CONNECTED;
}

// Completes the client's IRP from the SRB (on the completion thread, or for a request that
// completes in place, on the notifying thread).
void CompleteClient(Request* r) {
  PIRP irp = r->ClientIrp;
  KIRQL irql;
  IoAcquireCancelSpinLock(&irql);
  IoSetCancelRoutine(irp, nullptr);
  IoReleaseCancelSpinLock(irql);

  PHW_STREAM_REQUEST_BLOCK srb = r->Srb;
  NTSTATUS status = srb->Status;
  if (status == STATUS_PENDING) {
    DbgPrint("stream class: SRB %p completed with STATUS_PENDING\n", static_cast<void*>(srb));
    status = STATUS_UNSUCCESSFUL;
  }
  ULONG_PTR information = srb->ActualBytesTransferred;
  switch (r->Kind) {
    case RequestKind::StreamState:
      if (srb->Command == SRB_GET_STREAM_STATE) {
        information = 0;
        if (NT_SUCCESS(status)) {
          KSSTATE state = srb->CommandData.StreamState;
          std::memcpy(irp->UserBuffer, &state, sizeof state);
          information = sizeof state;
        }
      } else {
        information = 0;
      }
      break;
    case RequestKind::PortSrb: {
      auto* req = static_cast<PortSrbRequest*>(
          IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.Type3InputBuffer);
      req->CommandData = srb->CommandData;
      break;
    }
    case RequestKind::Open: {
      auto* file = static_cast<PortFile*>(IoGetCurrentIrpStackLocation(irp)->FileObject);
      information = 0;
      // An opened stream stays with the adapter (which closes it at removal) even when the
      // device went away meanwhile.
      std::lock_guard<std::mutex> g(PortLock());
      if (NT_SUCCESS(status)) {
        r->Stream->Open = true;
        r->Owner->OpenStreams.push_back(r->Stream);  // the creation reference
        RefStream(r->Stream);                         // the file's
        file->Stream = r->Stream;
        file->Opened = true;
      } else {
        ReleaseInstanceLocked(r->Stream);
        r->Stream->Refs.fetch_sub(1);  // the creation reference; the request still holds one
      }
      break;
    }
    case RequestKind::Close: {
      status = STATUS_SUCCESS;  // a close always succeeds
      information = 0;
      // The pin's instance is free again once its close has completed.
      std::lock_guard<std::mutex> g(PortLock());
      ReleaseInstanceLocked(r->Stream);
      break;
    }
    default:
      break;
  }
  CompleteIrp(irp, status, information);
}

void CancelClientIrp(PDEVICE_OBJECT, PIRP irp) {
  // Everything needed is read while the cancel lock is held: CompleteClient takes the lock
  // before the request can go.
  auto* r = static_cast<Request*>(irp->Tail.Overlay.DriverContext[0]);
  KIRQL irql = irp->CancelIrql;
  RefRequest(r);
  IoReleaseCancelSpinLock(irql);
  CancelRequest(r);
  UnrefRequest(r);
}

// Hands the client's IRP to the minidriver as the request's SRB.
NTSTATUS SubmitForClient(Request* r, PIRP irp) {
  r->ClientIrp = irp;
  r->OnComplete = CompleteClient;
  IoMarkIrpPending(irp);
  irp->Tail.Overlay.DriverContext[0] = r;
  IoSetCancelRoutine(irp, CancelClientIrp);
  if (irp->Cancel && IoSetCancelRoutine(irp, nullptr)) {
    CompleteLocally(r, STATUS_CANCELLED);  // cancelled before it got anywhere
    return STATUS_PENDING;
  }
  Submit(r);
  return STATUS_PENDING;
}

NTSTATUS PropertyRequest(Adapter* a, PortFile* file, PIRP irp, PIO_STACK_LOCATION stack) {
  auto* prop = static_cast<KSPROPERTY*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  const ULONG propSize = stack->Parameters.DeviceIoControl.InputBufferLength;
  const ULONG dataSize = stack->Parameters.DeviceIoControl.OutputBufferLength;
  void* data = irp->UserBuffer;
  if (!prop || propSize < sizeof(KSPROPERTY) || (dataSize && !data))
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  const KSPROPERTY header = *prop;  // checked once, as the client sent it
  StreamRec* stream = file->Stream;
  Request* r = nullptr;
  if (stream && prop->Set == KSPROPSETID_Connection && prop->Id == KSPROPERTY_CONNECTION_STATE) {
    const bool get = (prop->Flags & KSPROPERTY_TYPE_GET) != 0;
    if (get == ((prop->Flags & KSPROPERTY_TYPE_SET) != 0))
      return CompleteIrp(irp, STATUS_NOT_SUPPORTED);
    if (dataSize < sizeof(KSSTATE)) return CompleteIrp(irp, STATUS_BUFFER_TOO_SMALL);
    // The client's word becomes a KSSTATE only when it names one: a minidriver switches on it.
    ULONG raw = 0;
    if (!get) {
      std::memcpy(&raw, data, sizeof raw);
      if (raw > KSSTATE_RUN) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    }
    r = NewRequest(a, stream, get ? SRB_GET_STREAM_STATE : SRB_SET_STREAM_STATE,
                   RequestKind::StreamState);
    if (!r) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
    if (!get) r->Srb->CommandData.StreamState = static_cast<KSSTATE>(raw);
    return SubmitForClient(r, irp);
  }

  // The filter's pin set is the port's own.
  if (!stream && header.Set == KSPROPSETID_Pin)
    return PinProperty(a, irp, prop, propSize, data, dataSize);

  // The table the minidriver reported: the device's, or the stream's. It does not change while
  // the adapter is started.
  PropertyCheck check;
  {
    std::lock_guard<std::mutex> g(PortLock());
    if (stream) {
      const HW_STREAM_INFORMATION* info =
          stream->Number < a->Streams.size() ? &a->Streams[stream->Number]->Info : nullptr;
      if (info)
        check = CheckProperty(info->StreamPropertiesArray, info->NumStreamPropArrayEntries, header,
                              propSize, data, dataSize);
    } else {
      check = CheckProperty(a->DeviceProperties.data(),
                            static_cast<ULONG>(a->DeviceProperties.size()), header, propSize, data,
                            dataSize);
    }
  }
  if (!check.Forward) return CompleteIrp(irp, check.Status, check.Information);
  const bool get = check.Get;
  SRB_COMMAND command = stream ? (get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY)
                               : (get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY);
  r = NewRequest(a, stream, command,
                 stream ? RequestKind::StreamProperty : RequestKind::DeviceProperty);
  if (!r) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  r->Property.Property = prop;
  r->Property.PropertySetID = check.SetIndex;
  r->Property.PropertyInfo = data;
  r->Property.PropertyInputSize = propSize;
  r->Property.PropertyOutputSize = dataSize;
  r->Srb->CommandData.PropertyInfo = &r->Property;
  return SubmitForClient(r, irp);
}

NTSTATUS DataRequest(Adapter* a, StreamRec* stream, PIRP irp, PIO_STACK_LOCATION stack,
                     bool read) {
  auto* headers = static_cast<PKSSTREAM_HEADER>(irp->UserBuffer);
  const ULONG length = stack->Parameters.DeviceIoControl.OutputBufferLength;
  // The headers follow each other at the first one's size, which keeps each 8-byte aligned.
  if (!headers || length < sizeof(KSSTREAM_HEADER) || headers->Size < sizeof(KSSTREAM_HEADER) ||
      headers->Size % kStreamHeaderAlignment || length % headers->Size)
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  const ULONG count = length / headers->Size;
  ULONG total = 0;
  for (ULONG i = 0; i < count; ++i) {
    auto* h = reinterpret_cast<PKSSTREAM_HEADER>(reinterpret_cast<char*>(headers) + i * headers->Size);
    // A write never claims more data than its buffer holds.
    if (!read && h->DataUsed > h->FrameExtent) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
    total += read ? h->FrameExtent : h->DataUsed;
  }
  Request* r = NewRequest(a, stream, read ? SRB_READ_DATA : SRB_WRITE_DATA, RequestKind::Data);
  if (!r) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  r->Srb->CommandData.DataBufferArray = headers;
  r->Srb->NumberOfBuffers = count;
  r->Srb->NumberOfBytesToTransfer = total;
  r->CompletesInPlace = IsPortClientIrp(irp);
  return SubmitForClient(r, irp);
}

NTSTATUS PortSrb(Adapter* a, StreamRec* stream, PIRP irp, PIO_STACK_LOCATION stack) {
  auto* req = static_cast<PortSrbRequest*>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
  if (!req || stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(PortSrbRequest))
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  const bool streamCommand = req->Command < SRB_GET_STREAM_INFO;
  if (IsLifecycleCommand(req->Command) || IsDataCommand(req->Command) ||
      streamCommand != (stream != nullptr))
    return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  Request* r = NewRequest(a, stream, req->Command, RequestKind::PortSrb);
  if (!r) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  r->Srb->CommandData = req->CommandData;
  return SubmitForClient(r, irp);
}

}  // namespace

namespace {
// Stream objects of the streams alive, for the minidriver's notifications; under PortLock.
std::unordered_map<const HW_STREAM_OBJECT*, StreamRec*>& LiveStreams() {
  static auto* streams = new std::unordered_map<const HW_STREAM_OBJECT*, StreamRec*>;
  return *streams;
}
}  // namespace

StreamRec* NewStream(Adapter* a, ULONG number, const KSDATAFORMAT* format) {
  const SIZE_T extOffset = (sizeof(HW_STREAM_OBJECT) + 15) / 16 * 16;
  const SIZE_T bytes = extOffset + a->Hw.PerStreamExtensionSize;
  auto* object = static_cast<HW_STREAM_OBJECT*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag));
  auto* copy = static_cast<KSDATAFORMAT*>(ExAllocatePoolWithTag(NonPagedPool, format->FormatSize, kPoolTag));
  if (!object || !copy) {
    if (object) ExFreePoolWithTag(object, kPoolTag);
    if (copy) ExFreePoolWithTag(copy, kPoolTag);
    return nullptr;
  }
  std::memset(object, 0, bytes);
  std::memcpy(copy, format, format->FormatSize);
  object->SizeOfThisPacket = sizeof(HW_STREAM_OBJECT);
  object->StreamNumber = number;
  object->HwDeviceExtension = a->MiniExtension;
  object->HwStreamExtension =
      a->Hw.PerStreamExtensionSize ? reinterpret_cast<char*>(object) + extOffset : nullptr;
  auto* s = new StreamRec;
  s->Owner = a;
  s->Object = object;
  s->Format = copy;
  s->Number = number;
  {
    std::lock_guard<std::mutex> g(PortLock());
    LiveStreams()[object] = s;
  }
  return s;
}

StreamRec* StreamOfObjectLocked(const HW_STREAM_OBJECT* object) {
  auto it = LiveStreams().find(object);
  return it == LiveStreams().end() ? nullptr : it->second;
}

std::condition_variable& StreamEventsCv() {
  static auto* cv = new std::condition_variable;
  return *cv;
}

void ReleaseInstanceLocked(StreamRec* s) {
  if (!s->Counted) return;
  s->Counted = false;
  Adapter* a = s->Owner;
  if (s->Number < a->Streams.size() && a->Streams[s->Number]->Instances)
    --a->Streams[s->Number]->Instances;
}

void RefStream(StreamRec* s) { s->Refs.fetch_add(1); }

void UnrefStream(StreamRec* s) {
  if (s->Refs.fetch_sub(1) != 1) return;
  {
    std::lock_guard<std::mutex> g(PortLock());
    LiveStreams().erase(s->Object);
  }
  ExFreePoolWithTag(s->Object, kPoolTag);
  ExFreePoolWithTag(s->Format, kPoolTag);
  delete s;
}

NTSTATUS DispatchCreate(PDEVICE_OBJECT fdo, PIRP irp) {
  Adapter* a = AdapterOf(fdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* file = static_cast<PortFile*>(stack->FileObject);
  if (!a || !file) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  AdapterState state = StateOf(a);
  if (state != AdapterState::Started) return CompleteIrp(irp, NotStartedStatus(state));
  auto* connect = static_cast<KSPIN_CONNECT*>(stack->Parameters.Others.Argument1);
  if (!connect) {  // the filter itself
    file->Opened = true;
    return CompleteIrp(irp, STATUS_SUCCESS);
  }
  const auto length = reinterpret_cast<ULONG_PTR>(stack->Parameters.Others.Argument2);
  auto* format = reinterpret_cast<KSDATAFORMAT*>(connect + 1);
  if (length < sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) ||
      format->FormatSize < sizeof(KSDATAFORMAT) ||
      format->FormatSize > length - sizeof(KSPIN_CONNECT))
    return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  // A pin the minidriver did not report, or one whose instances are all taken, never reaches
  // it. The format goes into the port's own memory for the SRB.
  const ULONG pinId = connect->PinId;
  NTSTATUS refusal = STATUS_SUCCESS;
  {
    std::lock_guard<std::mutex> g(PortLock());
    if (pinId >= a->Streams.size()) {
      refusal = STATUS_INVALID_PARAMETER;
    } else {
      PinRecord& pin = *a->Streams[pinId];
      if (pin.Instances >= pin.Info.NumberOfPossibleInstances)
        refusal = STATUS_INSTANCE_NOT_AVAILABLE;
      else
        ++pin.Instances;
    }
  }
  if (!NT_SUCCESS(refusal)) return CompleteIrp(irp, refusal);
  StreamRec* stream = NewStream(a, pinId, format);
  Request* r = stream ? NewRequest(a, stream, SRB_OPEN_STREAM, RequestKind::Open) : nullptr;
  {
    std::lock_guard<std::mutex> g(PortLock());
    if (r) {
      stream->Counted = true;
    } else {
      --a->Streams[pinId]->Instances;
    }
  }
  if (!r) {
    if (stream) UnrefStream(stream);
    return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  }
  r->Srb->CommandData.OpenFormat = stream->Format;
  return SubmitForClient(r, irp);
}

NTSTATUS DispatchClose(PDEVICE_OBJECT fdo, PIRP irp) {
  Adapter* a = AdapterOf(fdo);
  auto* file = static_cast<PortFile*>(IoGetCurrentIrpStackLocation(irp)->FileObject);
  if (!a || !file) return CompleteIrp(irp, STATUS_INVALID_PARAMETER);
  StreamRec* stream = file->Stream;
  file->Opened = false;
  if (!stream) return CompleteIrp(irp, STATUS_SUCCESS);
  // The request holds the stream while the minidriver closes it.
  Request* r = NewRequest(a, stream, SRB_CLOSE_STREAM, RequestKind::Close);
  if (!r) return CompleteIrp(irp, STATUS_INSUFFICIENT_RESOURCES);
  file->Stream = nullptr;
  bool wasOpen;
  {
    std::lock_guard<std::mutex> g(PortLock());
    wasOpen = stream->Open;
    if (wasOpen) {
      stream->Open = false;
      auto& v = a->OpenStreams;
      v.erase(std::remove(v.begin(), v.end(), stream), v.end());
    }
  }
  if (wasOpen) UnrefStream(stream);  // the open reference
  UnrefStream(stream);               // the file's
  if (!wasOpen) {                    // the adapter closed it at removal
    UnrefRequest(r);
    return CompleteIrp(irp, STATUS_SUCCESS);
  }
  return SubmitForClient(r, irp);
}

NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT fdo, PIRP irp) {
  Adapter* a = AdapterOf(fdo);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  auto* file = static_cast<PortFile*>(stack->FileObject);
  if (!a || !file || !file->Opened) return CompleteIrp(irp, STATUS_INVALID_HANDLE);
  AdapterState state = StateOf(a);
  if (state != AdapterState::Started) return CompleteIrp(irp, NotStartedStatus(state));
  switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY:
      return PropertyRequest(a, file, irp, stack);
    case IOCTL_KS_READ_STREAM:
    case IOCTL_KS_WRITE_STREAM:
      if (!file->Stream) return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
      return DataRequest(a, file->Stream, irp, stack,
                         stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_READ_STREAM);
    case IOCTL_STREAMCLASS_SRB:
      return PortSrb(a, file->Stream, irp, stack);
    default:
      return CompleteIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
  }
}

}  // namespace plat::ks::port
