// Device property requests: the routing of SRB_GET/SET_DEVICE_PROPERTY by property set, and
// the handlers of the driver's private sets (device, I2C register access, encoder options).
// Every handler takes the property SRB with its status preset to success and fills Status and,
// where the item says so, ActualBytesTransferred.
#pragma once
#include "driver/adapter.h"
#include "driver/command_channel.h"
#include "driver/dv_camcorder.h"

void GetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);

void GetAvBoxDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetAvBoxDeviceProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetI2cProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetI2cProperty(PHW_STREAM_REQUEST_BLOCK srb);
void GetEncoderOptionProperty(PHW_STREAM_REQUEST_BLOCK srb);
void SetEncoderOptionProperty(PHW_STREAM_REQUEST_BLOCK srb);

// The driver's own version, one byte a part: 1.1.16.80.
constexpr ULONG kDriverVersion = 0x01011050;
// Largest register run one I2C register Set may write.
constexpr ULONG kI2cPropertyMaxWrite = 256;
// Number of open capture streams (MPEG capture and DV capture).
ULONG CaptureOpenCount(const AdapterContext* ctx);

// Called by a capture-stream open once it has succeeded: applies an encoder configuration that
// was set while no capture stream was open, and clears it. Returns the apply's status.
NTSTATUS ApplyPendingEncoderConfig(AdapterContext* ctx);
