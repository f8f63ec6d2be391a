// The system device enumerator over the published device interfaces and registered filters.
#include "platform/dshow/devenum.h"

#include <new>

#include "platform/base/strings.h"
#include "platform/dshow/capgraph.h"
#include "platform/dshow/combase.h"
#include "platform/dshow/devmon.h"
#include "platform/dshow/regutil.h"

namespace plat::dshow {
namespace {

// Publishing, removing and enumerating all build their keys here, so they agree on where a
// category lives.
std::u16string InterfaceKey(REFGUID category) {
  return std::u16string(reg::kDeviceClasses) + plat::FormatGuidW(category);
}

std::u16string PathPrefix(const std::u16string& path) {
  auto brace = path.find(u'{');
  return brace == std::u16string::npos ? path : path.substr(0, brace);
}

// One item to enumerate: `key` is the registry key the moniker reads when it is bound, `display`
// the name it shows and is compared by.
struct Entry {
  std::u16string key;
  std::u16string display;
};

// Keys of the interfaces published in a category, with their device paths. The stream class
// port publishes one key per device with one sub-key per interface of it ("#<reference>"); an
// entry may also stand directly under the category (PublishDeviceInterface).
std::vector<std::pair<std::u16string, std::u16string>> InterfaceKeys(REFGUID category) {
  std::vector<std::pair<std::u16string, std::u16string>> keys;
  std::u16string base = InterfaceKey(category);
  for (const auto& ref : reg::SubKeys(base)) {
    std::u16string key = base + u"\\" + ref;
    // A key with a path of its own is one entry, and its sub-keys are then not searched.
    if (auto path = reg::GetString(key, u"DevicePath")) {
      keys.emplace_back(key, *path);
      continue;
    }
    // Otherwise each sub-key that has a path is an entry; those without one are passed over.
    for (const auto& sub : reg::SubKeys(key)) {
      std::u16string inner = key + u"\\" + sub;
      if (auto path = reg::GetString(inner, u"DevicePath")) keys.emplace_back(inner, *path);
    }
  }
  return keys;
}

void AddInterfaces(REFGUID category, std::vector<Entry>& out) {
  for (auto& [key, path] : InterfaceKeys(category)) out.push_back(Entry{key, u"@device:pnp:" + path});
}

// Capture interfaces that are also published in `kind` (video or audio).
void AddCaptureOfKind(REFGUID kind, std::vector<Entry>& out) {
  // The match is by prefix because the full paths differ in the category GUID after the brace.
  std::vector<std::u16string> prefixes;
  for (auto& entry : InterfaceKeys(kind)) prefixes.push_back(PathPrefix(entry.second));
  for (auto& [key, path] : InterfaceKeys(AM_KSCATEGORY_CAPTURE)) {
    std::u16string prefix = PathPrefix(path);
    bool listed = false;
    for (auto& p : prefixes) listed |= plat::EqualsNoCase(p, prefix);
    // The flag gathers all matches first, so a capture interface is added once even when several
    // prefixes equal its own. The key is the capture one, so names and class are read from there.
    if (listed) out.push_back(Entry{key, u"@device:pnp:" + path});
  }
}

// These entries have no device path, so category and instance name make up a display name that is
// unique among them.
void AddRegisteredFilters(REFGUID category, std::vector<Entry>& out) {
  std::u16string base = std::u16string(reg::kClassesRoot) + plat::FormatGuidW(category) + u"\\Instance";
  for (const auto& inst : reg::SubKeys(base))
    out.push_back(Entry{base + u"\\" + inst, u"@device:sw:" + plat::FormatGuidW(category) + u"\\" + inst});
}

class CSystemDeviceEnum final : public CUnknown, public ICreateDevEnum {
 public:
  CSystemDeviceEnum(LPUNKNOWN outer, HRESULT* phr) : CUnknown("CSystemDeviceEnum", outer, phr) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_ICreateDevEnum) return GetInterface(static_cast<ICreateDevEnum*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  STDMETHODIMP CreateClassEnumerator(REFCLSID category, IEnumMoniker** ppEnum, DWORD) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    std::vector<Entry> entries;
    if (category == CLSID_VideoInputDeviceCategory)
      AddCaptureOfKind(AM_KSCATEGORY_VIDEO, entries);
    else if (category == CLSID_AudioInputDeviceCategory)
      AddCaptureOfKind(AM_KSCATEGORY_AUDIO, entries);
    // The two input categories come through here as well, so interfaces and filters registered
    // directly under them follow the matched capture devices.
    AddInterfaces(category, entries);
    AddRegisteredFilters(category, entries);
    // Tested before any moniker is made; *ppEnum is still null at this point.
    if (entries.empty()) return S_FALSE;
    // These are plain owning pointers: until the list takes them over, a failure has to release
    // the ones already made.
    std::vector<IMoniker*> monikers;
    for (auto& e : entries) {
      IMoniker* m = nullptr;
      HRESULT hr = CreateEntryMoniker(e.key, e.display, &m);
      if (FAILED(hr)) {
        for (IMoniker* x : monikers) x->Release();
        return hr;
      }
      monikers.push_back(m);
    }
    // CreateMonikerEnum takes the references even when it fails, so nothing is released here
    // afterwards.
    return CreateMonikerEnum(std::move(monikers), ppEnum);
  }
};

}  // namespace

// phr must not be null, as running out of memory is reported through it along with a null return.
CUnknown* CreateDeviceEnumerator(LPUNKNOWN outer, HRESULT* phr) {
  auto* e = new (std::nothrow) CSystemDeviceEnum(outer, phr);
  if (!e) *phr = E_OUTOFMEMORY;
  return e;
}

bool PublishDeviceInterface(REFGUID category, std::u16string_view reference,
                            std::u16string_view friendlyName, std::u16string_view devicePath,
                            const CLSID* clsid) {
  std::u16string key = InterfaceKey(category) + u"\\" + std::u16string(reference);
  // Without DevicePath the enumerator would not see the entry, so failing to write either value
  // fails the call.
  if (!reg::SetString(key, u"DevicePath", devicePath) || !reg::SetString(key, u"FriendlyName", friendlyName))
    return false;
  return !clsid || reg::SetString(key, u"CLSID", plat::FormatGuidW(*clsid));
}

// Takes the same category and reference as the publishing call, and removes whatever lies below
// the key too.
bool RemoveDeviceInterface(REFGUID category, std::u16string_view reference) {
  return reg::DeleteTree(InterfaceKey(category) + u"\\" + std::u16string(reference));
}

}  // namespace plat::dshow
