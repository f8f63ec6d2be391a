// The USB driver library's parsers and the configuration request, on good and lying
// descriptors. Each buffer is exactly wTotalLength bytes long, so AddressSanitizer sees any
// read past it.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/kernel/test.h"
#include "platform/usb/usb.h"
#include "tests/usb/fake_device.h"

namespace {

using Bytes = std::vector<UCHAR>;

// Gives a typed view of b's own storage. A resize, insert or erase on b can move that storage, so
// take the pointer after the last change of size.
PUSB_CONFIGURATION_DESCRIPTOR Cfg(Bytes& b) {
  return reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(b.data());
}

// Writes wTotalLength in place, low byte first: 18 becomes 0x12, 0x00. The vector keeps its size,
// so callers that want claim and buffer to agree must resize it too.
void SetTotal(Bytes& b, std::size_t total) {
  b[2] = static_cast<UCHAR>(total);
  b[3] = static_cast<UCHAR>(total >> 8);
}

TEST(UsbdParse, FindsInterfacesByEveryCriterion) {
  Bytes b = fake::Configuration({fake::FourPipes(512), {}});
  auto* cfg = Cfg(b);
  // -1 leaves a criterion open. The search starts at the configuration descriptor itself and has
  // to step over its 9 bytes.
  auto* first = USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(reinterpret_cast<UCHAR*>(first) - b.data(), 9);
  EXPECT_EQ(first->bNumEndpoints, 4);
  auto* second = USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, 0, 0xFF, 1, 2);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->bInterfaceNumber, 1);
  EXPECT_EQ(second->bNumEndpoints, 0);
  // Searching on from after the first finds the second.
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, reinterpret_cast<UCHAR*>(first) + 9, -1, -1,
                                                -1, -1, -1),
            second);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 2, -1, -1, -1, -1), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, 1, -1, -1, -1), nullptr);
  EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, 0x08, -1, -1), nullptr);
}

TEST(UsbdParse, WalksEndpointsAndStopsAtTheEnd) {
  Bytes b = fake::Configuration({fake::FourPipes(64)});
  std::vector<UCHAR> seen;
  // The next start is the found descriptor plus its bLength. Starting again at d itself would find
  // the same endpoint for ever.
  for (auto* d = USBD_ParseDescriptors(b.data(), static_cast<ULONG>(b.size()), b.data(),
                                       USB_ENDPOINT_DESCRIPTOR_TYPE);
       d; d = USBD_ParseDescriptors(b.data(), static_cast<ULONG>(b.size()),
                                    reinterpret_cast<UCHAR*>(d) + d->bLength,
                                    USB_ENDPOINT_DESCRIPTOR_TYPE))
    seen.push_back(reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR>(d)->bEndpointAddress);
  // Bit 7 of an endpoint address gives the direction: 0x02 and 0x04 are OUT, 0x86 and 0x88 are IN
  // endpoints 6 and 8.
  EXPECT_EQ(seen, (std::vector<UCHAR>{0x02, 0x04, 0x86, 0x88}));
  // A start outside the buffer finds nothing.
  EXPECT_EQ(USBD_ParseDescriptors(b.data(), static_cast<ULONG>(b.size()), b.data() + b.size(),
                                  -1),
            nullptr);
}

// Lying descriptors: each must give "no interface" without reading outside the buffer.
struct Lie {
  const char* name;
  void (*corrupt)(Bytes&);
};

const Lie kLies[] = {
    {"total length 0", [](Bytes& b) { SetTotal(b, 0); }},
    {"total length shorter than the configuration descriptor", [](Bytes& b) { SetTotal(b, 5); }},
    {"total length ends inside the interface",
     [](Bytes& b) {
       // 14 bytes are the 9-byte configuration descriptor and 5 of the interface's 9. The buffer
       // is cut too, so a read of the whole interface would leave it.
       SetTotal(b, 14);
       b.resize(14);
     }},
    {"configuration descriptor length 0", [](Bytes& b) { b[0] = 0; }},
    {"interface length runs past the end",
     [](Bytes& b) {
       b.resize(18);
       SetTotal(b, 18);
       // Offset 9 is the interface's bLength; from there 200 would reach 209 in an 18-byte buffer.
       b[9] = 200;
     }},
    {"interface length too short to be one", [](Bytes& b) { b[9] = 4; }},
    {"descriptor length 1 before the interface",
     [](Bytes& b) {
       // The lone 1 moves the real interface to offset 10. A descriptor needs two bytes for length
       // and type, so the walk must end here and not step by 1 onto the interface.
       b.insert(b.begin() + 9, {1});
       SetTotal(b, b.size());
     }},
};

