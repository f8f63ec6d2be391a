/*
 * Carries the device from initialisation to shutdown through handlers that the adapter dispatcher
 * calls one at a time. InitializeDevice sets the adapter context to known values, reads the
 * registry and lets StartDevice configure USB; InitializationComplete then either sends boot
 * firmware to a bridge without pipes or registers the crossbar and creates the worker threads.
 * Streams are reported from StreamTemplates, and OpenStream and CloseStream pick their per-stream
 * routine by stream number. UninitializeDevice stops and joins the threads before it frees what
 * they use. HasPipes divides the two lives of the device in almost every step.
 */
#include "driver/device.h"

#include "driver/audio.h"
#include "driver/boot_images.h"
#include "driver/bringup.h"
#include "driver/capture_stream.h"
#include "driver/stream_formats.h"
#include "driver/capture_thread.h"
#include "driver/boot_loader.h"
#include "driver/command_channel.h"
#include "driver/dv_camcorder.h"
#include "driver/encoder_params.h"
#include "driver/playback_thread.h"
#include "driver/private_props.h"
#include "driver/property_table.h"
#include "driver/registry_config.h"
#include "driver/render_stream.h"
#include "driver/transcode_thread.h"
#include "driver/usb_transport.h"
#include "driver/video_sources.h"

// Entry i describes the same pin as entry i of kCrossbarPinIsOutput. InitializationComplete
// registers both tables together, so a pin added, removed or moved here must change there too.
const KSPIN_MEDIUM kCrossbarMediums[kCrossbarPins] = {
    {MakeGuid("56BB5DE0-2AB6-11D2-8B64-0060978087BC"), 0, 0},  // composite video in
    {MakeGuid("56BB5DE1-2AB6-11D2-8B64-0060978087BC"), 0, 0},  // S-Video in
    {MakeGuid("A634F1D0-200D-11D6-8667-00B0D0859F82"), 0, 0},  // 1394 video in
    {MakeGuid("0EA880C0-69CA-11D2-81FA-00104B9AEC3D"), 0, 0},  // line audio in
    {MakeGuid("A634F1D1-200D-11D6-8667-00B0D0859F82"), 0, 0},  // 1394 audio in
    {MakeGuid("56BB5DE2-2AB6-11D2-8B64-0060978087BC"), 0, 0},  // video decoder out
    {GUID_NULL, 0, 0},                                         // audio decoder out
};
// The five inputs come first, then the two decoder outputs, in the order of kCrossbarMediums.
const BOOL kCrossbarPinIsOutput[kCrossbarPins] = {FALSE, FALSE, FALSE, FALSE, FALSE, TRUE, TRUE};

