// What a capture shows and sounds like after the driver's bring-up, over the whole stack: the
// box's encoder takes its picture from the video decoder and its sound from the audio codec,
// so the captured stream, decoded by FFmpeg, shows the input the driver selected, and its
// sound is the codec's: silent while muted, else at the volume the driver set.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/capture_source.h"
#include "common/avbox.h"
#include "driver/adapter.h"
#include "driver/stream_formats.h"
#include "platform/dshow/uuids.h"
#include "platform/ks/client.h"
#include "tests/e2e/install_data.h"
#include "tests/e2e/running_box.h"
#include "tests/support/av/av_decode.h"
#include "tests/support/capture_client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr double kScale = 5;
// 75% colour bars' luma, white to black.
constexpr int kBarLuma[] = {180, 162, 131, 112, 84, 65, 35, 16};

// A warm box (its encoder firmware runs) brought up by the driver with the install data's
// values replaced by `values`; the S-Video input carries a grey ramp, composite the bars.
class Rig {
 public:
  explicit Rig(const std::map<std::string, std::string>& values) {
    plat::MachineOptions options;
    if (!values.empty()) options.driverInf = inf_ = e2e::InstallDataWith(values, "picture");
    machine_.emplace(options);
    boxsim::Config config = e2e::ReadyBox::Warm();
    config.recordCapture = true;
    box = boxsim::Box::Plug(machine_->Bus(), config);
    box->SetSignal(1, {true, boxsim::LineStandard::NtscM, boxsim::Pattern::Ramp});
    plat::ks::AdapterInfo running;
    ctx = e2e::WaitForRunningBox(*machine_, *box, &running);
    if (ctx == nullptr) return;
    adapterId = running.Id;
    if (!e2e::WaitForBringUp(ctx)) {
      ctx = nullptr;
      return;
    }
    EXPECT_EQ(plat::ks::OpenFilter(adapterId, &filter), STATUS_SUCCESS);
  }
  ~Rig() {
    analogIn.reset();
    filter.reset();
    if (box) box->Unplug();
    if (machine_) machine_->WaitIdle();
    if (!inf_.empty()) std::filesystem::remove(inf_);
  }
  bool ready() const { return ctx != nullptr && filter != nullptr; }

  // An MPEG-2 capture of about two groups of pictures; the whole stream the box emitted for
  // it, the drained end included.
  Bytes Capture() {
    std::vector<std::vector<unsigned char>> ranges;
    EXPECT_EQ(plat::ks::PinDataRanges(*filter, StreamAnalogIn, &ranges), STATUS_SUCCESS);
    if (ranges.empty()) return {};
    std::vector<unsigned char> format;
    EXPECT_EQ(plat::ks::PinDataFormat(*filter, StreamAnalogIn,
                                      reinterpret_cast<const KSDATARANGE*>(ranges[0].data()), &format),
              STATUS_SUCCESS);
    EXPECT_EQ(plat::ks::OpenStream(*filter, StreamAnalogIn,
                                   reinterpret_cast<const KSDATAFORMAT*>(format.data()), &analogIn),
              STATUS_SUCCESS);
    capclient::CaptureClient client;
    capclient::Options o;
    o.DataFlow = KSPIN_DATAFLOW_OUT;
    o.Category = PIN_CATEGORY_CAPTURE;
    o.Name = u"MPEG Out";
    o.Outstanding = 8;
    EXPECT_EQ(client.Open(adapterId, o), STATUS_SUCCESS);
    EXPECT_EQ(client.Start(), STATUS_SUCCESS);
    EXPECT_TRUE(client.WaitForRecords(64, 60 * kSecond));
    EXPECT_EQ(client.Stop(), STATUS_SUCCESS);
    EXPECT_EQ(plat::ks::CloseStream(*analogIn), STATUS_SUCCESS);
    analogIn.reset();
    const Bytes all = box->capturedBytes();
    const std::vector<std::uint64_t> starts = box->captureStartMarks();
    if (starts.empty()) return {};
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(starts.back()), all.end());
  }

  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  ULONG adapterId = 0;
  plat::ks::FilterPtr filter;
  plat::ks::StreamPtr analogIn;

 private:
  std::string inf_;
  std::optional<plat::Machine> machine_;
};

