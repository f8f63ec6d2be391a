// The names of a graph's filters, in the graph's order.
#pragma once
#include <string>
#include <vector>

#include "platform/dshow/pinutil.h"
#include "platform/dshow/strmif.h"

namespace graphtest {

inline std::vector<std::u16string> FilterNames(IFilterGraph* graph) {
  std::vector<std::u16string> names;
  plat::dshow::ComPtr<IEnumFilters> e;
  // A null graph or a failed enumeration gives an empty list.
  if (!graph || FAILED(graph->EnumFilters(e.Put()))) return names;
  for (plat::dshow::ComPtr<IBaseFilter> f; e->Next(1, f.Put(), nullptr) == S_OK;) {
    FILTER_INFO info{};
    f->QueryFilterInfo(&info);
    // QueryFilterInfo hands out a counted reference to the graph; without this Release each filter
    // visited would leak one.
    if (info.pGraph) info.pGraph->Release();
    names.emplace_back(info.achName);
  }
  return names;
}

}  // namespace graphtest
