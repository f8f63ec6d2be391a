#include "platform/ksproxy/pins.h"

#include <algorithm>
#include <cstring>

#include "platform/base/clock.h"
#include "platform/dshow/pinutil.h"
#include "platform/ksproxy/media_types.h"
#include "platform/ksproxy/proxy.h"
#include "platform/win32/ntstatus.h"
#include "platform/win32/sync.h"

namespace plat::ksproxy {
namespace {

namespace ks = plat::ks;
using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

// How often a thread that waits on downstream or on the driver looks up.
constexpr LONGLONG kSlice = 20 * plat::clock::kUnitsPerMs;
// How often a streaming thread looks up from the read it waits for; a completed read wakes it at once.
constexpr LONGLONG kReadSlice = 500 * plat::clock::kUnitsPerMs;
// Writes an input pin keeps queued in the driver.
constexpr std::size_t kWritesInFlight = 4;
// How long a stopping pin waits for its reads before it cancels them.
constexpr LONGLONG kStopWait = 10 * plat::clock::kUnitsPerSecond;
// Reads kept out when the driver gives no framing.
constexpr ULONG kDefaultFrames = 4;

bool DeviceGone(NTSTATUS s) {
  return s == STATUS_DEVICE_NOT_CONNECTED || s == STATUS_NO_SUCH_DEVICE;
}

// A refusal from a filter below that has stopped already: the graph stops downstream filters
// first, so this only means that the stop has not reached this pin yet. A stopped input refuses
// the sample itself; a filter between us and it (a splitter, a transform) is refused the output
// buffer by the allocator the stopped input decommitted, and passes that up.
bool StoppedBelow(HRESULT hr) { return hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED; }

bool IsStandardMedium(const KSPIN_MEDIUM& m) {
  return m.Set == KSMEDIUMSETID_Standard || m.Set == GUID_NULL;
}

}  // namespace

// ---- The driver-pin side -----------------------------------------------------------------------

CKsPinBase::CKsPinBase(CKsProxy* filter, PinDescriptor descriptor)
    : m_proxy(filter), m_desc(std::move(descriptor)) {}

CKsPinBase::~CKsPinBase() { CloseStream(); }

HRESULT CKsPinBase::PinMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (static_cast<std::size_t>(position) >= m_desc.Ranges.size()) return VFW_S_NO_MORE_ITEMS;
  ks::FilterPtr filter = m_proxy->DriverFilter();
  if (!filter) return HResultFromNtStatus(STATUS_DEVICE_NOT_CONNECTED);
  // The types are the ranges the driver answers with a format now; a range it refuses in the
  // present state (an MPEG-2 range while the encoder is set to MPEG-1) is skipped, not the end.
  int index = 0;
  HRESULT first = VFW_S_NO_MORE_ITEMS;
  for (const auto& bytes : m_desc.Ranges) {
    std::vector<unsigned char> format;
    const auto* range = reinterpret_cast<const KSDATARANGE*>(bytes.data());
    const NTSTATUS status = ks::PinDataFormat(*filter, m_desc.Id, range, &format);
    if (!NT_SUCCESS(status)) {
      if (first == VFW_S_NO_MORE_ITEMS) first = HResultFromNtStatus(status);
      continue;
    }
    if (index++ == position) return MediaTypeFromFormat(format, mt);
  }
  // None answered: the first refusal, as it came.
  return index == 0 ? first : VFW_S_NO_MORE_ITEMS;
}

