// For the decoders' tests on the real stack: the encoder set as the program sets it, and the
// program's MPEG video decoder's class (common/avbox.h, which the rig includes, names the outside
// identifiers that the deliverables share; this one it does not).
#pragma once
#include "tests/decoders/decoder_rig.h"
#include "tests/ksproxy/graph_rig.h"

namespace decoder_test {

inline constexpr CLSID kUleadMpegVideoDecoder = MakeGuid("CF957F40-77FE-4192-A59F-95CA43BD04BA");

// The encoder set for a stream type with layer II audio at the rate of `sampleRateIndex` (0 32,
// 1 44.1, 2 48 kHz); the configuration as the device then has it.
inline EncoderConfig SetEncoder(ksproxy_test::GraphRig& rig, LONG streamType, LONG sampleRateIndex) {
  EncoderConfig config{};
  config.StreamType = streamType;
  config.BitRate = streamType == 2 ? 4'000'000 : 1'150'000;
  config.AudioFormat = 0;
  config.SampleRateIndex = sampleRateIndex;
  FieldMask mask =
      ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE | ENCODER_FIELD_AUDIOFORMAT | ENCODER_FIELD_SAMPLERATE;
  EXPECT_EQ(rig.props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask, &config,
                           sizeof config),
            S_OK);
  mask = ENCODER_FIELD_ALL;
  DWORD got = 0;
  EXPECT_EQ(rig.props->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask, &config,
                           sizeof config, &got),
            S_OK);
  return config;
}

}  // namespace decoder_test
