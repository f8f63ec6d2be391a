/*
 * Reads and writes typed registry values below a handle the caller supplies. Each access opens the
 * sub-key through OpenSubKey, queries or writes, and closes the handle again whatever the result.
 * DWORD reads hide failures behind a default, whereas string and register-table reads return a
 * status. SetVideoStandard keeps the standards in the adapter context and saves the capture one
 * through DriverKeyHolder; Is625Line reads only the context.
 */
#include "driver/registry_config.h"

#include <cstddef>

namespace {

// The value's data must fit here for a DWORD query; anything longer is not a DWORD.
struct DwordQuery {
  KEY_VALUE_PARTIAL_INFORMATION info;
  UCHAR room[sizeof(ULONG)];
};

// A DWORD of an open key. A missing value gives the default and success; a value of another
// type or size fails with STATUS_OBJECT_TYPE_MISMATCH.
NTSTATUS QueryDword(HANDLE key, PCWSTR name, ULONG defaultValue, ULONG* value) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  DwordQuery query;
  ULONG length = 0;
  NTSTATUS status =
      ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, &query, sizeof(query), &length);
  // Success here lets ReadRegisterTable run on across gaps in its numbering.
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    *value = defaultValue;
    return STATUS_SUCCESS;
  }
  if (status == STATUS_BUFFER_OVERFLOW || status == STATUS_BUFFER_TOO_SMALL)
    return STATUS_OBJECT_TYPE_MISMATCH;
  if (!NT_SUCCESS(status)) return status;
  // Fitting the buffer does not prove a DWORD: a one-character REG_SZ also takes four bytes with
  // its null and differs only in type.
  if (query.info.Type != REG_DWORD || query.info.DataLength != sizeof(ULONG))
    return STATUS_OBJECT_TYPE_MISMATCH;
  RtlCopyMemory(value, query.info.Data, sizeof(ULONG));
  return STATUS_SUCCESS;
}

bool IsStringType(ULONG type) { return type == REG_SZ || type == REG_EXPAND_SZ; }

// Copies `chars` characters and a null into the buffer when they fit.
NTSTATUS StoreText(PWSTR buffer, ULONG bufferChars, const WCHAR* text, ULONG chars) {
  // Equality fails too, because the null needs a place: eight characters need a buffer of nine.
  if (chars >= bufferChars) return STATUS_BUFFER_TOO_SMALL;
  RtlCopyMemory(buffer, text, chars * sizeof(WCHAR));
  buffer[chars] = 0;
  return STATUS_SUCCESS;
}

// Leaves the caller's buffer untouched on failure; ReadRegistryString then empties it. The pool
// block is paged, so this must run below dispatch level.
NTSTATUS QueryString(HANDLE key, PCWSTR name, PCWSTR defaultText, PWSTR buffer, ULONG bufferChars) {
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  // Room for the caller's buffer; longer data cannot fit it with its terminator.
  const ULONG size = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + bufferChars * sizeof(WCHAR);
  auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
      ExAllocatePoolWithTag(PagedPool, size, kDriverPoolTag));
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  ULONG length = 0;
  NTSTATUS status =
      ZwQueryValueKey(key, &valueName, KeyValuePartialInformation, info, size, &length);
  if (status == STATUS_OBJECT_NAME_NOT_FOUND) {
    status = defaultText == nullptr ? STATUS_OBJECT_NAME_NOT_FOUND
                                    : StoreText(buffer, bufferChars, defaultText,
                                                static_cast<ULONG>(wcslen(defaultText)));
  } else if (status == STATUS_BUFFER_OVERFLOW) {
    status = STATUS_BUFFER_TOO_SMALL;
  } else if (NT_SUCCESS(status)) {
    if (!IsStringType(info->Type)) {
      status = STATUS_OBJECT_TYPE_MISMATCH;
    } else {
      // The text ends at its first null or at the end of its data, whichever comes first.
      const auto* text = reinterpret_cast<const WCHAR*>(info->Data);
      // Registry strings need not be null-terminated, so the data length bounds the scan; an odd
      // last byte is dropped by the division.
      const ULONG available = info->DataLength / sizeof(WCHAR);
      ULONG chars = 0;
      while (chars < available && text[chars] != 0) ++chars;
      status = StoreText(buffer, bufferChars, text, chars);
    }
  }
  ExFreePoolWithTag(info, kDriverPoolTag);
  return status;
}

// Writes a value into an existing sub-key (never created).
NTSTATUS WriteValue(PCWSTR subKey, PCWSTR name, ULONG type, PVOID data, ULONG size, HANDLE parent) {
  HANDLE key = nullptr;
  NTSTATUS status = OpenSubKey(subKey, parent, &key);
  if (!NT_SUCCESS(status)) return status;
  UNICODE_STRING valueName;
  RtlInitUnicodeString(&valueName, name);
  status = ZwSetValueKey(key, &valueName, 0, type, data, size);
  ZwClose(key);
  return status;
}

}  // namespace

NTSTATUS OpenSubKey(PCWSTR subKey, HANDLE parent, PHANDLE key) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, subKey != nullptr ? subKey : u"");
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle stays out of the handle table of whatever process the call happens to run in.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent,
                             nullptr);
  return ZwOpenKey(key, KEY_ALL_ACCESS, &attributes);
}

ULONG ReadRegistryDword(PCWSTR subKey, PCWSTR name, ULONG defaultValue, HANDLE parent) {
  HANDLE key = nullptr;
  if (!NT_SUCCESS(OpenSubKey(subKey, parent, &key))) return defaultValue;
  ULONG value = defaultValue;
  // Wrong type, wrong size and failed queries all become the default, so a caller cannot tell them
  // from a missing value.
  if (!NT_SUCCESS(QueryDword(key, name, defaultValue, &value))) value = defaultValue;
  ZwClose(key);
  return value;
}

