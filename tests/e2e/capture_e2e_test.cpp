// Capture over the whole stack: a bare box is plugged in and brought up by the driver; the
// port's capture client opens the analog-in pin and a capture pin the way the proxy does,
// pauses, runs, reads for a while and stops; the file it wrote is compared with what the box
// emitted and parsed as the configured stream. Faults mid-capture end the capture cleanly: what
// came is kept, the driver's threads join and nothing is left in the pool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/capture_engine.h"
#include "boxsim/capture_source.h"
#include "common/avbox.h"
#include "driver/adapter.h"
#include "driver/stream_formats.h"
#include "platform/dshow/uuids.h"
#include "platform/kernel/test.h"
#include "platform/ks/client.h"
#include "platform/usb/host.h"
#include "tests/e2e/install_data.h"
#include "tests/e2e/running_box.h"
#include "tests/support/capture_client.h"
#include "tests/support/dv_check.h"
#include "tests/support/mpeg_check.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
// Clock speed-up: the driver's 1 s read time-out stays well above a loaded host's hiccups.
constexpr double kScale = 5;
constexpr ULONG kNtscFrame = 120000;
constexpr ULONG kPalFrame = 144000;
constexpr ULONG kNtscUnit = 0x1D800;
constexpr ULONG kPalUnit = 0x23800;
constexpr LONGLONG kNtscDuration = 333667;
constexpr LONGLONG kPalDuration = 400000;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}



struct CaptureSetup {
  bool swapped = false;     // SwapData = 1 in the registry, the box's data-in wired swapped
  bool pal = false;         // VideoStandard PAL-B
  LONG streamType = 2;      // encoder settings the client sets before the capture open
  LONG bitRate = 4'000'000;
};

// A machine with one box plugged in, brought up to ready, and the filter open.
class Stack {
 public:
  explicit Stack(const CaptureSetup& setup) : setup_(setup) {
    std::map<std::string, std::string> values;
    if (setup.swapped) values["SwapData"] = "1";
    if (setup.pal) values["VideoStandard"] = std::to_string(KS_AnalogVideo_PAL_B);
    plat::MachineOptions options;
    if (!values.empty()) options.driverInf = inf_ = e2e::InstallDataWith(values, "capture");
    machine_.emplace(options);
    e2e::PlaceFirmware(*machine_);
    poolBefore_ = plat::test::kernel::PoolAllocations();
    boxsim::Config config;
    config.recordCapture = true;
    if (setup.swapped) config.dataSwap = boxsim::DataSwap::Bytes16;
    box = boxsim::Box::Plug(machine_->Bus(), config);
    plat::ks::AdapterInfo running;
    ctx = e2e::WaitForRunningBox(*machine_, *box, &running);
    if (ctx == nullptr) return;
    adapterId = running.Id;
    EXPECT_EQ(ctx->SwapData, setup.swapped ? 1u : 0u);
    if (!e2e::WaitForBringUp(ctx)) {
      ctx = nullptr;
      return;
    }
    EXPECT_EQ(plat::ks::OpenFilter(adapterId, &filter), STATUS_SUCCESS);
  }
  ~Stack() {
    analogIn.reset();
    filter.reset();
    if (box) box->Unplug();
    if (machine_) machine_->WaitIdle();
    if (!inf_.empty()) std::filesystem::remove(inf_);
  }
  bool ready() const { return ctx != nullptr && filter != nullptr; }
  std::string Path(const char* name) const { return machine_->Folder() + "/" + name; }

  // The encoder settings; with no capture pin open the driver keeps them for its open.
  void SetEncoder() {
    struct {
      KSPROPERTY property;
      FieldMask mask;
    } request{{PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, KSPROPERTY_TYPE_SET},
              ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE};
    EncoderConfig config{};
    config.StreamType = setup_.streamType;
    config.BitRate = setup_.bitRate;
    ASSERT_EQ(plat::ks::PropertyRequest(*filter, &request.property, sizeof request, &config,
                                        sizeof config, nullptr),
              STATUS_SUCCESS);
  }

