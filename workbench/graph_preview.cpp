// The preview branch: a free output of the device's tee decoded and rendered in a video window,
// with sound; the MPEG-2 demultiplexer's output pins it makes (with an MPEG-2 sequence header
// built from a template); the renderer's aspect-ratio mode; and the PC playback graph of a file.
// The builders run in one failure scope as the device's branches do: a failing step throws its
// HRESULT, the branch is torn down, every filter the build added leaves the graph again.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include "platform/com/objbase.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/uuids.h"
#include "platform/dshow/vmr9.h"
#include "platform/ks/ksmedia.h"
#include "workbench/dshow_util.h"
#include "workbench/graph_build_scope.h"
#include "workbench/graph_manager.h"

namespace {

// An outside component, created by class id only.
constexpr CLSID CLSID_MpegSplitter = MakeGuid("CF957F20-77FE-4192-A59F-95CA43BD04BA");

// The whole EncoderConfig record.
constexpr FieldMask kAllEncoderFields = 0xFFF;

// 525-line pictures are multiples of 240 lines high; the rest are 625-line pictures.
constexpr LONG kFullWidth = 720;
constexpr LONG kLines525 = 480;
constexpr LONG kLines625 = 576;
constexpr REFERENCE_TIME kFrameTime525 = 333667;  // 100 ns
constexpr REFERENCE_TIME kFrameTime625 = 400000;

// The video pin's format block: MPEG2VIDEOINFO up to dwSequenceHeader, the sequence header, and
// four zero bytes after it.
constexpr DWORD kSequenceHeaderBytes = 86;
constexpr DWORD kVideoFormatBytes = offsetof(MPEG2VIDEOINFO, dwSequenceHeader) + kSequenceHeaderBytes + 4;
static_assert(kVideoFormatBytes == 222);
constexpr int kWidthBitOffset = 32;
constexpr int kHeightBitOffset = 44;
constexpr int kSizeBits = 12;

// Program stream ids and the AC-3 substream.
constexpr ULONG kVideoStreamId = 0xE0;
constexpr ULONG kMpegAudioStreamId = 0xC0;
constexpr ULONG kPrivateStream1 = 0xBD;
constexpr ULONG kAc3Substream = 0x80;
constexpr int kAc3DataOffset = 4;

constexpr DWORD kSampleRates[] = {32000, 44100, 48000};
constexpr DWORD kLayer2BitRatesKbps[] = {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};

// The Test Model 5 non-intra quantiser matrix of MPEG-2, row by row, and the zigzag scan that
// gives the order in which a sequence header carries it.
constexpr BYTE kNonIntraMatrix[64] = {
    16, 17, 18, 19, 20, 21, 22, 23, 17, 18, 19, 20, 21, 22, 23, 24, 18, 19, 20, 21, 22, 23, 24, 25,
    19, 20, 21, 22, 23, 24, 26, 27, 20, 21, 22, 23, 25, 26, 27, 28, 21, 22, 23, 24, 26, 27, 28, 30,
    22, 23, 24, 26, 27, 28, 30, 31, 23, 24, 25, 27, 28, 30, 31, 33,
};
constexpr BYTE kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// The sequence header and sequence extension, field by field: {value, bits}. The matrix goes
// between the two.
struct BitField {
  DWORD value;
  int bits;
};
constexpr BitField kSequenceHeader[] = {
    {0x000001B3, 32},  // sequence_header_code
    {720, 12},         // horizontal_size_value
    {480, 12},         // vertical_size_value
    {2, 4},            // aspect_ratio_information: 4:3
    {4, 4},            // frame_rate_code: 30000/1001
    {10000, 18},       // bit_rate_value, 400 bit/s units
    {1, 1},            // marker_bit
    {112, 10},         // vbv_buffer_size_value, 16 kbit units
    {0, 1},            // constrained_parameters_flag
    {0, 1},            // load_intra_quantiser_matrix
    {1, 1},            // load_non_intra_quantiser_matrix
};
constexpr BitField kSequenceExtension[] = {
    {0x000001B5, 32},  // extension_start_code
    {1, 4},            // sequence extension
    {0x48, 8},         // Main profile at Main level
    {0, 1},            // progressive_sequence
    {1, 2},            // chroma_format: 4:2:0
    {0, 2},            // horizontal_size_extension
    {0, 2},            // vertical_size_extension
    {0, 12},           // bit_rate_extension
    {1, 1},            // marker_bit
    {0, 8},            // vbv_buffer_size_extension
    {0, 1},            // low_delay
    {0, 2},            // frame_rate_extension_n
    {0, 5},            // frame_rate_extension_d
};

struct SequenceTemplate {
  BYTE bytes[kSequenceHeaderBytes] = {};
  SequenceTemplate() {
    int at = 0;
    for (const BitField& f : kSequenceHeader) at = WriteValueBits(bytes, at, f.value, f.bits);
    for (BYTE scan : kZigzag) at = WriteValueBits(bytes, at, kNonIntraMatrix[scan], 8);
    for (const BitField& f : kSequenceExtension) at = WriteValueBits(bytes, at, f.value, f.bits);
  }
};
const SequenceTemplate kTemplate;

// A format block from CoTaskMemAlloc, freed on every path.
struct TaskMemFree {
  void operator()(void* p) const { CoTaskMemFree(p); }
};
using FormatBlock = std::unique_ptr<BYTE, TaskMemFree>;

FormatBlock AllocFormat(DWORD bytes) {
  FormatBlock block(static_cast<BYTE*>(CoTaskMemAlloc(bytes)));
  if (!block) ThrowIfFailed(E_FAIL);
  std::memset(block.get(), 0, bytes);
  return block;
}

struct BstrFree {
  void operator()(OLECHAR* s) const { SysFreeString(s); }
};

// Creates the demultiplexer's output pin and maps one program stream to it; failures throw.
void CreateMappedPin(IMpeg2Demultiplexer* demux, AM_MEDIA_TYPE* type, const WCHAR* name, ULONG streamId,
                     ULONG substream, int offset) {
  if (!demux) ThrowIfFailed(E_POINTER);
  CGraphManager::Ref<IPin> pin;
  ThrowIfFailed(demux->CreateOutputPin(type, const_cast<LPWSTR>(name), pin.Put()));
  CGraphManager::Ref<IMPEG2StreamIdMap> map;
  ThrowIfFailed(pin->QueryInterface(IID_IMPEG2StreamIdMap, map.PutVoid()));
  ThrowIfFailed(map->MapStreamId(streamId, MPEG2_PROGRAM_ELEMENTARY_STREAM, substream, offset));
}

// The renderer's VMR-9 or VMR-7 form of an interface, handed to `call`; the query's failure
// or the call's result.
template <class Nine, class Seven, class Call>
HRESULT CallMixerInterface(IBaseFilter* renderer, bool vmr9, REFIID nine, REFIID seven, Call call) {
  if (!renderer) return E_NOINTERFACE;
  if (vmr9) {
    CGraphManager::Ref<Nine> control;
    const HRESULT hr = renderer->QueryInterface(nine, control.PutVoid());
    return FAILED(hr) ? hr : call(control.Get());
  }
  CGraphManager::Ref<Seven> control;
  const HRESULT hr = renderer->QueryInterface(seven, control.PutVoid());
  return FAILED(hr) ? hr : call(control.Get());
}

bool SameFile(const char* a, const char* b) {
  if (!IsNonEmpty(a) || !IsNonEmpty(b)) return !IsNonEmpty(a) && !IsNonEmpty(b);
  return std::strcmp(a, b) == 0;
}

}  // namespace

