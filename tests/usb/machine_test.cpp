// The machine object: its private folder and hive, the install data it registers, and the
// order of its shutdown.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/kernel/pnp.h"
#include "platform/machine/machine.h"
#include "tests/usb/fake_device.h"

namespace {

namespace fs = std::filesystem;

// The inner scope ends the machine's life, so the checks after it see what its destructor left:
// both Current() pointers are null again and the folder is gone. The path is copied out first
// because m can't be asked afterwards.
TEST(Machine, OwnsAFolderAndTheHiveWhileItIsUp) {
  std::string folder;
  {
    plat::Machine m{plat::MachineOptions{.installDriver = false}};
    folder = m.Folder();
    EXPECT_EQ(plat::Machine::Current(), &m);
    EXPECT_EQ(plat::registry::Current(), &m.Hive());
    EXPECT_TRUE(fs::is_directory(m.DriveRoot('C')));
    // The drive letter works in either case, 'C' above and 'c' here. The drive root and the hive
    // file both sit directly in the machine's folder.
    EXPECT_EQ(fs::path(m.DriveRoot('c')).parent_path(), fs::path(folder));
    EXPECT_EQ(fs::path(m.Hive().File()).parent_path(), fs::path(folder));
    m.Hive().CreateKey(u"Machine\\Software\\Test");
    EXPECT_TRUE(fs::exists(m.Hive().File()));
  }
  EXPECT_EQ(plat::Machine::Current(), nullptr);
  EXPECT_EQ(plat::registry::Current(), nullptr);
  EXPECT_FALSE(fs::exists(folder));
}

TEST(Machine, IsKeptWhenAskedTo) {
  setenv("FENMORA_KEEP_MACHINE", "1", 1);
  std::string folder;
  {
    plat::Machine m{plat::MachineOptions{.installDriver = false}};
    folder = m.Folder();
  }
  // The variable stays set until the destructor has run, and is then cleared because it is
  // process-wide: left set, it would make later machines in this run keep their folders too.
  unsetenv("FENMORA_KEEP_MACHINE");
  EXPECT_TRUE(fs::is_directory(folder));
  fs::remove_all(folder);
}

TEST(Machine, AGivenFolderKeepsTheHiveForTheNextMachine) {
  // The process id keeps test runs that overlap apart, and the removal below clears what an
  // earlier process with the same id may have left.
  const fs::path folder = fs::temp_directory_path() / ("fenmora-kept-" + std::to_string(getpid()));
  fs::remove_all(folder);
  {
    plat::Machine m{plat::MachineOptions{.installDriver = false, .folder = folder.string()}};
    EXPECT_EQ(m.Folder(), folder.string());
    m.Hive().CreateKey(u"User\\Software\\Kept");
  }
  ASSERT_TRUE(fs::is_directory(folder));
  {
    // The second machine opens a folder that already holds a hive and must load it rather than
    // start an empty one.
    plat::Machine m{plat::MachineOptions{.installDriver = false, .folder = folder.string()}};
    EXPECT_TRUE(m.Hive().KeyExists(u"User\\Software\\Kept"));
    EXPECT_TRUE(fs::is_directory(m.DriveRoot('c')));
  }
  EXPECT_TRUE(fs::is_directory(folder));
  fs::remove_all(folder);
}

TEST(Machine, RegistersInstallDataOnlyFromAFileThatExists) {
  const fs::path dir = fs::temp_directory_path() / ("fenmora-inf-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string fromEnv = (dir / "env.inf").string(), given = (dir / "given.inf").string();
  std::ofstream(fromEnv) << "[Version]\n";
  std::ofstream(given) << "[Version]\n";
  setenv("FENMORA_DRIVER_INF", fromEnv.c_str(), 1);
  {
    plat::Machine m;
    EXPECT_EQ(m.DriverInf(), fromEnv);
  }
  {
    plat::Machine m{plat::MachineOptions{.driverInf = given}};
    EXPECT_EQ(m.DriverInf(), given);
  }
  {
    // The variable still names a file that exists, so the empty result shows that a given path
    // which is missing does not fall back to it.
    plat::Machine m{plat::MachineOptions{.driverInf = (dir / "missing.inf").string()}};
    EXPECT_TRUE(m.DriverInf().empty());
  }
  unsetenv("FENMORA_DRIVER_INF");
  fs::remove_all(dir);
}

// The test's own shared pointers keep both devices alive past the machine, so port() can still be
// read after the scope; null there means that the device was unplugged.
TEST(Machine, UnplugsEveryDeviceBeforeItGoes) {
  auto a = std::make_shared<fake::Device>(fake::DeviceDescriptor(0x1D6B, 1),
                                          fake::Configuration({{}}));
  auto b = std::make_shared<fake::Device>(fake::DeviceDescriptor(0x1D6B, 2),
                                          fake::Configuration({{}}));
  {
    plat::Machine m{plat::MachineOptions{.installDriver = false}};
    m.Bus().Plug(a, plat::usb::Speed::High);
    m.Bus().Plug(b, plat::usb::Speed::Full);
    // The count of present devices is read only once the machine is idle, so that the work started
    // by the two plugs is done.
    m.WaitIdle();
    EXPECT_EQ(plat::test::pnp::PresentCount(), 2);
    EXPECT_NE(a->port(), nullptr);
  }
  EXPECT_EQ(a->port(), nullptr);
  EXPECT_EQ(b->port(), nullptr);
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
}

}  // namespace