  // The analog-in pin, with the format its first range intersects to.
  void OpenAnalogIn() {
    std::vector<std::vector<unsigned char>> ranges;
    ASSERT_EQ(plat::ks::PinDataRanges(*filter, StreamAnalogIn, &ranges), STATUS_SUCCESS);
    ASSERT_FALSE(ranges.empty());
    std::vector<unsigned char> format;
    ASSERT_EQ(plat::ks::PinDataFormat(*filter, StreamAnalogIn,
                                      reinterpret_cast<const KSDATARANGE*>(ranges[0].data()), &format),
              STATUS_SUCCESS);
    ASSERT_EQ(plat::ks::OpenStream(*filter, StreamAnalogIn,
                                   reinterpret_cast<const KSDATAFORMAT*>(format.data()), &analogIn),
              STATUS_SUCCESS);
  }
  void CloseAnalogIn() {
    if (analogIn) {
      EXPECT_EQ(plat::ks::CloseStream(*analogIn), STATUS_SUCCESS);
    }
    analogIn.reset();
  }

  // The device leaves; its driver instance is removed and must leave nothing behind.
  void UnplugAndCheckClean() {
    if (box->plugged()) {
      for (ULONG n : {StreamMpegCapture, StreamDvCapture})
        EXPECT_EQ(ctx->DataQueue[n].Count, 0) << "a read request left in the driver, stream " << n;
    }
    analogIn.reset();
    filter.reset();
    box->Unplug();
    machine_->WaitIdle();
    EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";
    EXPECT_EQ(plat::test::kernel::PoolAllocations(kDriverPoolTag), 0u);
    EXPECT_EQ(plat::test::kernel::PoolAllocations(), poolBefore_) << "pool left behind";
  }

  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  ULONG adapterId = 0;
  plat::ks::FilterPtr filter;
  plat::ks::StreamPtr analogIn;

 private:
  CaptureSetup setup_;
  std::string inf_;
  std::optional<plat::Machine> machine_;
  std::size_t poolBefore_ = 0;
};

// The capture pins as the proxy finds them: by data flow, category and name (the text the
// install data registers for the pin's name).
capclient::Options CapturePin(const char16_t* name, ULONG outstanding, const std::string& path) {
  capclient::Options o;
  o.DataFlow = KSPIN_DATAFLOW_OUT;
  o.Category = PIN_CATEGORY_CAPTURE;
  o.Name = name;
  o.Outstanding = outstanding;
  o.Path = path;
  return o;
}
// MPEG: as many reads out as the proxy keeps; with fewer, a reader that a loaded machine holds up
// for a few tens of milliseconds leaves the driver a unit that no read waits for.
capclient::Options MpegPin(const std::string& path) { return CapturePin(u"MPEG Out", 64, path); }
capclient::Options DvPin(const std::string& path) { return CapturePin(u"DV Out", 6, path); }

// The encoder block the box took last, and its line count.
boxsim::EncoderConfig BoxEncoder(const boxsim::Box& box) {
  return box.Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
}
bool Box625(const boxsim::Box& box) {
  return box.Inspect([](const boxsim::BoxState& s) { return s.mode.is625 != 0; });
}

// What the box's encoder emits for its configuration and what its chips give it, from the
// start of a capture.
Bytes EncoderStream(const boxsim::Box& box, std::size_t bytes) {
  const boxsim::Scene scene = box.Inspect([](const boxsim::BoxState& s) { return s.CaptureScene(); });
  auto source = boxsim::MakeCaptureSource(BoxEncoder(box), Box625(box), 0, 0, [scene] { return scene; });
  Bytes out(bytes);
  if (source) source->Read(out.data(), out.size());
  return out;
}

