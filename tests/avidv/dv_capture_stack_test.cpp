// DV from the box on the real stack, as the program captures it: the device's DV output into a
// Smart Tee, its capture output into "AVI Mux" (type 1: the interleaved stream as it is;
// type 2: through "DV Splitter" as a video and an audio stream) and the stock File Writer. The
// file reads back through the AVI and DV splitters frame for frame, and with libavformat.
// A stop that reaches the writer and the mux before the device's pin is no error; a refusal
// from below while the graph runs ends the capture once.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>

#include "avidv_rig.h"
#include "platform/dshow/transfrm.h"
#include "platform/win32/win_error.h"
#include "tests/ksproxy/graph_rig.h"
#ifdef AVIDV_WITH_FFMPEG
#include "tests/support/av/av_decode.h"
#endif

namespace {

using namespace ksproxy_test;
using avidv_test::MakeSink;
using avidv_test::Sink;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;
constexpr std::size_t kFrames = 15;

ComPtr<ICaptureGraphBuilder2> Builder(GraphRig& rig) {
  ComPtr<ICaptureGraphBuilder2> builder;
  if (FAILED(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICaptureGraphBuilder2, builder.PutVoid())) ||
      FAILED(builder->SetFiltergraph(rig.graph.Get())))
    return {};
  return builder;
}

// A "Smart Tee" on the device's DV output (or on `source`), connected as the program connects it.
ComPtr<IBaseFilter> AddDvTee(GraphRig& rig, ICaptureGraphBuilder2* builder, IPin* source = nullptr) {
  ComPtr<IPin> dvOut = source ? ComPtr<IPin>::Share(source) : PinNamed(rig.capture.Get(), u"DV Out");
  EXPECT_TRUE(dvOut);
  ComPtr<IBaseFilter> tee = avidv_test::Create(CLSID_SmartTee);
  EXPECT_EQ(rig.graph->AddFilter(tee.Get(), u"Smart Tee"), S_OK);
  EXPECT_EQ(builder->RenderStream(nullptr, nullptr, dvOut.Get(), nullptr, tee.Get()), S_OK);
  return tee;
}

// The program's DV capture branch on the rig's graph, writing `path`; its tee on `source` when
// given, else on the device's DV output.
void BuildDvCapture(GraphRig& rig, ICaptureGraphBuilder2* builder, bool type2, const std::string& path,
                    IPin* source = nullptr) {
  ComPtr<IBaseFilter> tee = AddDvTee(rig, builder, source);
  ComPtr<IPin> capturePin;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, capturePin.Put()), S_OK);
  ComPtr<IBaseFilter> writer = avidv_test::Create(CLSID_FileWriter);
  ASSERT_EQ(rig.graph->AddFilter(writer.Get(), u"AVI File Writer"), S_OK);
  ComPtr<IBaseFilter> mux = avidv_test::Create(CLSID_AviDest);
  ASSERT_EQ(rig.graph->AddFilter(mux.Get(), u"AVI Mux"), S_OK);
  if (type2) {
    ComPtr<IBaseFilter> split = avidv_test::Create(CLSID_DVSplitter);
    ASSERT_EQ(rig.graph->AddFilter(split.Get(), u"DV Splitter"), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capturePin.Get(), nullptr, split.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, split.Get(), mux.Get(), writer.Get()), S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, split.Get(), nullptr, mux.Get()), S_OK);
  } else {
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capturePin.Get(), mux.Get(), writer.Get()), S_OK);
  }
  auto sink = QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
  ASSERT_TRUE(sink);
  ASSERT_EQ(sink->SetFileName(plat::Widen(path).c_str(), nullptr), S_OK);
  auto sink2 = QueryAs<IFileSinkFilter2>(writer.Get(), IID_IFileSinkFilter2);
  ASSERT_TRUE(sink2);
  sink2->SetMode(AM_FILE_OVERWRITE);
}

// The box's frames from the capture's start: the payload of each unit.
std::vector<Bytes> BoxFrames(const GraphRig& rig, std::size_t n) {
  const Bytes units = rig.EncoderStream(n * GraphRig::kDvUnit);
  std::vector<Bytes> frames;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* u = units.data() + i * GraphRig::kDvUnit;
    frames.emplace_back(u, u + GraphRig::kDvFrame);
  }
  return frames;
}

