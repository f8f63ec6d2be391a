// Playback over the whole stack: a ready box, the MPEG (2) or DV (4) render pin opened through
// the port's test client, paused and run, a file written in several requests (the last one
// flagged end-of-stream); what the box played is compared with the file byte for byte. Pause
// and resume in the middle of a large request, the end-of-stream event, the final 0xFF block,
// data-out faults, a stop mid-request and an unplug mid-play. The transition mailbox is also
// driven directly, from many requesters at once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/capture_source.h"
#include "boxsim/command_codes.h"
#include "boxsim/dv_stream.h"
#include "driver/adapter.h"
#include "driver/playback_thread.h"
#include "platform/dshow/uuids.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/usb/usb.h"
#include "tests/e2e/install_data.h"
#include "tests/e2e/running_box.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr LONGLONG kWait = e2e::kWait;
constexpr std::uint32_t kMpegBitRate = 8'000'000;  // 1 MB/s out of the play buffer
constexpr ULONG kMpegUnit = 0x8000;                 // the transfer unit of that rate
constexpr ULONG kDvFrame = 120000;
constexpr ULONG kDvAuxSrc525 = 0xD1C030CF;
// A small play buffer: a large first request is still being written long after the box
// starts playing.
constexpr std::uint64_t kPlayBuffer = 256 * 1024;

void Put32(Bytes& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, sizeof v); }


// An MPEG-2 program stream format with an MPEG-2 video info: bit rate at 96, biHeight at 144,
// dwProfile at 184.
Bytes MpegRenderFormat() {
  Bytes b(188);
  auto* f = reinterpret_cast<KSDATAFORMAT*>(b.data());
  f->FormatSize = static_cast<ULONG>(b.size());
  f->MajorFormat = MEDIATYPE_Stream;
  f->SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM;
  f->Specifier = FORMAT_MPEG2Video;
  Put32(b, 96, kMpegBitRate);
  Put32(b, 144, 576);
  return b;
}

// The DV render format: the 64-byte header and a DVINFO of a 525/60 source.
Bytes DvRenderFormat() {
  Bytes b(sizeof(KSDATAFORMAT) + sizeof(DVINFO));
  auto* f = reinterpret_cast<KSDATAFORMAT*>(b.data());
  f->FormatSize = static_cast<ULONG>(b.size());
  f->SampleSize = kDvFrame;
  f->MajorFormat = MEDIATYPE_Interleaved;
  f->SubFormat = MEDIASUBTYPE_dvsd;
  f->Specifier = FORMAT_DvInfo;
  Put32(b, sizeof(KSDATAFORMAT), kDvAuxSrc525);
  return b;
}

// `size` bytes of the box's own MPEG-2 program stream.
Bytes MpegFile(std::size_t size) {
  boxsim::EncoderConfig config;
  config.streamType = 2;
  config.bitRate = 6'000'000;
  auto source = boxsim::MakeMpegSource(config, true);
  Bytes b(size);
  source->Read(b.data(), b.size());
  return b;
}

Bytes DvFile(std::size_t frames) {
  Bytes file;
  for (std::size_t i = 1; i <= frames; ++i) {
    Bytes frame = boxsim::MakeDvFrame(false, i);
    file.insert(file.end(), frame.begin(), frame.end());
  }
  return file;
}


// One write request: its own buffer (the driver swaps it in place when SwapData is set) and
// header, alive until the request is done.
struct Piece {
  Bytes data;
  KSSTREAM_HEADER header{};
  plat::ks::DataRequestPtr request;
};
using Pieces = std::vector<std::unique_ptr<Piece>>;

struct Setup {
  bool swapped = false;  // SwapData 1, and the box's data-out wired swapped
  boxsim::EndPadding padding = boxsim::EndPadding::Unaligned;
};

