/*
 * Keeps one machine and the boxes plugged into its bus behind an opaque struct, so that users of
 * the header need none of the simulator's headers. Plug turns a test's options into a device
 * configuration and appends the new box; its position is the index the other calls take.
 * Unplugging leaves the entry in place, so indices stay stable and Replug can put the same box
 * back.
 */
#include "box_run.h"

#include <gtest/gtest.h>

#include <vector>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/filters/stock.h"
#include "tests/e2e/running_box.h"

struct BoxRun::Impl {
  plat::Machine machine;
  // Declared after the machine, so the references held here are dropped before the machine is
  // destroyed.
  std::vector<std::shared_ptr<boxsim::Box>> boxes;
};

BoxRun::BoxRun() : impl_(std::make_unique<Impl>()) {
  plat::filters::RegisterStockFilters();
  EXPECT_EQ(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"), S_OK);
  e2e::PlaceFirmware(impl_->machine);
}

BoxRun::~BoxRun() {
  for (auto& b : impl_->boxes)
    if (b) b->Unplug();
  // The removals are handled while the machine and the boxes still exist, before the members go.
  impl_->machine.WaitIdle();
}

bool BoxRun::Plug(const BoxOptions& options, bool waitRunning, int* index) {
  boxsim::Config config;
  config.firmwareRunning = options.warm;
  config.speed = options.fullSpeed ? plat::usb::Speed::Full : plat::usb::Speed::High;
  config.tvpRomMajor = static_cast<std::uint8_t>(options.decoderMajor);
  config.tvpRomMinor = static_cast<std::uint8_t>(options.decoderMinor);
  config.recordCapture = options.record;
  config.recordPlayback = options.record;
  if (options.firmwareNeverStarts) {
    config.firmwareStart = boxsim::FirmwareStart::Never;
  } else {
    config.firmwareStart = boxsim::FirmwareStart::Delayed;
    config.firmwareStartDelay = static_cast<LONGLONG>(options.firmwareStartSeconds * plat::clock::kUnitsPerSecond);
  }
  if (options.camera) {
    boxsim::CameraIdentity identity;
    identity.text1 = options.cameraText1;
    identity.text2 = options.cameraText2;
    config.camera = identity;
  }
  auto box = boxsim::Box::Plug(impl_->machine.Bus(), config);
  impl_->boxes.push_back(box);
  // Set before the wait, so the caller has the index even when Plug then returns false.
  if (index) *index = static_cast<int>(impl_->boxes.size()) - 1;
  if (!waitRunning) return true;
  if (!box->WaitForRenumerations(1, e2e::kWait)) return false;
  impl_->machine.WaitIdle();
  return true;
}

void BoxRun::Unplug(int index) { impl_->boxes.at(index)->Unplug(); }

void BoxRun::SetCameraSilent(int index, bool silent) {
  impl_->boxes.at(index)->Configure([silent](boxsim::BoxState& s) { s.dvCamera.setup.silent = silent; });
}
void BoxRun::Replug(int index) { impl_->boxes.at(index)->PlugInto(impl_->machine.Bus()); }
void BoxRun::WaitIdle() { impl_->machine.WaitIdle(); }
std::string BoxRun::Folder() const { return impl_->machine.Folder(); }
boxsim::Box& BoxRun::Device(int index) { return *impl_->boxes.at(index); }
