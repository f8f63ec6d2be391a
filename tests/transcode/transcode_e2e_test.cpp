// DV-to-MPEG conversion over the whole stack: a ready box, the DV render pin (stream 4) opened
// with a DVINFO format, then the MPEG capture pin (stream 0) with an MPEG-2 program stream
// format; both paused, the capture run, a DV file written to stream 4 (its last request flagged
// end-of-stream) while MPEG is read from stream 0 until a read comes back flagged end-of-stream.
// The MPEG parses as the configured stream, the DV stream gets its end-of-stream event, the box
// saw the DV as the driver feeds it. Stops, a render pause, failing space queries and an unplug
// during a conversion end cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/capture_source.h"
#include "boxsim/dv_stream.h"
#include "common/avbox.h"
#include "driver/adapter.h"
#include "driver/command_channel.h"
#include "platform/dshow/uuids.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "tests/e2e/running_box.h"
#include "tests/support/dv_check.h"
#include "tests/support/mpeg_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr double kScale = 5;
constexpr LONGLONG kMs = plat::clock::kUnitsPerMs;
constexpr ULONG kFrame = 120000;
constexpr ULONG kDvAuxSrc525 = 0xD1C030CF;
constexpr ULONG kReadsOut = 8;

void Put32(Bytes& b, std::size_t at, ULONG v) { std::memcpy(b.data() + at, &v, sizeof v); }

// The DV render format: the 64-byte header and a DVINFO of a 525/60 source.
Bytes DvRenderFormat() {
  Bytes b(sizeof(KSDATAFORMAT) + sizeof(DVINFO));
  auto* f = reinterpret_cast<KSDATAFORMAT*>(b.data());
  f->FormatSize = static_cast<ULONG>(b.size());
  f->SampleSize = kFrame;
  f->MajorFormat = MEDIATYPE_Interleaved;
  f->SubFormat = MEDIASUBTYPE_dvsd;
  f->Specifier = FORMAT_DvInfo;
  Put32(b, sizeof(KSDATAFORMAT), kDvAuxSrc525);
  return b;
}

// The DV file: `frames` frames of the box's own DV and the first `tail` bytes of one more, in
// requests of `request` bytes (the last one what is left).
std::vector<Bytes> DvRequests(std::size_t frames, std::size_t tail, std::size_t request = kFrame) {
  Bytes file;
  for (std::size_t i = 1; i <= frames + (tail != 0 ? 1 : 0); ++i) {
    Bytes frame = boxsim::MakeDvFrame(false, i);
    file.insert(file.end(), frame.begin(), frame.end());
  }
  if (tail != 0) file.resize(frames * kFrame + tail);
  std::vector<Bytes> out;
  for (std::size_t at = 0; at < file.size(); at += request)
    out.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), at + request)));
  return out;
}

// What the box took as DV on data-out during conversions, and the 0xFF padding it took.
Bytes DvTheBoxTook(const boxsim::Box& box) { return box.convertedDvBytes(); }
std::uint64_t PaddingTheBoxTook(const boxsim::Box& box) {
  return box.Inspect([](const boxsim::BoxState& s) { return s.converter.counters().paddingBytes; });
}

bool WaitUntil(const std::function<bool()>& done) {
  const LONGLONG until = plat::clock::Now() + e2e::kWait;
  while (!done()) {
    if (plat::clock::Now() >= until) return false;
    plat::clock::Sleep(5 * kMs);
  }
  return true;
}

struct Pending {
  Bytes buffer;
  KSSTREAM_HEADER header{};
  plat::ks::DataRequestPtr request;
};

