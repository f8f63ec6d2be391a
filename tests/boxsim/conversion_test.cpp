// The host-fed conversion: DV frames in on data-out, announced as feeds that may end in 0xFF
// padding, a bounded DV input whose room CMD_DEVICE_SPACE reports, the encoder taking whole
// frames one frame period each, and a real MPEG stream out on data-in whose amount follows the
// frames taken; the stop that finishes the frames held; the faults of the space query.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "boxsim/capture_source.h"
#include "boxsim/dv_stream.h"
#include "tests/boxsim/stream_rig.h"
#include "tests/support/mpeg_check.h"

namespace boxsim::testing {
namespace {

constexpr std::uint32_t kUnit = 0x8000;

LONGLONG FramePeriod(bool is625) {
  return is625 ? plat::clock::kUnitsPerSecond / 25
               : plat::clock::kUnitsPerSecond * 1001 / 30000 + 1;
}

// `frames` DV frames of the box's own kind, then `extra` bytes of a next one.
std::vector<std::uint8_t> DvFile(bool is625, std::size_t frames, std::size_t extra = 0) {
  std::vector<std::uint8_t> v;
  for (std::size_t k = 1; k <= frames + (extra ? 1 : 0); ++k) {
    const auto f = MakeDvFrame(is625, k);
    v.insert(v.end(), f.begin(), k <= frames ? f.end() : f.begin() + extra);
  }
  return v;
}

struct Space {
  std::uint32_t dv = 0;
  std::uint32_t mpeg = 0;
};

class Conversion : public FrozenBox {
 protected:
  static std::vector<std::uint32_t> EncoderBlock(std::uint32_t type, bool is625) {
    return {type, 1, 720, is625 ? 576u : 480u, 0, 6'000'000, 224'000, 48'000, 15, 3, 0, 0, 0, 1};
  }
  void Start(std::uint32_t type, bool is625, Config config = {}) {
    ASSERT_NO_FATAL_FAILURE(Boot(config));
    this->is625 = is625;
    ASSERT_TRUE(Ok(CMD_SET_MODE, {kModeDvToMpeg, is625 ? 1u : 0u}));
    ASSERT_TRUE(Ok(CMD_ENCODER_CONFIG, EncoderBlock(type, is625)));
    ASSERT_TRUE(Ok(CMD_CAPTURE_START));
  }
  Space QuerySpace() {
    const Response r = Do(CMD_DEVICE_SPACE);
    EXPECT_FALSE(r.failed());
    return {r.result(0), r.result(1)};
  }
  // Feeds `dv` as the driver does: units of 0x8000 as far as the room goes, the last one
  // filled up with 0xFF; the clock moves a frame period while there is no room.
  void Feed(const std::vector<std::uint8_t>& dv, bool swap = false) {
    std::size_t at = 0;
    for (int turns = 0; at < dv.size(); ++turns) {
      ASSERT_LT(turns, 1000);
      const Space space = QuerySpace();
      if (space.dv <= DvFrameBytes(is625)) {
        Advance(FramePeriod(is625));
        continue;
      }
      const std::size_t left = dv.size() - at;
      std::size_t amount = std::min<std::size_t>(space.dv, left) / kUnit * kUnit;
      if (amount == 0) amount = kUnit;
      Send(CMD_TRANSFER_ANNOUNCE, {1, static_cast<std::uint32_t>(amount)});
      std::vector<std::uint8_t> bytes(amount, 0xFF);
      const std::size_t n = std::min(amount, left);
      std::copy_n(dv.begin() + static_cast<std::ptrdiff_t>(at), n, bytes.begin());
      at += n;
      for (std::size_t off = 0; off < amount; off += kUnit) {
        std::vector<std::uint8_t> piece(bytes.begin() + static_cast<std::ptrdiff_t>(off),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(off + kUnit));
        auto out = Write(swap ? Swapped(piece) : piece);
        ASSERT_TRUE(out->Completed());
        ASSERT_EQ(out->status(), USBD_STATUS_SUCCESS);
      }
    }
  }
  // Reads all that is ready, announced as one batch.
  std::vector<std::uint8_t> ReadReady() {
    const Space space = QuerySpace();
    Send(CMD_TRANSFER_ANNOUNCE, {0, space.mpeg});
    if (space.mpeg == 0) return {};
    auto in = Read(space.mpeg);
    EXPECT_TRUE(in->Completed());
    EXPECT_EQ(in->actual(), space.mpeg);
    return in->received();
  }
  // MPEG bytes of `frames` frame periods of the encoder's stream.
  std::uint64_t MpegFor(std::uint32_t type, std::uint64_t frames) {
    EncoderConfig c = EncoderConfigFromWords([&] {
      std::array<std::uint32_t, kEncoderConfigWords> w{};
      const auto b = EncoderBlock(type, is625);
      std::copy(b.begin(), b.end(), w.begin());
      return w;
    }());
    const double rate = MakeMpegSource(c, is625)->BytesPerSecond();
    // The encoder counts the rate in thousandths of a byte per second.
    const std::uint64_t milli = static_cast<std::uint64_t>(std::llround(rate * 1000));
    const unsigned __int128 num = is625 ? 1 : 1001, den = is625 ? 25 : 30000;
    return static_cast<std::uint64_t>(frames * milli * num / (den * 1000));
  }

