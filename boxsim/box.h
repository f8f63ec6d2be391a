// The emulated box as one USB device on the emulated bus.
//
// Lifecycle
//   auto box = boxsim::Box::Plug(plat::usb::TheBus(), config);  // power on, plug in (bare)
//   box->Unplug();  box->PlugInto(bus);                          // pull the cable, plug again
// A freshly plugged box is a bare bridge: vendor id Config::vendorId, product id
// Config::productId, one configuration with one interface and no endpoints, its processor
// held. Vendor requests 0xA0 (internal memory, CPUCS at 0xE600; 0x7F92 accepted, no effect)
// and 0xA3 (memory above 0x1B3F) download a boot program; when CPUCS releases the processor,
// the box looks for a device descriptor in its memory. Found: after
// Config::renumerateDelay of clock time, on the box's own thread, it leaves the bus
// (Port::Disconnect) and comes back (Port::Connect) as the running device with that
// descriptor. Not found: it stays bare (failedBoots() counts it).
// The running device: one interface with bulk endpoints OUT 0x02 command-out, OUT 0x04
// data-out, IN 0x86 data-in, IN 0x88 message-in (512-byte packets at high speed, 64 at full
// speed); vendor request 0xB0 (value 15, index 0, no data) accepted.
//
// Command channel: 128-byte blocks on 0x02 in the byte order Config::swap (the host's
// SwapCtrlData); a block expecting a response gets one 128-byte response on 0x88, the code
// word with bits 28-31 set on failure (kFailCommand: the command failed, kFailUnknown: no
// handler, kFailFraming: bad magic, checksum or length). Commands and their effects: see
// box_state.h (the state they change) and commands.h; RegisterCommand adds or replaces a
// handler. The I2C bus behind the box and its chips: i2c_bus.h, chips.h.
// Data-in (0x86) carries the capture (capture_engine.h): from CMD_CAPTURE_START the encoder's
// output (the MPEG stream, or DV units of dv_stream.h) becomes available at its rate on the
// clock (Config::pacedCapture; unpaced: as fast as the host reads), and is pulled into waiting
// reads on demand: a read of any length ends when it is full, at once while enough is there,
// else when the box's wake timer finds enough produced; the host's time-out cancels it with the
// bytes it already got. After the stop, what was produced stays readable; then reads wait.
// Config::dataSwap Bytes16 exchanges the bytes of every 16-bit word sent, as it orders the
// firmware on data-out; a DV unit's trailer and padding go out as they are. PushDataIn feeds the pipe directly
// (counted as produced while capturing; its bytes go before the encoder's; a unit marked as
// ending a packet also ends the read it goes into).
// Data-out (0x04): while a firmware download is open its writes are the firmware's chunks
// (firmware.h: the download protocol, the firmware states, the start after a download).
// Otherwise (box_state.h: TakeDataOut) during a play the bytes go into the play buffer
// (play_buffer.h; Config::playBufferBytes, drained at the format's rate on the clock, or at
// once without Config::pacedPlayback); during a conversion into the encoder's DV input
// (dv_converter.h; Config::dvInputBytes); after an end that asked for it the next write is
// the 0xFF block; anything else is discarded at once. A write the buffer has no room for is
// held (back-pressure) and taken as room comes, in order behind the writes before it; it
// completes when all of it is in, the host's cancel ends it with what went in, an unplug with
// DEVICE_GONE (waitingReads(0x04) counts the held writes). Config::dataSwap Bytes16: the
// wire exchanges the bytes of every 16-bit word, counted from the play's (the conversion's)
// first byte; the box keeps the stream order.
// CMD_ENDPOINT_MAP is recorded (BoxState::endpointMap); CMD_1394_QUERY sub-id 22 answers
// Config::camera.
//
// Faults (test interface, each counting down as the box meets its event; ClearFaults):
//   InjectNoResponse(n)                 the next n commands expecting a response get none
//   InjectShortResponse(bytes, n)       the next n responses carry only `bytes` bytes
//   InjectCorruptResponse(kind, n)      failure bits set, or the block replaced by garbage
//   InjectDownloadStall(nth)            the nth 0xA0/0xA3 request from now stalls
//   InjectShortWrites(bytes, n)         the next n data-out writes take at most `bytes`
//   InjectPipeError(ep, status, n)      the next n transfers on `ep` end with `status` at
//                                       once, moving nothing (a stalled or failing pipe)
//   UnplugAtCommand(nth)                the nth command from now is taken unanswered, then the
//                                       box is unplugged through its bus (on the box's thread)
//   UnplugAtDataOut(nth)                the nth data-out write from now ends with DEVICE_GONE,
//                                       then the box is unplugged (e.g. mid-download)
//   RefuseCommand(code, n)              the next n commands of `code` fail without effect
//                                       (e.g. CMD_FW_DOWNLOAD_BEGIN, CMD_FW_DOWNLOAD_END, or
//                                       CMD_FIRMWARE_STATE with n = INT_MAX: until removal)
//   InjectDataOutStall(nth)             the nth data-out write from now stalls, moving nothing
//                                       (during a download: a refused chunk)
//   InjectDataOutError(nth, status)     the same with `status` (USBD_STATUS_XACT_ERROR,
//                                       USBD_STATUS_DEVICE_GONE: a lost device)
//   InjectCommandTransferError(code, status, n)  the next n blocks of `code` end their
//                                       command-out transfer with `status`, unrun, unanswered
//                                       (e.g. CMD_DEVICE_SPACE with a lost device's status)
//   SetEndPadding(mode)                 when the two ends ask for the 0xFF block (EndPadding)
//   InjectFirmwareStateAnswer(v, n)     the next n firmware-state queries answer v
//   HideCaptureStop(on)                 CMD_STREAM_COUNTERS answers word 4 = 0 whatever the
//                                       capture does: a box that never reports "stopped"
//   InjectBadDvTrailers(nth, n)         DV units nth to nth + n - 1 of every capture (1: its
//                                       first) carry a broken trailer; the frames stay good
//   InjectCaptureStall(time)            the data-in pipe sends nothing for `time` of clock
//                                       time from now (reads time out); the encoder keeps
//                                       producing, and what it made follows after the stall
//   RewriteResponses(f), RewriteDescriptors(f)  every response block on the wire, every device
//                                       and configuration descriptor the bus reads, passes f
//                                       (fuzzing: any bytes in their place)
//   InjectShortReads(bytes, n)          the next n data-in reads end successfully after at
//                                       most `bytes` bytes; the stream goes on with the next
//   (a failed data-in read: InjectPipeError(0x86, ...); a failed counter query:
//   RefuseCommand(CMD_STREAM_COUNTERS, n) or InjectNoResponse; a failed space query or a
//   refused play, pause or resume: RefuseCommand(code, n); unplug mid-capture: Unplug())
//
// Configuration: Config (product id, speed, swap, device info, firmware already running, the
// firmware's and the capture's wire order, the firmware's start after a download, the 1394
// camera, the TVP5150A's ROM version, capture pacing, flush delay and recording, the play
// buffer, its pacing and the end's padding, the conversion's DV input, playback recording);
// SetDataSwap, SetFirmwareStart, SetCamera change them later, SetCaptureSource replaces the
// encoder's output by a test's source; SetSignal(input, signal) per decoder input;
// Configure(f) runs f(BoxState&) under the box's lock for anything else (SAA7114 status,
// forced TVP status).
// Power-on (each plug) resets the commands' state and the chip registers, not the signals.
//
// Observation: stage(), renumerations(), failedBoots(), commands() (decoded blocks with
// their framing checks, outcome, clock time and first result words), badBlocks(), vendorRequests(), ReadMemory(),
// cpuHeld(), deviceDescriptor(), configuration(), dataOut(), firmwareState(), firmwareImage(),
// firmwareDownloads(); the I2C side: i2cLog() (every
// transaction), chipWrites(address) (register writes in order), chipRegister(address, reg);
// Inspect(f) runs f(const BoxState&) under the lock (mode, encoder, capture with its counters
// as of now, playback, parameters, chips) and returns its result; with Config::recordCapture,
// capturedBytes() (every byte that went onto the data-in pipe, in wire order) and
// captureStartMarks() / captureStopMarks() (its length at each capture start and at each
// stop); with Config::recordPlayback, playedBytes() (every byte played, stream order),
// playStartMarks() (its length at each play) and convertedDvBytes() (the DV the conversions
// took, stream order, without padding); playback() and conversion() (counters as of now:
// position, buffered, plays, pauses, resumes, ends and their totals, padding blocks, dropped
// and discarded bytes; DV bytes and frames taken, padding, unannounced, MPEG produced);
// waits in clock time: WaitForStage, WaitForRenumerations, WaitForCommands, WaitForPlugged,
// WaitForPlayed, WaitForConverted.
#pragma once
#include <array>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "boxsim/bridge.h"
#include "boxsim/capture_engine.h"
#include "boxsim/capture_source.h"
#include "boxsim/commands.h"
#include "boxsim/descriptors.h"
#include "boxsim/faults.h"
#include "boxsim/framing.h"
#include "boxsim/pipes.h"
#include "boxsim/worker.h"
#include "platform/base/clock.h"
#include "platform/usb/host.h"

