// Small services the dialogs and the device controller share: formatted texts, string-table and
// system error texts, file sizes, volume limits and paths beside the program.
//
// Texts from the ring (the *Temp functions, char*) stay valid until 16 further texts have been
// taken from it; a caller that keeps one, or formats inside a loop, copies it or uses the
// std::string forms, which own their text.
#pragma once
#include <cstdarg>
#include <string>

#include "platform/win32/windows.h"

// Longest text a ring buffer holds, without the terminator.
constexpr std::size_t kTempTextMax = 4095;
constexpr int kTempRingSize = 16;

// The next buffer of the ring: 0, 1, ..., 15, 0, ...
std::string* NextTempBuffer();

// String-table text of the program, at most 4095 characters; empty when there is none.
char* LoadStringTemp(UINT id);
// printf-style text, cut at 4095 characters. With no argument list the format is copied as is.
char* FormatTempV(const char* format, va_list* args);
char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
// FormatTemp of the string-table text `id` (takes two ring buffers).
char* FormatStringId(UINT id, ...);
// The system's text for `error`; with a format, FormatTemp(format, that text).
char* FormatSystemMessage(const char* format, DWORD error);

// The same texts, owned by the caller.
std::string LoadStringText(UINT id);
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatTextV(const char* format, va_list* args);
std::string FormatStringIdText(UINT id, ...);
std::string SystemMessageText(DWORD error);

// The 64-bit size of a file, opened for reading while others may read and write it.
bool GetFileSize64(const char* path, ULONGLONG* size);

// Root of the volume that holds an absolute path: "X:\" or "\\server\share\". False with the
// last error ERROR_INVALID_PARAMETER (relative path, server without share) or
// ERROR_BUFFER_OVERFLOW (root does not fit into `size` characters with its terminator).
bool GetVolumeRoot(const char* path, char* root, std::size_t size);

// Largest file a FAT-family file system holds: 4 GiB - 1 bytes.
constexpr ULONGLONG kFatFileLimitBytes = 0xFFFFFFFFull;

// Free bytes available to the user on the volume that holds `path`, and the largest file its
// file system accepts in bytes (0: no limit).
bool GetVolumeLimits(const char* path, ULONGLONG* freeBytes, ULONGLONG* fileLimitBytes);

// Folder of the running program, without a trailing backslash (cached).
const char* GetProgramDirectory();
// `name` resolved against the program folder; an absolute name ("X:..." or "\\...") as it is;
// a null or empty name gives the empty text.
std::string& GetAppFilePath(std::string& out, const char* name);
std::string AppFilePath(const char* name);
