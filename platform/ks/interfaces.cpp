// Publication of the adapters' filters as device interfaces (layout in interfaces.h).
#include "platform/ks/interfaces.h"

#include <algorithm>
#include <cstring>

#include "platform/base/device_events.h"
#include "platform/base/hive.h"
#include "platform/base/strings.h"
#include "platform/kernel/pnp.h"
#include "platform/ks/internal.h"

namespace plat::ks {
namespace {

// A backslash separates registry keys, so the instance id must lose its own to serve as part of a
// single key name: ROOT\STREAMCLASS\0001 becomes ROOT#STREAMCLASS#0001.
std::u16string Hashed(std::u16string_view instanceId) {
  std::u16string s(instanceId);
  for (auto& c : s)
    if (c == u'\\') c = u'#';
  return s;
}

void SetString(plat::registry::Hive& h, const std::u16string& key, std::u16string_view name,
               std::u16string_view text) {
  // A view need not end in a null, so the text is copied to get one. The stored size counts that
  // terminator: "abc" takes 8 bytes.
  std::u16string v(text);
  h.SetValue(key, name, plat::registry::REG_SZ, v.c_str(), (v.size() + 1) * sizeof(char16_t));
}

void SetDword(plat::registry::Hive& h, const std::u16string& key, std::u16string_view name,
              ULONG value) {
  h.SetValue(key, name, plat::registry::REG_DWORD, &value, sizeof value);
}

// Gives an empty string when the value is absent or is not text, so callers test only for empty.
// REG_EXPAND_SZ text comes back with its variables unexpanded.
std::u16string StringValue(const plat::registry::Hive& h, std::u16string_view key,
                           std::u16string_view name) {
  auto v = h.QueryValue(key, name);
  if (!v || (v->type != plat::registry::REG_SZ && v->type != plat::registry::REG_EXPAND_SZ))
    return {};
  // The value is raw bytes: halving the size drops an odd last byte, and terminators are then
  // stripped so that a value holding only nulls also counts as empty.
  std::u16string s(v->data.size() / 2, u'\0');
  if (!s.empty()) std::memcpy(s.data(), v->data.data(), s.size() * 2);
  while (!s.empty() && s.back() == u'\0') s.pop_back();
  return s;
}

std::u16string ReferenceKey(const InterfaceRecord& rec, std::u16string_view instanceId) {
  return InterfaceDeviceKey(instanceId, rec.Category) + u"\\#" + rec.Reference;
}

// Takes the record and id as copies made by the caller, because it runs without PortLock. With no
// hive loaded it does nothing, and no change is announced either.
void WriteInterface(const InterfaceRecord& rec, std::u16string_view instanceId) {
  auto* hive = plat::registry::Current();
  if (!hive) return;
  const std::u16string device = InterfaceDeviceKey(instanceId, rec.Category);
  const std::u16string key = ReferenceKey(rec, instanceId);
  hive->CreateKey(key);
  SetString(*hive, device, u"DeviceInstance", instanceId);
  SetString(*hive, key, u"DevicePath", rec.DevicePath);
  SetString(*hive, key, u"FriendlyName", rec.FriendlyName);
  SetDword(*hive, key, u"FilterKind", static_cast<ULONG>(rec.Kind));
  // The values written depend on the kind: a pinless filter stores its index and two parallel
  // per-pin arrays, a streaming filter its category list. Arrays are stored as raw elements, so
  // two pins give 8 bytes of directions.
  if (rec.Kind == FilterKind::NoKsPins) {
    SetDword(*hive, key, u"FilterIndex", rec.FilterIndex);
    SetDword(*hive, key, u"PinCount", static_cast<ULONG>(rec.PinDirections.size()));
    hive->SetValue(key, u"PinDirections", plat::registry::REG_BINARY, rec.PinDirections.data(),
                   rec.PinDirections.size() * sizeof(ULONG));
    hive->SetValue(key, u"PinMediums", plat::registry::REG_BINARY, rec.PinMediums.data(),
                   rec.PinMediums.size() * sizeof(KSPIN_MEDIUM));
  } else {
    hive->SetValue(key, u"Categories", plat::registry::REG_BINARY, rec.Categories.data(),
                   rec.Categories.size() * sizeof(GUID));
  }
  // Announced last, so that a listener which looks the interface up at once finds its values
  // already written.
  plat::devices::InterfaceChanged(true, rec.Category, rec.DevicePath);
}

void EraseInterface(const InterfaceRecord& rec, std::u16string_view instanceId) {
  auto* hive = plat::registry::Current();
  if (!hive) return;
  hive->DeleteKey(ReferenceKey(rec, instanceId), true);
  const std::u16string device = InterfaceDeviceKey(instanceId, rec.Category);
  auto subs = hive->EnumSubKeys(device);
  // The device key is shared by the references of this device in the category. It goes only when
  // the last of them has gone, since DeviceInstance is still needed by those that remain.
  if (subs && subs->empty()) hive->DeleteKey(device, false);
  plat::devices::InterfaceChanged(false, rec.Category, rec.DevicePath);
}

}  // namespace

// For instance ROOT\STREAMCLASS\0001 the result is \\?\ROOT#STREAMCLASS#0001#{category}\reference.
std::u16string DevicePathOf(std::u16string_view instanceId, const GUID& category,
                            std::u16string_view reference) {
  return u"\\\\?\\" + Hashed(instanceId) + u"#" + plat::FormatGuidW(category) + u"\\" +
         std::u16string(reference);
}

std::u16string InterfaceDeviceKey(std::u16string_view instanceId, const GUID& category) {
  const std::u16string cat = plat::FormatGuidW(category);
  return std::u16string(kDeviceClassesKey) + u"\\" + cat + u"\\##?#" + Hashed(instanceId) +
         u"#" + cat;
}

namespace port {

void ResolveNames(Adapter* a) {
  constexpr std::u16string_view kEnum = u"Machine\\System\\CurrentControlSet\\Enum\\";
  std::u16string instanceKey = plat::pnp::InstanceKeyPath(a->Pdo);
  std::u16string driverKey = plat::pnp::DriverKeyPath(a->Pdo);
  std::u16string id;
  // The key must be longer than the prefix, so a match always leaves a non-empty id. The prefix is
  // compared without regard to case, as registry paths are.
  if (instanceKey.size() > kEnum.size() &&
      plat::EqualsNoCase(std::u16string_view(instanceKey).substr(0, kEnum.size()), kEnum))
    id = instanceKey.substr(kEnum.size());
  if (id.empty()) {
    // Without an enumerated instance the adapter's number makes the id: 7 gives
    // ROOT\STREAMCLASS\0007, while a number of four or more digits is left as it is.
    std::u16string n = plat::Widen(std::to_string(a->Id));
    while (n.size() < 4) n.insert(n.begin(), u'0');
    id = u"ROOT\\STREAMCLASS\\" + n;
  }
  std::u16string name;
  if (auto* hive = plat::registry::Current()) {
    if (!driverKey.empty()) name = StringValue(*hive, driverKey, u"FriendlyName");
    if (name.empty() && !instanceKey.empty()) {
      // "@file,%string%;Text" names keep only their text.
      name = StringValue(*hive, instanceKey, u"DeviceDesc");
      auto semi = name.rfind(u';');
      if (semi != std::u16string::npos) name = name.substr(semi + 1);
    }
  }
  if (name.empty()) name = u"Stream class device";
  // The registry was read without the lock; both names are stored under one hold of it, so
  // PublishInterface cannot pick up one new name and one old.
  std::lock_guard<std::mutex> g(PortLock());
  a->InstanceId = id;
  a->FriendlyName = name;
}

// Fills in the names and path itself, so ResolveNames must have run for the adapter first. Callers
// set the category, reference and kind, and must not hold PortLock, which is taken here.
void PublishInterface(Adapter* a, InterfaceRecord rec) {
  std::u16string instance;
  {
    std::lock_guard<std::mutex> g(PortLock());
    instance = a->InstanceId;
    rec.FriendlyName = a->FriendlyName;
    rec.DevicePath = DevicePathOf(instance, rec.Category, rec.Reference);
    // Category and reference also select the registry key for a given device. Replacing on the
    // same pair keeps one list entry per key, so RemoveInterfaces does not erase a key twice.
    auto same = [&](const InterfaceRecord& e) {
      return e.Category == rec.Category && e.Reference == rec.Reference;
    };
    auto it = std::find_if(a->Interfaces.begin(), a->Interfaces.end(), same);
    if (it != a->Interfaces.end())
      *it = rec;
    else
      a->Interfaces.push_back(rec);
  }
  WriteInterface(rec, instance);
}

void PublishStreamingFilter(Adapter* a) {
  std::vector<GUID> categories;
  {
    std::lock_guard<std::mutex> g(PortLock());
    // Copied so that the loop can run unlocked: PublishInterface takes PortLock, which is not
    // recursive, and would deadlock if it were held here.
    categories = a->Categories;
  }
  for (const GUID& c : categories) {
    // A filter without pins registered in the category (a crossbar) is what stands for it.
    {
      std::lock_guard<std::mutex> g(PortLock());
      auto pinless = [&](const InterfaceRecord& e) {
        return e.Kind == FilterKind::NoKsPins && e.Category == c;
      };
      if (std::any_of(a->Interfaces.begin(), a->Interfaces.end(), pinless)) continue;
    }
    InterfaceRecord rec;
    rec.Category = c;
    rec.Reference = std::u16string(kGlobalReference);
    rec.Kind = FilterKind::Streaming;
    // Each record carries the whole list, not just its own category, so any one of the entries
    // tells every category of the filter.
    rec.Categories = categories;
    PublishInterface(a, std::move(rec));
  }
}

void RemoveInterfaces(Adapter* a) {
  std::vector<InterfaceRecord> gone;
  std::u16string instance;
  {
    std::lock_guard<std::mutex> g(PortLock());
    // The swap empties the adapter's list in one step under the lock. The registry work and
    // notifications then run on the private copy, without holding up other users of the lock.
    gone.swap(a->Interfaces);
    instance = a->InstanceId;
    AdaptersCv().notify_all();
  }
  for (auto& rec : gone) EraseInterface(rec, instance);
}

}  // namespace port
}  // namespace plat::ks

