// The encoder option set: reads of the settings, the checked changes and their restarts, and
// the guards against a running conversion, divisions by zero and a wrapping bit-rate shift.
#include <gtest/gtest.h>

#include "driver/command_channel.h"
#include "driver/property_table.h"
#include "tests/properties/property_rig.h"

namespace proptest {
namespace {

// Sends encoder option requests through a PropertyRig and judges them by the returned status, the
// settings left in the adapter context and the commands the box received. Get and Set build the
// raw records; tests also write settings and flags directly into the context to reach a starting
// state. A restart shows as CMD_ENCODER_CONFIG, and Set clears the box first so that the flag
// speaks for one request.
class EncoderOptionsTest : public ::testing::Test {
 protected:
  PropertyRig rig;
  AdapterContext* ctx() { return rig.ctx(); }
  EncoderParams& p() { return ctx()->Encoder; }

  // The 0xEE fill tells bytes the driver left alone from written ones. Without `status` the
  // request must succeed; with it the caller judges the status, but the full returned length is
  // still expected.
  std::vector<UCHAR> Get(ULONG id, ULONG size = 32, NTSTATUS* status = nullptr) {
    std::vector<UCHAR> data(size, 0xEE);
    const Answer a = rig.Get(PROPSETID_AvBoxEncoder, id, data);
    if (status != nullptr) *status = a.status;
    else EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.returned, size);
    return data;
  }
  // The option Set's status; `restarted` tells whether the encoder block went out.
  NTSTATUS Set(ULONG id, ULONG streamIndex, LONG value, bool* restarted = nullptr) {
    rig.box().Clear();
    std::vector<UCHAR> data(32, 0);
    // The 24-byte KSPROPERTY header comes first, so the stream index sits at 24 and the value at
    // 28, filling the 32-byte record.
    PutU32(data, 24, streamIndex);
    PutU32(data, 28, static_cast<ULONG>(value));
    const NTSTATUS status = rig.Set(PROPSETID_AvBoxEncoder, id, data).status;
    if (restarted != nullptr) *restarted = rig.Sent(CMD_ENCODER_CONFIG) > 0;
    return status;
  }
};

TEST_F(EncoderOptionsTest, BitRateInKilobitsChangesRestartsAndRefusesWrappingValues) {
  const LONG k = (p().MinBitRate >> 10) + 1000;
  bool restarted = false;
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_BITRATEK, 0, k, &restarted), STATUS_SUCCESS);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(p().BitRate, k << 10);
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_BITRATEK), 28), static_cast<ULONG>(k));

  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_BITRATEK, 0, k, &restarted), STATUS_SUCCESS);
  EXPECT_FALSE(restarted) << "the same rate again restarts nothing";

  // 2^22 + k shifted by 10 wraps to k * 1024, inside the bounds.
  const LONG wrapping = (1 << 22) + k - 10;
  // The shift turns 2^22 + k - 10 into 2^32 + (k - 10) * 1024, which 32 bits cut to a rate 10240
  // below the current one. Bounds checked after the shift would accept it, and BitRate would show
  // the difference.
  for (LONG bad : {0, wrapping, -1}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_BITRATEK, 0, bad, &restarted), STATUS_INVALID_PARAMETER_MIX);
    EXPECT_FALSE(restarted);
    EXPECT_EQ(p().BitRate, k << 10);
  }
}

TEST_F(EncoderOptionsTest, NoOptionChangesDuringCaptureOrConversion) {
  // Each flag is raised alone and lowered again, so either one by itself must block the change.
  for (volatile LONG* flag : {&ctx()->CaptureRunning, &ctx()->Transcoding}) {
    WriteFlag(flag, 1);
    const LONG before = p().ClosedGopFreq;
    bool restarted = true;
    EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_CLOSEDGOP, 0, before + 1, &restarted), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(restarted);
    EXPECT_EQ(p().ClosedGopFreq, before);
    WriteFlag(flag, 0);
  }
}

