// The runtime's own classes, creatable by class id through the COM runtime's built-in classes.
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

HRESULT RuntimeGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return GetBuiltinClassObject(kRuntimeClasses, sizeof(kRuntimeClasses) / sizeof(kRuntimeClasses[0]),
                               clsid, riid, ppv);
}

}  // namespace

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
