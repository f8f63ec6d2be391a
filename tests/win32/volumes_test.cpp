/*
 * Checks what the volume calls report for drive roots, mapped shares and bad paths. The fixture's
 * host folder drive_ stands behind C:, and test hooks keyed by that folder choose its file system
 * type and its free space. Each expectation therefore sets up the host side first and then asks
 * through the Windows path.
 */
#include <cstring>

#include "fixture.h"
#include "platform/base/strings.h"

namespace {

class VolumesTest : public Win32Test {
 protected:
  // Returns the file system name, or "error " and the last-error number, so one string comparison
  // covers success and failure: ERROR_INVALID_NAME gives "error 123".
  std::string FileSystemOf(const char* root) {
    char name[32] = {};
    if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, name, sizeof name))
      return "error " + std::to_string(GetLastError());
    return name;
  }
};

TEST_F(VolumesTest, FileSystemNameIsTheHostsOrTheChosenType) {
  std::string host = FileSystemOf("C:\\");
  EXPECT_TRUE(host == "NTFS" || host == "FAT32") << host;

  plat::test::win32::SetVolumeFileSystem(drive_, "FAT32");
  EXPECT_EQ(FileSystemOf("C:\\"), "FAT32");
  // A share mapped into the same folder is the same volume.
  std::filesystem::create_directories(drive_ + "/share");
  ASSERT_TRUE(plat::test::win32::MapVolume("\\\\server\\capture", drive_ + "/share"));
  // The share was mapped as "server" and is found as "SERVER": the host part is matched without
  // regard to case.
  EXPECT_EQ(FileSystemOf("\\\\SERVER\\capture\\"), "FAT32");
  plat::test::win32::SetVolumeFileSystem(drive_, "");
  EXPECT_EQ(FileSystemOf("C:\\"), host);

  DWORD serial = 0, maxLen = 0, flags = 0;
  WCHAR wname[8];
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, &serial, &maxLen, &flags, wname, 8));
  EXPECT_EQ(std::u16string(wname), plat::Widen(host));
  EXPECT_GE(maxLen, 255u);
  EXPECT_TRUE(flags & FILE_UNICODE_ON_DISK);
}

// A root needs its closing backslash and nothing after it. A folder below a root, an unknown drive
// and an unknown server each have their own error.
TEST_F(VolumesTest, VolumeInformationWantsAVolumeRoot) {
  std::filesystem::create_directories(drive_ + "/dir");
  struct Case {
    const char* root;
    std::string result;
  } cases[] = {
      {"C:", "error " + std::to_string(ERROR_INVALID_NAME)},
      {"C:\\dir\\", "error " + std::to_string(ERROR_DIR_NOT_ROOT)},
      {"Q:\\", "error " + std::to_string(ERROR_PATH_NOT_FOUND)},
      {"\\\\server\\", "error " + std::to_string(ERROR_DIR_NOT_ROOT)},
      {"\\\\nobody\\share\\", "error " + std::to_string(ERROR_BAD_NETPATH)},
  };
  for (const auto& c : cases) EXPECT_EQ(FileSystemOf(c.root), c.result) << c.root;
  // Even the shorter name, "NTFS", needs 5 characters with its terminator, so 4 must fail.
  char tiny[4];
  EXPECT_FALSE(GetVolumeInformationA("C:\\", nullptr, 0, nullptr, nullptr, nullptr, tiny, 4));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_LENGTH));
}

TEST_F(VolumesTest, FreeSpaceIsCountedIn64Bits) {
  ULARGE_INTEGER avail, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(avail.QuadPart, total.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);

  // A disk larger than 4 GB keeps its high bits, and writes use it up.
  const ULONGLONG size = 6ULL << 30;
  // 6 << 30 is 6442450944, above 2^32; a result cut to 32 bits would read 2147483648.
  plat::test::win32::FillDiskAt(drive_, size);
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\", &avail, &total, nullptr));
  EXPECT_EQ(avail.QuadPart, size);
  EXPECT_EQ(total.QuadPart, size);
  HANDLE h = CreateFileA("C:\\f", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &n, nullptr));
  CloseHandle(h);
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, nullptr, nullptr));
  // The ten bytes written come off the free space exactly, leaving 6442450934.
  EXPECT_EQ(avail.QuadPart, size - 10);

  // A path to an existing file and a path that does not exist fail with different errors.
  EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\f", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_FALSE(GetDiskFreeSpaceExA("C:\\none\\", &avail, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

}  // namespace
