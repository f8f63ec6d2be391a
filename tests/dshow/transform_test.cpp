// The transform filter base class between the test source and a sink that keeps what it gets.
#include <mutex>

#include "dshow_fixture.h"
#include "platform/dshow/transfrm.h"

namespace dshow_test {
namespace {

// Samples travel on the source's streaming thread through the complementing filter into the
// keeper, which records bytes, start times and discontinuity flags. A test sets any skip or
// failure first, connects the filters from the source down, runs the graph to its first event and
// stops it. Only then does it read the keeper's records, under the mutex that the keeper's Receive
// also takes.
constexpr CLSID CLSID_Complement = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A41");
constexpr CLSID CLSID_Keeper = MakeGuid("6E9A0C11-2B7D-4C55-9A31-5D0F7B3E0A42");

// Complements every byte; skips (S_FALSE) or fails sample number `skipAt` / `failAt`.
class CComplement final : public CTransformFilter {
 public:
  CComplement() : CTransformFilter("complement", nullptr, CLSID_Complement) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Only the major types are compared; subtype and format may differ.
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    return in->majortype == out->majortype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    // The single type offered is the input's current one, so it has a meaning only while the input
    // is connected.
    return mt->Set(m_pInput->CurrentMediaType());
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override {
    ALLOCATOR_PROPERTIES want = *p, actual{};
    want.cBuffers = 2;
    // Transform writes as many bytes as it reads, so an input sample must fit into these 4096
    // bytes.
    want.cbBuffer = 4096;
    return a->SetProperties(&want, &actual);
  }
  HRESULT StartStreaming() override {
    ++starts;
    // Sample numbers restart with each run, so skipAt and failAt count from the start of
    // streaming.
    index = 0;
    return S_OK;
  }
  HRESULT StopStreaming() override {
    ++stops;
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    // The number is taken before the checks, so a skipped or failed sample uses one up too.
    int i = index++;
    if (i == failAt) return E_ABORT;
    // S_FALSE tells the base class to deliver nothing for this input and still go on with the
    // stream.
    if (i == skipAt) return S_FALSE;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    LONG n = in->GetActualDataLength();
    // The operator works on an int, and the cast keeps its low byte: 0x0F becomes 0xF0.
    for (LONG k = 0; k < n; ++k) dst[k] = static_cast<BYTE>(~src[k]);
    // Without this the sample would not carry the input's length, and the keeper would append the
    // wrong number of bytes.
    out->SetActualDataLength(n);
    return S_OK;
  }

  // Numbers start at 0, so -1 matches no sample and turns the skip or failure off.
  int skipAt = -1;
  int failAt = -1;
  int index = 0;
  std::atomic<int> starts{0}, stops{0};
};

class CKeeper;
// Its rendered-pin base turns the end of the stream into EC_COMPLETE, the event that the
// successful runs wait for.
class CKeeperInput final : public CRenderedInputPin {
 public:
  CKeeperInput(CKeeper* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  STDMETHODIMP Receive(IMediaSample* s) override;

  // Guards the three vectors below, which the streaming thread fills and the test thread reads.
  std::mutex mutex;
  std::vector<BYTE> bytes;
  // Has one entry for each recorded sample, at the same position as in discontinuities.
  std::vector<REFERENCE_TIME> starts;
  std::vector<bool> discontinuities;
};

class CKeeper final : public CBaseFilter {
 public:
  CKeeper() : CBaseFilter("keeper", nullptr, &m_lock, CLSID_Keeper), m_in(this, &m_lock, &m_hr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_in : nullptr; }
  CKeeperInput& In() { return m_in; }

