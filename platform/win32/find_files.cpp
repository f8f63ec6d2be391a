// Folder listings by pattern, over the host folder that a Windows path names.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/internal/objects.h"

namespace plat::win32::detail {
namespace {

// 100 ns units between 1601-01-01 and 1970-01-01.
constexpr ULONGLONG kUnixEpochUnits = 116444736000000000ull;
constexpr ULONGLONG kUnitsPerSecond = 10'000'000ull;

struct Entry {
  std::string name;
  WIN32_FIND_DATAA data;
};

// Holds the whole listing taken by FindFirstFileA, so later changes in the folder do not show
// while FindNextFileA walks it.
class Search final : public Object {
 public:
  explicit Search(std::vector<Entry> entries) : entries_(std::move(entries)) {}
  // The next entry, or null at the end.
  const Entry* Next() { return next_ < entries_.size() ? &entries_[next_++] : nullptr; }

 private:
  // Not changed after construction, so the pointers Next returns stay valid as long as the Search
  // lives.
  std::vector<Entry> entries_;
  std::size_t next_ = 0;
};

// Folds ASCII letters only; bytes of other UTF-8 characters must match exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `*` any run, `?` one character (byte), others themselves, case folded.
bool Matches(const char* pattern, const char* name) {
  if (!*pattern) return !*name;
  // The star first stands for nothing, then takes one character and tries again. Example: *.txt
  // against a.TXT skips the a, then matches .TXT by case folding. A two-byte UTF-8 character needs
  // two question marks.
  if (*pattern == '*') return Matches(pattern + 1, name) || (*name && Matches(pattern, name + 1));
  if (!*name) return false;
  return (*pattern == '?' || Fold(*pattern) == Fold(*name)) && Matches(pattern + 1, name + 1);
}

// Example: 1 second and 500 ns after the start of 1970 add 10000000 and 5 units, giving
// 116444736010000005, which is split into low and high halves.
FILETIME ToFileTime(const timespec& t) {
  const ULONGLONG v = kUnixEpochUnits + static_cast<ULONGLONG>(t.tv_sec) * kUnitsPerSecond +
                      static_cast<ULONGLONG>(t.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

// False leaves the entry out of the listing: stat failed, as for a link with no target, or the
// name and its NUL do not fit cFileName.
bool Describe(const std::string& hostPath, const std::string& name, Entry* out) {
  struct stat st;
  if (::stat(hostPath.c_str(), &st) != 0) return false;
  WIN32_FIND_DATAA d{};
  d.dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  if (!(st.st_mode & 0222)) d.dwFileAttributes |= FILE_ATTRIBUTE_READONLY;
  // The host hides names that start with a dot.
  if (name[0] == '.' && name != "." && name != "..") d.dwFileAttributes |= FILE_ATTRIBUTE_HIDDEN;
  // The modification time stands in for the creation time, which this stat structure is not asked
  // for.
  d.ftCreationTime = d.ftLastWriteTime = ToFileTime(st.st_mtim);
  d.ftLastAccessTime = ToFileTime(st.st_atim);
  if (!S_ISDIR(st.st_mode)) {
    d.nFileSizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(st.st_size) >> 32);
    d.nFileSizeLow = static_cast<DWORD>(st.st_size);
  }
  if (name.size() >= sizeof(d.cFileName)) return false;
  std::memcpy(d.cFileName, name.c_str(), name.size() + 1);
  *out = Entry{name, d};
  return true;
}

}  // namespace
}  // namespace plat::win32::detail

using plat::win32::detail::Fail;

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  using namespace plat::win32::detail;
  if (!pattern || !data) return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  const std::string full = pattern;
  const std::size_t cut = full.find_last_of("\\/");
  const std::string folder = cut == std::string::npos ? std::string(".") : full.substr(0, cut + 1);
  const std::string wanted = cut == std::string::npos ? full : full.substr(cut + 1);
  if (wanted.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  std::string host;
  if (DWORD e = plat::win32::HostPathA(folder.c_str(), &host)) return Fail(e, INVALID_HANDLE_VALUE);
  DIR* dir = ::opendir(host.c_str());
  if (!dir) return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : FromErrno(errno), INVALID_HANDLE_VALUE);
  if (!host.empty() && host.back() != '/') host += '/';
  // A volume's root ("C:\") has no "." and "..".
  const std::string windows = plat::win32::WindowsPath(host);
  // True for three characters with a colon second, such as C:\, or for a lone \, the host's own
  // root.
  const bool root = windows == "\\" || (windows.size() == 3 && windows[1] == ':');
  std::vector<Entry> entries;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (root && (name == "." || name == "..")) continue;
    if (!Matches(wanted.c_str(), name.c_str())) continue;
    Entry e;
    if (Describe(host + name, name, &e)) entries.push_back(std::move(e));
  }
  ::closedir(dir);
  // Listed in name order, "." and ".." first, as a folder's listing reads.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return plat::LessNoCase(a.name, b.name); });
  if (entries.empty()) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
  // The list is not empty here, so the first Next below cannot return null.
  auto search = std::make_shared<Search>(std::move(entries));
  *data = search->Next()->data;
  SetLastError(ERROR_SUCCESS);
  return InsertObject(search);
}

BOOL FindNextFileA(HANDLE handle, LPWIN32_FIND_DATAA data) {
  using namespace plat::win32::detail;
  auto search = Find<Search>(handle);
  if (!search) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  const Entry* e = search->Next();
  // The position stays at the end, so further calls give the same error, and `data` is left as it
  // was.
  if (!e) return Fail(ERROR_NO_MORE_FILES);
  *data = e->data;
  return TRUE;
}

BOOL FindClose(HANDLE handle) {
  // Checks first that the handle is a Search, so a file's handle is refused here and not closed.
  if (!plat::win32::detail::Find<plat::win32::detail::Search>(handle))
    return plat::win32::detail::Fail(ERROR_INVALID_HANDLE);
  return CloseHandle(handle);
}
