// An enumerator over a fixed list (not a public header). `Traits` gives the stored type
// (`Item`), the type handed out (`Out`), `Hand(item, out)` (false when out of memory) and
// `Free(out)` to undo a hand-out when a later one fails.
#pragma once
#include <memory>
#include <vector>

#include "platform/com/internal.h"

namespace plat::com::internal {

template <class I, GUID iid, class Traits>
class Enumerator final : public Object<I, iid> {
 public:
  using Item = typename Traits::Item;
  using Out = typename Traits::Out;

  explicit Enumerator(std::shared_ptr<const std::vector<Item>> items, std::size_t pos = 0)
      : items_(std::move(items)), pos_(pos) {}

  STDMETHODIMP Next(ULONG celt, Out* rgelt, ULONG* fetched) override {
    if (!rgelt || (celt > 1 && !fetched)) return E_POINTER;
    ULONG n = 0;
    while (n < celt && pos_ < items_->size()) {
      if (!Traits::Hand((*items_)[pos_], &rgelt[n])) {
        while (n > 0) Traits::Free(rgelt[--n]);
        if (fetched) *fetched = 0;
        return E_OUTOFMEMORY;
      }
      ++n;
      ++pos_;
    }
    if (fetched) *fetched = n;
    return n == celt ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG celt) override {
    std::size_t left = items_->size() - pos_;
    if (celt > left) {
      pos_ = items_->size();
      return S_FALSE;
    }
    pos_ += celt;
    return S_OK;
  }
  STDMETHODIMP Reset() override {
    pos_ = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(I** clone) override {
    if (!clone) return E_POINTER;
    *clone = new Enumerator(items_, pos_);
    return S_OK;
  }

 private:
  std::shared_ptr<const std::vector<Item>> items_;
  std::size_t pos_;
};

// A shared list of interface pointers that holds a reference to each while it lives.
template <class T>
std::shared_ptr<const std::vector<T*>> ShareInterfaces(const std::vector<T*>& items) {
  for (T* p : items) p->AddRef();
  return std::shared_ptr<const std::vector<T*>>(new std::vector<T*>(items), [](const std::vector<T*>* v) {
    for (T* p : *v) p->Release();
    delete v;
  });
}

}  // namespace plat::com::internal
