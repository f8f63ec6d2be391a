// The AVI and DV filters on real bytes: DV frames with a tone go through the AVI Mux into a
// type-1 or type-2 file, which the AVI and DV splitters (and libavformat) read back; the DV
// Muxer puts the audio back into frames; bad input ends with a clear code.
#include <algorithm>
#include <cstring>

#include "../dshow/dshow_fixture.h"
#include "avidv_rig.h"
#include "platform/dshow/testing.h"
#include "platform/filters/avi_format.h"
#include "tests/ksproxy/push_source.h"
#include "tests/support/dv_check.h"
#ifdef AVIDV_WITH_FFMPEG
#include "tests/support/av/av_decode.h"
#endif

namespace avidv_test {
namespace {

namespace dv = plat::filters::dv;
namespace avi = plat::filters::avi;
// Runs filter graphs over generated DV frames and checks that pictures, sound and times survive
// the trip. In a typical file case WriteDvAvi builds a source-to-file graph, runs it and swaps in
// an empty graph; OpenAvi then reads the file into recording sinks, which are inspected once
// RunToEnd returns. The expected frames are generated a second time instead of being kept, which
// works because they depend only on the frame number. The fixture carries the current graph and a
// borrowed pointer to the latest source from one helper to the next.
constexpr std::size_t kFrame = dv::kFrameBytes525;

// ---- DV audio in the DIF blocks ----------------------------------------------------------

TEST(DvAudio, SamplesWrittenIntoTheBlocksComeBackAndTheFrameStaysWellFormed) {
  struct Case {
    bool is625;
    unsigned rate;
  };
  for (Case c : {Case{false, 48000}, Case{false, 44100}, Case{false, 32000}, Case{true, 48000},
                 Case{true, 44100}, Case{true, 32000}}) {
    SCOPED_TRACE(std::to_string(c.rate) + (c.is625 ? " 625" : " 525"));
    // The frame number sets both how many samples the frame holds and where its tone starts, so
    // frames other than the first are covered too.
    for (ULONGLONG k : {0ULL, 1ULL, 7ULL}) {
      Bytes frame = boxsim::MakeDvFrame(c.is625, k + 1);
      const unsigned n = dv::SamplesForFrame(c.is625, c.rate, k);
      auto tone = Tone(c.rate, 1000 * k, n);
      dv::InsertAudio(frame.data(), c.is625, c.rate, tone.data(), n);
      const auto report = streamcheck::CheckDvFrame(frame);
      EXPECT_TRUE(report.ok()) << report.error;
      EXPECT_EQ(report.sampleRate, static_cast<int>(c.rate));
      EXPECT_EQ(report.audioSamples, static_cast<int>(n));
      const dv::AudioInfo info = dv::ParseAudio(frame.data(), frame.size(), c.is625);
      ASSERT_TRUE(info.present);
      EXPECT_EQ(info.rate, c.rate);
      EXPECT_EQ(info.samples, n);
      std::vector<std::int16_t> back;
      // The returned count is per channel while the vector is interleaved stereo: 1600 samples
      // give 3200 values in back.
      EXPECT_EQ(dv::ExtractAudio(frame.data(), frame.size(), c.is625, info, &back), n);
      EXPECT_EQ(back, tone);
    }
  }
  // Five 525-line frames at 48 kHz carry 8008 samples, 1600 in the first.
  unsigned five = 0;
  // One 525-line frame lasts 1001/30000 s, or 1601.6 samples at 48 kHz, so the counts must vary
  // from frame to frame. Over five frames the fraction vanishes: 5 * 1601.6 = 8008.
  for (ULONGLONG k = 0; k < 5; ++k) five += dv::SamplesForFrame(false, 48000, k);
  EXPECT_EQ(five, 8008u);
  EXPECT_EQ(dv::SamplesForFrame(false, 48000, 0), 1600u);
}

TEST(DvAudio, TwelveBitNonlinearCodesExpandByTheirSegments) {
  struct Case {
    unsigned code;
    int value;
  };
  // The cases sit on segment borders, where the step size changes. Up to 0x1FF a code is its own
  // value; from 0x200 the step is 2, so 0x2FF gives (767 - 256) * 2 = 1022; from 0x300 it is 4, so
  // 0x300 gives (768 - 512) * 4 = 1024. Negative codes mirror this around -1, hence 0xE00 is still
  // -512 and 0xDFF is -513.
  for (Case c : {Case{0x000, 0}, Case{0x1FF, 511}, Case{0x200, 512}, Case{0x2FF, 1022}, Case{0x300, 1024},
                 Case{0x7FF, 32704}, Case{0xFFF, -1}, Case{0xE00, -512}, Case{0xDFF, -513}, Case{0xD00, -1023}}) {
    EXPECT_EQ(dv::Expand12(c.code), c.value) << std::hex << c.code;
  }
}

// ---- Graphs on files ---------------------------------------------------------------------

class AviDv : public dshow_test::Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
  }
  // Undoes SetUp in reverse: the graph lets go of its filters before the base fixture takes its
  // own setup down.
  void TearDown() override {
    graph.Reset();
    Machine::TearDown();
  }
  // Returns null when creation failed. Create has already recorded that failure, so the graph is
  // not handed a null filter.
  ComPtr<IBaseFilter> Add(REFCLSID clsid, const char16_t* name) {
    ComPtr<IBaseFilter> f = Create(clsid);
    if (f) {
      EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f.Get(), name)));
    }
    return f;
  }
  void AddFilter(IBaseFilter* f, const char16_t* name) { EXPECT_TRUE(SUCCEEDED(graph->AddFilter(f, name))); }
  // ConnectDirect joins exactly these two pins and inserts nothing between them, so a type
  // mismatch shows up as an error code instead of an extra filter.
  HRESULT Connect(IPin* out, IPin* in) { return graph->ConnectDirect(out, in, nullptr); }
  // The chunk argument is the number of bytes pushed per sample. Passing kFrame makes every sample
  // one whole DV frame, while another size feeds the filters broken frames on purpose.
  ComPtr<IBaseFilter> Source(const Bytes& frames, const CMediaType& mt, LONG chunk) {
    HRESULT hr = S_OK;
    auto* s = new ksproxy_test::CPushSource(mt, frames, chunk, &hr);
    ComPtr<IBaseFilter> f = ComPtr<IBaseFilter>::Share(s);
    AddFilter(f.Get(), u"Source");
    source = s;
    return f;
  }
  ComPtr<IBaseFilter> Writer(const std::string& path) {
    ComPtr<IBaseFilter> w = Add(CLSID_FileWriter, u"AVI File Writer");
    auto sink = QueryAs<IFileSinkFilter2>(w.Get(), IID_IFileSinkFilter2);
    EXPECT_EQ(sink->SetFileName(plat::Widen(path).c_str(), nullptr), S_OK);
    sink->SetMode(AM_FILE_OVERWRITE);
    return w;
  }
  // Loading only has to open the file. Files with bad contents are expected to load as well and
  // are turned down later, when the splitter is connected.
  ComPtr<IBaseFilter> Reader(const std::string& path, HRESULT expectLoad = S_OK) {
    ComPtr<IBaseFilter> r = Add(CLSID_AsyncReader, u"Async File Reader");
    auto src = QueryAs<IFileSourceFilter>(r.Get(), IID_IFileSourceFilter);
    EXPECT_EQ(src->Load(plat::Widen(path).c_str(), nullptr), expectLoad);
    return r;
  }
  // Swaps in an empty graph. Filters stay alive only where a test still holds its own reference,
  // so the source pointer must not be used again until Source() has been called for the new graph.
  void NewGraph() {
    graph.Reset();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
  }

  // Writes `frames` DV frames with a tone as a type-1 (one 'iavs' stream) or type-2 file.
  void WriteDvAvi(const std::string& path, int frames, bool type2, std::vector<std::int16_t>* tone) {
    // The tone is appended to the caller's vector, so that vector has to start empty to be
    // comparable with what is read back. A failed ASSERT in this helper leaves only the helper,
    // which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const Bytes data = DvFramesWithTone(false, frames, tone);
    ComPtr<IBaseFilter> src = Source(data, DvInterleavedType(false), static_cast<LONG>(kFrame));
    ComPtr<IBaseFilter> mux = Add(CLSID_AviDest, u"AVI Mux");
    ComPtr<IBaseFilter> writer = Writer(path);
    if (type2) {
      ComPtr<IBaseFilter> split = Add(CLSID_DVSplitter, u"DV Splitter");
      ASSERT_EQ(Connect(source->Output(), Pin(split.Get(), u"Input").Get()), S_OK);
      // Video has to be connected first: the mux offers its next input only once the previous one
      // is taken, and the readers of the file expect video as output 0 and audio as output 1.
      ASSERT_EQ(Connect(Pin(split.Get(), u"DVVidOut0").Get(), Pin(mux.Get(), u"Input 01").Get()), S_OK);
      ASSERT_EQ(Connect(Pin(split.Get(), u"AudOut00").Get(), Pin(mux.Get(), u"Input 02").Get()), S_OK);
    } else {
      ASSERT_EQ(Connect(source->Output(), Pin(mux.Get(), u"Input 01").Get()), S_OK);
    }
    // One more free input each time one is taken.
    EXPECT_TRUE(Pin(mux.Get(), type2 ? u"Input 03" : u"Input 02"));
    ASSERT_EQ(Connect(Pin(mux.Get(), u"AVI Out").Get(), plat::dshow::PinsOf(writer.Get())[0].Get()), S_OK);
    HRESULT abort = S_OK;
    // The events must end in EC_COMPLETE. An empty list means the graph did not start or sent
    // nothing, and would make back() undefined.
    auto codes = RunToEnd(graph.Get(), &abort);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EC_COMPLETE) << std::hex << abort;
    // Leaves the caller an empty graph, so the filters that read the file do not share one with
    // those that wrote it.
    NewGraph();
  }

  // Opens `path` with the AVI Splitter; its outputs.
  std::vector<ComPtr<IPin>> OpenAvi(const std::string& path, ComPtr<IBaseFilter>* splitter) {
    ComPtr<IBaseFilter> r = Reader(path);
    *splitter = Add(CLSID_AviSplitter, u"AVI Splitter");
    // The outputs are listed after this connection because the splitter learns its streams from
    // the file's headers. A refused file leaves it with its input pin alone.
    EXPECT_EQ(Connect(plat::dshow::PinsOf(r.Get())[0].Get(), Pin(splitter->Get(), u"input pin").Get()), S_OK);
    std::vector<ComPtr<IPin>> outs;
    for (auto& p : plat::dshow::PinsOf(splitter->Get()))
      if (plat::dshow::DirectionOf(p.Get()) == PINDIR_OUTPUT) outs.push_back(p);
    return outs;
  }

  // Cuts frame i, counted from 0, out of frames laid end to end. The index must be below the
  // number of frames held, as the iterators are not checked.
  static Bytes Frame(const Bytes& frames, std::size_t i) {
    return Bytes(frames.begin() + static_cast<std::ptrdiff_t>(i * kFrame),
                 frames.begin() + static_cast<std::ptrdiff_t>((i + 1) * kFrame));
  }
  // Copies the bytes into 16-bit values instead of casting the pointer, so alignment does not
  // matter. A trailing odd byte would be dropped.
  static std::vector<std::int16_t> Pcm(const Bytes& b) {
    std::vector<std::int16_t> out(b.size() / 2);
    std::memcpy(out.data(), b.data(), out.size() * 2);
    return out;
  }

  ComPtr<IGraphBuilder> graph;
  // Borrowed from the latest Source() call. The graph's reference keeps the object alive, even
  // where the caller drops the returned pointer.
  ksproxy_test::CPushSource* source = nullptr;
};

