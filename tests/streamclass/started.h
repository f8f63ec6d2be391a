// A started adapter of the test minidriver with its filter open, for the port's tests.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/streamclass/rig.h"

namespace rig {

class StartedFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.Bring();
    ASSERT_EQ(plat::ks::OpenFilter(plat::ks::StartedAdapters().at(0).Id, &filter_), STATUS_SUCCESS);
  }
  void TearDown() override {
    stream_.reset();
    filter_.reset();
    r_.Unplug();
  }
  // SRBs with that command the minidriver has seen.
  static std::size_t SrbsOf(SRB_COMMAND c) {
    auto v = fake::Commands();
    return static_cast<std::size_t>(std::count(v.begin(), v.end(), c));
  }
  Rig r_;
  plat::ks::FilterPtr filter_;
  plat::ks::StreamPtr stream_;
};

}  // namespace rig
