/*
 * Brings up the machine, the driver's software and an emulated box for the program, and takes them
 * down again. The constructor maps drive C:, installs the software, then creates the box and plugs
 * it in; the destructor goes the other way and writes the recorded capture bytes to a file if one
 * was named. A failed setup step does not throw: its text is stored and Ready reports it.
 */
#include "apps/lunetka/host.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "apps/lunetka/install.h"
#include "platform/base/status.h"
#include "platform/com/objbase.h"
#include "platform/machine/machine.h"
#include "platform/win32/testing.h"

namespace lunetka {
namespace {

// A variable that is set but empty counts as unset, so ChooseMachineFolder moves on to its next
// source.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : "";
}

// Writes `bytes` to `path` in one piece; false when it could not.
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out an error in writing the buffered bytes; left to the destructor, it
  // would go unnoticed.
  return static_cast<bool>(out.flush());
}

}  // namespace

// The first source that is not empty wins. The argument and LUNETKA_HOME are taken as they are,
// the others get a subfolder: HOME=/home/u gives /home/u/.local/share/lunetka. An empty result
// means that no source was set.
std::string ChooseMachineFolder(const std::string& given) {
  if (!given.empty()) return given;
  if (std::string home = Env("LUNETKA_HOME"); !home.empty()) return home;
  if (std::string data = Env("XDG_DATA_HOME"); !data.empty()) return data + "/lunetka";
  if (std::string home = Env("HOME"); !home.empty()) return home + "/.local/share/lunetka";
  return "";
}

// The box is declared after the machine and so destroyed before it, as it keeps a reference to the
// machine.
struct Host::Impl {
  plat::Machine machine;
  std::string recordFile;
  std::string failure;
  std::unique_ptr<EmulatedBox> box;

  explicit Impl(const HostOptions& options)
      : machine(plat::MachineOptions{.folder = options.machineFolder}), recordFile(options.recordFile) {}
};

Host::Host(const HostOptions& options) : impl_(std::make_unique<Impl>(options)) {
  // The file layer's C: is the machine's drive C: too, where the driver finds its firmware, so
  // that the program's captures stay in the machine folder with its registry.
  plat::test::win32::MapVolume("C:", impl_->machine.DriveRoot('c'));
  // The first failure is the one kept, and the constructor goes on after it, so Box() is usable
  // even when Ready is false.
  if (impl_->machine.DriverInf().empty()) impl_->failure = "the driver's install data was not found";
  const HRESULT com = CoInitialize(nullptr);
  const HRESULT installed = InstallSoftware(impl_->machine, options.filterLibrary);
  // Balances only a CoInitialize that succeeded; S_FALSE, for COM already up on this thread,
  // counts as one.
  if (SUCCEEDED(com)) CoUninitialize();
  if (FAILED(installed) && impl_->failure.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(installed));
    impl_->failure = "the filter library " + options.filterLibrary + " could not be registered (" + code + ")";
  }
  BoxSetup setup = options.box;
  // Naming a record file switches recording on, or the destructor would have no bytes to write.
  setup.recordCapture = setup.recordCapture || !options.recordFile.empty();
  impl_->box = std::make_unique<EmulatedBox>(setup);
  // Plugged in only after the software is installed, so that plug and play finds the driver when
  // the box arrives.
  impl_->box->Plug();
  impl_->box->WaitIdle();
}

Host::~Host() {
  // Once the box is off the bus and the machine idle, the record is complete and can be written.
  // The box goes next, while the machine still exists, and the C: mapping last.
  impl_->box->Unplug();
  impl_->box->WaitIdle();
  if (!impl_->recordFile.empty() && !WriteFile(impl_->recordFile, impl_->box->CapturedBytes()))
    std::fprintf(stderr, "Lunetka: cannot write the box's record to %s\n", impl_->recordFile.c_str());
  impl_->box.reset();
  plat::test::win32::MapVolume("C:", "");
}

bool Host::Ready(std::string* why) const {
  // Written in both cases: when the host is ready, `why` is cleared.
  if (why) *why = impl_->failure;
  return impl_->failure.empty();
}

const std::string& Host::Folder() const { return impl_->machine.Folder(); }
std::string Host::DriveC() const { return impl_->machine.DriveRoot('c'); }
EmulatedBox& Host::Box() { return *impl_->box; }

}  // namespace lunetka
