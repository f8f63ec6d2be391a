// The fixture of the graph manager's tests on the real stack: a warm box that records what it
// sends and what is played into it, the filter library registered, the device open in the graph
// manager, a folder for files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/filters/stock.h"
#include "tests/e2e/running_box.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

namespace jobstest {

class BoxGraphTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    plat::test::clock::SetScale(10);
    machine = std::make_unique<plat::Machine>();
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
    com = true;
    plat::filters::RegisterStockFilters();
    ASSERT_EQ(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"), S_OK);
    boxsim::Config config;
    config.firmwareRunning = true;
    config.recordCapture = true;
    config.recordPlayback = true;
    box = boxsim::Box::Plug(machine->Bus(), config);
    ASSERT_NE(e2e::WaitForRunningBox(*machine, *box), nullptr);
    plat::dshow::ComPtr<IMoniker> device;
    ASSERT_EQ(FindDevice(CLSID_VideoInputDeviceCategory, nullptr, nullptr, nullptr, 0, device.Put()), S_OK);
    manager = std::make_unique<CGraphManager>();
    ASSERT_EQ(manager->OpenDeviceFromMoniker(device.Get()), S_OK);
    folder = machine->Folder() + "/files";
    std::filesystem::create_directories(folder);
  }
  void TearDown() override {
    manager.reset();
    if (box) box->Unplug();
    if (machine) machine->WaitIdle();
    if (com) CoUninitialize();
    machine.reset();
    plat::test::clock::SetScale(1);
  }

  std::string Path(const std::string& name) const { return folder + "/" + name; }
  // What the box sent since its last capture start.
  Bytes CapturedSinceStart() const {
    const auto starts = box->captureStartMarks();
    const Bytes all = box->capturedBytes();
    if (starts.empty() || all.size() < starts.back()) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
  }

  std::unique_ptr<plat::Machine> machine;
  bool com = false;
  std::shared_ptr<boxsim::Box> box;
  std::unique_ptr<CGraphManager> manager;
  std::string folder;
};

}  // namespace jobstest
