// Storages and streams over compound files. A document is held in memory while open; it is
// written to its file (a new file renamed over the old one) on Commit, and, in direct mode,
// when the root storage is released.
#include "platform/com/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/compound_file.h"
#include "platform/com/enumerator.h"
#include "platform/com/internal.h"
#include "platform/win32/files.h"
#include "platform/win32/win_error.h"

namespace {

namespace cfb = plat::com::cfb;
using cfb::Element;
using ElementPtr = std::shared_ptr<Element>;
using plat::com::internal::Object;
using plat::com::internal::TaskStrDup;

// ---- Host files ------------------------------------------------------------------------------

HRESULT FileError(int err, HRESULT other) {
  // Errors that mean the same for reading and writing are mapped here; the caller passes `other`
  // for the rest. ENOENT becomes a missing path, so callers that open a file for reading test for
  // a missing file first.
  switch (err) {
    case ENOSPC: case EDQUOT: case EFBIG: return STG_E_MEDIUMFULL;
    case EACCES: case EPERM: case EROFS: return STG_E_ACCESSDENIED;
    case ENOENT: case ENOTDIR: return STG_E_PATHNOTFOUND;
    case ENAMETOOLONG: return STG_E_INVALIDNAME;
    default: return other;
  }
}

HRESULT ReadWholeFile(const std::string& path, std::vector<std::uint8_t>& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A missing file is told apart from a missing path here, before FileError would merge the two.
  if (fd < 0) return errno == ENOENT ? STG_E_FILENOTFOUND : FileError(errno, STG_E_READFAULT);
  out.clear();
  std::uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is tried again and does not count as a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return STG_E_READFAULT;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  ::close(fd);
  return S_OK;
}

HRESULT WriteError(DWORD error) {
  // The counterpart of FileError for the file layer, which reports through GetLastError and not
  // errno.
  switch (error) {
    case ERROR_DISK_FULL: return STG_E_MEDIUMFULL;
    case ERROR_ACCESS_DENIED: case ERROR_WRITE_PROTECT: return STG_E_ACCESSDENIED;
    default: return STG_E_WRITEFAULT;
  }
}

// Writes a new file beside `path` and renames it over `path`, so that a failed write leaves
// the old file as it was. The bytes go through the file layer, so a full or failing disk
// fails the write as it does for any other file.
HRESULT ReplaceFile(const std::string& path, const std::vector<std::uint8_t>& data) {
  // The temporary file sits in the target's own directory, because rename replaces a file in one
  // step only within one file system.
  std::string temp = path + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FileError(errno, STG_E_WRITEFAULT);
  // mkostemp creates the file for its owner alone. It gets the permission bits of the file it will
  // replace, or 0644 when there is none, so that saving does not change who can open the document.
  struct stat st{};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  ::close(fd);
  HRESULT hr = S_OK;
  HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    hr = WriteError(GetLastError());
  } else {
    for (std::size_t done = 0; done < data.size() && SUCCEEDED(hr);) {
      // Writes go out in pieces of at most 1 MiB, which also keeps the length within a DWORD: an
      // image of 2.5 MiB takes pieces of 1, 1 and 0.5 MiB. `done` moves by what was really
      // written, so a short write continues from there.
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 20));
      DWORD written = 0;
      if (!WriteFile(file, data.data() + done, chunk, &written, nullptr)) hr = WriteError(GetLastError());
      done += written;
    }
    // A close can report a late write error. It counts only if nothing failed earlier, so the
    // first error is the one returned.
    if (!CloseHandle(file) && SUCCEEDED(hr)) hr = STG_E_WRITEFAULT;
  }
  // The target changes only here, after the whole image is written and closed. On any failure the
  // temporary file is removed.
  if (SUCCEEDED(hr) && ::rename(temp.c_str(), path.c_str()) != 0) hr = FileError(errno, STG_E_WRITEFAULT);
  if (FAILED(hr)) ::unlink(temp.c_str());
  return hr;
}

// The file's absolute path, so that two names of one file are seen as one.
std::string CanonicalPath(const std::string& path) {
  // realpath needs an existing file, and a document about to be created has none yet. In that case
  // the directory is resolved and the name appended: with "docs" resolving to /home/docs,
  // "docs/a.doc" gives /home/docs/a.doc, the key the file will also have once it exists.
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf)) return buf;
  std::size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (::realpath(dir.c_str(), buf)) return std::string(buf) + "/" + base;
  // With no directory to resolve either, the path serves as its own key.
  return path;
}

// ---- Sharing between the process's opens of one file ----------------------------------------

