// The private device set and the routing of device property requests: the not-ready gate,
// device information, encoder configuration by field mask (at once and deferred to the next
// capture open), device value, conversion flag and camera identity.
#include <gtest/gtest.h>

#include "driver/command_channel.h"
#include "driver/private_props.h"
#include "tests/properties/property_rig.h"

namespace proptest {
namespace {

class DeviceSetTest : public ::testing::Test {
 protected:
  PropertyRig rig;
  AdapterContext* ctx() { return rig.ctx(); }

  Answer GetConfig(FieldMask mask, EncoderConfig* out) {
    std::vector<UCHAR> data(sizeof(EncoderConfig), 0xEE);
    Answer a = rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, data, mask, true);
    std::memcpy(out, data.data(), sizeof(*out));
    return a;
  }
  Answer SetConfig(FieldMask mask, const EncoderConfig& config) {
    std::vector<UCHAR> data(sizeof(EncoderConfig));
    std::memcpy(data.data(), &config, sizeof(config));
    return rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, data, mask, true);
  }
};

TEST_F(DeviceSetTest, BeforeBringUpEveryDeviceRequestIsNotReadyAndNothingIsSent) {
  WriteFlag(&ctx()->DeviceReady, 0);
  std::vector<UCHAR> info(sizeof(DeviceInfo));
  EXPECT_EQ(rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, info).status,
            STATUS_DEVICE_NOT_READY);
  std::vector<UCHAR> value(4, 1);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, value).status,
            STATUS_DEVICE_NOT_READY);
  std::vector<UCHAR> none(4);
  EXPECT_EQ(rig.Get(MakeGuid("01234567-89AB-CDEF-0123-456789ABCDEF"), 0, none).status,
            STATUS_DEVICE_NOT_READY);
  EXPECT_TRUE(rig.box().Commands().empty());
}

TEST_F(DeviceSetTest, DeviceInfoCarriesDriverVersionFirmwareWordsAndBusSpeed) {
  rig.box().results = [](const CommandBlock& b) {
    return b.Code == CMD_DEVICE_INFO ? std::vector<ULONG>{1010203, 7, 8, 9} : std::vector<ULONG>{};
  };
  for (UCHAR high : {UCHAR{0}, UCHAR{1}}) {
    SCOPED_TRACE(int{high});
    ctx()->HighSpeed = high;
    std::vector<UCHAR> data(sizeof(DeviceInfo), 0xEE);
    const Answer a = rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, data);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.returned, 24u);
    DeviceInfo info;
    std::memcpy(&info, data.data(), sizeof(info));
    EXPECT_EQ(info.DriverVersion, 0x01011050u);
    EXPECT_EQ(info.FirmwareVersion, 1010203u);
    EXPECT_EQ(info.HaReference, 7u);
    EXPECT_EQ(info.InfoValue3, 8u);
    EXPECT_EQ(info.HaValue, 9u);
    EXPECT_EQ(info.BusSpeed, high ? 2u : 1u);
  }
}

TEST_F(DeviceSetTest, RefusedDeviceInfoAnswersTheFailureWithZeroWords) {
  rig.box().results = [](const CommandBlock&) { return std::vector<ULONG>{1010203, 7, 8, 9}; };
  rig.RefuseResponses();
  std::vector<UCHAR> data(sizeof(DeviceInfo), 0xEE);
  EXPECT_EQ(rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, data).status,
            STATUS_UNSUCCESSFUL);
  for (size_t off = 4; off < 20; off += 4) EXPECT_EQ(GetU32(data, off), 0u) << off;
  EXPECT_EQ(GetU32(data, 0), 0x01011050u);
}

TEST_F(DeviceSetTest, ConfigGetFillsOnlyTheSelectedFields) {
  EncoderParams& p = ctx()->Encoder;
  p.Width = 720;
  p.Height = 480;
  p.BitRate = 4000000;
  p.ClosedGopFreq = 3;
  const LONG all[11] = {0, p.StreamType, p.VbrEnabled, p.BitRate, p.PeakBitRate, p.ClosedGopFreq,
                        p.Width, p.Height, p.AudioFormat, SampleRateIndex(p.SampleRate),
                        AudioBitRateIndex(p.AudioBitRate)};
  for (FieldMask mask : {0x40u, 0x80u, 0x2u, 0x28u, 0x700u, 0x77Fu, 0xFFFFFFFFu, 0u}) {
    SCOPED_TRACE(mask);
    EncoderConfig got;
    const Answer a = GetConfig(mask, &got);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.returned, 44u);
    const LONG* fields = &got.Reserved;
    for (int n = 0; n < 11; ++n) EXPECT_EQ(fields[n], FieldSelected(mask, n) ? all[n] : 0) << n;
  }
}