TEST_F(EncoderOptionsTest, ChecksOfTheSimpleOptions) {
  struct Case {
    const char* what;
    ULONG id;
    ULONG streamIndex;
    LONG value;
    NTSTATUS status;
    bool restart;
  };
  // The cases share one rig and run in order, so an accepted value is in place when a refused one
  // for the same option follows. Picture size takes its width from the stream index and its height
  // from the value.
  const Case cases[] = {
      {"audio bit rate 13", KSPROPERTY_AVBOXENC_AUDIOBITRATE, 0, 13, STATUS_SUCCESS, true},
      {"audio bit rate 14", KSPROPERTY_AVBOXENC_AUDIOBITRATE, 0, 14, STATUS_INVALID_PARAMETER, false},
      {"sample rate 2", KSPROPERTY_AVBOXENC_SAMPLERATE, 0, 2, STATUS_SUCCESS, true},
      {"sample rate -1", KSPROPERTY_AVBOXENC_SAMPLERATE, 0, -1, STATUS_INVALID_PARAMETER, false},
      {"closed GOP 65535", KSPROPERTY_AVBOXENC_CLOSEDGOP, 0, 65535, STATUS_SUCCESS, true},
      {"closed GOP 65536", KSPROPERTY_AVBOXENC_CLOSEDGOP, 0, 65536, STATUS_INVALID_PARAMETER, false},
      {"P distance 4", KSPROPERTY_AVBOXENC_PFRAMEDISTANCE, 0, 4, STATUS_INVALID_PARAMETER_MIX, false},
      {"key frame rate 0", KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 0, STATUS_INVALID_PARAMETER_MIX, false},
      {"stream type 3", KSPROPERTY_AVBOXENC_STREAMTYPE, 3, 0, STATUS_INVALID_PARAMETER, false},
      {"picture 720 x 480", KSPROPERTY_AVBOXENC_PICTURESIZE, 720, 480, STATUS_SUCCESS, true},
      {"picture 720 x 576 on NTSC", KSPROPERTY_AVBOXENC_PICTURESIZE, 720, 576, STATUS_INVALID_PARAMETER_MIX, false},
      {"reserved item", KSPROPERTY_AVBOXENC_RESERVED7, 1, 1, STATUS_SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool restarted = false;
    EXPECT_EQ(Set(c.id, c.streamIndex, c.value, &restarted), c.status);
    EXPECT_EQ(restarted, c.restart);
  }
  // Read after the loop, the values show that refusals left no trace: 13 survives the refused 14.
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_AUDIOBITRATE), 28), 13u);
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_SAMPLERATE), 28), 2u);
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_CLOSEDGOP), 28), 65535u);
  const auto size = Get(KSPROPERTY_AVBOXENC_PICTURESIZE);
  EXPECT_EQ(GetU32(size, 24), 720u);
  EXPECT_EQ(GetU32(size, 28), 480u);
}

TEST_F(EncoderOptionsTest, VariableBitRateNeedsMpeg2AndAPeakBetweenRateAndMaximum) {
  const LONG peak = p().BitRate + 500000;
  // Both bounds are exclusive: a peak equal to the rate or to the maximum is refused.
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_VBR, 1, p().BitRate), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_VBR, 1, p().MaxBitRate), STATUS_INVALID_PARAMETER);
  bool restarted = true;
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_VBR, 1, peak, &restarted), STATUS_SUCCESS);
  EXPECT_FALSE(restarted);
  const auto vbr = Get(KSPROPERTY_AVBOXENC_VBR);
  EXPECT_EQ(GetU32(vbr, 24), 1u);
  EXPECT_EQ(GetU32(vbr, 28), static_cast<ULONG>(peak));
  // Stream type 1 is MPEG-1, where the option fails with STATUS_UNSUCCESSFUL, not with the range
  // error STATUS_INVALID_PARAMETER.
  ASSERT_EQ(ValidateEncoderParams(ctx(), 1), STATUS_SUCCESS);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_VBR, 1, p().BitRate + 1), STATUS_UNSUCCESSFUL);
}

TEST_F(EncoderOptionsTest, GopLengthFollowsThePictureDistance) {
  // The read itself aligns the GOP length down to a multiple of the picture distance and stores
  // it: 14 - 14 % 3 = 12.
  p().IntraPictDistance = 14;
  p().ReferencePictDistance = 3;
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_KEYFRAMERATE), 28), 12u);
  EXPECT_EQ(p().IntraPictDistance, 12) << "the aligned length is kept";

  // Rounding 2 down to a multiple of 3 would give 0, so one whole distance is the floor.
  p().IntraPictDistance = 2;
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_KEYFRAMERATE), 28), 3u) << "raised to the distance";

  // A new distance realigns the stored GOP length in the same request: 15 with distance 2 becomes
  // 14.
  p().IntraPictDistance = 15;
  bool restarted = false;
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_PFRAMEDISTANCE, 0, 2, &restarted), STATUS_SUCCESS);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(p().IntraPictDistance, 14);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 9, &restarted), STATUS_INVALID_PARAMETER_MIX);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 10, &restarted), STATUS_SUCCESS);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 10, &restarted), STATUS_SUCCESS);
  EXPECT_FALSE(restarted);
  // Past the 15 that the compression set advertises, up to the encoder's 18.
  p().ReferencePictDistance = 1;
  for (LONG gop : {16, 17, 18}) {
    EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, gop, &restarted), STATUS_SUCCESS) << gop;
    EXPECT_TRUE(restarted);
    EXPECT_EQ(p().IntraPictDistance, gop);
  }
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 19, &restarted), STATUS_INVALID_PARAMETER_MIX);
  EXPECT_FALSE(restarted);
}