TEST_F(AviDv, TypeOneFileReadsBackThroughTheAviAndDvSplittersFrameForFrame) {
  constexpr int kFrames = 12;
  std::vector<std::int16_t> tone;
  const std::string path = Path("type1.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, kFrames, false, &tone));
  // Generates the same bytes that went into the file: pictures and tone depend only on the frame
  // number, so no copy of the written data is needed.
  const Bytes frames = DvFramesWithTone(false, kFrames, nullptr);

  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(path, &splitter);
  // A type-1 file keeps picture and sound together in one interleaved stream, so there is a single
  // output and a DV Splitter has to follow to separate them.
  ASSERT_EQ(outs.size(), 1u);
  CMediaType mt = TypeOf(outs[0].Get());
  EXPECT_EQ(mt.majortype, MEDIATYPE_Interleaved);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_dvsd);
  EXPECT_EQ(mt.formattype, FORMAT_DvInfo);
  ComPtr<IBaseFilter> dvs = Add(CLSID_DVSplitter, u"DV Splitter");
  ASSERT_EQ(Connect(outs[0].Get(), Pin(dvs.Get(), u"Input").Get()), S_OK);
  Sink video = MakeSink(MEDIATYPE_Video), audio = MakeSink(MEDIATYPE_Audio);
  AddFilter(video.filter.Get(), u"Video");
  AddFilter(audio.filter.Get(), u"Audio");
  ASSERT_EQ(Connect(Pin(dvs.Get(), u"DVVidOut0").Get(), video.obj->Input()), S_OK);
  ASSERT_EQ(Connect(Pin(dvs.Get(), u"AudOut00").Get(), audio.obj->Input()), S_OK);

  auto seeking = QueryAs<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // Each frame lasts 333666.67 units of 100 ns, so twelve make 4004000, while 12 * 333667 is
  // 4004004. The tolerance of one unit per frame covers that rounding.
  EXPECT_NEAR(static_cast<double>(duration), kFrames * 333667.0, kFrames);

  auto codes = RunToEnd(graph.Get());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_COMPLETE);
  auto got = video.obj->Take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].data == Frame(frames, i)) << "not the frame written";
    ASSERT_TRUE(got[i].timed);
    // Multiplying before dividing keeps rounding errors from adding up: frame 1 starts at 333666,
    // frame 2 at 667333 and frame 3 at exactly 1001000.
    EXPECT_EQ(got[i].t0, static_cast<LONGLONG>(i) * 1001 * 10'000'000 / 30000);
  }
  EXPECT_EQ(Pcm(audio.obj->All()), tone) << "the tone in the frames";
  // The file's DVINFO announced 32 kHz: the first audio sample brings the frames' 48 kHz.
  auto chunks = audio.obj->Take();
  ASSERT_FALSE(chunks.empty());
  EXPECT_TRUE(chunks[0].typeChange);
  EXPECT_EQ(chunks[0].rate, 48000u);
  // The new type must come once, with the first sample. Repeating it on later samples would make a
  // real renderer reconfigure for nothing.
  EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const Received& r) { return r.typeChange; }), 1);
  EXPECT_EQ(video.obj->ends, 1);
}

