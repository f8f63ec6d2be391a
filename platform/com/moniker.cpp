// Generic and item monikers, moniker enumerators and bind contexts.
#include "platform/com/moniker.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/strings.h"
#include "platform/com/enumerator.h"
#include "platform/com/objbase.h"
#include "platform/com/storage.h"

namespace {

using plat::com::internal::Enumerator;
using plat::com::internal::Hand;
using plat::com::internal::Object;
using plat::com::internal::TaskStrDup;

// Handing out a moniker adds a reference that the receiver must release. Free drops that reference
// again when a later item of the same Next call fails.
struct MonikerTraits {
  using Item = IMoniker*;
  using Out = IMoniker*;
  static bool Hand(IMoniker* m, IMoniker** out) {
    m->AddRef();
    *out = m;
    return true;
  }
  static void Free(IMoniker*& m) { m->Release(); }
};
using MonikerEnumerator = Enumerator<IEnumMoniker, IID_IEnumMoniker, MonikerTraits>;

// Each string handed out is a fresh task-memory copy owned by the receiver, so this Hand can fail,
// unlike the one for monikers.
struct StringTraits {
  using Item = std::u16string;
  using Out = LPOLESTR;
  static bool Hand(const std::u16string& s, LPOLESTR* out) { return (*out = TaskStrDup(s)) != nullptr; }
  static void Free(LPOLESTR& s) { CoTaskMemFree(s); }
};
using StringEnumerator = Enumerator<IEnumString, IID_IEnumString, StringTraits>;

// Goes through the interface, so it works for monikers of other implementations too. A failed call
// gives an empty string, and the task-memory text is freed on both paths.
std::u16string DisplayNameOf(IMoniker* m) {
  LPOLESTR name = nullptr;
  std::u16string s;
  if (SUCCEEDED(m->GetDisplayName(nullptr, nullptr, &name)) && name) s = name;
  CoTaskMemFree(name);
  return s;
}

// A moniker named by its display name. Item monikers are of this kind too.
class GenericMoniker final
    : public Object<IMoniker, IID_IMoniker, IID_IPersistStream, IID_IPersist> {
 public:
  // The bag may be null. A non-null one is kept alive by a reference until the destructor.
  GenericMoniker(std::u16string name, IPropertyBag* bag, plat::com::MonikerBinder binder,
                 const CLSID& clsid, DWORD mksys)
      : name_(std::move(name)), bag_(bag), binder_(std::move(binder)), clsid_(clsid), mksys_(mksys) {
    if (bag_) bag_->AddRef();
  }
  ~GenericMoniker() override {
    if (bag_) bag_->Release();
  }

  // IPersist / IPersistStream: the display name, as a 32-bit character count and UTF-16 text.
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
  }
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  STDMETHODIMP Load(IStream* stream) override {
    if (!stream) return E_POINTER;
    ULONG count = 0, got = 0;
    HRESULT hr = stream->Read(&count, sizeof count, &got);
    if (FAILED(hr)) return hr;
    // The count comes from the stream, so it is checked before it sizes the buffer: at most 65,536
    // characters, or 128 KB of text. A short read of the count fails as well.
    if (got != sizeof count || count > 0x10000) return E_FAIL;
    std::u16string name(count, u'\0');
    hr = stream->Read(name.data(), count * sizeof(OLECHAR), &got);
    if (FAILED(hr)) return hr;
    if (got != count * sizeof(OLECHAR)) return E_FAIL;
    // The name is replaced only after the whole text has arrived, so a failed load leaves the old
    // one in place. The lock is not held during stream calls.
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
    return S_OK;
  }
  STDMETHODIMP Save(IStream* stream, BOOL) override {
    if (!stream) return E_POINTER;
    // One copy supplies both count and text, so they agree even if Load changes the name
    // meanwhile. Load expects this order.
    std::u16string name = Name();
    ULONG count = static_cast<ULONG>(name.size());
    HRESULT hr = stream->Write(&count, sizeof count, nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write(name.data(), count * sizeof(OLECHAR), nullptr);
    return hr;
  }
  STDMETHODIMP GetSizeMax(ULARGE_INTEGER* size) override {
    if (!size) return E_POINTER;
    // The exact size of what Save writes: a five-character name takes 4 + 5 * 2 = 14 bytes.
    size->QuadPart = sizeof(ULONG) + Name().size() * sizeof(OLECHAR);
    return S_OK;
  }

  // An object already running under this name wins over the binder, so binding again reaches the
  // same instance. Without either, as for an item moniker that is not registered, the result is
  // MK_E_NOOBJECT.
  STDMETHODIMP BindToObject(IBindCtx* bc, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (IUnknown* running = Running(bc)) {
      HRESULT hr = running->QueryInterface(riid, ppv);
      // The reference from Running is dropped whether or not the query succeeded; on success the
      // caller has its own through ppv.
      running->Release();
      return hr;
    }
    if (!binder_) return MK_E_NOOBJECT;
    return binder_(riid, ppv);
  }
  STDMETHODIMP BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!bag_) return MK_E_NOSTORAGE;
    // Storage here means the property bag given at creation, so the caller can get just the
    // interfaces that bag answers.
    return bag_->QueryInterface(riid, ppv);
  }
  STDMETHODIMP Reduce(IBindCtx*, DWORD, IMoniker** toLeft, IMoniker** reduced) override {
    if (!reduced) return E_POINTER;
    if (toLeft) *toLeft = nullptr;
    Hand(static_cast<IMoniker*>(this), reinterpret_cast<void**>(reduced));
    return MK_S_REDUCED_TO_SELF;
  }
  STDMETHODIMP ComposeWith(IMoniker*, BOOL, IMoniker** composite) override {
    if (composite) *composite = nullptr;
    return E_NOTIMPL;  // no composite monikers on this platform
  }
  STDMETHODIMP Enum(BOOL, IEnumMoniker** enumerator) override {
    if (!enumerator) return E_POINTER;
    *enumerator = nullptr;  // a simple moniker has no parts
    return S_OK;
  }
  // Equal means the same class id and the same name without regard to case. The class is compared
  // first, so an item moniker and a generic one of another class differ even under one name.
  STDMETHODIMP IsEqual(IMoniker* other) override {
    if (!other) return E_INVALIDARG;
    CLSID theirs{};
    if (FAILED(other->GetClassID(&theirs)) || theirs != clsid_) return S_FALSE;
    return plat::EqualsNoCase(Name(), DisplayNameOf(other)) ? S_OK : S_FALSE;
  }
  STDMETHODIMP Hash(DWORD* hash) override {
    if (!hash) return E_POINTER;
    DWORD h = 0;
    // Folding case lets names that differ only in case share a hash, in line with IsEqual. For
    // "12" the result is 49 * 31 + 50 = 1569. The class id is left out, so equal hashes do not
    // prove equal monikers.
    for (char16_t c : Name()) h = h * 31 + plat::FoldCase(c);
    *hash = h;
    return S_OK;
  }
  STDMETHODIMP IsRunning(IBindCtx* bc, IMoniker*, IMoniker* newlyRunning) override {
    // A match with the moniker just registered answers the question without a table lookup.
    if (newlyRunning && IsEqual(newlyRunning) == S_OK) return S_OK;
    IUnknown* running = Running(bc);
    if (!running) return S_FALSE;
    running->Release();
    return S_OK;
  }
  STDMETHODIMP GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME* time) override {
    if (!time) return E_POINTER;
    IRunningObjectTable* rot = nullptr;
    if (FAILED(GetRunningObjectTable(0, &rot))) return MK_E_UNAVAILABLE;
    // The time is the one kept in the running-object table, so the result depends on this moniker
    // being registered there.
    HRESULT hr = rot->GetTimeOfLastChange(this, time);
    rot->Release();
    return hr;
  }
  STDMETHODIMP Inverse(IMoniker** inverse) override {
    if (inverse) *inverse = nullptr;
    return MK_E_NOINVERSE;
  }
  STDMETHODIMP CommonPrefixWith(IMoniker* other, IMoniker** prefix) override {
    if (!prefix) return E_POINTER;
    *prefix = nullptr;
    if (!other) return E_INVALIDARG;
    if (IsEqual(other) != S_OK) return MK_E_NOPREFIX;
    // Two equal simple monikers have the whole moniker as their prefix, so this one is handed back
    // with a new reference.
    Hand(static_cast<IMoniker*>(this), reinterpret_cast<void**>(prefix));
    return MK_S_US;
  }
  STDMETHODIMP RelativePathTo(IMoniker*, IMoniker** relative) override {
    if (relative) *relative = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* name) override {
    if (!name) return E_POINTER;
    *name = TaskStrDup(Name());
    return *name ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* eaten, IMoniker** out) override {
    if (eaten) *eaten = 0;
    if (out) *out = nullptr;
    return MK_E_SYNTAX;
  }
  STDMETHODIMP IsSystemMoniker(DWORD* mksys) override {
    if (!mksys) return E_POINTER;
    *mksys = mksys_;
    // The value is written in both cases; S_FALSE marks a moniker that is not one of the system
    // kinds.
    return mksys_ == MKSYS_NONE ? S_FALSE : S_OK;
  }

 private:
  // Returns a copy so that callers can go on to call other objects without holding the lock. The
  // mutex is not recursive, so code that already holds it must not call this.
  std::u16string Name() {
    std::lock_guard lock(mutex_);
    return name_;
  }
  // The object registered in the running-object table under this name, with a reference.
  IUnknown* Running(IBindCtx* bc) {
    IRunningObjectTable* rot = nullptr;
    // A bind context, when given, chooses the table; otherwise the global one is used.
    HRESULT hr = bc ? bc->GetRunningObjectTable(&rot) : GetRunningObjectTable(0, &rot);
    if (FAILED(hr) || !rot) return nullptr;
    IUnknown* object = nullptr;
    // Only S_OK counts as found. The table receives this moniker and may call back into it, which
    // works because mutex_ is not held here.
    if (rot->GetObject(this, &object) != S_OK) object = nullptr;
    rot->Release();
    return object;
  }

  // Guards name_ alone, which Load can replace. The other fields are fixed at construction and
  // read without a lock.
  std::mutex mutex_;
  std::u16string name_;
  IPropertyBag* bag_;
  plat::com::MonikerBinder binder_;
  CLSID clsid_;
  DWORD mksys_;
};

