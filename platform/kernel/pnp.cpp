// The plug-and-play manager: arrivals and removals, one at a time on its worker thread; driver
// modules loaded with dlopen and unloaded after their last device, with the verifier's checks.
#include "platform/kernel/pnp.h"

#include <dlfcn.h>

#include <deque>
#include <map>
#include <memory>
#include <thread>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/kernel/installer.h"
#include "platform/kernel/internal.h"

namespace plat::pnp {
namespace {

// Queues reports of devices coming and going and handles them one by one on a worker thread. An
// arrival gets its registry entries, has its driver loaded, is offered to AddDevice and then
// started; a removal sends the remove requests, gives the PDO back and unloads the driver after
// its last device. The manager's lock guards the queue and the device map but is not held during
// calls into drivers, which may ask for their keys and need it. Shutdown queues removals for the
// known devices, then a stop item, and joins the worker.
struct Driver {
  std::u16string service;
  std::string image;
  void* module = nullptr;        // dlopen handle
  const void* base = nullptr;    // load base, as pool and threads record it
  PDRIVER_OBJECT object = nullptr;
  // Owns the characters that registryPathString points at. The Driver sits behind a unique_ptr, so
  // neither moves when the list grows and the string stays valid until the unload.
  std::u16string registryPath;
  UNICODE_STRING registryPathString{};
  // Devices whose AddDevice succeeded and that are not yet removed; reaching zero triggers the
  // unload.
  int devices = 0;
};

struct Device {
  DeviceIds ids;
  installer::DeviceKeys keys;
  Driver* driver = nullptr;  // set once AddDevice succeeded
  bool started = false;
};

struct Work {
  enum Kind { Arrival, Removal, Stop } kind;
  PDEVICE_OBJECT pdo;
  DeviceIds ids;
  PdoReleaseRoutine release;
};

struct Manager {
  std::mutex lock;
  std::condition_variable cv;  // work queued, work done
  std::deque<Work> queue;
  // True while the worker handles an item without the lock; an empty queue alone does not mean
  // idle.
  bool busy = false;
  bool running = false;
  std::thread worker;
  std::map<PDEVICE_OBJECT, Device> devices;
  std::vector<std::unique_ptr<Driver>> drivers;  // used by the worker only
  std::vector<const installer::InfFile*> installs;
  std::vector<PDRIVER_OBJECT> builtins;  // the platform's own drivers, kept for good
  int started = 0;
};

Manager& M() {
  static auto* m = new Manager;
  return *m;
}

const std::u16string kServices = u"Machine\\System\\CurrentControlSet\\Services\\";

// Stops the completion walk, so that IoCompleteRequest leaves the IRP alone once the event is set:
// the woken thread in SendPnp reads the status and frees the IRP itself.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context) {
  KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends a PnP request to the top of the PDO's stack and waits for it.
NTSTATUS SendPnp(PDEVICE_OBJECT pdo, UCHAR minor) {
  PDEVICE_OBJECT top = IoGetAttachedDeviceReference(pdo);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (!irp) {
    ObDereferenceObject(top);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  // The answer that remains when no driver on the stack sets a status of its own.
  irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
  PIO_STACK_LOCATION s = IoGetNextIrpStackLocation(irp);
  s->MajorFunction = IRP_MJ_PNP;
  s->MinorFunction = minor;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
  // The returned status is not needed: whether the request was finished at once or left pending,
  // the completion routine sets the event.
  IoCallDriver(top, irp);
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  NTSTATUS status = irp->IoStatus.Status;
  IoFreeIrp(irp);
  ObDereferenceObject(top);
  return status;
}

Driver* LoadDriver(const std::u16string& service) {
  for (auto& d : M().drivers)
    if (plat::EqualsNoCase(d->service, service)) return d.get();
  auto d = std::make_unique<Driver>();
  d->service = service;
  d->image = plat::Narrow(installer::ReadString(kServices + service, u"ImagePath"));
  std::string name = plat::Narrow(service);
  if (d->image.empty()) {
    DbgPrint("PnP: service %s has no ImagePath\n", name.c_str());
    return nullptr;
  }
  // RTLD_NOW makes a missing symbol fail here rather than at some later call, and RTLD_LOCAL keeps
  // one driver's symbols from serving another's lookups.
  d->module = dlopen(d->image.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!d->module) {
    DbgPrint("PnP: cannot load %s: %s\n", d->image.c_str(), dlerror());
    return nullptr;
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(d->module, "DriverEntry"));
  if (!entry) {
    DbgPrint("PnP: %s has no DriverEntry\n", d->image.c_str());
    dlclose(d->module);
    return nullptr;
  }
  d->base = plat::kernel::ModuleOf(reinterpret_cast<const void*>(entry));
  d->object = plat::kernel::NewDriverObject(u"\\Driver\\" + service, service);
  d->object->DriverStart = const_cast<void*>(d->base);
  d->object->DriverInit = entry;
  d->registryPath = u"\\Registry\\" + kServices + service;
  d->registryPathString.Buffer = d->registryPath.data();
  // Lengths are in bytes and Length leaves out the NUL: for a service named foo the path has 55
  // characters, so Length is 110 and MaximumLength 112.
  d->registryPathString.Length = static_cast<USHORT>(d->registryPath.size() * sizeof(WCHAR));
  d->registryPathString.MaximumLength =
      static_cast<USHORT>(d->registryPathString.Length + sizeof(WCHAR));
  NTSTATUS s = entry(d->object, &d->registryPathString);
  if (s < 0) {
    DbgPrint("PnP: DriverEntry of %s failed: 0x%08X\n", name.c_str(), static_cast<unsigned>(s));
    plat::kernel::DeleteDriverObject(d->object);
    dlclose(d->module);
    return nullptr;
  }
  DbgPrint("PnP: driver %s loaded\n", name.c_str());
  M().drivers.push_back(std::move(d));
  return M().drivers.back().get();
}

// After the driver's last device: DriverUnload, the verifier's checks, the module unloaded.
void UnloadDriver(Driver* d) {
  std::string name = plat::kernel::ModuleName(d->base);
  // A device object can still lead into the driver's code, so the module stays. The driver also
  // stays in the list, and a later arrival for the service uses it again.
  if (d->object->DeviceObject) {
    DbgPrint("PnP: %s still has device objects after its last removal; not unloaded\n",
             name.c_str());
    return;
  }
  if (d->object->DriverUnload) d->object->DriverUnload(d->object);
  // Comes before the checks and dlclose, since a routine that has already woken its waiter may
  // still be executing its last instructions in the module.
  plat::kernel::WaitForCompletionRoutinesOfModule(d->base);
  if (int n = plat::kernel::RunningThreadsOfModule(d->base))
    plat::kernel::BugCheck(DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS,
                           reinterpret_cast<ULONG_PTR>(d->base), static_cast<ULONG_PTR>(n), 0, 0,
                           "%d system thread(s) of %s still running at unload", n, name.c_str());
  if (int n = plat::kernel::ArmedTimersOfModule(d->base))
    plat::kernel::BugCheck(DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS,
                           reinterpret_cast<ULONG_PTR>(d->base), static_cast<ULONG_PTR>(n), 1, 0,
                           "%d timer(s) or DPC(s) of %s still armed or queued at unload", n,
                           name.c_str());
  std::size_t count = 0;
  std::string leaks = plat::kernel::PoolReportForModule(d->base, &count);
  if (count)
    plat::kernel::BugCheck(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x60,
                           reinterpret_cast<ULONG_PTR>(d->base), count, 0,
                           "pool still allocated at unload of %s: %zu block(s):%s", name.c_str(),
                           count, leaks.c_str());
  plat::kernel::DeleteDriverObject(d->object);
  dlclose(d->module);
  DbgPrint("PnP: driver %s unloaded\n", plat::Narrow(d->service).c_str());
  auto& all = M().drivers;
  // Erasing the entry destroys *d, so callers must not use the pointer after this function.
  for (auto it = all.begin(); it != all.end(); ++it)
    if (it->get() == d) {
      all.erase(it);
      break;
    }
}

void Arrive(PDEVICE_OBJECT pdo, const DeviceIds& ids) {
  std::vector<const installer::InfFile*> installs;
  {
    std::lock_guard<std::mutex> g(M().lock);
    // Entered before the installation, so a device that gets no driver still counts as present and
    // can be removed later.
    M().devices[pdo] = Device{ids, {}, nullptr, false};
    installs = M().installs;
  }
  installer::DeviceKeys keys;
  if (!installer::Install(installs, ids, &keys)) {
    DbgPrint("PnP: no registry: %s not installed\n", plat::Narrow(ids.HardwareId).c_str());
    return;
  }
  {
    // Stored before AddDevice runs, because the driver may already look up its keys there.
    std::lock_guard<std::mutex> g(M().lock);
    M().devices[pdo].keys = keys;
  }
  if (keys.service.empty()) return;
  Driver* d = LoadDriver(keys.service);
  if (!d) return;
  PDRIVER_ADD_DEVICE add = d->object->DriverExtension->AddDevice;
  NTSTATUS s = add ? add(d->object, pdo) : STATUS_NOT_SUPPORTED;
  if (s < 0) {
    DbgPrint("PnP: AddDevice of %s failed: 0x%08X\n", plat::Narrow(d->service).c_str(),
             static_cast<unsigned>(s));
    if (d->devices == 0) UnloadDriver(d);
    return;
  }
  ++d->devices;
  {
    std::lock_guard<std::mutex> g(M().lock);
    M().devices[pdo].driver = d;
  }
  s = SendPnp(pdo, IRP_MN_START_DEVICE);
  if (s < 0) {
    DbgPrint("PnP: start of %s failed: 0x%08X\n", plat::Narrow(ids.HardwareId).c_str(),
             static_cast<unsigned>(s));
    // Lets the driver undo its AddDevice. The driver pointer is then cleared, so that the device's
    // later removal does not lower the count a second time.
    SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    {
      std::lock_guard<std::mutex> g(M().lock);
      M().devices[pdo].driver = nullptr;
    }
    if (--d->devices == 0) UnloadDriver(d);
    return;
  }
  std::lock_guard<std::mutex> g(M().lock);
  M().devices[pdo].started = true;
  ++M().started;
  DbgPrint("PnP: %s started\n", plat::Narrow(ids.HardwareId).c_str());
}

void Remove(PDEVICE_OBJECT pdo, PdoReleaseRoutine release) {
  Device dev;
  bool known;
  {
    std::lock_guard<std::mutex> g(M().lock);
    auto it = M().devices.find(pdo);
    known = it != M().devices.end();
    if (known) dev = it->second;
  }
  if (known) {
    if (dev.started) SendPnp(pdo, IRP_MN_SURPRISE_REMOVAL);
    SendPnp(pdo, IRP_MN_REMOVE_DEVICE);
    // The entry is erased only after both requests, so the driver can still look up its keys while
    // it handles them.
    std::lock_guard<std::mutex> g(M().lock);
    M().devices.erase(pdo);
  }
  // Called for an unknown PDO too. The PDO is not used after this, as the routine may free it.
  if (release) release(pdo);
  // With two devices on one driver the first removal takes the count from 2 to 1 and the module
  // stays; the second takes it to 0.
  if (dev.driver && --dev.driver->devices == 0) UnloadDriver(dev.driver);
  if (known) DbgPrint("PnP: %s removed\n", plat::Narrow(dev.ids.HardwareId).c_str());
}

void WorkerMain() {
  std::unique_lock<std::mutex> lk(M().lock);
  for (;;) {
    M().cv.wait(lk, [] { return !M().queue.empty(); });
    Work w = std::move(M().queue.front());
    M().queue.pop_front();
    // The queue is first in, first out, so the removals that Shutdown queued ahead of this item
    // are done.
    if (w.kind == Work::Stop) {
      M().cv.notify_all();
      return;
    }
    M().busy = true;
    lk.unlock();
    if (w.kind == Work::Arrival)
      Arrive(w.pdo, w.ids);
    else
      Remove(w.pdo, w.release);
    lk.lock();
    M().busy = false;
    M().cv.notify_all();
  }
}

void Queue(Work w) {
  // Called before locking, because Start takes the same non-recursive mutex.
  Start();
  std::lock_guard<std::mutex> g(M().lock);
  M().queue.push_back(std::move(w));
  // The worker and WaitIdle wait on the same condition variable, so waking just one thread could
  // miss the worker.
  M().cv.notify_all();
}

}  // namespace

void ReportDeviceArrival(PDEVICE_OBJECT pdo, const DeviceIds& ids) {
  Queue(Work{Work::Arrival, pdo, ids, nullptr});
}

// Returns before the removal is handled; the PDO must stay valid until release is called for it.
void ReportDeviceRemoval(PDEVICE_OBJECT pdo, PdoReleaseRoutine release) {
  Queue(Work{Work::Removal, pdo, {}, release});
}

void AddInstallData(const std::string& infPath, const std::string& moduleDir) {
  const installer::InfFile* inf = installer::Load(infPath, moduleDir);
  if (!inf) return;
  std::lock_guard<std::mutex> g(M().lock);
  M().installs.push_back(inf);
}

// Empty for an unknown device, for one without a driver, and until the worker has finished
// installing it.
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().devices.find(pdo);
  return it == M().devices.end() ? std::u16string() : it->second.keys.driverKey;
}

std::u16string InstanceKeyPath(PDEVICE_OBJECT pdo) {
  std::lock_guard<std::mutex> g(M().lock);
  auto it = M().devices.find(pdo);
  return it == M().devices.end() ? std::u16string() : it->second.keys.instanceKey;
}

PDRIVER_OBJECT CreateDriverObject(const std::u16string& name, PDRIVER_INITIALIZE init) {
  PDRIVER_OBJECT d = plat::kernel::NewDriverObject(u"\\Driver\\" + name, name);
  UNICODE_STRING empty{0, 0, nullptr};
  if (init) init(d, &empty);
  std::lock_guard<std::mutex> g(M().lock);
  M().builtins.push_back(d);
  return d;
}

void Start() {
  std::lock_guard<std::mutex> g(M().lock);
  if (M().running) return;
  M().running = true;
  M().worker = std::thread(WorkerMain);
}

void Shutdown() {
  {
    std::lock_guard<std::mutex> g(M().lock);
    if (!M().running) return;
    // A device whose own removal is already queued gets a second one. By then its entry is gone
    // and there is no release routine, so the extra item has no effect.
    for (auto& [pdo, dev] : M().devices)
      M().queue.push_back(Work{Work::Removal, pdo, {}, nullptr});
    M().queue.push_back(Work{Work::Stop, nullptr, {}, nullptr});
    M().cv.notify_all();
  }
  // Without the lock, which the worker needs to finish the queue.
  M().worker.join();
  std::lock_guard<std::mutex> g(M().lock);
  M().running = false;
  // The install data and the counts belong to the machine that goes: the next one registers
  // its own.
  for (const installer::InfFile* inf : M().installs) installer::Free(inf);
  M().installs.clear();
  M().started = 0;
}

}  // namespace plat::pnp

namespace plat::kernel {
bool PnpKeysOf(PDEVICE_OBJECT pdo, std::u16string* driverKey, std::u16string* instanceKey) {
  auto& m = plat::pnp::M();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.devices.find(pdo);
  if (it == m.devices.end()) return false;
  *driverKey = it->second.keys.driverKey;
  *instanceKey = it->second.keys.instanceKey;
  return true;
}
}  // namespace plat::kernel

namespace plat::test::pnp {

void WaitIdle() {
  auto& m = plat::pnp::M();
  std::unique_lock<std::mutex> lk(m.lock);
  // Without a running worker nothing would empty the queue or signal, so that case counts as idle
  // too.
  m.cv.wait(lk, [&] { return (m.queue.empty() && !m.busy) || !m.running; });
}

int StartedCount() {
  std::lock_guard<std::mutex> g(plat::pnp::M().lock);
  return plat::pnp::M().started;
}

// Includes devices that have no driver or failed to start, unlike StartedCount, which counts
// successful starts and is not lowered by removals.
int PresentCount() {
  std::lock_guard<std::mutex> g(plat::pnp::M().lock);
  return static_cast<int>(plat::pnp::M().devices.size());
}

}  // namespace plat::test::pnp