namespace boxsim {

constexpr std::uint16_t kVendorId = 0x2F1A;

struct Config {
  std::uint16_t vendorId = kVendorId;
  std::uint16_t productId = 0x3071;
  plat::usb::Speed speed = plat::usb::Speed::High;
  SwapMode swap = SwapMode::None;
  // CMD_DEVICE_INFO: firmware version (1020304 = 1.2.3.4), reference value, two device words.
  std::array<std::uint32_t, 4> deviceInfo = {1020304, 0, 0, 0};
  // A warm start: the encoder firmware already runs (firmware state 2 at power-on, else 1).
  bool firmwareRunning = false;
  // The firmware's byte order on the data-out pipe: the host's SwapData.
  DataSwap dataSwap = DataSwap::None;
  // What follows an accepted download, and after what clock time (Delayed).
  FirmwareStart firmwareStart = FirmwareStart::Delayed;
  LONGLONG firmwareStartDelay = 250 * plat::clock::kUnitsPerMs;
  // The camera on the 1394 port; none: not attached.
  std::optional<CameraIdentity> camera;
  // The TVP5150A's ROM version (registers 0x82, 0x83).
  std::uint8_t tvpRomMajor = 3;
  std::uint8_t tvpRomMinor = 0x21;
  // Time the boot program takes from its start to leaving the bus.
  LONGLONG renumerateDelay = 20 * plat::clock::kUnitsPerMs;
  // The capture's bytes come at the source's rate on the clock; false: as fast as the host
  // reads, and a conversion encodes DV frames as they come (benchmarks).
  bool pacedCapture = true;
  // Clock time from a capture stop to the end of production (the encoder's last pictures).
  LONGLONG captureFlushDelay = 40 * plat::clock::kUnitsPerMs;
  // Keep every byte sent on data-in (capturedBytes).
  bool recordCapture = false;
  // Playback: the play buffer on data-out, drained at the stream's rate; false: it drains at
  // once (benchmarks).
  std::uint64_t playBufferBytes = 1u << 20;
  bool pacedPlayback = true;
  // When the two ends ask for a final 0xFF block (box_state.h).
  EndPadding endPadding = EndPadding::Unaligned;
  // The conversion's DV input buffer (CMD_DEVICE_SPACE word 0 when empty).
  std::uint64_t dvInputBytes = kDefaultDvInputBytes;
  // Keep every byte played (playedBytes, playStartMarks) and the DV a conversion took
  // (convertedDvBytes).
  bool recordPlayback = false;
};

// Playback as the box stands now (Box::playback()).
struct PlaybackCounters {
  PlayState state = PlayState::Idle;
  std::uint64_t received = 0;  // data-out bytes taken into the play buffer since the play
  std::uint64_t played = 0;    // of them played (the play position)
  std::uint64_t buffered = 0;
  std::uint32_t plays = 0, pauses = 0, resumes = 0, endsOfData = 0, streamEnds = 0;
  std::optional<std::uint64_t> endOfData;  // the host's totals of the last ends
  std::optional<std::uint64_t> streamEnd;
  std::uint32_t paddingBlocks = 0;  // asked 0xFF blocks taken
  std::uint32_t badPadding = 0;     // writes in their place that were not one
  std::uint64_t dropped = 0;        // buffered bytes an end dropped unplayed
  std::uint64_t discarded = 0;      // data-out bytes outside a play or conversion
};

// The conversion as the box stands now (Box::conversion()); dv_converter.h.
struct ConversionCounters : DvCounters {
  bool active = false;        // a conversion started since power-on
  std::uint64_t buffered = 0;  // DV bytes held
  std::uint64_t produced = 0;  // MPEG bytes (CMD_STREAM_COUNTERS words 0-1)
  bool stopped = false;        // word 4
};

// A command block as the box saw it, and what it did with it.
struct CommandRecord {
  DecodedBlock block;
  bool answered = false;      // a response went onto the message-in pipe
  std::uint32_t failure = 0;  // kFail* bits of the outcome (0: success)
  // Not success: the block's transfer failed with it (InjectCommandTransferError) and the
  // block was not run.
  USBD_STATUS transferStatus = USBD_STATUS_SUCCESS;
  LONGLONG at = 0;  // clock time the box took the block
  std::array<std::uint32_t, 4> results{};  // the first result words of the answer (answered)
};

struct VendorRecord {
  std::uint8_t requestType = 0;
  std::uint8_t request = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t length = 0;
  USBD_STATUS status = USBD_STATUS_SUCCESS;
};

struct DataOutCounters {
  std::uint64_t transfers = 0;
  std::uint64_t bytes = 0;  // bytes taken
};

class Box : public plat::usb::Device, public std::enable_shared_from_this<Box> {
 public:
  enum class Stage { Bare, Running };

