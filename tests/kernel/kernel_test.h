// Fixture of the kernel layer's tests: a fresh machine hive on a temporary file.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/base/clock.h"
#include "platform/base/hive.h"
#include "platform/kernel/test.h"
#include "platform/kernel/wdm.h"

class KernelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The layer's own threads start on first use: death tests must re-run the binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char name[] = "/tmp/kernel_test_hive_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    close(fd);
    std::remove(name);
    file_ = name;
    hive_ = std::make_unique<plat::registry::Hive>(file_);
    plat::registry::SetCurrent(hive_.get());
  }
  void TearDown() override {
    plat::registry::SetCurrent(nullptr);
    hive_.reset();
    std::remove(file_.c_str());
  }

  plat::registry::Hive& Hive() { return *hive_; }
  const std::string& HiveFile() const { return file_; }

  static LARGE_INTEGER Relative(LONGLONG ms) {
    LARGE_INTEGER t;
    t.QuadPart = -ms * plat::clock::kUnitsPerMs;
    return t;
  }

 private:
  std::string file_;
  std::unique_ptr<plat::registry::Hive> hive_;
};

// Death tests carry the fixture's name with the suffix the framework expects.
using KernelDeathTest = KernelTest;

// Polls `pred` every millisecond of clock time until it holds; false after `limitMs` of clock.
template <class Pred>
bool Eventually(Pred pred, LONGLONG limitMs = 20000) {
  LONGLONG end = plat::clock::Now() + limitMs * plat::clock::kUnitsPerMs;
  while (!pred()) {
    if (plat::clock::Now() > end) return false;
    plat::clock::Sleep(plat::clock::kUnitsPerMs);
  }
  return true;
}
