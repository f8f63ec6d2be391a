#include "tests/fuzz/stack_rig.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/base/clock.h"
#include "platform/kernel/pnp.h"
#include "platform/kernel/test.h"
#include "platform/ks/test.h"

namespace fuzz {
namespace {

using plat::clock::kUnitsPerSecond;

// Clock time (scaled) each step gets: a boot with its renumeration, the start of the running
// device, and a bring-up that downloads a large image with a command time-out or two.
constexpr LONGLONG kBootWait = 120 * kUnitsPerSecond;
constexpr LONGLONG kStartWait = 120 * kUnitsPerSecond;
constexpr LONGLONG kPoll = 50 * plat::clock::kUnitsPerMs;
constexpr LONGLONG kBringUpWait = 600 * kUnitsPerSecond;
constexpr int kClockScale = 20;

void PlaceFirmware(plat::Machine& machine, const std::vector<uint8_t>& image) {
  const std::string folder = machine.DriveRoot('c') + "/Windows/System32/drivers";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/fenmora.fw", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()),
             static_cast<std::streamsize>(image.size()));
}

plat::MachineOptions MachineFor(const StackOptions& options) {
  plat::MachineOptions m;
  m.driverInf = options.installData;
  return m;
}

}  // namespace

void Fail(const char* what) {
  std::fprintf(stderr, "*** %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void UseFuzzClock() { plat::test::clock::SetScale(kClockScale); }

std::vector<uint8_t> GoodFirmware() {
  std::vector<uint8_t> image(8192);
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<uint8_t>((i * 29 + 11) ^ (i >> 8));
  return image;
}

StackRun::StackRun(const StackOptions& options) : machine_(MachineFor(options)) {
  if (options.firmware) PlaceFirmware(machine_, *options.firmware);
  box_ = boxsim::Box::Create(options.config);
  if (options.arm) options.arm(*box_);
  box_->PlugInto(machine_.Bus());
}

StackRun::~StackRun() {
  if (!finished_) Finish();
}

// The boot is over once the bare device's start has been processed: the box then renumerates
// (its processor released on a program with a descriptor), or it will not.
bool StackRun::Booted() {
  const LONGLONG end = plat::clock::Now() + kBootWait;
  for (;;) {
    if (box_->renumerations() >= 1) return true;
    if (box_->stage() == boxsim::Box::Stage::Bare) {
      machine_.WaitIdle();
      if (box_->failedBoots() > 0 || plat::test::pnp::PresentCount() == 0 || box_->cpuHeld())
        return box_->renumerations() >= 1;
    }
    // Released and renumerating: it comes on the box's own thread.
    if (box_->WaitForRenumerations(1, kPoll)) return true;
    if (plat::clock::Now() > end) return false;
  }
}

Settled StackRun::Settle() {
  if (!Booted()) return Settled::NoRunningDevice;
  // The running device's arrival processed: its start succeeded or failed.
  machine_.WaitIdle();
  if (plat::test::pnp::PresentCount() == 0) return Settled::NoRunningDevice;
  plat::ks::AdapterInfo running;
  if (!plat::ks::WaitForAdapter(
          [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kStartWait,
          &running))
    return Settled::NoRunningDevice;
  machine_.WaitIdle();
  ctx_ = static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(running.Id));
  if (ctx_ == nullptr) return Settled::NoRunningDevice;
  PVOID thread = ctx_->Threads[ThreadBringUp].Object;
  if (thread != nullptr) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kBringUpWait;
    if (KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, &timeout) != STATUS_SUCCESS)
      Fail("the bring-up thread did not end");
  }
  if (plat::ks::OpenFilter(running.Id, &filter_) != STATUS_SUCCESS) filter_.reset();
  return ReadFlag(&ctx_->DeviceReady) ? Settled::Ready : Settled::NotReady;
}

bool StackRun::Finish() {
  finished_ = true;
  filter_.reset();
  ctx_ = nullptr;
  box_->Unplug();
  machine_.WaitIdle();
  return plat::test::pnp::PresentCount() == 0 &&
         plat::test::kernel::PoolAllocations(kDriverPoolTag) == 0 &&
         plat::test::kernel::RunningSystemThreads() == 0;
}

}  // namespace fuzz
