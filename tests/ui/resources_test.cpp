// The program's resources as the resource compiler builds them into the module.
#include <gtest/gtest.h>

#include <vector>

#include "platform/ui/afxwin.h"
#include "platform/ui/resource_types.h"
#include "platform/win32/modules.h"
#include "platform/win32/win_error.h"
#include "platform/win32/version.h"
#include "tests/ui/ui_ids.h"

namespace {

// Reads string, dialog, icon and version resources back through the Win32 calls and compares them
// with known values. The module is given as null or as the handle GetModuleHandleA(nullptr)
// returns, both meaning the running program. Each lookup feeds the next: the dialog is found,
// loaded and locked before its fields are read, and the file's path leads to the version block.
// VerQueryValueA returns pointers into that block, so the block must outlive them.
TEST(Resources, StringsDialogsIconsAndVersionComeFromTheModule) {
  char text[64];
  // The result counts characters without the terminating null: 6 for the greeting and its comma, 1
  // space and 7 for the quoted word make 14.
  EXPECT_EQ(LoadStringA(nullptr, IDS_HELLO, text, sizeof(text)), 14);
  EXPECT_STREQ(text, "Hello, \"world\"");
  CString title;
  EXPECT_TRUE(title.LoadString(AFX_IDS_APP_TITLE));
  EXPECT_EQ(title, "Window Tests");

  HRSRC r = FindResourceA(nullptr, MAKEINTRESOURCE(IDD_FORM), RT_DIALOG);
  ASSERT_NE(r, nullptr);
  auto* dialog = static_cast<const plat::ui::DialogResource*>(LockResource(LoadResource(nullptr, r)));
  EXPECT_STREQ(dialog->caption, "Form");
  EXPECT_EQ(dialog->cx, 200);
  EXPECT_EQ(dialog->count, 12u);
  EXPECT_EQ(dialog->items[1].id, IDC_NAME);
  EXPECT_EQ(dialog->items[1].style & (WS_CHILD | WS_VISIBLE | WS_TABSTOP), WS_CHILD | WS_VISIBLE | WS_TABSTOP);
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCE(4242), RT_DIALOG), nullptr);
  // The error code belongs to the lookup just above; another API call in between could overwrite
  // it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

  HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCE(IDI_DOT));
  ASSERT_NE(icon, nullptr);
  BITMAP bm{};
  ASSERT_EQ(GetObjectA(icon, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 2);
  const DWORD* pixels = static_cast<const DWORD*>(bm.bmBits);
  EXPECT_EQ(pixels[0], 0xFF0000u);
  EXPECT_EQ(pixels[1], 0u);
  HANDLE big = LoadImageA(nullptr, MAKEINTRESOURCE(IDI_DOT), IMAGE_ICON, 4, 4, 0);
  ASSERT_EQ(GetObjectA(big, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
  EXPECT_EQ(bm.bmWidth, 4) << "scaled to the size asked";

  char path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof(path)), 0u);
  DWORD handle = 1;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  ASSERT_GT(size, 0u);
  // The variable starts at 1, so finding 0 shows that the call wrote it.
  EXPECT_EQ(handle, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<LPVOID*>(&translation), &length));
  // Language 0x0409 and code page 0x04B0, written as hex digits, form the 040904B0 in the string
  // paths below.
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);
  char* value = nullptr;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\FileVersion", reinterpret_cast<LPVOID*>(&value), &length));
  EXPECT_STREQ(value, "1.2.3.4");
  EXPECT_FALSE(VerQueryValueA(block.data(), "\\StringFileInfo\\040904B0\\Missing", reinterpret_cast<LPVOID*>(&value), &length));
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\nowhere\\none.exe", &handle), 0u);
}

}  // namespace
