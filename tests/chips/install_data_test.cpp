// The install data on a plugged-in box: the driver reads the composite and S-Video sources on
// the TVP5150A and the line audio from its driver key, brings the box up with them, has its
// board control, and writes the sources back when the device goes.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "boxsim/box.h"
#include "tests/e2e/running_box.h"
#include "driver/adapter.h"
#include "platform/kernel/pnp.h"
#include "platform/ks/client.h"
#include "platform/ks/test.h"
#include "platform/machine/machine.h"

namespace {

TEST(InstallData, TheBoxComesUpWithItsSourcesAndSavesThemWhenItGoes) {
  plat::Machine machine;
  auto box = boxsim::Box::Plug(machine.Bus(), e2e::ReadyBox::Warm());
  AdapterContext* ctx = e2e::WaitForRunningBox(machine, *box);
  ASSERT_NE(ctx, nullptr);
  ASSERT_TRUE(e2e::WaitForBringUp(ctx));
  // The bring-up used them: the composite input with the decoder's outputs on, the line
  // audio's volume 96 on the codec, which it muted.
  EXPECT_EQ(box->chipRegister(boxsim::kTvpAddress, 0x00) & 0x01, 0);
  EXPECT_EQ(box->chipRegister(boxsim::kTvpAddress, 0x03), 0x09);
  EXPECT_EQ(box->chipRegister(boxsim::kCodecAddress, 0x05), 255 - 96);
  EXPECT_EQ(box->chipRegister(boxsim::kCodecAddress, 0x07), 255 - 96);
  EXPECT_EQ(box->chipRegister(boxsim::kCodecAddress, 0x04) & 0x18, 0x18);

  EXPECT_EQ(ctx->SourceCount, 2);
  EXPECT_EQ(ctx->SelectedVideoSource, SourceComposite);
  EXPECT_EQ(ctx->ActiveSourceIndex, 0);
  EXPECT_EQ(std::u16string(ctx->VideoSources[0].SourceName), u"Composite");
  EXPECT_EQ(std::u16string(ctx->VideoSources[1].SourceName), u"S-Video");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ctx->VideoSources[i].DeviceType, DecoderTvp5150);
    EXPECT_EQ(ctx->VideoSources[i].SourceCode, i == 0 ? SourceComposite : SourceSVideo);
    EXPECT_EQ(ctx->VideoSources[i].Sharpness, 2);
  }
  EXPECT_EQ(ctx->AudioSourceCount, 3);
  EXPECT_EQ(ctx->ActiveAudioIndex, 0);
  EXPECT_EQ(ctx->AudioSources[0].DeviceType, 1);
  EXPECT_EQ(std::u16string(ctx->AudioSources[0].SourceName), u"Line In");
  ASSERT_NE(ctx->Board, nullptr);
  EXPECT_EQ(ctx->Board->Adapter, ctx);

  // Nothing else touches the table once the device is up.
  ctx->VideoSources[1].Bright = 77;
  ctx->AudioSources[0].LeftVolume = 200;
  const std::u16string key = plat::pnp::DriverKeyPath(ctx->Pdo);
  box->Unplug();
  machine.WaitIdle();
  auto& hive = machine.Hive();
  auto dword = [&](const std::u16string& sub, const std::u16string& name) -> std::optional<ULONG> {
    auto v = hive.QueryValue(key + u"\\" + sub, name);
    if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
    ULONG value;
    std::memcpy(&value, v->data.data(), 4);
    return value;
  };
  EXPECT_EQ(dword(u"VIDEOSOURCE2", u"Bright"), 77u);
  EXPECT_EQ(dword(u"AUDIOSOURCE1", u"LeftVolume"), 200u);
  EXPECT_FALSE(hive.KeyExists(key + u"\\AUDIOSOURCE2"));
}

}  // namespace
