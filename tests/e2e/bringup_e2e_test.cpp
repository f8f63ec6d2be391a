// A bare box plugged in comes up with no other step: boot image, running device, encoder
// firmware from the file the install data names (the project's own test image, placed where
// "\SystemRoot\System32\drivers\fenmora.fw" maps), inputs, mode, encoder; then it is ready.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/firmware.h"
#include "common/avbox.h"
#include "driver/bringup.h"
#include "platform/dshow/uuids.h"
#include "tests/e2e/running_box.h"

namespace {

// Waits until the bring-up thread has ended (it ends on success and on failure alike).
bool WaitBringUpEnded(AdapterContext* ctx) {
  PVOID thread = ctx->Threads[ThreadBringUp].Object;
  if (thread == nullptr) return false;
  LARGE_INTEGER timeout;
  timeout.QuadPart = -e2e::kWait;
  return KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS;
}

class BringUpE2e : public ::testing::Test {
 protected:
  void SetUp() override { plat::test::clock::SetScale(20); }
  void TearDown() override { plat::test::clock::SetScale(1); }
};

TEST_F(BringUpE2e, ColdBoxEndsReadyWithItsEncoderFirmwareRunning) {
  plat::Machine machine;
  const std::vector<std::uint8_t> image = boxsim::EncoderFirmwareImage(150'000);
  e2e::PlaceFirmware(machine, image);
  auto box = boxsim::Box::Plug(machine.Bus());
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(WaitBringUpEnded(ctx));

  EXPECT_EQ(ReadFlag(&ctx->DeviceReady), 1);
  EXPECT_EQ(ctx->FirmwareAlreadyRunning, 0u);
  EXPECT_EQ(box->firmwareState(), boxsim::kFirmwareRunning);
  EXPECT_EQ(box->firmwareDownloads(), 1u);
  std::vector<std::uint8_t> got = box->firmwareImage();
  ASSERT_GE(got.size(), image.size());
  EXPECT_EQ(got.size() % kFirmwareChunkDefault, 0u);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), got.begin()));
  for (std::size_t i = image.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
  box->Unplug();
}

TEST_F(BringUpE2e, WarmBoxEndsReadyWithoutADownload) {
  plat::Machine machine;
  boxsim::Config config;
  config.firmwareRunning = true;
  auto box = boxsim::Box::Plug(machine.Bus(), config);
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(WaitBringUpEnded(ctx));
  EXPECT_EQ(ReadFlag(&ctx->DeviceReady), 1);
  EXPECT_EQ(ctx->FirmwareAlreadyRunning, 1u);
  EXPECT_EQ(box->firmwareDownloads(), 0u);
  box->Unplug();
}

TEST_F(BringUpE2e, ColdBoxWithoutTheFirmwareFileStaysNotReady) {
  plat::Machine machine;
  auto box = boxsim::Box::Plug(machine.Bus());
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(WaitBringUpEnded(ctx));
  EXPECT_EQ(ReadFlag(&ctx->DeviceReady), 0);
  EXPECT_EQ(box->firmwareState(), boxsim::kFirmwareWaiting);
  EXPECT_EQ(box->firmwareDownloads(), 0u);
  box->Unplug();
}

}  // namespace

namespace {

// A client sees the device starting until the bring-up has ended; then it reads the device and
// routes the crossbar, which switches the decoder's input on the box.
TEST_F(BringUpE2e, PropertiesAreRefusedUntilReadyThenTheCrossbarSwitchesTheDecoder) {
  plat::Machine machine;
  e2e::PlaceFirmware(machine, boxsim::EncoderFirmwareImage(70'000));
  boxsim::Config config;
  config.firmwareStart = boxsim::FirmwareStart::Delayed;
  config.firmwareStartDelay = 20 * plat::clock::kUnitsPerSecond;  // busy for a while
  auto box = boxsim::Box::Plug(machine.Bus(), config);
  plat::ks::AdapterInfo running;
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box, &running);
  ASSERT_NE(ctx, nullptr);
  plat::ks::FilterPtr filter;
  ASSERT_EQ(plat::ks::OpenFilter(running.Id, &filter), STATUS_SUCCESS);

  DeviceInfo info{};
  ULONG returned = 0;
  EXPECT_EQ(plat::ks::GetProperty(*filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO,
                                  &info, sizeof info, &returned),
            STATUS_DEVICE_NOT_READY);
  // Nor does a pin open: it would send mode and encoder commands before the firmware runs.
  KSDATAFORMAT format{};
  format.FormatSize = sizeof format;
  format.MajorFormat = MEDIATYPE_AnalogVideo;
  format.Specifier = FORMAT_AnalogVideo;
  plat::ks::StreamPtr analogIn;
  EXPECT_EQ(plat::ks::OpenStream(*filter, StreamAnalogIn, &format, &analogIn),
            STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(analogIn, nullptr);

  ASSERT_TRUE(WaitBringUpEnded(ctx));
  ASSERT_EQ(ReadFlag(&ctx->DeviceReady), 1);
  EXPECT_EQ(plat::ks::GetProperty(*filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO,
                                  &info, sizeof info, &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(info.FirmwareVersion, config.deviceInfo[0]);
  EXPECT_EQ(box->chipRegister(0xB8, 0x00) & 0x01, 0) << "composite after bring-up";

  // With the analog video pin open, route crossbar input 1 (S-Video) to output 0 (the video
  // decoder).
  ASSERT_EQ(plat::ks::OpenStream(*filter, StreamAnalogIn, &format, &analogIn), STATUS_SUCCESS);
  KSPROPERTY_CROSSBAR_ROUTE_S route{};
  route.Property.Set = PROPSETID_VIDCAP_CROSSBAR;
  route.Property.Id = KSPROPERTY_CROSSBAR_ROUTE;
  route.Property.Flags = KSPROPERTY_TYPE_SET;
  route.IndexInputPin = 1;
  route.IndexOutputPin = 0;
  KSPROPERTY_CROSSBAR_ROUTE_S data = route;
  ASSERT_EQ(plat::ks::PropertyRequest(*filter, &route.Property, sizeof route, &data, sizeof data,
                                      &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(box->chipRegister(0xB8, 0x00) & 0x01, 1) << "S-Video is decoder input 1";
  EXPECT_EQ(ctx->SelectedVideoSource, 2);

  EXPECT_EQ(plat::ks::CloseStream(*analogIn), STATUS_SUCCESS);
  analogIn.reset();
  filter.reset();
  box->Unplug();
  machine.WaitIdle();
}

}  // namespace
