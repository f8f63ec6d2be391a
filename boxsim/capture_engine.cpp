#include "boxsim/capture_engine.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "boxsim/capture_source.h"
#include "boxsim/dv_stream.h"
#include "boxsim/own_cpu.h"
#include "platform/base/clock.h"
#include "platform/kernel/host_thread.h"

namespace boxsim {
namespace {

using Wide = unsigned __int128;

// Clock units per second times the thousandths of the rate.
constexpr std::uint64_t kMilliUnits = 1000ull * plat::clock::kUnitsPerSecond;

}  // namespace

std::unique_ptr<CaptureSource> MakeCaptureSource(const EncoderConfig& config, bool is625,
                                                 std::uint64_t badFirst, std::uint64_t badCount,
                                                 SceneFn scene) {
  switch (config.streamType) {
    case 1:
    case 2:
      return MakeMpegSource(config, is625, std::move(scene));
    case 5:
      return MakeDvSource(is625, badFirst, badCount);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// CaptureEngine

CaptureEngine::CaptureEngine() = default;
CaptureEngine::~CaptureEngine() = default;

bool CaptureEngine::Start(const EncoderConfig& config, bool is625, DataSwap swap, LONGLONG now) {
  return Begin(config, is625, swap, now, scene);
}

bool CaptureEngine::Begin(const EncoderConfig& config, bool is625, DataSwap swap, LONGLONG now,
                          const SceneFn& sceneFn) {
  Reset();
  source_ = settings.source ? settings.source(config, is625)
                            : MakeCaptureSource(config, is625, badFirst_, badCount_, sceneFn);
  if (!source_) return false;
  dv_ = config.streamType == 5;
  dvFrame_ = DvFrameBytes(is625);
  dvUnit_ = DvUnitBytes(is625);
  swap_ = swap == DataSwap::Bytes16;
  rate_ = source_->BytesPerSecond();
  rateMilli_ = rate_ > 0 ? static_cast<std::uint64_t>(std::llround(rate_ * 1000)) : 0;
  start_ = now;
  return true;
}

bool CaptureEngine::StartFed(const EncoderConfig& config, bool is625, DataSwap swap,
                             LONGLONG now) {
  if (!Begin(config, is625, swap, now, {})) return false;
  fed_ = true;
  frameNum_ = is625 ? 1 : 1001;
  frameDen_ = is625 ? 25 : 30000;
  return true;
}

void CaptureEngine::Stop(LONGLONG now) {
  if (!source_ || fed_ || endAt_ != kNever) return;
  busFreeAt_ = 0;  // the drain goes out as it is asked for
  if (settings.paced) {
    endAt_ = now + std::max<LONGLONG>(settings.flushDelay, 0);
    // What the flush has made, and the rest of the picture under way with the end codes:
    // all of it is there at the end of the flush.
    final_ = source_->Finish(RateProduced(endAt_));
  } else {
    frozen_ = source_->Finish(sent_ + kUnpacedWindow);
    final_ = frozen_;
    endAt_ = now;
  }
}



void CaptureEngine::Reset() {
  source_.reset();
  dv_ = false;
  swap_ = false;
  rate_ = 0;
  rateMilli_ = 0;
  start_ = 0;
  endAt_ = kNever;
  sent_ = 0;
  busFreeAt_ = 0;
  frozen_ = 0;
  final_ = std::numeric_limits<std::uint64_t>::max();
  held_ = false;
  fed_ = false;
  fedFrames_ = 0;
}

std::uint64_t CaptureEngine::Produced(LONGLONG now) const {
  if (!source_) return 0;
  if (fed_) {
    return static_cast<std::uint64_t>(Wide(fedFrames_) * rateMilli_ * frameNum_ /
                                      (Wide(frameDen_) * 1000));
  }
  if (!settings.paced) return now < endAt_ ? sent_ + kUnpacedWindow : frozen_;
  if (now >= endAt_) return final_;
  return RateProduced(now);
}

std::uint64_t CaptureEngine::RateProduced(LONGLONG t) const {
  if (t <= start_) return 0;
  return static_cast<std::uint64_t>(Wide(t - start_) * rateMilli_ / kMilliUnits);
}

LONGLONG CaptureEngine::DueFor(std::uint64_t bytes, LONGLONG now) const {
  if (!source_) return kNever;
  LONGLONG due;
  if (fed_) {
    if (Produced(now) - sent_ < bytes) return kNever;  // the encoder's next frame tells
    due = now;
  } else if (!settings.paced) {
    if (Produced(now) - sent_ >= bytes) {
      due = now;
    } else {
      return kNever;  // stopped: what is left is all there is
    }
  } else {
    if (rateMilli_ == 0) return kNever;
    if (endAt_ != kNever && sent_ + bytes > final_) return kNever;
    // The first clock time at which Produced() reaches the bytes.
    const Wide need = Wide(sent_ + bytes) * kMilliUnits;
    const Wide after = (need + rateMilli_ - 1) / rateMilli_;
    if (endAt_ != kNever && after > Wide(endAt_ - start_)) {
      due = endAt_;
    } else {
      if (after > Wide(kNever - start_)) return kNever;
      due = start_ + static_cast<LONGLONG>(after);
    }
  }
  return std::max({due, stallUntil_, busFreeAt_});
}

std::size_t CaptureEngine::Ready() {
  if (!source_) return 0;
  const LONGLONG now = plat::clock::Now();
  if (now < stallUntil_ || now < busFreeAt_) return 0;
  // Unpaced, the encoder keeps up with any read.
  if (!fed_ && !settings.paced && now < endAt_) return std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t made = Produced(now);
  if (made <= sent_) return 0;
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(made - sent_, std::numeric_limits<std::uint32_t>::max()));
}

// Whether the pair at stream position `at` goes out exchanged: with the swap on, every pair
// but those of a DV unit's trailer and padding, which the bridge appends after it has swapped
// the frame from the 1394 port.
bool CaptureEngine::PairSwapped(std::uint64_t at) const {
  return swap_ && (!dv_ || at % dvUnit_ < dvFrame_);
}

// Wire byte k is stream byte k ^ 1 in an exchanged pair: a read that ends inside a pair sends
// the pair's first wire byte and holds the other for the next read.
void CaptureEngine::Take(std::uint8_t* out, std::size_t n) {
  std::uint64_t at = sent_;
  sent_ += n;
  if (settings.paced && !fed_ && endAt_ == kNever) {
    // The bytes are on the wire until the bus has moved them, and the host controller reports
    // the transfer at the end of that microframe.
    const LONGLONG now = plat::clock::Now();
    const LONGLONG moved = std::max(busFreeAt_, now) +
                           static_cast<LONGLONG>(n * plat::clock::kUnitsPerSecond / kBusBytesPerSecond);
    busFreeAt_ = (moved + kMicroframe - 1) / kMicroframe * kMicroframe;
  }
  if (!swap_) {
    source_->Read(out, n);
    return;
  }
  std::size_t i = 0;
  if (held_ && n > 0) {
    out[i++] = heldByte_;
    held_ = false;
    ++at;
  }
  const std::size_t pairs = (n - i) & ~std::size_t{1};
  source_->Read(out + i, pairs);
  // Runs of whole pairs: a DV unit's frame and its tail are both of even length.
  for (std::size_t k = 0; k < pairs;) {
    std::size_t run = pairs - k;
    if (dv_) {
      const std::uint64_t off = (at + k) % dvUnit_;
      run = std::min<std::uint64_t>(run, (off < dvFrame_ ? dvFrame_ : dvUnit_) - off);
    }
    if (PairSwapped(at + k))
      for (std::size_t j = i + k; j < i + k + run; j += 2) std::swap(out[j], out[j + 1]);
    k += run;
  }
  i += pairs;
  at += pairs;
  if (i < n) {
    std::uint8_t pair[2];
    source_->Read(pair, 2);
    const bool exchanged = PairSwapped(at);
    out[i] = exchanged ? pair[1] : pair[0];
    heldByte_ = exchanged ? pair[0] : pair[1];
    held_ = true;
  }
}

void CaptureEngine::ClearFaults() {
  stallUntil_ = 0;
  badFirst_ = 0;
  badCount_ = 0;
}

// ---------------------------------------------------------------------------------------------
// WakeTimer

struct WakeTimer::Core {
  std::mutex mutex;
  std::condition_variable cv;
  LONGLONG due = kNever;
  bool stop = false;
  bool started = false;
  std::function<void()> fire;
  std::thread thread;

  static void Loop(std::shared_ptr<Core> core) {
    plat::kernel::host::RaiseCallingThread(true);  // the encoder's pacing: hardware, not a host task
    const own_cpu::BoxScope box;  // the box's clock: hardware, not the host's CPU
    std::unique_lock<std::mutex> lock(core->mutex);
    for (;;) {
      if (!core->stop && core->due == kNever) own_cpu::Settle();  // about to sleep
      core->cv.wait(lock, [&] { return core->stop || core->due != kNever; });
      if (core->stop) return;
      const LONGLONG due = core->due;
      // An earlier arming cuts the wait short.
      own_cpu::Settle();
      if (plat::clock::WaitUntil(core->cv, lock, due,
                                 [&] { return core->stop || core->due < due; }))
        continue;
      core->due = kNever;
      lock.unlock();
      core->fire();
      lock.lock();
    }
  }
};

WakeTimer::WakeTimer() : core_(std::make_shared<Core>()) {}

WakeTimer::~WakeTimer() {
  {
    std::lock_guard<std::mutex> g(core_->mutex);
    core_->stop = true;
    if (!core_->started) return;
  }
  core_->cv.notify_all();
  if (core_->thread.get_id() == std::this_thread::get_id()) {
    core_->thread.detach();
  } else {
    core_->thread.join();
  }
}

void WakeTimer::Bind(std::function<void()> fire) {
  std::lock_guard<std::mutex> g(core_->mutex);
  core_->fire = std::move(fire);
}

void WakeTimer::Arm(LONGLONG due) {
  {
    std::lock_guard<std::mutex> g(core_->mutex);
    if (core_->stop || !core_->fire || due >= core_->due) return;
    core_->due = due;
    if (!core_->started) {
      core_->started = true;
      core_->thread = std::thread(&Core::Loop, core_);
    }
  }
  core_->cv.notify_all();
}

}  // namespace boxsim
