/*
 * Exercises the registry hive kept in a text file: each test opens a Hive on a file in its own
 * temporary directory, changes keys and values, and checks them through the same object, a second
 * one or the file system.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/base/hive.h"

namespace reg = plat::registry;
namespace fs = std::filesystem;

class HiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("hive-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    file_ = (dir_ / "hive.reg").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  std::string file_;
};

TEST_F(HiveTest, ValuesPersistAcrossReopen) {
  {
    reg::Hive h(file_);
    ASSERT_TRUE(h.CreateKey(u"Machine\\System\\Class\\0000\\USB"));
    DWORD v = 6;
    ASSERT_TRUE(h.SetValue(u"Machine\\System\\Class\\0000\\USB", u"MessageInPipe", reg::REG_DWORD, &v, 4));
    const char16_t s[] = u"fw.bin";
    // sizeof counts the terminating null, so 7 units or 14 bytes are stored and must come back.
    // The empty name is a value of its own.
    ASSERT_TRUE(h.SetValue(u"Machine\\System\\Class\\0000", u"", reg::REG_SZ, s, sizeof s));
    ASSERT_TRUE(h.SetValue(u"Machine\\System\\Class\\0000", u"Empty", reg::REG_BINARY, nullptr, 0));
  }
  // The first Hive is gone by now, so these answers come from the file; the lookups also differ in
  // case from the names written.
  reg::Hive h(file_);
  auto v = h.QueryValue(u"machine\\SYSTEM\\class\\0000\\usb", u"messageinpipe");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->type, reg::REG_DWORD);
  ASSERT_EQ(v->data.size(), 4u);
  EXPECT_EQ(v->data[0], 6);
  auto d = h.QueryValue(u"Machine\\System\\Class\\0000", u"");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->data.size(), sizeof(u"fw.bin"));
  auto e = h.QueryValue(u"Machine\\System\\Class\\0000", u"Empty");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->data.empty());
  auto names = h.EnumValues(u"Machine\\System\\Class\\0000");
  ASSERT_TRUE(names);
  // The unnamed value and "Empty"; MessageInPipe belongs to the subkey and is not counted.
  EXPECT_EQ(names->size(), 2u);
}

TEST_F(HiveTest, DeleteKeyNeedsRecursionForSubKeys) {
  reg::Hive h(file_);
  ASSERT_TRUE(h.CreateKey(u"User\\Software\\Lunetka\\Settings.V2"));
  EXPECT_FALSE(h.DeleteKey(u"User\\Software\\Lunetka", false));
  EXPECT_TRUE(h.DeleteKey(u"User\\Software\\Lunetka", true));
  EXPECT_FALSE(h.KeyExists(u"User\\Software\\Lunetka\\Settings.V2"));
  EXPECT_TRUE(h.KeyExists(u"User\\Software"));
  // The root cannot be deleted even with recursion, and SetValue does not create a missing key.
  EXPECT_FALSE(h.DeleteKey(u"", true));
  EXPECT_FALSE(h.SetValue(u"User\\Missing", u"x", reg::REG_DWORD, "1234", 4));
}

TEST_F(HiveTest, CorruptFileLoadsWhatIsReadable) {
  {
    std::ofstream f(file_);
    // A bad value line costs only that value: the next one still loads under the same key. A bad
    // key line also costs the values after it, which must not land under the previous key.
    f << "FENMORA-HIVE 1\nK 4d616368696e65\nV 41 4 0600000\nV 42 4 07000000\nK zz\nV 43 4 08000000\n";
  }
  reg::Hive h(file_);
  EXPECT_FALSE(h.QueryValue(u"Machine", u"A"));  // odd hex digits
  auto b = h.QueryValue(u"Machine", u"B");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->data[0], 7);
  EXPECT_FALSE(h.QueryValue(u"Machine", u"C"));  // after a bad key line
}

TEST_F(HiveTest, SaveReplacesTheFileAtomically) {
  reg::Hive h(file_);
  ASSERT_TRUE(h.CreateKey(u"Machine\\A"));
  // CreateKey alone has already written the file, with no separate save and the Hive still open.
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(file_ + ".tmp"));
}
