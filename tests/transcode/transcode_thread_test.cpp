// The transcode thread over the chip tests' scripted box, with a small model of the box's
// host-fed encoding behind it: CMD_DEVICE_SPACE answers the room for DV and the MPEG ready,
// DV written on data-out makes MPEG (a quarter of its bytes, a counting pattern) that data-in
// hands out, CMD_STREAM_COUNTERS counts it and reports the capture stopped after
// CMD_CAPTURE_STOP. DV write and MPEG read requests go into the stream queues as the stream
// handlers put them there; the capture side's requests are posted to the mailbox as the
// capture stream posts them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "driver/render_stream.h"
#include "driver/transcode_thread.h"
#include "platform/base/clock.h"
#include "tests/chips/chip_box.h"

namespace {

using Bytes = std::vector<UCHAR>;
constexpr double kScale = 10;
constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;
constexpr LONGLONG kWait = 30 * plat::clock::kUnitsPerSecond;
constexpr ULONG kFrame = 120000;
constexpr ULONG kReadUnit = 0x4000;

UCHAR MpegByte(ULONGLONG offset) { return static_cast<UCHAR>(offset * 7 + 3); }

// Waits on the clock until `done` holds (bounded).
bool WaitUntil(const std::function<bool()>& done, LONGLONG units = kWait) {
  const LONGLONG until = plat::clock::Now() + units;
  while (!done()) {
    if (plat::clock::Now() >= until) return false;
    plat::clock::Sleep(2 * kMs);
  }
  return true;
}

struct DvRequest {
  DvRequest(AdapterContext* ctx, PHW_STREAM_OBJECT stream, Bytes bytes)
      : data(std::move(bytes)), srb(ctx, SRB_WRITE_DATA, stream) {
    srb.header.Data = data.data();
    srb.header.DataUsed = static_cast<ULONG>(data.size());
    srb.header.FrameExtent = static_cast<ULONG>(data.size());
    ext.DataPointer = data.data();
    srb.srb.SRBExtension = &ext;
  }
  Bytes data;
  drvtest::TestSrb srb;
  RenderRequestExtension ext{};
};

struct ReadRequest {
  ReadRequest(AdapterContext* ctx, PHW_STREAM_OBJECT stream, ULONG size)
      : buffer(size), srb(ctx, SRB_READ_DATA, stream) {
    srb.header.Data = buffer.data();
    srb.header.FrameExtent = size;
  }
  Bytes buffer;
  drvtest::TestSrb srb;
};

class ConversionRig {
 public:
  ConversionRig() {
    plat::test::clock::SetScale(kScale);
    // Completions are found by SRB address: an earlier case's must not match this one's SRBs.
    drvtest::ClearCompletions();
    AdapterContext* c = ctx();
    c->CaptureStandard = KS_AnalogVideo_NTSC_M;
    c->RenderStandard = KS_AnalogVideo_NTSC_M;
    c->RenderFrameSize = kFrame;
    c->CaptureSrbUnit = kReadUnit;
    c->TranscodeReadUnit = kReadUnit;
    c->TranscodeWriteUnit = 0x8000;
    for (ULONG i = 0; i < kStreamCount; ++i) {
      SrbQueueInit(&c->DataQueue[i]);
      SrbQueueInit(&c->ControlQueue[i]);
    }
    KeInitializeEvent(&c->StopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&c->CaptureWakeEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&c->PlaybackWakeEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&c->TranscodeWakeEvent, SynchronizationEvent, FALSE);
    KeInitializeEvent(&c->TranscodeDoneEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&c->TranscodeRenderDoneEvent, NotificationEvent, FALSE);
    KeInitializeSemaphore(&c->TransitionSemaphore, 1, 1);
    WriteFlag(&c->ThreadsRun, 1);
    WriteFlag(&c->DeviceReady, 1);
    WriteFlag(&c->Transcoding, 1);
    WriteFlag(&c->PlayState, 3);

    chips.box->results = [this](const CommandBlock& block) { return Answer(block); };
    chips.box->editReply = [this](const CommandBlock& request, CommandBlock& reply) {
      if (request.Code == refused_) reply.Code |= kResponseFailureBits;
    };
    chips.box->failWrite = [this](const CommandBlock& block) {
      return block.Code == CMD_DEVICE_SPACE && spaceFails_;
    };
    chips.usb.OnBulk(0x04, [this](UCHAR* data, ULONG length) {
      std::lock_guard<std::mutex> g(lock_);
      dvOut_.insert(dvOut_.end(), data, data + length);
      if (capturing_) produced_ += length / 4;
      drvtest::BulkAction a;
      a.bytes = length;
      return a;
    });
    chips.usb.OnBulk(0x86, [this](UCHAR* data, ULONG length) {
      std::lock_guard<std::mutex> g(lock_);
      drvtest::BulkAction a;
      if (readsFail_) {
        a.status = USBD_STATUS_STALL_PID;
        return a;
      }
      const ULONGLONG n = std::min<ULONGLONG>(length, produced_ - delivered_);
      for (ULONGLONG i = 0; i < n; ++i) data[i] = MpegByte(delivered_ + i);
      delivered_ += n;
      a.bytes = static_cast<ULONG>(n);
      return a;
    });
  }
  ~ConversionRig() {
    StopThread();
    plat::test::clock::SetScale(1);
  }