namespace {

constexpr ULONG kStreamInstances = 1;

const GUID kTopologyCategories[] = {KSCATEGORY_VIDEO, KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE,
                                    KSCATEGORY_CROSSBAR, KSCATEGORY_DATADECOMPRESSOR};
// The leading 5 is the number of entries in kTopologyCategories and has to follow that array. The
// topology lists categories only, with no nodes and no connections.
KSTOPOLOGY kTopology = {5, kTopologyCategories, 0, nullptr, 0, nullptr, nullptr, 0};

// Must run before StartDevice, which picks the swap routine from the SwapCtrlData read here. Pipe
// values are narrowed to a signed char, so just the low byte of a registry value survives: 0x104
// would be stored as 4.
void ReadBoardConfiguration(AdapterContext* ctx, HANDLE key) {
  // Only initial values: MapPipes puts the interface's own pipe indices into every slot that
  // the interface has a pipe for.
  ctx->PipeSlot[PipeCommandOut] = static_cast<signed char>(ReadRegistryDword(u"USB", u"CommandOutPipe", 2, key));
  ctx->PipeSlot[PipeDataOut] = static_cast<signed char>(ReadRegistryDword(u"USB", u"DataOutPipe", 4, key));
  ctx->PipeSlot[PipeDataIn] = static_cast<signed char>(ReadRegistryDword(u"USB", u"MessageInPipe", 6, key));
  ctx->PipeSlot[PipeMessageIn] = static_cast<signed char>(ReadRegistryDword(u"USB", u"DataInPipe", 8, key));
  ctx->SwapData = ReadRegistryDword(nullptr, u"SwapData", 0, key);
  ctx->SwapCtrlData = ReadRegistryDword(nullptr, u"SwapCtrlData", 0, key);
}

// No uninitialisation follows a failed initialisation: give back what it took.
void UnwindInitialize(AdapterContext* ctx) {
  // The buffer is requested after the USB set-up, so it may not exist yet when that set-up fails.
  // Clearing the pointer keeps a later release, which tests the same pointer, from freeing the
  // memory twice.
  if (ctx->CaptureBuffer != nullptr) {
    ExFreePoolWithTag(ctx->CaptureBuffer, kDriverPoolTag);
    ctx->CaptureBuffer = nullptr;
    ctx->CaptureBufferSize = 0;
  }
  FreeUsbDescriptors(ctx);
  FreeUrbPool(ctx);
}

// Takes resources in a fixed order: USB configuration, pipes, capture buffer, board control. Each
// failure after the USB step has begun goes through UnwindInitialize, so a new allocation added
// here needs its release there as well.
NTSTATUS StartDevice(AdapterContext* ctx) {
  // A SwapCtrlData value without a matching routine ends the initialisation. The direct return is
  // enough because nothing has been allocated at this point.
  if (!SwapRoutineFor(ctx->SwapCtrlData, &ctx->SwapRoutine)) return STATUS_UNSUCCESSFUL;
  // Both mutexes are set up before the early return for a bare bridge, so they exist in that case
  // too, unlike the events, the semaphore and the spin lock below.
  KeInitializeMutex(&ctx->TransferMutex, 0);
  KeInitializeMutex(&ctx->CommandMutex, 0);

  NTSTATUS status = ConfigureUsbDevice(ctx);
  if (NT_SUCCESS(status)) status = MapPipes(ctx);
  if (!NT_SUCCESS(status)) {
    UnwindInitialize(ctx);
    return status;
  }
  // Success without capture buffer, board control or events, and with ThreadsRun not set here.
  // UninitializeDevice therefore has to skip all of these when there are no pipes.
  if (!HasPipes(ctx)) return STATUS_SUCCESS;  // bare bridge: only the boot download follows

  // Nonpaged pool stays resident, so the buffer can also be touched at raised IRQL, where a page
  // fault would bring the system down.
  ctx->CaptureBuffer =
      static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPool, kCaptureBufferSize, kDriverPoolTag));
  if (ctx->CaptureBuffer == nullptr) {
    UnwindInitialize(ctx);
    return STATUS_NO_MEMORY;
  }
  ctx->CaptureBufferSize = kCaptureBufferSize;

  // Counters and flags get their starting values while no worker thread exists;
  // InitializationComplete creates the threads later, so none of them can see a half-set state.
  ctx->CaptureOpenCount = 0;
  ctx->RenderOpenCount = 0;
  ctx->AnalogInOpen = 0;
  ctx->PendingEncoderConfig.Valid = 0;
  WriteFlag(&ctx->CaptureRunning, 0);
  ctx->BoxStopStatus = STATUS_SUCCESS;
  WriteFlag(&ctx->PlaybackOpen, 0);
  WriteFlag(&ctx->Transcoding, 0);
  WriteFlag(&ctx->TranscodeRequest, 0);
  WriteFlag(&ctx->TranscodeActive, 0);
  WriteFlag(&ctx->TranscodeRenderRequest, 0);
  WriteFlag(&ctx->TranscodeEndOfStream, 0);
  WriteFlag(&ctx->TransitionPending, 0);
  WriteFlag(&ctx->PlayState, 3);
  ctx->FlushSavedState = 3;
  __atomic_store_n(&ctx->DeviceClock, 0, __ATOMIC_SEQ_CST);
  ctx->DeviceValue = 0;
  ctx->QueuedCaptureSpace = 0;
  ctx->QueuedDvBytes = 0;
  // While this is 0, OpenStream and both device property requests answer STATUS_DEVICE_NOT_READY.
  WriteFlag(&ctx->DeviceReady, 0);
  WriteFlag(&ctx->DeviceRemoved, 0);
  WriteFlag(&ctx->PoweredDown, 0);
  // With this at 1, StartEncoder sets the last configuration word to 1 whenever it starts a
  // transcode.
  ctx->ConvertNoPreview = 1;

  // Notification events stay set until they are reset. StopEvent depends on this: one KeSetEvent
  // at shutdown releases every thread that waits on it, and also those that begin to wait later.
  KeInitializeEvent(&ctx->TransitionDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ctx->DrainDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ctx->StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ctx->TranscodeDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&ctx->TranscodeRenderDoneEvent, NotificationEvent, FALSE);
  // Synchronization events release one waiter and reset themselves. A set that comes before the
  // wait is kept, so a thread that is just about to go idle does not miss its wake-up.
  KeInitializeEvent(&ctx->PlaybackWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&ctx->TranscodeWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&ctx->CaptureWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&ctx->AvcPendingEvent, SynchronizationEvent, FALSE);
  // Count 1 with limit 1 lets one holder through and makes the next wait for the release. A
  // release without a matching wait would exceed the limit, and KeReleaseSemaphore raises an
  // exception for that.
  KeInitializeSemaphore(&ctx->TransitionSemaphore, 1, 1);
  KeInitializeSpinLock(&ctx->AvcLock);

  // The registry's settings, then the limits of MPEG-2 on this bus; a missing key leaves the
  // limits' own values.
  LoadEncoderDefaults(ctx);
  ValidateEncoderParams(ctx, 2);

  // Without a device descriptor the board control is created for product 0. A null result is
  // treated as lack of memory and also gives back the capture buffer.
  ctx->Board = BoardControlAllocate(
      ctx->DeviceDescriptor != nullptr ? ctx->DeviceDescriptor->idProduct : 0, ctx);
  if (ctx->Board == nullptr) {
    UnwindInitialize(ctx);
    return STATUS_NO_MEMORY;
  }

  // Written last, when everything the threads need is in place, and already 1 when they are
  // created. UninitializeDevice joins threads just when it finds 1 here, and the failure returns
  // above never reach this line.
  WriteFlag(&ctx->ThreadsRun, 1);
  return STATUS_SUCCESS;
}

}  // namespace