// A converting filter: stream 4 and stream 0 open, paused; the capture running once Run().
class DvToMpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(kScale);
    boxsim::Config config = e2e::ReadyBox::Warm();
    config.recordPlayback = true;
    config.recordCapture = true;
    stack_ = std::make_unique<e2e::ReadyBox>(config);
    ASSERT_NE(ctx(), nullptr);
    ASSERT_NE(stack_->filter, nullptr);
    SetEncoder(2);
    const Bytes dv = DvRenderFormat();
    ASSERT_EQ(plat::ks::OpenStream(*stack_->filter, StreamDvRender,
                                   reinterpret_cast<const KSDATAFORMAT*>(dv.data()), &dv_),
              STATUS_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(OpenMpeg());
    EXPECT_EQ(ReadFlag(&ctx()->Transcoding), 1);
    ASSERT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_PAUSE), STATUS_SUCCESS);
  }
  void TearDown() override {
    reads_.clear();
    writes_.clear();
    if (mpeg_) plat::ks::CloseStream(*mpeg_);
    if (dv_) plat::ks::CloseStream(*dv_);
    mpeg_.reset();
    dv_.reset();
    stack_.reset();
    plat::test::clock::SetScale(1);
  }

  AdapterContext* ctx() { return stack_->ctx; }
  boxsim::Box& box() { return *stack_->box; }

  void SetEncoder(LONG streamType) {
    struct {
      KSPROPERTY property;
      FieldMask mask;
    } request{{PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, KSPROPERTY_TYPE_SET},
              ENCODER_FIELD_STREAMTYPE};
    EncoderConfig config{};
    config.StreamType = streamType;
    ASSERT_EQ(plat::ks::PropertyRequest(*stack_->filter, &request.property, sizeof request, &config,
                                        sizeof config, nullptr),
              STATUS_SUCCESS);
  }

  void OpenMpeg() {
    std::vector<std::vector<unsigned char>> ranges;
    ASSERT_EQ(plat::ks::PinDataRanges(*stack_->filter, StreamMpegCapture, &ranges), STATUS_SUCCESS);
    const KSDATARANGE* range = nullptr;
    for (const auto& r : ranges) {
      const auto* candidate = reinterpret_cast<const KSDATARANGE*>(r.data());
      if (candidate->SubFormat == MEDIASUBTYPE_MPEG2_PROGRAM) range = candidate;
    }
    ASSERT_NE(range, nullptr);
    std::vector<unsigned char> format;
    ASSERT_EQ(plat::ks::PinDataFormat(*stack_->filter, StreamMpegCapture, range, &format),
              STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::OpenStream(*stack_->filter, StreamMpegCapture,
                                   reinterpret_cast<const KSDATAFORMAT*>(format.data()), &mpeg_),
              STATUS_SUCCESS);
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
    KSALLOCATOR_FRAMING framing{};
    ASSERT_EQ(plat::ks::StreamPropertyRequest(*mpeg_, &p, sizeof p, &framing, sizeof framing, nullptr),
              STATUS_SUCCESS);
    unit_ = framing.FrameSize;
    ASSERT_NE(unit_, 0u);
  }

  void Run() {
    ASSERT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 1);
    ASSERT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_RUN), STATUS_SUCCESS);
    for (ULONG i = 0; i < kReadsOut; ++i) SubmitRead();
  }

  void SubmitRead() {
    auto p = std::make_unique<Pending>();
    p->buffer.resize(unit_);
    p->header.Size = sizeof(KSSTREAM_HEADER);
    p->header.FrameExtent = unit_;
    p->header.Data = p->buffer.data();
    p->request = plat::ks::SubmitRead(*mpeg_, &p->header, 1);
    reads_.push_back(std::move(p));
  }
  // All of the file at once; the last request carries the end of the stream when `flagEnd`.
  void WriteDv(const std::vector<Bytes>& requests, bool flagEnd) {
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto p = std::make_unique<Pending>();
      p->buffer = requests[i];
      p->header.Size = sizeof(KSSTREAM_HEADER);
      p->header.FrameExtent = static_cast<ULONG>(p->buffer.size());
      p->header.DataUsed = static_cast<ULONG>(p->buffer.size());
      p->header.Data = p->buffer.data();
      if (flagEnd && i + 1 == requests.size())
        p->header.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
      p->request = plat::ks::SubmitWrite(*dv_, &p->header, 1);
      writes_.push_back(std::move(p));
    }
  }

  // Takes the oldest read back and keeps kReadsOut out; false when it did not come back, or
  // came back without data and not successfully.
  struct Got {
    NTSTATUS status = STATUS_PENDING;
    ULONG used = 0;
    ULONG flags = 0;
  };
  bool NextRead(Got* got, bool resubmit = true) {
    if (reads_.empty()) return false;
    Pending& p = *reads_.front();
    if (!p.request->Wait(e2e::kWait)) return false;
    got->status = p.request->Status();
    got->used = std::min(p.header.DataUsed, p.header.FrameExtent);
    got->flags = p.header.OptionsFlags;
    mpeg.insert(mpeg.end(), p.buffer.begin(), p.buffer.begin() + got->used);
    reads_.pop_front();
    if (resubmit && (got->flags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) == 0 &&
        NT_SUCCESS(got->status))
      SubmitRead();
    return true;
  }
  // Reads until a read carries the end of the stream; false when none did.
  bool ReadToEnd() {
    for (;;) {
      Got got;
      if (!NextRead(&got)) return false;
      if (!NT_SUCCESS(got.status)) return false;
      if (got.flags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) return true;
    }
  }
  bool WritesDone() {
    for (auto& w : writes_)
      if (!w->request->Wait(e2e::kWait)) return false;
    return true;
  }
  ULONG EndEvents() {
    return plat::ks::StreamEventCount(*dv_, KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM);
  }
  // The stop went to the box only once its last space answer had less than one read request
  // of MPEG ready.
  void ExpectStoppedOnceDrained() {
    const std::vector<boxsim::CommandRecord> commands = box().commands();
    const boxsim::CommandRecord* lastSpace = nullptr;
    bool stopped = false;
    for (const boxsim::CommandRecord& r : commands) {
      if (r.block.code() == CMD_CAPTURE_STOP) {
        stopped = true;
        break;
      }
      if (r.block.code() == CMD_DEVICE_SPACE && r.answered) lastSpace = &r;
    }
    ASSERT_TRUE(stopped);
    ASSERT_NE(lastSpace, nullptr);
    EXPECT_LT(lastSpace->results[1], unit_) << "stopped with a request's worth of MPEG ready";
  }

  std::unique_ptr<e2e::ReadyBox> stack_;
  plat::ks::StreamPtr dv_;
  plat::ks::StreamPtr mpeg_;
  ULONG unit_ = 0;
  std::deque<std::unique_ptr<Pending>> reads_;
  std::vector<std::unique_ptr<Pending>> writes_;
  Bytes mpeg;
};

