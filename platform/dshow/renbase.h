// The renderer base classes: CBaseRenderer (one input pin, samples presented at their time on the
// graph's reference clock, the first sample held while paused, end of stream reported once the
// last sample has been presented) and CBaseVideoRenderer (frames drawn and dropped, IQualProp).
//
// Scheduling: a sample's start time is a stream time; it is due at the run's start time plus that
// stream time on the filter's clock (IReferenceClock::AdviseTime). Receive blocks the streaming
// thread until the sample has been presented (or dropped), so the upstream filter is paced by it.
// Without a clock, or for a sample without time stamps, the sample is presented at once.
//
// Pause: the first sample that arrives is handed to OnReceiveFirstSample and held; the state
// change to paused completes only then (GetState answers VFW_S_STATE_INTERMEDIATE until a sample
// or the end of stream arrives). Run presents the held sample at its time.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/control.h"
#include "platform/dshow/ctlutil.h"

class CBaseRenderer;

inline constexpr IID IID_IQualProp = MakeGuid("1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3");

// Quality figures of a video renderer since streaming started.
struct IQualProp : IUnknown {
  STDMETHOD(get_FramesDroppedInRenderer)(int* pcFrames) PURE;
  STDMETHOD(get_FramesDrawn)(int* pcFramesDrawn) PURE;
  // Frames per second times 100.
  STDMETHOD(get_AvgFrameRate)(int* piAvgFrameRate) PURE;
  // Milliseconds.
  STDMETHOD(get_Jitter)(int* iJitter) PURE;
  STDMETHOD(get_AvgSyncOffset)(int* piAvg) PURE;
  STDMETHOD(get_DevSyncOffset)(int* piDev) PURE;

 protected:
  ~IQualProp() = default;
};

// The renderer's seeking: requests pass upstream; the current position is the media time of the
// last sample presented (its start time plus the start of the segment it belongs to).
class CRendererPosPassThru : public CPosPassThru {
 public:
  CRendererPosPassThru(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);

  // From the renderer.
  HRESULT RegisterMediaTime(IMediaSample* pMediaSample);
  HRESULT SetSegmentStart(REFERENCE_TIME tStart);
  HRESULT ResetMediaTime();
  HRESULT EOS();

  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) override;

 private:
  std::mutex m_mutex;
  bool m_bHaveTime = false;
  REFERENCE_TIME m_tLast = 0;
  REFERENCE_TIME m_tSegment = 0;
  bool m_bEOS = false;
};

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName);

  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(EndOfStream)() override;
  STDMETHOD(BeginFlush)() override;
  STDMETHOD(EndFlush)() override;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // Without the renderer's lock: the streaming thread checks while it may wait.
  BOOL IsFlushing() const { return m_bFlushing; }

 protected:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  CBaseRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IMediaFilter
  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Run)(REFERENCE_TIME StartTime) override;
  STDMETHOD(GetState)(DWORD dwMSecs, FILTER_STATE* State) override;

  // IAMFilterMiscFlags
  STDMETHOD_(ULONG, GetMiscFlags)() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  CRendererInputPin* InputPin() { return m_pInputPin.load(); }

  // What a renderer provides.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;

  // Overridables.
  virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  // The first sample that arrives while paused (a video renderer shows it).
  virtual void OnReceiveFirstSample(IMediaSample*) {}
  // Around DoRenderSample.
  virtual void OnRenderStart(IMediaSample*) {}
  virtual void OnRenderEnd(IMediaSample*) {}
  // A sample that came too late to be presented at its time: S_OK drops it (it is counted),
  // S_FALSE presents it late. The base drops nothing.
  virtual HRESULT ShouldDropLateSample(IMediaSample*, REFERENCE_TIME /*lateBy*/) { return S_FALSE; }
  virtual void OnSampleDropped(IMediaSample*) {}
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // From the input pin, on the streaming thread: blocks until the sample is presented or dropped.
  virtual HRESULT Receive(IMediaSample* pMediaSample);

  // The stream time of the run's clock (what the scheduling uses), safe on the streaming thread.
  HRESULT StreamTime(REFERENCE_TIME& rtStream) override;

  BOOL IsEndOfStream();
  // True once a sample is held (paused) or the end of stream has come.
  BOOL HaveSampleOrEnd();

 protected:
  // The input pin's name ("In" by default); a renderer may set it before the first GetPin.
  LPCWSTR m_pPinName = u"In";
  CCritSec m_InterfaceLock;  // the filter lock: state changes, connections
  CCritSec m_RendererLock;   // held around presenting a sample

 private:
  friend class CRendererInputPin;
  enum class Wake { kRender, kDrop, kAbort };
  Wake WaitForRenderTime(IMediaSample* sample);
  void SignalWaiters();  // under m_mutex
  void WaitReceiveDone(std::unique_lock<std::mutex>& lk);
  void ResetStreamingState();  // under m_mutex
  CRendererPosPassThru* Position();

  std::atomic<CRendererInputPin*> m_pInputPin{nullptr};
  std::atomic<CRendererPosPassThru*> m_pPosition{nullptr};
  CCritSec m_positionLock;

  // Streaming state, guarded by m_mutex.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  LONG_PTR m_hAdvise = 0;  // the semaphore that AdviseTime releases (and Stop/Flush to wake)
  bool m_bAbort = false;      // stopped or flushing: the waiting sample goes
  bool m_bHaveSample = false; // a sample arrived since the pause began
  bool m_bInReceive = false;
  bool m_bEOS = false;        // end of stream received
  bool m_bEOSDelivered = false;
  bool m_bStreaming = false;  // OnStartStreaming called
  REFERENCE_TIME m_tRunStart = 0;
  IReferenceClock* m_pRunClock = nullptr;  // the clock of the run, with a reference
};

