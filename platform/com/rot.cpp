// The running-object table: objects registered under monikers, one table for the machine.
#include <map>
#include <mutex>
#include <vector>

#include "platform/com/comtest.h"
#include "platform/com/enumerator.h"
#include "platform/com/moniker.h"
#include "platform/com/objbase.h"

namespace {

using plat::com::internal::Hand;

// Maps cookies to registered objects and their monikers, and answers lookups by moniker. Register
// and Revoke add and remove entries by cookie; lookups by name go through Find, which works on a
// referenced snapshot so that no moniker code runs under the mutex. An entry holds one reference
// to its object and one to its name until it is revoked.
struct Entry {
  IUnknown* object;
  IMoniker* name;
  FILETIME changed;
};

class RunningObjectTable final : public IRunningObjectTable {
 public:
  // The table lives as long as the process; references to it are not counted.
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IRunningObjectTable)
      return Hand(static_cast<IRunningObjectTable*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, since the table is never destroyed; callers may still pair AddRef and Release as
  // usual.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }

  STDMETHODIMP Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie) return E_INVALIDARG;
    *cookie = 0;
    // Find locks the mutex itself, and the mutex is not recursive, so this has to come before the
    // lock below. A duplicate is still registered and gets its own cookie; just the success code
    // differs.
    bool duplicate = Find(name) != 0;
    object->AddRef();
    name->AddRef();
    std::lock_guard lock(mutex_);
    *cookie = next_++;
    entries_[*cookie] = Entry{object, name, {}};
    return duplicate ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }

  STDMETHODIMP Revoke(DWORD cookie) override {
    Entry e{};
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      e = it->second;
      entries_.erase(it);
    }
    // The references are given up after the lock is released, because a last Release can run an
    // object's destructor, which may call back into the table.
    e.object->Release();
    e.name->Release();
    return S_OK;
  }

  STDMETHODIMP IsRunning(IMoniker* name) override {
    if (!name) return E_INVALIDARG;
    return Find(name) ? S_OK : S_FALSE;
  }

  STDMETHODIMP GetObject(IMoniker* name, IUnknown** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!name) return E_INVALIDARG;
    Entry e{};
    // Find returns the entry with two added references: the object's passes to the caller, the
    // name's is given back here.
    if (!Find(name, &e)) return MK_E_UNAVAILABLE;
    *object = e.object;  // Find handed it with a reference
    e.name->Release();
    return S_OK;
  }

  STDMETHODIMP NoteChangeTime(DWORD cookie, FILETIME* time) override {
    if (!time) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    // Until this is called, the entry's time is the zero value that Register stored.
    it->second.changed = *time;
    return S_OK;
  }

  STDMETHODIMP GetTimeOfLastChange(IMoniker* name, FILETIME* time) override {
    if (!name || !time) return E_INVALIDARG;
    Entry e{};
    if (!Find(name, &e)) return MK_E_UNAVAILABLE;
    *time = e.changed;
    e.object->Release();
    e.name->Release();
    return S_OK;
  }

  STDMETHODIMP EnumRunning(IEnumMoniker** enumerator) override {
    if (!enumerator) return E_POINTER;
    std::vector<Entry> entries = Snapshot();
    std::vector<IMoniker*> names;
    for (auto& e : entries) names.push_back(e.name);
    HRESULT hr = plat::com::CreateMonikerEnumerator(names, enumerator);
    // The snapshot's references keep the monikers alive while the enumerator is built, so they are
    // dropped after it.
    Drop(entries);
    return hr;
  }

  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  // The entries with a reference to each object and name, so that monikers are compared
  // outside the table's lock.
  std::vector<Entry> Snapshot() {
    std::lock_guard lock(mutex_);
    std::vector<Entry> out;
    for (auto& [cookie, e] : entries_) {
      e.object->AddRef();
      e.name->AddRef();
      out.push_back(e);
    }
    return out;
  }
  static void Drop(std::vector<Entry>& entries) {
    for (auto& e : entries) {
      e.object->Release();
      e.name->Release();
    }
    entries.clear();
  }
  // The first entry registered under a name equal to `name`; `found` gets it with references.
  bool Find(IMoniker* name, Entry* found = nullptr) {
    std::vector<Entry> entries = Snapshot();
    bool hit = false;
    for (auto& e : entries) {
      // The pointer test spares an IsEqual call for the same moniker. The map runs in cookie
      // order, so among equal names the lowest cookie wins.
      if (e.name == name || name->IsEqual(e.name) == S_OK) {
        hit = true;
        if (found) {
          *found = e;
          // These come on top of the snapshot's own references, which Drop releases for all
          // entries, the hit included.
          e.object->AddRef();
          e.name->AddRef();
        }
        break;
      }
    }
    Drop(entries);
    return hit;
  }

  std::mutex mutex_;
  std::map<DWORD, Entry> entries_;
  // Starts at 1, because Register uses 0 to mark a cookie not yet given.
  DWORD next_ = 1;
};

RunningObjectTable& Table() {
  // Allocated once and never deleted, so the table can still be used while static objects are
  // being destroyed.
  static auto* table = new RunningObjectTable;
  return *table;
}

}  // namespace

HRESULT GetRunningObjectTable(DWORD, IRunningObjectTable** rot) {
  if (!rot) return E_POINTER;
  *rot = &Table();
  return S_OK;
}

namespace plat::test::com {
std::size_t RunningObjects() { return Table().Count(); }
}  // namespace plat::test::com
