// String tables of modules: each module's own strings by its handle, cut to the caller's buffer.
#include <string>

#include "fixture.h"

namespace {

const plat::win32::StringResource kProgramStrings[] = {
    {1, "program one"},
    {2, "gr\xC3\xBC\xC3\x9F"},  // "grüß": two-byte sequences
};
PLAT_STRING_TABLE(kProgramStrings);

using ResourcesTest = Win32Test;

TEST_F(ResourcesTest, EachModuleHasItsOwnStringsByItsHandle) {
  HMODULE mod = LoadLibraryA(WIN32_TESTMOD);
  ASSERT_NE(mod, nullptr);
  char text[64];
  struct Case {
    HMODULE module;
    UINT id;
    const char* expected;  // null: missing
  } cases[] = {
      {nullptr, 1, "program one"},
      {GetModuleHandleA(nullptr), 1, "program one"},
      {mod, 1, "module one"},
      {mod, 7, "only in the module"},
      {nullptr, 7, nullptr},
      {mod, 2, nullptr},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    int n = LoadStringA(c.module, c.id, text, sizeof text);
    if (c.expected) {
      EXPECT_EQ(std::string(text), c.expected) << c.id;
      EXPECT_EQ(n, static_cast<int>(std::string(c.expected).size()));
    } else {
      EXPECT_EQ(n, 0) << c.id;
      EXPECT_STREQ(text, "");
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    }
  }
  WCHAR wide[64];
  EXPECT_EQ(LoadStringW(mod, 1, wide, 64), 10);
  EXPECT_EQ(std::u16string(wide), u"module one");
  // Once the module is gone, so are its strings.
  ASSERT_TRUE(FreeLibrary(mod));
  EXPECT_EQ(LoadStringA(nullptr, 1, text, sizeof text), 11);
}

TEST_F(ResourcesTest, AStringCutToTheBufferEndsOnACharacterBoundary) {
  char text[64];
  // "grüß" is 6 bytes; room for 5 leaves "grü" (4 bytes), never half of "ß".
  EXPECT_EQ(LoadStringA(nullptr, 2, text, 6), 4);
  EXPECT_STREQ(text, "gr\xC3\xBC");
  EXPECT_EQ(LoadStringA(nullptr, 2, text, 4), 2);
  EXPECT_STREQ(text, "gr");
  EXPECT_EQ(LoadStringA(nullptr, 1, text, 1), 0);
  EXPECT_STREQ(text, "");
  WCHAR wide[3];
  EXPECT_EQ(LoadStringW(nullptr, 2, wide, 3), 2);
  EXPECT_EQ(std::u16string(wide), u"gr");
  SetLastError(0);
  EXPECT_EQ(LoadStringA(nullptr, 1, nullptr, 10), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