  bool is625 = true;
};

struct ConvertCase {
  const char* name;
  std::uint32_t type;
  bool is625;
  bool swap;
  std::size_t frames;
};

class ConvertStream : public Conversion, public ::testing::WithParamInterface<ConvertCase> {};

// DV in comes back as an MPEG stream of the configured type, one frame period of it for each
// frame taken; the padding that ends the feed is not DV; after the stop the counters report
// "stopped" and what was made stays readable.
TEST_P(ConvertStream, DvInComesBackAsMpegInProportion) {
  const ConvertCase c = GetParam();
  Config config;
  config.dataSwap = c.swap ? DataSwap::Bytes16 : DataSwap::None;
  ASSERT_NO_FATAL_FAILURE(Start(c.type, c.is625, config));
  const Space empty = QuerySpace();
  EXPECT_EQ(empty.dv, kDefaultDvInputBytes);
  EXPECT_GT(empty.dv, DvFrameBytes(true));
  EXPECT_EQ(empty.mpeg, 0u);

  const auto dv = DvFile(c.is625, c.frames);
  ASSERT_NO_FATAL_FAILURE(Feed(dv, c.swap));
  Advance(c.frames * FramePeriod(c.is625));
  ConversionCounters k = box().conversion();
  EXPECT_EQ(k.frames, c.frames);
  EXPECT_EQ(k.dvBytes, dv.size());
  EXPECT_EQ(k.paddingBytes, (dv.size() + kUnit - 1) / kUnit * kUnit - dv.size());
  EXPECT_EQ(k.paddingRuns, k.paddingBytes ? 1u : 0u);
  EXPECT_EQ(k.droppedBytes, 0u);
  EXPECT_EQ(k.unannounced, 0u);
  EXPECT_EQ(k.produced, MpegFor(c.type, c.frames));
  EXPECT_EQ(box().convertedDvBytes(), dv);

  std::vector<std::uint8_t> mpeg = ReadReady();
  ASSERT_TRUE(Ok(CMD_CAPTURE_STOP));
  const Response counters = Do(CMD_STREAM_COUNTERS);
  EXPECT_EQ(counters.result(0), k.produced);
  EXPECT_NE(counters.result(4), 0u);
  EXPECT_EQ(mpeg.size(), k.produced);
  if (c.swap) mpeg = Swapped(mpeg);
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(mpeg);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, c.type);
  ASSERT_TRUE(report.video.sequence.has_value());
  if (c.type == 2) {
    EXPECT_EQ(report.video.sequence->height, c.is625 ? 576u : 480u);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, ConvertStream,
                         ::testing::Values(ConvertCase{"Mpeg2Pal", 2, true, false, 40},
                                           ConvertCase{"Mpeg2NtscSwapped", 2, false, true, 30},
                                           ConvertCase{"Mpeg1Pal", 1, true, false, 25}),
                         [](const auto& info) { return std::string(info.param.name); });

// The end of a feed: 0xFF from a DIF-block boundary on is padding, whether it follows whole
// frames or cuts one short (that frame is dropped); the frames before it are encoded.
struct EndCase {
  const char* name;
  std::size_t frames;
  std::size_t extra;  // bytes of a frame the file ends inside
};

class ConvertEnd : public Conversion, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ConvertEnd, PaddingIsNotTakenAsDv) {
  const EndCase c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Start(2, true));
  const auto dv = DvFile(true, c.frames, c.extra);
  ASSERT_NO_FATAL_FAILURE(Feed(dv));
  Advance((c.frames + 1) * FramePeriod(true));
  const ConversionCounters k = box().conversion();
  EXPECT_EQ(k.frames, c.frames);
  EXPECT_EQ(k.dvBytes, dv.size());
  EXPECT_EQ(k.droppedBytes, c.extra);
  EXPECT_EQ(k.paddingBytes, (dv.size() + kUnit - 1) / kUnit * kUnit - dv.size());
  EXPECT_EQ(k.buffered, 0u);
  EXPECT_EQ(box().convertedDvBytes(), dv);
}

