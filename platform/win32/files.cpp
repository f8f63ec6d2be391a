// Host files behind file handles. Share modes are enforced among the process's own handles,
// which is where the platform's programs meet each other here.
#include "platform/win32/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/win32/internal/disks.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/internal/objects.h"

namespace plat::win32::detail {
namespace {

constexpr ULONGLONG kFat32MaxFile = 0xFFFFFFFFull;

// One entry per open File. The device and inode identify the file, so two paths or hard links to
// it still meet in the same share check.
struct ShareEntry {
  dev_t dev;
  ino_t ino;
  bool read, write;
  DWORD share;
  const void* owner;
};

// Guards g_shares. It is not recursive and File's destructor takes it through Unshare, so a File
// must not be destroyed while it is held.
std::mutex g_shareMutex;
std::vector<ShareEntry> g_shares;

// The test runs both ways: the new access must be allowed by the older handle's share mode, and
// the older handle's access by the new one's. Example: a file held for reading with
// FILE_SHARE_READ refuses a writer through the second term, whatever the writer itself shares.
// FILE_SHARE_DELETE is left to Delete and Move.
bool Conflicts(const ShareEntry& e, bool read, bool write, DWORD share) {
  return (read && !(e.share & FILE_SHARE_READ)) || (write && !(e.share & FILE_SHARE_WRITE)) ||
         (e.read && !(share & FILE_SHARE_READ)) || (e.write && !(share & FILE_SHARE_WRITE));
}

void Unshare(const void* owner) {
  std::lock_guard<std::mutex> g(g_shareMutex);
  for (auto it = g_shares.begin(); it != g_shares.end(); ++it)
    if (it->owner == owner) {
      g_shares.erase(it);
      return;
    }
}

// Owns the descriptor and closes it on destruction. The access flags hold what the handle was
// opened for, which ReadFile and WriteFile check before touching the descriptor.
class File final : public Object {
 public:
  File(int fd, bool read, bool write, std::shared_ptr<Disk> disk)
      : fd_(fd), read_(read), write_(write), disk_(std::move(disk)) {}
  ~File() override {
    // The entry goes before the descriptor closes: once closed, the inode of an unlinked file can
    // be reused, and a leftover entry would then match an unrelated file.
    Unshare(this);
    ::close(fd_);
  }
  int Fd() const { return fd_; }
  bool CanRead() const { return read_; }
  bool CanWrite() const { return write_; }
  Disk* TheDisk() const { return disk_.get(); }

 private:
  const int fd_;
  const bool read_, write_;
  const std::shared_ptr<Disk> disk_;
};

bool ParentExists(const std::string& path) {
  std::string parent = std::filesystem::path(path).parent_path().string();
  // A bare name such as a.txt has no parent part and lies in the current directory, which is taken
  // as existing.
  if (parent.empty()) return true;
  struct stat st;
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ENOENT says either the file or a folder on its way is missing.
DWORD MissingError(const std::string& path, int err) {
  if (err == ENOENT) return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
  return FromErrno(err);
}

// Both CreateFile functions end here. The order matters: open the host file without truncating,
// identify it, claim its share entry, and only then empty it, so a refused open leaves the
// contents alone.
HANDLE Open(DWORD pathError, const std::string& path, DWORD access, DWORD share,
            DWORD disposition, DWORD flags) {
  if (pathError) return Fail(pathError, INVALID_HANDLE_VALUE);
  const bool read = access & (GENERIC_READ | GENERIC_ALL);
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
      (disposition == TRUNCATE_EXISTING && !write))
    return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  if (flags & FILE_FLAG_OVERLAPPED) return Fail(ERROR_NOT_SUPPORTED, INVALID_HANDLE_VALUE);

  // Access that asks for neither reading nor writing still opens the file read-only; the File then
  // has both flags false, so ReadFile and WriteFile refuse it.
  const int mode = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | O_CLOEXEC;
  const mode_t perm = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  bool existed = false;
  int fd = -1;
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    fd = ::open(path.c_str(), mode);
    existed = true;
  } else {
    // O_EXCL shows whether this call created the file, which later decides on truncation and on
    // ERROR_ALREADY_EXISTS. Only EEXIST leads to a second, plain open, and CREATE_NEW takes even
    // that as a failure.
    fd = ::open(path.c_str(), mode | O_CREAT | O_EXCL, perm);
    if (fd < 0 && errno == EEXIST && disposition != CREATE_NEW) {
      existed = true;
      fd = ::open(path.c_str(), mode);
    }
  }
  if (fd < 0) return Fail(MissingError(path, errno), INVALID_HANDLE_VALUE);