TEST_F(DeviceSetTest, ConfigSetWithCaptureOpenAppliesAtOnce) {
  ctx()->CaptureOpenCount = 1;
  struct Case {
    const char* what;
    FieldMask mask;
    EncoderConfig config;
    NTSTATUS status;
    bool restart;
  };
  EncoderConfig rate{};
  rate.BitRate = 3500000;
  EncoderConfig lowRate{};
  lowRate.BitRate = 100;
  EncoderConfig type3{};
  type3.StreamType = 3;
  EncoderConfig size{};
  size.Width = 544;
  size.Height = 480;
  EncoderConfig badSize{};
  badSize.Width = 100;
  badSize.Height = 100;
  const Case cases[] = {
      {"bit rate", ENCODER_FIELD_BITRATE, rate, STATUS_SUCCESS, true},
      {"bit rate below the minimum", ENCODER_FIELD_BITRATE, lowRate, STATUS_INVALID_PARAMETER_MIX, false},
      {"stream type 3", ENCODER_FIELD_STREAMTYPE, type3, STATUS_INVALID_PARAMETER, false},
      {"picture size", ENCODER_FIELD_SIZE, size, STATUS_SUCCESS, true},
      {"picture size not offered", ENCODER_FIELD_SIZE, badSize, STATUS_INVALID_PARAMETER_MIX, false},
      {"bit 7 selects nothing", 0x80, badSize, STATUS_SUCCESS, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rig.box().Clear();
    const EncoderParams before = ctx()->Encoder;
    const Answer a = SetConfig(c.mask, c.config);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.returned, 44u);
    EXPECT_EQ(rig.Sent(CMD_ENCODER_CONFIG) > 0, c.restart);
    EncoderConfig back;
    GetConfig(c.mask, &back);
    if (NT_SUCCESS(c.status) && c.mask != 0x80) {
      EXPECT_EQ(std::memcmp(&back, &c.config, sizeof(back)), 0) << "reads back as written";
    } else {
      EXPECT_EQ(std::memcmp(&before, &ctx()->Encoder, sizeof(before)), 0) << "nothing taken";
    }
    EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 0u);
  }
}

TEST_F(DeviceSetTest, ConfigSetWithoutCaptureWaitsForTheNextCaptureOpenAndOnlyTheLastCounts) {
  EncoderConfig mpeg1{};
  mpeg1.StreamType = 1;
  EncoderConfig rate{};
  rate.BitRate = 3500000;
  EXPECT_EQ(SetConfig(ENCODER_FIELD_STREAMTYPE, mpeg1).status, STATUS_SUCCESS);
  EXPECT_EQ(SetConfig(ENCODER_FIELD_BITRATE, rate).status, STATUS_SUCCESS);
  EXPECT_TRUE(rig.box().Commands().empty()) << "nothing reaches the box before the open";
  EXPECT_EQ(ctx()->Encoder.BitRate == 3500000, false);

  // Opens of the other streams leave it waiting.
  EXPECT_EQ(rig.Open(StreamAnalogIn), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 1u);
  EXPECT_EQ(rig.Sent(CMD_ENCODER_CONFIG), 0u);

  EXPECT_EQ(rig.Open(StreamMpegCapture), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 0u);
  EXPECT_EQ(ctx()->Encoder.BitRate, 3500000);
  EXPECT_EQ(ctx()->Encoder.StreamType, 2) << "the first Set was replaced whole";
  EXPECT_GT(rig.Sent(CMD_ENCODER_CONFIG), 0u);
}