// Puts queues, pipe slots, URB pointers and thread slots into a known empty state first, then
// overlays the registry's values, then runs StartDevice, whose result becomes the request's
// status. The order matters: clearing the slots after ReadBoardConfiguration would lose what it
// read.
void InitializeDevice(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  PPORT_CONFIGURATION_INFORMATION config = srb->CommandData.ConfigInfo;

  // IoIsWdmVersionAvailable says yes to each version up to the system's own. A system at 1.10
  // gives Wdm110 = 1 and Wdm110Only = 1; one at 1.30 also answers yes to 1.20, so Wdm110Only is 0.
  ctx->Wdm110 = IoIsWdmVersionAvailable(1, 0x10) ? 1 : 0;
  ctx->Wdm110Only = ctx->Wdm110 != 0 && !IoIsWdmVersionAvailable(1, 0x20) ? 1 : 0;

  ctx->LowerDeviceObject = config->PhysicalDeviceObject;
  // The registry key and the crossbar registration need the real physical device object; the other
  // one is the fallback when the port supplies none.
  ctx->Pdo = config->RealPhysicalDeviceObject != nullptr ? config->RealPhysicalDeviceObject
                                                          : config->PhysicalDeviceObject;
  // Room for the header and one information block per stream, which is exactly what GetStreamInfo
  // writes. A smaller value would let that handler write past the port's buffer.
  config->StreamDescriptorSize =
      sizeof(HW_STREAM_HEADER) + kStreamCount * sizeof(HW_STREAM_INFORMATION);

  for (ULONG i = 0; i < kStreamCount; ++i) {
    SrbQueueInit(&ctx->DataQueue[i]);
    SrbQueueInit(&ctx->ControlQueue[i]);
  }
  for (ULONG i = 0; i < kPipeSlots; ++i) {
    ctx->PipeSlot[i] = 0;
    ctx->PipeUrb[i] = nullptr;
    ctx->PipeUrbLength[i] = 0;
  }
  ctx->UrbPool = nullptr;
  // An empty slot makes JoinDriverThread return at once, so shutdown can join all five slots even
  // if InitializationComplete stopped partway through creating the threads.
  RtlZeroMemory(ctx->Threads, sizeof(ctx->Threads));
  ctx->SwapData = 0;
  ctx->SwapCtrlData = 0;

  HANDLE key = nullptr;
  if (NT_SUCCESS(IoOpenDeviceRegistryKey(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key))) {
    ReadBoardConfiguration(ctx, key);
  } else {
    // A missing registry key is no failure: the zeros set above stand, and the device starts with
    // them.
    key = nullptr;
  }
  srb->Status = StartDevice(ctx);
  if (key != nullptr) ZwClose(key);
}

