// The adapter's lifecycle as the PnP manager drives it: start (the lower driver first, then
// SRB_INITIALIZE_DEVICE, SRB_GET_STREAM_INFO, SRB_INITIALIZATION_COMPLETE), surprise removal,
// removal, and device power changes.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/ks/internal.h"

namespace plat::ks::port {
namespace {

// Moves an adapter through its states as PnP and power IRPs arrive, turning them into requests to
// the minidriver. DispatchPnp hands start, surprise removal and removal to their own handlers and
// passes everything else down; DispatchPower does the same for device power. State, Initialized
// and the copied stream information are shared under PortLock, which is released before a request
// goes to the minidriver. Initialized decides which requests may still be sent: it is set once
// SRB_INITIALIZE_DEVICE succeeds and cleared by Uninitialize.
NTSTATUS SignalOnCompletion(PDEVICE_OBJECT, PIRP, PVOID context) {
  static_cast<Signal*>(context)->Set();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and waits until the lower driver has completed it; the IRP is ours again.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp) {
  Signal done;
  IoCopyCurrentIrpStackLocationToNext(irp);
  // The three TRUEs run the routine on success, error and cancel alike; a missed case would leave
  // the wait below hanging. Waiting every time also keeps the stack-allocated Signal alive until
  // the routine has used it.
  IoSetCompletionRoutine(irp, SignalOnCompletion, &done, TRUE, TRUE, TRUE);
  IoCallDriver(lower, irp);
  done.Wait();
  return irp->IoStatus.Status;
}

// Gives the IRP away: the lower driver may complete it before this returns, so callers set
// IoStatus first and don't touch the IRP afterwards.
NTSTATUS PassDown(Adapter* a, PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(a->Lower, irp);
}

bool IsInitialized(Adapter* a) {
  std::lock_guard<std::mutex> g(PortLock());
  return a->Initialized;
}

void Uninitialize(Adapter* a) {
  {
    std::lock_guard<std::mutex> g(PortLock());
    if (!a->Initialized) return;
    // Tested and cleared under one lock, so a second call sends nothing. InitializeAdapter may
    // already have come here after a failed start when Remove calls it.
    a->Initialized = false;
  }
  SendDeviceRequest(a, SRB_UNINITIALIZE_DEVICE, {});
}

// SRB_GET_STREAM_INFO into a zero-filled buffer of the size the minidriver asked for; keeps
// copies of what it reports.
NTSTATUS ReadStreamInfo(Adapter* a, ULONG descriptorSize) {
  const SIZE_T infoOffset = offsetof(HW_STREAM_DESCRIPTOR, StreamInfo);
  // Leaves room for the header even when the minidriver asked for less, since the header is read
  // back below.
  const SIZE_T bytes = std::max<SIZE_T>(descriptorSize, infoOffset);
  auto* buffer = static_cast<char*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kPoolTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memset(buffer, 0, bytes);
  Request* r = NewRequest(a, nullptr, SRB_GET_STREAM_INFO, RequestKind::Internal);
  if (!r) {
    ExFreePoolWithTag(buffer, kPoolTag);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  r->Srb->CommandData.StreamBuffer = reinterpret_cast<PHW_STREAM_DESCRIPTOR>(buffer);
  r->Srb->NumberOfBytesToTransfer = descriptorSize;
  NTSTATUS status = SendAndWait(r).Status;
  if (NT_SUCCESS(status)) {
    HW_STREAM_HEADER h;
    std::memcpy(&h, buffer, sizeof h);
    const ULONG each = h.SizeOfHwStreamInformation;
    // Dividing avoids the overflow that count times size could cause, and the size test before it
    // rules out a zero divisor. With 2500 bytes after the header and 1000-byte records, 2500 /
    // 1000 = 2, so a count of 3 is refused. A count of 0 passes whatever the record size.
    if (h.NumberOfStreams &&
        (each < sizeof(HW_STREAM_INFORMATION) || (bytes - infoOffset) / each < h.NumberOfStreams)) {
      DbgPrint("stream class: %u streams of %u bytes do not fit the %u-byte descriptor\n",
               h.NumberOfStreams, each, descriptorSize);
      status = STATUS_INVALID_PARAMETER;
    } else {
      std::vector<std::unique_ptr<PinRecord>> streams;
      for (ULONG i = 0; i < h.NumberOfStreams; ++i) {
        HW_STREAM_INFORMATION info;
        // Steps by the minidriver's record size, which may exceed the structure known here; with
        // 1000-byte records the third starts 2000 bytes past infoOffset. Extra bytes at a record's
        // end are ignored.
        std::memcpy(&info, buffer + infoOffset + SIZE_T{i} * each, sizeof info);
        streams.push_back(CopyPin(info));
      }
      std::vector<KSPROPERTY_SET> sets;
      if (h.DevicePropertiesArray)
        sets.assign(h.DevicePropertiesArray, h.DevicePropertiesArray + h.NumDevPropArrayEntries);
      KSTOPOLOGY topology{};
      std::vector<GUID> categories;
      if (h.Topology) {
        topology = *h.Topology;
        if (topology.Categories)
          categories.assign(topology.Categories, topology.Categories + topology.CategoriesCount);
      }
      // The copies are built before the lock is taken and installed under one hold, so a reader
      // holding PortLock never sees a half-replaced set.
      std::lock_guard<std::mutex> g(PortLock());
      a->Header = h;
      a->Streams = std::move(streams);
      a->DeviceProperties = std::move(sets);
      a->Categories = std::move(categories);
      a->Topology = topology;
      // The copied structures still carry the minidriver's pointers; these are redirected to the
      // adapter's own vectors, with null for an empty one.
      a->Topology.Categories = a->Categories.empty() ? nullptr : a->Categories.data();
      a->Topology.CategoriesCount = static_cast<ULONG>(a->Categories.size());
      a->Header.DevicePropertiesArray = a->DeviceProperties.empty() ? nullptr : a->DeviceProperties.data();
      a->Header.Topology = h.Topology ? &a->Topology : nullptr;
    }
  }
  ExFreePoolWithTag(buffer, kPoolTag);
  return status;
}

NTSTATUS InitializeAdapter(Adapter* a, PIRP startIrp) {
  PORT_CONFIGURATION_INFORMATION config{};
  config.SizeOfThisPacket = sizeof config;
  config.HwDeviceExtension = a->MiniExtension;
  config.ClassDeviceObject = a->Fdo;
  // This field takes the device directly below in the stack, to which IRPs are sent; the bus's own
  // device object goes in the next one.
  config.PhysicalDeviceObject = a->Lower;
  config.RealPhysicalDeviceObject = a->Pdo;
  config.Irp = startIrp;
  SrbCommandData data{};
  data.ConfigInfo = &config;
  NTSTATUS status = SendDeviceRequest(a, SRB_INITIALIZE_DEVICE, data).Status;
  // A failed initialisation is not followed by SRB_UNINITIALIZE_DEVICE.
  if (!NT_SUCCESS(status)) return status;
  {
    // Set before the stream information is read, so that a failure from here on makes Uninitialize
    // send its request.
    std::lock_guard<std::mutex> g(PortLock());
    a->Initialized = true;
  }
  // The minidriver fills in StreamDescriptorSize while handling SRB_INITIALIZE_DEVICE, so it is
  // read only after that succeeds.
  status = ReadStreamInfo(a, config.StreamDescriptorSize);
  if (NT_SUCCESS(status)) status = SendDeviceRequest(a, SRB_INITIALIZATION_COMPLETE, {}).Status;
  if (!NT_SUCCESS(status)) {
    // Past a successful initialisation the minidriver holds resources: let it free them.
    RemoveInterfaces(a);
    Uninitialize(a);
  }
  return status;
}

NTSTATUS Start(Adapter* a, PIRP irp) {
  NTSTATUS status = ForwardAndWait(a->Lower, irp);
  if (!NT_SUCCESS(status)) return CompleteIrp(irp, status);
  {
    std::lock_guard<std::mutex> g(PortLock());
    // An adapter in any other state is not initialised again; the lower driver has already
    // started, so the IRP just succeeds.
    if (a->State != AdapterState::Added) return CompleteIrp(irp, STATUS_SUCCESS);
    a->State = AdapterState::Starting;
  }
  ResolveNames(a);
  status = InitializeAdapter(a, irp);
  if (NT_SUCCESS(status)) PublishStreamingFilter(a);
  {
    std::lock_guard<std::mutex> g(PortLock());
    // A removal may have changed State while the minidriver was initialising, and that newer state
    // must stand. A failed start goes back to Added, from which another start can try again.
    if (a->State == AdapterState::Starting)
      a->State = NT_SUCCESS(status) ? AdapterState::Started : AdapterState::Added;
    AdaptersCv().notify_all();
  }
  return CompleteIrp(irp, status);
}

NTSTATUS SurpriseRemoval(Adapter* a, PIRP irp) {
  {
    std::lock_guard<std::mutex> g(PortLock());
    // Relies on the order of the enum: a state at or beyond SurpriseRemoved is never moved back.
    if (a->State < AdapterState::SurpriseRemoved) a->State = AdapterState::SurpriseRemoved;
    AdaptersCv().notify_all();
  }
  RemoveInterfaces(a);
  // Initialized stays set, so the later Remove still closes streams and uninitialises the
  // minidriver.
  if (IsInitialized(a)) SendDeviceRequest(a, SRB_SURPRISE_REMOVAL, {});
  irp->IoStatus.Status = STATUS_SUCCESS;
  return PassDown(a, irp);
}

NTSTATUS Remove(Adapter* a, PIRP irp) {
  // Holds the adapter until this function returns, so that erasing its list entry below can't
  // destroy it under PortLock or before IoDeleteDevice.
  std::shared_ptr<Adapter> keep;
  {
    std::lock_guard<std::mutex> g(PortLock());
    a->State = AdapterState::Removing;
    for (auto& p : AdapterList())
      if (p.get() == a) keep = p;
    AdaptersCv().notify_all();
  }
  RemoveInterfaces(a);
  // The minidriver gives back the data requests it holds; everything else must end by itself.
  for (Request* r : OutstandingData(a)) {
    CancelRequest(r);
    UnrefRequest(r);
  }
  // Requests must have ended before streams are closed and the device goes. If they don't within
  // the limit, the oldest is named on stderr first, because KeBugCheckEx does not return.
  if (!WaitDrained(a, kDrainLimit)) {
    PHW_STREAM_REQUEST_BLOCK srb = nullptr;
    const char* name = OldestOutstandingName(a, &srb);
    std::fprintf(stderr, "\n*** stream class: adapter %u removed while the minidriver holds %s %p\n",
                 a->Id, name, static_cast<void*>(srb));
    std::fflush(stderr);
    KeBugCheckEx(DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS,
                 reinterpret_cast<ULONG_PTR>(srb), 0, 0, 0);
  }
  // Streams that clients left open are closed before the adapter goes.
  std::vector<StreamRec*> open;
  {
    std::lock_guard<std::mutex> g(PortLock());
    // Taking the whole list under the lock lets the loop below send requests without holding it.
    open.swap(a->OpenStreams);
    for (StreamRec* s : open) s->Open = false;
  }
  for (StreamRec* s : open) {
    // With no initialised minidriver there is nobody to tell, but the instance and the reference
    // are still given up. The reference goes last because the steps before it use the stream.
    if (IsInitialized(a)) SendDeviceRequest(a, SRB_CLOSE_STREAM, {}, s);
    {
      std::lock_guard<std::mutex> g(PortLock());
      ReleaseInstanceLocked(s);
    }
    UnrefStream(s);
  }
  // Comes after the streams are closed and before the IRP goes down, while the lower driver has
  // not yet handled the removal.
  Uninitialize(a);
  irp->IoStatus.Status = STATUS_SUCCESS;
  NTSTATUS status = PassDown(a, irp);
  StopWorkers(a);
  // Detaching waits until PassDown has used a->Lower.
  IoDetachDevice(a->Lower);
  PDEVICE_OBJECT fdo = a->Fdo;
  {
    std::lock_guard<std::mutex> g(PortLock());
    a->State = AdapterState::Removed;
    auto& list = AdapterList();
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto& p) { return p.get() == a; }),
               list.end());
    AdaptersCv().notify_all();
  }
  IoDeleteDevice(fdo);
  return status;
}

}  // namespace

