// Registry keys as paths into the machine's hive; a key handle keeps its path and the access
// it was opened with.
#include "platform/win32/registry.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/win32/files.h"
#include "platform/win32/internal/handle_table.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"

namespace {

using plat::registry::Hive;

// Implements the registry calls on top of the machine's hive. The A entry points turn UTF-8 names
// into UTF-16 and the W ones wrap theirs in a view; both then share one internal function per
// operation. That function resolves the handle to a hive path with Open or OpenFor, checks rights
// and test denials where they apply, calls the hive and hands results back through Deliver or
// DeliverName. Handles live in one process-wide table and hold a path rather than a hive object,
// so the key's existence is checked again on each use.
constexpr std::size_t kMaxKeyNameLength = 255;

struct Key {
  // Full path in the hive, starting with "Machine" or "User".
  std::u16string path;
  // Rights as expanded by Granted, so checks need only look at the specific KEY_ bits.
  REGSAM access = 0;
  // True for the predefined roots, which are never in the handle table and are not reported as
  // deleted.
  bool root = false;
};

plat::win32::detail::HandleTable<Key>& Keys() {
  static plat::win32::detail::HandleTable<Key> t;
  return t;
}

REGSAM Granted(REGSAM a) {
  // Generic bits are expanded and also stay set. MAXIMUM_ALLOWED gives full access.
  if (a & (MAXIMUM_ALLOWED | GENERIC_ALL)) a |= KEY_ALL_ACCESS;
  if (a & GENERIC_READ) a |= KEY_READ;
  if (a & GENERIC_WRITE) a |= KEY_WRITE;
  return a;
}

bool IsStringType(DWORD type) {
  // These are the types whose data the ANSI functions convert between UTF-8 and UTF-16.
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The hive and the key behind a handle.
LONG Open(HKEY h, Hive** hive, Key* key) {
  *hive = plat::registry::Current();
  // Checked before the handle, so with no machine up even a bad handle gives ERROR_NOT_READY.
  if (!*hive) return ERROR_NOT_READY;
  auto v = reinterpret_cast<std::uintptr_t>(h);
  if (v == reinterpret_cast<std::uintptr_t>(HKEY_LOCAL_MACHINE)) {
    *key = {u"Machine", KEY_ALL_ACCESS, true};
  } else if (v == reinterpret_cast<std::uintptr_t>(HKEY_CURRENT_USER)) {
    *key = {u"User", KEY_ALL_ACCESS, true};
  } else if (v == reinterpret_cast<std::uintptr_t>(HKEY_CLASSES_ROOT)) {
    *key = {u"Machine\\Software\\Classes", KEY_ALL_ACCESS, true};
  } else {
    auto k = Keys().Find(v);
    if (!k) return ERROR_INVALID_HANDLE;
    *key = *k;
    // The handle outlives its key. Since only the path is kept, a key created again at the same
    // path makes the handle usable again.
    if (!(*hive)->KeyExists(key->path)) return ERROR_KEY_DELETED;
  }
  return ERROR_SUCCESS;
}

// Every bit of `need` must have been granted at open: a handle with only KEY_QUERY_VALUE fails a
// call that needs KEY_SET_VALUE.
LONG OpenFor(HKEY h, REGSAM need, Hive** hive, Key* key) {
  if (LONG e = Open(h, hive, key)) return e;
  return (key->access & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG SubPath(const Key& base, std::u16string_view sub, std::u16string* path) {
  // Sub-key names are relative to the handle, so a leading backslash is an error and not a way
  // back to the root.
  if (!sub.empty() && sub[0] == u'\\') return ERROR_BAD_PATHNAME;
  for (auto& part : plat::registry::SplitPath(sub))
    if (part.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
  *path = base.path;
  // "Software\App" under "User" gives "User\Software\App"; an empty name means the base key
  // itself, with no separator added.
  if (!sub.empty()) {
    path->push_back(u'\\');
    path->append(sub);
  }
  return ERROR_SUCCESS;
}

// Keys that tests made refuse changes (plat::test::win32::DenyRegistryKey).
struct Denials {
  std::mutex mutex;
  std::vector<std::vector<std::u16string>> paths;  // split, as the hive compares them
};
Denials& TheDenials() {
  static Denials d;
  return d;
}

// Whether `a` is `b` or lies under it, by names compared as the hive compares them.
bool AtOrUnder(const std::vector<std::u16string>& a, const std::vector<std::u16string>& b) {
  // A path with fewer components than `b` cannot lie under it, and the loop below relies on `a`
  // being at least as long.
  if (a.size() < b.size()) return false;
  for (std::size_t i = 0; i < b.size(); ++i)
    if (!plat::EqualsNoCase(a[i], b[i])) return false;
  return true;
}

// A change at `path`; `tree`: also of everything under it.
bool Denied(std::u16string_view path, bool tree) {
  auto& d = TheDenials();
  std::lock_guard<std::mutex> g(d.mutex);
  if (d.paths.empty()) return false;
  auto parts = plat::registry::SplitPath(path);
  // With "Machine\Software\App" denied, a change at "Machine\Software\App\X" is refused, while one
  // at "Machine\Software" is refused only when `tree` is set, because it would take the denied key
  // along.
  for (auto& denied : d.paths)
    if (AtOrUnder(parts, denied) || (tree && AtOrUnder(denied, parts))) return true;
  return false;
}

// True for "Machine" and "User" themselves, which DeleteKey may empty but not remove.
bool IsTopKey(const std::u16string& path) { return plat::registry::SplitPath(path).size() <= 1; }

HKEY NewHandle(std::u16string path, REGSAM access) {
  // Each open gets an entry of its own, even for the same path, and keeps it until RegCloseKey.
  auto k = std::make_shared<Key>(Key{std::move(path), Granted(access), false});
  return reinterpret_cast<HKEY>(Keys().Insert(std::move(k)));
}

// Hands out a value's data by the registry's buffer rules.
LONG Deliver(const std::vector<std::uint8_t>& bytes, LPBYTE data, LPDWORD size) {
  const auto n = static_cast<DWORD>(bytes.size());
  // Without a buffer this is a size query, or a plain existence check when `size` is null too.
  if (!data) {
    if (size) *size = n;
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  // For 10 bytes of data and a 4-byte buffer, *size becomes 10 and the buffer is left untouched.
  if (*size < n) {
    *size = n;
    return ERROR_MORE_DATA;
  }
  if (n) std::memcpy(data, bytes.data(), n);
  *size = n;
  return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer counted in characters with the NUL.
template <class Ch>
LONG DeliverName(const std::basic_string<Ch>& text, Ch* out, LPDWORD length) {
  if (!out || !length) return ERROR_INVALID_PARAMETER;
  // "Run" needs a length of 4 and reports 3 back. With 3 it fails and leaves both the buffer and
  // *length as they were.
  if (text.size() + 1 > *length) return ERROR_MORE_DATA;
  std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(Ch));
  *length = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

std::u16string ToWide(const std::vector<std::uint8_t>& bytes) {
  // An odd last byte is dropped: 5 bytes give 2 characters.
  std::u16string s(bytes.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> Bytes(std::u16string_view s) {
  // The inverse of ToWide: two bytes for each UTF-16 unit, in the host's byte order.
  std::vector<std::uint8_t> out(s.size() * 2);
  if (!out.empty()) std::memcpy(out.data(), s.data(), out.size());
  return out;
}

// Data as the caller sees it: string types in UTF-8 for the ANSI functions.
std::vector<std::uint8_t> Visible(const plat::registry::Value& v, bool ansi) {
  // Converting before delivery makes the size an ANSI caller sees that of the UTF-8 form: "abc" is
  // 6 bytes in the hive and 3 here.
  if (ansi && IsStringType(v.type)) return Bytes(plat::Narrow(ToWide(v.data)));
  return v.data;
}

LONG CreateKey(HKEY h, std::u16string_view sub, REGSAM access, PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  Hive* hive;
  Key base;
  std::u16string path;
  if (LONG e = Open(h, &hive, &base)) return e;
  if (LONG e = SubPath(base, sub, &path)) return e;
  // Tested before the key's existence, so a denied key cannot be opened through this call either.
  if (Denied(path, false)) return ERROR_ACCESS_DENIED;
  bool created = false;
  if (!hive->KeyExists(path)) {
    // The right to create is needed only when the key is missing; for an existing key this call is
    // an open.
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    if (!hive->CreateKey(path, &created)) return ERROR_REGISTRY_IO_FAILED;
  }
  *result = NewHandle(std::move(path), access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LONG OpenKey(HKEY h, std::u16string_view sub, REGSAM access, PHKEY result) {
  // Past this check the result is cleared first, so a later failure leaves a null handle.
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Hive* hive;
  Key base;
  std::u16string path;
  if (LONG e = Open(h, &hive, &base)) return e;
  // A root opened with no sub-key is returned as it is: no table entry is made, the requested
  // access is not applied, and RegCloseKey accepts it. An ordinary key opened this way gets a
  // second handle with its own rights.
  if (base.root && sub.empty()) {
    *result = h;
    return ERROR_SUCCESS;
  }
  if (LONG e = SubPath(base, sub, &path)) return e;
  if (!hive->KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(std::move(path), access);
  return ERROR_SUCCESS;
}

LONG QueryValue(HKEY h, std::u16string_view name, bool ansi, LPDWORD type, LPBYTE data,
                LPDWORD size) {
  Hive* hive;
  Key key;
  if (LONG e = OpenFor(h, KEY_QUERY_VALUE, &hive, &key)) return e;
  auto v = hive->QueryValue(key.path, name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Written before the data is delivered, so a size query or ERROR_MORE_DATA still tells the type.
  if (type) *type = v->type;
  return Deliver(Visible(*v, ansi), data, size);
}

LONG SetValue(HKEY h, std::u16string_view name, DWORD type, const std::uint8_t* data, DWORD size) {
  Hive* hive;
  Key key;
  if (LONG e = OpenFor(h, KEY_SET_VALUE, &hive, &key)) return e;
  if (Denied(key.path, false)) return ERROR_ACCESS_DENIED;
  // The key can go between the check in Open and this write, so after a failure its existence
  // decides which error is reported.
  if (!hive->SetValue(key.path, name, type, data, size))
    return hive->KeyExists(key.path) ? ERROR_REGISTRY_IO_FAILED : ERROR_KEY_DELETED;
  return ERROR_SUCCESS;
}

LONG DeleteValue(HKEY h, std::u16string_view name) {
  Hive* hive;
  Key key;
  if (LONG e = OpenFor(h, KEY_SET_VALUE, &hive, &key)) return e;
  // Looked up first, so that a missing value is told apart from a hive failure.
  if (!hive->QueryValue(key.path, name)) return ERROR_FILE_NOT_FOUND;
  return hive->DeleteValue(key.path, name) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// `Ch` selects the form: char delivers UTF-8 names and string data, the wide type delivers what
// the hive holds.
template <class Ch>
LONG EnumValue(HKEY h, DWORD index, Ch* name, LPDWORD nameLength, LPDWORD type, LPBYTE data,
               LPDWORD size) {
  Hive* hive;
  Key key;
  if (LONG e = OpenFor(h, KEY_QUERY_VALUE, &hive, &key)) return e;
  auto values = hive->EnumValues(key.path);
  // No list means the key is not in the hive. A root that was never created there counts as empty,
  // any other key as deleted.
  if (!values) return key.root ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  // The list is read anew on each call, so deleting entries while counting the index up skips
  // some.
  if (index >= values->size()) return ERROR_NO_MORE_ITEMS;
  const auto& v = (*values)[index];
  constexpr bool ansi = std::is_same_v<Ch, char>;
  // The name goes first: if it does not fit, type and data are not written. If only the data does
  // not fit, name and type already are.
  if constexpr (ansi) {
    if (LONG e = DeliverName(plat::Narrow(v.name), name, nameLength)) return e;
  } else {
    if (LONG e = DeliverName(v.name, name, nameLength)) return e;
  }
  if (type) *type = v.type;
  return Deliver(Visible(v, ansi), data, size);
}

template <class Ch>
LONG EnumKey(HKEY h, DWORD index, Ch* name, LPDWORD nameLength, Ch* keyClass,
             LPDWORD classLength, PFILETIME lastWrite) {
  Hive* hive;
  Key key;
  // Listing sub-keys needs a different right from EnumValue, which asks for KEY_QUERY_VALUE.
  if (LONG e = OpenFor(h, KEY_ENUMERATE_SUB_KEYS, &hive, &key)) return e;
  auto keys = hive->EnumSubKeys(key.path);
  if (!keys) return key.root ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  if (index >= keys->size()) return ERROR_NO_MORE_ITEMS;
  if constexpr (std::is_same_v<Ch, char>) {
    if (LONG e = DeliverName(plat::Narrow((*keys)[index]), name, nameLength)) return e;
  } else {
    if (LONG e = DeliverName((*keys)[index], name, nameLength)) return e;
  }
  // Keys carry no class; the hive keeps no write times.
  if (keyClass && classLength && *classLength) keyClass[0] = 0;
  // The class is reported as empty even if the caller gave only a length.
  if (classLength) *classLength = 0;
  if (lastWrite) *lastWrite = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

// KeyOnly refuses a key that has sub-keys, Tree removes the key with all below it, and Contents
// empties the key but keeps it.
enum class Delete { KeyOnly, Tree, Contents };

LONG DeleteKey(HKEY h, std::u16string_view sub, Delete how) {
  Hive* hive;
  Key base;
  std::u16string path;
  if (LONG e = Open(h, &hive, &base)) return e;
  if (LONG e = SubPath(base, sub, &path)) return e;
  if (!hive->KeyExists(path)) return ERROR_FILE_NOT_FOUND;
  // Asked with `tree` set for every mode, so a denied key further down blocks the deletion of its
  // ancestors.
  if (Denied(path, true)) return ERROR_ACCESS_DENIED;
  // Handled before the top-key check, because emptying "Machine" or "User" leaves the key itself
  // in place.
  if (how == Delete::Contents) {
    // The names are listed before anything is deleted, so the loop does not run over a changing
    // list. The first failure stops it, and what was deleted by then stays deleted.
    for (auto& name : hive->EnumSubKeys(path).value_or(std::vector<std::u16string>{}))
      if (!hive->DeleteKey(path + u"\\" + name, true)) return ERROR_REGISTRY_IO_FAILED;
    for (auto& v : hive->EnumValues(path).value_or(std::vector<plat::registry::Value>{}))
      if (!hive->DeleteValue(path, v.name)) return ERROR_REGISTRY_IO_FAILED;
    return ERROR_SUCCESS;
  }
  if (IsTopKey(path)) return ERROR_ACCESS_DENIED;
  if (how == Delete::KeyOnly) {
    auto subs = hive->EnumSubKeys(path);
    // Refused here because the caller asked for one key, not for what lies below it.
    if (subs && !subs->empty()) return ERROR_ACCESS_DENIED;
  }
  return hive->DeleteKey(path, how == Delete::Tree) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

// An ANSI name as UTF-16; a null name is the empty one.
LONG Widen(LPCSTR s, std::u16string* out) {
  if (!s) {
    out->clear();
    return ERROR_SUCCESS;
  }
  auto w = plat::Utf8ToUtf16(s);
  if (!w) return ERROR_NO_UNICODE_TRANSLATION;
  *out = std::move(*w);
  return ERROR_SUCCESS;
}

std::u16string_view View(LPCWSTR s) {
  // The view borrows the caller's text, so it is good only for the duration of the call. Null
  // becomes the empty name.
  return s ? std::u16string_view(s, plat::WStrLen(s)) : std::u16string_view{};
}

}  // namespace

// The unnamed parameters (reserved, class, options and security) have no effect in either form.
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  std::u16string sub;
  if (LONG e = Widen(subKey, &sub)) return e;
  return CreateKey(key, sub, access, result, disposition);
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM access,
                     LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition) {
  return CreateKey(key, View(subKey), access, result, disposition);
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM access, PHKEY result) {
  std::u16string sub;
  if (LONG e = Widen(subKey, &sub)) return e;
  return OpenKey(key, sub, access, result);
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result) {
  return OpenKey(key, View(subKey), access, result);
}

LONG RegCloseKey(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  // Predefined roots are not in the table; closing one succeeds, does nothing, and leaves it
  // usable.
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER || key == HKEY_CLASSES_ROOT)
    return ERROR_SUCCESS;
  return Keys().Remove(v) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY key, LPCSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  std::u16string n;
  if (LONG e = Widen(name, &n)) return e;
  return QueryValue(key, n, true, type, data, size);
}

LONG RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  return QueryValue(key, View(name), false, type, data, size);
}

LONG RegSetValueExA(HKEY key, LPCSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  std::u16string n;
  if (LONG e = Widen(name, &n)) return e;
  // Null data is fine with size 0, which stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  if (!IsStringType(type)) return SetValue(key, n, type, data, size);
  // `size` decides where the text ends, not a NUL, so terminators counted in it are converted and
  // stored too. "ab" with its NUL is 3 bytes here and 6 in the hive.
  auto wide = plat::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!wide) return ERROR_NO_UNICODE_TRANSLATION;
  auto bytes = Bytes(*wide);
  return SetValue(key, n, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

LONG RegSetValueExW(HKEY key, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return SetValue(key, View(name), type, data, size);
}

LONG RegDeleteValueA(HKEY key, LPCSTR name) {
  std::u16string n;
  if (LONG e = Widen(name, &n)) return e;
  return DeleteValue(key, n);
}

LONG RegDeleteValueW(HKEY key, LPCWSTR name) { return DeleteValue(key, View(name)); }

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD size) {
  return EnumValue(key, index, name, nameLength, type, data, size);
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD size) {
  return EnumValue(key, index, name, nameLength, type, data, size);
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPSTR keyClass,
                   LPDWORD classLength, PFILETIME lastWrite) {
  return EnumKey(key, index, name, nameLength, keyClass, classLength, lastWrite);
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD,
                   LPWSTR keyClass, LPDWORD classLength, PFILETIME lastWrite) {
  return EnumKey(key, index, name, nameLength, keyClass, classLength, lastWrite);
}

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  // Null is refused, but an empty name passes and means `key` itself.
  if (!subKey) return ERROR_INVALID_PARAMETER;
  std::u16string sub;
  if (LONG e = Widen(subKey, &sub)) return e;
  return DeleteKey(key, sub, Delete::KeyOnly);
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, View(subKey), Delete::KeyOnly);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
  std::u16string sub;
  if (LONG e = Widen(subKey, &sub)) return e;
  // Null empties the key and keeps it, while an empty string deletes the key as well.
  return DeleteKey(key, sub, subKey ? Delete::Tree : Delete::Contents);
}

LONG RegDeleteTreeW(HKEY key, LPCWSTR subKey) {
  return DeleteKey(key, View(subKey), subKey ? Delete::Tree : Delete::Contents);
}

LSTATUS SHDeleteKeyA(HKEY key, LPCSTR subKey) {
  std::u16string sub;
  if (LONG e = Widen(subKey, &sub)) return e;
  // Unlike RegDeleteTreeA, a null name does not spare the key: it becomes the empty name, and
  // `key` itself goes with everything under it.
  return DeleteKey(key, sub, Delete::Tree);
}

LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR subKey) { return DeleteKey(key, View(subKey), Delete::Tree); }

namespace plat::test::win32 {
// Counts handles given out by NewHandle and not yet closed; roots are not among them.
std::size_t OpenKeyCount() { return Keys().Size(); }

// Denials add up until an empty path clears them all. The path is in hive form, such as
// "Machine\Software", not an HKEY_ name.
void DenyRegistryKey(const std::string& path) {
  auto& d = TheDenials();
  std::lock_guard<std::mutex> g(d.mutex);
  if (path.empty())
    d.paths.clear();
  else
    d.paths.push_back(plat::registry::SplitPath(plat::Widen(path)));
}
}  // namespace plat::test::win32
