/*
 * Answers volume and free-space queries from the host's own figures, then lets simulated disks
 * override them. The test functions at the end create or change a Disk in one shared table through
 * DiskAt; DiskFor finds the innermost Disk that holds a path, and the queries take its values in
 * place of the host's. The A and W entry points only resolve names and share one worker per query.
 * The table and each Disk have separate mutexes, so settings can change while other threads query.
 */
#include "platform/win32/volumes.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/disks.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/testing.h"

namespace plat::win32::detail {
namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;

// Keyed by canonical folder. Entries are never removed, and the shared pointers let a Disk be used
// after the table's lock is released.
struct DiskTable {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Disk>> byFolder;
};

DiskTable& Disks() {
  static DiskTable t;
  return t;
}

// Creates the Disk on first use and returns the same one afterwards, so a capacity and a write
// delay set for one folder both apply.
std::shared_ptr<Disk> DiskAt(const std::string& folder) {
  std::string canon = Canonical(folder);
  auto& t = Disks();
  std::lock_guard<std::mutex> g(t.mutex);
  auto& d = t.byFolder[canon];
  if (!d) d = std::make_shared<Disk>(canon);
  return d;
}

// Matches whole path components: "/a/b" holds "/a/b" and "/a/b/c" but not "/a/bc". "/" needs its
// own case because the character after it is already the start of a name.
bool Holds(const std::string& folder, const std::string& path) {
  if (folder == "/") return true;
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// Whether `name` is a Windows-style volume root with its trailing separator.
bool IsWindowsStyle(std::u16string_view name) {
  // Looks only at the start of the name, so "C:dir" counts as well. A host path such as "/mnt"
  // does not, and skips the volume-root checks in QueryVolume.
  return (name.size() >= 2 && name[1] == u':') ||
         (name.size() >= 2 && (name[0] == u'\\' || name[0] == u'/') &&
          (name[1] == u'\\' || name[1] == u'/'));
}

bool IsVolumeRoot(std::u16string_view name) {
  if (name.size() >= 2 && name[1] == u':') return name.size() == 3 && (name[2] == u'\\' || name[2] == u'/');
  // \\server\share\ : exactly four separators, the last one at the end.
  int seps = 0;
  // "\\server\share\" has 2 + 1 + 1 = 4 separators; a folder below the share adds a fifth and is
  // refused.
  for (char16_t c : name) seps += (c == u'\\' || c == u'/');
  return seps == 4 && (name.back() == u'\\' || name.back() == u'/');
}

struct VolumeFacts {
  std::u16string fileSystem;
  DWORD serial = 0;
  DWORD maxComponent = 255;
  DWORD flags = 0;
};

// Returns the error code and leaves reporting it to the caller. A null root means the current
// directory. `facts` is filled only after the last step that can fail.
DWORD QueryVolume(const WCHAR* root, VolumeFacts* facts) {
  std::string host;
  if (!root) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return FromErrno(errno);
    host = cwd;
  } else {
    std::u16string_view name(root, WStrLen(root));
    if (IsWindowsStyle(name)) {
      // The missing separator is checked first: "C:" gives ERROR_INVALID_NAME, while "C:\dir\"
      // gets past this and gives ERROR_DIR_NOT_ROOT.
      if (name.empty() || (name.back() != u'\\' && name.back() != u'/')) return ERROR_INVALID_NAME;
      if (!IsVolumeRoot(name)) return ERROR_DIR_NOT_ROOT;
    }
    if (DWORD e = plat::win32::HostPathW(root, &host)) return e;
  }
  struct statfs fs;
  if (::statfs(host.c_str(), &fs) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : FromErrno(errno);
  std::string name = (fs.f_type == kMsdosMagic || fs.f_type == kExfatMagic) ? "FAT32" : "NTFS";
  // An empty name on the Disk keeps the host's. The override must come before the flags, which
  // depend on the final name: "NTFS" gives 0x7, "FAT32" 0x6.
  if (auto disk = DiskFor(host); disk && !disk->FileSystem().empty()) name = disk->FileSystem();
  facts->fileSystem = plat::Widen(name);
  int v[2];
  // The members of f_fsid have no portable names, so its bytes are copied out and the two halves
  // folded into 32 bits.
  std::memcpy(v, &fs.f_fsid, sizeof v);
  facts->serial = static_cast<DWORD>(v[0]) ^ static_cast<DWORD>(v[1]);
  facts->maxComponent = static_cast<DWORD>(fs.f_namelen);
  facts->flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
  if (name == "NTFS") facts->flags |= FILE_CASE_SENSITIVE_SEARCH;
  return ERROR_SUCCESS;
}

// A null buffer means the caller doesn't want the text and counts as success. The size must
// include the NUL: "NTFS" needs 5.
template <class Ch, class Str>
bool Store(const Str& text, Ch* buffer, DWORD size) {
  if (!buffer) return true;
  if (text.size() + 1 > size) return false;
  std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Ch));
  return true;
}

