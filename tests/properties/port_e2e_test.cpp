// The private sets over the whole stack: a box is plugged in and brought up by the driver,
// and a client reaches the sets through the stream class port, which checks the requests
// against the driver's table first.
#include <gtest/gtest.h>

#include <cstring>

#include "boxsim/box.h"
#include "common/avbox.h"
#include "platform/dshow/uuids.h"
#include "tests/e2e/running_box.h"

namespace {

using Ready = e2e::ReadyBox;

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

}  // namespace
