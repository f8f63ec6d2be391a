// A plain COM object of one interface with a count of its own (enumerators, class factories):
// IUnknown and that interface answer, the last Release deletes it. It starts with one reference.
#pragma once
#include <atomic>

#include "platform/com/unknwn.h"

namespace plat::dshow {

template <class I, const IID& Iid>
class TPlainObject : public I {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == Iid) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    LONG r = --m_ref;
    if (r == 0) delete this;
    return static_cast<ULONG>(r);
  }

 protected:
  TPlainObject() = default;
  virtual ~TPlainObject() = default;

 private:
  std::atomic<LONG> m_ref{1};
};

}  // namespace plat::dshow
