// The decoders on the real stack: machine, driver, emulated box and KS proxy; the box's MPEG-2
// capture through an Infinite Pin Tee into the MPEG-2 demultiplexer with the preview's pins,
// its video through the MPEG video decoder that the program loads, its audio through the
// decoder that intelligent connect finds, into sinks that keep the picture and the sound; the
// MPEG-1 capture through the MPEG Splitter and the decoders that intelligent connect finds.
#include "platform/dshow/mpeg2demux.h"
#include "tests/decoders/stack_rig.h"

namespace decoder_test {
namespace {

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr CLSID kMpegSplitter = MakeGuid("CF957F20-77FE-4192-A59F-95CA43BD04BA");

struct Keeper {
  CKeepSink* obj = nullptr;
  ComPtr<IBaseFilter> filter;
};
Keeper MakeKeeper(std::function<bool(const CMediaType&)> accepts) {
  HRESULT hr = S_OK;
  Keeper k;
  k.obj = new CKeepSink(&hr);
  k.obj->Pin().accepts = std::move(accepts);
  k.obj->NonDelegatingQueryInterface(IID_IBaseFilter, k.filter.PutVoid());
  return k;
}

// A demultiplexer output made and mapped as the preview makes it.
ComPtr<IPin> PreviewPin(IMpeg2Demultiplexer* demux, const CMediaType& type, const char16_t* name,
                        ULONG stream, ULONG subStream, ULONG offset) {
  ComPtr<IPin> pin;
  CMediaType mt(type);
  EXPECT_EQ(demux->CreateOutputPin(&mt, const_cast<LPWSTR>(name), pin.Put()), S_OK);
  if (!pin) return pin;
  auto map = QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap);
  EXPECT_EQ(map->MapStreamId(stream, MPEG2_PROGRAM_ELEMENTARY_STREAM, subStream, offset), S_OK);
  return pin;
}

// The capture pin into an Infinite Pin Tee (and a file); the tee's free output.
ComPtr<IPin> TeeOutput(ksproxy_test::GraphRig& rig) {
  EXPECT_EQ(rig.BuildFileBranch(u"MPEG Out", rig.Path("capture.mpg")), S_OK);
  ComPtr<IBaseFilter> tee;
  EXPECT_EQ(rig.graph->FindFilterByName(u"Tee", tee.Put()), S_OK);
  return tee ? ksproxy_test::PinNamed(tee.Get(), u"Output2") : ComPtr<IPin>();
}

// The sink's pictures, of the size its connection states: `width` x `height`, the bars.
void ExpectBars(CKeepPin& pin, int width, int height) {
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin.ConnectionMediaType(&mt), S_OK);
  const BITMAPINFOHEADER bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  FreeMediaType(mt);
  EXPECT_EQ(bmi.biWidth, width);
  EXPECT_EQ(bmi.biHeight, height);
  const Kept kept = pin.Take();
  ASSERT_EQ(kept.last.size(), std::size_t(width) * height * 4);
  for (int bar = 0; bar < 8; ++bar) {
    const Rgb p = PixelAt(kept.last, width, height, width * bar / 8 + width / 16, height / 4);
    EXPECT_NEAR(p.r, kBars[bar].r, kTolerance) << "bar " << bar;
    EXPECT_NEAR(p.g, kBars[bar].g, kTolerance) << "bar " << bar;
    EXPECT_NEAR(p.b, kBars[bar].b, kTolerance) << "bar " << bar;
  }
  // Pictures at the frame rate, within a tick of the 90 kHz time stamps they come from; those
  // decoded before the first time stamp carry none.
  std::size_t first = 0;
  while (first < kept.starts.size() && kept.starts[first] < 0) ++first;
  EXPECT_LT(first, 4u);
  for (std::size_t i = first + 1; i < kept.starts.size(); ++i)
    EXPECT_NEAR(kept.starts[i] - kept.starts[i - 1], 333667, 112) << "picture " << i;
}

void ExpectPcm(CKeepPin& pin, DWORD rate) {
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(pin.ConnectionMediaType(&mt), S_OK);
  const WAVEFORMATEX wfx = *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
  FreeMediaType(mt);
  EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.nSamplesPerSec, rate);
  EXPECT_EQ(wfx.nChannels, 2);
  const Kept kept = pin.Take();
  ASSERT_FALSE(kept.starts.empty());
  // The samples' lengths at the rate fill the time their stamps span.
  const double seconds = static_cast<double>(kept.bytes / 4) / rate;
  EXPECT_NEAR(static_cast<double>(kept.stops.back() - kept.starts.front()) / 1e7, seconds, 0.05);
}

class DecoderStack : public ksproxy_test::ProxyGraphTest {};

