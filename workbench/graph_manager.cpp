// The graph manager's life cycle: opening the device graph (with the wait for the box to finish
// its start-up), closing it, running and stopping it, and its events.
#include "workbench/graph_manager.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/dshow/uuids.h"
#include "platform/win32/sync.h"
#include "platform/win32/win_error.h"
#include "workbench/dshow_util.h"

namespace {

// Between two probes of a device that is still starting.
constexpr DWORD kProbeIntervalMs = 1000;
// A graph that has not stopped this long after its Stop returned is given up on.
constexpr DWORD kStopTimeoutMs = 10000;
constexpr DWORD kStopPollMs = 10;

// The size of the decoder capability record the probe asks for.
constexpr DWORD kProbeBytes = 40;

struct ScopedVariant {
  VARIANT v;
  ScopedVariant() { VariantInit(&v); }
  ~ScopedVariant() { VariantClear(&v); }
};

}  // namespace

// ---- Listener ------------------------------------------------------------------------------------

HRESULT IGraphListener::OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR param1, LONG_PTR param2) {
  return graph ? graph->OnGraphEvent(code, param1, param2) : E_POINTER;
}

HRESULT IGraphListener::CreateDecoder(const GUID*, WCHAR**, IBaseFilter**) { return E_NOTIMPL; }

// ---- Readiness -----------------------------------------------------------------------------------

HRESULT ProbeDeviceReady(IBaseFilter* captureFilter) {
  if (!captureFilter) return E_NOINTERFACE;
  CGraphManager::Ref<IKsPropertySet> props;
  HRESULT hr = captureFilter->QueryInterface(IID_IKsPropertySet, props.PutVoid());
  if (FAILED(hr)) return hr;
  if (!props) return E_NOINTERFACE;
  BYTE caps[kProbeBytes] = {};
  DWORD returned = 0;
  hr = props->Get(PROPSETID_VIDCAP_VIDEODECODER, KSPROPERTY_VIDEODECODER_CAPS, caps, kProbeBytes, caps,
                  kProbeBytes, &returned);
  // A driver that answers at all, even that it lacks the item, has finished its start-up.
  if (hr == S_OK || hr == E_NOTIMPL || hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ||
      hr == HRESULT_FROM_WIN32(ERROR_SET_NOT_FOUND))
    return S_OK;
  return hr;
}

HRESULT WaitDeviceReady(IBaseFilter* captureFilter, int timeoutMs) {
  const DWORD start = GetTickCount();
  HRESULT hr = ProbeDeviceReady(captureFilter);
  while (hr == kDeviceNotReady) {
    if (static_cast<LONG>(GetTickCount() - start) > timeoutMs) return hr;
    Sleep(kProbeIntervalMs);
    hr = ProbeDeviceReady(captureFilter);
  }
  return hr;
}

HRESULT ProbeDeviceByPath(const char* devicePath) {
  if (!IsNonEmpty(devicePath)) return E_INVALIDARG;
  CGraphManager::Ref<IBaseFilter> filter;
  HRESULT hr = FindDeviceFilter(AM_KSCATEGORY_CAPTURE, nullptr, devicePath, nullptr, 0, filter.Put());
  if (FAILED(hr)) return hr;
  return ProbeDeviceReady(filter.Get());
}

// ---- Life cycle ----------------------------------------------------------------------------------

CGraphManager::CGraphManager() = default;

CGraphManager::~CGraphManager() { Close(); }

bool CGraphManager::TraceFailure(HRESULT hr) { return SUCCEEDED(hr); }

HRESULT CGraphManager::SetLastResult(HRESULT hr) {
  if (FAILED(hr) && hr != LastResult) TraceFailure(hr);
  LastResult = hr;
  return hr;
}

