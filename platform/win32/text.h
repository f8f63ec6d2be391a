// Conversion between the ANSI code page (UTF-8 here) and UTF-16.
//   MultiByteToWideChar, WideCharToMultiByte: CP_ACP and CP_THREAD_ACP (both UTF-8) and CP_UTF8.
//   A length of -1 converts through the terminating NUL and counts it; an output size of 0 asks
//   for the size needed. Invalid input becomes U+FFFD, or fails with
//   ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS; a short
//   buffer fails with ERROR_INSUFFICIENT_BUFFER.
#pragma once
#include "platform/win32/win_types.h"

constexpr UINT CP_ACP = 0;
constexpr UINT CP_THREAD_ACP = 3;
constexpr UINT CP_UTF8 = 65001;

constexpr DWORD MB_PRECOMPOSED = 0x1;
constexpr DWORD MB_ERR_INVALID_CHARS = 0x8;
constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int outLength);
// With the UTF-8 code pages no default character can be used: `defaultChar` and
// `usedDefaultChar` must be null.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int outLength, LPCSTR defaultChar, LPBOOL usedDefaultChar);
