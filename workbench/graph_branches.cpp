// The device's branches: the tee on its MPEG or DV output with the capture file behind it, and
// its input side (the crossbar for a live source, or a file on the PC played into the box).
// Each builder runs in one failure scope: a failing step throws its HRESULT, the branch being
// built is torn down and every filter the build added is taken out of the graph again.
#include <cstring>
#include <new>
#include <vector>

#include "common/avbox.h"
#include "platform/dshow/uuids.h"
#include "platform/win32/win_error.h"
#include "platform/win32/win_types.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_build_scope.h"
#include "workbench/graph_manager.h"

namespace {

// A path of MAX_PATH characters or more (with its terminator) is refused.
bool PathTooLong(const char* path) { return path && std::strlen(path) >= MAX_PATH; }

// Holds a converted path; the destructor also frees it when a later step throws.
struct ScopedBstr {
  BSTR s = nullptr;
  ~ScopedBstr() { SysFreeString(s); }
};

}  // namespace

HRESULT CGraphManager::Connect(IUnknown* source, IBaseFilter* through, IBaseFilter* sink) {
  if (!Builder) return E_NOINTERFACE;
  // With null category and media type the builder is free to pick any suitable output of `source`,
  // which may be a filter or a pin. The code comes back raw: callers throw it or store it with
  // SetLastResult.
  return Builder->RenderStream(nullptr, nullptr, source, through, sink);
}

// Checks both halves of the claim that the tee is usable: the device pin must lead to this very
// tee, and the tee must belong to this graph. Any query that fails counts as no.
bool CGraphManager::TeeInPlace() {
  if (!TeeSourcePin || !Tee || !Graph) return false;
  Ref<IPin> peer;
  if (TeeSourcePin->ConnectedTo(peer.Put()) != S_OK || !peer) return false;
  PIN_INFO pin{};
  if (FAILED(peer->QueryPinInfo(&pin))) return false;
  const bool onTee = pin.pFilter == Tee.Get();
  // QueryPinInfo hands out a counted filter reference, which has to be given back on both
  // outcomes.
  if (pin.pFilter) pin.pFilter->Release();
  FILTER_INFO info{};
  // When the pin leads elsewhere, QueryFilterInfo is not called at all, so this return leaves no
  // graph reference behind.
  if (!onTee || FAILED(Tee->QueryFilterInfo(&info)) || !info.pGraph) return false;
  Ref<IUnknown> its, mine;
  // COM guarantees a stable pointer only for IUnknown; other interface pointers of one object may
  // differ, so identity is compared this way.
  info.pGraph->QueryInterface(IID_IUnknown, its.PutVoid());
  info.pGraph->Release();
  Graph->QueryInterface(IID_IUnknown, mine.PutVoid());
  return its && its.Get() == mine.Get();
}

// ---- Output side ---------------------------------------------------------------------------------