// A device with pipes gets its crossbar and threads here; one without gets a firmware download and
// no threads.
void InitializationComplete(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  // The status stays at the success that ReceiveDevicePacket set beforehand. A failed download is
  // logged and does not fail this request.
  if (!HasPipes(ctx)) {
    const USHORT product = ctx->DeviceDescriptor != nullptr ? ctx->DeviceDescriptor->idProduct : 0;
    // The box leaves the bus and comes back with the firmware; a failed download leaves it
    // bare, with no streams, until it is plugged in again.
    NTSTATUS status = LoadBootFirmware(ctx, BootImageForProduct(product));
    if (!NT_SUCCESS(status)) {
      DbgPrint("fenmora: boot firmware download to product %04X failed, status %08X\n", product,
               static_cast<ULONG>(status));
    }
    return;
  }
  // The registration call takes pointers to non-const arrays, so it gets local copies of the
  // constant tables.
  KSPIN_MEDIUM mediums[kCrossbarPins];
  BOOL directions[kCrossbarPins];
  for (ULONG i = 0; i < kCrossbarPins; ++i) {
    mediums[i] = kCrossbarMediums[i];
    directions[i] = kCrossbarPinIsOutput[i];
  }
  srb->Status = StreamClassRegisterFilterWithNoKSPins(ctx->Pdo, &KSCATEGORY_CROSSBAR,
                                                      kCrossbarPins, directions, mediums, nullptr);
  if (!NT_SUCCESS(srb->Status)) return;
  // The first failure ends the sequence and becomes the request's status. Threads created before
  // it keep their slots, where UninitializeDevice finds and joins them.
  srb->Status = CreateDriverThread(BringUpThread, ctx, &ctx->Threads[ThreadBringUp]);
  if (!NT_SUCCESS(srb->Status)) return;
  srb->Status = CreateDriverThread(CaptureReadThread, ctx, &ctx->Threads[ThreadCaptureRead]);
  if (!NT_SUCCESS(srb->Status)) return;
  srb->Status = CreateDriverThread(PlaybackWriteThread, ctx, &ctx->Threads[ThreadPlaybackWrite]);
  if (!NT_SUCCESS(srb->Status)) return;
  srb->Status = CreateDriverThread(TranscodeThread, ctx, &ctx->Threads[ThreadTranscode]);
  if (!NT_SUCCESS(srb->Status)) return;
  srb->Status = CreateDriverThread(DvTransportNotifyThread, ctx, &ctx->Threads[ThreadDvNotify]);
}

// A bare bridge normally leaves the port's buffer untouched. On a system that stops at WDM 1.10 it
// still reports the streams, and OpenStream refuses them as not ready.
void GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (!HasPipes(ctx) && ctx->Wdm110Only == 0) return;  // bare bridge: no streams
  HW_STREAM_HEADER* header = &srb->CommandData.StreamBuffer->StreamHeader;
  header->NumberOfStreams = kStreamCount;
  header->SizeOfHwStreamInformation = sizeof(HW_STREAM_INFORMATION);
  header->NumDevEventArrayEntries = 0;
  header->DeviceEventsArray = nullptr;
  header->Topology = &kTopology;
  header->NumDevPropArrayEntries = kDevicePropertySetCount;
  header->DevicePropertiesArray = DevicePropertySets;
  HW_STREAM_INFORMATION* info = &srb->CommandData.StreamBuffer->StreamInfo;
  // The position in this array is the stream number that later requests carry, so its order has to
  // agree with StreamTemplates and with the open and close tables.
  for (ULONG i = 0; i < kStreamCount; ++i) info[i] = StreamTemplates[i].hwStreamInfo;
}