HRESULT CKsPinBase::PinCheckMediaType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  for (const auto& bytes : m_desc.Ranges)
    if (RangeAdmits(*reinterpret_cast<const KSDATARANGE*>(bytes.data()), *mt)) return S_OK;
  return VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsPinBase::CheckMedium(IPin* peer) {
  if (m_desc.Mediums.empty() || IsStandardMedium(m_desc.Mediums[0])) return S_OK;
  ComPtr<IKsPropertySet> props = QueryAs<IKsPropertySet>(peer, IID_IKsPropertySet);
  KSPIN_MEDIUM medium{};
  DWORD returned = 0;
  if (!props || FAILED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_MEDIUM, nullptr, 0, &medium,
                                  sizeof medium, &returned)) ||
      returned < sizeof medium)
    return VFW_E_NO_ACCEPTABLE_TYPES;
  const KSPIN_MEDIUM& ours = m_desc.Mediums[0];
  return medium.Set == ours.Set && medium.Id == ours.Id ? S_OK : VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT CKsPinBase::OpenStream(const AM_MEDIA_TYPE& mt) {
  ks::FilterPtr filter = m_proxy->DriverFilter();
  if (!filter) return HResultFromNtStatus(STATUS_DEVICE_NOT_CONNECTED);
  const std::vector<unsigned char> format = FormatFromMediaType(mt);
  ks::StreamPtr stream;
  const NTSTATUS status = ks::OpenStream(
      *filter, m_desc.Id, reinterpret_cast<const KSDATAFORMAT*>(format.data()), &stream);
  if (!NT_SUCCESS(status)) return HResultFromNtStatus(status);
  std::lock_guard<std::mutex> g(m_streamLock);
  m_stream = std::move(stream);
  return S_OK;
}

void CKsPinBase::CloseStream() {
  ks::StreamPtr stream;
  {
    std::lock_guard<std::mutex> g(m_streamLock);
    stream = std::move(m_stream);
  }
  if (stream) ks::CloseStream(*stream);
}

ks::StreamPtr CKsPinBase::Stream() {
  std::lock_guard<std::mutex> g(m_streamLock);
  return m_stream;
}

HRESULT CKsPinBase::SetState(KSSTATE state) {
  ks::StreamPtr stream = Stream();
  if (!stream) return S_OK;
  return HResultFromNtStatus(ks::SetStreamState(*stream, state));
}

HRESULT CKsPinBase::PinGet(REFGUID set, DWORD id, LPVOID data, DWORD cb, DWORD* returned) {
  if (returned) *returned = 0;
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (!data) return E_POINTER;
  if (id == AMPROPERTY_PIN_CATEGORY) {
    if (m_desc.Category == GUID_NULL) return E_PROP_ID_UNSUPPORTED;
    if (cb < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(data, &m_desc.Category, sizeof(GUID));
    if (returned) *returned = sizeof(GUID);
    return S_OK;
  }
  if (id == AMPROPERTY_PIN_MEDIUM) {
    if (m_desc.Mediums.empty()) return E_PROP_ID_UNSUPPORTED;
    if (cb < sizeof(KSPIN_MEDIUM)) return E_UNEXPECTED;
    std::memcpy(data, &m_desc.Mediums[0], sizeof(KSPIN_MEDIUM));
    if (returned) *returned = sizeof(KSPIN_MEDIUM);
    return S_OK;
  }
  return E_PROP_ID_UNSUPPORTED;
}

HRESULT CKsPinBase::PinQuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (set != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
  if (id != AMPROPERTY_PIN_CATEGORY && id != AMPROPERTY_PIN_MEDIUM) return E_PROP_ID_UNSUPPORTED;
  if (support) *support = KSPROPERTY_SUPPORT_GET;
  return S_OK;
}

// ---- Capture pins ------------------------------------------------------------------------------

template <class BasePin>
CBaseFilter* CKsPin<BasePin>::Upcast(CKsProxy* filter) {
  return filter;
}
template class CKsPin<CBaseOutputPin>;
template class CKsPin<CBaseInputPin>;

CKsOutputPin::CKsOutputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor)
    : CKsPin("ks output pin", filter, lock, phr, std::move(descriptor)) {}

CKsOutputPin::~CKsOutputPin() {
  m_stopping = true;
  Close();
}

HRESULT CKsOutputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = OpenStream(m_mt);
  if (FAILED(hr)) return hr;
  m_framing = {};
  if (ks::StreamPtr stream = Stream()) {
    KSPROPERTY p{KSPROPSETID_Connection, KSPROPERTY_CONNECTION_ALLOCATORFRAMING, KSPROPERTY_TYPE_GET};
    ULONG returned = 0;
    if (!NT_SUCCESS(ks::StreamPropertyRequest(*stream, &p, sizeof p, &m_framing, sizeof m_framing,
                                              &returned)) ||
        returned != sizeof m_framing)
      m_framing = {};
  }
  hr = CBaseOutputPin::CompleteConnect(pReceivePin);
  if (FAILED(hr)) CloseStream();
  return hr;
}