  AdapterContext* ctx() { return chips.ctx(); }

  void StartThread() {
    HANDLE handle = nullptr;
    ASSERT_EQ(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                   TranscodeThread, ctx()),
              STATUS_SUCCESS);
    ASSERT_EQ(ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode,
                                        &thread_, nullptr),
              STATUS_SUCCESS);
    ZwClose(handle);
  }
  void StopThread() {
    if (thread_ == nullptr) return;
    WriteFlag(&ctx()->ThreadsRun, 0);
    KeSetEvent(&ctx()->StopEvent, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kWait;
    EXPECT_EQ(KeWaitForSingleObject(thread_, Executive, KernelMode, FALSE, &timeout), STATUS_SUCCESS)
        << "the transcode thread did not end";
    ObDereferenceObject(thread_);
    thread_ = nullptr;
  }

  // The capture side's request: the semaphore, the code, the answer (all bounded).
  bool TakeSemaphore() {
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kWait;
    return KeWaitForSingleObject(&ctx()->TransitionSemaphore, Executive, KernelMode, FALSE,
                                 &timeout) == STATUS_SUCCESS;
  }
  bool PostHeld(ULONG code) {
    ctx()->TranscodeCode = code;
    WriteFlag(&ctx()->TranscodeRequest, 1);
    KeSetEvent(&ctx()->TranscodeWakeEvent, IO_NO_INCREMENT, FALSE);
    LARGE_INTEGER timeout;
    timeout.QuadPart = -kWait;
    const bool answered = KeWaitForSingleObject(&ctx()->TranscodeDoneEvent, Executive, KernelMode,
                                                FALSE, &timeout) == STATUS_SUCCESS;
    KeClearEvent(&ctx()->TranscodeDoneEvent);
    // The event comes first, then the mailbox is freed.
    return answered && WaitUntil([&] { return ReadFlag(&ctx()->TranscodeRequest) == 0; });
  }
  bool Post(ULONG code) { return TakeSemaphore() && PostHeld(code); }
  bool Start() { return Post(6) && ReadFlag(&ctx()->TranscodeActive) == 1; }

  DvRequest* QueueDv(Bytes bytes, bool last = false) {
    dv_.push_back(std::make_unique<DvRequest>(ctx(), &dvStream_.object, std::move(bytes)));
    SrbQueueAppend(&ctx()->DataQueue[StreamDvRender], dv_.back()->srb.get());
    if (last) WriteFlag(&ctx()->TranscodeEndOfStream, 1);
    return dv_.back().get();
  }
  ReadRequest* QueueRead(ULONG size = kReadUnit) {
    reads_.push_back(std::make_unique<ReadRequest>(ctx(), &mpegStream_.object, size));
    SrbQueueAppend(&ctx()->DataQueue[StreamMpegCapture], reads_.back()->srb.get());
    return reads_.back().get();
  }
  void KeepReading(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) QueueRead();
  }
  // Queues reads until `outstanding` wait, as a client that sends a new one for each that came
  // back; returns how many came back.
  std::size_t ReplenishReads(std::size_t outstanding) {
    std::size_t done = 0;
    for (auto& r : reads_)
      if (Completed(r->srb.get())) ++done;
    const std::size_t out = reads_.size() - done;
    for (std::size_t i = out; i < outstanding; ++i) QueueRead();
    return done;
  }

  static std::optional<NTSTATUS> StatusOf(PHW_STREAM_REQUEST_BLOCK srb) {
    for (const auto& c : drvtest::Completions())
      if (c.srb == srb) return c.status;
    return std::nullopt;
  }
  static bool Completed(PHW_STREAM_REQUEST_BLOCK srb) { return StatusOf(srb).has_value(); }

  Bytes DvOut() {
    std::lock_guard<std::mutex> g(lock_);
    return dvOut_;
  }
  ULONGLONG Produced() {
    std::lock_guard<std::mutex> g(lock_);
    return produced_;
  }
  // (flag, size) of every CMD_TRANSFER_ANNOUNCE.
  std::vector<std::pair<ULONG, ULONG>> Announces() {
    std::lock_guard<std::mutex> g(lock_);
    return announces_;
  }
  void SetSpace(ULONG space) { space_ = space; }
  void SetReadyFloor(ULONG bytes) { readyFloor_ = bytes; }
  void FailSpaceQueries(bool on) { spaceFails_ = on; }
  void FailReads(bool on) {
    std::lock_guard<std::mutex> g(lock_);
    readsFail_ = on;
  }
  void Refuse(ULONG code) { refused_ = code; }

  chiptest::ChipRig chips;
  drvtest::TestStream dvStream_{chips.ctx(), StreamDvRender};
  drvtest::TestStream mpegStream_{chips.ctx(), StreamMpegCapture};
  std::vector<std::unique_ptr<DvRequest>> dv_;
  std::vector<std::unique_ptr<ReadRequest>> reads_;

 private:
  std::vector<ULONG> Answer(const CommandBlock& block) {
    std::lock_guard<std::mutex> g(lock_);
    switch (block.Code) {
      case CMD_CAPTURE_START:
        capturing_ = true;
        produced_ = delivered_ = 0;
        return {};
      case CMD_CAPTURE_STOP:
        capturing_ = false;
        return {};
      case CMD_DEVICE_SPACE: {
        const ULONGLONG ready = std::max<ULONGLONG>(produced_ - delivered_, readyFloor_);
        return {space_, static_cast<ULONG>(std::min<ULONGLONG>(ready, 0xFFFFFFFF))};
      }
      case CMD_STREAM_COUNTERS:
        return {static_cast<ULONG>(produced_), static_cast<ULONG>(produced_ >> 32), 0, 0,
                capturing_ ? 0u : 1u};
      case CMD_TRANSFER_ANNOUNCE:
        announces_.emplace_back(block.Args[0], block.Args[1]);
        return {};
      default:
        return {};
    }
  }

  std::mutex lock_;
  Bytes dvOut_;
  bool capturing_ = false;
  bool readsFail_ = false;
  ULONGLONG produced_ = 0;
  ULONGLONG delivered_ = 0;
  std::vector<std::pair<ULONG, ULONG>> announces_;
  std::atomic<ULONG> space_{0x100000};
  std::atomic<ULONG> readyFloor_{0};
  std::atomic<bool> spaceFails_{false};
  std::atomic<ULONG> refused_{0};
  PVOID thread_ = nullptr;
};

