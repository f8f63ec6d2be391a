// Run-time library: memory, counted strings, interlocked operations.
#include <cstring>

#include "platform/base/strings.h"
#include "platform/kernel/internal.h"

// These routines give drivers raw memory operations, counted UTF-16 strings and interlocked
// arithmetic. The memory routines that write skip the library call for a zero length, so their
// pointers are not used then. String lengths are in bytes while buffers are indexed in characters,
// hence the conversions by sizeof(WCHAR). Strings are NUL-terminated only where the buffer has
// room, so code must rely on Length.
void RtlZeroMemory(PVOID dst, SIZE_T n) {
  if (n) std::memset(dst, 0, n);
}
void RtlFillMemory(PVOID dst, SIZE_T n, UCHAR fill) {
  if (n) std::memset(dst, fill, n);
}
void RtlCopyMemory(PVOID dst, const void* src, SIZE_T n) {
  if (n) std::memcpy(dst, src, n);
}
void RtlMoveMemory(PVOID dst, const void* src, SIZE_T n) {
  if (n) std::memmove(dst, src, n);
}
// Returns how many leading bytes match, not an ordering: ABCD against ABXD gives 2, and the blocks
// are equal when the result is n.
SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
  auto pa = static_cast<const UCHAR*>(a);
  auto pb = static_cast<const UCHAR*>(b);
  SIZE_T i = 0;
  while (i < n && pa[i] == pb[i]) ++i;
  return i;
}

SIZE_T wcslen(PCWSTR s) { return plat::WStrLen(s); }

namespace {

// Upper-case folding as the platform's string compare uses it.
WCHAR Upcase(WCHAR c) {
  if (c >= u'a' && c <= u'z') return static_cast<WCHAR>(c - 32);
  // Maps the accented Latin-1 letters, e.g. 0xE9 to 0xC9. 0xF7 is the division sign, not a letter,
  // so it must stay as it is.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<WCHAR>(c - 32);
  return c;
}

USHORT Chars(PCUNICODE_STRING s) { return s && s->Buffer ? s->Length / sizeof(WCHAR) : 0; }

// Appends everything or nothing; on failure dst is unchanged. With Length 4 and MaximumLength 8,
// two more characters fit exactly and no terminator is written.
NTSTATUS Append(PUNICODE_STRING dst, const WCHAR* src, SIZE_T chars) {
  SIZE_T bytes = chars * sizeof(WCHAR);
  if (dst->Length + bytes > dst->MaximumLength) return STATUS_BUFFER_TOO_SMALL;
  if (bytes) std::memmove(reinterpret_cast<char*>(dst->Buffer) + dst->Length, src, bytes);
  dst->Length = static_cast<USHORT>(dst->Length + bytes);
  if (dst->Length + sizeof(WCHAR) <= dst->MaximumLength)
    dst->Buffer[dst->Length / sizeof(WCHAR)] = 0;
  return STATUS_SUCCESS;
}

}  // namespace

// Points s at the caller's text without copying, so the text must outlive s and must not be
// released through RtlFreeUnicodeString unless it is pool memory.
void RtlInitUnicodeString(PUNICODE_STRING s, PCWSTR text) {
  if (!text) {
    s->Length = s->MaximumLength = 0;
    s->Buffer = nullptr;
    return;
  }
  SIZE_T n = plat::WStrLen(text) * sizeof(WCHAR);
  // Keeps MaximumLength within a USHORT: 0xFFFC + 2 is 0xFFFE, whereas 0xFFFE + 2 would wrap to 0.
  if (n > 0xFFFC) n = 0xFFFC;
  s->Length = static_cast<USHORT>(n);
  s->MaximumLength = static_cast<USHORT>(n + sizeof(WCHAR));
  s->Buffer = const_cast<PWSTR>(text);
}

LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  USHORT na = Chars(a), nb = Chars(b);
  USHORT n = na < nb ? na : nb;
  for (USHORT i = 0; i < n; ++i) {
    WCHAR ca = a->Buffer[i], cb = b->Buffer[i];
    if (caseInsensitive) {
      ca = Upcase(ca);
      cb = Upcase(cb);
    }
    if (ca != cb) return static_cast<LONG>(ca) - static_cast<LONG>(cb);
  }
  // When one string is a prefix of the other, the shorter sorts first: "ab" against "abc" gives
  // -1.
  return static_cast<LONG>(na) - static_cast<LONG>(nb);
}

BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN caseInsensitive) {
  return Chars(a) == Chars(b) && RtlCompareUnicodeString(a, b, caseInsensitive) == 0;
}

NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dst, PCWSTR src) {
  return src ? Append(dst, src, plat::WStrLen(src)) : STATUS_SUCCESS;
}

NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dst, PCUNICODE_STRING src) {
  return Append(dst, src->Buffer, Chars(src));
}

void RtlCopyUnicodeString(PUNICODE_STRING dst, PCUNICODE_STRING src) {
  if (!src || !src->Buffer) {
    dst->Length = 0;
    return;
  }
  USHORT n = src->Length < dst->MaximumLength ? src->Length : dst->MaximumLength;
  // Truncation is silent and still returns no status; clearing the low bit keeps an odd
  // MaximumLength from splitting a character.
  n = static_cast<USHORT>(n & ~1u);
  std::memmove(dst->Buffer, src->Buffer, n);
  dst->Length = n;
  if (n + sizeof(WCHAR) <= dst->MaximumLength) dst->Buffer[n / sizeof(WCHAR)] = 0;
}

void RtlFreeUnicodeString(PUNICODE_STRING s) {
  // The buffer must be a live pool block, as FreePool bug checks on anything else. Clearing the
  // fields makes a second call harmless.
  if (s->Buffer) plat::kernel::FreePool(s->Buffer);
  s->Buffer = nullptr;
  s->Length = s->MaximumLength = 0;
}

NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s) {
  if (base == 0) base = 10;
  if (base != 2 && base != 8 && base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  // Base 2 needs up to 32 digits for a ULONG.
  WCHAR digits[33];
  int n = 0;
  do {
    ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + d - 10);
    value /= base;
  } while (value);
  // Room for the terminator is required here: 255 in base 16 is FF and needs 6 bytes. The digits
  // were produced lowest first, so the copy reverses them.
  if ((n + 1) * sizeof(WCHAR) > s->MaximumLength) return STATUS_BUFFER_OVERFLOW;
  for (int i = 0; i < n; ++i) s->Buffer[i] = digits[n - 1 - i];
  s->Buffer[n] = 0;
  s->Length = static_cast<USHORT>(n * sizeof(WCHAR));
  return STATUS_SUCCESS;
}

LONG _wcsicmp(PCWSTR a, PCWSTR b) {
  for (;; ++a, ++b) {
    WCHAR ca = Upcase(*a), cb = Upcase(*b);
    // Stops at the first difference or at a common end; a shorter string meets its 0 first and
    // compares as less.
    if (ca != cb || !ca) return static_cast<LONG>(ca) - static_cast<LONG>(cb);
  }
}

// Interlocked operations: sequentially consistent atomics on the caller's word.
LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(LONG volatile* p, LONG v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedIncrement and InterlockedDecrement,
// which return the new one.
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
  return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  // On a mismatch the builtin stores the current value in comparand; on a match comparand already
  // equals the old value. Either way the old value is returned, and the caller detects success by
  // comparing it with its own comparand.
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
