// Enumeration, descriptors and configuration selection on the emulated bus.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/kernel/pnp.h"
#include "tests/usb/bus_fixture.h"

namespace {

using plat::usb::Speed;

// Exercises the emulated bus from plugging in to configuration: instance identity, descriptor
// reads, pipe selection, port status and the URB log. Most tests plug a fake device, send requests
// to its device object and compare the replies with the bytes the device was given. Where a
// request must be refused, they also look at the control requests the device received, to show
// that none reached it. Installation is reported only after the machine has gone idle, so WaitIdle
// comes before the presence counts.
std::u16string U16(const char* s) { return std::u16string(s, s + std::strlen(s)); }

TEST_F(BusTest, ArrivalIsReportedAndInstalledUnderItsIds) {
  Plug({});
  machine.WaitIdle();
  EXPECT_EQ(plat::test::pnp::PresentCount(), 1);
  EXPECT_EQ(plat::test::pnp::StartedCount(), 0);  // no driver claims it
  const std::u16string instance = plat::test::usb::InstanceIdOf(pdo);
  // An empty string would be found in any key, so the search for the instance below means
  // something only after this check.
  ASSERT_FALSE(instance.empty());
  const std::u16string key = plat::pnp::InstanceKeyPath(pdo);
  EXPECT_NE(key.find(U16("USB\\VID_1D6B&PID_0104")), std::u16string::npos) << key.size();
  EXPECT_NE(key.find(instance), std::u16string::npos);
  EXPECT_TRUE(machine.Hive().KeyExists(key));

  machine.Bus().Unplug(dev.get());
  machine.WaitIdle();
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
  // The port remains after the device has gone, but no longer has a device object.
  EXPECT_EQ(plat::test::usb::CurrentPdo(port), nullptr);
  EXPECT_EQ(dev->port(), nullptr);
}

TEST_F(BusTest, ReEnumerationIsANewInstanceWithTheNewDescriptors) {
  Plug({});
  machine.WaitIdle();
  const std::u16string first = plat::test::usb::InstanceIdOf(pdo);
  // The device leaves and comes back as another product (a firmware download does that).
  dev->SetDescriptors(fake::DeviceDescriptor(kVid, 0x3070),
                      fake::Configuration({fake::FourPipes(512)}));
  // The new descriptors are set while the device is still connected; the reconnection is what
  // makes the bus read them and create another instance.
  port->Disconnect();
  EXPECT_EQ(plat::test::usb::CurrentPdo(port), nullptr);
  port->Connect();
  PDEVICE_OBJECT again = plat::test::usb::CurrentPdo(port);
  ASSERT_NE(again, nullptr);
  const std::u16string second = plat::test::usb::InstanceIdOf(again);
  EXPECT_NE(second, first);
  machine.WaitIdle();
  EXPECT_EQ(plat::test::pnp::PresentCount(), 1);
  EXPECT_NE(plat::pnp::InstanceKeyPath(again).find(U16("PID_3070")), std::u16string::npos);
  // The new instance is usable: its configuration has the four pipes.
  pdo = again;
  // The fixture's helpers send to pdo, so it had to be moved to the new object first; the old one
  // belongs to the instance that left.
  ASSERT_EQ(SelectFirstInterface(), STATUS_SUCCESS);
  EXPECT_EQ(Info().NumberOfPipes, 4u);
  // Connect on a port that is connected already changes nothing.
  port->Connect();
  // The same object as before shows that the second Connect did not enumerate again.
  EXPECT_EQ(plat::test::usb::CurrentPdo(port), again);
}

struct DescriptorRead {
  const char* name;
  UCHAR type;
  UCHAR index;
  ULONG asked;
  NTSTATUS status;
  ULONG got;  // 0xFFFF: the whole configuration
};

// Runs a table of reads: a request shorter than the descriptor gets its first bytes, a longer one
// gets the whole and no padding. A missing descriptor fails and gives no bytes.
TEST_F(BusTest, DescriptorReadsReturnWhatFitsOfTheDevicesBytes) {
  Plug(fake::FourPipes(512));
  const std::vector<UCHAR> dd = fake::DeviceDescriptor(kVid, kPid);
  const std::vector<UCHAR> cd = fake::Configuration({fake::FourPipes(512)});
  const DescriptorRead reads[] = {
      {"device, first 8 bytes", USB_DEVICE_DESCRIPTOR_TYPE, 0, 8, STATUS_SUCCESS, 8},
      {"device, exact", USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, STATUS_SUCCESS, 18},
      {"device, larger buffer", USB_DEVICE_DESCRIPTOR_TYPE, 0, 64, STATUS_SUCCESS, 18},
      {"configuration head", USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9, STATUS_SUCCESS, 9},
      {"configuration, total + 16", USB_CONFIGURATION_DESCRIPTOR_TYPE, 0,
       static_cast<ULONG>(cd.size() + 16), STATUS_SUCCESS, 0xFFFF},
      {"second configuration", USB_CONFIGURATION_DESCRIPTOR_TYPE, 1, 9, STATUS_UNSUCCESSFUL, 0},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    std::vector<UCHAR> got;
    URB urb;
    EXPECT_EQ(client::ReadDescriptor(pdo, r.type, r.index, r.asked, &got, &urb), r.status);
    const std::vector<UCHAR>& source = r.type == USB_DEVICE_DESCRIPTOR_TYPE ? dd : cd;
    // The marker 0xFFFF stands for the full source length, which the table cannot hold as a fixed
    // number. Asking for 8 of the device's 18 bytes compares the first 8.
    const std::size_t n = r.got == 0xFFFF ? source.size() : r.got;
    EXPECT_EQ(got, std::vector<UCHAR>(source.begin(), source.begin() + n));
    // The status in the URB and the status of the request must agree on success or failure.
    EXPECT_EQ(USBD_SUCCESS(urb.UrbHeader.Status), r.status == STATUS_SUCCESS);
  }
}

TEST_F(BusTest, AConfigurationThatLiesIsPassedOnAsItCame) {
  Plug({});
  std::vector<UCHAR> lying = fake::Configuration({fake::FourPipes(64)});
  // Bytes 2 and 3 hold the total length, low byte first: 0x00 and 0x04 read as 0x0400, which is
  // 1024.
  lying[2] = 0x00;
  lying[3] = 0x04;  // claims 1024 bytes, has 37
  dev->SetDescriptors(fake::DeviceDescriptor(kVid, kPid), lying);
  std::vector<UCHAR> head, all;
  ASSERT_EQ(client::ReadDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9, &head),
            STATUS_SUCCESS);
  EXPECT_EQ(head[2] | head[3] << 8, 0x400);
  ASSERT_EQ(client::ReadDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0x400 + 16, &all),
            STATUS_SUCCESS);
  // Though 1040 bytes were asked for, just the device's real bytes come back, with the false
  // length left in them.
  EXPECT_EQ(all, lying);
}

