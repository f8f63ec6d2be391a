// The device installer: reads install data files (INF style) and writes a new device's
// instance key, driver key and service key.
//
// Grammar of an install data file (one statement a line; names compare case-insensitively):
//
//   file     = { line } ;
//   line     = [ section | entry ] [ comment ] ;
//   comment  = ";" { any character } ;                 a ';' inside quotes is text
//   section  = "[" name "]" ;
//   entry    = [ key "=" ] field { "," field } ;       blanks around fields are dropped
//   field    = quoted | bare ;                         bare: text up to ',' or ';', may be empty
//   quoted   = '"' { character | '""' } '"' ;          '""' stands for one '"'
//   %name% in a field is replaced by the value of `name` in [Strings]; %% is one '%'.
//
// Sections the installer reads:
//   [Version]   ClassGuid = {xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}   (required); Class = name
//   [Devices]   hardware-id = install-section
//               or  description = install-section, hardware-id { , hardware-id }
//   [install]   Service = name
//               ServiceBinary = file name of the driver module (looked up in the module folder)
//               AddReg = section { , section }
//               DeviceDesc = text (else the description the bus reported)
//   [addreg]    root, [subkey], [value name], [flags], [value { , value }]
//               flags (decimal or 0x hex): 0 or empty REG_SZ; 0x00000001 REG_BINARY, one hex
//               byte a field; 0x00010000 REG_MULTI_SZ, one string a field; 0x00010001 REG_DWORD,
//               decimal or 0x hex; 0x00020000 REG_EXPAND_SZ; plus 0x00000002: keep a value that
//               exists already. A line without value name and value only creates the subkey.
//               root HKR is the device's driver key, HKLM the machine's; other roots are not
//               written.
#include "platform/kernel/installer.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/base/guid.h"
#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/kernel/internal.h"

namespace plat::pnp::installer {

struct Line {
  std::string key;  // empty when the line has no '='
  bool hasKey = false;
  std::vector<std::string> fields;
  int number = 0;
};

struct Section {
  std::string name;
  std::vector<Line> lines;
};

struct InfFile {
  std::string path;
  std::string moduleDir;
  std::vector<Section> sections;
  std::u16string classGuid;  // "{...}", upper case
  std::u16string className;

  const Section* Find(std::string_view name) const {
    for (auto& s : sections)
      if (plat::EqualsNoCase(s.name, name)) return &s;
    return nullptr;
  }
  // The first value of `key` in a section, or empty.
  std::string Value(const Section* s, std::string_view key) const {
    if (s)
      for (auto& l : s->lines)
        if (l.hasKey && plat::EqualsNoCase(l.key, key) && !l.fields.empty()) return l.fields[0];
    return {};
  }
};

namespace {

const std::u16string kControlSet = u"Machine\\System\\CurrentControlSet";

std::string Trim(std::string s) {
  std::size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// Splits one line into key and fields (quotes removed); false for a blank or comment line.
bool SplitLine(const std::string& text, Line* line) {
  std::vector<std::string> parts;
  std::string cur;
  bool quoted = false, inQuotes = false, sawKey = false;
  std::string key;
  auto flush = [&] {
    parts.push_back(quoted ? cur : Trim(cur));
    cur.clear();
    quoted = false;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inQuotes) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          cur.push_back('"');
          ++i;
        } else {
          inQuotes = false;
        }
      } else {
        cur.push_back(c);
      }
      continue;
    }
    if (c == ';') break;
    if (c == '"') {
      if (!quoted) cur.clear();  // blanks before the quote
      inQuotes = quoted = true;
    } else if (c == ',') {
      flush();
    } else if (c == '=' && !sawKey && parts.empty()) {
      key = quoted ? cur : Trim(cur);
      cur.clear();
      quoted = false;
      sawKey = true;
    } else if (!quoted) {
      cur.push_back(c);
    }
  }
  flush();
  if (!sawKey && parts.size() == 1 && parts[0].empty()) return false;
  line->key = key;
  line->hasKey = sawKey;
  line->fields = std::move(parts);
  return true;
}