TEST_F(AviDv, IntelligentConnectPutsTheAviAndDvSplittersBetweenAnAviFileAndAVideoSink) {
  const std::string path = Path("type1.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, 4, false, nullptr));
  ComPtr<IBaseFilter> r = Reader(path);
  Sink video = MakeSink(MEDIATYPE_Video);
  AddFilter(video.filter.Get(), u"Video");
  // Connect, unlike ConnectDirect, may add filters of its own. The file reader's output cannot
  // feed a video sink, so the graph has to find both splitters by itself.
  ASSERT_EQ(graph->Connect(plat::dshow::PinsOf(r.Get())[0].Get(), video.obj->Input()), S_OK);
  std::vector<CLSID> classes;
  for (auto& f : dshow_test::FiltersOf(graph.Get())) {
    CLSID c{};
    f->GetClassID(&c);
    classes.push_back(c);
  }
  // Exactly one of each: a count of 2 would mean that a candidate tried on the way was left behind
  // in the graph.
  EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_AviSplitter), 1);
  EXPECT_EQ(std::count(classes.begin(), classes.end(), CLSID_DVSplitter), 1);
  auto codes = RunToEnd(graph.Get());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_COMPLETE);
  EXPECT_EQ(video.obj->Take().size(), 4u);
}

TEST_F(AviDv, TypeTwoFileHasADvVideoAndAPcmStreamThatReadBackAsWritten) {
  constexpr int kFrames = 10;
  std::vector<std::int16_t> tone;
  const std::string path = Path("type2.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, kFrames, true, &tone));
  const Bytes frames = DvFramesWithTone(false, kFrames, nullptr);

  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(path, &splitter);
  ASSERT_EQ(outs.size(), 2u);
  CMediaType v = TypeOf(outs[0].Get()), a = TypeOf(outs[1].Get());
  EXPECT_EQ(v.majortype, MEDIATYPE_Video);
  EXPECT_EQ(v.subtype, MEDIASUBTYPE_dvsd);
  EXPECT_EQ(a.majortype, MEDIATYPE_Audio);
  EXPECT_EQ(a.subtype, MEDIASUBTYPE_PCM);
  // The format block must be at least this large before the copy below reads from it.
  ASSERT_GE(a.cbFormat, sizeof(WAVEFORMATEX));
  WAVEFORMATEX wfx;
  std::memcpy(&wfx, a.pbFormat, sizeof(wfx));
  // The connection said 32 kHz (the box's DVINFO); the frames' 48 kHz is what the file keeps.
  EXPECT_EQ(wfx.nSamplesPerSec, 48000u);
  EXPECT_EQ(wfx.nChannels, 2);
  Sink video = MakeSink(), audio = MakeSink();
  AddFilter(video.filter.Get(), u"Video");
  AddFilter(audio.filter.Get(), u"Audio");
  ASSERT_EQ(Connect(outs[0].Get(), video.obj->Input()), S_OK);
  ASSERT_EQ(Connect(outs[1].Get(), audio.obj->Input()), S_OK);
  auto codes = RunToEnd(graph.Get());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_COMPLETE);
  auto got = video.obj->Take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].data == Frame(frames, i)) << i;
  EXPECT_EQ(Pcm(audio.obj->All()), tone);
  // The audio's times follow its bytes: the first chunk of the second frame starts at 1600 samples.
  auto chunks = audio.obj->Take();
  // The audio format in the file's header already says 48 kHz, so unlike in the type-1 case no
  // sample has to bring a new type.
  EXPECT_TRUE(std::none_of(chunks.begin(), chunks.end(), [](const Received& r) { return r.typeChange; }));
  ASSERT_GE(chunks.size(), 2u);
  // This gives 333333, while the second video frame starts at 333666. Audio times are counted in
  // samples, not in frames.
  EXPECT_EQ(chunks[1].t0, 1600LL * 10'000'000 / 48000);
}

