// Test volumes: folders of the host that tests give a file-system name, a capacity or a write
// delay. The file and volume functions look up the most specific one that holds a path.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "platform/win32/win_types.h"

namespace plat::win32::detail {

class Disk {
 public:
  explicit Disk(std::string folder) : folder_(std::move(folder)) {}
  const std::string& Folder() const { return folder_; }

  void SetFileSystem(std::string name);
  std::string FileSystem() const;  // empty: the host's
  void SetCapacity(ULONGLONG bytes);  // from now on writes may add this many bytes in all
  void SetWriteDelay(LONGLONG units);
  LONGLONG WriteDelay() const;

  // Whether a capacity applies, and the bytes it still admits.
  bool Limited() const;
  ULONGLONG Capacity() const;
  ULONGLONG FreeBytes() const;
  // The bytes of `want` that still fit, counted as written; Unreserve gives back what was not.
  ULONGLONG Reserve(ULONGLONG want);
  void Unreserve(ULONGLONG bytes);
  // A fault after `bytes` more written bytes, with `error`; 0 removes it.
  void SetWriteFault(ULONGLONG bytes, DWORD error);
  // The bytes of `want` that go before the fault, counted as written; `error` receives the
  // fault's code when it cuts the write (else 0).
  ULONGLONG BeforeFault(ULONGLONG want, DWORD* error);

 private:
  const std::string folder_;  // canonical host folder
  mutable std::mutex mutex_;
  std::string fileSystem_;
  bool limited_ = false;
  ULONGLONG capacity_ = 0;
  ULONGLONG used_ = 0;
  LONGLONG writeDelay_ = 0;
  DWORD faultError_ = 0;
  ULONGLONG faultRoom_ = 0;
};

// The test volume that holds `hostPath` (any path; it need not exist), or null.
std::shared_ptr<Disk> DiskFor(const std::string& hostPath);

// An absolute, canonical form of `hostPath` as far as it exists (symbolic links resolved); the
// missing tail is appended as given.
std::string Canonical(const std::string& hostPath);

}  // namespace plat::win32::detail
