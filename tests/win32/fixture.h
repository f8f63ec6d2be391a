// Each test runs on a private registry hive and a temporary folder that stands for drive C:.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/base/hive.h"
#include "platform/win32/testing.h"
#include "platform/win32/windows.h"

// Fixture that gives each test its own hive file and drive folder, both under one temporary
// directory that goes away with the test.
class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/win32-test-XXXXXX";
    // mkdtemp replaces the X's in place, so the template is a writable array and dir_ copies it
    // only afterwards.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    hive_ = std::make_unique<plat::registry::Hive>(dir_ + "/hive");
    plat::registry::SetCurrent(hive_.get());
    drive_ = dir_ + "/c";
    std::filesystem::create_directories(drive_);
    ASSERT_TRUE(plat::test::win32::MapVolume("C:", drive_));
  }
  void TearDown() override {
    // Unset before the hive is destroyed, so the registry layer is not left with a dangling
    // pointer.
    plat::registry::SetCurrent(nullptr);
    hive_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A host file's bytes.
  static std::string Contents(const std::string& host) {
    std::ifstream f(host, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
  }

  std::string dir_;
  std::string drive_;
  std::unique_ptr<plat::registry::Hive> hive_;
};
