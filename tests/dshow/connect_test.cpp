// Intelligent connect through the filter mapper by merit, the mapper's registry entries, the
// system device enumerator and the capture graph builder's searches.
#include "platform/dshow/builtin.h"
#include "platform/dshow/devenum.h"
#include "platform/dshow/regutil.h"
#include "test_filters.h"

namespace dshow_test {
namespace {

// The ids must be constants with static storage, because the address of each converter's id is a
// template argument of NewConverter and a pointer in kClasses.
constexpr CLSID CLSID_ConvPreferred = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A21");
constexpr CLSID CLSID_ConvNormal = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A22");
constexpr CLSID CLSID_ConvDoNotUse = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A23");
constexpr CLSID CLSID_Sink = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A24");
constexpr CLSID CLSID_DeviceFilter = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A25");

// Converters from MEDIATYPE_Stream to MEDIATYPE_Video, and a renderer of video.
template <const CLSID* C>
CUnknown* NewConverter(LPUNKNOWN, HRESULT* phr) {
  // The class id is all that differs between the instantiations. The converters behave alike, so a
  // test can tell which one was inserted only by asking for its class id.
  return new CProbeFilter(*C, "conv", MEDIATYPE_Stream, MEDIATYPE_Video, nullptr, phr);
}
CUnknown* NewVideoSink(LPUNKNOWN, HRESULT* phr) {
  return new CProbeFilter(CLSID_Sink, "sink", MEDIATYPE_Video, GUID_NULL, nullptr, phr);
}

// A device filter that learns its path from the moniker's property bag.
class CDeviceFilter final : public CBaseFilter, public IPersistPropertyBag {
 public:
  // The base receives the address of m_lock before that member is constructed, so the base
  // constructor may keep the pointer but must not lock it.
  explicit CDeviceFilter(HRESULT* phr) : CBaseFilter("device", nullptr, &m_lock, CLSID_DeviceFilter, phr) {}
  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // The extra interface is answered here and the rest goes to the base. Without this line a
    // query for IPersistPropertyBag would fail and Load could not be reached.
    if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  // There are no pins because the filter is only created from a moniker and asked for its path; it
  // is never connected.
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }
  // CBaseFilter and IPersistPropertyBag each bring a GetClassID from IPersist. This one override
  // serves both, and without it the class would stay abstract.
  STDMETHODIMP GetClassID(CLSID* c) override { return CBaseFilter::GetClassID(c); }
  STDMETHODIMP InitNew() override { return S_OK; }
  STDMETHODIMP Load(IPropertyBag* bag, IErrorLog*) override {
    VARIANT v;
    VariantInit(&v);
    // A bag without DevicePath fails the whole load with the bag's own error. A value that is not
    // a string still returns success but leaves path as it was.
    HRESULT hr = bag->Read(u"DevicePath", &v, nullptr);
    if (SUCCEEDED(hr) && v.vt == VT_BSTR) path = v.bstrVal;
    // path has its own copy of the characters by now, so the string held by the variant can be
    // freed here.
    VariantClear(&v);
    return hr;
  }
  STDMETHODIMP Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
  std::u16string path;

 private:
  CCritSec m_lock;
};
CUnknown* NewDeviceFilter(LPUNKNOWN, HRESULT* phr) { return new CDeviceFilter(phr); }

const CFactoryTemplate kClasses[] = {
    {u"Preferred converter", &CLSID_ConvPreferred, &NewConverter<&CLSID_ConvPreferred>, nullptr, nullptr},
    {u"Normal converter", &CLSID_ConvNormal, &NewConverter<&CLSID_ConvNormal>, nullptr, nullptr},
    {u"Do-not-use converter", &CLSID_ConvDoNotUse, &NewConverter<&CLSID_ConvDoNotUse>, nullptr, nullptr},
    {u"Video sink", &CLSID_Sink, &NewVideoSink, nullptr, nullptr},
    {u"Device", &CLSID_DeviceFilter, &NewDeviceFilter, nullptr, nullptr},
};
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  // The count must match the rows of kClasses. SetUp registers every row, but a sixth row would
  // not be searched here until the 5 is raised.
  return plat::dshow::GetBuiltinClassObject(kClasses, 5, clsid, riid, ppv);
}

