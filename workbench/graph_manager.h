// The graph manager: the one filter graph through which the program drives the box. It owns
// the graph, the capture graph builder, the device's capture filter (and its crossbar), the
// device's pins and control interfaces, and the branches built on them. Every operation returns
// an HRESULT and records it as the last result. GUI thread only.
#pragma once
#include <vector>

#include "common/avbox.h"
#include "common/avbox_device.h"
#include "platform/dshow/axextend.h"
#include "platform/dshow/control.h"
#include "platform/dshow/mpeg2demux.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/strmif.h"

class CGraphManager;

// Receives the graph's events and supplies decoders for the preview.
struct IGraphListener {
  // Default: the graph's own handling.
  virtual HRESULT OnGraphEvent(CGraphManager* graph, LONG code, LONG_PTR param1, LONG_PTR param2);
  // A decoder for `majorType` (MEDIATYPE_Video or MEDIATYPE_Audio): on S_OK one reference in
  // *decoder and a name in *name (malloc'ed, freed by the caller). Default: E_NOTIMPL.
  virtual HRESULT CreateDecoder(const GUID* majorType, WCHAR** name, IBaseFilter** decoder);

 protected:
  ~IGraphListener() = default;
};

// What the driver answers while its bring-up runs: HRESULT_FROM_WIN32(ERROR_NOT_READY).
inline constexpr HRESULT kDeviceNotReady = HResult(0x80070015);
// How long opening a device waits for it to become ready.
inline constexpr int kDeviceReadyTimeoutMs = 30000;

// S_OK when the driver behind `captureFilter` answers property requests, kDeviceNotReady while it
// is still starting, another failure as it came.
HRESULT ProbeDeviceReady(IBaseFilter* captureFilter);
// Probes at once and then once a second until the driver answers or more than `timeoutMs` have
// passed on the clock.
HRESULT WaitDeviceReady(IBaseFilter* captureFilter, int timeoutMs);
// The probe on the capture device of that path (E_INVALIDARG without a path).
HRESULT ProbeDeviceByPath(const char* devicePath);

// ---- Preview branch: bit fields ----
// Bits numbered from the most significant bit of the first byte. WriteBits copies
// `count` bits one by one and returns the destination offset after the last bit written.
int WriteBits(BYTE* destination, int destinationOffset, const BYTE* source, int sourceOffset, int count);
// The low `count` bits of `value`, most significant first.
int WriteValueBits(BYTE* destination, int offset, DWORD value, int count);
int ReadBit(const BYTE* buffer, int offset);
void WriteBit(BYTE* buffer, int offset, int bit);

class CGraphManager {
 public:
  template <class T>
  using Ref = plat::dshow::ComPtr<T>;

  CGraphManager();
  ~CGraphManager();
  CGraphManager(const CGraphManager&) = delete;
  CGraphManager& operator=(const CGraphManager&) = delete;

  virtual HRESULT ProcessEvents();
  virtual HRESULT OnGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  // Builds a new graph around the capture filter; the same device path already open: S_OK and
  // nothing changes. `name` is the filter's name in the graph (NULL: "Capture").
  HRESULT OpenDevice(IBaseFilter* captureFilter, const char* devicePath, const WCHAR* name);
  HRESULT OpenDeviceFromMoniker(IMoniker* device);
  HRESULT OpenDeviceByPath(const char* devicePath);
  // Tears everything down and releases every interface; always S_OK.
  HRESULT Close();

  HRESULT Run();
  HRESULT StopAndWait();
  HRESULT GetState(OAFilterState* state);

  HRESULT SetLastResult(HRESULT hr);

  HRESULT FindCrossbar();
  HRESULT FindCrossbarPin(bool input, LONG physicalType, LONG* index, LONG* relatedIndex);
  HRESULT HasCrossbarInput(LONG physicalType);
  HRESULT SelectInput(LONG physicalType, bool withAudio);
  HRESULT DetectStandard(LONG* standard);
  HRESULT GetSignalStatus(LONG* locked, LONG* standard);
  HRESULT GetTimecode(LONG* hours, LONG* minutes, LONG* seconds, LONG* frames);
  HRESULT SetTransportMode(LONG mode);

  HRESULT AddFilterByClsid(const CLSID* clsid, const WCHAR* name, REFIID iid, void** result);
  HRESULT RemoveAndRelease(Ref<IBaseFilter>* filter);
  HRESULT DisconnectPin(IPin* pin);

  // Branch teardown: the capture file behind the tee, the tee and everything behind it, the
  // input side of the device, the preview behind the tee. Each stores and returns S_OK.
  HRESULT TeardownCaptureFile();
  HRESULT TeardownSource();
  HRESULT TeardownDeviceOutput();
  HRESULT TeardownPreview();

