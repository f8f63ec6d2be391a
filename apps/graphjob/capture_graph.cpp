/*
 * Builds a DirectShow capture graph in steps and runs it, with two standalone functions beside it:
 * one calls a module's registration export, the other reads an MPEG sequence header. Open must
 * succeed first, since it fills the capture, crossbar and graph pointers that the later steps use.
 * Routing the input and building the file branch then connect the pins, and Run, NextEvent and
 * Stop drive the result. A step that fails passes its HRESULT through Fail, which also records a
 * text for the user.
 */
#include "apps/graphjob/capture_graph.h"

#include <cstdio>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/modules.h"
#include "platform/win32/win_error.h"

namespace graphjob {
namespace {

using plat::dshow::QueryAs;

// Win32 error 21 (0x15), "the device is not ready", in HRESULT form.
constexpr HRESULT kNotReady = HResult(0x80070015);
// The pause between tries in both of Open's waiting loops.
constexpr LONGLONG kProbeInterval = 100 * plat::clock::kUnitsPerMs;

// The filters of a device category, each bound through its moniker.
std::vector<ComPtr<IBaseFilter>> BindCategory(REFGUID category) {
  // An empty result stands for a failed enumerator as well as for a category without devices; Open
  // tries again in either case.
  std::vector<ComPtr<IBaseFilter>> filters;
  ComPtr<ICreateDevEnum> devEnum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ICreateDevEnum, devEnum.PutVoid())))
    return filters;
  ComPtr<IEnumMoniker> monikers;
  // For an empty category this call returns S_FALSE, which is a success code, and gives no
  // enumerator. SUCCEEDED would let a null pointer through to the loop.
  if (devEnum->CreateClassEnumerator(category, monikers.Put(), 0) != S_OK) return filters;
  IMoniker* moniker = nullptr;
  while (monikers->Next(1, &moniker, nullptr) == S_OK) {
    ComPtr<IBaseFilter> filter;
    // A moniker that does not bind is left out and the enumeration goes on, so one bad device does
    // not hide the others.
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid())))
      filters.push_back(filter);
    // Next hands over a reference in a raw pointer, so it is given back in each round, whether the
    // binding worked or not.
    moniker->Release();
  }
  return filters;
}

// Compares the whole name, case included. An empty pointer means no such pin, and the callers test
// for it.
ComPtr<IPin> PinNamed(IBaseFilter* filter, const std::u16string& name) {
  for (auto& pin : plat::dshow::PinsOf(filter)) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) continue;
    // QueryPinInfo adds a reference to the filter it reports; without this release the filter
    // would never be freed.
    if (info.pFilter) info.pFilter->Release();
    if (name == info.achName) return pin;
  }
  return {};
}

// Takes the first pin in enumeration order and does not look at whether it is already connected.
ComPtr<IPin> FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  for (auto& pin : plat::dshow::PinsOf(filter)) {
    PIN_DIRECTION d{};
    if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
  }
  return {};
}

// The crossbar pin of `direction` whose physical type is `type`; -1 when none.
LONG CrossbarPin(IAMCrossbar* crossbar, BOOL input, LONG count, LONG type) {
  // `input` picks the side of the crossbar and `count` must be the pin count of that same side, as
  // inputs and outputs are numbered separately from 0. With inputs of the types tuner, composite
  // and S-Video, asking for composite gives 1.
  for (LONG i = 0; i < count; ++i) {
    LONG related = 0, pinType = 0;
    if (SUCCEEDED(crossbar->get_CrossbarPinInfo(input, i, &related, &pinType)) && pinType == type)
      return i;
  }
  return -1;
}

}  // namespace

// The export must take no arguments and return an HRESULT. A module that does not load gives the
// loader's error, a missing export gives ERROR_PROC_NOT_FOUND, and otherwise the export's own
// result is returned.
HRESULT CallServerExport(const std::string& module, const char* entry) {
  HMODULE handle = LoadLibraryA(module.c_str());
  if (handle == nullptr) return HRESULT_FROM_WIN32(GetLastError());
  auto call = reinterpret_cast<HRESULT (*)()>(GetProcAddress(handle, entry));
  const HRESULT hr = call ? call() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  // Freed on both paths, with the export or without it, and only after the call has returned,
  // since its code lives in the module.
  FreeLibrary(handle);
  return hr;
}

