// The tests' main. Every case starts on a clock at real speed, whatever a case before it in the
// same process set, so that no case depends on the order the cases of a binary run in.
#include <gtest/gtest.h>

#include "platform/base/clock.h"

namespace {

class ClockAtRealSpeed : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { plat::test::clock::SetScale(1); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClockAtRealSpeed);
  return RUN_ALL_TESTS();
}
