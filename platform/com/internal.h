// Shared pieces of the runtime's own objects (not a public header).
#pragma once
#include <atomic>
#include <string>
#include <string_view>

#include "platform/com/objbase.h"

namespace plat::com::internal {

// Hands out `p` with a new reference.
template <class T>
HRESULT Hand(T* p, void** ppv) {
  p->AddRef();
  *ppv = p;
  return S_OK;
}

// A reference-counted object implementing interface `I`, answering IUnknown and `iids`.
template <class I, GUID... iids>
class Object : public I {
 public:
  Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || ((riid == iids) || ...)) return Hand(static_cast<I*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// A NUL-terminated copy in a CoTaskMemAlloc block; null when out of memory.
LPOLESTR TaskStrDup(std::u16string_view text);

// A file or module name as a host path, through the installed path resolver.
std::string HostPath(std::u16string_view name);

// Releases an interface pointer and clears it.
template <class T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace plat::com::internal
