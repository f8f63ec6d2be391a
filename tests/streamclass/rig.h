// The device stack the port's tests drive by hand: a tiny bus driver's PDO, a pass-through lower
// filter on it, and the fake minidriver's FDO on top, with the PnP and power IRPs a PnP manager
// would send.
#pragma once
#include <memory>
#include <thread>

#include "platform/base/hive.h"
#include "platform/ks/client.h"
#include "tests/streamclass/fake_minidriver.h"

namespace rig {

struct Options {
  bool LowerFilter = true;
  bool PendBusStart = true;  // the bus completes IRP_MN_START_DEVICE later, on a thread of its own
};

class Rig {
 public:
  explicit Rig(Options o = {});
  ~Rig();

  // AddDevice of the minidriver's driver object with the PDO; the FDO on top.
  NTSTATUS AddDevice();
  NTSTATUS Pnp(UCHAR minor);
  NTSTATUS Power(DEVICE_POWER_STATE state);
  NTSTATUS Start() { return Pnp(IRP_MN_START_DEVICE); }
  // AddDevice and start; both must succeed.
  void Bring();
  // Surprise removal, then removal.
  void Unplug();

  PDRIVER_OBJECT Mini() const { return mini_; }
  PDEVICE_OBJECT Pdo() const { return pdo_; }
  PDEVICE_OBJECT Filter() const { return filter_; }
  PDEVICE_OBJECT Fdo() const { return fdo_; }
  bool BusStarted() const;
  plat::registry::Hive& Hive() { return hive_; }

 private:
  NTSTATUS Send(UCHAR major, UCHAR minor, DEVICE_POWER_STATE state);
  plat::registry::Hive hive_;
  PDRIVER_OBJECT bus_ = nullptr, lower_ = nullptr, mini_ = nullptr;
  PDEVICE_OBJECT pdo_ = nullptr, filter_ = nullptr, fdo_ = nullptr;
};

}  // namespace rig
