// The audio renderer ("Default DirectSound Device", CLSID_DSoundRender): plays PCM at its time
// stamps, counts what it played, offers IBasicAudio and is a reference clock of its own. The
// device plays at real time, so the clock follows the platform's clock.
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/filters/stock.h"
#include "platform/filters/videorender.h"

namespace plat::filters {
namespace {

constexpr LONG kMinVolume = -10000;  // hundredths of a decibel
constexpr LONG kMaxBalance = 10000;
constexpr WORD kWaveFormatExtensible = 0xFFFE;

// Volume and balance are only stored and reported; no sample is scaled by them. Rendering updates
// the counters under m_statsMutex while the probe reads them, and the clock methods pass straight
// through to m_device.
class CAudioRenderer final : public CBaseRenderer, public IBasicAudio, public IReferenceClock, public IRendererProbe {
 public:
  CAudioRenderer(LPUNKNOWN pUnk, HRESULT* phr)
      : CBaseRenderer(CLSID_DSoundRender, "Default DirectSound Device", pUnk, phr) {
    m_pPinName = u"Audio Input pin (rendered)";
    // On failure m_device stays null, and the clock methods use it unchecked, so an object whose
    // constructor reported an error must not serve as a clock.
    HRESULT hr = CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER, IID_IReferenceClock,
                                  reinterpret_cast<void**>(&m_device));
    // An error already set by the base constructor is kept, so the first failure is the one
    // reported.
    if (FAILED(hr) && phr && SUCCEEDED(*phr)) *phr = hr;
  }
  ~CAudioRenderer() override {
    if (m_device) m_device->Release();
  }

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // The cast picks the base subobject whose vtable matches the interface asked for.
    if (riid == IID_IBasicAudio) return GetInterface(static_cast<IBasicAudio*>(this), ppv);
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    if (riid == IID_IRendererProbe) return GetInterface(static_cast<IRendererProbe*>(this), ppv);
    return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
  }

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    // Pointer and size are tested first because the copy below reads a whole WAVEFORMATEX.
    if (pmt->majortype != MEDIATYPE_Audio || pmt->formattype != FORMAT_WaveFormatEx || !pmt->pbFormat ||
        pmt->cbFormat < sizeof(WAVEFORMATEX))
      return VFW_E_TYPE_NOT_ACCEPTED;
    // A GUID_NULL subtype names no format, so the tag inside the block decides.
    if (pmt->subtype != MEDIASUBTYPE_PCM && pmt->subtype != GUID_NULL) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wfx;
    std::memcpy(&wfx, pmt->pbFormat, sizeof(wfx));
    if (wfx.wFormatTag != WAVE_FORMAT_PCM && wfx.wFormatTag != kWaveFormatExtensible) return VFW_E_TYPE_NOT_ACCEPTED;
    if (wfx.nChannels < 1 || wfx.nChannels > 8 || wfx.nSamplesPerSec < 1000 || wfx.nSamplesPerSec > 192000)
      return VFW_E_TYPE_NOT_ACCEPTED;
    if (wfx.wBitsPerSample != 8 && wfx.wBitsPerSample != 16 && wfx.wBitsPerSample != 24 && wfx.wBitsPerSample != 32)
      return VFW_E_TYPE_NOT_ACCEPTED;
    // Frames must be tightly packed: 16-bit stereo needs 2 * 16 / 8 = 4 bytes, six channels of 24
    // bits need 18.
    if (wfx.nBlockAlign != wfx.nChannels * wfx.wBitsPerSample / 8) return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
  }

  HRESULT SetMediaType(const CMediaType* pmt) override {
    std::lock_guard<std::mutex> g(m_statsMutex);
    // The whole block is kept, with any extra bytes behind the WAVEFORMATEX.
    m_format.assign(pmt->pbFormat, pmt->pbFormat + pmt->cbFormat);
    return S_OK;
  }

  HRESULT DoRenderSample(IMediaSample* pSample) override {
    std::lock_guard<std::mutex> g(m_statsMutex);
    // The sum is 64 bits wide: 48 kHz 16-bit stereo is 192000 bytes a second and would wrap 32
    // bits after about 6.2 hours.
    m_bytes += static_cast<ULONGLONG>(pSample->GetActualDataLength());
    // Counts media samples, that is buffers, not PCM frames.
    ++m_samples;
    return S_OK;
  }

  // IBasicAudio
  STDMETHODIMP put_Volume(LONG volume) override {
    // A value out of range is refused, not clamped, and the old volume stays.
    if (volume < kMinVolume || volume > 0) return E_INVALIDARG;
    m_volume = volume;
    return S_OK;
  }
  STDMETHODIMP get_Volume(LONG* volume) override {
    if (!volume) return E_POINTER;
    *volume = m_volume;
    return S_OK;
  }
  STDMETHODIMP put_Balance(LONG balance) override {
    if (balance < -kMaxBalance || balance > kMaxBalance) return E_INVALIDARG;
    m_balance = balance;
    return S_OK;
  }
  STDMETHODIMP get_Balance(LONG* balance) override {
    if (!balance) return E_POINTER;
    *balance = m_balance;
    return S_OK;
  }

  // IReferenceClock: the device's clock.
  STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override { return m_device->GetTime(pTime); }
  STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                          DWORD_PTR* cookie) override {
    // The cookie is the device clock's own, so Unadvise has to go to the same m_device.
    return m_device->AdviseTime(baseTime, streamTime, hEvent, cookie);
  }
  STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                              DWORD_PTR* cookie) override {
    return m_device->AdvisePeriodic(startTime, periodTime, hSemaphore, cookie);
  }
  STDMETHODIMP Unadvise(DWORD_PTR cookie) override { return m_device->Unadvise(cookie); }

  bool Picture(plat::test::filters::Picture*) override { return false; }
  bool Audio(plat::test::filters::AudioConsumed* consumed) override {
    if (!consumed) return false;
    // One lock over the format and both counters gives a matching set. Volume and balance are
    // atomics outside it and may change between their two reads.
    std::lock_guard<std::mutex> g(m_statsMutex);
    consumed->format = m_format;
    consumed->bytes = m_bytes;
    consumed->samples = m_samples;
    consumed->volume = m_volume;
    consumed->balance = m_balance;
    return true;
  }

 private:
  IReferenceClock* m_device = nullptr;
  std::mutex m_statsMutex;
  std::vector<BYTE> m_format;
  ULONGLONG m_bytes = 0;
  LONG m_samples = 0;
  std::atomic<LONG> m_volume{0};
  std::atomic<LONG> m_balance{0};
};

}  // namespace

// phr must not be null, since it is written when the allocation fails. A constructor error still
// returns the object, so the caller has to check *phr as well as the pointer.
CUnknown* CreateAudioRenderer(LPUNKNOWN outer, HRESULT* phr) {
  auto* f = new (std::nothrow) CAudioRenderer(outer, phr);
  if (!f) *phr = E_OUTOFMEMORY;
  return f;
}

}  // namespace plat::filters