// The last capture's bytes as the box sent them on data-in from its start (the drain after
// the stop included), in the stream's own byte order; `beforeStop` gets how many went out
// before the stop command.
Bytes CaptureOnTheWire(const boxsim::Box& box, bool swapped, std::size_t* beforeStop = nullptr) {
  const Bytes all = box.capturedBytes();
  const std::vector<std::uint64_t> starts = box.captureStartMarks();
  const std::vector<std::uint64_t> stops = box.captureStopMarks();
  EXPECT_FALSE(starts.empty());
  if (starts.empty()) return {};
  const std::uint64_t from = starts.back();
  if (beforeStop) {
    EXPECT_TRUE(!stops.empty() && stops.back() >= from) << "the capture never stopped";
    *beforeStop = !stops.empty() && stops.back() >= from ? stops.back() - from : 0;
  }
  Bytes out(all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
  if (swapped) e2e::SwapPairs(out);
  return out;
}

// The data records (every read that came back with bytes) precede the cancelled ones, and
// every read came back.
std::vector<capclient::Record> DataRecords(capclient::CaptureClient& client) {
  std::vector<capclient::Record> data;
  bool cancelledSeen = false;
  for (const auto& r : client.Records()) {
    EXPECT_NE(r.Status, STATUS_PENDING);
    if (r.DataUsed == 0) {
      cancelledSeen = true;
      continue;
    }
    EXPECT_EQ(r.Status, STATUS_SUCCESS);
    EXPECT_FALSE(cancelledSeen) << "data after a cancelled read";
    data.push_back(r);
  }
  return data;
}

// The clock runs kScale times as fast during a test.
template <class Base>
class Scaled : public Base {
 protected:
  void SetUp() override { plat::test::clock::SetScale(kScale); }
  void TearDown() override { plat::test::clock::SetScale(1); }
};

struct NamedSetup {
  const char* name;
  CaptureSetup setup;
};
void PrintTo(const NamedSetup& c, std::ostream* os) { *os << c.name; }
std::string CaseName(const ::testing::TestParamInfo<NamedSetup>& info) { return info.param.name; }

// ---------------------------------------------------------------------------------------------
// MPEG capture: MPEG-2 and MPEG-1, straight and with the swapped data wiring.

class MpegCapture : public Scaled<::testing::TestWithParam<NamedSetup>> {};

TEST_P(MpegCapture, TheFileHoldsTheEmittedStreamInWholeUnitsAndParsesAsConfigured) {
  const CaptureSetup& setup = GetParam().setup;
  Stack stack(setup);
  ASSERT_TRUE(stack.ready());
  stack.SetEncoder();
  stack.OpenAnalogIn();

  capclient::CaptureClient client;
  const std::string path = stack.Path("capture.mpg");
  ASSERT_EQ(client.Open(stack.adapterId, MpegPin(path)), STATUS_SUCCESS);
  EXPECT_EQ(client.Pin(), StreamMpegCapture);
  const ULONG unit = client.FrameSize();
  EXPECT_EQ(unit, setup.bitRate < 5'000'000 ? 0x4000u : 0x8000u);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  constexpr std::size_t kUnits = 48;
  ASSERT_TRUE(client.WaitForRecords(kUnits, 60 * kSecond));
  ASSERT_EQ(client.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&stack.ctx->CaptureRunning), 0);
  EXPECT_FALSE(client.FileFailed());

  const std::vector<capclient::Record> data = DataRecords(client);
  ASSERT_GE(data.size(), kUnits);
  for (const auto& r : data) {
    ASSERT_EQ(r.DataUsed, unit);
    EXPECT_EQ(r.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  }
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), data.size() * unit);
  ASSERT_EQ(file.size(), client.Bytes());

  // Exactly the encoder's stream from the capture start, in order, nothing missing in between.
  const boxsim::EncoderConfig encoder = BoxEncoder(*stack.box);
  EXPECT_EQ(encoder.streamType, static_cast<std::uint32_t>(setup.streamType));
  EXPECT_EQ(encoder.bitRate, static_cast<std::uint32_t>(setup.bitRate));
  EXPECT_TRUE(file == EncoderStream(*stack.box, file.size())) << "not the encoder's stream";
  // And what went onto the wire from the capture start, in the wiring's byte order, up to the
  // stop.
  std::size_t beforeStop = 0;
  const Bytes wire = CaptureOnTheWire(*stack.box, setup.swapped, &beforeStop);
  ASSERT_LE(file.size(), beforeStop);
  EXPECT_TRUE(std::equal(file.begin(), file.end(), wire.begin()))
      << "the file differs from the bytes on the data-in pipe";

  // Pack by pack, PES by PES, with the driver's picture size and bit rate.
  EXPECT_EQ(encoder.width, static_cast<std::uint32_t>(stack.ctx->Encoder.Width));
  EXPECT_EQ(encoder.height, static_cast<std::uint32_t>(stack.ctx->Encoder.Height));
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, static_cast<unsigned>(setup.streamType));
  EXPECT_GT(report.packs, 0u);
  EXPECT_GT(report.streams.count(0xE0) ? report.streams.at(0xE0).packets : 0, 0u);
  EXPECT_GT(report.streams.count(0xC0) ? report.streams.at(0xC0).packets : 0, 0u);
  EXPECT_GT(report.video.pictures[1], 0u);
  EXPECT_GT(report.audio.frames, 0u);
  ASSERT_TRUE(report.video.sequence.has_value());
  EXPECT_EQ(report.video.sequence->mpeg2, setup.streamType == 2);
  EXPECT_EQ(report.video.sequence->width, encoder.width);
  EXPECT_EQ(report.video.sequence->height, encoder.height);
  EXPECT_EQ(report.video.sequence->bitRate, encoder.bitRate / 400);

  stack.CloseAnalogIn();
  const auto capture = stack.box->Inspect([](const boxsim::BoxState& s) { return s.capture; });
  EXPECT_FALSE(capture.running);
  EXPECT_TRUE(capture.stopped);
  EXPECT_GE(capture.minStartStopGap, 11 * kSecond / 10) << "start and stop too close";
  stack.UnplugAndCheckClean();
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, MpegCapture,
    ::testing::Values(NamedSetup{"Mpeg2", {.streamType = 2, .bitRate = 4'000'000}},
                      NamedSetup{"Mpeg1", {.streamType = 1, .bitRate = 1'500'000}},
                      NamedSetup{"Mpeg2Swapped", {.swapped = true, .streamType = 2, .bitRate = 6'000'000}},
                      NamedSetup{"Mpeg1Swapped", {.swapped = true, .streamType = 1, .bitRate = 1'500'000}}),
    CaseName);

