// Test interface of the kernel layer. The system's code never uses it.
#pragma once
#include <cstddef>
#include <string>

#include "platform/kernel/wdm.h"

namespace plat::test::kernel {

// Outstanding pool allocations (all tags, or one tag) and their bytes.
std::size_t PoolAllocations(ULONG tag = 0);
std::size_t PoolBytes(ULONG tag = 0);
// Makes the next `count` pool allocations (after `skip` successful ones) fail; with a `tag`,
// only allocations of that tag count.
void FailPoolAllocations(int count, int skip = 0, ULONG tag = 0);
// Injected failures that have not happened yet.
int PoolFailuresLeft();

// What IoIsWdmVersionAvailable offers: the highest version the platform has (1.20 by default;
// (1, 0x10) is the WDM 1.10-only case; (1, 0) offers neither).
void SetWdmVersion(UCHAR major, UCHAR minor);

// System threads created and still running.
int RunningSystemThreads();

// Longest time a spin lock may be held, in clock units (default: 2 s of real time scaled).
void SetSpinLockHoldLimit(LONGLONG units);

// The host folder that drive `letter` maps to for the file services (an empty folder removes
// the mapping). The machine maps C: to its "c" folder.
void MapDrive(char letter, const std::string& hostFolder);

}  // namespace plat::test::kernel
