// The installer and the PnP manager: install data into the registry, a driver module loaded for
// a fake PDO, started, removed and unloaded with the verifier's unload checks.
#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "kernel_test.h"
#include "platform/base/strings.h"
#include "platform/kernel/pnp.h"

namespace {

// Runs the PnP layer end to end against a fake USB bus. The fixture writes this install text
// beside the hive file, registers it, creates the bus driver and starts the manager. Tests then
// plug a PDO, wait until the layer is idle, and compare the hive, the layer's counters and the
// minors recorded in g_bus. The driver module leaves its traces as values in its driver and
// service keys, where the tests read them. g_bus outlives a single test, so SetUp resets it and
// TearDown joins its threads before the hive goes away.
const char* kInf = R"INF(; install data of the kernel layer's tests
[Version]
Signature = "$WINDOWS NT$"
Class     = Media
ClassGuid = {4d36e96c-e325-11ce-bfc1-08002be10318}

[Devices]
%Desc% = TestInstall, USB\VID_2F1A&PID_0001   ; description form
USB\VID_2F1A&PID_0002 = LeakInstall
USB\VID_2F1A&PID_0003 = KeepThreadInstall
USB\VID_2F1A&PID_0004 = LingerInstall
USB\VID_2F1A&PID_0009 = NoDriverInstall

[TestInstall]
Service       = KernelTest
ServiceBinary = kernel_test_driver.sys
AddReg        = TestReg, TestUsb

[LeakInstall]
Service       = KernelTest
ServiceBinary = kernel_test_driver.sys
AddReg        = TestReg, LeakReg

[KeepThreadInstall]
Service       = KernelTest
ServiceBinary = kernel_test_driver.sys
AddReg        = TestReg, KeepReg

[LingerInstall]
Service       = KernelTest
ServiceBinary = kernel_test_driver.sys
AddReg        = TestReg, LingerReg

[NoDriverInstall]
AddReg = TestReg, TestUsb

[TestReg]
HKR,,SwapCtrlData,0x00010001,2
HKR,,FWLoadXferSize,0x00010001,0x10000
HKR,,Label,,"Fenmora ""Box"", test ; not a comment"
HKR,,Bytes,1,01,ff,10
HKR,,Names,0x00010000,"a","bc"
HKR,,Keep,0x00010003,5
HKR,FileNames,E5FwFileName,0,"\SystemRoot\System32\Drivers\fw.bin"
HKR,VIDEOSOURCE1

[TestUsb]
HKR,USB,DataInPipe,0x10001,8

[LeakReg]
HKR,,LeakBytes,0x00010001,64

[KeepReg]
HKR,,KeepThread,0x00010001,1

[LingerReg]
HKR,,FailStartLingering,0x00010001,1

[Strings]
Desc = "Fenmora test box"
)INF";

// Paths given to the hive begin at Machine, without a leading \Registry.
const std::u16string kControlSet = u"Machine\\System\\CurrentControlSet";

// The fake bus: completes every PnP request of its PDOs and records them.
struct BusLog {
  // Held by BusPnp while it appends to minors and completers, and by the test that compares
  // minors.
  std::mutex lock;
  std::vector<UCHAR> minors;
  // Atomic because the tests read it without taking the lock.
  std::atomic<int> released{0};
  bool startOnItsOwnThread = false;  // the start completes later, on a thread of the bus
  // Must be joined before the vector is cleared: destroying a joinable std::thread terminates the
  // process.
  std::vector<std::thread> completers;
} g_bus;