// The whole file converted: MPEG up to a read flagged end-of-stream, which parses as the
// MPEG-2 program stream configured; then the DV stream's end-of-stream event; the box took
// the DV with the first request's last frame three times and 0xFF to a whole unit.
TEST_F(DvToMpeg, ADvFileComesBackAsAnMpegProgramStreamEndingWithTheEndOfStream) {
  ASSERT_NO_FATAL_FAILURE(Run());
  // The file ends in 153 DIF blocks (just under 0x3000 bytes) of a frame never completed.
  const std::vector<Bytes> file = DvRequests(24, 153 * 80);
  WriteDv(file, true);
  ASSERT_TRUE(ReadToEnd()) << "no MPEG read came back flagged end-of-stream";
  EXPECT_TRUE(plat::ks::WaitForStreamEvent(*dv_, KSEVENTSETID_Connection,
                                           KSEVENT_CONNECTION_ENDOFSTREAM, 1, e2e::kWait))
      << "the DV stream got no end-of-stream event";
  EXPECT_EQ(EndEvents(), 1u);
  ASSERT_TRUE(WritesDone());
  for (auto& w : writes_) EXPECT_EQ(w->request->Status(), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 0);
  EXPECT_EQ(ReadFlag(&ctx()->PlayState), 6);

  ASSERT_GT(mpeg.size(), 0u);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(mpeg);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 2u);
  EXPECT_GT(report.video.pictures[1], 0u) << "no intra picture in the MPEG";

  // What the box took as DV: the input with the first request's last frame twice more, and
  // the 0xFF of the last unit, which the box does not count as DV.
  Bytes expected;
  for (std::size_t i = 0; i < file.size(); ++i) {
    expected.insert(expected.end(), file[i].begin(), file[i].end());
    if (i == 0)
      for (int repeat = 0; repeat < 2; ++repeat)
        expected.insert(expected.end(), file[0].end() - kFrame, file[0].end());
  }
  const std::uint64_t padding = (0x8000 - expected.size() % 0x8000) % 0x8000;
  const Bytes dv = DvTheBoxTook(box());
  EXPECT_EQ(dv.size(), expected.size());
  EXPECT_TRUE(dv == expected) << "the box did not get the primed DV file";
  EXPECT_EQ(PaddingTheBoxTook(box()), padding);

  // Done: the graph stops both pins.
  EXPECT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_STOP), STATUS_SUCCESS);
  for (auto& r : reads_) {
    EXPECT_TRUE(r->request->Wait(e2e::kWait));
    EXPECT_EQ(r->header.DataUsed, 0u) << "MPEG after the end of stream";
  }
}

