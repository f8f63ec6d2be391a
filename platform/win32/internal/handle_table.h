// A table of handle values for objects of the layer. Values start at 0x100 and step by 4; a value
// is never reused, so a handle used after it was closed is refused rather than aliased.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace plat::win32::detail {

template <class T>
class HandleTable {
 public:
  std::uintptr_t Insert(std::shared_ptr<T> obj) {
    std::lock_guard<std::mutex> g(mutex_);
    std::uintptr_t v = next_;
    next_ += 4;
    map_.emplace(v, std::move(obj));
    return v;
  }
  std::shared_ptr<T> Find(std::uintptr_t v) const {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = map_.find(v);
    return it == map_.end() ? nullptr : it->second;
  }
  // Takes the object out; the caller's reference may be the last one, so the object is destroyed
  // outside the table's lock.
  std::shared_ptr<T> Remove(std::uintptr_t v) {
    std::lock_guard<std::mutex> g(mutex_);
    auto it = map_.find(v);
    if (it == map_.end()) return nullptr;
    auto obj = std::move(it->second);
    map_.erase(it);
    return obj;
  }
  std::size_t Size() const {
    std::lock_guard<std::mutex> g(mutex_);
    return map_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::uintptr_t, std::shared_ptr<T>> map_;
  std::uintptr_t next_ = 0x100;
};

}  // namespace plat::win32::detail
