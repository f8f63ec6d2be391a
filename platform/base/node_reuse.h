// The nodes of entries erased from an unordered map or set, kept for the next insertions: a
// container that holds a steady number of entries then allocates nothing. Not locked: the
// container's own lock guards it.
#pragma once
#include <cstddef>
#include <utility>
#include <vector>

namespace plat {

template <class Container>
class NodeReuse {
 public:
  using Node = typename Container::node_type;
  explicit NodeReuse(std::size_t limit) : limit_(limit) {}

  // A map's c[key] = value.
  template <class Key, class Value>
  void Assign(Container& c, const Key& key, const Value& value) {
    Node node = Take();
    if (!node) {
      c[key] = value;
      return;
    }
    node.key() = key;
    node.mapped() = value;
    auto placed = c.insert(std::move(node));
    if (placed.inserted) return;
    placed.position->second = value;
    Keep(std::move(placed.node));
  }
  // A set's insert(value).
  template <class Value>
  void Insert(Container& c, const Value& value) {
    Node node = Take();
    if (!node) {
      c.insert(value);
      return;
    }
    node.value() = value;
    Keep(c.insert(std::move(node)).node);
  }
  // Erases the entry (by iterator or key; nothing when the key is not there).
  template <class Where>
  void Erase(Container& c, const Where& where) {
    Keep(c.extract(where));
  }

 private:
  Node Take() {
    if (spare_.empty()) return {};
    Node node = std::move(spare_.back());
    spare_.pop_back();
    return node;
  }
  void Keep(Node node) {
    if (node && spare_.size() < limit_) spare_.push_back(std::move(node));
  }
  std::size_t limit_;
  std::vector<Node> spare_;
};

}  // namespace plat
