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
//                                   type 1/2 the MPEG stream of the chips' picture and sound
//                                   (CaptureScene), 5 DV units (dv_stream.h), none
//                                   before a configuration; 625 lines when the encoder block's
//                                   height is 576 or 288, 525 for 480 or 240, else the mode's
//                                   is625 word. The stop ends production after the flush
//                                   delay (Config::captureFlushDelay) with the picture under
//                                   way and the end codes; "stopped" (counters word
//                                   4) is set once production has ended. The clock times of
//                                   starts and stops give minStartStopGap. In mode 0x14 with
//                                   stream type 1/2 the start is a conversion (dv_converter.h):
//                                   the MPEG stream grows by one frame period for each DV frame
//                                   the encoder takes from data-out; the stop lets it finish
//                                   the whole frames it holds, then "stopped"
//   CMD_PLAYBACK_FORMAT type, rate  fails while a play runs (playing or paused); taken in any
//                                   other state, also during a conversion
//   CMD_PLAY, CMD_PAUSE, CMD_RESUME play needs a playback mode (1, 12) and no encoder active,
//                                   and starts an empty play buffer (play_buffer.h) drained
//                                   at the format's rate; pause needs playing, resume paused
//   CMD_END_OF_DATA, CMD_STREAM_END the 64-bit total (low word first); a running play ends
//                                   and what it still buffers is dropped. Word 0: the size of
//                                   the 0xFF block the host must send next (the transfer
//                                   size), or 0 (PlaybackSettings::endPadding says when); that
//                                   block is taken as padding, not played
//   CMD_TRANSFER_SIZE size          fails for 0
//   CMD_STREAM_COUNTERS             words 0-1 bytes the encoder produced since the capture
//                                   start (MPEG), 2-3 bytes of the auxiliary stream (DV from
//                                   the 1394 port), both as made available on the data-in pipe
//                                   by now, read or not; 4 non-zero once the capture stopped,
//                                   5 capture starts since power-on
//   CMD_PLAY_POSITION               bytes played since the play: they stand still when the
//                                   buffer is empty, paused or ended
//   CMD_DEVICE_CLOCK                the bytes played as 90 kHz ticks (at the format's rate),
//                                   high word first: stands still with the position
//   CMD_DEVICE_SPACE                word 0 the DV bytes the conversion's input takes now (the
//                                   whole buffer in mode 0x14 before a start, 0 after the stop
//                                   and outside the mode), word 1 the MPEG bytes ready on
//                                   data-in
//   CMD_TRANSFER_ANNOUNCE flag, size flag 1: the next `size` data-out bytes are DV for the
//                                   conversion (their 0xFF padding is not); flag 0: a read
//                                   batch; both recorded (no response)
//   CMD_FIRMWARE_STATE              1 waiting for the firmware, 2 running, 3 busy (firmware.h,
//                                   with the download commands and their checks)
//   CMD_ENDPOINT_MAP                six words (ArgCount 3): recorded in endpointMap, success
//   CMD_1394_QUERY, CMD_AVC_COMMAND the 1394 camera (camera.h, handlers_1394.cpp); sub-id 22
//                                   the identity (CameraIdentity below); fail without a camera
//   CMD_DEVICE_INFO, CMD_DEVICE_VALUE (value in arg 0 whatever ArgCount says)
//   CMD_ENCODER_STATUS              word 0 the mode, word 1 1 while the encoder is active
//   CMD_ENCODER_STOP                stops capture (as CMD_CAPTURE_STOP) and playback (its
//                                   buffer dropped)
//   CMD_STANDARD_OPTION 0 or 9 (else fails)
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
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "boxsim/camera.h"
#include "boxsim/capture_engine.h"
#include "boxsim/chips.h"
#include "boxsim/dv_converter.h"
#include "boxsim/firmware.h"
#include "boxsim/i2c_bus.h"
#include "boxsim/play_buffer.h"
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

