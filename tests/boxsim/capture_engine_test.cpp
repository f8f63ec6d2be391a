// The box's capture over its data-in pipe: paced output and the counters, reads of any length,
// the stop and the drain, DV units, the wire order, the record of what went out, the faults.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <iterator>
#include <set>

#include "boxsim/capture_source.h"
#include "boxsim/command_codes.h"
#include "boxsim/dv_stream.h"
#include "boxsim/own_cpu.h"
#include "tests/boxsim/fake_host.h"
#include "tests/support/dv_check.h"
#include "tests/support/mpeg_check.h"

namespace boxsim::testing {
namespace {

namespace clk = plat::clock;

// Byte i of a known stream: a mix of i, so that a lost, doubled or exchanged byte shows.
std::uint8_t Pattern(std::uint64_t i) {
  std::uint64_t z = i + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<std::uint8_t>(z ^ (z >> 31));
}

class PatternSource : public CaptureSource {
 public:
  explicit PatternSource(double rate) : rate_(rate) {}
  void Read(std::uint8_t* out, std::size_t n) override {
    for (std::size_t k = 0; k < n; ++k) out[k] = Pattern(pos_++);
  }
  double BytesPerSecond() const override { return rate_; }

 private:
  double rate_;
  std::uint64_t pos_ = 0;
};

// Stream bytes [from, from + n) of the pattern as the wire carries them.
std::vector<std::uint8_t> Expected(std::uint64_t from, std::size_t n, bool swapped = false) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t k = 0; k < n; ++k) v[k] = Pattern(swapped ? (from + k) ^ 1 : from + k);
  return v;
}

void SwapPairs(std::vector<std::uint8_t>& v) {
  for (std::size_t k = 0; k + 1 < v.size(); k += 2) std::swap(v[k], v[k + 1]);
}

constexpr double kRate = 2'000'000;  // bytes per second of the pattern source
constexpr LONGLONG kMs = clk::kUnitsPerMs;

// Bytes a source of `rate` has made in `units` of clock time.
double BytesIn(double rate, LONGLONG units) {
  return rate * static_cast<double>(units) / clk::kUnitsPerSecond;
}

struct Counters {
  std::uint64_t encoder = 0;    // words 0-1
  std::uint64_t auxiliary = 0;  // words 2-3
  bool stopped = false;         // word 4
  std::uint64_t total() const { return encoder + auxiliary; }
};

class Capture : public ::testing::Test {
 protected:
  void TearDown() override {
    box.reset();
    plat::test::clock::SetScale(1);
  }

  // A running box; the clock then runs `scale` times as fast.
  void Boot(Config config, double scale = 10) {
    box = std::make_unique<RunningBox>(std::move(config));
    ASSERT_TRUE(box->ok);
    plat::test::clock::SetScale(scale);
  }
  // The same, capturing the pattern source at `rate`.
  void BootWithPattern(Config config = {}, double rate = kRate, double scale = 10) {
    ASSERT_NO_FATAL_FAILURE(Boot(std::move(config), scale));
    b().SetCaptureSource(
        [rate](const EncoderConfig&, bool) { return std::make_unique<PatternSource>(rate); });
  }
  Box& b() { return *box->box; }

  bool Ok(std::uint32_t code, std::vector<std::uint32_t> args = {}) {
    return !box->Transact(code, std::move(args)).failed();
  }
  // The driver's encoder block for `streamType` at 720 x `height`.
  static std::vector<std::uint32_t> EncoderBlock(std::uint32_t streamType, std::uint32_t height) {
    const std::uint32_t dvSource = streamType == 5 ? 1 : 0;
    return {streamType, dvSource, 720, height, 0, 6'000'000, 224'000, 48'000, 15, 3, 0, 0, 0, 0};
  }
  // Configures the encoder and starts; the clock times just before and after the start.
  void Start(std::uint32_t streamType = 2, std::uint32_t height = 480) {
    ASSERT_TRUE(Ok(CMD_ENCODER_CONFIG, EncoderBlock(streamType, height)));
    startBefore = clk::Now();
    ASSERT_TRUE(Ok(CMD_CAPTURE_START));
    startAfter = clk::Now();
  }
  void Stop(std::uint32_t code = CMD_CAPTURE_STOP) {
    stopBefore = clk::Now();
    ASSERT_TRUE(Ok(code));
    stopAfter = clk::Now();
  }
  Counters Query() {
    const Response r = box->Transact(CMD_STREAM_COUNTERS);
    EXPECT_FALSE(r.failed());
    return {r.result(0) | std::uint64_t{r.result(1)} << 32,
            r.result(2) | std::uint64_t{r.result(3)} << 32, r.result(4) != 0};
  }

