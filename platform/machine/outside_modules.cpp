/*
 * Turns the two filter tables into registry entries. A filter with a module gets a COM class key
 * whose InprocServer32 names that module under the program's folder; one with nonzero merit gets
 * an instance key in the mapper's category, holding its pin types as one serialized block. A
 * filter that fails does not keep later ones from being tried, and the result is true only when
 * each registration succeeded.
 */
#include "platform/machine/outside_modules.h"

#include <vector>

#include "platform/base/strings.h"
#include "platform/dshow/filterdata.h"
#include "platform/filters/outside/table.h"

namespace plat::outside {
namespace {

constexpr DWORD kPinFlagOutput = 0x8;  // REG_PINFLAG_B_OUTPUT
constexpr char16_t kClassesRoot[] = u"Machine\\Software\\Classes\\CLSID\\";
// The filter mapper's category of ordinary filters (CLSID_LegacyAmFilterCategory).
constexpr char16_t kFilterInstances[] =
    u"Machine\\Software\\Classes\\CLSID\\{083863F1-70DE-11D0-BD40-00A0C911CE86}\\Instance\\";

// Low byte first, then two zero bytes as terminator: u"A" becomes 41 00 00 00, and empty text
// still gives two bytes.
std::vector<std::uint8_t> Sz(const std::u16string& text) {
  std::vector<std::uint8_t> bytes;
  for (char16_t c : text) bytes.insert(bytes.end(), {std::uint8_t(c & 0xFF), std::uint8_t(c >> 8)});
  bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

bool SetSz(registry::Hive& hive, const std::u16string& key, std::u16string_view name,
           const std::u16string& text) {
  auto bytes = Sz(text);
  return hive.SetValue(key, name, registry::REG_SZ, bytes.data(), bytes.size());
}

std::vector<BYTE> MapperData(const Filter& f) {
  plat::dshow::filterdata::FilterData fd;
  fd.merit = f.merit;
  for (int i = 0; i < f.pinCount; ++i) {
    plat::dshow::filterdata::PinData p;
    p.flags = f.pins[i].output ? kPinFlagOutput : 0;
    for (int t = 0; t < f.pins[i].typeCount; ++t)
      p.types.emplace_back(*f.pins[i].types[t].major, *f.pins[i].types[t].minor);
    fd.pins.push_back(std::move(p));
  }
  return plat::dshow::filterdata::Serialize(fd);
}

// No module means no class keys and merit 0 means no mapper entry; with neither, nothing is
// written and the result is true. A failure leaves the values written before it in place.
bool Register(registry::Hive& hive, const Filter& f, const std::string& programDir) {
  const std::u16string clsid = plat::FormatGuidW(*f.clsid);
  const std::u16string classKey = kClassesRoot + clsid;
  const std::u16string server = classKey + u"\\InprocServer32";
  bool ok = !f.module || (hive.CreateKey(server) && SetSz(hive, classKey, u"", f.name) &&
                          SetSz(hive, server, u"", plat::Widen(programDir + "/" + f.module)) &&
                          SetSz(hive, server, u"ThreadingModel", u"Both"));
  if (!ok || f.merit == 0) return ok;
  const std::u16string instance = kFilterInstances + clsid;
  const DWORD merit = f.merit;
  const std::vector<BYTE> data = MapperData(f);
  return hive.CreateKey(instance) && SetSz(hive, instance, u"FriendlyName", f.name) &&
         SetSz(hive, instance, u"CLSID", clsid) &&
         hive.SetValue(instance, u"Merit", registry::REG_DWORD, &merit, sizeof(merit)) &&
         hive.SetValue(instance, u"FilterData", registry::REG_BINARY, data.data(), data.size());
}

}  // namespace

bool RegisterAll(registry::Hive& hive, const std::string& programDir) {
  bool ok = true;
  // Register stands before ok in the && so that it runs even after an earlier failure.
  for (int i = 0; i < kFilterCount; ++i) ok = Register(hive, kFilters[i], programDir) && ok;
  for (int i = 0; i < kBuiltinFilterCount; ++i) ok = Register(hive, kBuiltinFilters[i], programDir) && ok;
  return ok;
}

}  // namespace plat::outside
