// Capture through a filter graph on the real stack: the device enumerator binds the proxy
// filters, the crossbar connects to the capture filter's analog input by medium, the capture pin
// feeds an Infinite Pin Tee and the stock File Writer; the file holds the box's stream.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "platform/dshow/streams.h"
#include "tests/ksproxy/graph_rig.h"
#include "platform/kernel/test.h"
#include "tests/support/dv_check.h"
#include "tests/support/mpeg_check.h"

namespace {

using namespace ksproxy_test;

constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

// A renderer that keeps each sample until two more have come, as a filter that looks ahead
// does, and notes the bytes it was given in arrival order.
class CHoldingInput final : public CBaseInputPin {
 public:
  CHoldingInput(CBaseFilter* filter, CCritSec* lock, HRESULT* phr)
      : CBaseInputPin("holding input", filter, lock, phr, u"In") {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    std::lock_guard<std::mutex> g(m_mutex);
    m_bytes.insert(m_bytes.end(), data, data + sample->GetActualDataLength());
    sample->AddRef();
    m_held.push_back(sample);
    if (m_held.size() > 2) {
      m_held.front()->Release();
      m_held.pop_front();
    }
    return S_OK;
  }
  HRESULT Inactive() override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      for (IMediaSample* s : m_held) s->Release();
      m_held.clear();
    }
    return CBaseInputPin::Inactive();
  }
  Bytes Received() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
  }

 private:
  std::mutex m_mutex;
  Bytes m_bytes;
  std::deque<IMediaSample*> m_held;
};

class CHoldingSink final : public CBaseFilter {
 public:
  explicit CHoldingSink(HRESULT* phr)
      : CBaseFilter("holding sink", nullptr, &m_lock, GUID_NULL, phr), m_in(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_in : nullptr; }
  CHoldingInput& Input() { return m_in; }

 private:
  CCritSec m_lock;
  CHoldingInput m_in;
};

class ProxyGraph : public ProxyGraphTest {
 protected:
  // MPEG-2 at 4 Mbit/s: crossbar to the analog input, the capture pin through a tee to a file.
  static void BuildMpegCapture(GraphRig& rig, const std::string& path) {
    ASSERT_TRUE(rig.ready());
    ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
    ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
    ASSERT_EQ(rig.BuildFileBranch(u"MPEG Out", path), S_OK);
  }
  static void StartMpegCapture(GraphRig& rig, const std::string& path) {
    ASSERT_NO_FATAL_FAILURE(BuildMpegCapture(rig, path));
    ASSERT_TRUE(SUCCEEDED(rig.Run()));
  }
};

TEST_F(ProxyGraph, PinsAreTheDriversWithNamesCategoriesAndMediums) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  const std::vector<std::u16string> expected = {u"MPEG Out", u"Analog Video In", u"MPEG In",
                                                u"DV Out", u"DV In"};
  EXPECT_EQ(PinNames(rig.capture.Get()), expected);

  // The capture graph builder finds the capture and analog pins by category.
  ComPtr<ICaptureGraphBuilder2> builder;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_ICaptureGraphBuilder2, builder.PutVoid()),
            S_OK);
  ComPtr<IPin> pin;
  ASSERT_EQ(builder->FindPin(rig.capture.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr,
                             FALSE, 0, pin.Put()),
            S_OK);
  EXPECT_EQ(pin.Get(), PinNamed(rig.capture.Get(), u"MPEG Out").Get());
  ASSERT_EQ(builder->FindPin(rig.capture.Get(), PINDIR_INPUT, &PIN_CATEGORY_ANALOGVIDEOIN, nullptr,
                             FALSE, 0, pin.Put()),
            S_OK);
  EXPECT_EQ(pin.Get(), PinNamed(rig.capture.Get(), u"Analog Video In").Get());

  // Media types come from the driver's intersection: the MPEG output offers program streams.
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(PinNamed(rig.capture.Get(), u"MPEG Out")->EnumMediaTypes(types.Put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->majortype, MEDIATYPE_Stream);
  DeleteMediaType(mt);

  // The crossbar's pins come from the port's record; a pin of a foreign medium is refused.
  EXPECT_EQ(PinNames(rig.crossbar.Get()).size(), 7u);
  ComPtr<IPin> composite = PinNamed(rig.crossbar.Get(), u"Input 0");
  ComPtr<IPin> decoderOut = PinNamed(rig.crossbar.Get(), u"Output 0");
  ComPtr<IPin> analogIn = PinNamed(rig.capture.Get(), u"Analog Video In");
  ASSERT_TRUE(composite && decoderOut && analogIn);
  EXPECT_TRUE(FAILED(rig.graph->ConnectDirect(PinNamed(rig.crossbar.Get(), u"Output 1").Get(),
                                              analogIn.Get(), nullptr)));
  EXPECT_EQ(rig.ConnectCrossbar(), S_OK);
  ComPtr<IPin> peer;
  ASSERT_EQ(analogIn->ConnectedTo(peer.Put()), S_OK);
  EXPECT_EQ(peer.Get(), decoderOut.Get());
}