// Adds a filter mapper and an empty graph to the fresh machine. Tests register filters through the
// mapper, connect pins through the graph and then read back which classes it holds.
class Connect : public Machine {
 protected:
  void SetUp() override {
    // This has to run first: it makes the test's hive current and initialises COM, which the calls
    // below depend on.
    Machine::SetUp();
    // This lets COM create the classes by id, but does not offer them to intelligent connect. For
    // that a test must also give the mapper an entry with RegisterFilter.
    for (auto& t : kClasses) plat::com::RegisterBuiltinClass(*t.m_ClsID, &GetClassObject);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                               mapper.PutVoid()), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()), S_OK);
  }
  void TearDown() override {
    // The interfaces are released before the base class uninitialises COM and takes the hive away.
    graph.Reset();
    mapper.Reset();
    Machine::TearDown();
  }
  // A converter taking MEDIATYPE_Stream to MEDIATYPE_Video, registered with `merit`.
  HRESULT RegisterConverter(const CLSID& clsid, const char16_t* name, DWORD merit) {
    // The static pins table below stores pointers to these arrays, so they must live as long as it
    // does.
    static const REGPINTYPES inTypes[] = {{&MEDIATYPE_Stream, &GUID_NULL}};
    static const REGPINTYPES outTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
    // The third field marks the output pin, FALSE for In and TRUE for Out. The second is FALSE on
    // the input because a converter passes its data on rather than rendering it. GUID_NULL as the
    // subtype is a wildcard.
    static const REGFILTERPINS pins[] = {
        {u"In", FALSE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, inTypes},
        {u"Out", FALSE, TRUE, FALSE, FALSE, &GUID_NULL, nullptr, 1, outTypes},
    };
    REGFILTER2 rf{};
    // Version 1 says that cPins and rgPins describe the pins, in the REGFILTERPINS layout used
    // above.
    rf.dwVersion = 1;
    rf.dwMerit = merit;
    rf.cPins = 2;
    rf.rgPins = pins;
    // With no category given, the entry goes under CLSID_LegacyAmFilterCategory, and with no
    // instance name it is keyed by the class id. The registry test builds its key from both
    // defaults.
    return mapper->RegisterFilter(clsid, name, nullptr, nullptr, nullptr, &rf);
  }
  // Keeps the order of the graph's enumerator. Tests rely on it being the order of adding, so a
  // filter inserted by Connect comes after those the test added.
  std::vector<CLSID> ClassesInGraph() {
    std::vector<CLSID> r;
    for (auto& f : FiltersOf(graph.Get())) {
      CLSID c{};
      f->GetClassID(&c);
      r.push_back(c);
    }
    return r;
  }
  // Returns the first pin of that direction, or an empty pointer if there is none. When a test
  // passes Pin(...).Get() straight to a call, the temporary holds the reference until that call
  // has returned.
  ComPtr<IPin> Pin(IBaseFilter* f, PIN_DIRECTION d) {
    for (auto& p : plat::dshow::PinsOf(f))
      if (plat::dshow::DirectionOf(p.Get()) == d) return p;
    return {};
  }

  ComPtr<IFilterMapper2> mapper;
  ComPtr<IGraphBuilder> graph;
};