INSTANTIATE_TEST_SUITE_P(Ends, ConvertEnd,
                         ::testing::Values(EndCase{"AfterWholeFrames", 3, 0},
                                           EndCase{"InsideAFrame", 2, 50000},
                                           EndCase{"AfterOneDifBlock", 1, 80}),
                         [](const auto& info) { return std::string(info.param.name); });

// 0xFF inside a feed that a DV byte follows is DV, also where a DIF block would start (a stream
// whose frames do not start where the box counts them).
TEST_F(Conversion, AnFFRunInsideAFeedIsDv) {
  ASSERT_NO_FATAL_FAILURE(Start(2, true));
  auto dv = DvFile(true, 3);
  std::fill_n(dv.begin() + 144000 + 5 * 80, 200, 0xFF);  // blocks 5 to 7 of frame 2
  ASSERT_NO_FATAL_FAILURE(Feed(dv));
  Advance(4 * FramePeriod(true));
  const ConversionCounters k = box().conversion();
  EXPECT_EQ(k.frames, 3u);
  EXPECT_EQ(k.dvBytes, dv.size());
  EXPECT_EQ(k.paddingRuns, 1u);  // the feed's end only
  EXPECT_EQ(box().convertedDvBytes(), dv);
}

// CMD_DEVICE_SPACE word 0 is the room of the DV input; a write beyond it waits until the
// encoder has taken a frame. Word 1 follows what was made and not yet read.
TEST_F(Conversion, SpaceIsTheRoomOfTheDvInputAndAFullOneHoldsTheWrite) {
  ASSERT_NO_FATAL_FAILURE(Start(2, true));
  const auto dv = DvFile(true, 6);
  Send(CMD_TRANSFER_ANNOUNCE, {1, static_cast<std::uint32_t>(kDefaultDvInputBytes)});
  for (std::size_t off = 0; off < kDefaultDvInputBytes; off += kUnit) {
    auto out = Write({dv.begin() + static_cast<std::ptrdiff_t>(off),
                      dv.begin() + static_cast<std::ptrdiff_t>(off + kUnit)});
    ASSERT_TRUE(out->Completed());
  }
  EXPECT_EQ(QuerySpace().dv, 0u);
  Send(CMD_TRANSFER_ANNOUNCE, {1, kUnit});
  const auto at = static_cast<std::ptrdiff_t>(kDefaultDvInputBytes);
  auto held = Write({dv.begin() + at, dv.begin() + at + kUnit});
  EXPECT_FALSE(held->Completed());
  Advance(FramePeriod(true));  // the first frame is done: 144000 bytes of room
  const Space space = QuerySpace();
  ASSERT_TRUE(held->Completed());
  EXPECT_EQ(held->actual(), kUnit);
  EXPECT_EQ(space.dv, 144000u - kUnit);
  EXPECT_EQ(space.mpeg, MpegFor(2, 1));
  auto in = Read(0x4000);
  ASSERT_TRUE(in->Completed());
  EXPECT_EQ(QuerySpace().mpeg, MpegFor(2, 1) - 0x4000);
}

