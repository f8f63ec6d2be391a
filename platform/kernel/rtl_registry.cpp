// RtlQueryRegistryValues and RtlWriteRegistryValue over the machine's hive.
//
// Values read from the registry are untrusted: a string may lack its terminator or not fit the
// caller's buffer, and a value may have another type than the caller expects. Nothing is ever
// written past the caller's buffer; a value whose type class (string or not) differs from the
// entry's default type fails with STATUS_OBJECT_TYPE_MISMATCH even without TYPECHECK, since
// writing a counted string into a DWORD (or the reverse) would overrun the caller's memory.
#include <cstring>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/kernel/internal.h"

namespace plat::kernel {
namespace {

const std::u16string kCurrentControlSet = u"Machine\\System\\CurrentControlSet";

bool IsString(ULONG type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

NTSTATUS BasePath(ULONG relativeTo, PCWSTR path, std::u16string* out) {
  if (relativeTo & RTL_REGISTRY_HANDLE) {
    return KeyPathOfHandle(const_cast<PWSTR>(path), out) ? STATUS_SUCCESS
                                                         : STATUS_INVALID_HANDLE;
  }
  std::u16string rest = path ? std::u16string(path) : std::u16string();
  switch (relativeTo & ~RTL_REGISTRY_OPTIONAL) {
    case RTL_REGISTRY_ABSOLUTE:
      return HivePathOf(rest, out);
    case RTL_REGISTRY_SERVICES:
      *out = kCurrentControlSet + u"\\Services\\" + rest;
      return STATUS_SUCCESS;
    case RTL_REGISTRY_CONTROL:
      *out = kCurrentControlSet + u"\\Control\\" + rest;
      return STATUS_SUCCESS;
    default:
      return STATUS_INVALID_PARAMETER;
  }
}

// Length in characters of a string value up to its first NUL, never beyond its data.
std::size_t StringChars(const std::vector<std::uint8_t>& data, ULONG type) {
  std::size_t n = data.size() / sizeof(WCHAR);
  if (type == REG_MULTI_SZ) return n;  // kept whole, terminators included
  const auto* w = reinterpret_cast<const std::uint8_t*>(data.data());
  for (std::size_t i = 0; i < n; ++i)
    if (w[2 * i] == 0 && w[2 * i + 1] == 0) return i;
  return n;
}

// Stores one value into an entry's EntryContext, as RTL_QUERY_REGISTRY_DIRECT defines it.
NTSTATUS StoreDirect(ULONG type, const std::vector<std::uint8_t>& data, PVOID target,
                     const void* caller) {
  if (!target) return STATUS_INVALID_PARAMETER;
  if (IsString(type)) {
    auto* us = static_cast<UNICODE_STRING*>(target);
    std::size_t bytes = StringChars(data, type) * sizeof(WCHAR);
    if (bytes > 0xFFFC) return STATUS_BUFFER_TOO_SMALL;
    if (!us->Buffer) {
      us->Buffer =
          static_cast<PWSTR>(AllocatePoolFor(PagedPool, bytes + sizeof(WCHAR), POOL_TAG("RtlS"),
                                             caller));
      if (!us->Buffer) return STATUS_INSUFFICIENT_RESOURCES;
      us->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
    } else if (bytes > us->MaximumLength) {
      return STATUS_BUFFER_TOO_SMALL;
    }
    if (bytes) std::memcpy(us->Buffer, data.data(), bytes);
    us->Length = static_cast<USHORT>(bytes);
    if (bytes + sizeof(WCHAR) <= us->MaximumLength) us->Buffer[bytes / sizeof(WCHAR)] = 0;
    return STATUS_SUCCESS;
  }
  // A REG_DWORD is exactly one ULONG. One of another size never takes the larger-data path
  // below, which would read the caller's ULONG as a buffer size and write past it.
  if (type == REG_DWORD && data.size() != sizeof(ULONG)) return STATUS_OBJECT_TYPE_MISMATCH;
  if (data.size() <= sizeof(ULONG)) {
    std::memcpy(target, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  // Larger data: the buffer starts with its size, negative for "data only", else the data
  // goes after a length and a type word.
  LONG head;
  std::memcpy(&head, target, sizeof head);
  auto* out = static_cast<UCHAR*>(target);
  if (head < 0) {
    if (data.size() > static_cast<std::size_t>(-static_cast<LONGLONG>(head)))
      return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(out, data.data(), data.size());
    return STATUS_SUCCESS;
  }
  if (data.size() + 2 * sizeof(ULONG) > static_cast<std::size_t>(head))
    return STATUS_BUFFER_TOO_SMALL;
  auto len = static_cast<ULONG>(data.size());
  std::memcpy(out, &len, sizeof len);
  std::memcpy(out + sizeof(ULONG), &type, sizeof type);
  std::memcpy(out + 2 * sizeof(ULONG), data.data(), data.size());
  return STATUS_SUCCESS;
}

// The default of an entry as a value; false when it has none.
bool DefaultOf(const RTL_QUERY_REGISTRY_TABLE& e, plat::registry::Value* v) {
  ULONG type = e.DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
  if (type == REG_NONE || !e.DefaultData) return false;
  ULONG len = e.DefaultLength;
  if (len == 0) {
    if (type == REG_SZ || type == REG_EXPAND_SZ)
      len = static_cast<ULONG>((plat::WStrLen(static_cast<PCWSTR>(e.DefaultData)) + 1) *
                               sizeof(WCHAR));
    else if (type == REG_DWORD)
      len = sizeof(ULONG);
  }
  v->type = type;
  auto* p = static_cast<const std::uint8_t*>(e.DefaultData);
  v->data.assign(p, p + len);
  return true;
}

NTSTATUS CallRoutine(const RTL_QUERY_REGISTRY_TABLE& e, const plat::registry::Value& v,
                     PVOID context) {
  std::u16string name = v.name;
  // Strings reach the routine terminated, whatever the registry held.
  if (IsString(v.type) && !(v.type == REG_MULTI_SZ && !(e.Flags & RTL_QUERY_REGISTRY_NOEXPAND))) {
    std::vector<std::uint8_t> d = v.data;
    d.resize(StringChars(v.data, v.type) * sizeof(WCHAR));
    d.push_back(0);
    d.push_back(0);
    return e.QueryRoutine(name.data(), v.type, d.data(), static_cast<ULONG>(d.size()), context,
                          e.EntryContext);
  }
  if (v.type == REG_MULTI_SZ) {  // one call per string
    std::size_t n = v.data.size() / sizeof(WCHAR);
    std::u16string all(n, u'\0');
    if (n) std::memcpy(all.data(), v.data.data(), n * sizeof(WCHAR));
    std::size_t i = 0;
    while (i < n && all[i]) {
      std::size_t j = all.find(u'\0', i);
      if (j == std::u16string::npos) j = n;
      std::u16string one = all.substr(i, j - i);
      NTSTATUS s = e.QueryRoutine(name.data(), REG_SZ, one.data(),
                                  static_cast<ULONG>((one.size() + 1) * sizeof(WCHAR)), context,
                                  e.EntryContext);
      if (s < 0) return s;
      i = j + 1;
    }
    return STATUS_SUCCESS;
  }
  std::vector<std::uint8_t> d = v.data;
  return e.QueryRoutine(name.data(), v.type, d.empty() ? nullptr : d.data(),
                        static_cast<ULONG>(d.size()), context, e.EntryContext);
}

NTSTATUS QueryEntry(const RTL_QUERY_REGISTRY_TABLE& e, const std::u16string& key, PVOID context,
                    const void* caller) {
  auto* hive = plat::registry::Current();
  bool direct = (e.Flags & RTL_QUERY_REGISTRY_DIRECT) != 0;
  if (!e.Name) {
    if (direct || !e.QueryRoutine) return STATUS_INVALID_PARAMETER;
    auto values = hive->EnumValues(key);
    if (!values) return STATUS_OBJECT_NAME_NOT_FOUND;
    if (values->empty() && (e.Flags & RTL_QUERY_REGISTRY_NOVALUE)) {
      plat::registry::Value none;
      return CallRoutine(e, none, context);
    }
    for (auto& v : *values) {
      NTSTATUS s = CallRoutine(e, v, context);
      if (s < 0) return s;
    }
    return STATUS_SUCCESS;
  }
  plat::registry::Value v;
  if (auto found = hive->QueryValue(key, e.Name)) {
    v = std::move(*found);
    ULONG expected = e.DefaultType >> RTL_QUERY_REGISTRY_TYPECHECK_SHIFT;
    ULONG defType = e.DefaultType & ((1u << RTL_QUERY_REGISTRY_TYPECHECK_SHIFT) - 1);
    if (direct && (e.Flags & RTL_QUERY_REGISTRY_TYPECHECK) && v.type != expected)
      return STATUS_OBJECT_TYPE_MISMATCH;
    if (direct && defType != REG_NONE && IsString(defType) != IsString(v.type))
      return STATUS_OBJECT_TYPE_MISMATCH;
  } else if (!DefaultOf(e, &v)) {
    return (e.Flags & RTL_QUERY_REGISTRY_REQUIRED) ? STATUS_OBJECT_NAME_NOT_FOUND
                                                   : STATUS_SUCCESS;
  } else {
    v.name = e.Name;
  }
  if (direct) return StoreDirect(v.type, v.data, e.EntryContext, caller);
  if (!e.QueryRoutine) return STATUS_INVALID_PARAMETER;
  return CallRoutine(e, v, context);
}

}  // namespace
}  // namespace plat::kernel

using namespace plat::kernel;

NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                PVOID context, PVOID) {
  CheckPassive("RtlQueryRegistryValues");
  const void* caller = __builtin_return_address(0);
  auto* hive = plat::registry::Current();
  if (!hive || !table) return hive ? STATUS_INVALID_PARAMETER : STATUS_UNSUCCESSFUL;
  std::u16string base;
  NTSTATUS s = BasePath(relativeTo, path, &base);
  if (s < 0) return s;
  if (!hive->KeyExists(base))
    return (relativeTo & RTL_REGISTRY_OPTIONAL) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
  std::u16string key = base;
  for (PRTL_QUERY_REGISTRY_TABLE e = table; e->QueryRoutine || e->Name; ++e) {
    if (e->Flags & RTL_QUERY_REGISTRY_TOPKEY) key = base;
    if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
      if (e->Name) {
        key = base + u"\\" + e->Name;
        if (!hive->KeyExists(key)) return STATUS_OBJECT_NAME_NOT_FOUND;
      }
      if (!e->QueryRoutine) continue;
    }
    s = QueryEntry(*e, key, context, caller);
    if (s < 0) return s;
  }
  return STATUS_SUCCESS;
}

NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG valueType,
                               PVOID valueData, ULONG valueLength) {
  CheckPassive("RtlWriteRegistryValue");
  auto* hive = plat::registry::Current();
  if (!hive) return STATUS_UNSUCCESSFUL;
  if (valueLength && !valueData) return STATUS_INVALID_PARAMETER;
  std::u16string key;
  NTSTATUS s = BasePath(relativeTo, path, &key);
  if (s < 0) return s;
  if (!hive->KeyExists(key)) return STATUS_OBJECT_NAME_NOT_FOUND;
  std::u16string name = valueName ? std::u16string(valueName) : std::u16string();
  return hive->SetValue(key, name, valueType, valueData, valueLength) ? STATUS_SUCCESS
                                                                       : STATUS_UNSUCCESSFUL;
}
