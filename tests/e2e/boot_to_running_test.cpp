// A bare box is plugged in; the driver downloads its boot image, the box comes back as the
// running device, a new driver instance configures it and talks to it; then it is unplugged
// and the driver leaves nothing behind.
#include <gtest/gtest.h>

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"
#include "driver/command_channel.h"
#include "driver/video_sources.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace {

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

  plat::ks::AdapterInfo running;
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box, &running);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(box->stage(), boxsim::Box::Stage::Running);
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
  ASSERT_FALSE(commands.empty());
  EXPECT_TRUE(commands.back().block.valid());
  EXPECT_TRUE(commands.back().answered);

  // The configuration came from the install data, and the default source can be activated:
  // composite on the decoder's input 0, the board's input switches set for composite.
  EXPECT_EQ(ctx->Encoder.BitRate, 3000000);
  EXPECT_EQ(ctx->Encoder.StreamType, 2);
  EXPECT_EQ(ctx->SelectedVideoSource, 1);
  ASSERT_EQ(ActivateVideoSource(ctx, ctx->SelectedVideoSource), STATUS_SUCCESS);
  EXPECT_EQ(box->chipRegister(0xB8, 0x00) & 0x01, 0) << "composite is decoder input 0";
  auto switches = box->Inspect([](const boxsim::BoxState& s) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (auto& p : s.parameterLog)
      if (p.first == 24 || p.first == 25) out.push_back(p);
    return out;
  });
  using Switch = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(switches, (std::vector<Switch>{{24, 0}, {25, 1}}));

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