#ifdef AVIDV_WITH_FFMPEG
TEST_F(AviDv, LibavformatReadsBothKindsOfFile) {
  constexpr int kFrames = 15;
  for (bool type2 : {false, true}) {
    SCOPED_TRACE(type2 ? "type 2" : "type 1");
    const std::string path = Path(type2 ? "t2.avi" : "t1.avi");
    ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, kFrames, type2, nullptr));
    const Bytes file = ReadFileBytes(path);
    const avcheck::DecodeReport r = avcheck::Decode(file);
    EXPECT_TRUE(r.ok()) << r.Describe();
    EXPECT_EQ(r.format, "avi");
    EXPECT_EQ(r.pictures, static_cast<std::size_t>(kFrames));
    EXPECT_EQ(r.sampleRate, 48000);
    EXPECT_EQ(r.channels, 2);
    // The levels are indexed by channel below, so both must be there. A sine's RMS is its peak
    // divided by the square root of 2, about 0.173 on the left and 0.129 on the right; the gap
    // exceeds the 0.01 tolerance, so swapped channels would fail as well.
    ASSERT_EQ(r.rms.size(), 2u);
    // The tone's levels: 8000 and 6000 of full scale, as sines.
    EXPECT_NEAR(r.rms[0], 8000 / 32768.0 / std::sqrt(2.0), 0.01);
    EXPECT_NEAR(r.rms[1], 6000 / 32768.0 / std::sqrt(2.0), 0.01);
    ASSERT_TRUE(r.first.has_value());
    EXPECT_EQ(r.first->width, 720);
    EXPECT_EQ(r.first->height, 480);
  }
}
#endif