TEST_F(BusTest, TheIoManagersOwnIrpCarriesAnUrbToo) {
  Plug({});
  UCHAR buf[18] = {};
  URB urb{};
  UsbBuildGetDescriptorRequest(&urb, sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST),
                               USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, buf, nullptr, sizeof buf,
                               nullptr);
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, pdo, nullptr, 0,
                                           nullptr, 0, TRUE, &done, &iosb);
  ASSERT_NE(irp, nullptr);
  // The URB travels as a pointer in the next stack location, the one the called driver reads, so
  // it is set before IoCallDriver.
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  NTSTATUS s = IoCallDriver(pdo, irp);
  // URB, buffer, event and status block are locals, so the function may not go on to return while
  // the request is pending.
  if (s == STATUS_PENDING) KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(buf[0], 18);
  // The vendor number is stored low byte first: 0x6B, 0x1D gives 0x1D6B.
  EXPECT_EQ(buf[8] | buf[9] << 8, kVid);
}

TEST_F(BusTest, SelectingAnInterfaceWithoutPipes) {
  Plug({});
  // Starts as pending, so a success read later must have come from the URB.
  USBD_STATUS us = USBD_STATUS_PENDING;
  ASSERT_EQ(SelectFirstInterface(&us), STATUS_SUCCESS);
  EXPECT_EQ(us, USBD_STATUS_SUCCESS);
  EXPECT_EQ(Info().NumberOfPipes, 0u);
  EXPECT_NE(Info().InterfaceHandle, nullptr);
  EXPECT_NE(configurationHandle, nullptr);
  EXPECT_EQ(Info().Class, 0xFF);
  const auto setups = dev->Setups();
  // One entry, although the fixture read the configuration descriptor twice before: those reads do
  // not show up among the setups.
  ASSERT_EQ(setups.size(), 1u);
  EXPECT_EQ(setups[0].bmRequestType, 0x00);
  EXPECT_EQ(setups[0].bRequest, 9);  // SET_CONFIGURATION
  EXPECT_EQ(setups[0].wValue, 1);
}