// When CMD_END_OF_DATA / CMD_STREAM_END ask for a final block of 0xFF (result word 0: its
// size, the CMD_TRANSFER_SIZE unit; 0: none).
enum class EndPadding {
  Unaligned,  // when the host's total is not a multiple of the transfer size
  Always,     // whenever a transfer size was set
  Never,
};

// The box's surroundings for playback and conversion (Config): kept across power-on.
struct PlaybackSettings {
  std::uint64_t bufferBytes = 1u << 20;  // the play buffer
  bool paced = true;                     // false: the buffer drains at once (benchmarks)
  EndPadding endPadding = EndPadding::Unaligned;
  std::uint64_t dvInputBytes = kDefaultDvInputBytes;  // the conversion's DV buffer
  // The box's records (Config::recordPlayback; null: not kept): the played bytes in stream
  // order, their length at each play, the DV the conversions took.
  std::vector<std::uint8_t>* played = nullptr;
  std::vector<std::uint64_t>* playMarks = nullptr;
  std::vector<std::uint8_t>* convertedDv = nullptr;
};

struct PlaybackState {
  std::uint32_t streamType = 0;
  std::uint32_t bitRate = 0;
  PlayState state = PlayState::Idle;
  PlayBuffer buffer;                       // played(), buffered(): since the last play
  std::uint64_t received = 0;              // data-out bytes taken into the buffer since it
  std::optional<std::uint64_t> endOfData;  // total of the last CMD_END_OF_DATA
  std::optional<std::uint64_t> streamEnd;  // total of the last CMD_STREAM_END
  std::uint32_t paddingExpected = 0;       // the 0xFF block the last end asked for (0: none)
  // Since power-on.
  std::uint32_t plays = 0, pauses = 0, resumes = 0, endsOfData = 0, streamEnds = 0;
  std::uint32_t paddingBlocks = 0;  // 0xFF blocks taken as asked
  std::uint32_t badPadding = 0;     // writes taken in place of an asked block that were not one
  std::uint64_t dropped = 0;        // buffered bytes an end dropped unplayed
  std::uint64_t discarded = 0;      // data-out bytes outside a play or conversion
  bool running() const { return state == PlayState::Playing || state == PlayState::Paused; }
};

struct TransferAnnounce {
  std::uint32_t flag = 0;
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  std::uint64_t total = 0;  // sum of the announced sizes
  std::uint32_t readBatches = 0;  // flag 0: the host's reads
  std::uint64_t readTotal = 0;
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
  PlaybackSettings playSettings;  // survives power-on
  PlaybackState playback;
  DvConverter converter;  // the conversion's DV input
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
  // A conversion started in the conversion mode and the box is still in it.
  bool converting() const { return converter.active() && mode.mode == kModeDvToMpeg; }
  // The capture starts at `now`: counters from 0, the encoder's output going.
  void StartCapture(LONGLONG now);
  // The capture stops at `now` (nothing when none runs); "stopped" once production ends.
  void StopCapture(LONGLONG now);
  // The counters and the stopped flag as the encoder's output stands at `now`.
  void SyncCapture(LONGLONG now);
  // The line count of the capture: the encoder block's height, else the mode's word.
  bool CaptureIs625() const;
  // What the chips give the encoder now: the TVP5150A's picture (its selected input's signal
  // while its outputs are on and it is locked, else black; the signal's line count) and the
  // codec's sound (none while it is muted or held in reset) at its volumes.
  Scene CaptureScene() const;
  // The encoder stops: capture ends, playback stops (what is buffered is dropped).
  void StopEncoder(LONGLONG now);
  // The play buffer as it stands at `now`.
  void SyncPlayback(LONGLONG now);
  // A data-out write's bytes at `now` (outside a firmware download): into the play buffer, the
  // conversion's DV input, as the asked 0xFF block, or discarded. Returns the bytes taken;
  // fewer than given when the buffer is full.
  std::size_t TakeDataOut(std::span<const std::uint8_t> wire, LONGLONG now);
  // The clock time from which `bytes` more can be taken; kNever when nothing due will make room.
  LONGLONG DataOutDue(std::uint64_t bytes, LONGLONG now) const;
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