TEST_F(AviDv, TheDvMuxerPutsTheAudioOfATypeTwoFileBackIntoItsFrames) {
  constexpr int kFrames = 9;
  std::vector<std::int16_t> tone;
  const std::string path = Path("type2.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, kFrames, true, &tone));
  const Bytes frames = DvFramesWithTone(false, kFrames, nullptr);

  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(path, &splitter);
  ASSERT_EQ(outs.size(), 2u);
  ComPtr<IBaseFilter> mux = Add(CLSID_DVMux, u"DV Muxer");
  // Both muxer inputs are connected before its output, so the audio format is known by the time
  // the output type is read.
  ASSERT_EQ(Connect(outs[0].Get(), Pin(mux.Get(), u"Video").Get()), S_OK);
  ASSERT_EQ(Connect(outs[1].Get(), Pin(mux.Get(), u"Audio").Get()), S_OK);
  Sink out = MakeSink(MEDIATYPE_Interleaved);
  AddFilter(out.filter.Get(), u"Out");
  ASSERT_EQ(Connect(Pin(mux.Get(), u"Output").Get(), out.obj->Input()), S_OK);
  CMediaType mt = TypeOf(Pin(mux.Get(), u"Output").Get());
  ASSERT_EQ(mt.formattype, FORMAT_DvInfo);
  DVINFO info;
  std::memcpy(&info, mt.pbFormat, sizeof(info));
  // The muxer's output type must describe the sound it inserts: 48 kHz from the PCM stream, not
  // the 32 kHz of the source's own DVINFO.
  EXPECT_EQ(dv::AudioOfDvInfo(info).rate, 48000u);
  EXPECT_FALSE(dv::Is625OfDvInfo(info));

  auto codes = RunToEnd(graph.Get());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_COMPLETE);
  auto got = out.obj->Take();
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames));
  std::vector<std::int16_t> pcm;
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(got[i].data.size(), kFrame);
    EXPECT_TRUE(streamcheck::CheckDvFrame(got[i].data).ok());
    // The muxer rewrote the audio blocks exactly as they were written.
    EXPECT_TRUE(got[i].data == Frame(frames, i));
    const auto a = dv::ParseAudio(got[i].data.data(), kFrame, false);
    std::vector<std::int16_t> part;
    dv::ExtractAudio(got[i].data.data(), kFrame, false, a, &part);
    // Joining the samples of all frames checks the seams too: a sample lost or doubled at a frame
    // border would shift everything after it.
    pcm.insert(pcm.end(), part.begin(), part.end());
  }
  EXPECT_EQ(pcm, tone);
}

