/*
 * Registers the driver with the stream class port and routes device requests to their handlers.
 * Requests pass through the adapter queue, and the thread that enters it first runs the handlers
 * one after another for everyone, so handlers do not overlap each other. Cancellation and
 * time-outs come in from outside that order and look for the request in the queue where it should
 * be waiting. Power changes are split into choosing an action and carrying it out.
 */
#include "driver/dv_camcorder.h"
#include "driver/dispatch.h"

#include "driver/device.h"
#include "driver/private_props.h"
#include "driver/render_stream.h"
#include "driver/tvp5150.h"
#include "driver/video_sources.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
  HW_INITIALIZATION_DATA data;
  RtlZeroMemory(&data, sizeof(data));
  data.HwInitializationDataSize = sizeof(HW_INITIALIZATION_DATA);
  data.HwReceivePacket = ReceiveDevicePacket;
  data.HwCancelPacket = CancelPacket;
  // A request that times out is handled just like a cancelled one.
  data.HwRequestTimeoutHandler = CancelPacket;
  // The port allocates these extensions by the sizes given here; the handlers cast its pointers
  // straight to these types.
  data.DeviceExtensionSize = sizeof(AdapterContext);
  data.PerRequestExtensionSize = sizeof(RenderRequestExtension);
  data.PerStreamExtensionSize = sizeof(StreamContext);
  data.BufferAlignment = 8;
  // The port then no longer serialises its calls, so packets and cancellations can arrive at the
  // same time. The adapter queue provides the order that the handlers need.
  data.TurnOffSynchronization = TRUE;
  return StreamClassRegisterAdapter(driverObject, registryPath, &data);
}

namespace {

void SurpriseRemoval(AdapterContext* ctx) {
  // Set before the queues are emptied, so code that checks the flag already sees the removal while
  // requests are being cancelled. Memory and threads are left to UninitializeDevice.
  WriteFlag(&ctx->DeviceRemoved, 1);
  // The analog-in stream never queues data.
  SrbQueueCancelAll(&ctx->DataQueue[StreamMpegCapture]);
  SrbQueueCancelAll(&ctx->DataQueue[StreamDvCapture]);
  SrbQueueCancelAll(&ctx->DataQueue[StreamMpegRender]);
  SrbQueueCancelAll(&ctx->DataQueue[StreamDvRender]);
}

// Cases that write no status complete with the success set by ReceiveDevicePacket.
void DispatchAdapterRequest(AdapterContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  switch (srb->Command) {
    case SRB_GET_STREAM_INFO:
      GetStreamInfo(srb);
      break;
    case SRB_OPEN_STREAM:
      OpenStream(srb);
      break;
    case SRB_CLOSE_STREAM:
      CloseStream(srb);
      break;
    case SRB_GET_DEVICE_PROPERTY:
      // Property handlers wait for the bring-up, as stream opens do; the request is answered at
      // once and not held back.
      if (ReadFlag(&ctx->DeviceReady) == 0) {
        srb->Status = STATUS_DEVICE_NOT_READY;
      } else {
        GetDeviceProperty(srb);
      }
      break;
    case SRB_SET_DEVICE_PROPERTY:
      if (ReadFlag(&ctx->DeviceReady) == 0) {
        srb->Status = STATUS_DEVICE_NOT_READY;
      } else {
        SetDeviceProperty(srb);
      }
      break;
    case SRB_INITIALIZE_DEVICE:
      InitializeDevice(srb);
      break;
    case SRB_CHANGE_POWER_STATE:
      ChangePowerState(srb);
      break;
    case SRB_UNINITIALIZE_DEVICE:
      UninitializeDevice(srb);
      break;
    case SRB_PAGING_OUT_DRIVER:
      break;
    case SRB_GET_DATA_INTERSECTION:
      GetDataIntersection(srb);
      break;
    case SRB_INITIALIZATION_COMPLETE:
      InitializationComplete(srb);
      break;
    case SRB_SURPRISE_REMOVAL:
      SurpriseRemoval(ctx);
      break;
    default:
      srb->Status = STATUS_NOT_IMPLEMENTED;
      break;
  }
}

}  // namespace

void ReceiveDevicePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  // The first request, the device's initialisation, already goes through this queue, so
  // InitializeDevice would be too late to set it up.
  SrbQueueInitOnce(&ctx->AdapterQueue);
  srb->Status = STATUS_PENDING;
  // Pending is set before entering, because afterwards another thread may own the request. A
  // nonzero result means that thread will run it, and it must not be touched here any more.
  if (SrbQueueEnter(&ctx->AdapterQueue, srb) != 0) return;
  do {
    srb->Status = STATUS_SUCCESS;
    // Only this thread runs adapter handlers, so the flag is its own.
    ctx->AdapterRequestHandedOff = 0;
    DispatchAdapterRequest(ctx, srb);
    // A request handed to another thread is that thread's to complete, even if it already has.
    if (ctx->AdapterRequestHandedOff == 0 && srb->Status != STATUS_PENDING) {
      // The hand-off flag is tested first, so the status of a request that now belongs to another
      // thread is not even read.
      StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
    }
  } while (SrbQueueNext(&ctx->AdapterQueue, &srb) != 0);
}

// Finds the queue from the state of the request: no stream object means a device request, a stream
// that is not open means its open is still queued, and an open stream has two queues of its own.
void CancelPacket(PHW_STREAM_REQUEST_BLOCK srb) {
  if (srb == nullptr || srb->HwDeviceExtension == nullptr) return;
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  if (srb->StreamObject == nullptr) {
    // A raw AV/C request waiting for the camera's final answer is the notify thread's.
    if (CancelPendingAvcRequest(ctx, srb)) return;
    SrbQueueRemove(&ctx->AdapterQueue, srb);
    return;
  }
  auto* stream = static_cast<StreamContext*>(srb->StreamObject->HwStreamExtension);
  if (stream == nullptr) return;
  // OpenStream sets this pointer only after the stream's open routine succeeded and clears it
  // again if the open is undone.
  if (stream->StreamObject == nullptr) {
    SrbQueueRemove(&ctx->AdapterQueue, srb);
    return;
  }
  ULONG n = srb->StreamObject->StreamNumber;
  if (n >= kStreamCount) return;
  // The control queue is searched only if the data queue did not hold the request.
  if (SrbQueueRemove(&ctx->DataQueue[n], srb) == 0) SrbQueueRemove(&ctx->ControlQueue[n], srb);
}

PowerAction ChoosePowerAction(AdapterContext* ctx, DEVICE_POWER_STATE state) {
  const bool ready = ReadFlag(&ctx->DeviceReady) != 0;
  switch (state) {
    case PowerDeviceD1:
    case PowerDeviceD2:
    case PowerDeviceD3:
      // Recorded even when the device is not ready and no action follows, so a return to D0 after
      // the bring-up still selects the source.
      WriteFlag(&ctx->PoweredDown, 1);
      return ready ? PowerAction::DecoderPowerDown : PowerAction::None;
    case PowerDeviceD0:
      // PoweredDown stays set: every later D0 selects the source again.
      if (ReadFlag(&ctx->PoweredDown) == 1 && ready) return PowerAction::ReactivateSource;
      return PowerAction::None;
    default:
      return PowerAction::None;
  }
}

void ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb) {
  auto* ctx = static_cast<AdapterContext*>(srb->HwDeviceExtension);
  // Side steps: their results do not change the request's, but a failure is logged.
  NTSTATUS step = STATUS_SUCCESS;
  switch (ChoosePowerAction(ctx, srb->CommandData.DeviceState)) {
    case PowerAction::DecoderPowerDown:
      step = TvpPowerDown(ctx);
      break;
    case PowerAction::ReactivateSource:
      // Uses the source selected before the power-down, which is still held in the adapter
      // context.
      step = ActivateVideoSource(ctx, ctx->SelectedVideoSource);
      break;
    case PowerAction::None:
      break;
  }
  // PowerDeviceD0 has the value 1, so one is subtracted for the message: PowerDeviceD3, value 4,
  // is printed as D3.
  if (!NT_SUCCESS(step))
    DbgPrint("fenmora: decoder step of power state D%d failed (0x%08X)\n",
             static_cast<int>(srb->CommandData.DeviceState) - 1, static_cast<unsigned>(step));
}