  std::shared_ptr<TestTransfer> Submit(std::size_t n) {
    auto in = TestTransfer::In(kEpDataIn, n);
    b().SubmitBulk(in);
    return in;
  }
  // A read of `n` bytes that must end with all of them.
  std::vector<std::uint8_t> Read(std::size_t n) {
    auto in = Submit(n);
    // A loaded machine may hold the box's timer back for a while: the bound only ends a hang.
    bool done = in->Wait();
    for (int i = 0; i < 9 && !done; ++i) done = in->Wait();
    EXPECT_TRUE(done);
    EXPECT_EQ(in->status(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(in->actual(), n);
    return in->received();
  }

  std::unique_ptr<RunningBox> box;
  LONGLONG startBefore = 0, startAfter = 0, stopBefore = 0, stopAfter = 0;
};

// The encoder's MPEG stream, paced: no byte comes before the source has made it, the counters
// follow the clock at the source's rate, the stop freezes them, what is left drains at once
// and then reads wait.
TEST_F(Capture, PacedMpegComesAtItsRateAndDrainsAfterTheStop) {
  Config config;
  config.captureFlushDelay = 0;
  Boot(config);
  Start(2, 480);
  const EncoderConfig encoder = b().Inspect([](const BoxState& s) { return s.encoder.config; });
  const Scene scene = b().Inspect([](const BoxState& s) { return s.CaptureScene(); });
  auto regenerated = MakeMpegSource(encoder, false, [scene] { return scene; });
  const double rate = regenerated->BytesPerSecond();
  ASSERT_GT(rate, 0);
  EXPECT_DOUBLE_EQ(b().Inspect([](const BoxState& s) { return s.engine.bytesPerSecond(); }), rate);

  std::uint64_t read = 0;
  std::vector<std::uint8_t> all;
  auto expect = [&](const std::vector<std::uint8_t>& got) {
    std::vector<std::uint8_t> want(got.size());
    regenerated->Read(want.data(), want.size());
    EXPECT_EQ(got, want) << "at stream byte " << read;
    read += got.size();
    all.insert(all.end(), got.begin(), got.end());
  };
  for (int i = 0; i < 12; ++i) {
    expect(Read(0x8000));
    const LONGLONG done = clk::Now();
    EXPECT_GE(BytesIn(rate, done - startBefore) + 1, static_cast<double>(read))
        << "read " << i << " came before its bytes were made";
  }

  const LONGLONG before = clk::Now();
  const Counters during = Query();
  const LONGLONG after = clk::Now();
  EXPECT_FALSE(during.stopped);
  EXPECT_EQ(during.auxiliary, 0u);
  EXPECT_GE(during.total(), read);
  EXPECT_GE(static_cast<double>(during.total()), BytesIn(rate, before - startAfter) - 1);
  EXPECT_LE(static_cast<double>(during.total()), BytesIn(rate, after - startBefore) + 1);

  Stop();
  const Counters stopped = Query();
  EXPECT_TRUE(stopped.stopped);
  EXPECT_GE(static_cast<double>(stopped.total()), BytesIn(rate, stopBefore - startAfter) - 1);
  // With the rest of the picture under way and the end codes (a group of pictures at most).
  EXPECT_LE(static_cast<double>(stopped.total()), BytesIn(rate, stopAfter - startBefore) + rate);

  // The drain: odd pieces, each served at once from what was made; the stream ends whole.
  std::uint64_t left = stopped.total() - read;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 0x1235));
    auto in = Submit(n);
    ASSERT_TRUE(in->Completed()) << "with " << left << " bytes produced and not read";
    EXPECT_EQ(in->actual(), n);
    const std::vector<std::uint8_t> got = in->received();
    all.insert(all.end(), got.begin(), got.end());
    left -= n;
  }
  ASSERT_GE(all.size(), 4u);
  EXPECT_EQ(std::vector<std::uint8_t>(all.end() - 4, all.end()),
            (std::vector<std::uint8_t>{0x00, 0x00, 0x01, 0xB9}));
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(all);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.endCodes, 1u);
  EXPECT_EQ(report.video.sequenceEnds, 1u);
  auto more = Submit(512);
  EXPECT_FALSE(more->Completed());
  EXPECT_EQ(b().waitingReads(kEpDataIn), 1u);
  EXPECT_EQ(Query().total(), stopped.total());
  b().CancelBulk(more.get());
  ASSERT_TRUE(more->Wait());
  EXPECT_EQ(more->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(more->actual(), 0u);
}

