// A tiny driver for the PnP manager's tests. It reports what happened to it in the registry:
// in its driver key ("Started", "SeenSwap", "Surprise") and its service key ("Entries",
// "Unloads"). Its driver key's install data chooses faults: "LeakBytes" (pool left allocated
// at removal), "KeepThread" (its system thread left running) and "FailStartLingering" (the
// start fails, and the start's completion routine stays a while after it has woken the start).
#include "platform/kernel/wdm.h"

namespace {

// Attaches a device above the physical one and takes it through start and removal. DriverEntry
// saves the service key's path and installs the callbacks, AddDevice builds the device and its
// zeroed Extension, and Pnp then handles the requests. A start goes to the lower driver first and
// then allocates a buffer and a thread; removal undoes that before the device is deleted.
// Per-device state lives in the Extension, while the globals serve code that may outlast it.
constexpr ULONG kTag = POOL_TAG("Test");

struct Extension {
  PDEVICE_OBJECT lower;
  PDEVICE_OBJECT pdo;
  // Null until a start has allocated it, and null again after Stop, even when the pool itself was
  // left allocated.
  PVOID buffer;
  ULONG leak;
  ULONG keepThread;
  // A referenced thread object, not a handle. Stop waits on it and then drops the reference.
  PVOID thread;
  KEVENT stop;
};

WCHAR g_serviceKey[256];
KEVENT g_never;  // what a thread left running waits on: not in the freed device extension
ULONG g_lingerMicroseconds;  // how long the start's completion routine stays after waking it

// Returns def both when the value is absent and when the query fails, for instance on a wrong
// type. The direct flag makes the query store the number straight into v, and the zeroed second
// entry ends the table.
ULONG ReadDword(HANDLE key, PCWSTR name, ULONG def) {
  ULONG v = def;
  RTL_QUERY_REGISTRY_TABLE t[2] = {};
  t[0].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_TYPECHECK;
  t[0].Name = const_cast<PWSTR>(name);
  t[0].EntryContext = &v;
  // The top byte is the type the stored value must have, the low byte the type of the default.
  t[0].DefaultType = REG_DWORD << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT | REG_DWORD;
  t[0].DefaultData = &def;
  t[0].DefaultLength = sizeof def;
  if (RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), t, nullptr,
                             nullptr) < 0)
    return def;
  return v;
}

void WriteDword(HANDLE key, PCWSTR name, ULONG v) {
  RtlWriteRegistryValue(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), name, REG_DWORD, &v,
                        sizeof v);
}

void BumpServiceCounter(PCWSTR name) {
  UNICODE_STRING path;
  RtlInitUnicodeString(&path, g_serviceKey);
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr,
                             nullptr);
  HANDLE key;
  if (ZwOpenKey(&key, KEY_ALL_ACCESS, &oa) < 0) return;
  // A missing counter reads as 0, so the first call writes 1.
  WriteDword(key, name, ReadDword(key, name, 0) + 1);
  ZwClose(key);
}

void DriverKeyDword(Extension* x, PCWSTR name, ULONG v) {
  HANDLE key;
  if (IoOpenDeviceRegistryKey(x->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key) < 0) return;
  WriteDword(key, name, v);
  ZwClose(key);
}

