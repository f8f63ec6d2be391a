// The CPU the box itself spends. The box stands for hardware: its clock waking it at a
// transfer's due time, its encoder making the bytes and moving them into a transfer cost the
// host nothing. What the host runs when the box hands it a completion (the USB host's
// completion, the driver's completion routine, the events it sets) is the host's, and is left
// out. Counted from each thread's own CPU clock, read once per stretch of the box's work, not
// per byte.
#pragma once

namespace boxsim {

// Seconds of CPU spent so far inside the box, by every box, on every thread, calls into the
// host left out. Work still under way on a thread counts once that stretch ends.
double OwnCpuSeconds();

namespace own_cpu {

// The calling thread works for the box while this lives, when `counted` (nested scopes count
// once).
class BoxScope {
 public:
  explicit BoxScope(bool counted = true);
  ~BoxScope();
  BoxScope(const BoxScope&) = delete;
  BoxScope& operator=(const BoxScope&) = delete;

 private:
  bool outer_;
};

// Brings the calling thread's count up to date: a box thread calls it before it sleeps, so
// that what it spent is seen while it sleeps.
void Settle();

// A call into the host made inside a BoxScope: its time is the host's.
class HostCall {
 public:
  HostCall();
  ~HostCall();
  HostCall(const HostCall&) = delete;
  HostCall& operator=(const HostCall&) = delete;

 private:
  bool inBox_;
};

}  // namespace own_cpu
}  // namespace boxsim