// A machine with a ready box (encoder firmware already running) recording what it plays.
class Stack {
 public:
  explicit Stack(const Setup& setup = {}) {
    plat::MachineOptions options;
    if (setup.swapped)
      options.driverInf = inf_ = e2e::InstallDataWith({{"SwapData", "1"}}, "playback");
    machine_.emplace(options);
    poolBefore_ = plat::test::kernel::PoolAllocations();
    boxsim::Config config;
    config.firmwareRunning = true;
    config.recordPlayback = true;
    config.playBufferBytes = kPlayBuffer;
    config.endPadding = setup.padding;
    if (setup.swapped) config.dataSwap = boxsim::DataSwap::Bytes16;
    box = boxsim::Box::Plug(machine_->Bus(), config);
    plat::ks::AdapterInfo running;
    ctx = e2e::WaitForRunningBox(*machine_, *box, &running);
    if (ctx == nullptr) return;
    EXPECT_EQ(ctx->SwapData, setup.swapped ? 1u : 0u);
    if (!e2e::WaitForBringUp(ctx)) {
      ctx = nullptr;
      return;
    }
    EXPECT_EQ(plat::ks::OpenFilter(running.Id, &filter), STATUS_SUCCESS);
  }
  ~Stack() {
    pieces.clear();
    stream.reset();
    filter.reset();
    if (box) box->Unplug();
    if (machine_) machine_->WaitIdle();
    if (!inf_.empty()) std::filesystem::remove(inf_);
  }
  bool ready() const { return ctx != nullptr && filter != nullptr; }

  // Opens the render pin and moves it through pause to run: playing.
  void OpenAndRun(ULONG number) {
    const Bytes format = number == StreamDvRender ? DvRenderFormat() : MpegRenderFormat();
    ASSERT_EQ(plat::ks::OpenStream(*filter, number, reinterpret_cast<const KSDATAFORMAT*>(
                                                        format.data()),
                                   &stream),
              STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_PAUSE), STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::SetStreamState(*stream, KSSTATE_RUN), STATUS_SUCCESS);
    EXPECT_EQ(ReadFlag(&ctx->PlayState), 0);
  }
  void SetState(KSSTATE state) {
    EXPECT_EQ(plat::ks::SetStreamState(*stream, state), STATUS_SUCCESS) << "state " << state;
  }

  // Writes `file` in requests of `sizes` (the last one takes the rest); the last is flagged
  // end-of-stream when `endOfStream`.
  void Write(const Bytes& file, const std::vector<std::size_t>& sizes, bool endOfStream = true) {
    pieces.clear();
    std::size_t at = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      const std::size_t n = i + 1 == sizes.size() ? file.size() - at : sizes[i];
      auto piece = std::make_unique<Piece>();
      piece->data.assign(file.begin() + static_cast<std::ptrdiff_t>(at),
                         file.begin() + static_cast<std::ptrdiff_t>(at + n));
      at += n;
      KSSTREAM_HEADER& h = piece->header;
      h.Size = sizeof(KSSTREAM_HEADER);
      h.Data = piece->data.data();
      h.FrameExtent = static_cast<ULONG>(n);
      h.DataUsed = static_cast<ULONG>(n);
      if (endOfStream && i + 1 == sizes.size()) h.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
      piece->request = plat::ks::SubmitWrite(*stream, &h, 1);
      ASSERT_NE(piece->request, nullptr);
      pieces.push_back(std::move(piece));
    }
  }
  // Every request done, each with `status`.
  void ExpectAllDone(NTSTATUS status) {
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      ASSERT_TRUE(pieces[i]->request->Wait(kWait)) << "write request " << i << " never completed";
      EXPECT_EQ(pieces[i]->request->Status(), status) << "write request " << i;
    }
  }
  ULONG EndEvents() {
    return plat::ks::StreamEventCount(*stream, KSEVENTSETID_Connection,
                                      KSEVENT_CONNECTION_ENDOFSTREAM);
  }
  bool WaitForEnd(ULONG count = 1) {
    return plat::ks::WaitForStreamEvent(*stream, KSEVENTSETID_Connection,
                                        KSEVENT_CONNECTION_ENDOFSTREAM, count, kWait);
  }
  // What the box played since its last play started.
  Bytes PlayedThisPlay() const {
    const Bytes all = box->playedBytes();
    const std::vector<std::uint64_t> marks = box->playStartMarks();
    const std::size_t from = marks.empty() ? 0 : static_cast<std::size_t>(marks.back());
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  std::size_t CountCommands(std::uint32_t code, std::size_t from = 0) const {
    const std::vector<boxsim::CommandRecord> all = box->commands();
    return static_cast<std::size_t>(
        std::count_if(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                      all.end(), [&](const boxsim::CommandRecord& r) { return r.block.code() == code; }));
  }

  // The device leaves mid-play: every request completes, every thread joins, no pool is left.
  void UnplugAndCheckClean() {
    box->Unplug();
    for (std::size_t i = 0; i < pieces.size(); ++i)
      EXPECT_TRUE(pieces[i]->request->Wait(kWait)) << "write request " << i << " left hanging";
    pieces.clear();
    stream.reset();
    filter.reset();
    machine_->WaitIdle();
    EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";
    EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u);
    EXPECT_EQ(plat::test::kernel::PoolAllocations(), poolBefore_) << "pool left behind";
  }

  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  plat::ks::FilterPtr filter;
  plat::ks::StreamPtr stream;
  Pieces pieces;

 private:
  std::string inf_;
  std::optional<plat::Machine> machine_;
  std::size_t poolBefore_ = 0;
};

