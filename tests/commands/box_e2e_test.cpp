// The wrappers against the emulated box on the machine's bus, through the running driver:
// what the box made of the mode, the encoder block and the capture start and stop.
#include <gtest/gtest.h>

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"
#include "driver/device_commands.h"
#include "driver/registry_config.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace {

TEST(CommandsOnTheBox, ModeEncoderBlockAndCaptureTakeEffect) {
  plat::test::clock::SetScale(20);
  plat::Machine machine;
  boxsim::Config config;
  config.speed = plat::usb::Speed::Full;
  auto box = boxsim::Box::Plug(machine.Bus(), config);
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box);
  ASSERT_NE(ctx, nullptr);

  ctx->CaptureStandard = KS_AnalogVideo_PAL_M;
  ASSERT_EQ(SetOperatingMode(ctx, MODE_ENCODE_ANALOG, 0, FALSE), STATUS_SUCCESS);
  box->Inspect([](const boxsim::BoxState& s) {
    EXPECT_EQ(s.mode.mode, boxsim::kModeAnalogEncode);
    EXPECT_EQ(s.mode.is625, 0u);
    EXPECT_EQ(s.mode.standardOption, 9u);
  });

  // The registry's MPEG-2 settings at full speed, with the bit budget applied to the block.
  ctx->CaptureStreamType = 2;
  ctx->Encoder.BitRate = 7000000;
  ctx->Encoder.PeakBitRate = 7000000;
  ctx->Encoder.AudioBitRate = 384000;
  ctx->Encoder.AudioFormat = 2;
  ASSERT_EQ(StartEncoder(ctx), STATUS_SUCCESS);
  box->Inspect([](const boxsim::BoxState& s) {
    EXPECT_TRUE(s.encoder.configured);
    EXPECT_EQ(s.encoder.argCount, 12u);
    EXPECT_EQ(s.encoder.config.streamType, 2u);
    EXPECT_EQ(s.encoder.config.width, 720u);
    EXPECT_EQ(s.encoder.config.height, 480u);
    EXPECT_EQ(s.encoder.config.bitRate, 6896000u);
    EXPECT_EQ(s.encoder.config.audioFormat, 2u);
    EXPECT_EQ(s.encoder.config.transcodeNoPreview, 0u);
  });

  ASSERT_EQ(StartCapture(ctx), STATUS_SUCCESS);
  box->Inspect([](const boxsim::BoxState& s) { EXPECT_TRUE(s.capture.running); });
  ASSERT_EQ(StopCapture(ctx, TRUE), STATUS_SUCCESS);
  box->Inspect([](const boxsim::BoxState& s) {
    EXPECT_FALSE(s.capture.running);
    EXPECT_EQ(s.capture.stopFlag, 1u);
    EXPECT_EQ(s.capture.starts, 1u);
  });

  box->Unplug();
  machine.WaitIdle();
  plat::test::clock::SetScale(1);
}

}  // namespace