// The context is the event to wait for: the device's own stop event, or g_never for a thread that
// is to be left running.
void Worker(PVOID context) {
  KeWaitForSingleObject(context, Executive, KernelMode, FALSE, nullptr);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

NTSTATUS Done(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  // Still in this module while the woken start fails and the device goes.
  if (g_lingerMicroseconds) KeStallExecutionProcessor(g_lingerMicroseconds);
  // Stops the completion here, so the request still belongs to Pnp, which sets the final status
  // and completes it. Once the event is set, the waiter may return and its stack event may vanish,
  // so context is not touched after that.
  return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS ForwardAndWait(Extension* x, PIRP irp) {
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  // The location is copied, not skipped, because the completion routine needs a stack location of
  // its own below this driver's.
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoSetCompletionRoutine(irp, Done, &done, TRUE, TRUE, TRUE);
  // The event is on this stack frame, so a pending request must be waited for before returning.
  if (IoCallDriver(x->lower, irp) == STATUS_PENDING)
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  return irp->IoStatus.Status;
}

NTSTATUS Start(PDEVICE_OBJECT, Extension* x) {
  HANDLE key;
  NTSTATUS s = IoOpenDeviceRegistryKey(x->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key);
  if (s < 0) return s;
  x->leak = ReadDword(key, u"LeakBytes", 0);
  x->keepThread = ReadDword(key, u"KeepThread", 0);
  // Copies what SwapCtrlData held at start into SeenSwap; 99 means that it was not there.
  WriteDword(key, u"SeenSwap", ReadDword(key, u"SwapCtrlData", 99));
  WriteDword(key, u"Started", 1);
  ZwClose(key);
  x->buffer = ExAllocatePoolWithTag(NonPagedPool, x->leak ? x->leak : 32, kTag);
  if (!x->buffer) return STATUS_NO_MEMORY;
  KeInitializeEvent(&x->stop, NotificationEvent, FALSE);
  HANDLE h;
  s = PsCreateSystemThread(&h, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, Worker,
                           x->keepThread ? &g_never : &x->stop);
  if (s < 0) return s;
  // Waiting needs the object, not the handle. The reference keeps the thread object valid after
  // the handle is closed.
  ObReferenceObjectByHandle(h, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &x->thread,
                            nullptr);
  ZwClose(h);
  return STATUS_SUCCESS;
}

// Copes with a device that never started or only got part way, since null fields are skipped. The
// thread must have ended before the device goes, because its stop event lies in the device
// extension.
void Stop(Extension* x) {
  if (x->thread && !x->keepThread) {
    KeSetEvent(&x->stop, IO_NO_INCREMENT, FALSE);
    KeWaitForSingleObject(x->thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(x->thread);
    x->thread = nullptr;
  }
  if (x->buffer && !x->leak) ExFreePoolWithTag(x->buffer, kTag);
  x->buffer = nullptr;
}

NTSTATUS Pnp(PDEVICE_OBJECT device, PIRP irp) {
  auto* x = static_cast<Extension*>(device->DeviceExtension);
  switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
      HANDLE key;
      ULONG failLingering = 0;
      if (IoOpenDeviceRegistryKey(x->pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key) >= 0) {
        failLingering = ReadDword(key, u"FailStartLingering", 0);
        ZwClose(key);
      }
      // Set before the request is forwarded, because Done reads it. 300000 microseconds are 0.3 s;
      // an ordinary start puts it back to 0.
      g_lingerMicroseconds = failLingering ? 300000 : 0;
      NTSTATUS s = ForwardAndWait(x, irp);
      if (failLingering) s = STATUS_UNSUCCESSFUL;
      else if (s >= 0) s = Start(device, x);
      irp->IoStatus.Status = s;
      // Done held the request back, so it has to be completed here, whether the start succeeded or
      // failed.
      IoCompleteRequest(irp, IO_NO_INCREMENT);
      return s;
    }
    case IRP_MN_SURPRISE_REMOVAL:
      DriverKeyDword(x, u"Surprise", 1);
      irp->IoStatus.Status = STATUS_SUCCESS;
      break;
    case IRP_MN_REMOVE_DEVICE: {
      // Thread and buffer go first. The extension is still needed for x->lower after the request
      // is passed on, so the device is deleted last.
      Stop(x);
      irp->IoStatus.Status = STATUS_SUCCESS;
      IoSkipCurrentIrpStackLocation(irp);
      NTSTATUS s = IoCallDriver(x->lower, irp);
      IoDetachDevice(x->lower);
      IoDeleteDevice(device);
      return s;
    }
    default:
      break;
  }
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(x->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
  PDEVICE_OBJECT fdo;
  NTSTATUS s = IoCreateDevice(driver, sizeof(Extension), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                              &fdo);
  if (s < 0) return s;
  auto* x = static_cast<Extension*>(fdo->DeviceExtension);
  RtlZeroMemory(x, sizeof *x);
  x->pdo = pdo;
  x->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
  // Cleared once the device is attached and its extension filled in, as it takes no opens before
  // that.
  fdo->Flags &= ~DO_DEVICE_INITIALIZING;
  return STATUS_SUCCESS;
}

void Unload(PDRIVER_OBJECT) { BumpServiceCounter(u"Unloads"); }

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(
    PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  USHORT n = registryPath->Length / sizeof(WCHAR);
  // Leaves room for the terminator: the longest path accepted is 255 characters.
  if (n >= sizeof g_serviceKey / sizeof(WCHAR)) return STATUS_INVALID_PARAMETER;
  RtlCopyMemory(g_serviceKey, registryPath->Buffer, registryPath->Length);
  g_serviceKey[n] = 0;
  KeInitializeEvent(&g_never, NotificationEvent, FALSE);
  driver->MajorFunction[IRP_MJ_PNP] = Pnp;
  driver->DriverExtension->AddDevice = AddDevice;
  driver->DriverUnload = Unload;
  // Has to follow the copy of the path, which the counter's key is opened by.
  BumpServiceCounter(u"Entries");
  return STATUS_SUCCESS;
}
