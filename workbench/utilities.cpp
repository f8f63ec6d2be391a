/*
 * Formats texts, loads resource strings and system messages, and answers questions about files,
 * volumes and program paths. Each text function fills a std::string through one of the Into
 * helpers, which cap the length; the variants differ in whether that string is a slot of a shared
 * ring or one returned to the caller. A pointer into the ring is good only until later calls come
 * round to its slot, so a text that must last belongs in the returning variants. One lock guards
 * the ring index and the cached program folder, but not the text being written into a slot.
 */
#include "workbench/utilities.h"

#include <cstdio>
#include <cstring>

namespace {

// One more than the longest text, for the NUL that the C functions write.
constexpr std::size_t kTempBufferSize = kTempTextMax + 1;
constexpr std::size_t kVolumeRootSize = 260;
constexpr DWORD kFileSystemNameSize = 32;

// The ring, its index and the program folder. Created on first use and kept for the whole
// process on purpose: status texts are still formatted while static objects of the program
// are destroyed at exit, so this state must not go before them.
struct SharedState {
  CRITICAL_SECTION lock;
  std::string ring[kTempRingSize];
  int next = 0;
  std::string programDirectory;

  // The lock must be ready before the first Locked is built. The constructor runs inside the
  // initialization of a function-local static, which C++ performs once even when threads meet
  // there.
  SharedState() { InitializeCriticalSection(&lock); }
};

SharedState& State() {
  static SharedState* state = new SharedState;
  return *state;
}

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION* lock) : lock_(lock) { EnterCriticalSection(lock_); }
  ~Locked() { LeaveCriticalSection(lock_); }
  // A copy would leave the critical section a second time.
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION* lock_;
};

// Length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  // Bytes from 0xF8 up start no valid sequence and count as 1, as do continuation bytes from 0x80
  // to 0xBF.
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Drops a UTF-8 sequence that a cut left incomplete at the end of `text`.
void DropIncompleteTail(std::string& text) {
  // Steps back over continuation bytes to the byte that starts the last sequence, looking at four
  // bytes at most. If the text ends in E2 82, the lead E2 promises three bytes but only two are
  // there, so both go; E2 82 AC would stay.
  std::size_t lead = text.size();
  for (int back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    if ((static_cast<unsigned char>(text[lead]) & 0xC0) != 0x80) break;
  }
  if (lead < text.size() && lead + SequenceLength(static_cast<unsigned char>(text[lead])) > text.size())
    text.resize(lead);
}

void FormatInto(std::string& out, const char* format, va_list* args) {
  out.reserve(kTempBufferSize);
  out.clear();
  if (!format) return;
  // Without arguments the text is copied as it stands, so a percent sign in it is not interpreted.
  if (!args) {
    std::size_t length = std::strlen(format);
    out.assign(format, length < kTempTextMax ? length : kTempTextMax);
    if (length > kTempTextMax) DropIncompleteTail(out);
    return;
  }
  va_list copy;
  // Formatting uses up a va_list, so it works on a copy and leaves the caller's list for the
  // caller to end.
  va_copy(copy, *args);
  out.resize(kTempBufferSize);
  int n = std::vsnprintf(out.data(), kTempBufferSize, format, copy);
  va_end(copy);
  if (n < 0) {
    out.clear();
    return;
  }
  // The return value is the length the full text would have had, not what was written. If it is
  // five over kTempTextMax, the string keeps the first kTempTextMax characters, and the tail check
  // then removes a split character. The resize also drops the slot reserved for the NUL.
  out.resize(static_cast<std::size_t>(n) < kTempTextMax ? static_cast<std::size_t>(n) : kTempTextMax);
  if (static_cast<std::size_t>(n) > kTempTextMax) DropIncompleteTail(out);
}

void LoadStringInto(std::string& out, UINT id) {
  out.resize(kTempBufferSize);
  // The null module means the running program's own string table. A missing id returns 0 and gives
  // an empty text.
  int n = LoadStringA(nullptr, id, out.data(), static_cast<int>(kTempBufferSize));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
}

void SystemMessageInto(std::string& out, DWORD error) {
  out.resize(kTempBufferSize);
  // Inserts are ignored because no arguments are supplied for them; placeholders such as %1 stay
  // in the text. A failure returns 0 characters and so an empty text.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), out.data(),
                           static_cast<DWORD>(kTempBufferSize), nullptr);
  out.resize(n < kTempBufferSize ? n : kTempTextMax);
}

// Only `text` is folded to upper case, so `prefix` must be given in upper case. A shorter text
// stops at its NUL, which differs from the prefix character. With the prefix FAT, fat32 matches
// and exFAT fails at its first letter.
bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (a != b) return false;
  }
  return true;
}

// FAT, FAT12, FAT16, FAT32: files below 4 GiB. NTFS, exFAT and the others have no such limit.
bool IsFatFamily(const char* fileSystem) { return StartsWithNoCase(fileSystem, "FAT"); }

