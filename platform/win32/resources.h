// String resources of a module, keyed by its module handle.
//   A module carries its strings as a table compiled into it: a `plat::win32::StringTable` object
//   at namespace scope of the module (define it with PLAT_STRING_TABLE). The table belongs to the
//   module whose image holds it, found when a string is loaded, so an executable and the
//   shared objects it loads each have their own.
//   LoadStringA/W: the string `id` of a module into a caller's buffer. A null module is the
//     program. A string that does not fit is cut at a character boundary; the result is the
//     characters stored without the NUL, 0 when the module has no such string
//     (ERROR_RESOURCE_NAME_NOT_FOUND) or for a bad buffer (ERROR_INVALID_PARAMETER).
//   Other resources (dialog templates, icons, bitmaps, version information) come the same way
//   from a `plat::win32::ResourceTable` of the module (PLAT_RESOURCE_TABLE), by type and
//   numeric id: FindResourceA, LoadResource, LockResource, SizeofResource. The data of each
//   type is a record of the layer that reads it (platform/ui/resource_types.h, version.h).
//   The resource compiler (platform/ui/rc) makes both tables from a module's resource file.
#pragma once
#include <cstddef>
#include <vector>

#include "platform/win32/win_types.h"

constexpr LONG ERROR_RESOURCE_DATA_NOT_FOUND = 1812;
constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;
constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define MAKEINTRESOURCE(i) MAKEINTRESOURCEA(i)
constexpr bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<ULONG_PTR>(p) >> 16) == 0; }
#define RT_CURSOR MAKEINTRESOURCE(1)
#define RT_BITMAP MAKEINTRESOURCE(2)
#define RT_ICON MAKEINTRESOURCE(3)
#define RT_DIALOG MAKEINTRESOURCE(5)
#define RT_STRING MAKEINTRESOURCE(6)
#define RT_GROUP_ICON MAKEINTRESOURCE(14)
#define RT_VERSION MAKEINTRESOURCE(16)

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = HANDLE;
// Finds a resource by numeric id (MAKEINTRESOURCE) and type; null with
// ERROR_RESOURCE_NAME_NOT_FOUND (or ..._TYPE_NOT_FOUND when the module has no such type).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
inline HRSRC FindResource(HMODULE module, LPCSTR name, LPCSTR type) {
  return FindResourceA(module, name, type);
}
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL data);
DWORD SizeofResource(HMODULE module, HRSRC resource);
inline BOOL FreeResource(HGLOBAL) { return FALSE; }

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

// One resource of a table: type (RT_* as a number), id and its record.
struct ResourceEntry {
  WORD type;
  WORD id;
  const void* data;
  DWORD size;
};

// A module's table of other resources; registers itself like a StringTable.
class ResourceTable {
 public:
  ResourceTable(const ResourceEntry* entries, std::size_t count);
  ~ResourceTable();
  ResourceTable(const ResourceTable&) = delete;
  ResourceTable& operator=(const ResourceTable&) = delete;

  const ResourceEntry* Find(WORD type, WORD id) const;
  bool HasType(WORD type) const;

 private:
  const ResourceEntry* entries_;
  std::size_t count_;
};

// The module whose image holds `address`.
HMODULE ModuleOfAddress(const void* address);
// Every module that carries a resource table, for lookups by file name.
std::vector<HMODULE> ModulesWithResources();

}  // namespace plat::win32

#define PLAT_RESOURCE_TABLE(entries)                                                \
  static const plat::win32::ResourceTable plat_module_resource_table_(              \
      entries, sizeof(entries) / sizeof((entries)[0]))

// The string table of the module that this line is compiled into.
#define PLAT_STRING_TABLE(entries)                                                  \
  static const plat::win32::StringTable plat_module_string_table_(                  \
      entries, sizeof(entries) / sizeof((entries)[0]))
