// The machine's registry hive: a tree of keys and typed values that persists to one file.
// Key names compare case-insensitively; paths are '\'-separated from the root, whose top keys
// are "Machine" (HKEY_LOCAL_MACHINE, \Registry\Machine) and "User" (HKEY_CURRENT_USER).
// Every change is saved at once by writing a new file and renaming it over the old one.
#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"

namespace plat::registry {

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_SZ = 1;
constexpr ULONG REG_EXPAND_SZ = 2;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;
constexpr ULONG REG_MULTI_SZ = 7;
constexpr ULONG REG_QWORD = 11;

struct Value {
  std::u16string name;  // empty: the key's default value
  ULONG type = REG_NONE;
  std::vector<std::uint8_t> data;
};

class Hive {
 public:
  // A hive kept in `file` (loaded when it exists); an empty name keeps it in memory only.
  explicit Hive(std::string file = {});
  ~Hive();
  Hive(const Hive&) = delete;
  Hive& operator=(const Hive&) = delete;

  const std::string& File() const { return file_; }

  // Creates the key and its missing parents; `created` tells whether the key is new.
  bool CreateKey(std::u16string_view path, bool* created = nullptr);
  bool KeyExists(std::u16string_view path) const;
  // Deletes a key; without `recursive` only a key with no sub-keys. The root cannot be deleted.
  bool DeleteKey(std::u16string_view path, bool recursive);

  bool SetValue(std::u16string_view path, std::u16string_view name, ULONG type,
                const void* data, std::size_t size);
  std::optional<Value> QueryValue(std::u16string_view path, std::u16string_view name) const;
  bool DeleteValue(std::u16string_view path, std::u16string_view name);
  // Values and sub-key names in the order they were created; nullopt when the key is missing.
  std::optional<std::vector<Value>> EnumValues(std::u16string_view path) const;
  std::optional<std::vector<std::u16string>> EnumSubKeys(std::u16string_view path) const;

  // Writes the hive to its file (atomic replace); true when there is no file.
  bool Save();

  // UTF-8 conveniences.
  static std::u16string Path(std::string_view utf8);

 private:
  struct Key;
  Key* Find(std::u16string_view path) const;
  bool SaveLocked();
  void Load();

  std::string file_;
  mutable std::mutex mutex_;
  std::unique_ptr<Key> root_;
};

// The hive of the current machine; null when no machine is up.
Hive* Current();
void SetCurrent(Hive* hive);

// Splits a '\'-separated path into its names, dropping empty ones.
std::vector<std::u16string> SplitPath(std::u16string_view path);

}  // namespace plat::registry
