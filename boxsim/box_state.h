// What the box's commands read and change: operating mode, encoder, capture and playback,
// board parameters and the I2C bus with its chips. Handlers run under the box's lock; tests
// reach this state through Box::Inspect / Box::Configure (under the same lock).
//
// Command effects (failure = failure bits in the response; blocks without a response still
// take effect):
//   CMD_SET_MODE mode, is625        modes 0, 1, 0x0A, 0x0B, 12, 0x14; fails while the encoder
//                                   is active (capturing or playing) or for another mode
//   CMD_ENCODER_CONFIG 14 words     read whatever ArgCount says; fails while capturing, for
//                                   a stream type other than 1/2/5 or audio format above 2
//   CMD_CAPTURE_START / STOP        start fails while capturing, playing or in a playback
//                                   mode; stop always succeeds and records its flag. The start
//                                   sets the encoder's output going (capture_engine.h): stream
//                                   type 1/2 the MPEG stream, 5 DV units (dv_stream.h), none
//                                   before a configuration; 625 lines when the encoder block's
//                                   height is 576 or 288, 525 for 480 or 240, else the mode's
//                                   is625 word. The stop ends production after the flush
//                                   delay (Config::captureFlushDelay); "stopped" (counters word
//                                   4) is set once production has ended. The clock times of
//                                   starts and stops give minStartStopGap
//   CMD_PLAYBACK_FORMAT, CMD_PLAY, CMD_PAUSE, CMD_RESUME, CMD_END_OF_DATA, CMD_STREAM_END
//                                   play needs a playback mode (1, 12); pause needs playing,
//                                   resume paused; the two ends take the 64-bit total (low
//                                   word first), stop the playback and answer in word 0 the
//                                   bytes of that total that never arrived (saturated)
//   CMD_TRANSFER_SIZE size          fails for 0
//   CMD_STREAM_COUNTERS             words 0-1 bytes the encoder produced since the capture
//                                   start (MPEG), 2-3 bytes of the auxiliary stream (DV from
//                                   the 1394 port), both as made available on the data-in pipe
//                                   by now, read or not; 4 non-zero once the capture stopped,
//                                   5 capture starts since power-on
//   CMD_PLAY_POSITION               bytes taken on data-out since the playback format
//   CMD_DEVICE_CLOCK                playback clock in 90 kHz ticks, high word first; runs
//                                   only while playing, on the one clock
//   CMD_FIRMWARE_STATE              1 waiting for the firmware, 2 running, 3 busy (firmware.h,
//                                   with the download commands and their checks)
//   CMD_ENDPOINT_MAP                six words (ArgCount 3): recorded in endpointMap, success
//   CMD_1394_QUERY, CMD_AVC_COMMAND the 1394 camera (camera.h, handlers_1394.cpp); sub-id 22
//                                   the identity (CameraIdentity below); fail without a camera
//   CMD_DEVICE_INFO, CMD_DEVICE_VALUE (value in arg 0 whatever ArgCount says)
//   CMD_ENCODER_STATUS              word 0 the mode, word 1 1 while the encoder is active
//   CMD_ENCODER_STOP                stops capture (as CMD_CAPTURE_STOP) and playback
//   CMD_TRANSFER_ANNOUNCE flag, size; CMD_STANDARD_OPTION 0 or 9 (else fails)
//   CMD_FW_FORCE_RELOAD             stops the encoder, drops the firmware: state 1
//   CMD_SET_PARAMETER id, value     recorded; 4 is the codec's reset line (0 holds it)
//   CMD_I2C_WRITE / CMD_I2C_READ    see handlers_i2c.cpp; an absent chip fails the read with
//                                   the address echoed and count 0
// Refusals: Refuse(code, n) fails the next n commands of that code without effect.
#pragma once
#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "boxsim/capture_engine.h"
#include "boxsim/camera.h"
#include "boxsim/chips.h"
#include "boxsim/firmware.h"
#include "boxsim/i2c_bus.h"
#include "platform/base/types.h"

