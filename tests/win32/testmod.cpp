// A module that the module tests load by path: one exported function and a string table.
#include "platform/win32/resources.h"

namespace {
const plat::win32::StringResource kStrings[] = {
    {1, "module one"},
    {7, "only in the module"},
};
PLAT_STRING_TABLE(kStrings);
}  // namespace

extern "C" __attribute__((visibility("default"))) int TestModuleAnswer() { return 42; }
