// The driver's entry into the stream class: registration, the adapter request dispatch,
// cancellation and time-out of queued requests, and the power-state request.
#pragma once
#include "driver/adapter.h"

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);

void ReceiveDevicePacket(PHW_STREAM_REQUEST_BLOCK srb);
void CancelPacket(PHW_STREAM_REQUEST_BLOCK srb);
void ChangePowerState(PHW_STREAM_REQUEST_BLOCK srb);

// What a power request asks of the video decoder. The decoder belongs to the bring-up thread
// until the device is ready, so nothing is asked of it before.
enum class PowerAction {
  None,
  DecoderPowerDown,    // D1-D3: register 0x00 of the decoder := 0x08
  ReactivateSource,    // D0 after a low-power state: select the current video source again
};
PowerAction ChoosePowerAction(AdapterContext* ctx, DEVICE_POWER_STATE state);