TEST(UsbdParse, LyingLengthsFindNothing) {
  for (const Lie& lie : kLies) {
    SCOPED_TRACE(lie.name);
    Bytes b = fake::Configuration({{}});  // one interface with no endpoints
    lie.corrupt(b);
    // A fresh copy makes the allocation fit the claimed length, since b may hold spare capacity
    // after a resize. The minimum keeps the end iterator inside b.
    Bytes exact(b.begin(), b.begin() + std::min<std::size_t>(b.size(), Cfg(b)->wTotalLength));
    // Claims of 0 and 5 would leave 0 and 5 bytes, less than the 9-byte descriptor, so those cases
    // keep the full buffer.
    if (exact.size() < 9) exact = b;  // the header itself must stay readable
    auto* cfg = Cfg(exact);
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1), nullptr);
  }
}

TEST(UsbdParse, SkipsAShortInterfaceAndFindsTheNextOne) {
  Bytes b = fake::Configuration({{}, {}});
  b[9] = 2;  // the first "interface" claims to be 2 bytes: a descriptor of its own, skipped
  // Bytes 11 to 17 go, which moves the second interface from 18 to 11, right behind the 2-byte
  // descriptor. The total drops from 27 to 20.
  b.erase(b.begin() + 11, b.begin() + 18);
  SetTotal(b, b.size());
  auto* cfg = Cfg(b);
  auto* i = USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1);
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(i->bInterfaceNumber, 1);
}

TEST(UsbdConfigurationRequest, LaysOutOneRecordPerInterface) {
  Bytes b = fake::Configuration({fake::FourPipes(512), {}});
  auto* cfg = Cfg(b);
  USBD_INTERFACE_LIST_ENTRY list[3] = {
      {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 0, -1, -1, -1, -1), nullptr},
      {USBD_ParseConfigurationDescriptorEx(cfg, cfg, 1, -1, -1, -1, -1), nullptr},
      {nullptr, nullptr}};
  const std::size_t before = plat::test::kernel::PoolAllocations();
  PURB urb = USBD_CreateConfigurationRequestEx(cfg, list);
  ASSERT_NE(urb, nullptr);
  // Header and interface records share one pool block, which is why a single ExFreePool gives
  // everything back below.
  EXPECT_EQ(plat::test::kernel::PoolAllocations(), before + 1);
  const auto& sel = urb->UrbSelectConfiguration;
  // The records start at the Interface member, so the size is counted from its offset; sizeof the
  // structure would count the built-in first record twice.
  constexpr ULONG head = offsetof(_URB_SELECT_CONFIGURATION, Interface);
  EXPECT_EQ(sel.Hdr.Function, URB_FUNCTION_SELECT_CONFIGURATION);
  EXPECT_EQ(sel.Hdr.Length, head + GET_USBD_INTERFACE_SIZE(4) + GET_USBD_INTERFACE_SIZE(0));
  EXPECT_EQ(sel.ConfigurationDescriptor, cfg);
  ASSERT_EQ(reinterpret_cast<UCHAR*>(list[0].Interface), reinterpret_cast<UCHAR*>(urb) + head);
  EXPECT_EQ(list[0].Interface->Length, GET_USBD_INTERFACE_SIZE(4));
  EXPECT_EQ(list[0].Interface->NumberOfPipes, 4u);
  for (ULONG p = 0; p < 4; ++p)
    EXPECT_EQ(list[0].Interface->Pipes[p].MaximumTransferSize,
              USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
  EXPECT_EQ(reinterpret_cast<UCHAR*>(list[1].Interface),
            reinterpret_cast<UCHAR*>(list[0].Interface) + GET_USBD_INTERFACE_SIZE(4));
  EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
  EXPECT_EQ(list[1].Interface->NumberOfPipes, 0u);
  ExFreePool(urb);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(), before);
}

TEST(UsbdConfigurationRequest, RefusesWhatItCannotBuild) {
  Bytes b = fake::Configuration({{}});
  USBD_INTERFACE_LIST_ENTRY empty[1] = {{nullptr, nullptr}};
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(Cfg(b), empty), nullptr);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(Cfg(b), nullptr), nullptr);
  auto* cfg = Cfg(b);
  USBD_INTERFACE_LIST_ENTRY one[2] = {
      {USBD_ParseConfigurationDescriptorEx(cfg, cfg, -1, -1, -1, -1, -1), nullptr},
      {nullptr, nullptr}};
  // Armed after the list is built and on valid input, so a null result can come from the failed
  // allocation alone.
  plat::test::kernel::FailPoolAllocations(1);
  EXPECT_EQ(USBD_CreateConfigurationRequestEx(cfg, one), nullptr);
}

}  // namespace