HRESULT CGraphManager::OpenDevice(IBaseFilter* captureFilter, const char* devicePath, const WCHAR* name) {
  // The same device, still open: its graph and branches stay as they are.
  if (Graph && IsNonEmpty(OpenDevicePath) && IsNonEmpty(devicePath) &&
      std::strcmp(OpenDevicePath, devicePath) == 0)
    return S_OK;
  Close();
  ReplaceString(&OpenDevicePath, devicePath);
  try {
    ThrowIfFailed(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                   Graph.PutVoid()));
    ThrowIfFailed(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                                   IID_ICaptureGraphBuilder2, Builder.PutVoid()));
    ThrowIfFailed(Builder->SetFiltergraph(Graph.Get()));
    if (!captureFilter) throw E_POINTER;
    CaptureFilter = Ref<IBaseFilter>::Share(captureFilter);
    OutputFilter = Ref<IBaseFilter>::Share(captureFilter);
    ThrowIfFailed(Graph->AddFilter(CaptureFilter.Get(), name ? name : u"Capture"));
    ThrowIfFailed(WaitDeviceReady(CaptureFilter.Get(), kDeviceReadyTimeoutMs));
    ThrowIfFailed(Graph->QueryInterface(IID_IMediaControl, MediaControl.PutVoid()));
    ThrowIfFailed(Graph->QueryInterface(IID_IMediaEventEx, MediaEvent.PutVoid()));
    FindCrossbar();
    // Optional interfaces: whoever uses one tests it.
    CaptureFilter->QueryInterface(IID_IKsPropertySet, KsPropertySet.PutVoid());
    CaptureFilter->QueryInterface(IID_IAMAnalogVideoDecoder, Decoder.PutVoid());
    CaptureFilter->QueryInterface(IID_IAMExtDevice, ExtDevice.PutVoid());
    CaptureFilter->QueryInterface(IID_IAMExtTransport, ExtTransport.PutVoid());
    CaptureFilter->QueryInterface(IID_IAMTimecodeReader, TimecodeReader.PutVoid());
    CaptureFilter->QueryInterface(IID_IAvBoxDevice, AvBoxDevice.PutVoid());
    if (Crossbar)
      ThrowIfFailed(Builder->FindPin(CaptureFilter.Get(), PINDIR_INPUT, &PIN_CATEGORY_ANALOGVIDEOIN, nullptr,
                                     FALSE, 0, AnalogInPin.Put()));
    FindDevicePins(CaptureFilter.Get(), PINDIR_OUTPUT, &MpegOutPin, &DvOutPin);
    FindDevicePins(OutputFilter.Get(), PINDIR_INPUT, &MpegInPin, &DvInPin);
    if (!DvInPin && !MpegInPin) OpenSeparateRenderFilter(name);
    LastResult = S_OK;
    return S_OK;
  } catch (HRESULT hr) {
    Close();
    return SetLastResult(hr);
  } catch (...) {
    Close();
    LastResult = E_FAIL;
    return E_FAIL;
  }
}

// The device's MPEG pin (by its stream types) and DV pin (interleaved, still free) in `direction`.
void CGraphManager::FindDevicePins(IBaseFilter* filter, PIN_DIRECTION direction, Ref<IPin>* mpeg,
                                   Ref<IPin>* dv) {
  if (FindMpegStreamPin(filter, direction, mpeg->Put()) != S_OK) mpeg->Reset();
  if (Builder->FindPin(filter, direction, nullptr, &MEDIATYPE_Interleaved, TRUE, 0, dv->Put()) != S_OK)
    dv->Reset();
}

// A device whose input pins sit on a render filter of their own: the render filter of the same
// device path. Without a path there is no telling which device's filter it would be.
void CGraphManager::OpenSeparateRenderFilter(const WCHAR* name) {
  if (!IsNonEmpty(OpenDevicePath)) return;
  Ref<IBaseFilter> render;
  if (FindDeviceFilter(AM_KSCATEGORY_RENDER, nullptr, OpenDevicePath, nullptr, FIND_DEVICE_PATH_PREFIX,
                       render.Put()) != S_OK ||
      !render)
    return;
  Ref<IPin> mpeg, dv;
  FindDevicePins(render.Get(), PINDIR_INPUT, &mpeg, &dv);
  if (!mpeg && !dv) return;
  ThrowIfFailed(Graph->AddFilter(render.Get(), name ? name : u"Renderer"));
  OutputFilter = render;
  MpegInPin = mpeg;
  DvInPin = dv;
}

HRESULT CGraphManager::OpenDeviceFromMoniker(IMoniker* device) {
  if (!device) return SetLastResult(E_POINTER);
  Ref<IPropertyBag> bag;
  HRESULT hr = device->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid());
  if (hr != S_OK) return SetLastResult(FAILED(hr) ? hr : E_UNEXPECTED);
  Ref<IBaseFilter> filter;
  hr = device->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid());
  if (hr != S_OK) return SetLastResult(FAILED(hr) ? hr : E_UNEXPECTED);
  char* text = nullptr;
  hr = ReadBagString(bag.Get(), u"DevicePath", &text);
  std::unique_ptr<char, decltype(&free)> path(text, &free);
  if (FAILED(hr)) return SetLastResult(hr);
  ScopedVariant friendly;
  // The name only when the bag holds it as text; else the filter goes in as "Capture".
  const bool named = bag->Read(u"FriendlyName", &friendly.v, nullptr) == S_OK && friendly.v.vt == VT_BSTR &&
                     friendly.v.bstrVal;
  return OpenDevice(filter.Get(), path.get(), named ? friendly.v.bstrVal : nullptr);
}

HRESULT CGraphManager::OpenDeviceByPath(const char* devicePath) {
  // No path would open whichever capture device comes first.
  if (!IsNonEmpty(devicePath)) return SetLastResult(E_INVALIDARG);
  Ref<IMoniker> device;
  HRESULT hr = FindDevice(AM_KSCATEGORY_CAPTURE, nullptr, devicePath, nullptr, 0, device.Put());
  if (hr != S_OK) return hr;
  return OpenDeviceFromMoniker(device.Get());
}

