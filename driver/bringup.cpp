/*
 * Takes the box from a running bridge to a started encoder, in one sequence on the bring-up
 * thread. BringUpDevice runs the steps in order and stops at the first failure until the inputs
 * are set up; later failures no longer stop it. WaitForFirmware is the only open-ended step: it
 * polls the box and calls DownloadFirmwareFile when asked, ending when the firmware runs, the
 * download fails or the device goes away. The outcome reaches the rest of the driver through flags
 * in the AdapterContext, DeviceReady last.
 */
#include "driver/bringup.h"

#include "driver/audio.h"
#include "driver/command_channel.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "driver/usb_transport.h"
#include "driver/video_sources.h"

namespace {

constexpr ULONG kEndpointMapTries = 3;
constexpr ULONGLONG kEndpointMapPauseUs = 500;
// A size in bytes: the path buffer holds 256 WCHARs, terminator included.
constexpr ULONG kFirmwareNameBytes = 512;
constexpr ULONG kChunkSlack = 64;

// Values of Args[0] in the answer to QueryFirmwareState. WaitForFirmware acts on the first two;
// any other value just means another poll.
enum : ULONG { FirmwareWaiting = 1, FirmwareRunning = 2, FirmwareBusy = 3 };
enum : ULONG { EndpointRoleMessageIn = 0, EndpointRoleDataOut = 1, EndpointRoleDataIn = 3 };

// The endpoint number (address bits 0-3) of the pipe in `role`'s slot; 0 without one.
ULONG EndpointOf(const AdapterContext* ctx, PipeRole role) {
  // A negative slot, or one beyond the interface's pipes, counts as no pipe.
  const LONG slot = ctx->PipeSlot[role];
  if (ctx->InterfaceInfo == nullptr || slot < 0 ||
      static_cast<ULONG>(slot) >= ctx->InterfaceInfo->NumberOfPipes)
    return 0;
  // The direction bit is dropped: address 0x82 gives 2.
  return ctx->InterfaceInfo->Pipes[slot].EndpointAddress & 0x0F;
}

// The firmware file, the key and the transfer buffer of one download, given back on every way
// out.
struct DownloadResources {
  HANDLE key = nullptr;
  HANDLE file = nullptr;
  UCHAR* buffer = nullptr;
  // Members still null are skipped, so a return is possible after any step of the download.
  ~DownloadResources() {
    if (buffer != nullptr) ExFreePoolWithTag(buffer, kDriverPoolTag);
    if (file != nullptr) ZwClose(file);
    if (key != nullptr) ZwClose(key);
  }
};

// When a step after the open fails, the handle stays in `file` and the caller must close it.
NTSTATUS OpenFirmwareFile(PCWSTR path, HANDLE* file, ULONG* size) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, path);
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  IO_STATUS_BLOCK iosb{};
  // Sharing for reading only keeps others from opening the file for writing during the download.
  // Synchronous mode lets SendChunks use each read's result without waiting on an event.
  NTSTATUS status = ZwCreateFile(file, FILE_GENERIC_READ, &attributes, &iosb, nullptr,
                                 FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                                 FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    *file = nullptr;
    return status;
  }
  FILE_STANDARD_INFORMATION info{};
  status = ZwQueryInformationFile(*file, &iosb, &info, sizeof(info), FileStandardInformation);
  if (!NT_SUCCESS(status)) return status;
  // The whole image is sent, so it must be bounded (and its padded size fit 32 bits).
  if (info.EndOfFile.QuadPart <= 0 || info.EndOfFile.QuadPart > kFirmwareFileMax) {
    DbgPrint("fenmora: firmware file of %lld bytes refused\n",
             static_cast<long long>(info.EndOfFile.QuadPart));
    return STATUS_UNSUCCESSFUL;
  }
  *size = static_cast<ULONG>(info.EndOfFile.QuadPart);
  return STATUS_SUCCESS;
}

