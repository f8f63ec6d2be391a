#include "boxsim/box_state.h"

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

// 100-ns clock units to 90 kHz ticks.
std::uint64_t Ticks90k(LONGLONG units) {
  return units > 0 ? static_cast<std::uint64_t>(units) * 9 / 1000 : 0;
}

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
  for (std::size_t i = 0; i < kEncoderConfigWords; ++i) c.*kConfigWords[i] = w[i];
  return c;
}

BoxState::BoxState() { AttachChips(bus); }

void BoxState::PowerOn(bool firmwareRunning) {
  firmware.PowerOn(firmwareRunning);
  endpointMap.reset();
  mode = {};
  encoder = {};
  capture = {};
  engine.Reset();
  playback = {};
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

std::uint64_t BoxState::DeviceClock(LONGLONG now) const {
  const std::uint64_t running =
      playback.state == PlayState::Playing ? Ticks90k(now - playback.runningSince) : 0;
  return playback.clockTicks + running;
}

void BoxState::StartCapture(LONGLONG now) {
  capture.running = true;
  capture.stopped = false;
  capture.produced = 0;
  capture.auxiliary = 0;
  ++capture.starts;
  if (encoder.configured) {
    engine.Start(encoder.config, CaptureIs625(), firmware.swap, now);
  } else {
    engine.Reset();
  }
}

void BoxState::StopCapture(LONGLONG now) {
  if (!capture.running) return;
  capture.running = false;
  if (engine.active()) {
    engine.Stop(now);
    SyncCapture(now);
  } else {
    capture.stopped = true;
  }
}

void BoxState::SyncCapture(LONGLONG now) {
  if (!engine.active()) return;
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
  if (playback.state == PlayState::Playing || playback.state == PlayState::Paused) {
    FreezeClock(now);
    playback.state = PlayState::Idle;
  }
}

void BoxState::FreezeClock(LONGLONG now) {
  playback.clockTicks = DeviceClock(now);
  playback.runningSince = now;
}

bool BoxState::TakeRefusal(std::uint32_t code) {
  auto it = refusals.find(code);
  if (it == refusals.end() || it->second <= 0) return false;
  if (--it->second == 0) refusals.erase(it);
  return true;
}

}  // namespace boxsim
