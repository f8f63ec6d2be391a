// The audio codec's register traffic, the audio source table, the guarded volume paths without
// an active source, and the board control per box.
#include <gtest/gtest.h>

#include <cstring>

#include "driver/audio.h"
#include "tests/chips/chip_box.h"

namespace chiptest {
namespace {

constexpr UCHAR kCodec = 0x98;

class AudioTest : public ::testing::Test {
 protected:
  AdapterContext* ctx() { return rig.ctx(); }
  std::vector<std::pair<UCHAR, UCHAR>> Writes() { return rig.box->Writes(kCodec); }
  // Counts read operations that start at `reg`. A longer read that merely passes over the register
  // from a lower start is not counted.
  int Reads(UCHAR reg) {
    int n = 0;
    for (const I2cOp& op : rig.box->I2c()) n += op.read && op.address == kCodec && op.sub[0] == reg;
    return n;
  }
  ChipRig rig;
};

// A flag of 1 makes the init succeed without sending a block. With 0, the two parameter commands
// and the codec writes must appear exactly in the listed order, since whole vectors are compared.
TEST_F(AudioTest, CodecInitRunsOnlyAfterAFirmwareDownload) {
  ctx()->FirmwareAlreadyRunning = 1;
  ASSERT_EQ(AudioCodecInit(ctx()), STATUS_SUCCESS);
  EXPECT_TRUE(rig.box->Commands().empty());

  ctx()->FirmwareAlreadyRunning = 0;
  // 0x98 is bit 7 plus the mute bits 0x18. The register file keeps whatever is written to it, so
  // the init's own write of 0x00 to register 0x04 replaces this value, and the one later read of
  // 0x04 sees 0.
  rig.box->Chip(kCodec)[0x04] = 0x98;  // muted, bit 7 set
  ASSERT_EQ(AudioCodecInit(ctx()), STATUS_SUCCESS);
  const std::vector<std::pair<ULONG, ULONG>> params = {{4, 0}, {4, 1}};
  EXPECT_EQ(rig.box->Parameters(), params);
  const std::vector<std::pair<UCHAR, UCHAR>> writes = {
      {0x08, 0x80}, {0x08, 0xC0}, {0x08, 0x40}, {0x04, 0x00}, {0x02, 0x11}};
  EXPECT_EQ(Writes(), writes) << "after the reset the mute register reads 0: no mute write";
  EXPECT_EQ(Reads(0x02), 2);
  EXPECT_EQ(Reads(0x04), 1);
}

// The volumes 300 and -5 are clamped to 255 and 0 and go out as 255 minus the volume, so left
// becomes 0x00 and right 0xFF. The pair is written at 0x05/0x06 and again at 0x06/0x07, so 0x06
// ends with the left value. Register 0x03 goes from 0x7F to 0x1F, which clears bits 5 and 6.
TEST_F(AudioTest, VolumeIsClampedAndWrittenTwiceAsAttenuation) {
  rig.box->Chip(kCodec)[0x03] = 0x7F;
  ASSERT_EQ(SetCodecVolume(ctx(), 300, -5), STATUS_SUCCESS);
  const std::vector<std::pair<UCHAR, UCHAR>> writes = {
      {0x03, 0x1F}, {0x05, 0x00}, {0x06, 0xFF}, {0x06, 0x00}, {0x07, 0xFF}};
  EXPECT_EQ(Writes(), writes);
}

TEST_F(AudioTest, MuteWritesOnlyAChange) {
  // Bit 7 is set but the mute bits 0x18 are clear, so muting is a real change here and the write
  // turns 0x80 into 0x18.
  rig.box->Chip(kCodec)[0x04] = 0x80;
  ASSERT_EQ(SetCodecMute(ctx(), 1), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x18) << "bit 7 cleared with the write";
  // Clear empties the logs but keeps the register contents, so the second mute finds 0x18 already
  // in place and costs one read and no write.
  rig.box->Clear();
  ASSERT_EQ(SetCodecMute(ctx(), 1), STATUS_SUCCESS);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(Reads(0x04), 1);
  ASSERT_EQ(SetCodecMute(ctx(), 0), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x00);

  // The hook refuses the block that asks for the read, so the codec's mute state stays unknown to
  // the driver. The register holds 0x00 at this point and muting would need a write, which makes
  // the empty write list meaningful.
  rig.box->failWrite = [](const CommandBlock& b) { return b.Code == CMD_I2C_READ; };
  rig.box->Clear();
  EXPECT_FALSE(NT_SUCCESS(SetCodecMute(ctx(), 1)));
  EXPECT_TRUE(Writes().empty()) << "a failed read changes nothing";
}

// The driver key exists but has no AUDIOSOURCE sub-keys. All three slots still count as sources,
// and default names are numbered from 1, so slot 2 is AUDIOSOURCE3.
TEST_F(AudioTest, SourcesWithoutSubKeysTakeTheDefaults) {
  ASSERT_EQ(InitAudioSources(ctx(), rig.key()), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->AudioSourceCount, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ctx()->AudioSources[i].AudioType, AudioTypeLineIn);
    EXPECT_EQ(ctx()->AudioSources[i].SourceCode, AudioSourceLineIn);
    EXPECT_EQ(ctx()->AudioSources[i].LeftVolume, 96);
    EXPECT_EQ(ctx()->AudioSources[i].DeviceType, -1);
  }
  EXPECT_EQ(std::u16string(ctx()->AudioSources[2].SourceName), u"AUDIOSOURCE3");
  EXPECT_EQ(ctx()->ActiveAudioIndex, 0);
}

TEST_F(AudioTest, TypesCodesAndSelection) {
  rig.SetString(u"AUDIOSOURCE1", u"AudioType", u"lineIN");
  rig.SetString(u"AUDIOSOURCE1", u"DeviceType", u"cs5332");
  rig.SetString(u"AUDIOSOURCE1", u"SourceName", u"Line In");
  rig.SetString(u"AUDIOSOURCE2", u"AudioType", u"DV");
  rig.SetString(u"AUDIOSOURCE3", u"AudioType", u"Tuner");
  rig.SetDword(u"AUDIOSOURCE3", u"LeftVolume", 1000);
  // The selection is a source code, not a slot number. It is clamped to 1 through 3 and then
  // looked up in the table: 9 becomes 3, which is the DV source in slot 1, while 2 is in range but
  // matches no source and leaves the active index at -1.
  const struct {
    ULONG select;
    LONG selected;
    LONG active;
  } cases[] = {{1, 1, 0}, {3, 3, 1}, {9, 3, 1}, {2, 2, -1}, {0, 1, 0}};
  // Each pass reloads the same context, so a stale index from the pass before would show. The last
  // case, 0, is raised to 1 and leaves slot 0 active for the checks after the loop.
  for (auto c : cases) {
    SCOPED_TRACE(c.select);
    rig.SetDword(u"", u"SelectAudioSource", c.select);
    ASSERT_EQ(InitAudioSources(ctx(), rig.key()), STATUS_SUCCESS);
    EXPECT_EQ(ctx()->SelectedAudioSource, c.selected);
    EXPECT_EQ(ctx()->ActiveAudioIndex, c.active);
  }
  EXPECT_EQ(ctx()->AudioSources[0].DeviceType, 1);
  EXPECT_EQ(std::u16string(ctx()->AudioSources[0].SourceName), u"Line In");
  EXPECT_EQ(ctx()->AudioSources[2].SourceCode, -1) << "a tuner has no source code";
  EXPECT_EQ(ctx()->AudioSources[2].LeftVolume, 255);

  // Activation also goes by source code. Code 2 is not in the table and is refused, while the DV
  // code moves the active index from 0 to 1. Neither call, nor the loads before them, sends
  // anything to the box.
  EXPECT_EQ(ActivateAudioSource(ctx(), 2), STATUS_NO_MATCH);
  ASSERT_EQ(ActivateAudioSource(ctx(), AudioSourceDv), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->ActiveAudioIndex, 1);
  EXPECT_TRUE(rig.box->Commands().empty());
}

TEST_F(AudioTest, VolumeWithoutAnActiveSourceReachesOnlyTheCodec) {
  rig.SetDword(u"", u"SelectAudioSource", 2);
  ASSERT_EQ(InitAudioSources(ctx(), rig.key()), STATUS_SUCCESS);
  ASSERT_EQ(ctx()->ActiveAudioIndex, -1);
  // A byte copy of the whole table, so that a volume stored into a slot despite the active index
  // of -1 would show in the comparison.
  AudioSourceConfig before[kAudioSourceSlots];
  std::memcpy(before, ctx()->AudioSources, sizeof(before));
  ASSERT_EQ(SetAudioVolume(ctx(), 10, 20), STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(before, ctx()->AudioSources, sizeof(before)), 0);
  // The left volume 10 reaches the codec as the attenuation 255 - 10 = 245, although no source
  // stores it.
  EXPECT_EQ(rig.box->Reg(kCodec, 0x05), 245);
  ASSERT_EQ(ApplyAudioVolume(ctx()), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x05), 255 - 96) << "the default level, not silence";
}

