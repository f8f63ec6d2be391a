// A running driver on the emulated box, with its filter open, that takes property requests of
// any shape: set, id, flags, property and data sizes and contents all come from the input
// bytes. Shared by the bounded CTest run and the libFuzzer target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/status.h"
#include "platform/ks/client.h"

namespace fuzz {

class PropertyTarget {
 public:
  PropertyTarget();
  ~PropertyTarget();
  // Brings the box up to a ready driver; false when it does not come.
  bool Start();
  // One request built from `data`; its status. The process stops with a message when the
  // request does not complete within the limit.
  NTSTATUS Run(const uint8_t* data, std::size_t size);
  // The sets the driver's table holds.
  std::size_t TableSets() const { return sets_.size(); }
  // The adapter is still started.
  bool StillStarted() const;
  // Closes the filter and unplugs the box; true when the driver left no device and no pool
  // allocation behind.
  bool Stop();

 private:
  struct Box;
  struct Worker;
  std::unique_ptr<Box> box_;
  std::unique_ptr<Worker> worker_;
  std::vector<KSPROPERTY_SET> sets_;
  plat::ks::FilterPtr filter_;
};

}  // namespace fuzz