class PictureAndSound : public ::testing::Test {
 protected:
  void SetUp() override { plat::test::clock::SetScale(kScale); }
  void TearDown() override { plat::test::clock::SetScale(1); }
};

// The mean luma of each eighth of the picture's width, over its upper middle rows.
std::vector<double> ColumnLuma(const avcheck::Picture& p) {
  std::vector<double> out;
  for (int i = 0; i < 8; ++i)
    out.push_back(p.Mean(p.width * i / 8 + p.width / 32, p.height / 4, p.width / 16, p.height / 4));
  return out;
}

avcheck::DecodeReport Decoded(const Bytes& stream) {
  const avcheck::DecodeReport r = avcheck::Decode(stream);
  EXPECT_TRUE(r.ok()) << r.Describe();
  EXPECT_GT(r.pictures, 15u);
  EXPECT_GT(r.audioFrames, 10u);
  return r;
}

// The install data's defaults: the composite input's bars, and no sound (the bring-up applies
// the start value of the mute, 1). The stream ends whole: it decodes without an error.
TEST_F(PictureAndSound, AfterBringUpTheCompositeBarsShowAndTheCodecIsMuted) {
  Rig rig(std::map<std::string, std::string>{});
  ASSERT_TRUE(rig.ready());
  const Bytes stream = rig.Capture();
  ASSERT_GE(stream.size(), 4u);
  EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0x01, 0xB9}))
      << "the stream does not end with the program end code";
  const avcheck::DecodeReport r = Decoded(stream);
  ASSERT_TRUE(r.last.has_value());
  const std::vector<double> luma = ColumnLuma(*r.last);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(luma[static_cast<std::size_t>(i)], kBarLuma[i], 4) << i;
  ASSERT_EQ(r.peak.size(), 2u);
  EXPECT_EQ(r.peak[0], 0.0) << "sound while the codec should be muted";
  EXPECT_EQ(r.peak[1], 0.0);
}

// "SelectVideoSource" 2: the bring-up switches the decoder to the S-Video input.
TEST_F(PictureAndSound, TheSelectedSVideoInputIsWhatTheCaptureShows) {
  Rig rig(std::map<std::string, std::string>{{"SelectVideoSource", "2"}});
  ASSERT_TRUE(rig.ready());
  const avcheck::DecodeReport r = Decoded(rig.Capture());
  ASSERT_TRUE(r.last.has_value());
  const std::vector<double> luma = ColumnLuma(*r.last);
  EXPECT_LT(luma.front(), 40) << "not the S-Video input's ramp";
  EXPECT_GT(luma.back(), 200) << "not the S-Video input's ramp";
  EXPECT_TRUE(std::is_sorted(luma.begin(), luma.end())) << "not the S-Video input's ramp";
}

// The codec's sound let through on the box: the level is the volume the bring-up set (the
// audio source's 96 of 255 on both channels), measured against the box's full volume.
TEST_F(PictureAndSound, UnmutedTheSoundHasTheVolumeTheBringUpSet) {
  Rig rig(std::map<std::string, std::string>{});
  ASSERT_TRUE(rig.ready());
  rig.box->Configure([](boxsim::BoxState& s) {
    const std::uint8_t sound[] = {0x04, 0x00};
    s.bus.Find(boxsim::kCodecAddress)->Write(sound);
  });
  const Bytes stream = rig.Capture();
  const avcheck::DecodeReport r = Decoded(stream);

  // The same stream type at full volume, straight from the box's encoder.
  boxsim::Scene full;
  full.sound = true;
  const boxsim::EncoderConfig encoder =
      rig.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
  auto source = boxsim::MakeMpegSource(encoder, false, [full] { return full; });
  Bytes reference(source->Finish(1'000'000));
  source->Read(reference.data(), reference.size());
  const avcheck::DecodeReport loud = avcheck::Decode(reference);
  ASSERT_TRUE(loud.ok()) << loud.Describe();
  ASSERT_EQ(r.rms.size(), 2u);
  ASSERT_EQ(loud.rms.size(), 2u);
  ASSERT_GT(loud.rms[0], 0.0);
  for (std::size_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    EXPECT_NEAR(r.rms[ch] / loud.rms[ch], 96.0 / 255, 0.05) << "not the volume 96";
  }
}

}  // namespace
