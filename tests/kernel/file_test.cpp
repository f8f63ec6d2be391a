// Kernel file services on host files: name mapping of drive and system-root names, reads at an
// offset and at the current position with their end-of-file rules, the standard information,
// and the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kernel_test.h"

namespace {

// Gives each test a temporary host directory mapped as drive C, holding a 1000-byte file and an
// empty one. Open and Read leave their I/O status in iosb_, where the tests look for it after the
// call, so a second call overwrites the result of the first.
class FileTest : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and it holds
    // the real path afterwards.
    char name[] = "/tmp/kernel_file_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    root_ = name;
    std::filesystem::create_directories(root_ + "/Windows/System32/drivers");
    std::filesystem::create_directories(root_ + "/data");
    // The cast keeps the low eight bits: i = 36 gives 255 and i = 37 gives 262, stored as 6. As 7
    // is odd, the pattern repeats only every 256 bytes, so a read that is a few bytes off shows up
    // in a comparison.
    for (int i = 0; i < 1000; ++i) content_.push_back(static_cast<char>(i * 7 + 3));
    Write(root_ + "/Windows/System32/drivers/image.bin", content_);
    Write(root_ + "/data/Empty.bin", "");
    plat::test::kernel::MapDrive('C', root_);
  }
  void TearDown() override {
    plat::test::kernel::MapDrive('c', "");
    std::filesystem::remove_all(root_);
    KernelTest::TearDown();
  }

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is opened through the kernel calls. The parent directory must exist already; a
  // failed write is not reported.
  static void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
  }

  // The defaults make an ordinary synchronous open for reading, and tests override just what they
  // are about. RtlInitUnicodeString points at the buffer of name without copying it, so name has
  // to live through the call.
  NTSTATUS Open(const std::u16string& name, HANDLE* file, ACCESS_MASK access = FILE_GENERIC_READ,
                ULONG attributes = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                ULONG disposition = FILE_OPEN, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT) {
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name.c_str());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
    // Filled with values that a finished open does not give, so checks on iosb_ prove that the
    // call wrote both fields.
    iosb_ = {STATUS_PENDING, 99};
    return ZwCreateFile(file, access, &oa, &iosb_, nullptr, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
                        disposition, options, nullptr, 0);
  }

  // A null offset reads at the file's current position. On return out is cut to the number of
  // bytes reported, so it can be compared with content_ directly.
  NTSTATUS Read(HANDLE file, std::vector<char>* out, ULONG length, LONGLONG* offset) {
    out->assign(length, 0);
    LARGE_INTEGER at;
    if (offset != nullptr) at.QuadPart = *offset;
    iosb_ = {STATUS_PENDING, 99};
    NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb_, out->data(), length,
                                 offset != nullptr ? &at : nullptr, nullptr);
    // Look at out only after a successful read: if a refused call leaves the block as it was, the
    // 99 stored above becomes the size here.
    out->resize(iosb_.Information);
    return status;
  }

  std::string root_;
  std::string content_;
  IO_STATUS_BLOCK iosb_{};
};

