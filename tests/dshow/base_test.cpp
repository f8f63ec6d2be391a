// The base classes: the module exports over a factory table, aggregation, media types,
// allocators and samples, and pin connection.
#include <dlfcn.h>

#include <future>

#include "platform/com/comtest.h"
#include "platform/com/olectl.h"
#include "platform/dshow/regutil.h"
#include "test_filters.h"
#include "platform/ui/commctrl.h"
#include "platform/ui/test.h"
#include "tests/dshow/module_page.h"
#include "tests/support/counting_outer.h"

namespace dshow_test {
namespace {

// Tests the base classes from two sides. A filter module is loaded with dlopen and driven through
// its exports, the registry and the property frame, while media types, an allocator and pins are
// used directly. Tests that create by class id register the module first, and they release their
// objects before expecting canUnloadNow to say S_OK, because live objects and server locks both
// hold the module. The allocator tests start from two configured but uncommitted buffers and
// follow them through Commit, GetBuffer, Release and Decommit.
constexpr CLSID CLSID_ModuleFilter = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B01");
constexpr CLSID CLSID_ModuleObject = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B02");
constexpr CLSID CLSID_ModuleRefused = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B03");
constexpr CLSID CLSID_Other = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B04");

class FilterModule : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    // RTLD_NOW binds the module's functions at load, so an unresolved symbol fails here with
    // dlerror's text and not at a call in the middle of a test.
    module = dlopen(TEST_MODULE_PATH, RTLD_NOW);
    ASSERT_NE(module, nullptr) << dlerror();
    // dlsym returns an untyped pointer, so these casts must match the exported signatures by hand;
    // the compiler cannot notice a mismatch.
    registerServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllRegisterServer"));
    unregisterServer = reinterpret_cast<HRESULT (*)()>(dlsym(module, "DllUnregisterServer"));
    getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(module, "DllCanUnloadNow"));
    liveObjects = reinterpret_cast<LONG (*)()>(dlsym(module, "ModuleLiveObjects"));
    // A fatal failure in SetUp keeps the test body from running, so the tests call these pointers
    // without checking them again.
    ASSERT_TRUE(registerServer && unregisterServer && getClassObject && canUnloadNow && liveObjects);
  }
  void TearDown() override {
    // The module stays mapped until Machine has cleaned up, so code in it can still run during
    // that step.
    Machine::TearDown();
    // TearDown runs even when SetUp failed, and then there may be no handle to close.
    if (module) dlclose(module);
  }
  // The GUID text is appended directly, so kClassesRoot has to bring its own trailing separator.
  static std::u16string ClassKey(const CLSID& c) {
    return std::u16string(plat::dshow::reg::kClassesRoot) + plat::FormatGuidW(c);
  }
  static std::u16string FilterKey(const CLSID& c) {
    return ClassKey(CLSID_LegacyAmFilterCategory) + u"\\Instance\\" + plat::FormatGuidW(c);
  }
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded with
  // EXPECT and the pointer is returned as it stands.
  ComPtr<IClassFactory> Factory(const CLSID& c) {
    ComPtr<IClassFactory> f;
    EXPECT_EQ(getClassObject(c, IID_IClassFactory, f.PutVoid()), S_OK);
    return f;
  }

  void* module = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  LPFNGETCLASSOBJECT getClassObject = nullptr;
  LPFNCANUNLOADNOW canUnloadNow = nullptr;
  // Gives the number behind the yes or no of canUnloadNow, so a test can compare the count before
  // and after a step.
  LONG (*liveObjects)() = nullptr;
};

