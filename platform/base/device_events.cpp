/*
 * Holds a single listener in an atomic pointer, so it can be replaced while other threads report
 * changes, without a lock.
 */
#include "platform/base/device_events.h"

#include <atomic>

namespace plat::devices {
namespace {
std::atomic<InterfaceListener> g_listener{nullptr};
}

void SetInterfaceListener(InterfaceListener listener) { g_listener.store(listener); }

void InterfaceChanged(bool arrival, const GUID& category, std::u16string_view devicePath) {
  // Loading once keeps a concurrent removal from nulling the pointer between test and call.
  if (InterfaceListener l = g_listener.load()) l(arrival, category, devicePath);
}

}  // namespace plat::devices