// One sub-key exists and its source is active, so the clamped volumes land in slot 0. The gain
// changed in slot 1 gives the save something to write for AUDIOSOURCE2, whose key must still not
// appear.
TEST_F(AudioTest, StoredVolumesAreClampedAndWrittenBackToExistingKeys) {
  rig.SetString(u"AUDIOSOURCE1", u"AudioType", u"LineIn");
  ASSERT_EQ(InitAudioSources(ctx(), rig.key()), STATUS_SUCCESS);
  ASSERT_EQ(SetAudioVolume(ctx(), 300, -5), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->AudioSources[0].LeftVolume, 255);
  EXPECT_EQ(ctx()->AudioSources[0].RightVolume, 0);
  ctx()->AudioSources[1].LeftGain = 7;
  WriteAudioSources(ctx(), rig.key());
  EXPECT_EQ(rig.Dword(u"AUDIOSOURCE1", u"LeftVolume"), 255u);
  EXPECT_EQ(rig.Dword(u"", u"SelectAudioSource"), 1u);
  EXPECT_FALSE(rig.HasKey(u"AUDIOSOURCE2")) << "sub-keys are never created";
}

TEST_F(AudioTest, BoardFeaturesBelongToEachBox) {
  BoardControl featured;
  BoardControl plain;
  // The product id keeps the low 16 bits, so 0x13071 becomes 0x3071. Both boards share one
  // adapter, and the plain one is initialised second, so the checks depend on features being held
  // per board.
  BoardControlInit(&featured, 0x13071, ctx());
  BoardControlInit(&plain, 0x3070, ctx());
  EXPECT_EQ(featured.ProductId, 0x3071);

  EXPECT_EQ(BoardSetCaptureIndicator(&plain, 1), STATUS_SUCCESS);
  EXPECT_EQ(BoardSetTranscodeIndicator(&plain, 1), STATUS_SUCCESS);
  EXPECT_EQ(BoardSetInputIndicator(&plain, 1), STATUS_SUCCESS);
  EXPECT_EQ(BoardSetPlaybackAudio(&plain, 1), STATUS_SUCCESS);
  EXPECT_TRUE(rig.box->Commands().empty()) << "a box without the features after one with them";

  // Three calls leave two parameters in the log: repeating the capture indicator with the value it
  // already has sends nothing.
  EXPECT_EQ(BoardSetCaptureIndicator(&featured, 1), STATUS_SUCCESS);
  EXPECT_EQ(BoardSetCaptureIndicator(&featured, 1), STATUS_SUCCESS);
  EXPECT_EQ(BoardSetTranscodeIndicator(&featured, 1), STATUS_SUCCESS);
  const std::vector<std::pair<ULONG, ULONG>> params = {{40, 1}, {5, 1}};
  EXPECT_EQ(rig.box->Parameters(), params);

  // Without an adapter there is no box to send to, so a board that has the feature reports failure
  // instead of success.
  BoardControl orphan;
  BoardControlInit(&orphan, 0x3071, nullptr);
  EXPECT_EQ(BoardSetCaptureIndicator(&orphan, 1), STATUS_UNSUCCESSFUL);
}

