// Test interface of the COM runtime: what the runtime holds, for assertions on leaks and
// unloading. The system's code never uses it.
#pragma once
#include <cstddef>
#include <string>

namespace plat::test::com {
// Blocks from CoTaskMemAlloc/Realloc not yet freed, and BSTRs not yet freed.
std::size_t TaskMemBlocks();
std::size_t LiveBstrs();
// Server modules the runtime holds loaded (by CoGetClassObject or CoLoadLibrary with automatic
// freeing), and whether one with this host path is among them.
std::size_t LoadedServers();
bool IsServerLoaded(const std::string& hostPath);
// Entries in the running-object table.
std::size_t RunningObjects();
}  // namespace plat::test::com
