// Registry services for drivers over the machine's hive. A key handle names a key of the hive
// by its path; the key itself may go away while the handle is open (STATUS_KEY_DELETED).
#include <cstring>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/kernel/internal.h"

namespace plat::kernel {
namespace {

// The registry routines turn a handle or an object name into a hive path, then act on the hive by
// that path. ZwOpenKey and ZwCreateKey get the path from Resolve, which also takes names relative
// to an open key; the Zw routines that take a key handle get it from KeyOf, and
// IoOpenDeviceRegistryKey from the plug-and-play manager's keys. A handle holds nothing but the
// path, so KeyOf asks the hive again on each use whether the key exists. A key deleted and created
// again under the same path is therefore usable through an old handle. Every driver-facing routine
// first requires PASSIVE_LEVEL.
struct KeyObject {
  std::u16string path;  // hive path, e.g. u"Machine\\System\\CurrentControlSet"
};

std::u16string Join(const std::vector<std::u16string>& parts) {
  std::u16string s;
  for (auto& p : parts) {
    if (!s.empty()) s += u'\\';
    s += p;
  }
  return s;
}

// The text of a counted string; false when the record is malformed.
bool Text(PCUNICODE_STRING s, std::u16string* out) {
  // A null string counts as the empty name. Length is in bytes, so an odd value cannot be a whole
  // number of characters.
  out->clear();
  if (!s) return true;
  if ((s->Length & 1) || s->Length > s->MaximumLength || (s->Length && !s->Buffer)) return false;
  out->assign(s->Buffer, s->Length / sizeof(WCHAR));
  return true;
}

// Builds a hive path from a root handle plus a relative name, or from an absolute kernel name when
// there is no root. It does not check that the key exists; the callers do.
NTSTATUS Resolve(POBJECT_ATTRIBUTES attributes, std::u16string* path) {
  if (!attributes) return STATUS_INVALID_PARAMETER;
  std::u16string name;
  if (!Text(attributes->ObjectName, &name)) return STATUS_INVALID_PARAMETER;
  // A counted string may carry a NUL inside its length, so this has to be tested explicitly.
  if (name.find(u'\0') != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;
  if (attributes->RootDirectory) {
    std::u16string root;
    if (!KeyPathOfHandle(attributes->RootDirectory, &root)) return STATUS_INVALID_HANDLE;
    // With a root directory the name must be relative; a leading backslash would make it absolute.
    if (!name.empty() && name[0] == u'\\') return STATUS_OBJECT_NAME_INVALID;
    // A root of Machine\System and the name Services\Foo give Machine\System\Services\Foo.
    auto parts = plat::registry::SplitPath(root);
    for (auto& p : plat::registry::SplitPath(name)) parts.push_back(p);
    *path = Join(parts);
    return STATUS_SUCCESS;
  }
  return HivePathOf(name, path);
}

plat::registry::Hive* TheHive() { return plat::registry::Current(); }

KeyObject* Key(HANDLE h) { return static_cast<KeyObject*>(HandleObject(h, HandleKind::Key)); }

// Checks the handle and that its key still exists.
NTSTATUS KeyOf(HANDLE h, std::u16string* path) {
  KeyObject* k = Key(h);
  if (!k) return STATUS_INVALID_HANDLE;
  if (!TheHive()) return STATUS_UNSUCCESSFUL;
  if (!TheHive()->KeyExists(k->path)) return STATUS_KEY_DELETED;
  *path = k->path;
  return STATUS_SUCCESS;
}

// Rounds n up to a multiple of a, which must be a power of two for the mask to work: Align(26, 8)
// is 33 with its low three bits cleared, 32.
ULONG Align(ULONG n, ULONG a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

void CheckPassive(const char* routine) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL)
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, irql, 0, 0, 0, "%s at IRQL %u (paged code)", routine, irql);
}

// Strips the leading Registry component, so \Registry\Machine\System becomes Machine\System. The
// comparison ignores case, and hivePath is left untouched on failure.
NTSTATUS HivePathOf(std::u16string_view kernelPath, std::u16string* hivePath) {
  auto parts = plat::registry::SplitPath(kernelPath);
  if (kernelPath.empty() || kernelPath[0] != u'\\') return STATUS_OBJECT_NAME_INVALID;
  if (parts.size() < 2 || !plat::EqualsNoCase(parts[0], u"Registry"))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  if (!plat::EqualsNoCase(parts[1], u"Machine") && !plat::EqualsNoCase(parts[1], u"User"))
    return STATUS_OBJECT_NAME_NOT_FOUND;
  parts.erase(parts.begin());
  *hivePath = Join(parts);
  return STATUS_SUCCESS;
}

// Does not test whether the key still exists, so opening a name below a deleted root ends in
// STATUS_OBJECT_NAME_NOT_FOUND, not STATUS_KEY_DELETED.
bool KeyPathOfHandle(HANDLE key, std::u16string* hivePath) {
  KeyObject* k = Key(key);
  if (!k) return false;
  *hivePath = k->path;
  return true;
}

HANDLE OpenKeyHandle(const std::u16string& hivePath) {
  return NewHandle(HandleKind::Key, new KeyObject{hivePath});
}

// Takes void* because KeyObject is private to this file; it is the counterpart of the new in
// OpenKeyHandle.
void DeleteKeyObject(void* key) { delete static_cast<KeyObject*>(key); }

}  // namespace plat::kernel

