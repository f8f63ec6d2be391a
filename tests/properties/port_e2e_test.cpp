// The private sets over the whole stack: a box is plugged in and brought up by the driver,
// and a client reaches the sets through the stream class port, which checks the requests
// against the driver's table first.
#include <gtest/gtest.h>

#include <cstring>

#include "boxsim/box.h"
#include "boxsim/command_codes.h"
#include "common/avbox.h"
#include "driver/property_table.h"
#include "platform/dshow/uuids.h"
#include "tests/e2e/running_box.h"

namespace {

using Ready = e2e::ReadyBox;

// The encoder configuration property: the field mask follows the header.
struct ConfigRequest {
  KSPROPERTY property;
  FieldMask mask;
};

NTSTATUS EncoderConfigRequest(Ready& r, ULONG flags, FieldMask mask, EncoderConfig* config) {
  ConfigRequest request{{PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, flags}, mask};
  return plat::ks::PropertyRequest(*r.filter, &request.property, sizeof(request), config,
                                   sizeof(*config), nullptr);
}

// Analog video in, then the MPEG capture pin with a plain program stream format.
void OpenCapture(Ready& r, plat::ks::StreamPtr* analogIn, plat::ks::StreamPtr* capture,
                 NTSTATUS expected = STATUS_SUCCESS) {
  KSDATAFORMAT analog{};
  analog.FormatSize = sizeof(analog);
  analog.MajorFormat = MEDIATYPE_AnalogVideo;
  analog.Specifier = FORMAT_AnalogVideo;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamAnalogIn, &analog, analogIn), STATUS_SUCCESS);
  KSDATAFORMAT format{};
  format.FormatSize = sizeof(format);
  format.MajorFormat = MEDIATYPE_Stream;
  format.SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM;
  format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamMpegCapture, &format, capture), expected);
}

boxsim::EncoderConfig BoxEncoder(const Ready& r) {
  return r.box->Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
}

std::size_t CountSince(const Ready& r, std::size_t mark, std::uint32_t code) {
  const auto all = r.box->commands();
  std::size_t n = 0;
  for (std::size_t i = mark; i < all.size(); ++i) n += all[i].block.code() == code;
  return n;
}

// A record of the compression set and of the encoder options (property and data alike).
NTSTATUS CompressionSet(Ready& r, const GUID& set, ULONG id, LONG value) {
  KSPROPERTY_VIDEOCOMPRESSION_S record{};
  record.Property = {set, id, KSPROPERTY_TYPE_SET};
  record.Value = value;
  return plat::ks::PropertyRequest(*r.filter, &record.Property, sizeof(record), &record,
                                   sizeof(record), nullptr);
}

boxsim::Config WarmBox(plat::usb::Speed speed) {
  boxsim::Config config;
  config.firmwareRunning = true;
  config.speed = speed;
  config.deviceInfo = {1010203, 11, 12, 13};
  return config;
}

TEST(PropertiesOverThePort, DeviceInfoCarriesTheBoxVersionsAndBusSpeed) {
  for (auto speed : {plat::usb::Speed::High, plat::usb::Speed::Full}) {
    Ready r(WarmBox(speed));
    ASSERT_NE(r.filter, nullptr);
    DeviceInfo info{};
    ULONG returned = 0;
    ASSERT_EQ(plat::ks::GetProperty(*r.filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO,
                                    &info, sizeof(info), &returned),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, sizeof(info));
    EXPECT_EQ(info.DriverVersion, 0x01011050u);
    EXPECT_EQ(info.FirmwareVersion, 1010203u);
    EXPECT_EQ(info.HaReference, 11u);
    EXPECT_EQ(info.HaValue, 13u);
    EXPECT_EQ(info.BusSpeed, speed == plat::usb::Speed::High ? 2u : 1u);
  }
}

