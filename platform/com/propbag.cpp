// A property bag held in memory.
#include "platform/com/propbag.h"

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/internal.h"

namespace {

// Keeps named VARIANT values in a list guarded by one mutex. Write stores the bag's own copy of a
// value, replacing the one held under an equal name, and Read hands the caller a separate copy,
// converted when a type is asked for. Names are matched without regard to case. The bag owns its
// copies and clears them when it is destroyed.
class MemoryPropertyBag final : public plat::com::internal::Object<IPropertyBag, IID_IPropertyBag> {
 public:
  ~MemoryPropertyBag() override {
    for (auto& p : properties_) VariantClear(&p.value);
  }

  STDMETHODIMP Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    if (!name || !value) return E_POINTER;
    std::lock_guard lock(mutex_);
    const Property* p = Find(name);
    if (!p) return E_INVALIDARG;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = value->vt == VT_EMPTY ? VariantCopy(&result, &p->value)
                                       : VariantChangeType(&result, &p->value, 0, value->vt);
    // A failed copy or conversion leaves here before the caller's variant is touched.
    if (FAILED(hr)) return hr;
    *value = result;  // the caller's variant holds nothing of its own on the way in
    return S_OK;
  }

  STDMETHODIMP Write(LPCOLESTR name, VARIANT* value) override {
    if (!name || !value) return E_POINTER;
    VARIANT copy;
    VariantInit(&copy);
    // Copying before the lock and before the old value is cleared means a failed copy leaves the
    // stored value as it was.
    HRESULT hr = VariantCopy(&copy, value);
    if (FAILED(hr)) return hr;
    std::lock_guard lock(mutex_);
    if (Property* p = Find(name)) {
      VariantClear(&p->value);
      p->value = copy;
    } else {
      properties_.push_back(Property{name, copy});
    }
    return S_OK;
  }

 private:
  struct Property {
    std::u16string name;
    VARIANT value;
  };
  Property* Find(std::u16string_view name) {
    for (auto& p : properties_)
      if (plat::EqualsNoCase(p.name, name)) return &p;
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<Property> properties_;
};

}  // namespace

namespace plat::com {
HRESULT CreateMemoryPropertyBag(IPropertyBag** bag) {
  if (!bag) return E_POINTER;
  *bag = new MemoryPropertyBag;
  return S_OK;
}
}  // namespace plat::com
