// The bridge: bare enumeration, the boot download and the re-enumeration it causes.
#include <gtest/gtest.h>

#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

using plat::usb::Speed;

// Joins two bytes low byte first, as USB descriptors store 16-bit fields: 0x1A at offset 8 and
// 0x2F at offset 9 give 0x2F1A. There is no bounds check, so at + 1 must lie inside the vector.
std::uint16_t Word(const std::vector<std::uint8_t>& d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8);
}

struct Endpoint {
  std::uint8_t address;
  std::uint8_t attributes;
  std::uint16_t maxPacket;
};

// Walks a configuration descriptor as a host does: the interface's endpoint count and the
// endpoints that follow it.
std::pair<int, std::vector<Endpoint>> Interface(const std::vector<std::uint8_t>& c) {
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so can't
  // stand in a function that returns one.
  EXPECT_GE(c.size(), 9u);
  EXPECT_EQ(Word(c, 2), c.size());  // wTotalLength covers exactly what is returned
  EXPECT_EQ(c[4], 1);               // one interface
  // Stays -1 when no interface descriptor turns up, which keeps that case apart from an interface
  // that declares zero endpoints.
  int declared = -1;
  std::vector<Endpoint> eps;
  // Each descriptor begins with its own length and type, so the length is the step to the next. A
  // zero length would never advance, hence the second condition.
  for (std::size_t at = 0; at + 2 <= c.size() && c[at] > 0; at += c[at]) {
    // Type 4 is an interface, with its endpoint count at offset 4. Type 5 is an endpoint, with
    // address, attributes and a two-byte packet size from offset 2 on.
    if (c[at + 1] == 4) declared = c[at + 4];
    if (c[at + 1] == 5) eps.push_back({c[at + 2], c[at + 3], Word(c, at + 4)});
  }
  return {declared, eps};
}

class BareBridge : public ::testing::TestWithParam<std::uint16_t> {};

TEST_P(BareBridge, EnumeratesWithChosenProductIdAndNoEndpoints) {
  Config config;
  config.productId = GetParam();
  FakeBus bus;
  auto box = Box::Plug(bus, config);
  auto d = box->DeviceDescriptor();
  ASSERT_EQ(d.size(), 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(Word(d, 8), 0x2F1A);
  EXPECT_EQ(Word(d, 10), GetParam());
  EXPECT_EQ(d[17], 1);
  // Zero, not -1: the bare device does present an interface, but one without endpoints.
  auto [declared, eps] = Interface(box->ConfigurationDescriptor());
  EXPECT_EQ(declared, 0);
  EXPECT_TRUE(eps.empty());
  EXPECT_EQ(box->stage(), Box::Stage::Bare);
  EXPECT_TRUE(box->cpuHeld());
}

INSTANTIATE_TEST_SUITE_P(ProductIds, BareBridge, ::testing::Values(0x3071, 0x3070, 0x1234));

// The product id before the download and the one in the downloaded program's descriptor are kept
// apart, so a case can make them differ.
struct BootCase {
  std::uint16_t bareId;
  std::uint16_t imageId;
  Speed speed;
  std::uint16_t maxPacket;
};

// Gtest prints a failing case through this. The switch back to decimal matters, since a packet
// size of 512 would otherwise appear as 200.
std::ostream& operator<<(std::ostream& os, const BootCase& c) {
  return os << std::hex << "bare " << c.bareId << " image " << c.imageId << " packet "
            << std::dec << c.maxPacket;
}

class Boot : public ::testing::TestWithParam<BootCase> {};

// The download ends by releasing the processor; the box then leaves the bus and returns on its
// own, so the test must wait for that before it looks at the port.
TEST_P(Boot, ReleaseAfterDownloadLeavesAndReturnsAsRunningDevice) {
  const BootCase c = GetParam();
  Config config;
  config.productId = c.bareId;
  config.speed = c.speed;
  FakeBus bus;
  auto box = Box::Plug(bus, config);
  const auto program = MakeBootProgram(0x2F1A, c.imageId, 700, 0x1F3);
  Download(*box, BuildHexImage(program));
  ASSERT_TRUE(box->WaitForRenumerations(1, kWait));

  // One departure and one return, in that order. The return carries the descriptors read at that
  // moment, which the checks below use.
  const auto visits = bus.port.visits();
  ASSERT_EQ(visits.size(), 2u);
  EXPECT_FALSE(visits[0].connect);
  EXPECT_TRUE(visits[1].connect);
  // Not on the thread that carried the CPUCS request.
  EXPECT_NE(visits[0].thread, std::this_thread::get_id());
  EXPECT_NE(visits[1].thread, std::this_thread::get_id());
  // What a host reads when the device comes back.
  EXPECT_EQ(Word(visits[1].device, 10), c.imageId);
  auto [declared, eps] = Interface(visits[1].configuration);
  EXPECT_EQ(declared, 4);
  ASSERT_EQ(eps.size(), 4u);
  const std::uint8_t order[] = {0x02, 0x04, 0x86, 0x88};
  // Compared by position, so the order of the endpoints in the descriptor counts as well as their
  // addresses.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(eps[i].address, order[i]);
    EXPECT_EQ(eps[i].attributes, 2);  // bulk
    EXPECT_EQ(eps[i].maxPacket, c.maxPacket);
  }
  EXPECT_EQ(box->stage(), Box::Stage::Running);
  EXPECT_FALSE(box->cpuHeld());
  // Re-enumeration is no power cycle: the program is still in memory afterwards.
  EXPECT_EQ(box->ReadMemory(0, program.size()), program);
  EXPECT_EQ(box->failedBoots(), 0);
}

