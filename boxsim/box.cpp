// The box's lifecycle on the bus: power, plug and unplug, leaving and coming back after a
// boot; and what tests read from it.
#include "boxsim/box.h"

namespace boxsim {

// Binds the wake timer here and not in the constructor, because a weak pointer to the box exists
// only once a shared_ptr owns it. The timer holds just that weak pointer, so it does not keep the
// box alive, and a wake that comes after the last reference is gone does nothing.
std::shared_ptr<Box> Box::Create(const Config& config) {
  auto box = std::make_shared<Box>(config);
  std::weak_ptr<Box> weak = box;
  box->wake_.Bind([weak] {
    if (auto self = weak.lock()) self->Pump();
  });
  return box;
}

std::shared_ptr<Box> Box::Plug(plat::usb::Bus& bus, const Config& config) {
  auto box = Create(config);
  box->PlugInto(bus);
  return box;
}

// Copies the configuration into the parts that run on it. swap_ and the state's settings are
// separate copies because config_ is const, while the setters below change the values later.
Box::Box(const Config& config) : config_(config), swap_(config.swap) {
  state_.deviceInfo = config.deviceInfo;
  state_.firmware.swap = config.dataSwap;
  state_.firmware.start = config.firmwareStart;
  state_.firmware.startDelay = config.firmwareStartDelay;
  state_.camera = config.camera;
  state_.tvp().SetRomVersion(config.tvpRomMajor, config.tvpRomMinor);
  state_.engine.settings = {config.pacedCapture, config.captureFlushDelay, nullptr};
  // The pipe is handed addresses of members of this box, so those members must stay in place as
  // long as the pipe can use them. Without recordCapture no record is attached and captured_ gets
  // nothing from the pipe.
  dataIn_.SetFeed(&state_.engine);
  if (config.recordCapture) dataIn_.Record(&captured_);
  PlaybackSettings& play = state_.playSettings;
  play.bufferBytes = config.playBufferBytes;
  play.paced = config.pacedPlayback;
  play.endPadding = config.endPadding;
  play.dvInputBytes = config.dvInputBytes;
  if (config.recordPlayback) {
    play.played = &played_;
    play.playMarks = &playMarks_;
    play.convertedDv = &convertedDv_;
  }
}

// Ends the transfers that still wait, so that none is left without a result when the box goes.
Box::~Box() {
  Completions done;
  DropPipesLocked(done);  // the last reference: nobody else can be inside
}

// Expects mutex_ to be held. Only the bridge, the stage, the configuration and the command state
// start again; swap_, the armed faults, the logs and counters such as renumerations_ carry over
// from one plug to the next.
void Box::PowerOnLocked() {
  bridge_.PowerOn();
  stage_ = Stage::Bare;
  configuration_ = 0;
  state_.PowerOn(config_.firmwareRunning);
}

// Ends whatever waits on the three pipes as if the device had gone, collecting it in `done`.
// Callers declare `done` before their lock guard, so it is destroyed after the mutex is released.
void Box::DropPipesLocked(Completions& done) {
  for (HeldWrite& w : dataOutHeld_) {
    // A held write reports the bytes that had already gone in: one of 1024 bytes with room found
    // for 512 ends with DEVICE_GONE and 512.
    done.Add(std::move(w.transfer), USBD_STATUS_DEVICE_GONE, w.moved);
  }
  dataOutHeld_.clear();
  dataIn_.Drop(USBD_STATUS_DEVICE_GONE, done);
  messageIn_.Drop(USBD_STATUS_DEVICE_GONE, done);
}

// Runs `job` later on the worker thread, without mutex_ held. It passes on the generation of the
// moment of posting, and the job has to compare it: posted in generation 1, then unplugged (2) and
// plugged again (3), the job sees 1 against 3 and returns.
void Box::PostLocked(LONGLONG delay, void (Box::*job)(int generation)) {
  std::weak_ptr<Box> weak = weak_from_this();
  const int generation = generation_;
  worker_.Post(delay, [weak, generation, job] {
    if (auto self = weak.lock()) ((*self).*job)(generation);
  });
}

// The lock order is busMutex_, then mutex_. mutex_ is released before bus.Plug because the bus
// calls back into the box, and those callbacks take mutex_, which is not recursive.
void Box::PlugInto(plat::usb::Bus& bus) {
  std::lock_guard<std::mutex> busGuard(busMutex_);
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (plugged_) return;
    PowerOnLocked();
    bus_ = &bus;
    plugged_ = true;
    ++generation_;
  }
  plat::usb::Port* port = bus.Plug(shared_from_this(), config_.speed);
  std::lock_guard<std::mutex> g(mutex_);
  // Attached may have stored a port during the call, or the bus may have removed the box again.
  // The returned port is therefore used only while the box is plugged and has none.
  if (plugged_ && !port_) port_ = port;
  cv_.notify_all();
}