// Without a capture stream a configuration is kept as it is, whatever its fields: the open
// that applies it answers with their outcome, once.
TEST_F(DeviceSetTest, DeferredConfigIsKeptWhateverItsFieldsAndTheOpenAnswersForIt) {
  EncoderConfig rate{};
  rate.BitRate = 100;  // below every minimum
  EXPECT_EQ(SetConfig(ENCODER_FIELD_BITRATE, rate).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 1u);
  EXPECT_TRUE(rig.box().Commands().empty()) << "nothing reaches the box before the open";

  // Nothing of it can be taken: the open fails with the field's status and is undone; the
  // configuration is gone, and the next open succeeds.
  ASSERT_EQ(rig.Open(StreamAnalogIn), STATUS_SUCCESS);
  EXPECT_EQ(rig.Open(StreamMpegCapture), STATUS_INVALID_PARAMETER_MIX);
  EXPECT_EQ(ctx()->StreamOpenCount[StreamMpegCapture], 0u);
  EXPECT_EQ(ctx()->CaptureOpenCount, 0);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 0u);
  EXPECT_EQ(rig.Open(StreamMpegCapture), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->CaptureOpenCount, 1);
}

// An MPEG-1 configuration with the variable-bit-rate fields, as a job writes it with its whole
// mask: the fields MPEG-1 refuses do not hold back those it takes, and the open succeeds with the
// restart.
TEST_F(DeviceSetTest, DeferredMpeg1ConfigWithRefusedFieldsOpensWithTheRestartsStatus) {
  EncoderConfig mpeg1{};
  mpeg1.StreamType = 1;
  mpeg1.VbrEnabled = 1;
  mpeg1.PeakBitRate = 3000000;
  mpeg1.BitRate = 1500000;
  const FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_VBR | ENCODER_FIELD_PEAKBITRATE |
                         ENCODER_FIELD_BITRATE;
  EXPECT_EQ(SetConfig(mask, mpeg1).status, STATUS_SUCCESS);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 1u);
  ASSERT_EQ(rig.Open(StreamAnalogIn), STATUS_SUCCESS);
  rig.box().Clear();
  EXPECT_EQ(rig.Open(StreamMpegCapture), STATUS_SUCCESS);
  EXPECT_EQ(ctx()->Encoder.StreamType, 1);
  EXPECT_EQ(ctx()->Encoder.BitRate, 1500000);
  EXPECT_EQ(ctx()->Encoder.VbrEnabled, 0);
  EXPECT_EQ(ctx()->PendingEncoderConfig.Valid, 0u);
  EXPECT_GT(rig.Sent(CMD_ENCODER_CONFIG), 0u);
}

TEST_F(DeviceSetTest, ConvertNoPreviewTakesTheInstanceWordZeroOrOne) {
  std::vector<UCHAR> data(4, 0xAB);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, data, 0, true).status,
            STATUS_SUCCESS);
  EXPECT_EQ(ctx()->ConvertNoPreview, 0u);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, data, 1, true).status,
            STATUS_SUCCESS);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, data, 2, true).status,
            STATUS_INVALID_PARAMETER);
  // Without the instance word the value would come from past the property buffer.
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, data).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(ctx()->ConvertNoPreview, 1u);
  std::vector<UCHAR> out(4);
  const Answer a = rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CONVERTNOPREVIEW, out);
  EXPECT_EQ(a.returned, 4u);
  EXPECT_EQ(GetU32(out, 0), 1u);
}

TEST_F(DeviceSetTest, DeviceValueIsSentAndKeptOnlyWhenTheBoxTakesIt) {
  std::vector<UCHAR> out(4, 0xEE);
  rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, out);
  EXPECT_EQ(GetU32(out, 0), 0u);

  std::vector<UCHAR> value(4);
  PutU32(value, 0, 0x1234);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, value).status, STATUS_SUCCESS);
  auto blocks = rig.box().Commands();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Code, CMD_DEVICE_VALUE);
  EXPECT_EQ(blocks[0].Args[0], 0x1234u);

  rig.RefuseResponses();
  PutU32(value, 0, 0x9999);
  EXPECT_EQ(rig.Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, value).status,
            STATUS_UNSUCCESSFUL);
  rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEVALUE, out);
  EXPECT_EQ(GetU32(out, 0), 0x1234u);
}

