/*
 * Checks the conversions between narrow and wide text, where the ANSI code page behaves as UTF-8.
 * Both directions are tried for size queries, exact results, short buffers and malformed input,
 * with the last error read after a failure. Malformed input is either refused or replaced by
 * U+FFFD, depending on the flags.
 */
#include <cstring>
#include <string>

#include "fixture.h"

namespace {

TEST(TextConversion, AnsiToWideSizesBuffersAndInvalidInput) {
  const char* text = "Grüße €𝄞";  // 2-, 3- and 4-byte forms
  const std::u16string wide = u"Grüße €𝄞";
  struct Case {
    UINT codePage;
    DWORD flags;
    const char* in;
    // With -1 the input runs to its terminator, which is converted and counted too: 9 units of
    // text give 10. An explicit length counts only what it covers.
    int inLength;
    // Zero asks for the needed size, and the call then gets a null buffer.
    int outLength;
    int result;
    DWORD error;  // when result is 0
  } cases[] = {
      {CP_ACP, 0, text, -1, 0, static_cast<int>(wide.size() + 1), 0},
      {CP_UTF8, 0, text, static_cast<int>(std::strlen(text)), 0, static_cast<int>(wide.size()), 0},
      {CP_ACP, 0, text, -1, 64, static_cast<int>(wide.size() + 1), 0},
      {CP_ACP, 0, text, -1, 5, 0, ERROR_INSUFFICIENT_BUFFER},
      {CP_ACP, MB_ERR_INVALID_CHARS, "ab\xFFz", -1, 64, 0, ERROR_NO_UNICODE_TRANSLATION},
      {CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", 3, 64, 0, ERROR_NO_UNICODE_TRANSLATION},
      {CP_ACP, 0, "ab\xFFz", 4, 64, 4, 0},  // U+FFFD in place of the bad byte
      {CP_ACP, 0, text, 0, 64, 0, ERROR_INVALID_PARAMETER},
      {1252, 0, text, -1, 64, 0, ERROR_INVALID_PARAMETER},
      {CP_UTF8, MB_PRECOMPOSED, text, -1, 64, 0, ERROR_INVALID_FLAGS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in << " " << c.inLength << " " << c.outLength);
    WCHAR out[64];
    SetLastError(0);
    int r = MultiByteToWideChar(c.codePage, c.flags, c.in, c.inLength,
                                c.outLength ? out : nullptr, c.outLength);
    EXPECT_EQ(r, c.result);
    if (r == 0) {
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  WCHAR out[64];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, text, -1, out, 64), static_cast<int>(wide.size() + 1));
  EXPECT_EQ(std::u16string(out), wide);
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, "ab\xFFz", 4, out, 64), 4);
  // Only one unit is compared, because an explicit length of 4 writes no terminator.
  EXPECT_EQ(out[2], 0xFFFD);
}

TEST(TextConversion, WideToAnsiRoundTripsAndRefusesLoneSurrogates) {
  const std::u16string wide = u"Grüße €𝄞";
  char out[64];
  int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  EXPECT_EQ(n, static_cast<int>(std::strlen("Grüße €𝄞") + 1));
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, n, nullptr, nullptr), n);
  EXPECT_STREQ(out, "Grüße €𝄞");
  // One byte short fails outright; the text is not cut to fit.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, out, n - 1, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  const char16_t lone[] = {u'a', 0xDC00, u'b', 0};
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, out, 64, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
  // The lone surrogate becomes the three bytes of U+FFFD: 1 + 3 + 1 and the terminator make 6.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 64, nullptr, nullptr), 6);
  // The literal is split because the hex escape would otherwise take the b as another digit.
  EXPECT_STREQ(out, "a\xEF\xBF\xBD" "b");
  BOOL used = FALSE;
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, out, 64, "?", &used), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
