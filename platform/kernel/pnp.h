// The plug-and-play manager and the device installer of the machine.
//
// A bus driver reports the children it finds; the manager processes arrivals and removals one at
// a time on its own worker thread, as the platform does:
//  arrival: install the device when it is new (the installer matches its hardware id against the
//           install data files it was given and writes the device's instance key, its driver
//           (software) key with the install data's values, and the service key of its driver);
//           load the driver module named by the service (dlopen; DriverEntry once per load);
//           call the driver's AddDevice with the child's PDO; send IRP_MN_START_DEVICE.
//  removal: send IRP_MN_SURPRISE_REMOVAL, then IRP_MN_REMOVE_DEVICE to the device stack; when the
//           driver has no device left, call its DriverUnload, check that it left no pool and no
//           running thread behind (a bug check otherwise), and unload the module.
#pragma once
#include <string>

#include "platform/kernel/wdm.h"

namespace plat::pnp {

struct DeviceIds {
  std::u16string HardwareId;  // e.g. u"USB\\VID_2F1A&PID_3070"
  std::u16string InstanceId;  // unique among the children of the bus, e.g. u"6&2a3b&0&1"
  std::u16string Description;
};

// Called by a bus driver; both return at once, the work is queued.
void ReportDeviceArrival(PDEVICE_OBJECT pdo, const DeviceIds& ids);
// The child has left the bus (unplugged, or re-enumerating). The bus driver keeps the PDO valid
// until the manager has sent IRP_MN_REMOVE_DEVICE to the stack and calls ReleasePdo.
using PdoReleaseRoutine = void (*)(PDEVICE_OBJECT pdo);
void ReportDeviceRemoval(PDEVICE_OBJECT pdo, PdoReleaseRoutine release);

// Install data: an INF-style text file (see installer.cpp for the grammar). The module named by
// a service's binary is looked up in `moduleDir`.
void AddInstallData(const std::string& infPath, const std::string& moduleDir);

// Registry paths the installer uses (kernel form, below \Registry\Machine).
std::u16string DriverKeyPath(PDEVICE_OBJECT pdo);    // Machine\System\CurrentControlSet\Control\Class\{guid}\NNNN
std::u16string InstanceKeyPath(PDEVICE_OBJECT pdo);  // Machine\System\CurrentControlSet\Enum\<hardware id>\<instance>

// A driver built into the platform (a bus driver), not loaded from a module: its driver object,
// filled by `init` as a DriverEntry would (registry path empty). Never unloaded.
PDRIVER_OBJECT CreateDriverObject(const std::u16string& name, PDRIVER_INITIALIZE init);

// Starts and stops the manager's worker thread (the machine does this; a report starts it too).
void Start();
void Shutdown();  // removes every device still present, unloads the drivers, joins the worker

}  // namespace plat::pnp

namespace plat::test::pnp {
// Waits until the manager has processed everything reported so far.
void WaitIdle();
// The number of devices started so far and present now.
int StartedCount();
int PresentCount();
}  // namespace plat::test::pnp