// Reads of any length get exactly that many bytes, in stream order; with the 16-bit swap,
// every pair of the stream comes exchanged, also across the cuts between reads.
TEST_F(Capture, ReadsOfAnyLengthTakeExactlyTheirLength) {
  for (const DataSwap swap : {DataSwap::None, DataSwap::Bytes16}) {
    SCOPED_TRACE(swap == DataSwap::None ? "unswapped" : "swapped");
    Config config;
    config.pacedCapture = false;
    config.dataSwap = swap;
    BootWithPattern(config);
    Start();
    std::uint64_t at = 0;
    for (std::size_t n : {1, 2, 3, 511, 512, 513, 0x1234, 0x8000, 0x1D800 + 7, 1, 64}) {
      const auto got = Read(n);
      EXPECT_EQ(got, Expected(at, n, swap == DataSwap::Bytes16)) << n << " bytes at " << at;
      at += n;
    }
    box.reset();
  }
}

// DV units, one per frame time: a DV frame the checker accepts (line system from the encoder
// block's height, whatever the mode's word), its trailer with the unit's number, padding to
// the unit; the swap covers the frame, not the trailer; at full speed the same.
TEST_F(Capture, DvUnitsAreWholeFramesWithTheirTrailers) {
  struct Case {
    std::uint32_t height;
    std::uint32_t modeIs625;
    bool is625;
    plat::usb::Speed speed;
    DataSwap swap;
  };
  const Case cases[] = {
      {480, 1, false, plat::usb::Speed::High, DataSwap::None},
      {576, 0, true, plat::usb::Speed::High, DataSwap::None},
      {576, 1, true, plat::usb::Speed::High, DataSwap::Bytes16},
      {480, 0, false, plat::usb::Speed::Full, DataSwap::Bytes16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.height << " lines, swap " << static_cast<int>(c.swap));
    Config config;
    config.speed = c.speed;
    config.dataSwap = c.swap;
    Boot(config);
    ASSERT_TRUE(Ok(CMD_SET_MODE, {0x0A, c.modeIs625}));
    Start(5, c.height);
    const std::size_t unitBytes = DvUnitBytes(c.is625);
    for (std::uint32_t unit = 1; unit <= 6; ++unit) {
      auto bytes = Read(unitBytes);
      ASSERT_EQ(bytes.size(), unitBytes) << "unit " << unit;
      if (c.swap == DataSwap::Bytes16) {
        // The frame comes exchanged, the trailer as the bridge appends it.
        const std::uint8_t* t = &bytes[DvFrameBytes(c.is625)];
        EXPECT_EQ(std::string(t, t + 4), "DMDV");
        std::vector<std::uint8_t> frame(bytes.begin(), bytes.begin() + DvFrameBytes(c.is625));
        SwapPairs(frame);
        std::copy(frame.begin(), frame.end(), bytes.begin());
      }
      const streamcheck::DvUnitReport r = streamcheck::CheckDvUnit(bytes, c.is625);
      EXPECT_TRUE(r.ok()) << "unit " << unit << ": " << r.error;
      EXPECT_EQ(r.counter, unit);
      EXPECT_EQ(r.frame.sampleRate, 48000);
      EXPECT_EQ(r.frame.audioSamples, c.is625 ? 1920 : (unit % 5 == 1 ? 1600 : 1602));
      // The colour bars: each bar's luminance level, coded as twice its distance from 128.
      EXPECT_TRUE(r.frame.dcOnly);
      EXPECT_EQ(r.frame.lumaDcs, (std::set<int>{104, 68, 6, -32, -88, -126, -186, -224}));
    }
    // Two more units in odd pieces, which cut pairs in the frame, in the trailer and in the
    // padding: each byte where a whole-unit read puts it.
    std::vector<std::uint8_t> wire(2 * unitBytes);
    auto source = MakeDvSource(c.is625);
    std::vector<std::uint8_t> skipped(6 * unitBytes);
    source->Read(skipped.data(), skipped.size());
    source->Read(wire.data(), wire.size());
    if (c.swap == DataSwap::Bytes16) {
      for (std::size_t at = 0; at < wire.size(); at += unitBytes) {
        for (std::size_t k = at; k < at + DvFrameBytes(c.is625); k += 2) std::swap(wire[k], wire[k + 1]);
      }
    }
    std::vector<std::uint8_t> pieces;
    const std::size_t cuts[] = {DvFrameBytes(c.is625) + 1, 31, 777, 1001};
    for (std::size_t k = 0; pieces.size() < wire.size(); ++k) {
      const std::size_t want = k < std::size(cuts) ? cuts[k] : 0x8001;
      const auto piece = Read(std::min(want, wire.size() - pieces.size()));
      ASSERT_FALSE(piece.empty());
      pieces.insert(pieces.end(), piece.begin(), piece.end());
    }
    EXPECT_TRUE(pieces == wire) << "the pieces differ from the units on the wire";
    const Counters counters = Query();
    EXPECT_EQ(counters.encoder, 0u);  // DV counts as the auxiliary stream
    EXPECT_GE(counters.auxiliary, 8 * unitBytes);
    const double rate = b().Inspect([](const BoxState& s) { return s.engine.bytesPerSecond(); });
    EXPECT_DOUBLE_EQ(rate, unitBytes * (c.is625 ? 25.0 : 30000.0 / 1001.0));
    box.reset();
  }
}