NTSTATUS WriteRegistryDword(PCWSTR subKey, PCWSTR name, ULONG value, HANDLE parent) {
  return WriteValue(subKey, name, REG_DWORD, &value, sizeof(value), parent);
}

NTSTATUS ReadRegistryString(PCWSTR subKey, PCWSTR name, PCWSTR defaultText, PWSTR buffer,
                            ULONG bufferBytes, HANDLE parent) {
  // Rounds down: 7 bytes give three characters, two of text and the null.
  const ULONG bufferChars = bufferBytes / sizeof(WCHAR);
  if (buffer == nullptr || bufferChars == 0) return STATUS_BUFFER_TOO_SMALL;
  HANDLE key = nullptr;
  NTSTATUS status = OpenSubKey(subKey, parent, &key);
  if (!NT_SUCCESS(status)) return status;
  status = QueryString(key, name, defaultText, buffer, bufferChars);
  if (!NT_SUCCESS(status)) buffer[0] = 0;
  ZwClose(key);
  return status;
}

NTSTATUS WriteRegistryString(PCWSTR subKey, PCWSTR name, PCWSTR text, HANDLE parent) {
  const ULONG bytes = static_cast<ULONG>((wcslen(text) + 1) * sizeof(WCHAR));
  return WriteValue(subKey, name, REG_SZ, const_cast<PWSTR>(text), bytes, parent);
}

NTSTATUS ReadRegisterTable(PCWSTR subKey, UCHAR* image, ULONG capacity, ULONG count, ULONG* index,
                           HANDLE parent) {
  *index = 0;
  HANDLE key = nullptr;
  NTSTATUS status = OpenSubKey(subKey, parent, &key);
  if (!NT_SUCCESS(status)) return status;
  // The count comes from the registry; the image is the caller's fixed copy of the chip.
  if (count > capacity) count = capacity;
  // The prefix stays in place while IntegerToText rewrites the rest with its own null, so index 26
  // gives "Reg1A".
  WCHAR name[3 + kIntegerTextChars] = {u'R', u'e', u'g'};
  while (*index < count) {
    IntegerToText(*index, 16, name + 3);
    ULONG value = 0;
    status = QueryDword(key, name, *index, &value);
    // Registers already stored stay in the image and are counted by index; those after them are
    // untouched.
    if (!NT_SUCCESS(status)) break;
    image[*index] = static_cast<UCHAR>(value & 0xFF);
    ++*index;
  }
  ZwClose(key);
  return status;
}

NTSTATUS IntegerToText(ULONG value, ULONG base, PWSTR buffer) {
  buffer[0] = 0;
  // Eleven characters hold a 32-bit value in these bases only.
  if (base != 10 && base != 16) return STATUS_INVALID_PARAMETER;
  WCHAR digits[kIntegerTextChars];
  ULONG n = 0;
  // Runs at least once so that 0 becomes "0". Digits come out lowest first and are reversed below:
  // 26 in base 16 gives A, then 1, and ends as "1A".
  do {
    const ULONG d = value % base;
    digits[n++] = static_cast<WCHAR>(d < 10 ? u'0' + d : u'A' + (d - 10));
    value /= base;
  } while (value != 0);
  for (ULONG i = 0; i < n; ++i) buffer[i] = digits[n - 1 - i];
  buffer[n] = 0;
  return STATUS_SUCCESS;
}

// A constructor returns no status, so a failed open shows only as a null Handle(), which users
// must test.
DriverKeyHolder::DriverKeyHolder(PDEVICE_OBJECT device, ULONG keyType, ACCESS_MASK access) {
  if (!NT_SUCCESS(IoOpenDeviceRegistryKey(device, keyType, access, &handle_))) handle_ = nullptr;
}

DriverKeyHolder::~DriverKeyHolder() {
  if (handle_ != nullptr) ZwClose(handle_);
}

NTSTATUS SetVideoStandard(AdapterContext* ctx, ULONG standard, bool captureSide) {
  ULONG* side = captureSide ? &ctx->CaptureStandard : &ctx->RenderStandard;
  if (*side == standard) return STATUS_SUCCESS;
  *side = standard;
  // Registry calls are not allowed at raised IRQL; there only the context is updated.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    // A key that cannot be opened or written does not fail the call: the standard already applies
    // in memory.
    DriverKeyHolder key(ctx->Pdo, PLUGPLAY_REGKEY_DRIVER, KEY_ALL_ACCESS);
    if (key.Handle() != nullptr)
      WriteRegistryDword(nullptr, u"VideoStandard", ctx->CaptureStandard, key.Handle());
  }
  return STATUS_SUCCESS;
}

bool Is625Line(const AdapterContext* ctx, bool captureSide) {
  const ULONG standard = captureSide ? ctx->CaptureStandard : ctx->RenderStandard;
  // PAL-M shares no bit with the NTSC mask, so the test below would take it for 625 lines.
  if (standard == KS_AnalogVideo_PAL_M) return false;
  constexpr ULONG kNtsc = KS_AnalogVideo_NTSC_M | KS_AnalogVideo_NTSC_M_J | KS_AnalogVideo_NTSC_433;
  // One NTSC bit is enough for 525 lines; PAL_B has none, giving 0 and true, and so does a
  // standard of 0.
  return (standard & kNtsc) == 0;
}