// ---------------------------------------------------------------------------------------------
// DV capture: whole frames with their times, none lost.

class DvCapture : public Scaled<::testing::TestWithParam<NamedSetup>> {};

TEST_P(DvCapture, EveryFrameArrivesWholeInOrderWithItsTime) {
  const CaptureSetup& setup = GetParam().setup;
  const ULONG frame = setup.pal ? kPalFrame : kNtscFrame;
  const ULONG unitSize = setup.pal ? kPalUnit : kNtscUnit;
  const LONGLONG duration = setup.pal ? kPalDuration : kNtscDuration;
  Stack stack(setup);
  ASSERT_TRUE(stack.ready());
  stack.OpenAnalogIn();

  capclient::CaptureClient client;
  const std::string path = stack.Path("capture.dv");
  ASSERT_EQ(client.Open(stack.adapterId, DvPin(path)), STATUS_SUCCESS);
  EXPECT_EQ(client.Pin(), StreamDvCapture);
  EXPECT_EQ(client.FrameSize(), frame);
  ASSERT_EQ(client.Start(), STATUS_SUCCESS);
  constexpr std::size_t kFrames = 24;
  ASSERT_TRUE(client.WaitForRecords(kFrames, 60 * kSecond));
  ASSERT_EQ(client.Stop(), STATUS_SUCCESS);

  const std::vector<capclient::Record> data = DataRecords(client);
  ASSERT_GE(data.size(), kFrames);
  for (std::size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(data[i].DataUsed, frame);
    EXPECT_EQ(data[i].PresentationTime, static_cast<LONGLONG>(i + 1) * duration) << "a frame lost";
    EXPECT_EQ(data[i].Duration, duration);
    EXPECT_EQ(data[i].OptionsFlags, KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT |
                                        KSSTREAM_HEADER_OPTIONSF_TIMEVALID |
                                        KSSTREAM_HEADER_OPTIONSF_DURATIONVALID);
  }
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), data.size() * frame);

  // Each frame is the payload of the box's unit of the same number, a valid DIF frame; the
  // units themselves carry the trailer.
  const boxsim::EncoderConfig encoder = BoxEncoder(*stack.box);
  EXPECT_EQ(encoder.streamType, 5u);
  EXPECT_EQ(Box625(*stack.box), setup.pal);
  const Bytes units = EncoderStream(*stack.box, data.size() * unitSize);
  const Bytes wire = CaptureOnTheWire(*stack.box, setup.swapped);
  ASSERT_GE(wire.size(), units.size());
  for (std::size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    const std::uint8_t* got = file.data() + i * frame;
    const std::uint8_t* unit = units.data() + i * unitSize;
    ASSERT_TRUE(std::equal(got, got + frame, unit)) << "not the box's frame";
    ASSERT_TRUE(std::equal(got, got + frame, wire.data() + i * unitSize)) << "not what the box sent";
    const streamcheck::DvFrameReport dv = streamcheck::CheckDvFrame(std::span(got, frame));
    EXPECT_TRUE(dv.ok()) << dv.error;
    EXPECT_EQ(dv.is625, setup.pal);
    const streamcheck::DvUnitReport checked = streamcheck::CheckDvUnit(std::span(unit, unitSize), setup.pal);
    EXPECT_TRUE(checked.ok()) << checked.error;
  }

  stack.CloseAnalogIn();
  stack.UnplugAndCheckClean();
}

