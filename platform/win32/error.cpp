/*
 * Keeps a last-error code for each thread, turns Win32 error codes into English system messages,
 * offers local heap blocks and maps errno values to Win32 codes. Both FormatMessage functions run
 * the same two steps: LookUp takes the text from a fixed table or gives an error code, then
 * Deliver copies it to the caller's buffer or to a new block from LocalAlloc. Such a block belongs
 * to the caller, who releases it with LocalFree. Failures along the way go through Fail and return
 * 0 as the character count.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/strings.h"
#include "platform/win32/internal/host.h"
#include "platform/win32/win_error.h"

namespace {

// Each thread has its own value, starting at 0, so one thread's failure does not overwrite the
// code another thread is about to read.
thread_local DWORD t_lastError = 0;

struct SystemText {
  LONG code;
  // Held without the line ending; LookUp appends CR LF to its own copy, so a new entry must not
  // include one.
  const char* text;
};

// The system's message texts, each ending in CR LF as the system's own do.
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, "Incorrect function."},
    {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, "The system cannot find the path specified."},
    {ERROR_TOO_MANY_OPEN_FILES, "The system cannot open the file."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, "The data is invalid."},
    {ERROR_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {ERROR_WRITE_PROTECT, "The media is write protected."},
    {ERROR_CRC, "Data error (cyclic redundancy check)."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_BAD_LENGTH, "The program issued a command but the command length is incorrect."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION,
     "The process cannot access the file because it is being used by another process."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_NOT_SUPPORTED, "The request is not supported."},
    {ERROR_BAD_NETPATH, "The network path was not found."},
    {ERROR_FILE_EXISTS, "The file exists."},
    {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
    {ERROR_BUFFER_OVERFLOW, "The file name is too long."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, "This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, "The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, "The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, "The specified procedure could not be found."},
    {ERROR_NEGATIVE_SEEK,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {ERROR_DIR_NOT_ROOT, "The directory is not a subdirectory of the root directory."},
    {ERROR_BAD_PATHNAME, "The specified path is invalid."},
    {ERROR_BUSY, "The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_BAD_EXE_FORMAT, "The module is not a valid application."},
    {ERROR_FILENAME_EXCED_RANGE, "The filename or extension is too long."},
    {ERROR_PIPE_BUSY, "All pipe instances are busy."},
    {ERROR_MORE_DATA, "More data is available."},
    {ERROR_NO_MORE_ITEMS, "No more data is available."},
    {ERROR_DIRECTORY, "The directory name is invalid."},
    {ERROR_NOT_OWNER, "Attempt to release mutex not owned by caller."},
    {ERROR_TOO_MANY_POSTS, "Too many posts were made to a semaphore."},
    {ERROR_MR_MID_NOT_FOUND,
     "The system cannot find message text for message number 0x%1 in the message file for %2."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application request."},
    {ERROR_INVALID_FLAGS, "Invalid flags."},
    {ERROR_REGISTRY_IO_FAILED,
     "An I/O operation initiated by the registry failed unrecoverably."},
    {ERROR_KEY_DELETED, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {ERROR_NO_UNICODE_TRANSLATION,
     "No mapping for the Unicode character exists in the target multi-byte code page."},
    {ERROR_DEVICE_NOT_CONNECTED, "The device is not connected."},
    {ERROR_NOT_FOUND, "Element not found."},
    {ERROR_NO_MATCH, "There was no match for the specified key in the index."},
    {ERROR_SET_NOT_FOUND, "The property set specified does not exist on the object."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_NO_SYSTEM_RESOURCES,
     "Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, "This operation returned because the timeout period expired."},
    {ERROR_INVALID_USER_BUFFER,
     "The supplied user buffer is not valid for the requested operation."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
};

// Returns a pointer into the static table, or null for a code that has no entry. Example:
// 0x80070005 has the upper half 0x8007, so it is cut to 5 and gives "Access is denied.";
// 0x80004005 keeps its full value and is searched as it stands.
const char* FindSystemText(DWORD id) {
  // A Win32-facility HRESULT carries the code in its low 16 bits.
  if ((id & 0xFFFF0000u) == 0x80070000u) id &= 0xFFFFu;
  for (const auto& t : kSystemTexts)
    if (static_cast<DWORD>(t.code) == id) return t.text;
  return nullptr;
}

// Only the primary language, the low 10 bits, decides; the sublanguage is ignored. Example: 0x0409
// gives 9, English, and is accepted, while 0x0407 gives 7 and is refused.
bool LanguageKnown(DWORD lang) {
  WORD primary = static_cast<WORD>(lang & 0x3FF);
  return lang == 0 || primary == LANG_NEUTRAL || primary == LANG_ENGLISH;
}

// Finds the text of a FormatMessage request; 0 when found, else the error to set.
DWORD LookUp(DWORD flags, DWORD id, DWORD lang, std::string* text) {
  // The system table must be the one source named: adding a string or module source is refused
  // even with the system flag set.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) ||
      (flags & (FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE)))
    return ERROR_INVALID_PARAMETER;
  if (!LanguageKnown(lang)) return ERROR_MR_MID_NOT_FOUND;
  const char* t = FindSystemText(id);
  if (!t) return ERROR_MR_MID_NOT_FOUND;
  *text = t;
  text->append("\r\n");
  return 0;
}

// Stores `text` (with its NUL) the way FormatMessage hands it out; returns the count or 0.
template <class Ch>
DWORD Deliver(DWORD flags, const std::basic_string<Ch>& text, Ch* buffer, DWORD size) {
  // Counted in characters with the NUL: "Access is denied." is 17, CR LF makes 19, so `need` is
  // 20.
  const std::size_t need = text.size() + 1;
  Ch* out;
  // With this flag `buffer` is really the address of the caller's pointer, cast to a character
  // pointer; it receives the new block's address.
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    if (!buffer) return plat::win32::detail::Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    // `size` is a minimum here, not a limit: for a `need` of 20, a size of 0 allocates 20
    // characters and a size of 64 allocates 64.
    std::size_t n = need > size ? need : size;
    out = static_cast<Ch*>(LocalAlloc(LMEM_FIXED, n * sizeof(Ch)));
    if (!out) return plat::win32::detail::Fail(ERROR_NOT_ENOUGH_MEMORY, DWORD{0});
    *reinterpret_cast<Ch**>(buffer) = out;
  } else {
    if (!buffer) return plat::win32::detail::Fail(ERROR_INVALID_PARAMETER, DWORD{0});
    if (need > size) return plat::win32::detail::Fail(ERROR_INSUFFICIENT_BUFFER, DWORD{0});
    out = buffer;
  }
  std::memcpy(out, text.c_str(), need * sizeof(Ch));
  // The count leaves out the NUL. It cannot be 0 on success, as each found text has at least CR
  // LF.
  return static_cast<DWORD>(text.size());
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

// The source and argument list are ignored, so an insert such as %1 in a system text comes out
// unchanged, whatever the flags say about inserts.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list*) {
  std::string text;
  if (DWORD e = LookUp(flags, messageId, languageId, &text))
    return plat::win32::detail::Fail(e, DWORD{0});
  return Deliver(flags, text, buffer, size);
}

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPWSTR buffer,
                     DWORD size, va_list*) {
  std::string text;
  if (DWORD e = LookUp(flags, messageId, languageId, &text))
    return plat::win32::detail::Fail(e, DWORD{0});
  // Widened before delivery so that the needed size and the returned count are in WCHAR units.
  return Deliver(flags, plat::Widen(text), buffer, size);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  // Zero bytes are raised to one, so a null result means lack of memory and not an empty request.
  void* p = (flags & LMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1)
                                    : std::malloc(bytes ? bytes : 1);
  if (!p) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return p;
}

// Null is accepted, as free ignores it; the null result is how LocalFree reports success.
HLOCAL LocalFree(HLOCAL mem) {
  std::free(mem);
  return nullptr;
}

namespace plat::win32::detail {

// Takes the errno value as an argument, so callers must read errno before another call can change
// it.
DWORD FromErrno(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    // A used-up quota or a file past the size limit reads as a full disk, the error WriteFile also
    // gives when a volume has no room.
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    // An errno value without a case becomes a general failure, so a failed call does not turn into
    // ERROR_SUCCESS.
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace plat::win32::detail
