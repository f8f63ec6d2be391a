// For aggregation tests: an outer object that hands every interface but IUnknown to its inner
// object and counts its own references.
#pragma once
#include <atomic>

#include "platform/com/unknwn.h"

namespace testsupport {

struct CountingOuter final : IUnknown {
  std::atomic<LONG> refs{1};
  IUnknown* inner = nullptr;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++refs); }
  STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--refs); }
};

}  // namespace testsupport
