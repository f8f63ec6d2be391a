// For proxy tests: a machine with a warm box, brought up to ready, and a filter graph that a
// client builds around the proxy filters the system device enumerator binds.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "boxsim/box.h"
#include "boxsim/capture_source.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/mtype.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/control.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/uuids.h"
#include "platform/filters/stock.h"
#include "tests/e2e/running_box.h"
#include "tests/ksproxy/ready_probe.h"
#include "tests/support/dv_check.h"

namespace ksproxy_test {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;
using Bytes = std::vector<std::uint8_t>;

inline Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The filters of a category's devices, each bound through its moniker.
inline std::vector<ComPtr<IBaseFilter>> BindAll(REFGUID category) {
  std::vector<ComPtr<IBaseFilter>> out;
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, devEnum.PutVoid())))
    return out;
  ComPtr<IEnumMoniker> monikers;
  if (devEnum->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return out;
  IMoniker* m = nullptr;
  while (monikers->Next(1, &m, nullptr) == S_OK) {
    ComPtr<IBaseFilter> filter;
    HRESULT hr = m->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
    EXPECT_EQ(hr, S_OK) << "binding a moniker";
    if (filter) out.push_back(filter);
    m->Release();
  }
  return out;
}

inline ComPtr<IPin> PinNamed(IBaseFilter* filter, const std::u16string& name) {
  for (auto& pin : plat::dshow::PinsOf(filter)) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    if (name == info.achName) return pin;
  }
  return {};
}

inline std::vector<std::u16string> PinNames(IBaseFilter* filter) {
  std::vector<std::u16string> names;
  for (auto& pin : plat::dshow::PinsOf(filter)) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    if (info.pFilter) info.pFilter->Release();
    names.emplace_back(info.achName);
  }
  return names;
}

// Proxy graph tests run the clock five times faster, with COM up.
class ProxyGraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::test::clock::SetScale(5);
    ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  }
  void TearDown() override {
    CoUninitialize();
    plat::test::clock::SetScale(1);
  }
};

// The machine, the box and the graph: capture filter and crossbar bound and added, crossbar
// connected to the capture filter's analog input, the device ready.
struct GraphRig {
  plat::Machine machine;
  std::shared_ptr<boxsim::Box> box;
  AdapterContext* ctx = nullptr;
  ComPtr<IGraphBuilder> graph;
  ComPtr<IBaseFilter> capture;
  ComPtr<IBaseFilter> crossbar;
  ComPtr<IKsPropertySet> props;

