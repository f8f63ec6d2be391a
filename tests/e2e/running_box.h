// For end-to-end tests: plugs a bare box into the machine's bus and waits until the driver has
// brought it up to the running device, then hands out the running instance's AdapterContext.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/firmware_image.h"
#include "driver/adapter.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace e2e {

// Bounds what a test waits for; at the scale of 20 the end-to-end tests run at, still 30 s of
// real time, so that a loaded machine (or a sanitizer) that holds a thread up is not a failure.
constexpr LONGLONG kWait = 600 * plat::clock::kUnitsPerSecond;

// The host file where the install data's "\SystemRoot\System32\drivers\fenmora.fw" maps.
inline std::string FirmwarePath(const plat::Machine& machine) {
  return machine.DriveRoot('c') + "/Windows/System32/drivers/fenmora.fw";
}
// Puts `image` there (by default the project's encoder firmware image).
inline void PlaceFirmware(const plat::Machine& machine,
                          const std::vector<std::uint8_t>& image = boxsim::EncoderFirmwareImage(120'000)) {
  const std::string path = FirmwarePath(machine);
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
}

// The adapter of the running device; fails the test (with a null context) when it never comes.
inline AdapterContext* WaitForRunningBox(plat::Machine& machine, const boxsim::Box& box,
                                         plat::ks::AdapterInfo* info = nullptr) {
  if (!box.WaitForRenumerations(1, kWait)) {
    ADD_FAILURE() << "the boot image did not start the box";
    return nullptr;
  }
  plat::ks::AdapterInfo running;
  if (!plat::ks::WaitForAdapter(
          [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kWait,
          &running)) {
    ADD_FAILURE() << "no driver instance started on the running device";
    return nullptr;
  }
  machine.WaitIdle();
  if (info) *info = running;
  auto* ctx = static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(running.Id));
  EXPECT_NE(ctx, nullptr);
  return ctx;
}

// Waits for the bring-up thread to end (on success and on failure alike); true when it left
// the device ready, else the test fails.
inline bool WaitForBringUp(AdapterContext* ctx) {
  PVOID thread = ctx->Threads[ThreadBringUp].Object;
  LARGE_INTEGER timeout;
  timeout.QuadPart = -kWait;
  if (thread == nullptr ||
      KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS ||
      ReadFlag(&ctx->DeviceReady) != 1) {
    ADD_FAILURE() << "the device did not become ready";
    return false;
  }
  return true;
}

// A ready device on a fresh machine: the box plugged (by default with its encoder firmware
// already running), the bring-up thread ended with the device ready, the filter open.
struct ReadyBox {
  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  plat::ks::FilterPtr filter;

  static boxsim::Config Warm() {
    boxsim::Config config;
    config.firmwareRunning = true;
    return config;
  }
  explicit ReadyBox(const boxsim::Config& config = Warm()) {
    box = boxsim::Box::Plug(machine.Bus(), config);
    plat::ks::AdapterInfo running;
    ctx = WaitForRunningBox(machine, *box, &running);
    if (ctx == nullptr) return;
    // The bring-up thread ends on success and on failure alike.
    PVOID thread = ctx->Threads[ThreadBringUp].Object;
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kWait;
    EXPECT_TRUE(thread != nullptr &&
                KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout) == STATUS_SUCCESS);
    EXPECT_EQ(ReadFlag(&ctx->DeviceReady), 1);
    EXPECT_EQ(plat::ks::OpenFilter(running.Id, &filter), STATUS_SUCCESS);
  }
  ~ReadyBox() {
    filter.reset();
    if (box) box->Unplug();
    machine.WaitIdle();
  }
};

}  // namespace e2e
