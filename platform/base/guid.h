// GUID: the platform's 16-byte identifier, with parsing and formatting.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/types.h"

struct GUID {
  ULONG Data1;
  USHORT Data2;
  USHORT Data3;
  UCHAR Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
  // Orders by the numeric value of Data1, Data2 and Data3, then by the Data4 bytes; the first
  // difference decides. On a little-endian machine this is not memcmp order: Data1 = 0x100 sorts
  // after 0x1, although its first stored byte is smaller.
  friend constexpr bool operator<(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1) return a.Data1 < b.Data1;
    if (a.Data2 != b.Data2) return a.Data2 < b.Data2;
    if (a.Data3 != b.Data3) return a.Data3 < b.Data3;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return a.Data4[i] < b.Data4[i];
    return false;
  }
};
// 4 + 2 + 2 + 8 bytes leave no room for padding.
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

constexpr GUID GUID_NULL{};

namespace plat::guid_detail {
constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces.
constexpr bool Parse(std::string_view s, GUID& g) {
  // 38 characters are the 36 of the bare form and two braces. A text with a single brace has 37
  // and fails the size check below.
  if (s.size() == 38) {
    if (s.front() != '{' || s.back() != '}') return false;
    s = s.substr(1, 36);
  }
  if (s.size() != 36) return false;
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') return false;
  // Reads n digits from pos, most significant first: "1F" gives 1, then 1 * 16 + 15 = 31. The
  // longest group has 8 digits, so out cannot overflow.
  auto hex = [&](std::size_t pos, std::size_t n, unsigned long long& out) {
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      int d = HexDigit(s[pos + i]);
      if (d < 0) return false;
      out = out * 16 + static_cast<unsigned>(d);
    }
    return true;
  };
  unsigned long long v = 0;
  // Fields are stored as they are read, so g holds a usable result only when Parse returns true.
  if (!hex(0, 8, v)) return false;
  g.Data1 = static_cast<ULONG>(v);
  if (!hex(9, 4, v)) return false;
  g.Data2 = static_cast<USHORT>(v);
  if (!hex(14, 4, v)) return false;
  g.Data3 = static_cast<USHORT>(v);
  // Text offsets of the Data4 bytes; the step from 21 to 24 passes over the dash at 23.
  constexpr std::size_t pos4[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!hex(pos4[i], 2, v)) return false;
    g.Data4[i] = static_cast<UCHAR>(v);
  }
  return true;
}
}  // namespace plat::guid_detail

// A GUID from its text at compile time; a malformed text does not compile.
consteval GUID MakeGuid(const char* text) {
  GUID g{};
  std::string_view s(text);
  // A constant evaluation may not reach a throw, so bad text stops the build here.
  if (!plat::guid_detail::Parse(s, g)) throw "malformed GUID text";
  return g;
}

namespace plat {
// Parses a GUID text (with or without braces); nullopt when malformed.
std::optional<GUID> ParseGuid(std::string_view text);
std::optional<GUID> ParseGuid(std::u16string_view text);
// Formats as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string FormatGuid(const GUID& g);
std::u16string FormatGuidW(const GUID& g);
}  // namespace plat
