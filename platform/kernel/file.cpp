// Kernel file services on host files: read-only opens of existing files by kernel path, reads
// at an offset or the current position, the standard information, and close through ZwClose.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <mutex>
#include <string>

#include "platform/base/strings.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/test.h"

namespace plat::kernel {
namespace {

// One exists per successful open: ZwCreateFile fills it before the handle is made, and
// DeleteFileObject closes the descriptor and frees it. The descriptor and the read right do not
// change in between, so they are read without the lock.
struct FileObject {
  int fd = -1;
  bool readable = false;
  std::mutex lock;           // guards the position
  long long position = 0;    // current byte offset of synchronous reads
};

struct DriveMap {
  std::mutex lock;
  std::map<char, std::string> roots;  // lower-case letter -> host folder
};

DriveMap& Drives() {
  static DriveMap m;
  return m;
}

// Copies the folder out under the lock, so a later MapDrive can replace or erase the entry while
// the caller still uses its copy. An unmapped letter leaves *folder untouched.
bool DriveRootOf(char letter, std::string* folder) {
  auto& m = Drives();
  std::lock_guard<std::mutex> g(m.lock);
  // Same folding as in MapDrive, or the lookup would miss. The unsigned char cast matters because
  // tolower is undefined for other negative values than EOF.
  auto it = m.roots.find(static_cast<char>(std::tolower(static_cast<unsigned char>(letter))));
  if (it == m.roots.end()) return false;
  *folder = it->second;
  return true;
}

bool StartsWithNoCase(std::u16string_view s, std::u16string_view prefix) {
  return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

// The host folder of a drive and the path below it ('\'-separated), from a kernel name.
NTSTATUS SplitKernelName(std::u16string_view name, std::string* root, std::u16string* rest) {
  std::u16string_view below;
  char letter = 0;
  if (StartsWithNoCase(name, u"\\SystemRoot\\")) {
    letter = 'c';
    rest->assign(u"Windows\\");
    // The prefix is 12 characters long, so \SystemRoot\system32\a.sys becomes drive c with the
    // rest Windows\system32\a.sys.
    rest->append(name.substr(12));
  } else {
    if (StartsWithNoCase(name, u"\\??\\"))
      below = name.substr(4);
    else if (StartsWithNoCase(name, u"\\DosDevices\\"))
      below = name.substr(12);
    else
      return STATUS_OBJECT_NAME_INVALID;
    if (below.size() < 3 || below[1] != u':' || below[2] != u'\\' || below[0] > 0x7F ||
        !std::isalpha(static_cast<int>(below[0])))
      return STATUS_OBJECT_NAME_INVALID;
    letter = static_cast<char>(below[0]);
    rest->assign(below.substr(3));
  }
  if (!DriveRootOf(letter, root)) return STATUS_OBJECT_PATH_NOT_FOUND;
  return STATUS_SUCCESS;
}

// The host entry of `component` in `folder`: the exact name, else (case-insensitive) the first
// entry whose name matches regardless of case.
bool FindEntry(const std::string& folder, const std::u16string& component, bool caseInsensitive,
               std::string* entry) {
  auto utf8 = Utf16ToUtf8(component);
  if (!utf8) return false;
  struct stat st;
  // Trying the exact name first avoids a folder scan and decides between entries that differ only
  // in case, such as Foo and foo.
  if (::stat((folder + "/" + *utf8).c_str(), &st) == 0) {
    *entry = *utf8;
    return true;
  }
  if (!caseInsensitive) return false;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  bool found = false;
  // The order of readdir is up to the host, so which of several case variants wins is not defined.
  while (dirent* d = ::readdir(dir)) {
    auto name = Utf8ToUtf16(d->d_name);
    if (name && EqualsNoCase(*name, component)) {
      *entry = d->d_name;
      found = true;
      break;
    }
  }
  ::closedir(dir);
  return found;
}

// The host path of a kernel name: every component must exist as a folder except the last.
NTSTATUS HostPathOf(std::u16string_view name, bool caseInsensitive, std::string* path) {
  std::string folder;
  std::u16string rest;
  NTSTATUS status = SplitKernelName(name, &folder, &rest);
  if (!NT_SUCCESS(status)) return status;
  std::size_t at = 0;
  while (true) {
    const std::size_t end = rest.find(u'\\', at);
    // For Windows\a.sys the first pass finds end 7, takes Windows and continues at 8; the second
    // finds no separator and takes a.sys as the last component.
    const std::u16string component = rest.substr(at, end == std::u16string::npos ? end : end - at);
    const bool last = end == std::u16string::npos;
    // A doubled or trailing backslash gives an empty component. The dot names are refused because
    // the host would resolve them, and ".." would step back up its tree.
    if (component.empty() || component == u"." || component == u"..")
      return STATUS_OBJECT_NAME_INVALID;
    // A slash separates folders on the host, so one component holding it would span several levels
    // and escape the checks made per component.
    if (component.find(u'/') != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
    std::string entry;
    if (!FindEntry(folder, component, caseInsensitive, &entry))
      return last ? STATUS_OBJECT_NAME_NOT_FOUND : STATUS_OBJECT_PATH_NOT_FOUND;
    folder += "/" + entry;
    if (last) break;
    struct stat st;
    // A plain file in the middle of the path counts as a missing path, not as a missing name.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return STATUS_OBJECT_PATH_NOT_FOUND;
    at = end + 1;
  }
  *path = folder;
  return STATUS_SUCCESS;
}

FileObject* FileOf(HANDLE h) { return static_cast<FileObject*>(HandleObject(h, HandleKind::File)); }

// Fills the caller's status block and returns the status.
NTSTATUS Complete(PIO_STATUS_BLOCK iosb, NTSTATUS status, ULONG_PTR information = 0) {
  if (iosb != nullptr) {
    iosb->Status = status;
    iosb->Information = information;
  }
  return status;
}

}  // namespace

void DeleteFileObject(void* object) {
  auto* f = static_cast<FileObject*>(object);
  if (f->fd >= 0) ::close(f->fd);
  delete f;
}

}  // namespace plat::kernel

using namespace plat::kernel;

// Null arguments return before anything is written. From then on each failure goes through fail,
// so the status block agrees with the returned status and *file stays null.
NTSTATUS ZwCreateFile(PHANDLE file, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                      PIO_STATUS_BLOCK ioStatus, PLARGE_INTEGER, ULONG, ULONG,
                      ULONG createDisposition, ULONG createOptions, PVOID, ULONG) {
  CheckPassive("ZwCreateFile");
  if (file == nullptr || attributes == nullptr || ioStatus == nullptr) return STATUS_INVALID_PARAMETER;
  *file = nullptr;
  auto fail = [&](NTSTATUS status) { return Complete(ioStatus, status); };
  if (attributes->RootDirectory != nullptr) return fail(STATUS_INVALID_PARAMETER);
  if (createDisposition != FILE_OPEN) return fail(STATUS_NOT_SUPPORTED);
  if (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA))
    return fail(STATUS_ACCESS_DENIED);
  const PUNICODE_STRING s = attributes->ObjectName;
  // Length counts bytes, so an odd value cannot hold whole UTF-16 units. An empty name passes here
  // and fails later, as it has none of the known prefixes.
  if (s == nullptr || (s->Length & 1) || s->Length > s->MaximumLength || (s->Length && !s->Buffer))
    return fail(STATUS_INVALID_PARAMETER);
  std::u16string_view name(s->Buffer, s->Length / sizeof(WCHAR));
  // An embedded null would cut the host path short at c_str(), and a different file would be
  // opened.
  if (name.find(u'\0') != std::u16string_view::npos) return fail(STATUS_OBJECT_NAME_INVALID);