TEST_F(FileTest, SystemRootAndDriveNamesReachTheSameFileAndReadWithTheEndOfFileRules) {
  // The second name differs in case from the folders and file made in SetUp, so it is found only
  // because Open asks for a case-insensitive lookup by default.
  for (const std::u16string name : {u"\\SystemRoot\\System32\\drivers\\image.bin",
                                    u"\\??\\c:\\WINDOWS\\system32\\DRIVERS\\Image.bin",
                                    u"\\DosDevices\\C:\\Windows\\System32\\drivers\\image.bin"}) {
    SCOPED_TRACE(std::string(name.begin(), name.end()));
    HANDLE file = nullptr;
    ASSERT_EQ(Open(name, &file), STATUS_SUCCESS);
    EXPECT_EQ(iosb_.Status, STATUS_SUCCESS);
    EXPECT_EQ(iosb_.Information, FILE_OPENED);

    FILE_STANDARD_INFORMATION info{};
    ASSERT_EQ(ZwQueryInformationFile(file, &iosb_, &info, sizeof(info), FileStandardInformation),
              STATUS_SUCCESS);
    EXPECT_EQ(info.EndOfFile.QuadPart, 1000);
    EXPECT_FALSE(info.Directory);

    // Sequential reads move the position; the last one is short; then the end of the file.
    std::vector<char> got;
    std::string all;
    // The reads return 400, 400 and 200 bytes. The third ends exactly at 1000 and still succeeds;
    // the end-of-file status goes to the next read, which starts there.
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(Read(file, &got, 400, nullptr), STATUS_SUCCESS);
      all.append(got.begin(), got.end());
    }
    EXPECT_EQ(all, content_);
    EXPECT_EQ(Read(file, &got, 400, nullptr), STATUS_END_OF_FILE);
    EXPECT_EQ(iosb_.Status, STATUS_END_OF_FILE);
    EXPECT_EQ(iosb_.Information, 0u);

    // Reads at an offset; one past the end gets the end-of-file status.
    LONGLONG at = 990;
    // Asks for 64 bytes with 10 left, and succeeds with those 10.
    ASSERT_EQ(Read(file, &got, 64, &at), STATUS_SUCCESS);
    EXPECT_EQ(std::string(got.begin(), got.end()), content_.substr(990));
    at = 5;
    ASSERT_EQ(Read(file, &got, 3, &at), STATUS_SUCCESS);
    EXPECT_EQ(std::string(got.begin(), got.end()), content_.substr(5, 3));
    // The current position follows the read at an offset.
    ASSERT_EQ(Read(file, &got, 2, nullptr), STATUS_SUCCESS);
    // The read before started at 5 and took 3 bytes, so the position is 8. Had it stayed at the
    // end of the file, where the sequential reads left it, this read would have failed.
    EXPECT_EQ(std::string(got.begin(), got.end()), content_.substr(8, 2));
    // The last byte is at 999, so offset 1000 is already the end, even for a single byte.
    at = 1000;
    EXPECT_EQ(Read(file, &got, 1, &at), STATUS_END_OF_FILE);
    // A negative offset is a bad parameter, not an end of file.
    at = -1;
    EXPECT_EQ(Read(file, &got, 1, &at), STATUS_INVALID_PARAMETER);

    EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
    // The variable still holds the old handle value, which must be refused after the close.
    EXPECT_EQ(Read(file, &got, 1, nullptr), STATUS_INVALID_HANDLE);
  }
}

