/*
 * Converts GUIDs to and from text, with the UTF-16 versions going through the narrow ones.
 */
#include "platform/base/guid.h"

#include <cstdio>

namespace plat {

std::optional<GUID> ParseGuid(std::string_view text) {
  GUID g{};
  if (!guid_detail::Parse(text, g)) return std::nullopt;
  return g;
}

std::optional<GUID> ParseGuid(std::u16string_view text) {
  // The braced form has 38 characters: 32 digits, 4 hyphens and 2 braces.
  if (text.size() > 38) return std::nullopt;
  std::string narrow;
  for (char16_t c : text) {
    // Rejected before the cast, which could otherwise turn another character into a valid digit.
    if (c > 0x7F) return std::nullopt;
    narrow.push_back(static_cast<char>(c));
  }
  return ParseGuid(narrow);
}

std::string FormatGuid(const GUID& g) {
  // Room for 38 characters and the terminating NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string FormatGuidW(const GUID& g) {
  std::string s = FormatGuid(g);
  return std::u16string(s.begin(), s.end());
}

}  // namespace plat