INSTANTIATE_TEST_SUITE_P(Standards, DvCapture,
                         ::testing::Values(NamedSetup{"Ntsc", {}}, NamedSetup{"Pal", {.pal = true}},
                                           NamedSetup{"NtscSwapped", {.swapped = true}}),
                         CaseName);

// ---------------------------------------------------------------------------------------------
// Faults mid-capture.

class CaptureFaults : public Scaled<::testing::Test> {
 protected:
  static constexpr ULONG kFaultReads = 64;
  // A capture running with `units` units read: MPEG-2 at a bit rate that reads four pieces to
  // a unit (so that a fault can cut one short), or DV. `before` runs on the box first.
  void StartCapture(std::size_t units, bool dv = false,
                    const std::function<void(boxsim::Box&)>& before = {}) {
    stack_.emplace(CaptureSetup{.streamType = 2, .bitRate = 2'000'000});
    ASSERT_TRUE(stack_->ready());
    if (before) before(*stack_->box);
    if (!dv) {
      ASSERT_NO_FATAL_FAILURE(stack_->SetEncoder());
    }
    ASSERT_NO_FATAL_FAILURE(stack_->OpenAnalogIn());
    // MPEG: as many reads out as the proxy keeps, for the box's backlog that goes out at the
    // bus's rate once a stall ends.
    ASSERT_EQ(client_.Open(stack_->adapterId,
                           dv ? DvPin(path()) : CapturePin(u"MPEG Out", kFaultReads, path())),
              STATUS_SUCCESS);
    ASSERT_EQ(client_.Start(), STATUS_SUCCESS);
    ASSERT_TRUE(client_.WaitForRecords(units, 60 * kSecond));
  }
  std::string path() const { return stack_->Path("capture.bin"); }
  Stack& stack() { return *stack_; }

  std::optional<Stack> stack_;
  capclient::CaptureClient client_;
};

