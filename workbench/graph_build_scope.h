// The failure scope of the graph manager's branch builders: the filters one build adds, taken
// out of the graph again unless the build commits. GUI thread only.
#pragma once
#include <vector>

#include "workbench/dshow_util.h"
#include "workbench/graph_manager.h"

// Filters added during one build; on failure they all leave the graph, connected or not.
class CGraphManager::BuildScope {
 public:
  BuildScope(CGraphManager* owner, std::vector<Ref<IBaseFilter>>* keep) : owner_(owner), keep_(keep) {}
  ~BuildScope() {
    if (done_) return;
    for (auto& f : added_)
      if (owner_->Graph) owner_->Graph->RemoveFilter(f.Get());
  }
  // Adds a filter under `name`; a failure throws.
  Ref<IBaseFilter> Add(const CLSID& clsid, const WCHAR* name) {
    Ref<IBaseFilter> filter;
    ThrowIfFailed(owner_->AddFilterByClsid(&clsid, name, IID_IBaseFilter, filter.PutVoid()));
    added_.push_back(filter);
    return filter;
  }
  // The build succeeded: the filters stay, and are recorded where the branch's teardown finds them.
  void Commit() {
    done_ = true;
    if (keep_)
      for (auto& f : added_) keep_->push_back(f);
  }

 private:
  CGraphManager* owner_;
  std::vector<Ref<IBaseFilter>>* keep_;
  std::vector<Ref<IBaseFilter>> added_;
  bool done_ = false;
};