TEST_F(AviDv, SeekingTheSplitterReadsFromTheFrameAskedFor) {
  constexpr int kFrames = 20;
  const std::string path = Path("seek.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(path, kFrames, true, nullptr));
  const Bytes frames = DvFramesWithTone(false, kFrames, nullptr);
  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(path, &splitter);
  ASSERT_EQ(outs.size(), 2u);
  Sink video = MakeSink(), audio = MakeSink();
  AddFilter(video.filter.Get(), u"Video");
  AddFilter(audio.filter.Get(), u"Audio");
  ASSERT_EQ(Connect(outs[0].Get(), video.obj->Input()), S_OK);
  ASSERT_EQ(Connect(outs[1].Get(), audio.obj->Input()), S_OK);
  auto seeking = QueryAs<IMediaSeeking>(graph.Get(), IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  // Frames 12 to 15, from the stopped graph.
  LONGLONG from = 12 * 333667 + 10, to = 16 * 333667 - 10;
  // The start, 4004014, lies 14 units inside frame 12. The stop, 5338662, falls just before frame
  // 16 at 5338666; without the 10 subtracted it would be 5338672 and a fifth frame would be due.
  ASSERT_EQ(seeking->SetPositions(&from, AM_SEEKING_AbsolutePositioning, &to, AM_SEEKING_AbsolutePositioning), S_OK);
  auto codes = RunToEnd(graph.Get());
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_COMPLETE);
  auto got = video.obj->Take();
  ASSERT_EQ(got.size(), 4u);
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].data == Frame(frames, 12 + i)) << i;
  // Times count from the position asked for.
  EXPECT_LE(got[0].t0, 0);
  // Delivery starts with the whole frame that contains the position, so its start is slightly
  // negative, here 4004000 - 4004014 = -14, but by less than one frame.
  EXPECT_GT(got[0].t0, -333667);

  // While paused (this sink takes everything at once): the frames delivered go with the flush,
  // the reading starts again at frame 3.
  auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  LONGLONG all = 0, none = 0;
  // Moves the start back to zero and leaves the stop alone; the stop is then set past the last
  // frame, as it still ended the earlier range.
  ASSERT_EQ(seeking->SetPositions(&none, AM_SEEKING_AbsolutePositioning, &all, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(seeking->GetStopPosition(&all), S_OK);
  LONGLONG end = kFrames * 333667LL;
  ASSERT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &end, AM_SEEKING_AbsolutePositioning), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  // The sink counts ends over its whole life: the first run gave one, so the second marks the end
  // of the paused pass. Waiting for it makes sure there are delivered frames for the flush to
  // discard.
  ASSERT_TRUE(video.obj->WaitFor([&] { return video.obj->ends == 2; }));
  const int flushes = video.obj->flushes;
  LONGLONG three = 3 * 333667;
  ASSERT_EQ(seeking->SetPositions(&three, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // The third end belongs to the reading restarted at frame 3. Without this wait Take() could
  // catch the sink half filled.
  ASSERT_TRUE(video.obj->WaitFor([&] { return video.obj->ends == 3; }));
  EXPECT_EQ(video.obj->flushes, flushes + 1);
  got = video.obj->Take();
  // The flush emptied the sink, so only frames 3 to 19 remain. A higher count would mean that
  // frames from before the seek survived.
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kFrames - 3));
  EXPECT_TRUE(got[0].data == Frame(frames, 3));
  EXPECT_TRUE(got.back().data == Frame(frames, kFrames - 1));
  control->Stop();
}

