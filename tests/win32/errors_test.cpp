/*
 * Checks the per-thread last error and the texts that FormatMessage gives for system error codes.
 * Texts are fetched both into a buffer that the call allocates and into buffers of the caller, in
 * narrow and wide form. Failing calls return 0 and leave the reason in GetLastError, which has to
 * be read before another call replaces it.
 */
#include <cstring>
#include <string>
#include <thread>

#include "fixture.h"

namespace {

TEST(LastError, BelongsToTheThread) {
  SetLastError(ERROR_DISK_FULL);
  // Starts at 1 so that the 0 expected below must come from the new thread's own slot.
  DWORD seen = 1;
  std::thread t([&] {
    seen = GetLastError();
    SetLastError(ERROR_NOT_READY);
  });
  t.join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
}

TEST(FormatMessage, GivesSystemTextsForTheCodesAndTheirHresults) {
  char* text = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is really a char**, and the block
  // received must go back through LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                               FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_DISK_FULL, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                           reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "There is not enough space on the disk.\r\n");
  EXPECT_EQ(n, std::strlen(text));
  EXPECT_EQ(LocalFree(text), nullptr);

  // Every code that callers show or hand on has a text, also as a Win32-facility HRESULT.
  for (LONG code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
                    ERROR_NOT_READY, ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER,
                    ERROR_BUFFER_OVERFLOW, ERROR_DISK_FULL, ERROR_INVALID_NAME,
                    ERROR_ALREADY_EXISTS, ERROR_FILENAME_EXCED_RANGE, ERROR_MORE_DATA,
                    ERROR_NO_UNICODE_TRANSLATION, ERROR_NOT_FOUND, ERROR_SET_NOT_FOUND}) {
    SCOPED_TRACE(code);
    char a[512], b[512];
    DWORD na = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(code), 0,
                              a, sizeof a, nullptr);
    ASSERT_GT(na, 2u);
    // na excludes the terminator, so this tail is the last two characters. The check above keeps
    // the pointer inside a and rules out a bare line end.
    EXPECT_EQ(std::string(a + na - 2), "\r\n");
    // HRESULT_FROM_WIN32 keeps the code in the low 16 bits: 112 becomes 0x80070070.
    DWORD nb = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                              static_cast<DWORD>(HRESULT_FROM_WIN32(static_cast<DWORD>(code))), 0,
                              b, sizeof b, nullptr);
    EXPECT_EQ(nb, na);
    EXPECT_STREQ(a, b);
  }

  WCHAR w[128];
  DWORD nw = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, w, 128,
                            nullptr);
  EXPECT_EQ(std::u16string(w, nw), u"The system cannot find the file specified.\r\n");
}

TEST(FormatMessage, FailsClearly) {
  char buf[8];
  // The text has 40 characters and a terminator, so 8 bytes cannot hold it.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_DISK_FULL, 0, buf, sizeof buf,
                           nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  char big[256];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x7654, 0, big, sizeof big, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_STRING, "x", 0, 0, big, sizeof big, nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