// Checks the request, runs the stream's own open routine, and then fills in the port's stream
// object and counts the instance. A refusal or a failed open routine returns before the count is
// raised, so no close is needed for it.
void OpenStream(PHW_STREAM_REQUEST_BLOCK srb) {
  // Per-stream open routines by stream number.
  static constexpr NTSTATUS (*kOpen[kStreamCount])(PHW_STREAM_REQUEST_BLOCK) = {
      OpenMpegCapture, OpenAnalogIn, OpenMpegRender, OpenDvCapture, OpenDvRender};
  AdapterContext* ctx = AdapterOf(srb);
  PHW_STREAM_OBJECT object = srb->StreamObject;
  const ULONG n = object->StreamNumber;
  // The number indexes the templates, the open counts and the table of routines, so it is checked
  // before any of them is used.
  if (n >= kStreamCount) {
    srb->Status = STATUS_INVALID_PARAMETER;
    return;
  }
  // A bare bridge (reported with streams on WDM 1.10-only systems) has nothing to stream with.
  // Neither may a stream's open send mode and encoder commands while the bring-up still loads
  // the encoder firmware and programs the chips.
  if (!HasPipes(ctx) || ReadFlag(&ctx->DeviceReady) == 0) {
    srb->Status = STATUS_DEVICE_NOT_READY;
    return;
  }
  const StreamTemplate& t = StreamTemplates[n];
  // Instances are counted per stream number. With a limit of 1, the second open finds a count of 1
  // and is refused until CloseStream lowers it.
  if (ctx->StreamOpenCount[n] >= t.hwStreamInfo.NumberOfPossibleInstances) {
    srb->Status = STATUS_INSTANCE_NOT_AVAILABLE;
    return;
  }
  auto* stream = static_cast<StreamContext*>(object->HwStreamExtension);
  // Clearing also makes StreamObject null. CancelPacket reads that as a stream that is not open
  // yet and looks for the request in the adapter queue.
  RtlZeroMemory(stream, sizeof(StreamContext));
  if (kOpen[n] == nullptr) {
    srb->Status = STATUS_NOT_IMPLEMENTED;
    return;
  }
  srb->Status = kOpen[n](srb);
  if (!NT_SUCCESS(srb->Status)) return;

  // Single fields are copied, not the whole template, because the port's object already holds the
  // stream number and the extension pointer.
  const HW_STREAM_OBJECT& from = t.hwStreamObject;
  object->ReceiveDataPacket = from.ReceiveDataPacket;
  object->ReceiveControlPacket = from.ReceiveControlPacket;
  object->HwClockObject.HwClockFunction = from.HwClockObject.HwClockFunction;
  object->HwClockObject.ClockSupportFlags = from.HwClockObject.ClockSupportFlags;
  object->Dma = from.Dma;
  object->Pio = from.Pio;
  object->StreamHeaderMediaSpecific = from.StreamHeaderMediaSpecific;
  object->StreamHeaderWorkspace = from.StreamHeaderWorkspace;
  ++ctx->StreamOpenCount[n];
  stream->Adapter = ctx;
  // From here on, CancelPacket treats the stream as open and searches its data and control queues.
  stream->StreamObject = object;

  // An encoder configuration left for the capture open takes effect now, with its own status.
  // The port does not close a stream whose open failed, so a failed apply undoes the open.
  srb->Status = ApplyPendingEncoderConfig(ctx);
  // The failure code is kept aside because CloseStream works on the same request and its routines
  // may write the status. CloseStream also takes back the instance count, and the null
  // StreamObject marks the stream as not open again.
  if (!NT_SUCCESS(srb->Status)) {
    const NTSTATUS status = srb->Status;
    CloseStream(srb);
    stream->StreamObject = nullptr;
    srb->Status = status;
  }
}

// Cancels the queued data first, then runs the stream's own close routine, and lowers the count
// after that. OpenStream uses it as well, to undo an open.
void CloseStream(PHW_STREAM_REQUEST_BLOCK srb) {
  static constexpr void (*kClose[kStreamCount])(PHW_STREAM_REQUEST_BLOCK) = {
      CloseMpegCapture, CloseAnalogIn, CloseMpegRender, CloseDvCapture, CloseDvRender};
  AdapterContext* ctx = AdapterOf(srb);
  PHW_STREAM_OBJECT object = srb->StreamObject;
  const ULONG n = object->StreamNumber;
  if (n >= kStreamCount) return;
  SrbQueueCancelAll(&ctx->DataQueue[n]);
  if (kClose[n] != nullptr) kClose[n](srb);
  // The test keeps an unmatched close from wrapping the count below zero, which would block every
  // later open.
  if (ctx->StreamOpenCount[n] > 0) --ctx->StreamOpenCount[n];
  if (auto* stream = static_cast<StreamContext*>(object->HwStreamExtension)) {
    stream->State = KSSTATE_STOP;
    stream->MasterClock = nullptr;
  }
  // The encoder goes back to the source's mode once nothing streams any more.
  if (n == StreamMpegRender || n == StreamDvRender) RestartEncoderIfIdle(ctx);
}

