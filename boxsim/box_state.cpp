/*
 * Keeps the box's capture, playback and conversion state, all driven by the clock value the caller
 * passes in. No thread or timer runs here: counters move only when SyncCapture or SyncPlayback
 * brings them up to that time, so a reader has to sync first. Host data enters through TakeDataOut
 * and goes to the padding check, the play buffer or the converter, whose finished frames feed the
 * engine. DataOutDue tells the caller when to retry a write that was not taken whole.
 */
#include "boxsim/box_state.h"

#include <algorithm>

namespace boxsim {
namespace {

constexpr std::uint32_t kModes[] = {kModeAnalogEncode, kModeMpegPlayback, kModeDvCapture,
                                    kModeDvCapture1394, kModeDvPlayback, kModeDvToMpeg};

// The block's words in their order.
constexpr std::uint32_t EncoderConfig::*kConfigWords[kEncoderConfigWords] = {
    &EncoderConfig::streamType,   &EncoderConfig::dvSource,
    &EncoderConfig::width,        &EncoderConfig::height,
    &EncoderConfig::vbr,          &EncoderConfig::bitRate,
    &EncoderConfig::audioBitRate, &EncoderConfig::sampleRate,
    &EncoderConfig::intraPictDistance, &EncoderConfig::referencePictDistance,
    &EncoderConfig::closedGopFreq, &EncoderConfig::peakBitRate,
    &EncoderConfig::audioFormat,  &EncoderConfig::transcodeNoPreview,
};

}  // namespace

bool IsKnownMode(std::uint32_t mode) {
  for (std::uint32_t m : kModes)
    if (m == mode) return true;
  return false;
}

bool IsPlaybackMode(std::uint32_t mode) {
  return mode == kModeMpegPlayback || mode == kModeDvPlayback;
}

EncoderConfig EncoderConfigFromWords(const std::array<std::uint32_t, kEncoderConfigWords>& w) {
  EncoderConfig c;
  // Position alone decides the field: w[2] becomes width and w[3] height, so reordering the table
  // changes what a block means.
  for (std::size_t i = 0; i < kEncoderConfigWords; ++i) c.*kConfigWords[i] = w[i];
  return c;
}

BoxState::BoxState() {
  AttachChips(bus);
  // The callback holds this object's address, so a copied or moved BoxState would still read its
  // scene from the old one.
  engine.scene = [this] { return CaptureScene(); };
}

Scene BoxState::CaptureScene() const {
  Scene scene;
  const Tvp5150& decoder = tvp();
  const InputSignal signal = decoder.signal(decoder.selectedInput());
  scene.picture = decoder.outputsOn() && decoder.locked();
  scene.pattern = signal.pattern;
  // The line count follows the incoming signal, not the configured height that CaptureIs625 looks
  // at first.
  scene.lines = IsFiftyHertz(signal.standard) ? 576 : 480;
  const AudioCodec& audio = codec();
  scene.sound = !audio.held() && !audio.muted();
  scene.left = audio.leftVolume();
  scene.right = audio.rightVolume();
  return scene;
}

// Leaves playSettings and refusals untouched, so both outlast a power cycle.
void BoxState::PowerOn(bool firmwareRunning) {
  firmware.PowerOn(firmwareRunning);
  endpointMap.reset();
  mode = {};
  encoder = {};
  capture = {};
  engine.Reset();
  playback = {};
  converter.Reset();
  announce = {};
  deviceValues.clear();
  parameters.clear();
  parameterLog.clear();
  bus.PowerOn();
}

bool BoxState::encoderActive() const {
  return capture.running || playback.state == PlayState::Playing ||
         playback.state == PlayState::Paused;
}

void BoxState::StartCapture(LONGLONG now) {
  capture.running = true;
  capture.stopped = false;
  capture.produced = 0;
  capture.auxiliary = 0;
  // Counts restarts too: running is true before and after one, and only this number lets
  // MarkCaptureLocked notice it.
  ++capture.starts;
  converter.Reset();
  const std::uint32_t type = encoder.config.streamType;
  if (encoder.configured && mode.mode == kModeDvToMpeg && (type == 1 || type == 2)) {
    // Host-fed: the MPEG stream grows with the DV frames encoded.
    const bool is625 = CaptureIs625();
    // The converter starts only if the engine accepts being fed; otherwise it stays reset.
    if (engine.StartFed(encoder.config, is625, firmware.swap, now)) {
      converter.Start(is625, playSettings.dvInputBytes, engine.settings.paced,
                      firmware.swap == DataSwap::Bytes16, now, playSettings.convertedDv);
    }
  } else if (encoder.configured) {
    engine.Start(encoder.config, CaptureIs625(), firmware.swap, now);
  } else {
    engine.Reset();
  }
}

void BoxState::StopCapture(LONGLONG now) {
  if (!capture.running) return;
  // Cleared before the syncs below, because SyncCapture ends a fed engine and sets stopped only
  // when running is false. With an engine or converter active, stopped may therefore come later,
  // on a later sync; with neither, it is set at once.
  capture.running = false;
  if (converter.active()) {
    converter.Stop(now);
    SyncCapture(now);
  } else if (engine.active()) {
    engine.Stop(now);
    SyncCapture(now);
  } else {
    capture.stopped = true;
  }
}

void BoxState::SyncCapture(LONGLONG now) {
  if (!engine.active()) return;
  if (converter.active()) {
    // Order matters: the converter advances, its frame count is fed to the engine, and only a
    // drained converter ends the feed. The engine's total is then assigned, not added, so syncing
    // twice at one time does not count bytes double.
    converter.Sync(now);
    engine.Feed(converter.counters().frames);
    if (!capture.running && converter.drained()) engine.EndFed(now);
  }
  (engine.dv() ? capture.auxiliary : capture.produced) = engine.Produced(now);
  if (!capture.running && engine.Ended(now)) capture.stopped = true;
}

bool BoxState::CaptureIs625() const {
  switch (encoder.config.height) {
    case 576:
    case 288:
      return true;
    case 480:
    case 240:
      return false;
    default:
      return mode.is625 != 0;
  }
}

void BoxState::StopEncoder(LONGLONG now) {
  StopCapture(now);
  if (playback.running()) {
    // Brings the buffer up to now first, so that Drop counts only what is still unplayed.
    SyncPlayback(now);
    playback.dropped += playback.buffer.Drop();
    playback.state = PlayState::Idle;
  }
}

void BoxState::SyncPlayback(LONGLONG now) {
  playback.buffer.Sync(now, playback.state == PlayState::Playing);
}

// Returns how many bytes were taken; fewer than offered means the caller keeps the rest and offers
// it again.
std::size_t BoxState::TakeDataOut(std::span<const std::uint8_t> wire, LONGLONG now) {
  PlaybackState& p = playback;
  if (p.paddingExpected != 0 && !p.running()) {
    // The check is used up by one write, right or wrong. With 512 expected, 512 bytes of 0xFF
    // count as a padding block; 511 bytes, or a single other value, count as bad padding. Either
    // way the whole write is taken.
    const bool block =
        wire.size() == p.paddingExpected &&
        std::all_of(wire.begin(), wire.end(), [](std::uint8_t b) { return b == 0xFF; });
    ++(block ? p.paddingBlocks : p.badPadding);
    p.paddingExpected = 0;
    return wire.size();
  }
  if (p.running()) {
    SyncPlayback(now);
    const std::size_t n = p.buffer.Take(wire, p.state == PlayState::Playing);
    p.received += n;
    return n;
  }
  if (converting()) {
    SyncCapture(now);
    const std::size_t n = converter.Take(wire, now);
    SyncCapture(now);
    return n;
  }
  p.discarded += wire.size();
  return wire.size();
}

LONGLONG BoxState::DataOutDue(std::uint64_t bytes, LONGLONG now) const {
  if (playback.paddingExpected != 0 && !playback.running()) return now;
  if (playback.running())
    return playback.buffer.DueForRoom(bytes, now, playback.state == PlayState::Playing);
  if (converting() && !converter.stopping()) {
    // The need is capped at the capacity: with 300 bytes left and a capacity of 100, waiting for
    // room for 300 would never end.
    return converter.room() >= std::min(bytes, converter.capacity()) ? now
                                                                      : converter.nextDue();
  }
  return now;
}

bool BoxState::TakeRefusal(std::uint32_t code) {
  auto it = refusals.find(code);
  if (it == refusals.end() || it->second <= 0) return false;
  // A count of 2 refuses two calls; the second erases the entry, so the third passes.
  if (--it->second == 0) refusals.erase(it);
  return true;
}

}  // namespace boxsim
