// The command state on a running box: data on the pipes feeding the counters, refusals and
// warm starts through the box's configuration, power-on at a new plug.
#include <gtest/gtest.h>

#include "tests/boxsim/blocks.h"
#include "tests/boxsim/fake_host.h"

namespace boxsim::testing {
namespace {

TEST(BoxState, DataInWhileCapturingIsCountedAsProduced) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  const std::vector<std::uint8_t> bytes(1000, 0x47);
  r.box->PushDataIn(bytes, true);  // before the capture: not counted
  ASSERT_FALSE(r.Transact(CMD_CAPTURE_START).failed());
  r.box->PushDataIn(bytes, false);
  r.box->PushDataIn(bytes, true);
  Response resp = r.Transact(CMD_STREAM_COUNTERS);
  EXPECT_EQ(resp.result(0), 2000u);
  EXPECT_EQ(resp.result(4), 0u);
  ASSERT_FALSE(r.Transact(CMD_CAPTURE_STOP).failed());
  r.box->PushDataIn(bytes, true);
  resp = r.Transact(CMD_STREAM_COUNTERS);
  EXPECT_EQ(resp.result(0), 2000u);
  EXPECT_NE(resp.result(4), 0u);
}

TEST(BoxState, RefusalsThroughTheBoxAndClearFaults) {
  RunningBox r;
  ASSERT_TRUE(r.ok);
  r.box->RefuseCommand(CMD_ENCODER_CONFIG, 5);
  EXPECT_TRUE(r.Transact(CMD_ENCODER_CONFIG, {2, 0, 720, 480}).failed());
  EXPECT_TRUE(r.Transact(CMD_ENCODER_CONFIG, {2, 0, 720, 480}).failed());
  r.box->ClearFaults();
  EXPECT_FALSE(r.Transact(CMD_ENCODER_CONFIG, {2, 0, 720, 480}).failed());
  EXPECT_EQ(r.box->Inspect([](const BoxState& s) { return s.encoder.config.height; }), 480u);
}

TEST(BoxState, WarmStartReportsRunningFirmwareAndANewPlugPowersOn) {
  Config config;
  config.firmwareRunning = true;
  RunningBox r(config);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.Transact(CMD_FIRMWARE_STATE).result(0), 2u);
  ASSERT_FALSE(r.Transact(CMD_SET_MODE, {0x0A, 1}).failed());
  r.box->SetSignal(0, {false, LineStandard::NtscM});
  r.box->Configure([](BoxState& s) { s.saa().SetStatus(0x00); });

  r.box->Unplug();
  r.box->PlugInto(r.bus);
  EXPECT_EQ(r.box->Inspect([](const BoxState& s) { return s.mode.mode; }), 0u);
  EXPECT_EQ(r.box->firmwareState(), 2u);
  // The signals are the box's surroundings: they survive the power cycle.
  EXPECT_FALSE(r.box->Inspect([](const BoxState& s) { return s.tvp().signal(0).present; }));
  EXPECT_EQ(r.box->chipRegister(kSaaAddress, 0x1F), 0x00);
}

}  // namespace
}  // namespace boxsim::testing
