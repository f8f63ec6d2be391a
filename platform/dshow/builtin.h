// The runtime's classes as built-in COM classes (see plat::com::RegisterBuiltinClass): the
// filter graph, capture graph builder, filter mapper, system device enumerator, system clock and
// memory allocator. They are registered when the library loads.
#pragma once
#include <vector>

#include "platform/dshow/combase.h"
#include "platform/dshow/dllsetup.h"

namespace plat::dshow {
// Registers the runtime's classes again (after a test replaced the built-in table).
void RegisterRuntimeClasses();
// A class factory for the template of `clsid` among `templates`; CLASS_E_CLASSNOTAVAILABLE if
// none. Objects count towards the calling module.
HRESULT GetBuiltinClassObject(const CFactoryTemplate* templates, int count, REFCLSID clsid,
                              REFIID riid, void** ppv);

// The platform's own filters that every system has registered for intelligent connect (the
// stock renderers): the graph considers them after the filter mapper's registrations. A minor
// type of GUID_NULL takes any subtype of the major type.
struct PlatformFilter {
  const CLSID* clsid;
  const char16_t* name;
  DWORD merit;
  bool hasOutputs;
  const GUID* major;
  const GUID* minor;
};
void RegisterPlatformFilters(const PlatformFilter* filters, int count);
// Those above MERIT_DO_NOT_USE that take one of the (major, minor) pairs, best merit first.
std::vector<PlatformFilter> PlatformFiltersFor(const std::vector<GUID>& pairs, bool needOutputs);
// Filters of the platform that every installation registers with the filter mapper (their
// setup records, kept by the caller for the process's life). A mapper asked for matching
// filters on a registry that lacks one of them writes it there first, as the platform's setup
// would have.
void AddPlatformFilterData(const AMOVIESETUP_FILTER* setup);
}  // namespace plat::dshow