  std::string path;
  NTSTATUS status = HostPathOf(name, (attributes->Attributes & OBJ_CASE_INSENSITIVE) != 0, &path);
  if (!NT_SUCCESS(status)) return fail(status);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(STATUS_OBJECT_NAME_NOT_FOUND);
  if (S_ISDIR(st.st_mode) || (createOptions & FILE_DIRECTORY_FILE))
    return fail(S_ISDIR(st.st_mode) ? STATUS_FILE_IS_A_DIRECTORY : STATUS_NOT_SUPPORTED);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The file can vanish or be denied after the stat above, so the open needs its own error
  // mapping.
  if (fd < 0) return fail(errno == EACCES ? STATUS_ACCESS_DENIED : STATUS_OBJECT_NAME_NOT_FOUND);
  auto* object = new FileObject;
  object->fd = fd;
  // An open without a read right still succeeds: the handle can query information, but ZwReadFile
  // denies it.
  object->readable = (access & (GENERIC_READ | FILE_READ_DATA)) != 0;
  *file = NewHandle(HandleKind::File, object);
  return Complete(ioStatus, STATUS_SUCCESS, FILE_OPENED);
}

NTSTATUS ZwReadFile(HANDLE file, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID,
                    PIO_STATUS_BLOCK ioStatus, PVOID buffer, ULONG length,
                    PLARGE_INTEGER byteOffset, PULONG) {
  CheckPassive("ZwReadFile");
  FileObject* f = FileOf(file);
  if (f == nullptr) return STATUS_INVALID_HANDLE;
  // The read is finished when the call returns, so requests for completion by event or APC are
  // refused.
  if (ioStatus == nullptr || event != nullptr || apcRoutine != nullptr ||
      (buffer == nullptr && length != 0))
    return STATUS_INVALID_PARAMETER;
  if (!f->readable) return Complete(ioStatus, STATUS_ACCESS_DENIED);
  // Held over the whole transfer, so that two threads reading at the current position get
  // successive ranges and not the same bytes twice.
  std::lock_guard<std::mutex> g(f->lock);
  const long long offset = byteOffset != nullptr ? byteOffset->QuadPart : f->position;
  if (offset < 0) return Complete(ioStatus, STATUS_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Complete(ioStatus, STATUS_UNSUCCESSFUL);
  // In a 10-byte file, 4 bytes at offset 8 succeed with 2, and the next read at 10 reports end of
  // file. A zero-length read there succeeds.
  if (offset >= st.st_size && length != 0) return Complete(ioStatus, STATUS_END_OF_FILE);
  ULONG done = 0;
  auto* out = static_cast<char*>(buffer);
  while (done < length) {
    // One pread may return less than asked, hence the loop. It does not move the descriptor's own
    // offset; the position is kept in the object.
    const ssize_t n = ::pread(f->fd, out + done, length - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Complete(ioStatus, STATUS_UNSUCCESSFUL, done);
    // Reached when the data ends before the requested length; the bytes read so far still count as
    // success.
    if (n == 0) break;
    done += static_cast<ULONG>(n);
  }
  // An explicit offset moves the position too, so a following read without one continues after
  // this range. Failed reads leave it alone.
  f->position = offset + done;
  return Complete(ioStatus, STATUS_SUCCESS, done);
}

NTSTATUS ZwQueryInformationFile(HANDLE file, PIO_STATUS_BLOCK ioStatus, PVOID information,
                                ULONG length, FILE_INFORMATION_CLASS informationClass) {
  CheckPassive("ZwQueryInformationFile");
  FileObject* f = FileOf(file);
  if (f == nullptr) return STATUS_INVALID_HANDLE;
  if (ioStatus == nullptr || information == nullptr) return STATUS_INVALID_PARAMETER;
  if (informationClass != FileStandardInformation)
    return Complete(ioStatus, STATUS_INVALID_INFO_CLASS);
  if (length < sizeof(FILE_STANDARD_INFORMATION))
    return Complete(ioStatus, STATUS_INFO_LENGTH_MISMATCH);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Complete(ioStatus, STATUS_UNSUCCESSFUL);
  auto* info = static_cast<PFILE_STANDARD_INFORMATION>(information);
  std::memset(info, 0, sizeof(*info));
  info->EndOfFile.QuadPart = st.st_size;
  // Linux counts st_blocks in units of 512 bytes whatever the file system's block size: 8 blocks
  // are 4096 bytes. A sparse file can show less here than its EndOfFile.
  info->AllocationSize.QuadPart = static_cast<long long>(st.st_blocks) * 512;
  info->NumberOfLinks = static_cast<ULONG>(st.st_nlink);
  // Constant because ZwCreateFile refuses folders.
  info->Directory = FALSE;
  return Complete(ioStatus, STATUS_SUCCESS, sizeof(FILE_STANDARD_INFORMATION));
}

namespace plat::test::kernel {

// An empty folder removes the mapping. Files already open are unaffected, since they hold a
// descriptor and not a path.
void MapDrive(char letter, const std::string& hostFolder) {
  auto& m = plat::kernel::Drives();
  std::lock_guard<std::mutex> g(m.lock);
  const char key = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (hostFolder.empty())
    m.roots.erase(key);
  else
    m.roots[key] = hostFolder;
}

}  // namespace plat::test::kernel