TEST(PropertiesOverThePort, EncoderSettingWrittenByFieldMaskReadsBack) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  struct {
    KSPROPERTY property;
    FieldMask mask;
  } request{};
  request.property.Set = PROPSETID_AvBoxDevice;
  request.property.Id = KSPROPERTY_AVBOX_ENCODERCONFIG;
  request.property.Flags = KSPROPERTY_TYPE_SET;
  request.mask = ENCODER_FIELD_BITRATE;
  EncoderConfig config{};
  config.BitRate = 4000000;
  config.StreamType = 1;  // not selected: ignored
  ULONG returned = 0;
  // No capture stream is open: kept for the next capture open.
  ASSERT_EQ(plat::ks::PropertyRequest(*r.filter, &request.property, sizeof(request), &config,
                                      sizeof(config), &returned),
            STATUS_SUCCESS);
  EXPECT_NE(r.ctx->Encoder.BitRate, 4000000) << "not before the open";
  // The capture pin opens behind the analog video pin.
  KSDATAFORMAT analog{};
  analog.FormatSize = sizeof(analog);
  analog.MajorFormat = MEDIATYPE_AnalogVideo;
  analog.Specifier = FORMAT_AnalogVideo;
  plat::ks::StreamPtr analogIn;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamAnalogIn, &analog, &analogIn), STATUS_SUCCESS);
  KSDATAFORMAT format{};
  format.FormatSize = sizeof(format);
  format.MajorFormat = MEDIATYPE_Stream;
  format.SubFormat = MEDIASUBTYPE_MPEG2_PROGRAM;
  format.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
  plat::ks::StreamPtr capture;
  ASSERT_EQ(plat::ks::OpenStream(*r.filter, StreamMpegCapture, &format, &capture), STATUS_SUCCESS);

  request.property.Flags = KSPROPERTY_TYPE_GET;
  request.mask = ENCODER_FIELD_BITRATE | ENCODER_FIELD_STREAMTYPE;
  EncoderConfig back{};
  ASSERT_EQ(plat::ks::PropertyRequest(*r.filter, &request.property, sizeof(request), &back,
                                      sizeof(back), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, sizeof(back));
  EXPECT_EQ(back.BitRate, 4000000);
  EXPECT_EQ(back.StreamType, 2);
  EXPECT_EQ(back.Width, 0);
  plat::ks::CloseStream(*capture);
}

