// The workbench's text, path, file and volume helpers, on a machine of their own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "machine_run.h"
#include "platform/win32/files.h"
#include "platform/win32/testing.h"
#include "workbench/utilities.h"
#include "workbench/version_info.h"

namespace {

namespace fs = std::filesystem;

// Strings of utilities_test.resources.
constexpr UINT kGreeting = 7001;
constexpr UINT kCount = 7002;

class UtilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    machine_ = std::make_unique<MachineRun>();
    disk_ = machine_->Folder() + "/d";
    fs::create_directories(disk_);
    // A fatal failure here makes gtest skip the test's body, so no case runs without its drive.
    ASSERT_TRUE(plat::test::win32::MapVolume("D:", disk_));
  }
  void TearDown() override {
    // The empty target takes the mapping away while the machine that owns the folder still exists.
    plat::test::win32::MapVolume("D:", "");
    machine_.reset();
  }

  std::unique_ptr<MachineRun> machine_;
  std::string disk_;
};

TEST_F(UtilitiesTest, RingHandsOutSixteenBuffersInTurn) {
  std::vector<std::string*> taken;
  // One take more than the ring holds: the last must give back the first buffer, and the set must
  // shrink the 17 pointers to 16 different ones.
  for (int i = 0; i < kTempRingSize + 1; ++i) taken.push_back(NextTempBuffer());
  EXPECT_EQ(taken[kTempRingSize], taken[0]);
  EXPECT_EQ(std::set<std::string*>(taken.begin(), taken.end()).size(),
            static_cast<std::size_t>(kTempRingSize));

  // A ring text lasts for 15 more takes and is overwritten by the 16th.
  char* first = FormatTemp("first %d", 1);
  for (int i = 0; i < kTempRingSize - 1; ++i) FormatTemp("other %d", i);
  EXPECT_STREQ(first, "first 1");
  // This take wraps round to the buffer that `first` still points at, so the old pointer now reads
  // the new text.
  FormatTemp("the sixteenth");
  EXPECT_STREQ(first, "the sixteenth");
}

TEST_F(UtilitiesTest, OwnedTextsSurviveAnyNumberOfRingTakes) {
  std::vector<std::string> lines;
  // 40 lines go round the ring of 16 more than twice, so a line that still lived in a ring buffer
  // would read as a later one.
  for (int i = 0; i < 40; ++i) lines.push_back(FormatText("line %d", i));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(lines[i], "line " + std::to_string(i));
}

TEST_F(UtilitiesTest, LongTextsAreCutAt4095CharactersWithoutSplittingACharacter) {
  const std::string ascii(5000, 'x');
  char* cut = FormatTemp("%s", ascii.c_str());
  EXPECT_EQ(std::strlen(cut), kTempTextMax);
  EXPECT_EQ(FormatText("%s", ascii.c_str()), std::string(kTempTextMax, 'x'));
  // The format itself is copied when there are no arguments.
  EXPECT_EQ(std::strlen(FormatTempV(ascii.c_str(), nullptr)), kTempTextMax);
  // With null arguments the text is not treated as a format; otherwise "% s" would be read as a
  // string conversion with nothing to fill it.
  EXPECT_STREQ(FormatTempV("100% sure", nullptr), "100% sure");

  // 4094 bytes, then a 3-byte character that would end past the bound: it goes whole.
  const std::string euro = "\xE2\x82\xAC";
  std::string text = std::string(kTempTextMax - 1, 'y') + euro + "tail";
  EXPECT_EQ(FormatText("%s", text.c_str()), std::string(kTempTextMax - 1, 'y'));
  // One that fits ends the text.
  text = std::string(kTempTextMax - 3, 'y') + euro + "tail";
  // 4092 bytes and the 3 of the character make exactly 4095, so the bound itself is still allowed
  // and only "tail" is lost.
  EXPECT_EQ(FormatText("%s", text.c_str()), std::string(kTempTextMax - 3, 'y') + euro);
}