bool Writes(DWORD mode) { return (mode & 3) != STGM_READ; }
// Sharing is one value in bits 0x70 and not a set of flags, so the field is compared whole.
bool DeniesRead(DWORD mode) {
  DWORD share = mode & 0x70;
  return share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
}
bool DeniesWrite(DWORD mode) {
  DWORD share = mode & 0x70;
  return share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_WRITE;
}
// Two opens clash when either denies reading, whatever the other asks for, or when one denies
// writing and the other writes. Two read-only opens that deny writing get along; a read-write open
// beside a read-only one that denies writing does not.
bool Conflict(DWORD a, DWORD b) {
  return DeniesRead(a) || DeniesRead(b) || (DeniesWrite(a) && Writes(b)) || (DeniesWrite(b) && Writes(a));
}

// Guards the table of open files, which holds one entry for each registered open, under the
// canonical path. Several opens that get along share a key, hence the multimap.
std::mutex g_openLock;
std::multimap<std::string, DWORD>& OpenFiles() {
  static auto* m = new std::multimap<std::string, DWORD>;
  return *m;
}

// One open of a file, registered while the root storage lives.
class OpenFile {
 public:
  OpenFile(std::string key, DWORD mode) : key_(std::move(key)), mode_(mode) {}
  ~OpenFile() {
    // An open that was refused has no entry; without this test it could remove that of another
    // open with the same mode.
    if (!registered_) return;
    std::lock_guard lock(g_openLock);
    auto [first, last] = OpenFiles().equal_range(key_);
    for (auto it = first; it != last; ++it) {
      // Entries with the same path and mode are interchangeable, so removing any one of them is
      // right; the break keeps the others.
      if (it->second == mode_) {
        OpenFiles().erase(it);
        break;
      }
    }
  }
  bool Register() {
    // The check and the insertion share one lock, so two conflicting opens cannot both pass the
    // check.
    std::lock_guard lock(g_openLock);
    auto [first, last] = OpenFiles().equal_range(key_);
    for (auto it = first; it != last; ++it)
      if (Conflict(it->second, mode_)) return false;
    OpenFiles().emplace(key_, mode_);
    registered_ = true;
    return true;
  }

 private:
  std::string key_;
  DWORD mode_;
  bool registered_ = false;
};

// ---- Documents -------------------------------------------------------------------------------

struct Document {
  // One lock for the whole document. The stream and storage objects take it to read or change the
  // element tree, the flags below and a stream's position.
  std::recursive_mutex mutex;
  std::u16string name;
  std::string path;
  DWORD mode = 0;
  // The element tree. Open objects share ownership of their elements, so an element removed from
  // the tree lives on until its last object is released.
  ElementPtr root;
  // The sharing registration. It is dropped when the root storage goes, even if streams still keep
  // the document alive.
  std::unique_ptr<OpenFile> open;
  // Set by changes to the tree or to stream data, cleared by a successful Flush or Revert.
  bool dirty = false;
  // Set once the root storage is gone; from then on the objects still open answer STG_E_REVERTED.
  bool closed = false;

  bool Transacted() const { return (mode & STGM_TRANSACTED) != 0; }
  HRESULT Flush() {
    std::vector<std::uint8_t> image;
    try {
      // The whole document is built in memory before the file is touched, so running out of memory
      // here costs nothing on disk.
      image = cfb::Write(*root);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    HRESULT hr = ReplaceFile(path, image);
    // After a failed write the document stays dirty, so a later Commit or the release of a direct
    // root tries again.
    if (SUCCEEDED(hr)) dirty = false;
    return hr;
  }
};
using DocumentPtr = std::shared_ptr<Document>;

// Marks an element and everything below it as no longer part of the document. Objects open on them
// notice through Check, so this must run before the element leaves the tree.
void Detach(Element& e) {
  e.detached = true;
  for (auto& c : e.children) Detach(*c);
}

HRESULT CheckName(const OLECHAR* name) {
  if (!name) return STG_E_INVALIDPOINTER;
  // Length is counted in UTF-16 units, and an empty name is refused. The four characters tested
  // below may not occur in an element name.
  std::u16string_view s(name);
  if (s.empty() || s.size() > cfb::kMaxNameChars) return STG_E_INVALIDNAME;
  for (char16_t c : s)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'!') return STG_E_INVALIDNAME;
  return S_OK;
}

