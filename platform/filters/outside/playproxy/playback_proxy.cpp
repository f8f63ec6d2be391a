// The Playback Proxy (CLSID_AvBoxPlaybackProxy), an outside filter of its own module: it takes
// an MPEG file from the async file reader and pushes its bytes, unchanged and in order, to the
// device's MPEG input pin.
//
//   "Input"   MEDIATYPE_Stream (MPEG-1 system or MPEG-2 program stream) from a pin that offers
//             IAsyncReader. At connection the file's first bytes are read: a file that does not
//             start a pack within them is refused (VFW_E_INVALID_FILE_FORMAT).
//   "Output"  MEDIATYPE_Stream with the file's subtype and a video format block, as the device's
//             MPEG input reads it: MPEG-2 an MPEG2VIDEOINFO (FORMAT_MPEG2Video) with the first
//             sequence header, its profile and picture size; MPEG-1 an MPEG1VIDEOINFO
//             (FORMAT_MPEGVideo). dwBitRate is the stream's mux rate, the rate at which the
//             device plays the bytes.
//   streaming from each pause after a stop the file is sent from its start, in 32 KiB samples,
//             from a thread of its own; at its end, end of stream. A read failure is
//             EC_ERRORABORT with its HRESULT.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/dshow/mediaformats.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/streams.h"
#include "platform/filters/mpegps/ps_types.h"
#include "platform/filters/outside/clsids.h"

using plat::outside::CLSID_AvBoxPlaybackProxy;

#define PLAYPROXY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using plat::dshow::ComPtr;

constexpr LONG kSampleBytes = 0x8000;
constexpr LONG kSamples = 8;
constexpr std::size_t kHeadBytes = 512 * 1024;

class CPlaybackProxy;

class CProxyInput final : public CBaseInputPin {
 public:
  CProxyInput(CPlaybackProxy* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (pmt->majortype != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
    return pmt->subtype == MEDIASUBTYPE_MPEG2_PROGRAM || pmt->subtype == MEDIASUBTYPE_MPEG1System ||
                   pmt->subtype == GUID_NULL
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CompleteConnect(IPin* peer) override;
  HRESULT BreakConnect() override;
  HRESULT Inactive() override {
    // The file is read through IAsyncReader: no allocator of its own to decommit.
    HRESULT hr = CBaseInputPin::Inactive();
    return hr == VFW_E_NO_ALLOCATOR ? S_OK : hr;
  }
  STDMETHODIMP Receive(IMediaSample*) override { return E_UNEXPECTED; }
  IAsyncReader* Reader() const { return m_reader.Get(); }

 private:
  CPlaybackProxy* m_proxy;
  ComPtr<IAsyncReader> m_reader;
};

class CProxyOutput final : public CBaseOutputPin {
 public:
  CProxyOutput(CPlaybackProxy* f, CCritSec* lock, HRESULT* phr);
  ~CProxyOutput() override { StopThread(); }
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (!m_type.IsValid()) return VFW_E_NOT_CONNECTED;
    // The device reads the stream's rate and picture from the format: only ours will do.
    return *pmt == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0 || !m_type.IsValid()) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(m_type);
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    ALLOCATOR_PROPERTIES want = *props, actual{};
    want.cbBuffer = std::max(want.cbBuffer, kSampleBytes);
    want.cBuffers = std::max(want.cBuffers, kSamples);
    if (want.cbAlign <= 0) want.cbAlign = 1;
    HRESULT hr = alloc->SetProperties(&want, &actual);
    return FAILED(hr) ? hr : actual.cbBuffer > 0 ? S_OK : E_FAIL;
  }
  HRESULT Active() override;
  HRESULT Inactive() override {
    m_stop = true;
    HRESULT hr = CBaseOutputPin::Inactive();  // a thread waiting for a buffer returns
    StopThread();
    return hr;
  }
  void SetType(const CMediaType& mt) { m_type = mt; }
  void ClearType() { m_type.Set(CMediaType()); }  // frees the format block too

 private:
  void StopThread() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  void Send();

  CPlaybackProxy* m_proxy;
  CMediaType m_type;
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

class CPlaybackProxy final : public CBaseFilter {
 public:
  CPlaybackProxy(LPUNKNOWN outer, HRESULT* phr)
      : CBaseFilter("CPlaybackProxy", outer, &m_lock, CLSID_AvBoxPlaybackProxy, phr),
        m_input(this, &m_lock, phr),
        m_output(this, &m_lock, phr) {}
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override {
    return n == 0 ? static_cast<CBasePin*>(&m_input) : n == 1 ? static_cast<CBasePin*>(&m_output) : nullptr;
  }
  const AMOVIESETUP_FILTER* GetSetupData() override;

  CProxyInput& Input() { return m_input; }
  CProxyOutput& Output() { return m_output; }