// The DV stream's end of stream comes only once the last MPEG of the conversion has been
// handed out: at the event, every read up to the one flagged end-of-stream is back. What the
// reads carried is exactly what the box emitted on data-in, the encoder's own stream.
TEST_F(DvToMpeg, TheDvEndComesAfterTheLastMpegWhichIsWhatTheBoxEmitted) {
  ASSERT_NO_FATAL_FAILURE(Run());
  while (reads_.size() < 64) SubmitRead();  // room for all of the MPEG
  WriteDv(DvRequests(12, 0), true);
  ASSERT_TRUE(plat::ks::WaitForStreamEvent(*dv_, KSEVENTSETID_Connection,
                                           KSEVENT_CONNECTION_ENDOFSTREAM, 1, e2e::kWait));
  std::size_t flagged = reads_.size();
  for (std::size_t i = 0; i < reads_.size() && flagged == reads_.size(); ++i) {
    ASSERT_TRUE(reads_[i]->request->Done()) << "read " << i << " still out at the end of the DV";
    if (reads_[i]->header.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM) flagged = i;
  }
  ASSERT_LT(flagged, reads_.size()) << "no read flagged end-of-stream before the DV's end";
  ASSERT_TRUE(ReadToEnd());

  ExpectStoppedOnceDrained();

  const Bytes all = box().capturedBytes();
  const std::vector<std::uint64_t> starts = box().captureStartMarks();
  ASSERT_FALSE(starts.empty());
  const Bytes emitted(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
  EXPECT_EQ(mpeg.size(), emitted.size());
  EXPECT_TRUE(mpeg == emitted) << "the reads do not carry what the box emitted";
  const boxsim::EncoderConfig encoder =
      box().Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
  auto source = boxsim::MakeMpegSource(encoder, false);
  Bytes own(mpeg.size());
  source->Read(own.data(), own.size());
  EXPECT_TRUE(mpeg == own) << "not the encoder's stream";
  EXPECT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_STOP), STATUS_SUCCESS);
}

// A stop mid-conversion: feeding ends at once, the reads go on until the box has less than
// one request of MPEG ready, and only then does the stop reach the box.
TEST_F(DvToMpeg, AStopWaitsUntilTheBoxHoldsLessThanAReadOfMpeg) {
  ASSERT_NO_FATAL_FAILURE(Run());
  WriteDv(DvRequests(30, 0), false);
  // The reads run out while the box goes on encoding: it holds several requests' worth.
  while (!reads_.empty()) {
    Got got;
    ASSERT_TRUE(NextRead(&got, false));
  }
  auto ready = [&] {
    return box().Inspect([](const boxsim::BoxState& s) {
      return s.engine.Produced(plat::clock::Now()) - s.engine.sent();
    });
  };
  ASSERT_TRUE(WaitUntil([&] { return ready() >= 4u * unit_; }));
  // The stop runs on a thread of its own while reads keep coming, as a graph's would.
  std::atomic<bool> stopDone{false};
  NTSTATUS stopStatus = STATUS_PENDING;
  std::thread stopper([&] {
    stopStatus = plat::ks::SetStreamState(*mpeg_, KSSTATE_STOP);
    stopDone = true;
  });
  // Reads come once the stop is in the thread's mailbox.
  ASSERT_TRUE(WaitUntil([&] { return ReadFlag(&ctx()->TranscodeRequest) != 0 || stopDone; }));
  for (int i = 0; i < 4; ++i) SubmitRead();
  while (!stopDone) {
    Got got;
    if (!NextRead(&got) || !NT_SUCCESS(got.status)) break;
  }
  stopper.join();
  EXPECT_EQ(stopStatus, STATUS_SUCCESS);
  ExpectStoppedOnceDrained();
  for (auto& r : reads_) EXPECT_TRUE(r->request->Wait(e2e::kWait));
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(WritesDone());
}

