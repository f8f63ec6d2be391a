// The device's configuration in its driver key: every value is read and written through these
// routines, addressed by an optional sub-key (NULL or empty: the key itself) and a value name.
// Each call opens and closes its own sub-key handle; nothing is shared between threads.
#pragma once
#include "driver/adapter.h"

// Opens `subKey` below `parent` (all access, case-insensitive); NULL or empty opens the parent
// itself again. The caller closes `key`.
NTSTATUS OpenSubKey(PCWSTR subKey, HANDLE parent, PHANDLE key);

// The DWORD value, or `defaultValue` when the sub-key or the value is missing or the value is
// not a 4-byte REG_DWORD.
ULONG ReadRegistryDword(PCWSTR subKey, PCWSTR name, ULONG defaultValue, HANDLE parent);
// Writes into an existing sub-key; a missing sub-key fails with the open's status.
NTSTATUS WriteRegistryDword(PCWSTR subKey, PCWSTR name, ULONG value, HANDLE parent);

// Reads a string value into `buffer` of `bufferBytes` bytes, always null-terminated. A missing
// value takes `defaultText` (NULL: the read fails). A value that is not a string, or a string
// that does not fit with its terminator, fails the read; the buffer then holds an empty string.
NTSTATUS ReadRegistryString(PCWSTR subKey, PCWSTR name, PCWSTR defaultText, PWSTR buffer,
                            ULONG bufferBytes, HANDLE parent);
NTSTATUS WriteRegistryString(PCWSTR subKey, PCWSTR name, PCWSTR text, HANDLE parent);

// Reads a chip's register image: "Reg0", "Reg1", ... "RegA" ... (upper-case hexadecimal), each
// the low byte of a DWORD whose default is its own index. At most `capacity` registers are read
// whatever `count` says. `index` receives the number of registers stored; a value of another
// type stops the read with the query's status.
NTSTATUS ReadRegisterTable(PCWSTR subKey, UCHAR* image, ULONG capacity, ULONG count, ULONG* index,
                           HANDLE parent);

// Characters of the buffer that IntegerToText needs: ten digits of a 32-bit value and the null.
constexpr ULONG kIntegerTextChars = 11;
// The value in base 10 or 16 without leading zeros, digits above 9 as upper-case letters.
// Other bases: STATUS_INVALID_PARAMETER and an empty text.
NTSTATUS IntegerToText(ULONG value, ULONG base, PWSTR buffer);

// Opens a key of the device and keeps its handle (0 when the open failed) until destroyed.
class DriverKeyHolder {
 public:
  DriverKeyHolder(PDEVICE_OBJECT device, ULONG keyType, ACCESS_MASK access);
  ~DriverKeyHolder();
  DriverKeyHolder(const DriverKeyHolder&) = delete;
  DriverKeyHolder& operator=(const DriverKeyHolder&) = delete;
  HANDLE Handle() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// Sets the capture or the render side's standard; when it changed and the caller runs at
// passive level, saves the capture side's standard as "VideoStandard". Always succeeds.
NTSTATUS SetVideoStandard(AdapterContext* ctx, ULONG standard, bool captureSide);
// PAL-M and the NTSC standards have 525 lines; every other value, 0 included, counts as 625.
bool Is625Line(const AdapterContext* ctx, bool captureSide);