 private:
  CCritSec m_lock;
  // Stands before m_in because the pin's constructor gets its address; declared later, its
  // initializer would overwrite a result stored there.
  HRESULT m_hr = S_OK;
  CKeeperInput m_in;
};

// Defined after CKeeper, since converting the filter pointer to its base needs the complete class.
CKeeperInput::CKeeperInput(CKeeper* f, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("keeper input", f, lock, phr, u"In") {}

STDMETHODIMP CKeeperInput::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  // The base class refuses samples while flushing or stopped; S_FALSE counts as a refusal too, and
  // nothing is recorded.
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  s->GetPointer(&p);
  // The test stream's times start at 0, so -1 keeps a missing time from looking like the first
  // sample's.
  REFERENCE_TIME t0 = -1, t1 = -1;
  s->GetTime(&t0, &t1);
  std::lock_guard<std::mutex> g(mutex);
  bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
  starts.push_back(t0);
  discontinuities.push_back(s->IsDiscontinuity() == S_OK);
  return S_OK;
}

class Transform : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.PutVoid()),
              S_OK);
    source = MakeSource(kSamples);
    xform = new CComplement();
    // A new filter has no references yet; this query takes the first one, and the raw pointer is
    // usable only while the filter is referenced.
    xform->NonDelegatingQueryInterface(IID_IBaseFilter, xformFilter.PutVoid());
    keeper = new CKeeper();
    keeper->NonDelegatingQueryInterface(IID_IBaseFilter, keeperFilter.PutVoid());
    ASSERT_EQ(graph->AddFilter(source.filter.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(xformFilter.Get(), u"Complement"), S_OK);
    ASSERT_EQ(graph->AddFilter(keeperFilter.Get(), u"Keeper"), S_OK);
  }
  void TearDown() override {
    // Filters and graph are let go before Machine::TearDown, so none of them outlives the
    // environment it was created in.
    source = {};
    xformFilter = nullptr;
    keeperFilter = nullptr;
    graph = nullptr;
    Machine::TearDown();
  }
  void ConnectAll() {
    // The input side goes first because the filter has no output type to offer before that.
    ASSERT_EQ(graph->ConnectDirect(&source.obj->Pin(), xform->GetPin(0), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(xform->GetPin(1), &keeper->In(), nullptr), S_OK);
  }
  // Runs to the first event and stops; the event and its first parameter.
  LONG RunToEvent(LONG_PTR* p1) {
    auto control = QueryAs<IMediaControl>(graph.Get(), IID_IMediaControl);
    auto events = QueryAs<IMediaEventEx>(graph.Get(), IID_IMediaEventEx);
    // Run may return S_FALSE while the filters are still changing state, so any success code will
    // do.
    EXPECT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    LONG_PTR p2 = 0;
    EXPECT_EQ(events->GetEvent(&code, p1, &p2, 60000), S_OK);
    // For the events expected here the first parameter is a plain result code, so the caller can
    // still use it after this call.
    events->FreeEventParams(code, *p1, p2);
    EXPECT_EQ(control->Stop(), S_OK);
    return code;
  }

  static constexpr int kSamples = 7;
  ComPtr<IGraphBuilder> graph;
  Source source;
  CComplement* xform = nullptr;
  ComPtr<IBaseFilter> xformFilter;
  CKeeper* keeper = nullptr;
  ComPtr<IBaseFilter> keeperFilter;
};

TEST_F(Transform, OutputTypesExistOnlyOnceTheInputIsConnected) {
  ComPtr<IEnumMediaTypes> e;
  ASSERT_EQ(xform->GetPin(1)->EnumMediaTypes(e.Put()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG got = 0;
  // The enumerator itself can be had without an input, but it yields no type.
  EXPECT_NE(e->Next(1, &mt, &got), S_OK);
  EXPECT_EQ(graph->ConnectDirect(xform->GetPin(1), &keeper->In(), nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  ConnectAll();
  ComPtr<IPin> byId;
  EXPECT_EQ(xformFilter->FindPin(u"Out", byId.Put()), S_OK);
  EXPECT_EQ(byId.Get(), static_cast<IPin*>(xform->GetPin(1)));
}

TEST_F(Transform, EverySampleIsTransformedWithItsTimesAndTheEndOfStreamPasses) {
  ConnectAll();
  LONG_PTR p1 = 0;
  EXPECT_EQ(RunToEvent(&p1), EC_COMPLETE);
  std::vector<BYTE> want = ExpectedBytes(kSamples);
  for (BYTE& b : want) b = static_cast<BYTE>(~b);
  std::lock_guard<std::mutex> g(keeper->In().mutex);
  EXPECT_EQ(keeper->In().bytes, want);
  ASSERT_EQ(keeper->In().starts.size(), std::size_t(kSamples));
  // Samples are 40 ms apart in 100 ns units, so the last of the seven starts at 2400000.
  for (int i = 0; i < kSamples; ++i) EXPECT_EQ(keeper->In().starts[i], i * 400000LL);
  EXPECT_EQ(xform->starts, 1);
  EXPECT_EQ(xform->stops, 1);
}

TEST_F(Transform, ASkippedSampleMarksTheNextOneAsADiscontinuity) {
  xform->skipAt = 2;
  ConnectAll();
  LONG_PTR p1 = 0;
  EXPECT_EQ(RunToEvent(&p1), EC_COMPLETE);
  std::lock_guard<std::mutex> g(keeper->In().mutex);
  // Samples 0, 1, 3, 4, 5 and 6 arrive, so position 2 holds sample 3, which starts at 1200000 and
  // carries the mark; sample 4 behind it does not.
  ASSERT_EQ(keeper->In().starts.size(), std::size_t(kSamples - 1));
  EXPECT_EQ(keeper->In().starts[2], 3 * 400000LL);
  EXPECT_TRUE(keeper->In().discontinuities[2]);
  EXPECT_FALSE(keeper->In().discontinuities[3]);
}

TEST_F(Transform, AFailingTransformAbortsTheStreamWithItsCode) {
  xform->failAt = 1;
  ConnectAll();
  LONG_PTR p1 = 0;
  EXPECT_EQ(RunToEvent(&p1), EC_ERRORABORT);
  EXPECT_EQ(static_cast<HRESULT>(p1), E_ABORT);
  // The code also travels back upstream as the result of the source's own delivery.
  EXPECT_EQ(source.obj->Pin().lastDeliver.load(), E_ABORT);
  std::lock_guard<std::mutex> g(keeper->In().mutex);
  // Only sample 0 got through before sample 1 failed.
  EXPECT_EQ(keeper->In().starts.size(), 1u);
}

TEST_F(Transform, SeekingOnTheOutputAsksTheUpstreamFilter) {
  ConnectAll();
  // The output pin's seeking interface passes calls on to whatever pin the filter's input is
  // connected to.
  auto seeking = QueryAs<IMediaSeeking>(xform->GetPin(1), IID_IMediaSeeking);
  ASSERT_TRUE(seeking);
  LONGLONG d = 0;
  // The test source does not seek: its refusal comes through.
  EXPECT_EQ(seeking->GetDuration(&d), E_NOTIMPL);
  // Disconnect acts on one pin, so both ends of the connection are taken apart.
  graph->Disconnect(&source.obj->Pin());
  graph->Disconnect(xform->GetPin(0));
  // The interface is still held and valid, but with no upstream pin left to ask it reports that
  // itself.
  EXPECT_EQ(seeking->GetDuration(&d), VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace dshow_test
