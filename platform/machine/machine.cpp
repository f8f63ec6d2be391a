/*
 * Brings up one emulated machine at a time for the process and takes it down again: a folder with
 * a C drive, a registry hive, the device manager, the USB bus and the sound cards. The constructor
 * sets up the drive and hive before it starts the services, then registers modules and may add a
 * driver's install data. The destructor removes devices first and the hive and folder last. Setup
 * failures abort the process through Fail, so a constructed Machine needs no further check.
 */
#include "platform/machine/machine.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/win32/sound_cards.h"
#include "platform/machine/outside_modules.h"

#ifndef FENMORA_DRIVER_INF
#define FENMORA_DRIVER_INF ""
#endif
#ifndef FENMORA_MODULE_DIR
#define FENMORA_MODULE_DIR ""
#endif

namespace plat {
namespace {

// Set once the drive and hive are in place and cleared at the end of the destructor, so a new
// machine may follow only after the old one is gone.
Machine* g_current = nullptr;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "*** machine: %s %s\n", what, detail.c_str());
  std::abort();
}

// The caller's option wins, then the environment, then the built-in value. A variable that is set
// but empty counts as unset.
std::string Choose(const std::string& given, const char* env, const char* built) {
  if (!given.empty()) return given;
  if (const char* e = std::getenv(env); e && *e) return e;
  return built;
}

std::string MakeFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/fenmora-machine-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  // mkdtemp replaces the six X characters in place, so it needs a writable, terminated buffer
  // rather than the string itself.
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) Fail("cannot create a folder from", pattern);
  return buf.data();
}

// What a fresh system's registry holds for the kernel-streaming proxy: the class that device
// monikers bind, served by the proxy module beside the driver modules.
void RegisterProxy(registry::Hive& hive, const std::string& moduleDir) {
  const std::u16string key =
      u"Machine\\Software\\Classes\\CLSID\\{17CCA71B-ECD7-11D0-B908-00A0C9223196}\\InprocServer32";
  // Registry strings are stored as UTF-16 little-endian with a terminator: "Both" becomes 10
  // bytes, four letters of two bytes each and two zeros.
  auto sz = [](const std::string& text) {
    std::vector<std::uint8_t> bytes;
    for (unsigned char c : text) bytes.insert(bytes.end(), {c, 0});
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
  };
  const auto path = sz(moduleDir + "/ksproxy.ax");
  const auto model = sz("Both");
  if (!hive.CreateKey(key)) Fail("cannot register the proxy in", "the hive");
  hive.SetValue(key, u"", registry::REG_SZ, path.data(), path.size());
  hive.SetValue(key, u"ThreadingModel", registry::REG_SZ, model.data(), model.size());
}

// The folder of the running executable.
std::string ExecutableFolder() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, the current directory stands in for the executable's folder.
  return ec ? std::string(".") : exe.parent_path().string();
}

}  // namespace

Machine::Machine(MachineOptions options) {
  if (g_current) Fail("a second machine was created while one is up", "");
  // Remembers who owns the folder: a caller's folder may already hold a drive and survives the
  // destructor, while a temporary one is normally deleted.
  keepFolder_ = !options.folder.empty();
  if (keepFolder_) {
    std::error_code ec;
    std::filesystem::create_directories(options.folder, ec);
    // The folder is tested directly because create_directories also returns false when it already
    // exists.
    if (!std::filesystem::is_directory(options.folder, ec)) Fail("cannot create", options.folder);
    folder_ = options.folder;
  } else {
    folder_ = MakeFolder();
  }
  // An existing drive folder is accepted only in a caller's folder, where an earlier machine may
  // have left it.
  if (mkdir(DriveRoot('c').c_str(), 0755) != 0 && !(keepFolder_ && errno == EEXIST))
    Fail("cannot create", DriveRoot('c'));
  test::kernel::MapDrive('c', DriveRoot('c'));
  hive_ = std::make_unique<registry::Hive>(folder_ + "/system.hive");
  registry::SetCurrent(hive_.get());
  g_current = this;
  pnp::Start();
  usb::StartBus();
  const std::string dir = Choose(options.moduleDir, "FENMORA_MODULE_DIR", FENMORA_MODULE_DIR);
  RegisterProxy(*hive_, dir);
  win32::StartSoundCards();
  programDir_ = options.programDir;
  if (programDir_.empty()) {
    const char* e = std::getenv("FENMORA_PROGRAM_DIR");
    programDir_ = e && *e ? e : ExecutableFolder();
  }
  if (!outside::RegisterAll(*hive_, programDir_)) Fail("cannot register the outside modules in", "the hive");
  if (options.installDriver) {
    const std::string inf = Choose(options.driverInf, "FENMORA_DRIVER_INF", FENMORA_DRIVER_INF);
    std::error_code ec;
    // A missing INF is not an error: the machine comes up without the driver and driverInf_ is not
    // assigned.
    if (!inf.empty() && std::filesystem::is_regular_file(inf, ec)) {
      pnp::AddInstallData(inf, dir);
      driverInf_ = inf;
    }
  }
}

Machine::~Machine() {
  // Devices leave first, so that their drivers see the removals, unload and are checked for
  // what they left behind; only then do the manager and the bus go.
  usb::UnplugAll();
  test::pnp::WaitIdle();
  pnp::Shutdown();
  usb::StopBus();
  win32::StopSoundCards();
  // The current pointer is cleared before hive_ is destroyed, so it never refers to a dead hive.
  registry::SetCurrent(nullptr);
  test::kernel::MapDrive('c', "");
  // The hive goes before the folder that holds its file is removed.
  hive_.reset();
  g_current = nullptr;
  if (keepFolder_) {
    // The caller's folder stays for the next machine on it.
  } else if (!std::getenv("FENMORA_KEEP_MACHINE")) {
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  } else {
    std::fprintf(stderr, "machine kept in %s\n", folder_.c_str());
  }
}

Machine* Machine::Current() { return g_current; }

std::string Machine::DriveRoot(char letter) const {
  // Both 'C' and 'c' give the folder "c". The cast matters because tolower is undefined for
  // negative char values.
  return folder_ + "/" + static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
}

void Machine::WaitIdle() { test::pnp::WaitIdle(); }

}  // namespace plat
