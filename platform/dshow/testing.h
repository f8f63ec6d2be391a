// Test interface of the streaming runtime; the system's code never uses it.
#pragma once
#include "platform/base/types.h"

namespace plat::test::dshow {
// Base-class objects of the runtime library alive now (graphs, builders, allocators, clocks,
// enumerators ...), for leak checks.
LONG LiveObjects();
}  // namespace plat::test::dshow

namespace plat::test::filters {
// Base-class objects of the stock filter library alive now.
LONG LiveObjects();
}  // namespace plat::test::filters