// The status set first is the answer when there is no intersection data or the stream number is
// out of range. Otherwise the stream's entry in StreamIntersections gets the request with that
// stream's list of formats.
void GetDataIntersection(PHW_STREAM_REQUEST_BLOCK srb) {
  srb->Status = STATUS_NOT_IMPLEMENTED;
  PSTREAM_DATA_INTERSECT_INFO info = srb->CommandData.IntersectInfo;
  if (info == nullptr || info->StreamNumber >= kStreamCount) return;
  const HW_STREAM_INFORMATION& stream = StreamTemplates[info->StreamNumber].hwStreamInfo;
  StreamIntersections[info->StreamNumber](srb, stream.NumberOfFormatArrayEntries,
                                          stream.StreamFormatsArray);
}

// Two ranges with equal GUIDs but sizes 64 and 88 match when withSize is false and differ when it
// is true.
bool DataRangeMatches(const KSDATARANGE* a, const KSDATARANGE* b, bool withSize) {
  return a->MajorFormat == b->MajorFormat && a->SubFormat == b->SubFormat &&
         a->Specifier == b->Specifier && (!withSize || a->FormatSize == b->FormatSize);
}

// Undoes StartDevice in an order set by the threads: stop, join, then free. A bare bridge owns
// only what the last two calls release.
void UninitializeDevice(PHW_STREAM_REQUEST_BLOCK srb) {
  AdapterContext* ctx = AdapterOf(srb);
  if (HasPipes(ctx)) {
    if (ReadFlag(&ctx->ThreadsRun) == 1) {
      WriteFlag(&ctx->ThreadsRun, 0);
      // The flag is cleared before the event is set, so a thread that wakes from its idle wait
      // already finds 0.
      KeSetEvent(&ctx->StopEvent, IO_NO_INCREMENT, FALSE);
      // Every thread has ended before anything it uses is freed.
      static constexpr DriverThread kJoinOrder[] = {ThreadCaptureRead, ThreadPlaybackWrite,
                                                    ThreadBringUp, ThreadDvNotify,
                                                    ThreadTranscode};
      // The null timeout waits without limit; a thread that did not end would hold up the shutdown
      // here.
      for (DriverThread t : kJoinOrder) JoinDriverThread(ctx, &ctx->Threads[t], nullptr);
    }
    if (ctx->CaptureBuffer != nullptr) {
      ExFreePoolWithTag(ctx->CaptureBuffer, kDriverPoolTag);
      ctx->CaptureBuffer = nullptr;
    }
    BoardControlFree(ctx->Board);
    ctx->Board = nullptr;
    SaveSourceSettings(ctx);
  }
  FreeUsbDescriptors(ctx);
  FreeUrbPool(ctx);
}

// Returns the result of the thread's creation alone. On failure the slot is left as it was.
NTSTATUS CreateDriverThread(PKSTART_ROUTINE start, AdapterContext* ctx, ThreadSlot* slot) {
  HANDLE handle = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, start, ctx);
  if (!NT_SUCCESS(status)) return status;
  // The handle is stored first so that the slot still owns something if the object reference
  // cannot be taken.
  slot->Handle = handle;
  // The thread object is kept on every system, so that shutdown can wait for the thread.
  PVOID object = nullptr;
  if (NT_SUCCESS(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                           &object, nullptr))) {
    slot->Object = object;
    // The referenced object keeps the thread waitable after the handle is closed, so a slot holds
    // one or the other, not both.
    ZwClose(handle);
    slot->Handle = nullptr;
  }
  return status;
}

// Empties the slot as it goes, so a second call on it returns success immediately. The adapter
// argument is not used.
NTSTATUS JoinDriverThread(AdapterContext*, ThreadSlot* slot, PLARGE_INTEGER timeout) {
  if (slot->Object != nullptr) {
    NTSTATUS status = KeWaitForSingleObject(slot->Object, Executive, KernelMode, FALSE, timeout);
    // Gives back the reference that CreateDriverThread took; the object must not be touched after
    // this.
    ObDereferenceObject(slot->Object);
    slot->Object = nullptr;
    return status;
  }
  // A handle remains only when no object reference could be taken. It is closed without a wait.
  if (slot->Handle != nullptr) {
    NTSTATUS status = ZwClose(slot->Handle);
    slot->Handle = nullptr;
    return status;
  }
  return STATUS_SUCCESS;
}