// A read that gets nothing for longer than the driver waits: the unit it was filling is lost,
// the next request delivered says so, and the stream goes on from where the box is.
TEST_F(CaptureFaults, AReadThatTimesOutLosesAtMostTheUnitItFilledAndMarksTheNext) {
  ASSERT_NO_FATAL_FAILURE(StartCapture(8));
  stack().box->InjectCaptureStall(3 * kSecond);
  const std::size_t before = client_.Records().size();
  ASSERT_TRUE(client_.WaitForRecords(before + 24, 60 * kSecond));
  ASSERT_EQ(client_.Stop(), STATUS_SUCCESS);

  const std::vector<capclient::Record> data = DataRecords(client_);
  const ULONG unit = client_.FrameSize();
  std::size_t marked = data.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    EXPECT_EQ(data[i].DataUsed, unit);
    if (data[i].OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) {
      EXPECT_EQ(marked, data.size()) << "a second discontinuity at " << i;
      marked = i;
    }
  }
  ASSERT_LT(marked, data.size()) << "no request carries the discontinuity";
  ASSERT_GT(marked, 0u);

  // Before the mark: the stream from its start; from the mark: the stream again, after the
  // bytes of the unit that was thrown away (less than a unit).
  const Bytes file = ReadFile(path());
  ASSERT_EQ(file.size(), data.size() * unit);
  const std::size_t head = marked * unit;
  const Bytes stream = EncoderStream(*stack().box, file.size() + unit);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + head, stream.begin()));
  std::vector<std::size_t> resumes;
  for (std::size_t skipped = 0; skipped < unit; ++skipped) {
    if (std::equal(file.begin() + head, file.end(), stream.begin() + head + skipped))
      resumes.push_back(skipped);
  }
  EXPECT_EQ(resumes.size(), 1u) << "the data after the fault is not the box's stream less part "
                                   "of one unit";

  stack().CloseAnalogIn();
  stack().UnplugAndCheckClean();
}

// Reads that end early lose nothing: the unit is filled by the reads that follow.
TEST_F(CaptureFaults, ShortReadsLoseNothing) {
  ASSERT_NO_FATAL_FAILURE(StartCapture(4));
  constexpr int kShort = 40;
  constexpr std::size_t kShortBytes = 1000;
  constexpr std::size_t kPiece = 0x1000;  // the transfer unit at this bit rate
  plat::test::usb::ClearUrbLog();
  stack().box->InjectShortReads(kShortBytes, kShort);
  const std::size_t before = client_.Records().size();
  constexpr std::size_t kMore = 24;
  ASSERT_TRUE(client_.WaitForRecords(before + kMore, 60 * kSecond));
  // While the capture streams only data-in reads travel: the short ones took more of them than
  // the bytes need in whole pieces.
  const std::vector<USHORT> urbs = plat::test::usb::UrbLog();
  const std::size_t reads = static_cast<std::size_t>(
      std::count(urbs.begin(), urbs.end(), URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER));
  const std::size_t moved = (kMore - 1) * client_.FrameSize();  // a unit may have been under way
  EXPECT_GE(reads, kShort + (moved - kShort * kShortBytes) / kPiece) << "the short reads did not happen";
  ASSERT_EQ(client_.Stop(), STATUS_SUCCESS);

  const std::vector<capclient::Record> data = DataRecords(client_);
  for (const auto& r : data) EXPECT_EQ(r.OptionsFlags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY, 0u);
  const Bytes file = ReadFile(path());
  ASSERT_EQ(file.size(), data.size() * client_.FrameSize());
  EXPECT_TRUE(file == EncoderStream(*stack().box, file.size()));

  stack().CloseAnalogIn();
  stack().UnplugAndCheckClean();
}

