// The graph manager's device controls (crossbar routing, the analog standard and signal, the DV
// timecode and transport), its small filter operations, and the teardown of its branches.
#include "workbench/graph_manager.h"

#include "platform/dshow/uuids.h"
#include "workbench/dshow_util.h"

namespace {

// A frame field with every bit set: the tape has no timecode there.
constexpr DWORD kNoTimecode = 0xFFFFFFFFu;
// Scan lines per frame, the two counts that DetectStandard can turn into a standard.
constexpr LONG kLines525 = 525;
constexpr LONG kLines625 = 625;

// Two packed BCD digits at `shift`; false when either is not a decimal digit.
bool BcdPair(DWORD packed, int shift, LONG* value) {
  // The higher nibble of the pair holds the tens. With packed 0x01235914 and shift 8 the nibbles
  // are 5 and 9, so the value is 59; a nibble of 0xA or more is refused before *value is written.
  const DWORD tens = (packed >> (shift + 4)) & 0xF;
  const DWORD units = (packed >> shift) & 0xF;
  if (tens > 9 || units > 9) return false;
  *value = static_cast<LONG>(tens * 10 + units);
  return true;
}

}  // namespace

// ---- Crossbar ------------------------------------------------------------------------------------

HRESULT CGraphManager::FindCrossbar() {
  // The result is not looked at: whether Crossbar was filled decides if the search by device path
  // is needed.
  if (Builder && CaptureFilter)
    Builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, CaptureFilter.Get(), IID_IAMCrossbar,
                           Crossbar.PutVoid());
  if (Crossbar) return S_OK;
  // The crossbar of this device is the one whose path agrees with the capture filter's up to
  // the interface class; without a path any device's crossbar would do, so none is taken.
  if (!IsNonEmpty(OpenDevicePath) || !Graph) return E_FAIL;
  Ref<IBaseFilter> filter;
  HRESULT hr = FindDeviceFilter(AM_KSCATEGORY_CROSSBAR, nullptr, OpenDevicePath, nullptr,
                                FIND_DEVICE_PATH_PREFIX, filter.Put());
  if (hr != S_OK) return hr;
  hr = Graph->AddFilter(filter.Get(), u"Crossbar");
  if (hr != S_OK) return hr;
  // S_OK here means that the filter joined the graph. Whether it gave its interface shows only in
  // Crossbar, which is what OpenDevice and FindCrossbarPin test.
  filter->QueryInterface(IID_IAMCrossbar, Crossbar.PutVoid());
  return S_OK;
}

// Scans one side of the crossbar and stops at the first pin of the wanted type, so a second pin of
// that type is never chosen. *index is written only on a match, but *relatedIndex changes with
// each pin looked at, so after a failure it means nothing.
HRESULT CGraphManager::FindCrossbarPin(bool input, LONG physicalType, LONG* index, LONG* relatedIndex) {
  if (!Crossbar) return E_FAIL;
  LONG outputs = 0, inputs = 0;
  HRESULT hr = Crossbar->get_PinCounts(&outputs, &inputs);
  if (FAILED(hr)) return SetLastResult(hr);
  const LONG count = input ? inputs : outputs;
  if (count < 1) return SetLastResult(E_FAIL);
  LONG related = 0;
  for (LONG i = 0; i < count; ++i) {
    LONG type = 0;
    hr = Crossbar->get_CrossbarPinInfo(input ? TRUE : FALSE, i, &related, &type);
    if (relatedIndex) *relatedIndex = related;
    if (FAILED(hr)) return SetLastResult(hr);
    if (type == physicalType) {
      if (index) *index = i;
      return SetLastResult(S_OK);
    }
  }
  return SetLastResult(E_FAIL);
}

HRESULT CGraphManager::HasCrossbarInput(LONG physicalType) {
  LONG index = 0, related = 0;
  return FindCrossbarPin(true, physicalType, &index, &related);
}