// The stop lets the encoder finish the whole frames it holds, one period each; the rest of a
// frame and DV after the stop are dropped; "stopped" comes once the last frame is done, and
// the MPEG made stays readable.
TEST_F(Conversion, StopFinishesTheFramesHeldThenReportsStopped) {
  ASSERT_NO_FATAL_FAILURE(Start(2, true));
  const auto dv = DvFile(true, 4, 70000);
  Send(CMD_TRANSFER_ANNOUNCE, {1, static_cast<std::uint32_t>(dv.size())});
  ASSERT_TRUE(Write(dv)->Completed());
  ASSERT_TRUE(Ok(CMD_CAPTURE_STOP));
  ASSERT_TRUE(Write(std::vector<std::uint8_t>(1000, 0))->Completed());
  for (std::uint64_t frame = 1; frame <= 4; ++frame) {
    SCOPED_TRACE(frame);
    EXPECT_EQ(Do(CMD_STREAM_COUNTERS).result(4), 0u);
    Advance(FramePeriod(true));
    EXPECT_EQ(box().conversion().frames, frame);
  }
  const Response counters = Do(CMD_STREAM_COUNTERS);
  EXPECT_NE(counters.result(4), 0u);
  EXPECT_EQ(counters.result(0), MpegFor(2, 4));
  EXPECT_EQ(box().conversion().droppedBytes, 70000u + 1000u);
  EXPECT_EQ(QuerySpace().dv, 0u);  // no more DV
  const auto mpeg = ReadReady();
  EXPECT_EQ(mpeg.size(), MpegFor(2, 4));
  EXPECT_TRUE(streamcheck::CheckMpegStream(mpeg).ok());
}

// Unpaced, the encoder takes each frame as it comes.
TEST_F(Conversion, UnpacedTakesFramesAsTheyCome) {
  Config config;
  config.pacedCapture = false;
  ASSERT_NO_FATAL_FAILURE(Start(2, false, config));
  ASSERT_NO_FATAL_FAILURE(Feed(DvFile(false, 12)));
  EXPECT_EQ(box().conversion().frames, 12u);
  EXPECT_EQ(QuerySpace().dv, kDefaultDvInputBytes);
}

// The space query can fail by its answer (failure bits) or by its transfer (a lost device's
// status, the block never run); the next one is answered as before. Outside the conversion
// mode there is no DV room.
TEST_F(Conversion, SpaceQueryFaults) {
  ASSERT_NO_FATAL_FAILURE(Boot());
  EXPECT_EQ(QuerySpace().dv, 0u);
  ASSERT_TRUE(Ok(CMD_SET_MODE, {kModeDvToMpeg, 1}));
  EXPECT_EQ(QuerySpace().dv, kDefaultDvInputBytes);
  box().RefuseCommand(CMD_DEVICE_SPACE, 1);
  EXPECT_TRUE(Do(CMD_DEVICE_SPACE).failed());
  for (const USBD_STATUS status : {USBD_STATUS_XACT_ERROR, USBD_STATUS_DEVICE_GONE}) {
    box().InjectCommandTransferError(CMD_DEVICE_SPACE, status, 1);
    auto out = rig->Send(CommandBlock(CMD_DEVICE_SPACE, true));
    EXPECT_EQ(out->status(), status);
    EXPECT_EQ(box().commands().back().transferStatus, status);
  }
  EXPECT_EQ(QuerySpace().dv, kDefaultDvInputBytes);  // no stale response in between
}

}  // namespace
}  // namespace boxsim::testing
