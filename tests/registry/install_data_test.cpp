// The install data as the installer writes it into a plugged-in box's driver key, read back by
// the running driver at initialisation and kept through its bring-up; and the standard store
// writing into that key.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"
#include "driver/decoder.h"
#include "driver/registry_config.h"
#include "platform/kernel/pnp.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace {

class InstallData : public ::testing::TestWithParam<plat::usb::Speed> {
 protected:
  AdapterContext* Running() {
    boxsim::Config config = e2e::ReadyBox::Warm();
    config.speed = GetParam();
    box_ = boxsim::Box::Plug(machine.Bus(), config);
    // The values as the driver holds them once its bring-up has used them.
    AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box_);
    return ctx != nullptr && e2e::WaitForBringUp(ctx) ? ctx : nullptr;
  }
  void TearDown() override {
    if (box_) box_->Unplug();
    machine.WaitIdle();
  }
  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box_;
};

TEST_P(InstallData, TheDriverKeyCarriesTheConfigurationAndTheDriverReadsIt) {
  AdapterContext* ctx = Running();
  ASSERT_NE(ctx, nullptr);
  const std::u16string key = plat::pnp::DriverKeyPath(ctx->Pdo);
  auto& hive = machine.Hive();
  auto dword = [&](std::u16string sub, std::u16string name) -> std::optional<ULONG> {
    auto v = hive.QueryValue(sub.empty() ? key : key + u"\\" + sub, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    ULONG value;
    std::memcpy(&value, v->data.data(), 4);
    return value;
  };
  EXPECT_EQ(dword(u"", u"VideoStandard"), 1u);
  EXPECT_EQ(dword(u"", u"FWLoadXferSize"), 0x10000u);
  EXPECT_EQ(dword(u"", u"ForceLoadFW"), 0u);
  EXPECT_EQ(dword(u"Encode", u"BitRate"), 3000000u);
  EXPECT_EQ(dword(u"Encode", u"MP2PeakBitRate"), 9500000u);
  EXPECT_EQ(dword(u"AUDIO", u"SamplingFrequency"), 48000u);
  auto file = hive.QueryValue(key + u"\\FileNames", u"E5FwFileName");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->type, REG_SZ);

  // The driver's own view: the registry's values within the MPEG-2 limits of the bus.
  const bool high = GetParam() == plat::usb::Speed::High;
  EXPECT_EQ(ctx->CaptureStandard, static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
  EXPECT_EQ(ctx->RenderStandard, static_cast<ULONG>(KS_AnalogVideo_NTSC_M));
  const EncoderParams& p = ctx->Encoder;
  EXPECT_EQ(p.StreamType, 2);
  EXPECT_EQ(p.Width, 720);
  EXPECT_EQ(p.Height, 480);
  EXPECT_EQ(p.BitRate, 3000000);
  EXPECT_EQ(p.MaxBitRate, high ? 9500000 : 7000000);
  EXPECT_EQ(p.PeakBitRate, high ? 9500000 : 7000000);
  EXPECT_EQ(p.IntraPictDistance, 15);
  EXPECT_EQ(p.ReferencePictDistance, 3);
  EXPECT_EQ(p.AudioBitRate, 256000);
  EXPECT_EQ(p.SampleRate, 48000);
  EXPECT_EQ(ctx->ConvertNoPreview, 1u);
  EXPECT_EQ(ctx->AudioMute, 1u);
  // Brightness, contrast, hue and saturation at their start value; the decoder's
  // initialisation set the sharpness slot to 2.
  for (ULONG code = ProcAmpBrightness; code <= kProcAmpSlots; ++code)
    EXPECT_EQ(ctx->ProcAmpValues[code - 1], code == ProcAmpSharpness ? 2 : 5000) << "code " << code;

  // A render-side change saves the capture side's standard; an unchanged one writes nothing.
  hive.DeleteValue(key, u"VideoStandard");
  SetVideoStandard(ctx, KS_AnalogVideo_NTSC_M, true);
  EXPECT_FALSE(dword(u"", u"VideoStandard"));
  SetVideoStandard(ctx, KS_AnalogVideo_PAL_B, true);
  EXPECT_EQ(dword(u"", u"VideoStandard"), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
  SetVideoStandard(ctx, KS_AnalogVideo_NTSC_M, false);
  EXPECT_EQ(dword(u"", u"VideoStandard"), static_cast<ULONG>(KS_AnalogVideo_PAL_B));
}

INSTANTIATE_TEST_SUITE_P(Speeds, InstallData,
                         ::testing::Values(plat::usb::Speed::High, plat::usb::Speed::Full),
                         [](const auto& info) {
                           return std::string(info.param == plat::usb::Speed::High ? "High"
                                                                                   : "Full");
                         });

}  // namespace