NTSTATUS DispatchPnp(PDEVICE_OBJECT fdo, PIRP irp) {
  Adapter* a = AdapterOf(fdo);
  if (!a) return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE:
      return Start(a, irp);
    case IRP_MN_SURPRISE_REMOVAL:
      return SurpriseRemoval(a, irp);
    case IRP_MN_REMOVE_DEVICE:
      return Remove(a, irp);
    // The minidriver hears nothing of these, and State is unchanged: a start that follows a stop
    // finds Started and takes the early exit in Start.
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
      irp->IoStatus.Status = STATUS_SUCCESS;
      return PassDown(a, irp);
    default:
      // An IRP not handled here keeps the status it came with, as PnP requires.
      return PassDown(a, irp);
  }
}

// Device power: the minidriver hears of a power-down before the bus does, and of a power-up
// after it.
NTSTATUS DispatchPower(PDEVICE_OBJECT fdo, PIRP irp) {
  Adapter* a = AdapterOf(fdo);
  if (!a) return CompleteIrp(irp, STATUS_NO_SUCH_DEVICE);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Queries, system power states and adapters whose minidriver isn't initialised need no request,
  // so the IRP goes straight down.
  if (stack->MinorFunction != IRP_MN_SET_POWER || stack->Parameters.Power.Type != DevicePowerState ||
      !IsInitialized(a))
    return PassDown(a, irp);
  SrbCommandData data{};
  data.DeviceState = stack->Parameters.Power.State.DeviceState;
  if (data.DeviceState == PowerDeviceD0) {
    // The minidriver can reach its hardware only once the bus has powered it, hence the wait. The
    // IRP is then ours, so it is completed here rather than passed down.
    NTSTATUS status = ForwardAndWait(a->Lower, irp);
    if (NT_SUCCESS(status)) status = SendDeviceRequest(a, SRB_CHANGE_POWER_STATE, data).Status;
    return CompleteIrp(irp, status);
  }
  NTSTATUS status = SendDeviceRequest(a, SRB_CHANGE_POWER_STATE, data).Status;
  // If the minidriver fails the power-down, the IRP ends here with its status and the lower driver
  // never sees it.
  if (!NT_SUCCESS(status)) return CompleteIrp(irp, status);
  return PassDown(a, irp);
}

}  // namespace plat::ks::port