HRESULT CGraphManager::InsertTee(int captureType) {
  if (!CaptureFilter) return SetLastResult(E_NOINTERFACE);
  // 2 selects the MPEG output with the infinite tee, 3 the DV output with the Smart Tee.
  if (captureType != 2 && captureType != 3) return SetLastResult(E_INVALIDARG);
  // A file played into the device can feed only the MPEG tee (the DV-file-to-MPEG conversion);
  // refused before anything in the graph changes.
  if (FileSource && captureType != 2) return SetLastResult(E_FAIL);
  // The two types use different pins and tees, so nothing of the old branch can be kept. A
  // repeated call with the same type and a tee in place skips all building.
  if (captureType != CaptureType) TeardownSource();
  // A tee that left the graph (a playback on the PC cleared it) is no tee.
  if (TeeSourcePin && !TeeInPlace()) TeardownSource();
  if (!TeeSourcePin) {
    // Declared outside the try, so a handler's TeardownSource runs before this scope's destructor.
    // Filters must be added through the scope, and Commit must come last.
    BuildScope scope(this, nullptr);
    try {
      if (Tee) RemoveAndRelease(&Tee);
      TeeSourcePin = captureType == 3 ? DvOutPin : MpegOutPin;
      if (!TeeSourcePin) ThrowIfFailed(E_NOINTERFACE);
      Tee = captureType == 3 ? scope.Add(CLSID_SmartTee, u"Smart Tee")
                             : scope.Add(CLSID_InfTee, u"Infinite Pin Tee Filter");
      ThrowIfFailed(Connect(TeeSourcePin.Get(), nullptr, Tee.Get()));
      scope.Commit();
    } catch (HRESULT hr) {
      TeardownSource();
      return SetLastResult(hr);
    } catch (...) {
      TeardownSource();
      return SetLastResult(E_FAIL);
    }
  }
  // Recorded only once the tee stands, as a failed build returns earlier.
  CaptureType = captureType;
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::ReconnectSourceToTee() {
  if (!TeeSourcePin) return SetLastResult(E_NOINTERFACE);
  // An output pin must be free before it can be connected again.
  DisconnectPin(TeeSourcePin.Get());
  return SetLastResult(Connect(TeeSourcePin.Get(), nullptr, Tee.Get()));
}

HRESULT CGraphManager::SetCaptureFile(const char* path) {
  if (!TeeSourcePin) return SetLastResult(E_NOINTERFACE);
  if (PathTooLong(path)) return SetLastResult(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  const bool given = IsNonEmpty(path), had = IsNonEmpty(CapturePath);
  // The comparison is byte for byte: the same path changes nothing, while "C:\a.mpg" after
  // "c:\a.mpg" rebuilds the branch.
  if ((given && had && std::strcmp(path, CapturePath) == 0) || (!given && !had)) return SetLastResult(S_OK);
  TeardownCaptureFile();
  // Freed again whatever the teardown did, so that a path never stands for a branch that is not there.
  ReplaceString(&CapturePath, nullptr);
  if (!given) return SetLastResult(S_OK);
  // The path is known not to be empty here, so false can only mean a failed allocation.
  if (!ReplaceString(&CapturePath, path)) return SetLastResult(E_OUTOFMEMORY);
  // Filters generally accept new pin connections only while stopped.
  StopAndWait();
  BuildScope scope(this, nullptr);
  try {
    // TRUE and index 0 ask for the tee's first output that is still unconnected.
    ThrowIfFailed(Builder ? Builder->FindPin(Tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, CapturePin.Put())
                          : E_NOINTERFACE);
    if (CaptureType == 3) {
      Writer = scope.Add(CLSID_FileWriter, u"AVI File Writer");
      Ref<IBaseFilter> mux = scope.Add(CLSID_AviDest, u"AVI Mux");
      // Type 2 stores video and audio as separate streams, so the interleaved DV is split first.
      // The first connection from the splitter also joins mux and writer; the second takes the
      // remaining stream to the same mux. Without the split, the interleaved stream goes into the
      // file as one.
      if (SplitDvType2) {
        Ref<IBaseFilter> splitter = scope.Add(CLSID_DVSplitter, u"DV Splitter");
        ThrowIfFailed(Connect(CapturePin.Get(), nullptr, splitter.Get()));
        ThrowIfFailed(Connect(splitter.Get(), mux.Get(), Writer.Get()));
        ThrowIfFailed(Connect(splitter.Get(), nullptr, mux.Get()));
      } else {
        ThrowIfFailed(Connect(CapturePin.Get(), mux.Get(), Writer.Get()));
      }
    } else {
      Writer = scope.Add(CLSID_AvBoxFileWriter, u"File Writer");
      ThrowIfFailed(Connect(CapturePin.Get(), nullptr, Writer.Get()));
    }
    Ref<IFileSinkFilter> sink;
    ThrowIfFailed(Writer->QueryInterface(IID_IFileSinkFilter, sink.PutVoid()));
    ScopedBstr name;
    if (!ToBstr(path, &name.s)) ThrowIfFailed(E_POINTER);
    ThrowIfFailed(sink->SetFileName(name.s, nullptr));
    Ref<IFileSinkFilter2> sink2;
    // Overwriting is requested only where the writer offers this interface; its absence does not
    // fail the build.
    if (Writer->QueryInterface(IID_IFileSinkFilter2, sink2.PutVoid()) == S_OK) sink2->SetMode(AM_FILE_OVERWRITE);
    scope.Commit();
  } catch (HRESULT hr) {
    // Without a capture pin no chain hangs on the tee, so the writer reference is dropped before
    // the teardown.
    if (!CapturePin) Writer.Reset();
    TeardownCaptureFile();
    ReplaceString(&CapturePath, nullptr);
    return SetLastResult(hr);
  } catch (...) {
    if (!CapturePin) Writer.Reset();
    TeardownCaptureFile();
    ReplaceString(&CapturePath, nullptr);
    return SetLastResult(E_FAIL);
  }
  return SetLastResult(S_OK);
}

// ---- Input side ----------------------------------------------------------------------------------

HRESULT CGraphManager::PlayToDevice(int inputType, const char* path) {
  if (!CaptureFilter || !OutputFilter) return SetLastResult(E_NOINTERFACE);
  // 1 is the live input through the crossbar, 2 an MPEG file and 3 a DV file in an AVI container.
  if (inputType < 1 || inputType > 3) return SetLastResult(E_INVALIDARG);
  if (PathTooLong(path)) return SetLastResult(HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE));
  if (inputType != InputType) TeardownDeviceOutput();
  try {
    if (inputType == 1) {
      Ref<IPin> peer;
      // Renders only when the analog input is free; an existing crossbar connection is left as it
      // is.
      if (AnalogInPin && AnalogInPin->ConnectedTo(peer.Put()) == VFW_E_NOT_CONNECTED) {
        if (!Builder) ThrowIfFailed(E_NOINTERFACE);
        ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_AnalogVideo, Crossbar.Get(), nullptr,
                                            CaptureFilter.Get()));
      }
    } else {
      if (!IsNonEmpty(path)) ThrowIfFailed(E_POINTER);
      // The file already loaded keeps its branch and is neither reloaded nor rewound.
      if (FileSource && inputType == InputType && StringsEqual(PlaybackPath, path)) return S_OK;
      // Both sides are cleared before the file branch is built, so a conversion has to call
      // InsertTee after this method.
      TeardownDeviceOutput();
      TeardownSource();
      DeviceInputPin = inputType == 3 ? DvInPin : MpegInPin;
      if (!DeviceInputPin) ThrowIfFailed(E_NOINTERFACE);
      // Lies inside the try, so when a step throws, its destructor runs before the handler's
      // TeardownDeviceOutput, the reverse of InsertTee.
      BuildScope scope(this, &InputFilters);
      FileSource = scope.Add(CLSID_AsyncReader, u"Async File Reader");
      Ref<IFileSourceFilter> source;
      ThrowIfFailed(FileSource->QueryInterface(IID_IFileSourceFilter, source.PutVoid()));
      {
        ScopedBstr name;
        if (!ToBstr(path, &name.s)) ThrowIfFailed(E_POINTER);
        ThrowIfFailed(source->Load(name.s, nullptr));
      }
      if (inputType == 3) {
        Ref<IBaseFilter> splitter = scope.Add(CLSID_AviSplitter, u"AVI Splitter");
        ThrowIfFailed(Connect(FileSource.Get(), nullptr, splitter.Get()));
        // A file with one interleaved DV stream can feed the device directly. One with separate
        // streams needs the DV muxer to join them again.
        if (FindPinByType(splitter.Get(), PINDIR_OUTPUT, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd, nullptr) == S_OK) {
          ThrowIfFailed(Connect(splitter.Get(), nullptr, OutputFilter.Get()));
        } else {
          Ref<IBaseFilter> muxer = scope.Add(CLSID_DVMux, u"DV Muxer");
          Ref<IPin> video, audio;
          if (FindPinByType(splitter.Get(), PINDIR_OUTPUT, MEDIATYPE_Video, MEDIASUBTYPE_dvsd, video.Put()) == S_OK)
            ThrowIfFailed(Connect(video.Get(), nullptr, muxer.Get()));
          // Sound is optional: without a PCM stream, only the video is connected to the muxer.
          const bool hasAudio =
              FindPinByType(splitter.Get(), PINDIR_OUTPUT, MEDIATYPE_Audio, MEDIASUBTYPE_PCM, audio.Put()) == S_OK;
          Ref<IBaseFilter> wrapper = scope.Add(CLSID_ACMWrapper, u"ACM Wrapper");
          if (hasAudio) ThrowIfFailed(Connect(audio.Get(), wrapper.Get(), muxer.Get()));
          ThrowIfFailed(Connect(muxer.Get(), nullptr, OutputFilter.Get()));
        }
      } else {
        Ref<IBaseFilter> proxy = scope.Add(CLSID_AvBoxPlaybackProxy, u"Playback Proxy");
        ThrowIfFailed(Connect(FileSource.Get(), nullptr, proxy.Get()));
        ThrowIfFailed(Connect(proxy.Get(), nullptr, OutputFilter.Get()));
      }
      Graph->QueryInterface(IID_IMediaSeeking, MediaSeeking.PutVoid());
      scope.Commit();
    }
  } catch (HRESULT hr) {
    TeardownDeviceOutput();
    return SetLastResult(hr);
  } catch (...) {
    TeardownDeviceOutput();
    return SetLastResult(E_FAIL);
  }
  InputType = inputType;
  // ReplaceString also answers false for a null or empty path, which is normal for the live input.
  // Only a path with text that could not be copied is an error.
  if (!ReplaceString(&PlaybackPath, path) && IsNonEmpty(path)) return SetLastResult(E_OUTOFMEMORY);
  return SetLastResult(S_OK);
}
