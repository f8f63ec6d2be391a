// The library's module: what registration writes and unregistration removes, the class objects
// it serves, and its string resources.
#include <atomic>
#include <cstring>
#include <thread>

#include "common/avbox.h"
#include "filters/module.h"
#include "platform/base/strings.h"
#include "platform/com/ocidl.h"
#include "platform/dshow/regutil.h"
#include "platform/win32/testing.h"
#include "server_fixture.h"

namespace filters_test {
namespace {

using dshow_test::ComPtr;
namespace reg = plat::dshow::reg;

// Drives the library from outside, through the registration, class object and unload calls that
// ServerTest provides. Registration is judged by comparing DumpHive snapshots taken before it,
// after it and after removal, so a leftover key shows up without being listed here. The class
// object test starts with getClassObject, which needs no registry entries, while creation through
// CoCreateInstance needs registerServer first. Two further tests run the writer into a full disk
// and load strings from two threads at once. The key names below build on one another and are
// initialized from top to bottom.
const std::u16string kControl = u"Machine\\System\\CurrentControlSet\\Control\\";
const std::u16string kSet = plat::FormatGuidW(PROPSETID_AvBoxDevice);
const std::u16string kInterfaceKey = kControl + u"MediaInterfaces\\" + kSet;
const std::u16string kSetKey = kControl + u"MediaSets\\" + kSet;
// Lies under kSetKey, so removing the set's whole tree takes the page along.
const std::u16string kPageKey = kSetKey + u"\\PropertyPages\\" + plat::FormatGuidW(CLSID_AvBoxPropertyPage);

std::u16string ClassKey(const CLSID& c) { return std::u16string(reg::kClassesRoot) + plat::FormatGuidW(c); }

// A REG_SZ value's bytes: the UTF-16 text with its one NUL.
std::vector<std::uint8_t> SzBytes(std::u16string_view s) {
  // Zero-filled with one extra unit, so the copy below leaves the NUL in place: 5 characters take
  // 12 bytes.
  std::vector<std::uint8_t> b((s.size() + 1) * 2, 0);
  std::memcpy(b.data(), s.data(), s.size() * 2);
  return b;
}

TEST_F(ServerTest, RegistrationWritesItsKeysOnceAndUnregistrationRemovesThemAll) {
  // The containers that every machine has.
  for (const std::u16string& key : {ClassKey(CLSID_LegacyAmFilterCategory) + u"\\Instance",
                                    kControl + u"MediaInterfaces", kControl + u"MediaSets"})
    ASSERT_TRUE(reg::CreateKey(key));
  // Taken after the containers exist, so that they count as the machine's own; otherwise, left in
  // place by unregistration, they would look like leftovers.
  const Dump before = DumpHive();
  ASSERT_EQ(registerServer(), S_OK);
  const Dump once = DumpHive();
  ASSERT_EQ(registerServer(), S_OK);
  EXPECT_EQ(DumpHive(), once) << "registering twice leaves the same keys and values";

  for (const CLSID* c : {&CLSID_AvBoxInterfaceHandler, &CLSID_AvBoxFileWriter}) {
    EXPECT_EQ(reg::GetString(ClassKey(*c) + u"\\InprocServer32", u""), plat::Widen(FENMORAIF_AX));
    EXPECT_EQ(reg::GetString(ClassKey(*c) + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  }
  EXPECT_EQ(reg::GetString(ClassKey(CLSID_AvBoxFileWriter), u""), u"Halcyra USB AV File Writer");
  const std::u16string writer = ClassKey(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" +
                                plat::FormatGuidW(CLSID_AvBoxFileWriter);
  // This merit keeps the graph builder from picking the writer by itself when it completes a
  // graph; it has to be asked for by class.
  EXPECT_EQ(reg::GetDword(writer, u"Merit"), MERIT_DO_NOT_USE);
  EXPECT_EQ(reg::GetString(writer, u"FriendlyName"), u"Halcyra USB AV File Writer");

  // The proxy's keys: complete REG_SZ defaults, and the interface id as raw GUID bytes.
  auto& iface = once.at(kInterfaceKey);
  EXPECT_EQ(iface.at(u"").first, plat::registry::REG_SZ);
  EXPECT_EQ(iface.at(u"").second, SzBytes(u"Halcyra USB AV Device Interface Handler"));
  const std::vector<std::uint8_t> iid = {0x80, 0x05, 0x60, 0x57, 0x9B, 0x4B, 0xD6, 0x46,
                                         0xBC, 0x8D, 0xC7, 0x5C, 0x85, 0xF7, 0x13, 0x01};
  EXPECT_EQ(iface.at(u"IID").first, plat::registry::REG_BINARY);
  EXPECT_EQ(iface.at(u"IID").second, iid);
  EXPECT_EQ(once.at(kPageKey).at(u"").second, SzBytes(u"Halcyra USB AV Device Property Page"));

  // The set's key goes with everything under it, a page of somebody else's too.
  ASSERT_TRUE(reg::SetString(kSetKey + u"\\PropertyPages\\{00000000-0000-0000-0000-000000000001}", u"", u"Other"));
  ASSERT_EQ(unregisterServer(), S_OK);
  Dump after = DumpHive();
  EXPECT_FALSE(after.count(kSetKey));
  EXPECT_FALSE(after.count(kInterfaceKey));
  // Each surviving key must have been there at the start with equal values; the loop after it
  // looks from the other side, at the keys registration had added.
  for (auto& [key, values] : after) EXPECT_TRUE(before.count(key) && before.at(key) == values) << plat::Narrow(key);
  for (auto& [key, values] : once)
    if (!before.count(key)) {
      EXPECT_FALSE(after.count(key)) << "left behind: " << plat::Narrow(key);
    }
  // Nothing left to remove: the interface key's absence is the result.
  EXPECT_EQ(unregisterServer(), static_cast<HRESULT>(0x80070002));

  // The DLL runner's entry registers the same.
  runDll32(nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(DumpHive(), once);
}

TEST_F(ServerTest, ARegistryKeyThatCannotBeWrittenFailsRegistration) {
  // The key that is refused, and whether the interface key exists afterwards. With the page key
  // refused it is absent too, so a failed registration does not leave the proxy an interface entry
  // without its page.
  struct Case {
    std::u16string denied;
    bool interfaceWritten;
  } cases[] = {
      {kPageKey, false},
      {kInterfaceKey, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(plat::Narrow(c.denied));
    plat::test::win32::DenyRegistryKey(plat::Narrow(c.denied));
    EXPECT_EQ(registerServer(), static_cast<HRESULT>(0x80070005));
    EXPECT_EQ(reg::Exists(kInterfaceKey), c.interfaceWritten);
    // What the base classes registered stays.
    EXPECT_TRUE(reg::Exists(ClassKey(CLSID_AvBoxFileWriter)));
    plat::test::win32::DenyRegistryKey("");
    // Clears the writer's class key for the next round, where it would otherwise satisfy the check
    // above by itself. The result is not checked: with no interface key to remove, a failure code
    // is expected.
    unregisterServer();
  }
  // A key name that does not fit its buffer fails before the registry is touched.
  char name[48];
  const char* pattern = "Control\\%s";  // 8 characters and the 38 of the GUID
  // The result is 8 + 38 = 46 characters, 47 with the NUL, so 47 is the smallest size that works
  // and 46 fails.
  EXPECT_TRUE(fenmoraif::FormatKeyName(name, 47, pattern, &PROPSETID_AvBoxDevice, nullptr));
  EXPECT_STREQ(name, "Control\\{57600580-4B9B-46D6-BC8D-C75C85F71301}");
  EXPECT_FALSE(fenmoraif::FormatKeyName(name, 46, pattern, &PROPSETID_AvBoxDevice, nullptr))
      << "exactly the size, with no room for the NUL";
  // A null GUID pointer yields no text for its %s, leaving 1 + 38 characters.
  EXPECT_TRUE(fenmoraif::FormatKeyName(name, 48, "%s|%s", nullptr, &CLSID_AvBoxFileWriter));
  EXPECT_STREQ(name, "|{1E64BB06-9C39-4A7B-9BF8-C32123095870}");
}

TEST_F(ServerTest, ClassObjectsAreServedForTheLibrarysClassesOnly) {
  ComPtr<IClassFactory> factory;
  // One class that has an id but is not served here, and one id that is no class at all.
  for (const CLSID* c : {&CLSID_AvBoxPlaybackProxy, &IID_IUnknown})
    EXPECT_EQ(getClassObject(*c, IID_IClassFactory, factory.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);

  ASSERT_EQ(getClassObject(CLSID_AvBoxFileWriter, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<IUnknown> outer;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, outer.PutVoid()), S_OK);
  ComPtr<IUnknown> obj;
  // Aggregated, only IUnknown may be asked for.
  EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IBaseFilter, obj.PutVoid()), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(obj.Get(), nullptr);
  outer.Reset();

  // The encoder page, a property page of its own.
  ASSERT_EQ(getClassObject(CLSID_AvBoxPropertyPage, IID_IClassFactory, factory.PutVoid()), S_OK);
  ComPtr<IPropertyPage> page;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, page.PutVoid()), S_OK);
  PROPPAGEINFO info{};
  // The caller states the structure's size; GetPageInfo then fills in strings that the caller must
  // free, and CoTaskMemFree accepts a null one.
  info.cb = sizeof info;
  ASSERT_EQ(page->GetPageInfo(&info), S_OK);
  EXPECT_EQ(plat::Narrow(info.pszTitle), "Capture Properties");
  CoTaskMemFree(info.pszTitle);
  CoTaskMemFree(info.pszDocString);
  CoTaskMemFree(info.pszHelpFile);
  page.Reset();

  ASSERT_EQ(getClassObject(CLSID_AvBoxInterfaceHandler, IID_IClassFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, obj.PutVoid()), VFW_E_NEED_OWNER);
  EXPECT_EQ(obj.Get(), nullptr);
  EXPECT_EQ(canUnloadNow(), S_FALSE);  // the factory lives
  factory.Reset();
  // S_OK only if the writer, the page and the factory have all been released; one object still
  // held would keep the module loaded.
  EXPECT_EQ(canUnloadNow(), S_OK);

  // Through the registry, as a client creates the file writer.
  ASSERT_EQ(registerServer(), S_OK);
  ComPtr<IFileSinkFilter> sink;
  ASSERT_EQ(CoCreateInstance(CLSID_AvBoxFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IFileSinkFilter,
                             sink.PutVoid()),
            S_OK);
  CLSID cls{};
  auto persist = dshow_test::QueryAs<IPersist>(sink.Get(), IID_IPersist);
  ASSERT_TRUE(persist);
  EXPECT_EQ(persist->GetClassID(&cls), S_OK);
  EXPECT_EQ(cls, CLSID_AvBoxFileWriter);
}

TEST_F(ServerTest, TheModulesWriterTellsTheUserInTheModulesOwnWords) {
  // The writer as a client gets it, from the module COM loads: its texts are that module's.
  ASSERT_EQ(registerServer(), S_OK);
  ComPtr<IGraphBuilder> graph;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph.PutVoid()), S_OK);
  ComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(CLSID_AvBoxFileWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, writer.PutVoid()), S_OK);
  dshow_test::Source src = dshow_test::MakeSource(3);
  ASSERT_EQ(graph->AddFilter(src.filter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(writer.Get(), u"Writer"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(plat::dshow::PinsOf(src.filter.Get())[0].Get(),
                                 plat::dshow::PinsOf(writer.Get())[0].Get(), nullptr),
            S_OK);
  auto sink = dshow_test::QueryAs<IFileSinkFilter>(writer.Get(), IID_IFileSinkFilter);
  ASSERT_EQ(sink->SetFileName(WPath("full.mpg").c_str(), nullptr), S_OK);
  // The three samples are 188, 2048 and 7 bytes, so the first fits and the second breaks off after
  // 812, which makes the 1000 bytes expected below.
  plat::test::win32::FillDiskAt(dir_.string(), 1000);
  // Queued before the run, since the writer's message box would otherwise wait for an answer
  // nobody gives.
  plat::test::win32::AnswerNextMessageBox(IDOK);
  auto control = dshow_test::QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  LONG code = 0;
  EXPECT_EQ(dshow_test::QueryAs<IMediaEvent>(graph.Get(), IID_IMediaEvent)->WaitForCompletion(120000, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  ASSERT_EQ(control->Stop(), S_OK);
  auto shown = plat::test::win32::MessageBoxesShown();
  ASSERT_EQ(shown.size(), 1u);
  // rfind from position 0 can match only at the start, so this tests the prefix.
  EXPECT_EQ(shown[0].text.rfind("The capture was stopped because one of these problems were encountered:", 0), 0u);
  EXPECT_EQ(ReadFileBytes(Path("full.mpg")).size(), 1000u);
  control.Reset();
  sink.Reset();
  writer.Reset();
  graph.Reset();
}

TEST_F(ServerTest, TheLibrarysStringsLoadPerThreadAndAMissingOneIsEmpty) {
  EXPECT_STREQ(fenmoraif::LoadResString(fenmoraif::IDS_CAPTURE_STOPPED_DISK),
               "The capture was stopped because one of these problems were encountered:\n"
               "  - Disk containing the capture file has run out of space.\n"
               "  - File size limit of 4GB was reached if disk containg the file has FAT32 file system.");
  // An id without a string gives an empty text, not null.
  EXPECT_STREQ(fenmoraif::LoadResString(4711), "");
  // The page and the file writer load texts on different threads: neither sees the other's.
  std::atomic<int> wrong{0};
  auto loader = [&](UINT id) {
    // A copy, because the pointer may lead to a buffer that the next load on this thread writes
    // again.
    const std::string want = fenmoraif::LoadResString(id);
    for (int i = 0; i < 2000; ++i) {
      const char* text = fenmoraif::LoadResString(id);
      if (want != text) ++wrong;
    }
  };
  // Two different texts, so a buffer shared by both threads would show as a mismatch. The threads
  // only count; the check waits for both joins.
  std::thread a(loader, fenmoraif::IDS_CAPTURE_STOPPED_DISK);
  std::thread b(loader, fenmoraif::IDS_CAPTURE_STOPPED_WRITE);
  a.join();
  b.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace filters_test