// Between the device's DV output and the tee: copies each sample into a buffer of the
// allocator below and passes it on, and counts the samples it is given. Told to, it refuses
// them with a code of its own, as a writer on a full disk does.
class CCountingStage final : public CTransformFilter {
 public:
  CCountingStage() : CTransformFilter("counting stage", nullptr, GUID_NULL) {}

  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Interleaved ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->majortype == out->majortype && in->subtype == out->subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    return mt->Set(m_pInput->CurrentMediaType());
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    return SetBuffers(a, p, 4, static_cast<LONG>(GraphRig::kDvUnit), static_cast<LONG>(GraphRig::kDvUnit));
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG n = in->GetActualDataLength();
    if (n > out->GetSize()) return VFW_E_BUFFER_OVERFLOW;
    std::memcpy(dst, src, static_cast<std::size_t>(n));
    out->SetActualDataLength(n);
    return S_OK;
  }
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT refusal;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      ++m_received;
      refusal = m_refusal;
      if (FAILED(refusal) && m_firstRefused == 0) m_firstRefused = m_received;
    }
    m_cv.notify_all();
    return FAILED(refusal) ? refusal : CTransformFilter::Receive(sample);
  }

  IPin* Input() { return GetPin(0); }
  IPin* Output() { return GetPin(1); }
  void Refuse(HRESULT hr) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_refusal = hr;
  }
  int Received() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_received;
  }
  // The number of the first sample refused (0: none yet).
  int FirstRefused() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_firstRefused;
  }
  bool WaitForReceived(int n) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return plat::clock::WaitFor(m_cv, lk, 60 * kSecond, [&] { return m_received >= n; });
  }
  // The reads the capture pin can have out at once: the samples of its allocator.
  LONG UpstreamBuffers() {
    ComPtr<IMemAllocator> allocator;
    ALLOCATOR_PROPERTIES props{};
    if (FAILED(InputPin()->GetAllocator(allocator.Put())) || FAILED(allocator->GetProperties(&props))) return 0;
    return props.cBuffers;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_received = 0;
  int m_firstRefused = 0;
  HRESULT m_refusal = S_OK;
};

// The rig's graph: the device's DV output, the counting stage, and the program's DV capture
// branch (type 2: through "DV Splitter") into `path`.
struct StagedCapture {
  GraphRig rig;
  CCountingStage* stage = nullptr;
  ComPtr<IBaseFilter> stageFilter;

  void Build(bool type2, const std::string& path) {
    ASSERT_TRUE(rig.ready());
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    ComPtr<ICaptureGraphBuilder2> builder = Builder(rig);
    ASSERT_TRUE(builder);
    stage = new CCountingStage();
    stageFilter = ComPtr<IBaseFilter>::Share(stage);
    ASSERT_EQ(rig.graph->AddFilter(stageFilter.Get(), u"Counting Stage"), S_OK);
    ASSERT_EQ(rig.graph->ConnectDirect(PinNamed(rig.capture.Get(), u"DV Out").Get(), stage->Input(), nullptr), S_OK);
    ASSERT_NO_FATAL_FAILURE(BuildDvCapture(rig, builder.Get(), type2, path, stage->Output()));
  }
  ComPtr<IBaseFilter> Filter(const char16_t* name) {
    ComPtr<IBaseFilter> f;
    EXPECT_EQ(rig.graph->FindFilterByName(name, f.Put()), S_OK) << plat::Narrow(name);
    return f;
  }
  // The graph's events with their first parameters: those queued now, or with `until`, those
  // that come until one of that code does (for `units` of the clock at the most).
  std::vector<std::pair<LONG, LONG_PTR>> Events(LONG until = 0, LONGLONG units = 0) {
    std::vector<std::pair<LONG, LONG_PTR>> out;
    auto events = QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent);
    const LONGLONG deadline = plat::clock::Now() + units;
    while (events) {
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      if (events->GetEvent(&code, &p1, &p2, until ? 100 : 0) != S_OK) {
        if (!until || plat::clock::Now() >= deadline) break;
        continue;
      }
      events->FreeEventParams(code, p1, p2);
      out.emplace_back(code, p1);
      if (until && code == until) break;
    }
    return out;
  }
};

int Count(const std::vector<std::pair<LONG, LONG_PTR>>& events, LONG code) {
  return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == code; }));
}

using DvOnTheStack = ProxyGraphTest;