  static std::shared_ptr<Box> Create(const Config& config = {});
  // Creates a box and plugs it into `bus`.
  static std::shared_ptr<Box> Plug(plat::usb::Bus& bus, const Config& config = {});
  ~Box() override;

  // Powers the box on (bare, memory cleared) and plugs it in; nothing when plugged already.
  void PlugInto(plat::usb::Bus& bus);
  // Pulls the cable: the bus sees a removal, waiting transfers end with DEVICE_GONE. Waits
  // for a call of the box's thread into the bus to end, also when already unplugged: call it
  // before the bus goes.
  void Unplug();

  // plat::usb::Device
  std::vector<std::uint8_t> DeviceDescriptor() override;
  std::vector<std::uint8_t> ConfigurationDescriptor() override;
  plat::usb::ControlResult Control(const plat::usb::SetupPacket& setup,
                                   std::uint8_t* data) override;
  void SubmitBulk(std::shared_ptr<plat::usb::BulkTransfer> transfer) override;
  void CancelBulk(plat::usb::BulkTransfer* transfer) override;
  void Attached(plat::usb::Port* port) override;
  void Detached() override;

  // State that the box's later parts and tests drive.
  void SetSwapMode(SwapMode mode);
  void SetFirmwareState(std::uint32_t state);
  void SetDataSwap(DataSwap swap);
  void SetFirmwareStart(FirmwareStart start, LONGLONG delay = 0);
  void SetCamera(std::optional<CameraIdentity> camera);
  void SetDeviceInfo(const std::array<std::uint32_t, 4>& words);
  // Tests: the source of every capture start from now on instead of the encoder's own
  // (null: the encoder's).
  void SetCaptureSource(SourceFactory source);
  void RegisterCommand(const CommandEntry& entry);
  // Data for the data-in pipe; `endsPacket` ends the read it goes into.
  void PushDataIn(std::span<const std::uint8_t> bytes, bool endsPacket);