// ---- Bit fields ----------------------------------------------------------------------------------

int ReadBit(const BYTE* buffer, int offset) { return (buffer[offset / 8] >> (7 - offset % 8)) & 1; }

void WriteBit(BYTE* buffer, int offset, int bit) {
  const BYTE mask = static_cast<BYTE>(0x80 >> (offset % 8));
  if (bit)
    buffer[offset / 8] |= mask;
  else
    buffer[offset / 8] &= static_cast<BYTE>(~mask);
}

int WriteBits(BYTE* destination, int destinationOffset, const BYTE* source, int sourceOffset, int count) {
  for (int i = 0; i < count; ++i) WriteBit(destination, destinationOffset + i, ReadBit(source, sourceOffset + i));
  return destinationOffset + (count > 0 ? count : 0);
}

int WriteValueBits(BYTE* destination, int offset, DWORD value, int count) {
  const BYTE bytes[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  return WriteBits(destination, offset, bytes, 32 - count, count);
}

// ---- Renderer ------------------------------------------------------------------------------------

void CGraphManager::EnsureRenderer(bool useVmr9) {
  if (Renderer && useVmr9 != UsesVmr9) RemoveAndRelease(&Renderer);
  // An existing renderer of the asked kind stays: the preview never adds a second one.
  if (Renderer) return;
  UsesVmr9 = useVmr9 && SUCCEEDED(AddFilterByClsid(&CLSID_VideoMixingRenderer9, u"Video Mixing Renderer 9",
                                                   IID_IBaseFilter, Renderer.PutVoid()));
  if (!UsesVmr9)
    ThrowIfFailed(AddFilterByClsid(&CLSID_VideoRendererDefault, u"Video Renderer Default", IID_IBaseFilter,
                                   Renderer.PutVoid()));
}

// The window is shown only when the preview window places it.
void CGraphManager::TakeVideoWindow() {
  ThrowIfFailed(Graph->QueryInterface(IID_IVideoWindow, VideoWindow.PutVoid()));
  ThrowIfFailed(VideoWindow->put_AutoShow(OAFALSE));
}

// The preview's audio renderer clocks the graph.
void CGraphManager::UsePreviewClock() {
  Ref<IBasicAudio> audio;
  if (Builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, CaptureFilter.Get(), IID_IBasicAudio,
                             audio.PutVoid()) != S_OK ||
      !audio)
    return;
  Ref<IReferenceClock> clock;
  if (audio->QueryInterface(IID_IReferenceClock, clock.PutVoid()) != S_OK || !clock) return;
  Ref<IMediaFilter> graph;
  ThrowIfFailed(Graph->QueryInterface(IID_IMediaFilter, graph.PutVoid()));
  ThrowIfFailed(graph->SetSyncSource(clock.Get()));
}