// A bind context: objects kept alive for the bind, options and named parameters.
class BindContext final : public Object<IBindCtx, IID_IBindCtx> {
 public:
  ~BindContext() override {
    // The last reference is gone by now, so the parameters can be released without the lock.
    ReleaseBoundObjects();
    for (auto& [key, unk] : params_) unk->Release();
  }

  STDMETHODIMP RegisterObjectBound(IUnknown* unk) override {
    if (!unk) return E_INVALIDARG;
    unk->AddRef();
    std::lock_guard lock(mutex_);
    // Duplicates are kept, each with its own reference: an object registered twice must be revoked
    // twice.
    bound_.push_back(unk);
    return S_OK;
  }
  STDMETHODIMP RevokeObjectBound(IUnknown* unk) override {
    std::unique_lock lock(mutex_);
    for (auto it = bound_.begin(); it != bound_.end(); ++it) {
      if (*it != unk) continue;
      bound_.erase(it);
      // Releasing may destroy the object, whose destructor can call back into this context. The
      // entry is therefore removed and the lock dropped first.
      lock.unlock();
      unk->Release();
      return S_OK;
    }
    return MK_E_NOTBOUND;
  }
  STDMETHODIMP ReleaseBoundObjects() override {
    std::vector<IUnknown*> bound;
    {
      std::lock_guard lock(mutex_);
      // Swapping empties the list under the lock and leaves the releases for after it. Objects
      // registered during those releases go into the new list and stay bound.
      bound.swap(bound_);
    }
    for (IUnknown* unk : bound) unk->Release();
    return S_OK;
  }
  STDMETHODIMP SetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    opts_ = *opts;
    // Only the BIND_OPTS part of a longer structure is kept, so the stored size must describe that
    // part.
    opts_.cbStruct = sizeof(BIND_OPTS);
    return S_OK;
  }
  STDMETHODIMP GetBindOptions(BIND_OPTS* opts) override {
    if (!opts || opts->cbStruct < sizeof(BIND_OPTS)) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    // The caller's size is put back after the copy, which would otherwise overwrite it. Bytes
    // beyond BIND_OPTS in a longer structure stay as they were.
    DWORD cb = opts->cbStruct;
    *opts = opts_;
    opts->cbStruct = cb;
    return S_OK;
  }
  STDMETHODIMP GetRunningObjectTable(IRunningObjectTable** rot) override {
    // The leading :: is needed: without it the name would find this method, not the global
    // function.
    return ::GetRunningObjectTable(0, rot);
  }
  STDMETHODIMP RegisterObjectParam(LPOLESTR key, IUnknown* unk) override {
    if (!key || !unk) return E_INVALIDARG;
    // The new reference is taken before the old one is released, so registering the same object
    // again under its key cannot destroy it.
    unk->AddRef();
    IUnknown* old = nullptr;
    {
      std::lock_guard lock(mutex_);
      // A new key gets a null slot, so old stays null and nothing is released. An existing key has
      // its object replaced.
      IUnknown*& slot = params_[key];
      old = slot;
      slot = unk;
    }
    if (old) old->Release();
    return S_OK;
  }
  STDMETHODIMP GetObjectParam(LPOLESTR key, IUnknown** unk) override {
    if (!unk) return E_POINTER;
    *unk = nullptr;
    if (!key) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = params_.find(key);
    if (it == params_.end()) return E_FAIL;
    // The reference is added while the lock is held; otherwise another thread could revoke the
    // parameter and release the object first.
    return Hand(it->second, reinterpret_cast<void**>(unk));
  }
  STDMETHODIMP EnumObjectParam(IEnumString** keys) override {
    if (!keys) return E_POINTER;
    auto list = std::make_shared<std::vector<std::u16string>>();
    {
      std::lock_guard lock(mutex_);
      // The enumerator gets a snapshot of the keys, in the map's sorted order. Later registrations
      // and revocations do not show in it.
      for (auto& [key, unk] : params_) list->push_back(key);
    }
    *keys = new StringEnumerator(std::move(list));
    return S_OK;
  }
  STDMETHODIMP RevokeObjectParam(LPOLESTR key) override {
    if (!key) return E_INVALIDARG;
    IUnknown* old = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = params_.find(key);
      if (it == params_.end()) return E_FAIL;
      old = it->second;
      params_.erase(it);
    }
    old->Release();
    return S_OK;
  }

 private:
  std::mutex mutex_;
  std::vector<IUnknown*> bound_;
  // A new context starts with read-write access and no deadline until SetBindOptions replaces
  // them.
  BIND_OPTS opts_{sizeof(BIND_OPTS), 0, STGM_READWRITE, 0};
  std::map<std::u16string, IUnknown*> params_;
};

}  // namespace

