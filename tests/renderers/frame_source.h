// A source on the source base classes for renderer tests: `frames` samples of uncompressed video
// (RGB32, each frame one colour that tells its number) or PCM audio, stamped `duration` apart,
// with seeking on its output pin. It can hold its first delivery until a gate opens.
#pragma once
#include <atomic>
#include <mutex>

#include "dshow_fixture.h"
#include "platform/dshow/mediaformats.h"

namespace renderer_test {

using dshow_test::ComPtr;
using dshow_test::QueryAs;

constexpr LONG kWidth = 32;
constexpr LONG kHeight = 16;
constexpr REFERENCE_TIME kMs = 10'000;

// The colour of frame n.
inline BYTE FrameRed(LONGLONG n) { return static_cast<BYTE>(10 + n * 7); }
inline BYTE FrameGreen(LONGLONG n) { return static_cast<BYTE>(200 - n * 3); }
inline BYTE FrameBlue(LONGLONG n) { return static_cast<BYTE>(n * 5); }

struct SourceConfig {
  bool audio = false;
  LONGLONG frames = 10;
  REFERENCE_TIME duration = 100 * kMs;
  bool gated = false;             // hold the first delivery until OpenGate
  LONGLONG failAt = -1;           // frame whose filling fails with `failure`
  HRESULT failure = E_FAIL;
};

class CFrameSource;

class CFrameStream final : public CSourceStream, public IMediaSeeking {
 public:
  CFrameStream(HRESULT* phr, CFrameSource* source, const SourceConfig& config);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT GetMediaType(CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;

  // IMediaSeeking in media time.
  STDMETHODIMP GetCapabilities(DWORD* caps) override;
  STDMETHODIMP CheckCapabilities(DWORD* caps) override;
  STDMETHODIMP IsFormatSupported(const GUID* format) override;
  STDMETHODIMP QueryPreferredFormat(GUID* format) override;
  STDMETHODIMP GetTimeFormat(GUID* format) override;
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override;
  STDMETHODIMP SetTimeFormat(const GUID* format) override;
  STDMETHODIMP GetDuration(LONGLONG* duration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* stop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override;
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override;
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  STDMETHODIMP GetRate(double* rate) override {
    *rate = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    *preroll = 0;
    return S_OK;
  }

  void OpenGate() { m_gate.Set(); }
  LONGLONG Delivered() const { return m_delivered; }

 private:
  SourceConfig m_config;
  CAMEvent m_gate{TRUE};
  std::mutex m_posMutex;
  LONGLONG m_next = 0;       // next frame number
  LONGLONG m_segmentStart = 0;  // frame number at stream time 0
  std::atomic<LONGLONG> m_delivered{0};
};

class CFrameSource final : public CSource {
 public:
  CFrameSource(LPUNKNOWN outer, HRESULT* phr, const SourceConfig& config);
  CFrameStream* Stream() { return m_stream; }

 private:
  CFrameStream* m_stream;
};

// A source as an IBaseFilter (one reference) with its stream.
struct Source {
  CFrameSource* obj = nullptr;
  ComPtr<IBaseFilter> filter;
  CFrameStream* stream() const { return obj->Stream(); }
};
Source MakeFrameSource(const SourceConfig& config);

// The filter's first pin.
ComPtr<IPin> FirstPin(IBaseFilter* f);
// Creates a filter by class id.
ComPtr<IBaseFilter> Create(const CLSID& clsid);
// Takes every event queued now; the codes in order.
std::vector<LONG> DrainEvents(IMediaEventEx* events);

// Waits (on the clock, bounded) until a stock video renderer has presented `frames`.
bool WaitPresented(IBaseFilter* renderer, LONG frames);

// Bound for what should happen at once (ms), generous for a loaded machine.
constexpr LONG kBound = 30'000;

// A fresh machine with a filter graph and its control, event and seeking interfaces.
class GraphFixture : public dshow_test::Machine {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Waits for the end of the run; its event code.
  LONG WaitComplete();

  ComPtr<IGraphBuilder> graph_;
  ComPtr<IMediaControl> control_;
  ComPtr<IMediaEventEx> events_;
  ComPtr<IMediaSeeking> seeking_;
};

}  // namespace renderer_test