HRESULT CKsOutputPin::BreakConnect() {
  CloseStream();
  return CBaseOutputPin::BreakConnect();
}

ULONG CKsOutputPin::Frames() const { return m_framing.Frames ? m_framing.Frames : kDefaultFrames; }

HRESULT CKsOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
  const ULONG frames = Frames();
  ULONG size = m_framing.FrameSize;
  if (size == 0) size = m_mt.lSampleSize ? m_mt.lSampleSize : 64 * 1024;
  // One sample beyond the reads out, so that the next read goes out while one is delivered.
  pProps->cBuffers = std::max<LONG>(pProps->cBuffers, static_cast<LONG>(frames + 1));
  pProps->cbBuffer = std::max<LONG>(pProps->cbBuffer, static_cast<LONG>(size));
  if (pProps->cbAlign == 0) pProps->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = pAlloc->SetProperties(pProps, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < static_cast<LONG>(size) ? E_FAIL : S_OK;
}

HRESULT CKsOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  hr = SetState(KSSTATE_PAUSE);
  if (FAILED(hr)) return hr;
  m_gone = false;
  m_stopping = false;
  // The driver captures from run on and drops what no read waits for: the first reads go out
  // here, before the pause returns, and the streaming thread takes them over.
  m_reads.Reset(Frames());
  PrimeReads();
  if (!Create()) RetireReads();
  return S_OK;
}

void CKsOutputPin::PrimeReads() {
  ks::StreamPtr stream = Stream();
  if (!stream) return;
  const ULONG frames = Frames();
  while (m_reads.size() < frames) {
    if (!Submit(m_reads.push_back(), *stream, AM_GBF_NOWAIT)) {
      m_reads.pop_back();
      break;
    }
  }
}

void CKsOutputPin::RetireReads() {
  for (std::size_t i = 0; i < m_reads.size(); ++i) {
    Read& read = m_reads.at(i);
    read.Request->Cancel();
    read.Request->Wait();
    read.Sample->Release();
    read.Sample = nullptr;
  }
  m_reads.Reset(0);
}

HRESULT CKsOutputPin::Run(REFERENCE_TIME) { return SetState(KSSTATE_RUN); }

HRESULT CKsOutputPin::Inactive() {
  m_stopping = true;
  // The driver returns the reads it holds; the allocator lets go of a thread waiting for a
  // sample; then the thread hands back everything it had out.
  HRESULT hr = SetState(KSSTATE_STOP);
  if (m_pAllocator) m_pAllocator->Decommit();
  Close();
  HRESULT base = CBaseOutputPin::Inactive();
  return FAILED(hr) && hr != HResultFromNtStatus(STATUS_DEVICE_NOT_CONNECTED) ? hr : base;
}

bool CKsOutputPin::Submit(Read& read, ks::Stream& stream, DWORD flags) {
  if (GetDeliveryBuffer(&read.Sample, nullptr, nullptr, flags) != S_OK) {
    read.Sample = nullptr;
    return false;
  }
  BYTE* buffer = nullptr;
  read.Sample->GetPointer(&buffer);
  read.Header = {};
  read.Header.Size = sizeof(KSSTREAM_HEADER);
  read.Header.FrameExtent = static_cast<ULONG>(read.Sample->GetSize());
  read.Header.Data = buffer;
  read.Request = ks::SubmitRead(stream, &read.Header, 1, std::move(read.Request));
  if (!read.Request) {
    read.Sample->Release();
    read.Sample = nullptr;
    return false;
  }
  return true;
}

HRESULT CKsOutputPin::Complete(Read& read) {
  const ULONG used = std::min(read.Header.DataUsed, read.Header.FrameExtent);
  IMediaSample* sample = read.Sample;
  read.Sample = nullptr;
  // Data that came is delivered, whatever the status.
  HRESULT delivered = S_OK;
  if (used && !m_gone) {
    sample->SetActualDataLength(static_cast<LONG>(used));
    const ULONG flags = read.Header.OptionsFlags;
    if (flags & KSSTREAM_HEADER_OPTIONSF_TIMEVALID) {
      REFERENCE_TIME start = read.Header.PresentationTime.Time;
      REFERENCE_TIME end = start + ((flags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) ? read.Header.Duration : 0);
      sample->SetTime(&start, (flags & KSSTREAM_HEADER_OPTIONSF_DURATIONVALID) ? &end : nullptr);
    }
    sample->SetSyncPoint((flags & KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT) != 0);
    sample->SetDiscontinuity((flags & KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY) != 0);
    delivered = Deliver(sample);
  }
  sample->Release();
  ++m_completed;
  return delivered;
}

