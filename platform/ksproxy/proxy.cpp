/*
 * Builds a DirectShow filter around one driver filter. Either Load hands a device path to Open,
 * which opens the driver filter, makes the property set, then the pins, then the registered
 * handlers and property pages; this order matters, because the pins are read through m_filter and
 * the handlers are chosen through m_props. NonDelegatingQueryInterface offers what these steps
 * produced and makes standard control objects on demand. Open, the pin lookups and the search of
 * the cached objects run under m_lock.
 */
#include "platform/ksproxy/proxy.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/guid.h"
#include "platform/base/strings.h"
#include "platform/ks/interfaces.h"
#include "platform/com/objbase.h"
#include "platform/com/oleauto.h"
#include "platform/dshow/persist.h"
#include "platform/dshow/regutil.h"
#include "platform/ksproxy/pins.h"
#include "platform/ksproxy/standard.h"
#include "platform/win32/ntstatus.h"
#include "platform/win32/win_error.h"

namespace plat::ksproxy {
namespace {

namespace ks = plat::ks;
namespace reg = plat::dshow::reg;

constexpr char16_t kMediaInterfaces[] = u"Machine\\System\\CurrentControlSet\\Control\\MediaInterfaces";
constexpr char16_t kMediaSets[] = u"Machine\\System\\CurrentControlSet\\Control\\MediaSets";

// Gives an empty string when the value is absent or not a BSTR, which Open turns into
// E_INVALIDARG. The text is copied out before VariantClear frees it.
std::u16string ReadString(IPropertyBag* bag, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  std::u16string text;
  if (SUCCEEDED(bag->Read(name, &v, nullptr)) && v.vt == VT_BSTR && v.bstrVal) text = v.bstrVal;
  VariantClear(&v);
  return text;
}

// The registry key of the device interface published under `path`; empty when none is.
std::u16string InterfaceKey(const std::u16string& path) {
  const std::u16string root(ks::kDeviceClassesKey);
  // Walks three key levels, category, device and reference, and stops at the first DevicePath
  // equal to `path` apart from case.
  for (const auto& category : reg::SubKeys(root))
    for (const auto& device : reg::SubKeys(root + u"\\" + category))
      for (const auto& ref : reg::SubKeys(root + u"\\" + category + u"\\" + device)) {
        const std::u16string key = root + u"\\" + category + u"\\" + device + u"\\" + ref;
        auto text = reg::GetString(key, u"DevicePath");
        if (text && plat::EqualsNoCase(*text, path)) return key;
      }
  return {};
}

bool ParseGuid(const std::u16string& text, GUID* guid) {
  return SUCCEEDED(CLSIDFromString(text.c_str(), guid));
}

}  // namespace

CUnknown* CKsProxy::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) CKsProxy(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

CKsProxy::CKsProxy(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("CKsProxy", outer, &m_lock, plat::dshow::kDefaultDeviceFilterClsid, phr) {}

CKsProxy::~CKsProxy() {
  // Handlers go first: they may still call the filter's property set while they go.
  for (auto& h : m_handlers) h.Inner->Release();
  // The standard objects hold m_props without a reference, so they go before it.
  for (auto& h : m_standard) h.Inner->Release();
  m_pins.clear();
  // Matches the NonDelegatingAddRef in Open; a plain Release would count against the owner
  // instead.
  if (m_props) m_props->NonDelegatingRelease();
}

STDMETHODIMP CKsProxy::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), ppv);
  // Several bases derive from IPersist, so the cast has to name one of them.
  if (riid == IID_IPersist) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (m_props && riid == IID_IKsPropertySet)
    return GetInterface(static_cast<IKsPropertySet*>(m_props), ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_ISpecifyPropertyPages && !m_pages.empty())
    return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
  {
    CAutoLock lock(&m_lock);
    // Registered handlers are searched before the standard objects, so a handler wins for the same
    // interface.
    for (auto& h : m_handlers)
      if (h.Iid == riid) return h.Inner->QueryInterface(riid, ppv);
    if (m_props && IsStandardInterface(riid)) {
      for (auto& h : m_standard)
        if (h.Iid == riid) return h.Inner->QueryInterface(riid, ppv);
      IUnknown* inner = nullptr;
      HRESULT hr = CreateStandardInterface(riid, GetOwner(), m_props, &inner);
      if (FAILED(hr) || !inner) return FAILED(hr) ? hr : E_NOINTERFACE;
      // Made once and kept: the reference in inner belongs to m_standard until the destructor,
      // while the caller's reference from QueryInterface counts on the owner, as aggregation
      // requires.
      m_standard.push_back({riid, inner});
      return inner->QueryInterface(riid, ppv);
    }
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CKsProxy::Load(IPropertyBag* pPropBag, IErrorLog*) {
  if (!pPropBag) return E_POINTER;
  return Open(ReadString(pPropBag, u"DevicePath"));
}

STDMETHODIMP CKsProxy::Load(IStream* pStm) {
  if (!pStm) return E_POINTER;
  std::u16string path;
  HRESULT hr = plat::dshow::ReadPersistText(pStm, &path, kMaxDevicePathBytes);
  return FAILED(hr) ? hr : Open(path);
}

STDMETHODIMP CKsProxy::Save(IStream* pStm, BOOL) {
  if (!pStm) return E_POINTER;
  CAutoLock lock(&m_lock);
  if (!m_filter) return E_UNEXPECTED;
  return plat::dshow::WritePersistText(pStm, m_path);
}

STDMETHODIMP CKsProxy::GetSizeMax(ULARGE_INTEGER* pcbSize) {
  if (!pcbSize) return E_POINTER;
  pcbSize->QuadPart = kMaxDevicePathBytes + 1;
  return S_OK;
}

HRESULT CKsProxy::Open(const std::u16string& path) {
  CAutoLock lock(&m_lock);
  // A set m_filter marks the proxy as bound, so a second Load of either kind is refused.
  if (m_filter) return HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS);
  if (path.empty()) return E_INVALIDARG;
  NTSTATUS status = ks::OpenFilter(path, &m_filter);
  if (!NT_SUCCESS(status)) return HResultFromNtStatus(status);
  m_props = new (std::nothrow) CKsPropertySet(GetOwner(), m_filter);
  if (!m_props) return E_OUTOFMEMORY;
  // CUnknown starts its count at zero, so this is the proxy's one reference.
  m_props->NonDelegatingAddRef();
  m_path = path;
  const std::u16string key = InterfaceKey(path);
  // Only FilterKind 1 takes the pins from the registry; a missing key or value counts as 0, and
  // the driver is asked instead.
  HRESULT hr = !key.empty() && reg::GetDword(key, u"FilterKind").value_or(0) == 1
                   ? CreateBridgePins(key)
                   : CreatePins();
  if (FAILED(hr)) return hr;
  // A handler may AddRef and Release its outer object while it is made: hold the filter meanwhile.
  NonDelegatingAddRef();
  CreateHandlers();
  // Lowers the count directly, since NonDelegatingRelease would delete the filter on reaching
  // zero.
  --m_cRef;
  return S_OK;
}

