// Handlers of the command table, one file per group of commands.
#pragma once
#include "boxsim/commands.h"

namespace boxsim {

// handlers_device.cpp
void HandleFirmwareState(BoxState& state, const DecodedBlock& block, Reply& reply);
void HandleDeviceInfo(BoxState& state, const DecodedBlock& block, Reply& reply);

}  // namespace boxsim