// A negative generation skips the comparison in UnplugIf, so this call applies to whichever plug
// is current.
void Box::Unplug() { UnplugIf(-1); }

// Unplugs when still plugged, and, for a job, still in the plug it was posted in.
void Box::UnplugIf(int generation) {
  // Taken before plugged_ is looked at, so that even a call on an unplugged box waits until a
  // running Renumerate or PlugInto has finished with the bus.
  std::lock_guard<std::mutex> busGuard(busMutex_);
  plat::usb::Bus* bus;
  {
    std::lock_guard<std::mutex> g(mutex_);
    if (!plugged_ || (generation >= 0 && generation != generation_)) return;
    // Cleared before the bus is called: Detached then finds plugged_ false and does not raise the
    // generation a second time for the same removal.
    plugged_ = false;
    ++generation_;
    bus = bus_;
  }
  if (bus) bus->Unplug(this);
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  port_ = nullptr;
  // Ends any transfer that still waits after the bus call; with empty pipes it adds nothing.
  DropPipesLocked(done);
  cv_.notify_all();
}

// Takes mutex_ only, since the bus may call this while PlugInto or Renumerate holds busMutex_.
void Box::Attached(plat::usb::Port* port) {
  std::lock_guard<std::mutex> g(mutex_);
  port_ = port;
  cv_.notify_all();
}

// Reached in three ways: from our own Disconnect in Renumerate, from UnplugIf, and from a removal
// by the bus. Waiting transfers end in each case, but only the last one still finds plugged_ set
// and has to start a new generation here.
void Box::Detached() {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  DropPipesLocked(done);
  if (renumerating_) return;  // our own leave: the port stays ours for the Connect
  port_ = nullptr;
  if (plugged_) {  // pulled by the bus itself
    plugged_ = false;
    ++generation_;
  }
  cv_.notify_all();
}

// The boot program runs: it leaves the bus and comes back as the running device.
void Box::Renumerate(int generation) {
  // Held over the whole leave and return, so that no plug or unplug through the box can come
  // between Disconnect and Connect. mutex_ is held only in the short steps between the bus calls.
  std::lock_guard<std::mutex> busGuard(busMutex_);
  plat::usb::Port* port;
  {
    Completions done;
    std::lock_guard<std::mutex> g(mutex_);
    if (!plugged_ || !port_ || generation != generation_) return;
    port = port_;
    // Must be set before Disconnect, or Detached would take the leave for a removal, forget the
    // port and make the plug's other jobs stale.
    renumerating_ = true;
    DropPipesLocked(done);
  }
  port->Disconnect();
  {
    std::lock_guard<std::mutex> g(mutex_);
    // The identity changes while the box is off the bus, so a host that reads descriptors after
    // Connect gets the booted ones. The host has to choose a configuration again, hence the 0.
    stage_ = Stage::Running;
    running_ = booted_;
    configuration_ = 0;
    if (port_) port = port_;  // the bus may have handed a new port back
  }
  port->Connect();
  std::lock_guard<std::mutex> g(mutex_);
  // Flag and count change only after Connect has returned. stage_ already reads Running before
  // that, so WaitForRenumerations is the wait that covers the whole return.
  renumerating_ = false;
  ++renumerations_;
  cv_.notify_all();
}

// The stage alone decides: after a new plug running_ may still hold the last boot's descriptor,
// but a bare box answers with the configured ids.
DeviceDescriptorBytes Box::CurrentDescriptorLocked() const {
  return stage_ == Stage::Running ? running_
                                  : BareDeviceDescriptor(config_.vendorId, config_.productId);
}

std::vector<std::uint8_t> Box::DeviceDescriptor() {
  std::lock_guard<std::mutex> g(mutex_);
  const DeviceDescriptorBytes d = CurrentDescriptorLocked();
  // Copied into a vector so that ShapeDescriptor can change the length as well as the bytes.
  // deviceDescriptor() below returns the descriptor without this step.
  std::vector<std::uint8_t> bytes(d.begin(), d.end());
  faults_.ShapeDescriptor(stage_ == Stage::Running, USB_DEVICE_DESCRIPTOR_TYPE, bytes);
  return bytes;
}