TEST_F(FilterModule, RegistrationWritesEveryClassAndTheFilterOnceAndUnregistrationRemovesThem) {
  // The second round registers over existing keys. It must rewrite them and not add to them, which
  // the count of one Instance subkey checks.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(registerServer(), S_OK);
    for (const CLSID& c : {CLSID_ModuleFilter, CLSID_ModuleObject, CLSID_ModuleRefused}) {
      EXPECT_EQ(plat::dshow::reg::GetString(ClassKey(c) + u"\\InprocServer32", u""),
                plat::Widen(TEST_MODULE_PATH));
      EXPECT_EQ(plat::dshow::reg::GetString(ClassKey(c) + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    }
    EXPECT_EQ(plat::dshow::reg::GetString(ClassKey(CLSID_ModuleFilter), u""), u"Module Filter");
    // This merit keeps the filter out of automatic graph building; it can still be created by its
    // class id.
    EXPECT_EQ(plat::dshow::reg::GetDword(FilterKey(CLSID_ModuleFilter), u"Merit"), MERIT_DO_NOT_USE);
    // A class that is not a filter gets its class key but no entry in the filter category.
    EXPECT_FALSE(plat::dshow::reg::Exists(FilterKey(CLSID_ModuleObject)));
    EXPECT_EQ(plat::dshow::reg::SubKeys(ClassKey(CLSID_LegacyAmFilterCategory) + u"\\Instance").size(), 1u);
  }
  // Created by class id through the registry, the module's objects are counted by the module.
  ComPtr<IBaseFilter> f;
  ASSERT_EQ(CoCreateInstance(CLSID_ModuleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
  EXPECT_GT(liveObjects(), 0);
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // This was the last reference to an object of the module, so the answer below changes from
  // S_FALSE to S_OK.
  f.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK);

  ASSERT_EQ(unregisterServer(), S_OK);
  for (const CLSID& c : {CLSID_ModuleFilter, CLSID_ModuleObject, CLSID_ModuleRefused})
    EXPECT_FALSE(plat::dshow::reg::Exists(ClassKey(c)));
  EXPECT_FALSE(plat::dshow::reg::Exists(FilterKey(CLSID_ModuleFilter)));
}

// The OLE property frame shows the page the filter names, from the filter's own module, and
// applies what the user typed to the filter.
TEST_F(FilterModule, PropertyFrameShowsTheFiltersPageAndApplyReachesTheFilter) {
  namespace uit = plat::ui::test;
  ASSERT_EQ(registerServer(), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(CoCreateInstance(CLSID_ModuleFilter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.PutVoid()), S_OK);
  auto value = QueryAs<IModuleValue>(filter.Get(), IID_IModuleValue);
  auto specify = QueryAs<ISpecifyPropertyPages>(filter.Get(), IID_ISpecifyPropertyPages);
  ASSERT_TRUE(value && specify);
  // Set before the frame opens, so the 7 found in the edit box later can only have been read from
  // the filter.
  ASSERT_EQ(value->SetValue(7), S_OK);
  // GetPages allocates the array of page ids and the caller frees it. The frame's thread reads it,
  // so it must live until that thread is done.
  CAUUID pages{};
  ASSERT_EQ(specify->GetPages(&pages), S_OK);

  IUnknown* object = filter.Get();
  // The property frame is modal and returns only when it is closed, so it runs on its own thread
  // while the test drives its window. The lambda captures by reference, so the locals it uses must
  // outlive it.
  auto frame = std::async(std::launch::async, [&] {
    // COM is initialised per thread, so the worker needs its own pair of calls.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, u"Module Filter", 1, &object, pages.cElems, pages.pElems, 0, 0, nullptr);
    CoUninitialize();
    return hr;
  });
  // A failed ASSERT leaves the test with the dialog still open, and the destructor of a future
  // from std::async would then wait for it without end. This guard is declared after the future,
  // so it is destroyed first and cancels the dialog. After frame.get() the future is no longer
  // valid and the loop does nothing.
  struct Closer {
    std::future<HRESULT>& f;
    ~Closer() {
      while (f.valid() && f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        // The window is looked up on each pass, since it may not exist yet when the test fails
        // early.
        if (HWND h = uit::FindTopLevel("Module Filter Properties")) PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
        uit::WaitUntil([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 1'000'000);
      }
    }
  } closer{frame};
  HWND window = uit::WaitForTopLevel("Module Filter Properties");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(uit::Tabs(window), std::vector<std::string>{"Module Settings"}) << "a page no module serves is left out";
  HWND edit = nullptr;
  // The edit box belongs to the page and may appear later than the frame around it, so the handle
  // is polled for.
  ASSERT_TRUE(uit::WaitUntil([&] { return (edit = uit::FindControl(window, IDC_MODULE_VALUE)) != nullptr; }));
  EXPECT_EQ(uit::Text(edit), "7") << "the page read the filter when it was activated";
  HWND apply = uit::FindControl(window, ID_APPLY_NOW);
  ASSERT_NE(apply, nullptr);
  EXPECT_FALSE(uit::IsEnabled(apply));

  // The caret goes to the end so that typing 5 turns 7 into 75.
  ASSERT_TRUE(uit::PressKey(edit, VK_END));
  ASSERT_TRUE(uit::Type(edit, "5"));
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::IsEnabled(apply); })) << "the page reported itself dirty";
  ASSERT_TRUE(uit::Click(apply));
  LONG now = 0;
  // The value is changed on the frame's thread, so the test polls for it.
  ASSERT_TRUE(uit::WaitUntil([&] { return SUCCEEDED(value->GetValue(&now)) && now == 75; }));
  ASSERT_TRUE(uit::WaitUntil([&] { return !uit::IsEnabled(apply); })) << "clean once applied";

  // A value the filter refuses keeps the frame open on OK; Cancel then leaves the filter as it was.
  ASSERT_TRUE(uit::Type(edit, "0000"));
  // Waits for all four zeros, 75 becoming 750000, so that OK offers the filter the full number and
  // not a shorter one it might accept.
  ASSERT_TRUE(uit::WaitUntil([&] { return uit::Text(edit) == "750000"; }));
  ASSERT_TRUE(uit::Click(uit::FindControl(window, IDOK)));
  // Here running out of time is the expected result: the frame must still be open after the whole
  // wait.
  ASSERT_FALSE(uit::WaitUntil([&] { return frame.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 5'000'000));
  EXPECT_TRUE(uit::IsVisible(window));
  ASSERT_TRUE(uit::Click(uit::FindControl(window, IDCANCEL)));
  EXPECT_EQ(frame.get(), S_OK);
  ASSERT_EQ(value->GetValue(&now), S_OK);
  EXPECT_EQ(now, 75);
  CoTaskMemFree(pages.pElems);
  // Each of these three pointers holds the filter, and one left over would keep canUnloadNow at
  // S_FALSE.
  value.Reset();
  specify.Reset();
  filter.Reset();
  EXPECT_EQ(canUnloadNow(), S_OK) << "the frame released the page";
  ASSERT_EQ(unregisterServer(), S_OK);
}

TEST_F(FilterModule, TheFactoryRefusesWhatTheTableDoesNotServe) {
  ComPtr<IClassFactory> none;
  EXPECT_EQ(getClassObject(CLSID_Other, IID_IClassFactory, none.PutVoid()), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_FALSE(none);
  ComPtr<IClassFactory> factory = Factory(CLSID_ModuleObject);
  ASSERT_TRUE(factory);
  // An outer object may ask only for the inner IUnknown.
  IUnknown* outer = reinterpret_cast<IUnknown*>(factory.Get());
  ComPtr<IBaseFilter> bad;
  EXPECT_EQ(factory->CreateInstance(outer, IID_IBaseFilter, bad.PutVoid()), CLASS_E_NOAGGREGATION);
  // A create function that fails: its code, and nothing left behind.
  ComPtr<IUnknown> refused;
  // The factory above is still held, so the count is compared with its earlier value and not with
  // zero.
  LONG before = liveObjects();
  EXPECT_EQ(Factory(CLSID_ModuleRefused)->CreateInstance(nullptr, IID_IUnknown, refused.PutVoid()), E_ACCESSDENIED);
  EXPECT_FALSE(refused);
  EXPECT_EQ(liveObjects(), before);
  // A server lock keeps the module loaded.
  factory->LockServer(TRUE);
  // With the factory gone, the lock is what still holds the module.
  factory.Reset();
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // The lock belongs to the module and not to the factory that took it, so a new factory can undo
  // it.
  Factory(CLSID_ModuleObject)->LockServer(FALSE);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// An outer object that aggregates the module's filter.
using Outer = testsupport::CountingOuter;

TEST_F(FilterModule, AnAggregatedFilterHandsItsInterfacesToTheOuterObject) {
  Outer outer;
  // An aggregated object hands out its own IUnknown here. That pointer controls the inner object's
  // lifetime and is not counted in outer.refs.
  ASSERT_EQ(Factory(CLSID_ModuleFilter)->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)),
            S_OK);
  IBaseFilter* filter = nullptr;
  ASSERT_EQ(outer.inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&filter)), S_OK);
  EXPECT_EQ(outer.refs.load(), 2);  // the filter's reference is the outer object's
  IUnknown* viaFilter = nullptr;
  // The query is passed to the outer object, so both share one identity. The count goes to 3 here,
  // and the two releases below bring it back to 1.
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&viaFilter)), S_OK);
  EXPECT_EQ(viaFilter, static_cast<IUnknown*>(&outer));
  viaFilter->Release();
  filter->Release();
  EXPECT_EQ(outer.refs.load(), 1);
  EXPECT_GT(liveObjects(), 0);
  // The outer object's own reference to the filter; dropping it destroys the filter, as the live
  // count then shows.
  outer.inner->Release();
  EXPECT_EQ(liveObjects(), 0);
}