// Records the minor, then succeeds at once on the calling thread. Only a start with
// startOnItsOwnThread set takes the other path and returns STATUS_PENDING.
NTSTATUS BusPnp(PDEVICE_OBJECT, PIRP irp) {
  const UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
  {
    std::lock_guard<std::mutex> g(g_bus.lock);
    g_bus.minors.push_back(minor);
    if (minor == IRP_MN_START_DEVICE && g_bus.startOnItsOwnThread) {
      // Marked pending before the thread exists, since that thread may complete the IRP before
      // this function returns.
      IoMarkIrpPending(irp);
      // The thread owns the IRP from here on, so the dispatch routine returns without touching it
      // again.
      g_bus.completers.emplace_back([irp] {
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
      });
      return STATUS_PENDING;
    }
  }
  // The lock is already released here, so a completion routine never runs under it on this path.
  // The IRP may be gone after IoCompleteRequest, hence the constant return value instead of a read
  // of IoStatus.
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

NTSTATUS InitBus(PDRIVER_OBJECT d, PUNICODE_STRING) {
  d->MajorFunction[IRP_MJ_PNP] = BusPnp;
  return STATUS_SUCCESS;
}

// Handed to ReportDeviceRemoval as the release callback. The bus created the PDO, so the bus
// deletes it.
void ReleasePdo(PDEVICE_OBJECT pdo) {
  ++g_bus.released;
  IoDeleteDevice(pdo);
}

class PnpTest : public KernelTest {
 protected:
  // The base part runs first because the install file's name is derived from HiveFile().
  void SetUp() override {
    KernelTest::SetUp();
    g_bus.minors.clear();
    g_bus.released = 0;
    g_bus.startOnItsOwnThread = false;
    inf_ = HiveFile() + ".inf";
    // The temporary stream is flushed and closed at the end of this statement, so the text is
    // complete on disk before its path is handed on.
    std::ofstream(inf_) << kInf;
    // The second argument is the directory joined with ServiceBinary to form the service's
    // ImagePath.
    plat::pnp::AddInstallData(inf_, KERNEL_TEST_MODULE_DIR);
    bus_ = plat::pnp::CreateDriverObject(u"TestUsbBus", InitBus);
    plat::pnp::Start();
  }
  void TearDown() override {
    // Shut down first, so that no further start can add a completer while the threads are joined.
    // One test has already called Shutdown itself by now, so a second call has to be harmless.
    plat::pnp::Shutdown();
    for (auto& t : g_bus.completers) t.join();
    g_bus.completers.clear();
    std::remove(inf_.c_str());
    KernelTest::TearDown();
  }

  // Creates a PDO on the bus and reports it with the four-digit product id and the instance id.
  // The pointer stays valid until Unplug, or until the test deletes the PDO itself.
  PDEVICE_OBJECT Plug(const char16_t* pid, const char16_t* instance) {
    PDEVICE_OBJECT pdo = nullptr;
    EXPECT_EQ(IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_USB, 0, FALSE, &pdo), STATUS_SUCCESS);
    plat::pnp::ReportDeviceArrival(
        pdo, {std::u16string(u"USB\\VID_2F1A&PID_") + pid, instance, u"USB device"});
    // Arrival is handled asynchronously; without the wait the counters and hive values checked
    // next could still be changing.
    plat::test::pnp::WaitIdle();
    return pdo;
  }
  // The pointer must not be used afterwards: ReleasePdo deletes the device.
  void Unplug(PDEVICE_OBJECT pdo) {
    plat::pnp::ReportDeviceRemoval(pdo, ReleasePdo);
    plat::test::pnp::WaitIdle();
  }

  // A missing value, another type and a wrong size all give nullopt, so comparing with a number
  // checks all three at once.
  std::optional<ULONG> Dword(const std::u16string& key, std::u16string_view name) {
    auto v = Hive().QueryValue(key, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    ULONG d;
    std::memcpy(&d, v->data.data(), 4);
    return d;
  }
  // Returns the whole data including stored terminators, which is why the expected strings append
  // u'\0'. The type is not checked here.
  std::u16string String(const std::u16string& key, std::u16string_view name) {
    auto v = Hive().QueryValue(key, name);
    if (!v) return u"<missing>";
    std::u16string s(v->data.size() / 2, u'\0');
    std::memcpy(s.data(), v->data.data(), s.size() * 2);
    return s;
  }

  std::string inf_;
  PDRIVER_OBJECT bus_ = nullptr;
};

// Upper case on purpose: the install text spells the GUID in lower case, but DriverKeyPath is
// compared exactly with this form.
const std::u16string kClass = kControlSet + u"\\Control\\Class\\{4D36E96C-E325-11CE-BFC1-08002BE10318}";

TEST_F(PnpTest, InstallerWritesTheInstallDataOfANewDeviceOnly) {
  PDEVICE_OBJECT pdo = Plug(u"0009", u"5&1&0&1");
  EXPECT_EQ(plat::test::pnp::PresentCount(), 1);
  EXPECT_EQ(plat::test::pnp::StartedCount(), 0) << "no service: nothing to start";
  std::u16string driverKey = plat::pnp::DriverKeyPath(pdo);
  std::u16string instanceKey = plat::pnp::InstanceKeyPath(pdo);
  EXPECT_EQ(driverKey, kClass + u"\\0000");
  EXPECT_EQ(instanceKey, kControlSet + u"\\Enum\\USB\\VID_2F1A&PID_0009\\5&1&0&1");

  EXPECT_EQ(Dword(driverKey, u"SwapCtrlData"), 2u);
  EXPECT_EQ(Dword(driverKey, u"FWLoadXferSize"), 0x10000u);
  // Within quotes a doubled quote yields one quote, and the comma and semicolon are plain text.
  EXPECT_EQ(String(driverKey, u"Label"), std::u16string(u"Fenmora \"Box\", test ; not a comment") + u'\0');
  // The bytes are read as hexadecimal: 01,ff,10 becomes 1, 255, 16.
  EXPECT_EQ(Hive().QueryValue(driverKey, u"Bytes")->data, (std::vector<std::uint8_t>{1, 0xFF, 0x10}));
  EXPECT_EQ(Hive().QueryValue(driverKey, u"Bytes")->type, REG_BINARY);
  // Six characters: a, NUL, b, c, NUL, and the NUL that ends the list. The explicit length keeps
  // the constructor from stopping at the first NUL.
  EXPECT_EQ(String(driverKey, u"Names"), std::u16string(u"a\0bc\0\0", 6));
  EXPECT_EQ(Hive().QueryValue(driverKey, u"Names")->type, REG_MULTI_SZ);
  EXPECT_EQ(Dword(driverKey, u"Keep"), 5u);
  EXPECT_EQ(String(driverKey + u"\\FileNames", u"E5FwFileName"),
            std::u16string(u"\\SystemRoot\\System32\\Drivers\\fw.bin") + u'\0');
  // Installed as USB and looked up as usb: key names ignore case.
  EXPECT_EQ(Dword(driverKey + u"\\usb", u"DataInPipe"), 8u);
  // An AddReg line with a sub-key but no value name still creates the key.
  EXPECT_TRUE(Hive().KeyExists(driverKey + u"\\VIDEOSOURCE1"));
  // The Driver value ties the instance to its driver key, given relative to the Class key.
  EXPECT_EQ(String(instanceKey, u"Driver"),
            std::u16string(u"{4D36E96C-E325-11CE-BFC1-08002BE10318}\\0000") + u'\0');

  // The device's key is its own now: a value the driver changed survives a re-plug.
  ULONG changed = 7;
  Hive().SetValue(driverKey, u"SwapCtrlData", REG_DWORD, &changed, 4);
  Unplug(pdo);
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
  EXPECT_EQ(g_bus.released.load(), 1);
  pdo = Plug(u"0009", u"5&1&0&1");
  EXPECT_EQ(plat::pnp::DriverKeyPath(pdo), driverKey) << "same instance, same driver key";
  EXPECT_EQ(Dword(driverKey, u"SwapCtrlData"), 7u);
  PDEVICE_OBJECT second = Plug(u"0009", u"5&1&0&2");
  // Number 0000 belongs to the first instance, so a new instance of the same product gets 0001.
  EXPECT_EQ(plat::pnp::DriverKeyPath(second), kClass + u"\\0001");
  Unplug(pdo);
  Unplug(second);
}

TEST_F(PnpTest, DriverIsLoadedStartedRemovedAndUnloaded) {
  PDEVICE_OBJECT pdo = Plug(u"0001", u"6&2a3b&0&1");
  ASSERT_EQ(plat::test::pnp::StartedCount(), 1);
  std::u16string driverKey = plat::pnp::DriverKeyPath(pdo);
  std::u16string serviceKey = kControlSet + u"\\Services\\KernelTest";
  std::u16string instanceKey = plat::pnp::InstanceKeyPath(pdo);
  EXPECT_EQ(String(instanceKey, u"Service"), std::u16string(u"KernelTest") + u'\0');
  EXPECT_EQ(String(instanceKey, u"DeviceDesc"), std::u16string(u"USB device") + u'\0');
  EXPECT_EQ(plat::Narrow(String(serviceKey, u"ImagePath")),
            std::string(KERNEL_TEST_MODULE_DIR "/kernel_test_driver.sys") + '\0');
  EXPECT_EQ(Dword(driverKey, u"Started"), 1u);
  EXPECT_EQ(Dword(driverKey, u"SeenSwap"), 2u) << "the driver read its install data";
  EXPECT_EQ(Dword(serviceKey, u"Entries"), 1u);
  // The started device accounts for one thread and one tagged block; both counts must be back at
  // zero once the driver is unloaded.
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 1);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(POOL_TAG("Test")), 1u);

  // A second device of the same driver: DriverEntry is not called again.
  PDEVICE_OBJECT other = Plug(u"0001", u"6&2a3b&0&2");
  EXPECT_EQ(plat::test::pnp::StartedCount(), 2);
  EXPECT_EQ(Dword(serviceKey, u"Entries"), 1u);
  Unplug(other);
  EXPECT_EQ(Dword(serviceKey, u"Unloads"), std::nullopt) << "still has a device";

  Unplug(pdo);
  {
    std::lock_guard<std::mutex> g(g_bus.lock);
    // Two starts, then a surprise removal followed by a remove for each device in turn.
    EXPECT_EQ(g_bus.minors, (std::vector<UCHAR>{IRP_MN_START_DEVICE, IRP_MN_START_DEVICE,
                                                IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE,
                                                IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
  }
  EXPECT_EQ(Dword(driverKey, u"Surprise"), 1u);
  EXPECT_EQ(Dword(serviceKey, u"Unloads"), 1u);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(), 0u);
  EXPECT_EQ(g_bus.released.load(), 2);

  // Plugged again: the module is loaded afresh, the device keeps its driver key.
  pdo = Plug(u"0001", u"6&2a3b&0&1");
  EXPECT_EQ(plat::pnp::DriverKeyPath(pdo), driverKey);
  // The count lives in the service key, not in the module, so it carries on from 1 across the
  // reload.
  EXPECT_EQ(Dword(serviceKey, u"Entries"), 2u);
  // Counts starts, not running devices: three so far, although only one device is present.
  EXPECT_EQ(plat::test::pnp::StartedCount(), 3);
  plat::pnp::Shutdown();  // removes what is still present
  EXPECT_EQ(Dword(serviceKey, u"Unloads"), 2u);
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
  IoDeleteDevice(pdo);  // the bus's own PDO, removed from the stack but not released
}

// A start that fails unloads the driver while the start's completion routine, which woke it,
// may still be on its way out of the module: the unload waits for the routine to return.
TEST_F(PnpTest, UnloadWaitsForACompletionRoutineStillInTheModule) {
  // Set before Plug, because BusPnp reads it when the start arrives. Product 0004 also gets
  // FailStartLingering = 1 from its install section.
  g_bus.startOnItsOwnThread = true;
  PDEVICE_OBJECT pdo = Plug(u"0004", u"6&2a3b&0&4");
  EXPECT_EQ(plat::test::pnp::StartedCount(), 0);
  // The unload has happened although the PDO is still present.
  EXPECT_EQ(Dword(kControlSet + u"\\Services\\KernelTest", u"Unloads"), 1u);
  Unplug(pdo);
}

TEST_F(PnpTest, DeviceRegistryKeysAreThoseOfThePdo) {
  PDEVICE_OBJECT pdo = Plug(u"0009", u"7&1");
  HANDLE key = nullptr;
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
            STATUS_SUCCESS);
  ULONG v = 0;
  // The first entry selects the sub-key, the second reads from it, and the zeroed third ends the
  // table.
  RTL_QUERY_REGISTRY_TABLE t[3] = {};
  t[0].Flags = RTL_QUERY_REGISTRY_SUBKEY;
  t[0].Name = const_cast<PWSTR>(u"USB");
  t[1].Flags = RTL_QUERY_REGISTRY_DIRECT;
  t[1].Name = const_cast<PWSTR>(u"DataInPipe");
  t[1].EntryContext = &v;
  // With RTL_REGISTRY_HANDLE the path argument carries the key handle, hence the cast.
  EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_HANDLE, static_cast<PCWSTR>(key), t, nullptr,
                                   nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(v, 8u);
  ZwClose(key);
  ASSERT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key),
            STATUS_SUCCESS);
  ZwClose(key);
  EXPECT_TRUE(Hive().KeyExists(plat::pnp::InstanceKeyPath(pdo) + u"\\Device Parameters"));

  // A device of the same bus that was never reported to the manager, so no registry key belongs to
  // it.
  PDEVICE_OBJECT stranger = nullptr;
  IoCreateDevice(bus_, 0, nullptr, FILE_DEVICE_USB, 0, FALSE, &stranger);
  EXPECT_EQ(IoOpenDeviceRegistryKey(stranger, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
            STATUS_INVALID_DEVICE_REQUEST);
  // 8 selects neither the driver key nor the device key.
  EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, 8, KEY_ALL_ACCESS, &key), STATUS_INVALID_PARAMETER);
  IoDeleteDevice(stranger);
  Unplug(pdo);
}