TEST(PropertiesOverThePort, CameraIdentityAndDecoderVersionReachTheBox) {
  boxsim::Config config = WarmBox(plat::usb::Speed::High);
  boxsim::CameraIdentity camera;
  camera.uniqueIdHigh = 0x08004601;
  camera.uniqueIdLow = 0x0204ABCD;
  camera.text1 = "DV camcorder";
  camera.text2 = "Maker";
  config.camera = camera;
  Ready r(config);
  ASSERT_NE(r.filter, nullptr);

  CameraIdentity identity{};
  ULONG returned = 0;
  ASSERT_EQ(plat::ks::GetProperty(*r.filter, PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_CAMERAIDENTITY,
                                  &identity, sizeof(identity), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 80u);
  EXPECT_EQ(identity.UniqueIdHigh, 0x08004601u);
  EXPECT_EQ(identity.UniqueIdLow, 0x0204ABCDu);
  EXPECT_STREQ(identity.Text1, "DV camcorder");
  EXPECT_STREQ(identity.Text2, "Maker");

  I2cRegisterProperty reg{};
  reg.Property = {PROPSETID_AvBoxI2c, KSPROPERTY_AVBOX_I2CREGISTER, KSPROPERTY_TYPE_GET};
  reg.DeviceAddress = 0xB8;
  reg.SubAddressLength = 1;
  reg.SubAddress[0] = 0x82;
  UCHAR version[2] = {};
  ASSERT_EQ(plat::ks::PropertyRequest(*r.filter, reinterpret_cast<KSPROPERTY*>(&reg), sizeof(reg),
                                      version, sizeof(version), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(version[0], 3);
  EXPECT_EQ(version[1], 0x21);
  // A chip the driver does not drive stays out of reach.
  reg.DeviceAddress = 0x20;
  EXPECT_EQ(plat::ks::PropertyRequest(*r.filter, reinterpret_cast<KSPROPERTY*>(&reg), sizeof(reg),
                                      version, sizeof(version), &returned),
            STATUS_INVALID_PARAMETER);
}

// A configuration set before the capture pin opens is kept whole, refused fields and all: an
// MPEG-1 job's mask names the variable-bit-rate fields, which MPEG-1 refuses, and the open still
// takes the rest and starts the encoder with it.
TEST(PropertiesOverThePort, EncoderSettingsBeforeTheCaptureOpenAreKeptAndTakenAtTheOpen) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  EncoderConfig config{};
  config.StreamType = 1;
  config.VbrEnabled = 1;
  config.PeakBitRate = 3'000'000;
  config.BitRate = 1'500'000;
  const FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_VBR | ENCODER_FIELD_PEAKBITRATE |
                         ENCODER_FIELD_BITRATE;
  ASSERT_EQ(EncoderConfigRequest(r, KSPROPERTY_TYPE_SET, mask, &config), STATUS_SUCCESS);
  plat::ks::StreamPtr analogIn, capture;
  ASSERT_NO_FATAL_FAILURE(OpenCapture(r, &analogIn, &capture));
  const boxsim::EncoderConfig encoder = BoxEncoder(r);
  EXPECT_EQ(encoder.streamType, 1u);
  EXPECT_EQ(encoder.bitRate, 1'500'000u);
  EXPECT_EQ(encoder.vbr, 0u);
  EXPECT_EQ(encoder.width, 352u);
  plat::ks::CloseStream(*capture);
  plat::ks::CloseStream(*analogIn);
}

// GOP lengths past the 15 the compression set advertises, up to 18, reach the encoder through
// the compression set and through encoder option 9; 19 does not.
TEST(PropertiesOverThePort, GopLengthsUpTo18ReachTheEncoder) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  EXPECT_EQ(CompressionSet(r, PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 18),
            STATUS_SUCCESS);
  EXPECT_EQ(BoxEncoder(r).intraPictDistance, 18u);
  ASSERT_EQ(CompressionSet(r, PROPSETID_VIDCAP_VIDEOCOMPRESSION,
                           KSPROPERTY_VIDEOCOMPRESSION_PFRAMES_PER_KEYFRAME, 1),
            STATUS_SUCCESS);
  for (LONG gop : {16, 17}) {
    SCOPED_TRACE(gop);
    EXPECT_EQ(CompressionSet(r, PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_KEYFRAMERATE, gop),
              STATUS_SUCCESS);
    EXPECT_EQ(BoxEncoder(r).intraPictDistance, static_cast<std::uint32_t>(gop));
  }
  EXPECT_EQ(CompressionSet(r, PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_KEYFRAMERATE, 19),
            STATUS_INVALID_PARAMETER_MIX);
  EXPECT_EQ(CompressionSet(r, PROPSETID_VIDCAP_VIDEOCOMPRESSION, KSPROPERTY_VIDEOCOMPRESSION_KEYFRAME_RATE, 19),
            STATUS_INVALID_PARAMETER_MIX);
  EXPECT_EQ(BoxEncoder(r).intraPictDistance, 17u);
}

// The audio format is stored as given: LPCM reaches the encoder; MP3 is kept and read back
// whatever the encoder says to it.
TEST(PropertiesOverThePort, AudioFormatsLpcmAndMp3AreStored) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  plat::ks::StreamPtr analogIn, capture;
  ASSERT_NO_FATAL_FAILURE(OpenCapture(r, &analogIn, &capture));
  EncoderConfig config{};
  config.AudioFormat = 1;
  EXPECT_EQ(EncoderConfigRequest(r, KSPROPERTY_TYPE_SET, ENCODER_FIELD_AUDIOFORMAT, &config),
            STATUS_SUCCESS);
  EXPECT_EQ(BoxEncoder(r).audioFormat, 1u);
  plat::ks::CloseStream(*capture);
  plat::ks::CloseStream(*analogIn);

  KSPROPERTY_VIDEOCOMPRESSION_S option{};
  option.Property = {PROPSETID_AvBoxEncoder, KSPROPERTY_AVBOXENC_AUDIOFORMAT, KSPROPERTY_TYPE_SET};
  option.StreamIndex = 3;
  plat::ks::PropertyRequest(*r.filter, &option.Property, sizeof(option), &option, sizeof(option),
                            nullptr);
  EncoderConfig back{};
  ASSERT_EQ(EncoderConfigRequest(r, KSPROPERTY_TYPE_GET, ENCODER_FIELD_AUDIOFORMAT, &back),
            STATUS_SUCCESS);
  EXPECT_EQ(back.AudioFormat, 3);
}