TEST_F(EncoderOptionsTest, DegenerateLimitsAndDistanceDivideByNothing) {
  // A distance of 0 gives nothing to align to: 7 is reported as it stands and 5 is accepted.
  p().ReferencePictDistance = 0;
  p().IntraPictDistance = 7;
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_KEYFRAMERATE), 28), 7u);
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_KEYFRAMERATE, 0, 5), STATUS_SUCCESS);

  // Equal limits make the rate span 0, and the step is 0 as well. The figures at 36 and 40 divide
  // by these, so they must read 0 here.
  p().MinBitRate = p().MaxBitRate = p().BitRate = 3000000;
  p().BitRateStep = 0;
  const auto info = Get(KSPROPERTY_AVBOXENC_GETINFO, 48);
  EXPECT_EQ(GetU32(info, 36), 0u);
  EXPECT_EQ(GetU32(info, 40), 0u);
  EXPECT_EQ(GetU32(info, 44), 15u);
  EXPECT_EQ(GetU32(info, 24), 0xEEEEEEEEu) << "StreamIndex is not written";
}

TEST_F(EncoderOptionsTest, GetInfoReportsQualityAndSettings) {
  ASSERT_EQ(ValidateEncoderParams(ctx(), 2), STATUS_SUCCESS);
  p().BitRate = p().MinBitRate + (p().MaxBitRate - p().MinBitRate) / 2;
  const auto info = Get(KSPROPERTY_AVBOXENC_GETINFO, 48);
  const ULONG span = static_cast<ULONG>(p().MaxBitRate - p().MinBitRate);
  EXPECT_EQ(GetU32(info, 28), static_cast<ULONG>(p().IntraPictDistance));
  EXPECT_EQ(GetU32(info, 32), static_cast<ULONG>(p().ReferencePictDistance));
  // Quality is the rate's place between the limits on a scale of 10000, in integer arithmetic.
  // With a span of 8000000 the midpoint gives 4000000 / 800 = 5000. The span must be at least
  // 10000 here.
  EXPECT_EQ(GetU32(info, 36), (span / 2) / (span / 10000));
  EXPECT_EQ(GetU32(info, 40), span / static_cast<ULONG>(p().BitRateStep));
}

TEST_F(EncoderOptionsTest, StreamTypeRestartsUnlessADvCaptureIsOpen) {
  // With no capture open, the leftover 5 must not hold back the restart, and the new type replaces
  // it.
  ctx()->CaptureStreamType = 5;  // left by a DV capture that has closed
  bool restarted = false;
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_STREAMTYPE, 1, 0, &restarted), STATUS_SUCCESS);
  EXPECT_TRUE(restarted);
  EXPECT_EQ(ctx()->CaptureStreamType, 1u);
  EXPECT_EQ(GetU32(Get(KSPROPERTY_AVBOXENC_STREAMTYPE), 24), 1u);

  // Now the 5 belongs to an open capture: the new type goes into the settings, while
  // CaptureStreamType and the encoder are left alone.
  ctx()->CaptureOpenCount = 1;
  ctx()->CaptureStreamType = 5;
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_STREAMTYPE, 2, 0, &restarted), STATUS_SUCCESS);
  EXPECT_FALSE(restarted);
  EXPECT_EQ(p().StreamType, 2);
  EXPECT_EQ(ctx()->CaptureStreamType, 5u);
}

TEST_F(EncoderOptionsTest, DeviceInfoWordsAndBusRating) {
  rig.box().results = [](const CommandBlock& b) {
    return b.Code == CMD_DEVICE_INFO ? std::vector<ULONG>{1, 2, 3, 4} : std::vector<ULONG>{};
  };
  const auto info = Get(KSPROPERTY_AVBOXENC_DEVICEINFO, 40);
  for (ULONG i = 0; i < 4; ++i) EXPECT_EQ(GetU32(info, 24 + 4 * i), i + 1);
  for (UCHAR high : {UCHAR{0}, UCHAR{1}}) {
    ctx()->HighSpeed = high;
    const auto rating = Get(KSPROPERTY_AVBOXENC_BUSRATING);
    EXPECT_EQ(rating[24] | rating[25] << 8, high ? 20 : 11);
  }
  rig.RefuseResponses();
  // Calls the rig directly, because the fixture's Get would also expect the full length back.
  std::vector<UCHAR> data(40, 0xEE);
  EXPECT_EQ(rig.Get(PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_DEVICEINFO, data).status,
            STATUS_UNSUCCESSFUL) << "a failed query is not answered with the caller's bytes";
}

TEST_F(EncoderOptionsTest, DeviceValueOptionIsSentAndKept) {
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_DEVICEVALUE, 77, 0), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->DeviceValue, 77u);
  rig.RefuseResponses();
  EXPECT_EQ(Set(KSPROPERTY_AVBOXENC_DEVICEVALUE, 78, 0), STATUS_UNSUCCESSFUL);
  // The refused 78 is not kept, so the context still holds the last value that went through.
  EXPECT_EQ(ctx()->DeviceValue, 77u);
}

}  // namespace
}  // namespace proptest
