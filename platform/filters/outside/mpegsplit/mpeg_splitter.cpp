// The MPEG Splitter (CLSID_MpegSplitter), an outside filter of its own module: an MPEG-1 system
// stream in (a program stream is taken as well), from a tee (push) or from the async reader
// (pull), and two outputs, "Video" (MPEG-1 video, MPEG1VIDEOINFO with the sequence header) and
// "Audio" (MPEG-1 audio, MPEG1WAVEFORMAT). Read from a file, the outputs carry the types of the
// streams found; pushed, the stream's headers are not known when the pins connect: the types are
// those of the box's MPEG-1 stream (352 x 240, layer II at 48 kHz), and the first sequence
// header's real type goes downstream on the sample that carries it.
#include <cstring>
#include <new>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/streams.h"
#include "platform/filters/mpegps/ps_splitter.h"
#include "platform/filters/outside/clsids.h"

using plat::outside::CLSID_MpegSplitter;

#define MPEGSPLIT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using plat::mpegps::CPsOutputPin;
using plat::mpegps::StreamProbe;

constexpr ULONG kVideoId = 0xE0;
constexpr ULONG kAudioId = 0xC0;

class CMpegSplitter final : public plat::mpegps::CPsSplitter {
 public:
  CMpegSplitter(LPUNKNOWN outer, HRESULT* phr) : CPsSplitter("CMpegSplitter", outer, CLSID_MpegSplitter, phr) {}

  const AMOVIESETUP_FILTER* GetSetupData() override;

 protected:
  // A capture pin may label the box's MPEG-1 stream with the program-stream subtype; the packs
  // tell the two apart.
  bool AcceptsSubtype(const GUID& subtype) override {
    return subtype == MEDIASUBTYPE_MPEG1System || subtype == MEDIASUBTYPE_MPEG2_PROGRAM;
  }

  HRESULT OnInputConnected(const StreamProbe* probe) override {
    if (GetPinCount() > 1) return S_OK;
    CMediaType video, audio;
    ULONG audioId = kAudioId, audioSub = SUBSTREAM_FILTER_VAL_NONE;
    int audioOffset = 0;
    const plat::mpegps::ProbedStream* v = probe ? probe->Video() : nullptr;
    const plat::mpegps::ProbedStream* a = probe ? probe->Audio() : nullptr;
    if (!v || FAILED(plat::mpegps::StreamMediaType(*v, false, &video))) DefaultVideo(&video);
    if (!a || FAILED(plat::mpegps::StreamMediaType(*a, false, &audio))) {
      DefaultAudio(&audio);
    } else if (a->streamId == plat::mpegps::kPrivateStream1) {
      audioId = a->streamId;
      audioSub = static_cast<ULONG>(a->subStream);
      audioOffset = 4;
    }
    CPsOutputPin* videoPin = nullptr;
    HRESULT hr = Add(u"Video", video, v ? v->streamId : kVideoId, SUBSTREAM_FILTER_VAL_NONE, 0, &videoPin);
    if (SUCCEEDED(hr) && !v) videoPin->TypeFromStream();
    if (SUCCEEDED(hr)) hr = Add(u"Audio", audio, audioId, audioSub, audioOffset, nullptr);
    return hr;
  }

 private:
  HRESULT Add(const char16_t* name, const CMediaType& mt, ULONG id, ULONG sub, int offset, CPsOutputPin** made) {
    CPsOutputPin* pin = nullptr;
    HRESULT hr = AddOutput(name, mt, &pin);
    if (FAILED(hr)) return hr;
    pin->SetAutoCreated();
    if (made) *made = pin;
    return pin->MapStreamId(id, MPEG2_PROGRAM_ELEMENTARY_STREAM, sub, offset);
  }
  static void DefaultVideo(CMediaType* mt) {
    plat::mpegps::VideoSequence seq;
    seq.width = 352;
    seq.height = 240;
    seq.frameRateCode = 4;
    plat::mpegps::VideoMediaType(seq, mt);
  }
  static void DefaultAudio(CMediaType* mt) {
    plat::mpegps::MpegAudioHeader h;
    h.layer = 2;
    h.sampleRate = 48000;
    h.bitRate = 256000;
    plat::mpegps::MpegAudioMediaType(h, false, mt);
  }
};

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const REGPINTYPES kVideoTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG1Payload}};
const REGPINTYPES kAudioTypes[] = {{&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG1AudioPayload}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {u"Video", FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, nullptr, 1, kVideoTypes},
    {u"Audio", FALSE, TRUE, TRUE, FALSE, &CLSID_NULL, nullptr, 1, kAudioTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_MpegSplitter, u"MPEG Splitter", MERIT_NORMAL, 3, kPins};

const AMOVIESETUP_FILTER* CMpegSplitter::GetSetupData() { return &kSetup; }

CUnknown* CreateMpegSplitter(LPUNKNOWN outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CMpegSplitter(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"MPEG Splitter", &CLSID_MpegSplitter, &CreateMpegSplitter, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

MPEGSPLIT_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
MPEGSPLIT_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