HRESULT CreateBindCtx(DWORD, LPBC* bc) {
  if (!bc) return E_POINTER;
  *bc = new BindContext;
  return S_OK;
}

HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker) {
  if (!moniker) return E_POINTER;
  *moniker = nullptr;
  if (!item) return E_INVALIDARG;
  std::u16string name = delimiter ? delimiter : u"";
  // The delimiter becomes part of the name, so "!" and "Sheet1" give "!Sheet1", and comparison and
  // hashing see it too. With no bag and no binder, such a moniker binds only to a running object.
  name += item;
  *moniker = new GenericMoniker(std::move(name), nullptr, nullptr, CLSID_ItemMoniker, MKSYS_ITEMMONIKER);
  return S_OK;
}

namespace plat::com {

// The new moniker starts with one reference, which passes to the caller. The bag gets its own
// reference, so the caller keeps and releases the one it holds.
HRESULT CreateGenericMoniker(std::u16string displayName, IPropertyBag* bag, MonikerBinder binder,
                             REFCLSID clsid, IMoniker** moniker) {
  if (!moniker) return E_POINTER;
  *moniker = new GenericMoniker(std::move(displayName), bag, std::move(binder), clsid, MKSYS_NONE);
  return S_OK;
}

HRESULT CreateMonikerEnumerator(const std::vector<IMoniker*>& monikers, IEnumMoniker** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  // Nulls are rejected before the list is shared, because ShareInterfaces calls AddRef on each
  // pointer unchecked. The shared list then holds its references until the enumerator and its
  // clones are gone.
  for (IMoniker* m : monikers)
    if (!m) return E_INVALIDARG;
  *enumerator = new MonikerEnumerator(internal::ShareInterfaces(monikers));
  return S_OK;
}

}  // namespace plat::com
