// The runtime: initialisation counts, activation through the registry and dlopen,
// aggregation, unloading, class registration, module loading, GUID texts, task memory.
#include <cstring>
#include <thread>

#include "tests/com/fixture.h"
#include "tests/com/test_server.h"
#include "platform/win32/testing.h"

namespace comtest {
namespace {

using RuntimeTest = ComTest;

// One test splits this path at its last slash into folder and file name, so it must contain a
// slash.
const std::string kServer = COM_TEST_SERVER;
const std::string kNoExport = COM_NO_EXPORT;

// Does without the fixture, whose SetUp would already have initialised this thread.
TEST(ComInit, CountsPerThreadAndRefusesAnotherModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // A refused call does not add to the count, so the two that succeeded need just two
  // CoUninitialize calls.
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  EXPECT_EQ(OleInitialize(nullptr), RPC_E_CHANGED_MODE);
  HRESULT other = E_FAIL;
  // The first call on a new thread gives S_OK even though this thread is set to another model.
  // Joining before the check makes the result ready to read.
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK) << "another thread has its own count";
  CoUninitialize();
  CoUninitialize();
  // Both counted calls are undone: the thread may now take the apartment model.
  EXPECT_EQ(OleInitialize(nullptr), S_OK);
  // OleInitialize and CoInitialize share one count: it stands at three after the next line, and
  // the three calls that follow bring it to zero.
  EXPECT_EQ(OleInitialize(nullptr), S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  CoUninitialize();
  OleUninitialize();
  OleUninitialize();
  // S_OK for the other model proves that the count really reached zero. The thread is then left
  // uninitialised, as the fixture expects.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  CoUninitialize();
}

TEST_F(RuntimeTest, CreatesByClassIdThroughTheRegistryAndUnloadsWhenReleased) {
  // The class is known through the hive alone, so creation has to read the path there and load the
  // module.
  RegisterServer(CLSID_TestCounter, kServer);
  for (int round = 0; round < 2; ++round) {  // the second round loads the module afresh
    ITestCounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    ASSERT_NE(counter, nullptr);
    counter->Add(5);
    counter->Add(2);
    EXPECT_EQ(counter->Value(), 7);
    // The loader and the runtime's own list are asked separately, since the two could disagree.
    EXPECT_TRUE(Loaded(kServer));
    EXPECT_TRUE(plat::test::com::IsServerLoaded(kServer));

    // Must be refused while the counter lives. The same call after the release unloads the module.
    CoFreeUnusedLibraries();
    EXPECT_TRUE(Loaded(kServer)) << "an object of the module is alive";
    counter->Release();
    CoFreeUnusedLibraries();
    EXPECT_FALSE(Loaded(kServer));
    EXPECT_EQ(plat::test::com::LoadedServers(), 0u);
  }
}

// No object is created here: a reference to the class object is the one thing that holds the
// module.
TEST_F(RuntimeTest, ClassObjectLockKeepsTheModule) {
  RegisterServer(CLSID_TestCounter, kServer);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(CoGetClassObject(CLSID_TestCounter, CLSCTX_ALL, nullptr, IID_IClassFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(kServer));
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kServer));
}

// An outer object that aggregates the server's counter: it hands out the counter's interface
// as its own and owns the inner object through the inner's non-delegating unknown.
class Outer final : public IUnknown {
 public:
  HRESULT Init() {
    // Passes itself as the outer object and asks for IUnknown, the one interface allowed when
    // aggregating. What comes back is the inner object's private unknown.
    return CoCreateInstance(CLSID_TestCounter, this, CLSCTX_INPROC_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(&inner_));
  }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) {
      *ppv = this;
      AddRef();
      return S_OK;
    }
    // The inner object hands out the interface, but the reference it adds lands on this object's
    // count. Before Init has filled inner_, the request fails.
    if (riid == IID_ITestCounter && inner_) return inner_->QueryInterface(riid, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs;
    // The inner object goes with the last outer reference. This object lives on the stack, so a
    // flag is set in place of a delete.
    if (left == 0) {
      if (inner_) inner_->Release();
      inner_ = nullptr;
      destroyed = true;
    }
    return left;
  }
  ULONG refs = 1;
  bool destroyed = false;
  IUnknown* inner_ = nullptr;
};