class Base : public Machine {};

TEST_F(Base, MediaTypesCopyCompareAndFreeTheirFormats) {
  // Counted outside the block below, so the destructors of its media types have run before the
  // second count.
  std::size_t blocks = plat::test::com::TaskMemBlocks();
  {
    CMediaType a(&MEDIATYPE_Video);
    a.SetSubtype(&MEDIASUBTYPE_MPEG2_VIDEO);
    a.SetFormatType(&FORMAT_MPEG2Video);
    const BYTE fmt[5] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(a.SetFormat(fmt, 5));
    CMediaType b(a);
    EXPECT_TRUE(a == b);
    // The copy has its own format block, so changing the last byte from 5 to 9 in b leaves a as it
    // was and makes them unequal.
    EXPECT_NE(a.Format(), b.Format());
    b.Format()[4] = 9;
    EXPECT_FALSE(a == b);
    AM_MEDIA_TYPE* c = CreateMediaType(&a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->cbFormat, 5u);
    DeleteMediaType(c);
    // Partial types admit what they leave open.
    CMediaType partial(&MEDIATYPE_Video);
    EXPECT_TRUE(a.MatchesPartial(&partial));
    // A subtype that is set must match, and a carries MPEG2_VIDEO. The format type is still open,
    // so the type stays partial.
    partial.SetSubtype(&MEDIASUBTYPE_dvsd);
    EXPECT_FALSE(a.MatchesPartial(&partial));
    EXPECT_TRUE(partial.IsPartiallySpecified());
  }
  EXPECT_EQ(plat::test::com::TaskMemBlocks(), blocks);
}

