// Device interfaces of the adapters' filters, in the registry and through the client interface.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/guid.h"
#include "platform/base/strings.h"
#include "platform/ks/test.h"
#include "tests/streamclass/rig.h"

namespace {

using fake::S;
namespace ks = plat::ks;

// Adapters are numbered in order of arrival in the process: the id of the rig's own.
ULONG AdapterIdOf(const rig::Rig& r) {
  // Ids start at 1. The search matches on the device object and not on a fixed number, so it works
  // however many adapters other tests brought up before this one in the same process.
  for (ULONG id = 1; id < 10'000; ++id)
    if (plat::test::ks::Fdo(id) == r.Fdo()) return id;
  // The loop never tries 0, so 0 can mean that no adapter matched.
  return 0;
}

// The instance a root-enumerated adapter gets: its number in four digits.
std::u16string InstanceOf(ULONG id) {
  // Zeros go in at the front until there are four characters: id 12 gives ROOT\STREAMCLASS\0012,
  // and an id of four digits stays as it is.
  std::u16string n = plat::Widen(std::to_string(id));
  while (n.size() < 4) n.insert(n.begin(), u'0');
  return u"ROOT\\STREAMCLASS\\" + n;
}

// Reads a REG_SZ value for comparison. A missing value or one of another type gives a marker text
// instead of ending the test, so the caller's EXPECT_EQ fails and prints what was found.
std::u16string String(plat::registry::Hive& h, const std::u16string& key, std::u16string_view name) {
  auto v = h.QueryValue(key, name);
  if (!v || v->type != plat::registry::REG_SZ) return u"<missing>";
  // The stored size is in bytes, two for each character. The trailing terminators are stripped
  // below, since the expected strings carry none.
  std::u16string s(v->data.size() / 2, u'\0');
  std::memcpy(s.data(), v->data.data(), s.size() * 2);
  while (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

// 0xFFFFFFFF stands for a missing value, a wrong type or a wrong size. The callers expect 0, 1 or
// 3, so they cannot mistake it for a good answer.
ULONG Dword(plat::registry::Hive& h, const std::u16string& key, std::u16string_view name) {
  auto v = h.QueryValue(key, name);
  if (!v || v->type != plat::registry::REG_DWORD || v->data.size() != 4) return 0xFFFFFFFF;
  ULONG x;
  std::memcpy(&x, v->data.data(), 4);
  return x;
}

TEST(DeviceInterfaces, TheTopologysCategoriesAndTheCrossbarArePublishedUntilRemoval) {
  rig::Rig r;
  r.Bring();
  // The status starts as STATUS_PENDING, so this also fails when the crossbar was never registered
  // at all.
  EXPECT_EQ(S().CrossbarStatus, STATUS_SUCCESS);
  const std::u16string instance = InstanceOf(AdapterIdOf(r));
  // The device path carries the instance with '#' for each backslash: ROOT\STREAMCLASS\0001
  // becomes ROOT#STREAMCLASS#0001.
  std::u16string hashed = instance;
  for (auto& c : hashed)
    if (c == u'\\') c = u'#';
  const std::u16string pathPrefix = u"\\\\?\\" + hashed + u"#";
  auto& hive = r.Hive();
  const std::u16string root = std::u16string(ks::kDeviceClassesKey);

  // Both categories belong to one topology, so the values under their keys agree except for the
  // category GUID in the key and in the device path.
  for (const GUID& cat : {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE}) {
    const std::u16string device = ks::InterfaceDeviceKey(instance, cat);
    const std::u16string key = device + u"\\#global";
    EXPECT_EQ(String(hive, device, u"DeviceInstance"), instance);
    EXPECT_EQ(String(hive, key, u"DevicePath"),
              pathPrefix + plat::FormatGuidW(cat) + u"\\global");
    EXPECT_EQ(String(hive, key, u"FriendlyName"), u"Stream class device");
    EXPECT_EQ(Dword(hive, key, u"FilterKind"), 0u);
    auto cats = hive.QueryValue(key, u"Categories");
    ASSERT_TRUE(cats);
    // Either key lists both categories of the topology, and KSCATEGORY_VIDEO comes first whichever
    // key is read.
    ASSERT_EQ(cats->data.size(), 2 * sizeof(GUID));
    EXPECT_EQ(std::memcmp(cats->data.data(), &KSCATEGORY_VIDEO, sizeof(GUID)), 0);
  }
  const std::u16string crossbar = ks::InterfaceDeviceKey(instance, KSCATEGORY_CROSSBAR) + u"\\#nopins0";
  EXPECT_EQ(Dword(hive, crossbar, u"FilterKind"), 1u);
  EXPECT_EQ(Dword(hive, crossbar, u"PinCount"), 3u);
  auto dirs = hive.QueryValue(crossbar, u"PinDirections");
  ASSERT_TRUE(dirs);
  // One ULONG for each of the three pins. The bytes are copied into an array because registry data
  // is a plain byte buffer without a promised alignment.
  ASSERT_EQ(dirs->data.size(), 3 * sizeof(ULONG));
  ULONG d[3];
  std::memcpy(d, dirs->data.data(), sizeof d);
  EXPECT_EQ(d[0], 0u);
  EXPECT_EQ(d[2], 1u);
  auto mediums = hive.QueryValue(crossbar, u"PinMediums");
  ASSERT_TRUE(mediums);
  ASSERT_EQ(mediums->data.size(), 3 * sizeof(KSPIN_MEDIUM));
  KSPIN_MEDIUM m[3];
  std::memcpy(m, mediums->data.data(), sizeof m);
  EXPECT_EQ(m[1].Set, KSMEDIUMSETID_Standard);
  EXPECT_EQ(m[1].Id, 2u);

  // The client finds the adapter by any of its paths; the crossbar's opens the same filter.
  auto categories = hive.EnumSubKeys(root);
  ASSERT_TRUE(categories);
  // Three categories in all: video and capture from the topology, and the crossbar's.
  EXPECT_EQ(categories->size(), 3u);
  ks::AdapterInfo info;
  const std::u16string path = String(hive, crossbar, u"DevicePath");
  ASSERT_TRUE(ks::FindAdapter(path, &info));
  EXPECT_EQ(info.Interfaces.size(), 3u);
  // The path is folded to one case before the open, so the lookup has to ignore case.
  std::u16string lower = path;
  for (auto& c : lower) c = plat::FoldCase(c);
  ks::FilterPtr filter;
  ASSERT_EQ(ks::OpenFilter(lower, &filter), STATUS_SUCCESS);
  ULONG v = 0;
  // A device property answered through the crossbar's path shows that it leads to the adapter's
  // filter. The same request is repeated after the removal, where only the status may differ.
  EXPECT_EQ(ks::GetProperty(*filter, fake::kPropertySet, 0, &v, sizeof v, nullptr), STATUS_SUCCESS);

  // The filter stays open across the surprise removal. The interfaces have to go at this step
  // already and not only with the final remove.
  r.Pnp(IRP_MN_SURPRISE_REMOVAL);
  for (const GUID& cat : {KSCATEGORY_VIDEO, KSCATEGORY_CAPTURE, KSCATEGORY_CROSSBAR})
    EXPECT_FALSE(hive.KeyExists(ks::InterfaceDeviceKey(instance, cat)));
  EXPECT_FALSE(ks::FindAdapter(path, nullptr));
  // The filter's requests fail once the device is gone.
  EXPECT_EQ(ks::GetProperty(*filter, fake::kPropertySet, 0, &v, sizeof v, nullptr),
            STATUS_DEVICE_NOT_CONNECTED);
  filter.reset();
  r.Pnp(IRP_MN_REMOVE_DEVICE);
}

TEST(DeviceInterfaces, AClientWaitsForAnAdapterToStart) {
  // No adapter has started yet, so even an empty predicate runs into the 50 ms limit and gives
  // false.
  EXPECT_FALSE(ks::WaitForAdapter({}, 50 * plat::clock::kUnitsPerMs));
  rig::Rig r;
  // The adapter has its id from AddDevice on, before any start. Opening it by that id is therefore
  // answered with "not ready".
  ASSERT_EQ(r.AddDevice(), STATUS_SUCCESS);
  const ULONG id = AdapterIdOf(r);
  ks::FilterPtr early;
  EXPECT_EQ(ks::OpenFilter(id, &early), STATUS_DEVICE_NOT_READY);
  // The start runs on a second thread so that the wait below can overlap it. The lambda uses the
  // rig by reference, so this thread leaves the rig alone until the join.
  std::thread starter([&] { EXPECT_EQ(r.Start(), STATUS_SUCCESS); });
  ks::AdapterInfo found;
  auto capture = [](const ks::AdapterInfo& a) {
    for (auto& i : a.Interfaces)
      if (i.Category == KSCATEGORY_CAPTURE) return true;
    return false;
  };
  // The 30 seconds are only an upper bound for a slow machine; the wait is expected to end as soon
  // as an adapter with a capture interface has started.
  EXPECT_TRUE(ks::WaitForAdapter(capture, 30 * plat::clock::kUnitsPerSecond, &found));
  starter.join();
  EXPECT_EQ(found.Id, id);
  EXPECT_EQ(found.InstanceId, InstanceOf(id));
  r.Unplug();
  EXPECT_TRUE(ks::StartedAdapters().empty());
}

}  // namespace
