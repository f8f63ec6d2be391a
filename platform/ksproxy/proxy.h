// The proxy filter: a DirectShow filter over one driver filter, created by the system device
// enumerator's moniker (class kDefaultDeviceFilterClsid) and given its device through
// IPersistPropertyBag::Load ("DevicePath"). Its pins are the driver's pins, in the driver's order:
//   names      KSPROPERTY_PIN_NAME (text from the media categories the install data registers)
//   category   answered through the pin's IKsPropertySet on AMPROPSETID_Pin
//   mediums    AMPROPERTY_PIN_MEDIUM, the driver's first medium; a pin with a medium of its own
//              connects only to a peer of the same medium
//   types      one per data range, through the driver's data intersection
// An output (capture) pin opens its driver pin when it connects and closes it when it
// disconnects; the filter's Stop, Pause and Run become the stream states STOP, PAUSE and RUN.
// While active, the pin's streaming thread keeps the framing's number of read requests out, each
// into a sample's own buffer, and delivers the samples in the order the reads went out. When the
// device goes away the graph gets EC_DEVICE_LOST (the filter, 0) once, and the pins stop.
// An input (render) pin sends each sample as a write request; its end of stream goes to the
// driver, and once the driver signals that the device has played everything the graph gets
// EC_COMPLETE. The filter answers IKsPropertySet with KS property requests to the driver filter.
#pragma once
#include <memory>
#include <vector>

#include "platform/com/ocidl.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/devenum.h"
#include "platform/ks/client.h"
#include "platform/ksproxy/pins.h"
#include "platform/ksproxy/property_set.h"

namespace plat::ksproxy {

class CKsProxy final : public CBaseFilter, public IPersistPropertyBag, public IPersistStream,
                       public ISpecifyPropertyPages, public IAMFilterMiscFlags {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CKsProxy() override;

  DECLARE_IUNKNOWN
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;

  STDMETHOD(GetClassID)(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }
  // IPersistPropertyBag
  STDMETHOD(InitNew)() override { return S_OK; }
  STDMETHOD(Load)(IPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
  STDMETHOD(Save)(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
  // IPersistStream: the device path, so that a saved graph opens the same device again.
  STDMETHOD(IsDirty)() override { return S_FALSE; }
  STDMETHOD(Load)(IStream* pStm) override;
  STDMETHOD(Save)(IStream* pStm, BOOL fClearDirty) override;
  STDMETHOD(GetSizeMax)(ULARGE_INTEGER* pcbSize) override;

  // Run to Pause pauses the driver pins too.
  STDMETHOD(Pause)() override;
  // A renderer while data goes into the device and none comes out of it, so that the graph waits
  // for this filter's end of stream (EC_COMPLETE once the device has played everything).
  STDMETHOD_(ULONG, GetMiscFlags)() override;
  // ISpecifyPropertyPages: the pages registered for the sets the driver reports.
  STDMETHOD(GetPages)(CAUUID* pPages) override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  plat::ks::FilterPtr DriverFilter();
  // From a pin's streaming thread: the device has gone.
  void DeviceLost();

 private:
  CKsProxy(LPUNKNOWN outer, HRESULT* phr);
  static constexpr std::size_t kMaxDevicePathBytes = 4096;
  // Binds the proxy to the driver filter published under `path`; once only.
  HRESULT Open(const std::u16string& path);
  HRESULT CreatePins();
  HRESULT AddPin(PinDescriptor d, bool bridge);
  // A filter without kernel-streaming pins: its pins from the port's record of the interface.
  HRESULT CreateBridgePins(const std::u16string& interfaceKey);
  // The interface handlers and pages registered for the property sets the driver reports.
  void CreateHandlers();

  struct Handler {
    IID Iid;
    IUnknown* Inner;  // aggregated, ours
  };

  CCritSec m_lock;
  plat::ks::FilterPtr m_filter;
  std::u16string m_path;
  CKsPropertySet* m_props = nullptr;  // aggregated, ours
  std::vector<std::unique_ptr<CBasePin>> m_pins;
  std::vector<Handler> m_handlers;
  std::vector<Handler> m_standard;  // standard interfaces made when first asked for
  std::vector<CLSID> m_pages;
  std::atomic<bool> m_lost{false};
};

}  // namespace plat::ksproxy