  // `beforeBind` runs on the fresh machine before the filters are bound (a registration).
  explicit GraphRig(boxsim::Config config = Warm(), const std::function<void()>& beforeBind = {}) {
    plat::filters::RegisterStockFilters();
    box = boxsim::Box::Plug(machine.Bus(), config);
    ctx = e2e::WaitForRunningBox(machine, *box);
    if (!ctx) return;
    if (beforeBind) beforeBind();
    auto video = BindAll(CLSID_VideoInputDeviceCategory);
    auto crossbars = BindAll(AM_KSCATEGORY_CROSSBAR);
    if (video.size() != 1 || crossbars.size() != 1) {
      ADD_FAILURE() << video.size() << " capture filters, " << crossbars.size() << " crossbars";
      return;
    }
    capture = video[0];
    crossbar = crossbars[0];
    props = QueryAs<IKsPropertySet>(capture.Get(), IID_IKsPropertySet);
    if (!props || WaitReady(props.Get(), e2e::kWait) != S_OK) {
      ADD_FAILURE() << "the device did not answer the readiness probe";
      return;
    }
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    EXPECT_EQ(graph->AddFilter(capture.Get(), u"Capture"), S_OK);
    EXPECT_EQ(graph->AddFilter(crossbar.Get(), u"Crossbar"), S_OK);
  }
  ~GraphRig() {
    if (graph) {
      if (auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl)) control->Stop();
    }
    props.Reset();
    graph.Reset();
    capture.Reset();
    crossbar.Reset();
    if (box) box->Unplug();
    machine.WaitIdle();
  }
  static boxsim::Config Warm() {
    boxsim::Config config;
    config.firmwareRunning = true;
    config.recordCapture = true;
    return config;
  }
  bool ready() const { return static_cast<bool>(graph); }

  HRESULT SetEncoder(LONG streamType, LONG bitRate) {
    EncoderConfig config{};
    config.StreamType = streamType;
    config.BitRate = bitRate;
    FieldMask mask = ENCODER_FIELD_STREAMTYPE | ENCODER_FIELD_BITRATE;
    return props->Set(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_ENCODERCONFIG, &mask, sizeof mask,
                      &config, sizeof config);
  }
  // The crossbar's video decoder output to the capture filter's analog input.
  HRESULT ConnectCrossbar() {
    ComPtr<IPin> out = PinNamed(crossbar.Get(), u"Output 0");
    ComPtr<IPin> in = PinNamed(capture.Get(), u"Analog Video In");
    if (!out || !in) return E_FAIL;
    return graph->ConnectDirect(out.Get(), in.Get(), nullptr);
  }
  // capture pin -> Infinite Pin Tee -> a file writer (the stock one by default) on `path`.
  HRESULT BuildFileBranch(const std::u16string& pinName, const std::string& path,
                          REFCLSID writerClass = CLSID_FileWriter) {
    ComPtr<IBaseFilter> tee, writer;
    HRESULT hr = CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  tee.PutVoid());
    if (SUCCEEDED(hr))
      hr = CoCreateInstance(writerClass, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            writer.PutVoid());
    if (SUCCEEDED(hr)) hr = graph->AddFilter(tee.Get(), u"Tee");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(writer.Get(), u"Writer");
    if (FAILED(hr)) return hr;
    auto sink = QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
    const std::u16string name = plat::Widen(path);
    if (!sink || FAILED(hr = sink->SetFileName(name.c_str(), nullptr))) return FAILED(hr) ? hr : E_FAIL;
    ComPtr<IPin> out = PinNamed(capture.Get(), pinName);
    ComPtr<IPin> teeIn = PinNamed(tee.Get(), u"Input");
    if (!out || !teeIn) return E_FAIL;
    hr = graph->ConnectDirect(out.Get(), teeIn.Get(), nullptr);
    if (FAILED(hr)) {
      ADD_FAILURE() << "capture pin to tee: " << std::hex << hr;
      return hr;
    }
    ComPtr<IPin> teeOut = PinNamed(tee.Get(), u"Output1");
    auto writerPins = plat::dshow::PinsOf(writer.Get());
    ComPtr<IPin> writerIn = writerPins.empty() ? ComPtr<IPin>() : writerPins[0];
    if (!teeOut || !writerIn) {
      ADD_FAILURE() << "no tee output or writer input";
      return E_FAIL;
    }
    return graph->ConnectDirect(teeOut.Get(), writerIn.Get(), nullptr);
  }
  HRESULT Run() { return QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl)->Run(); }
  HRESULT Stop() { return QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl)->Stop(); }
  std::string Path(const char* name) const { return machine.Folder() + "/" + name; }
  // Waits (clock units) until the box has sent at least `bytes` of the capture.
  bool WaitForCaptured(std::size_t bytes, LONGLONG units) {
    const LONGLONG deadline = plat::clock::Now() + units;
    while (CapturedSinceStart() < bytes) {
      if (plat::clock::Now() >= deadline) return false;
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
    return true;
  }
  // Waits (clock units) until the file at `path` holds at least `bytes`: what the graph wrote of
  // the capture, which on a loaded machine lags behind what the box sent.
  static bool WaitForFile(const std::string& path, std::uintmax_t bytes, LONGLONG units) {
    const LONGLONG deadline = plat::clock::Now() + units;
    for (;;) {
      std::error_code ec;
      if (std::filesystem::file_size(path, ec) >= bytes && !ec) return true;
      if (plat::clock::Now() >= deadline) return false;
      plat::clock::Sleep(20 * plat::clock::kUnitsPerMs);
    }
  }
  std::size_t CapturedSinceStart() const {
    const auto starts = box->captureStartMarks();
    if (starts.empty()) return 0;
    const std::size_t all = box->capturedBytes().size();
    return all > starts.back() ? all - starts.back() : 0;
  }
  // A captured DV file: whole frames, each the payload of the box's unit of the same number.
  static constexpr std::size_t kDvFrame = 120000, kDvUnit = 0x1D800;
  void ExpectBoxDvFrames(const Bytes& file, std::size_t atLeast) const {
    ASSERT_GE(file.size(), kDvFrame * atLeast);
    ASSERT_EQ(file.size() % kDvFrame, 0u);
    const std::size_t frames = file.size() / kDvFrame;
    const Bytes units = EncoderStream(frames * kDvUnit);
    for (std::size_t i = 0; i < frames; ++i) {
      SCOPED_TRACE(i);
      const std::uint8_t* got = file.data() + i * kDvFrame;
      ASSERT_TRUE(std::equal(got, got + kDvFrame, units.data() + i * kDvUnit)) << "not the box's frame";
      const streamcheck::DvFrameReport dv = streamcheck::CheckDvFrame(std::span(got, kDvFrame));
      EXPECT_TRUE(dv.ok()) << dv.error;
    }
  }
  // What the encoder emits for the box's configuration, from the start of a capture.
  Bytes EncoderStream(std::size_t bytes) const {
    auto config = box->Inspect([](const boxsim::BoxState& s) { return s.encoder.config; });
    bool is625 = box->Inspect([](const boxsim::BoxState& s) { return s.mode.is625 != 0; });
    auto source = boxsim::MakeCaptureSource(config, is625);
    Bytes out(bytes);
    if (source) source->Read(out.data(), out.size());
    return out;
  }
};

}  // namespace ksproxy_test