namespace boxsim {

enum OperatingMode : std::uint32_t {
  kModeAnalogEncode = 0x00,
  kModeMpegPlayback = 0x01,
  kModeDvCapture = 0x0A,
  kModeDvCapture1394 = 0x0B,
  kModeDvPlayback = 0x0C,
  kModeDvToMpeg = 0x14,
};
bool IsKnownMode(std::uint32_t mode);
bool IsPlaybackMode(std::uint32_t mode);

// The encoder parameter block, in its word order.
struct EncoderConfig {
  std::uint32_t streamType = 0;  // 1 MPEG-1, 2 MPEG-2, 5 DV
  std::uint32_t dvSource = 0;    // 1: DV from 1394 or transcoding
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t vbr = 0;
  std::uint32_t bitRate = 0;
  std::uint32_t audioBitRate = 0;
  std::uint32_t sampleRate = 0;
  std::uint32_t intraPictDistance = 0;
  std::uint32_t referencePictDistance = 0;
  std::uint32_t closedGopFreq = 0;
  std::uint32_t peakBitRate = 0;
  std::uint32_t audioFormat = 0;  // 0, 1, 2 (AC-3)
  std::uint32_t transcodeNoPreview = 0;
  bool operator==(const EncoderConfig&) const = default;
};
constexpr std::size_t kEncoderConfigWords = 14;
EncoderConfig EncoderConfigFromWords(const std::array<std::uint32_t, kEncoderConfigWords>& w);

struct ModeState {
  std::uint32_t mode = kModeAnalogEncode;
  std::uint32_t is625 = 0;
  std::uint32_t changes = 0;                   // accepted mode commands
  std::optional<std::uint32_t> standardOption;  // last CMD_STANDARD_OPTION
};

struct EncoderState {
  bool configured = false;
  EncoderConfig config;
  std::uint32_t argCount = 0;  // what the last accepted block claimed
  std::uint32_t configs = 0;   // accepted configuration blocks
  std::uint32_t stops = 0;     // CMD_ENCODER_STOP taken
};

constexpr LONGLONG kNoGap = std::numeric_limits<LONGLONG>::max();

struct CaptureState {
  bool running = false;
  bool stopped = false;         // a capture ran and stopped (its production has ended)
  std::uint32_t stopFlag = 0;   // argument of the last CMD_CAPTURE_STOP (0 without)
  std::uint64_t produced = 0;   // encoder bytes since the capture start
  std::uint64_t auxiliary = 0;  // auxiliary stream bytes since the capture start
  std::uint32_t starts = 0;
  std::uint32_t transferSize = 0;
  // Clock times of the last CMD_CAPTURE_START and CMD_CAPTURE_STOP, and the shortest time
  // from a start to the stop after it or from a stop to the start after it (kNoGap: none).
  std::optional<LONGLONG> lastStart;
  std::optional<LONGLONG> lastStop;
  LONGLONG minStartStopGap = kNoGap;
  std::uint64_t total() const { return produced + auxiliary; }
};

enum class PlayState { Idle, Playing, Paused, Ended };

struct PlaybackState {
  std::uint32_t streamType = 0;
  std::uint32_t bitRate = 0;
  PlayState state = PlayState::Idle;
  std::uint64_t received = 0;                   // data-out bytes since the format
  std::optional<std::uint64_t> endOfData;       // total of CMD_END_OF_DATA
  std::optional<std::uint64_t> streamEnd;       // total of CMD_STREAM_END
  std::uint64_t clockTicks = 0;                 // 90 kHz ticks played before runningSince
  LONGLONG runningSince = 0;                    // clock time of the last play or resume
};

struct TransferAnnounce {
  std::uint32_t flag = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::uint64_t total = 0;  // sum of the announced sizes
};

// The 1394 camera's identity as CMD_1394_QUERY sub-id 22 answers it: result words 0-2 the
// first three values and word 12 the fourth, each with its four bytes reversed; word 3 the
// length of text1 and words 4-11 its bytes, four to a word with the first in the word's most
// significant byte; word 13 and words 14-21 text2 likewise. Texts are cut at 32 bytes.
struct CameraIdentity {
  std::uint32_t uniqueIdHigh = 0;
  std::uint32_t uniqueIdLow = 0;
  std::uint32_t idValue2 = 0;
  std::uint32_t idValue3 = 0;
  std::string text1;
  std::string text2;
};

struct BoxState {
  BoxState();

