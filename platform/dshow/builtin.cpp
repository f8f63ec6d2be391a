// The runtime's own classes, creatable by class id through the COM runtime's built-in classes.
#include <algorithm>
#include <mutex>

#include "platform/com/objbase.h"
#include "platform/dshow/allocator.h"
#include "platform/dshow/builtin.h"
#include "platform/dshow/testing.h"
#include "platform/dshow/capgraph.h"
#include "platform/dshow/fgraph.h"

namespace plat::dshow {
namespace {

CUnknown* NewMemAllocator(LPUNKNOWN outer, HRESULT* phr) { return CMemAllocator::CreateInstance(outer, phr); }

const CFactoryTemplate kRuntimeClasses[] = {
    {u"Filter Graph", &CLSID_FilterGraph, &CFilterGraph::CreateInstance, nullptr, nullptr},
    {u"Capture Graph Builder 2", &CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder, nullptr, nullptr},
    {u"Filter Mapper2", &CLSID_FilterMapper2, &CreateFilterMapper, nullptr, nullptr},
    {u"System Device Enum", &CLSID_SystemDeviceEnum, &CreateDeviceEnumerator, nullptr, nullptr},
    {u"System Reference Clock", &CLSID_SystemClock, &CreateSystemClock, nullptr, nullptr},
    {u"Memory Allocator", &CLSID_MemoryAllocator, &NewMemAllocator, nullptr, nullptr},
};

// Serves every class of the table: RegisterRuntimeClasses registers this one function under each
// id, and the clsid passed in picks the row.
HRESULT RuntimeGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return GetBuiltinClassObject(kRuntimeClasses, sizeof(kRuntimeClasses) / sizeof(kRuntimeClasses[0]),
                               clsid, riid, ppv);
}

}  // namespace

namespace {
// A function-local static is built on first use, so a registration made during another file's
// static initialisation still finds the mutex and the table ready.
std::mutex& PlatformMutex() {
  static std::mutex m;
  return m;
}
std::vector<PlatformFilter>& PlatformTable() {
  static std::vector<PlatformFilter> t;
  return t;
}
}  // namespace

void RegisterPlatformFilters(const PlatformFilter* filters, int count) {
  std::lock_guard<std::mutex> g(PlatformMutex());
  auto& t = PlatformTable();
  for (int i = 0; i < count; ++i) {
    bool known = false;
    // Class and major type together are the key: the first entry stays, and a later one that
    // differs only in minor type, merit or name is dropped. The table keeps the GUID pointers, so
    // what they point to must outlive it.
    for (const auto& e : t) known |= *e.clsid == *filters[i].clsid && *e.major == *filters[i].major;
    if (!known) t.push_back(filters[i]);
  }
}

std::vector<PlatformFilter> PlatformFiltersFor(const std::vector<GUID>& pairs, bool needOutputs) {
  std::vector<PlatformFilter> r;
  std::lock_guard<std::mutex> g(PlatformMutex());
  for (const auto& f : PlatformTable()) {
    if (f.merit <= MERIT_DO_NOT_USE || (needOutputs && !f.hasOutputs)) continue;
    // With no pairs given, the type test passes for every filter.
    bool takes = pairs.empty();
    // Majors sit at even indexes, each followed by its minor. A last GUID without a partner is
    // ignored: of five, only indexes 0 to 3 are compared.
    for (std::size_t i = 0; i + 1 < pairs.size() && !takes; i += 2)
      takes = pairs[i] == *f.major && (*f.minor == GUID_NULL || pairs[i + 1] == *f.minor);
    // A class may have one row per major type, but it is returned once, with its first matching
    // row.
    bool listed = false;
    for (const auto& e : r) listed |= *e.clsid == *f.clsid;
    if (takes && !listed) r.push_back(f);
  }
  // Stable, so filters of equal merit stay in the order they were registered.
  std::stable_sort(r.begin(), r.end(), [](const PlatformFilter& a, const PlatformFilter& b) { return a.merit > b.merit; });
  return r;
}

HRESULT GetBuiltinClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid, REFIID riid,
                              void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (int i = 0; i < count; ++i) {
    if (templates[i].IsClassID(clsid))
      return CreateClassFactory(&templates[i], &ModuleObjectCount(), &ModuleLockCount(), riid, ppv);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

// Also runs from the initialiser of kRegistered below, which has to stay after kRuntimeClasses
// because initialisation within a file follows definition order.
void RegisterRuntimeClasses() {
  for (const auto& t : kRuntimeClasses) plat::com::RegisterBuiltinClass(*t.m_ClsID, &RuntimeGetClassObject);
}

namespace {
// The classes are there as soon as the library is loaded.
[[maybe_unused]] const bool kRegistered = (RegisterRuntimeClasses(), true);
}  // namespace

}  // namespace plat::dshow

namespace plat::test::dshow {
LONG LiveObjects() { return plat::dshow::ModuleObjectCount(); }
}  // namespace plat::test::dshow