// Bulk packets are 512 bytes at high speed and 64 at full speed. In the last case the ids differ,
// which shows that the returning device takes its id from the image.
INSTANTIATE_TEST_SUITE_P(Images, Boot,
                         ::testing::Values(BootCase{0x3071, 0x3071, Speed::High, 512},
                                           BootCase{0x3070, 0x3070, Speed::Full, 64},
                                           BootCase{0x1234, 0x3070, Speed::High, 512}));

struct BadImage {
  const char* name;
  std::vector<std::uint8_t> program;
};

std::ostream& operator<<(std::ostream& os, const BadImage& c) { return os << c.name; }

class NoBoot : public ::testing::TestWithParam<BadImage> {};

TEST_P(NoBoot, ReleaseWithoutPlausibleDescriptorStaysBare) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  Download(*box, BuildHexImage(GetParam().program));
  // Decided inside the releasing request: nothing to run, nothing scheduled.
  EXPECT_EQ(box->failedBoots(), 1);
  EXPECT_FALSE(box->cpuHeld());
  EXPECT_EQ(box->stage(), Box::Stage::Bare);
  EXPECT_EQ(box->renumerations(), 0);
  EXPECT_TRUE(bus.port.visits().empty());
  // Still the default bare id. The images with one damaged byte carry 0x3070, so accepting one
  // would show here.
  EXPECT_EQ(Word(box->DeviceDescriptor(), 10), 0x3071);
}

// The device descriptor starts at 0x100 in this program, so index 7 changes byte 0x107. One byte
// differs per case, leaving a single reason for the refusal.
std::vector<std::uint8_t> WithDescriptorByte(std::size_t index, std::uint8_t value) {
  auto p = MakeBootProgram(0x2F1A, 0x3070, 512, 0x100);
  p[0x100 + index] = value;
  return p;
}

std::vector<std::uint8_t> Noise() {
  std::vector<std::uint8_t> p(2569);
  std::uint32_t x = 12345;
  for (auto& b : p) {
    x = x * 1103515245 + 12345;
    // Setting bit 5 turns 0x12 into 0x32 and 0x01 into 0x21, so the start of a device descriptor
    // can't arise by chance. The fixed seed repeats the same bytes on each run.
    b = static_cast<std::uint8_t>((x >> 16) & 0x7F) | 0x20;  // never 0x12 0x01
  }
  return p;
}

