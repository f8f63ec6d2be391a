/*
 * Implements a probe filter for graph tests and the factory that builds it. Samples and the end of
 * the stream go from the input pin to the output pin if that is connected, and otherwise end at
 * the input, so one class serves as transform or renderer. State calls are logged before the base
 * class acts, and filters sharing a log show their relative order.
 */
#include "test_filters.h"

namespace dshow_test {

CProbeInput::CProbeInput(CProbeFilter* f, CCritSec* lock, HRESULT* phr, const GUID& accepts)
    : CRenderedInputPin("probe in", f, lock, phr, u"In"), m_probe(f), m_accepts(accepts) {}

STDMETHODIMP CProbeInput::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  // A sample the base class does not accept with S_OK is neither counted nor passed on.
  if (hr != S_OK) return hr;
  ++m_probe->received;
  return m_probe->Output() && m_probe->Output()->IsConnected() ? m_probe->Output()->Deliver(s) : S_OK;
}

STDMETHODIMP CProbeInput::EndOfStream() {
  if (m_probe->Output() && m_probe->Output()->IsConnected()) return m_probe->Output()->DeliverEndOfStream();
  return CRenderedInputPin::EndOfStream();
}

CProbeOutput::CProbeOutput(CProbeFilter* f, CCritSec* lock, HRESULT* phr, const GUID& produces)
    : CBaseOutputPin("probe out", f, lock, phr, u"Out"), m_produces(produces) {}

CProbeFilter::CProbeFilter(const CLSID& clsid, const std::string& name, const GUID& in, const GUID& out,
                           StateLog* log, HRESULT* phr)
    : CBaseFilter("probe", nullptr, &m_lock, clsid, phr), m_name(name), m_log(log), m_in(this, &m_lock, phr, in) {
  // GUID_NULL means no output pin, so users of Output() must test for null.
  if (out != GUID_NULL) m_out = std::make_unique<CProbeOutput>(this, &m_lock, phr, out);
}

STDMETHODIMP CProbeFilter::Stop() {
  if (m_log) m_log->Add(m_name + ":stop");
  return CBaseFilter::Stop();
}
STDMETHODIMP CProbeFilter::Pause() {
  if (m_log) m_log->Add(m_name + ":pause");
  return CBaseFilter::Pause();
}
STDMETHODIMP CProbeFilter::Run(REFERENCE_TIME t) {
  if (m_log) m_log->Add(m_name + ":run");
  return CBaseFilter::Run(t);
}

ComPtr<IBaseFilter> MakeProbe(const CLSID& clsid, const std::string& name, const GUID& in, const GUID& out,
                              StateLog* log, CProbeFilter** obj) {
  HRESULT hr = S_OK;
  auto* f = new CProbeFilter(clsid, name, in, out, log, &hr);
  if (obj) *obj = f;
  ComPtr<IBaseFilter> r;
  // Takes the first reference on the new object, so obj stays valid only while someone holds the
  // filter.
  f->NonDelegatingQueryInterface(IID_IBaseFilter, r.PutVoid());
  return r;
}

}  // namespace dshow_test
