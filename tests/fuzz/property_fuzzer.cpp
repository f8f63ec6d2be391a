// libFuzzer entry: each input is one property request to the running driver (see
// property_target.h). The box is brought up once per process.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/property_target.h"

namespace {
fuzz::PropertyTarget* g_target = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_target = new fuzz::PropertyTarget;
  if (!g_target->Start()) {
    std::fprintf(stderr, "*** the box did not come up\n");
    std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  g_target->Run(data, size);
  return 0;
}