// The checker itself finds what is wrong in a frame.
TEST(DvCheck, FindsBrokenIdsSystemBitsAndTrailers) {
  const auto good = MakeDvFrame(true, 1);
  ASSERT_TRUE(streamcheck::CheckDvFrame(good).ok());
  struct Damage {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> apply;
  };
  const Damage damages[] = {
      {"a video block's sequence number", [](auto& f) { f[12000 * 3 + 80 * 40 + 1] ^= 0x10; }},
      {"a block number", [](auto& f) { f[80 * 7 + 2] ^= 1; }},
      {"a section type", [](auto& f) { f[80 * 6] = 0x9F; }},
      {"the DSF bit", [](auto& f) { f[12000 * 5 + 3] &= 0x7F; }},
      {"the video source pack's system",
       [](auto& f) {
         for (std::size_t at = 3 * 80 + 3; at < 4 * 80 - 5; at += 5)
           if (f[at] == 0x60) f[at + 3] ^= 0x20;
       }},
      {"a frame cut short", [](auto& f) { f.resize(120000 + 1); }},
  };
  for (const Damage& d : damages) {
    auto frame = good;
    d.apply(frame);
    EXPECT_FALSE(streamcheck::CheckDvFrame(frame).ok()) << d.what;
  }
  std::vector<std::uint8_t> unit(0x23800, 0);
  std::copy(good.begin(), good.end(), unit.begin());
  EXPECT_FALSE(streamcheck::CheckDvUnit(unit, true).ok());  // no trailer
  std::copy_n("DMDV", 4, unit.begin() + 144000);
  EXPECT_TRUE(streamcheck::CheckDvUnit(unit, true).ok());
  EXPECT_FALSE(streamcheck::CheckDvUnit(unit, false).ok());  // the other system's size
  unit.back() = 1;
  EXPECT_FALSE(streamcheck::CheckDvUnit(unit, true).ok());  // padding not zero
}