TEST_F(RuntimeTest, AggregatedObjectDelegatesToTheOuterUnknown) {
  RegisterServer(CLSID_TestCounter, kServer);
  Outer outer;
  ASSERT_EQ(outer.Init(), S_OK);
  ASSERT_NE(outer.inner_, nullptr);
  // The inner unknown must be a separate one; if it were the outer object, releasing it would only
  // count down the outer.
  EXPECT_NE(outer.inner_, static_cast<IUnknown*>(&outer));

  ITestCounter* counter = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_ITestCounter, reinterpret_cast<void**>(&counter)), S_OK);
  // The count goes from 1 to 2 here and to 3 with the identity pointer below, and the two releases
  // bring it back to 1.
  EXPECT_EQ(outer.refs, 2u) << "the inner interface's reference is the outer's";
  counter->Add(3);
  EXPECT_EQ(counter->Value(), 3);

  // Identity: IUnknown asked of the inner interface is the outer object.
  IUnknown* identity = nullptr;
  ASSERT_EQ(counter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_EQ(outer.refs, 3u);
  identity->Release();
  counter->Release();
  EXPECT_EQ(outer.refs, 1u);

  // Takes the count to zero, which releases the inner object and so leaves nothing to hold the
  // module.
  outer.Release();
  EXPECT_TRUE(outer.destroyed);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kServer)) << "releasing the outer released the inner object";
}

TEST_F(RuntimeTest, AggregationAsksForIUnknownOnly) {
  RegisterServer(CLSID_TestCounter, kServer);
  Counted outer;
  // A non-null start value, so that the null check proves the failed call cleared it.
  void* p = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_ITestCounter, &p),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // The refused aggregation must not keep a reference to the outer object.
  EXPECT_EQ(outer.refs, 1u);
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kServer));
}

// One row of the table below: a label for the failure message, the class and context to ask for,
// and the result to expect.
struct BadActivation {
  const char* what;
  CLSID clsid;
  DWORD context;
  HRESULT expected;
};

TEST_F(RuntimeTest, BadActivationGivesAClearResultAndHoldsNothing) {
  RegisterServer(CLSID_TestMissingModule, Path("missing.ax"));
  RegisterServer(CLSID_TestNoExport, kNoExport);
  // This class is properly registered, so the last row of the table can fail because of its
  // context alone.
  RegisterServer(CLSID_TestCounter, kServer);
  const BadActivation cases[] = {
      {"unknown class", MakeGuid("0D0E0A0D-0000-4000-8000-000000000001"), CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"module file missing", CLSID_TestMissingModule, CLSCTX_INPROC_SERVER, HRESULT_FROM_WIN32(126)},
      {"module without the export", CLSID_TestNoExport, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
      {"no in-process context", CLSID_TestCounter, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const auto& c : cases) {
    void* p = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &p), c.expected) << c.what;
    EXPECT_EQ(p, nullptr) << c.what;
  }
  // This module does load, and the lack of the entry point is noticed afterwards, so it has to be
  // let go again.
  EXPECT_FALSE(Loaded(kNoExport)) << "a module without the export is not kept";
  EXPECT_EQ(plat::test::com::LoadedServers(), 0u);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr), E_POINTER);
  void* p = nullptr;
  // The class exists but its object lacks this interface. The module was loaded to find that out,
  // so unused libraries are freed next.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &p),
            E_NOINTERFACE);
  CoFreeUnusedLibraries();
  // Takes the hive away while the class is still registered in it, so the lookup fails for want of
  // a registry.
  plat::registry::SetCurrent(nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG)
      << "no machine, no classes";
}

TEST_F(RuntimeTest, CurrentUserClassesComeFirst) {
  // The machine entry names a file that does not exist, so creation can succeed only if the user
  // entry is read first.
  RegisterServer(CLSID_TestCounter, Path("missing.ax"), "Machine");
  RegisterServer(CLSID_TestCounter, kServer, "User");
  IUnknown* unk = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)),
            S_OK);
  unk->Release();
  CoFreeUnusedLibraries();
}

// A class object living in the test itself.
class LocalFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return AnswerOne(this, IID_IClassFactory, riid, ppv);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // Returns the same embedded object each time and counts the calls, so a test can tell by address
  // or by count whether this factory served a request.
  STDMETHODIMP CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    ++created;
    return object.QueryInterface(riid, ppv);
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
  ULONG refs = 1;
  int created = 0;
  Counted object;
};