template <class Ch, class Convert>
BOOL VolumeInformation(const WCHAR* root, Ch* volumeName, DWORD volumeNameSize, LPDWORD serial,
                       LPDWORD maxComponentLength, LPDWORD fileSystemFlags, Ch* fileSystemName,
                       DWORD fileSystemNameSize, Convert convert) {
  VolumeFacts facts;
  if (DWORD e = QueryVolume(root, &facts)) return Fail(e);
  // The label is reported as empty, yet a label buffer still needs room for its NUL, so a size of
  // 0 fails. The numbers are written only after both texts fit.
  if (!Store(convert(u""), volumeName, volumeNameSize) ||
      !Store(convert(facts.fileSystem), fileSystemName, fileSystemNameSize))
    return Fail(ERROR_BAD_LENGTH);
  if (serial) *serial = facts.serial;
  if (maxComponentLength) *maxComponentLength = facts.maxComponent;
  if (fileSystemFlags) *fileSystemFlags = facts.flags;
  return TRUE;
}

// Takes the result of the path lookup so that both entry points can share it. An empty `host`
// stands for the current directory.
BOOL DiskFreeSpace(DWORD pathError, std::string host, PULARGE_INTEGER freeToCaller,
                   PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
  if (pathError) return Fail(pathError);
  if (host.empty()) {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return Fail(FromErrno(errno));
    host = cwd;
  }
  struct stat st;
  if (::stat(host.c_str(), &st) != 0)
    return Fail(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : FromErrno(errno));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  struct statvfs vfs;
  if (::statvfs(host.c_str(), &vfs) != 0) return Fail(FromErrno(errno));
  // f_bavail leaves out blocks reserved for privileged users and f_bfree includes them, so the
  // caller's free bytes can be below the total free. The counts are in units of f_frsize: 1000
  // blocks of 4096 make 4,096,000 bytes.
  ULONGLONG avail = static_cast<ULONGLONG>(vfs.f_bavail) * vfs.f_frsize;
  ULONGLONG all = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
  ULONGLONG freeAll = static_cast<ULONGLONG>(vfs.f_bfree) * vfs.f_frsize;
  if (auto disk = DiskFor(host); disk && disk->Limited()) {
    avail = freeAll = disk->FreeBytes();
    all = disk->Capacity();
  }
  if (freeToCaller) freeToCaller->QuadPart = avail;
  if (total) total->QuadPart = all;
  if (totalFree) totalFree->QuadPart = freeAll;
  return TRUE;
}

}  // namespace

void Disk::SetFileSystem(std::string name) {
  std::lock_guard<std::mutex> g(mutex_);
  fileSystem_ = std::move(name);
}
std::string Disk::FileSystem() const {
  std::lock_guard<std::mutex> g(mutex_);
  return fileSystem_;
}
// Starts the count afresh, so bytes written earlier don't use up the new capacity.
void Disk::SetCapacity(ULONGLONG bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  limited_ = true;
  capacity_ = bytes;
  used_ = 0;
}
void Disk::SetWriteDelay(LONGLONG units) {
  std::lock_guard<std::mutex> g(mutex_);
  writeDelay_ = units;
}
LONGLONG Disk::WriteDelay() const {
  std::lock_guard<std::mutex> g(mutex_);
  return writeDelay_;
}
bool Disk::Limited() const {
  std::lock_guard<std::mutex> g(mutex_);
  return limited_;
}
ULONGLONG Disk::Capacity() const {
  std::lock_guard<std::mutex> g(mutex_);
  return capacity_;
}
// Can't wrap below zero, because Reserve never grants more than what is left. Means something only
// when Limited() is true.
ULONGLONG Disk::FreeBytes() const {
  std::lock_guard<std::mutex> g(mutex_);
  return capacity_ - used_;
}
// Grants what fits and books it under the same lock, so two writers can't get the same bytes. With
// capacity 100 and 70 used, a request for 50 gets 30 and the next gets 0.
ULONGLONG Disk::Reserve(ULONGLONG want) {
  std::lock_guard<std::mutex> g(mutex_);
  if (!limited_) return want;
  ULONGLONG grant = want < capacity_ - used_ ? want : capacity_ - used_;
  used_ += grant;
  return grant;
}
// Stops at zero, since SetCapacity may have reset the count after the bytes were reserved.
void Disk::Unreserve(ULONGLONG bytes) {
  std::lock_guard<std::mutex> g(mutex_);
  if (limited_) used_ -= bytes < used_ ? bytes : used_;
}

