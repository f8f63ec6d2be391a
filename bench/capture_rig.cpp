/*
 * Boots a simulated box, waits for its driver to become ready, opens two pins and then reads the
 * capture pin through a ring of outstanding requests. The constructor does the setup in stages and
 * stops at the first that fails, leaving the reason in error_ and later members unset. Run, Read
 * and Stop share slots_, which holds requests only between a successful Run and Stop, so Read
 * needs that Run first.
 */
#include "bench/capture_rig.h"

#include <cstring>

#include "common/avbox.h"
#include "platform/ks/test.h"
#include "platform/win32/sync.h"

namespace bench {
namespace {

constexpr LONGLONG kWait = 60 * plat::clock::kUnitsPerSecond;

// The data intersection the proxy makes: the pin's ranges in order, the first that the driver
// answers with a format.
NTSTATUS IntersectFormat(plat::ks::Filter& filter, ULONG pin, std::vector<unsigned char>* format) {
  // With no ranges the result is STATUS_NO_MATCH; when every range is refused, it is the driver's
  // answer to the last one.
  std::vector<std::vector<unsigned char>> ranges;
  NTSTATUS status = plat::ks::PinDataRanges(filter, pin, &ranges);
  if (!NT_SUCCESS(status)) return status;
  status = STATUS_NO_MATCH;
  for (const auto& range : ranges) {
    status = plat::ks::PinDataFormat(filter, pin, reinterpret_cast<const KSDATARANGE*>(range.data()),
                                     format);
    if (NT_SUCCESS(status)) return status;
  }
  return status;
}

}  // namespace

CaptureRig::CaptureRig(const RigOptions& options) {
  machine_ = std::make_unique<plat::Machine>();
  boxsim::Config config;
  config.firmwareRunning = true;
  config.pacedCapture = options.paced;
  box_ = boxsim::Box::Plug(machine_->Bus(), config);
  if (!box_->WaitForRenumerations(1, kWait)) {
    Fail("the boot image did not start the box");
    return;
  }
  plat::ks::AdapterInfo running;
  if (!plat::ks::WaitForAdapter(
          [](const plat::ks::AdapterInfo& a) { return a.StreamCount == kStreamCount; }, kWait,
          &running)) {
    Fail("no driver instance on the running device");
    return;
  }
  machine_->WaitIdle();
  auto* ctx = static_cast<AdapterContext*>(plat::test::ks::DeviceExtension(running.Id));
  if (ctx == nullptr || ctx->Threads[ThreadBringUp].Object == nullptr) {
    Fail("no bring-up thread");
    return;
  }
  LARGE_INTEGER timeout;
  // A negative timeout is relative to now; a positive one would be an absolute time.
  timeout.QuadPart = -kWait;
  // A thread object is signalled when its thread ends, whether or not bring-up worked, so
  // DeviceReady is checked as well. The comparison is with STATUS_SUCCESS because STATUS_TIMEOUT
  // also passes NT_SUCCESS.
  if (KeWaitForSingleObject(ctx->Threads[ThreadBringUp].Object, Executive, KernelMode, FALSE,
                            &timeout) != STATUS_SUCCESS ||
      ReadFlag(&ctx->DeviceReady) != 1) {
    Fail("the device did not become ready");
    return;
  }
  adapter_ = ctx;
  if (plat::ks::OpenFilter(running.Id, &filter_) != STATUS_SUCCESS) {
    Fail("cannot open the filter");
    return;
  }

  // The encoder settings, taken by the capture pin's open.
  struct {
    KSPROPERTY property;
    FieldMask mask;
  } request{{PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, KSPROPERTY_TYPE_SET},
            ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE};
  EncoderConfig encoder{};
  encoder.StreamType = options.streamType;
  encoder.BitRate = options.bitRate;
  if (plat::ks::PropertyRequest(*filter_, &request.property, sizeof request, &encoder,
                                sizeof encoder, nullptr) != STATUS_SUCCESS) {
    Fail("the encoder settings were refused");
    return;
  }

  std::vector<unsigned char> format;
  // The || order matters: OpenStream uses the bytes that IntersectFormat has just stored in
  // format.
  if (IntersectFormat(*filter_, StreamAnalogIn, &format) != STATUS_SUCCESS ||
      plat::ks::OpenStream(*filter_, StreamAnalogIn, reinterpret_cast<KSDATAFORMAT*>(format.data()),
                           &analogIn_) != STATUS_SUCCESS) {
    Fail("cannot open the analog-in pin");
    return;
  }
  if (IntersectFormat(*filter_, StreamMpegCapture, &format) != STATUS_SUCCESS ||
      plat::ks::OpenStream(*filter_, StreamMpegCapture,
                           reinterpret_cast<KSDATAFORMAT*>(format.data()), &capture_) != STATUS_SUCCESS) {
    Fail("cannot open the MPEG capture pin");
    return;
  }
  KSPROPERTY framingProperty{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING,
                             KSPROPERTY_TYPE_GET};
  KSALLOCATOR_FRAMING framing{};
  // Zero values are refused here because Read depends on both: empty buffers would bring it no
  // bytes, and zero frames would make its modulo divide by zero.
  if (plat::ks::StreamPropertyRequest(*capture_, &framingProperty, sizeof framingProperty, &framing,
                                      sizeof framing, nullptr) != STATUS_SUCCESS ||
      framing.FrameSize == 0 || framing.Frames == 0) {
    Fail("no allocator framing on the capture pin");
    return;
  }
  frameSize_ = framing.FrameSize;
  frames_ = framing.Frames;
}

CaptureRig::~CaptureRig() {
  // Stop comes first, while the pin is still open, so that no request is outstanding when it
  // closes. After a failed setup slots_ is empty and Stop returns before it touches capture_.
  Stop();
  if (capture_) plat::ks::CloseStream(*capture_);
  if (analogIn_) plat::ks::CloseStream(*analogIn_);
  capture_.reset();
  analogIn_.reset();
  filter_.reset();
  if (box_) box_->Unplug();
  if (machine_) machine_->WaitIdle();
  box_.reset();
  machine_.reset();
}

std::uint64_t CaptureRig::bytesFromBox() const {
  return adapter_ ? static_cast<std::uint64_t>(adapter_->BytesRead) : 0;
}

bool CaptureRig::Fail(const std::string& why) {
  // Keeps the first failure; the constant false lets callers fail in one return statement.
  if (error_.empty()) error_ = why;
  return false;
}

void CaptureRig::Submit(Slot& slot) {
  // Clears what the previous read left, such as DataUsed. The request works on this slot's header
  // and buffer, so the slot must stay in place until it completes.
  slot.header = KSSTREAM_HEADER{};
  slot.header.Size = sizeof(KSSTREAM_HEADER);
  slot.header.FrameExtent = frameSize_;
  slot.header.Data = slot.buffer.data();
  slot.request = plat::ks::SubmitRead(*capture_, &slot.header, 1);
}

bool CaptureRig::Run() {
  if (!error_.empty()) return false;
  if (plat::ks::SetStreamState(*capture_, KSSTATE_PAUSE) != STATUS_SUCCESS) return Fail("PAUSE failed");
  if (plat::ks::SetStreamState(*capture_, KSSTATE_RUN) != STATUS_SUCCESS) return Fail("RUN failed");
  // The reader stands for a capture client: the proxy's streaming thread runs at the highest
  // priority of the normal class, and so does the thread that reads here, until Stop.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  // Sized before the first Submit, since growing the vector later would move headers that requests
  // point to.
  slots_.resize(frames_);
  for (auto& slot : slots_) {
    slot.buffer.assign(frameSize_, 0);
    Submit(slot);
  }
  next_ = 0;
  return true;
}

// Slots are taken in submission order, and next_ carries over between calls. Requests are never
// split: asked for 100000 bytes with 32768 in each, it passes on four, 131072 in all.
bool CaptureRig::Read(std::uint64_t bytes, const Sink& sink) {
  std::uint64_t got = 0;
  while (got < bytes) {
    Slot& slot = slots_[next_];
    slot.request->Wait();
    if (slot.request->Status() != STATUS_SUCCESS) return Fail("a read failed");
    sink(slot.buffer.data(), slot.header.DataUsed);
    got += slot.header.DataUsed;
    // Resubmitted only after the sink returns, because the buffer is then open to new data; a sink
    // must copy what it keeps.
    Submit(slot);
    next_ = (next_ + 1) % slots_.size();
  }
  return true;
}

void CaptureRig::Stop() {
  if (slots_.empty()) return;
  plat::ks::SetStreamState(*capture_, KSSTATE_STOP);
  // Every request must have come back before clear() frees the buffers.
  for (auto& slot : slots_) slot.request->Wait();
  slots_.clear();
  // Acts on the calling thread, so Stop belongs on the thread that called Run.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

}  // namespace bench