// ---- Bad input -----------------------------------------------------------------------------

TEST_F(AviDv, ACutOrForeignFileIsRefusedOrEndsWithFileTooShort) {
  constexpr int kFrames = 6;
  const std::string good = Path("good.avi");
  ASSERT_NO_FATAL_FAILURE(WriteDvAvi(good, kFrames, false, nullptr));
  const Bytes file = ReadFileBytes(good);
  // Where the movie list's chunks start: after the headers.
  std::size_t movi = 0;
  // The bound keeps the four-byte comparison inside the file. The search stops at the first match,
  // because picture data further on could contain the same bytes.
  for (std::size_t i = 0; i + 4 <= file.size(); ++i)
    if (std::memcmp(&file[i], "movi", 4) == 0) {
      movi = i + 4;
      break;
    }
  ASSERT_GT(movi, 0u);
  // The stream is a temporary, so the file is flushed and closed by the end of that statement and
  // complete when its path is returned.
  auto write = [&](const std::string& name, const Bytes& b) {
    std::ofstream(Path(name), std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    return Path(name);
  };
  struct Refused {
    const char* name;
    Bytes bytes;
  };
  Bytes garbage(4096, 0x5A);
  Bytes wave = file;
  // Offset 8 holds the RIFF form type. Everything else stays a valid AVI file, so only this field
  // can cause the refusal.
  std::memcpy(&wave[8], "WAVE", 4);
  // The last case ends just before the movie list: movi points behind the list's 12 bytes of tag,
  // size and type, so subtracting 12 keeps the headers and drops the list entirely.
  for (const Refused& c : {Refused{"header.avi", Bytes(file.begin(), file.begin() + 100)},
                           Refused{"garbage.avi", garbage}, Refused{"wave.avi", wave},
                           Refused{"nomovie.avi", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(movi - 12))}}) {
    SCOPED_TRACE(c.name);
    NewGraph();
    ComPtr<IBaseFilter> r = Reader(write(c.name, c.bytes));
    ComPtr<IBaseFilter> s = Add(CLSID_AviSplitter, u"AVI Splitter");
    EXPECT_EQ(Connect(plat::dshow::PinsOf(r.Get())[0].Get(), Pin(s.Get(), u"input pin").Get()),
              VFW_E_INVALID_FILE_FORMAT);
    // Only the input pin may exist: a refused file must not leave outputs that a graph could try
    // to connect.
    EXPECT_EQ(plat::dshow::PinsOf(s.Get()).size(), 1u);
  }

  // Cut in the fourth frame: three frames play, then the graph hears the file is short.
  NewGraph();
  // Each chunk is an 8-byte header plus a frame, so this keeps three whole chunks and the first
  // 5000 bytes after them. The headers still promise six frames.
  const std::string cut = write("cut.avi", Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(movi + 3 * (kFrame + 8) + 5000)));
  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(cut, &splitter);
  ASSERT_EQ(outs.size(), 1u);
  Sink sink = MakeSink();
  AddFilter(sink.filter.Get(), u"Sink");
  ASSERT_EQ(Connect(outs[0].Get(), sink.obj->Input()), S_OK);
  HRESULT abort = S_OK;
  auto codes = RunToEnd(graph.Get(), &abort);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_ERRORABORT);
  EXPECT_EQ(abort, VFW_E_FILE_TOO_SHORT);
  // The frames before the cut must have reached the sink, and the partial fourth must not be
  // passed on.
  EXPECT_EQ(sink.obj->Take().size(), 3u);
}