// The three converters offer the same types, so merit alone can decide. The preferred one is
// registered second, so taking simply the first or the last entry would fail the test.
TEST_F(Connect, IntelligentConnectInsertsTheConverterOfHighestMerit) {
  ASSERT_EQ(RegisterConverter(CLSID_ConvNormal, u"Normal converter", MERIT_NORMAL), S_OK);
  ASSERT_EQ(RegisterConverter(CLSID_ConvPreferred, u"Preferred converter", MERIT_PREFERRED), S_OK);
  ASSERT_EQ(RegisterConverter(CLSID_ConvDoNotUse, u"Do-not-use converter", MERIT_DO_NOT_USE), S_OK);
  // The source offers MEDIATYPE_Stream and the sink takes MEDIATYPE_Video, so the two pins cannot
  // connect directly and a converter has to go between them.
  Source src = MakeSource(1);
  ComPtr<IBaseFilter> sink = MakeProbe(CLSID_Sink, "sink", MEDIATYPE_Video, GUID_NULL, nullptr);
  ASSERT_EQ(graph->AddFilter(src.filter.Get(), u"Source"), S_OK);
  ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
  ASSERT_EQ(graph->Connect(Pin(src.filter.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get()), S_OK);
  std::vector<CLSID> classes = ClassesInGraph();
  ASSERT_EQ(classes.size(), 3u);
  // Source and sink hold places 0 and 1, so place 2 is the inserted filter.
  EXPECT_EQ(classes[2], CLSID_ConvPreferred);
  ComPtr<IBaseFilter> conv;
  ASSERT_EQ(graph->FindFilterByName(u"Preferred converter", conv.Put()), S_OK);
  // One connection runs from source to converter and one from converter to sink.
  EXPECT_EQ(ConnectionCount(graph.Get()), 2);
}

// The only converter that would fit has the excluded merit, so the connection must fail rather
// than fall back on it.
TEST_F(Connect, AFilterOfDoNotUseMeritIsNeverInsertedByItself) {
  ASSERT_EQ(RegisterConverter(CLSID_ConvDoNotUse, u"Do-not-use converter", MERIT_DO_NOT_USE), S_OK);
  Source src = MakeSource(1);
  ComPtr<IBaseFilter> sink = MakeProbe(CLSID_Sink, "sink", MEDIATYPE_Video, GUID_NULL, nullptr);
  graph->AddFilter(src.filter.Get(), u"Source");
  graph->AddFilter(sink.Get(), u"Sink");
  EXPECT_TRUE(FAILED(graph->Connect(Pin(src.filter.Get(), PINDIR_OUTPUT).Get(), Pin(sink.Get(), PINDIR_INPUT).Get())));
  // A failed attempt must leave the graph as it was: the two filters added above, and no
  // half-built connection.
  EXPECT_EQ(ClassesInGraph().size(), 2u);
  EXPECT_EQ(ConnectionCount(graph.Get()), 0);
}

// Renders twice in one graph. The first time the chain must come from the mapper; the second time
// a suitable renderer is already there and must be preferred.
TEST_F(Connect, RenderUsesAFilterAlreadyInTheGraphBeforeRegisteredOnes) {
  ASSERT_EQ(RegisterConverter(CLSID_ConvNormal, u"Normal converter", MERIT_NORMAL), S_OK);
  static const REGPINTYPES videoIn[] = {{&MEDIATYPE_Video, &GUID_NULL}};
  // The first TRUE says that this input renders what it receives, unlike the converter's input, so
  // a chain built by Render can end here.
  static const REGFILTERPINS sinkPins[] = {{u"In", TRUE, FALSE, FALSE, FALSE, &GUID_NULL, nullptr, 1, videoIn}};
  REGFILTER2 rf{};
  rf.dwVersion = 1;
  rf.dwMerit = MERIT_NORMAL;
  rf.cPins = 1;
  rf.rgPins = sinkPins;
  ASSERT_EQ(mapper->RegisterFilter(CLSID_Sink, u"Video sink", nullptr, nullptr, nullptr, &rf), S_OK);

  // Nothing in the graph takes the stream: the converter and a new sink are brought in.
  Source src = MakeSource(1);
  graph->AddFilter(src.filter.Get(), u"Source");
  ASSERT_EQ(graph->Render(Pin(src.filter.Get(), PINDIR_OUTPUT).Get()), S_OK);
  EXPECT_EQ(ClassesInGraph(), (std::vector<CLSID>{CLSID_TestPushSource, CLSID_ConvNormal, CLSID_Sink}));

  // A second source with a video renderer of its own in the graph: that one is used.
  Source src2 = MakeSource(1);
  // The type is changed before the pin is connected, while GetMediaType still has to offer it. The
  // source now offers video, so no converter is needed.
  src2.obj->Pin().major = MEDIATYPE_Video;
  // This sink has the same class id as the registered one, so the class list cannot tell them
  // apart. The test therefore checks that the input of `mine` has a peer and that the filter count
  // has not grown beyond the two added here.
  ComPtr<IBaseFilter> mine = MakeProbe(CLSID_Sink, "mine", MEDIATYPE_Video, GUID_NULL, nullptr);
  graph->AddFilter(src2.filter.Get(), u"Source 2");
  graph->AddFilter(mine.Get(), u"Mine");
  ASSERT_EQ(graph->Render(Pin(src2.filter.Get(), PINDIR_OUTPUT).Get()), S_OK);
  ComPtr<IPin> peer;
  ASSERT_EQ(Pin(mine.Get(), PINDIR_INPUT)->ConnectedTo(peer.Put()), S_OK);
  // Three filters from the first render plus the two added by hand make 5. A newly created sink
  // would make it 6.
  EXPECT_EQ(ClassesInGraph().size(), 5u);
  EXPECT_EQ(graph->Render(Pin(src2.filter.Get(), PINDIR_OUTPUT).Get()), VFW_E_ALREADY_CONNECTED);
}

TEST_F(Connect, MapperEntriesLiveInTheRegistryAndGoAgain) {
  ASSERT_EQ(RegisterConverter(CLSID_ConvNormal, u"Normal converter", MERIT_NORMAL), S_OK);
  // An entry lives under its category, then Instance, then the class id, because RegisterConverter
  // gives no instance name.
  std::u16string key = std::u16string(plat::dshow::reg::kClassesRoot) + plat::FormatGuidW(CLSID_LegacyAmFilterCategory) +
                       u"\\Instance\\" + plat::FormatGuidW(CLSID_ConvNormal);
  EXPECT_EQ(plat::dshow::reg::GetString(key, u"FriendlyName"), u"Normal converter");
  EXPECT_EQ(plat::dshow::reg::GetDword(key, u"Merit"), MERIT_NORMAL);
  // Registering again leaves one entry.
  ASSERT_EQ(RegisterConverter(CLSID_ConvNormal, u"Normal converter", MERIT_NORMAL), S_OK);
  ComPtr<IEnumMoniker> e;
  // A subtype of no real filter: only the converter's wildcard takes it, not the platform's
  // own parsers.
  GUID types[2] = {MEDIATYPE_Stream, MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0AFF")};
  // The two guids form one pair of major type and subtype, hence the count of 1. Exact matching is
  // off so that the converter's GUID_NULL subtype can match, the merit starts just above
  // MERIT_DO_NOT_USE, and the last TRUE asks for a filter that has an output.
  ASSERT_EQ(mapper->EnumMatchingFilters(e.Put(), 0, FALSE, MERIT_DO_NOT_USE + 1, TRUE, 1, types, nullptr, nullptr,
                                        FALSE, TRUE, 0, nullptr, nullptr, nullptr), S_OK);
  // There is room for three although one is expected, so a duplicate left by the second
  // registration would show up as a count of 2. Next returns S_FALSE because it fills fewer places
  // than asked.
  IMoniker* m[3] = {};
  ULONG got = 0;
  EXPECT_EQ(e->Next(3, m, &got), S_FALSE);
  EXPECT_EQ(got, 1u);
  // Next hands over a reference with each moniker, and raw pointers do not release themselves.
  for (ULONG i = 0; i < got; ++i) m[i]->Release();
  ASSERT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_ConvNormal), S_OK);
  EXPECT_FALSE(plat::dshow::reg::Exists(key));
  // Removing an entry that is already gone is reported as an error, not as success.
  EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_ConvNormal), HRESULT_FROM_WIN32(2));
}

