#include "platform/kernel/host_thread.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace plat::kernel::host {
namespace {

// Nice value of a thread in the real-time range: the strongest weight of the fair scheduler, so
// that the thread keeps its processor beside busy normal threads without starving them (a
// real-time class would, and a reader that wakes on its processor would wait behind it).
constexpr int kRaisedNice = -20;
// In the batch policy, which keeps that weight but does not preempt the running thread when it
// wakes: a raised thread woken by a request would otherwise take its waker's processor at once
// and hand it back when it waits again, two more switches per wake-up; it runs on the next
// free processor instead, or at the next tick, where its weight counts as before.
constexpr int kRaisedPolicy = SCHED_BATCH;
// The shortest slice the fair scheduler takes (100 us): enough for a reader that wakes, takes
// what came and waits again.
constexpr std::uint64_t kShortSliceNs = 100'000;

// The host's scheduling attributes record (sched_setattr(2)), its first version.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t policy;
  std::uint64_t flags;
  std::int32_t nice;
  std::uint32_t priority;
  std::uint64_t runtime;  // the fair policy's slice
  std::uint64_t deadline;
  std::uint64_t period;
};

thread_local bool t_raised = false;
thread_local int t_slice = -1;  // not tried yet; then 0 refused, 1 short

pid_t CallingThread() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool TryShortSlice() {
  const pid_t tid = CallingThread();
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (nice == -1 && errno != 0) return false;
  if (sched_getscheduler(0) != SCHED_OTHER) return false;  // another class keeps its own
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = SCHED_OTHER;
  attr.nice = nice;  // the call sets the nice value too: it stays
  attr.runtime = kShortSliceNs;
  return syscall(SYS_sched_setattr, tid, &attr, 0u) == 0;
}

}  // namespace

bool RaiseCallingThread(bool raised) {
  if (raised == t_raised) return true;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.policy = raised ? kRaisedPolicy : SCHED_OTHER;
  attr.nice = raised ? kRaisedNice : 0;
  // One call sets both: a refused nice value leaves the policy as it was too.
  if (syscall(SYS_sched_setattr, CallingThread(), &attr, 0u) != 0) return false;
  t_raised = raised;
  return true;
}

bool LeaveProcessor(int cpu) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (cpu < 0 || cpu >= CPU_SETSIZE || sched_getaffinity(0, sizeof allowed, &allowed) != 0 ||
      !CPU_ISSET(cpu, &allowed) || CPU_COUNT(&allowed) < 2)
    return false;
  cpu_set_t others = allowed;
  CPU_CLR(cpu, &others);
  // The host moves the thread before the call returns; the whole set again leaves it there.
  if (sched_setaffinity(0, sizeof others, &others) != 0) return false;
  sched_setaffinity(0, sizeof allowed, &allowed);
  return true;
}

bool ShortenCallingThreadSlice() {
  // One try per thread: a host without the attribute would refuse every time.
  if (t_slice < 0) t_slice = TryShortSlice() ? 1 : 0;
  return t_slice == 1;
}

}  // namespace plat::kernel::host