TEST_F(UtilitiesTest, StringTableAndSystemTexts) {
  EXPECT_STREQ(LoadStringTemp(kGreeting), "Hello from the table");
  // An id that is not in the table gives an empty text and not null, so the result can be used
  // without a check.
  EXPECT_STREQ(LoadStringTemp(9999), "");
  EXPECT_STREQ(FormatStringId(kCount, 3, "done"), "3 files, done");
  EXPECT_EQ(FormatStringIdText(kCount, 12, "left"), "12 files, left");

  char expected[512] = {};
  // The wording is asked from the system instead of being written here, so the comparisons below
  // hold for whatever text and line ending it returns.
  ASSERT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           ERROR_FILE_NOT_FOUND, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           expected, sizeof expected, nullptr),
            0u);
  EXPECT_STREQ(FormatSystemMessage(nullptr, ERROR_FILE_NOT_FOUND), expected);
  // The system's text fills the %s of the given format; with a null format, as above, it is
  // returned alone.
  EXPECT_EQ(std::string(FormatSystemMessage("Cannot open: %s", ERROR_FILE_NOT_FOUND)),
            std::string("Cannot open: ") + expected);
  EXPECT_EQ(SystemMessageText(ERROR_FILE_NOT_FOUND), expected);
}

TEST_F(UtilitiesTest, FileSizeOfAFileThatIsOpenForWriting) {
  std::ofstream(disk_ + "/clip.mpg", std::ios::binary) << std::string(70000, 'm');
  // The writer shares both reading and writing, and its handle stays open across the size query,
  // which is the condition under test.
  HANDLE writer = CreateFileA("D:\\clip.mpg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ULONGLONG size = 0;
  EXPECT_TRUE(GetFileSize64("D:\\clip.mpg", &size));
  EXPECT_EQ(size, 70000u);
  CloseHandle(writer);
  EXPECT_FALSE(GetFileSize64("D:\\missing.mpg", &size));
}

TEST_F(UtilitiesTest, VolumeRootOfDrivesAndShares) {
  struct Case {
    const char* path;
    // Size of the output buffer in characters, counting the terminating null.
    std::size_t size;
    const char* root;  // null: fails with `error`
    DWORD error;
  };
  // The sizes sit on the edge: "D:\" is 3 characters and a null, so 4 fits and 3 overflows;
  // "\\server\share\" is 15 and a null, so 16 fits and 15 overflows. A bare "D:" gains its
  // backslash, but a share without a closing one is refused.
  const Case cases[] = {
      {"D:\\video\\clip.mpg", 260, "D:\\", 0},
      {"D:", 4, "D:\\", 0},
      {"D:\\clip.mpg", 3, nullptr, ERROR_BUFFER_OVERFLOW},
      {"\\\\server\\share\\dir\\clip.mpg", 260, "\\\\server\\share\\", 0},
      {"\\\\server\\share\\", 16, "\\\\server\\share\\", 0},
      {"\\\\server\\share\\", 15, nullptr, ERROR_BUFFER_OVERFLOW},
      {"\\\\server\\share", 260, nullptr, ERROR_INVALID_PARAMETER},
      {"\\\\server", 260, nullptr, ERROR_INVALID_PARAMETER},
      {"video\\clip.mpg", 260, nullptr, ERROR_INVALID_PARAMETER},
      {"\\video\\clip.mpg", 260, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char root[260] = "unchanged";
    // Cleared so that an error code left by the case before cannot satisfy the check below.
    SetLastError(0);
    bool ok = GetVolumeRoot(c.path, root, c.size);
    if (c.root) {
      EXPECT_TRUE(ok);
      EXPECT_STREQ(root, c.root);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
}

TEST_F(UtilitiesTest, FileLimitOnlyForFatFileSystemsAndInBytes) {
  struct Case {
    const char* fileSystem;
    ULONGLONG limit;
  };
  // Names are matched without regard to case, as "fat16" shows, and as whole kinds: exFAT contains
  // "FAT" but has no limit. A limit of 0 means none.
  const Case cases[] = {
      {"FAT32", 0xFFFFFFFFull}, {"fat16", 0xFFFFFFFFull}, {"FAT", 0xFFFFFFFFull},
      {"NTFS", 0},              {"exFAT", 0},             {"UDF", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fileSystem);
    plat::test::win32::SetVolumeFileSystem(disk_, c.fileSystem);
    // The limit starts at 1 so that the expected 0 has to be written by the call.
    ULONGLONG freeBytes = 0, limit = 1;
    ASSERT_TRUE(GetVolumeLimits("D:\\clip.mpg", &freeBytes, &limit));
    EXPECT_EQ(limit, c.limit);
  }
  // The 4 GiB - 1 limit is the largest file the layer's FAT32 disk takes.
  EXPECT_EQ(kFatFileLimitBytes, (1ull << 32) - 1);
}

TEST_F(UtilitiesTest, FreeSpaceKeepsAll64Bits) {
  // 5 TiB + 1 KiB free: more than 32 bits of kilobytes would hold.
  const ULONGLONG room = (5ull << 40) + 1024;
  plat::test::win32::FillDiskAt(disk_, room);
  ULONGLONG freeBytes = 0, limit = 0;
  ASSERT_TRUE(GetVolumeLimits("D:\\clip.mpg", &freeBytes, &limit));
  EXPECT_EQ(freeBytes, room);
  // 5 TiB is 5 * 2^30 KiB and the extra 1024 bytes add 1, giving 5368709121, which is above the
  // 32-bit maximum of 4294967295.
  EXPECT_EQ(freeBytes >> 10, (5ull << 30) + 1);
}

TEST_F(UtilitiesTest, VolumeLimitsFailForPathsWithoutAVolume) {
  // The limit starts at 7 to show that a failing call still sets it to 0.
  ULONGLONG freeBytes = 0, limit = 7;
  EXPECT_FALSE(GetVolumeLimits("clip.mpg", &freeBytes, &limit));
  EXPECT_EQ(limit, 0u);
  EXPECT_FALSE(GetVolumeLimits("\\\\server", &freeBytes, &limit));
  // A drive that maps nowhere.
  EXPECT_FALSE(GetVolumeLimits("Q:\\clip.mpg", &freeBytes, &limit));
}

TEST_F(UtilitiesTest, PathsBesideTheProgram) {
  char self[PATH_MAX] = {};
  // readlink adds no terminating null; the zeroed buffer and the byte held back by `- 1` supply
  // it.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  std::string folder = plat::win32::WindowsPath(fs::path(self).parent_path().string());
  EXPECT_EQ(GetProgramDirectory(), folder);
  // The folder comes without a closing backslash, so whoever appends a name must add one.
  EXPECT_NE(folder.back(), '\\');

  struct Case {
    const char* name;
    std::string path;
  };
  // Only a drive or a double backslash marks a full path. A name with one leading backslash is
  // still joined to the folder, which leaves two in a row, and an empty or null name gives an
  // empty path, not the folder.
  const Case cases[] = {
      {"uldsmpeg.ax", folder + "\\uldsmpeg.ax"},
      {"\\help\\Lunetka.chm", folder + "\\\\help\\Lunetka.chm"},
      {"D:\\decoders\\uldsmpeg.ax", "D:\\decoders\\uldsmpeg.ax"},
      {"\\\\server\\share\\uldsmpeg.ax", "\\\\server\\share\\uldsmpeg.ax"},
      {"", ""},
      {nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    // The old content must be replaced in every case, also where the result is empty.
    std::string out = "stale";
    EXPECT_EQ(&GetAppFilePath(out, c.name), &out);
    EXPECT_EQ(out, c.path);
    EXPECT_EQ(AppFilePath(c.name), c.path);
  }
  // The path resolves to the program's own folder on the host.
  EXPECT_TRUE(PathFileExistsA(AppFilePath(fs::path(self).filename().c_str()).c_str()));
}

TEST_F(UtilitiesTest, TextsOfAModulesVersionResource) {
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string text;
  ASSERT_TRUE(GetFileVersionString(self, "FileVersion", &text));
  // The trailing blank is part of the stored value and is returned untrimmed.
  EXPECT_EQ(text, "1.1.14.76 ");
  // The key is found although its case differs from the usual ProductName.
  ASSERT_TRUE(GetFileVersionString(self, "productname", &text));
  EXPECT_EQ(text, "Lunetka");
  // A missing key, a missing file and a null path are all reported by the return value.
  EXPECT_FALSE(GetFileVersionString(self, "CompanyName", &text));
  EXPECT_FALSE(GetFileVersionString("D:\\nothing.ax", "FileVersion", &text));
  EXPECT_FALSE(GetFileVersionString(nullptr, "FileVersion", &text));
}

// Static objects of the program built before the ring's first use are destroyed after it
// would be; their destructors still format status texts.
TEST(UtilitiesAtExit, RingTextsStillWorkWhileStaticObjectsGo) {
  // The statement runs in a child process, so its std::exit can destroy static objects without
  // ending the test program.
  EXPECT_EXIT(
      {
        static struct Late {
          // Runs inside std::exit, which must not be entered again, so std::_Exit reports the
          // result. "x.ax" with a backslash is 5 characters; a longer path proves that the folder
          // was still there.
          ~Late() {
            std::string text = FormatTemp("%s %d", "late", 7);
            std::string path = AppFilePath("x.ax");
            std::_Exit(text == "late 7" && path.size() > 5 ? 0 : 3);
          }
        } late;
        (void)late;
        FormatTemp("first use");
        GetProgramDirectory();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