  struct stat st;
  // The host lets a directory be opened for reading, so that case is caught here and not by open.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  auto file = std::make_shared<File>(fd, read, write, DiskFor(path));
  // Carried out of the locked block because dropping the File inside it would lock g_shareMutex
  // again.
  bool refused = false;
  {
    // Check and insert run under one lock, so two threads opening the same file cannot both miss
    // each other's entry.
    std::lock_guard<std::mutex> g(g_shareMutex);
    for (auto& e : g_shares)
      if (e.dev == st.st_dev && e.ino == st.st_ino && Conflicts(e, read, write, share)) {
        refused = true;
        break;
      }
    if (!refused) g_shares.push_back({st.st_dev, st.st_ino, read, write, share, file.get()});
  }
  if (refused) {
    file.reset();  // closes the descriptor; the file was not truncated
    return Fail(ERROR_SHARING_VIOLATION, INVALID_HANDLE_VALUE);
  }
  const bool truncate = existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (truncate && ::ftruncate(fd, 0) != 0) {
    // Saved first, since closing the descriptor in file.reset() can change errno.
    DWORD e = FromErrno(errno);
    file.reset();
    return Fail(e, INVALID_HANDLE_VALUE);
  }
  HANDLE h = InsertObject(std::move(file));
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

BOOL Delete(DWORD pathError, const std::string& path) {
  if (pathError) return Fail(pathError);
  struct stat st;
  // lstat looks at a link itself, as unlink removes the link and not its target.
  if (::lstat(path.c_str(), &st) != 0) return Fail(MissingError(path, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  {
    std::lock_guard<std::mutex> g(g_shareMutex);
    for (auto& e : g_shares)
      if (e.dev == st.st_dev && e.ino == st.st_ino && !(e.share & FILE_SHARE_DELETE))
        return Fail(ERROR_SHARING_VIOLATION);
  }
  if (::unlink(path.c_str()) != 0) return Fail(MissingError(path, errno));
  return TRUE;
}

// A file open in the process without FILE_SHARE_DELETE cannot be renamed or replaced.
bool HeldWithoutDeleteShare(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  std::lock_guard<std::mutex> g(g_shareMutex);
  for (auto& e : g_shares)
    if (e.dev == st.st_dev && e.ino == st.st_ino && !(e.share & FILE_SHARE_DELETE)) return true;
  return false;
}

BOOL Move(DWORD fromError, const std::string& from, DWORD toError, const std::string& to,
          DWORD flags) {
  if (fromError) return Fail(fromError);
  if (toError) return Fail(toError);
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return Fail(MissingError(from, errno));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  struct stat target;
  if (::lstat(to.c_str(), &target) == 0) {
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(target.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (HeldWithoutDeleteShare(to)) return Fail(ERROR_SHARING_VIOLATION);
  }
  if (HeldWithoutDeleteShare(from)) return Fail(ERROR_SHARING_VIOLATION);
  // One rename: the target is either the old file or the new one, never a mix.
  if (::rename(from.c_str(), to.c_str()) != 0)
    return Fail(errno == EXDEV ? ERROR_NOT_SAME_DEVICE : MissingError(to, errno));
  return TRUE;
}

DWORD Attributes(DWORD pathError, const std::string& path) {
  if (pathError) return Fail(pathError, INVALID_FILE_ATTRIBUTES);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail(MissingError(path, errno), INVALID_FILE_ATTRIBUTES);
  DWORD a = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
  // Read-only means that no write bit is set for owner, group or others; whether this process may
  // write is not tested.
  if (!(st.st_mode & 0222)) a |= FILE_ATTRIBUTE_READONLY;
  return a;
}

// Moves the file position; ERROR_SUCCESS or the error. `fits32` refuses positions that a
// 32-bit result cannot carry.
DWORD Seek(File& f, LONGLONG distance, DWORD method, bool fits32, LONGLONG* result) {
  LONGLONG base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(f.Fd(), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    base = ::fstat(f.Fd(), &st) == 0 ? st.st_size : -1;
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  if (base < 0) return FromErrno(errno);
  LONGLONG target = base + distance;
  if (target < 0) return ERROR_NEGATIVE_SEEK;
  // 0xFFFFFFFF is also INVALID_SET_FILE_POINTER, so 0xFFFFFFFE is the last position a 32-bit
  // caller can get. The refusal comes before the lseek below, so the position has not moved.
  if (fits32 && target > 0xFFFFFFFELL) return ERROR_INVALID_PARAMETER;
  if (::lseek(f.Fd(), target, SEEK_SET) < 0) return FromErrno(errno);
  *result = target;
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace plat::win32::detail

using plat::win32::detail::Fail;
using plat::win32::detail::File;
using plat::win32::detail::Find;
using plat::win32::detail::kFat32MaxFile;

// The security attributes and template handle are ignored. A name that cannot be mapped still goes
// to Open, which reports `e` before using `host`.
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  std::string host;
  DWORD e = plat::win32::HostPathA(name, &host);
  return plat::win32::detail::Open(e, host, access, share, disposition, flags);
}

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  std::string host;
  DWORD e = plat::win32::HostPathW(name, &host);
  return plat::win32::detail::Open(e, host, access, share, disposition, flags);
}

BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  if (read) *read = 0;
  auto f = Find<File>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  auto* p = static_cast<char*>(buffer);
  DWORD done = 0;
  // One read may return less than asked, so the loop goes on until the count is reached or the
  // file ends; a signal only repeats the call.
  while (done < toRead) {
    ssize_t r = ::read(f->Fd(), p + done, toRead - done);
    if (r < 0) {
      if (errno == EINTR) continue;
      if (read) *read = done;
      return Fail(plat::win32::detail::FromErrno(errno));
    }
    if (r == 0) break;  // end of file: success with what was read
    done += static_cast<DWORD>(r);
  }
  if (read) *read = done;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto f = Find<File>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  // A zero-length write ends before the disk is consulted, so it uses up no delay, fault or space.
  if (toWrite == 0) return TRUE;

  auto* disk = f->TheDisk();
  // Starts at the full length and can be cut by the disk's fault point, the FAT32 limit and the
  // reservation. Space is reserved last, so bytes already ruled out are not claimed.
  ULONGLONG allowed = toWrite;
  DWORD fault = 0;
  if (disk) {
    allowed = disk->BeforeFault(allowed, &fault);
    plat::clock::Sleep(disk->WriteDelay());
    // A FAT32 volume holds files of up to 4 GB - 1 bytes; past that it reports a full disk.
    if (disk->FileSystem() == "FAT32") {
      // Example: at position 4294967290 the room is 4294967295 - 4294967290 = 5, so a write of 10
      // bytes stores at most 5 and fails, with ERROR_DISK_FULL if nothing else went wrong. A
      // position that cannot be read leaves no room.
      off_t pos = ::lseek(f->Fd(), 0, SEEK_CUR);
      ULONGLONG room = pos < 0 ? 0
                       : static_cast<ULONGLONG>(pos) >= kFat32MaxFile
                           ? 0
                           : kFat32MaxFile - static_cast<ULONGLONG>(pos);
      if (room < allowed) allowed = room;
    }
    allowed = disk->Reserve(allowed);
  }
  const auto* p = static_cast<const char*>(buffer);
  ULONGLONG done = 0;
  int err = 0;
  while (done < allowed) {
    ssize_t r = ::write(f->Fd(), p + done, static_cast<std::size_t>(allowed - done));
    if (r < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    if (r == 0) {
      err = ENOSPC;
      break;
    }
    done += static_cast<ULONGLONG>(r);
  }
  // Reserved but unwritten bytes go back to the disk, so a host error does not leave their space
  // used up.
  if (disk && done < allowed) disk->Unreserve(allowed - done);
  if (written) *written = static_cast<DWORD>(done);
  // A host error comes first, then the disk's fault, then the shortfall; `written` holds the
  // stored bytes in each case.
  if (err) return Fail(plat::win32::detail::FromErrno(err));
  if (fault) return Fail(fault);
  // What fitted is on the disk; the rest does not fit, as a full volume reports it.
  if (done < toWrite) return Fail(ERROR_DISK_FULL);
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, PLONG distanceHigh, DWORD method) {
  auto f = Find<File>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE, INVALID_SET_FILE_POINTER);
  // With a high part, `distance` is an unsigned low half; without one it is a signed 32-bit
  // offset. Example: high -1 and low -10 join to 0xFFFFFFFFFFFFFFF6, which is -10; high 1 and low
  // 0 give 4294967296.
  LONGLONG d = distanceHigh ? static_cast<LONGLONG>((static_cast<ULONGLONG>(
                                                         static_cast<ULONG>(*distanceHigh))
                                                     << 32) |
                                                    static_cast<ULONG>(distance))
                            : static_cast<LONGLONG>(distance);
  LONGLONG pos = 0;
  if (DWORD e = plat::win32::detail::Seek(*f, d, method, distanceHigh == nullptr, &pos))
    return Fail(e, INVALID_SET_FILE_POINTER);
  if (distanceHigh) *distanceHigh = static_cast<LONG>(static_cast<ULONGLONG>(pos) >> 32);
  SetLastError(ERROR_SUCCESS);  // a low part of 0xFFFFFFFF is then no failure
  return static_cast<DWORD>(pos);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD method) {
  auto f = Find<File>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  LONGLONG pos = 0;
  if (DWORD e = plat::win32::detail::Seek(*f, distance.QuadPart, method, false, &pos))
    return Fail(e);
  if (newPosition) newPosition->QuadPart = pos;
  return TRUE;
}

DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
  // A size of 4294967301 gives a high part of 1 and a low part of 5; without `sizeHigh` the high
  // part is lost.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
  // Lets a caller tell a real low part of 0xFFFFFFFF from INVALID_FILE_SIZE.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE h, PLARGE_INTEGER size) {
  auto f = Find<File>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->Fd(), &st) != 0) return Fail(plat::win32::detail::FromErrno(errno));
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathA(name, &host);
  return plat::win32::detail::Delete(e, host);
}

BOOL DeleteFileW(LPCWSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathW(name, &host);
  return plat::win32::detail::Delete(e, host);
}

// Both names are mapped before either error is looked at; Move reports the source's first.
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags) {
  std::string from, to;
  DWORD e1 = plat::win32::HostPathA(existing, &from);
  DWORD e2 = plat::win32::HostPathA(target, &to);
  return plat::win32::detail::Move(e1, from, e2, to, flags);
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  std::string from, to;
  DWORD e1 = plat::win32::HostPathW(existing, &from);
  DWORD e2 = plat::win32::HostPathW(target, &to);
  return plat::win32::detail::Move(e1, from, e2, to, flags);
}

DWORD GetFileAttributesA(LPCSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathA(name, &host);
  return plat::win32::detail::Attributes(e, host);
}

DWORD GetFileAttributesW(LPCWSTR name) {
  std::string host;
  DWORD e = plat::win32::HostPathW(name, &host);
  return plat::win32::detail::Attributes(e, host);
}

// A folder counts as existing too. FALSE covers every failure, not just a missing file; the last
// error from GetFileAttributesA tells which.
BOOL PathFileExistsA(LPCSTR path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
BOOL PathFileExistsW(LPCWSTR path) { return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }
