// Arrival and removal of device interfaces, from the kernel side (the stream class port, which
// publishes them) to the user side (device notification to windows). One listener, installed
// by the user side; the kernel side calls InterfaceChanged after the interface's registry
// entries were written (arrival) or erased (removal), from any thread. The listener must not
// block on the caller.
#pragma once
#include <string_view>

#include "platform/base/guid.h"

namespace plat::devices {

using InterfaceListener = void (*)(bool arrival, const GUID& category, std::u16string_view devicePath);

// Null removes the listener.
void SetInterfaceListener(InterfaceListener listener);
void InterfaceChanged(bool arrival, const GUID& category, std::u16string_view devicePath);

}  // namespace plat::devices