HRESULT CheckMode(DWORD mode) {
  // The low two bits are the access: 0 reads, 1 writes, 2 does both and 3 has no meaning. A
  // sharing value above 0x40 is refused; 0 passes and denies nothing.
  if ((mode & 3) == 3 || (mode & 0x70) > STGM_SHARE_DENY_NONE) return STG_E_INVALIDFLAG;
  if ((mode & STGM_CREATE) && (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  return S_OK;
}

// Mode of an element below the root: exclusive, direct, within the parent's access.
HRESULT CheckChildMode(DWORD mode, DWORD parentMode) {
  HRESULT hr = CheckMode(mode);
  if (FAILED(hr)) return hr;
  // Sharing below the root is exclusive only, which is what lets a simple open count decide
  // whether an element can be opened.
  if ((mode & 0x70) != STGM_SHARE_EXCLUSIVE || (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  if (Writes(mode) && !Writes(parentMode)) return STG_E_ACCESSDENIED;
  return S_OK;
}

// The iterator holds only while the caller keeps the document's lock and leaves the child list
// alone.
std::vector<ElementPtr>::iterator FindChild(Element& parent, std::u16string_view name) {
  auto& c = parent.children;
  for (auto it = c.begin(); it != c.end(); ++it)
    if (cfb::SameName((*it)->name, name)) return it;
  return c.end();
}

// Leaves pwcsName null; FillStat or the enumerator adds the name. Fields that do not apply to the
// element's type stay zero, such as cbSize for a storage.
STATSTG StatOf(const Element& e, DWORD mode) {
  STATSTG s{};
  s.type = e.type;
  s.grfMode = mode;
  if (e.type == STGTY_STREAM) {
    s.cbSize.QuadPart = e.data.size();
  } else {
    s.clsid = e.clsid;
    s.grfStateBits = e.stateBits;
    s.ctime = e.ctime;
    s.mtime = e.mtime;
  }
  return s;
}

HRESULT FillStat(STATSTG* out, const Element& e, DWORD mode, std::u16string_view name, DWORD flag) {
  if (!out) return STG_E_INVALIDPOINTER;
  // Only 0 (with name) and 1 (without name) are accepted.
  if (flag > STATFLAG_NONAME) return STG_E_INVALIDFLAG;
  *out = StatOf(e, mode);
  if (flag == STATFLAG_DEFAULT) {
    // The name is a task allocation that passes to the caller, who frees it with CoTaskMemFree.
    out->pwcsName = TaskStrDup(name);
    if (!out->pwcsName) return STG_E_INSUFFICIENTMEMORY;
  }
  return S_OK;
}

// ---- Streams ---------------------------------------------------------------------------------

class StreamObject final : public Object<IStream, IID_IStream, IID_ISequentialStream> {
 public:
  // The caller holds the document's lock.
  StreamObject(DocumentPtr doc, ElementPtr element, DWORD mode, ULONGLONG position = 0)
      : doc_(std::move(doc)), element_(std::move(element)), mode_(mode), position_(position) {
    // While the count is above zero, OpenElement and RenameElement refuse the element, and
    // CreateElement will not replace it.
    ++element_->openCount;
  }
  ~StreamObject() override {
    // The guard ends with this body, before the member doc_ is destroyed, so the mutex is still
    // there to be unlocked.
    std::lock_guard lock(doc_->mutex);
    --element_->openCount;
  }

  STDMETHODIMP Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    if ((mode_ & 3) == STGM_WRITE) return STG_E_ACCESSDENIED;
    const auto& data = element_->data;
    // Reads stop at the end of the data: with 10 bytes, position 8 and cb 5, n is 2 and the
    // position moves to 10. At or past the end n is 0 and the call still succeeds, so callers
    // detect the end by the count.
    std::size_t n = position_ >= data.size() ? 0 : std::min<std::size_t>(cb, data.size() - position_);
    if (n) std::memcpy(pv, data.data() + position_, n);
    position_ += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }

  STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* pcbWritten) override {
    if (pcbWritten) *pcbWritten = 0;
    if (!pv && cb) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    if (!Writes(mode_)) return STG_E_ACCESSDENIED;
    if (cb == 0) return S_OK;
    // The position may lie past the end. With 10 bytes, position 12 and cb 3, the data grows to 15
    // and bytes 10 and 11 become zero.
    ULONGLONG end = position_ + cb;
    // Tested before the data grows, so a refused write changes neither data nor position.
    if (end > cfb::kMaxStreamSize) return STG_E_MEDIUMFULL;
    auto& data = element_->data;
    try {
      if (data.size() < end) data.resize(static_cast<std::size_t>(end));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    std::memcpy(data.data() + position_, pv, cb);
    position_ = end;
    doc_->dirty = true;
    if (pcbWritten) *pcbWritten = cb;
    return S_OK;
  }

  STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    LONGLONG base = 0;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
      case STREAM_SEEK_END: base = static_cast<LONGLONG>(element_->data.size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    // Refuses a result below zero and a sum that would overflow. With 10 bytes, -3 from the end
    // gives 7, while -11 gives -1 and fails with the position unchanged. Going past the end is
    // allowed.
    if ((move.QuadPart < 0 && base + move.QuadPart < 0) || (move.QuadPart > 0 && base > LLONG_MAX - move.QuadPart))
      return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (newPosition) newPosition->QuadPart = position_;
    return S_OK;
  }

  STDMETHODIMP SetSize(ULARGE_INTEGER newSize) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    if (!Writes(mode_)) return STG_E_ACCESSDENIED;
    if (newSize.QuadPart > cfb::kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
      // Growing adds zero bytes and shrinking cuts the tail. The position is not moved, so after a
      // cut it can lie past the end, where reads return nothing until it is moved or the stream
      // grows.
      element_->data.resize(static_cast<std::size_t>(newSize.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP CopyTo(IStream* dest, ULARGE_INTEGER cb, ULARGE_INTEGER* pcbRead,
                      ULARGE_INTEGER* pcbWritten) override {
    if (pcbRead) pcbRead->QuadPart = 0;
    if (pcbWritten) pcbWritten->QuadPart = 0;
    if (!dest) return STG_E_INVALIDPOINTER;
    ULONGLONG left = cb.QuadPart, read = 0, written = 0;
    // Data passes through a 64 KiB buffer, with the lock taken by each Read and not held during
    // dest->Write, as `dest` may belong to another document with its own lock.
    std::vector<std::uint8_t> chunk(65536);
    HRESULT hr = S_OK;
    while (left > 0) {
      ULONG got = 0;
      hr = Read(chunk.data(), static_cast<ULONG>(std::min<ULONGLONG>(left, chunk.size())), &got);
      // The end of the source stops the copy with success, even if fewer than cb bytes were
      // copied.
      if (FAILED(hr) || got == 0) break;
      read += got;
      left -= got;
      ULONG put = 0;
      hr = dest->Write(chunk.data(), got, &put);
      // Counted before the result is tested, so bytes taken by a failing write still show in the
      // total.
      written += put;
      if (FAILED(hr)) break;
    }
    if (pcbRead) pcbRead->QuadPart = read;
    if (pcbWritten) pcbWritten->QuadPart = written;
    return FAILED(hr) ? hr : S_OK;
  }

  // Direct mode: the document goes to its file.
  STDMETHODIMP Commit(DWORD) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    // There is nothing to write in a read-only or unchanged document. In transacted mode only the
    // root storage's Commit writes the file.
    if (doc_->Transacted() || !Writes(doc_->mode) || !doc_->dirty) return S_OK;
    return doc_->Flush();
  }
  STDMETHODIMP Revert() override { return S_OK; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }

  STDMETHODIMP Stat(STATSTG* stat, DWORD flag) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    return FillStat(stat, *element_, mode_, element_->name, flag);
  }

  STDMETHODIMP Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    *clone = nullptr;
    std::lock_guard lock(doc_->mutex);
    // The clone starts at this stream's position and then moves on its own, but both work on the
    // same data. It counts as a further open of the element.
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    *clone = new StreamObject(doc_, element_, mode_, position_);
    return S_OK;
  }

 private:
  // Callers hold the lock and run this before they use the element, which may have been removed or
  // reverted since the last call.
  HRESULT Check() const { return doc_->closed || element_->detached ? STG_E_REVERTED : S_OK; }

  DocumentPtr doc_;
  ElementPtr element_;
  DWORD mode_;
  ULONGLONG position_;
};

// ---- Storages --------------------------------------------------------------------------------

struct StatItem {
  // The pointer inside `stat` stays null; the name is kept beside it, so items can be copied
  // without sharing an allocation.
  STATSTG stat;
  std::u16string name;
};
// Tells the enumerator how to hand out an item and how to free one it has handed out. Each caller
// gets a name allocation of its own.
struct StatTraits {
  using Item = StatItem;
  using Out = STATSTG;
  static bool Hand(const StatItem& item, STATSTG* out) {
    *out = item.stat;
    out->pwcsName = TaskStrDup(item.name);
    return out->pwcsName != nullptr;
  }
  static void Free(STATSTG& s) {
    CoTaskMemFree(s.pwcsName);
    s.pwcsName = nullptr;
  }
};
using StatEnumerator = plat::com::internal::Enumerator<IEnumSTATSTG, IID_IEnumSTATSTG, StatTraits>;

// One open storage: an element of the document plus the mode it was opened with. The root object
// also stands for the open file, and its release closes the document for all objects below it.
// Methods that return or change children lock the document, check that the element is still
// attached, and only then search the child list. Copies go through the destination's interface and
// do not hold this document's lock while calling it.
class StorageObject final : public Object<IStorage, IID_IStorage> {
 public:
  // The caller holds the document's lock (or is its only user).
  StorageObject(DocumentPtr doc, ElementPtr element, DWORD mode, bool root)
      : doc_(std::move(doc)), element_(std::move(element)), mode_(mode), root_(root) {
    ++element_->openCount;
  }
  ~StorageObject() override {
    // Held through the final flush, so no stream can change the data while the image is being
    // built.
    std::lock_guard lock(doc_->mutex);
    --element_->openCount;
    if (!root_) return;
    // Releasing the root ends the document: direct changes go to the file, transacted ones
    // that were not committed are dropped.
    if (!doc_->Transacted() && Writes(doc_->mode) && doc_->dirty) doc_->Flush();
    doc_->closed = true;
    doc_->open.reset();
  }

  STDMETHODIMP CreateStream(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                            IStream** stream) override {
    // Or-ing the two reserved values lets one test in CreateElement refuse either of them when it
    // is not zero.
    return CreateElement(name, mode, reserved1 | reserved2, STGTY_STREAM, reinterpret_cast<void**>(stream));
  }
  STDMETHODIMP OpenStream(const OLECHAR* name, void* reserved1, DWORD mode, DWORD reserved2,
                          IStream** stream) override {
    if (reserved1) return STG_E_INVALIDPARAMETER;
    return OpenElement(name, mode, reserved2, STGTY_STREAM, reinterpret_cast<void**>(stream));
  }
  STDMETHODIMP CreateStorage(const OLECHAR* name, DWORD mode, DWORD reserved1, DWORD reserved2,
                             IStorage** storage) override {
    return CreateElement(name, mode, reserved1 | reserved2, STGTY_STORAGE, reinterpret_cast<void**>(storage));
  }
  STDMETHODIMP OpenStorage(const OLECHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                           DWORD reserved, IStorage** storage) override {
    if (priority || exclude) return STG_E_INVALIDPARAMETER;
    return OpenElement(name, mode, reserved, STGTY_STORAGE, reinterpret_cast<void**>(storage));
  }

  STDMETHODIMP CopyTo(DWORD ciidExclude, const IID* rgiidExclude, SNB snbExclude, IStorage* dest) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    if (ciidExclude && !rgiidExclude) return STG_E_INVALIDPOINTER;
    bool skipStreams = false, skipStorages = false;
    for (DWORD i = 0; i < ciidExclude; ++i) {
      // Excluding IID_IStream or IID_IStorage leaves out children of that type; other interface
      // ids have no effect here.
      skipStreams |= rgiidExclude[i] == IID_IStream;
      skipStorages |= rgiidExclude[i] == IID_IStorage;
    }
    std::vector<ElementPtr> children;
    CLSID clsid{};
    DWORD bits = 0;
    {
      std::lock_guard lock(doc_->mutex);
      if (HRESULT hr = Check(); FAILED(hr)) return hr;
      // Copying the list of shared pointers keeps the children alive, so the loop below can run
      // without the lock while `dest` takes its own.
      children = element_->children;
      clsid = element_->clsid;
      bits = element_->stateBits;
    }
    HRESULT hr = dest->SetClass(clsid);
    if (SUCCEEDED(hr)) hr = dest->SetStateBits(bits, 0xFFFFFFFF);
    for (auto& child : children) {
      if (FAILED(hr)) break;
      // Names are excluded at this level only, as CopyElement passes no name list down. The
      // excluded interface ids do apply at every depth.
      if (Excluded(snbExclude, child->name)) continue;
      if (child->type == STGTY_STREAM ? skipStreams : skipStorages) continue;
      hr = CopyElement(child, dest, child->name.c_str(), ciidExclude, rgiidExclude);
    }
    return hr;
  }

  STDMETHODIMP MoveElementTo(const OLECHAR* name, IStorage* dest, const OLECHAR* newName, DWORD flags) override {
    if (!dest) return STG_E_INVALIDPOINTER;
    // STGMOVE_MOVE is 0 and STGMOVE_COPY is 1, so anything above is unknown.
    if (flags > STGMOVE_COPY) return STG_E_INVALIDFLAG;
    if (HRESULT hr = CheckName(newName); FAILED(hr)) return hr;
    ElementPtr child;
    {
      std::lock_guard lock(doc_->mutex);
      if (HRESULT hr = Check(); FAILED(hr)) return hr;
      if (HRESULT hr = CheckName(name); FAILED(hr)) return hr;
      auto it = FindChild(*element_, name);
      if (it == element_->children.end()) return STG_E_FILENOTFOUND;
      // The shared pointer keeps the element alive after the lock is released, while it is being
      // copied.
      child = *it;
    }
    HRESULT hr = CopyElement(child, dest, newName, 0, nullptr);
    // The original is deleted only after a complete copy, so a failed copy leaves it in place.
    if (SUCCEEDED(hr) && flags == STGMOVE_MOVE) hr = DestroyElement(name);
    return hr;
  }

  STDMETHODIMP Commit(DWORD) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    // A storage below a transacted root has nothing to write of its own. In direct mode, a commit
    // at any level writes the whole document.
    if (!Writes(doc_->mode) || (!root_ && doc_->Transacted())) return S_OK;
    return doc_->Flush();
  }

  // A transacted root goes back to the file's content; open elements become reverted.
  STDMETHODIMP Revert() override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    if (!root_ || !doc_->Transacted()) return S_OK;
    std::vector<std::uint8_t> image;
    Element fresh;
    // The file is read and parsed into a separate tree first, so an unreadable file leaves the
    // open document unchanged.
    HRESULT hr = ReadWholeFile(doc_->path, image);
    if (SUCCEEDED(hr)) hr = cfb::Read(image, fresh);
    if (FAILED(hr)) return hr;
    // Objects open below the root hold elements of the old tree. They are marked before the list
    // is replaced, or they would go on working on data that is no longer in the document.
    for (auto& c : element_->children) Detach(*c);
    // The root element itself stays and takes over the new content, because this object and the
    // document both point to it.
    element_->children = std::move(fresh.children);
    element_->clsid = fresh.clsid;
    element_->stateBits = fresh.stateBits;
    element_->mtime = fresh.mtime;
    doc_->dirty = false;
    return S_OK;
  }

  STDMETHODIMP EnumElements(DWORD reserved1, void* reserved2, DWORD reserved3, IEnumSTATSTG** enumerator) override {
    if (!enumerator) return STG_E_INVALIDPOINTER;
    *enumerator = nullptr;
    if (reserved1 || reserved2 || reserved3) return STG_E_INVALIDPARAMETER;
    auto items = std::make_shared<std::vector<StatItem>>();
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    // The items are copies made under the lock, so later changes to the storage do not show in an
    // enumeration already begun. Mode 0 is reported, as the elements are not open through it.
    for (auto& c : element_->children) items->push_back(StatItem{StatOf(*c, 0), c->name});
    *enumerator = new StatEnumerator(std::move(items));
    return S_OK;
  }

  STDMETHODIMP DestroyElement(const OLECHAR* name) override {
    std::lock_guard lock(doc_->mutex);
    auto it = Writable(name);
    if (!it) return it.error;
    // Deleting does not wait for open objects: they keep the element's memory, but their calls
    // return STG_E_REVERTED from now on.
    Detach(**it.at);
    element_->children.erase(it.at);
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP RenameElement(const OLECHAR* oldName, const OLECHAR* newName) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = CheckName(newName); FAILED(hr)) return hr;
    auto it = Writable(oldName);
    if (!it) return it.error;
    // Two children may not share a name, since lookups return the first match.
    if (FindChild(*element_, newName) != element_->children.end()) return STG_E_ACCESSDENIED;
    // An element has to be closed before it can be renamed.
    if ((*it.at)->openCount > 0) return STG_E_ACCESSDENIED;
    (*it.at)->name = newName;
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP SetElementTimes(const OLECHAR* name, const FILETIME* ctime, const FILETIME*,
                               const FILETIME* mtime) override {
    std::lock_guard lock(doc_->mutex);
    Element* target = element_.get();
    // Without a name the times go to this storage itself; with one, to the child of that name.
    if (name) {
      auto it = Writable(name);
      if (!it) return it.error;
      target = it.at->get();
    } else if (HRESULT hr = CheckWritable(); FAILED(hr)) {
      return hr;
    }
    if (target->type != STGTY_STORAGE) return S_OK;  // the format keeps no times for streams
    if (ctime) target->ctime = *ctime;
    if (mtime) target->mtime = *mtime;
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP SetClass(REFCLSID clsid) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = CheckWritable(); FAILED(hr)) return hr;
    element_->clsid = clsid;
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP SetStateBits(DWORD stateBits, DWORD mask) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = CheckWritable(); FAILED(hr)) return hr;
    // Only bits set in the mask change: stored 0x0F with stateBits 0x01 and mask 0x03 gives 0x01 |
    // 0x0C = 0x0D.
    element_->stateBits = (stateBits & mask) | (element_->stateBits & ~mask);
    doc_->dirty = true;
    return S_OK;
  }

  STDMETHODIMP Stat(STATSTG* stat, DWORD flag) override {
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    // The root reports the file name it was opened by and not its element name, "Root Entry".
    return FillStat(stat, *element_, mode_, root_ ? std::u16string_view(doc_->name) : element_->name, flag);
  }

 private:
  HRESULT Check() const { return doc_->closed || element_->detached ? STG_E_REVERTED : S_OK; }
  HRESULT CheckWritable() const {
    if (HRESULT hr = Check(); FAILED(hr)) return hr;
    return Writes(mode_) ? S_OK : STG_E_ACCESSDENIED;
  }

  // A child that may be changed: STG_E_FILENOTFOUND when there is none of that name.
  struct Lookup {
    // Usable only when `error` is a success code, and only until the child list changes.
    std::vector<ElementPtr>::iterator at;
    HRESULT error = S_OK;
    explicit operator bool() const { return SUCCEEDED(error); }
  };
  Lookup Writable(const OLECHAR* name) {
    Lookup r{element_->children.end()};
    // Stops at the first failing check, which leaves `at` at the end of the list and the reason in
    // `error`.
    if (FAILED(r.error = CheckWritable()) || FAILED(r.error = CheckName(name))) return r;
    r.at = FindChild(*element_, name);
    if (r.at == element_->children.end()) r.error = STG_E_FILENOTFOUND;
    return r;
  }

  HRESULT Open(const ElementPtr& e, DWORD mode, void** out) {
    // The cast to the interface comes before the conversion to void*, because the caller reads the
    // result back as an interface pointer, which need not equal the object's own address.
    if (e->type == STGTY_STREAM)
      *out = static_cast<IStream*>(new StreamObject(doc_, e, mode));
    else
      *out = static_cast<IStorage*>(new StorageObject(doc_, e, mode, false));
    return S_OK;
  }

  // What every create and open of an element checks; the caller holds the lock.
  HRESULT CheckRequest(const OLECHAR* name, DWORD mode, bool create) const {
    // Creating changes this storage and so needs write access to it; opening needs only an element
    // that is still attached.
    HRESULT hr = create ? CheckWritable() : Check();
    if (SUCCEEDED(hr)) hr = CheckName(name);
    // The new object may not write when this storage was opened for reading only.
    if (SUCCEEDED(hr)) hr = CheckChildMode(mode, mode_);
    return hr;
  }

  HRESULT CreateElement(const OLECHAR* name, DWORD mode, DWORD reserved, DWORD type, void** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = CheckRequest(name, mode, true); FAILED(hr)) return hr;
    auto e = std::make_shared<Element>();
    e->name = name;
    e->type = type;
    auto it = FindChild(*element_, name);
    if (it != element_->children.end()) {
      // Without STGM_CREATE an existing name is an error. With it, the old element is replaced
      // whatever its type, so a stream can take the place of a storage.
      if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      if ((*it)->openCount > 0) return STG_E_ACCESSDENIED;
      // The count above covers the old element alone. Objects open deeper inside it are cut off
      // here.
      Detach(**it);
      *it = e;
    } else {
      element_->children.push_back(e);
    }
    doc_->dirty = true;
    return Open(e, mode, out);
  }

  HRESULT OpenElement(const OLECHAR* name, DWORD mode, DWORD reserved, DWORD type, void** out) {
    if (!out) return STG_E_INVALIDPOINTER;
    *out = nullptr;
    if (reserved) return STG_E_INVALIDPARAMETER;
    std::lock_guard lock(doc_->mutex);
    if (HRESULT hr = CheckRequest(name, mode, false); FAILED(hr)) return hr;
    if (mode & STGM_CREATE) return STG_E_INVALIDFLAG;
    auto it = FindChild(*element_, name);
    // A stream asked for as a storage, or the reverse, is reported as not found.
    if (it == element_->children.end() || (*it)->type != type) return STG_E_FILENOTFOUND;
    // An element is opened by one caller at a time, for reading too.
    if ((*it)->openCount > 0) return STG_E_ACCESSDENIED;
    return Open(*it, mode, out);
  }

  static bool Excluded(SNB names, const std::u16string& name) {
    // The list ends with a null pointer, and a null list excludes nothing.
    for (; names && *names; ++names)
      if (cfb::SameName(*names, name)) return true;
    return false;
  }

  // Copies one element into `dest` under `name`, through dest's own interface.
  HRESULT CopyElement(const ElementPtr& e, IStorage* dest, const OLECHAR* name, DWORD ciidExclude,
                      const IID* rgiidExclude) {
    // STGM_CREATE makes a copy replace an element of the same name in the destination.
    constexpr DWORD kMode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    if (e->type == STGTY_STREAM) {
      std::vector<std::uint8_t> data;
      {
        std::lock_guard lock(doc_->mutex);
        // The bytes are copied under the lock and written after it is released, as the destination
        // may lock another document.
        data = e->data;
      }
      IStream* s = nullptr;
      HRESULT hr = dest->CreateStream(name, kMode, 0, 0, &s);
      if (FAILED(hr)) return hr;
      ULONG written = 0;
      hr = s->Write(data.data(), static_cast<ULONG>(data.size()), &written);
      s->Release();
      return hr;
    }
    IStorage* d = nullptr;
    HRESULT hr = dest->CreateStorage(name, kMode, 0, 0, &d);
    if (FAILED(hr)) return hr;
    StorageObject* source = nullptr;
    {
      std::lock_guard lock(doc_->mutex);
      // A temporary read-only storage object over the child lets CopyTo handle the nested level in
      // the same way. Its constructor changes openCount, so it runs under the lock.
      source = new StorageObject(doc_, e, STGM_READ | STGM_SHARE_EXCLUSIVE, false);
    }
    hr = source->CopyTo(ciidExclude, rgiidExclude, nullptr, d);
    source->Release();
    d->Release();
    return hr;
  }

  DocumentPtr doc_;
  ElementPtr element_;
  DWORD mode_;
  // True for the object returned by StgCreateDocfile or StgOpenStorage; it decides who flushes,
  // reverts and closes the document.
  bool root_;
};