Bytes Pattern(std::size_t size, UCHAR seed) {
  Bytes b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<UCHAR>(seed + i * 13 + (i >> 9));
  return b;
}

// ---------------------------------------------------------------------------------------------
// A whole conversion: the DV as the box gets it, the MPEG as the reads get it.

struct FeedCase {
  const char* name;
  std::vector<std::size_t> requests;  // DV request sizes; the last carries the end of stream
  ULONG writeUnit;                    // TranscodeWriteUnit (0: never set)
  ULONG readUnit;                     // TranscodeReadUnit (0: never set)
  bool swap;                          // SwapData 1
};
void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.name; }

class Conversion : public ::testing::TestWithParam<FeedCase> {};

TEST_P(Conversion, TheBoxGetsThePrimedDvPaddedToWholeUnitsAndTheReadsGetAllTheMpeg) {
  const FeedCase& c = GetParam();
  ConversionRig rig;
  rig.ctx()->TranscodeWriteUnit = c.writeUnit;
  rig.ctx()->TranscodeReadUnit = c.readUnit;
  rig.ctx()->SwapData = c.swap ? 1 : 0;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  ASSERT_TRUE(rig.Start());
  EXPECT_EQ(ReadFlag(&rig.ctx()->PlayState), 5);
  rig.KeepReading(4);

  // The box gets every request in order, with the last frame of the first one (never more
  // than the request itself) twice more, then 0xFF up to a whole unit.
  Bytes expected;
  for (std::size_t i = 0; i < c.requests.size(); ++i) {
    Bytes bytes = Pattern(c.requests[i], static_cast<UCHAR>(i * 31));
    Bytes wire = bytes;
    if (c.swap) {
      for (std::size_t k = 0; k + 1 < wire.size(); k += 2) std::swap(wire[k], wire[k + 1]);
    }
    expected.insert(expected.end(), wire.begin(), wire.end());
    if (i == 0) {
      const std::size_t back = std::min<std::size_t>(kFrame, wire.size());
      for (int repeat = 0; repeat < 2; ++repeat) {
        expected.insert(expected.end(), wire.end() - static_cast<std::ptrdiff_t>(back), wire.end());
      }
    }
    rig.QueueDv(std::move(bytes), i + 1 == c.requests.size());
  }
  const std::size_t unit = c.writeUnit != 0 ? c.writeUnit : 0x8000;
  expected.resize((expected.size() + unit - 1) / unit * unit, 0xFF);

  // The conversion ends by itself once the box has handed out its last MPEG.
  ASSERT_TRUE(WaitUntil([&] {
    rig.ReplenishReads(4);
    return ReadFlag(&rig.ctx()->TranscodeActive) == 0;
  })) << "the conversion did not end at the end of its input";
  EXPECT_EQ(ReadFlag(&rig.ctx()->PlayState), 6);
  EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeEndOfStream), 0);

  const Bytes out = rig.DvOut();
  ASSERT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected) << "the DV on the data-out pipe is not the primed input";
  for (auto& r : rig.dv_) EXPECT_EQ(ConversionRig::StatusOf(r->srb.get()), STATUS_SUCCESS);
  for (const auto& [flag, size] : rig.Announces()) {
    EXPECT_NE(size, 0u) << "an empty transfer was announced";
    if (flag == 1) {
      EXPECT_EQ(size % unit, 0u);
    }
  }

  // The MPEG, in order and complete; the end-of-stream flag on the last data only.
  Bytes mpeg;
  bool ended = false;
  for (auto& r : rig.reads_) {
    const auto status = ConversionRig::StatusOf(r->srb.get());
    if (!status) continue;
    ASSERT_FALSE(ended) << "data after the end of stream";
    ASSERT_EQ(*status, STATUS_SUCCESS);
    const KSSTREAM_HEADER& h = r->srb.header;
    Bytes got(r->buffer.begin(), r->buffer.begin() + h.DataUsed);
    if (c.swap) {
      for (std::size_t k = 0; k + 1 < got.size(); k += 2) std::swap(got[k], got[k + 1]);
    }
    mpeg.insert(mpeg.end(), got.begin(), got.end());
    ended = (h.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) != 0;
  }
  EXPECT_TRUE(ended) << "no read carried the end of stream";
  ASSERT_EQ(mpeg.size(), rig.Produced());
  for (std::size_t i = 0; i < mpeg.size(); ++i) ASSERT_EQ(mpeg[i], MpegByte(i)) << "at " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, Conversion,
    ::testing::Values(
        FeedCase{"TwoFramesThenATail", {2 * kFrame, 0x3000}, 0x8000, kReadUnit, false},
        FeedCase{"OnlyATailShorterThanAFrame", {0x3000}, 0x8000, kReadUnit, false},
        FeedCase{"UnitsNeverSet", {kFrame, kFrame, 0x3000}, 0, 0, false},
        FeedCase{"SwappedWiring", {kFrame + 0x100, kFrame}, 0x8000, kReadUnit, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Stops

// The DV input ends while a capture-side requester holds the semaphore (a stop on its way):
// the thread ends the conversion by itself, and the stop that comes then is answered.
TEST(ConversionStop, TheEndOfInputNeedsNoSemaphoreAndALaterStopIsAnswered) {
  ConversionRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  ASSERT_TRUE(rig.Start());
  rig.KeepReading(4);
  ASSERT_TRUE(rig.TakeSemaphore());
  rig.QueueDv(Pattern(kFrame, 1), true);
  EXPECT_TRUE(WaitUntil([&] {
    rig.ReplenishReads(4);
    return ReadFlag(&rig.ctx()->TranscodeActive) == 0;
  })) << "the end of input waited for the semaphore";
  EXPECT_EQ(ReadFlag(&rig.ctx()->PlayState), 6);
  EXPECT_TRUE(rig.PostHeld(7)) << "the stop was not answered";
  // The thread still serves the next conversion.
  EXPECT_TRUE(rig.Start());
  EXPECT_TRUE(rig.Post(7));
}

struct StopCase {
  const char* name;
  std::function<void(ConversionRig&)> arrange;  // before the stop is posted
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAnswered : public ::testing::TestWithParam<StopCase> {};

// However the conversion stands, a stop is answered (in bounded time) and ends it.
TEST_P(StopAnswered, AndTheConversionHasEnded) {
  ConversionRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  GetParam().arrange(rig);
  EXPECT_TRUE(rig.Post(7)) << "the stop was not answered";
  EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeActive), 0);
  EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeRequest), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopAnswered,
    ::testing::Values(
        StopCase{"NeverStarted", [](ConversionRig&) {}},
        StopCase{"StartRefusedByTheBox",
                 [](ConversionRig& rig) {
                   rig.Refuse(CMD_CAPTURE_START);
                   EXPECT_TRUE(rig.Post(6));
                   EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeActive), 0);
                 }},
        StopCase{"WhileFeeding",
                 [](ConversionRig& rig) {
                   ASSERT_TRUE(rig.Start());
                   rig.KeepReading(4);
                   for (int i = 0; i < 4; ++i) rig.QueueDv(Pattern(kFrame, static_cast<UCHAR>(i)));
                   EXPECT_TRUE(WaitUntil([&] { return rig.DvOut().size() >= kFrame; }));
                 }},
        StopCase{"BoxKeepsDataReadyButNoReadsWait",
                 [](ConversionRig& rig) {
                   ASSERT_TRUE(rig.Start());
                   rig.SetReadyFloor(4 * kReadUnit);
                 }},
        StopCase{"SpaceQueriesKeepFailing",
                 [](ConversionRig& rig) {
                   ASSERT_TRUE(rig.Start());
                   rig.KeepReading(2);
                   rig.FailSpaceQueries(true);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Errors end the conversion and give back every request of both streams.

TEST(ConversionErrors, ALostDeviceOnTheSpaceQueryFailsBothQueues) {
  ConversionRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  ASSERT_TRUE(rig.Start());
  DvRequest* dv = rig.QueueDv(Pattern(0x1000, 3));  // too little to feed
  ReadRequest* read = rig.QueueRead();
  // A failing query alone is tried again: the conversion goes on.
  rig.FailSpaceQueries(true);
  plat::clock::Sleep(200 * kMs);
  EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeActive), 1);
  EXPECT_FALSE(ConversionRig::Completed(dv->srb.get()));
  // With the device gone it ends.
  WriteFlag(&rig.ctx()->DeviceRemoved, 1);
  EXPECT_TRUE(WaitUntil([&] { return ReadFlag(&rig.ctx()->TranscodeActive) == 0; }));
  EXPECT_TRUE(WaitUntil([&] {
    return ConversionRig::Completed(dv->srb.get()) && ConversionRig::Completed(read->srb.get());
  }));
  EXPECT_EQ(ConversionRig::StatusOf(dv->srb.get()), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(ConversionRig::StatusOf(read->srb.get()), STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(rig.Post(7));
}

TEST(ConversionErrors, RepeatedReadFailuresEndTheConversionAndFailBothQueues) {
  ConversionRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  ASSERT_TRUE(rig.Start());
  rig.SetReadyFloor(4 * kReadUnit);
  rig.FailReads(true);
  DvRequest* dv = rig.QueueDv(Pattern(0x1000, 5));
  for (int i = 0; i < 16; ++i) rig.QueueRead();
  EXPECT_TRUE(WaitUntil([&] { return ReadFlag(&rig.ctx()->TranscodeActive) == 0; }));
  EXPECT_TRUE(WaitUntil([&] {
    return std::all_of(rig.reads_.begin(), rig.reads_.end(),
                       [](auto& r) { return ConversionRig::Completed(r->srb.get()); });
  }));
  EXPECT_EQ(ConversionRig::StatusOf(dv->srb.get()), STATUS_UNSUCCESSFUL);
  // Before any data came the failed reads were given back cancelled; the rest failed.
  EXPECT_EQ(ConversionRig::StatusOf(rig.reads_.back()->srb.get()), STATUS_UNSUCCESSFUL);
  for (auto& r : rig.reads_) EXPECT_EQ(r->srb.header.DataUsed, 0u);
  EXPECT_TRUE(rig.Post(7));
}

// Without read requests the thread announces no empty batches.
TEST(ConversionReads, NoReadRequestsMeansNoEmptyAnnouncements) {
  ConversionRig rig;
  ASSERT_NO_FATAL_FAILURE(rig.StartThread());
  ASSERT_TRUE(rig.Start());
  rig.SetReadyFloor(4 * kReadUnit);
  EXPECT_TRUE(WaitUntil([&] { return rig.chips.box->Commands().size() > 40; }));
  for (const auto& [flag, size] : rig.Announces()) EXPECT_NE(size, 0u);
  EXPECT_EQ(ReadFlag(&rig.ctx()->TranscodeActive), 1);
  rig.SetReadyFloor(0);
  EXPECT_TRUE(rig.Post(7));
}

}  // namespace
