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
// The size that an AVI Mux file may reach (a full volume or a format's limit); 0: the
// format's own, 4 GiB.
void SetAviFileLimit(LONGLONG bytes);
}  // namespace plat::test::filters
