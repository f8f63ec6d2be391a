// Folder listings by pattern over drive C:'s folder.
#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

// Copies what a test needs from WIN32_FIND_DATAA, because the next FindNextFileA overwrites that
// record. size is the low 32 bits, enough for files of a few bytes.
struct Found {
  std::string name;
  DWORD attributes;
  DWORD size;
};

class FindFilesTest : public Win32Test {
 protected:
  void SetUp() override {
    Win32Test::SetUp();
    std::filesystem::create_directories(drive_ + "/Clips/Sub");
    // The temporary stream closes at the end of the statement, so its 5 bytes are in the file
    // before a search reads the size.
    std::ofstream(drive_ + "/Clips/a.mpg") << "12345";
    std::ofstream(drive_ + "/Clips/B.MPG") << "1";
    std::ofstream(drive_ + "/Clips/c.avi") << "1";
    std::ofstream(drive_ + "/Clips/.hidden") << "1";
  }
  // Every entry of the search, or the error that ended FindFirstFileA.
  static std::vector<Found> Find(const char* pattern, DWORD* error = nullptr) {
    std::vector<Found> out;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    // Read before another call can replace the last error; a successful start gives 0.
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE) return out;
    // FindFirstFileA has already filled d with the first entry, so the body runs before
    // FindNextFileA.
    do out.push_back(Found{d.cFileName, d.dwFileAttributes, d.nFileSizeLow});
    while (FindNextFileA(h, &d));
    // FindNextFileA returns false for a failure as well as at the end; this error tells the end.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_TRUE(FindClose(h));
    return out;
  }
  static std::vector<std::string> Names(const std::vector<Found>& found) {
    std::vector<std::string> out;
    for (const Found& f : found) out.push_back(f.name);
    return out;
  }
};

TEST_F(FindFilesTest, ListsAFolderInNameOrderWithItsKindsAndSizes) {
  const std::size_t handles = plat::test::win32::OpenHandleCount();
  const auto all = Find("C:\\Clips\\*");
  // Name order ignores case: by byte value B.MPG and Sub would come before a.mpg.
  EXPECT_EQ(Names(all), (std::vector<std::string>{".", "..", ".hidden", "a.mpg", "B.MPG", "c.avi", "Sub"}));
  for (const Found& f : all) {
    const bool folder = f.name == "." || f.name == ".." || f.name == "Sub";
    EXPECT_EQ((f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, folder) << f.name;
    EXPECT_EQ((f.attributes & FILE_ATTRIBUTE_HIDDEN) != 0, f.name == ".hidden") << f.name;
    if (f.name == "a.mpg") EXPECT_EQ(f.size, 5u);
  }
  EXPECT_EQ(plat::test::win32::OpenHandleCount(), handles) << "FindClose ends the search";
  // A drive's root has no way up; host separators work as well.
  EXPECT_EQ(Names(Find("C:\\*")), std::vector<std::string>{"Clips"});
  EXPECT_EQ(Names(Find("C:/Clips/Sub/*")), (std::vector<std::string>{".", ".."}));
}

TEST_F(FindFilesTest, PatternsMatchWithoutRegardToCase) {
  // A ? stands for one character here. The last pattern has no wildcard and gives the name as
  // stored, Sub, not as asked.
  const struct {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\Clips\\*.mp?", {"a.mpg", "B.MPG"}},
      {"C:\\Clips\\?.AVI", {"c.avi"}},
      {"C:\\Clips\\a*", {"a.mpg"}},
      {"C:\\Clips\\sUB", {"Sub"}},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(Find(c.pattern)), c.names) << c.pattern;
}

TEST_F(FindFilesTest, FailsWithTheErrorOfWhatIsMissing) {
  // An existing folder without a match gives ERROR_FILE_NOT_FOUND; a missing folder, or a file
  // used as one, gives ERROR_PATH_NOT_FOUND.
  const struct {
    const char* pattern;
    DWORD error;
  } cases[] = {
      {"C:\\Clips\\*.none", ERROR_FILE_NOT_FOUND},
      {"C:\\Missing\\*", ERROR_PATH_NOT_FOUND},
      {"C:\\Clips\\a.mpg\\*", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_TRUE(Find(c.pattern, &error).empty()) << c.pattern;
    EXPECT_EQ(error, c.error) << c.pattern;
  }
  WIN32_FIND_DATAA d;
  // A made-up handle value must be refused, not followed as a pointer.
  EXPECT_FALSE(FindNextFileA(reinterpret_cast<HANDLE>(0x1234), &d));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(FindClose(reinterpret_cast<HANDLE>(0x1234)));
}

}  // namespace