  // Faults.
  void InjectNoResponse(int count);
  void InjectShortResponse(std::uint32_t bytes, int count = 1);
  void InjectCorruptResponse(Corruption kind, int count = 1);
  void InjectDownloadStall(int nth);
  void InjectShortWrites(std::uint32_t bytes, int count = 1);
  void InjectPipeError(std::uint8_t endpoint, USBD_STATUS status, int count = 1);
  void UnplugAtCommand(int nth);
  void UnplugAtDataOut(int nth);
  void RefuseCommand(std::uint32_t code, int count = 1);
  void InjectDataOutStall(int nth);
  void InjectDataOutError(int nth, USBD_STATUS status);
  void InjectCommandTransferError(std::uint32_t code, USBD_STATUS status, int count = 1);
  void SetEndPadding(EndPadding padding);
  void InjectFirmwareStateAnswer(std::uint32_t value, int count = 1);
  void HideCaptureStop(bool hide = true);
  void InjectBadDvTrailers(std::uint64_t nth, std::uint64_t count = 1);
  void InjectCaptureStall(LONGLONG time);
  void InjectShortReads(std::uint32_t bytes, int count = 1);
  // Fuzzing: every response (wire order) or descriptor from now on passes the function, under
  // the box's lock (it must not call the box).
  void RewriteResponses(std::function<void(std::vector<std::uint8_t>&)> rewrite);
  void RewriteDescriptors(FaultPlan::DescriptorRewrite rewrite);
  void ClearFaults();

