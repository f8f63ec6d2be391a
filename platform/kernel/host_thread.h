// Scheduling attributes of host threads, for what the platform owes its threads: a thread in
// the real-time priority range, and one that does the work of DPCs (DISPATCH_LEVEL, ahead of
// every thread) or of the emulated hardware, runs ahead of normal threads; a thread whose wait
// for a request ends gets the processor soon (on the platform, the boost of a satisfied wait).
// The host grants what the process may have; what it refuses leaves the thread as it was.
#pragma once

namespace plat::kernel::host {

// Raises the calling thread above normal threads (a lower nice value, in the batch policy,
// whose wake-ups do not preempt) when `raised`, or puts it back among them; false when the
// host refuses (no CAP_SYS_NICE, RLIMIT_NICE too low).
bool RaiseCallingThread(bool raised);

// Gives the calling thread a short scheduler slice, so that on waking it preempts a thread
// that has run longer; its share of the processor stays the same. Once per thread; false
// where the host kernel has no such attribute.
bool ShortenCallingThreadSlice();

// Moves the calling thread off the host processor `cpu` when the process may run elsewhere,
// as the platform runs a woken thread on a processor whose thread it outranks rather than
// behind the higher one that woke it; the thread may later come back as the host sees fit.
// False when it stays.
bool LeaveProcessor(int cpu);

}  // namespace plat::kernel::host