TEST_F(Connect, DeviceEnumeratorListsPublishedInterfacesByCategory) {
  // The two paths belong to one device and differ only in the interface class at their end, so the
  // path a filter receives later shows which interface it came from.
  const std::u16string capturePath = u"\\\\?\\usb#vid_1234&pid_0001#5&1#{65E8773D-8F56-11D0-A3B9-00A0C9223196}\\global";
  const std::u16string videoPath = u"\\\\?\\usb#vid_1234&pid_0001#5&1#{6994AD05-93EF-11D0-A3CC-00A0C9223196}\\global";
  ASSERT_TRUE(plat::dshow::PublishDeviceInterface(AM_KSCATEGORY_CAPTURE, u"box", u"Capture Box", capturePath,
                                                  &CLSID_DeviceFilter));
  // The same reference name, "box", under a second category ties both interfaces to one device.
  // The microphone below is published for capture alone.
  ASSERT_TRUE(plat::dshow::PublishDeviceInterface(AM_KSCATEGORY_VIDEO, u"box", u"Capture Box", videoPath,
                                                  &CLSID_DeviceFilter));
  ASSERT_TRUE(plat::dshow::PublishDeviceInterface(AM_KSCATEGORY_CAPTURE, u"mic", u"Audio In",
                                                  u"\\\\?\\usb#vid_1234&pid_0002#{65E8773D}", &CLSID_DeviceFilter));
  ComPtr<ICreateDevEnum> devenum;
  ASSERT_EQ(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_ALL, IID_ICreateDevEnum, devenum.PutVoid()), S_OK);

  // Names are compared as whole lists, so their order counts too. The video input category expects
  // only devices published under both capture and video, which leaves out "Audio In".
  struct Case {
    GUID category;
    std::vector<std::u16string> names;
  } cases[] = {
      {AM_KSCATEGORY_CAPTURE, {u"Capture Box", u"Audio In"}},
      {CLSID_VideoInputDeviceCategory, {u"Capture Box"}},
      {AM_KSCATEGORY_VIDEO, {u"Capture Box"}},
  };
  for (auto& c : cases) {
    ComPtr<IEnumMoniker> e;
    ASSERT_EQ(devenum->CreateClassEnumerator(c.category, e.Put(), 0), S_OK);
    std::vector<std::u16string> names;
    IMoniker* m = nullptr;
    ULONG got = 0;
    while (e->Next(1, &m, &got) == S_OK) {
      ComPtr<IMoniker> mon(m);
      ComPtr<IPropertyBag> bag;
      ASSERT_EQ(mon->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
      VARIANT v;
      VariantInit(&v);
      ASSERT_EQ(bag->Read(u"FriendlyName", &v, nullptr), S_OK);
      // The string is copied into the list before VariantClear frees the original.
      names.push_back(v.bstrVal);
      VariantClear(&v);
    }
    EXPECT_EQ(names, c.names);
  }

  // The video input's moniker carries the capture path and binds to a filter that gets it.
  ComPtr<IEnumMoniker> e;
  ASSERT_EQ(devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, e.Put(), 0), S_OK);
  ComPtr<IMoniker> mon;
  ULONG got = 0;
  ASSERT_EQ(e->Next(1, mon.Put(), &got), S_OK);
  ComPtr<IBaseFilter> filter;
  ASSERT_EQ(mon->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
  CLSID c{};
  filter->GetClassID(&c);
  EXPECT_EQ(c, CLSID_DeviceFilter);
  // The cast holds only because NewDeviceFilter built the object, which the class id shows. The
  // path is the capture one although the device also has a video interface.
  EXPECT_EQ(static_cast<CDeviceFilter*>(filter.Get())->path, capturePath);

  // An empty category: S_FALSE and no enumerator.
  ComPtr<IEnumMoniker> none;
  // S_FALSE counts as success, so a caller that tests only SUCCEEDED would go on with a null
  // enumerator.
  EXPECT_EQ(devenum->CreateClassEnumerator(AM_KSCATEGORY_CROSSBAR, none.Put(), 0), S_FALSE);
  EXPECT_FALSE(none);
  // A removed interface is gone, and its old moniker binds to nothing.
  ASSERT_TRUE(plat::dshow::RemoveDeviceInterface(AM_KSCATEGORY_CAPTURE, u"box"));
  // The moniker was obtained while the device was present, so the interface must be looked up
  // again at each bind.
  EXPECT_EQ(mon->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), MK_E_NOOBJECT);
  // The box is still published for video and the microphone for capture, but no device has both
  // any longer, so the video input category is empty.
  EXPECT_EQ(devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, none.Put(), 0), S_FALSE);
}