TEST_F(FileTest, AnEmptyFileHasSizeZeroAndEndsAtOnce) {
  HANDLE file = nullptr;
  ASSERT_EQ(Open(u"\\??\\C:\\data\\empty.bin", &file), STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info{};
  // Seeded with a nonzero size, so the zero checked below has to come from the query.
  info.EndOfFile.QuadPart = 7;
  ASSERT_EQ(ZwQueryInformationFile(file, &iosb_, &info, sizeof(info), FileStandardInformation),
            STATUS_SUCCESS);
  EXPECT_EQ(info.EndOfFile.QuadPart, 0);
  std::vector<char> got;
  // The very first read gets the end-of-file status, not success with zero bytes.
  EXPECT_EQ(Read(file, &got, 16, nullptr), STATUS_END_OF_FILE);
  EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
}

TEST_F(FileTest, OpensThatCannotBeServedAreRefusedWithTheirStatus) {
  struct Case {
    const char16_t* name;
    ACCESS_MASK access;
    ULONG attributes;
    ULONG disposition;
    NTSTATUS expected;
  };
  constexpr ULONG kCi = OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE;
  // A missing last component gives name-not-found. A missing folder, a file used as a folder or an
  // unmapped drive gives path-not-found. Dot-dot, a doubled backslash, a forward slash or an
  // unsupported prefix makes the name invalid. The row without OBJ_CASE_INSENSITIVE asks for
  // empty.bin where the disk has Empty.bin.
  const Case cases[] = {
      {u"\\??\\C:\\data\\missing.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\??\\C:\\nofolder\\x.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\C:\\data\\Empty.bin\\x", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\D:\\data\\Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_PATH_NOT_FOUND},
      {u"\\??\\C:\\data\\..\\data\\Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\data\\\\Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\data/Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {u"C:\\data\\Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {u"\\Device\\HarddiskVolume1\\x", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_OBJECT_NAME_INVALID},
      {u"\\??\\C:\\data", FILE_GENERIC_READ, kCi, FILE_OPEN, STATUS_FILE_IS_A_DIRECTORY},
      {u"\\??\\C:\\data\\empty.bin", FILE_GENERIC_READ, OBJ_KERNEL_HANDLE, FILE_OPEN, STATUS_OBJECT_NAME_NOT_FOUND},
      {u"\\??\\C:\\data\\Empty.bin", GENERIC_WRITE, kCi, FILE_OPEN, STATUS_ACCESS_DENIED},
      {u"\\??\\C:\\data\\Empty.bin", FILE_GENERIC_READ, kCi, FILE_OPEN_IF, STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // Shows just the length of the name in a failure message, so rows can look alike: the
    // missing.bin row and the Empty.bin\x row both give 23.
    SCOPED_TRACE(std::u16string(c.name).size());
    // Starts out non-null, so the null check below proves that a refused open clears the handle.
    HANDLE file = reinterpret_cast<HANDLE>(1);
    EXPECT_EQ(Open(c.name, &file, c.access, c.attributes, c.disposition), c.expected);
    EXPECT_EQ(iosb_.Status, c.expected);
    EXPECT_EQ(file, nullptr);
  }
  // Exact case without OBJ_CASE_INSENSITIVE still opens.
  HANDLE file = nullptr;
  ASSERT_EQ(Open(u"\\??\\C:\\data\\Empty.bin", &file, FILE_GENERIC_READ, OBJ_KERNEL_HANDLE),
            STATUS_SUCCESS);
  ZwClose(file);
}

TEST_F(FileTest, QueriesAndReadsCheckTheirHandleClassAndAccess) {
  HANDLE file = nullptr;
  // Opened for attributes alone, which does not include the right to read data; that is why the
  // read further down is denied.
  ASSERT_EQ(Open(u"\\SystemRoot\\System32\\drivers\\image.bin", &file, FILE_READ_ATTRIBUTES),
            STATUS_SUCCESS);
  FILE_STANDARD_INFORMATION info{};
  // One byte less than the structure needs.
  EXPECT_EQ(ZwQueryInformationFile(file, &iosb_, &info, sizeof(info) - 1, FileStandardInformation),
            STATUS_INFO_LENGTH_MISMATCH);
  EXPECT_EQ(ZwQueryInformationFile(file, &iosb_, &info, sizeof(info),
                                   static_cast<FILE_INFORMATION_CLASS>(4)),
            STATUS_INVALID_INFO_CLASS);
  std::vector<char> got;
  EXPECT_EQ(Read(file, &got, 4, nullptr), STATUS_ACCESS_DENIED);
  EXPECT_EQ(ZwClose(file), STATUS_SUCCESS);
  // Handle, class and length are all well formed here; what has changed is that the handle was
  // closed.
  EXPECT_EQ(ZwQueryInformationFile(file, &iosb_, &info, sizeof(info), FileStandardInformation),
            STATUS_INVALID_HANDLE);

  // A registry key handle is not a file.
  ASSERT_TRUE(Hive().CreateKey(u"Machine\\Software"));
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, u"\\Registry\\Machine\\Software");
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE key = nullptr;
  ASSERT_EQ(ZwOpenKey(&key, KEY_READ, &oa), STATUS_SUCCESS);
  // The key is open and valid, so the refusal comes from its object type and not from a dead
  // handle.
  EXPECT_EQ(Read(key, &got, 4, nullptr), STATUS_INVALID_HANDLE);
  ZwClose(key);
}

}  // namespace