// The second argument of BoardAudioOnRef is 1 to release and 0 to take a reference. A release at
// count 0 leaves the count at 0. Two references then unmute the codec, the first release keeps it
// unmuted with one left, and the second brings the count to 0 and mutes it with 0x18.
TEST_F(AudioTest, AudioReferencesMuteOnTheLastReleaseAndNeverWrap) {
  BoardControl board;
  BoardControlInit(&board, kBoardFeaturesProductId, ctx());
  rig.box->Chip(kCodec)[0x04] = 0x18;
  EXPECT_EQ(BoardAudioOnRef(&board, 1), STATUS_SUCCESS);
  EXPECT_EQ(board.AudioOnCount, 0);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x18);
  BoardAudioOnRef(&board, 0);
  BoardAudioOnRef(&board, 0);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x00);
  BoardAudioOnRef(&board, 1);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x00) << "one reference is left";
  BoardAudioOnRef(&board, 1);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x18);
  // After a wrap a later reference would never bring the count back to a mute.
  BoardAudioOnRef(&board, 1);
  BoardAudioOnRef(&board, 0);
  BoardAudioOnRef(&board, 1);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x18);

  // The count is 0 and the codec muted at this point. Playback audio switches the same mute bits,
  // on with 1 and off again with 0.
  EXPECT_EQ(BoardSetPlaybackAudio(&board, 1), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x00);
  EXPECT_EQ(BoardSetPlaybackAudio(&board, 0), STATUS_SUCCESS);
  EXPECT_EQ(rig.box->Reg(kCodec, 0x04), 0x18);
}

}  // namespace
}  // namespace chiptest