// "Stopped" comes once production has ended, after the flush; CMD_ENCODER_STOP stops the
// capture as CMD_CAPTURE_STOP does.
TEST_F(Capture, StoppedIsReportedOnceTheFlushHasPassed) {
  constexpr LONGLONG kFlush = 300 * kMs;
  for (const std::uint32_t stop :
       {std::uint32_t{CMD_CAPTURE_STOP}, std::uint32_t{CMD_ENCODER_STOP}}) {
    SCOPED_TRACE(stop == CMD_CAPTURE_STOP ? "capture stop" : "encoder stop");
    Config config;
    config.captureFlushDelay = kFlush;
    BootWithPattern(config);
    Start();
    Read(1000);
    Stop(stop);
    EXPECT_FALSE(b().Inspect([](const BoxState& s) { return s.capture.running; }));
    const Counters early = Query();
    if (clk::Now() < stopBefore + kFlush) {
      EXPECT_FALSE(early.stopped);
    }
    clk::Sleep(stopAfter + kFlush - clk::Now());
    const Counters late = Query();
    EXPECT_TRUE(late.stopped);
    EXPECT_GE(static_cast<double>(late.total()),
              BytesIn(kRate, stopBefore + kFlush - startAfter) - 1);
    EXPECT_LE(static_cast<double>(late.total()),
              BytesIn(kRate, stopAfter + kFlush - startBefore) + 1);
    EXPECT_EQ(Query().total(), late.total());  // production has ended
    box.reset();
  }
}

// A new start drops what the last capture left unread: its first read is the new stream's
// first unit. The box keeps the clock times of starts and stops for the driver's spacing.
TEST_F(Capture, StartDropsTheUnreadBytesOfTheLastCapture) {
  Boot({});
  ASSERT_TRUE(Ok(CMD_SET_MODE, {0x0A, 0}));
  Start(5, 480);
  const LONGLONG firstStartBefore = startBefore, firstStartAfter = startAfter;
  Read(DvUnitBytes(false));
  Stop();
  clk::Sleep(stopAfter + Config{}.captureFlushDelay - clk::Now());  // past the flush
  const Counters left = Query();
  ASSERT_TRUE(left.stopped);
  ASSERT_GT(left.total(), DvUnitBytes(false));  // bytes the host did not read

  Start(5, 480);
  const streamcheck::DvUnitReport first = streamcheck::CheckDvUnit(Read(DvUnitBytes(false)), false);
  EXPECT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.counter, 1u);

  const LONGLONG gap = b().Inspect([](const BoxState& s) { return s.capture.minStartStopGap; });
  EXPECT_LE(gap, stopAfter - firstStartBefore);
  EXPECT_GE(gap, std::min(stopBefore - firstStartAfter, startBefore - stopAfter));
}

// With the record on, the box keeps every byte it sent, and where each capture started and
// stopped in it.
TEST_F(Capture, RecordHoldsEveryByteSentWithStartAndStopMarks) {
  Config config;
  config.recordCapture = true;
  config.captureFlushDelay = 0;
  BootWithPattern(config);
  std::vector<std::uint8_t> seen;
  auto keep = [&](const std::vector<std::uint8_t>& v) {
    seen.insert(seen.end(), v.begin(), v.end());
  };
  Start();
  for (std::size_t n : {100, 5000, 77}) keep(Read(n));
  Stop();
  const std::size_t atStop = seen.size();
  const std::uint64_t backlog = Query().total() - atStop;
  keep(Read(static_cast<std::size_t>(backlog)));
  Start();
  const std::size_t atSecond = seen.size();
  keep(Read(3000));

  EXPECT_EQ(b().capturedBytes(), seen);
  EXPECT_EQ(b().captureStartMarks(), (std::vector<std::uint64_t>{0, atSecond}));
  EXPECT_EQ(b().captureStopMarks(), (std::vector<std::uint64_t>{atStop}));
  EXPECT_EQ(std::vector<std::uint8_t>(seen.begin() + atSecond, seen.end()), Expected(0, 3000));
}

// CPU the calling thread has spent, in seconds.
double ThreadCpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Spends `seconds` of the thread's CPU; the CPU it spent.
double Burn(double seconds) {
  const double start = ThreadCpu();
  double now = start;
  while (now - start < seconds) now = ThreadCpu();
  return now - start;
}

// The pattern, each read of it costing the encoder some CPU (added up in `spent`).
class CostlySource : public PatternSource {
 public:
  CostlySource(double rate, std::shared_ptr<std::atomic<double>> spent)
      : PatternSource(rate), spent_(std::move(spent)) {}
  void Read(std::uint8_t* out, std::size_t n) override {
    PatternSource::Read(out, n);
    spent_->fetch_add(Burn(0.01));
  }