DWORD CKsOutputPin::ThreadProc() {
  // Every sample of the capture passes this thread down to the disk: it must keep its share of
  // a core when the machine is busy, or the driver drops what no read waits for.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  Reads& reads = m_reads;  // starting with the ones the pause sent
  const ULONG frames = Frames();
  // The stream stays open while the pin is active: it is closed only once disconnected.
  const ks::StreamPtr stream = Stream();
  bool ending = !stream;  // no more reads go out
  for (;;) {
    while (!ending && reads.size() < frames && !Stopping()) {
      // While reads are out, a sample that downstream still holds is not waited for: the reads
      // that came are delivered first, and downstream may give samples back only then.
      const DWORD wait = reads.empty() ? 0 : AM_GBF_NOWAIT;
      if (!Submit(reads.push_back(), *stream, wait)) {
        reads.pop_back();
        ending = !Stream() || Stopping();
        break;
      }
    }
    if (reads.empty()) {
      if (ending || Stopping()) break;
      // No sample free: wait for downstream to give one back.
      plat::clock::Sleep(kSlice);
      continue;
    }
    Read& read = reads.front();
    LONGLONG deadline = -1;
    while (!read.Request->Wait(kReadSlice)) {
      if (!Stopping()) continue;
      if (deadline < 0) {
        deadline = plat::clock::Now() + kStopWait;
      } else if (plat::clock::Now() >= deadline) {
        read.Request->Cancel();
        read.Request->Wait();
        break;
      }
    }
    const NTSTATUS status = read.Request->Status();
    if (DeviceGone(status) && !m_gone) {
      m_gone = true;
      ending = true;
      m_proxy->DeviceLost();
    }
    const HRESULT delivered = Complete(read);
    reads.pop_front();
    // Downstream refuses the stream (a writer whose disk is full): the graph hears of it once,
    // and the pin sends no more reads.
    if (FAILED(delivered) && !StoppedBelow(delivered) && !ending) {
      ending = true;
      m_pFilter->NotifyEvent(EC_ERRORABORT, delivered, 0);
    }
    if (Stopping()) ending = true;
  }
  RetireReads();  // none is out: this drops the finished requests
  if (!m_gone && !Stopping()) DeliverEndOfStream();
  return 0;
}

// ---- Input pins --------------------------------------------------------------------------------

CKsInputPin::CKsInputPin(CKsProxy* filter, CCritSec* lock, HRESULT* phr, PinDescriptor descriptor)
    : CKsPin("ks input pin", filter, lock, phr, std::move(descriptor)) {
  for (const auto& bytes : m_desc.Ranges)
    if (reinterpret_cast<const KSDATARANGE*>(bytes.data())->MajorFormat != MEDIATYPE_AnalogVideo)
      m_dataPin = true;
}

HRESULT CKsInputPin::CompleteConnect(IPin* pReceivePin) {
  HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  return SUCCEEDED(hr) ? OpenStream(m_mt) : hr;
}

HRESULT CKsInputPin::BreakConnect() {
  CloseStream();
  RetireWrites(0);
  return CBaseInputPin::BreakConnect();
}

HRESULT CKsInputPin::Active() { return SetState(KSSTATE_PAUSE); }
HRESULT CKsInputPin::Run(REFERENCE_TIME) { return SetState(KSSTATE_RUN); }

HRESULT CKsInputPin::Inactive() {
  // The stop completes (cancels) what the driver still holds; a Receive waiting for its
  // writes returns with it, and no new one is taken once the pin is inactive.
  SetState(KSSTATE_STOP);
  // A pin that only connects (to a crossbar) was never given an allocator.
  HRESULT hr = CBaseInputPin::Inactive();
  RetireWrites(0);
  return hr == VFW_E_NO_ALLOCATOR ? S_OK : hr;
}