  // Branch builders. InsertTee: 2 an "Infinite Pin Tee Filter" on the MPEG output, 3 a "Smart
  // Tee" on the DV output. SetCaptureFile: the file behind the tee (empty or NULL: none).
  // PlayToDevice: 1 the crossbar into the capture filter, 2 an MPEG file, 3 a DV AVI file into
  // the device. Paths of MAX_PATH characters or more are refused.
  HRESULT InsertTee(int captureType);
  HRESULT ReconnectSourceToTee();
  HRESULT SetCaptureFile(const char* path);
  HRESULT PlayToDevice(int inputType, const char* path);

  // ---- Preview branch and PC playback ----
  // The preview on a free tee output: decoded and rendered in a video window, with sound.
  // Without a configuration the device's current one is read. An existing preview stays.
  HRESULT BuildPreview(bool useVmr9, const EncoderConfig* config);
  // The demultiplexer's "MpegVideo" pin, and its "MpegAudio" or "AC-3 Audio" pin; failures throw.
  HRESULT CreateDemuxVideoPin(IMpeg2Demultiplexer* demux, const EncoderConfig* config);
  HRESULT CreateDemuxAudioPin(IMpeg2Demultiplexer* demux, const EncoderConfig* config);
  // One media type of the preview through a decoder the listener supplies (renderer NULL: the
  // default one); nothing stored.
  HRESULT RenderWithDecoder(const GUID* majorType, IBaseFilter* renderer);
  // The same through a filter created by class id.
  HRESULT RenderThroughFilter(const CLSID* clsid, const WCHAR* name, const GUID* majorType, IBaseFilter* renderer);
  // The renderer's aspect-ratio mode (VMR_ARMODE_*) and its number of input streams; nothing stored.
  HRESULT SetAspectRatioMode(LONG mode);
  HRESULT SetNumberOfStreams(LONG count);
  // The graph of a file played on the PC alone; the same file again leaves the graph as it is.
  HRESULT OpenPlayback(bool useVmr9, const char* path);
  // Empties the graph: every filter out, every branch forgotten, the file too.
  HRESULT TeardownPlayback();
  // ---- end of preview branch ----

  // The graph and its control.
  Ref<IGraphBuilder> Graph;
  Ref<ICaptureGraphBuilder2> Builder;
  Ref<IMediaControl> MediaControl;
  Ref<IMediaEventEx> MediaEvent;
  // Preview or playback renderer and the graph's video window.
  Ref<IBaseFilter> Renderer;
  Ref<IVideoWindow> VideoWindow;
  bool UsesVmr9 = false;
  // The device: its capture filter, the filter with its input pins, its interfaces and pins.
  Ref<IBaseFilter> CaptureFilter;
  Ref<IBaseFilter> OutputFilter;
  Ref<IAMAnalogVideoDecoder> Decoder;
  Ref<IPin> AnalogInPin;
  Ref<IPin> DvInPin;
  Ref<IPin> DvOutPin;
  Ref<IPin> MpegInPin;
  Ref<IPin> MpegOutPin;
  Ref<IPin> TeeSourcePin;
  Ref<IPin> DeviceInputPin;
  Ref<IAMExtDevice> ExtDevice;
  Ref<IAMExtTransport> ExtTransport;
  Ref<IAMTimecodeReader> TimecodeReader;
  Ref<IKsPropertySet> KsPropertySet;
  Ref<IAvBoxDevice> AvBoxDevice;
  Ref<IAMCrossbar> Crossbar;
  // Branches.
  Ref<IBaseFilter> Tee;
  Ref<IPin> PreviewPin;
  Ref<IPin> CapturePin;
  Ref<IBaseFilter> Writer;
  bool SplitDvType2 = true;
  Ref<IBaseFilter> FileSource;
  Ref<IMediaSeeking> MediaSeeking;
  char* OpenDevicePath = nullptr;
  DWORD RotCookie = 0;
  HRESULT LastResult = S_OK;
  IGraphListener* Listener = nullptr;  // not counted
  int InputType = 0;                    // 0 none, 1 live, 2 MPEG file, 3 DV file
  char* PlaybackPath = nullptr;
  // Every filter the input side added (some may stay unconnected), removed with it.
  std::vector<Ref<IBaseFilter>> InputFilters;
  int CaptureType = 0;                  // 0 none, 2 MPEG, 3 DV
  char* CapturePath = nullptr;

 private:
  // Where each new failure code could be logged; it only answers whether the code succeeded.
  static bool TraceFailure(HRESULT hr);
  void FindDevicePins(IBaseFilter* filter, PIN_DIRECTION direction, Ref<IPin>* mpeg, Ref<IPin>* dv);
  void OpenSeparateRenderFilter(const WCHAR* name);
  void ReleaseInterfaces();
  class BuildScope;
  // One RenderStream with no category and no media type.
  HRESULT Connect(IUnknown* source, IBaseFilter* through, IBaseFilter* sink);
  // The tee is in the graph and fed by TeeSourcePin.
  bool TeeInPlace();
  // Preview helpers: the renderer for the asked choice, the graph's video window hidden until
  // placed, and the preview's audio renderer as the graph's clock.
  void EnsureRenderer(bool useVmr9);
  void TakeVideoWindow();
  void UsePreviewClock();
};