bool FailWith(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

std::string* NextTempBuffer() {
  SharedState& s = State();
  Locked hold(&s.lock);
  // The index may rest at kTempRingSize after the last slot is handed out and is brought back to 0
  // by the next call.
  if (s.next >= kTempRingSize) s.next = 0;
  return &s.ring[s.next++];
}

char* LoadStringTemp(UINT id) {
  std::string* buffer = NextTempBuffer();
  LoadStringInto(*buffer, id);
  return buffer->data();
}

char* FormatTempV(const char* format, va_list* args) {
  std::string* buffer = NextTempBuffer();
  FormatInto(*buffer, format, args);
  return buffer->data();
}

char* FormatTemp(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = FormatTempV(format, &args);
  va_end(args);
  return text;
}

char* FormatStringId(UINT id, ...) {
  // The format occupies one slot and the result the next, so the ring needs at least two slots, or
  // the result would overwrite its own format.
  const char* format = LoadStringTemp(id);
  va_list args;
  va_start(args, id);
  char* text = FormatTempV(format, &args);
  va_end(args);
  return text;
}

char* FormatSystemMessage(const char* format, DWORD error) {
  std::string* buffer = NextTempBuffer();
  SystemMessageInto(*buffer, error);
  // Without a format the message itself is returned. With one, the message is its single argument
  // and the result takes a second slot.
  if (!format) return buffer->data();
  return FormatTemp(format, buffer->c_str());
}

std::string LoadStringText(UINT id) {
  std::string text;
  LoadStringInto(text, id);
  return text;
}

std::string FormatTextV(const char* format, va_list* args) {
  std::string text;
  FormatInto(text, format, args);
  return text;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, &args);
  va_end(args);
  return text;
}

std::string FormatStringIdText(UINT id, ...) {
  std::string format = LoadStringText(id);
  va_list args;
  va_start(args, id);
  std::string text = FormatTextV(format.c_str(), &args);
  va_end(args);
  return text;
}

std::string SystemMessageText(DWORD error) {
  std::string text;
  SystemMessageInto(text, error);
  return text;
}

bool GetFileSize64(const char* path, ULONGLONG* size) {
  // Sharing both reads and writes lets the size be taken while another handle is still writing the
  // file, provided that handle allows reading.
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER bytes{};
  bool ok = GetFileSizeEx(file, &bytes) != FALSE;
  CloseHandle(file);
  if (ok && size) *size = static_cast<ULONGLONG>(bytes.QuadPart);
  return ok;
}

bool GetVolumeRoot(const char* path, char* root, std::size_t size) {
  if (!path || !root) return FailWith(ERROR_INVALID_PARAMETER);
  if (path[0] && path[1] == ':') {
    if (size < 4) return FailWith(ERROR_BUFFER_OVERFLOW);
    root[0] = path[0];
    root[1] = ':';
    root[2] = '\\';
    root[3] = '\0';
    return true;
  }
  if (path[0] == '\\' && path[1] == '\\') {
    const char* serverEnd = std::strchr(path + 2, '\\');
    if (!serverEnd) return FailWith(ERROR_INVALID_PARAMETER);
    const char* shareEnd = std::strchr(serverEnd + 1, '\\');
    if (!shareEnd) return FailWith(ERROR_INVALID_PARAMETER);
    // The root keeps its closing backslash, which the volume functions require. For
    // \\srv\pub\a.avi the share ends at index 9, so 10 characters are copied and the buffer needs
    // 11. A path that ends with the share name, without a backslash, has been refused above.
    std::size_t length = static_cast<std::size_t>(shareEnd - path) + 1;
    if (length + 1 > size) return FailWith(ERROR_BUFFER_OVERFLOW);
    std::memcpy(root, path, length);
    root[length] = '\0';
    return true;
  }
  return FailWith(ERROR_INVALID_PARAMETER);
}

bool GetVolumeLimits(const char* path, ULONGLONG* freeBytes, ULONGLONG* fileLimitBytes) {
  // Cleared first, so that the limit reads as "none" after a failure too. The free space is
  // written only on success.
  if (fileLimitBytes) *fileLimitBytes = 0;
  char root[kVolumeRootSize];
  if (!GetVolumeRoot(path, root, sizeof root)) return false;
  char fileSystem[kFileSystemNameSize];
  if (!GetVolumeInformationA(root, nullptr, 0, nullptr, nullptr, nullptr, fileSystem,
                             kFileSystemNameSize))
    return false;
  ULARGE_INTEGER available{};
  // This is the space available to the calling user, which a disk quota can make smaller than the
  // volume's free space.
  if (!GetDiskFreeSpaceExA(root, &available, nullptr, nullptr)) return false;
  if (fileLimitBytes && IsFatFamily(fileSystem)) *fileLimitBytes = kFatFileLimitBytes;
  if (freeBytes) *freeBytes = available.QuadPart;
  return true;
}

const char* GetProgramDirectory() {
  SharedState& s = State();
  // The lock covers the first lookup. Once the folder is filled in it is not changed again, so the
  // returned pointer remains usable after the lock is released.
  Locked hold(&s.lock);
  if (s.programDirectory.empty()) {
    char name[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, name, MAX_PATH);
    std::string file(name, n < MAX_PATH ? n : MAX_PATH - 1);
    std::size_t cut = file.rfind('\\');
    // The folder is kept without its trailing backslash; GetAppFilePath adds one when it joins a
    // name.
    s.programDirectory = cut == std::string::npos ? std::string() : file.substr(0, cut);
  }
  return s.programDirectory.c_str();
}

std::string& GetAppFilePath(std::string& out, const char* name) {
  // The empty test must come first: it ensures there is a first character, so that reading the
  // second stays within the string. Names with a drive or a leading double backslash are then
  // taken unchanged, and the rest are placed under the program folder.
  if (!name || !*name) {
    out.clear();
  } else if (name[1] == ':' || (name[0] == '\\' && name[1] == '\\')) {
    out = name;
  } else {
    out = GetProgramDirectory();
    out += '\\';
    out += name;
  }
  return out;
}

std::string AppFilePath(const char* name) {
  std::string path;
  return GetAppFilePath(path, name);
}
