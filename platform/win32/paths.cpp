// Windows-style paths onto host paths: drive letters and UNC shares map to host folders, '\' is
// a separator, "." and ".." stay inside the volume.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/disks.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"

namespace plat::win32 {
namespace {

// Translates Windows names into host paths and back through one process-wide table of volume
// roots. HostPathW and HostPathA check length and encoding, then Resolve tells drive, share and
// plain names apart and Join folds the remaining components onto the mapped folder. WindowsPath
// goes the other way and picks the longest mapped folder that holds the canonical host path.
// MapVolume edits the table. The table's mutex is held for each read and change, and the default
// C: entry is filled in by the first lookup.
constexpr std::size_t kLongPathLimit = 32767;

struct VolumeMap {
  std::mutex mutex;
  // Set by the first lookup, and also when MapVolume maps or removes C:, so that a removed C: is
  // not brought back by the next lookup.
  bool defaulted = false;
  // Keys: "C:" or "\\SERVER\SHARE", upper-case.
  std::map<std::string, std::string> roots;
};

VolumeMap& Volumes() {
  static VolumeMap m;
  return m;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values, hence the cast to unsigned char first.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The default C: drive: FENMORA_DRIVE_C, else a folder of the machine under the temp folder.
void AddDefaultDrive(VolumeMap& m) {
  // The caller holds m.mutex.
  if (m.defaulted) return;
  m.defaulted = true;
  if (m.roots.count("C:")) return;
  std::string folder;
  // A variable that is set but empty counts as unset.
  if (const char* env = std::getenv("FENMORA_DRIVE_C"); env && *env) {
    folder = env;
  } else {
    std::error_code ec;
    folder = (std::filesystem::temp_directory_path(ec) / "fenmora-drive-c").string();
    // On failure the temp path comes back empty, which would leave a relative folder name.
    if (ec) folder = "/tmp/fenmora-drive-c";
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Made canonical after the folder exists, so that links in it are resolved and WindowsPath can
  // match it as a prefix.
  m.roots["C:"] = detail::Canonical(folder);
}

// The folder is copied out under the lock, so the caller may use it after the table changes.
bool RootFolder(const std::string& key, std::string* folder) {
  auto& m = Volumes();
  std::lock_guard<std::mutex> g(m.mutex);
  AddDefaultDrive(m);
  auto it = m.roots.find(Upper(key));
  if (it == m.roots.end()) return false;
  *folder = it->second;
  return true;
}

bool HasInvalidChar(std::string_view s, bool colonToo) {
  for (char c : s) {
    // Compared unsigned, so bytes of multi-byte UTF-8 characters are not taken for control
    // characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 32 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*') return true;
    if (colonToo && c == ':') return true;
  }
  return false;
}

// Appends the components of `rest` to `folder`, "." dropped and ".." never above the root.
std::string Join(const std::string& folder, std::string_view rest) {
  // With folder "/srv/c" and rest "/a/./../../b/", the first ".." removes "a", the second finds
  // nothing to remove, and the result is "/srv/c/b/".
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t j = rest.find('/', i);
    if (j == std::string_view::npos) j = rest.size();
    auto part = rest.substr(i, j - i);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = folder;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  for (auto p : parts) {
    out.push_back('/');
    out.append(p);
  }
  // A trailing separator survives, so "C:" and "C:\" both give the folder with a slash at its end.
  if (!rest.empty() && rest.back() == '/') out.push_back('/');
  return out;
}

// Expects the long-path prefix to be gone already, and writes *host only on success.
DWORD Resolve(std::u16string_view name, std::string* host) {
  if (name.empty()) return ERROR_PATH_NOT_FOUND;
  auto utf8 = Utf16ToUtf8(name);
  if (!utf8) return ERROR_NO_UNICODE_TRANSLATION;
  std::string s = std::move(*utf8);
  // From here on one separator is enough for the prefix tests and for Join.
  std::replace(s.begin(), s.end(), '\\', '/');

  if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':') {
    std::string folder;
    if (!RootFolder(s.substr(0, 2), &folder)) return ERROR_PATH_NOT_FOUND;
    // There is no current folder per drive: "C:foo" gives the same host path as "C:\foo".
    std::string_view rest = std::string_view(s).substr(2);
    if (HasInvalidChar(rest, true)) return ERROR_INVALID_NAME;
    *host = Join(folder, rest.empty() ? "/" : rest);
    return ERROR_SUCCESS;
  }
  if (s.size() >= 2 && s[0] == '/' && s[1] == '/') {
    // For "//srv/data/x" server is 5 and share is 10, which gives the key "\\srv\data" and the
    // rest "/x". An empty server or share name is refused.
    std::size_t server = s.find('/', 2);
    if (server == std::string::npos || server == 2) return ERROR_BAD_NETPATH;
    std::size_t share = s.find('/', server + 1);
    if (share == std::string::npos) share = s.size();
    if (share == server + 1) return ERROR_BAD_NETPATH;
    std::string key = "\\\\" + s.substr(2, server - 2) + "\\" + s.substr(server + 1, share - server - 1);
    std::string folder;
    if (!RootFolder(key, &folder)) return ERROR_BAD_NETPATH;
    std::string_view rest = std::string_view(s).substr(share);
    if (HasInvalidChar(rest, true)) return ERROR_INVALID_NAME;
    *host = Join(folder, rest.empty() ? "/" : rest);
    return ERROR_SUCCESS;
  }
  // Other names, relative ones included, pass through as host paths with no mapping and no folding
  // of "..", and may contain a colon.
  if (HasInvalidChar(s, false)) return ERROR_INVALID_NAME;
  *host = std::move(s);
  return ERROR_SUCCESS;
}

bool IsUnderFolder(const std::string& path, const std::string& folder) {
  if (folder == "/") return !path.empty() && path[0] == '/';
  // The match must end at a component: "/srv/c" holds "/srv/c/x" but not "/srv/cd".
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

}  // namespace

DWORD HostPathW(const WCHAR* name, std::string* host) {
  if (!name) return ERROR_PATH_NOT_FOUND;
  std::u16string_view v(name, WStrLen(name));
  static constexpr std::u16string_view kLong = u"\\\\?\\";
  if (v.substr(0, kLong.size()) == kLong) {
    v.remove_prefix(kLong.size());
    // The limits count the terminating NUL, hence >=; the prefix itself is not counted.
    if (v.size() >= kLongPathLimit) return ERROR_FILENAME_EXCED_RANGE;
  } else if (v.size() >= MAX_PATH) {
    return ERROR_PATH_NOT_FOUND;
  }
  return Resolve(v, host);
}

DWORD HostPathA(const char* name, std::string* host) {
  if (!name) return ERROR_PATH_NOT_FOUND;
  std::u16string wide;
  // The length limit applies to the converted UTF-16 name, not to the UTF-8 bytes.
  if (DWORD e = detail::AnsiPathName(name, &wide)) return e;
  return Resolve(wide, host);
}

std::string WindowsPath(const std::string& hostPath) {
  std::string path = detail::Canonical(hostPath);
  std::string best, bestKey;
  {
    auto& m = Volumes();
    std::lock_guard<std::mutex> g(m.mutex);
    AddDefaultDrive(m);
    // With C: at "/srv" and D: at "/srv/d", "/srv/d/x" becomes "D:\x". Of two volumes on the same
    // folder, the first in key order wins.
    for (auto& [key, folder] : m.roots)
      if (IsUnderFolder(path, folder) && folder.size() > best.size()) {
        best = folder;
        bestKey = key;
      }
  }
  std::string out;
  if (!bestKey.empty()) {
    out = bestKey + "\\";
    std::string rest = path.substr(best == "/" ? 1 : best.size());
    // The key already ends in a separator, so the one left in front of the rest goes.
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    out += rest;
  } else {
    out = path;
  }
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

}  // namespace plat::win32

namespace plat::win32::detail {

DWORD AnsiPathName(const char* name, std::u16string* wide) {
  auto w = Utf8ToUtf16(name);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  // The ANSI functions convert the name into a MAX_PATH buffer first.
  if (w->size() >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
  *wide = std::move(*w);
  return ERROR_SUCCESS;
}

std::string Canonical(const std::string& hostPath) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(hostPath, ec);
  if (ec) return hostPath;
  // Resolves the part of the path that exists and only normalizes the remainder, so it also works
  // for files not yet created.
  p = std::filesystem::weakly_canonical(p, ec);
  if (ec) return hostPath;
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace plat::win32::detail

namespace plat::test::win32 {

bool MapVolume(const std::string& root, const std::string& hostFolder) {
  std::string key = root;
  // Either separator is accepted, and "C:\" is trimmed to "C:" to match the stored keys.
  std::replace(key.begin(), key.end(), '/', '\\');
  while (key.size() > 2 && key.back() == '\\') key.pop_back();
  bool drive = key.size() == 2 && std::isalpha(static_cast<unsigned char>(key[0])) && key[1] == ':';
  // Exactly "\\server\share": both names present and nothing after the share.
  bool share = key.size() > 4 && key.compare(0, 2, "\\\\") == 0 &&
               key.find('\\', 2) != std::string::npos && key.find('\\', 2) > 2 &&
               key.find('\\', key.find('\\', 2) + 1) == std::string::npos &&
               key.back() != '\\';
  if (!drive && !share) return false;
  auto& m = plat::win32::Volumes();
  std::lock_guard<std::mutex> g(m.mutex);
  if (drive && plat::win32::Upper(key) == "C:") m.defaulted = true;
  if (hostFolder.empty())
    m.roots.erase(plat::win32::Upper(key));
  else
    m.roots[plat::win32::Upper(key)] = plat::win32::detail::Canonical(hostFolder);
  return true;
}

}  // namespace plat::test::win32
