/*
 * Builds an adapter context that looks started although no driver thread runs, logs what the
 * driver sends to the scripted box, and plays the stream class port by issuing open, close and
 * control requests directly. Hooks set in the constructor put command codes and the 0xB0 vendor
 * request into one log under a mutex, so tests can check the order across both. Open keeps each
 * stream object in the rig, and later requests go through the routine pointers the open put there.
 * The fake threads poll flags in the same context and answer a waiting state change, so they must
 * end before the rig does.
 */
#include "tests/capture/capture_rig.h"

#include <cstring>

#include "driver/device.h"
#include "driver/encoder_params.h"
#include "driver/usb_transport.h"
#include "platform/base/clock.h"
#include "platform/dshow/uuids.h"

namespace captest {

namespace {
// Clock time runs 50 times as fast: a 50-second time-out of the driver ends after one second,
// the 1.1-second spacing of capture start and stop after 22 ms.
constexpr double kClockScale = 50;
constexpr LONGLONG kPoll = plat::clock::kUnitsPerMs;
// 120 seconds of clock time is 2.4 seconds of real time at the scale above.
constexpr LONGLONG kPatience = 120 * plat::clock::kUnitsPerSecond;
}  // namespace

// The header is copied whole, so `size` must cover it. What follows stays zero: a 96-byte format
// has 32 zero bytes after the 64-byte header.
std::vector<UCHAR> Format(ULONG size, const GUID& major, const GUID& sub, const GUID& specifier) {
  std::vector<UCHAR> bytes(size, 0);
  KSDATAFORMAT header{};
  header.FormatSize = size;
  header.MajorFormat = major;
  header.SubFormat = sub;
  header.Specifier = specifier;
  std::memcpy(bytes.data(), &header, sizeof(header));
  return bytes;
}
std::vector<UCHAR> MpegFormat(const GUID& sub) {
  return Format(sizeof(KSDATAFORMAT), MEDIATYPE_Stream, sub, KSDATAFORMAT_SPECIFIER_NONE);
}
std::vector<UCHAR> DvFormat() { return Format(96, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, FORMAT_DvInfo); }
std::vector<UCHAR> AnalogFormat() {
  return Format(112, MEDIATYPE_AnalogVideo, MEDIASUBTYPE_None, FORMAT_AnalogVideo);
}

CaptureRig::CaptureRig() {
  // Set before any driver call, so that every wait made through this rig already runs on the fast
  // clock.
  plat::test::clock::SetScale(kClockScale);
  AdapterContext* c = ctx();
  ReadEncoderDefaults(c, chips.key());
  EXPECT_EQ(ValidateEncoderParams(c, 2), STATUS_SUCCESS);
  c->CaptureStreamType = 2;
  c->ConvertNoPreview = 1;
  c->TvpAddress = 0xB8;
  c->SelectedVideoSource = 1;
  c->CaptureStandard = KS_AnalogVideo_NTSC_M;
  c->RenderStandard = KS_AnalogVideo_NTSC_M;
  for (ULONG i = 0; i < kStreamCount; ++i) {
    SrbQueueInit(&c->DataQueue[i]);
    SrbQueueInit(&c->ControlQueue[i]);
  }
  // Notification events stay set until someone clears them; synchronization events reset
  // themselves when a wait is satisfied.
  KeInitializeEvent(&c->StopEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->CaptureWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->PlaybackWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->TranscodeWakeEvent, SynchronizationEvent, FALSE);
  KeInitializeEvent(&c->DrainDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->TransitionDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->TranscodeDoneEvent, NotificationEvent, FALSE);
  KeInitializeEvent(&c->TranscodeRenderDoneEvent, NotificationEvent, FALSE);
  // One count, free at the start: a single transcode transition can hold it at a time.
  KeInitializeSemaphore(&c->TransitionSemaphore, 1, 1);
  WriteFlag(&c->ThreadsRun, 1);
  WriteFlag(&c->DeviceReady, 1);

  box().results = [this](const CommandBlock& block) {
    std::lock_guard<std::mutex> g(lock_);
    events_.push_back(block.Code);
    blocks_.push_back(block);
    return std::vector<ULONG>{};
  };
  // Only the reply is marked as failed. Code 0 means that nothing is refused.
  box().editReply = [this](const CommandBlock& request, CommandBlock& reply) {
    if (refused_ != 0 && request.Code == refused_) reply.Code |= kResponseFailureBits;
  };
  chips.usb.vendorAnswer = [this](const drvtest::VendorRequest& request, int) {
    if (request.request == 0xB0) {
      std::lock_guard<std::mutex> g(lock_);
      events_.push_back(kVendorB0Event);
    }
    return drvtest::BulkAction{};
  };
}

std::vector<ULONG> CaptureRig::Events() {
  std::lock_guard<std::mutex> g(lock_);
  return events_;
}

void CaptureRig::ClearEvents() {
  std::lock_guard<std::mutex> g(lock_);
  events_.clear();
  blocks_.clear();
}

std::vector<CommandBlock> CaptureRig::Sent(ULONG code) {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<CommandBlock> out;
  for (const CommandBlock& b : blocks_)
    if (b.Code == code) out.push_back(b);
  return out;
}

void CaptureRig::RefuseCommand(ULONG code) { refused_ = code; }

// What the earlier configuration allocated is freed before the box is configured again. A failed
// ASSERT leaves only this function, so callers check HighSpeed themselves.
void CaptureRig::Reconfigure(USHORT maxPacket) {
  FreeUsbDescriptors(ctx());
  FreeUrbPool(ctx());
  chips.usb.UseRunningBox(maxPacket);
  ASSERT_EQ(ConfigureUsbDevice(ctx()), STATUS_SUCCESS);
  ASSERT_EQ(MapPipes(ctx()), STATUS_SUCCESS);
}

// The stream is kept even when the open fails, so a test can check that its extension stayed
// empty. The pointer remains valid as the list grows, because the list holds owning pointers.
drvtest::TestStream* CaptureRig::Open(ULONG n, const std::vector<UCHAR>& format, NTSTATUS* status) {
  auto stream = std::make_unique<drvtest::TestStream>(ctx(), n);
  stream->context = {};  // the port hands over an extension the open fills
  drvtest::TestSrb srb(ctx(), SRB_OPEN_STREAM, &stream->object);
  srb.srb.CommandData.OpenFormat =
      format.empty() ? nullptr : reinterpret_cast<PKSDATAFORMAT>(const_cast<UCHAR*>(format.data()));
  OpenStream(srb.get());
  *status = srb.srb.Status;
  streams_.push_back(std::move(stream));
  return streams_.back().get();
}

drvtest::TestStream* CaptureRig::MustOpen(ULONG n, const std::vector<UCHAR>& format) {
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  drvtest::TestStream* stream = Open(n, format, &status);
  EXPECT_EQ(status, STATUS_SUCCESS) << "open of stream " << n;
  return stream;
}

void CaptureRig::Close(drvtest::TestStream* stream) {
  drvtest::TestSrb srb(ctx(), SRB_CLOSE_STREAM, &stream->object);
  CloseStream(srb.get());
  EXPECT_EQ(srb.srb.Status, STATUS_SUCCESS);
}

NTSTATUS CaptureRig::Control(drvtest::TestStream* stream, SRB_COMMAND command,
                             const std::function<void(HW_STREAM_REQUEST_BLOCK&)>& setup,
                             HW_STREAM_REQUEST_BLOCK* out) {
  drvtest::TestSrb srb(ctx(), command, &stream->object);
  if (setup) setup(srb.srb);
  // Cleared before the call, so the caller can still read every completion this request caused,
  // such as reads cancelled by a stop. The request must complete before the routine returns; one
  // meant to queue cannot go through here.
  drvtest::ClearCompletions();
  if (stream->object.ReceiveControlPacket == nullptr) {
    ADD_FAILURE() << "the open gave the stream no control routine";
    return STATUS_UNSUCCESSFUL;
  }
  stream->object.ReceiveControlPacket(srb.get());
  bool completed = false;
  for (const drvtest::Completion& c : drvtest::Completions()) completed |= c.srb == srb.get();
  EXPECT_TRUE(completed) << "control request " << command << " was not completed";
  if (out != nullptr) *out = srb.srb;
  return srb.srb.Status;
}

NTSTATUS CaptureRig::SetState(drvtest::TestStream* stream, KSSTATE state) {
  return Control(stream, SRB_SET_STREAM_STATE,
                 [state](HW_STREAM_REQUEST_BLOCK& s) { s.CommandData.StreamState = state; });
}

FakeDrainThread::FakeDrainThread(AdapterContext* ctx, bool held) : ctx_(ctx), held_(held) {
  thread_ = std::thread([this] {
    while (!stop_) {
      if (!held_ && ReadFlag(&ctx_->DrainRequest) != 0) {
        // The flags and the count change before the event is set, so a caller woken by the event
        // already sees the capture stopped.
        WriteFlag(&ctx_->CaptureRunning, 0);
        WriteFlag(&ctx_->DrainRequest, 0);
        ++drains_;
        KeSetEvent(&ctx_->DrainDoneEvent, IO_NO_INCREMENT, FALSE);
      }
      plat::clock::Sleep(kPoll);
    }
  });
}

FakeDrainThread::~FakeDrainThread() {
  stop_ = true;
  thread_.join();
}

bool FakeDrainThread::WaitForRequest() {
  // Time is counted in sleeps. Use this with a held thread: one that answers may clear the request
  // between two looks.
  for (LONGLONG waited = 0; waited < kPatience; waited += kPoll) {
    if (ReadFlag(&ctx_->DrainRequest) != 0) return true;
    plat::clock::Sleep(kPoll);
  }
  return false;
}

FakeTranscodeThread::FakeTranscodeThread(AdapterContext* ctx, bool answer, bool startWorks)
    : ctx_(ctx), answer_(answer), startWorks_(startWorks) {
  thread_ = std::thread([this] {
    while (!stop_) {
      if (ReadFlag(&ctx_->TranscodeRequest) != 0) {
        // The request is taken and its code noted even when `answer` is false; the caller then
        // runs into its time-out and the semaphore stays taken.
        WriteFlag(&ctx_->TranscodeRequest, 0);
        const ULONG code = ctx_->TranscodeCode;
        {
          std::lock_guard<std::mutex> g(lock_);
          codes_.push_back(code);
        }
        if (answer_) {
          // A start that does not work is still answered, with TranscodeActive at 0, so the caller
          // sees a refusal and not a time-out.
          if (code == 6) WriteFlag(&ctx_->TranscodeActive, startWorks_ ? 1 : 0);
          if (code == 7) WriteFlag(&ctx_->TranscodeActive, 0);
          // The semaphore first, so that it is free again once the caller sees the answer.
          KeReleaseSemaphore(&ctx_->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
          KeSetEvent(&ctx_->TranscodeDoneEvent, IO_NO_INCREMENT, FALSE);
        }
      }
      plat::clock::Sleep(kPoll);
    }
  });
}

FakeTranscodeThread::~FakeTranscodeThread() {
  stop_ = true;
  thread_.join();
}

std::vector<ULONG> FakeTranscodeThread::Codes() {
  std::lock_guard<std::mutex> g(lock_);
  return codes_;
}

}  // namespace captest