// The graph stops its filters downstream first. Once the writer and the mux have stopped, the
// device's pin still delivers for a while: the mux's inputs decommitted the allocators of the
// filter above them (the DV splitter, or the stage itself for type 1), whose buffers are then
// refused. That is the stop on its way, not an error for the application.
TEST_F(DvOnTheStack, FiltersBelowThatStopFirstRefuseSamplesWithoutAnError) {
  for (bool type2 : {false, true}) {
    SCOPED_TRACE(type2 ? "type 2" : "type 1");
    StagedCapture capture;
    const std::string path = capture.rig.Path("capture.avi");
    ASSERT_NO_FATAL_FAILURE(capture.Build(type2, path));
    ASSERT_TRUE(SUCCEEDED(capture.rig.Run()));
    ASSERT_TRUE(capture.stage->WaitForReceived(3));

    ASSERT_EQ(capture.Filter(u"AVI File Writer")->Stop(), S_OK);
    ASSERT_EQ(capture.Filter(u"AVI Mux")->Stop(), S_OK);
    // Samples that came after those stops went down and were refused.
    ASSERT_TRUE(capture.stage->WaitForReceived(capture.stage->Received() + 2));
    ASSERT_EQ(capture.rig.Stop(), S_OK);

    EXPECT_EQ(Count(capture.Events(), EC_ERRORABORT), 0);
    const Bytes file = ReadFile(path);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12), "AVI ");
  }
}

// A filter below that refuses the samples while it runs (a full disk) ends the capture: the
// graph hears of it once, with the refusal's code, and the pin sends no more reads.
TEST_F(DvOnTheStack, ARefusalFromARunningFilterBelowAbortsTheCaptureOnce) {
  StagedCapture capture;
  ASSERT_NO_FATAL_FAILURE(capture.Build(true, capture.rig.Path("capture.avi")));
  ASSERT_TRUE(SUCCEEDED(capture.rig.Run()));
  ASSERT_TRUE(capture.stage->WaitForReceived(3));

  const HRESULT full = HRESULT_FROM_WIN32(ERROR_DISK_FULL);
  capture.stage->Refuse(full);
  const auto seen = capture.Events(EC_ERRORABORT, 60 * kSecond);
  ASSERT_EQ(Count(seen, EC_ERRORABORT), 1);
  EXPECT_EQ(static_cast<HRESULT>(seen.back().second), full);
  // The box goes on sending for a good while; the pin sends no reads for it.
  const std::size_t sent = capture.rig.CapturedSinceStart();
  ASSERT_TRUE(capture.rig.WaitForCaptured(sent + 10 * GraphRig::kDvUnit, 60 * kSecond));
  ASSERT_EQ(capture.rig.Stop(), S_OK);

  EXPECT_EQ(Count(capture.Events(), EC_ERRORABORT), 0) << "a second EC_ERRORABORT";
  // What was out when the refusal came still came back; nothing after.
  const LONG buffers = capture.stage->UpstreamBuffers();
  ASSERT_GT(buffers, 1);
  EXPECT_LT(capture.stage->Received() - capture.stage->FirstRefused(), buffers);
}

TEST_F(DvOnTheStack, TheBoxsDvWrittenAsTypeOneAndTypeTwoAviReadsBackFrameForFrame) {
  for (bool type2 : {false, true}) {
    SCOPED_TRACE(type2 ? "type 2" : "type 1");
    GraphRig rig;
    ASSERT_TRUE(rig.ready());
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    ComPtr<ICaptureGraphBuilder2> builder = Builder(rig);
    ASSERT_TRUE(builder);
    const std::string path = rig.Path("capture.avi");
    ASSERT_NO_FATAL_FAILURE(BuildDvCapture(rig, builder.Get(), type2, path));
    ASSERT_TRUE(SUCCEEDED(rig.Run()));
    ASSERT_TRUE(rig.WaitForCaptured((kFrames + 2) * GraphRig::kDvUnit, 60 * kSecond));
    ASSERT_TRUE(GraphRig::WaitForFile(path, (kFrames + 1) * GraphRig::kDvFrame, 60 * kSecond));
    ASSERT_EQ(rig.Stop(), S_OK);
    const Bytes file = ReadFile(path);
    ASSERT_GT(file.size(), kFrames * GraphRig::kDvFrame);

#ifdef AVIDV_WITH_FFMPEG
    const avcheck::DecodeReport report = avcheck::Decode(file);
    EXPECT_TRUE(report.ok()) << report.Describe();
    EXPECT_EQ(report.format, "avi");
    EXPECT_GE(report.pictures, kFrames);
    EXPECT_EQ(report.sampleRate, 48000);
    EXPECT_EQ(report.channels, 2);
#endif

    // Read back in a graph of its own.
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
    ComPtr<IBaseFilter> reader = avidv_test::Create(CLSID_AsyncReader);
    ASSERT_EQ(graph->AddFilter(reader.Get(), u"Async File Reader"), S_OK);
    ASSERT_EQ(QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter)->Load(plat::Widen(path).c_str(), nullptr), S_OK);
    ComPtr<IBaseFilter> splitter = avidv_test::Create(CLSID_AviSplitter);
    ASSERT_EQ(graph->AddFilter(splitter.Get(), u"AVI Splitter"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(plat::dshow::PinsOf(reader.Get())[0].Get(), PinNamed(splitter.Get(), u"input pin").Get(), nullptr), S_OK);
    Sink video = MakeSink(MEDIATYPE_Video), audio = MakeSink(MEDIATYPE_Audio);
    ASSERT_EQ(graph->AddFilter(video.filter.Get(), u"Video"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio.filter.Get(), u"Audio"), S_OK);
    if (type2) {
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 00").Get(), video.obj->Input(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 01").Get(), audio.obj->Input(), nullptr), S_OK);
    } else {
      ComPtr<IBaseFilter> dvs = avidv_test::Create(CLSID_DVSplitter);
      ASSERT_EQ(graph->AddFilter(dvs.Get(), u"DV Splitter"), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(splitter.Get(), u"Stream 00").Get(), PinNamed(dvs.Get(), u"Input").Get(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(dvs.Get(), u"DVVidOut0").Get(), video.obj->Input(), nullptr), S_OK);
      ASSERT_EQ(graph->ConnectDirect(PinNamed(dvs.Get(), u"AudOut00").Get(), audio.obj->Input(), nullptr), S_OK);
    }
    auto codes = avidv_test::RunToEnd(graph.Get());
    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.back(), EC_COMPLETE);
    const auto got = video.obj->Take();
    ASSERT_GE(got.size(), kFrames);
    const auto frames = BoxFrames(rig, got.size());
    std::size_t samples = 0, last = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(got[i].data == frames[i]) << "not the box's frame of this number";
      last = (i + 1) % 5 == 1 ? 1600 : 1602;
      samples += last;
    }
    // The box's audio: silent 48 kHz stereo, every sample of every frame. The splitter sends a
    // frame's video before its audio, so the stop of the capture may fall between the two and
    // cut the last frame's audio.
    const Bytes pcm = audio.obj->All();
    if (pcm.size() != samples * 4) {
      EXPECT_EQ(pcm.size(), (samples - last) * 4);
    }
    EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](BYTE b) { return b == 0; }));
    graph.Reset();
  }
}

