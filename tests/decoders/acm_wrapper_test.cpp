// The ACM Wrapper between a PCM source and a sink: unchanged samples in the input's own format,
// converted ones where the sink takes only another PCM format.
#include "tests/decoders/decoder_rig.h"

namespace decoder_test {
namespace {

// The block align is set before the byte rate, which is worked out from it: 48000 Hz, 2 channels
// and 16 bits give 4 bytes a frame and 192000 a second.
CMediaType Pcm(DWORD rate, WORD channels, WORD bits) {
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&MEDIATYPE_Audio);
  mt.SetSubtype(&MEDIASUBTYPE_PCM);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  auto* wfx = reinterpret_cast<WAVEFORMATEX*>(mt.AllocFormatBuffer(sizeof(WAVEFORMATEX)));
  wfx->wFormatTag = WAVE_FORMAT_PCM;
  wfx->nChannels = channels;
  wfx->nSamplesPerSec = rate;
  wfx->wBitsPerSample = bits;
  wfx->nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wfx->nAvgBytesPerSec = rate * wfx->nBlockAlign;
  mt.SetSampleSize(wfx->nBlockAlign);
  return mt;
}

const WAVEFORMATEX& Wave(const CMediaType& mt) { return *reinterpret_cast<const WAVEFORMATEX*>(mt.Format()); }

class AcmWrapper : public DecoderRig {};

TEST_F(AcmWrapper, PcmPassesUnchangedOrConvertedToWhatTheSinkTakes) {
  struct Case {
    WORD inChannels, inBits, outChannels, outBits;
  };
  const Case cases[] = {{2, 16, 2, 16}, {1, 8, 2, 16}, {2, 16, 1, 16}, {2, 8, 2, 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.inChannels) + "x" + std::to_string(c.inBits) + " to " +
                 std::to_string(c.outChannels) + "x" + std::to_string(c.outBits));
    // 1000 frames of a ramp on every channel, the right channel inverted.
    const CMediaType in = Pcm(48000, c.inChannels, c.inBits);
    Bytes pcm;
    for (int i = 0; i < 1000; ++i) {
      for (int ch = 0; ch < c.inChannels; ++ch) {
        // The first channel climbs from -16000 to 15968, which keeps both it and its inverse
        // inside 16 bits.
        const int v = (ch == 0 ? 1 : -1) * (i * 32 - 16000);
        if (c.inBits == 8) {
          // 8-bit PCM is unsigned around 128: 15968 >> 8 is 62, stored as 190.
          pcm.push_back(static_cast<std::uint8_t>((v >> 8) + 128));
        } else {
          pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
          pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
        }
      }
    }
    source->Pin().type = in;
    // Each half holds 500 whole frames; at 48000 Hz they last 104166 units of 100 ns, which is the
    // second chunk's start.
    source->Pin().chunks = {{Bytes(pcm.begin(), pcm.begin() + pcm.size() / 2), 0},
                            {Bytes(pcm.begin() + pcm.size() / 2, pcm.end()), 104166}};
    const WORD outChannels = c.outChannels, outBits = c.outBits;
    sink->Pin().accepts = [=](const CMediaType& mt) {
      // The format type is tested first, since Wave reads the block as a WAVEFORMATEX without
      // checking.
      return mt.formattype == FORMAT_WaveFormatEx && Wave(mt).nChannels == outChannels &&
             Wave(mt).wBitsPerSample == outBits;
    };
    ComPtr<IBaseFilter> wrapper = AddDecoder(CLSID_ACMWrapper, u"ACM Wrapper");
    // A failed ASSERT in the helper returns only from the helper; the macro makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(wrapper.Get()));
    EXPECT_EQ(RunToEvent(), EC_COMPLETE);
    const Kept pin = sink->Pin().Take();
    ASSERT_EQ(pin.samples, 2);
    EXPECT_EQ(pin.starts[1], 104166);
    EXPECT_EQ(pin.bytes, 1000u * outChannels * outBits / 8);
    // The last frame's first channel, at the output's depth.
    const int last = 999 * 32 - 16000;
    // Steps back one output frame from the end: 4 bytes for 16-bit stereo, 2 for 16-bit mono.
    const std::size_t at = pin.last.size() - std::size_t(outChannels) * outBits / 8;
    const int got =
        outBits == 8 ? (int(pin.last[at]) - 128) << 8 : std::int16_t(pin.last[at] | (pin.last[at + 1] << 8));
    // Mono from stereo is the mean of a channel and its inverse.
    const int want = c.inChannels == 2 && outChannels == 1 ? 0 : last;
    // 8-bit input has lost its low byte: 190 reads back as 15872, 96 short of 15968, hence the
    // wider margin.
    EXPECT_NEAR(got, want, c.inBits == 8 || outBits == 8 ? 256 : 1);
    // Source and sink stay in the graph for the next case, so their pins must be free to connect
    // again in other formats.
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(wrapper.Get());
  }
}

TEST_F(AcmWrapper, OnlyPcmComesIn) {
  ComPtr<IBaseFilter> wrapper = AddDecoder(CLSID_ACMWrapper, u"ACM Wrapper");
  auto pins = plat::dshow::PinsOf(wrapper.Get());
  ASSERT_EQ(pins.size(), 2u);
  CMediaType mp2 = MpegAudioType(48000);
  // The first pin is taken to be the input, as in ConnectThrough.
  EXPECT_NE(pins[0]->QueryAccept(&mp2), S_OK);
  CMediaType pcm = Pcm(32000, 2, 16);
  EXPECT_EQ(pins[0]->QueryAccept(&pcm), S_OK);
}

}  // namespace
}  // namespace decoder_test