using namespace plat::kernel;

NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes) {
  CheckPassive("ZwOpenKey");
  if (!key) return STATUS_INVALID_PARAMETER;
  std::u16string path;
  NTSTATUS s = Resolve(attributes, &path);
  if (s < 0) return s;
  if (!TheHive()) return STATUS_UNSUCCESSFUL;
  if (!TheHive()->KeyExists(path)) return STATUS_OBJECT_NAME_NOT_FOUND;
  *key = OpenKeyHandle(path);
  return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK, POBJECT_ATTRIBUTES attributes, ULONG,
                     PUNICODE_STRING, ULONG, PULONG disposition) {
  CheckPassive("ZwCreateKey");
  if (!key) return STATUS_INVALID_PARAMETER;
  std::u16string path;
  NTSTATUS s = Resolve(attributes, &path);
  if (s < 0) return s;
  if (!TheHive()) return STATUS_UNSUCCESSFUL;
  auto parts = plat::registry::SplitPath(path);
  // A path of one part, such as Machine, is refused here even though the key may exist; ZwOpenKey
  // is the way to open it.
  if (parts.size() < 2) return STATUS_ACCESS_DENIED;  // the top keys are the hive's own
  parts.pop_back();
  // Only the last component may be new. Creating A\B\C while A\B is absent fails instead of
  // creating the levels between.
  if (!TheHive()->KeyExists(Join(parts))) return STATUS_OBJECT_NAME_NOT_FOUND;
  bool created = false;
  if (!TheHive()->CreateKey(path, &created)) return STATUS_UNSUCCESSFUL;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *key = OpenKeyHandle(path);
  return STATUS_SUCCESS;
}