// Looks for the start code 00 00 01 B3 and reads the fields behind it. Returns false and leaves
// `header` untouched when there is none.
bool FindSequenceHeader(const unsigned char* data, std::size_t size, SequenceHeader* header) {
  // Four bytes of start code and seven of fields make 11. Written as a sum because `size - 11`
  // would wrap around for a shorter buffer.
  for (std::size_t i = 0; i + 11 <= size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1 || data[i + 3] != 0xB3) continue;
    // Width and height take 12 bits each: 2D 01 E0 is 0x2D0 by 0x1E0, or 720 x 480. h[3] holds the
    // aspect ratio and frame rate and is skipped. For the bit rate, 0E A6 and two zero bits give
    // 14 * 1024 + 166 * 4 = 15000 units, or 6,000,000 bit/s.
    const unsigned char* h = data + i + 4;
    header->width = (h[0] << 4) | (h[1] >> 4);
    header->height = ((h[1] & 0x0F) << 8) | h[2];
    // 18 bits in units of 400 bit/s.
    header->bitRate = ((static_cast<unsigned long>(h[4]) << 10) | (h[5] << 2) | (h[6] >> 6)) * 400;
    return true;
  }
  return false;
}

// The graph is stopped first so that no data flows while its filters are released. graph_ is null
// when Open ended before creating it, and then there is nothing to stop. The interfaces taken from
// the capture filter go before the filter itself.
CaptureGraph::~CaptureGraph() {
  if (graph_) Stop();
  device_.Reset();
  props_.Reset();
  writer_.Reset();
  graph_.Reset();
  capture_.Reset();
  crossbar_.Reset();
}

// Keeps the first failure's text: a later one, such as a failing Stop during cleanup, does not
// hide the cause. Returns `hr` unchanged, so that callers can report and return in one statement.
HRESULT CaptureGraph::Fail(HRESULT hr, const std::string& what) {
  if (error_.empty()) {
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(hr));
    error_ = what + " (0x" + code + ")";
  }
  return hr;
}

HRESULT CaptureGraph::Open(LONGLONG units, DeviceInfo* info) {
  // The running device publishes its crossbar beside its capture filter.
  const LONGLONG deadline = plat::clock::Now() + units;
  std::vector<ComPtr<IBaseFilter>> video, crossbars;
  // Both categories are read afresh in each round, because the device may appear between two
  // tries. The deadline is tested after the try, so even a wait of 0 looks once.
  for (;;) {
    video = BindCategory(CLSID_VideoInputDeviceCategory);
    crossbars = BindCategory(AM_KSCATEGORY_CROSSBAR);
    if (!video.empty() && !crossbars.empty()) break;
    if (plat::clock::Now() >= deadline) return Fail(E_FAIL, "no video capture device with a crossbar");
    plat::clock::Sleep(kProbeInterval);
  }
  capture_ = video[0];
  crossbar_ = crossbars[0];
  props_ = QueryAs<IKsPropertySet>(capture_.Get(), IID_IKsPropertySet);
  if (!props_) return Fail(E_NOINTERFACE, "the capture filter has no IKsPropertySet");

  // The driver answers "not ready" until its bring-up has ended.
  DeviceInfo data{};
  HRESULT hr;
  for (;;) {
    DWORD returned = 0;
    hr = props_->Get(PROPSETID_AvBoxDevice, KSPROPERTY_AVBOX_DEVICEINFO, nullptr, 0, &data,
                     sizeof data, &returned);
    // Any answer but "not ready" ends the wait, an error included. When the time runs out `hr`
    // still holds "not ready", which is a failure code and is reported below.
    if (hr != kNotReady || plat::clock::Now() >= deadline) break;
    plat::clock::Sleep(kProbeInterval);
  }
  if (FAILED(hr)) return Fail(hr, "the device did not become ready");
  // Copied only on success, so a failed Open leaves the caller's structure as it was.
  if (info) *info = data;

  device_ = QueryAs<IAvBoxDevice>(capture_.Get(), IID_IAvBoxDevice);
  if (!device_) return Fail(E_NOINTERFACE, "the capture filter answers no IAvBoxDevice");
  hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                        graph_.PutVoid());
  if (FAILED(hr)) return Fail(hr, "no filter graph");
  // Both filters must belong to the graph before RouteVideoInput and BuildFileBranch can connect
  // their pins.
  if (FAILED(hr = graph_->AddFilter(capture_.Get(), u"Capture"))) return Fail(hr, "adding the capture filter");
  if (FAILED(hr = graph_->AddFilter(crossbar_.Get(), u"Crossbar"))) return Fail(hr, "adding the crossbar");
  return S_OK;
}

