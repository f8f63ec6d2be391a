// The commands the box understands, by code. Codes not listed are answered as failed.
#include "boxsim/command_codes.h"
#include "boxsim/handlers.h"

namespace boxsim {
namespace {

constexpr CommandEntry kCommands[] = {
    {CMD_FIRMWARE_STATE, "CMD_FIRMWARE_STATE", HandleFirmwareState},
    {CMD_DEVICE_INFO, "CMD_DEVICE_INFO", HandleDeviceInfo},
};

}  // namespace

std::span<const CommandEntry> CommandTable() { return kCommands; }

}  // namespace boxsim
