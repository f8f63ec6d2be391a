// The base classes' COM object support: counted base objects, the aggregatable CUnknown,
// and the factory table of a filter library (CFactoryTemplate, g_Templates, g_cTemplates).
#pragma once
#include <atomic>
#include <cstddef>
#include <new>

#include "platform/com/unknwn.h"
#include "platform/dshow/wxutil.h"

#define PLAT_MODULE_LOCAL __attribute__((visibility("hidden")))

namespace plat::dshow {
// The live base-class objects and server locks of the module that calls these. Every module
// built on the base classes links the plat_dshow_module library, whose hidden definitions give
// each module its own counts, as if it carried its own copy of the base classes.
PLAT_MODULE_LOCAL std::atomic<LONG>& ModuleObjectCount();
PLAT_MODULE_LOCAL std::atomic<LONG>& ModuleLockCount();
}  // namespace plat::dshow

// Every base-class object made with `new` counts towards the DllCanUnloadNow of the module whose
// code made it: the allocation functions are compiled into each module and the block remembers
// whose count it went into, so that the matching delete lowers the same count.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR name) : m_pName(name) {}
  virtual ~CBaseObject() = default;
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  LPCTSTR Name() const { return m_pName; }
  // Objects alive that the calling module made.
  PLAT_MODULE_LOCAL static LONG ObjectsActive() { return plat::dshow::ModuleObjectCount(); }

  PLAT_MODULE_LOCAL static void* operator new(std::size_t size) {
    return Counted(::operator new(size + kHeader));
  }
  PLAT_MODULE_LOCAL static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    void* p = ::operator new(size + kHeader, std::nothrow);
    return p ? Counted(p) : nullptr;
  }
  static void operator delete(void* p) noexcept { Uncount(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { Uncount(p); }

 private:
  static constexpr std::size_t kHeader = alignof(std::max_align_t);
  PLAT_MODULE_LOCAL static void* Counted(void* block) {
    std::atomic<LONG>* count = &plat::dshow::ModuleObjectCount();
    *static_cast<std::atomic<LONG>**>(block) = count;
    ++*count;
    return static_cast<char*>(block) + kHeader;
  }
  static void Uncount(void* p) noexcept {
    if (!p) return;
    char* block = static_cast<char*>(p) - kHeader;
    --**reinterpret_cast<std::atomic<LONG>**>(block);
    ::operator delete(block);
  }

  LPCTSTR m_pName;
};

// The IUnknown of an object itself, which an aggregating outer object holds.
struct INonDelegatingUnknown {
  virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID, void**) = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
  virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

 protected:
  ~INonDelegatingUnknown() = default;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  // `pUnk` is the outer object when aggregated, else null (the object is its own owner).
  CUnknown(LPCTSTR name, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
  ~CUnknown() override = default;

  // IUnknown of the object itself; other interfaces come from the derived classes.
  STDMETHOD(NonDelegatingQueryInterface)(REFIID riid, void** ppv) override;
  STDMETHOD_(ULONG, NonDelegatingAddRef)() override;
  // Deletes the object when the count reaches zero.
  STDMETHOD_(ULONG, NonDelegatingRelease)() override;

  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  // The object's own IUnknown (what an aggregating object holds).
  LPUNKNOWN GetInner() { return &m_inner; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // The non-delegating unknown as a real IUnknown object.
  struct Inner final : IUnknown {
    explicit Inner(CUnknown* o) : self(o) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
      return self->NonDelegatingQueryInterface(riid, ppv);
    }
    STDMETHODIMP_(ULONG) AddRef() override { return self->NonDelegatingAddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return self->NonDelegatingRelease(); }
    CUnknown* self;
  };
  Inner m_inner{this};
  LPUNKNOWN const m_pUnknown;
};

// Hands out `pUnk` as the interface pointer with a reference added.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The IUnknown methods of an interface implemented by a CUnknown: they go to the owner.
#define DECLARE_IUNKNOWN                                                                     \
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {                           \
    return GetOwner()->QueryInterface(riid, ppv);                                            \
  }                                                                                          \
  STDMETHODIMP_(ULONG) AddRef() override { return GetOwner()->AddRef(); }                    \
  STDMETHODIMP_(ULONG) Release() override { return GetOwner()->Release(); }

// ---- The factory table ---------------------------------------------------------------------

struct AMOVIESETUP_FILTER;

// Create functions take the outer object (or null) and an HRESULT preset to S_OK.
using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module loads and FALSE when it unloads.
using LPFNInitRoutine = void (*)(BOOL bLoading, const CLSID* rclsid);

class CFactoryTemplate {
 public:
  const WCHAR* m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

  BOOL IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
  CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// A filter library defines these two; the base DllGetClassObject, DllCanUnloadNow and
// AMovieDllRegisterServer2 (the plat_dshow_dllentry object library) work over them.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

namespace plat::dshow {
// The class factory of one template. `locks` counts LockServer calls of the module that
// serves it; the factory itself counts as one of that module's objects while it lives.
HRESULT CreateClassFactory(const CFactoryTemplate* tmpl, std::atomic<LONG>* objects,
                           std::atomic<LONG>* locks, REFIID riid, void** ppv);
// What the factory's CreateInstance does: E_POINTER, CLASS_E_NOAGGREGATION unless IUnknown is
// asked for with an outer object, E_OUTOFMEMORY for a null object with a success code, the
// create function's failure (the object destroyed), else the object's answer for `riid`.
HRESULT CreateFromTemplate(const CFactoryTemplate* tmpl, IUnknown* outer, REFIID riid,
                           void** ppv);
}  // namespace plat::dshow
