// Base types of the platform: exact-width integers with the platform's names.
#pragma once
#include <cstddef>
#include <cstdint>

using LONG = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using USHORT = std::uint16_t;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using UCHAR = std::uint8_t;
using BYTE = std::uint8_t;
using CHAR = char;
using CCHAR = char;
using BOOLEAN = std::uint8_t;
using BOOL = std::int32_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using DWORD64 = std::uint64_t;
using DWORDLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using PVOID = void*;
using LPVOID = void*;
using HANDLE = void*;
using NTSTATUS = std::int32_t;
using HRESULT = std::int32_t;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using PWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;
using KPRIORITY = LONG;
using ACCESS_MASK = ULONG;

#ifndef TRUE
// The guard keeps a definition that an earlier include has made.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// The halves line up with QuadPart on a little-endian machine: 0x100000002 reads as HighPart 1 and
// LowPart 2. HighPart is signed, so it carries the sign of the whole.
union LARGE_INTEGER {
  struct {
    ULONG LowPart;
    LONG HighPart;
  };
  LONGLONG QuadPart;
};
union ULARGE_INTEGER {
  struct {
    ULONG LowPart;
    ULONG HighPart;
  };
  ULONGLONG QuadPart;
};

struct RECT {
  LONG left, top, right, bottom;
};
struct POINT {
  LONG x, y;
};
struct SIZE {
  LONG cx, cy;
};

static_assert(sizeof(LONG) == 4 && sizeof(ULONG) == 4 && sizeof(DWORD) == 4);
static_assert(sizeof(NTSTATUS) == 4 && sizeof(HRESULT) == 4 && sizeof(WCHAR) == 2);
// Padding between the halves would make the union larger than QuadPart.
static_assert(sizeof(LARGE_INTEGER) == 8);

// Failure codes have the top bit set, so the cast to a signed 32-bit type makes them negative:
// 0xC0000001 fails, while 0 and positive codes pass.
#define NT_SUCCESS(s) (static_cast<NTSTATUS>(s) >= 0)
#define SUCCEEDED(hr) (static_cast<HRESULT>(hr) >= 0)
// The exact opposite of SUCCEEDED. A code of 1 counts as success, so testing for zero is not the
// same.
#define FAILED(hr) (static_cast<HRESULT>(hr) < 0)
