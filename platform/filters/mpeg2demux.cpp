// The MPEG-2 Demultiplexer: a program stream in, output pins made on request
// (IMpeg2Demultiplexer) with the stream ids mapped to each (IMPEG2StreamIdMap). Read from a file
// (pull mode) it makes a pin for the first video and the first audio stream it finds itself,
// so that a file renders.
#include <new>

#include "platform/dshow/mediaformats.h"
#include "platform/filters/mpegps/ps_splitter.h"
#include "platform/filters/stock.h"

namespace plat::filters {
namespace {

using plat::mpegps::CPsOutputPin;
using plat::mpegps::ProbedStream;
using plat::mpegps::StreamProbe;

class CMpeg2Demux final : public plat::mpegps::CPsSplitter, public IMpeg2Demultiplexer {
 public:
  CMpeg2Demux(LPUNKNOWN outer, HRESULT* phr) : CPsSplitter("CMpeg2Demux", outer, CLSID_MPEG2Demultiplexer, phr) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMpeg2Demultiplexer) return GetInterface(static_cast<IMpeg2Demultiplexer*>(this), ppv);
    return CPsSplitter::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP CreateOutputPin(AM_MEDIA_TYPE* mt, LPWSTR name, IPin** ppPin) override {
    if (!mt || !name || !ppPin) return E_POINTER;
    *ppPin = nullptr;
    CAutoLock lock(FilterLock());
    CPsOutputPin* pin = nullptr;
    HRESULT hr = AddOutput(name, *mt, &pin);
    if (FAILED(hr)) return hr;
    *ppPin = pin;
    pin->AddRef();
    return S_OK;
  }
  STDMETHODIMP SetOutputPinMediaType(LPWSTR name, AM_MEDIA_TYPE* mt) override {
    if (!name || !mt) return E_POINTER;
    CAutoLock lock(FilterLock());
    CPsOutputPin* pin = OutputNamed(name);
    return pin ? pin->SetType(*mt) : VFW_E_NOT_FOUND;
  }
  STDMETHODIMP DeleteOutputPin(LPWSTR name) override {
    if (!name) return E_POINTER;
    CAutoLock lock(FilterLock());
    return RemoveOutput(name);
  }

  const AMOVIESETUP_FILTER* GetSetupData() override;

 protected:
  bool AcceptsSubtype(const GUID& subtype) override { return subtype == MEDIASUBTYPE_MPEG2_PROGRAM; }

  HRESULT OnInputConnected(const StreamProbe* probe) override {
    // Pins on request keep their own maps; a file gets pins for what it holds.
    if (!probe || GetPinCount() > 1) return S_OK;
    AddFound(probe->Video(), u"Video");
    AddFound(probe->Audio(), u"Audio");
    return S_OK;
  }

 private:
  void AddFound(const ProbedStream* s, const char16_t* name) {
    if (!s) return;
    CMediaType mt;
    if (FAILED(plat::mpegps::StreamMediaType(*s, true, &mt))) return;
    CPsOutputPin* pin = nullptr;
    if (FAILED(AddOutput(name, mt, &pin))) return;
    pin->SetAutoCreated();
    // Private stream 1 payloads begin with the sub-stream header (id, frames, pointer).
    const bool private1 = s->streamId == plat::mpegps::kPrivateStream1;
    pin->MapStreamId(s->streamId, MPEG2_PROGRAM_ELEMENTARY_STREAM,
                     private1 ? static_cast<ULONG>(s->subStream) : SUBSTREAM_FILTER_VAL_NONE, private1 ? 4 : 0);
  }
};

const REGPINTYPES kInputTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM}};
const REGPINTYPES kOutputTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_MPEG2_VIDEO},
                                    {&MEDIATYPE_Audio, &MEDIASUBTYPE_MPEG2_AUDIO},
                                    {&MEDIATYPE_Audio, &MEDIASUBTYPE_DOLBY_AC3}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, kInputTypes},
    {u"Output", FALSE, TRUE, TRUE, TRUE, &CLSID_NULL, nullptr, 3, kOutputTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_MPEG2Demultiplexer, u"MPEG-2 Demultiplexer", MERIT_NORMAL, 2, kPins};

const AMOVIESETUP_FILTER* CMpeg2Demux::GetSetupData() { return &kSetup; }

}  // namespace

const AMOVIESETUP_FILTER* Mpeg2DemultiplexerSetup() { return &kSetup; }

CUnknown* CreateMpeg2Demultiplexer(LPUNKNOWN outer, HRESULT* phr) {
  auto* d = new (std::nothrow) CMpeg2Demux(outer, phr);
  if (!d) *phr = E_OUTOFMEMORY;
  return d;
}

}  // namespace plat::filters