TEST_F(BusTest, SelectingFourBulkPipesAtEitherSpeed) {
  for (auto [speed, packet] : {std::pair{Speed::High, 512}, std::pair{Speed::Full, 64}}) {
    SCOPED_TRACE(packet);
    // The second round finds the first round's device still plugged in and removes it before
    // adding the one for the other speed.
    if (dev) machine.Bus().Unplug(dev.get());
    Plug(fake::FourPipes(static_cast<std::uint16_t>(packet)), speed);
    EXPECT_EQ(port->speed(), speed);
    ASSERT_EQ(SelectFirstInterface(), STATUS_SUCCESS);
    ASSERT_EQ(Info().NumberOfPipes, 4u);
    // The pipes must come in the order of the endpoint descriptors; bit 0x80 marks the two that
    // carry data to the host.
    const UCHAR order[] = {0x02, 0x04, 0x86, 0x88};
    for (ULONG i = 0; i < 4; ++i) {
      const USBD_PIPE_INFORMATION& p = Info().Pipes[i];
      EXPECT_EQ(p.EndpointAddress, order[i]);
      EXPECT_EQ(p.MaximumPacketSize, packet);
      EXPECT_EQ(p.PipeType, UsbdPipeTypeBulk);
      // The fixture wrote this size into the request, and the selection must leave it as it was.
      EXPECT_EQ(p.MaximumTransferSize, 0x100000u);
      EXPECT_NE(p.PipeHandle, nullptr);
      // Compares each handle with those before it, so pipe 3 is checked against 0, 1 and 2 and all
      // pairs are covered.
      for (ULONG j = 0; j < i; ++j) EXPECT_NE(p.PipeHandle, Info().Pipes[j].PipeHandle);
    }
  }
}

TEST_F(BusTest, ASelectionThatCannotHoldThePipesIsRefused) {
  Plug(fake::FourPipes(512));
  // Starts as success, so the refusal seen below must have been written by the call.
  USBD_STATUS us = USBD_STATUS_SUCCESS;
  // The record is one pipe short of what the interface has.
  EXPECT_EQ(SelectFirstInterface(&us, sizeof(USBD_PIPE_INFORMATION)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(us, USBD_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(dev->Setups().empty());  // the device was never configured
}

TEST_F(BusTest, AnInterfaceThatPromisesMoreEndpointsThanItHasIsRefused) {
  Plug({});
  std::vector<UCHAR> c = fake::Configuration({{{0x02, 512}, {0x86, 512}}});
  // The interface descriptor follows the 9 bytes of the configuration descriptor, and its endpoint
  // count is at offset 4, so byte 13 is changed. The total length stays true.
  c[9 + 4] = 4;  // bNumEndpoints 4, two endpoint descriptors follow
  dev->SetDescriptors(fake::DeviceDescriptor(kVid, kPid), c);
  USBD_STATUS us = USBD_STATUS_SUCCESS;
  EXPECT_EQ(SelectFirstInterface(&us), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(us, USBD_STATUS_INVALID_PARAMETER);
  EXPECT_TRUE(dev->Setups().empty());
}

TEST_F(BusTest, PortStatusFollowsTheDevice) {
  Plug({});
  ULONG status = 0;
  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK iosb{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, pdo, nullptr, 0,
                                           nullptr, 0, TRUE, &done, &iosb);
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &status;
  IoCallDriver(pdo, irp);
  // The event is a notification event and stays set, so the wait also ends at once if the request
  // was completed before it began.
  KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
  EXPECT_EQ(status, USBD_PORT_ENABLED | USBD_PORT_CONNECTED);
}

// The URB log is for tests, yet every URB of a capture passes it: it keeps the newest only.
TEST_F(BusTest, TheUrbLogKeepsTheNewestUrbsInOrder) {
  Plug({});
  // Whatever plugging in may have logged is dropped, so the positions below depend on this test's
  // URBs alone.
  plat::test::usb::ClearUrbLog();
  URB vendor = client::VendorUrb(0xB0, 15);
  client::Submit(pdo, vendor);  // the oldest: pushed out
  // The log's capacity, 65536. The test submits 1 + 65535 + 1 + 1 = 65538 URBs, so the two oldest,
  // the first vendor request and one read, must fall out.
  constexpr std::size_t kKept = 1 << 16;
  std::vector<UCHAR> bytes;
  for (std::size_t i = 0; i < kKept - 1; ++i)
    ASSERT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &bytes), STATUS_SUCCESS);
  URB last = client::VendorUrb(0xB0, 15);
  client::Submit(pdo, last);
  ASSERT_EQ(client::ReadDescriptor(pdo, USB_DEVICE_DESCRIPTOR_TYPE, 0, 18, &bytes), STATUS_SUCCESS);
  const std::vector<USHORT> log = plat::test::usb::UrbLog();
  ASSERT_EQ(log.size(), kKept);
  // Two vendor requests were sent. Only the later one is left, with a single read after it, so it
  // stands last but one, at index 65534.
  EXPECT_EQ(std::count(log.begin(), log.end(), URB_FUNCTION_VENDOR_DEVICE), 1);
  EXPECT_EQ(log[kKept - 2], URB_FUNCTION_VENDOR_DEVICE);
  EXPECT_EQ(log.front(), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
  EXPECT_EQ(log.back(), URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE);
  plat::test::usb::ClearUrbLog();
  EXPECT_TRUE(plat::test::usb::UrbLog().empty());
}

}  // namespace
