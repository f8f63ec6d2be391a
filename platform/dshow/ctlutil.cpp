/*
 * Answers seeking and position calls by relaying them to another object, so that the filter keeps
 * no position of its own. Calls in seconds are turned into 100-ns units by
 * CMediaPositionOnSeeking, whose PositionSeeking() leads, in CPosPassThru, back to the same
 * object's IMediaSeeking. That side looks up the connected pin afresh for each call and hands
 * arguments and result through unchanged. Because no peer is kept between calls, a reconnected pin
 * is followed at once, and an unconnected one makes the relayed calls fail.
 */
#include "platform/dshow/ctlutil.h"

namespace {
// Seconds times this give 100-ns units: 2.5 s is 25,000,000.
constexpr double kUnitsPerSecond = 1e7;
}

// The pin is stored without a reference. A null pin is reported through phr, but the object is
// still built, so GetPeerSeeking tests the pin again.
CPosPassThru::CPosPassThru(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(name, pUnk, phr), m_pPin(pPin) {
  if (!pPin && phr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaPosition) return GetInterface(static_cast<IMediaPosition*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns the reference in *pMS and must release it; PLAT_PASS does so right
// after its one call.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** pMS) {
  *pMS = nullptr;
  if (!m_pPin) return E_POINTER;
  IPin* peer = nullptr;
  if (m_pPin->ConnectedTo(&peer) != S_OK || !peer) return VFW_E_NOT_CONNECTED;
  HRESULT hr = peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(pMS));
  // The seeking interface holds a reference of its own, so the pin's can be dropped here whether
  // or not the query succeeded.
  peer->Release();
  // Every query failure becomes E_NOTIMPL, which lets a caller tell a peer that cannot seek from a
  // pin without a connection.
  return FAILED(hr) ? E_NOTIMPL : S_OK;
}

// Forms a whole method body: it declares locals and returns, so nothing may follow it, and a
// method that uses it cannot name a parameter ms or hr.
#define PLAT_PASS(call)                     \
  IMediaSeeking* ms = nullptr;              \
  HRESULT hr = GetPeerSeeking(&ms);         \
  if (FAILED(hr)) return hr;                \
  hr = ms->call;                            \
  ms->Release();                            \
  return hr;

STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* p) { PLAT_PASS(GetCapabilities(p)) }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* p) { PLAT_PASS(CheckCapabilities(p)) }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* p) { PLAT_PASS(IsFormatSupported(p)) }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* p) { PLAT_PASS(QueryPreferredFormat(p)) }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* p) { PLAT_PASS(GetTimeFormat(p)) }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* p) { PLAT_PASS(IsUsingTimeFormat(p)) }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* p) { PLAT_PASS(SetTimeFormat(p)) }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* p) { PLAT_PASS(GetDuration(p)) }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* p) { PLAT_PASS(GetStopPosition(p)) }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* p) { PLAT_PASS(GetCurrentPosition(p)) }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* t, const GUID* tf, LONGLONG s, const GUID* sf) {
  PLAT_PASS(ConvertTimeFormat(t, tf, s, sf))
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) {
  PLAT_PASS(SetPositions(c, cf, s, sf))
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* c, LONGLONG* s) { PLAT_PASS(GetPositions(c, s)) }
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* e, LONGLONG* l) { PLAT_PASS(GetAvailable(e, l)) }
STDMETHODIMP CPosPassThru::SetRate(double r) { PLAT_PASS(SetRate(r)) }
STDMETHODIMP CPosPassThru::GetRate(double* r) { PLAT_PASS(GetRate(r)) }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* p) { PLAT_PASS(GetPreroll(p)) }

#undef PLAT_PASS

STDMETHODIMP CMediaPositionOnSeeking::get_Duration(REFTIME* plength) {
  if (!plength) return E_POINTER;
  LONGLONG d = 0;
  HRESULT hr = PositionSeeking()->GetDuration(&d);
  // The caller's value is written on success only; a failure such as VFW_E_NOT_CONNECTED leaves it
  // untouched.
  if (SUCCEEDED(hr)) *plength = static_cast<double>(d) / kUnitsPerSecond;
  return hr;
}

STDMETHODIMP CMediaPositionOnSeeking::put_CurrentPosition(REFTIME t) {
  // The cast drops any fraction of a unit, rounding toward zero.
  LONGLONG pos = static_cast<LONGLONG>(t * kUnitsPerSecond);
  // The null stop goes with AM_SEEKING_NoPositioning, so that the stop position stays as it is;
  // put_StopTime does the reverse.
  return PositionSeeking()->SetPositions(&pos, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
}

STDMETHODIMP CMediaPositionOnSeeking::get_CurrentPosition(REFTIME* pt) {
  if (!pt) return E_POINTER;
  LONGLONG pos = 0;
  HRESULT hr = PositionSeeking()->GetCurrentPosition(&pos);
  if (SUCCEEDED(hr)) *pt = static_cast<double>(pos) / kUnitsPerSecond;
  return hr;
}

STDMETHODIMP CMediaPositionOnSeeking::get_StopTime(REFTIME* pt) {
  if (!pt) return E_POINTER;
  LONGLONG stop = 0;
  HRESULT hr = PositionSeeking()->GetStopPosition(&stop);
  if (SUCCEEDED(hr)) *pt = static_cast<double>(stop) / kUnitsPerSecond;
  return hr;
}

STDMETHODIMP CMediaPositionOnSeeking::put_StopTime(REFTIME t) {
  LONGLONG stop = static_cast<LONGLONG>(t * kUnitsPerSecond);
  return PositionSeeking()->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning);
}

STDMETHODIMP CMediaPositionOnSeeking::get_PrerollTime(REFTIME* pt) {
  if (!pt) return E_POINTER;
  LONGLONG p = 0;
  HRESULT hr = PositionSeeking()->GetPreroll(&p);
  if (SUCCEEDED(hr)) *pt = static_cast<double>(p) / kUnitsPerSecond;
  return hr;
}

STDMETHODIMP CMediaPositionOnSeeking::put_PrerollTime(REFTIME) { return E_NOTIMPL; }
STDMETHODIMP CMediaPositionOnSeeking::put_Rate(double r) { return PositionSeeking()->SetRate(r); }
STDMETHODIMP CMediaPositionOnSeeking::get_Rate(double* r) { return PositionSeeking()->GetRate(r); }

STDMETHODIMP CMediaPositionOnSeeking::CanSeekForward(LONG* p) {
  if (!p) return E_POINTER;
  DWORD caps = AM_SEEKING_CanSeekForwards;
  // CheckCapabilities gives S_OK only when all the requested bits are present. S_FALSE and
  // failures alike, an unconnected pin included, are reported as OAFALSE with S_OK.
  HRESULT hr = PositionSeeking()->CheckCapabilities(&caps);
  *p = hr == S_OK ? OATRUE : OAFALSE;
  return S_OK;
}

STDMETHODIMP CMediaPositionOnSeeking::CanSeekBackward(LONG* p) {
  if (!p) return E_POINTER;
  DWORD caps = AM_SEEKING_CanSeekBackwards;
  HRESULT hr = PositionSeeking()->CheckCapabilities(&caps);
  *p = hr == S_OK ? OATRUE : OAFALSE;
  return S_OK;
}