// The cable is pulled while the capture runs: the client's reads end, what came is kept, and
// the driver instance goes with everything it had.
TEST_F(CaptureFaults, AnUnplugEndsTheCaptureAndKeepsWhatCame) {
  ASSERT_NO_FATAL_FAILURE(StartCapture(8));
  const Bytes expected = EncoderStream(*stack().box, 4 << 20);
  stack().box->Unplug();
  // The client's reader notices by itself.
  for (int i = 0; i < 600 && !client_.Ended(); ++i) plat::clock::Sleep(100 * plat::clock::kUnitsPerMs);
  EXPECT_TRUE(client_.Ended());
  client_.Stop();
  EXPECT_FALSE(client_.FileFailed());

  const std::vector<capclient::Record> data = DataRecords(client_);
  ASSERT_GE(data.size(), 8u);
  const Bytes file = ReadFile(path());
  ASSERT_EQ(file.size(), data.size() * client_.FrameSize());
  ASSERT_LE(file.size(), expected.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.begin()));

  stack().CloseAnalogIn();
  stack().UnplugAndCheckClean();
}

// A box that never reports its capture stopped: the stop still ends (the drain is bounded),
// and the device goes without leaving anything behind.
TEST_F(CaptureFaults, AStopEndsWhenTheBoxNeverReportsStopped) {
  ASSERT_NO_FATAL_FAILURE(StartCapture(4));
  stack().box->HideCaptureStop(true);
  ASSERT_EQ(client_.Stop(), STATUS_SUCCESS);
  EXPECT_EQ(ReadFlag(&stack().ctx->CaptureRunning), 0);
  const Bytes file = ReadFile(path());
  EXPECT_TRUE(file == EncoderStream(*stack().box, file.size()));
  stack().CloseAnalogIn();
  stack().UnplugAndCheckClean();
}

// A DV unit whose trailer is broken is not delivered; the frames around it are, and the times
// count the frame that was dropped.
TEST_F(CaptureFaults, ADvUnitWithABrokenTrailerIsDroppedAndTheTimesCountIt) {
  constexpr std::uint64_t kBroken = 5;  // the fifth unit of the capture
  ASSERT_NO_FATAL_FAILURE(
      StartCapture(12, true, [](boxsim::Box& box) { box.InjectBadDvTrailers(kBroken, 1); }));
  ASSERT_EQ(client_.Stop(), STATUS_SUCCESS);

  const std::vector<capclient::Record> data = DataRecords(client_);
  ASSERT_GE(data.size(), 12u);
  const Bytes file = ReadFile(path());
  ASSERT_EQ(file.size(), data.size() * kNtscFrame);
  const Bytes wire = CaptureOnTheWire(*stack().box, false);
  ASSERT_GE(wire.size(), (data.size() + 1) * kNtscUnit);
  // Each frame's time names the box's unit it came from (from 1), and its bytes are that unit's:
  // a time that did not count the dropped frame would name the unit before. On a busy machine a
  // unit that no read waited for is lost as well, and counted the same way.
  std::uint64_t previous = 0;
  bool pastBroken = false;
  for (std::size_t i = 0; i < data.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_GT(data[i].PresentationTime, 0);
    ASSERT_EQ(data[i].PresentationTime % kNtscDuration, 0);
    const auto number = static_cast<std::uint64_t>(data[i].PresentationTime / kNtscDuration);
    ASSERT_GT(number, previous);
    ASSERT_NE(number, kBroken);
    ASSERT_LE(number * kNtscUnit, wire.size());
    previous = number;
    pastBroken = pastBroken || number > kBroken;
    const std::uint8_t* unit = wire.data() + (number - 1) * kNtscUnit;
    EXPECT_TRUE(std::equal(file.begin() + i * kNtscFrame, file.begin() + (i + 1) * kNtscFrame, unit));
  }
  EXPECT_TRUE(pastBroken);
  EXPECT_FALSE(streamcheck::CheckDvUnit(std::span(wire.data() + (kBroken - 1) * kNtscUnit, kNtscUnit),
                                        false)
                   .trailerOk);

  stack().CloseAnalogIn();
  stack().UnplugAndCheckClean();
}

}  // namespace
