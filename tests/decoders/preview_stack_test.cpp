// The preview as the program builds it, on the real stack with the stock renderers: the box's
// DV through the Smart Tee's preview output, "DV Splitter" and the DV decoder that intelligent
// connect finds; the box's MPEG-2 through the demultiplexer's preview pins and the program's
// MPEG video decoder. The video renderer holds the box's picture; the audio renderer plays PCM.
#include "platform/dshow/mpeg2demux.h"
#include "platform/filters/testing.h"
#include "tests/decoders/stack_rig.h"

namespace decoder_test {
namespace {

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

using plat::test::filters::Picture;

ComPtr<IBaseFilter> Add(IGraphBuilder* graph, REFCLSID clsid, const char16_t* name) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
  if (f) {
    EXPECT_EQ(graph->AddFilter(f.Get(), name), S_OK);
  }
  return f;
}

// Waits (clock units) until the renderer has kept `n` pictures; the last one.
Picture WaitPictures(IBaseFilter* renderer, LONG n, LONGLONG units) {
  const LONGLONG end = plat::clock::Now() + units;
  Picture p;
  while (plat::clock::Now() < end) {
    if (plat::test::filters::LastPicture(renderer, &p) && p.pictures >= n) break;
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  }
  return p;
}

Rgb At(const Picture& p, int x, int y) {
  const std::size_t at = (static_cast<std::size_t>(y) * p.width + x) * 3;
  return {p.rgb[at], p.rgb[at + 1], p.rgb[at + 2]};
}

class PreviewStack : public ksproxy_test::ProxyGraphTest {
 protected:
  void Build(ksproxy_test::GraphRig& rig) {
    ASSERT_TRUE(rig.ready());
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.PutVoid()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(rig.graph.Get()), S_OK);
    renderer = Add(rig.graph.Get(), CLSID_VideoRendererDefault, u"Video Renderer Default");
    ASSERT_TRUE(renderer);
    // The audio renderer is given as the sink: rendering without one would have the graph try
    // the capture filter's free inputs first, which takes the filters' locks in a cycle.
    audioRenderer = Add(rig.graph.Get(), CLSID_DSoundRender, u"Default DirectSound Device");
    ASSERT_TRUE(audioRenderer);
  }
  // The audio renderer played PCM; at `rate` unless that is 0.
  void ExpectSound(DWORD rate) {
    plat::test::filters::AudioConsumed consumed;
    ASSERT_TRUE(plat::test::filters::AudioConsumedBy(audioRenderer.Get(), &consumed));
    ASSERT_GE(consumed.format.size(), sizeof(WAVEFORMATEX));
    const auto* wfx = reinterpret_cast<const WAVEFORMATEX*>(consumed.format.data());
    EXPECT_EQ(wfx->wFormatTag, WAVE_FORMAT_PCM);
    if (rate) {
      EXPECT_EQ(wfx->nSamplesPerSec, rate);
    }
    EXPECT_GT(consumed.bytes, 0u);
  }

  ComPtr<ICaptureGraphBuilder2> builder;
  ComPtr<IBaseFilter> renderer;
  ComPtr<IBaseFilter> audioRenderer;
};