// Sends the padded image chunk by chunk; the 16-bit sum goes to `sum`.
NTSTATUS SendChunks(AdapterContext* ctx, HANDLE file, UCHAR* buffer, ULONG chunk, ULONG size,
                    ULONG* sum) {
  // May wrap at 32 bits without harm, as only the low 16 bits are kept.
  ULONG total = 0;
  ULONG offset = 0;
  while (offset < size) {
    // A size of 150000 with chunks of 65536 gives 65536, 65536 and 18928.
    const ULONG want = size - offset < chunk ? size - offset : chunk;
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = offset;
    NTSTATUS status =
        ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer, want, &at, nullptr);
    if (!NT_SUCCESS(status)) return status;
    // A file that shrank under the download must not end it as if it were complete.
    if (iosb.Information != want) return STATUS_UNSUCCESSFUL;
    offset += want;
    // The box gets whole chunks only, so the tail is zeroed; otherwise bytes of the previous chunk
    // would be sent and summed.
    if (want < chunk) RtlZeroMemory(buffer + want, chunk - want);
    if (ctx->SwapData == 1) SwapBytes16(buffer, nullptr, chunk);
    status = WriteDataPipe(ctx, buffer, chunk);
    if (!NT_SUCCESS(status)) return status;
    // The sum is taken over swapped data whether the swap came before the write (SwapData 1) or
    // comes only now (0). File bytes 12 34 become 34 12 and add 0x1234 either way.
    if (ctx->SwapData == 0) SwapBytes16(buffer, nullptr, chunk);
    // The chunk size is even, so buffer[i + 1] stays within the chunk.
    for (ULONG i = 0; i < chunk; i += 2)
      total += static_cast<ULONG>(buffer[i]) | (static_cast<ULONG>(buffer[i + 1]) << 8);
  }
  *sum = total & 0xFFFF;
  return STATUS_SUCCESS;
}

}  // namespace

ULONG FirmwareChunkSize(ULONG configured) {
  if (configured == 0) return kFirmwareChunkDefault;
  // An odd value is rounded down before the bounds apply: 1001 gives 1000, while 1 becomes 0 and
  // is raised to the minimum, not replaced by the default.
  configured &= ~1u;
  if (configured < kFirmwareChunkMin) return kFirmwareChunkMin;
  if (configured > kFirmwareChunkMax) return kFirmwareChunkMax;
  return configured;
}

NTSTATUS SetEndpointMap(AdapterContext* ctx) {
  CommandBlock block;
  RtlZeroMemory(&block, sizeof(block));
  block.Code = CMD_ENDPOINT_MAP;
  block.ResponseExpected = 1;
  block.ArgCount = 3;
  // The arguments are pairs, an endpoint number followed by its role.
  block.Args[0] = EndpointOf(ctx, PipeMessageIn);
  block.Args[1] = EndpointRoleMessageIn;
  block.Args[2] = EndpointOf(ctx, PipeDataOut);
  block.Args[3] = EndpointRoleDataOut;
  block.Args[4] = EndpointOf(ctx, PipeDataIn);
  block.Args[5] = EndpointRoleDataIn;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (ULONG attempt = 0; attempt < kEndpointMapTries; ++attempt) {
    status = SendCommand(ctx, &block, kCommandBlockSize, nullptr, nullptr);
    // A removed device cannot answer, so the remaining tries are skipped.
    if (NT_SUCCESS(status) || ReadFlag(&ctx->DeviceRemoved) != 0) break;
    if (attempt + 1 < kEndpointMapTries) DelayMicroseconds(kEndpointMapPauseUs);
  }
  return status;
}

NTSTATUS DownloadFirmwareFile(AdapterContext* ctx, HANDLE driverKey) {
  DownloadResources r;
  if (driverKey == nullptr || !NT_SUCCESS(OpenSubKey(nullptr, driverKey, &r.key))) {
    // Keeps the destructor from closing a handle that was never opened.
    r.key = nullptr;
    return STATUS_UNSUCCESSFUL;
  }
  const ULONG configured = ReadRegistryDword(nullptr, u"FWLoadXferSize", kFirmwareChunkDefault, r.key);
  const ULONG chunk = FirmwareChunkSize(configured);
  if (chunk != configured)
    DbgPrint("fenmora: FWLoadXferSize %u taken as %u\n", configured, chunk);
  WCHAR path[kFirmwareNameBytes / sizeof(WCHAR)];
  NTSTATUS status =
      ReadRegistryString(u"FileNames", u"E5FwFileName", nullptr, path, sizeof(path), r.key);
  if (!NT_SUCCESS(status)) return status;

  ULONG size = 0;
  // Opened straight into r.file, so the handle is closed even if the size is refused.
  status = OpenFirmwareFile(path, &r.file, &size);
  if (!NT_SUCCESS(status)) return status;

  r.buffer = static_cast<UCHAR*>(ExAllocatePoolWithTag(PagedPool, chunk + kChunkSlack, kDriverPoolTag));
  if (r.buffer == nullptr) return STATUS_NO_MEMORY;

  // Both bounded: the padded size fits 32 bits.
  const ULONG padded = (size + chunk - 1) / chunk * chunk;
  // The box is told the padded size, which must equal what SendChunks writes: 150000 bytes in
  // chunks of 65536 are announced as 196608.
  status = BeginFirmwareDownload(ctx, padded, chunk);
  if (!NT_SUCCESS(status)) return status;
  ULONG sum = 0;
  status = SendChunks(ctx, r.file, r.buffer, chunk, size, &sum);
  if (!NT_SUCCESS(status)) return status;
  CommandBlock response;
  return EndFirmwareDownload(ctx, sum, &response);
}

