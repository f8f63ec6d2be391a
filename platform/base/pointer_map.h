// A map from pointers to pointers in one flat array: open addressing, linear probing, and a
// removal that moves the entries after it back, so that no tombstones build up. A lookup or a
// change touches one or two cache lines and allocates nothing until the map has to grow. Not
// locked: the owner's lock guards it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

template <class Key, class Value>
class PointerMap {
 public:
  explicit PointerMap(std::size_t capacity = 64) {
    std::size_t n = 16;
    while (n < capacity * 2) n <<= 1;
    slots_.resize(n);
  }

  // The value of `key`, or null.
  Value* Find(const Key* key) const {
    for (std::size_t i = Home(key);; i = Next(i)) {
      if (slots_[i].key == nullptr) return nullptr;
      if (slots_[i].key == key) return slots_[i].value;
    }
  }

  // map[key] = value; `key` is not null.
  void Assign(const Key* key, Value* value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Home(key);
    while (slots_[i].key != nullptr && slots_[i].key != key) i = Next(i);
    if (slots_[i].key == nullptr) ++count_;
    slots_[i] = {key, value};
  }

  // False when `key` is not in the map.
  bool Erase(const Key* key) {
    std::size_t i = Home(key);
    for (;; i = Next(i)) {
      if (slots_[i].key == nullptr) return false;
      if (slots_[i].key == key) break;
    }
    // Each entry after the hole that would not be found past it moves into it.
    for (std::size_t j = Next(i); slots_[j].key != nullptr; j = Next(j)) {
      const std::size_t home = Home(slots_[j].key);
      const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (between) continue;
      slots_[i] = slots_[j];
      i = j;
    }
    slots_[i] = {};
    --count_;
    return true;
  }

  std::size_t Size() const { return count_; }

 private:
  struct Slot {
    const Key* key = nullptr;
    Value* value = nullptr;
  };
  std::size_t Home(const Key* key) const {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key));
    return static_cast<std::size_t>((bits >> 4) * 0x9E3779B97F4A7C15ull >> 32) & (slots_.size() - 1);
  }
  std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }
  void Grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    count_ = 0;
    for (const Slot& s : old)
      if (s.key != nullptr) Assign(s.key, s.value);
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace plat
