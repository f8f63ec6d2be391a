// The user-mode registry API over the machine's hive (plat::registry::Current()), which the
// kernel side's registry services share.
//   Roots: HKEY_LOCAL_MACHINE = hive key "Machine", HKEY_CURRENT_USER = "User",
//     HKEY_CLASSES_ROOT = "Machine\Software\Classes" (where COM classes are registered).
//   RegCreateKeyExA/W, RegOpenKeyExA/W, RegCloseKey; RegQueryValueExA/W, RegSetValueExA/W,
//   RegDeleteValueA/W; RegEnumValueA/W, RegEnumKeyExA/W (in creation order);
//   RegDeleteKeyA/W (a key without sub-keys), RegDeleteTreeA/W, SHDeleteKeyA/W (recursive).
// Results are ERROR_* codes. Missing keys and values give ERROR_FILE_NOT_FOUND; a data buffer
// that is too small gives ERROR_MORE_DATA with the size needed; a key deleted while open gives
// ERROR_KEY_DELETED; access not granted when the key was opened gives ERROR_ACCESS_DENIED; no
// machine up gives ERROR_NOT_READY. The ANSI forms take UTF-8 names and, for REG_SZ,
// REG_EXPAND_SZ and REG_MULTI_SZ, UTF-8 data, kept as UTF-16 in the hive; input that is not
// valid UTF-8 gives ERROR_NO_UNICODE_TRANSLATION.
#pragma once
#include "platform/base/access.h"
#include "platform/win32/win_types.h"

using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = ACCESS_MASK;

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u));


constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM MAXIMUM_ALLOWED = 0x02000000;


LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                     REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                     LPDWORD disposition);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LONG RegCloseKey(HKEY key);

// `data` null with `size` given asks for the size; both null asks whether the value exists.
LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR name);
LONG RegDeleteValueW(HKEY key, LPCWSTR name);

// `nameLength`: in, the name buffer's size in characters with the NUL; out, the name's length
// without it. A name that does not fit gives ERROR_MORE_DATA; past the last entry
// ERROR_NO_MORE_ITEMS.
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPDWORD type, LPBYTE data, LPDWORD size);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classLength, PFILETIME lastWrite);
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWrite);

// A key with sub-keys is not deleted (ERROR_ACCESS_DENIED).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
// Deletes the sub-key with everything under it; with no sub-key, empties `key` itself (its
// values and sub-keys) and keeps it.
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey);
// The shell's recursive delete: the sub-key and everything under it.
LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey);
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey);

inline LONG RegCreateKeyEx(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                           REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                           LPDWORD disposition) {
  return RegCreateKeyExA(key, subKey, reserved, keyClass, options, access, security, result,
                         disposition);
}
inline LONG RegOpenKeyEx(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) {
  return RegOpenKeyExA(key, subKey, options, access, result);
}
inline LONG RegQueryValueEx(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                            LPDWORD size) {
  return RegQueryValueExA(key, name, reserved, type, data, size);
}
inline LONG RegSetValueEx(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data,
                          DWORD size) {
  return RegSetValueExA(key, name, reserved, type, data, size);
}
inline LONG RegDeleteValue(HKEY key, LPCSTR name) { return RegDeleteValueA(key, name); }
inline LONG RegEnumValue(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                         LPDWORD type, LPBYTE data, LPDWORD size) {
  return RegEnumValueA(key, index, name, nameLength, reserved, type, data, size);
}
inline LONG RegEnumKeyEx(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD reserved,
                         LPSTR keyClass, LPDWORD classLength, PFILETIME lastWrite) {
  return RegEnumKeyExA(key, index, name, nameLength, reserved, keyClass, classLength, lastWrite);
}
inline LONG RegDeleteKey(HKEY key, LPCSTR subKey) { return RegDeleteKeyA(key, subKey); }
inline LONG RegDeleteTree(HKEY key, LPCSTR subKey) { return RegDeleteTreeA(key, subKey); }
inline LSTATUS SHDeleteKey(HKEY key, LPCSTR subKey) { return SHDeleteKeyA(key, subKey); }