// A video renderer: counts frames drawn and dropped; a frame that is late by more than a frame
// (at least kLateTolerance) is dropped, unless no frame was drawn for kMaxDrawGap of stream time,
// so that a slow upstream still shows pictures.
class CBaseVideoRenderer : public CBaseRenderer, public IQualProp {
 public:
  static constexpr REFERENCE_TIME kLateTolerance = 100 * 10'000;  // 100 ms
  static constexpr REFERENCE_TIME kMaxDrawGap = 1000 * 10'000;    // 1 s

  CBaseVideoRenderer(REFCLSID RenderClass, LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IQualProp
  STDMETHOD(get_FramesDroppedInRenderer)(int* pcFrames) override;
  STDMETHOD(get_FramesDrawn)(int* pcFramesDrawn) override;
  STDMETHOD(get_AvgFrameRate)(int* piAvgFrameRate) override;
  STDMETHOD(get_Jitter)(int* iJitter) override;
  STDMETHOD(get_AvgSyncOffset)(int* piAvg) override;
  STDMETHOD(get_DevSyncOffset)(int* piDev) override;

  HRESULT ShouldDropLateSample(IMediaSample* pSample, REFERENCE_TIME lateBy) override;
  void OnSampleDropped(IMediaSample* pSample) override;
  void OnRenderEnd(IMediaSample* pSample) override;
  HRESULT OnStartStreaming() override;
  // After a flush (a seek) the next frame is drawn however late, as the first one is.
  HRESULT EndFlush() override;

  LONG FramesDrawn();
  LONG FramesDropped();

 private:
  std::mutex m_statsMutex;
  LONG m_cFramesDrawn = 0;
  LONG m_cFramesDropped = 0;
  bool m_bDrewAny = false;
  bool m_bDrewSinceFlush = false;
  REFERENCE_TIME m_tLastDrawn = 0;   // stream time of the last frame drawn
  REFERENCE_TIME m_tFirstDrawn = 0;
  LONGLONG m_sumAbsOffset = 0;       // 100-ns units, |presented - due|
};