using namespace plat::ks;
using namespace plat::ks::port;

// Records a filter that has no kernel-streaming pins under one category, taking over from the
// streaming filter there. PublishStreamingFilter skips a category that already has such a record,
// so whichever of the two runs first, the pinless entry is the one that stays.
extern "C" NTSTATUS StreamClassRegisterFilterWithNoKSPins(PDEVICE_OBJECT pdo,
                                                          const GUID* category, ULONG pinCount,
                                                          BOOL* pinDirection,
                                                          KSPIN_MEDIUM* mediums,
                                                          GUID* categories) {
  if (!pdo || !category || (pinCount && !pinDirection)) return STATUS_INVALID_PARAMETER;
  Adapter* adapter = nullptr;
  {
    // The minidriver names its device by the bus PDO or by the device attached below it.
    std::lock_guard<std::mutex> g(PortLock());
    for (auto& a : AdapterList()) {
      // States up to Started are accepted, so a minidriver may register while its device is still
      // being initialized; an adapter past that state is not matched.
      if ((a->Pdo == pdo || a->Lower == pdo) && a->State <= AdapterState::Started) {
        adapter = a.get();
        break;
      }
    }
  }
  if (!adapter) return STATUS_INVALID_DEVICE_REQUEST;
  InterfaceRecord rec;
  rec.Category = *category;
  rec.Kind = FilterKind::NoKsPins;
  for (ULONG i = 0; i < pinCount; ++i) {
    // Any non-zero BOOL is stored as 1. Both arrays get one element per pin even when no mediums
    // were given, so the same index always means the same pin.
    rec.PinDirections.push_back(pinDirection[i] ? 1u : 0u);
    rec.PinMediums.push_back(mediums ? mediums[i] : KSPIN_MEDIUM{GUID_NULL, 0, 0});
  }
  (void)categories;  // the pins' own categories: not published
  {
    std::lock_guard<std::mutex> g(PortLock());
    // A new category gets one more than the highest index in use: with pinless filters 0 and 1
    // present it becomes 2. A category already registered keeps its index, hence its reference,
    // which makes PublishInterface overwrite the old entry.
    ULONG index = 0;
    for (auto& existing : adapter->Interfaces) {
      if (existing.Kind != FilterKind::NoKsPins) continue;
      if (existing.Category == rec.Category) {
        index = existing.FilterIndex;  // registered again: replaces the earlier one
        break;
      }
      index = std::max(index, existing.FilterIndex + 1);
    }
    rec.FilterIndex = index;
  }
  rec.Reference = u"nopins" + plat::Widen(std::to_string(rec.FilterIndex));
  // The streaming filter no longer stands for this category: one entry, the pinless filter's.
  std::vector<InterfaceRecord> replaced;
  std::u16string instance;
  {
    std::lock_guard<std::mutex> g(PortLock());
    instance = adapter->InstanceId;
    auto streaming = [&](const InterfaceRecord& e) {
      return e.Kind == FilterKind::Streaming && e.Category == rec.Category;
    };
    // Copied out before the removal, because EraseInterface needs their category, reference and
    // path after they have left the list.
    for (auto& e : adapter->Interfaces)
      if (streaming(e)) replaced.push_back(e);
    adapter->Interfaces.erase(
        std::remove_if(adapter->Interfaces.begin(), adapter->Interfaces.end(), streaming),
        adapter->Interfaces.end());
  }
  // Done outside the lock and before publishing, so listeners hear of the streaming entry's
  // removal before the pinless one's arrival.
  for (auto& e : replaced) EraseInterface(e, instance);
  PublishInterface(adapter, std::move(rec));
  return STATUS_SUCCESS;
}
