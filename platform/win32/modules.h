// Modules of the process. A module handle (HMODULE, HINSTANCE) is the dynamic loader's handle.
//   GetModuleFileNameA/W: the module's file as a Windows-style path (see files.h, WindowsPath);
//     a null module is the program (/proc/self/exe). A short buffer receives what fits, is
//     terminated, and the result is its size with ERROR_INSUFFICIENT_BUFFER.
//   GetModuleHandleA/W: the handle of a loaded module by name (a path, or a file name matched
//     case-insensitively); null gives the program's. No reference is added.
//   GetModuleHandleExA/W: also by an address inside the module (..._FROM_ADDRESS).
//   LoadLibraryA/W, FreeLibrary, GetProcAddress: dlopen, dlclose and dlsym by the platform's names.
#pragma once
#include "platform/win32/win_types.h"

// An untyped entry point; callers cast it to the export's real type.
using FARPROC = void (*)();

constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

DWORD GetModuleFileNameA(HMODULE module, LPSTR name, DWORD size);
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size);
HMODULE GetModuleHandleA(LPCSTR name);
HMODULE GetModuleHandleW(LPCWSTR name);
// Without ..._UNCHANGED_REFCOUNT the module gains a reference that FreeLibrary gives back.
BOOL GetModuleHandleExA(DWORD flags, LPCSTR name, HMODULE* module);
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module);
HMODULE LoadLibraryA(LPCSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
BOOL FreeLibrary(HMODULE module);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);

inline DWORD GetModuleFileName(HMODULE module, LPSTR name, DWORD size) {
  return GetModuleFileNameA(module, name, size);
}
inline DWORD GetModuleFileName(HMODULE module, LPWSTR name, DWORD size) {
  return GetModuleFileNameW(module, name, size);
}
inline HMODULE GetModuleHandle(LPCSTR name) { return GetModuleHandleA(name); }
inline HMODULE GetModuleHandle(LPCWSTR name) { return GetModuleHandleW(name); }
inline HMODULE LoadLibrary(LPCSTR name) { return LoadLibraryA(name); }
inline HMODULE LoadLibrary(LPCWSTR name) { return LoadLibraryW(name); }