// ---------------------------------------------------------------------------------------------
// A file plays out byte for byte, with a pause and resume in the middle of its first request.

struct PlayCase {
  const char* name;
  ULONG stream;
  bool swapped;
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class PlayFile : public ::testing::TestWithParam<PlayCase> {};

TEST_P(PlayFile, PlaysByteForByteThroughPauseAndResume) {
  const PlayCase& c = GetParam();
  Stack s({c.swapped});
  ASSERT_TRUE(s.ready());
  const bool dv = c.stream == StreamDvRender;
  // The first request is far larger than the play buffer: at the box's rate it takes seconds
  // of clock time before it can have gone, so the pause meets it half written.
  const Bytes file = dv ? DvFile(64) : MpegFile(3'500'002);
  const std::vector<std::size_t> sizes =
      dv ? std::vector<std::size_t>{60 * kDvFrame, 2 * kDvFrame, 0}
         : std::vector<std::size_t>{3'000'000, 300'000, 0};
  s.OpenAndRun(c.stream);
  s.Write(file, sizes);
  ASSERT_TRUE(s.box->WaitForPlayed(64 * 1024, kWait));

  s.SetState(KSSTATE_PAUSE);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 1);
  EXPECT_EQ(s.box->playback().state, boxsim::PlayState::Paused);
  EXPECT_FALSE(s.pieces[0]->request->Done()) << "the pause did not meet the first request";
  EXPECT_EQ(s.EndEvents(), 0u);

  s.SetState(KSSTATE_RUN);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 0);
  EXPECT_EQ(s.box->playback().resumes, 1u);
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd());
  // Reported only once the last request went and the box played everything.
  EXPECT_EQ(s.box->playback().played, file.size());
  EXPECT_TRUE(s.PlayedThisPlay() == file) << "the box did not play the file as written";

  if (c.swapped) {
    // Each buffer was swapped exactly once, also the one put back at the pause.
    std::size_t at = 0;
    for (const auto& piece : s.pieces) {
      Bytes expected(file.begin() + static_cast<std::ptrdiff_t>(at),
                     file.begin() + static_cast<std::ptrdiff_t>(at + piece->data.size()));
      at += piece->data.size();
      e2e::SwapPairs(expected);
      EXPECT_TRUE(piece->data == expected);
    }
  }

  s.SetState(KSSTATE_STOP);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3);
  EXPECT_EQ(s.EndEvents(), 1u);
  EXPECT_EQ(s.box->playback().streamEnds, 1u);
  EXPECT_EQ(s.box->playback().badPadding, 0u);
  EXPECT_EQ(s.box->playback().discarded, 0u);
  EXPECT_EQ(plat::ks::CloseStream(*s.stream), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Streams, PlayFile,
                         ::testing::Values(PlayCase{"Mpeg", StreamMpegRender, false},
                                           PlayCase{"MpegSwapped", StreamMpegRender, true},
                                           PlayCase{"Dv", StreamDvRender, false},
                                           PlayCase{"DvSwapped", StreamDvRender, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// The end of stream needs the flagged request: a queue that runs dry without one reports
// nothing, and a flagged request without data then arms the end. Pause and run after the end
// succeed without a second report.

TEST(PlaybackEnd, NeedsTheFlaggedRequestAndIsReportedOnce) {
  Stack s;
  ASSERT_TRUE(s.ready());
  const Bytes file = MpegFile(200'000);
  s.OpenAndRun(StreamMpegRender);
  s.Write(file, {100'000, 0}, false);
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.box->WaitForPlayed(file.size(), kWait));
  // Played out and drained; the thread goes on for hundreds of turns (each one clock query
  // and at least 1 ms) without an end to report.
  const std::size_t mark = s.box->commands().size();
  ASSERT_TRUE(s.box->WaitForCommands(mark + 400, kWait));
  EXPECT_EQ(s.EndEvents(), 0u);
  EXPECT_EQ(s.CountCommands(boxsim::CMD_STREAM_END), 0u);

  s.Write(Bytes{}, {0});
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_TRUE(s.PlayedThisPlay() == file);
  // A graph that stops after the end passes through pause (and may run again): both succeed,
  // and the end is not reported a second time.
  s.SetState(KSSTATE_PAUSE);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 1);
  s.SetState(KSSTATE_RUN);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 0);
  s.SetState(KSSTATE_PAUSE);
  s.SetState(KSSTATE_STOP);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3);
  EXPECT_EQ(s.EndEvents(), 1u);
  EXPECT_EQ(s.box->playback().streamEnds, 1u);
}

// The end is reported only once ten polls in a row, 10 ms apart, saw the play position (and the
// clock) stand still: the polls that saw the final position are the one that first saw it and
// ten more (one more when the clock moved after the position), and the stream end comes at
// least 100 ms of clock time after the first of them.
TEST(PlaybackEnd, ComesAfterTenPollsTenMillisecondsApartThatSawThePlayStandStill) {
  Stack s;
  ASSERT_TRUE(s.ready());
  const Bytes file = MpegFile(200'000);
  s.OpenAndRun(StreamMpegRender);
  const std::size_t mark = s.box->commands().size();
  s.Write(file, {100'000, 0});
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd());
  // The event goes out first, then the stream end to the box.
  const LONGLONG until = plat::clock::Now() + kWait;
  while (s.CountCommands(boxsim::CMD_STREAM_END, mark) == 0 && plat::clock::Now() < until)
    plat::clock::Sleep(5 * plat::clock::kUnitsPerMs);
  const std::vector<boxsim::CommandRecord> all = s.box->commands();
  std::vector<const boxsim::CommandRecord*> finalPolls;
  const boxsim::CommandRecord* end = nullptr;
  for (std::size_t i = mark; i < all.size() && end == nullptr; ++i) {
    const boxsim::CommandRecord& r = all[i];
    if (r.block.code() == boxsim::CMD_STREAM_END) end = &r;
    if (r.block.code() == boxsim::CMD_PLAY_POSITION && r.answered && r.results[0] == file.size())
      finalPolls.push_back(&r);
  }
  ASSERT_NE(end, nullptr) << "no stream end";
  ASSERT_FALSE(finalPolls.empty());
  EXPECT_GE(finalPolls.size(), 11u);
  EXPECT_LE(finalPolls.size(), 12u);
  EXPECT_GE(end->at - finalPolls.front()->at, 100 * plat::clock::kUnitsPerMs);
  for (std::size_t i = 1; i < finalPolls.size(); ++i)
    EXPECT_GE(finalPolls[i]->at - finalPolls[i - 1]->at, 10 * plat::clock::kUnitsPerMs) << i;
}

// The MPEG render pin's clock while the box really plays: the box's 90 kHz playback clock as
// the driver last read it, so never ahead of the box; it goes on while the box plays and stands
// still with it in a pause.
TEST(PlaybackClock, FollowsTheBoxWhileItPlaysAndStandsStillInAPause) {
  Stack s;
  ASSERT_TRUE(s.ready());
  const Bytes file = MpegFile(3'000'000);
  s.OpenAndRun(StreamMpegRender);
  s.Write(file, {1'000'000, 1'000'000, 0});
  auto boxTime = [&] {
    return s.box->Inspect([](const boxsim::BoxState& b) { return b.playback.buffer.ticks90k(); }) *
           1000 / 9;
  };
  auto streamTime = [&] {
    ULONGLONG time = 0;
    EXPECT_EQ(plat::ks::GetStreamTime(*s.stream, &time, nullptr), STATUS_SUCCESS);
    return time;
  };
  ULONGLONG last = 0;
  for (std::uint64_t played : {64u * 1024, 256u * 1024, 512u * 1024}) {
    SCOPED_TRACE(played);
    ASSERT_TRUE(s.box->WaitForPlayed(played, kWait));
    const ULONGLONG boxNow = boxTime();
    ASSERT_GT(boxNow, last);
    // The playback thread reads the clock again within its turns: the pin's time comes up to
    // at least what the box showed a moment ago.
    const LONGLONG until = plat::clock::Now() + kWait;
    ULONGLONG t = streamTime();
    while (t < boxNow && plat::clock::Now() < until) {
      plat::clock::Sleep(plat::clock::kUnitsPerMs);
      t = streamTime();
    }
    EXPECT_GE(t, boxNow) << "the pin's clock does not follow the box";
    EXPECT_LE(t, boxTime()) << "the pin's clock runs ahead of the box";
    EXPECT_GE(t, last);
    last = t;
  }
  s.SetState(KSSTATE_PAUSE);
  ASSERT_EQ(s.box->playback().state, boxsim::PlayState::Paused);
  const ULONGLONG paused = streamTime();
  EXPECT_LE(paused, boxTime());
  plat::clock::Sleep(50 * plat::clock::kUnitsPerMs);
  EXPECT_EQ(streamTime(), paused) << "the clock moved in a pause";
  s.SetState(KSSTATE_STOP);
}

// ---------------------------------------------------------------------------------------------
// The final 0xFF block: written exactly when an end asks for it, one transfer unit each time,
// taken as padding and never played.

struct PaddingCase {
  const char* name;
  boxsim::EndPadding padding;
  std::size_t fileSize;
  std::uint32_t blocks;  // STREAM_END at the end of stream, END_OF_DATA at the stop
};

void PrintTo(const PaddingCase& c, std::ostream* os) { *os << c.name; }

class EndPadding : public ::testing::TestWithParam<PaddingCase> {};

TEST_P(EndPadding, OneBlockPerEndThatAsks) {
  const PaddingCase& c = GetParam();
  Stack s({false, c.padding});
  ASSERT_TRUE(s.ready());
  const Bytes file = MpegFile(c.fileSize);
  const std::uint64_t outBefore = s.box->dataOut().bytes;
  s.OpenAndRun(StreamMpegRender);
  s.Write(file, {c.fileSize / 2, 0});
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd());
  s.SetState(KSSTATE_STOP);
  const boxsim::PlaybackCounters p = s.box->playback();
  EXPECT_EQ(p.streamEnds, 1u);
  EXPECT_GE(p.endsOfData, 1u);
  EXPECT_EQ(p.paddingBlocks, c.blocks);
  EXPECT_EQ(p.badPadding, 0u);
  EXPECT_EQ(p.discarded, 0u);
  EXPECT_EQ(s.box->dataOut().bytes - outBefore, file.size() + c.blocks * kMpegUnit);
  EXPECT_EQ(s.ctx->BytesWritten, file.size() + c.blocks * kMpegUnit);
  EXPECT_TRUE(s.PlayedThisPlay() == file);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndPadding,
    ::testing::Values(PaddingCase{"NeverAsked", boxsim::EndPadding::Never, 200'001, 0},
                      PaddingCase{"AlignedTotal", boxsim::EndPadding::Unaligned, 8 * kMpegUnit, 0},
                      PaddingCase{"UnalignedTotal", boxsim::EndPadding::Unaligned, 200'001, 2},
                      PaddingCase{"AlwaysAsked", boxsim::EndPadding::Always, 8 * kMpegUnit, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// Data-out faults. A broken pipe fails the request being written and every queued one; other
// failures are tried again after a pause, and given up when they keep coming; bytes a short
// write took are not sent twice. After a failure the stream stops and plays again.

struct FaultCase {
  const char* name;
  USBD_STATUS status;  // 0: short writes
  int count;
  NTSTATUS expected;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class WriteFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFault, EndsOrRecovers) {
  const FaultCase& c = GetParam();
  Stack s;
  ASSERT_TRUE(s.ready());
  const Bytes file = MpegFile(300'000);
  const Bytes format = MpegRenderFormat();
  ASSERT_EQ(plat::ks::OpenStream(*s.filter, StreamMpegRender,
                                 reinterpret_cast<const KSDATAFORMAT*>(format.data()), &s.stream),
            STATUS_SUCCESS);
  s.SetState(KSSTATE_PAUSE);
  // Queued before the play, so that the fault meets the first write with the rest waiting.
  s.Write(file, {100'000, 100'000, 0});
  if (c.status == 0) {
    s.box->InjectShortWrites(1000, c.count);
  } else {
    s.box->InjectPipeError(0x04, c.status, c.count);
  }
  s.SetState(KSSTATE_RUN);
  s.ExpectAllDone(c.expected);
  if (c.expected == STATUS_SUCCESS) {
    ASSERT_TRUE(s.WaitForEnd());
    EXPECT_TRUE(s.PlayedThisPlay() == file);
  }
  s.SetState(KSSTATE_STOP);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3);

  // The next play starts clean.
  s.box->ClearFaults();
  s.SetState(KSSTATE_PAUSE);
  s.SetState(KSSTATE_RUN);
  const Bytes again = MpegFile(120'000);
  s.Write(again, {60'000, 0});
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd(c.expected == STATUS_SUCCESS ? 2 : 1));
  EXPECT_TRUE(s.PlayedThisPlay() == again);
  s.SetState(KSSTATE_STOP);
}

INSTANTIATE_TEST_SUITE_P(
    DataOut, WriteFault,
    ::testing::Values(
        FaultCase{"TransactionError", USBD_STATUS_XACT_ERROR, 1, STATUS_UNSUCCESSFUL},
        FaultCase{"DeviceGone", USBD_STATUS_DEVICE_GONE, 1, STATUS_UNSUCCESSFUL},
        FaultCase{"StallsRetried", USBD_STATUS_STALL_PID, 3, STATUS_SUCCESS},
        FaultCase{"StallsGivenUp", USBD_STATUS_STALL_PID, 1'000'000, STATUS_UNSUCCESSFUL},
        FaultCase{"ShortWrites", 0, 20, STATUS_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// A stop in the middle of a large request: the thread puts it back, the stop cancels it with
// the rest, and the next play starts from a fresh file.

TEST(PlaybackStop, MidRequestCancelsAndPlaysAgain) {
  Stack s;
  ASSERT_TRUE(s.ready());
  s.OpenAndRun(StreamMpegRender);
  s.Write(MpegFile(3'000'000), {2'500'000, 0});
  ASSERT_TRUE(s.box->WaitForPlayed(64 * 1024, kWait));
  s.SetState(KSSTATE_STOP);
  EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3);
  s.ExpectAllDone(STATUS_CANCELLED);
  EXPECT_EQ(s.ctx->DataQueue[StreamMpegRender].Count, 0);
  EXPECT_EQ(s.EndEvents(), 0u);

  const Bytes file = MpegFile(150'000);
  const std::uint32_t blocksBefore = s.box->playback().paddingBlocks;
  s.SetState(KSSTATE_PAUSE);
  s.SetState(KSSTATE_RUN);
  s.Write(file, {50'000, 50'000, 0});
  s.ExpectAllDone(STATUS_SUCCESS);
  ASSERT_TRUE(s.WaitForEnd());
  EXPECT_TRUE(s.PlayedThisPlay() == file);
  s.SetState(KSSTATE_STOP);
  // Counted from the new play: the file and the padding blocks the ends asked for.
  EXPECT_EQ(s.ctx->BytesWritten,
            file.size() + (s.box->playback().paddingBlocks - blocksBefore) * kMpegUnit);
}

// ---------------------------------------------------------------------------------------------
// The box is unplugged while a file plays: the writes end, the threads join, nothing is left.

TEST(PlaybackRemoval, UnplugMidPlayJoinsEverything) {
  for (ULONG number : {StreamMpegRender, StreamDvRender}) {
    SCOPED_TRACE(number);
    Stack s;
    ASSERT_TRUE(s.ready());
    s.OpenAndRun(number);
    if (number == StreamDvRender) {
      s.Write(DvFile(30), {20 * kDvFrame, 5 * kDvFrame, 0});
    } else {
      s.Write(MpegFile(2'000'000), {1'500'000, 300'000, 0});
    }
    ASSERT_TRUE(s.box->WaitForPlayed(64 * 1024, kWait));
    s.UnplugAndCheckClean();
  }
}

// ---------------------------------------------------------------------------------------------
// The mailbox. With no render stream open the thread cannot play: it answers every transition
// without carrying it out. Many requesters at once each get their own answer.

TEST(PlaybackMailbox, AnswersWhatItCannotCarryOut) {
  for (const bool converting : {false, true}) {
    SCOPED_TRACE(converting ? "a conversion owns the box" : "no render stream open");
    Stack s;
    ASSERT_TRUE(s.ready());
    if (converting) {
      const Bytes format = MpegRenderFormat();
      ASSERT_EQ(plat::ks::OpenStream(*s.filter, StreamMpegRender,
                                     reinterpret_cast<const KSDATAFORMAT*>(format.data()),
                                     &s.stream),
                STATUS_SUCCESS);
      WriteFlag(&s.ctx->Transcoding, 1);
    }
    ASSERT_EQ(ReadFlag(&s.ctx->PlaybackOpen) != 0 && ReadFlag(&s.ctx->Transcoding) == 0, false);
    const std::size_t mark = s.box->commands().size();
    for (ULONG code : {kTransitionPlay, kTransitionPause, kTransitionResume, kTransitionEnd}) {
      EXPECT_EQ(RequestPlaybackTransition(s.ctx, code), STATUS_SUCCESS) << "code " << code;
      EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3) << "code " << code;
      EXPECT_EQ(ReadFlag(&s.ctx->TransitionPending), 0);
    }
    for (std::uint32_t code : {boxsim::CMD_PLAY, boxsim::CMD_PAUSE, boxsim::CMD_RESUME,
                               boxsim::CMD_END_OF_DATA})
      EXPECT_EQ(s.CountCommands(code, mark), 0u) << "a transition reached the box: " << code;
    if (converting) {
      // Once the box is free again the same mailbox plays and ends.
      WriteFlag(&s.ctx->Transcoding, 0);
      EXPECT_EQ(RequestPlaybackTransition(s.ctx, kTransitionPlay), STATUS_SUCCESS);
      EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 0);
      EXPECT_EQ(RequestPlaybackTransition(s.ctx, kTransitionEnd), STATUS_SUCCESS);
      EXPECT_EQ(ReadFlag(&s.ctx->PlayState), 3);
      EXPECT_EQ(s.CountCommands(boxsim::CMD_PLAY, mark), 1u);
      EXPECT_EQ(plat::ks::CloseStream(*s.stream), STATUS_SUCCESS);
    }
  }
}

TEST(PlaybackMailbox, ConcurrentRequestersAreAllAnswered) {
  e2e::ReadyBox rig;
  ASSERT_NE(rig.ctx, nullptr);
  constexpr int kRequesters = 8;
  constexpr int kEach = 40;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kRequesters; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        if (RequestPlaybackTransition(rig.ctx, kTransitionPause) == STATUS_SUCCESS) ++answered;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(answered.load(), kRequesters * kEach);
  // The semaphore is free again: the thread releases it just after its last answer.
  LARGE_INTEGER bound;
  bound.QuadPart = -e2e::kWait;
  ASSERT_EQ(KeWaitForSingleObject(&rig.ctx->TransitionSemaphore, Executive, KernelMode, FALSE, &bound),
            STATUS_SUCCESS);
  KeReleaseSemaphore(&rig.ctx->TransitionSemaphore, IO_NO_INCREMENT, 1, FALSE);
}

}  // namespace