void Disk::SetWriteFault(ULONGLONG bytes, DWORD error) {
  std::lock_guard<std::mutex> g(mutex_);
  faultError_ = error;
  faultRoom_ = bytes;
}
// With room for 10, a request for 4 passes and leaves 6; a request for 8 then gets 6 together with
// the error, and later ones get 0 with the error. A request that fits exactly still succeeds.
ULONGLONG Disk::BeforeFault(ULONGLONG want, DWORD* error) {
  std::lock_guard<std::mutex> g(mutex_);
  *error = 0;
  if (!faultError_) return want;
  if (want <= faultRoom_) {
    faultRoom_ -= want;
    return want;
  }
  *error = faultError_;
  ULONGLONG grant = faultRoom_;
  faultRoom_ = 0;
  return grant;
}

// Null means no simulated disk holds the path. The early exit spares the path lookup when no disk
// was ever set up, and the lock is not held during that lookup.
std::shared_ptr<Disk> DiskFor(const std::string& hostPath) {
  auto& t = Disks();
  {
    std::lock_guard<std::mutex> g(t.mutex);
    if (t.byFolder.empty()) return nullptr;
  }
  std::string path = Canonical(hostPath);
  std::lock_guard<std::mutex> g(t.mutex);
  std::shared_ptr<Disk> best;
  // Every match is a prefix of the same path, so the longest folder is the innermost: with "/a"
  // and "/a/b" set up, "/a/b/c" gets the latter.
  for (auto& [folder, disk] : t.byFolder)
    if (Holds(folder, path) && (!best || folder.size() > best->Folder().size())) best = disk;
  return best;
}

}  // namespace plat::win32::detail

using plat::win32::detail::Fail;

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemName, DWORD fileSystemNameSize) {
  std::u16string wide;
  if (root)
    if (DWORD e = plat::win32::detail::AnsiPathName(root, &wide)) return Fail(e);
  // A null root is passed on as null, not as an empty name, so that it still means the current
  // directory.
  return plat::win32::detail::VolumeInformation(
      root ? wide.c_str() : nullptr, volumeName, volumeNameSize, serial, maxComponentLength,
      fileSystemFlags, fileSystemName, fileSystemNameSize,
      [](std::u16string_view s) { return plat::Narrow(s); });
}

BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                           LPWSTR fileSystemName, DWORD fileSystemNameSize) {
  return plat::win32::detail::VolumeInformation(
      root, volumeName, volumeNameSize, serial, maxComponentLength, fileSystemFlags,
      fileSystemName, fileSystemNameSize, [](std::u16string_view s) { return std::u16string(s); });
}

BOOL GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  std::string host;
  // A null folder skips the lookup and leaves `host` empty, which DiskFreeSpace takes as the
  // current directory.
  DWORD e = folder ? plat::win32::HostPathA(folder, &host) : 0;
  return plat::win32::detail::DiskFreeSpace(e, host, freeToCaller, total, totalFree);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree) {
  std::string host;
  DWORD e = folder ? plat::win32::HostPathW(folder, &host) : 0;
  return plat::win32::detail::DiskFreeSpace(e, host, freeToCaller, total, totalFree);
}

namespace plat::test::win32 {

// A repeated call refills the disk: after 60 of 100 bytes are used, setting 100 again leaves 100
// free, not 40.
void FillDiskAt(const std::string& folder, ULONGLONG bytes) {
  plat::win32::detail::DiskAt(folder)->SetCapacity(bytes);
}

void SetSlowDisk(const std::string& folder, LONGLONG unitsPerWrite) {
  plat::win32::detail::DiskAt(folder)->SetWriteDelay(unitsPerWrite);
}

void FailWritesAt(const std::string& folder, ULONGLONG bytes, DWORD error) {
  plat::win32::detail::DiskAt(folder)->SetWriteFault(bytes, error);
}

void SetVolumeFileSystem(const std::string& folder, const std::string& name) {
  plat::win32::detail::DiskAt(folder)->SetFileSystem(name);
}

}  // namespace plat::test::win32
