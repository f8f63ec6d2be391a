// CPosPassThru: the seeking interfaces of a filter that passes position requests to the
// output pin connected to one of its input pins (a renderer asks its source).
#pragma once
#include "platform/dshow/combase.h"
#include "platform/dshow/control.h"

// IMediaPosition (seconds) over an object's IMediaSeeking (100-ns units).
class CMediaPositionOnSeeking : public IMediaPosition {
 public:
  STDMETHOD(get_Duration)(REFTIME* plength) override;
  STDMETHOD(put_CurrentPosition)(REFTIME llTime) override;
  STDMETHOD(get_CurrentPosition)(REFTIME* pllTime) override;
  STDMETHOD(get_StopTime)(REFTIME* pllTime) override;
  STDMETHOD(put_StopTime)(REFTIME llTime) override;
  STDMETHOD(get_PrerollTime)(REFTIME* pllTime) override;
  STDMETHOD(put_PrerollTime)(REFTIME llTime) override;
  STDMETHOD(put_Rate)(double dRate) override;
  STDMETHOD(get_Rate)(double* pdRate) override;
  STDMETHOD(CanSeekForward)(LONG* pCanSeekForward) override;
  STDMETHOD(CanSeekBackward)(LONG* pCanSeekBackward) override;

 protected:
  ~CMediaPositionOnSeeking() = default;
  virtual IMediaSeeking* PositionSeeking() = 0;
};

class CPosPassThru : public CUnknown, public IMediaSeeking, public CMediaPositionOnSeeking {
 public:
  // `pPin` is the filter's input pin whose upstream peer answers; it must outlive this object.
  CPosPassThru(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin);

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  // IMediaSeeking
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) override;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) override;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) override;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) override;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) override;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) override;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) override;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) override;
  STDMETHOD(ConvertTimeFormat)(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                               const GUID* pSourceFormat) override;
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                          DWORD dwStopFlags) override;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) override;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) override;
  STDMETHOD(SetRate)(double dRate) override;
  STDMETHOD(GetRate)(double* pdRate) override;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) override;

 protected:
  IMediaSeeking* PositionSeeking() override { return this; }
  // The upstream peer's IMediaSeeking (with a reference); E_NOTIMPL / VFW_E_NOT_CONNECTED.
  HRESULT GetPeerSeeking(IMediaSeeking** pMS);

 private:
  IPin* m_pPin;
};
