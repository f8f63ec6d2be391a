// What a machine's setup puts on it beside the driver's install data (which the machine
// registers itself): the stock filters, the filter library through its own DllRegisterServer,
// and the encoder firmware file that the install data names. Running it again on a machine
// that has them already changes nothing.
#pragma once
#include <string>

#include "platform/base/types.h"
#include "platform/machine/machine.h"

namespace lunetka {

// The host file where the install data's "\SystemRoot\System32\drivers\fenmora.fw" maps.
std::string FirmwarePath(const plat::Machine& machine);

// COM must be up on the calling thread. `filterLibrary` is the path of fenmoraif.ax. The
// result is the library's registration's, or E_FAIL when the firmware file cannot be written.
HRESULT InstallSoftware(const plat::Machine& machine, const std::string& filterLibrary);

}  // namespace lunetka
