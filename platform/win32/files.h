// Files on the host's file system, named by host paths or Windows-style paths.
//   CreateFileA/W: open or create a file (GENERIC_READ/WRITE, share modes enforced between the
//     process's handles, the five creation dispositions); ReadFile, WriteFile (writes in full or
//     fails, e.g. ERROR_DISK_FULL after writing what fits), SetFilePointer(Ex), GetFileSize(Ex);
//     CloseHandle (handles.h) closes the handle.
//   DeleteFileA/W, MoveFileExA/W, GetFileAttributesA/W, PathFileExistsA/W.
//   plat::win32::HostPathA/W, WindowsPath: the path mapping itself, for other layers that open
//     host files by Windows names (drive letters and \\server\share roots map to host folders,
//     see testing.h; '\' is a separator; other names are host paths).
// Name rules: an ANSI name is UTF-8; one that is not valid UTF-8, or a UTF-16 name with an unpaired
// surrogate, fails with ERROR_NO_UNICODE_TRANSLATION. Names of MAX_PATH (260) characters or more
// fail: ERROR_FILENAME_EXCED_RANGE for ANSI names, ERROR_PATH_NOT_FOUND for UTF-16 names (which
// may use the "\\?\" prefix for longer ones).
#pragma once
#include "platform/base/access.h"
#include <string>

#include "platform/win32/handles.h"
#include "platform/win32/win_types.h"



constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;  // not offered: ERROR_NOT_SUPPORTED
constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;
constexpr DWORD FILE_END = 2;
constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS found the
// file, else ERROR_SUCCESS. A directory cannot be opened (ERROR_ACCESS_DENIED).
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);
// Synchronous only: `overlapped` must be null.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written,
               LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// Fails with ERROR_SHARING_VIOLATION while a handle of the process without FILE_SHARE_DELETE
// holds the file open.
BOOL DeleteFileA(LPCSTR name);
BOOL DeleteFileW(LPCWSTR name);
constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// Renames a file within its volume in one step; an existing target is replaced only with
// MOVEFILE_REPLACE_EXISTING (else ERROR_ALREADY_EXISTS). ERROR_NOT_SAME_DEVICE across volumes;
// ERROR_SHARING_VIOLATION while either file is open without FILE_SHARE_DELETE.
BOOL MoveFileExA(LPCSTR existing, LPCSTR target, DWORD flags);
BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
DWORD GetFileAttributesA(LPCSTR name);
DWORD GetFileAttributesW(LPCWSTR name);
BOOL PathFileExistsA(LPCSTR path);
BOOL PathFileExistsW(LPCWSTR path);

inline HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  return CreateFileA(name, access, share, security, disposition, flags, templateFile);
}
inline HANDLE CreateFile(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                         DWORD disposition, DWORD flags, HANDLE templateFile) {
  return CreateFileW(name, access, share, security, disposition, flags, templateFile);
}
inline BOOL DeleteFile(LPCSTR name) { return DeleteFileA(name); }
inline BOOL DeleteFile(LPCWSTR name) { return DeleteFileW(name); }
inline BOOL MoveFileEx(LPCSTR existing, LPCSTR target, DWORD flags) {
  return MoveFileExA(existing, target, flags);
}
inline BOOL MoveFileEx(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  return MoveFileExW(existing, target, flags);
}
inline DWORD GetFileAttributes(LPCSTR name) { return GetFileAttributesA(name); }
inline DWORD GetFileAttributes(LPCWSTR name) { return GetFileAttributesW(name); }
inline BOOL PathFileExists(LPCSTR path) { return PathFileExistsA(path); }
inline BOOL PathFileExists(LPCWSTR path) { return PathFileExistsW(path); }

namespace plat::win32 {

// The host path for a file name; ERROR_SUCCESS or the Win32 error the file functions give.
DWORD HostPathA(const char* name, std::string* host);
DWORD HostPathW(const WCHAR* name, std::string* host);
// The Windows-style name (UTF-8, '\' separators) of a host path: under the folder of a mapped
// volume it starts with that volume's root ("C:\..."), else it is the host path with '\'.
std::string WindowsPath(const std::string& hostPath);

}  // namespace plat::win32