// The box is fed only a whole write unit (0x8000 bytes) of queued DV, a multiple of it, or,
// once the input has ended, what is left padded to a unit.
TEST_F(DvToMpeg, TheBoxIsFedWholeWriteUnitsUntilTheInputEnds) {
  ASSERT_NO_FATAL_FAILURE(Run());
  constexpr std::size_t kUnit = 0x8000;
  const std::vector<Bytes> piece = DvRequests(0, 20000);
  auto fed = [&] { return DvTheBoxTook(box()).size(); };
  auto turns = [&](std::size_t n) {  // the thread asks the box for space every turn
    const std::size_t mark = box().commands().size();
    ASSERT_TRUE(box().WaitForCommands(mark + n, e2e::kWait));
  };
  WriteDv(piece, false);
  turns(30);
  EXPECT_EQ(fed(), 0u) << "fed with less than a write unit queued";
  WriteDv(piece, false);  // 40000 queued
  ASSERT_TRUE(WaitUntil([&] { return fed() >= kUnit; }));
  turns(30);
  EXPECT_EQ(fed(), kUnit) << "not one whole write unit of the 40000 bytes";
  WriteDv({Bytes{}}, true);  // the end: the rest goes, padded to a unit
  ASSERT_TRUE(ReadToEnd());
  EXPECT_EQ((fed() + PaddingTheBoxTook(box())) % kUnit, 0u);
  EXPECT_GT(fed(), kUnit);
  EXPECT_TRUE(WritesDone());
}

// A first read that brings nothing is cancelled; once MPEG has come, a read that brings
// nothing is kept and filled later, so nothing of the MPEG is lost.
TEST_F(DvToMpeg, OnlyTheFirstEmptyReadIsCancelled) {
  ASSERT_NO_FATAL_FAILURE(Run());
  box().InjectPipeError(0x86, USBD_STATUS_XACT_ERROR, 1);
  WriteDv(DvRequests(12, 0), true);
  Got first;
  ASSERT_TRUE(NextRead(&first, false));
  EXPECT_EQ(first.status, STATUS_CANCELLED);
  EXPECT_EQ(first.used, 0u);
  SubmitRead();
  Got got;
  ASSERT_TRUE(NextRead(&got));
  ASSERT_EQ(got.status, STATUS_SUCCESS);
  ASSERT_GT(got.used, 0u);
  box().InjectPipeError(0x86, USBD_STATUS_XACT_ERROR, 1);
  ASSERT_TRUE(ReadToEnd()) << "a read after the first one did not come back with MPEG";
  const Bytes all = box().capturedBytes();
  const std::vector<std::uint64_t> starts = box().captureStartMarks();
  ASSERT_FALSE(starts.empty());
  EXPECT_TRUE(mpeg == Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end()))
      << "MPEG lost around the empty read";
  EXPECT_TRUE(WritesDone());
}

// A stop of the capture while the conversion still has MPEG to hand out ends: the stop
// returns, every read and write comes back.
TEST_F(DvToMpeg, AStopWhileTheConversionDrainsEndsCleanly) {
  ASSERT_NO_FATAL_FAILURE(Run());
  WriteDv(DvRequests(30, 0), false);
  Got got;
  ASSERT_TRUE(NextRead(&got) && got.used > 0) << "no MPEG came";
  EXPECT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 0);
  for (auto& r : reads_) EXPECT_TRUE(r->request->Wait(e2e::kWait)) << "a read stayed in the driver";
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(WritesDone()) << "a write stayed in the driver";
  // The part of the MPEG that came parses.
  while (!reads_.empty() && NextRead(&got, false)) {
  }
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(mpeg);
  EXPECT_TRUE(report.ok()) << report.Describe();
}