// A video route re-sends the mode and restarts the encoder, also for an input the video output
// cannot take, which then fails.
TEST(PropertiesOverThePort, AVideoRouteResendsTheModeAndRestartsTheEncoder) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  const struct {
    ULONG input;
    NTSTATUS status;
  } cases[] = {{1, STATUS_SUCCESS}, {3, STATUS_INVALID_PARAMETER}, {0, STATUS_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const std::size_t mark = r.box->commands().size();
    KSPROPERTY_CROSSBAR_ROUTE_S route{};
    route.Property = {PROPSETID_VIDCAP_CROSSBAR, KSPROPERTY_CROSSBAR_ROUTE, KSPROPERTY_TYPE_SET};
    route.IndexInputPin = c.input;
    route.IndexOutputPin = 0;
    EXPECT_EQ(plat::ks::PropertyRequest(*r.filter, &route.Property, sizeof(route), &route,
                                        sizeof(route), nullptr),
              c.status);
    EXPECT_GE(CountSince(r, mark, boxsim::CMD_SET_MODE), 1u);
    EXPECT_GE(CountSince(r, mark, boxsim::CMD_ENCODER_CONFIG), 1u);
  }
}

// Setting one channel's volume leaves the other at the level it plays at (the audio source's 96
// from the install data), not fully attenuated.
TEST(PropertiesOverThePort, OneChannelsVolumeLeavesTheOtherAtItsLevel) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  constexpr std::uint8_t kCodec = 0x98;
  EXPECT_EQ(r.box->chipRegister(kCodec, 0x07), 255 - 96) << "the bring-up's level";
  const struct {
    ULONG channel;
    LONG level;
    std::uint8_t left, right;  // attenuation at 0x05 and 0x07
  } cases[] = {{0, 200, 255 - 200, 255 - 96}, {1, 150, 255 - 200, 255 - 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channel);
    const LONG level[2] = {static_cast<LONG>(c.channel), c.level};
    ASSERT_EQ(plat::ks::SetProperty(*r.filter, KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, level,
                                    sizeof(level)),
              STATUS_SUCCESS);
    EXPECT_EQ(r.box->chipRegister(kCodec, 0x05), c.left);
    EXPECT_EQ(r.box->chipRegister(kCodec, 0x07), c.right);
  }
}

// The standard property programs the decoder by the one map bring-up uses too: NTSC-J with
// NTSC 4.43's code, PAL-60 with PAL-N's.
TEST(PropertiesOverThePort, VideoStandardsProgramTheDecodersStandardRegister) {
  Ready r(WarmBox(plat::usb::Speed::High));
  ASSERT_NE(r.filter, nullptr);
  constexpr std::uint8_t kTvp = 0xB8;
  const struct {
    ULONG standard;
    std::uint8_t reg;
  } cases[] = {{KS_AnalogVideo_NTSC_M_J, 0x0A}, {KS_AnalogVideo_PAL_60, 0x08},
               {KS_AnalogVideo_NTSC_433, 0x0A}, {KS_AnalogVideo_PAL_N, 0x08},
               {KS_AnalogVideo_PAL_B, 0x04},    {KS_AnalogVideo_NTSC_M, 0x02}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.standard);
    KSPROPERTY_VIDEODECODER_S record{};
    record.Property = {PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_STANDARD,
                       KSPROPERTY_TYPE_SET};
    record.Value = c.standard;
    ASSERT_EQ(plat::ks::PropertyRequest(*r.filter, &record.Property, sizeof(record), &record,
                                        sizeof(record), nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(r.box->chipRegister(kTvp, 0x28), c.reg);
  }
}

}  // namespace
