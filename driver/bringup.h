// The bring-up of the running box: the pipe map to the bridge, the encoder firmware (downloaded
// from the file the registry names when the box asks for it), the inputs, the operating mode and
// the encoder start, in a system thread of its own; DeviceReady is set once all of it has run.
#pragma once
#include "driver/adapter.h"

// Defaults and bounds of the firmware download.
constexpr ULONG kFirmwareChunkDefault = 0x10000;
constexpr ULONG kFirmwareChunkMin = 512;
constexpr ULONG kFirmwareChunkMax = 0x100000;  // the data pipe's maximum transfer size
constexpr ULONG kFirmwareFileMax = 16 * 1024 * 1024;
// Downloads in one bring-up after which a box that asks again fails the bring-up: a box that
// does not take the image would otherwise be sent the whole file again at every poll for as
// long as it stays plugged. The polls are 100 ms apart.
constexpr ULONG kFirmwareDownloadsMax = 3;
constexpr ULONGLONG kFirmwarePollPauseUs = 100'000;

// The thread routine (PKSTART_ROUTINE); the context is the AdapterContext.
void BringUpThread(PVOID context);
// The bring-up with the driver key open (NULL: none; the registry's defaults apply and the
// firmware cannot be downloaded). The result is the first failure before the device is ready,
// else the encoder start's status.
NTSTATUS BringUpDevice(AdapterContext* ctx, HANDLE driverKey);

// CMD_ENDPOINT_MAP: the message-in, data-out and data-in endpoints with their roles; up to
// three tries 500 microseconds apart.
NTSTATUS SetEndpointMap(AdapterContext* ctx);
// Polls the firmware state until the firmware runs, downloading it whenever the box asks.
NTSTATUS WaitForFirmware(AdapterContext* ctx, HANDLE driverKey);
// Sends the file named by "FileNames\E5FwFileName" in chunks of FWLoadXferSize bytes.
NTSTATUS DownloadFirmwareFile(AdapterContext* ctx, HANDLE driverKey);
// The chunk size the download uses for a FWLoadXferSize value: 0 takes the default, others are
// made even and held within kFirmwareChunkMin..kFirmwareChunkMax.
ULONG FirmwareChunkSize(ULONG configured);
