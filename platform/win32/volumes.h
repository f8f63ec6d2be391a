// Volumes of the host that hold a path.
//   GetVolumeInformationA/W: label, serial number, name length, flags and the file-system name
//     of the volume ("FAT32" for vfat and exfat volumes, "NTFS" for all others). A Windows-style
//     root must be a volume root with its trailing backslash ("C:\", "\\server\share\").
//   GetDiskFreeSpaceExA/W: free and total bytes in 64 bits of the volume that holds a folder.
#pragma once
#include "platform/win32/win_types.h"

constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;

// Buffer sizes count characters with the NUL; a name that does not fit gives ERROR_BAD_LENGTH.
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                           LPSTR fileSystemName, DWORD fileSystemNameSize);
BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize, LPDWORD serial,
                           LPDWORD maxComponentLength, LPDWORD fileSystemFlags,
                           LPWSTR fileSystemName, DWORD fileSystemNameSize);
BOOL GetDiskFreeSpaceExA(LPCSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);
BOOL GetDiskFreeSpaceExW(LPCWSTR folder, PULARGE_INTEGER freeToCaller, PULARGE_INTEGER total,
                         PULARGE_INTEGER totalFree);

inline BOOL GetVolumeInformation(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize,
                                 LPDWORD serial, LPDWORD maxComponentLength,
                                 LPDWORD fileSystemFlags, LPSTR fileSystemName,
                                 DWORD fileSystemNameSize) {
  return GetVolumeInformationA(root, volumeName, volumeNameSize, serial, maxComponentLength,
                               fileSystemFlags, fileSystemName, fileSystemNameSize);
}
inline BOOL GetVolumeInformation(LPCWSTR root, LPWSTR volumeName, DWORD volumeNameSize,
                                 LPDWORD serial, LPDWORD maxComponentLength,
                                 LPDWORD fileSystemFlags, LPWSTR fileSystemName,
                                 DWORD fileSystemNameSize) {
  return GetVolumeInformationW(root, volumeName, volumeNameSize, serial, maxComponentLength,
                               fileSystemFlags, fileSystemName, fileSystemNameSize);
}
inline BOOL GetDiskFreeSpaceEx(LPCSTR folder, PULARGE_INTEGER freeToCaller,
                               PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
  return GetDiskFreeSpaceExA(folder, freeToCaller, total, totalFree);
}
inline BOOL GetDiskFreeSpaceEx(LPCWSTR folder, PULARGE_INTEGER freeToCaller,
                               PULARGE_INTEGER total, PULARGE_INTEGER totalFree) {
  return GetDiskFreeSpaceExW(folder, freeToCaller, total, totalFree);
}