HRESULT CGraphManager::SelectInput(LONG physicalType, bool withAudio) {
  // Both ends are found before the graph is stopped, so an impossible routing changes nothing.
  LONG in = 0, inAudio = 0, out = 0, outAudio = 0;
  HRESULT hr = FindCrossbarPin(true, physicalType, &in, &inAudio);
  if (FAILED(hr)) return SetLastResult(hr);
  // The pins related to the two video pins serve as the audio route: inAudio comes from the chosen
  // input, outAudio from the decoder output.
  hr = FindCrossbarPin(false, PhysConn_Video_VideoDecoder, &out, &outAudio);
  if (FAILED(hr)) return SetLastResult(hr);
  // Crossbar is known to be set from here on, since FindCrossbarPin fails without it. Nothing
  // below starts the graph again, so a caller that wants it running must call Run.
  hr = StopAndWait();
  if (FAILED(hr)) return SetLastResult(hr);
  hr = Crossbar->Route(out, in);
  if (FAILED(hr)) return SetLastResult(hr);
  if (withAudio) {
    hr = Crossbar->Route(outAudio, inAudio);
    if (FAILED(hr)) return SetLastResult(hr);
  }
  return S_OK;
}

// ---- Standard, signal and timecode ---------------------------------------------------------------

HRESULT CGraphManager::DetectStandard(LONG* standard) {
  if (!Decoder) return SetLastResult(E_NOINTERFACE);
  LONG lines = 0;
  HRESULT hr = SetLastResult(Decoder->get_NumberOfLines(&lines));
  if (FAILED(hr)) return hr;
  // The line count tells only the family: 525 gives NTSC_M and 625 gives PAL_B, whatever variant
  // the signal really is. Another count fails and leaves *standard as it was.
  if (lines == kLines525) {
    if (standard) *standard = AnalogVideo_NTSC_M;
  } else if (lines == kLines625) {
    if (standard) *standard = AnalogVideo_PAL_B;
  } else {
    return SetLastResult(E_FAIL);
  }
  return SetLastResult(S_OK);
}