LocalFactory g_builtin;
// Answers for whatever class id it is registered under, which lets one function serve both classes
// in the next test.
HRESULT BuiltinGetClassObject(REFCLSID, REFIID riid, LPVOID* ppv) { return g_builtin.QueryInterface(riid, ppv); }

TEST_F(RuntimeTest, BuiltinClassServesWhenTheRegistryHasNone) {
  const CLSID stock = MakeGuid("0D0E0A0D-0000-4000-8000-000000000002");
  plat::com::RegisterBuiltinClass(stock, &BuiltinGetClassObject);
  // This class gets a built-in entry as well as a registry entry, to see which one wins.
  plat::com::RegisterBuiltinClass(CLSID_TestCounter, &BuiltinGetClassObject);
  RegisterServer(CLSID_TestCounter, kServer);

  IUnknown* unk = nullptr;
  ASSERT_EQ(CoCreateInstance(stock, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk, &g_builtin.object);
  unk->Release();
  ITestCounter* counter = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             reinterpret_cast<void**>(&counter)),
            S_OK)
      << "a registry entry comes before a built-in class";
  counter->Release();
  // Only the stock class came through here. The counter was made by the module, or the count would
  // be 2.
  EXPECT_EQ(g_builtin.created, 1);

  plat::com::UnregisterBuiltinClass(stock);
  EXPECT_EQ(CoCreateInstance(stock, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&unk)),
            REGDB_E_CLASSNOTREG);
  // The runtime kept no reference to the class object after serving from it.
  EXPECT_EQ(g_builtin.refs, 1u);
  plat::com::UnregisterBuiltinClass(CLSID_TestCounter);
  CoFreeUnusedLibraries();
}

TEST_F(RuntimeTest, RegisteredClassObjectComesFirstUntilRevoked) {
  RegisterServer(CLSID_TestCounter, kServer);
  // A local class object, so both registrations must be revoked before the test returns.
  LocalFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // The registration holds one reference, which the revoke below gives back.
  EXPECT_EQ(factory.refs, 2u);
  IUnknown* unk = nullptr;
  // A multiple-use registration answers again and again, so both rounds must return the local
  // object.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(unk, &factory.object);
    unk->Release();
  }
  // The registry also knows this class, but its module was never needed.
  EXPECT_FALSE(Loaded(kServer));
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  // A cookie is spent after one revoke.
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);

  ASSERT_EQ(CoRegisterClassObject(CLSID_TestCounter, &factory, CLSCTX_INPROC_SERVER, REGCLS_SINGLEUSE, &cookie), S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk, &factory.object);
  unk->Release();
  // The single use is gone, so the same request now falls through to the registry and loads the
  // module.
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_NE(unk, &factory.object) << "a single-use class object serves once";
  unk->Release();
  // The cookie stays valid for a revoke even after the single use is spent.
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  CoFreeUnusedLibraries();
}

TEST_F(RuntimeTest, LoadLibraryWithAutomaticFreeingAndWithout) {
  std::u16string server = plat::Widen(kServer);
  HINSTANCE automatic = CoLoadLibrary(server.data(), TRUE);
  ASSERT_NE(automatic, nullptr);
  // The handle has to be one that dlsym accepts, so the module's entry point can be called without
  // the class lookup.
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(automatic, "DllGetClassObject"));
  ASSERT_NE(get, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get(CLSID_TestCounter, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IUnknown* unk = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  // From here the created object alone keeps the module loaded.
  factory->Release();
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(kServer));
  // With no object left, the next call may unload the module, because the load asked for automatic
  // freeing.
  unk->Release();
  CoFreeUnusedLibraries();
  EXPECT_FALSE(Loaded(kServer)) << "the runtime freed the automatic load";

  HINSTANCE owned = CoLoadLibrary(server.data(), FALSE);
  ASSERT_NE(owned, nullptr);
  // Nothing in the module is in use now, yet a load without automatic freeing must survive this
  // call.
  CoFreeUnusedLibraries();
  EXPECT_TRUE(Loaded(kServer)) << "the caller's load stays until CoFreeLibrary";
  CoFreeLibrary(owned);
  EXPECT_FALSE(Loaded(kServer));

  std::u16string missing = WPath("missing.ax");
  EXPECT_EQ(CoLoadLibrary(missing.data(), TRUE), nullptr);
  EXPECT_EQ(CoLoadLibrary(nullptr, TRUE), nullptr);
}

