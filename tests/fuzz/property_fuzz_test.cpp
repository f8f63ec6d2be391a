// Arbitrary property requests through the stream class port to a ready driver on the emulated
// box, a bounded number of them from a fixed seed: no crash, no overrun (the sanitizer builds),
// no request that does not complete, and the driver still started and leaving nothing behind.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "tests/fuzz/property_target.h"

namespace {

constexpr int kInputs = 4000;
constexpr std::size_t kMaxInput = 96;

TEST(PropertyFuzz, ArbitraryRequestsFindNoFault) {
  fuzz::PropertyTarget target;
  ASSERT_TRUE(target.Start());
  EXPECT_GT(target.TableSets(), 0u) << "the driver reported no device property table";

  std::mt19937 random(0x5EED1234u);
  std::map<NTSTATUS, int> statuses;
  std::vector<uint8_t> input;
  for (int i = 0; i < kInputs; ++i) {
    input.resize(random() % (kMaxInput + 1));
    for (auto& b : input) b = static_cast<uint8_t>(random());
    ++statuses[target.Run(input.data(), input.size())];
  }
  EXPECT_TRUE(target.StillStarted());
  // The inputs reach past the port's checks: some requests succeed, some are refused.
  EXPECT_GT(statuses[STATUS_SUCCESS], 0);
  EXPECT_GT(statuses[STATUS_NOT_FOUND], 0);
  EXPECT_GT(statuses.size(), 3u);
  EXPECT_TRUE(target.Stop()) << "the driver left a device or pool memory behind";
}

}  // namespace
