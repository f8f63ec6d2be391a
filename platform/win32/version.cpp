// File version information. The block that GetFileVersionInfo fills is the layer's own layout:
// a header, the fixed record, the translation, then the strings as key NUL value NUL pairs.
#include "platform/win32/version.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/modules.h"
#include "platform/win32/resources.h"

namespace {

using plat::win32::VersionResource;
using plat::win32::detail::Fail;

constexpr DWORD kBlockMagic = 0x56455253;  // "SREV"

// Sits at the start of the block, with the string pairs directly behind it at sizeof(BlockHeader).
// Serialise and VerQueryValueA must agree on this layout. `size` counts the whole block, header
// included, and `count` counts pairs, not single strings.
struct BlockHeader {
  DWORD magic;
  DWORD size;
  VS_FIXEDFILEINFO fixed;
  WORD translation[2];
  DWORD count;
};

// Gives an empty string when the path can't be resolved. FindVersion must test for that, or two
// unresolvable paths would compare as equal.
std::string HostOf(const char* path) {
  std::string host;
  if (plat::win32::HostPathA(path, &host) != ERROR_SUCCESS) return {};
  return host;
}

// The version resource of the loaded module whose file is `path`.
const VersionResource* FindVersion(LPCSTR path, DWORD* error) {
  *error = ERROR_FILE_NOT_FOUND;
  if (!path || !*path) return nullptr;
  const std::string wanted = HostOf(path);
  for (HMODULE m : plat::win32::ModulesWithResources()) {
    char name[MAX_PATH * 4];
    if (!GetModuleFileNameA(m, name, sizeof(name))) continue;
    // The spelling is compared first; failing that, the host paths are, so a different spelling of
    // the same file still finds its module.
    if (!plat::EqualsNoCase(std::string_view(name), std::string_view(path)) &&
        (wanted.empty() || HostOf(name) != wanted))
      continue;
    *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    // The first matching module decides. The error was changed just before, so a module without
    // the resource is told apart from a module that isn't loaded.
    HRSRC r = FindResourceA(m, MAKEINTRESOURCE(1), RT_VERSION);
    if (!r) return nullptr;
    return static_cast<const VersionResource*>(LockResource(LoadResource(m, r)));
  }
  return nullptr;
}

// Room for the header is reserved first and filled last, because the size is known only once the
// strings are in. A pair "A" and "1.0" adds 2 + 4 = 6 bytes, both NULs counted.
std::vector<char> Serialise(const VersionResource& v) {
  BlockHeader h{};
  h.magic = kBlockMagic;
  h.fixed = v.fixed;
  h.translation[0] = v.language;
  h.translation[1] = v.codePage;
  h.count = v.count;
  std::vector<char> out(sizeof(h));
  for (DWORD i = 0; i < v.count; ++i) {
    out.insert(out.end(), v.strings[i].key, v.strings[i].key + std::strlen(v.strings[i].key) + 1);
    out.insert(out.end(), v.strings[i].value, v.strings[i].value + std::strlen(v.strings[i].value) + 1);
  }
  h.size = static_cast<DWORD>(out.size());
  std::memcpy(out.data(), &h, sizeof(h));
  return out;
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle) {
  if (handle) *handle = 0;
  DWORD error;
  const VersionResource* v = FindVersion(path, &error);
  if (!v) return Fail(error, DWORD{0});
  // Builds the full block just to measure it, which keeps the size equal to what
  // GetFileVersionInfoA copies.
  return static_cast<DWORD>(Serialise(*v).size());
}

BOOL GetFileVersionInfoA(LPCSTR path, DWORD, DWORD size, LPVOID data) {
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  DWORD error;
  const VersionResource* v = FindVersion(path, &error);
  if (!v) return Fail(error);
  std::vector<char> block = Serialise(*v);
  if (size < block.size()) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

// Results point into the caller's block: nothing is allocated, and they are valid only as long as
// that buffer is.
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  if (!block || !subBlock || !value) return FALSE;
  auto* h = static_cast<const BlockHeader*>(block);
  if (h->magic != kBlockMagic) return FALSE;
  const std::string sub = subBlock;
  if (sub == "\\" || sub.empty()) {
    *value = const_cast<VS_FIXEDFILEINFO*>(&h->fixed);
    if (length) *length = sizeof(VS_FIXEDFILEINFO);
    return TRUE;
  }
  if (plat::EqualsNoCase(std::string_view(sub), std::string_view("\\VarFileInfo\\Translation"))) {
    *value = const_cast<WORD*>(h->translation);
    // This length is in bytes (two words, so 4), while a text's length below counts characters
    // with the NUL.
    if (length) *length = sizeof(h->translation);
    return TRUE;
  }
  const std::string prefix = "\\StringFileInfo\\";
  if (sub.size() <= prefix.size() || !plat::EqualsNoCase(std::string_view(sub).substr(0, prefix.size()),
                                                         std::string_view(prefix)))
    return FALSE;
  const std::string rest = sub.substr(prefix.size());
  const std::size_t slash = rest.find('\\');
  if (slash == std::string::npos) return FALSE;
  char lang[16];
  // Language first, then code page, as eight hex digits: 0x0409 and 1200 give "040904B0". The
  // comparison ignores case, so "040904b0" matches too.
  std::snprintf(lang, sizeof(lang), "%04X%04X", h->translation[0], h->translation[1]);
  if (!plat::EqualsNoCase(std::string_view(rest).substr(0, slash), std::string_view(lang))) return FALSE;
  const std::string key = rest.substr(slash + 1);
  const char* p = static_cast<const char*>(block) + sizeof(BlockHeader);
  const char* end = static_cast<const char*>(block) + h->size;
  // Each step passes one key and one value by their NULs. With duplicate keys the first one wins.
  for (DWORD i = 0; i < h->count && p < end; ++i) {
    const char* k = p;
    const char* v = k + std::strlen(k) + 1;
    p = v + std::strlen(v) + 1;
    if (plat::EqualsNoCase(std::string_view(k), std::string_view(key))) {
      *value = const_cast<char*>(v);
      if (length) *length = static_cast<UINT>(std::strlen(v) + 1);
      return TRUE;
    }
  }
  return FALSE;
}