 private:
  std::shared_ptr<std::atomic<double>> spent_;
};

// A read whose completion costs the host CPU.
class CostlyTransfer : public TestTransfer {
 public:
  static constexpr double kHostCost = 0.2;
  explicit CostlyTransfer(std::size_t n)
      : TestTransfer(kEpDataIn, std::vector<std::uint8_t>(n, 0xEE)) {}
  void Complete(USBD_STATUS s, std::uint32_t n) override {
    if (!Completed()) Burn(kHostCost);
    TestTransfer::Complete(s, n);
  }
};

// The box's own CPU holds what its encoder spends, on its clock's thread or inside the host's
// submit, and leaves out what the host does with a completion: a read that waits for its bytes
// and one that finds them made.
TEST_F(Capture, OwnCpuHoldsTheEncodersWorkAndNotTheHostsCompletions) {
  auto spent = std::make_shared<std::atomic<double>>(0);
  ASSERT_NO_FATAL_FAILURE(Boot({}, 1));
  b().SetCaptureSource([spent](const EncoderConfig&, bool) {
    return std::make_unique<CostlySource>(kRate, spent);
  });
  Start();
  for (const bool madeFirst : {false, true}) {
    SCOPED_TRACE(madeFirst ? "bytes made before the read" : "the read waits for its bytes");
    if (madeFirst) clk::Sleep(100 * kMs);  // 200 kB made
    const double own = OwnCpuSeconds(), source = spent->load();
    auto in = std::make_shared<CostlyTransfer>(0x10000);
    b().SubmitBulk(in);
    if (madeFirst) {
      EXPECT_TRUE(in->Completed());
    }
    ASSERT_TRUE(in->Wait());
    EXPECT_EQ(in->actual(), 0x10000u);
    const double encoder = spent->load() - source;
    EXPECT_GT(encoder, 0);
    EXPECT_GE(OwnCpuSeconds() - own, encoder);
    EXPECT_LT(OwnCpuSeconds() - own, encoder + CostlyTransfer::kHostCost / 4);
  }
}

// Unpaced, the encoder keeps up with any reader: a nearly frozen clock does not hold it back.
TEST_F(Capture, UnpacedDeliversAsFastAsTheHostReads) {
  Config config;
  config.pacedCapture = false;
  Boot(config, 1e-4);
  ASSERT_TRUE(Ok(CMD_SET_MODE, {0x0A, 1}));
  Start(5, 576);
  std::uint64_t read = 0;
  for (int unit = 1; unit <= 40; ++unit) {
    auto in = Submit(DvUnitBytes(true));
    ASSERT_TRUE(in->Completed()) << "unit " << unit;
    read += in->actual();
    EXPECT_EQ(streamcheck::CheckDvUnit(in->received(), true).counter,
              static_cast<std::uint32_t>(unit));
  }
  const double pacedWouldGive = BytesIn(DvUnitBytes(true) * 25.0, clk::Now() - startBefore);
  EXPECT_GT(static_cast<double>(read), 10 * pacedWouldGive);
  EXPECT_GE(Query().total(), read);
}

// --- faults -------------------------------------------------------------------------------

TEST_F(Capture, HiddenStopNeverReportsStoppedWhileTheDataDrains) {
  Config config;
  config.captureFlushDelay = 0;
  BootWithPattern(config);
  b().HideCaptureStop();
  Start();
  Read(4000);
  Stop();
  const Counters c = Query();
  EXPECT_FALSE(c.stopped);
  EXPECT_TRUE(b().Inspect([](const BoxState& s) { return s.capture.stopped; }));
  EXPECT_EQ(Read(static_cast<std::size_t>(c.total() - 4000)), Expected(4000, c.total() - 4000));
  EXPECT_FALSE(Query().stopped);
  b().ClearFaults();
  EXPECT_TRUE(Query().stopped);
}

