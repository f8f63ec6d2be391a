/*
 * Drives one emulated box on an emulated machine and hands tests the box's own record of the bytes
 * it sent and was played. Plug creates the box, so calls that reach it, apart from the destructor,
 * need an earlier Plug. Captured data is one byte log, which the capture start marks cut into
 * runs.
 */
#include "tests/dialog/dialog_stack.h"

#include <algorithm>
#include <filesystem>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/filters/stock.h"
#include "tests/e2e/running_box.h"

struct DialogStack::Impl {
  plat::Machine machine;
  // Declared after the machine, so this reference is released before the machine is destroyed.
  std::shared_ptr<boxsim::Box> box;
};

DialogStack::DialogStack() : impl_(std::make_unique<Impl>()) {
  plat::filters::RegisterStockFilters();
  EXPECT_EQ(graphjob::CallServerExport(FENMORAIF_AX, "DllRegisterServer"), S_OK);
  e2e::PlaceFirmware(impl_->machine);
  std::filesystem::create_directories(Files());
}

DialogStack::~DialogStack() {
  if (impl_->box) impl_->box->Unplug();
  impl_->machine.WaitIdle();
}

bool DialogStack::Plug(bool camera) {
  boxsim::Config config;
  config.firmwareRunning = true;
  config.recordCapture = true;
  config.recordPlayback = true;
  if (camera) config.camera = boxsim::CameraIdentity{0x01020304, 0x05060708, 9, 10, "DVCAM", "DV"};
  impl_->box = boxsim::Box::Plug(impl_->machine.Bus(), config);
  // On a timeout the box stays in impl_, so the destructor still unplugs it.
  if (!impl_->box->WaitForRenumerations(1, e2e::kWait)) return false;
  impl_->machine.WaitIdle();
  return true;
}

void DialogStack::Unplug() {
  impl_->box->Unplug();
  impl_->machine.WaitIdle();
}

bool DialogStack::Replug() {
  const int before = impl_->box->renumerations();
  impl_->box->PlugInto(impl_->machine.Bus());
  // A warm box comes back as the running device at once, or after one more renumeration.
  impl_->box->WaitForRenumerations(before, e2e::kWait);
  impl_->machine.WaitIdle();
  return impl_->box->plugged();
}

void DialogStack::WaitIdle() { impl_->machine.WaitIdle(); }

DialogStack::Bytes DialogStack::CapturedSinceStart() const {
  const auto starts = impl_->box->captureStartMarks();
  const Bytes all = impl_->box->capturedBytes();
  // With marks 0 and 500 and 800 bytes logged, the result is the last 300. Without a start it is
  // empty.
  if (starts.empty() || all.size() < starts.back()) return {};
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
}

bool DialogStack::WaitForCaptured(std::size_t bytes) const {
  const LONGLONG deadline = plat::clock::Now() + e2e::kWait;
  // Only the latest capture counts, so a new start during the wait begins the count again.
  while (CapturedSinceStart().size() < bytes) {
    if (plat::clock::Now() >= deadline) return false;
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  return true;
}

std::vector<DialogStack::Bytes> DialogStack::CaptureRuns() const {
  const auto starts = impl_->box->captureStartMarks();
  const Bytes all = impl_->box->capturedBytes();
  std::vector<Bytes> runs;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    // Clamping keeps one run per mark: marks 0, 500 and 900 over 700 bytes give runs of 500, 200
    // and 0 bytes.
    const std::size_t from = std::min<std::size_t>(starts[i], all.size());
    const std::size_t to = i + 1 < starts.size() ? std::min<std::size_t>(starts[i + 1], all.size()) : all.size();
    runs.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(from), all.begin() + static_cast<std::ptrdiff_t>(std::max(from, to)));
  }
  return runs;
}

DialogStack::Bytes DialogStack::Played() const { return impl_->box->playedBytes(); }

bool DialogStack::WaitForPlayed(std::size_t bytes) const { return impl_->box->WaitForPlayed(bytes, e2e::kWait); }

std::string DialogStack::Files() const { return impl_->machine.Folder() + "/files"; }
