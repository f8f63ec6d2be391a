// The machine: the platform's state that a test creates fresh and the program creates once.
// It owns a private temporary folder (removed at destruction unless FENMORA_KEEP_MACHINE is
// set), the registry hive kept in a file there, the folder that drive C: maps to, the PnP
// manager and the USB bus, and registers the driver's install data and the outside filter
// modules of the program's folder.
#pragma once
#include <memory>
#include <string>

#include "platform/base/hive.h"
#include "platform/usb/host.h"

namespace plat {

struct MachineOptions {
  // The driver's install data and the folder its module is loaded from. Empty: the
  // environment's FENMORA_DRIVER_INF / FENMORA_MODULE_DIR, else the build's own. The install
  // data is registered only when the file exists.
  std::string driverInf;
  std::string moduleDir;
  // False: no install data at all (a bus with devices that no driver claims).
  bool installDriver = true;
  // The machine's folder. Empty: a fresh temporary folder. Else this folder, created when
  // missing and never removed, so that a later machine on it finds the hive as it was left
  // (a program started again).
  std::string folder;
  // The program's folder, where the outside filter modules are installed. Empty: the
  // environment's FENMORA_PROGRAM_DIR, else the folder of the running executable.
  std::string programDir;
};

class Machine {
 public:
  explicit Machine(MachineOptions options = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The machine that is up, or null.
  static Machine* Current();

  const std::string& Folder() const { return folder_; }
  // The host folder that a drive letter maps to (only C: so far).
  std::string DriveRoot(char letter = 'c') const;
  registry::Hive& Hive() { return *hive_; }
  usb::Bus& Bus() { return usb::TheBus(); }
  // The folder the outside filter modules are registered in.
  const std::string& ProgramDir() const { return programDir_; }
  // The install data registered (empty when none was).
  const std::string& DriverInf() const { return driverInf_; }

  // Waits until the PnP manager has processed every arrival and removal reported so far.
  void WaitIdle();

 private:
  std::string folder_;
  std::string driverInf_;
  bool keepFolder_ = false;
  std::string programDir_;
  std::unique_ptr<registry::Hive> hive_;
};

}  // namespace plat
