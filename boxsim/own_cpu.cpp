/*
 * Time accumulates in stretches: t_since marks where the thread's current one began, and closing
 * it adds the difference to a total shared by all threads. BoxScope opens a stretch, HostCall
 * interrupts it until the host returns, and Settle banks it midway.
 */
#include "boxsim/own_cpu.h"

#include <time.h>

#include <atomic>
#include <cstdint>

namespace boxsim {
namespace {

std::atomic<std::int64_t> g_ownNs{0};

// Whether the thread works for the box now, and its CPU clock when that stretch began.
thread_local bool t_inBox = false;
thread_local std::int64_t t_since = 0;

std::int64_t ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void Add(std::int64_t now) {
  g_ownNs.fetch_add(now - t_since, std::memory_order_relaxed);
  t_since = now;
}

}  // namespace

double OwnCpuSeconds() { return static_cast<double>(g_ownNs.load()) / 1e9; }

namespace own_cpu {

// A nested scope finds t_inBox set and does nothing, so the outermost one alone ends the stretch.
BoxScope::BoxScope(bool counted) : outer_(counted && !t_inBox) {
  if (!outer_) return;
  t_since = ThreadCpuNs();
  t_inBox = true;
}

BoxScope::~BoxScope() {
  if (!outer_) return;
  Add(ThreadCpuNs());
  t_inBox = false;
}

void Settle() {
  if (t_inBox) Add(ThreadCpuNs());
}

HostCall::HostCall() : inBox_(t_inBox) {
  if (!inBox_) return;
  Add(ThreadCpuNs());
  t_inBox = false;
}

HostCall::~HostCall() {
  if (!inBox_) return;
  t_since = ThreadCpuNs();
  t_inBox = true;
}

}  // namespace own_cpu
}  // namespace boxsim
