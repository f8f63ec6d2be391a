// The USB driver library's helpers: descriptor parsing and the configuration request. The
// descriptors come from the device and may lie; nothing here reads outside wTotalLength or past
// a descriptor whose length is 0 or runs over the end.
#include <cstddef>
#include <cstring>

#include "platform/kernel/internal.h"
#include "platform/usb/descriptors.h"
#include "platform/usb/usb.h"

using plat::usb::detail::DescriptorAt;
using plat::usb::detail::NextDescriptor;

namespace {

bool Matches(LONG wanted, UCHAR actual) { return wanted == -1 || wanted == actual; }

}  // namespace

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID descriptorBuffer, ULONG totalLength,
                                             PVOID start, LONG descriptorType) {
  for (auto* d = DescriptorAt(descriptorBuffer, totalLength, start); d;
       d = DescriptorAt(descriptorBuffer, totalLength, NextDescriptor(d))) {
    if (descriptorType == -1 || d->bDescriptorType == descriptorType)
      return const_cast<PUSB_COMMON_DESCRIPTOR>(d);
  }
  return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR config, PVOID start, LONG interfaceNumber,
    LONG alternateSetting, LONG interfaceClass, LONG interfaceSubClass, LONG interfaceProtocol) {
  if (!config) return nullptr;
  const ULONG total = config->wTotalLength;
  for (auto* d = USBD_ParseDescriptors(config, total, start, USB_INTERFACE_DESCRIPTOR_TYPE); d;
       d = USBD_ParseDescriptors(config, total, const_cast<void*>(NextDescriptor(d)),
                                 USB_INTERFACE_DESCRIPTOR_TYPE)) {
    if (d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) continue;  // too short to be one
    auto* i = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(d);
    if (Matches(interfaceNumber, i->bInterfaceNumber) &&
        Matches(alternateSetting, i->bAlternateSetting) &&
        Matches(interfaceClass, i->bInterfaceClass) &&
        Matches(interfaceSubClass, i->bInterfaceSubClass) &&
        Matches(interfaceProtocol, i->bInterfaceProtocol))
      return i;
  }
  return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                       PUSBD_INTERFACE_LIST_ENTRY interfaceList) {
  if (!config || !interfaceList || !interfaceList[0].InterfaceDescriptor) return nullptr;
  SIZE_T size = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  int count = 0;
  for (auto* e = interfaceList; e->InterfaceDescriptor; ++e, ++count)
    size += GET_USBD_INTERFACE_SIZE(e->InterfaceDescriptor->bNumEndpoints);
  if (size > 0xFFFF) return nullptr;  // Hdr.Length cannot describe it
  // Never smaller than a URB, so that a caller treating it as one stays inside it. The pool
  // block is charged to the caller, whose unload check then finds it if it is never freed.
  const SIZE_T bytes = size > sizeof(URB) ? size : sizeof(URB);
  auto* urb = static_cast<PURB>(plat::kernel::AllocatePoolFor(
      NonPagedPool, bytes, POOL_TAG("USBD"), __builtin_return_address(0)));
  if (!urb) return nullptr;
  std::memset(urb, 0, bytes);
  auto& sel = urb->UrbSelectConfiguration;
  sel.Hdr.Length = static_cast<USHORT>(size);
  sel.Hdr.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  sel.ConfigurationDescriptor = config;
  auto* at = reinterpret_cast<UCHAR*>(&sel.Interface);
  for (int n = 0; n < count; ++n) {
    const USB_INTERFACE_DESCRIPTOR* d = interfaceList[n].InterfaceDescriptor;
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(at);
    info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(d->bNumEndpoints));
    info->InterfaceNumber = d->bInterfaceNumber;
    info->AlternateSetting = d->bAlternateSetting;
    info->NumberOfPipes = d->bNumEndpoints;
    for (ULONG p = 0; p < info->NumberOfPipes; ++p)
      info->Pipes[p].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    interfaceList[n].Interface = info;
    at += info->Length;
  }
  return urb;
}

void USBD_GetUSBDIVersion(USBD_VERSION_INFORMATION* info) {
  if (!info) return;
  info->USBDI_Version = 0x500;
  info->Supported_USB_Version = 0x200;
}
