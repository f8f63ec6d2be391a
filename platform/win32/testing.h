// Test interface of the Win32 layer; the system's code never uses it.
//   MapVolume: the folder a drive letter ("D:") or share ("\\server\share") stands for.
//   FillDiskAt: a disk that fills after N more bytes are written under a folder.
//   SetSlowDisk: every write under a folder waits first, on the clock.
//   SetVolumeFileSystem: the file-system name reported for volumes under a folder.
//   CreateBareWindow / DestroyBareWindow: a window handle with a message queue and nothing else.
//   OpenHandleCount / OpenKeyCount: handles still open, for leak checks.
//   FailWritesAt: a disk whose writes fail with a chosen error after N more bytes.
//   DenyRegistryKey: a key that refuses to be created, written or deleted.
//   Message boxes: answers given in advance or while a box waits, and every box shown.
#pragma once
#include <string>
#include <vector>

#include "platform/win32/win_types.h"

namespace plat::test::win32 {

// Maps `root` ("X:" or "\\server\share", case-insensitive) to a host folder; an empty folder
// removes the mapping. C: maps to the machine's folder until a test maps it (FENMORA_DRIVE_C,
// else a folder "fenmora-drive-c" in the temp folder). False for a malformed root.
bool MapVolume(const std::string& root, const std::string& hostFolder);

// From now on, writes through the file layer to files under `folder` may add `bytes` in all;
// a write past that writes what fits and fails with ERROR_DISK_FULL. GetDiskFreeSpaceEx of the
// folder reports the bytes left as free and `bytes` as the total.
void FillDiskAt(const std::string& folder, ULONGLONG bytes);

// Each WriteFile to a file under `folder` first sleeps `unitsPerWrite` of clock time.
void SetSlowDisk(const std::string& folder, LONGLONG unitsPerWrite);

// GetVolumeInformation of a volume under `folder` reports `name` (e.g. "FAT32") as its file
// system; an empty name gives back the host's. On a "FAT32" volume a write that would grow a
// file past 4 GB - 1 bytes writes what fits and fails with ERROR_DISK_FULL, as that file
// system does.
void SetVolumeFileSystem(const std::string& folder, const std::string& name);

// A window handle owned by the calling thread: messages posted to it queue for that thread.
HWND CreateBareWindow();
bool DestroyBareWindow(HWND window);

// From now on, writes through the file layer to files under `folder` may add `bytes` in all;
// the write that passes that writes what fits and fails with `error` (e.g. ERROR_GEN_FAILURE),
// and so does every write after it. The volume's free space is not affected. An error of 0
// removes the fault.
void FailWritesAt(const std::string& folder, ULONGLONG bytes, DWORD error);

// The registry key `path` (a hive path such as "Machine\\System\\...") and every key under it
// can no longer be created, have values set or be deleted: ERROR_ACCESS_DENIED, as for a key
// whose security forbids it. An empty path lifts every denial.
void DenyRegistryKey(const std::string& path);

// A message box as it was shown; `answer` is 0 while it waits.
struct ShownMessageBox {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
  DWORD thread;
  int answer;
};
// The next message box (then the one after, in order) is answered with `answer` at once.
void AnswerNextMessageBox(int answer);
// While held, a box without an answer given in advance waits until AnswerMessageBox.
void HoldMessageBoxes(bool hold);
// Waits up to `units` of clock time (< 0: no limit) until a box waits for its answer.
bool WaitForMessageBox(LONGLONG units, ShownMessageBox* box = nullptr);
// Answers the first box that waits; false when none does.
bool AnswerMessageBox(int answer);
// Every box shown in the process, in order.
std::vector<ShownMessageBox> MessageBoxesShown();

// Kernel-object handles (files, semaphores) and registry key handles open in the process.
std::size_t OpenHandleCount();
std::size_t OpenKeyCount();

}  // namespace plat::test::win32
