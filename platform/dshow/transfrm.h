// CTransformFilter: a filter with one input pin ("XForm In") and one output pin ("XForm Out")
// whose output samples are made from its input samples on the upstream streaming thread. The
// derived filter checks the types, sizes the output buffers and transforms one sample into
// another, or overrides Receive to deliver any number of output samples per input sample.
// Seeking requests on the output pin pass to the upstream filter (CPosPassThru).
#pragma once
#include "platform/dshow/amfilter.h"
#include "platform/dshow/ctlutil.h"

class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(LPCTSTR objectName, CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  STDMETHOD(QueryId)(LPWSTR* Id) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  // The filter's input check, and while the output is connected, that the pair still fits.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  // VFW_E_NOT_CONNECTED while the output has no peer, else the base checks.
  HRESULT CheckStreaming() override;

  // One sample at a time under the filter's receive lock.
  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(EndOfStream)() override;
  STDMETHOD(BeginFlush)() override;
  STDMETHOD(EndFlush)() override;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // A streaming error: later samples are refused until the next stop or flush.
  void SetRunTimeError() { m_bRunTimeError = true; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(LPCTSTR objectName, CTransformFilter* pFilter, HRESULT* phr, LPCWSTR pName);
  ~CTransformOutputPin() override;

  DECLARE_IUNKNOWN
  // IMediaSeeking and IMediaPosition pass to the upstream filter.
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  STDMETHOD(QueryId)(LPWSTR* Id) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
  // Output types exist only once the input is connected.
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;

 protected:
  CTransformFilter* m_pTransformFilter;
  CPosPassThru* m_pPosition = nullptr;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(LPCTSTR name, LPUNKNOWN pUnk, REFCLSID clsid);
  ~CTransformFilter() override;

  int GetPinCount() override { return 2; }
  // 0 the input, 1 the output; the pins are made on the first call (CreatePins).
  CBasePin* GetPin(int n) override;
  // "In" and "Out" as well as the pins' names.
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override;

  // Stop: the pins go inactive (a thread blocked on an output buffer returns), then, once no
  // sample is inside Receive, StopStreaming. Pause from stopped: StartStreaming first; with no
  // input connected the downstream filter gets its end of stream at once.
  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;

  // ---- What a transform provides ----
  // Fills `pOut` from `pIn`: S_OK delivers it, S_FALSE skips it, a failure stops the stream.
  virtual HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut);
  virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) = 0;
  // The output types by position, once the input is connected.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) = 0;

  // ---- Overridables with defaults ----
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  // One output sample per input sample through Transform. Called under the receive lock.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
  // Makes the pins; a derived filter may make pins of its own classes.
  virtual HRESULT CreatePins();

  // For DecideBufferSize: asks the allocator for at least `count` buffers of `size` bytes (and
  // what the peer asked); E_FAIL when it gives buffers smaller than `minimum`.
  static HRESULT SetBuffers(IMemAllocator* alloc, const ALLOCATOR_PROPERTIES* asked, LONG count, LONG size,
                            LONG minimum);
  // An output buffer carrying the input sample's times, flags and media times.
  HRESULT InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample);
  // A failure on the streaming thread: EC_ERRORABORT with `hr` (once per run) and the input
  // refuses further samples. Returns `hr`.
  HRESULT StreamingError(HRESULT hr);

  CTransformInputPin* InputPin() const { return m_pInput; }
  CTransformOutputPin* OutputPin() const { return m_pOutput; }

 protected:
  friend class CTransformInputPin;
  friend class CTransformOutputPin;

  CCritSec m_csFilter;   // state changes and connections
  CCritSec m_csReceive;  // one sample, end of stream or segment at a time
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bSampleSkipped = FALSE;
  BOOL m_bQualityChanged = FALSE;
  BOOL m_bErrorNotified = FALSE;
};