TEST_F(AviDv, ADvFrameOfTheWrongSizeAbortsTheSplittingAndTheMuxing) {
  const Bytes data = DvFramesWithTone(false, 3, nullptr);
  for (bool mux : {false, true}) {
    SCOPED_TRACE(mux ? "muxer" : "splitter");
    NewGraph();
    // 1000-byte pieces: never a whole frame.
    Source(data, DvInterleavedType(false), 1000);
    Sink sink = MakeSink();
    AddFilter(sink.filter.Get(), u"Sink");
    if (mux) {
      ComPtr<IBaseFilter> m = Add(CLSID_DVMux, u"DV Muxer");
      ASSERT_EQ(Connect(source->Output(), Pin(m.Get(), u"Video").Get()), S_OK);
      ASSERT_EQ(Connect(Pin(m.Get(), u"Output").Get(), sink.obj->Input()), S_OK);
    } else {
      ComPtr<IBaseFilter> s = Add(CLSID_DVSplitter, u"DV Splitter");
      ASSERT_EQ(Connect(source->Output(), Pin(s.Get(), u"Input").Get()), S_OK);
      ASSERT_EQ(Connect(Pin(s.Get(), u"DVVidOut0").Get(), sink.obj->Input()), S_OK);
    }
    HRESULT abort = S_OK;
    auto codes = RunToEnd(graph.Get(), &abort);
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EC_ERRORABORT);
    EXPECT_EQ(abort, VFW_E_INVALIDMEDIATYPE);
    // The wrong size has to be caught before anything is sent on: not even a partial frame may
    // arrive.
    EXPECT_TRUE(sink.obj->Take().empty());
  }
}

TEST_F(AviDv, TheMuxRefusesASinkWithoutAStreamAndAFileGrowingPastItsLimitAborts) {
  const Bytes data = DvFramesWithTone(false, 8, nullptr);
  Source(data, DvInterleavedType(false), static_cast<LONG>(kFrame));
  ComPtr<IBaseFilter> mux = Add(CLSID_AviDest, u"AVI Mux");
  ASSERT_EQ(Connect(source->Output(), Pin(mux.Get(), u"Input 01").Get()), S_OK);
  Sink plain = MakeSink();
  AddFilter(plain.filter.Get(), u"Plain");
  // The mux needs a stream interface on the pin it writes to, because it goes back to fill in
  // headers. The plain sink offers none.
  EXPECT_EQ(Connect(Pin(mux.Get(), u"AVI Out").Get(), plain.obj->Input()), E_NOINTERFACE);
  // The failed attempt has to leave the output free, as the same pin is connected to the file
  // writer next.
  EXPECT_FALSE(plat::dshow::PeerOf(Pin(mux.Get(), u"AVI Out").Get()));

  // Room for five frames: the sixth is refused, the five already in stay a readable file.
  ComPtr<IBaseFilter> writer = Writer(Path("limit.avi"));
  ASSERT_EQ(Connect(Pin(mux.Get(), u"AVI Out").Get(), plat::dshow::PinsOf(writer.Get())[0].Get()), S_OK);
  // Each of the five frames is budgeted with its 8-byte chunk header and a 16-byte index entry, so
  // the index still fits when the sixth frame is refused.
  plat::test::filters::SetAviFileLimit(4096 + 5 * (kFrame + 8 + 16) + 8);
  HRESULT abort = S_OK;
  auto codes = RunToEnd(graph.Get(), &abort);
  // Put back before the first ASSERT: the limit belongs to no graph, so leaving the test early
  // would pass it on to the tests that follow.
  plat::test::filters::SetAviFileLimit(0);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), EC_ERRORABORT);
  EXPECT_EQ(abort, HRESULT_FROM_WIN32(223));
  NewGraph();
  ComPtr<IBaseFilter> splitter;
  auto outs = OpenAvi(Path("limit.avi"), &splitter);
  ASSERT_EQ(outs.size(), 1u);
  auto seeking = QueryAs<IMediaSeeking>(outs[0].Get(), IID_IMediaSeeking);
  LONGLONG d = 0;
  ASSERT_EQ(seeking->GetDuration(&d), S_OK);
  // Five frames make 1668333 after integer division. The exact value shows that the headers were
  // completed with the true frame count although the run was aborted.
  EXPECT_EQ(d, 5LL * 1001 * 10'000'000 / 30000);
}

}  // namespace
}  // namespace avidv_test