// A document for the file `name`, registered as open in `mode`.
HRESULT NewDocument(const WCHAR* name, DWORD mode, DocumentPtr& doc) {
  doc = std::make_shared<Document>();
  doc->name = name;
  doc->path = plat::com::internal::HostPath(name);
  doc->mode = mode;
  doc->root = std::make_shared<Element>();
  doc->root->name = u"Root Entry";
  doc->root->type = STGTY_STORAGE;
  // The path is tested before the registration, so an empty one is never entered in the table of
  // open files.
  if (doc->path.empty()) return STG_E_INVALIDNAME;
  doc->open = std::make_unique<OpenFile>(CanonicalPath(doc->path), mode);
  // If a later step of the caller fails, releasing the document also removes this registration
  // through ~OpenFile.
  return doc->open->Register() ? S_OK : STG_E_SHAREVIOLATION;
}

}  // namespace

HRESULT StgCreateDocfile(const WCHAR* name, DWORD mode, DWORD reserved, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!name) return STG_E_INVALIDNAME;
  if (reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = CheckMode(mode); FAILED(hr)) return hr;
  // Creating a file without write access makes no sense, and conversion of an existing file is not
  // supported.
  if (!Writes(mode) || (mode & STGM_CONVERT)) return STG_E_INVALIDFLAG;
  DocumentPtr doc;
  if (HRESULT hr = NewDocument(name, mode, doc); FAILED(hr)) return hr;
  struct stat st{};
  // Without STGM_CREATE an existing file is kept and reported. Since the file is written next in
  // either mode, a transacted document also has a file that Revert can read.
  if (!(mode & STGM_CREATE) && ::stat(doc->path.c_str(), &st) == 0) return STG_E_FILEALREADYEXISTS;
  // The new, empty compound file replaces any file of that name at once.
  if (HRESULT hr = doc->Flush(); FAILED(hr)) return hr;
  *storage = new StorageObject(doc, doc->root, mode, true);
  return S_OK;
}

