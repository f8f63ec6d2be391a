// The box's own thread: what the box does by itself, later than the request that caused it
// (leaving the bus and coming back after a boot download, an unplug chosen by a test). Jobs
// run one at a time in order, each after its delay in clock time.
#pragma once
#include <functional>
#include <memory>

#include "platform/base/types.h"

namespace boxsim {

class Worker {
 public:
  Worker();
  // Stops the thread: jobs not yet started are dropped. Joins it, or lets it end by itself
  // when the last reference goes on the thread itself.
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `job` on the thread once `delay` units of clock time have passed.
  void Post(LONGLONG delay, std::function<void()> job);
  // Waits until every job posted so far has run.
  void Drain();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace boxsim
