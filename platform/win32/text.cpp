/*
 * Converts text between UTF-8 bytes and UTF-16 units behind the Win32 signatures. Both directions
 * take the same path: the arguments are checked, the whole result is built in a local string, and
 * Store then reports its length or copies it. The caller's buffer is therefore written only when
 * everything fits.
 */
#include "platform/win32/text.h"

#include <cstring>
#include <string>

#include "platform/base/strings.h"
#include "platform/win32/internal/host.h"

namespace {

using plat::win32::detail::Fail;

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_UTF8; }

template <class Ch>
std::size_t Length(const Ch* s) {
  std::size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// The size query is answered before the room check, so an output size of 0 is not taken for a
// short buffer. No terminator is added here: "abc" with length -1 stores 4 units, the NUL among
// them, but with length 3 it stores 3 and leaves termination to the caller.
template <class Ch, class Str>
int Store(const Str& converted, Ch* out, int outLength) {
  const auto n = static_cast<int>(converted.size());
  if (outLength == 0) return n;
  if (n > outLength) return Fail(ERROR_INSUFFICIENT_BUFFER, 0);
  std::memcpy(out, converted.data(), converted.size() * sizeof(Ch));
  return n;
}

}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int outLength) {
  if (!KnownCodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER, 0);
  if (!text || length == 0 || length < -1 || outLength < 0 || (outLength > 0 && !out))
    return Fail(ERROR_INVALID_PARAMETER, 0);
  // MB_PRECOMPOSED is accepted with the two ANSI pages but changes nothing in the conversion; with
  // CP_UTF8 it fails as an invalid flag.
  const DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                            : MB_ERR_INVALID_CHARS | MB_PRECOMPOSED;
  if (flags & ~allowed) return Fail(ERROR_INVALID_FLAGS, 0);
  std::string_view in(text, length == -1 ? Length(text) + 1 : static_cast<std::size_t>(length));
  std::u16string converted;
  if (flags & MB_ERR_INVALID_CHARS) {
    auto w = plat::Utf8ToUtf16(in);
    if (!w) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    converted = std::move(*w);
  } else {
    converted = plat::Widen(in);
  }
  return Store(converted, out, outLength);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int outLength, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!KnownCodePage(codePage)) return Fail(ERROR_INVALID_PARAMETER, 0);
  // An input length of 0 is an error, not an empty result.
  if (!text || length == 0 || length < -1 || outLength < 0 || (outLength > 0 && !out) ||
      defaultChar || usedDefaultChar)
    return Fail(ERROR_INVALID_PARAMETER, 0);
  if (flags & ~WC_ERR_INVALID_CHARS) return Fail(ERROR_INVALID_FLAGS, 0);
  std::u16string_view in(text, length == -1 ? Length(text) + 1 : static_cast<std::size_t>(length));
  std::string converted;
  if (flags & WC_ERR_INVALID_CHARS) {
    auto s = plat::Utf16ToUtf8(in);
    if (!s) return Fail(ERROR_NO_UNICODE_TRANSLATION, 0);
    converted = std::move(*s);
  } else {
    converted = plat::Narrow(in);
  }
  return Store(converted, out, outLength);
}
