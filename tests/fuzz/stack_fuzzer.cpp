// libFuzzer entry of a stack target: FUZZ_TARGET names the run of one input; FUZZ_START and
// FUZZ_STOP, when given, bring a target up once per process and take it down at exit.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "tests/fuzz/targets.h"

// The driver module stays mapped for the whole process: libFuzzer keeps the coverage counters of
// every module it saw, and plug and play unloads the driver after each unplug.
void KeepDriverLoaded() {
  const char* env = std::getenv("FENMORA_MODULE_DIR");
  const std::string dir = env && *env ? env : FENMORA_MODULE_DIR;
  if (!dlopen((dir + "/fenmora.sys").c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE))
    fuzz::Fail("the driver module did not load");
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  KeepDriverLoaded();
  fuzz::UseFuzzClock();
#ifdef FUZZ_START
  if (!FUZZ_START()) fuzz::Fail("the box did not come up");
  std::atexit([] {
    if (!FUZZ_STOP()) fuzz::Fail("the driver left a device, a thread or pool memory behind");
  });
#endif
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  FUZZ_TARGET(data, size);
  return 0;
}