HRESULT CGraphManager::Close() {
  if (Graph) {
    RemoveGraphFromRot(RotCookie);
    RotCookie = 0;
    TeardownDeviceOutput();
    TeardownSource();
    // The graph keeps its filters alive until they are taken out of it.
    Ref<IGraphBuilder> graph = Graph;
    Ref<IMediaEventEx> events = MediaEvent;
    ReleaseInterfaces();
    RemoveAllFilters(graph.Get());
    if (events) events->SetNotifyWindow(0, 0, 0);
  }
  // Every field, also after a graph that was never created, so that nothing outlives the graph.
  ReleaseInterfaces();
  InputType = 0;
  CaptureType = 0;
  ReplaceString(&OpenDevicePath, nullptr);
  ReplaceString(&PlaybackPath, nullptr);
  ReplaceString(&CapturePath, nullptr);
  LastResult = S_OK;
  return S_OK;
}

void CGraphManager::ReleaseInterfaces() {
  Decoder.Reset();
  KsPropertySet.Reset();
  AvBoxDevice.Reset();
  ExtDevice.Reset();
  ExtTransport.Reset();
  TimecodeReader.Reset();
  CaptureFilter.Reset();
  OutputFilter.Reset();
  MpegOutPin.Reset();
  DvOutPin.Reset();
  AnalogInPin.Reset();
  MpegInPin.Reset();
  DvInPin.Reset();
  TeeSourcePin.Reset();
  DeviceInputPin.Reset();
  Crossbar.Reset();
  Renderer.Reset();
  VideoWindow.Reset();
  Tee.Reset();
  PreviewPin.Reset();
  CapturePin.Reset();
  Writer.Reset();
  FileSource.Reset();
  MediaSeeking.Reset();
  InputFilters.clear();
  MediaEvent.Reset();
  MediaControl.Reset();
  Builder.Reset();
  Graph.Reset();
}

// ---- Running state -------------------------------------------------------------------------------

HRESULT CGraphManager::Run() {
  if (!MediaControl) return SetLastResult(E_NOINTERFACE);
  OAFilterState state = State_Stopped;
  HRESULT hr = MediaControl->GetState(0, &state);
  if (FAILED(hr)) return SetLastResult(hr);
  if (state == State_Running) return SetLastResult(S_OK);
  return SetLastResult(MediaControl->Run());
}

HRESULT CGraphManager::StopAndWait() {
  if (!MediaControl) return SetLastResult(E_NOINTERFACE);
  OAFilterState state = State_Stopped;
  HRESULT hr = MediaControl->GetState(0, &state);
  if (FAILED(hr)) return SetLastResult(hr);
  if (state != State_Stopped) {
    hr = MediaControl->Stop();
    if (FAILED(hr)) return SetLastResult(hr);
    // Stop returns once the filters have stopped, so this normally ends at the first look; a
    // graph that never gets there does not hold the GUI thread for ever.
    const DWORD start = GetTickCount();
    for (;;) {
      hr = MediaControl->GetState(0, &state);
      if (FAILED(hr)) return SetLastResult(hr);
      if (state == State_Stopped) break;
      if (GetTickCount() - start > kStopTimeoutMs) return SetLastResult(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
      Sleep(kStopPollMs);
    }
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::GetState(OAFilterState* state) {
  if (!MediaControl) return SetLastResult(E_NOINTERFACE);
  if (!state) return SetLastResult(E_POINTER);
  return SetLastResult(MediaControl->GetState(0, state));
}

// ---- Events --------------------------------------------------------------------------------------

HRESULT CGraphManager::ProcessEvents() {
  while (MediaEvent) {
    // Held across the handler, which may close the graph: the event's parameters (a device's
    // filter, texts) are still freed by the queue they came from.
    Ref<IMediaEventEx> events = MediaEvent;
    LONG code = 0;
    LONG_PTR param1 = 0, param2 = 0;
    HRESULT hr = events->GetEvent(&code, &param1, &param2, 0);
    if (FAILED(hr)) return hr;
    if (Listener)
      Listener->OnGraphEvent(this, code, param1, param2);
    else
      OnGraphEvent(code, param1, param2);
    events->FreeEventParams(code, param1, param2);
  }
  return E_NOINTERFACE;
}

HRESULT CGraphManager::OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR) {
  switch (code) {
    case EC_COMPLETE:
      return StopAndWait();
    case EC_USERABORT:
      return TeardownSource();
    case EC_ERRORABORT:
      TeardownSource();
      return SetLastResult(static_cast<HRESULT>(param1));
    default:
      return S_OK;
  }
}