class Allocator : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    HRESULT hr = S_OK;
    // The object starts without a reference, and the query below gives alloc the first one, so
    // releasing alloc destroys the allocator.
    auto* a = new CMemAllocator("test allocator", nullptr, &hr);
    a->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.PutVoid());
    // 100 is not a multiple of 16, so the buffer size must be rounded up; 112 is the smallest that
    // satisfies both checks.
    ALLOCATOR_PROPERTIES want{2, 100, 16, 0};
    ASSERT_EQ(alloc->SetProperties(&want, &actual), S_OK);
  }
  void TearDown() override {
    alloc.Reset();
    Machine::TearDown();
  }
  ComPtr<IMemAllocator> alloc;
  ALLOCATOR_PROPERTIES actual{};
};

TEST_F(Allocator, HandsOutItsSamplesOnlyWhileCommitted) {
  EXPECT_EQ(actual.cBuffers, 2);
  EXPECT_EQ(actual.cbBuffer % 16, 0);
  EXPECT_GE(actual.cbBuffer, 100);
  IMediaSample* s[3] = {};
  EXPECT_EQ(alloc->GetBuffer(&s[0], nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  ASSERT_EQ(alloc->Commit(), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&s[0], nullptr, nullptr, 0), S_OK);
  ASSERT_EQ(alloc->GetBuffer(&s[1], nullptr, nullptr, 0), S_OK);
  BYTE* p = nullptr;
  s[0]->GetPointer(&p);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
  // Both buffers are out. Without AM_GBF_NOWAIT this call would block, and nothing else would be
  // there to release a sample.
  EXPECT_EQ(alloc->GetBuffer(&s[2], nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
  ALLOCATOR_PROPERTIES again{4, 100, 1, 0}, got{};
  EXPECT_EQ(alloc->SetProperties(&again, &got), VFW_E_ALREADY_COMMITTED);
  // A waiting GetBuffer gets the sample that comes back.
  std::thread waiter([&] { EXPECT_EQ(alloc->GetBuffer(&s[2], nullptr, nullptr, 0), S_OK); });
  // The waiter succeeds whether it was already blocked or calls GetBuffer only after this release.
  // The join makes s[2] ready to use.
  s[0]->Release();
  waiter.join();
  // Decommit with samples out: no more samples, and those out come back safely.
  ASSERT_EQ(alloc->Decommit(), S_OK);
  IMediaSample* late = nullptr;
  EXPECT_EQ(alloc->GetBuffer(&late, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  EXPECT_EQ(alloc->SetProperties(&again, &got), VFW_E_BUFFERS_OUTSTANDING);
  s[1]->Release();
  s[2]->Release();
  EXPECT_EQ(alloc->SetProperties(&again, &got), S_OK);
}

TEST_F(Allocator, ADecommitWakesAWaitingGetBuffer) {
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s[2] = {};
  alloc->GetBuffer(&s[0], nullptr, nullptr, 0);
  alloc->GetBuffer(&s[1], nullptr, nullptr, 0);
  // Written by the waiter and read only after join, so it needs no atomic; started is read while
  // the thread runs and does.
  HRESULT waited = S_OK;
  std::atomic<bool> started{false};
  std::thread waiter([&] {
    started = true;
    IMediaSample* x = nullptr;
    waited = alloc->GetBuffer(&x, nullptr, nullptr, 0);
  });
  while (!started) std::this_thread::yield();
  // started shows that the thread runs, not that it is already waiting. A call that arrives after
  // the decommit gets the same code, so the result does not depend on the timing.
  alloc->Decommit();
  waiter.join();
  EXPECT_EQ(waited, VFW_E_NOT_COMMITTED);
  s[0]->Release();
  s[1]->Release();
}

TEST_F(Allocator, SamplesKeepTheirPropertiesUntilTheyGoBack) {
  ASSERT_EQ(alloc->Commit(), S_OK);
  IMediaSample* s = nullptr;
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
  REFERENCE_TIME t0 = 0, t1 = 0;
  EXPECT_EQ(s->GetTime(&t0, &t1), VFW_E_SAMPLE_TIME_NOT_SET);
  REFERENCE_TIME start = 5;
  // With no end given, GetTime still succeeds but says that the stop time is missing.
  s->SetTime(&start, nullptr);
  EXPECT_EQ(s->GetTime(&t0, &t1), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(t0, 5);
  EXPECT_EQ(s->SetActualDataLength(s->GetSize() + 1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(s->SetActualDataLength(7), S_OK);
  s->SetSyncPoint(TRUE);
  CMediaType mt(&MEDIATYPE_Audio);
  ASSERT_EQ(s->SetMediaType(&mt), S_OK);
  AM_MEDIA_TYPE* back = nullptr;
  ASSERT_EQ(s->GetMediaType(&back), S_OK);
  EXPECT_EQ(back->majortype, MEDIATYPE_Audio);
  DeleteMediaType(back);
  s->Release();
  // A sample handed out again starts clean: no sync point, no media type, and the full buffer size
  // as its length in place of 7.
  ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
  EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
  EXPECT_EQ(s->GetMediaType(&back), S_FALSE);
  EXPECT_EQ(s->GetActualDataLength(), s->GetSize());
  s->Release();
}

TEST_F(Base, PinsAgreeOnATypeAndRefuseWhatDoesNotFit) {
  constexpr CLSID clsid = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B05");
  Source src = MakeSource(1);
  ComPtr<IBaseFilter> video = MakeProbe(clsid, "v", MEDIATYPE_Video, GUID_NULL, nullptr);
  ComPtr<IBaseFilter> any = MakeProbe(clsid, "a", GUID_NULL, GUID_NULL, nullptr);
  auto out = plat::dshow::PinsOf(src.filter.Get())[0];
  auto vin = plat::dshow::PinsOf(video.Get())[0];
  auto ain = plat::dshow::PinsOf(any.Get())[0];
  EXPECT_EQ(out->Connect(vin.Get(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_EQ(vin->Connect(out.Get(), nullptr), VFW_E_INVALID_DIRECTION);
  CMediaType audio(&MEDIATYPE_Audio);
  EXPECT_EQ(out->Connect(ain.Get(), &audio), VFW_E_NO_ACCEPTABLE_TYPES);
  // Only the major type is given; the source's own type fills in the subtype checked below.
  CMediaType stream(&MEDIATYPE_Stream);
  ASSERT_EQ(out->Connect(ain.Get(), &stream), S_OK);
  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(ain->ConnectionMediaType(&mt), S_OK);
  EXPECT_EQ(mt.subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  // Frees the format block alone, since the structure itself is a local.
  FreeMediaType(mt);
  // The code shows that the existing connection is noticed before the types are compared, which
  // would also have failed for the video pin.
  EXPECT_EQ(out->Connect(vin.Get(), nullptr), VFW_E_ALREADY_CONNECTED);
  // A running filter keeps its connections.
  ASSERT_EQ(any->Run(0), S_OK);
  EXPECT_EQ(ain->Disconnect(), VFW_E_NOT_STOPPED);
  any->Stop();
  EXPECT_EQ(ain->Disconnect(), S_OK);
  // Each pin is disconnected on its own: the input's disconnect left this one connected, and only
  // a second call finds nothing to do.
  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_EQ(out->Disconnect(), S_FALSE);
}

}  // namespace
}  // namespace dshow_test