HRESULT CKsInputPin::RetireWrites(std::size_t keep) {
  std::lock_guard<std::mutex> g(m_writesLock);
  HRESULT result = S_OK;
  while (m_writes.size() > keep) {
    std::unique_ptr<Write> w = std::move(m_writes.front());
    m_writes.pop_front();
    w->request->Wait();
    const NTSTATUS status = w->request->Status();
    if (DeviceGone(status)) m_proxy->DeviceLost();
    if (!NT_SUCCESS(status) && result == S_OK) result = HResultFromNtStatus(status);
  }
  return result;
}

STDMETHODIMP CKsInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  if (hr != S_OK) return hr;
  if (!m_dataPin) return E_UNEXPECTED;
  ks::StreamPtr stream = Stream();
  if (!stream) return VFW_E_NOT_CONNECTED;
  BYTE* data = nullptr;
  pSample->GetPointer(&data);
  auto w = std::make_unique<Write>();
  const long size = pSample->GetSize();
  const long used = pSample->GetActualDataLength();
  w->data.resize(static_cast<std::size_t>(std::max(size, 0L)));
  if (data && used > 0) std::memcpy(w->data.data(), data, static_cast<std::size_t>(std::min(used, size)));
  KSSTREAM_HEADER& header = w->header;
  header.Size = sizeof header;
  header.Data = w->data.data();
  header.FrameExtent = static_cast<ULONG>(size);
  header.DataUsed = static_cast<ULONG>(used);
  REFERENCE_TIME start = 0, end = 0;
  if (SUCCEEDED(pSample->GetTime(&start, &end))) {
    header.PresentationTime.Time = start;
    header.Duration = end - start;
    header.OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_TIMEVALID | KSSTREAM_HEADER_OPTIONSF_DURATIONVALID;
  }
  if (pSample->IsDiscontinuity() == S_OK) header.OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY;
  if (pSample->IsSyncPoint() == S_OK) header.OptionsFlags |= KSSTREAM_HEADER_OPTIONSF_SPLICEPOINT;
  {
    std::lock_guard<std::mutex> g(m_writesLock);
    w->request = ks::SubmitWrite(*stream, &w->header, 1);
    if (!w->request) return E_FAIL;
    m_writes.push_back(std::move(w));
  }
  return RetireWrites(kWritesInFlight - 1);
}

STDMETHODIMP CKsInputPin::EndOfStream() {
  CAutoLock lock(&m_receiveLock);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK) return hr;
  ks::StreamPtr stream = Stream();
  if (!stream || !m_dataPin) return CBaseInputPin::EndOfStream();
  hr = RetireWrites(0);
  if (hr != S_OK) return hr;
  const ULONG before = ks::StreamEventCount(*stream, KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM);
  KSSTREAM_HEADER header{};
  header.Size = sizeof header;
  header.OptionsFlags = KSSTREAM_HEADER_OPTIONSF_ENDOFSTREAM;
  ULONG returned = 0;
  const NTSTATUS status = ks::Write(*stream, &header, 1, &returned);
  if (!NT_SUCCESS(status)) return HResultFromNtStatus(status);
  // The driver signals the end once the device has played out what it was given.
  while (!ks::WaitForStreamEvent(*stream, KSEVENTSETID_Connection, KSEVENT_CONNECTION_ENDOFSTREAM,
                                 before + 1, kSlice * 10)) {
    if (IsStopped() || IsFlushing()) return S_OK;
  }
  m_pFilter->NotifyEvent(EC_COMPLETE, S_OK, 0);
  return S_OK;
}

// ---- Pins of filters without kernel-streaming pins -------------------------------------------

namespace {
bool AnalogType(const CMediaType* pmt) {
  return pmt && (pmt->majortype == MEDIATYPE_AnalogVideo || pmt->majortype == MEDIATYPE_AnalogAudio);
}
}  // namespace

HRESULT CKsBridgeOutputPin::CheckMediaType(const CMediaType* pmt) {
  return AnalogType(pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CKsBridgeInputPin::CheckMediaType(const CMediaType* pmt) {
  return AnalogType(pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace plat::ksproxy
