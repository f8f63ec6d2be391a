// What the box's encoder emits, decoded by FFmpeg as a player would: the picture and the sound
// follow the chips in front of the encoder, and a stopped capture ends with whole pictures and
// the end codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "boxsim/box_state.h"
#include "boxsim/capture_source.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/mpeg_check.h"

namespace {

using boxsim::Pattern;
using boxsim::Scene;
using Bytes = std::vector<std::uint8_t>;

// 75% colour bars' luma, white to black.
constexpr int kBarLuma[] = {180, 162, 131, 112, 84, 65, 35, 16};
constexpr int kBlack = 16;

boxsim::EncoderConfig Config(std::uint32_t type, std::uint32_t audioFormat = 0) {
  boxsim::EncoderConfig c;
  c.streamType = type;
  c.bitRate = type == 2 ? 4'000'000 : 1'150'000;
  c.audioFormat = audioFormat;
  return c;
}

// About `seconds` of the stream for `scene`, finished: the whole stream.
Bytes Emit(const boxsim::EncoderConfig& config, bool is625, const Scene& scene, double seconds = 2) {
  auto source = boxsim::MakeMpegSource(config, is625, [scene] { return scene; });
  const auto at = static_cast<std::uint64_t>(source->BytesPerSecond() * seconds);
  const std::uint64_t length = source->Finish(at);
  EXPECT_GE(length, at);
  Bytes out(length);
  source->Read(out.data(), out.size());
  return out;
}

// The mean luma of each eighth of the picture's width, over its middle rows.
std::vector<double> ColumnLuma(const avcheck::Picture& p, int y0, int y1) {
  std::vector<double> out;
  for (int i = 0; i < 8; ++i)
    out.push_back(p.Mean(p.width * i / 8 + p.width / 32, y0, p.width / 16, y1 - y0));
  return out;
}

struct Kind {
  const char* name;
  std::uint32_t type;
  bool is625;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EncoderPicture : public ::testing::TestWithParam<Kind> {};

// Each input's pattern while the decoder delivers it, black without it; a 480-line signal
// leaves the bottom of a 576-line picture black.
TEST_P(EncoderPicture, ThePictureIsTheScenesAndTheStreamDecodesWithoutError) {
  const Kind k = GetParam();
  struct Look {
    const char* what;
    Scene scene;
  };
  Scene ramp;
  ramp.pattern = Pattern::Ramp;
  Scene off;
  off.picture = false;
  Scene ntsc;
  ntsc.lines = 480;
  for (const Look& look : {Look{"bars", Scene{}}, Look{"ramp", ramp}, Look{"black", off},
                           Look{"480 lines", ntsc}}) {
    SCOPED_TRACE(look.what);
    const Bytes stream = Emit(Config(k.type), k.is625, look.scene);
    const avcheck::DecodeReport r = avcheck::Decode(stream);
    ASSERT_TRUE(r.ok()) << r.Describe();
    ASSERT_GT(r.pictures, 30u);
    const avcheck::Picture& p = *r.last;
    const std::vector<double> top = ColumnLuma(p, p.height / 8, p.height / 4);
    for (int i = 0; i < 8; ++i) {
      SCOPED_TRACE(i);
      int want = kBarLuma[i];
      if (!look.scene.picture) want = kBlack;
      if (look.scene.pattern == Pattern::Ramp) want = -1;
      if (want >= 0) {
        EXPECT_NEAR(top[static_cast<std::size_t>(i)], want, 3);
      }
    }
    if (look.scene.pattern == Pattern::Ramp) {
      EXPECT_LT(top.front(), 40);
      EXPECT_GT(top.back(), 200);
      EXPECT_TRUE(std::is_sorted(top.begin(), top.end()));
    }
    // The bottom rows: black only where a 480-line signal is short of a 576-line picture.
    const double bottom = p.Mean(p.width / 32, p.height - 16, p.width / 16, 8);
    const bool shortSignal = look.scene.lines == 480 && k.is625;
    EXPECT_NEAR(bottom, shortSignal ? kBlack : top[0], 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EncoderPicture,
                         ::testing::Values(Kind{"Mpeg2Pal", 2, true}, Kind{"Mpeg2Ntsc", 2, false},
                                           Kind{"Mpeg1Pal", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Silence while the codec gives none; a tone whose level follows each channel's volume.
TEST(EncoderSound, SilenceOrAToneAtTheCodecsVolume) {
  struct Row {
    std::uint32_t type, audioFormat;
  };
  for (const Row row : {Row{2, 0}, Row{1, 0}, Row{2, 1}}) {
    SCOPED_TRACE(row.type * 10 + row.audioFormat);
    Scene muted;
    Scene full;
    full.sound = true;
    Scene mixed = full;
    mixed.left = 96;
    mixed.right = 0;
    const avcheck::DecodeReport quiet = avcheck::Decode(Emit(Config(row.type, row.audioFormat), true, muted));
    const avcheck::DecodeReport loud = avcheck::Decode(Emit(Config(row.type, row.audioFormat), true, full));
    const avcheck::DecodeReport half = avcheck::Decode(Emit(Config(row.type, row.audioFormat), true, mixed));
    for (const avcheck::DecodeReport* r : {&quiet, &loud, &half}) {
      ASSERT_TRUE(r->ok()) << r->Describe();
      ASSERT_GT(r->audioFrames, 10u);
      ASSERT_EQ(r->channels, 2);
    }
    EXPECT_EQ(quiet.peak[0], 0.0);
    EXPECT_EQ(quiet.peak[1], 0.0);
    EXPECT_GT(loud.rms[0], 0.1);
    EXPECT_NEAR(loud.rms[1], loud.rms[0], loud.rms[0] * 0.01);
    // Volume 96 of 255 on the left, nothing on the right.
    EXPECT_NEAR(half.rms[0] / loud.rms[0], 96.0 / 255, 0.05);
    EXPECT_EQ(half.peak[1], 0.0);
  }
}

// A stop mid-picture: the packs up to the stop are the endless stream's, then the picture and
// the audio frame under way are completed and the stream ends with a sequence end code and the
// program end code. The whole stream checks and decodes without a damaged last picture.
TEST(EncoderStop, TheStreamEndsWithWholePicturesAndTheEndCodes) {
  for (std::uint32_t type : {2u, 1u}) {
    SCOPED_TRACE(type);
    for (std::uint64_t at : {100'000ull, 333'333ull, 1'000'001ull}) {
      SCOPED_TRACE(at);
      auto endless = boxsim::MakeMpegSource(Config(type), false);
      Bytes head(at + 200'000);
      endless->Read(head.data(), head.size());

      auto source = boxsim::MakeMpegSource(Config(type), false);
      Bytes first(at / 3);
      source->Read(first.data(), first.size());  // some read before the stop
      const std::uint64_t length = source->Finish(at);
      EXPECT_EQ(source->Finish(at + 5000), length);
      ASSERT_GE(length, at);
      ASSERT_LT(length, at + 200'000);
      Bytes stream(length);
      std::copy(first.begin(), first.end(), stream.begin());
      source->Read(stream.data() + first.size(), length - first.size());
      EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at), head.begin()));
      EXPECT_EQ(length % 2048, 4u);
      EXPECT_TRUE(std::equal(stream.end() - 4, stream.end(), Bytes{0, 0, 1, 0xB9}.begin()));

      const streamcheck::MpegReport report = streamcheck::CheckMpegStream(stream);
      EXPECT_TRUE(report.ok()) << report.Describe();
      EXPECT_EQ(report.tailBytes, 0u);
      EXPECT_EQ(report.endCodes, 1u);
      EXPECT_EQ(report.video.sequenceEnds, 1u);
      const avcheck::DecodeReport decoded = avcheck::Decode(stream);
      EXPECT_TRUE(decoded.ok()) << decoded.Describe();
      EXPECT_GT(decoded.pictures, 0u);
    }
  }
}

// The cut itself is what a decoder notices: the same stream cut at the stop reports damage.
TEST(EncoderStop, AStreamCutMidPictureIsReportedDamaged) {
  auto endless = boxsim::MakeMpegSource(Config(2), false);
  Bytes cut(333'333);
  endless->Read(cut.data(), cut.size());
  const avcheck::DecodeReport decoded = avcheck::Decode(cut);
  EXPECT_FALSE(decoded.ok());
}

// The scene as the box's chips make it.
TEST(EncoderScene, FollowsTheDecoderAndTheCodec) {
  boxsim::BoxState box;
  auto write = [&](std::uint8_t address, std::uint8_t reg, std::uint8_t value) {
    const std::uint8_t bytes[] = {reg, value};
    ASSERT_TRUE(box.bus.Find(address)->Write(bytes));
  };
  Scene s = box.CaptureScene();
  EXPECT_FALSE(s.picture) << "the TVP5150A's outputs are off at power-on";
  write(boxsim::kTvpAddress, 0x03, 0x09);
  s = box.CaptureScene();
  EXPECT_TRUE(s.picture);
  EXPECT_EQ(s.pattern, Pattern::Bars);
  EXPECT_EQ(s.lines, 480u);
  box.tvp().SetSignal(1, {true, boxsim::LineStandard::Pal, Pattern::Ramp});
  write(boxsim::kTvpAddress, 0x00, 0x01);  // S-Video
  s = box.CaptureScene();
  EXPECT_EQ(s.pattern, Pattern::Ramp);
  EXPECT_EQ(s.lines, 576u);
  box.tvp().SetSignal(1, {false, boxsim::LineStandard::Pal, Pattern::Ramp});
  EXPECT_FALSE(box.CaptureScene().picture) << "no signal, no lock";
  box.tvp().SetSignal(1, {true, boxsim::LineStandard::Pal, Pattern::Ramp});
  write(boxsim::kTvpAddress, 0x03, 0x09 & 0xF6);
  EXPECT_FALSE(box.CaptureScene().picture);

  EXPECT_TRUE(s.sound);
  EXPECT_EQ(s.left, 255u);
  const std::uint8_t attenuation[] = {0x05, 255 - 96, 255 - 200};
  ASSERT_TRUE(box.bus.Find(boxsim::kCodecAddress)->Write(attenuation));
  const std::uint8_t again[] = {0x06, 255 - 96, 255 - 200};
  ASSERT_TRUE(box.bus.Find(boxsim::kCodecAddress)->Write(again));
  s = box.CaptureScene();
  EXPECT_EQ(s.left, 96u);
  EXPECT_EQ(s.right, 200u);
  write(boxsim::kCodecAddress, 0x04, 0x18);
  EXPECT_FALSE(box.CaptureScene().sound);
  write(boxsim::kCodecAddress, 0x04, 0x00);
  EXPECT_TRUE(box.CaptureScene().sound);
  box.codec().Hold(true);
  EXPECT_FALSE(box.CaptureScene().sound) << "held in reset";
}

}  // namespace
