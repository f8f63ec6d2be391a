// String resources of a module, keyed by its module handle.
//   A module carries its strings as a table compiled into it: a `plat::win32::StringTable` object
//   at namespace scope of the module (define it with PLAT_STRING_TABLE). The table belongs to the
//   module whose image holds it, found when a string is loaded, so an executable and the
//   shared objects it loads each have their own.
//   LoadStringA/W: the string `id` of a module into a caller's buffer. A null module is the
//     program. A string that does not fit is cut at a character boundary; the result is the
//     characters stored without the NUL, 0 when the module has no such string
//     (ERROR_RESOURCE_NAME_NOT_FOUND) or for a bad buffer (ERROR_INVALID_PARAMETER).
#pragma once
#include <cstddef>

#include "platform/win32/win_types.h"

constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size);
int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size);
inline int LoadString(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  return LoadStringA(module, id, buffer, size);
}

namespace plat::win32 {

// One string of a table: its id and its text in UTF-8.
struct StringResource {
  UINT id;
  const char* text;
};

// A module's string table. It registers itself while the module is loaded; the entries must
// outlive it (a static array of the same module).
class StringTable {
 public:
  StringTable(const StringResource* entries, std::size_t count);
  ~StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;

  // The text of `id`, or null.
  const char* Find(UINT id) const;

 private:
  const StringResource* entries_;
  std::size_t count_;
};

}  // namespace plat::win32

// The string table of the module that this line is compiled into.
#define PLAT_STRING_TABLE(entries)                                                  \
  static const plat::win32::StringTable plat_module_string_table_(                  \
      entries, sizeof(entries) / sizeof((entries)[0]))