TEST_F(ProxyGraph, MpegCaptureThroughTeeAndFileWriterHoldsTheEmittedStream) {
  GraphRig rig;
  const std::string path = rig.Path("capture.mpg");
  ASSERT_NO_FATAL_FAILURE(StartMpegCapture(rig, path));
  ASSERT_TRUE(rig.WaitForCaptured(600'000, 60 * kSecond));
  ASSERT_TRUE(GraphRig::WaitForFile(path, 400'000, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  EXPECT_EQ(ReadFlag(&rig.ctx->CaptureRunning), 0);
  for (ULONG n : {StreamMpegCapture, StreamDvCapture})
    EXPECT_EQ(rig.ctx->DataQueue[n].Count, 0) << "a read request left in the driver";

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 400'000u);
  EXPECT_EQ(file.size() % 0x4000, 0u) << "whole read units";
  EXPECT_TRUE(file == rig.EncoderStream(file.size())) << "not the encoder's stream";
  const streamcheck::MpegReport report = streamcheck::CheckMpegStream(file);
  EXPECT_TRUE(report.ok()) << report.Describe();
  EXPECT_EQ(report.version, 2u);
  ASSERT_TRUE(report.video.sequence.has_value());
  EXPECT_EQ(report.video.sequence->bitRate, 4'000'000u / 400);
}

// The driver captures from run on and drops a unit that no read waits for: the pause returns
// with the pin's reads already queued in the driver, whenever its streaming thread gets to run,
// and the file starts with the stream's first byte.
TEST_F(ProxyGraph, PauseReturnsWithTheReadsQueuedInTheDriverAndTheFileStartsAtTheStreamsStart) {
  GraphRig rig;
  const std::string path = rig.Path("capture.mpg");
  ASSERT_NO_FATAL_FAILURE(BuildMpegCapture(rig, path));
  auto control = QueryAs<IMediaControl>(rig.graph.Get(), IID_IMediaControl);
  ASSERT_TRUE(SUCCEEDED(control->Pause()));
  EXPECT_EQ(rig.ctx->DataQueue[StreamMpegCapture].Count, 64) << "the pin's reads, before run";
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  ASSERT_TRUE(GraphRig::WaitForFile(path, 0x10000, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 0x10000u);
  EXPECT_TRUE(file == rig.EncoderStream(file.size())) << "not the encoder's stream from its start";
}

// Downstream keeps each sample until it has two more: the capture pin delivers the reads that
// came while it has no free sample for the next read, so the stream goes on, whole and in order.
TEST_F(ProxyGraph, ADownstreamFilterThatHoldsSamplesGetsTheWholeStreamInOrder) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.SetEncoder(2, 4'000'000), S_OK);
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  HRESULT hr = S_OK;
  auto* sink = new CHoldingSink(&hr);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(sink->NonDelegatingQueryInterface(IID_IBaseFilter, filter.PutVoid()), S_OK);
  ASSERT_EQ(rig.graph->AddFilter(filter.Get(), u"Sink"), S_OK);
  ASSERT_EQ(rig.graph->ConnectDirect(PinNamed(rig.capture.Get(), u"MPEG Out").Get(),
                                     PinNamed(filter.Get(), u"In").Get(), nullptr),
            S_OK);
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  constexpr std::size_t kWant = 100 * 0x4000;  // far more reads than samples
  const LONGLONG deadline = plat::clock::Now() + 60 * kSecond;
  while (sink->Input().Received().size() < kWant && plat::clock::Now() < deadline)
    plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
  ASSERT_EQ(rig.Stop(), S_OK);
  const Bytes got = sink->Input().Received();
  ASSERT_GE(got.size(), kWant) << "the stream stopped while samples were held";
  EXPECT_TRUE(got == rig.EncoderStream(got.size())) << "not the encoder's stream";
}

TEST_F(ProxyGraph, DvCaptureThroughTeeAndFileWriterHoldsTheBoxsFrames) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  ASSERT_EQ(rig.ConnectCrossbar(), S_OK);
  const std::string path = rig.Path("capture.dv");
  ASSERT_EQ(rig.BuildFileBranch(u"DV Out", path), S_OK);
  constexpr std::size_t kFrames = 12;
  ASSERT_TRUE(SUCCEEDED(rig.Run()));
  ASSERT_TRUE(rig.WaitForCaptured(kFrames * GraphRig::kDvUnit, 60 * kSecond));
  ASSERT_TRUE(GraphRig::WaitForFile(path, kFrames / 2 * GraphRig::kDvFrame, 60 * kSecond));
  ASSERT_EQ(rig.Stop(), S_OK);
  rig.ExpectBoxDvFrames(ReadFile(path), kFrames / 2);
}

// The cable is pulled during a running capture: the graph hears of it, stops, the driver gets
// back nothing it still holds, and the file keeps what arrived.
TEST_F(ProxyGraph, AnUnplugDuringACaptureIsReportedAsDeviceLostAndTheFileKeepsWhatCame) {
  GraphRig rig;
  const std::string path = rig.Path("capture.mpg");
  ASSERT_NO_FATAL_FAILURE(StartMpegCapture(rig, path));
  ASSERT_TRUE(rig.WaitForCaptured(300'000, 60 * kSecond));
  const Bytes expected = rig.EncoderStream(8 << 20);
  rig.box->Unplug();

  auto events = QueryAs<IMediaEvent>(rig.graph.Get(), IID_IMediaEvent);
  ASSERT_TRUE(events);
  bool lost = false;
  const LONGLONG deadline = plat::clock::Now() + 60 * kSecond;
  while (!lost && plat::clock::Now() < deadline) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
    if (code == EC_DEVICE_LOST) {
      lost = true;
      EXPECT_EQ(p1, reinterpret_cast<LONG_PTR>(QueryAs<IUnknown>(rig.capture.Get(), IID_IUnknown).Get()));
      EXPECT_EQ(p2, 0);
    }
    events->FreeEventParams(code, p1, p2);
  }
  EXPECT_TRUE(lost) << "no EC_DEVICE_LOST";
  EXPECT_EQ(rig.Stop(), S_OK);
  rig.machine.WaitIdle();
  EXPECT_EQ(plat::test::kernel::RunningSystemThreads(), 0) << "a driver thread did not join";

  const Bytes file = ReadFile(path);
  ASSERT_GE(file.size(), 200'000u);
  ASSERT_LE(file.size(), expected.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), expected.begin())) << "not the encoder's stream";
}

// The module that COM loaded for the monikers stays loaded while a filter it made lives.
TEST_F(ProxyGraph, TheProxyModuleCannotUnloadWhileItsFiltersLive) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  void* module = dlopen(KSPROXY_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(module, nullptr) << "the proxy module was not loaded by COM";
  auto canUnload = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllCanUnloadNow"));
  ASSERT_NE(canUnload, nullptr);
  EXPECT_EQ(canUnload(), S_FALSE);
  rig.props.Reset();
  rig.graph.Reset();
  rig.capture.Reset();
  rig.crossbar.Reset();
  EXPECT_EQ(canUnload(), S_OK);
  dlclose(module);
}

// The proxy offers no clock of its own: the driver's streams give none that runs while stopped.
TEST_F(ProxyGraph, TheCaptureFilterOffersNoReferenceClock) {
  GraphRig rig;
  ASSERT_TRUE(rig.ready());
  EXPECT_FALSE(QueryAs<IReferenceClock>(rig.capture.Get(), IID_IReferenceClock));
  EXPECT_FALSE(QueryAs<IReferenceClock>(rig.crossbar.Get(), IID_IReferenceClock));
}

}  // namespace