// A missing lock is an answer, not an error: *standard becomes 0 and the result is S_OK. With a
// lock, DetectStandard decides, and its failure on an odd line count reaches the caller after
// *locked has been set.
HRESULT CGraphManager::GetSignalStatus(LONG* locked, LONG* standard) {
  if (!Decoder) return SetLastResult(E_NOINTERFACE);
  LONG lock = 0;
  HRESULT hr = SetLastResult(Decoder->get_HorizontalLocked(&lock));
  if (locked) *locked = lock;
  if (FAILED(hr)) return hr;
  if (!lock) {
    if (standard) *standard = 0;
  } else {
    hr = DetectStandard(standard);
    if (FAILED(hr)) return hr;
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::GetTimecode(LONG* hours, LONG* minutes, LONG* seconds, LONG* frames) {
  if (!TimecodeReader) return SetLastResult(E_NOINTERFACE);
  TIMECODE_SAMPLE sample{};
  sample.dwFlags = ED_DEVCAP_TIMECODE_READ;
  HRESULT hr = TimecodeReader->GetTimecode(&sample);
  if (FAILED(hr)) return SetLastResult(hr);
  // One BCD byte for each field, hours at the top: 0x01235914 reads as 1 h, 23 min, 59 s, frame
  // 14.
  const DWORD packed = sample.timecode.dwFrames;
  if (packed == kNoTimecode) return SetLastResult(E_FAIL);
  // A nibble that is no decimal digit is no timecode either.
  LONG h = 0, m = 0, s = 0, f = 0;
  if (!BcdPair(packed, 24, &h) || !BcdPair(packed, 16, &m) || !BcdPair(packed, 8, &s) ||
      !BcdPair(packed, 0, &f))
    return SetLastResult(E_FAIL);
  // Written only once all four fields have decoded, so a failure leaves the caller's values
  // untouched.
  if (hours) *hours = h;
  if (minutes) *minutes = m;
  if (seconds) *seconds = s;
  if (frames) *frames = f;
  return hr;
}

HRESULT CGraphManager::SetTransportMode(LONG mode) {
  if (!ExtTransport) return SetLastResult(E_NOINTERFACE);
  return SetLastResult(ExtTransport->put_Mode(mode));
}

// ---- Filter operations ---------------------------------------------------------------------------

HRESULT CGraphManager::AddFilterByClsid(const CLSID* clsid, const WCHAR* name, REFIID iid, void** result) {
  // Cleared first, so that a failure below leaves the caller a null pointer.
  if (result) *result = nullptr;
  if (!clsid) return SetLastResult(E_POINTER);
  if (!Graph) return SetLastResult(E_NOINTERFACE);
  Ref<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid());
  if (FAILED(hr)) return SetLastResult(hr);
  // The interface is asked for before the filter joins the graph; a filter that lacks it is simply
  // released, with nothing to take out again.
  Ref<IUnknown> wanted;
  hr = filter->QueryInterface(iid, wanted.PutVoid());
  if (FAILED(hr)) return SetLastResult(hr);
  hr = Graph->AddFilter(filter.Get(), name);
  if (FAILED(hr)) return SetLastResult(hr);
  // The caller takes over this reference. With no result pointer it is dropped, and the graph
  // keeps the filter.
  if (result) *result = wanted.Detach();
  return S_OK;
}

HRESULT CGraphManager::RemoveAndRelease(Ref<IBaseFilter>* filter) {
  if (!filter || !*filter) return E_POINTER;
  if (Graph) Graph->RemoveFilter(filter->Get());
  filter->Reset();
  return S_OK;
}

HRESULT CGraphManager::DisconnectPin(IPin* pin) {
  if (!pin) return E_POINTER;
  Ref<IPin> peer;
  HRESULT hr = pin->ConnectedTo(peer.Put());
  // An unconnected pin ends here with the code from ConnectedTo, so only a connected pair gets
  // further.
  if (hr != S_OK) return hr;
  if (!Graph) return E_NOINTERFACE;
  // Both ends, even when the peer refused: the pin itself is free afterwards.
  HRESULT result = Graph->Disconnect(peer.Get());
  hr = Graph->Disconnect(pin);
  return result != S_OK ? result : hr;
}

// ---- Teardown of the branches --------------------------------------------------------------------

HRESULT CGraphManager::TeardownCaptureFile() {
  // CapturePin marks the branch as built. It is also where RemoveDownstream starts, so it is reset
  // only afterwards; a second call then finds nothing to do.
  if (CapturePin) {
    StopAndWait();
    RemoveDownstream(Graph.Get(), CapturePin.Get(), nullptr);
    if (Writer && Graph) Graph->RemoveFilter(Writer.Get());
    Writer.Reset();
    CapturePin.Reset();
    ReplaceString(&CapturePath, nullptr);
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::TeardownPreview() {
  if (PreviewPin) {
    StopAndWait();
    VideoWindow.Reset();
    // The renderer stays in the graph, disconnected, for the next preview.
    RemoveDownstream(Graph.Get(), PreviewPin.Get(), Renderer.Get());
    PreviewPin.Reset();
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::TeardownSource() {
  if (TeeSourcePin) {
    StopAndWait();
    // Both branches go while the tee is still in place. Their own StopAndWait calls then normally
    // find the graph stopped and return at once.
    TeardownPreview();
    TeardownCaptureFile();
    RemoveDownstream(Graph.Get(), TeeSourcePin.Get(), nullptr);
    if (Tee && Graph) Graph->RemoveFilter(Tee.Get());
    Tee.Reset();
    TeeSourcePin.Reset();
    CaptureType = 0;
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::TeardownDeviceOutput() {
  StopAndWait();
  if (FileSource) {
    // OutputFilter is the device's own filter, set by OpenDevice; it is passed where
    // TeardownPreview passes the renderer it keeps.
    RemoveFilterDownstream(Graph.Get(), FileSource.Get(), OutputFilter.Get());
    if (Graph) Graph->RemoveFilter(FileSource.Get());
    FileSource.Reset();
    DeviceInputPin.Reset();
    MediaSeeking.Reset();
  }
  for (auto& f : InputFilters)
    if (Graph) Graph->RemoveFilter(f.Get());
  InputFilters.clear();
  if (AnalogInPin && Graph) {
    Ref<IPin> peer;
    // Disconnect frees only the pin it is given, so both ends are named.
    if (AnalogInPin->ConnectedTo(peer.Put()) == S_OK && peer) {
      Graph->Disconnect(peer.Get());
      Graph->Disconnect(AnalogInPin.Get());
    }
  }
  InputType = 0;
  ReplaceString(&PlaybackPath, nullptr);
  return SetLastResult(S_OK);
}