  // CMD_DEVICE_INFO result words: firmware version (decimal-coded, 1020304 = 1.2.3.4), a
  // reference value and two further device words.
  std::array<std::uint32_t, 4> deviceInfo{};
  // The encoder firmware and its download; its settings survive power-on.
  Firmware firmware;
  // CMD_ENDPOINT_MAP's six words as the last one carried them.
  std::optional<std::array<std::uint32_t, 6>> endpointMap;
  // The camera on the 1394 port (none: not attached); survives power-on.
  std::optional<CameraIdentity> camera;
  // Its tape transport and AV/C side (camera.h); also survives power-on.
  Camera dvCamera;

  ModeState mode;
  EncoderState encoder;
  CaptureState capture;
  // The encoder's output on the data-in pipe; its settings and faults survive power-on.
  CaptureEngine engine;
  PlaybackState playback;
  TransferAnnounce announce;
  std::vector<std::uint32_t> deviceValues;  // CMD_DEVICE_VALUE, in order
  std::map<std::uint32_t, std::uint32_t> parameters;                  // id -> last value
  std::vector<std::pair<std::uint32_t, std::uint32_t>> parameterLog;  // (id, value), in order
  std::map<std::uint32_t, int> refusals;                              // code -> commands left

  I2cBus bus;

  // Everything but the chips' environment (signals, versions), the camera, the firmware
  // settings and the refusals to power-on values; the firmware state is 2 when the firmware
  // survived (a warm start), else 1.
  void PowerOn(bool firmwareRunning);
  bool encoderActive() const;
  // The capture starts at `now`: counters from 0, the encoder's output going.
  void StartCapture(LONGLONG now);
  // The capture stops at `now` (nothing when none runs); "stopped" once production ends.
  void StopCapture(LONGLONG now);
  // The counters and the stopped flag as the encoder's output stands at `now`.
  void SyncCapture(LONGLONG now);
  // The line count of the capture: the encoder block's height, else the mode's word.
  bool CaptureIs625() const;
  // The encoder stops: capture ends, playback stops with its clock frozen.
  void StopEncoder(LONGLONG now);
  // Playback pauses or ends at `now`: the clock keeps what it counted.
  void FreezeClock(LONGLONG now);
  // The playback clock at clock time `now`, in 90 kHz ticks.
  std::uint64_t DeviceClock(LONGLONG now) const;
  // Fails the next `count` commands of `code`.
  void Refuse(std::uint32_t code, int count) { refusals[code] = count; }
  bool TakeRefusal(std::uint32_t code);

  Tvp5150& tvp() { return Chip<Tvp5150>(kTvpAddress); }
  Saa7114& saa() { return Chip<Saa7114>(kSaaAddress); }
  AudioCodec& codec() { return Chip<AudioCodec>(kCodecAddress); }
  const Tvp5150& tvp() const { return Chip<Tvp5150>(kTvpAddress); }
  const Saa7114& saa() const { return Chip<Saa7114>(kSaaAddress); }
  const AudioCodec& codec() const { return Chip<AudioCodec>(kCodecAddress); }

 private:
  template <class T>
  T& Chip(std::uint8_t address) const {
    return static_cast<T&>(*bus.Find(address));
  }
};

}  // namespace boxsim