  // The box's command state and chips.
  void SetSignal(int input, InputSignal signal);
  template <class F>
  auto Configure(F f) {
    return Locked([&] {
      SyncLocked();
      return f(state_);
    });
  }
  template <class F>
  auto Inspect(F f) const {
    return Locked([&] {
      SyncLocked();
      return f(static_cast<const BoxState&>(state_));
    });
  }
  std::vector<I2cTransaction> i2cLog() const;
  std::vector<RegisterWrite> chipWrites(std::uint8_t address) const;  // empty when absent
  std::uint8_t chipRegister(std::uint8_t address, std::uint8_t reg) const;

  // Observation.
  Stage stage() const;
  bool plugged() const;
  int renumerations() const;
  int failedBoots() const;
  std::vector<CommandRecord> commands() const;
  std::size_t badBlocks() const;
  std::vector<VendorRecord> vendorRequests() const;
  std::vector<std::uint8_t> ReadMemory(std::uint16_t address, std::size_t length) const;
  bool cpuHeld() const;
  DeviceDescriptorBytes deviceDescriptor() const;
  std::uint16_t configuration() const;
  DataOutCounters dataOut() const;
  std::uint32_t firmwareState() const;
  std::vector<std::uint8_t> firmwareImage() const;  // the last download, in image order
  std::uint32_t firmwareDownloads() const;          // accepted downloads since Create
  std::size_t waitingReads(std::uint8_t endpoint) const;
  std::vector<std::uint8_t> capturedBytes() const;
  std::vector<std::uint64_t> captureStartMarks() const;
  std::vector<std::uint64_t> captureStopMarks() const;
  // With Config::recordPlayback: every byte played (stream order), its length at each play,
  // the DV bytes conversions took (stream order, padding not included).
  std::vector<std::uint8_t> playedBytes() const;
  std::vector<std::uint64_t> playStartMarks() const;
  std::vector<std::uint8_t> convertedDvBytes() const;
  PlaybackCounters playback() const;
  ConversionCounters conversion() const;

  // Waits of up to `timeout` clock units; true when the condition holds.
  bool WaitForStage(Stage stage, LONGLONG timeout) const;
  bool WaitForRenumerations(int count, LONGLONG timeout) const;
  bool WaitForCommands(std::size_t count, LONGLONG timeout) const;
  bool WaitForPlugged(bool plugged, LONGLONG timeout) const;
  // Until the play position reaches `bytes` / the conversion has encoded `frames`.
  bool WaitForPlayed(std::uint64_t bytes, LONGLONG timeout) const;
  bool WaitForConverted(std::uint64_t frames, LONGLONG timeout) const;

  explicit Box(const Config& config);  // use Create