HRESULT CGraphManager::SetAspectRatioMode(LONG mode) {
  return CallMixerInterface<IVMRAspectRatioControl9, IVMRAspectRatioControl>(
      Renderer.Get(), UsesVmr9, IID_IVMRAspectRatioControl9, IID_IVMRAspectRatioControl,
      [mode](auto* control) { return control->SetAspectRatioMode(static_cast<DWORD>(mode)); });
}

HRESULT CGraphManager::SetNumberOfStreams(LONG count) {
  return CallMixerInterface<IVMRFilterConfig9, IVMRFilterConfig>(
      Renderer.Get(), UsesVmr9, IID_IVMRFilterConfig9, IID_IVMRFilterConfig,
      [count](auto* config) { return config->SetNumberOfStreams(static_cast<DWORD>(count)); });
}

// ---- Preview -------------------------------------------------------------------------------------

HRESULT CGraphManager::BuildPreview(bool useVmr9, const EncoderConfig* config) {
  if (PreviewPin) return SetLastResult(S_OK);
  // The preview hangs on the tee: without one there is nothing to show.
  if (!Tee || !Graph || !Builder) return SetLastResult(E_NOINTERFACE);
  StopAndWait();
  BuildScope scope(this, nullptr);
  try {
    EnsureRenderer(useVmr9);
    if (CaptureType == 3) {
      // The Smart Tee's preview output either way: a connected capture output no longer counts.
      ThrowIfFailed(Builder->FindPin(Tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, CapturePin ? 0 : 1,
                                     PreviewPin.Put()));
      Ref<IBaseFilter> splitter = scope.Add(CLSID_DVSplitter, u"DV Splitter");
      ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Interleaved, PreviewPin.Get(), splitter.Get(),
                                          Renderer.Get()));
      // Into the sound card by name: left to intelligent connect, the sound would go into a free
      // input of the capture branch's AVI Mux and into the file.
      Ref<IBaseFilter> sound = scope.Add(CLSID_DSoundRender, u"Default DirectSound Device");
      ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Audio, PreviewPin.Get(), nullptr, sound.Get()));
    } else {
      ThrowIfFailed(Builder->FindPin(Tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, PreviewPin.Put()));
      EncoderConfig device{};
      if (!config) {
        if (!AvBoxDevice) ThrowIfFailed(E_NOINTERFACE);
        ThrowIfFailed(AvBoxDevice->GetEncoderConfig(kAllEncoderFields, &device));
        config = &device;
      }
      if (config->StreamType == 2) {
        Ref<IBaseFilter> demux = scope.Add(CLSID_MPEG2Demultiplexer, u"MPEG2 Demultiplexer");
        ThrowIfFailed(Builder->RenderStream(nullptr, nullptr, PreviewPin.Get(), nullptr, demux.Get()));
        Ref<IMpeg2Demultiplexer> pins;
        ThrowIfFailed(demux->QueryInterface(IID_IMpeg2Demultiplexer, pins.PutVoid()));
        CreateDemuxVideoPin(pins.Get(), config);
        CreateDemuxAudioPin(pins.Get(), config);
        // A decoder of the listener's first, else whatever the system has.
        if (FAILED(RenderWithDecoder(&MEDIATYPE_Video, Renderer.Get())))
          ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Video, PreviewPin.Get(), nullptr, Renderer.Get()));
        if (FAILED(RenderWithDecoder(&MEDIATYPE_Audio, nullptr)))
          ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Audio, PreviewPin.Get(), nullptr, nullptr));
      } else {
        // The renderer is already in the graph, where intelligent connect finds it.
        Ref<IBaseFilter> splitter = scope.Add(CLSID_MpegSplitter, u"MPEG Splitter");
        ThrowIfFailed(Builder->RenderStream(nullptr, nullptr, PreviewPin.Get(), nullptr, splitter.Get()));
        ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Video, PreviewPin.Get(), nullptr, nullptr));
        ThrowIfFailed(Builder->RenderStream(nullptr, &MEDIATYPE_Audio, PreviewPin.Get(), nullptr, nullptr));
      }
    }
    UsePreviewClock();
    TakeVideoWindow();
    scope.Commit();
  } catch (HRESULT hr) {
    TeardownPreview();
    return SetLastResult(hr);
  } catch (...) {
    TeardownPreview();
    return SetLastResult(E_FAIL);
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::CreateDemuxVideoPin(IMpeg2Demultiplexer* demux, const EncoderConfig* config) {
  if (!config) ThrowIfFailed(E_POINTER);
  const LONG width = config->Width, height = config->Height;
  const bool lines525 = height % 240 == 0;
  BYTE header[kSequenceHeaderBytes];
  std::memcpy(header, kTemplate.bytes, sizeof header);
  const BYTE w[2] = {static_cast<BYTE>(width >> 4), static_cast<BYTE>(width << 4)};
  const BYTE h[2] = {static_cast<BYTE>(height >> 4), static_cast<BYTE>(height << 4)};
  WriteBits(header, kWidthBitOffset, w, 0, kSizeBits);
  WriteBits(header, kHeightBitOffset, h, 0, kSizeBits);

  FormatBlock block = AllocFormat(kVideoFormatBytes);
  auto* info = reinterpret_cast<MPEG2VIDEOINFO*>(block.get());
  VIDEOINFOHEADER2& vih = info->hdr;
  vih.rcSource = RECT{0, 0, kFullWidth, lines525 ? kLines525 : kLines625};
  vih.rcTarget = RECT{0, 0, width, height};
  vih.dwBitRate = static_cast<DWORD>(config->BitRate);
  vih.AvgTimePerFrame = lines525 ? kFrameTime525 : kFrameTime625;
  vih.dwPictAspectRatioX = 4;
  vih.dwPictAspectRatioY = 3;
  vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  info->cbSequenceHeader = kSequenceHeaderBytes;
  info->dwProfile = AM_MPEG2Profile_Main;
  info->dwLevel = AM_MPEG2Level_Main;
  std::memcpy(info->dwSequenceHeader, header, sizeof header);

  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Video;
  type.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
  type.bFixedSizeSamples = FALSE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;
  type.formattype = FORMAT_MPEG2Video;
  type.cbFormat = kVideoFormatBytes;
  type.pbFormat = block.get();
  CreateMappedPin(demux, &type, u"MpegVideo", kVideoStreamId, 0, 0);
  return S_OK;
}

HRESULT CGraphManager::CreateDemuxAudioPin(IMpeg2Demultiplexer* demux, const EncoderConfig* config) {
  if (!config) ThrowIfFailed(E_POINTER);
  const auto rateIndex = static_cast<ULONG>(config->SampleRateIndex);
  const auto bitRateIndex = static_cast<ULONG>(config->AudioBitRateIndex);
  if (bitRateIndex >= std::size(kLayer2BitRatesKbps) || rateIndex >= std::size(kSampleRates)) ThrowIfFailed(E_FAIL);
  const DWORD rate = kSampleRates[rateIndex];
  AM_MEDIA_TYPE type{};
  type.majortype = MEDIATYPE_Audio;
  type.bFixedSizeSamples = TRUE;
  type.bTemporalCompression = FALSE;
  type.lSampleSize = 1;
  type.formattype = FORMAT_WaveFormatEx;
  FormatBlock block;
  if (config->AudioFormat == 2) {
    block = AllocFormat(sizeof(WAVEFORMATEX));
    auto* wfx = reinterpret_cast<WAVEFORMATEX*>(block.get());
    wfx->wFormatTag = 0;
    wfx->nChannels = 6;
    wfx->nSamplesPerSec = rate;
    wfx->nAvgBytesPerSec = rate;
    wfx->nBlockAlign = 1536;
    type.subtype = MEDIASUBTYPE_DOLBY_AC3;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = block.get();
    CreateMappedPin(demux, &type, u"AC-3 Audio", kPrivateStream1, kAc3Substream, kAc3DataOffset);
  } else if (config->AudioFormat == 0) {
    block = AllocFormat(sizeof(MPEG1WAVEFORMAT));
    auto* mpeg = reinterpret_cast<MPEG1WAVEFORMAT*>(block.get());
    mpeg->wfx.wFormatTag = WAVE_FORMAT_MPEG;
    mpeg->wfx.nChannels = 2;
    mpeg->wfx.nSamplesPerSec = rate;
    mpeg->wfx.nAvgBytesPerSec = 32000;
    mpeg->wfx.nBlockAlign = 768;
    mpeg->wfx.cbSize = sizeof(MPEG1WAVEFORMAT) - sizeof(WAVEFORMATEX);
    mpeg->fwHeadLayer = ACM_MPEG_LAYER2;
    mpeg->dwHeadBitrate = kLayer2BitRatesKbps[bitRateIndex] * 1000;
    mpeg->fwHeadMode = ACM_MPEG_STEREO;
    mpeg->fwHeadModeExt = 1;
    mpeg->wHeadEmphasis = 1;
    mpeg->fwHeadFlags = ACM_MPEG_ID_MPEG1;
    type.subtype = MEDIASUBTYPE_MPEG2_AUDIO;
    type.cbFormat = sizeof(MPEG1WAVEFORMAT);
    type.pbFormat = block.get();
    CreateMappedPin(demux, &type, u"MpegAudio", kMpegAudioStreamId, 0, 0);
  } else {
    // Linear PCM and MP3 have no preview.
    ThrowIfFailed(E_FAIL);
  }
  return S_OK;
}

HRESULT CGraphManager::RenderWithDecoder(const GUID* majorType, IBaseFilter* renderer) {
  if (!Listener) return E_NOINTERFACE;
  if (!Graph || !Builder) return E_NOINTERFACE;
  WCHAR* name = nullptr;
  Ref<IBaseFilter> decoder;
  HRESULT hr = Listener->CreateDecoder(majorType, &name, decoder.Put());
  if (hr != S_OK) {
    // A filter handed over with another success code is not used, but not kept either.
    std::free(name);
    return hr;
  }
  if (!decoder) {
    std::free(name);
    return E_POINTER;
  }
  hr = Graph->AddFilter(decoder.Get(), name);
  std::free(name);
  if (FAILED(hr)) return hr;
  hr = Builder->RenderStream(nullptr, majorType, PreviewPin.Get(), decoder.Get(), renderer);
  if (FAILED(hr)) RemoveAndRelease(&decoder);
  return hr;
}

HRESULT CGraphManager::RenderThroughFilter(const CLSID* clsid, const WCHAR* name, const GUID* majorType,
                                           IBaseFilter* renderer) {
  Ref<IBaseFilter> filter;
  HRESULT hr = AddFilterByClsid(clsid, name, IID_IBaseFilter, filter.PutVoid());
  if (FAILED(hr)) return hr;
  hr = Builder ? Builder->RenderStream(nullptr, majorType, PreviewPin.Get(), filter.Get(), renderer) : E_NOINTERFACE;
  if (FAILED(hr)) RemoveAndRelease(&filter);
  return hr;
}

// ---- PC playback ---------------------------------------------------------------------------------

HRESULT CGraphManager::OpenPlayback(bool useVmr9, const char* path) {
  if (FileSource && SameFile(PlaybackPath, path)) return S_OK;
  TeardownPlayback();
  if (!Graph) return SetLastResult(E_NOINTERFACE);
  try {
    EnsureRenderer(useVmr9);
    std::unique_ptr<OLECHAR, BstrFree> name;
    {
      BSTR text = nullptr;
      if (!ToBstr(path, &text)) ThrowIfFailed(E_POINTER);
      name.reset(text);
    }
    ThrowIfFailed(Graph->RenderFile(name.get(), nullptr));
    // The source is the filter reading that file. The graph names it after the file too, but a
    // filter's name is cut at 128 characters where a path may have 259.
    Ref<IEnumFilters> filters;
    ThrowIfFailed(Graph->EnumFilters(filters.Put()));
    filters->Reset();
    for (Ref<IBaseFilter> f; !FileSource && filters->Next(1, f.Put(), nullptr) == S_OK;) {
      Ref<IFileSourceFilter> source;
      LPOLESTR file = nullptr;
      if (f->QueryInterface(IID_IFileSourceFilter, source.PutVoid()) == S_OK &&
          source->GetCurFile(&file, nullptr) == S_OK && file) {
        if (std::u16string_view(file) == std::u16string_view(name.get())) FileSource = f;
        CoTaskMemFree(file);
      }
    }
    ThrowIfFailed(Graph->QueryInterface(IID_IMediaSeeking, MediaSeeking.PutVoid()));
    TakeVideoWindow();
    if (!ReplaceString(&PlaybackPath, path)) ThrowIfFailed(E_OUTOFMEMORY);
  } catch (HRESULT hr) {
    TeardownPlayback();
    return SetLastResult(hr);
  } catch (...) {
    TeardownPlayback();
    return SetLastResult(E_FAIL);
  }
  return SetLastResult(S_OK);
}

HRESULT CGraphManager::TeardownPlayback() {
  if (!Graph) return SetLastResult(S_OK);
  StopAndWait();
  // The device's branches go first, so that no branch field outlives its filters: a tee, a
  // capture file or a preview named here after the graph is empty would be taken for present.
  TeardownSource();
  TeardownDeviceOutput();
  FileSource.Reset();
  MediaSeeking.Reset();
  VideoWindow.Reset();
  Renderer.Reset();
  RemoveAllFilters(Graph.Get());
  InputType = 0;
  ReplaceString(&PlaybackPath, nullptr);
  return SetLastResult(S_OK);
}