TEST_F(RuntimeTest, AWindowsStyleModuleNameIsMappedAsTheFileLayerMapsIt) {
  // Splits the server path so that its folder can be mounted as a drive: "/a/b/s.so" gives "/a/b"
  // and "s.so", and the name to load becomes "Q:\s.so".
  const std::string folder = kServer.substr(0, kServer.rfind('/'));
  const std::string file = kServer.substr(kServer.rfind('/') + 1);
  ASSERT_TRUE(plat::test::win32::MapVolume("Q:", folder));
  std::u16string name = plat::Widen("Q:\\" + file);
  HINSTANCE owned = CoLoadLibrary(name.data(), FALSE);
  EXPECT_NE(owned, nullptr);
  EXPECT_TRUE(Loaded(kServer));
  // Guarded because the check above lets the test go on with a null handle.
  if (owned) CoFreeLibrary(owned);
  EXPECT_FALSE(Loaded(kServer));
  // The same file name under a drive that was not mapped must not be found.
  std::u16string unmapped = plat::Widen("R:\\" + file);
  EXPECT_EQ(CoLoadLibrary(unmapped.data(), FALSE), nullptr);
  plat::test::win32::MapVolume("Q:", "");
}

TEST_F(RuntimeTest, GuidTexts) {
  const GUID g = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
  OLECHAR text[39];
  // The text has 38 characters with its braces, so 39 units are needed and the return value counts
  // the NUL.
  EXPECT_EQ(StringFromGUID2(g, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{56A86895-0AD4-11CE-B03A-0020AF0BA770}");
  // Uses the same buffer again; the comparison below also requires that the failed call left the
  // text intact.
  EXPECT_EQ(StringFromGUID2(g, text, 38), 0) << "no room for the NUL";

  LPOLESTR owned = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &owned), S_OK);
  EXPECT_EQ(std::u16string(owned), std::u16string(text));
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(owned, &back), NOERROR);
  EXPECT_EQ(back, g);
  CoTaskMemFree(owned);
  // Letter case does not matter when reading a GUID text.
  EXPECT_EQ(CLSIDFromString(u"{56a86895-0ad4-11ce-b03a-0020af0ba770}", &back), NOERROR) << "lower case";
  EXPECT_EQ(back, g);

  // In order: no braces, one digit short, a letter that is not hexadecimal, a plus sign in place
  // of a hyphen, and an empty text.
  for (const char16_t* bad : {u"56A86895-0AD4-11CE-B03A-0020AF0BA770", u"{56A86895-0AD4-11CE-B03A-0020AF0BA77}",
                              u"{56A86895-0AD4-11CE-B03A-0020AF0BA77G}", u"{56A86895+0AD4-11CE-B03A-0020AF0BA770}", u""}) {
    // Set to a real value, so the check below shows that a failed parse resets the result.
    back = g;
    EXPECT_EQ(CLSIDFromString(bad, &back), CO_E_CLASSSTRING) << plat::Narrow(bad);
    EXPECT_EQ(back, GUID_NULL);
    IID iid{};
    // The same bad texts give a different error code here than they do for a class id.
    EXPECT_EQ(IIDFromString(bad, &iid), E_INVALIDARG);
  }
}

TEST_F(RuntimeTest, TaskMemory) {
  // Counts are compared with this start value, as other blocks may already be alive.
  std::size_t base = plat::test::com::TaskMemBlocks();
  auto* p = static_cast<char*>(CoTaskMemAlloc(16));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);
  // Growing may move the block, so the pointer is replaced. The first 16 bytes must survive, and
  // it still counts as one block.
  p = static_cast<char*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(p, 16), "0123456789abcdef");
  EXPECT_EQ(plat::test::com::TaskMemBlocks(), base + 1);
  // Resizing to zero frees the block and returns null, so p must not be freed again.
  EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);
  EXPECT_EQ(plat::test::com::TaskMemBlocks(), base);
  // Resizing null allocates a new block.
  void* q = CoTaskMemRealloc(nullptr, 8);
  EXPECT_NE(q, nullptr);
  CoTaskMemFree(q);
  CoTaskMemFree(nullptr);
  // A request for zero bytes still gives a real block that has to be freed, or the fixture would
  // report a leak.
  void* z = CoTaskMemAlloc(0);
  EXPECT_NE(z, nullptr);
  CoTaskMemFree(z);
}

}  // namespace
}  // namespace comtest
