// For end-to-end tests: plugs a bare box into the machine's bus and waits until the driver has
// brought it up to the running device, then hands out the running instance's AdapterContext.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "boxsim/box.h"
#include "driver/adapter.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace e2e {

constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;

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

}  // namespace e2e
