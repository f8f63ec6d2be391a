// The flat pointer map against a reference map, through growth and removals that wrap around
// the end of its array.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "platform/base/pointer_map.h"

namespace {

TEST(PointerMap, FollowsAReferenceMapThroughGrowthAndRemovals) {
  std::vector<int> keys(600);
  std::vector<int> values(600);
  plat::PointerMap<int, int> map(4);
  std::map<const int*, int*> reference;
  std::mt19937 random(7);
  for (int step = 0; step < 20000; ++step) {
    const int* key = &keys[random() % keys.size()];
    int* value = &values[random() % values.size()];
    // Mostly a small live set, as requests in flight; now and then many at once.
    const bool grow = step % 5000 < 600;
    if (grow || random() % 2 == 0) {
      map.Assign(key, value);
      reference[key] = value;
    } else {
      EXPECT_EQ(map.Erase(key), reference.erase(key) == 1);
    }
    ASSERT_EQ(map.Size(), reference.size()) << step;
    if (step % 97 == 0) {
      for (const int& k : keys) {
        auto it = reference.find(&k);
        ASSERT_EQ(map.Find(&k), it == reference.end() ? nullptr : it->second) << step;
      }
    }
  }
}

TEST(PointerMap, RemovalsFromAFullTableLeaveEveryOtherKeyFound) {
  // A table filled to its limit, then every third key taken out: the others are all found,
  // wherever their runs of probes were broken.
  alignas(16) static unsigned char block[16 * 4096];
  plat::PointerMap<unsigned char, unsigned char> map(64);
  std::vector<unsigned char*> in;
  for (int i = 0; i < 60; ++i) {
    unsigned char* k = block + 16 * 64 * i % sizeof block;
    map.Assign(k, k);
    in.push_back(k);
  }
  for (std::size_t i = 0; i < in.size(); i += 3) {
    EXPECT_TRUE(map.Erase(in[i]));
    EXPECT_FALSE(map.Erase(in[i]));
  }
  for (std::size_t i = 0; i < in.size(); ++i)
    EXPECT_EQ(map.Find(in[i]), i % 3 == 0 ? nullptr : in[i]) << i;
}

}  // namespace