TEST_F(PreviewStack, TheBoxsDvPreviewShowsItsColourBarsAndPlaysItsSound) {
  ksproxy_test::GraphRig rig;
  ASSERT_NO_FATAL_FAILURE(Build(rig));
  ComPtr<IBaseFilter> tee = Add(rig.graph.Get(), CLSID_SmartTee, u"Smart Tee");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, ksproxy_test::PinNamed(rig.capture.Get(), u"DV Out").Get(),
                                  nullptr, tee.Get()),
            S_OK);
  // The Smart Tee's second output, as the program finds it without a capture branch.
  ComPtr<IPin> preview;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 1, preview.Put()), S_OK);
  ComPtr<IBaseFilter> splitter = Add(rig.graph.Get(), CLSID_DVSplitter, u"DV Splitter");
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, preview.Get(), splitter.Get(), renderer.Get()),
            S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, preview.Get(), nullptr, audioRenderer.Get()), S_OK);
  ComPtr<IBaseFilter> decoder;
  EXPECT_EQ(rig.graph->FindFilterByName(u"DV Video Decoder", decoder.Put()), S_OK);

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  const Picture p = WaitPictures(renderer.Get(), 3, 120 * kSecond);
  ASSERT_EQ(rig.Stop(), S_OK);
  ASSERT_GE(p.pictures, 1);
  ASSERT_EQ(p.width, 720);
  ASSERT_TRUE(p.height == 480 || p.height == 576);
  ASSERT_EQ(p.rgb.size(), std::size_t(p.width) * p.height * 3);
  // The box's DV carries the colour bars, on every row.
  for (int y = 8; y < p.height; y += 64)
    for (int bar = 0; bar < 8; ++bar) {
      const Rgb c = At(p, p.width * bar / 8 + p.width / 16, y);
      EXPECT_NEAR(c.r, kBars[bar].r, kTolerance) << "bar " << bar << " row " << y;
      EXPECT_NEAR(c.g, kBars[bar].g, kTolerance) << "bar " << bar << " row " << y;
      EXPECT_NEAR(c.b, kBars[bar].b, kTolerance) << "bar " << bar << " row " << y;
    }
  // The rate is the one the device's DV format announces, which the splitter takes.
  ASSERT_NO_FATAL_FAILURE(ExpectSound(0));
}

TEST_F(PreviewStack, TheBoxsMpeg2PreviewShowsItsColourBarsAndPlaysItsSound) {
  ksproxy_test::GraphRig rig;
  ASSERT_NO_FATAL_FAILURE(Build(rig));
  const EncoderConfig config = SetEncoder(rig, 2, 2);
  ComPtr<IBaseFilter> tee = Add(rig.graph.Get(), CLSID_InfTee, u"Infinite Pin Tee Filter");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, ksproxy_test::PinNamed(rig.capture.Get(), u"MPEG Out").Get(),
                                  nullptr, tee.Get()),
            S_OK);
  ComPtr<IPin> preview;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, preview.Put()), S_OK);
  ComPtr<IBaseFilter> demux = Add(rig.graph.Get(), CLSID_MPEG2Demultiplexer, u"MPEG2 Demultiplexer");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, preview.Get(), nullptr, demux.Get()), S_OK);
  auto iface = QueryAs<IMpeg2Demultiplexer>(demux.Get(), IID_IMpeg2Demultiplexer);
  ASSERT_TRUE(iface);
  for (auto [type, name, stream] : {std::tuple{MpegVideoType(config.Width, config.Height), u"MpegVideo", 0xE0u},
                                    std::tuple{MpegAudioType(48000), u"MpegAudio", 0xC0u}}) {
    ComPtr<IPin> pin;
    ASSERT_EQ(iface->CreateOutputPin(&type, const_cast<LPWSTR>(name), pin.Put()), S_OK);
    ASSERT_EQ(QueryAs<IMPEG2StreamIdMap>(pin.Get(), IID_IMPEG2StreamIdMap)
                  ->MapStreamId(stream, MPEG2_PROGRAM_ELEMENTARY_STREAM, 0, 0),
              S_OK);
  }
  // The decoder the program loads for video, the system's for audio.
  ComPtr<IBaseFilter> decoder = Add(rig.graph.Get(), kUleadMpegVideoDecoder, u"Ulead MPEG Video Decoder");
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, preview.Get(), decoder.Get(), renderer.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, preview.Get(), nullptr, audioRenderer.Get()), S_OK);

  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  // A slow machine makes the renderer drop late pictures: a few are enough.
  const Picture p = WaitPictures(renderer.Get(), 3, 120 * kSecond);
  ASSERT_EQ(rig.Stop(), S_OK);
  ASSERT_GE(p.pictures, 1);
  ASSERT_EQ(p.width, config.Width);
  ASSERT_EQ(p.height, config.Height);
  for (int bar = 0; bar < 8; ++bar) {
    const Rgb c = At(p, p.width * bar / 8 + p.width / 16, p.height / 2);
    EXPECT_NEAR(c.r, kBars[bar].r, kTolerance) << "bar " << bar;
    EXPECT_NEAR(c.g, kBars[bar].g, kTolerance) << "bar " << bar;
    EXPECT_NEAR(c.b, kBars[bar].b, kTolerance) << "bar " << bar;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectSound(48000));
}

}  // namespace
}  // namespace decoder_test