TEST_F(DecoderStack, TheBoxsPreviewDecodesToItsColourBarsAndPcmAtTheConfiguredRate) {
  ksproxy_test::GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const EncoderConfig config = SetEncoder(rig, 2, 1);
  const int width = config.Width, height = config.Height;
  ASSERT_GT(width, 0);
  ComPtr<IPin> teeOut = TeeOutput(rig);
  ASSERT_TRUE(teeOut);
  ComPtr<IBaseFilter> demux;
  ASSERT_EQ(CoCreateInstance(CLSID_MPEG2Demultiplexer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             demux.PutVoid()),
            S_OK);
  ASSERT_EQ(rig.graph->AddFilter(demux.Get(), u"MPEG2 Demultiplexer"), S_OK);
  ASSERT_EQ(rig.graph->Connect(teeOut.Get(), plat::dshow::PinsOf(demux.Get())[0].Get()), S_OK);
  auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
  ASSERT_TRUE(iface);
  ComPtr<IPin> video = PreviewPin(iface.Get(), MpegVideoType(width, height), u"MpegVideo", 0xE0, 0, 0);
  ComPtr<IPin> audio = PreviewPin(iface.Get(), MpegAudioType(44100), u"MpegAudio", 0xC0, 0, 0);
  ASSERT_TRUE(video && audio);

  // Video through the decoder the program loads, audio through the one the mapper offers.
  ComPtr<IBaseFilter> decoder;
  ASSERT_EQ(CoCreateInstance(kUleadMpegVideoDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             decoder.PutVoid()),
            S_OK);
  ASSERT_EQ(rig.graph->AddFilter(decoder.Get(), u"Ulead MPEG Video Decoder"), S_OK);
  Keeper picture = MakeKeeper([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_RGB32; });
  Keeper sound = MakeKeeper([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_PCM; });
  ASSERT_EQ(rig.graph->AddFilter(picture.filter.Get(), u"Picture"), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(sound.filter.Get(), u"Sound"), S_OK);
  auto decoderPins = plat::dshow::PinsOf(decoder.Get());
  ASSERT_EQ(rig.graph->Connect(video.Get(), decoderPins[0].Get()), S_OK);
  ASSERT_EQ(rig.graph->Connect(decoderPins[1].Get(), &picture.obj->Pin()), S_OK);
  ASSERT_EQ(rig.graph->Connect(audio.Get(), &sound.obj->Pin()), S_OK);
  ComPtr<IBaseFilter> audioDecoder;
  EXPECT_EQ(rig.graph->FindFilterByName(u"MPEG Audio Decoder", audioDecoder.Put()), S_OK);

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  EXPECT_TRUE(picture.obj->Pin().WaitSamples(30, 120 * kSecond));
  EXPECT_TRUE(sound.obj->Pin().WaitSamples(20, 120 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);

  ASSERT_NO_FATAL_FAILURE(ExpectBars(picture.obj->Pin(), width, height));
  ASSERT_NO_FATAL_FAILURE(ExpectPcm(sound.obj->Pin(), 44100));
}

TEST_F(DecoderStack, TheBoxsMpeg1PreviewDecodesThroughTheDecodersThatIntelligentConnectFinds) {
  ksproxy_test::GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  SetEncoder(rig, 1, 1);
  ComPtr<IPin> teeOut = TeeOutput(rig);
  ASSERT_TRUE(teeOut);
  ComPtr<IBaseFilter> splitter;
  ASSERT_EQ(
      CoCreateInstance(kMpegSplitter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, splitter.PutVoid()),
      S_OK);
  ASSERT_EQ(rig.graph->AddFilter(splitter.Get(), u"MPEG Splitter"), S_OK);
  ASSERT_EQ(rig.graph->Connect(teeOut.Get(), plat::dshow::PinsOf(splitter.Get())[0].Get()), S_OK);
  Keeper picture = MakeKeeper([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_RGB32; });
  Keeper sound = MakeKeeper([](const CMediaType& mt) { return mt.subtype == MEDIASUBTYPE_PCM; });
  ASSERT_EQ(rig.graph->AddFilter(picture.filter.Get(), u"Picture"), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(sound.filter.Get(), u"Sound"), S_OK);
  ASSERT_EQ(rig.graph->Connect(ksproxy_test::PinNamed(splitter.Get(), u"Video").Get(), &picture.obj->Pin()),
            S_OK);
  ASSERT_EQ(rig.graph->Connect(ksproxy_test::PinNamed(splitter.Get(), u"Audio").Get(), &sound.obj->Pin()),
            S_OK);
  for (const char16_t* name : {u"MPEG Video Decoder", u"MPEG Audio Decoder"}) {
    ComPtr<IBaseFilter> decoder;
    EXPECT_EQ(rig.graph->FindFilterByName(name, decoder.Put()), S_OK) << plat::Narrow(name);
  }

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  EXPECT_TRUE(picture.obj->Pin().WaitSamples(30, 120 * kSecond));
  EXPECT_TRUE(sound.obj->Pin().WaitSamples(20, 120 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  // The MPEG-1 encoder's SIF picture.
  ASSERT_NO_FATAL_FAILURE(ExpectBars(picture.obj->Pin(), 352, 240));
  ASSERT_NO_FATAL_FAILURE(ExpectPcm(sound.obj->Pin(), 44100));
}

}  // namespace
}  // namespace decoder_test
