// The program's DirectShow helpers on the platform's own runtime: device lookup, chain removal,
// pin searches, objects from modules and the graph file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/com/storage.h"
#include "platform/dshow/devenum.h"
#include "platform/win32/testing.h"
#include "platform/win32/win_error.h"
#include "tests/dshow/dshow_fixture.h"
#include "tests/dshow/test_filters.h"
#include "workbench/dshow_util.h"

namespace {

using dshow_test::ComPtr;
using dshow_test::QueryAs;

// Judges the helpers by what they leave behind: the result code, the out pointer, and the filters,
// connections or files that remain. Helpers supplies graphs, pins by index and sinks; Devices adds
// two published interfaces to look up, and GraphFiles a connected graph to save. CShrinkFilter and
// StubbornGraph are fakes for conditions that an ordinary graph does not give: pins that go stale
// during a removal, and a filter that will not leave. Set-up steps use ASSERT where a later check
// would mean nothing without them.
constexpr CLSID CLSID_ShrinkFilter = MakeGuid("5B1F6C20-7A44-4E0B-9E71-3C0D2A1B9F01");
constexpr CLSID CLSID_Sink = MakeGuid("5B1F6C20-7A44-4E0B-9E71-3C0D2A1B9F02");
constexpr CLSID CLSID_Pass = MakeGuid("5B1F6C20-7A44-4E0B-9E71-3C0D2A1B9F03");
// A device category of the test's own.
constexpr GUID kCategory = MakeGuid("5B1F6C20-7A44-4E0B-9E71-3C0D2A1B9F10");

class Helpers : public dshow_test::Machine {
 protected:
  ComPtr<IGraphBuilder> NewGraph() {
    ComPtr<IGraphBuilder> graph;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so cannot stand in
    // a function that returns a pointer.
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    return graph;
  }
  // An index past the last pin gives an empty pointer. Only the upper bound is checked, so n must
  // not be negative.
  static ComPtr<IPin> Pin(IBaseFilter* f, int n) {
    auto pins = plat::dshow::PinsOf(f);
    return n < static_cast<int>(pins.size()) ? pins[n] : ComPtr<IPin>();
  }
  static ComPtr<IBaseFilter> Sink() {
    return dshow_test::MakeProbe(CLSID_Sink, "sink", GUID_NULL, GUID_NULL, nullptr);
  }
};

// ---- Texts -------------------------------------------------------------------------------------

TEST_F(Helpers, TextsConvertWholeAndRefuseWhatDoesNotConvert) {
  BSTR b = nullptr;
  ASSERT_TRUE(ToBstr("Capture \xC3\xA9", &b));
  // The input has 10 bytes: 8 for "Capture " and 2 for the accented letter, which become one
  // UTF-16 unit, so the length is 9.
  EXPECT_EQ(SysStringLen(b), 9u) << "the converted length, no terminator inside";
  EXPECT_EQ(std::u16string(b), u"Capture \u00E9");
  SysFreeString(b);
  ASSERT_TRUE(ToBstr("", &b));
  // SysStringLen gives 0 for a null BSTR as well, so this accepts either form of an empty text.
  EXPECT_EQ(SysStringLen(b), 0u);
  SysFreeString(b);
  // A junk value that is not null shows that the failing call itself clears the pointer. The byte
  // C3 opens a two-byte sequence, and "(" cannot continue it.
  b = reinterpret_cast<BSTR>(1);
  EXPECT_FALSE(ToBstr("bad \xC3(", &b)) << "not UTF-8";
  EXPECT_EQ(b, nullptr);
  EXPECT_FALSE(ToBstr(nullptr, &b));

  char* a = nullptr;
  // The narrow text is UTF-8: U+00E9 comes back as the two bytes C3 A9. The caller releases it
  // with free.
  ASSERT_TRUE(ToAnsi(u"Box \u00E9", &a));
  EXPECT_STREQ(a, "Box \xC3\xA9");
  free(a);
  // The variable still holds the address just freed, so ToAnsi has to overwrite it without reading
  // or freeing it.
  EXPECT_FALSE(ToAnsi(nullptr, &a));
  EXPECT_EQ(a, nullptr);

  // One slot goes through all three calls. The result says whether a non-empty text is now held,
  // not whether the call worked. The last call leaves the slot null, so nothing remains to be
  // freed.
  char* slot = nullptr;
  EXPECT_TRUE(ReplaceString(&slot, "x.mpg"));
  EXPECT_FALSE(ReplaceString(&slot, "")) << "an empty copy is stored, but counts as none";
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot, "");
  EXPECT_FALSE(ReplaceString(&slot, nullptr));
  EXPECT_EQ(slot, nullptr);