// Takes the descriptor by value and moves it into one of four pin classes, chosen by bridge and
// direction; a flow other than KSPIN_DATAFLOW_OUT makes an input pin. A pin whose constructor
// reports failure through hr is destroyed here and never listed.
HRESULT CKsProxy::AddPin(PinDescriptor d, bool bridge) {
  HRESULT hr = S_OK;
  const bool output = d.DataFlow == KSPIN_DATAFLOW_OUT;
  std::unique_ptr<CBasePin> pin;
  if (bridge && output)
    pin.reset(new (std::nothrow) CKsBridgeOutputPin(this, &m_lock, &hr, std::move(d)));
  else if (bridge)
    pin.reset(new (std::nothrow) CKsBridgeInputPin(this, &m_lock, &hr, std::move(d)));
  else if (output)
    pin.reset(new (std::nothrow) CKsOutputPin(this, &m_lock, &hr, std::move(d)));
  else
    pin.reset(new (std::nothrow) CKsInputPin(this, &m_lock, &hr, std::move(d)));
  if (!pin) return E_OUTOFMEMORY;
  if (FAILED(hr)) return hr;
  m_pins.push_back(std::move(pin));
  return S_OK;
}

HRESULT CKsProxy::CreatePins() {
  ULONG count = 0;
  NTSTATUS status = ks::PinCount(*m_filter, &count);
  if (!NT_SUCCESS(status)) return HResultFromNtStatus(status);
  // The index is the driver's pin id and also the position in m_pins, as pins are appended in
  // order and the first failure ends the loop.
  for (ULONG i = 0; i < count; ++i) {
    PinDescriptor d;
    d.Id = i;
    status = ks::PinDataFlow(*m_filter, i, &d.DataFlow);
    if (NT_SUCCESS(status)) status = ks::PinName(*m_filter, i, &d.Name);
    if (NT_SUCCESS(status)) status = ks::PinDataRanges(*m_filter, i, &d.Ranges);
    if (!NT_SUCCESS(status)) return HResultFromNtStatus(status);
    // Category and mediums are optional: when the driver answers neither, the pin is still made,
    // with GUID_NULL and an empty list.
    if (!NT_SUCCESS(ks::PinCategory(*m_filter, i, &d.Category))) d.Category = GUID_NULL;
    if (!NT_SUCCESS(ks::PinMediums(*m_filter, i, &d.Mediums))) d.Mediums.clear();
    HRESULT hr = AddPin(std::move(d), false);
    if (FAILED(hr)) return hr;
  }
  // Tells enumerators already handed out that the pin list has changed.
  IncrementPinVersion();
  return S_OK;
}

