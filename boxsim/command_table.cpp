// The commands the box understands, by code. Codes not listed are answered as failed.
#include "boxsim/command_codes.h"
#include "boxsim/handlers.h"

namespace boxsim {
namespace {

// The # operator takes its argument before macro expansion, so the name is the identifier as
// written in the row: ROW(CMD_PLAY, HandlePlay) gives {CMD_PLAY, "CMD_PLAY", HandlePlay}.
#define ROW(code, handler) {code, #code, handler}
// Keep each code to one row. The processor copies the rows as they stand and its search stops at
// the first match, so a second row with the same code would never run.
constexpr CommandEntry kCommands[] = {
    ROW(CMD_SET_MODE, HandleSetMode),
    ROW(CMD_I2C_WRITE, HandleI2cWrite),
    ROW(CMD_I2C_READ, HandleI2cRead),
    ROW(CMD_ENCODER_CONFIG, HandleEncoderConfig),
    ROW(CMD_PLAYBACK_FORMAT, HandlePlaybackFormat),
    ROW(CMD_CAPTURE_START, HandleCaptureStart),
    ROW(CMD_CAPTURE_STOP, HandleCaptureStop),
    ROW(CMD_PLAY, HandlePlay),
    ROW(CMD_END_OF_DATA, HandleEndOfData),
    ROW(CMD_PAUSE, HandlePause),
    ROW(CMD_RESUME, HandleResume),
    ROW(CMD_TRANSFER_SIZE, HandleTransferSize),
    ROW(CMD_STREAM_COUNTERS, HandleStreamCounters),
    ROW(CMD_PLAY_POSITION, HandlePlayPosition),
    ROW(CMD_DEVICE_CLOCK, HandleDeviceClock),
    ROW(CMD_FIRMWARE_STATE, HandleFirmwareState),
    ROW(CMD_STREAM_END, HandleStreamEnd),
    ROW(CMD_DEVICE_INFO, HandleDeviceInfo),
    ROW(CMD_DEVICE_VALUE, HandleDeviceValue),
    ROW(CMD_1394_QUERY, Handle1394Query),
    ROW(CMD_AVC_COMMAND, HandleAvcCommand),
    ROW(CMD_ENCODER_STATUS, HandleEncoderStatus),
    ROW(CMD_ENCODER_STOP, HandleEncoderStop),
    ROW(CMD_TRANSFER_ANNOUNCE, HandleTransferAnnounce),
    ROW(CMD_DEVICE_SPACE, HandleDeviceSpace),
    ROW(CMD_STANDARD_OPTION, HandleStandardOption),
    ROW(CMD_FW_DOWNLOAD_BEGIN, HandleDownloadBegin),
    ROW(CMD_FW_DOWNLOAD_END, HandleDownloadEnd),
    ROW(CMD_ENDPOINT_MAP, HandleEndpointMap),
    ROW(CMD_FW_FORCE_RELOAD, HandleForceReload),
    ROW(CMD_SET_PARAMETER, HandleSetParameter),
};
#undef ROW

}  // namespace

// The span views an array with static storage, so it stays usable for the whole program. A
// CommandProcessor built without an argument starts from it.
std::span<const CommandEntry> CommandTable() { return kCommands; }

}  // namespace boxsim
