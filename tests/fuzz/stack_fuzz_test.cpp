// Each stack target run on a bounded number of inputs from a fixed seed: no crash, no overrun
// (the sanitizer builds), no request that does not complete, nothing left behind (each target
// stops the process when it finds one of these). The untouched input brings the device up
// ready, so that the inputs start from a working stack; the changed ones reach past it.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "platform/base/clock.h"
#include "tests/fuzz/targets.h"

namespace {

using fuzz::Settled;

// Runs `inputs` random inputs of up to `maxLength` bytes; how each ended.
template <class Target>
std::map<Settled, int> RunBounded(Target target, int inputs, std::size_t maxLength, uint32_t seed) {
  std::mt19937 random(seed);
  std::map<Settled, int> outcomes;
  std::vector<uint8_t> input;
  for (int i = 0; i < inputs; ++i) {
    input.resize(random() % (maxLength + 1));
    for (auto& b : input) b = static_cast<uint8_t>(random());
    ++outcomes[target(input.data(), input.size())];
  }
  return outcomes;
}

class StackFuzz : public ::testing::Test {
 protected:
  void SetUp() override { fuzz::UseFuzzClock(); }
  void TearDown() override { plat::test::clock::SetScale(1); }
};

// A zero byte keeps what it stands for: the all-zero input is the unchanged stack, run first.
// The expectations on the outcomes show that the inputs reach the driver both ways: some come
// to a ready device, some are kept from it.
template <class Target>
std::map<Settled, int> RunWithUnchanged(Target target, int inputs, std::size_t maxLength,
                                        uint32_t seed) {
  const std::vector<uint8_t> unchanged(64, 0);
  auto outcomes = RunBounded(target, inputs, maxLength, seed);
  ++outcomes[target(unchanged.data(), unchanged.size())];
  return outcomes;
}

TEST_F(StackFuzz, ResponsesOfAnyShapeFindNoFault) {
  auto outcomes = RunWithUnchanged(fuzz::RunResponses, 40, 512, 0x5EED0001u);
  EXPECT_GT(outcomes[Settled::Ready], 0);
  EXPECT_GT(outcomes[Settled::NotReady], 0);
}

TEST_F(StackFuzz, DescriptorsOfAnyShapeFindNoFault) {
  auto outcomes = RunWithUnchanged(fuzz::RunDescriptors, 40, 128, 0x5EED0002u);
  EXPECT_GT(outcomes[Settled::Ready], 0);
  EXPECT_GT(outcomes[Settled::NoRunningDevice], 0);
}

TEST_F(StackFuzz, FirmwareFilesOfAnySizeAndContentFindNoFault) {
  auto outcomes = RunWithUnchanged(fuzz::RunFirmwareFile, 24, 256, 0x5EED0003u);
  EXPECT_GT(outcomes[Settled::Ready] + outcomes[Settled::NotReady], 0);
}

TEST_F(StackFuzz, RegistryConfigurationsOfAnyValueFindNoFault) {
  auto outcomes = RunWithUnchanged(fuzz::RunRegistry, 30, 768, 0x5EED0004u);
  EXPECT_GT(outcomes[Settled::Ready], 0);
  EXPECT_GT(outcomes[Settled::NotReady] + outcomes[Settled::NoRunningDevice], 0);
}

TEST_F(StackFuzz, StreamRequestsOfAnyShapeFindNoFault) {
  ASSERT_TRUE(fuzz::StartStreams());
  std::mt19937 random(0x5EED0005u);
  std::vector<uint8_t> input;
  for (int i = 0; i < 300; ++i) {
    input.resize(random() % 257);
    for (auto& b : input) b = static_cast<uint8_t>(random());
    fuzz::RunStreams(input.data(), input.size());
  }
  EXPECT_TRUE(fuzz::StopStreams()) << "the driver left a device, a thread or pool memory behind";
}

}  // namespace
