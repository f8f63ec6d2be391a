// The registry entries of the filter mapper and the device enumerator, over the machine's hive.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/base/hive.h"
#include "platform/base/types.h"

namespace plat::dshow::reg {

// "Machine\Software\Classes\CLSID\" (HKEY_CLASSES_ROOT\CLSID of the machine).
extern const char16_t kClassesRoot[];
// "Machine\System\CurrentControlSet\Control\DeviceClasses\".
extern const char16_t kDeviceClasses[];

bool SetString(std::u16string_view key, std::u16string_view name, std::u16string_view value);
bool SetDword(std::u16string_view key, std::u16string_view name, DWORD value);
bool SetBinary(std::u16string_view key, std::u16string_view name, const std::vector<BYTE>& value);
std::optional<std::u16string> GetString(std::u16string_view key, std::u16string_view name);
std::optional<DWORD> GetDword(std::u16string_view key, std::u16string_view name);
std::optional<std::vector<BYTE>> GetBinary(std::u16string_view key, std::u16string_view name);
std::vector<plat::registry::Value> Values(std::u16string_view key);
std::vector<std::u16string> SubKeys(std::u16string_view key);
bool CreateKey(std::u16string_view key);
bool DeleteTree(std::u16string_view key);
bool Exists(std::u16string_view key);
// A REG_SZ value's text without its terminating NULs.
std::u16string Text(const plat::registry::Value& v);

}  // namespace plat::dshow::reg
