/*
 * Holds a machine on the given folder, with driver installation switched off, and hands out its
 * paths.
 */
#include "machine_run.h"

#include "platform/machine/machine.h"

struct MachineRun::Impl {
  plat::Machine machine;
  explicit Impl(const std::string& folder)
      : machine(plat::MachineOptions{.installDriver = false, .folder = folder}) {}
};

MachineRun::MachineRun(const std::string& folder) : impl_(std::make_unique<Impl>(folder)) {}
// Defaulted here because unique_ptr needs the complete Impl to delete it.
MachineRun::~MachineRun() = default;
std::string MachineRun::Folder() const { return impl_->machine.Folder(); }
std::string MachineRun::HiveFile() const { return impl_->machine.Hive().File(); }