std::vector<std::uint8_t> Box::ConfigurationDescriptor() {
  std::lock_guard<std::mutex> g(mutex_);
  std::vector<std::uint8_t> bytes =
      stage_ == Stage::Running ? RunningConfiguration(config_.speed) : BareConfiguration();
  faults_.ShapeDescriptor(stage_ == Stage::Running, USB_CONFIGURATION_DESCRIPTOR_TYPE, bytes);
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// State, faults and observation

void Box::SetSwapMode(SwapMode mode) {
  // Lasts across unplug and plug, as power-on does not touch swap_.
  Locked([&] { swap_ = mode; });
}
void Box::SetFirmwareState(std::uint32_t state) {
  Locked([&] { state_.firmware.SetState(state); });
}
void Box::SetDataSwap(DataSwap swap) {
  Locked([&] { state_.firmware.swap = swap; });
}
void Box::SetFirmwareStart(FirmwareStart start, LONGLONG delay) {
  Locked([&] {
    state_.firmware.start = start;
    state_.firmware.startDelay = delay;
  });
}
void Box::SetCamera(std::optional<CameraIdentity> camera) {
  Locked([&] { state_.camera = std::move(camera); });
}
void Box::SetDeviceInfo(const std::array<std::uint32_t, 4>& words) {
  Locked([&] { state_.deviceInfo = words; });
}
void Box::SetCaptureSource(SourceFactory source) {
  Locked([&] { state_.engine.settings.source = std::move(source); });
}
void Box::RegisterCommand(const CommandEntry& entry) {
  Locked([&] { processor_.Register(entry); });
}

// Like most of the fault calls below, this only arms the fault under the lock; it does not run the
// pipes.
void Box::InjectNoResponse(int count) {
  Locked([&] { faults_.Silence(count); });
}
void Box::InjectShortResponse(std::uint32_t bytes, int count) {
  Locked([&] { faults_.ShortResponses(bytes, count); });
}
void Box::InjectCorruptResponse(Corruption kind, int count) {
  Locked([&] { faults_.CorruptResponses(kind, count); });
}
void Box::InjectDownloadStall(int nth) {
  Locked([&] { faults_.StallDownloadRequest(nth); });
}
void Box::InjectShortWrites(std::uint32_t bytes, int count) {
  Locked([&] { faults_.ShortWrites(bytes, count); });
}
void Box::InjectPipeError(std::uint8_t endpoint, USBD_STATUS status, int count) {
  Locked([&] { faults_.PipeErrors(endpoint, status, count); });
}
void Box::UnplugAtCommand(int nth) {
  Locked([&] { faults_.UnplugAtCommand(nth); });
}
void Box::UnplugAtDataOut(int nth) {
  Locked([&] { faults_.UnplugAtDataOut(nth); });
}
void Box::RefuseCommand(std::uint32_t code, int count) {
  // Refusals are kept in the command state, not in faults_, which is why ClearFaults empties them
  // separately.
  Locked([&] { state_.Refuse(code, count); });
}
void Box::InjectDataOutStall(int nth) {
  Locked([&] { faults_.FailDataOut(nth, USBD_STATUS_STALL_PID); });
}
void Box::InjectDataOutError(int nth, USBD_STATUS status) {
  Locked([&] { faults_.FailDataOut(nth, status); });
}
void Box::InjectCommandTransferError(std::uint32_t code, USBD_STATUS status, int count) {
  Locked([&] { faults_.FailCommandTransfers(code, status, count); });
}
void Box::SetEndPadding(EndPadding padding) {
  Locked([&] { state_.playSettings.endPadding = padding; });
}
void Box::InjectFirmwareStateAnswer(std::uint32_t value, int count) {
  Locked([&] { state_.firmware.InjectAnswer(value, count); });
}
void Box::HideCaptureStop(bool hide) {
  Locked([&] { faults_.HideCaptureStop(hide); });
}
void Box::InjectBadDvTrailers(std::uint64_t nth, std::uint64_t count) {
  Locked([&] { state_.engine.BreakDvTrailers(nth, count); });
}
void Box::InjectCaptureStall(LONGLONG time) {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  // The stall is kept as a point in time: 500 ms asked for at clock time 2000 ms lasts until 2500
  // ms. Pumping straight away arms the wake timer anew for a read that is already waiting.
  state_.engine.StallUntil(plat::clock::Now() + time);
  PumpDataInLocked(done);
}
void Box::InjectShortReads(std::uint32_t bytes, int count) {
  Locked([&] { faults_.ShortReads(bytes, count); });
}
void Box::RewriteResponses(std::function<void(std::vector<std::uint8_t>&)> rewrite) {
  Locked([&] { faults_.RewriteResponses(std::move(rewrite)); });
}
void Box::RewriteDescriptors(FaultPlan::DescriptorRewrite rewrite) {
  Locked([&] { faults_.RewriteDescriptors(std::move(rewrite)); });
}
// Faults live in the fault plan, the refusals, the firmware and the engine, so each is cleared in
// turn. Settings such as the swap modes, the camera or the capture source stay as the tests left
// them.
void Box::ClearFaults() {
  Completions done;
  std::lock_guard<std::mutex> g(mutex_);
  faults_.Clear();
  state_.refusals.clear();
  state_.firmware.ClearAnswers();
  state_.engine.ClearFaults();
  // Takes back SetEndPadding too: the value returns to the one the box was created with, not to a
  // fixed default.
  state_.playSettings.endPadding = config_.endPadding;
  // Transfers that a fault was holding up may be able to go on now, so both pipes are run before
  // the lock is released.
  PumpDataOutLocked(done);
  PumpDataInLocked(done);
}

void Box::SetSignal(int input, InputSignal signal) {
  Locked([&] { state_.tvp().SetSignal(input, signal); });
}
// The lambda returns by value, so the copy is made under the lock and the caller gets a snapshot
// that later transactions do not change. The other observers that return lists work the same way.
std::vector<I2cTransaction> Box::i2cLog() const { return Locked([&] { return state_.bus.log(); }); }
std::vector<RegisterWrite> Box::chipWrites(std::uint8_t address) const {
  return Locked([&] {
    const RegisterFile* chip = state_.bus.Find(address);
    return chip ? chip->writes() : std::vector<RegisterWrite>{};
  });
}
std::uint8_t Box::chipRegister(std::uint8_t address, std::uint8_t reg) const {
  // The return type is spelled out because the literal 0 would otherwise make the result an int.
  // An absent chip reads as 0, just like a register that holds 0; chipWrites does not tell an
  // absent chip from an unwritten one either.
  return Locked([&]() -> std::uint8_t {
    const RegisterFile* chip = state_.bus.Find(address);
    return chip ? chip->reg(reg) : 0;
  });
}

Box::Stage Box::stage() const { return Locked([&] { return stage_; }); }
bool Box::plugged() const { return Locked([&] { return plugged_; }); }
int Box::renumerations() const { return Locked([&] { return renumerations_; }); }
int Box::failedBoots() const { return Locked([&] { return failedBoots_; }); }
std::vector<CommandRecord> Box::commands() const { return Locked([&] { return commands_; }); }
std::size_t Box::badBlocks() const { return Locked([&] { return badBlocks_; }); }
std::vector<VendorRecord> Box::vendorRequests() const {
  return Locked([&] { return vendorRequests_; });
}
bool Box::cpuHeld() const { return Locked([&] { return bridge_.held(); }); }
std::uint16_t Box::configuration() const { return Locked([&] { return configuration_; }); }
DataOutCounters Box::dataOut() const { return Locked([&] { return dataOut_; }); }
std::uint32_t Box::firmwareState() const {
  // Worked out for the current clock time, so two calls can differ with no command between them,
  // as when a delayed start falls due.
  return Locked([&] { return state_.firmware.State(plat::clock::Now()); });
}
std::vector<std::uint8_t> Box::firmwareImage() const {
  return Locked([&] { return state_.firmware.image(); });
}
std::uint32_t Box::firmwareDownloads() const {
  return Locked([&] { return state_.firmware.downloads(); });
}

std::vector<std::uint8_t> Box::ReadMemory(std::uint16_t address, std::size_t length) const {
  return Locked([&] {
    auto memory = bridge_.memory();
    // Cuts the length at the end of memory: with 0x20 bytes left from `address`, a request for
    // 0x40 returns 0x20. `address` itself must lie within memory, because the subtraction is
    // unsigned.
    auto part = memory.subspan(address, std::min(length, memory.size() - address));
    return std::vector<std::uint8_t>(part.begin(), part.end());
  });
}

DeviceDescriptorBytes Box::deviceDescriptor() const {
  return Locked([&] { return CurrentDescriptorLocked(); });
}

std::size_t Box::waitingReads(std::uint8_t endpoint) const {
  return Locked([&]() -> std::size_t {
    if (endpoint == kEpDataIn) return dataIn_.waiting();
    if (endpoint == kEpDataOut) return dataOutHeld_.size();
    if (endpoint == kEpMessageIn) return messageIn_.waiting();
    // Any other endpoint counts as having nothing waiting, command-out included.
    return 0;
  });
}

std::vector<std::uint8_t> Box::capturedBytes() const { return Locked([&] { return captured_; }); }
std::vector<std::uint8_t> Box::playedBytes() const {
  return Locked([&] {
    // Paced playback advances with the clock and not by events, so it is brought up to now before
    // the record is copied.
    SyncLocked();
    return played_;
  });
}
std::vector<std::uint64_t> Box::playStartMarks() const {
  return Locked([&] { return playMarks_; });
}
std::vector<std::uint8_t> Box::convertedDvBytes() const {
  return Locked([&] { return convertedDv_; });
}
PlaybackCounters Box::playback() const {
  return Locked([&] {
    // One sync and one lock cover all the fields, so they describe the same moment; separate calls
    // could see the position move between them.
    SyncLocked();
    const PlaybackState& p = state_.playback;
    PlaybackCounters c;
    c.state = p.state;
    c.received = p.received;
    c.played = p.buffer.played();
    c.buffered = p.buffer.buffered();
    c.plays = p.plays;
    c.pauses = p.pauses;
    c.resumes = p.resumes;
    c.endsOfData = p.endsOfData;
    c.streamEnds = p.streamEnds;
    c.endOfData = p.endOfData;
    c.streamEnd = p.streamEnd;
    c.paddingBlocks = p.paddingBlocks;
    c.badPadding = p.badPadding;
    c.dropped = p.dropped;
    c.discarded = p.discarded;
    return c;
  });
}
ConversionCounters Box::conversion() const {
  return Locked([&] {
    SyncLocked();
    ConversionCounters c;
    // Fills the inherited DV counters in one assignment; the fields after it are the ones
    // ConversionCounters adds.
    static_cast<DvCounters&>(c) = state_.converter.counters();
    c.active = state_.converter.active();
    c.buffered = state_.converter.buffered();
    // The MPEG side of a conversion is counted by the capture state, so these two values come from
    // there and not from the converter.
    c.produced = state_.capture.produced;
    c.stopped = state_.capture.stopped;
    return c;
  });
}
std::vector<std::uint64_t> Box::captureStartMarks() const {
  return Locked([&] { return startMarks_; });
}
// A stop mark need not be the end of a capture's data, as bytes already produced can still be read
// after the stop. With a stop mark of 4096 and the next start mark at 5120, 1024 bytes went out
// between the two.
std::vector<std::uint64_t> Box::captureStopMarks() const {
  return Locked([&] { return stopMarks_; });
}

bool Box::WaitForStage(Stage stage, LONGLONG timeout) const {
  return WaitFor(timeout, [&] { return stage_ == stage; });
}
bool Box::WaitForRenumerations(int count, LONGLONG timeout) const {
  // Compares with at least `count`, and the count runs on across plugs. To wait for one more, add
  // 1 to the value read beforehand.
  return WaitFor(timeout, [&] { return renumerations_ >= count; });
}
bool Box::WaitForCommands(std::size_t count, LONGLONG timeout) const {
  return WaitFor(timeout, [&] { return commands_.size() >= count; });
}

bool Box::WaitForPlayed(std::uint64_t bytes, LONGLONG timeout) const {
  // The play position moves without a notification, so the condition is checked again after at
  // most 5 ms. A timeout of 12 ms that is never met waits about 5, 5 and 2 ms and then returns
  // false.
  return WaitUntilSynced(timeout, [&] { return state_.playback.buffer.played() >= bytes; });
}
bool Box::WaitForConverted(std::uint64_t frames, LONGLONG timeout) const {
  return WaitUntilSynced(timeout, [&] { return state_.converter.counters().frames >= frames; });
}

bool Box::WaitForPlugged(bool plugged, LONGLONG timeout) const {
  return WaitFor(timeout, [&] { return plugged_ == plugged; });
}

}  // namespace boxsim
