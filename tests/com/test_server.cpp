// An in-process server for the runtime's tests: one aggregatable class, the counter.
#include <atomic>
#include <new>

#include "platform/com/objbase.h"
#include "tests/com/test_server.h"

namespace {

// Counts live counters. Together with g_locks it decides whether the module may be unloaded.
std::atomic<long> g_objects{0};
std::atomic<long> g_locks{0};

// The counter. Aggregated, its interfaces delegate to the outer unknown and only its
// non-delegating unknown counts its own references.
class Counter final : public ITestCounter {
 public:
  // Without an outer unknown, outer_ points at the object's own inner_, so the delegating methods
  // need no special case. An outer unknown gets no AddRef, since it owns this object and a
  // reference back would keep both alive forever.
  explicit Counter(IUnknown* outer) : inner_(this), outer_(outer ? outer : &inner_) { ++g_objects; }
  ~Counter() { --g_objects; }

  IUnknown* NonDelegating() { return &inner_; }

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override { return outer_->QueryInterface(riid, ppv); }
  STDMETHODIMP_(ULONG) AddRef() override { return outer_->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return outer_->Release(); }
  STDMETHODIMP Add(LONG amount) override {
    value_ += amount;
    return S_OK;
  }
  STDMETHODIMP_(LONG) Value() override { return value_; }

 private:
  struct Inner final : IUnknown {
    explicit Inner(Counter* owner) : owner(owner) {}
    Counter& self() { return *owner; }
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      if (riid == IID_IUnknown) {
        *ppv = this;
      } else if (riid == IID_ITestCounter) {
        *ppv = static_cast<ITestCounter*>(&self());
      } else {
        *ppv = nullptr;
        return E_NOINTERFACE;
      }
      // The call goes through the pointer being returned: IUnknown counts here, while ITestCounter
      // counts on the outer unknown.
      static_cast<IUnknown*>(*ppv)->AddRef();
      return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override {
      ULONG left = --refs;
      // This destroys the Inner as well, so the result is kept in a local and no member is touched
      // afterwards.
      if (left == 0) delete &self();
      return left;
    }
    Counter* owner;
    std::atomic<ULONG> refs{1};
  };

  Inner inner_;
  IUnknown* outer_;
  LONG value_ = 0;
};

class Factory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOne(this, IID_IClassFactory, riid, ppv);
  }
  // The factory is a static object and is never deleted. Its references count as module locks, and
  // the returned numbers are constants.
  STDMETHODIMP_(ULONG) AddRef() override {
    ++g_locks;
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    --g_locks;
    return 1;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An aggregating caller must ask for IUnknown, the only interface that does not delegate back
    // to it.
    if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    auto* c = new (std::nothrow) Counter(outer);
    if (!c) return E_OUTOFMEMORY;
    HRESULT hr = c->NonDelegating()->QueryInterface(riid, ppv);
    // Drops the reference the object was born with. If QueryInterface failed, it was the last one
    // and the counter is deleted.
    c->NonDelegating()->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};

Factory g_factory;

}  // namespace

extern "C" HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_TestCounter) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" HRESULT DllCanUnloadNow() { return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE; }
