// Test interface of the Win32 layer; the system's code never uses it.
//   MapVolume: the folder a drive letter ("D:") or share ("\\server\share") stands for.
//   FillDiskAt: a disk that fills after N more bytes are written under a folder.
//   SetSlowDisk: every write under a folder waits first, on the clock.
//   SetVolumeFileSystem: the file-system name reported for volumes under a folder.
//   CreateBareWindow / DestroyBareWindow: a window handle with a message queue and nothing else.
//   OpenHandleCount / OpenKeyCount: handles still open, for leak checks.
#pragma once
#include <string>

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

// Kernel-object handles (files, semaphores) and registry key handles open in the process.
std::size_t OpenHandleCount();
std::size_t OpenKeyCount();

}  // namespace plat::test::win32