NTSTATUS WaitForFirmware(AdapterContext* ctx, HANDLE driverKey) {
  // Holds unless the box asks for its firmware below.
  ctx->FirmwareAlreadyRunning = 1;
  ULONG downloads = 0;
  for (;;) {
    // Checked on every round, so clearing ThreadsRun ends the wait even if the box never gets
    // ready.
    if (ReadFlag(&ctx->ThreadsRun) == 0) return STATUS_UNSUCCESSFUL;
    CommandBlock response;
    NTSTATUS status = QueryFirmwareState(ctx, &response);
    if (!NT_SUCCESS(status)) {
      // A failed query alone is not fatal: while the device is present, it is repeated after the
      // pause.
      if (ReadFlag(&ctx->DeviceRemoved) != 0) return status;
    } else if (response.Args[0] == FirmwareRunning) {
      return STATUS_SUCCESS;
    } else if (response.Args[0] == FirmwareWaiting) {
      // A box that keeps asking for the firmware does not take it.
      if (downloads == kFirmwareDownloadsMax) {
        DbgPrint("fenmora: the box still waits for its firmware after %u downloads\n", downloads);
        return STATUS_UNSUCCESSFUL;
      }
      ctx->FirmwareAlreadyRunning = 0;
      ++downloads;
      status = DownloadFirmwareFile(ctx, driverKey);
      if (!NT_SUCCESS(status)) {
        DbgPrint("fenmora: encoder firmware download failed, status %08X\n",
                 static_cast<ULONG>(status));
        // A failed download is not retried; the limit above counts only downloads that succeeded
        // but left the box asking.
        return status;
      }
    }
    // A box busy with its firmware is asked again for as long as the device stays started.
    DelayMicroseconds(kFirmwarePollPauseUs);
  }
}

NTSTATUS BringUpDevice(AdapterContext* ctx, HANDLE driverKey) {
  if (driverKey != nullptr && ReadRegistryDword(nullptr, u"ForceLoadFW", 0, driverKey) != 0) {
    ForceFirmwareReload(ctx);
    // Cleared after use, so that one setting forces one reload and not one at every start.
    WriteRegistryDword(nullptr, u"ForceLoadFW", 0, driverKey);
  }
  ctx->FirmwareAlreadyRunning = 1;
  NTSTATUS status = SendVendorRequestB0(ctx);
  if (NT_SUCCESS(status)) status = SetEndpointMap(ctx);
  if (NT_SUCCESS(status)) status = WaitForFirmware(ctx, driverKey);
  if (NT_SUCCESS(status)) {
    // Starts from the encoder's own type, the value CloseDvCapture also restores.
    ctx->CaptureStreamType = static_cast<ULONG>(ctx->Encoder.StreamType);
    status = SelectModeForSource(ctx);
  }
  if (NT_SUCCESS(status)) status = InitInputs(ctx, driverKey);
  if (!NT_SUCCESS(status)) return status;

  // From here on failures leave the device usable. The property handlers reach the same
  // decoder, source and encoder state, so the device is ready only after these steps.
  SetDeviceParameter(ctx, 40, 0);
  SetDeviceParameter(ctx, 41, 0);
  ApplyAudioVolume(ctx);
  if (ctx->SelectedVideoSource != Source1394Dv) {
    ActivateVideoSource(ctx, ctx->SelectedVideoSource);
    ActivateAudioSource(ctx, ctx->SelectedAudioSource);
  }
  SetAudioMute(ctx, ctx->AudioMute);
  // The encoder's status is returned, but does not hold back DeviceReady: a failed start still
  // leaves the device open to requests.
  status = StartEncoder(ctx);
  WriteFlag(&ctx->DeviceReady, 1);
  return status;
}

void BringUpThread(PVOID context) {
  auto* ctx = static_cast<AdapterContext*>(context);
  // Full access, because BringUpDevice also writes ForceLoadFW back. The holder must outlive that
  // call, which uses its handle throughout.
  DriverKeyHolder key(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS);
  const NTSTATUS status = BringUpDevice(ctx, key.Handle());
  // Tests the flag and not the status, so an encoder start that failed is not logged as a failed
  // bring-up.
  if (ReadFlag(&ctx->DeviceReady) == 0)
    DbgPrint("fenmora: bring-up failed, status %08X\n", static_cast<ULONG>(status));
}