  // Null equals null but not the empty text. Case counts here, unlike in the device names and
  // paths that FindDevice compares.
  EXPECT_TRUE(StringsEqual(nullptr, nullptr));
  EXPECT_FALSE(StringsEqual(nullptr, ""));
  EXPECT_FALSE(StringsEqual("a", "A"));
  EXPECT_TRUE(StringsEqual("a", "a"));

  EXPECT_THROW(ThrowIfFailed(E_FAIL), HRESULT);
  // S_FALSE is a success code, so it is handed back unchanged instead of being thrown.
  EXPECT_EQ(ThrowIfFailed(S_FALSE), S_FALSE);
  try {
    // The thrown value is the code itself: ERROR_DISK_FULL is 112, or 0x70, so the catch receives
    // 0x80070070.
    ThrowIfFailed(HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  }
}

// ---- Devices -------------------------------------------------------------------------------------

class Devices : public Helpers {
 protected:
  // The two paths differ only in the instance number, 1 or 2, and both names begin with "USB AV
  // Box", so a loose comparison could pick the wrong device.
  void SetUp() override {
    Helpers::SetUp();
    // Published in this order: the enumeration meets the longer name first.
    ASSERT_TRUE(plat::dshow::PublishDeviceInterface(kCategory, u"two", u"USB AV Box #2",
                                                    u"\\\\?\\usb#vid_2f1a&pid_3071#2#{65e8773d}\\global"));
    ASSERT_TRUE(plat::dshow::PublishDeviceInterface(kCategory, u"one", u"USB AV Box",
                                                    u"\\\\?\\usb#vid_2f1a&pid_3071#1#{65e8773d}\\global"));
  }
  // The "DevicePath" of what FindDevice found, or the failure.
  static std::string Found(const char* name, const char* path, DWORD flags, HRESULT* result) {
    // The code goes out through result, and a failed search returns an empty string, which is why
    // the refused cases in the table expect "".
    ComPtr<IMoniker> moniker;
    *result = FindDevice(kCategory, name, path, nullptr, flags, moniker.Put());
    if (*result != S_OK) return {};
    ComPtr<IPropertyBag> bag;
    EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
    // ReadBagString hands over a buffer that the caller must free, so the text is copied before it
    // is released.
    char* text = nullptr;
    EXPECT_EQ(ReadBagString(bag.Get(), u"DevicePath", &text), S_OK);
    std::string out = text ? text : "";
    free(text);
    return out;
  }
};

// Without the flag the whole name or path must match, in any case of letters. With
// FIND_DEVICE_PATH_PREFIX the part before the brace decides: the crossbar path agrees with device
// 1 up to "#1#", so device 1 is found although the rest differs. A path with no brace finds
// nothing, and one with nothing before the brace is invalid. A name and a path given together must
// fit the same device; "USB AV Box" is device 1 and "#2#" is device 2, so that pair fails.
TEST_F(Devices, NamesAndPathsMatchWholeUnlessTheInterfaceClassIsLeftOut) {
  const std::string one = "\\\\?\\usb#vid_2f1a&pid_3071#1#{65e8773d}\\global";
  const std::string two = "\\\\?\\usb#vid_2f1a&pid_3071#2#{65e8773d}\\global";
  struct Case {
    const char* name;
    const char* path;
    DWORD flags;
    HRESULT result;
    std::string found;
  } cases[] = {
      {"usb av box", nullptr, 0, S_OK, one},  // not "USB AV Box #2", met first
      {"USB AV Box #2", nullptr, 0, S_OK, two},
      {"USB AV", nullptr, 0, E_UNEXPECTED, ""},  // a beginning is not the name
      {nullptr, "\\\\?\\USB#VID_2F1A&PID_3071#1#{65E8773D}\\GLOBAL", 0, S_OK, one},
      {nullptr, "\\\\?\\usb#vid_2f1a&pid_3071#1#", 0, E_UNEXPECTED, ""},
      // The crossbar's path of device 1: the same up to the interface class.
      {nullptr, "\\\\?\\usb#vid_2f1a&pid_3071#1#{a799a801}\\nopins0", FIND_DEVICE_PATH_PREFIX, S_OK, one},
      {nullptr, "\\\\?\\usb#vid_2f1a&pid_3071#2#", FIND_DEVICE_PATH_PREFIX, E_UNEXPECTED, ""},
      {"USB AV Box", "\\\\?\\usb#vid_2f1a&pid_3071#2#{x}", FIND_DEVICE_PATH_PREFIX, E_UNEXPECTED, ""},
      // What would match any device is refused.
      {"", nullptr, 0, E_INVALIDARG, ""},
      {nullptr, "", 0, E_INVALIDARG, ""},
      {nullptr, "{65e8773d}", FIND_DEVICE_PATH_PREFIX, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(no name)") + " / " + (c.path ? c.path : "(no path)"));
    HRESULT hr = S_OK;
    // Found fills hr, so this check has to run before the one on hr.
    EXPECT_EQ(Found(c.name, c.path, c.flags, &hr), c.found);
    EXPECT_EQ(hr, c.result);
  }
  ComPtr<IMoniker> none;
  EXPECT_EQ(FindDevice(AM_KSCATEGORY_TVTUNER, nullptr, nullptr, nullptr, 0, none.Put()), E_UNEXPECTED)
      << "an empty category";
  EXPECT_FALSE(none);
}

// ---- Chains --------------------------------------------------------------------------------------

// A filter whose output pins change whenever one of them is disconnected, as a muxer's or a
// dynamic tee's do: an enumeration of its pins goes out of step.
class CShrinkFilter final : public CBaseFilter {
 public:
  class Out final : public CBaseOutputPin {
   public:
    Out(CShrinkFilter* f, CCritSec* l, HRESULT* phr, LPCWSTR name)
        : CBaseOutputPin("shrink out", f, l, phr, name), m_owner(f) {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
    HRESULT GetMediaType(int i, CMediaType* pmt) override {
      // One type is offered, at index 0; VFW_S_NO_MORE_ITEMS ends the enumeration for a higher
      // index.
      if (i != 0) return VFW_S_NO_MORE_ITEMS;
      pmt->InitMediaType();
      pmt->SetType(&MEDIATYPE_Stream);
      pmt->SetSubtype(&MEDIASUBTYPE_MPEG2_PROGRAM);
      pmt->SetFormatType(&FORMAT_None);
      return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
      // Starting from a copy keeps the alignment and prefix already requested; only the count and
      // size are replaced.
      ALLOCATOR_PROPERTIES want = *p, actual{};
      want.cBuffers = 1;
      want.cbBuffer = 4096;
      return a->SetProperties(&want, &actual);
    }
    HRESULT BreakConnect() override {
      // Raising the version makes pin enumerators opened earlier stale. Nothing else changes:
      // GetPinCount still answers 4, so a caller that starts a new enumeration finds the same
      // pins.
      m_owner->IncrementPinVersion();
      return CBaseOutputPin::BreakConnect();
    }

   private:
    // Not counted: the pin is a member of this filter, so it cannot outlive it, and a reference
    // would keep the filter alive for ever.
    CShrinkFilter* m_owner;
  };
  class In final : public CRenderedInputPin {
   public:
    In(CBaseFilter* f, CCritSec* l, HRESULT* phr) : CRenderedInputPin("shrink in", f, l, phr, u"In") {}
    HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  };
  explicit CShrinkFilter(HRESULT* phr)
      : CBaseFilter("shrink", nullptr, &m_lock, CLSID_ShrinkFilter, phr),
        m_in(this, &m_lock, phr),
        m_out{{this, &m_lock, phr, u"Out1"}, {this, &m_lock, phr, u"Out2"}, {this, &m_lock, phr, u"Out3"}} {}
  // One input and three outputs. GetPin puts the input at 0 and the outputs at 1 to 3, so the test
  // reaches output i, counted from 0, as pin i + 1.
  int GetPinCount() override { return 4; }
  CBasePin* GetPin(int n) override {
    if (n == 0) return &m_in;
    return n >= 1 && n <= 3 ? &m_out[n - 1] : nullptr;
  }

 private:
  // Declared before the pins, which take its address, so that it is built before them and
  // destroyed after them.
  CCritSec m_lock;
  In m_in;
  Out m_out[3];
};

TEST_F(Helpers, RemovingDownstreamTakesEveryFilterBehindAPinWhosePinsChange) {
  auto graph = NewGraph();
  auto source = dshow_test::MakeSource(4);
  HRESULT hr = S_OK;
  auto* shrinkObj = new CShrinkFilter(&hr);
  ComPtr<IBaseFilter> shrink;
  // A new base-class object starts with a reference count of 0. This query takes the first
  // reference, which the ComPtr then owns, so the raw pointer must not be deleted.
  shrinkObj->NonDelegatingQueryInterface(IID_IBaseFilter, shrink.PutVoid());
  ComPtr<IBaseFilter> sinks[3] = {Sink(), Sink(), Sink()};
  ASSERT_EQ(graph->AddFilter(source.filter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(shrink.Get(), u"Shrink"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(source.filter.Get(), 0).Get(), Pin(shrink.Get(), 0).Get(), nullptr), S_OK);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(graph->AddFilter(sinks[i].Get(), (u"Sink" + plat::Widen(std::to_string(i))).c_str()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(shrink.Get(), i + 1).Get(), Pin(sinks[i].Get(), 0).Get(), nullptr), S_OK);
  }
  // The source, the shrinking filter and three sinks make five.
  ASSERT_EQ(dshow_test::FiltersOf(graph.Get()).size(), 5u);

  // No stop filter is given, so the removal runs to the end of the chain. Three outputs matter
  // here: a walk that gave up at the first stale enumeration could take one sink and leave the
  // others.
  EXPECT_EQ(RemoveDownstream(graph.Get(), Pin(source.filter.Get(), 0).Get(), nullptr), S_OK);
  const auto left = dshow_test::FiltersOf(graph.Get());
  ASSERT_EQ(left.size(), 1u) << "a filter behind the changing pins was left in the graph";
  EXPECT_TRUE(plat::dshow::SameObject(left[0].Get(), source.filter.Get()));
  EXPECT_EQ(dshow_test::ConnectionCount(graph.Get()), 0);
}

TEST_F(Helpers, RemovingDownstreamStopsAtTheStopFilterAndLeavesInputsAndFreePinsAlone) {
  auto graph = NewGraph();
  auto source = dshow_test::MakeSource(4);
  ComPtr<IBaseFilter> tee;
  ASSERT_EQ(CoCreateInstance(CLSID_InfTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
  auto pass = dshow_test::MakeProbe(CLSID_Pass, "pass", GUID_NULL, MEDIATYPE_Stream, nullptr);
  auto stop = Sink();
  auto other = Sink();
  for (auto [f, n] : {std::pair{source.filter.Get(), u"Source"}, {tee.Get(), u"Tee"}, {pass.Get(), u"Pass"},
                      {stop.Get(), u"Stop"}, {other.Get(), u"Other"}})
    ASSERT_EQ(graph->AddFilter(f, n), S_OK);
  // The graph becomes Source to Tee to Pass to Stop, with Other on the tee's second output: four
  // connections in all.
  ASSERT_EQ(graph->ConnectDirect(Pin(source.filter.Get(), 0).Get(), Pin(tee.Get(), 0).Get(), nullptr), S_OK);
  ComPtr<IPin> out1 = Pin(tee.Get(), 1);
  ASSERT_EQ(graph->ConnectDirect(out1.Get(), Pin(pass.Get(), 0).Get(), nullptr), S_OK);
  ASSERT_EQ(graph->ConnectDirect(Pin(pass.Get(), 1).Get(), Pin(stop.Get(), 0).Get(), nullptr), S_OK);
  // The tee adds a free output whenever its last one is connected. Output 2 came with the
  // connection of out1, and this call brings output 3, the free pin used below.
  ASSERT_EQ(graph->ConnectDirect(Pin(tee.Get(), 2).Get(), Pin(other.Get(), 0).Get(), nullptr), S_OK);

  // An input pin and a free pin: nothing happens.
  EXPECT_EQ(RemoveDownstream(graph.Get(), Pin(stop.Get(), 0).Get(), nullptr), S_OK);
  EXPECT_EQ(RemoveDownstream(graph.Get(), Pin(tee.Get(), 3).Get(), nullptr), S_OK);
  EXPECT_EQ(dshow_test::FiltersOf(graph.Get()).size(), 5u);
  EXPECT_EQ(dshow_test::ConnectionCount(graph.Get()), 4);

  // Only Pass lies between out1 and Stop. Removing it breaks tee-pass and pass-stop, so 4 - 2 = 2
  // connections remain, and Stop stays in the graph unconnected.
  EXPECT_EQ(RemoveDownstream(graph.Get(), out1.Get(), stop.Get()), S_OK);
  std::vector<std::u16string> names;
  for (auto& f : dshow_test::FiltersOf(graph.Get())) names.push_back(dshow_test::FilterName(f.Get()));
  // Sorted so that the check does not depend on the order in which the graph lists its filters.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Other", u"Source", u"Stop", u"Tee"}));
  EXPECT_EQ(dshow_test::ConnectionCount(graph.Get()), 2) << "source-tee and tee-other stay";
  ComPtr<IPin> peer;
  EXPECT_EQ(Pin(stop.Get(), 0)->ConnectedTo(peer.Put()), VFW_E_NOT_CONNECTED);
  // A null pin gives E_NOINTERFACE, whereas FindMpegStreamPin answers a null filter with
  // E_POINTER.
  EXPECT_EQ(RemoveDownstream(graph.Get(), nullptr, nullptr), E_NOINTERFACE);
}

// A graph that answers S_OK to every removal and keeps its one filter.
class StubbornGraph final : public IFilterGraph, public IEnumFilters {
 public:
  explicit StubbornGraph(IBaseFilter* f) : m_filter(f) {}
  STDMETHODIMP QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // The object lives on the test's stack, so the counts are constants and Release deletes nothing.
  // That is also why EnumFilters can hand out this same object without AddRef.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  STDMETHODIMP RemoveFilter(IBaseFilter*) override {
    ++removals;
    return S_OK;
  }
  STDMETHODIMP EnumFilters(IEnumFilters** e) override {
    *e = this;
    return S_OK;
  }
  STDMETHODIMP FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  STDMETHODIMP ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  STDMETHODIMP Reconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP Disconnect(IPin*) override { return E_NOTIMPL; }
  STDMETHODIMP SetDefaultSyncSource() override { return E_NOTIMPL; }
  // Gives the one filter once, then S_FALSE until Reset. EnumFilters does not rewind, so a caller
  // must call Reset to meet the filter again.
  STDMETHODIMP Next(ULONG, IBaseFilter** f, ULONG* fetched) override {
    if (m_given) return S_FALSE;
    m_given = true;
    // The caller releases what an enumerator hands out, so the filter needs a reference of its own
    // here.
    m_filter->AddRef();
    *f = m_filter;
    if (fetched) *fetched = 1;
    return S_OK;
  }
  STDMETHODIMP Skip(ULONG) override { return E_NOTIMPL; }
  STDMETHODIMP Reset() override {
    m_given = false;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters**) override { return E_NOTIMPL; }
  int removals = 0;

 private:
  // Held without a reference; the test declares its sink before this graph, so the sink is
  // destroyed later.
  IBaseFilter* m_filter;
  bool m_given = false;
};

TEST_F(Helpers, EmptyingAGraphRemovesEveryFilterAndEndsWithAGraphThatKeepsThem) {
  auto graph = NewGraph();
  for (int i = 0; i < 5; ++i)
    ASSERT_EQ(graph->AddFilter(Sink().Get(), (u"Sink" + plat::Widen(std::to_string(i))).c_str()), S_OK);
  EXPECT_EQ(RemoveAllFilters(graph.Get()), S_OK);
  EXPECT_TRUE(dshow_test::FiltersOf(graph.Get()).empty());
  EXPECT_EQ(RemoveAllFilters(graph.Get()), S_OK) << "an empty graph";

  auto sink = Sink();
  StubbornGraph stubborn(sink.Get());
  EXPECT_EQ(RemoveAllFilters(&stubborn), E_FAIL);
  // The graph has one filter, so more than one removal shows that the helper tried again. The
  // upper bound shows that it gives up, while the exact number of tries stays open.
  EXPECT_GT(stubborn.removals, 1);
  EXPECT_LT(stubborn.removals, 100);
}

TEST_F(Helpers, PinSearchesAnswerSFalseWhenNothingMatches) {
  auto source = dshow_test::MakeSource(1);
  auto sink = Sink();
  ComPtr<IPin> pin;
  EXPECT_EQ(FindPinByType(source.filter.Get(), PINDIR_OUTPUT, GUID_NULL, MEDIASUBTYPE_dvsd, pin.Put()), S_OK)
      << "GUID_NULL: the first pin of that direction, types not looked at";
  EXPECT_TRUE(pin);
  EXPECT_EQ(FindPinByType(source.filter.Get(), PINDIR_OUTPUT, MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM,
                          pin.Put()),
            S_OK);
  // S_FALSE passes SUCCEEDED, so a caller must compare with S_OK before using the pin. The earlier
  // searches had filled pin, and the check below shows that no old result remains in it.
  EXPECT_EQ(FindPinByType(source.filter.Get(), PINDIR_OUTPUT, MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd,
                          pin.Put()),
            S_FALSE);
  EXPECT_FALSE(pin);
  EXPECT_EQ(FindPinByType(source.filter.Get(), PINDIR_INPUT, GUID_NULL, GUID_NULL, pin.Put()), S_FALSE);

  AM_MEDIA_TYPE* mt = nullptr;
  ComPtr<IPin> out = Pin(source.filter.Get(), 0);
  // Here GUID_NULL stands for any subtype, while the major type must still match.
  ASSERT_EQ(FindMediaType(out.Get(), MEDIATYPE_Stream, GUID_NULL, &mt), S_OK);
  ASSERT_NE(mt, nullptr);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_MPEG2_PROGRAM);
  // The media type belongs to the caller; DeleteMediaType frees the structure together with its
  // format block.
  DeleteMediaType(mt);
  EXPECT_EQ(FindMediaType(out.Get(), MEDIATYPE_Audio, GUID_NULL, &mt), S_FALSE);
  // Until the failed search, mt held the address just freed, so the null shows that it was
  // overwritten.
  EXPECT_EQ(mt, nullptr);

  EXPECT_TRUE(HasMpegStreamType(out.Get()));
  EXPECT_EQ(FindMpegStreamPin(source.filter.Get(), PINDIR_OUTPUT, pin.Put()), S_OK);
  EXPECT_EQ(FindMpegStreamPin(sink.Get(), PINDIR_INPUT, pin.Put()), E_FAIL) << "no type offered";
  EXPECT_EQ(FindMpegStreamPin(nullptr, PINDIR_INPUT, pin.Put()), E_POINTER);
}

// ---- Modules -------------------------------------------------------------------------------------

constexpr CLSID CLSID_ModuleObject = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B02");
// The module answers this class with E_ACCESSDENIED, the same code that a module outside the
// folder gets.
constexpr CLSID CLSID_ModuleRefused = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0B03");

TEST_F(Helpers, ObjectsComeOnlyFromModulesInTheProgramsFolder) {
  // The bare file name, without a folder, must be found in the program's folder.
  const std::string name = std::filesystem::path(PROGRAM_FOLDER_MODULE).filename().string();
  ComPtr<IUnknown> object;
  EXPECT_EQ(CreateObjectFromDll(name.c_str(), CLSID_ModuleObject, nullptr, IID_IUnknown, object.PutVoid()), S_OK);
  EXPECT_TRUE(object);
  object.Reset();
  EXPECT_EQ(CreateObjectFromDll(PROGRAM_FOLDER_MODULE, CLSID_ModuleObject, nullptr, IID_IUnknown,
                                object.PutVoid()),
            S_OK)
      << "its full path in the program's folder";
  object.Reset();
  // The same module has just delivered an object, so this code comes from the class and not from
  // the folder check.
  EXPECT_EQ(CreateObjectFromDll(name.c_str(), CLSID_ModuleRefused, nullptr, IID_IUnknown, object.PutVoid()),
            E_ACCESSDENIED)
      << "the object's own failure";

  struct Refused {
    std::string module;
    HRESULT result;
  } refused[] = {
      {OTHER_FOLDER_MODULE, E_ACCESSDENIED},  // the same kind of module, elsewhere
      {std::string(PROGRAM_FOLDER) + "/../lib/" + std::filesystem::path(OTHER_FOLDER_MODULE).filename().string(),
       E_ACCESSDENIED},
      {"..", E_ACCESSDENIED},
      {"", E_ACCESSDENIED},
      {"bad\xC3(.ax", E_INVALIDARG},
  };
  // The path with "/../lib/" begins with the program's folder but leads out of it, so comparing
  // the beginning of the text would not be enough. The name that is not UTF-8 gives E_INVALIDARG,
  // as failed conversions do in SaveGraphFile.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.module);
    EXPECT_EQ(CreateObjectFromDll(r.module.c_str(), CLSID_ModuleObject, nullptr, IID_IUnknown, object.PutVoid()),
              r.result);
    EXPECT_FALSE(object);
  }
  const HRESULT missing =
      CreateObjectFromDll("no-such-module.ax", CLSID_ModuleObject, nullptr, IID_IUnknown, object.PutVoid());
  EXPECT_TRUE(FAILED(missing));
  // 0x80070000 is a Win32 failure code whose error number is 0, which would tell the caller
  // nothing.
  EXPECT_NE(missing, HResult(0x80070000)) << "a failure that says what failed";
}

// ---- Graph files ---------------------------------------------------------------------------------

class GraphFiles : public Helpers {
 protected:
  // A graph of a source and a sink, connected.
  ComPtr<IGraphBuilder> SomeGraph() {
    auto graph = NewGraph();
    dshow_test::RegisterTestSourceClass();
    auto source = dshow_test::MakeSource(2);
    auto sink = Sink();
    EXPECT_EQ(graph->AddFilter(source.filter.Get(), u"Source"), S_OK);
    EXPECT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(Pin(source.filter.Get(), 0).Get(), Pin(sink.Get(), 0).Get(), nullptr), S_OK);
    return graph;
  }
  // True when the file is a compound file with a non-empty graph stream; the graph itself is not
  // loaded. Both interfaces are released on return, so the file is free for the next save.
  static bool HoldsGraphStream(const std::string& path) {
    const std::u16string wide = plat::Widen(path);
    ComPtr<IStorage> storage;
    if (StgOpenStorage(wide.c_str(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0, storage.Put()) != S_OK)
      return false;
    ComPtr<IStream> stream;
    if (storage->OpenStream(u"ActiveMovieGraph", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put()) != S_OK)
      return false;
    // STATFLAG_NONAME leaves the name out, so there is no string to free afterwards.
    STATSTG stat{};
    return stream->Stat(&stat, STATFLAG_NONAME) == S_OK && stat.cbSize.QuadPart > 0;
  }
  // Counts regular files directly in the test's folder, without going into subfolders.
  std::size_t FilesInFolder() const {
    std::size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
};

TEST_F(GraphFiles, ASavedGraphReplacesTheFileThatWasThere) {
  auto graph = SomeGraph();
  const std::string path = Path("graph.grf");
  ASSERT_EQ(SaveGraphFile(graph.Get(), path.c_str()), S_OK);
  ASSERT_TRUE(HoldsGraphStream(path));
  // The temporary stream closes at the end of this statement, so the text is on file before the
  // next save. It is no compound file, so the check after that save can pass only if the content
  // was replaced.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "an older file";
  ASSERT_EQ(SaveGraphFile(graph.Get(), path.c_str()), S_OK);
  EXPECT_TRUE(HoldsGraphStream(path));
  EXPECT_EQ(SaveGraphFile(graph.Get(), "bad \xC3(.grf"), E_INVALIDARG);
  EXPECT_EQ(SaveGraphFile(graph.Get(), static_cast<const char*>(nullptr)), E_INVALIDARG);
}

TEST_F(GraphFiles, AFailedSaveLeavesTheOldFileAsItWas) {
  struct Fault {
    const char* what;
    bool diskFull;
    ULONGLONG room;
  } faults[] = {
      {"a disk that is full at once", true, 0},
      {"a disk that fills during the save", true, 1600},
      {"a disk whose writes fail", false, 1600},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    auto graph = SomeGraph();
    const std::string path = Path("kept.grf");
    // A good save comes first in each round, while the disk still works, to give the file that the
    // failing save must not touch.
    ASSERT_EQ(SaveGraphFile(graph.Get(), path.c_str()), S_OK);
    const auto before = ReadFileBytes(path);
    // Taken after the good save, so kept.grf is already counted and one more file would be a
    // leftover.
    const std::size_t files = FilesInFolder();
    if (f.diskFull)
      plat::test::win32::FillDiskAt(dir_.string(), f.room);
    else
      plat::test::win32::FailWritesAt(dir_.string(), f.room, ERROR_GEN_FAILURE);
    EXPECT_TRUE(FAILED(SaveGraphFile(graph.Get(), path.c_str())));
    // Both limits are lifted whichever was set, so that the next round can make its good save: 1
    // << 40 is ample room, and error 0 ends the failing writes.
    plat::test::win32::FillDiskAt(dir_.string(), 1ull << 40);
    plat::test::win32::FailWritesAt(dir_.string(), 0, 0);
    EXPECT_EQ(ReadFileBytes(path), before);
    EXPECT_TRUE(HoldsGraphStream(path));
    EXPECT_EQ(FilesInFolder(), files) << "a temporary file was left behind";
  }
}

}  // namespace