// A sub-id 22 response: words at 32, 36, 40, 80 and the two texts with their lengths.
std::vector<ULONG> IdentityResponse(ULONG textLength) {
  std::vector<ULONG> words(24, 0);
  auto at = [&](ULONG offset) -> ULONG& { return words[(offset - 32) / 4]; };
  at(32) = 0x11223344;
  at(36) = 0x55667788;
  at(40) = 0x99AABBCC;
  at(80) = 0x01020304;
  at(44) = textLength;
  at(84) = 3;
  // Texts in four-byte groups, each group reversed on the wire.
  const char text1[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  for (ULONG g = 0; g < 8; ++g) {
    at(48 + 4 * g) = static_cast<ULONG>(text1[4 * g + 3]) | static_cast<ULONG>(text1[4 * g + 2]) << 8 |
                     static_cast<ULONG>(text1[4 * g + 1]) << 16 | static_cast<ULONG>(text1[4 * g]) << 24;
  }
  at(88) = 'x' << 24 | 'y' << 16 | 'z' << 8 | 'w';
  return words;
}

TEST_F(DeviceSetTest, CameraIdentityIsBuiltFromTheIdentityQuery) {
  for (ULONG length : {5u, 40u}) {
    SCOPED_TRACE(length);
    rig.box().Clear();
    rig.box().results = [length](const CommandBlock& b) {
      return b.Code == CMD_1394_QUERY && b.Args[0] == 22 ? IdentityResponse(length) : std::vector<ULONG>{};
    };
    std::vector<UCHAR> data(sizeof(CameraIdentity), 0xEE);
    const Answer a = rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CAMERAIDENTITY, data);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.returned, 80u);
    CameraIdentity id;
    std::memcpy(&id, data.data(), sizeof(id));
    EXPECT_EQ(id.UniqueIdHigh, 0x44332211u);
    EXPECT_EQ(id.UniqueIdLow, 0x88776655u);
    EXPECT_EQ(id.IdValue2, 0xCCBBAA99u);
    EXPECT_EQ(id.IdValue3, 0x04030201u);
    const std::string want = std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345").substr(0, std::min(length, 31u));
    EXPECT_EQ(std::string(id.Text1), want);
    for (size_t i = want.size(); i < 32; ++i) EXPECT_EQ(id.Text1[i], 0) << i;
    EXPECT_EQ(std::string(id.Text2), "xyz");
    auto blocks = rig.box().Commands();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].ArgCount, 1u);
  }
}

TEST_F(DeviceSetTest, CameraIdentityRefusesAShortBufferAndReportsAFailedQuery) {
  std::vector<UCHAR> shortData(4, 0xEE);
  EXPECT_EQ(rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CAMERAIDENTITY, shortData).status,
            STATUS_INVALID_PARAMETER);
  EXPECT_EQ(shortData, std::vector<UCHAR>(4, 0xEE));
  EXPECT_TRUE(rig.box().Commands().empty());

  rig.RefuseResponses();
  std::vector<UCHAR> data(sizeof(CameraIdentity), 0xEE);
  const Answer a = rig.Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CAMERAIDENTITY, data);
  EXPECT_EQ(a.status, STATUS_UNSUCCESSFUL);
  EXPECT_EQ(a.returned, 80u);
  EXPECT_EQ(data, std::vector<UCHAR>(80, 0));
}

TEST_F(DeviceSetTest, RoutingAnswersTheSetsWithoutHandlers) {
  ctx()->SelectedVideoSource = 4;
  std::vector<UCHAR> procAmp(40, 0xEE);
  EXPECT_EQ(rig.Get(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, procAmp).status,
            STATUS_UNSUCCESSFUL);
  EXPECT_EQ(procAmp, std::vector<UCHAR>(40, 0xEE));
  for (const GUID* set : {&PROPSETID_VIDCAP_VIDEOCONTROL, &PROPSETID_VIDCAP_CAMERACONTROL}) {
    std::vector<UCHAR> data(32, 0xEE);
    const Answer a = rig.Get(*set, 0, data);
    EXPECT_EQ(a.status, STATUS_SUCCESS);
    EXPECT_EQ(a.returned, 0u);
    EXPECT_EQ(data, std::vector<UCHAR>(32, 0xEE));
  }
  EXPECT_TRUE(rig.box().Commands().empty());
}

}  // namespace
}  // namespace proptest