// %name% substitution from [Strings].
std::string Expand(const std::string& s, const Section* strings) {
  if (s.find('%') == std::string::npos || !strings) return s;
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    std::size_t j = s.find('%', i + 1);
    if (j == std::string::npos) {
      out.append(s, i, std::string::npos);
      break;
    }
    std::string name = s.substr(i + 1, j - i - 1);
    if (name.empty()) {
      out.push_back('%');
    } else {
      std::string value = "%" + name + "%";
      for (auto& l : strings->lines)
        if (l.hasKey && plat::EqualsNoCase(l.key, name) && !l.fields.empty()) value = l.fields[0];
      out += value;
    }
    i = j;
  }
  return out;
}

bool ParseNumber(const std::string& s, unsigned long long* v) {
  std::string t = Trim(s);
  if (t.empty()) return false;
  char* end = nullptr;
  *v = std::strtoull(t.c_str(), &end, 0);
  return end && *end == 0;
}

std::vector<std::uint8_t> Utf16Bytes(const std::u16string& s, bool terminate) {
  std::vector<std::uint8_t> b(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    b[2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
    b[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
  if (terminate) b.insert(b.end(), {0, 0});
  return b;
}

bool SetString(plat::registry::Hive& h, const std::u16string& key, const std::u16string& name,
               const std::u16string& value, ULONG type = REG_SZ) {
  auto b = Utf16Bytes(value, true);
  return h.SetValue(key, name, type, b.data(), b.size());
}

// One AddReg line into the driver key (HKR) or the machine's key (HKLM).
void AddRegLine(plat::registry::Hive& h, const InfFile& inf, const Line& l,
                const std::u16string& driverKey) {
  auto field = [&](std::size_t i) { return i < l.fields.size() ? l.fields[i] : std::string(); };
  auto where = inf.path + " line " + std::to_string(l.number);
  std::u16string key;
  if (plat::EqualsNoCase(field(0), "HKR")) {
    key = driverKey;
  } else if (plat::EqualsNoCase(field(0), "HKLM")) {
    key = u"Machine";
  } else {
    DbgPrint("installer: %s: only HKR and HKLM are written, '%s' skipped\n", where.c_str(),
             field(0).c_str());
    return;
  }
  if (!field(1).empty()) key += u"\\" + plat::Widen(field(1));
  if (!h.CreateKey(key)) return;
  if (l.fields.size() <= 2 || (field(2).empty() && l.fields.size() <= 4 && field(4).empty()))
    return;  // the subkey alone
  std::u16string name = plat::Widen(field(2));
  unsigned long long flags = 0;
  if (!field(3).empty() && !ParseNumber(field(3), &flags)) {
    DbgPrint("installer: %s: bad flags '%s'\n", where.c_str(), field(3).c_str());
    return;
  }
  if ((flags & 0x2) && h.QueryValue(key, name)) return;  // no-clobber
  flags &= ~0x2ull;
  std::vector<std::uint8_t> data;
  ULONG type;
  if (flags == 0x00010001) {
    unsigned long long v = 0;
    if (!ParseNumber(field(4), &v) || v > 0xFFFFFFFFull) {
      DbgPrint("installer: %s: bad DWORD '%s'\n", where.c_str(), field(4).c_str());
      return;
    }
    type = REG_DWORD;
    auto d = static_cast<ULONG>(v);
    data.assign(reinterpret_cast<std::uint8_t*>(&d), reinterpret_cast<std::uint8_t*>(&d) + 4);
  } else if (flags == 0x00000001) {
    type = REG_BINARY;
    for (std::size_t i = 4; i < l.fields.size(); ++i) {
      if (Trim(l.fields[i]).empty()) continue;
      char* end = nullptr;
      unsigned long b = std::strtoul(l.fields[i].c_str(), &end, 16);
      if (!end || *end || b > 0xFF) {
        DbgPrint("installer: %s: bad byte '%s'\n", where.c_str(), l.fields[i].c_str());
        return;
      }
      data.push_back(static_cast<std::uint8_t>(b));
    }
  } else if (flags == 0x00010000) {
    type = REG_MULTI_SZ;
    for (std::size_t i = 4; i < l.fields.size(); ++i) {
      auto b = Utf16Bytes(plat::Widen(l.fields[i]), true);
      data.insert(data.end(), b.begin(), b.end());
    }
    data.insert(data.end(), {0, 0});
  } else if (flags == 0 || flags == 0x00020000) {
    type = flags ? REG_EXPAND_SZ : REG_SZ;
    data = Utf16Bytes(plat::Widen(field(4)), true);
  } else {
    DbgPrint("installer: %s: flags 0x%llx not supported\n", where.c_str(), flags);
    return;
  }
  h.SetValue(key, name, type, data.data(), data.size());
}

// The next free instance number below the class key ("0000", "0001", ...).
std::u16string NewInstanceNumber(plat::registry::Hive& h, const std::u16string& classKey) {
  auto existing = h.EnumSubKeys(classKey).value_or(std::vector<std::u16string>{});
  for (int n = 0; n < 10000; ++n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", n);
    std::u16string name = plat::Widen(text);
    bool used = false;
    for (auto& e : existing) used = used || plat::EqualsNoCase(e, name);
    if (!used) return name;
  }
  return {};
}

struct Match {
  const InfFile* inf = nullptr;
  const Section* install = nullptr;
  std::string description;
};

Match FindDevice(const std::vector<const InfFile*>& files, const std::u16string& hardwareId) {
  std::string id = plat::Narrow(hardwareId);
  for (const InfFile* inf : files) {
    const Section* devices = inf->Find("Devices");
    if (!devices) continue;
    for (auto& l : devices->lines) {
      if (!l.hasKey || l.fields.empty()) continue;
      Match m{inf, nullptr, {}};
      if (l.fields.size() == 1) {
        if (!plat::EqualsNoCase(l.key, id)) continue;
      } else {
        bool named = false;
        for (std::size_t i = 1; i < l.fields.size(); ++i)
          named = named || plat::EqualsNoCase(l.fields[i], id);
        if (!named) continue;
        m.description = l.key;
      }
      m.install = inf->Find(l.fields[0]);
      if (!m.install) {
        DbgPrint("installer: %s: install section [%s] missing\n", inf->path.c_str(),
                 l.fields[0].c_str());
        continue;
      }
      return m;
    }
  }
  return {};
}

std::mutex& InstallLock() {
  static auto* m = new std::mutex;
  return *m;
}

}  // namespace

std::u16string ReadString(const std::u16string& key, std::u16string_view name) {
  auto* hive = plat::registry::Current();
  auto v = hive ? hive->QueryValue(key, name) : std::nullopt;
  if (!v || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return {};
  std::u16string s(v->data.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(v->data[2 * i] | (v->data[2 * i + 1] << 8));
  if (auto nul = s.find(u'\0'); nul != std::u16string::npos) s.resize(nul);
  return s;
}

const InfFile* Load(const std::string& infPath, const std::string& moduleDir) {
  std::ifstream f(infPath, std::ios::binary);
  if (!f) {
    DbgPrint("installer: cannot read %s\n", infPath.c_str());
    return nullptr;
  }
  auto inf = std::make_unique<InfFile>();
  inf->path = infPath;
  inf->moduleDir = moduleDir;
  std::string text;
  int number = 0;
  Section* cur = nullptr;
  while (std::getline(f, text)) {
    ++number;
    if (number == 1 && text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
      text.erase(0, 3);
    std::string t = Trim(text);
    if (!t.empty() && t[0] == '[') {
      std::size_t close = t.find(']');
      if (close == std::string::npos) {
        DbgPrint("installer: %s line %d: unterminated section name\n", infPath.c_str(), number);
        cur = nullptr;
        continue;
      }
      std::string name = Trim(t.substr(1, close - 1));
      cur = nullptr;
      for (auto& s : inf->sections)
        if (plat::EqualsNoCase(s.name, name)) cur = &s;  // a repeated section continues
      if (!cur) {
        inf->sections.push_back(Section{name, {}});
        cur = &inf->sections.back();
      }
      continue;
    }
    Line line;
    line.number = number;
    if (!SplitLine(text, &line)) continue;
    if (!cur) {
      DbgPrint("installer: %s line %d: entry outside a section\n", infPath.c_str(), number);
      continue;
    }
    cur->lines.push_back(std::move(line));
  }
  // Substitute the strings everywhere but in [Strings] itself.
  const Section* strings = inf->Find("Strings");
  for (auto& s : inf->sections) {
    if (&s == strings) continue;
    for (auto& l : s.lines) {
      l.key = Expand(l.key, strings);
      for (auto& fld : l.fields) fld = Expand(fld, strings);
    }
  }
  const Section* version = inf->Find("Version");
  auto guid = plat::ParseGuid(inf->Value(version, "ClassGuid"));
  if (!guid) {
    DbgPrint("installer: %s: [Version] has no valid ClassGuid\n", infPath.c_str());
    return nullptr;
  }
  inf->classGuid = plat::FormatGuidW(*guid);
  inf->className = plat::Widen(inf->Value(version, "Class"));
  return inf.release();  // kept for the life of the machine: Free
}

void Free(const InfFile* inf) { delete inf; }

bool Install(const std::vector<const InfFile*>& files, const DeviceIds& ids, DeviceKeys* keys) {
  auto* hive = plat::registry::Current();
  if (!hive) return false;
  std::lock_guard<std::mutex> g(InstallLock());
  keys->instanceKey = kControlSet + u"\\Enum\\" + ids.HardwareId + u"\\" + ids.InstanceId;
  keys->driverKey.clear();
  keys->service.clear();
  // A device seen before keeps its entries.
  std::u16string driver = ReadString(keys->instanceKey, u"Driver");
  if (!driver.empty()) {
    keys->driverKey = kControlSet + u"\\Control\\Class\\" + driver;
    keys->service = ReadString(keys->instanceKey, u"Service");
    if (hive->KeyExists(keys->driverKey)) return true;
    keys->driverKey.clear();
    keys->service.clear();
  }
  hive->CreateKey(keys->instanceKey);
  Match m = FindDevice(files, ids.HardwareId);
  std::u16string desc = ids.Description;
  if (!m.inf) {
    if (!desc.empty()) SetString(*hive, keys->instanceKey, u"DeviceDesc", desc);
    DbgPrint("installer: no install data for %s\n", plat::Narrow(ids.HardwareId).c_str());
    return true;
  }
  const InfFile& inf = *m.inf;
  std::u16string service = plat::Widen(inf.Value(m.install, "Service"));
  std::string binary = inf.Value(m.install, "ServiceBinary");
  if (!inf.Value(m.install, "DeviceDesc").empty())
    desc = plat::Widen(inf.Value(m.install, "DeviceDesc"));
  else if (desc.empty())
    desc = plat::Widen(m.description);

  std::u16string classKey = kControlSet + u"\\Control\\Class\\" + inf.classGuid;
  hive->CreateKey(classKey);
  if (!inf.className.empty()) SetString(*hive, classKey, u"Class", inf.className);
  std::u16string number = NewInstanceNumber(*hive, classKey);
  if (number.empty()) return true;
  keys->driverKey = classKey + u"\\" + number;
  hive->CreateKey(keys->driverKey);
  for (auto& l : m.install->lines) {
    if (!l.hasKey || !plat::EqualsNoCase(l.key, "AddReg")) continue;
    for (auto& name : l.fields) {
      const Section* s = inf.Find(name);
      if (!s) {
        DbgPrint("installer: %s: AddReg section [%s] missing\n", inf.path.c_str(), name.c_str());
        continue;
      }
      for (auto& line : s->lines) AddRegLine(*hive, inf, line, keys->driverKey);
    }
  }

  auto multi = Utf16Bytes(ids.HardwareId, true);
  multi.insert(multi.end(), {0, 0});
  hive->SetValue(keys->instanceKey, u"HardwareID", REG_MULTI_SZ, multi.data(), multi.size());
  SetString(*hive, keys->instanceKey, u"DeviceDesc", desc);
  SetString(*hive, keys->instanceKey, u"ClassGUID", inf.classGuid);
  if (!inf.className.empty()) SetString(*hive, keys->instanceKey, u"Class", inf.className);
  if (!service.empty()) {
    std::u16string serviceKey = kControlSet + u"\\Services\\" + service;
    hive->CreateKey(serviceKey);
    std::string image = binary.empty() ? std::string() : inf.moduleDir + "/" + binary;
    SetString(*hive, serviceKey, u"ImagePath", plat::Widen(image), REG_EXPAND_SZ);
    ULONG type = 1, start = 3, errorControl = 1;  // kernel driver, started on demand
    hive->SetValue(serviceKey, u"Type", REG_DWORD, &type, 4);
    hive->SetValue(serviceKey, u"Start", REG_DWORD, &start, 4);
    hive->SetValue(serviceKey, u"ErrorControl", REG_DWORD, &errorControl, 4);
    SetString(*hive, keys->instanceKey, u"Service", service);
    keys->service = service;
  }
  // Written last: a device whose install was cut short is installed again next time.
  SetString(*hive, keys->instanceKey, u"Driver", inf.classGuid + u"\\" + number);
  return true;
}

}  // namespace plat::pnp::installer
