#include "boxsim/worker.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/kernel/host_thread.h"

namespace boxsim {

// Shared with the thread, so that the thread may outlive the worker by the few steps it needs
// to notice the stop.
struct Worker::Core {
  struct Job {
    LONGLONG due;
    std::function<void()> run;
  };
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool stop = false;
  bool busy = false;
  std::thread thread;

  static void Loop(std::shared_ptr<Core> core) {
    plat::kernel::host::RaiseCallingThread(true);  // the box's own work: hardware, not a host task
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      core->cv.wait(lock, [&] { return core->stop || !core->jobs.empty(); });
      if (core->stop) return;
      const LONGLONG due = core->jobs.front().due;
      plat::clock::WaitUntil(core->cv, lock, due, [&] { return core->stop; });
      if (core->stop) return;
      std::function<void()> run = std::move(core->jobs.front().run);
      core->jobs.pop_front();
      core->busy = true;
      lock.unlock();
      run();
      run = nullptr;  // whatever the job held goes before the lock is taken again
      lock.lock();
      core->busy = false;
      core->cv.notify_all();
    }
  }
};

Worker::Worker() : core_(std::make_shared<Core>()) {
  core_->thread = std::thread(&Core::Loop, core_);
}

Worker::~Worker() {
  {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->stop = true;
    core_->jobs.clear();
  }
  core_->cv.notify_all();
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    core_->thread.detach();
  } else {
    core_->thread.join();
  }
}

void Worker::Post(LONGLONG delay, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> g(core_->mutex);
    if (core_->stop) return;
    core_->jobs.push_back({plat::clock::Now() + (delay > 0 ? delay : 0), std::move(job)});
  }
  core_->cv.notify_all();
}

void Worker::Drain() {
  std::unique_lock<std::mutex> lock(core_->mutex);
  core_->cv.wait(lock, [&] { return core_->stop || (core_->jobs.empty() && !core_->busy); });
}

}  // namespace boxsim