 private:
  template <class F>
  auto Locked(F f) const {
    std::lock_guard<std::mutex> g(mutex_);
    return f();
  }
  template <class Pred>
  bool WaitFor(LONGLONG timeout, Pred pred) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return plat::clock::WaitFor(cv_, lock, timeout, pred);
  }
  // For conditions that follow the clock: looked at again every few milliseconds.
  template <class Pred>
  bool WaitUntilSynced(LONGLONG timeout, Pred pred) const {
    const LONGLONG end = plat::clock::Now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      SyncLocked();
      if (pred()) return true;
      const LONGLONG left = end - plat::clock::Now();
      if (left <= 0) return false;
      plat::clock::WaitFor(cv_, lock, std::min<LONGLONG>(left, 5 * plat::clock::kUnitsPerMs),
                           [] { return false; });
    }
  }
  // box.cpp
  void PowerOnLocked();
  DeviceDescriptorBytes CurrentDescriptorLocked() const;
  void DropPipesLocked(Completions& done);
  void PostLocked(LONGLONG delay, void (Box::*job)(int generation));
  void Renumerate(int generation);
  void UnplugIf(int generation);
  // box_control.cpp
  plat::usb::ControlResult StandardRequestLocked(const plat::usb::SetupPacket& setup,
                                                 std::uint8_t* data);
  plat::usb::ControlResult VendorRequestLocked(const plat::usb::SetupPacket& setup,
                                               std::uint8_t* data);
  // box_bulk.cpp
  void CommandLocked(const TransferPtr& transfer, Completions& done);
  void DataOutLocked(const TransferPtr& transfer, Completions& done);
  // The capture's counters and the play buffer follow the clock; observers see them as of now.
  void SyncLocked() const;
  // Takes what waiting data-out writes can put in now, completes the full ones and arms the
  // wake timer for the first that still waits.
  void PumpDataOutLocked(Completions& done);
  // Both pipes (the wake timer).
  void Pump();
  // Serves waiting data-in reads from what the encoder has produced by now and arms the wake
  // timer for the first one that still waits.
  void PumpDataInLocked(Completions& done);
  // Marks of the capture record around a command that started or stopped a capture.
  void MarkCaptureLocked(bool wasRunning, std::uint32_t starts);

  const Config config_;

  // Held across calls into the bus (plug, unplug, leaving and coming back), so that they
  // never overlap; the bus calls back into the box under it, which takes only mutex_.
  std::mutex busMutex_;

  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  plat::usb::Bus* bus_ = nullptr;
  bool plugged_ = false;
  bool renumerating_ = false;  // between our own Disconnect and Connect
  int generation_ = 0;         // changes at every plug and unplug: stale jobs do nothing
  Stage stage_ = Stage::Bare;
  SwapMode swap_;
  Bridge bridge_;
  DeviceDescriptorBytes running_{};  // the descriptor the running device shows
  DeviceDescriptorBytes booted_{};   // the one the last boot found, until it re-enumerates
  std::uint16_t configuration_ = 0;
  CommandProcessor processor_;
  BoxState state_;
  FaultPlan faults_;
  InPipe dataIn_{false};
  InPipe messageIn_{true};
  int renumerations_ = 0;
  int failedBoots_ = 0;
  std::size_t badBlocks_ = 0;
  std::vector<CommandRecord> commands_;
  std::vector<VendorRecord> vendorRequests_;
  DataOutCounters dataOut_;
  struct HeldWrite {
    TransferPtr transfer;
    std::uint32_t limit = 0;  // bytes it takes before it ends (a short-write fault: fewer)
    std::uint32_t moved = 0;
  };
  std::deque<HeldWrite> dataOutHeld_;  // data-out writes waiting for room, in order
  std::vector<std::uint8_t> played_;   // Config::recordPlayback
  std::vector<std::uint64_t> playMarks_;
  std::vector<std::uint8_t> convertedDv_;
  std::vector<std::uint8_t> captured_;  // Config::recordCapture
  std::vector<std::uint64_t> startMarks_;
  std::vector<std::uint64_t> stopMarks_;

  WakeTimer wake_;  // wakes the data-in pipe; stops before the box goes
  // The length of the last data-in read as the box first saw it waiting, and whether the next
  // read seen is a new one.
  std::uint32_t dataInLastRoom_ = 0;
  bool dataInNextFresh_ = true;
  Worker worker_;   // last: stops before anything it could touch goes
};

}  // namespace boxsim
