/*
 * Keeps a tree of keys and values in memory and mirrors it to a text file. The constructor loads
 * the file; calls that change the tree end in SaveLocked, which writes the whole tree again.
 * Public calls lock mutex_, walk down from root_ by path and work on the key they reach. Find,
 * Load and SaveLocked take no lock themselves, and the mutex is not recursive, so code that holds
 * it must not call a public method that locks. A process-wide pointer, separate from that lock,
 * names the current hive.
 */
#include "platform/base/hive.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/strings.h"

namespace plat::registry {

// Sub-keys are held by unique_ptr, so a Key* stays valid while siblings are added, and erasing a
// key frees its whole subtree. A Value* is less stable: adding a value may move the others.
struct Hive::Key {
  std::u16string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;

  Key* Child(std::u16string_view n) const {
    for (auto& k : subkeys)
      if (EqualsNoCase(k->name, n)) return k.get();
    return nullptr;
  }
  Value* Val(std::u16string_view n) {
    for (auto& v : values)
      if (EqualsNoCase(v.name, n)) return &v;
    return nullptr;
  }
};

namespace {

// Does not own the hive or keep it alive; being atomic makes only the pointer itself readable
// without a lock.
std::atomic<Hive*> g_current{nullptr};

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2 + 1);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  // An empty field would vanish between the spaces of a record, so a dash holds its place.
  return s.empty() ? "-" : s;
}

// Reverses Hex, lower-case digits only: "4b" gives 4 * 16 + 11 = 75. An odd length or another
// character gives nullopt, which differs from the empty vector for "-".
std::optional<std::vector<std::uint8_t>> Unhex(const std::string& s) {
  std::vector<std::uint8_t> out;
  if (s == "-") return out;
  if (s.size() % 2) return std::nullopt;
  auto dig = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < s.size(); i += 2) {
    int a = dig(s[i]), b = dig(s[i + 1]);
    if (a < 0 || b < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(a * 16 + b));
  }
  return out;
}

// Hexadecimal keeps spaces and line breaks in a name from splitting the record, which Load reads
// by lines and words.
std::string HexText(const std::u16string& s) {
  std::string u = Narrow(s);
  return Hex(reinterpret_cast<const std::uint8_t*>(u.data()), u.size());
}

}  // namespace

// '/' separates too, so a key name can hold neither character. "\Machine//Soft" gives "Machine"
// and "Soft"; a path of separators alone gives no names, which stands for the root.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string cur;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has an unspecified value, so it is emptied before the next name.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

Hive* Current() { return g_current.load(); }
void SetCurrent(Hive* hive) { g_current.store(hive); }

std::u16string Hive::Path(std::string_view utf8) { return Widen(utf8); }

Hive::Hive(std::string file) : file_(std::move(file)), root_(std::make_unique<Key>()) {
  if (!file_.empty()) Load();
}

Hive::~Hive() {
  // Another hive may have become current since; its pointer is left alone.
  if (Current() == this) SetCurrent(nullptr);
}

// The caller holds mutex_, and the result is good only until it lets go. An empty path finds the
// root.
Hive::Key* Hive::Find(std::u16string_view path) const {
  Key* k = root_.get();
  for (auto& part : SplitPath(path)) {
    k = k->Child(part);
    if (!k) return nullptr;
  }
  return k;
}

bool Hive::CreateKey(std::u16string_view path, bool* created) {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = root_.get();
  bool made = false;
  for (auto& part : SplitPath(path)) {
    Key* c = k->Child(part);
    if (!c) {
      auto nk = std::make_unique<Key>();
      nk->name = part;
      c = nk.get();
      k->subkeys.push_back(std::move(nk));
      made = true;
    }
    k = c;
  }
  // Below a missing key everything is missing too, so made also tells whether the last key is new.
  // If only "A" exists, "A\B\C" creates B and C.
  if (created) *created = made;
  // An existing key costs no write. When the save fails, the new keys stay in memory and the next
  // save includes them.
  return made ? SaveLocked() : true;
}

bool Hive::KeyExists(std::u16string_view path) const {
  std::lock_guard<std::mutex> g(mutex_);
  return Find(path) != nullptr;
}

bool Hive::DeleteKey(std::u16string_view path, bool recursive) {
  std::lock_guard<std::mutex> g(mutex_);
  auto parts = SplitPath(path);
  if (parts.empty()) return false;
  Key* parent = root_.get();
  // Stops one name short: erasing needs the vector that owns the key.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = parent->Child(parts[i]);
    if (!parent) return false;
  }
  for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
    if (EqualsNoCase((*it)->name, parts.back())) {
      if (!recursive && !(*it)->subkeys.empty()) return false;
      parent->subkeys.erase(it);
      return SaveLocked();
    }
  }
  return false;
}