#ifdef AVIDV_WITH_DECODERS
// The program's DV preview: the Smart Tee's preview output through "DV Splitter", the video
// decoded by the DV decoder that intelligent connect finds, shows the box's colour bars.
TEST_F(DvOnTheStack, TheBoxsDvThroughTheDvSplitterAndTheDecoderGivesItsColourBars) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  ComPtr<ICaptureGraphBuilder2> builder = Builder(rig);
  ASSERT_TRUE(builder);
  ComPtr<IBaseFilter> tee = AddDvTee(rig, builder.Get());
  ComPtr<IPin> preview;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 1, preview.Put()), S_OK);
  ComPtr<IBaseFilter> split = avidv_test::Create(CLSID_DVSplitter);
  ASSERT_EQ(rig.graph->AddFilter(split.Get(), u"DV Splitter"), S_OK);
  Sink video = MakeSink(MEDIATYPE_Video), audio = MakeSink(MEDIATYPE_Audio);
  video.obj->AcceptOnly(MEDIASUBTYPE_RGB32);
  ASSERT_EQ(rig.graph->AddFilter(video.filter.Get(), u"Video Renderer"), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(audio.filter.Get(), u"Audio Renderer"), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, preview.Get(), split.Get(), video.filter.Get()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, preview.Get(), nullptr, audio.filter.Get()), S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(video.obj->WaitFor([&] { return video.obj->samples.size() >= 5; }));
  ASSERT_TRUE(audio.obj->WaitFor([&] { return audio.obj->samples.size() >= 5; }));
  ASSERT_EQ(rig.Stop(), S_OK);
  const auto pictures = video.obj->Take();
  const Bytes& last = pictures.back().data;
  ASSERT_EQ(last.size(), 720u * 480 * 4);
  // 75% colour bars, white to black from the left (blue, green, red), on every row of
  // macroblocks; sampled clear of the bars' edges.
  static constexpr int kBars[8][3] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                      {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};
  auto pixel = [&](int x, int y) { return &last[(static_cast<std::size_t>(y) * 720 + x) * 4]; };
  for (int y = 3; y < 480; y += 8)
    for (int bar = 0; bar < 8; ++bar)
      for (int x : {90 * bar + 25, 90 * bar + 65})
        for (int c = 0; c < 3; ++c) ASSERT_NEAR(pixel(x, y)[c], kBars[bar][c], 24) << x << "," << y;
  // The box's audio is silence.
  const Bytes pcm = audio.obj->All();
  EXPECT_FALSE(pcm.empty());
  EXPECT_TRUE(std::all_of(pcm.begin(), pcm.end(), [](BYTE b) { return b == 0; }));
}
#endif

}  // namespace