HRESULT CKsProxy::CreateBridgePins(const std::u16string& key) {
  const auto directions = reg::GetBinary(key, u"PinDirections").value_or(std::vector<BYTE>{});
  const auto mediums = reg::GetBinary(key, u"PinMediums").value_or(std::vector<BYTE>{});
  const ULONG count = reg::GetDword(key, u"PinCount").value_or(0);
  // Both tables must cover every pin before memcpy reads them: 3 pins need 3 * sizeof(ULONG) bytes
  // of directions, and a missing value counts as empty. Extra bytes are ignored; a count of 0
  // passes and gives no pins.
  if (directions.size() < count * sizeof(ULONG) || mediums.size() < count * sizeof(KSPIN_MEDIUM))
    return E_FAIL;
  int inputs = 0, outputs = 0;
  for (ULONG i = 0; i < count; ++i) {
    PinDescriptor d;
    d.Id = i;
    ULONG output = 0;
    std::memcpy(&output, directions.data() + i * sizeof(ULONG), sizeof output);
    KSPIN_MEDIUM medium;
    std::memcpy(&medium, mediums.data() + i * sizeof(KSPIN_MEDIUM), sizeof medium);
    d.Mediums.push_back(medium);
    d.DataFlow = output ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN;
    // Inputs and outputs are numbered apart: directions 0, 1, 0 give Input 0, Output 0, Input 1.
    d.Name = plat::Widen(output ? "Output " + std::to_string(outputs++) : "Input " + std::to_string(inputs++));
    HRESULT hr = AddPin(std::move(d), true);
    if (FAILED(hr)) return hr;
  }
  IncrementPinVersion();
  return S_OK;
}