TEST_F(Capture, BadTrailersOnTheChosenUnitsOnly) {
  Boot({});
  b().InjectBadDvTrailers(2, 2);
  ASSERT_TRUE(Ok(CMD_SET_MODE, {0x0A, 0}));
  Start(5, 480);
  for (std::uint32_t unit = 1; unit <= 5; ++unit) {
    const streamcheck::DvUnitReport r = streamcheck::CheckDvUnit(Read(DvUnitBytes(false)), false);
    EXPECT_TRUE(r.frame.ok()) << r.frame.error;
    EXPECT_EQ(r.trailerOk, unit != 2 && unit != 3) << "unit " << unit;
    EXPECT_EQ(r.counter, unit);
  }
}

// A stall holds the data back until its time (a read in it waits, and the host's cancel gets
// nothing); then the stream goes on where it was, nothing lost.
TEST_F(Capture, StallHoldsTheDataBackAndLosesNothing) {
  BootWithPattern();
  Start();
  EXPECT_EQ(Read(1000), Expected(0, 1000));
  std::uint64_t at = 1000;
  auto next = [&](const std::shared_ptr<TestTransfer>& in) {
    EXPECT_EQ(in->received(), Expected(at, in->actual()));
    at += in->actual();
  };

  b().InjectCaptureStall(3600 * clk::kUnitsPerSecond);
  clk::Sleep(10 * kMs);  // the encoder makes more meanwhile
  auto cancelled = Submit(1000);
  EXPECT_FALSE(cancelled->Completed());
  b().CancelBulk(cancelled.get());
  ASSERT_TRUE(cancelled->Wait());
  EXPECT_EQ(cancelled->status(), USBD_STATUS_CANCELED);
  EXPECT_EQ(cancelled->actual(), 0u);
  auto held = Submit(1000);
  EXPECT_FALSE(held->Completed());
  b().ClearFaults();  // ends the stall
  ASSERT_TRUE(held->Completed());
  next(held);

  const LONGLONG stallFrom = clk::Now();
  b().InjectCaptureStall(200 * kMs);
  auto late = Submit(1000);
  ASSERT_TRUE(late->Wait());
  EXPECT_GE(clk::Now(), stallFrom + 200 * kMs);
  EXPECT_EQ(late->status(), USBD_STATUS_SUCCESS);
  next(late);
}

// Short reads end early with success, failed reads move nothing: the stream goes on with the
// next byte either way.
TEST_F(Capture, ShortAndFailedReadsLoseNothing) {
  Config config;
  config.pacedCapture = false;
  BootWithPattern(config);
  Start();
  b().InjectShortReads(100, 2);
  std::uint64_t at = 0;
  for (std::uint32_t expect : {100u, 100u, 1000u}) {
    auto in = Submit(1000);
    ASSERT_TRUE(in->Wait());
    EXPECT_EQ(in->status(), USBD_STATUS_SUCCESS);
    EXPECT_EQ(in->actual(), expect);
    EXPECT_EQ(in->received(), Expected(at, expect));
    at += in->actual();
  }
  b().InjectPipeError(kEpDataIn, USBD_STATUS_XACT_ERROR, 1);
  auto failed = Submit(1000);
  ASSERT_TRUE(failed->Wait());
  EXPECT_EQ(failed->status(), USBD_STATUS_XACT_ERROR);
  EXPECT_EQ(failed->actual(), 0u);
  EXPECT_EQ(Read(1000), Expected(at, 1000));
}

// Unplugged mid-capture, the waiting read ends with what it had; plugged again the box has
// powered on without a capture.
TEST_F(Capture, UnplugEndsTheWaitingReadAndPowerOnForgetsTheCapture) {
  BootWithPattern({}, 100'000, 1);
  Start();
  clk::Sleep(10 * kMs);
  auto in = Submit(1 << 20);  // takes what is there, then waits ten seconds for the rest
  b().InjectCaptureStall(3600 * clk::kUnitsPerSecond);
  EXPECT_FALSE(in->Completed());
  b().Unplug();
  ASSERT_TRUE(in->Wait());
  EXPECT_EQ(in->status(), USBD_STATUS_DEVICE_GONE);
  EXPECT_GT(in->actual(), 0u);
  EXPECT_EQ(in->received(), Expected(0, in->actual()));
  b().PlugInto(box->bus);
  b().Inspect([](const BoxState& s) {
    EXPECT_FALSE(s.capture.running);
    EXPECT_EQ(s.capture.total(), 0u);
    EXPECT_FALSE(s.engine.active());
  });
}

}  // namespace
}  // namespace boxsim::testing
