// The base classes of filters and pins: CBaseFilter, CBasePin, CBaseOutputPin, CBaseInputPin,
// with their pin and media type enumerators. A filter owns its pins; a pin's reference count
// is its filter's.
#pragma once
#include "platform/dshow/allocator.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/dllsetup.h"
#include "platform/dshow/evcode.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/plainobj.h"
#include "platform/dshow/strmif.h"

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
 public:
  CBaseFilter(LPCTSTR name, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
              HRESULT* phr = nullptr);
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHOD(GetClassID)(CLSID* pClsID) override;
  // IMediaFilter: state changes reach every connected pin (Active, Run, Inactive).
  STDMETHOD(GetState)(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) override;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) override;
  STDMETHOD(Stop)() override;
  STDMETHOD(Pause)() override;
  STDMETHOD(Run)(REFERENCE_TIME tStart) override;
  // IBaseFilter
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) override;
  // Finds a pin by its id, which is its name by default.
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) override;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) override;
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) override;
  // IAMovieSetup, through GetSetupData.
  STDMETHOD(Register)() override;
  STDMETHOD(Unregister)() override;

  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }
  virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

  // The stream time of the filter's clock (clock time minus the run's start time).
  virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
  BOOL IsActive();
  BOOL IsStopped();
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  // Queues an event with the graph (EC_COMPLETE's second parameter defaults to this filter).
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // Asks the graph to reconnect `pPin` (with `pmt`, or as before).
  HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_name;
  IFilterGraph* m_pGraph = nullptr;
  IMediaEventSink* m_pSink = nullptr;
  LONG m_PinVersion = 1;
};

class CBasePin : public CUnknown, public IPin {
 public:
  CBasePin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
           LPCWSTR pName, PIN_DIRECTION dir);
  ~CBasePin() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;
  // A pin lives as long as its filter: its count is the filter's.
  STDMETHOD_(ULONG, NonDelegatingAddRef)() override;
  STDMETHOD_(ULONG, NonDelegatingRelease)() override;

  // IPin
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(Disconnect)() override;
  STDMETHOD(ConnectedTo)(IPin** pPin) override;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) override;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) override;
  STDMETHOD(QueryId)(LPWSTR* Id) override;
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) override;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) override;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) override;
  STDMETHOD(EndOfStream)() override;
  STDMETHOD(BeginFlush)() override = 0;
  STDMETHOD(EndFlush)() override = 0;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

  // Overridables of a connection.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  // The pin's preferred types by position: VFW_S_NO_MORE_ITEMS past the last.
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT CheckConnect(IPin* pPin);
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  // State changes from the filter.
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() const { return m_Connected; }
  BOOL IsStopped() { return m_pFilter->IsStopped(); }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  const std::u16string& Name() const { return m_name; }
  CBaseFilter* Filter() const { return m_pFilter; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  double CurrentRate() const { return m_dRate; }

 protected:
  HRESULT DisconnectInternal();
  HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
  HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);
  HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);

  std::u16string m_name;
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  std::atomic<bool> m_bRunTimeError{false};
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  CMediaType m_mt;
  REFERENCE_TIME m_tStart = 0;
  REFERENCE_TIME m_tStop = MAX_TIME;
  double m_dRate = 1.0;
  LONG m_TypeVersion = 1;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                 LPCWSTR pName);

  // Takes the downstream pin's IMemInputPin and negotiates the allocator.
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  // Commits the allocator when the filter pauses, decommits it when it stops.
  HRESULT Active() override;
  HRESULT Inactive() override;

  // The downstream pin's allocator when it offers one that takes our sizes, else ours.
  virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
  virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
  virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

  virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                    REFERENCE_TIME* pEndTime, DWORD dwFlags);
  virtual HRESULT Deliver(IMediaSample* pSample);
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

  // Calls that only an input pin takes.
  STDMETHOD(EndOfStream)() override { return E_UNEXPECTED; }
  STDMETHOD(BeginFlush)() override { return E_UNEXPECTED; }
  STDMETHOD(EndFlush)() override { return E_UNEXPECTED; }

  IMemAllocator* Allocator() const { return m_pAllocator; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                LPCWSTR pName);
  ~CBaseInputPin() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IMemInputPin
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) override;
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) override;
  // The base checks the streaming state; a derived pin calls it first.
  STDMETHOD(Receive)(IMediaSample* pSample) override;
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) override;
  STDMETHOD(ReceiveCanBlock)() override;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }

  STDMETHOD(BeginFlush)() override;
  STDMETHOD(EndFlush)() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  // VFW_E_WRONG_STATE when stopped, S_FALSE while flushing, VFW_E_RUNTIME_ERROR after an error.
  virtual HRESULT CheckStreaming();

  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BOOL m_bReadOnly = FALSE;
  std::atomic<BOOL> m_bFlushing{FALSE};
};

// An input pin of a renderer: the first end of stream while the filter runs (or at the run
// after it) is reported to the graph as EC_COMPLETE.
class CRenderedInputPin : public CBaseInputPin {
 public:
  CRenderedInputPin(LPCTSTR objectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                    LPCWSTR pName);

  STDMETHOD(EndOfStream)() override;
  STDMETHOD(EndFlush)() override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME tStart) override;

 protected:
  void DoCompleteHandling();
  BOOL m_bAtEndOfStream = FALSE;
  BOOL m_bCompleteNotified = FALSE;
};

class CEnumPins final : public plat::dshow::TPlainObject<IEnumPins, IID_IEnumPins> {
 public:
  CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
  ~CEnumPins() override;
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
  STDMETHOD(Skip)(ULONG cPins) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumPins** ppEnum) override;

 private:
  CBaseFilter* m_pFilter;
  int m_Position = 0;
  LONG m_Version;
};

class CEnumMediaTypes final : public plat::dshow::TPlainObject<IEnumMediaTypes, IID_IEnumMediaTypes> {
 public:
  CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
  ~CEnumMediaTypes() override;
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) override;
  STDMETHOD(Skip)(ULONG cMediaTypes) override;
  STDMETHOD(Reset)() override;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) override;

 private:
  CBasePin* m_pPin;
  int m_Position = 0;
  LONG m_Version;
};