void CKsProxy::CreateHandlers() {
  for (const auto& name : reg::SubKeys(kMediaInterfaces)) {
    GUID set;
    if (!ParseGuid(name, &set)) continue;
    // The null argument asks about the set alone; a set the driver lacks, or whose query fails,
    // gets no handler.
    if (m_props->QuerySupported(set, 0, nullptr) != S_OK) continue;
    IID iid = set;
    const std::u16string key = std::u16string(kMediaInterfaces) + u"\\" + name;
    // The interface is the set's own GUID unless a value of exactly a GUID's size names another.
    if (auto bytes = reg::GetBinary(key, u"IID"); bytes && bytes->size() == sizeof(IID))
      std::memcpy(&iid, bytes->data(), sizeof iid);
    IUnknown* inner = nullptr;
    // COM requires IID_IUnknown when aggregating; the result is the handler's non-delegating
    // IUnknown, whose reference m_handlers keeps. A class that cannot be created is passed over
    // and does not fail Open.
    if (SUCCEEDED(CoCreateInstance(set, GetOwner(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&inner))) &&
        inner)
      m_handlers.push_back({iid, inner});
  }
  for (const auto& name : reg::SubKeys(kMediaSets)) {
    GUID set;
    if (!ParseGuid(name, &set) || m_props->QuerySupported(set, 0, nullptr) != S_OK) continue;
    for (const auto& page : reg::SubKeys(std::u16string(kMediaSets) + u"\\" + name + u"\\PropertyPages")) {
      CLSID clsid;
      // A page registered under two supported sets is listed once.
      if (ParseGuid(page, &clsid) && std::find(m_pages.begin(), m_pages.end(), clsid) == m_pages.end())
        m_pages.push_back(clsid);
    }
  }
}

STDMETHODIMP_(ULONG) CKsProxy::GetMiscFlags() {
  CAutoLock lock(&m_lock);
  bool rendering = false;
  for (auto& pin : m_pins) {
    if (!pin->IsConnected()) continue;
    // One connected capture output settles the answer, whatever the inputs carry.
    if (dynamic_cast<CKsOutputPin*>(pin.get())) return 0;
    if (auto* in = dynamic_cast<CKsInputPin*>(pin.get()); in && in->CarriesData()) rendering = true;
  }
  return rendering ? AM_FILTER_MISC_FLAGS_IS_RENDERER : 0;
}

STDMETHODIMP CKsProxy::GetPages(CAUUID* pPages) {
  if (!pPages) return E_POINTER;
  pPages->cElems = 0;
  pPages->pElems = nullptr;
  if (m_pages.empty()) return S_OK;
  // The array passes to the caller, who by COM's rules frees it with CoTaskMemFree.
  pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(m_pages.size() * sizeof(GUID)));
  if (!pPages->pElems) return E_OUTOFMEMORY;
  std::memcpy(pPages->pElems, m_pages.data(), m_pages.size() * sizeof(GUID));
  pPages->cElems = static_cast<ULONG>(m_pages.size());
  return S_OK;
}

STDMETHODIMP CKsProxy::Pause() {
  CAutoLock lock(&m_lock);
  // Checked before the base call, which moves m_State on to paused. Coming from stopped, nothing
  // is sent here.
  if (m_State == State_Running) {
    for (auto& pin : m_pins) {
      if (!pin->IsConnected()) continue;
      if (auto* out = dynamic_cast<CKsPinBase*>(pin.get())) out->SetState(KSSTATE_PAUSE);
    }
  }
  return CBaseFilter::Pause();
}

int CKsProxy::GetPinCount() {
  CAutoLock lock(&m_lock);
  return static_cast<int>(m_pins.size());
}

CBasePin* CKsProxy::GetPin(int n) {
  CAutoLock lock(&m_lock);
  return n >= 0 && n < static_cast<int>(m_pins.size()) ? m_pins[n].get() : nullptr;
}

ks::FilterPtr CKsProxy::DriverFilter() {
  return m_props ? m_props->Filter() : nullptr;
}

void CKsProxy::DeviceLost() {
  // The exchange lets only the first caller through, even when several pin threads report the loss
  // together.
  if (m_lost.exchange(true)) return;
  NotifyEvent(EC_DEVICE_LOST, reinterpret_cast<LONG_PTR>(GetOwner()), 0);
}

}  // namespace plat::ksproxy