HRESULT StgOpenStorage(const WCHAR* name, IStorage* priority, DWORD mode, SNB exclude,
                       DWORD reserved, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (!name) return STG_E_INVALIDNAME;
  if (priority || exclude || reserved) return STG_E_INVALIDPARAMETER;
  if (HRESULT hr = CheckMode(mode); FAILED(hr)) return hr;
  if (mode & (STGM_CREATE | STGM_CONVERT)) return STG_E_INVALIDFLAG;
  DocumentPtr doc;
  if (HRESULT hr = NewDocument(name, mode, doc); FAILED(hr)) return hr;
  std::vector<std::uint8_t> image;
  if (HRESULT hr = ReadWholeFile(doc->path, image); FAILED(hr)) return hr;
  Element root;
  // The content is parsed into a local root and moved over only on success. The document's root
  // keeps the name and type that NewDocument gave it.
  if (HRESULT hr = cfb::Read(image, root); FAILED(hr)) return hr;
  doc->root->children = std::move(root.children);
  doc->root->clsid = root.clsid;
  doc->root->stateBits = root.stateBits;
  doc->root->mtime = root.mtime;
  *storage = new StorageObject(doc, doc->root, mode, true);
  return S_OK;
}

HRESULT StgIsStorageFile(const WCHAR* name) {
  if (!name) return STG_E_INVALIDNAME;
  std::string path = plat::com::internal::HostPath(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? STG_E_FILENOTFOUND : FileError(errno, STG_E_READFAULT);
  std::uint8_t head[8];
  ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  // A file shorter than the 8-byte signature is a plain "no" (S_FALSE), not an error; errors are
  // kept for files that cannot be opened.
  return n == sizeof head && cfb::HasSignature(head, sizeof head) ? S_OK : S_FALSE;
}