// The required size goes to resultLength before the length is judged, so a caller can ask with
// length 0 and then allocate. For a partial query of a 4-byte value the header takes 12 bytes and
// the total is 16: a length below 12 gives STATUS_BUFFER_TOO_SMALL with nothing written to info,
// 12 to 15 gives the header and STATUS_BUFFER_OVERFLOW, 16 gives everything.
NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS cls,
                         PVOID info, ULONG length, PULONG resultLength) {
  CheckPassive("ZwQueryValueKey");
  std::u16string path, name;
  NTSTATUS s = KeyOf(key, &path);
  if (s < 0) return s;
  if (!Text(valueName, &name)) return STATUS_INVALID_PARAMETER;
  auto v = TheHive()->QueryValue(path, name);
  if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto dataLength = static_cast<ULONG>(v->data.size());
  auto nameLength = static_cast<ULONG>(v->name.size() * sizeof(WCHAR));
  auto* out = static_cast<UCHAR*>(info);
  ULONG fixed, total;
  switch (cls) {
    case KeyValuePartialInformation: {
      fixed = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
      total = fixed + dataLength;
      if (resultLength) *resultLength = total;
      if (length < fixed || !out) return STATUS_BUFFER_TOO_SMALL;
      auto* p = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(out);
      p->TitleIndex = 0;
      p->Type = v->type;
      p->DataLength = dataLength;
      // The header is already filled in, but no part of the data is copied. This status is
      // negative too, so a plain s < 0 test treats it as a failure.
      if (length < total) return STATUS_BUFFER_OVERFLOW;
      if (dataLength) std::memcpy(out + fixed, v->data.data(), dataLength);
      return STATUS_SUCCESS;
    }
    case KeyValueBasicInformation: {
      fixed = offsetof(KEY_VALUE_BASIC_INFORMATION, Name);
      total = fixed + nameLength;
      if (resultLength) *resultLength = total;
      if (length < fixed || !out) return STATUS_BUFFER_TOO_SMALL;
      auto* p = reinterpret_cast<KEY_VALUE_BASIC_INFORMATION*>(out);
      p->TitleIndex = 0;
      p->Type = v->type;
      // Counted in bytes; no terminator is copied after the name, so readers must go by
      // NameLength.
      p->NameLength = nameLength;
      if (length < total) return STATUS_BUFFER_OVERFLOW;
      if (nameLength) std::memcpy(out + fixed, v->name.data(), nameLength);
      return STATUS_SUCCESS;
    }
    case KeyValueFullInformation: {
      fixed = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
      // The name follows the header and the data starts at the next multiple of 8. With a 20-byte
      // header and a 3-character name, 26 rounds up to 32, and 4 bytes of data make the total 36.
      ULONG dataOffset = Align(fixed + nameLength, 8);
      total = dataOffset + dataLength;
      if (resultLength) *resultLength = total;
      if (length < fixed || !out) return STATUS_BUFFER_TOO_SMALL;
      auto* p = reinterpret_cast<KEY_VALUE_FULL_INFORMATION*>(out);
      p->TitleIndex = 0;
      p->Type = v->type;
      p->DataOffset = dataOffset;
      p->DataLength = dataLength;
      p->NameLength = nameLength;
      if (length < total) return STATUS_BUFFER_OVERFLOW;
      if (nameLength) std::memcpy(out + fixed, v->name.data(), nameLength);
      if (dataLength) std::memcpy(out + dataOffset, v->data.data(), dataLength);
      return STATUS_SUCCESS;
    }
  }
  // Reached for any other information class; resultLength has not been written then.
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING valueName, ULONG, ULONG type, PVOID data,
                       ULONG size) {
  CheckPassive("ZwSetValueKey");
  std::u16string path, name;
  NTSTATUS s = KeyOf(key, &path);
  if (s < 0) return s;
  // Null data is accepted when size is 0, which stores an empty value.
  if (!Text(valueName, &name) || (size && !data)) return STATUS_INVALID_PARAMETER;
  return TheHive()->SetValue(path, name, type, data, size) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING valueName) {
  CheckPassive("ZwDeleteValueKey");
  std::u16string path, name;
  NTSTATUS s = KeyOf(key, &path);
  if (s < 0) return s;
  if (!Text(valueName, &name)) return STATUS_INVALID_PARAMETER;
  return TheHive()->DeleteValue(path, name) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS ZwDeleteKey(HANDLE key) {
  CheckPassive("ZwDeleteKey");
  std::u16string path;
  NTSTATUS s = KeyOf(key, &path);
  if (s < 0) return s;
  auto subkeys = TheHive()->EnumSubKeys(path);
  // Deletion is not recursive: a key with subkeys stays, and so do the one-part top keys. The
  // handle remains open afterwards, and its next use reports STATUS_KEY_DELETED unless the key has
  // been created again.
  if (!subkeys || !subkeys->empty() || plat::registry::SplitPath(path).size() < 2)
    return STATUS_CANNOT_DELETE;
  return TheHive()->DeleteKey(path, false) ? STATUS_SUCCESS : STATUS_CANNOT_DELETE;
}

NTSTATUS ZwFlushKey(HANDLE key) {
  CheckPassive("ZwFlushKey");
  std::u16string path;
  NTSTATUS s = KeyOf(key, &path);
  if (s < 0) return s;
  // Saves the hive as a whole; the handle serves only to validate the call.
  return TheHive()->Save() ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT pdo, ULONG keyType, ACCESS_MASK, PHANDLE key) {
  CheckPassive("IoOpenDeviceRegistryKey");
  if (!key) return STATUS_INVALID_PARAMETER;
  std::u16string driverKey, instanceKey;
  if (!pdo || !PnpKeysOf(pdo, &driverKey, &instanceKey)) return STATUS_INVALID_DEVICE_REQUEST;
  if (!TheHive()) return STATUS_UNSUCCESSFUL;
  // The hardware profile flag is dropped, so a request with it opens the same key as one without
  // it.
  keyType &= ~PLUGPLAY_REGKEY_CURRENT_HWPROFILE;
  std::u16string path;
  if (keyType == PLUGPLAY_REGKEY_DRIVER) {
    // The driver key must already be there, whereas the Device Parameters key below is created on
    // demand.
    if (driverKey.empty() || !TheHive()->KeyExists(driverKey)) return STATUS_OBJECT_NAME_NOT_FOUND;
    path = driverKey;
  } else if (keyType == PLUGPLAY_REGKEY_DEVICE) {
    if (instanceKey.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    path = instanceKey + u"\\Device Parameters";
    if (!TheHive()->CreateKey(path)) return STATUS_UNSUCCESSFUL;
  } else {
    return STATUS_INVALID_PARAMETER;
  }
  *key = OpenKeyHandle(path);
  return STATUS_SUCCESS;
}