// The damaged offsets are the descriptor's length (0), the high byte of its USB version (3), the
// control packet size (7) and the number of configurations (17).
INSTANTIATE_TEST_SUITE_P(
    Images, NoBoot,
    ::testing::Values(BadImage{"Empty", {}}, BadImage{"Noise", Noise()},
                      BadImage{"WrongLength", WithDescriptorByte(0, 0x11)},
                      BadImage{"WrongUsbVersion", WithDescriptorByte(3, 0x07)},
                      BadImage{"WrongControlPacket", WithDescriptorByte(7, 65)},
                      BadImage{"NoConfiguration", WithDescriptorByte(17, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bridge, OldGenerationCpucsIsAcceptedWithoutEffect) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  Download(*box, BuildHexImage(MakeBootProgram(0x2F1A, 0x3070)));
  ASSERT_TRUE(box->WaitForRenumerations(1, kWait));
  // Holding through the old register neither holds the processor nor lands in memory.
  EXPECT_EQ(Vendor(*box, 0xA0, 0x7F92, {1}).status, USBD_STATUS_SUCCESS);
  EXPECT_FALSE(box->cpuHeld());
  // The request carried a 1, so reading 0 proves that the byte was not stored.
  EXPECT_EQ(box->ReadMemory(0x7F92, 1), std::vector<std::uint8_t>{0});
  EXPECT_EQ(box->renumerations(), 1);
}

TEST(Bridge, ExternalMemoryRequestWritesOnlyAboveInternalMemory) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  EXPECT_EQ(Vendor(*box, 0xA3, 0x1B40, {1, 2, 3}).status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(box->ReadMemory(0x1B40, 3), (std::vector<std::uint8_t>{1, 2, 3}));
  // One byte below the lowest accepted address, 0x1B40.
  EXPECT_EQ(Vendor(*box, 0xA3, 0x1B3F, {9}).status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(box->ReadMemory(0x1B3F, 1), std::vector<std::uint8_t>{0});
  // Nothing may run past the end of the 64 KiB space.
  EXPECT_EQ(Vendor(*box, 0xA0, 0xFFFE, {1, 2, 3}).status, USBD_STATUS_STALL_PID);
  const auto log = box->vendorRequests();
  // Refused requests are logged too, with the status they ended with.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].request, 0xA3);
  EXPECT_EQ(log[1].value, 0x1B3F);
  EXPECT_EQ(log[1].status, USBD_STATUS_STALL_PID);
}

TEST(Bridge, StalledRequestMidDownloadWritesNothingAndLeavesTheRestAlone) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  // Counts from one: the third download request stalls, and the fourth already succeeds again.
  box->InjectDownloadStall(3);
  std::vector<std::uint8_t> rows[3] = {{1, 1}, {2, 2}, {3, 3}};
  EXPECT_EQ(Vendor(*box, 0xA0, 0x10, rows[0]).status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(Vendor(*box, 0xA0, 0x20, rows[1]).status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(Vendor(*box, 0xA0, 0x30, rows[2]).status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(Vendor(*box, 0xA0, 0x40, rows[0]).status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(box->ReadMemory(0x20, 2), rows[1]);
  EXPECT_EQ(box->ReadMemory(0x30, 2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(box->vendorRequests()[2].status, USBD_STATUS_STALL_PID);
}

TEST(Bridge, MemoryReadsBackThroughTheInDirection) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  Vendor(*box, 0xA0, 0x200, {7, 8, 9});
  std::uint8_t back[3] = {};
  // 0xC0 marks a vendor request from device to host; the memory address travels in the value
  // field, as it does for writes.
  plat::usb::SetupPacket s{0xC0, 0xA0, 0x200, 0, 3};
  auto r = box->Control(s, back);
  EXPECT_EQ(r.status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(r.length, 3u);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 3), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(Bridge, VendorRequestB0OnlyOnTheRunningDeviceAndInItsOwnForm) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  EXPECT_EQ(Vendor(*box, 0xB0, 15, {}).status, USBD_STATUS_STALL_PID);
  Download(*box, BuildHexImage(MakeBootProgram(0x2F1A, 0x3071)));
  ASSERT_TRUE(box->WaitForRenumerations(1, kWait));
  EXPECT_EQ(Vendor(*box, 0xB0, 15, {}).status, USBD_STATUS_SUCCESS);
  // This request and the next each change one thing from the accepted form: first the value, then
  // an added data byte.
  EXPECT_EQ(Vendor(*box, 0xB0, 14, {}).status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(Vendor(*box, 0xB0, 15, {0}).status, USBD_STATUS_STALL_PID);
  EXPECT_EQ(Vendor(*box, 0xB7, 0, {}).status, USBD_STATUS_STALL_PID);
}

TEST(Bridge, StandardRequestsSelectTheConfiguration) {
  FakeBus bus;
  auto box = Box::Plug(bus);
  // Request 9 is SET_CONFIGURATION. The device has only configuration 1, so selecting 2 must
  // stall.
  plat::usb::SetupPacket set{0x00, 9, 1, 0, 0};
  EXPECT_EQ(box->Control(set, nullptr).status, USBD_STATUS_SUCCESS);
  EXPECT_EQ(box->configuration(), 1);
  set.wValue = 2;
  EXPECT_EQ(box->Control(set, nullptr).status, USBD_STATUS_STALL_PID);
  // Request 11 is SET_INTERFACE, here asking for alternate setting 1 of interface 0, which the box
  // refuses.
  plat::usb::SetupPacket alt{0x01, 11, 1, 0, 0};
  EXPECT_EQ(box->Control(alt, nullptr).status, USBD_STATUS_STALL_PID);
}

TEST(Bridge, PluggingAgainPowersOnBare) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  r.box->Unplug();
  EXPECT_EQ(r.bus.unplugs, 1);
  EXPECT_FALSE(r.box->plugged());
  r.box->PlugInto(r.bus);
  EXPECT_EQ(r.box->stage(), Box::Stage::Bare);
  EXPECT_TRUE(r.box->cpuHeld());
  // A new plug clears memory, unlike the re-enumeration after a boot, so the box needs a fresh
  // download to run.
  EXPECT_EQ(r.box->ReadMemory(0x100, 2), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(Interface(r.box->ConfigurationDescriptor()).first, 0);
}

TEST(Bridge, SecondReleaseOnRunningDeviceRunsTheNewProgram) {
  RunningBox r({}, 0x3071);
  ASSERT_TRUE(r.ok);
  // The new image differs in product id and in where its descriptor lies, so the id read at the
  // end can only come from this second program.
  Download(*r.box, BuildHexImage(MakeBootProgram(0x2F1A, 0x3070, 512, 0x40)));
  // The count is a running total that includes the first boot; waiting for 1 would return before
  // the second one had happened.
  ASSERT_TRUE(r.box->WaitForRenumerations(2, kWait));
  EXPECT_EQ(Word(r.bus.port.visits().back().device, 10), 0x3070);
}

}  // namespace
}  // namespace boxsim::testing
