/*
 * Converts text between Unicode encodings one code point at a time, and compares names without
 * regard to case. Conversions from UTF-8 and UTF-16 loop over a decoder that moves the index
 * forward, and pass each code point to an appender. The decoders report malformed input as -1: the
 * strict conversions then give up with nullopt, while Widen and Narrow put U+FFFD and carry on.
 * The functions share no state.
 */
#include "platform/base/strings.h"

#include <algorithm>

namespace plat {
namespace {

// Decodes one code point at s[i]; returns -1 on malformed input.
long DecodeUtf8(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int n;
  unsigned long cp;
  if ((b & 0xE0) == 0xC0) {
    n = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 3;
    cp = b & 0x07;
  } else {
    // A stray continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a sequence.
    return -1;
  }
  // i + n is the index of the last byte, which must lie inside s.
  if (i + static_cast<std::size_t>(n) >= s.size()) return -1;
  // Each continuation byte adds six bits. E2 82 AC starts with 2, then gives 2 * 64 + 2 = 130 and
  // 130 * 64 + 44 = 8364, which is U+20AC.
  for (int k = 1; k <= n; ++k) {
    auto c = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  // The smallest code point that needs n continuation bytes; C0 80 decodes to 0, below 0x80, and
  // is refused as overlong.
  static constexpr unsigned long kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  i += static_cast<std::size_t>(n) + 1;
  return static_cast<long>(cp);
}

void AppendUtf16(std::u16string& out, unsigned long cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600: its top bits 0x3D give D83D and its low ten bits 0x200 give DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

// Decodes one code point of UTF-16 at s[i]; -1 on an unpaired surrogate.
long DecodeUtf16(std::u16string_view s, std::size_t& i) {
  char16_t c = s[i++];
  if (c < 0xD800 || c > 0xDFFF) return c;
  if (c >= 0xDC00 || i >= s.size()) return -1;
  char16_t d = s[i];
  // The second unit is not consumed, so the next call decodes it by itself: in Narrow, D800 0041
  // becomes U+FFFD and "A".
  if (d < 0xDC00 || d > 0xDFFF) return -1;
  ++i;
  return 0x10000 + ((static_cast<long>(c) - 0xD800) << 10) + (d - 0xDC00);
}

}  // namespace

std::optional<std::u16string> Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long cp = DecodeUtf8(s, i);
    if (cp < 0) return std::nullopt;
    AppendUtf16(out, static_cast<unsigned long>(cp));
  }
  return out;
}

std::optional<std::string> Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    long cp = DecodeUtf16(s, i);
    if (cp < 0) return std::nullopt;
    AppendUtf8(out, static_cast<char32_t>(cp));
  }
  return out;
}

std::u16string Widen(std::string_view s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t at = i;
    long cp = DecodeUtf8(s, i);
    if (cp < 0) {
      cp = 0xFFFD;
      // Skips one byte only, so that valid text after a broken lead byte survives: E2 41 becomes
      // U+FFFD and "A".
      i = at + 1;
    }
    AppendUtf16(out, static_cast<unsigned long>(cp));
  }
  return out;
}

std::string Narrow(std::u16string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    long cp = DecodeUtf16(s, i);
    AppendUtf8(out, cp < 0 ? U'\uFFFD' : static_cast<char32_t>(cp));
  }
  return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    // U+00E9 becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9; the longer forms split the bits the same
    // way.
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string Utf32ToUtf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) AppendUtf8(out, c);
  return out;
}

std::size_t WStrLen(const WCHAR* s) {
  std::size_t n = 0;
  // A null pointer counts as an empty string.
  if (s)
    while (s[n]) ++n;
  return n;
}

char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  // Latin-1 small letters lie 32 above their capitals. 0xF7 is the division sign, and 0xFF has its
  // capital outside Latin-1, so both stay as they are.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Folds ASCII only. Bytes of other UTF-8 characters must match exactly, so small and capital
// e-acute differ here but are equal in the UTF-16 overload.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

bool LessNoCase(std::string_view a, std::string_view b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
  // A text that is a prefix of the other sorts first: "ab" before "ABC".
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [&](char x, char y) { return upper(x) < upper(y); });
}

}  // namespace plat
