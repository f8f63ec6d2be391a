// A bare box is plugged in; the driver downloads its boot image, the box comes back as the
// running device, a new driver instance configures it and talks to it; then it is unplugged
// and the driver leaves nothing behind.
#include <gtest/gtest.h>

#include "boxsim/box.h"
#include "driver/command_channel.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace {

constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;

// The minidriver's device extension of a started adapter.
AdapterContext* AdapterContextOf(const plat::ks::AdapterInfo& info) {
  return static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(info.Id));
}

struct Case {
  USHORT product;
  plat::usb::Speed speed;
};

class BootToRunning : public ::testing::TestWithParam<Case> {};

TEST_P(BootToRunning, BareBoxComesUpAndAnswersCommandsThenLeavesCleanly) {
  const Case c = GetParam();
  plat::Machine machine;
  boxsim::Config config;
  config.productId = c.product;
  config.speed = c.speed;
  auto box = boxsim::Box::Plug(machine.Bus(), config);

  ASSERT_TRUE(box->WaitForRenumerations(1, kWait)) << "the boot image did not start the box";
  EXPECT_EQ(box->stage(), boxsim::Box::Stage::Running);
  plat::ks::AdapterInfo running;
  ASSERT_TRUE(plat::ks::WaitForAdapter(
      [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kWait,
      &running));
  machine.WaitIdle();

  AdapterContext* ctx = AdapterContextOf(running);
  ASSERT_TRUE(HasPipes(ctx));
  ASSERT_EQ(ctx->InterfaceInfo->NumberOfPipes, 4u);
  EXPECT_EQ(ctx->PipeSlot[PipeCommandOut], 0);
  EXPECT_EQ(ctx->PipeSlot[PipeDataOut], 1);
  EXPECT_EQ(ctx->PipeSlot[PipeDataIn], 2);
  EXPECT_EQ(ctx->PipeSlot[PipeMessageIn], 3);
  EXPECT_EQ(ctx->HighSpeed, c.speed == plat::usb::Speed::High ? 1 : 0);
  ASSERT_NE(ctx->DeviceDescriptor, nullptr);
  EXPECT_EQ(ctx->DeviceDescriptor->idVendor, 0x2F1A);
  EXPECT_EQ(ctx->DeviceDescriptor->idProduct, c.product);  // kept across the download
  EXPECT_NE(ctx->CaptureBuffer, nullptr);

  CommandBlock block{};
  block.Code = CMD_DEVICE_INFO;
  block.ResponseExpected = 1;
  CommandBlock response;
  ULONG transferred = 0;
  ASSERT_EQ(SendCommand(ctx, &block, sizeof(block), &response, &transferred), STATUS_SUCCESS);
  EXPECT_EQ(transferred, 128u);
  EXPECT_EQ(response.Code, CMD_DEVICE_INFO);
  EXPECT_EQ(response.Args[0], config.deviceInfo[0]);
  auto commands = box->commands();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_TRUE(commands[0].block.valid());
  EXPECT_TRUE(commands[0].answered);

  box->Unplug();
  machine.WaitIdle();
  EXPECT_EQ(plat::test::pnp::PresentCount(), 0);
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0);
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BootToRunning,
    ::testing::Values(Case{0x3071, plat::usb::Speed::High}, Case{0x3070, plat::usb::Speed::High},
                      Case{0x3070, plat::usb::Speed::Full}));

}  // namespace