// Starts each test with the source already connected to a smart tee whose Capture and Preview
// outputs are both free. This connection counts in the totals the tests check.
class Builder : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER, IID_ICaptureGraphBuilder2,
                               builder.PutVoid()), S_OK);
    // The builder must work on the fixture's graph, since the tests add their filters there
    // directly.
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    src = MakeSource(1);
    ASSERT_EQ(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, tee.PutVoid()), S_OK);
    graph->AddFilter(src.filter.Get(), u"Source");
    graph->AddFilter(tee.Get(), u"Smart Tee");
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Stream, src.filter.Get(), nullptr, tee.Get()), S_OK);
  }
  void TearDown() override {
    builder.Reset();
    Connect::TearDown();
  }
  std::u16string PinName(IPin* p) {
    PIN_INFO info{};
    p->QueryPinInfo(&info);
    // QueryPinInfo returns the filter with a reference added, which would leak if it were not
    // released here.
    if (info.pFilter) info.pFilter->Release();
    return info.achName;
  }
  ComPtr<ICaptureGraphBuilder2> builder;
  Source src;
  ComPtr<IBaseFilter> tee;
};

TEST_F(Builder, FindPinByCategoryTypeConnectionAndIndex) {
  // A null category or type matches anything, and index counts the matching pins from 0. The tee
  // has two free outputs, so index 2 finds nothing; video finds nothing because the tee carries a
  // stream type.
  struct Case {
    const GUID* category;
    const GUID* type;
    BOOL unconnected;
    int index;
    const char16_t* expected;  // null: not found
  } cases[] = {
      {nullptr, nullptr, TRUE, 0, u"Capture"},
      {nullptr, nullptr, TRUE, 1, u"Preview"},
      {nullptr, nullptr, TRUE, 2, nullptr},
      {&PIN_CATEGORY_PREVIEW, nullptr, TRUE, 0, u"Preview"},
      {&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Stream, TRUE, 0, u"Capture"},
      {nullptr, &MEDIATYPE_Video, TRUE, 0, nullptr},
  };
  for (auto& c : cases) {
    ComPtr<IPin> pin;
    HRESULT hr = builder->FindPin(tee.Get(), PINDIR_OUTPUT, c.category, c.type, c.unconnected, c.index, pin.Put());
    if (!c.expected) {
      EXPECT_EQ(hr, E_FAIL);
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_EQ(PinName(pin.Get()), c.expected);
  }
  // Once the capture output is connected, the first free output is the preview.
  ComPtr<IBaseFilter> sink = MakeProbe(CLSID_Sink, "sink", GUID_NULL, GUID_NULL, nullptr);
  graph->AddFilter(sink.Get(), u"Sink");
  ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, nullptr, tee.Get(), nullptr, sink.Get()), S_OK);
  ComPtr<IPin> pin;
  // The same query gave Capture in the first row of the table. That pin is now connected and is
  // passed over.
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, pin.Put()), S_OK);
  EXPECT_EQ(PinName(pin.Get()), u"Preview");
  // FALSE drops the demand for a free pin. The input has been connected since SetUp, so TRUE would
  // not find it.
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_INPUT, nullptr, nullptr, FALSE, 0, pin.Put()), S_OK);
  EXPECT_EQ(PinName(pin.Get()), u"Input");
}

