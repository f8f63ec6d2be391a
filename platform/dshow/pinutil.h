// Helpers over filters and pins that the graph manager and the capture graph builder share.
#pragma once
#include <functional>
#include <vector>

#include "platform/dshow/strmif.h"

namespace plat::dshow {

// A counted interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // NOLINT: adopts an added reference
  }
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  static ComPtr Share(T* p) {
    if (p) p->AddRef();
    return ComPtr(p);
  }
  void Reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Put() {
    Reset();
    return &p_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }
  T* Detach() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

template <class T>
ComPtr<T> QueryAs(IUnknown* unk, REFIID iid) {
  ComPtr<T> r;
  if (unk) unk->QueryInterface(iid, r.PutVoid());
  return r;
}

// The filter's pins, each with a reference (a snapshot).
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
PIN_DIRECTION DirectionOf(IPin* pin);
ComPtr<IPin> PeerOf(IPin* pin);
ComPtr<IBaseFilter> FilterOf(IPin* pin);
bool SameObject(IUnknown* a, IUnknown* b);
// True when the pin offers (or is connected with) a type of major type `type`.
bool PinHasMajorType(IPin* pin, const GUID& type);
// The pin's category through IKsPropertySet; GUID_NULL when it reports none.
GUID PinCategory(IPin* pin);
// The filters directly downstream (through connected outputs) or upstream.
std::vector<ComPtr<IBaseFilter>> Neighbours(IBaseFilter* filter, PIN_DIRECTION through);

}  // namespace plat::dshow
