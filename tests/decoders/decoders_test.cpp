// The outside decoders on the box's own streams: what the emulated encoder and DV port emit,
// decoded by the modules of the program's folder, gives the box's picture and sound.
#include <algorithm>
#include <cstdlib>
#include <random>

#include "boxsim/box_state.h"
#include "boxsim/capture_source.h"
#include "boxsim/dv_stream.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/regutil.h"
#include "platform/filters/outside/table.h"
#include "platform/win32/modules.h"
#include "tests/decoders/decoder_rig.h"

using namespace plat::outside;

namespace decoder_test {
namespace {


// The DV test calls this once per frame on the same source, so each call must take exactly one
// unit off the stream.
Bytes Produce(boxsim::CaptureSource& source, std::size_t n) {
  Bytes out(n);
  source.Read(out.data(), n);
  return out;
}

// About `seconds` of the box's MPEG-2 program stream of the colour bars, with sound.
Bytes BoxProgramStream(unsigned width, unsigned height, unsigned audioFormat, unsigned rate, double seconds) {
  boxsim::EncoderConfig config;
  config.streamType = 2;
  config.width = width;
  config.height = height;
  config.bitRate = 4'000'000;
  config.audioFormat = audioFormat;
  config.sampleRate = rate;
  config.audioBitRate = 224'000;
  boxsim::Scene scene;
  scene.sound = true;
  // The flag is true only for heights that 240 does not divide: 576 leaves 96, while 480 and 240
  // leave 0. The lambda holds its own copy of the scene, so it does not depend on the local one.
  auto source = boxsim::MakeMpegSource(config, height % 240 != 0, [scene] { return scene; });
  // The cut is made by byte count, not at a picture or pack boundary, so the stream may end in the
  // middle of either.
  return Produce(*source, static_cast<std::size_t>(source->BytesPerSecond() * seconds));
}

// Adds nothing to the rig; it gives the suite its name, and the tests take machine, graph, source
// and sink from the base.
class Decoders : public DecoderRig {};

TEST_F(Decoders, EveryOutsideModuleIsRegisteredInTheProgramsFolderAndCreatable) {
  for (int i = 0; i < plat::outside::kFilterCount; ++i) {
    const plat::outside::Filter& f = plat::outside::kFilters[i];
    SCOPED_TRACE(f.module);
    // This is the key where COM finds the module of an in-process class, so it decides what
    // CoCreateInstance below loads.
    auto path = plat::dshow::reg::GetString(
        std::u16string(plat::dshow::reg::kClassesRoot) + plat::FormatGuidW(*f.clsid) + u"\\InprocServer32",
        u"");
    ASSERT_TRUE(path);
    // The full path is compared, so a module of the right name registered from another folder
    // fails.
    EXPECT_EQ(plat::Narrow(*path), machine->ProgramDir() + "/" + f.module);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(CoCreateInstance(*f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()),
              S_OK);
  }
}

// Goes round the registry: the module is loaded by its path and asked for its class factory
// directly, the steps CoCreateInstance would otherwise take.
TEST_F(Decoders, TheProgramsDecodersComeStraightFromTheirModules) {
  for (auto [module, clsid] : {std::pair{"uldsmpeg.ax", &CLSID_UleadMpegVideoDecoder},
                               std::pair{"ulac32.ax", &CLSID_UleadAc3AudioDecoder}}) {
    SCOPED_TRACE(module);
    const std::u16string path = plat::Widen(machine->ProgramDir() + "/" + module);
    // TRUE leaves the freeing of the library to COM, which is why the test has no call that frees
    // it. The cast is there because the parameter is not const.
    HINSTANCE lib = CoLoadLibrary(const_cast<LPOLESTR>(path.c_str()), TRUE);
    ASSERT_NE(lib, nullptr);
    auto get =
        reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(GetProcAddress(lib, "DllGetClassObject"));
    ASSERT_NE(get, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(get(*clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    CLSID got{};
    // The filter must also report the identifier it was created under; got starts zeroed, so a
    // call that leaves it alone cannot match by chance.
    filter->GetClassID(&got);
    EXPECT_EQ(got, *clsid);
  }
}

TEST_F(Decoders, IntelligentConnectFindsTheDecoderOfEachCompressedType) {
  struct Case {
    CMediaType in;
    GUID out;
    const char16_t* decoder;
  };
  Case cases[] = {
      {MpegVideoType(720, 480), MEDIASUBTYPE_RGB32, u"MPEG Video Decoder"},
      {DvVideoType(false), MEDIASUBTYPE_RGB32, u"DV Video Decoder"},
      {MpegAudioType(44100), MEDIASUBTYPE_PCM, u"MPEG Audio Decoder"},
      {Ac3Type(48000), MEDIASUBTYPE_PCM, u"AC3 Audio Decoder"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(plat::Narrow(c.decoder));
    source->Pin().type = c.in;
    GUID out = c.out;
    // The sink refuses the compressed type, so source and sink cannot join directly and the graph
    // has to put a decoder between them. The GUID is captured by value because the closure stays
    // in the pin after this round.
    sink->Pin().accepts = [out](const CMediaType& mt) { return mt.subtype == out; };
    ASSERT_EQ(graph->Connect(&source->Pin(), &sink->Pin()), S_OK);
    ComPtr<IBaseFilter> decoder;
    // Only an EXPECT, so that a missing decoder still lets the pins be disconnected for the next
    // case; hence the null check before the removal.
    EXPECT_EQ(graph->FindFilterByName(c.decoder, decoder.Put()), S_OK);
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    if (decoder) graph->RemoveFilter(decoder.Get());
  }
}

TEST_F(Decoders, TheBoxsMpeg2VideoDecodesToItsColourBars) {
  for (auto [width, height] : {std::pair{720u, 480u}, std::pair{720u, 576u}, std::pair{352u, 240u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Bytes ps = BoxProgramStream(width, height, 0, 48000, 2.5);
    source->Pin().type = MpegVideoType(static_cast<LONG>(width), static_cast<LONG>(height));
    // The program stream carries sound as well; 0xE0 is the MPEG stream id of the first video
    // stream, so only the pictures reach the decoder.
    source->Pin().chunks = Elementary(ps, 0xE0);
    ASSERT_GT(source->Pin().chunks.size(), 4u);
    ComPtr<IBaseFilter> decoder = AddDecoder(CLSID_UleadMpegVideoDecoder, u"Ulead MPEG Video Decoder");
    // A fatal failure inside a helper only returns from the helper; the macro makes it end the
    // test too.
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(sink->Pin().ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);  // offered first
    FreeMediaType(mt);
    EXPECT_EQ(RunToEvent(), EC_COMPLETE);
    {
      const Kept kept = sink->Pin().Take();
      // Two seconds of pictures at least, in order of their times from the first one that
      // a time stamp reached (those before it carry none).
      const auto& starts = kept.starts;
      EXPECT_GE(kept.samples, 40);
      // Four bytes per RGB32 pixel. This has to hold before PixelAt reads the buffer.
      ASSERT_EQ(kept.last.size(), std::size_t(width) * height * 4);
      std::size_t first = 0;
      while (first < starts.size() && starts[first] < 0) ++first;
      EXPECT_LT(first, 4u);
      // Starts after the first stamped picture and wants strictly rising times, so a repeated
      // stamp fails as well as one that goes back.
      for (std::size_t i = first + 1; i < starts.size(); ++i) EXPECT_GT(starts[i], starts[i - 1]);
      const int w = static_cast<int>(width), h = static_cast<int>(height);
      for (int bar = 0; bar < 8; ++bar) {
        // Samples the middle of each bar: at 720 wide, bar 6 is read at 540 + 45 = 585; at 352
        // wide, at 264 + 22 = 286.
        const Rgb p = PixelAt(kept.last, w, h, w * bar / 8 + w / 16, h / 2);
        EXPECT_NEAR(p.r, kBars[bar].r, kTolerance) << "bar " << bar;
        EXPECT_NEAR(p.g, kBars[bar].g, kTolerance) << "bar " << bar;
        EXPECT_NEAR(p.b, kBars[bar].b, kTolerance) << "bar " << bar;
      }
    }
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(decoder.Get());
  }
}

TEST_F(Decoders, PicturesOfAnotherSizeThanTheTypeSaysChangeTheOutputType) {
  // A splitter that had not seen the stream yet states SIF; the box sends 720 x 480.
  const Bytes ps = BoxProgramStream(720, 480, 0, 48000, 1);
  source->Pin().type = MpegVideoType(352, 240);
  source->Pin().chunks = Elementary(ps, 0xE0);
  ComPtr<IBaseFilter> decoder = AddDecoder(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
  ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
  EXPECT_EQ(RunToEvent(), EC_COMPLETE);
  // The type is read after the run, not after connecting, because it is the decoder's change
  // during streaming that is tested.
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(sink->Pin().ConnectionMediaType(&mt), S_OK);
  // The header is copied out by value, since FreeMediaType releases the format block it lies in.
  const BITMAPINFOHEADER bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  FreeMediaType(mt);
  EXPECT_EQ(bmi.biWidth, 720);
  EXPECT_EQ(bmi.biHeight, 480);
  const Kept kept = sink->Pin().Take();
  ASSERT_EQ(kept.last.size(), 720u * 480u * 4);
  // Bars are 90 pixels wide here, so x = 585 is the middle of bar 6, the blue one. At 75 %
  // amplitude its blue is 0.75 x 255, about 191.
  const Rgb blue = PixelAt(kept.last, 720, 480, 90 * 6 + 45, 240);
  EXPECT_NEAR(blue.b, 191, kTolerance);
  EXPECT_NEAR(blue.r, 0, kTolerance);
}

TEST_F(Decoders, ARendererThatTakesOnlyPlanarYuvGetsTheBarsAsI420OrYv12) {
  const Bytes ps = BoxProgramStream(720, 480, 0, 48000, 1.5);
  source->Pin().type = MpegVideoType(720, 480);
  // Set once for both rounds: the second run needs the source to deliver the same chunks again.
  source->Pin().chunks = Elementary(ps, 0xE0);
  for (const GUID& subtype : {MEDIASUBTYPE_I420, MEDIASUBTYPE_YV12}) {
    sink->Pin().accepts = [subtype](const CMediaType& mt) { return mt.subtype == subtype; };
    ComPtr<IBaseFilter> decoder = AddDecoder(CLSID_CMpegVideoCodec, u"MPEG Video Decoder");
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
    EXPECT_EQ(RunToEvent(), EC_COMPLETE);
    {
      const Bytes p = sink->Pin().Take().last;
      // 4:2:0 planes: 720 x 480 bytes of luma and two chroma planes of 360 x 240, 518400 bytes in
      // all.
      ASSERT_EQ(p.size(), 720u * 480u * 3 / 2);
      for (int bar = 0; bar < 8; ++bar) EXPECT_NEAR(p[240 * 720 + 90 * bar + 45], kBarLuma[bar], 8) << bar;
      // Blue (bar 6) is high in Cb, low in Cr: the planes' order tells I420 from YV12.
      const std::size_t quarter = 360u * 240u;
      // The same spot in a chroma plane, at half the size each way: row 120, column 292, which is
      // luma row 240, column 585 halved.
      const std::size_t at = 120 * 360 + 45 * 6 + 22;
      const int first = p[720 * 480 + at], second = p[720 * 480 + quarter + at];
      if (subtype == MEDIASUBTYPE_I420) {
        EXPECT_GT(first, 160);
        EXPECT_LT(second, 140);
      } else {
        EXPECT_LT(first, 140);
        EXPECT_GT(second, 160);
      }
    }
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(decoder.Get());
  }
}

TEST_F(Decoders, TheBoxsAudioDecodesToPcmAtTheConfiguredRate) {
  struct Case {
    unsigned format, rate;
    CLSID decoder;
    int stream, subStream;
    bool tone;
  };
  // AC-3 travels in private stream 1 (0xBD) under sub-stream 0x80, so those rows name both; the
  // MPEG audio rows have no sub-stream and pass -1. Only the MPEG audio rows check for a tone.
  const Case cases[] = {
      {0, 44100, CLSID_CMpegAudioCodec, 0xC0, -1, true},
      {0, 32000, CLSID_CMpegAudioCodec, 0xC0, -1, true},
      {2, 48000, CLSID_UleadAc3AudioDecoder, 0xBD, 0x80, false},
      {2, 44100, CLSID_Ac3AudioDecoder, 0xBD, 0x80, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " at " + std::to_string(c.rate));
    const Bytes ps = BoxProgramStream(720, 480, c.format, c.rate, 3);
    source->Pin().type = c.format == 2 ? Ac3Type(c.rate) : MpegAudioType(c.rate);
    source->Pin().chunks = Elementary(ps, c.stream, c.subStream);
    ASSERT_GT(source->Pin().chunks.size(), 4u);
    ComPtr<IBaseFilter> decoder = AddDecoder(c.decoder, u"Audio Decoder");
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
    AM_MEDIA_TYPE mt{};
    ASSERT_EQ(sink->Pin().ConnectionMediaType(&mt), S_OK);
    // Must hold before the format block is read as a WAVEFORMATEX.
    ASSERT_EQ(mt.formattype, FORMAT_WaveFormatEx);
    const WAVEFORMATEX wfx = *reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
    FreeMediaType(mt);
    EXPECT_EQ(wfx.wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(wfx.nSamplesPerSec, c.rate);
    EXPECT_EQ(wfx.nChannels, 2);
    EXPECT_EQ(wfx.wBitsPerSample, 16);
    EXPECT_EQ(RunToEvent(), EC_COMPLETE);
    const Kept pin = sink->Pin().Take();
    // Also guards the front() and back() calls below, which need a sample to exist.
    ASSERT_GT(pin.samples, 10);
    // The samples' times run on as their lengths at the rate say.
    const double seconds = static_cast<double>(pin.bytes / 4) / c.rate;
    const double span = static_cast<double>(pin.stops.back() - pin.starts.front()) / 1e7;
    // The slack is little more than one layer II frame, whose 1152 samples last 36 ms at 32 kHz.
    EXPECT_NEAR(span, seconds, 0.05);
    EXPECT_GT(seconds, 1.0);
    if (c.tone) {
      // The last frame's tone is heard.
      const auto* pcm = reinterpret_cast<const std::int16_t*>(pin.last.data());
      int peak = 0;
      // Runs over both channels' values; widening to int first lets -32768 have an absolute value.
      for (std::size_t i = 0; i < pin.last.size() / 2; ++i) peak = std::max(peak, std::abs(int(pcm[i])));
      EXPECT_GT(peak, 1000);
    }
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(decoder.Get());
  }
}

TEST_F(Decoders, TheBoxsDvDecodesToItsColourBars) {
  for (bool is625 : {false, true}) {
    SCOPED_TRACE(is625 ? "625/50" : "525/60");
    auto dv = boxsim::MakeDvSource(is625);
    std::vector<Chunk> frames;
    // The frame period in 100 ns units: 40 ms at 25 frames a second, 1001/30000 s at 29.97.
    const REFERENCE_TIME frameTime = is625 ? 400000 : 333667;
    for (int i = 0; i < 12; ++i) {
      // The whole unit is read even though only the frame's size is passed on; otherwise the next
      // read would start inside this unit.
      Bytes unit = Produce(*dv, boxsim::DvUnitBytes(is625));
      unit.resize(boxsim::DvFrameBytes(is625));
      frames.push_back({std::move(unit), i * frameTime});
    }
    source->Pin().type = DvVideoType(is625);
    source->Pin().chunks = frames;
    ComPtr<IBaseFilter> decoder = AddDecoder(CLSID_DVVideoCodec, u"DV Video Decoder");
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
    EXPECT_EQ(RunToEvent(), EC_COMPLETE);
    {
      const Kept pin = sink->Pin().Take();
      // Each DV frame is coded on its own, so twelve frames in must give twelve pictures out, the
      // last still carrying its own time.
      EXPECT_EQ(pin.samples, 12);
      EXPECT_EQ(pin.starts.back(), 11 * frameTime);
      const int h = is625 ? 576 : 480;
      ASSERT_EQ(pin.last.size(), 720u * h * 4);
      // Every block of every row of macroblocks shows its bar, so every macroblock of the
      // shuffle lands where it belongs; sampled clear of the bars' edges, where a block takes
      // the colour of the bar under its centre.
      for (int y = 3; y < h; y += 8)
        for (int x = 2; x < 720; x += 4) {
          // The distance to the nearer bar edge: x = 182 is 2 past the edge at 180 and is skipped,
          // x = 222 is 42 away and is checked.
          const int bar = x / 90, edge = std::min(x % 90, 90 - x % 90);
          // The picture's outer columns are kept despite a small distance, as no other bar adjoins
          // them there: x = 2 and x = 718 are both checked.
          if (edge < 20 && x > 20 && x < 700) continue;
          const Rgb p = PixelAt(pin.last, 720, h, x, y);
          // Fatal, so a misplaced block reports its first bad pixel instead of thousands.
          ASSERT_NEAR(p.r, kBars[bar].r, kTolerance) << x << "," << y;
          ASSERT_NEAR(p.g, kBars[bar].g, kTolerance) << x << "," << y;
          ASSERT_NEAR(p.b, kBars[bar].b, kTolerance) << x << "," << y;
        }
    }
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(decoder.Get());
  }
}

TEST_F(Decoders, AStreamTheDecoderCannotDecodeAbortsWithAClearCode) {
  struct Case {
    CMediaType type;
    CLSID decoder;
    std::size_t chunk, count;
  };
  Case cases[] = {
      {MpegVideoType(720, 480), CLSID_UleadMpegVideoDecoder, 2048, 2600},
      {Ac3Type(48000), CLSID_UleadAc3AudioDecoder, 2048, 300},
      {DvVideoType(false), CLSID_DVVideoCodec, 120000, 40},
  };
  // The fixed seed makes the noise the same on every run. The cases share the generator, so
  // reordering or resizing them changes the bytes of those that follow.
  std::mt19937 random(7);
  for (Case& c : cases) {
    source->Pin().type = c.type;
    // The loop appends, so the previous case's chunks have to go first.
    source->Pin().chunks.clear();
    for (std::size_t i = 0; i < c.count; ++i) {
      Bytes b(c.chunk);
      for (auto& x : b) x = static_cast<std::uint8_t>(random());
      source->Pin().chunks.push_back({std::move(b), static_cast<REFERENCE_TIME>(i) * 400000});
    }
    ComPtr<IBaseFilter> decoder = AddDecoder(c.decoder, u"Decoder");
    ASSERT_NO_FATAL_FAILURE(ConnectThrough(decoder.Get()));
    LONG_PTR hr = 0;
    EXPECT_EQ(RunToEvent(&hr), EC_ERRORABORT);
    EXPECT_EQ(static_cast<HRESULT>(hr), VFW_E_UNSUPPORTED_STREAM);
    // The failure must also come back to the source as the result of its delivery, so the input
    // has to be long enough for the decoder to give up while it is still being fed.
    EXPECT_EQ(source->Pin().lastDeliver.load(), VFW_E_UNSUPPORTED_STREAM);
    // No picture or sound made out of noise may have reached the sink before the abort.
    EXPECT_EQ(sink->Pin().Take().samples, 0);
    graph->Disconnect(&source->Pin());
    graph->Disconnect(&sink->Pin());
    graph->RemoveFilter(decoder.Get());
  }
}

}  // namespace
}  // namespace decoder_test