// Works on two levels: ConnectDirect joins the filters' pins, with no filter put in between, and
// Route then chooses which input feeds that output inside the crossbar.
HRESULT CaptureGraph::RouteVideoInput(LONG physicalType) {
  ComPtr<IPin> out = FirstPin(crossbar_.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> in = PinNamed(capture_.Get(), u"Analog Video In");
  if (!out || !in) return Fail(E_FAIL, "no crossbar output or analog video input");
  HRESULT hr = graph_->ConnectDirect(out.Get(), in.Get(), nullptr);
  if (FAILED(hr)) return Fail(hr, "connecting the crossbar");
  auto crossbar = QueryAs<IAMCrossbar>(crossbar_.Get(), IID_IAMCrossbar);
  if (!crossbar) return Fail(E_NOINTERFACE, "the crossbar answers no IAMCrossbar");
  LONG outputs = 0, inputs = 0;
  if (FAILED(hr = crossbar->get_PinCounts(&outputs, &inputs))) return Fail(hr, "crossbar pin counts");
  // Each index counts within its own side. With the decoder at output 0 and composite at input 1,
  // the call below is Route(0, 1); a -1 from either search ends the step first.
  const LONG decoder = CrossbarPin(crossbar.Get(), FALSE, outputs, PhysConn_Video_VideoDecoder);
  const LONG source = CrossbarPin(crossbar.Get(), TRUE, inputs, physicalType);
  if (decoder < 0 || source < 0) return Fail(E_INVALIDARG, "no such crossbar input");
  if (FAILED(hr = crossbar->Route(decoder, source))) return Fail(hr, "routing the crossbar");
  return S_OK;
}

// Expects the capture filter in the graph from Open. The tee is held only by a local pointer here,
// since the graph keeps its own reference once the filter is added.
HRESULT CaptureGraph::BuildFileBranch(const std::u16string& pinName, const std::string& path) {
  ComPtr<IBaseFilter> tee;
  HRESULT hr = CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                tee.PutVoid());
  if (FAILED(hr)) return Fail(hr, "no Infinite Pin Tee");
  hr = CoCreateInstance(CLSID_AvBoxFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                        writer_.PutVoid());
  if (FAILED(hr)) return Fail(hr, "no file writer of the filter library");
  if (FAILED(hr = graph_->AddFilter(tee.Get(), u"Tee"))) return Fail(hr, "adding the tee");
  if (FAILED(hr = graph_->AddFilter(writer_.Get(), u"File Writer"))) return Fail(hr, "adding the writer");
  auto sink = QueryAs<IFileSinkFilter>(writer_.Get(), IID_IFileSinkFilter);
  if (!sink) return Fail(E_NOINTERFACE, "the writer answers no IFileSinkFilter");
  // Held in a variable so that the pointer passed to SetFileName stays valid during the call.
  const std::u16string name = plat::Widen(path);
  if (FAILED(hr = sink->SetFileName(name.c_str(), nullptr))) return Fail(hr, "the file name");
  ComPtr<IPin> out = PinNamed(capture_.Get(), pinName);
  ComPtr<IPin> teeIn = FirstPin(tee.Get(), PINDIR_INPUT);
  if (!out || !teeIn) return Fail(E_FAIL, "no capture pin or tee input");
  if (FAILED(hr = graph_->ConnectDirect(out.Get(), teeIn.Get(), nullptr)))
    return Fail(hr, "connecting the capture pin to the tee");
  // The tee offers a free output once its input is connected.
  ComPtr<IPin> teeOut = FirstPin(tee.Get(), PINDIR_OUTPUT);
  ComPtr<IPin> writerIn = FirstPin(writer_.Get(), PINDIR_INPUT);
  if (!teeOut || !writerIn) return Fail(E_FAIL, "no tee output or writer input");
  if (FAILED(hr = graph_->ConnectDirect(teeOut.Get(), writerIn.Get(), nullptr)))
    return Fail(hr, "connecting the tee to the writer");
  return S_OK;
}

// The graph may answer S_FALSE while it is still changing to the running state. That is passed on
// as a success, so callers must test with FAILED and not compare with S_OK.
HRESULT CaptureGraph::Run() {
  auto control = QueryAs<IMediaControl>(graph_.Get(), IID_IMediaControl);
  const HRESULT hr = control ? control->Run() : E_NOINTERFACE;
  return FAILED(hr) ? Fail(hr, "running the graph") : hr;
}

// Runs a second time from the destructor after an explicit Stop; stopping a stopped graph does no
// harm.
HRESULT CaptureGraph::Stop() {
  auto control = QueryAs<IMediaControl>(graph_.Get(), IID_IMediaControl);
  const HRESULT hr = control ? control->Stop() : E_NOINTERFACE;
  return FAILED(hr) ? Fail(hr, "stopping the graph") : hr;
}

bool CaptureGraph::NextEvent(LONGLONG units, LONG* code, LONG_PTR* param1) {
  auto events = QueryAs<IMediaEvent>(graph_.Get(), IID_IMediaEvent);
  if (!events) return false;
  // GetEvent takes milliseconds. A wait shorter than one millisecond becomes 0, which looks for a
  // queued event and returns at once.
  const LONG ms = static_cast<LONG>(units / plat::clock::kUnitsPerMs);
  LONG_PTR p1 = 0, p2 = 0;
  if (events->GetEvent(code, &p1, &p2, ms) != S_OK) return false;
  // Parameters that are references are released here: the caller gets only their value.
  if (param1) *param1 = p1;
  events->FreeEventParams(*code, p1, p2);
  return true;
}

}  // namespace graphjob
