/*
 * Drives the Win32 file calls over a host folder that stands for drive C: and checks the outcome
 * on the host side. A test opens through Open, writes through Write, closes, and then compares the
 * file's bytes under drive_ with what should have been kept. Several tests first put a condition
 * on that folder, such as a full disk, a write fault, a slow disk or a FAT32 volume. GetLastError
 * is read soon after the call it belongs to, because later calls can replace it.
 */
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "fixture.h"
#include "platform/base/clock.h"

namespace {

class FilesTest : public Win32Test {
 protected:
  // Failure shows as INVALID_HANDLE_VALUE, not null. The caller owns the handle and closes it; an
  // open one would hold its share mode against later opens.
  HANDLE Open(const char* name, DWORD access, DWORD share, DWORD disposition) {
    return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Takes the length from the string, so zero bytes are written too. The count is handed out on
  // failure as well, which is how the disk tests see a partial write.
  static bool Write(HANDLE h, const std::string& bytes, DWORD* written = nullptr) {
    DWORD n = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr);
    if (written) *written = n;
    return ok;
  }
  // Asks the host with stat, so the answer does not depend on the path mapping under test. A
  // folder counts as existing too.
  bool HostExists(const std::string& rel) {
    struct stat st;
    return ::stat((drive_ + "/" + rel).c_str(), &st) == 0;
  }
};

TEST_F(FilesTest, WindowsPathsReachTheDriveFolder) {
  std::filesystem::create_directories(drive_ + "/Capture");
  HANDLE h = Open("C:\\Capture\\clip.mpg", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  // The length 9 is given because the data starts with zero bytes; built from the bare literal the
  // string would be empty.
  ASSERT_TRUE(Write(h, std::string("\x00\x00\x01\xBA pack", 9)));
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(Contents(drive_ + "/Capture/clip.mpg"), std::string("\x00\x00\x01\xBA pack", 9));

  // Forward slashes, lower-case drive letters, "." and ".." (never above the root) all land there.
  for (const char* name : {"c:/Capture/clip.mpg", "C:\\Capture\\.\\..\\Capture\\clip.mpg",
                           "C:\\..\\..\\Capture\\clip.mpg"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GetFileAttributesA(name), FILE_ATTRIBUTE_ARCHIVE);
  }
  EXPECT_EQ(GetFileAttributesA("C:\\Capture"), FILE_ATTRIBUTE_DIRECTORY);
  // Host paths work as they are.
  EXPECT_TRUE(PathFileExistsA((drive_ + "/Capture/clip.mpg").c_str()));
  EXPECT_FALSE(PathFileExistsA("C:\\Capture\\none.mpg"));
  EXPECT_EQ(GetFileAttributesA("Q:\\x"), INVALID_FILE_ATTRIBUTES) << "unmapped drive";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // The reverse mapping gives the Windows name back.
  EXPECT_EQ(plat::win32::WindowsPath(drive_ + "/Capture/clip.mpg"), "C:\\Capture\\clip.mpg");
  // /usr/lib lies outside C:'s folder, so the test checks the round trip and not the form of the
  // Windows name in between.
  std::string host;
  ASSERT_EQ(plat::win32::HostPathA(plat::win32::WindowsPath("/usr/lib").c_str(), &host),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(host, "/usr/lib");
}

TEST_F(FilesTest, DispositionsCreateOpenAndTruncateAsTheyShould) {
  const char* name = "C:\\d.bin";
  HANDLE h = Open(name, GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(h, "0123456789"));
  CloseHandle(h);

  // The rows run in order on one file and build on what the previous one left. CREATE_ALWAYS
  // empties the file, so it has to come last.
  struct Case {
    DWORD disposition;
    DWORD access;
    bool opens;
    DWORD error;          // last error after the call
    std::string content;  // afterwards
  } cases[] = {
      {CREATE_NEW, GENERIC_WRITE, false, ERROR_FILE_EXISTS, "0123456789"},
      {OPEN_EXISTING, GENERIC_READ, true, ERROR_SUCCESS, "0123456789"},
      {OPEN_ALWAYS, GENERIC_READ, true, ERROR_ALREADY_EXISTS, "0123456789"},
      {TRUNCATE_EXISTING, GENERIC_READ, false, ERROR_INVALID_PARAMETER, "0123456789"},
      {CREATE_ALWAYS, GENERIC_WRITE, true, ERROR_ALREADY_EXISTS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.disposition);
    // A value that no row expects, so a call that leaves the last error alone is noticed.
    // Successful opens must set it too: OPEN_ALWAYS reports ERROR_ALREADY_EXISTS with a good
    // handle.
    SetLastError(12345);
    h = Open(name, c.access, 0, c.disposition);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_EQ(Contents(drive_ + "/d.bin"), c.content);
  }
  // The last row emptied the file, so it is filled again to give TRUNCATE_EXISTING something to
  // cut, this time with the write access it needs.
  h = Open(name, GENERIC_WRITE, 0, OPEN_EXISTING);
  Write(h, "abc");
  CloseHandle(h);
  h = Open(name, GENERIC_WRITE, 0, TRUNCATE_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(Contents(drive_ + "/d.bin"), "");

  EXPECT_EQ(Open("C:\\missing.bin", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing parent folder gives ERROR_PATH_NOT_FOUND, while a missing file in a present folder
  // gave ERROR_FILE_NOT_FOUND above.
  EXPECT_EQ(Open("C:\\no\\such\\dir.bin", GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(Open("C:\\", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "a folder is no file";
  EXPECT_EQ(plat::test::win32::OpenHandleCount(), 0u);
}

TEST_F(FilesTest, ReadsWritesSeeksAndSizesIn64Bits) {
  HANDLE h = Open("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(Write(h, "hello world", &n));
  EXPECT_EQ(n, 11u);
  EXPECT_EQ(SetFilePointer(h, 6, nullptr, FILE_BEGIN), 6u);
  // Zeroed because ReadFile adds no terminator and EXPECT_STREQ below needs one.
  char buf[32] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(n, 0u) << "end of file reads nothing and succeeds";
  // The position is 11 at the end of the file, so -20 would lead to -9.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NEGATIVE_SEEK));

  // Past 4 GB (a sparse file): the high parts carry the size.
  LARGE_INTEGER to, at;
  to.QuadPart = 5LL << 30;
  ASSERT_TRUE(SetFilePointerEx(h, to, &at, FILE_BEGIN));
  EXPECT_EQ(at.QuadPart, 5LL << 30);
  ASSERT_TRUE(Write(h, "!"));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, (5LL << 30) + 1);
  DWORD high = 0;
  // 5 GiB + 1 is 0x140000001: the return value holds the low 32 bits and high gets the 1.
  EXPECT_EQ(GetFileSize(h, &high), 0x40000001u);
  EXPECT_EQ(high, 1u);
  LONG moveHigh = 0;
  // moveHigh goes in as the high half of the distance and comes out as the high half of the new
  // position.
  EXPECT_EQ(SetFilePointer(h, 0, &moveHigh, FILE_END), 0x40000001u);
  EXPECT_EQ(moveHigh, 1);
  CloseHandle(h);

  // Handles check what they were opened for and whether they are open.
  h = Open("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_FALSE(Write(h, "x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(CloseHandle(h));
  // The closed handle's value must be refused, not taken for an open file.
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(FilesTest, ShareModesBetweenHandlesOfTheProcess) {
  // The file writer: write access, others may read.
  HANDLE writer = Open("C:\\cap.mpg", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Write(writer, "12345"));

  // A size probe that shares read and write gets in; one that will not share writing does not.
  HANDLE probe = CreateFileA("C:\\cap.mpg", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  // Sharing is checked both ways: the writer allows readers, and the probe allows the writer's
  // access. The open below shares reading but not writing, which clashes with the writer.
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(probe, &size));
  EXPECT_EQ(size.QuadPart, 5);
  EXPECT_EQ(Open("C:\\cap.mpg", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // A second writer is refused and must not truncate what is there.
  EXPECT_EQ(Open("C:\\cap.mpg", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Contents(drive_ + "/cap.mpg"), "12345");
  // Neither open handle shares deletion, so the file stays until both are closed.
  EXPECT_FALSE(DeleteFileA("C:\\cap.mpg"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  CloseHandle(probe);
  CloseHandle(writer);
  EXPECT_TRUE(DeleteFileA("C:\\cap.mpg"));
  EXPECT_FALSE(DeleteFileW(u"C:\\cap.mpg"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(FilesTest, TooLongAndUnconvertibleNamesFailBeforeTheDiskIsTouched) {
  // Folders so that a name of exactly 259 characters is valid.
  std::string d1(100, 'd'), d2(100, 'e');
  std::filesystem::create_directories(drive_ + "/" + d1 + "/" + d2);
  std::string prefix = "C:\\" + d1 + "\\" + d2 + "\\";  // 205 characters
  // 54 more characters make 259, which with the terminator fills the 260 of MAX_PATH; tooLong has
  // one more.
  std::string ok = prefix + std::string(259 - prefix.size(), 'f');
  std::string tooLong = prefix + std::string(260 - prefix.size(), 'f');
  ASSERT_EQ(ok.size(), 259u);

  HANDLE h = Open(ok.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // The narrow and the wide call give different errors for the same overlong name. A row uses one
  // of the two strings.
  struct Case {
    std::string ansi;
    std::u16string wide;
    DWORD error;
  } cases[] = {
      {tooLong, {}, ERROR_FILENAME_EXCED_RANGE},
      {{}, std::u16string(tooLong.begin(), tooLong.end()), ERROR_PATH_NOT_FOUND},
      {"C:\\bad\xFF.mpg", {}, ERROR_NO_UNICODE_TRANSLATION},
      {"C:\\over\xC0\xAF.mpg", {}, ERROR_NO_UNICODE_TRANSLATION},  // overlong '/'
      {{}, u"C:\\lone\xD800.mpg", ERROR_NO_UNICODE_TRANSLATION},
      {"C:\\what?.mpg", {}, ERROR_INVALID_NAME},
      {"C:\\a:b.mpg", {}, ERROR_INVALID_NAME},
      {"", {}, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi.empty() ? std::string("wide") : c.ansi);
    // An empty wide string selects the narrow call, so the row with two empty strings tests
    // CreateFileA.
    HANDLE bad = c.wide.empty()
                     ? Open(c.ansi.c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS)
                     : CreateFileW(c.wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_EQ(bad, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
    // A query must turn the name down with the same error as the create did.
    if (c.wide.empty()) {
      EXPECT_EQ(GetFileAttributesA(c.ansi.c_str()), INVALID_FILE_ATTRIBUTES);
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // Nothing but the one valid file came into being.
  std::size_t files = 0;
  // Adds 1 for a regular file and 0 for a folder, so the two long folders do not count.
  for (auto& e : std::filesystem::recursive_directory_iterator(drive_)) files += e.is_regular_file();
  EXPECT_EQ(files, 1u);
  EXPECT_EQ(plat::test::win32::OpenHandleCount(), 0u);
}

TEST_F(FilesTest, AWriteFaultWritesWhatCameBeforeItThenFailsWithItsError) {
  // 100 bytes may be written before the fault: the first write takes 60, the second gets 40 in and
  // fails, the third gets none.
  plat::test::win32::FailWritesAt(drive_, 100, ERROR_GEN_FAILURE);
  HANDLE h = Open("C:\\fault.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string a(60, 'a'), b(60, 'b');
  DWORD n = 0;
  ASSERT_TRUE(Write(h, a, &n));
  EXPECT_FALSE(Write(h, b, &n));
  EXPECT_EQ(n, 40u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  EXPECT_FALSE(Write(h, "c", &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
  // Lifted, the disk writes again; its free space was never touched.
  plat::test::win32::FailWritesAt(drive_, 0, 0);
  // Goes in at offset 100, directly after the partial write, which makes 101 bytes.
  EXPECT_TRUE(Write(h, "c", &n));
  CloseHandle(h);
  EXPECT_EQ(Contents(drive_ + "/fault.bin"), a + b.substr(0, 40) + "c");
}

TEST_F(FilesTest, FullDiskWritesWhatFitsThenFailsWithDiskFull) {
  // The disk holds 1000 bytes: 600 go in with the first write and 400 of the second, and after
  // that nothing fits.
  plat::test::win32::FillDiskAt(drive_, 1000);
  HANDLE h = Open("C:\\full.mpg", GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string a(600, 'a'), b(600, 'b');
  DWORD n = 0;
  ASSERT_TRUE(Write(h, a, &n));
  EXPECT_EQ(n, 600u);
  // Clears the error so that ERROR_DISK_FULL must come from the write below.
  SetLastError(0);
  EXPECT_FALSE(Write(h, b, &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(n, 400u);
  EXPECT_EQ(HRESULT_FROM_WIN32(GetLastError()), static_cast<HRESULT>(0x80070070));
  EXPECT_FALSE(Write(h, "c", &n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  ULARGE_INTEGER avail, total, free;
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
  EXPECT_EQ(avail.QuadPart, 0u);
  EXPECT_EQ(total.QuadPart, 1000u);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_EQ(plat::test::win32::OpenHandleCount(), 0u);
  // Every byte before the failing one is kept, in order.
  EXPECT_EQ(Contents(drive_ + "/full.mpg"), a + b.substr(0, 400));

  // Outside the full disk's folder nothing is limited.
  std::filesystem::create_directories(dir_ + "/other");
  h = Open((dir_ + "/other/x").c_str(), GENERIC_WRITE, 0, CREATE_ALWAYS);
  EXPECT_TRUE(Write(h, b));
  CloseHandle(h);
}

TEST_F(FilesTest, Fat32VolumeStopsAFileAtFourGigabytes) {
  plat::test::win32::SetVolumeFileSystem(drive_, "FAT32");
  HANDLE h = Open("C:\\big.mpg", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LARGE_INTEGER to;
  // FAT32 allows at most 4 GiB - 1, or 0xFFFFFFFF bytes. Starting 10 below that, 10 of the 20
  // bytes fit.
  to.QuadPart = 0xFFFFFFFFLL - 10;  // sparse: nothing is written up to here
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  DWORD n = 0;
  EXPECT_FALSE(Write(h, std::string(20, 'z'), &n));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
  EXPECT_EQ(n, 10u);
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 0xFFFFFFFFLL);
  CloseHandle(h);

  // The same write on the host's own volume type goes through.
  plat::test::win32::SetVolumeFileSystem(drive_, "");
  // OPEN_EXISTING keeps the large file, but a new handle starts at 0, so the position is set
  // again. The write then ends 10 bytes past the FAT32 limit.
  h = Open("C:\\big.mpg", GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_TRUE(SetFilePointerEx(h, to, nullptr, FILE_BEGIN));
  EXPECT_TRUE(Write(h, std::string(20, 'z'), &n));
  CloseHandle(h);
}

TEST_F(FilesTest, SlowDiskDelaysEveryWriteOnTheClock) {
  plat::test::clock::SetScale(1000);
  const LONGLONG delay = 200 * plat::clock::kUnitsPerMs;
  plat::test::win32::SetSlowDisk(drive_, delay);
  HANDLE h = Open("C:\\slow.bin", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  LONGLONG start = plat::clock::Now();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Write(h, "x"));
  // Three writes owe 600 ms together, measured on the platform's clock and not on the host's. It
  // is a lower bound because the work itself adds time.
  EXPECT_GE(plat::clock::Now() - start, 3 * delay);
  CloseHandle(h);
  EXPECT_EQ(Contents(drive_ + "/slow.bin"), "xxx");
}

}  // namespace

namespace {

TEST_F(FilesTest, MoveReplacesTheTargetOnlyWhenAskedAndNotWhileItIsHeld) {
  HANDLE h = Open("C:\\new.grf", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(Write(h, "new"));
  CloseHandle(h);
  h = Open("C:\\old.grf", GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_TRUE(Write(h, "old"));
  CloseHandle(h);

  EXPECT_FALSE(MoveFileExA("C:\\new.grf", "C:\\old.grf", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // A reader that does not share deletion keeps the file where it is.
  HANDLE reader = Open("C:\\old.grf", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(MoveFileExW(u"C:\\new.grf", u"C:\\old.grf", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(reader);
  EXPECT_EQ(Contents(drive_ + "/old.grf"), "old");

  EXPECT_TRUE(MoveFileExW(u"C:\\new.grf", u"C:\\old.grf", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Contents(drive_ + "/old.grf"), "new");
  // The source name has gone, so this was a move and not a copy; the next move fails for that
  // reason.
  EXPECT_FALSE(HostExists("new.grf"));
  EXPECT_FALSE(MoveFileExA("C:\\new.grf", "C:\\other.grf", 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