TEST_F(Builder, FindInterfaceLooksUpOrDownStream) {
  ComPtr<IBaseFilter> sink = MakeProbe(CLSID_Sink, "sink", GUID_NULL, GUID_NULL, nullptr);
  graph->AddFilter(sink.Get(), u"Sink");
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, tee.Get(), nullptr, sink.Get()), S_OK);
  // The tee's outputs answer IKsPropertySet; the source's filter answers IAMovieSetup.
  ComPtr<IKsPropertySet> ks;
  EXPECT_EQ(builder->FindInterface(&LOOK_DOWNSTREAM_ONLY, nullptr, src.filter.Get(), IID_IKsPropertySet, ks.PutVoid()), S_OK);
  // Nothing lies upstream of the source, so the tee's property sets cannot be reached in this
  // direction.
  EXPECT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, src.filter.Get(), IID_IKsPropertySet, ks.PutVoid()),
            E_NOINTERFACE);
  ComPtr<IFileSinkFilter> none;
  // With no direction given the search may go both ways, yet neither the source, the tee nor the
  // sink writes a file.
  EXPECT_EQ(builder->FindInterface(nullptr, nullptr, tee.Get(), IID_IFileSinkFilter, none.PutVoid()), E_NOINTERFACE);
  ComPtr<IBaseFilter> up;
  // The sink is an IBaseFilter too, so getting the tee shows that the starting filter itself is
  // skipped. The source would also qualify but lies further away.
  ASSERT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, sink.Get(), IID_IBaseFilter, up.PutVoid()), S_OK);
  // The nearest upstream object offering it: the tee.
  EXPECT_TRUE(plat::dshow::SameObject(up.Get(), tee.Get()));
}

TEST_F(Builder, RenderStreamFollowsAConnectedPinDownstreamToAFreeOutput) {
  // The class id serves only as an identity here; no converter is registered with the mapper in
  // this test.
  ComPtr<IBaseFilter> mid = MakeProbe(CLSID_ConvNormal, "mid", MEDIATYPE_Stream, MEDIATYPE_Video, nullptr);
  ComPtr<IBaseFilter> sink = MakeProbe(CLSID_Sink, "sink", MEDIATYPE_Video, GUID_NULL, nullptr);
  graph->AddFilter(mid.Get(), u"Mid");
  graph->AddFilter(sink.Get(), u"Sink");
  ComPtr<IPin> capture;
  ASSERT_EQ(builder->FindPin(tee.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, TRUE, 0, capture.Put()), S_OK);
  ASSERT_EQ(builder->RenderStream(nullptr, nullptr, capture.Get(), nullptr, mid.Get()), S_OK);
  // From the connected capture pin: through the middle filter's free video output to the sink.
  ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, capture.Get(), nullptr, sink.Get()), S_OK);
  // Source to tee, tee to middle filter, and middle filter to sink.
  EXPECT_EQ(ConnectionCount(graph.Get()), 3);
  // No free output downstream of the capture pin carries audio, so the search ends in failure and
  // not in a connection of another type.
  EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, capture.Get(), nullptr, sink.Get()), E_FAIL);
}

}  // namespace
}  // namespace dshow_test