bool Hive::SetValue(std::u16string_view path, std::u16string_view name, ULONG type,
                    const void* data, std::size_t size) {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = Find(path);
  if (!k) return false;
  Value* v = k->Val(name);
  if (!v) {
    // A new name goes to the end. An existing value keeps its place and the spelling of its name,
    // and only its type and data change.
    k->values.push_back(Value{std::u16string(name), type, {}});
    v = &k->values.back();
  }
  v->type = type;
  auto p = static_cast<const std::uint8_t*>(data);
  // Null data stores no bytes, whatever size says.
  v->data.assign(p, p + (p ? size : 0));
  return SaveLocked();
}

std::optional<Value> Hive::QueryValue(std::u16string_view path, std::u16string_view name) const {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = Find(path);
  if (!k) return std::nullopt;
  Value* v = k->Val(name);
  if (!v) return std::nullopt;
  return *v;
}

bool Hive::DeleteValue(std::u16string_view path, std::u16string_view name) {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = Find(path);
  if (!k) return false;
  for (auto it = k->values.begin(); it != k->values.end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      k->values.erase(it);
      return SaveLocked();
    }
  }
  return false;
}

std::optional<std::vector<Value>> Hive::EnumValues(std::u16string_view path) const {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = Find(path);
  if (!k) return std::nullopt;
  return k->values;
}

std::optional<std::vector<std::u16string>> Hive::EnumSubKeys(std::u16string_view path) const {
  std::lock_guard<std::mutex> g(mutex_);
  Key* k = Find(path);
  if (!k) return std::nullopt;
  std::vector<std::u16string> names;
  for (auto& s : k->subkeys) names.push_back(s->name);
  return names;
}

bool Hive::Save() {
  std::lock_guard<std::mutex> g(mutex_);
  return SaveLocked();
}

// File format, one record a line: "K <path>" opens a key, "V <name> <type> <data>" adds a value
// to the last key; names and data are hexadecimal (names in UTF-8), "-" for empty.
bool Hive::SaveLocked() {
  if (file_.empty()) return true;
  std::ostringstream out;
  out << "FENMORA-HIVE 1\n";
  struct Walk {
    static void Go(std::ostringstream& o, const Key& k, const std::u16string& path) {
      o << "K " << HexText(path) << "\n";
      for (auto& v : k.values)
        o << "V " << HexText(v.name) << " " << v.type << " " << Hex(v.data.data(), v.data.size())
          << "\n";
      // The root's path is empty, so its children get bare names without a leading backslash.
      // Parents are written before their sub-keys, and V lines right after their own K line.
      for (auto& s : k.subkeys) Go(o, *s, path.empty() ? s->name : path + u"\\" + s->name);
    }
  };
  Walk::Go(out, *root_, u"");
  std::string tmp = file_ + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f << out.str();
    f.flush();
    if (!f) return false;
  }
  // The block above has ended, so the stream is closed before the rename. A failed write has
  // returned earlier and left the old file as it was.
  return std::rename(tmp.c_str(), file_.c_str()) == 0;
}

void Hive::Load() {
  std::ifstream f(file_, std::ios::binary);
  // Load reports no error: without a readable file the hive starts empty.
  if (!f) return;
  std::string line;
  if (!std::getline(f, line) || line != "FENMORA-HIVE 1") return;
  Key* cur = nullptr;
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    std::string tag;
    ls >> tag;
    if (tag == "K") {
      std::string p;
      ls >> p;
      auto bytes = Unhex(p);
      if (!bytes) {
        // With cur null, the V lines that follow are skipped instead of landing in the previous
        // key.
        cur = nullptr;
        continue;
      }
      std::u16string path = Widen(std::string(bytes->begin(), bytes->end()));
      Key* k = root_.get();
      // Creates missing parents as well, so a K line does not depend on an earlier line for its
      // parent.
      for (auto& part : SplitPath(path)) {
        Key* c = k->Child(part);
        if (!c) {
          auto nk = std::make_unique<Key>();
          nk->name = part;
          c = nk.get();
          k->subkeys.push_back(std::move(nk));
        }
        k = c;
      }
      cur = k;
    } else if (tag == "V" && cur) {
      std::string n, d;
      ULONG type = 0;
      ls >> n >> type >> d;
      auto nb = Unhex(n);
      auto db = Unhex(d);
      // A missing field or a type that is not a fitting number fails the stream and drops this
      // record alone. Reaching the end of the line while reading d sets only eof, which !ls does
      // not count.
      if (!ls || !nb || !db) continue;
      std::u16string name = Widen(std::string(nb->begin(), nb->end()));
      if (name == u"-") name.clear();
      Value* v = cur->Val(name);
      if (!v) {
        cur->values.push_back(Value{name, type, {}});
        v = &cur->values.back();
      }
      v->type = type;
      v->data = std::move(*db);
    }
  }
}

}  // namespace plat::registry
