// A fresh machine with one fake device plugged in, and the driver's way to configure it.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "platform/kernel/pnp.h"
#include "platform/machine/machine.h"
#include "tests/usb/fake_device.h"
#include "tests/usb/urb_client.h"

// Plugs a fake device into an emulated machine and configures it through URBs sent to its device
// object. Plug comes first, as it sets the device, port and device object that the rest uses.
// SelectFirstInterface then reads the configuration, submits the selection and keeps a copy of the
// answer, which Info and Pipe read.
class BusTest : public ::testing::Test {
 protected:
  static constexpr std::uint16_t kVid = 0x1D6B;  // no install data claims it
  static constexpr std::uint16_t kPid = 0x0104;

  void Plug(std::vector<fake::Endpoint> endpoints,
            plat::usb::Speed speed = plat::usb::Speed::High) {
    dev = std::make_shared<fake::Device>(fake::DeviceDescriptor(kVid, kPid),
                                         fake::Configuration({std::move(endpoints)}));
    port = machine.Bus().Plug(dev, speed);
    pdo = plat::test::usb::CurrentPdo(port);
    ASSERT_NE(pdo, nullptr);
  }

  // Reads the whole configuration descriptor, as the driver does: 9 bytes, then wTotalLength.
  std::vector<UCHAR> ReadConfiguration() {
    std::vector<UCHAR> head, all;
    EXPECT_EQ(client::ReadDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9, &head),
              STATUS_SUCCESS);
    // With a short answer the length bytes may be absent, so what came is returned as it is.
    if (head.size() < 9) return head;
    // The length is stored low byte first: 0x2E, 0x00 is 46.
    const ULONG total = head[2] | head[3] << 8;
    EXPECT_EQ(client::ReadDescriptor(pdo, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, total, &all),
              STATUS_SUCCESS);
    return all;
  }

  // Selects the first interface with 1 MiB transfers; keeps a copy of its information.
  NTSTATUS SelectFirstInterface(USBD_STATUS* urbStatus = nullptr, int lengthCut = 0) {
    // Kept in a member because the interface list below points into these bytes.
    config = ReadConfiguration();
    auto* cfg = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(config.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    if (!list[0].InterfaceDescriptor) return STATUS_DEVICE_CONFIGURATION_ERROR;
    PURB urb = USBD_CreateConfigurationRequestEx(cfg, list);
    if (!urb) return STATUS_NO_MEMORY;
    for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i)
      list[0].Interface->Pipes[i].MaximumTransferSize = 0x100000;
    // Only the stated length shrinks, not the memory: a cut of one pipe record makes the interface
    // look too small for its pipes.
    list[0].Interface->Length = static_cast<USHORT>(list[0].Interface->Length - lengthCut);
    NTSTATUS s = client::Submit(pdo, *urb);
    if (urbStatus) *urbStatus = urb->UrbHeader.Status;
    // The interface record lies inside the URB's memory, so it is copied before ExFreePool
    // releases it.
    info.assign(reinterpret_cast<UCHAR*>(list[0].Interface),
                reinterpret_cast<UCHAR*>(list[0].Interface) + list[0].Interface->Length);
    configurationHandle = urb->UrbSelectConfiguration.ConfigurationHandle;
    ExFreePool(urb);
    return s;
  }
  // Reads the copy in place, so SelectFirstInterface must have filled it first.
  const USBD_INTERFACE_INFORMATION& Info() const {
    return *reinterpret_cast<const USBD_INTERFACE_INFORMATION*>(info.data());
  }
  // Returns null when no pipe has that address, direction bit included.
  USBD_PIPE_HANDLE Pipe(UCHAR endpoint) const {
    for (ULONG i = 0; i < Info().NumberOfPipes; ++i)
      if (Info().Pipes[i].EndpointAddress == endpoint) return Info().Pipes[i].PipeHandle;
    return nullptr;
  }

  // Declared first and so destroyed last, after the test's own reference to the device is gone.
  plat::Machine machine{plat::MachineOptions{.installDriver = false}};
  std::shared_ptr<fake::Device> dev;
  plat::usb::Port* port = nullptr;
  PDEVICE_OBJECT pdo = nullptr;
  std::vector<UCHAR> config, info;
  USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;
};
