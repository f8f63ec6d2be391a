// String tables register themselves while their module is loaded; a lookup finds the table
// whose image is the asked module's, by the loader's record of the address.
#include "platform/win32/resources.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/modules.h"

namespace {

using plat::win32::ResourceEntry;
using plat::win32::ResourceTable;
using plat::win32::StringTable;
using plat::win32::detail::Fail;

// Keeps a process-wide register of string and resource tables and answers the Windows string and
// resource calls from it. Table objects add themselves when constructed and remove themselves when
// destroyed, and the register's mutex covers both as well as the lookups. A lookup asks the
// dynamic loader which image holds each table object and searches only those of the requested
// module. LoadStringA and LoadStringW copy text out, while FindResourceA, LoadResource and
// LockResource pass on pointers into the module's own data.
struct Tables {
  std::mutex mutex;
  std::vector<const StringTable*> all;
  std::vector<const ResourceTable*> resources;
};

Tables& TheTables() {
  static Tables* t = new Tables;  // outlives the tables of modules unloaded at exit
  return *t;
}

// The module whose image holds `address`, as its module handle.
HMODULE ModuleOf(const void* address) {
  Dl_info info{};
  link_map* map = nullptr;
  // The loader's link_map record serves as the handle, so two addresses belong to the same module
  // exactly when these pointers are equal.
  if (!dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) return nullptr;
  return reinterpret_cast<HMODULE>(map);
}

// The text of string `id` of `module`; a copy, so that the module's table may go meanwhile.
bool FindString(HMODULE module, UINT id, std::string* text) {
  // A null module means the main program.
  if (!module) module = GetModuleHandleA(nullptr);
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  for (const StringTable* table : t.all) {
    // A module may have several tables; they are tried in the order they registered, and the first
    // with the id wins.
    if (ModuleOf(table) != module) continue;
    // The text is copied while the lock is held. A table being destroyed has to wait for the lock
    // in its destructor, so it is still registered here.
    if (const char* s = table->Find(id)) {
      *text = s;
      return true;
    }
  }
  return false;
}

// The resource entry of `module`, type and id; copies nothing (entries are static data of
// the module, valid while it is loaded).
const ResourceEntry* FindEntry(HMODULE module, WORD type, WORD id, bool* typeSeen) {
  if (!module) module = GetModuleHandleA(nullptr);
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  for (const ResourceTable* table : t.resources) {
    if (ModuleOf(table) != module) continue;
    // Only ever set, never cleared, so the caller starts it as false. It tells a missing id from a
    // missing type.
    if (table->HasType(type)) *typeSeen = true;
    if (const ResourceEntry* e = table->Find(type, id)) return e;
  }
  return nullptr;
}

}  // namespace

namespace plat::win32 {

// Keeps the pointer to the entries without copying them, so the array must outlive the table. The
// object's own address is registered, and that address decides its module.
ResourceTable::ResourceTable(const ResourceEntry* entries, std::size_t count)
    : entries_(entries), count_(count) {
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  t.resources.push_back(this);
}

ResourceTable::~ResourceTable() {
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  std::erase(t.resources, this);
}

const ResourceEntry* ResourceTable::Find(WORD type, WORD id) const {
  // A linear search; of entries with the same type and id, the first wins.
  for (std::size_t i = 0; i < count_; ++i)
    if (entries_[i].type == type && entries_[i].id == id) return &entries_[i];
  return nullptr;
}

bool ResourceTable::HasType(WORD type) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (entries_[i].type == type) return true;
  return false;
}

HMODULE ModuleOfAddress(const void* address) { return ModuleOf(address); }

std::vector<HMODULE> ModulesWithResources() {
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  std::vector<HMODULE> out;
  for (const ResourceTable* table : t.resources) {
    HMODULE m = ModuleOf(table);
    // A module with several tables is listed once, at the place of its first one.
    if (std::find(out.begin(), out.end(), m) == out.end()) out.push_back(m);
  }
  return out;
}

StringTable::StringTable(const StringResource* entries, std::size_t count)
    : entries_(entries), count_(count) {
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  // As with ResourceTable, the object's address identifies the module, so a table has to be
  // defined in the module it serves.
  t.all.push_back(this);
}

StringTable::~StringTable() {
  auto& t = TheTables();
  std::lock_guard<std::mutex> g(t.mutex);
  std::erase(t.all, this);
}

const char* StringTable::Find(UINT id) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (entries_[i].id == id) return entries_[i].text;
  // Null means that the id is not in this table; FindString then goes on to the next one.
  return nullptr;
}

}  // namespace plat::win32

int LoadStringA(HINSTANCE module, UINT id, LPSTR buffer, int size) {
  if (!buffer || size <= 0) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::string text;
  if (!FindString(module, id, &text)) {
    // A failed lookup still leaves the caller a terminated, empty string.
    buffer[0] = '\0';
    return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  }
  // One byte is kept for the NUL. "café" is 5 bytes, so a buffer of 5 allows 4, which would split
  // the "é"; the loop below steps back to 3 and gives "caf".
  std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  // Never a partial UTF-8 sequence at the end of a cut string.
  if (n < text.size())
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return static_cast<int>(n);
}

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int size) {
  if (!buffer || size <= 0) return Fail(ERROR_INVALID_PARAMETER, 0);
  std::string text;
  if (!FindString(module, id, &text)) {
    buffer[0] = u'\0';
    return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, 0);
  }
  std::u16string wide = plat::Widen(text);
  // Here `size` counts UTF-16 units, not bytes, again with one kept for the NUL.
  std::size_t n = std::min(wide.size(), static_cast<std::size_t>(size - 1));
  // Never half a surrogate pair.
  if (n < wide.size() && n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  std::memcpy(buffer, wide.data(), n * sizeof(WCHAR));
  buffer[n] = u'\0';
  return static_cast<int>(n);
}

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  // Entries are found by 16-bit number only, so a name or type given as a string is reported as
  // not found.
  if (!IS_INTRESOURCE(name) || !IS_INTRESOURCE(type)) return Fail(ERROR_RESOURCE_NAME_NOT_FOUND, HRSRC{nullptr});
  bool typeSeen = false;
  const ResourceEntry* e = FindEntry(module, static_cast<WORD>(reinterpret_cast<ULONG_PTR>(type)),
                                     static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)), &typeSeen);
  if (!e)
    return Fail(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND, HRSRC{nullptr});
  // The handle is the entry's own address, which LoadResource and SizeofResource cast back. It is
  // valid only while the module is loaded.
  return reinterpret_cast<HRSRC>(const_cast<ResourceEntry*>(e));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) return Fail(ERROR_INVALID_PARAMETER, HGLOBAL{nullptr});
  // Nothing is allocated or copied: the result points at the module's data, which LockResource
  // returns unchanged.
  return const_cast<void*>(reinterpret_cast<const ResourceEntry*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) return Fail(ERROR_INVALID_PARAMETER, DWORD{0});
  return reinterpret_cast<const ResourceEntry*>(resource)->size;
}
