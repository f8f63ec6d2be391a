/*
 * Checks how loaded modules are named, found and unloaded, using the running program and the test
 * module at WIN32_TESTMOD. A module's Windows path depends on the folder mapped as C: at the time
 * of the call, so the first test maps it twice and compares. Paths are also turned back into host
 * paths, to show that both directions agree.
 */
#include <unistd.h>

#include <string>

#include "fixture.h"

namespace {

using ModulesTest = Win32Test;

std::string Program() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure gives
  // an empty string.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

TEST_F(ModulesTest, ProgramFileNameIsAWindowsPathOnItsDrive) {
  std::string exe = Program();
  std::string folder = exe.substr(0, exe.rfind('/'));
  std::string base = exe.substr(exe.rfind('/') + 1);
  // Replaces the fixture's mapping, so the program lies directly in the root of C: and its path is
  // just the drive and file name.
  ASSERT_TRUE(plat::test::win32::MapVolume("C:", folder));
  char name[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
  EXPECT_EQ(std::string(name, n), "C:\\" + base);

  // Off any mapped drive the host path comes back with backslashes, and maps back to the file.
  ASSERT_TRUE(plat::test::win32::MapVolume("C:", drive_));
  n = GetModuleFileNameA(GetModuleHandleA(nullptr), name, MAX_PATH);
  std::string host;
  ASSERT_EQ(plat::win32::HostPathA(name, &host), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(host, exe);
  EXPECT_EQ(std::string(name).find('/'), std::string::npos);

  // A short buffer gets what fits, terminated.
  char small[6];
  // A cut name returns the buffer size, not the length: 6 here, for five characters and the
  // terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof small), 6u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::string(small), std::string(name).substr(0, 5));
}

TEST_F(ModulesTest, LoadedModulesAreFoundByPathNameAndAddress) {
  HMODULE m = LoadLibraryA(WIN32_TESTMOD);
  ASSERT_NE(m, nullptr);
  auto answer = reinterpret_cast<int (*)()>(GetProcAddress(m, "TestModuleAnswer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(GetProcAddress(m, "DllGetClassObject"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

  EXPECT_EQ(GetModuleHandleA("WIN32_TESTMOD.AX"), m) << "by file name, any case";
  HMODULE byAddress = nullptr;
  // The reference count is left alone, so the module still has the single reference from
  // LoadLibraryA and one FreeLibrary unloads it.
  ASSERT_TRUE(GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                     GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                 reinterpret_cast<LPCSTR>(answer), &byAddress));
  EXPECT_EQ(byAddress, m);
  WCHAR wname[MAX_PATH];
  DWORD n = GetModuleFileNameW(m, wname, MAX_PATH);
  std::string host;
  ASSERT_EQ(plat::win32::HostPathW(wname, &host), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(host, std::filesystem::weakly_canonical(WIN32_TESTMOD).string());
  EXPECT_GT(n, 0u);

  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleA(WIN32_TESTMOD), nullptr) << "unloaded with its last reference";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

  EXPECT_EQ(LoadLibraryA("C:\\none.ax"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "x"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
