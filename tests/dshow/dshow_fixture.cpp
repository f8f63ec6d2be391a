/*
 * Gives each test an isolated machine and a source of known data, and reads back the graphs built
 * from them. SetUp makes a temporary folder, makes a hive inside it the current registry and then
 * starts COM; TearDown undoes these in reverse. The source's pin pushes samples cut from one
 * running byte pattern on its own thread, and ExpectedBytes rebuilds the same bytes for
 * comparison. Active starts that thread and Inactive joins it, while tests follow its progress
 * through the pin's atomic fields.
 */
#include "dshow_fixture.h"

#include <cstdlib>
#include <cstring>

#include "platform/dshow/builtin.h"
#include "platform/filters/stock.h"

namespace dshow_test {

// The pattern runs on across samples instead of restarting: three samples give 188 + 2048 + 7 =
// 2243 bytes.
std::vector<BYTE> ExpectedBytes(int samples) {
  std::vector<BYTE> out;
  for (int i = 0; i < samples; ++i)
    for (LONG k = 0; k < SampleSize(i); ++k) out.push_back(PatternByte(out.size()));
  return out;
}

void Machine::SetUp() {
  char tmpl[] = "/tmp/dshow-test-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
  hive_ = std::make_unique<plat::registry::Hive>(Path("machine.hive"));
  plat::registry::SetCurrent(hive_.get());
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  // The process links the stock filters; naming them keeps the link.
  plat::filters::RegisterStockFilters();
}

void Machine::TearDown() {
  CoUninitialize();
  // The current registry is a plain pointer to hive_, so it is cleared before the hive is
  // destroyed.
  plat::registry::SetCurrent(nullptr);
  hive_.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::vector<BYTE> Machine::ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<BYTE>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

CTestSourcePin::CTestSourcePin(CTestSource* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("test source pin", f, lock, phr, u"Out") {}

CTestSourcePin::~CTestSourcePin() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
}

HRESULT CTestSourcePin::CheckMediaType(const CMediaType* pmt) {
  return pmt->majortype == major && pmt->subtype == sub ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTestSourcePin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition != 0) return VFW_S_NO_MORE_ITEMS;
  pmt->InitMediaType();
  pmt->SetType(&major);
  pmt->SetSubtype(&sub);
  pmt->SetFormatType(&FORMAT_None);
  pmt->SetVariableSize();
  return S_OK;
}

HRESULT CTestSourcePin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  ALLOCATOR_PROPERTIES want = *pProps, actual{};
  want.cBuffers = 3;
  // Push fills buffers without checking their size, so this must cover the largest SampleSize,
  // which is 4096.
  want.cbBuffer = 4096;
  return pAlloc->SetProperties(&want, &actual);
}

HRESULT CTestSourcePin::Active() {
  // The base commits the allocator. A thread started earlier would get no buffer and end at once.
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  m_stop = false;
  delivered = 0;
  endSent = false;
  m_thread = std::thread([this] { Push(); });
  return S_OK;
}

HRESULT CTestSourcePin::Inactive() {
  // The flag comes first so that the woken thread leaves its loop. Joining before the decommit
  // could wait forever on a thread that is blocked for a buffer.
  m_stop = true;
  // Decommitting wakes the thread if it waits for a buffer.
  HRESULT hr = CBaseOutputPin::Inactive();
  if (m_thread.joinable()) m_thread.join();
  return hr;
}

void CTestSourcePin::Push() {
  std::size_t offset = 0;
  for (int i = 0; i < samples && !m_stop; ++i) {
    IMediaSample* s = nullptr;
    if (FAILED(GetDeliveryBuffer(&s, nullptr, nullptr, 0))) return;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    LONG n = SampleSize(i);
    for (LONG k = 0; k < n; ++k) p[k] = PatternByte(offset + static_cast<std::size_t>(k));
    offset += static_cast<std::size_t>(n);
    s->SetActualDataLength(n);
    // Times are in units of 100 ns, so each sample lasts 40 ms and sample 2 runs from 800000 to
    // 1200000.
    REFERENCE_TIME t0 = i * 400000LL, t1 = t0 + 400000LL;
    s->SetTime(&t0, &t1);
    HRESULT hr = Deliver(s);
    s->Release();
    lastDeliver = hr;
    // S_FALSE ends the push as well as an error does, and the refused sample is not counted.
    if (hr != S_OK) return;
    ++delivered;
  }
  if (!m_stop) {
    DeliverEndOfStream();
    endSent = true;
  }
}

CTestSource::CTestSource(LPUNKNOWN outer, HRESULT* phr)
    : CBaseFilter("test source", outer, &m_lock, CLSID_TestPushSource, phr), m_pin(this, &m_lock, phr) {}

CUnknown* CTestSource::CreateInstance(LPUNKNOWN outer, HRESULT* phr) { return new CTestSource(outer, phr); }

Source MakeSource(int samples) {
  HRESULT hr = S_OK;
  auto* s = new CTestSource(nullptr, &hr);
  s->Pin().samples = samples;
  Source r;
  r.obj = s;
  // A new object starts without references, and this query takes the first. obj is a plain
  // pointer, valid only while filter holds the object.
  s->NonDelegatingQueryInterface(IID_IBaseFilter, r.filter.PutVoid());
  return r;
}

namespace {
const CFactoryTemplate kTestClasses[] = {
    {u"Test Push Source", &CLSID_TestPushSource, &CTestSource::CreateInstance, nullptr, nullptr},
};
HRESULT TestGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return plat::dshow::GetBuiltinClassObject(kTestClasses, 1, clsid, riid, ppv);
}
}  // namespace

void RegisterTestSourceClass() { plat::com::RegisterBuiltinClass(CLSID_TestPushSource, &TestGetClassObject); }

std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  std::vector<ComPtr<IBaseFilter>> out;
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(e.Put()))) return out;
  for (;;) {
    IBaseFilter* f = nullptr;
    ULONG got = 0;
    if (e->Next(1, &f, &got) != S_OK) break;
    out.emplace_back(f);
  }
  return out;
}

int ConnectionCount(IFilterGraph* graph) {
  int n = 0;
  for (auto& f : FiltersOf(graph))
    for (auto& p : plat::dshow::PinsOf(f.Get()))
      if (plat::dshow::DirectionOf(p.Get()) == PINDIR_OUTPUT && plat::dshow::PeerOf(p.Get())) ++n;
  return n;
}

std::u16string FilterName(IBaseFilter* f) {
  // QueryFilterInfo adds a reference to the graph, which is released below.
  FILTER_INFO info{};
  if (FAILED(f->QueryFilterInfo(&info))) return {};
  if (info.pGraph) info.pGraph->Release();
  return info.achName;
}

}  // namespace dshow_test
