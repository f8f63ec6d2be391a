// File version information of a module.
//   GetFileVersionInfoSizeA / GetFileVersionInfoA: the version block of a module file, found by
//     its path among the loaded modules that carry a version resource (RT_VERSION); 0/FALSE with
//     ERROR_RESOURCE_TYPE_NOT_FOUND for a file without one (ERROR_FILE_NOT_FOUND: no such
//     module loaded).
//   VerQueryValueA: "\\" gives the VS_FIXEDFILEINFO; "\\VarFileInfo\\Translation" the
//     language and code page words; "\\StringFileInfo\\<lang+cp>\\<key>" a text.
#pragma once
#include "platform/win32/win_types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;  // 0xFEEF04BD
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;

DWORD GetFileVersionInfoSizeA(LPCSTR path, LPDWORD handle);
BOOL GetFileVersionInfoA(LPCSTR path, DWORD handle, DWORD size, LPVOID data);
BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length);
inline DWORD GetFileVersionInfoSize(LPCSTR path, LPDWORD handle) { return GetFileVersionInfoSizeA(path, handle); }
inline BOOL GetFileVersionInfo(LPCSTR path, DWORD handle, DWORD size, LPVOID data) {
  return GetFileVersionInfoA(path, handle, size, data);
}
inline BOOL VerQueryValue(LPCVOID block, LPCSTR subBlock, LPVOID* value, UINT* length) {
  return VerQueryValueA(block, subBlock, value, length);
}

namespace plat::win32 {

// The record of a module's RT_VERSION resource.
struct VersionString {
  const char* key;
  const char* value;
};
struct VersionResource {
  VS_FIXEDFILEINFO fixed;
  WORD language;  // e.g. 0x0409
  WORD codePage;  // e.g. 1200
  const VersionString* strings;
  DWORD count;
};

}  // namespace plat::win32
