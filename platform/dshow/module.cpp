// The per-module counts of the base classes (linked into each module, hidden).
#include "platform/dshow/combase.h"

namespace plat::dshow {
std::atomic<LONG>& ModuleObjectCount() {
  static std::atomic<LONG> count{0};
  return count;
}
std::atomic<LONG>& ModuleLockCount() {
  static std::atomic<LONG> count{0};
  return count;
}
}  // namespace plat::dshow
