// One whole run of the stack for a fuzz input: a fresh machine (its own hive and folder), the
// box plugged with the input's faults armed, the driver loaded by plug and play, the wait until
// the device has settled (the running device's bring-up ended, or no running device came), and
// the unplug with the check that nothing was left behind. Waits are bounded on the clock, which
// runs fast, so that a device that never comes costs little.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "driver/adapter.h"
#include "platform/ks/client.h"
#include "platform/machine/machine.h"

namespace fuzz {

struct StackOptions {
  boxsim::Config config;
  // The encoder firmware file placed where the install data names it; none: no file.
  std::optional<std::vector<uint8_t>> firmware;
  // The install data to register; empty: the build's own.
  std::string installData;
  // Runs on the box before it is plugged (faults, rewriters).
  std::function<void(boxsim::Box&)> arm;
};

enum class Settled { NoRunningDevice, NotReady, Ready };

class StackRun {
 public:
  explicit StackRun(const StackOptions& options);
  ~StackRun();
  StackRun(const StackRun&) = delete;
  StackRun& operator=(const StackRun&) = delete;

  Settled Settle();
  // Valid after Settle while the box is plugged (null without a running device).
  AdapterContext* ctx() const { return ctx_; }
  boxsim::Box& box() { return *box_; }
  // The running device's filter, opened by Settle; null without one.
  plat::ks::Filter* filter() const { return filter_.get(); }
  // Unplugs the box; true when no device, driver thread or pool block is left.
  bool Finish();

 private:
  bool Booted();
  plat::Machine machine_;
  std::shared_ptr<boxsim::Box> box_;
  AdapterContext* ctx_ = nullptr;
  plat::ks::FilterPtr filter_;
  bool finished_ = false;
};

// The clock's pace for fuzz runs and the firmware image a cold box takes when an input does not
// make its own.
void UseFuzzClock();
std::vector<uint8_t> GoodFirmware();
// Stops the process with `what` (the fuzzer and the test both see it as a crash).
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