using PnpDeathTest = PnpTest;

TEST_F(PnpDeathTest, UnloadChecksCatchLeakedPoolAndRunningThreads) {
  // The statement runs in a child process, so its bug check leaves this process and its PnP state
  // untouched. Product 0002 installs LeakBytes = 64, the size the message must show.
  EXPECT_DEATH(
      {
        PDEVICE_OBJECT pdo = Plug(u"0002", u"8&1");
        Unplug(pdo);
      },
      "DRIVER_VERIFIER_DETECTED_VIOLATION: pool still allocated at unload of "
      "kernel_test_driver.sys: 1 block.*tag 'Test' 64 bytes");
  // Product 0003 installs KeepThread = 1, so a system thread is still running when the driver
  // unloads.
  EXPECT_DEATH(
      {
        PDEVICE_OBJECT pdo = Plug(u"0003", u"8&2");
        Unplug(pdo);
      },
      "DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS: 1 system thread");
}

TEST_F(PnpTest, BadInstallDataIsReportedAndIgnored) {
  std::string bad = HiveFile() + ".bad.inf";
  // Both the class GUID and the install section X, which is never defined, are unusable here.
  std::ofstream(bad) << "[Version]\nClassGuid = {not-a-guid}\n[Devices]\nUSB\\VID_2F1A&PID_0005 = X\n";
  plat::pnp::AddInstallData(bad, "/nowhere");
  plat::pnp::AddInstallData(HiveFile() + ".missing.inf", "/nowhere");
  std::remove(bad.c_str());
  PDEVICE_OBJECT pdo = Plug(u"0005", u"9&1");
  EXPECT_EQ(plat::pnp::DriverKeyPath(pdo), u"");
  EXPECT_EQ(plat::test::pnp::StartedCount(), 0);
  HANDLE key;
  // A reported device without a driver key gives NOT_FOUND, unlike an unreported one, which is an
  // invalid request.
  EXPECT_EQ(IoOpenDeviceRegistryKey(pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS, &key),
            STATUS_OBJECT_NAME_NOT_FOUND);
  Unplug(pdo);
}

}  // namespace
