// A device controller over the machine's boxes, for the program's tests on the real stack: the
// clock scaled, COM up, the machine with its boxes, and the controller initialised with the
// test's callback; torn down in the reverse order.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "platform/base/clock.h"
#include "platform/com/objbase.h"
#include "tests/lunetka/box_run.h"
#include "workbench/device_controller.h"

class ControllerStackTest : public ::testing::Test {
 protected:
  // `callback` (an IControllerCallback with a `controller` field) outlives the controller.
  template <class Callback>
  void StartController(Callback* callback, double clockScale) {
    plat::test::clock::SetScale(clockScale);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    run = std::make_unique<BoxRun>();
    controller = std::make_unique<CDeviceController>();
    callback->controller = controller.get();
    ASSERT_EQ(controller->Init(callback), 1);
  }
  void StopController() {
    if (controller) controller->Shutdown();
    controller.reset();
    run.reset();
    CoUninitialize();
    plat::test::clock::SetScale(1);
  }

  std::unique_ptr<BoxRun> run;
  std::unique_ptr<CDeviceController> controller;
};
