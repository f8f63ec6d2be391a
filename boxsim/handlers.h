// Handlers of the command table, one file per group of commands.
#pragma once
#include "boxsim/commands.h"

namespace boxsim {

#define BOXSIM_HANDLER(name) void name(BoxState& state, const DecodedBlock& block, Reply& reply)

// handlers_device.cpp: the box itself, its firmware and its board parameters
BOXSIM_HANDLER(HandleFirmwareState);
BOXSIM_HANDLER(HandleDeviceInfo);
BOXSIM_HANDLER(HandleDeviceValue);
BOXSIM_HANDLER(HandleForceReload);
BOXSIM_HANDLER(HandleDownloadBegin);
BOXSIM_HANDLER(HandleDownloadEnd);
BOXSIM_HANDLER(HandleEndpointMap);
BOXSIM_HANDLER(HandleSetParameter);

// handlers_mode.cpp: operating mode and encoder
BOXSIM_HANDLER(HandleSetMode);
BOXSIM_HANDLER(HandleEncoderConfig);
BOXSIM_HANDLER(HandleEncoderStatus);
BOXSIM_HANDLER(HandleEncoderStop);
BOXSIM_HANDLER(HandleStandardOption);

// handlers_capture.cpp: the capture path
BOXSIM_HANDLER(HandleCaptureStart);
BOXSIM_HANDLER(HandleCaptureStop);
BOXSIM_HANDLER(HandleTransferSize);
BOXSIM_HANDLER(HandleStreamCounters);
BOXSIM_HANDLER(HandleTransferAnnounce);
BOXSIM_HANDLER(HandleDeviceSpace);

// handlers_playback.cpp: the playback path
BOXSIM_HANDLER(HandlePlaybackFormat);
BOXSIM_HANDLER(HandlePlay);
BOXSIM_HANDLER(HandlePause);
BOXSIM_HANDLER(HandleResume);
BOXSIM_HANDLER(HandleEndOfData);
BOXSIM_HANDLER(HandleStreamEnd);
BOXSIM_HANDLER(HandlePlayPosition);
BOXSIM_HANDLER(HandleDeviceClock);

// handlers_1394.cpp: the 1394 port and the camera behind it
BOXSIM_HANDLER(Handle1394Query);
BOXSIM_HANDLER(HandleAvcCommand);

// handlers_i2c.cpp: the I2C tunnel
BOXSIM_HANDLER(HandleI2cWrite);
BOXSIM_HANDLER(HandleI2cRead);

#undef BOXSIM_HANDLER

// A 64-bit value in two argument words, low word first.
inline std::uint64_t Arg64(const DecodedBlock& block, std::size_t low) {
  return std::uint64_t{block.arg(low)} | std::uint64_t{block.arg(low + 1)} << 32;
}

}  // namespace boxsim
