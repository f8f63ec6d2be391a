// Helpers shared by the layer's sources: failing with a last error, host error codes.
#pragma once
#include <string>

#include "platform/win32/win_error.h"

namespace plat::win32::detail {

// An ANSI (UTF-8) path name as UTF-16, checked as the ANSI file functions check it:
// ERROR_NO_UNICODE_TRANSLATION, ERROR_FILENAME_EXCED_RANGE (MAX_PATH characters or more).
DWORD AnsiPathName(const char* name, std::u16string* wide);

// The Win32 code for a host errno value.
DWORD FromErrno(int err);

// Sets the last error and returns `result`, for the usual "fail with code" exits.
template <class R>
R Fail(DWORD code, R result) {
  SetLastError(code);
  return result;
}
inline BOOL Fail(DWORD code) { return Fail(code, BOOL{FALSE}); }

}  // namespace plat::win32::detail