// A pause of the DV render stream during a conversion is acknowledged and the conversion goes
// on to the end of its input.
TEST_F(DvToMpeg, ARenderPauseIsAcknowledgedAndTheConversionGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Run());
  WriteDv(DvRequests(16, 0), false);
  Got got;
  ASSERT_TRUE(NextRead(&got) && got.used > 0);
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_PAUSE), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 1);
  // The paused stream still takes the rest of the file, and the conversion its end.
  WriteDv({boxsim::MakeDvFrame(false, 17)}, true);
  ASSERT_TRUE(ReadToEnd());
  EXPECT_TRUE(plat::ks::WaitForStreamEvent(*dv_, KSEVENTSETID_Connection,
                                           KSEVENT_CONNECTION_ENDOFSTREAM, 1, e2e::kWait));
  EXPECT_TRUE(WritesDone());
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(mpeg);
  EXPECT_TRUE(report.ok()) << report.Describe();
}

// A failing space query: on a lost device (the query's transfer ends XACT_ERROR or
// DEVICE_GONE) the conversion ends and the waiting requests of both pins fail; a refused one
// is tried again and the conversion goes on.
struct SpaceFault {
  const char* name;
  std::function<void(boxsim::Box&)> inject;
  bool ends;
};
void PrintTo(const SpaceFault& c, std::ostream* os) { *os << c.name; }

class SpaceQueryFault : public DvToMpeg, public ::testing::WithParamInterface<SpaceFault> {};

TEST_P(SpaceQueryFault, EndsTheConversionOnlyOnALostDevice) {
  const SpaceFault& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Run());
  WriteDv({Bytes(0x1000, 0x11)}, false);  // less than a feed: it waits in the driver
  c.inject(box());
  if (c.ends) {
    ASSERT_TRUE(WritesDone()) << "the DV request stayed in the driver";
    EXPECT_EQ(writes_[0]->request->Status(), STATUS_UNSUCCESSFUL);
    for (auto& r : reads_) {
      ASSERT_TRUE(r->request->Wait(e2e::kWait)) << "a read stayed in the driver";
      EXPECT_EQ(r->request->Status(), STATUS_UNSUCCESSFUL);
    }
    EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 0);
  } else {
    EXPECT_TRUE(WaitUntil([&] {
      return box().Inspect([](const boxsim::BoxState& s) {
        auto it = s.refusals.find(CMD_DEVICE_SPACE);
        return it == s.refusals.end() || it->second == 0;
      });
    }));
    EXPECT_EQ(ReadFlag(&ctx()->TranscodeActive), 1);
    EXPECT_FALSE(writes_[0]->request->Done());
  }
  EXPECT_EQ(plat::ks::SetStreamState(*mpeg_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(plat::ks::SetStreamState(*dv_, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_TRUE(WritesDone());
  for (auto& r : reads_) EXPECT_TRUE(r->request->Wait(e2e::kWait));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SpaceQueryFault,
    ::testing::Values(
        SpaceFault{"DeviceGone",
                   [](boxsim::Box& box) {
                     box.InjectCommandTransferError(CMD_DEVICE_SPACE, USBD_STATUS_DEVICE_GONE);
                   },
                   true},
        SpaceFault{"TransactionError",
                   [](boxsim::Box& box) {
                     box.InjectCommandTransferError(CMD_DEVICE_SPACE, USBD_STATUS_XACT_ERROR);
                   },
                   true},
        SpaceFault{"Refused", [](boxsim::Box& box) { box.RefuseCommand(CMD_DEVICE_SPACE, 5); },
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// The cable goes during a conversion: every request comes back, every driver thread joins.
TEST_F(DvToMpeg, AnUnplugMidConversionLetsEveryThreadJoin) {
  ASSERT_NO_FATAL_FAILURE(Run());
  WriteDv(DvRequests(30, 0), false);
  Got got;
  ASSERT_TRUE(NextRead(&got) && got.used > 0);
  box().Unplug();
  for (auto& r : reads_) EXPECT_TRUE(r->request->Wait(e2e::kWait)) << "a read stayed in the driver";
  EXPECT_TRUE(WritesDone()) << "a write stayed in the driver";
  reads_.clear();
  writes_.clear();
  mpeg_.reset();
  dv_.reset();
  stack_->filter.reset();
  stack_->machine.WaitIdle();
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";
  EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u);
}

}  // namespace
