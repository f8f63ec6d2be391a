// Text conversions of the platform: the ANSI code page is UTF-8, WCHAR text is UTF-16.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace plat {

// UTF-8 to UTF-16; nullopt on malformed input (overlong forms, surrogates, truncation).
std::optional<std::u16string> Utf8ToUtf16(std::string_view s);
// UTF-16 to UTF-8; nullopt on an unpaired surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view s);

// Lenient forms for messages and logs: invalid input becomes U+FFFD.
std::u16string Widen(std::string_view s);
std::string Narrow(std::u16string_view s);

// One code point, or a text of code points, as UTF-8 (not checked for surrogates).
void AppendUtf8(std::string& out, char32_t cp);
std::string Utf32ToUtf8(std::u32string_view s);

// Length of a NUL-terminated UTF-16 string.
std::size_t WStrLen(const WCHAR* s);

// Case-insensitive comparison (ASCII and Latin-1 letters fold), as the registry compares names.
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
bool EqualsNoCase(std::string_view a, std::string_view b);
// Orders texts as EqualsNoCase compares them (ASCII letters fold), as a folder's listing reads.
bool LessNoCase(std::string_view a, std::string_view b);
char16_t FoldCase(char16_t c);

}  // namespace plat