 private:
  CCritSec m_lock;
  CProxyInput m_input;
  CProxyOutput m_output;
};

// The output's media type for a file whose first bytes are `head`.
HRESULT OutputType(const std::vector<std::uint8_t>& head, CMediaType* mt) {
  plat::mpegps::StreamProbe probe;
  probe.Head(head);
  if (!probe.found()) return VFW_E_INVALID_FILE_FORMAT;
  const bool mpeg2 = probe.firstPack().mpeg2;
  std::optional<plat::mpegps::VideoSequence> seq;
  if (const auto* v = probe.Video()) seq = plat::mpegps::FindSequenceHeader(v->head);
  if (!seq) {
    // No picture found: the size of the standard's full picture.
    seq.emplace();
    seq->width = mpeg2 ? 720 : 352;
    seq->height = mpeg2 ? 480 : 240;
    seq->frameRateCode = 4;
    seq->mpeg2 = mpeg2;
  }
  HRESULT hr = plat::mpegps::VideoMediaType(*seq, mt);
  if (FAILED(hr)) return hr;
  const DWORD rate = probe.firstPack().muxRate * 400;  // 50 bytes/s units in bit/s
  if (seq->mpeg2)
    reinterpret_cast<MPEG2VIDEOINFO*>(mt->Format())->hdr.dwBitRate = rate;
  else
    reinterpret_cast<MPEG1VIDEOINFO*>(mt->Format())->hdr.dwBitRate = rate;
  mt->SetType(&MEDIATYPE_Stream);
  mt->SetSubtype(mpeg2 ? &MEDIASUBTYPE_MPEG2_PROGRAM : &MEDIASUBTYPE_MPEG1System);
  mt->SetTemporalCompression(FALSE);
  mt->SetSampleSize(1);
  return S_OK;
}

CProxyInput::CProxyInput(CPlaybackProxy* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("proxy input", f, lock, phr, u"Input"), m_proxy(f) {}

HRESULT CProxyInput::CompleteConnect(IPin* peer) {
  HRESULT hr = CBaseInputPin::CompleteConnect(peer);
  if (FAILED(hr)) return hr;
  ComPtr<IAsyncReader> reader = plat::dshow::QueryAs<IAsyncReader>(peer, IID_IAsyncReader);
  if (!reader) return E_NOINTERFACE;
  LONGLONG total = 0, available = 0;
  hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::clamp<LONGLONG>(total, 0, kHeadBytes)));
  if (head.empty()) return VFW_E_INVALID_FILE_FORMAT;
  hr = reader->SyncRead(0, static_cast<LONG>(head.size()), head.data());
  if (FAILED(hr)) return hr;
  CMediaType mt;
  hr = OutputType(head, &mt);
  if (FAILED(hr)) return hr;
  m_proxy->Output().SetType(mt);
  m_proxy->IncrementPinVersion();
  m_reader = reader;
  return S_OK;
}

HRESULT CProxyInput::BreakConnect() {
  m_reader.Reset();
  if (!m_proxy->Output().IsConnected()) m_proxy->Output().ClearType();
  return CBaseInputPin::BreakConnect();
}

CProxyOutput::CProxyOutput(CPlaybackProxy* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("proxy output", f, lock, phr, u"Output"), m_proxy(f) {
  m_bTryMyTypesFirst = true;
}

HRESULT CProxyOutput::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (!m_proxy->Input().Reader()) return VFW_E_NOT_CONNECTED;
  StopThread();
  m_stop = false;
  m_thread = std::thread([this] { Send(); });
  return S_OK;
}

void CProxyOutput::Send() {
  IAsyncReader* reader = m_proxy->Input().Reader();
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  for (LONGLONG at = 0; SUCCEEDED(hr) && at < total && !m_stop;) {
    IMediaSample* sample = nullptr;
    if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) return;  // stopping
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    const LONG n = static_cast<LONG>(std::min<LONGLONG>(total - at, sample->GetSize()));
    hr = reader->SyncRead(at, n, p);
    if (SUCCEEDED(hr)) {
      sample->SetActualDataLength(n);
      sample->SetDiscontinuity(at == 0 ? TRUE : FALSE);
      hr = Deliver(sample);
      at += n;
    }
    sample->Release();
    if (hr != S_OK) {
      // Downstream stopped taking samples (S_FALSE, a flush or a stop): no error of ours.
      if (FAILED(hr) && !m_stop && !m_bRunTimeError) m_proxy->NotifyEvent(EC_ERRORABORT, hr, 0);
      return;
    }
  }
  if (!m_stop) DeliverEndOfStream();
}

const REGPINTYPES kStreamTypes[] = {{&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG2_PROGRAM},
                                    {&MEDIATYPE_Stream, &MEDIASUBTYPE_MPEG1System}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kStreamTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 2, kStreamTypes},
};
const AMOVIESETUP_FILTER kSetup = {&CLSID_AvBoxPlaybackProxy, u"Playback Proxy", MERIT_DO_NOT_USE, 2, kPins};

const AMOVIESETUP_FILTER* CPlaybackProxy::GetSetupData() { return &kSetup; }

CUnknown* CreatePlaybackProxy(LPUNKNOWN outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CPlaybackProxy(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Playback Proxy", &CLSID_AvBoxPlaybackProxy, &CreatePlaybackProxy, nullptr, &kSetup},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

PLAYPROXY_EXPORT HRESULT DllRegisterServer() { return AMovieDllRegisterServer2(TRUE); }
PLAYPROXY_EXPORT HRESULT DllUnregisterServer() { return AMovieDllRegisterServer2(FALSE); }
