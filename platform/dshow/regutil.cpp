/*
 * Reads and writes registry values as typed data through the hive that Current() returns at each
 * call. The setters create the key first and report success as a bool; the getters check the
 * stored type and answer nullopt for a missing or mistyped value. With no current hive the result
 * is false, nullopt or an empty list.
 */
#include "platform/dshow/regutil.h"

#include <cstring>

namespace plat::dshow::reg {

using plat::registry::Current;

// Both roots end in a backslash, so a subkey name can be appended directly.
const char16_t kClassesRoot[] = u"Machine\\Software\\Classes\\CLSID\\";
const char16_t kDeviceClasses[] = u"Machine\\System\\CurrentControlSet\\Control\\DeviceClasses\\";

bool SetString(std::u16string_view key, std::u16string_view name, std::u16string_view value) {
  auto* h = Current();
  if (!h || !h->CreateKey(key)) return false;
  // A string_view need not end in a NUL, so the copy supplies one. The size is in bytes and
  // includes it: "abc" is stored as 8.
  std::u16string v(value);
  return h->SetValue(key, name, plat::registry::REG_SZ, v.c_str(), (v.size() + 1) * sizeof(char16_t));
}

bool SetDword(std::u16string_view key, std::u16string_view name, DWORD value) {
  auto* h = Current();
  if (!h || !h->CreateKey(key)) return false;
  // Low byte first whatever the host's order: 0x01020304 is stored as 04 03 02 01, which GetDword
  // puts together again.
  BYTE b[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
  return h->SetValue(key, name, plat::registry::REG_DWORD, b, 4);
}

bool SetBinary(std::u16string_view key, std::u16string_view name, const std::vector<BYTE>& value) {
  auto* h = Current();
  if (!h || !h->CreateKey(key)) return false;
  return h->SetValue(key, name, plat::registry::REG_BINARY, value.data(), value.size());
}

// An odd last byte is dropped. Six bytes holding "ab" and a NUL give two characters; NULs inside
// the text stay.
std::u16string Text(const plat::registry::Value& v) {
  std::u16string s(v.data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), v.data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

std::optional<std::u16string> GetString(std::u16string_view key, std::u16string_view name) {
  auto* h = Current();
  if (!h) return std::nullopt;
  auto v = h->QueryValue(key, name);
  // Expandable strings are accepted too, but their text comes back as stored, with no variables
  // replaced.
  if (!v || (v->type != plat::registry::REG_SZ && v->type != plat::registry::REG_EXPAND_SZ))
    return std::nullopt;
  return Text(*v);
}

std::optional<DWORD> GetDword(std::u16string_view key, std::u16string_view name) {
  auto* h = Current();
  if (!h) return std::nullopt;
  auto v = h->QueryValue(key, name);
  if (!v || v->type != plat::registry::REG_DWORD || v->data.size() != 4) return std::nullopt;
  return DWORD(v->data[0]) | DWORD(v->data[1]) << 8 | DWORD(v->data[2]) << 16 | DWORD(v->data[3]) << 24;
}

std::optional<std::vector<BYTE>> GetBinary(std::u16string_view key, std::u16string_view name) {
  auto* h = Current();
  if (!h) return std::nullopt;
  auto v = h->QueryValue(key, name);
  if (!v || v->type != plat::registry::REG_BINARY) return std::nullopt;
  return v->data;
}

std::vector<plat::registry::Value> Values(std::u16string_view key) {
  auto* h = Current();
  if (!h) return {};
  // A key that cannot be listed looks the same as an empty one.
  return h->EnumValues(key).value_or(std::vector<plat::registry::Value>{});
}

std::vector<std::u16string> SubKeys(std::u16string_view key) {
  auto* h = Current();
  if (!h) return {};
  return h->EnumSubKeys(key).value_or(std::vector<std::u16string>{});
}

bool CreateKey(std::u16string_view key) {
  auto* h = Current();
  return h && h->CreateKey(key);
}

bool DeleteTree(std::u16string_view key) {
  auto* h = Current();
  return h && h->DeleteKey(key, true);
}

bool Exists(std::u16string_view key) {
  auto* h = Current();
  return h && h->KeyExists(key);
}

}  // namespace plat::dshow::reg
