/*
 * Bytes of a program stream come in either pulled from a peer with IAsyncReader or pushed as
 * samples, and m_pull says which. Both ways end in Feed under m_receiveLock; the parser calls back
 * into OnPack, which keeps the time base, and OnPes, which offers the packet to the outputs. An
 * output selects bytes by its stream id map, copies them into samples and queues these for its own
 * delivery thread, along with segments and end of stream, so their order holds. Seeking and
 * waiting for a full queue belong to pull mode; pushed data is dropped instead. Outputs must be
 * active before anything is queued, because Push discards items while no thread runs.
 */
#include "platform/filters/mpegps/ps_splitter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/com/objbase.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/plainobj.h"
#include "platform/dshow/uuids.h"

namespace plat::mpegps {
namespace {

// Samples of an output: most PES packets fit one (a bigger payload is cut into several), and
// the queue holds two seconds' worth of the box's packets before a live stream drops one.
constexpr LONG kSampleBytes = 4 * 1024;
// Asking for 640 buffers against a queue limit of 512 leaves 128 for samples that the delivery
// thread or the peer still holds.
constexpr LONG kSamples = 640;
// Queue checks this limit before each sample. Segments and end of stream go through Push directly,
// so a full queue does not hold them up.
constexpr std::size_t kMaxQueued = 512;
// An SCR that goes back, or forward by more than this, starts a new time line (90 kHz).
constexpr std::int64_t kScrJump = 10 * 90000;
// Bytes read at each end of a file to learn its streams and its duration.
constexpr LONG kTailBytes = 256 * 1024;

// Works on its own copy of the map, so mapping or unmapping ids on the pin does not disturb an
// enumeration under way.
class CEnumStreamIdMap final : public plat::dshow::TPlainObject<IEnumStreamIdMap, IID_IEnumStreamIdMap> {
 public:
  explicit CEnumStreamIdMap(std::vector<STREAM_ID_MAP> maps, std::size_t pos = 0)
      : m_maps(std::move(maps)), m_pos(pos) {}
  // With three maps, Next(2) returns S_OK, and a second Next(2) stores one entry and returns
  // S_FALSE. The caller may pass null for fetched.
  STDMETHODIMP Next(ULONG c, STREAM_ID_MAP* out, ULONG* fetched) override {
    if (!out) return E_POINTER;
    ULONG got = 0;
    while (got < c && m_pos < m_maps.size()) out[got++] = m_maps[m_pos++];
    if (fetched) *fetched = got;
    return got == c ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG c) override {
    m_pos = std::min(m_maps.size(), m_pos + c);
    return m_pos < m_maps.size() ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_pos = 0;
    return S_OK;
  }
  // The clone takes the present position along, and the two then advance independently.
  STDMETHODIMP Clone(IEnumStreamIdMap** pp) override {
    if (!pp) return E_POINTER;
    *pp = new (std::nothrow) CEnumStreamIdMap(m_maps, m_pos);
    return *pp ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::vector<STREAM_ID_MAP> m_maps;
  std::size_t m_pos;
};

}  // namespace

// ---- Pull mode -------------------------------------------------------------------------------

class CPsSplitter::CPuller final : public CPullPin {
 public:
  explicit CPuller(CPsSplitter* f) : m_f(f) {}
  ~CPuller() override { Disconnect(); }

  // Four buffers of 64 KiB, so 256 KiB of the file can be on its way; the values in props are
  // overwritten before the base class negotiates.
  HRESULT DecideAllocator(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    props->cBuffers = 4;
    props->cbBuffer = 64 * 1024;
    props->cbAlign = 1;
    return CPullPin::DecideAllocator(alloc, props);
  }
  // Passing true makes a full output queue hold back the reading of the file, so no data is lost.
  // The wait happens with m_receiveLock held.
  HRESULT Receive(IMediaSample* sample) override {
    CAutoLock lock(&m_f->m_receiveLock);
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_POINTER;
    return m_f->Feed(p, static_cast<std::size_t>(sample->GetActualDataLength()), true);
  }
  HRESULT EndOfStream() override {
    CAutoLock lock(&m_f->m_receiveLock);
    m_f->DeliverEndOfStream();
    return S_OK;
  }
  // The error is reported first, then the outputs get an end of stream so that what lies
  // downstream can finish.
  void OnError(HRESULT hr) override {
    m_f->NotifyEvent(EC_ERRORABORT, hr, 0);
    CAutoLock lock(&m_f->m_receiveLock);
    m_f->DeliverEndOfStream();
  }
  // Takes no m_receiveLock: Receive may be holding it while it waits for room in a queue, and
  // StartFlush is what ends that wait.
  HRESULT BeginFlush() override {
    for (CPsOutputPin* o : m_f->Outputs()) o->StartFlush();
    return S_OK;
  }
  HRESULT EndFlush() override {
    // The thread is paused here: the parser starts again where the seek lands.
    {
      CAutoLock lock(&m_f->m_receiveLock);
      // m_pendingStart is in the puller's units and the parser counts bytes, hence the division.
      // The reset also drops the half packet left from the old position.
      m_f->m_parser.Reset(static_cast<std::uint64_t>(m_pendingStart / kUnitsPerByte));
      for (CPsOutputPin* o : m_f->Outputs()) o->MarkDiscontinuity();
    }
    for (CPsOutputPin* o : m_f->Outputs()) {
      o->FinishFlush();
      // Has to follow FinishFlush, since Push throws away whatever arrives while m_flushing is
      // set.
      o->QueueNewSegment(m_f->m_segmentStart, m_f->m_stop, 1.0);
    }
    return S_OK;
  }
  // Where the next seek lands, in CPullPin units. SeekTo sets it before it calls Seek, and
  // EndFlush reads it.
  REFERENCE_TIME m_pendingStart = 0;

 private:
  CPsSplitter* m_f;
};

// ---- Input -----------------------------------------------------------------------------------

class CPsSplitter::CInput final : public CBaseInputPin {
 public:
  CInput(CPsSplitter* f, HRESULT* phr) : CBaseInputPin("ps input", f, &f->m_lock, phr, u"Input"), m_f(f) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Stream && m_f->AcceptsSubtype(pmt->subtype) ? S_OK
                                                                                    : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The peer decides the mode: without IAsyncReader data will be pushed. With it the puller is
  // connected and the file probed for its streams and duration, and a failure in either of the
  // later steps disconnects the puller again.
  HRESULT CompleteConnect(IPin* peer) override {
    HRESULT hr = CBaseInputPin::CompleteConnect(peer);
    if (FAILED(hr)) return hr;
    plat::dshow::ComPtr<IAsyncReader> reader = plat::dshow::QueryAs<IAsyncReader>(peer, IID_IAsyncReader);
    if (!reader) {
      m_f->m_pull = false;
      return m_f->OnInputConnected(nullptr);
    }
    hr = m_f->m_puller->Connect(peer, nullptr, FALSE);
    if (FAILED(hr)) return hr;
    StreamProbe probe;
    hr = m_f->ProbeFile(reader.Get(), &probe);
    if (SUCCEEDED(hr)) {
      // Set after the probe has succeeded but before OnInputConnected, and taken back below if
      // that call fails.
      m_f->m_pull = true;
      hr = m_f->OnInputConnected(&probe);
    }
    if (FAILED(hr)) {
      m_f->m_pull = false;
      m_f->m_puller->Disconnect();
    }
    return hr;
  }
  HRESULT Inactive() override {
    // Read from a file, the pin has no allocator of its own: the puller's stops elsewhere.
    HRESULT hr = CBaseInputPin::Inactive();
    return m_f->m_pull && hr == VFW_E_NO_ALLOCATOR ? S_OK : hr;
  }
  // The puller lets go of the reader before m_pull is cleared, as that flag tells whether there is
  // a connection of its own to undo.
  HRESULT BreakConnect() override {
    if (m_f->m_pull) m_f->m_puller->Disconnect();
    m_f->m_pull = false;
    m_f->OnInputDisconnected();
    return CBaseInputPin::BreakConnect();
  }
  STDMETHODIMP Receive(IMediaSample* sample) override {
    CAutoLock lock(&m_f->m_receiveLock);
    HRESULT hr = CBaseInputPin::Receive(sample);
    // S_FALSE, which the base class gives while flushing, ends the call here as well as an error
    // does.
    if (hr != S_OK) return hr;
    if (m_f->m_pull) return E_UNEXPECTED;
    BYTE* p = nullptr;
    if (FAILED(sample->GetPointer(&p))) return E_POINTER;
    // The handler ignores the range, so 0, 0 simply marks a break on the outputs.
    if (sample->IsDiscontinuity() == S_OK) m_f->OnSkipped(0, 0);
    // Passing false keeps a pushing source from being stalled by a slow output; samples that find
    // no room are dropped.
    return m_f->Feed(p, static_cast<std::size_t>(sample->GetActualDataLength()), false);
  }
  STDMETHODIMP EndOfStream() override {
    CAutoLock lock(&m_f->m_receiveLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Queued behind the samples already waiting, so the outputs deliver those first.
    m_f->DeliverEndOfStream();
    return S_OK;
  }
  STDMETHODIMP BeginFlush() override {
    // The base class goes first so that new samples are refused before the outputs empty their
    // queues.
    CBaseInputPin::BeginFlush();
    for (CPsOutputPin* o : m_f->Outputs()) o->StartFlush();
    return S_OK;
  }
  STDMETHODIMP EndFlush() override {
    {
      CAutoLock lock(&m_f->m_receiveLock);
      // Counting restarts at 0 and the pack count is cleared, so the parser looks for a pack
      // header again.
      m_f->m_parser.Reset(0);
    }
    for (CPsOutputPin* o : m_f->Outputs()) o->FinishFlush();
    return CBaseInputPin::EndFlush();
  }
  // Goes through the queues rather than straight to the peers, which keeps it behind the samples
  // of the previous segment.
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override {
    CBasePin::NewSegment(start, stop, rate);
    for (CPsOutputPin* o : m_f->Outputs()) o->QueueNewSegment(start, stop, rate);
    return S_OK;
  }

 private:
  CPsSplitter* m_f;
};

// ---- Seeking ---------------------------------------------------------------------------------

class CPsSplitter::CSeeking final : public IMediaSeeking {
 public:
  // One object serves the outputs together, so a seek made through one pin moves the whole filter.
  explicit CSeeking(CPsSplitter* f) : m_f(f) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking || riid == IID_IUnknown) {
      *ppv = static_cast<IMediaSeeking*>(this);
      AddRef();
      return S_OK;
    }
    return m_f->QueryInterface(riid, ppv);
  }
  // References are counted on the filter, which owns this object and so keeps it alive for its
  // users.
  STDMETHODIMP_(ULONG) AddRef() override { return m_f->AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return m_f->Release(); }

  static constexpr DWORD kCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
                                 AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
                                 AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  // A pushed stream has no known length or byte positions, so nothing is offered there.
  DWORD Caps() const { return m_f->m_pull ? kCaps : 0; }

  STDMETHODIMP GetCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    *caps = Caps();
    return S_OK;
  }
  // S_OK when everything asked for is there, S_FALSE for a part of it and E_FAIL for none. Asking
  // for nothing gives S_OK, as the first comparison already holds.
  STDMETHODIMP CheckCapabilities(DWORD* caps) override {
    if (!caps) return E_POINTER;
    const DWORD asked = *caps;
    *caps &= Caps();
    return *caps == asked ? S_OK : *caps ? S_FALSE : E_FAIL;
  }
  STDMETHODIMP IsFormatSupported(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
  }
  STDMETHODIMP QueryPreferredFormat(GUID* format) override {
    if (!format) return E_POINTER;
    *format = TIME_FORMAT_MEDIA_TIME;
    return S_OK;
  }
  STDMETHODIMP GetTimeFormat(GUID* format) override { return QueryPreferredFormat(format); }
  STDMETHODIMP IsUsingTimeFormat(const GUID* format) override { return IsFormatSupported(format); }
  STDMETHODIMP SetTimeFormat(const GUID* format) override {
    if (!format) return E_POINTER;
    return *format == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
  }
  STDMETHODIMP GetDuration(LONGLONG* d) override {
    if (!d) return E_POINTER;
    if (!m_f->m_pull) return E_NOTIMPL;
    *d = m_f->m_duration;
    return S_OK;
  }
  STDMETHODIMP GetStopPosition(LONGLONG* s) override {
    if (!s) return E_POINTER;
    if (!m_f->m_pull) return E_NOTIMPL;
    *s = m_f->m_stop;
    return S_OK;
  }
  STDMETHODIMP GetCurrentPosition(LONGLONG* c) override {
    if (!c) return E_POINTER;
    if (!m_f->m_pull) return E_NOTIMPL;
    *c = m_f->CurrentPosition();
    return S_OK;
  }
  // A null format stands for the current one, which is media time. That is the one format known
  // here, so a conversion is a plain copy.
  STDMETHODIMP ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                 const GUID* sourceFormat) override {
    if (!target) return E_POINTER;
    const GUID to = targetFormat ? *targetFormat : TIME_FORMAT_MEDIA_TIME;
    const GUID from = sourceFormat ? *sourceFormat : TIME_FORMAT_MEDIA_TIME;
    if (to != TIME_FORMAT_MEDIA_TIME || from != TIME_FORMAT_MEDIA_TIME) return E_INVALIDARG;
    *target = source;
    return S_OK;
  }
  // Each position is resolved against its stored value, limited to the file and then handed to
  // SeekTo. m_lock is held throughout, which keeps Pause and Stop out.
  STDMETHODIMP SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop, DWORD stopFlags) override {
    if (!m_f->m_pull) return E_NOTIMPL;
    CAutoLock lock(&m_f->m_lock);
    auto resolve = [](LONGLONG* value, DWORD flags, LONGLONG now, LONGLONG* out) {
      switch (flags & AM_SEEKING_PositioningBitsMask) {
        // The stored value stays and the pointer is not touched, so it may be null here.
        case AM_SEEKING_NoPositioning:
          *out = now;
          return S_OK;
        case AM_SEEKING_AbsolutePositioning:
          if (!value) return E_POINTER;
          *out = *value;
          return S_OK;
        case AM_SEEKING_RelativePositioning:
          if (!value) return E_POINTER;
          *out = now + *value;
          return S_OK;
        case AM_SEEKING_IncrementalPositioning:
          if (!value) return E_POINTER;
          *out = now + *value;
          return S_OK;
        default:
          return E_INVALIDARG;
      }
    };
    LONGLONG start = 0, end = 0;
    HRESULT hr = resolve(current, currentFlags, m_f->m_segmentStart, &start);
    if (SUCCEEDED(hr)) hr = resolve(stop, stopFlags, m_f->m_stop, &end);
    if (FAILED(hr)) return hr;
    // The order matters: the stop is limited by the start just limited. With a duration of 60 s, a
    // start of 70 s and a stop of 30 s both become 60 s, and the segment cannot run backwards.
    start = std::clamp<LONGLONG>(start, 0, m_f->m_duration);
    end = std::clamp<LONGLONG>(end, start, m_f->m_duration);
    // A stop position alone is recorded without flushing or seeking; starting from stopped passes
    // it on with the first segment.
    if ((currentFlags & AM_SEEKING_PositioningBitsMask) == AM_SEEKING_NoPositioning) {
      m_f->m_stop = end;
      return S_OK;
    }
    hr = m_f->SeekTo(start, end);
    if (FAILED(hr)) return hr;
    // The caller gets the limited time, which may differ from the one it asked for.
    if ((currentFlags & AM_SEEKING_ReturnTime) && current) *current = start;
    if ((stopFlags & AM_SEEKING_ReturnTime) && stop) *stop = end;
    return S_OK;
  }
  // Either pointer may be null when the caller wants just the other value.
  STDMETHODIMP GetPositions(LONGLONG* current, LONGLONG* stop) override {
    if (current) {
      HRESULT hr = GetCurrentPosition(current);
      if (FAILED(hr)) return hr;
    }
    if (stop) return GetStopPosition(stop);
    return S_OK;
  }
  STDMETHODIMP GetAvailable(LONGLONG* earliest, LONGLONG* latest) override {
    if (!m_f->m_pull) return E_NOTIMPL;
    if (earliest) *earliest = 0;
    if (latest) *latest = m_f->m_duration;
    return S_OK;
  }
  // Segments in pull mode are queued with rate 1.0, and no other rate is taken.
  STDMETHODIMP SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
  STDMETHODIMP GetRate(double* rate) override {
    if (!rate) return E_POINTER;
    *rate = 1.0;
    return S_OK;
  }
  STDMETHODIMP GetPreroll(LONGLONG* preroll) override {
    if (!preroll) return E_POINTER;
    *preroll = 0;
    return S_OK;
  }

 private:
  CPsSplitter* m_f;
};

// ---- Output pins -----------------------------------------------------------------------------

CPsOutputPin::CPsOutputPin(CPsSplitter* filter, CCritSec* lock, HRESULT* phr, const std::u16string& name,
                           const AM_MEDIA_TYPE& mt)
    : CBaseOutputPin("ps output", filter, lock, phr, name.c_str()), m_splitter(filter), m_type(mt) {}

// Destroying a std::thread that is still joinable ends the process, so the thread is joined here;
// queued samples are released too.
CPsOutputPin::~CPsOutputPin() { StopThread(); }

STDMETHODIMP CPsOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (riid == IID_IMPEG2StreamIdMap) return GetInterface(static_cast<IMPEG2StreamIdMap*>(this), ppv);
  if (riid == IID_IMediaSeeking) {
    *ppv = m_splitter->Seeking();
    // The AddRef counts on the filter, as the seeking object has no count of its own.
    static_cast<IUnknown*>(*ppv)->AddRef();
    return S_OK;
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

// An open format type passes, and the format block is not compared, so a peer may connect with
// other picture details than the ones stored.
HRESULT CPsOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt->majortype != m_type.majortype || pmt->subtype != m_type.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
  if (pmt->formattype != GUID_NULL && pmt->formattype != m_type.formattype) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CPsOutputPin::GetMediaType(int iPosition, CMediaType* pmt) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pmt->Set(m_type);
}

// Refused while connected, because the peer has agreed to the old type. The new type version makes
// enumerators handed out earlier go stale.
HRESULT CPsOutputPin::SetType(const AM_MEDIA_TYPE& mt) {
  if (IsConnected()) return VFW_E_ALREADY_CONNECTED;
  HRESULT hr = m_type.Set(mt);
  IncrementTypeVersion();
  return hr;
}

// The peer's wishes are raised to the minimum here but not lowered. Queue goes by the real size of
// each sample, so larger buffers just mean fewer cuts.
HRESULT CPsOutputPin::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) {
  ALLOCATOR_PROPERTIES want = *props;
  want.cBuffers = std::max(want.cBuffers, kSamples);
  want.cbBuffer = std::max(want.cbBuffer, kSampleBytes);
  if (want.cbAlign <= 0) want.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = alloc->SetProperties(&want, &actual);
  if (FAILED(hr)) return hr;
  // The size must not be zero: Queue would copy nothing per round and not get through its data.
  return actual.cbBuffer > 0 && actual.cBuffers > 0 ? S_OK : E_FAIL;
}

HRESULT CPsOutputPin::Active() {
  HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  // Joins a thread left from before. It locks m_queueLock itself, so it has to come before the
  // lock below.
  StopThread();
  std::lock_guard<std::mutex> g(m_queueLock);
  m_threadExit = false;
  m_flushing = false;
  m_discontinuity = true;
  m_delivered = kNothingDelivered;
  // Started with the lock held, so the loop first sees the flags once they are all set, and Push
  // finds a joinable thread from then on.
  m_thread = std::thread([this] { DeliveryLoop(); });
  return S_OK;
}

HRESULT CPsOutputPin::Inactive() {
  // With the thread joined first, no delivery is running when the base class decommits the
  // allocator.
  StopThread();
  return CBaseOutputPin::Inactive();
}

// Can be called repeatedly: a second call finds no thread to join. m_threadExit stays set until
// Active, so Push releases samples that come in between.
void CPsOutputPin::StopThread() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    m_threadExit = true;
    m_queueCv.notify_all();
    // The thread is moved out and joined without the lock, because DeliveryLoop needs that lock to
    // see m_threadExit and return.
    thread = std::move(m_thread);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> g(m_queueLock);
  DropQueued();
}

// The caller holds m_queueLock. Each queued sample carries one reference, given back here, and the
// notification wakes a Queue call that waits for room.
void CPsOutputPin::DropQueued() {
  for (Item& i : m_queue)
    if (i.sample) i.sample->Release();
  m_queue.clear();
  m_queueCv.notify_all();
}

// Takes over the caller's reference to the sample in either case: it is queued, or released when
// the pin is stopped or flushing.
void CPsOutputPin::Push(Item item) {
  std::lock_guard<std::mutex> g(m_queueLock);
  if (m_threadExit || m_flushing || !m_thread.joinable()) {
    if (item.sample) item.sample->Release();
    return;
  }
  m_queue.push_back(item);
  m_queueCv.notify_all();
}

void CPsOutputPin::DeliveryLoop() {
  std::unique_lock<std::mutex> lk(m_queueLock);
  for (;;) {
    m_queueCv.wait(lk, [this] { return m_threadExit || !m_queue.empty(); });
    if (m_threadExit) return;
    Item item = m_queue.front();
    m_queue.pop_front();
    // Set under the same lock that removed the item, so FinishFlush cannot see an empty queue and
    // miss an item still being delivered.
    m_inHand = true;
    m_queueCv.notify_all();
    // Delivery may block in the peer for long, and Queue, StartFlush and StopThread need the lock
    // meanwhile.
    lk.unlock();
    switch (item.kind) {
      case Item::kSample: {
        REFERENCE_TIME start = 0, stop = 0;
        // Samples carry a start time without a stop time, for which GetTime returns a success code
        // other than S_OK; hence SUCCEEDED.
        const bool timed = SUCCEEDED(item.sample->GetTime(&start, &stop));
        // The maximum keeps the position from stepping back when pictures come in decoding order,
        // with time stamps that are not ascending.
        if (SUCCEEDED(Deliver(item.sample)) && timed)
          m_delivered = std::max(m_delivered.load(), start);
        item.sample->Release();
        break;
      }
      case Item::kEndOfStream:
        DeliverEndOfStream();
        break;
      case Item::kNewSegment:
        DeliverNewSegment(item.start, item.stop, item.rate);
        break;
    }
    lk.lock();
    m_inHand = false;
    m_queueCv.notify_all();
  }
}

// The first mapping that fits decides, in the order they were added. An empty result means that
// this output does not want the packet.
std::span<const std::uint8_t> CPsOutputPin::Select(const PesPacket& pes) const {
  std::lock_guard<std::mutex> g(m_mapLock);
  for (const STREAM_ID_MAP& m : m_maps) {
    if (m.stream_id != pes.streamId) continue;
    // The substream filter counts for private stream 1 alone: a value of 0x80 takes the packets
    // whose payload begins with 0x80.
    if (pes.streamId == kPrivateStream1 && m.ulSubstreamFilterValue != SUBSTREAM_FILTER_VAL_NONE &&
        static_cast<int>(m.ulSubstreamFilterValue) != pes.subStream)
      continue;
    // Whole packets are passed with their header, and iDataOffset plays no part.
    if (m.dwMediaSampleContent == MPEG2_PROGRAM_PES_STREAM) return pes.packet;
    // An offset of 4 leaves 1,996 bytes of a 2,000-byte payload, and nothing of one with 4 bytes
    // or fewer.
    const std::size_t skip = static_cast<std::size_t>(std::max(0, m.iDataOffset));
    return skip >= pes.payload.size() ? std::span<const std::uint8_t>() : pes.payload.subspan(skip);
  }
  return {};
}

// True when the stream's own header gives a type that differs from the connected one and the peer
// accepts it; m_mt is then already the new type and Queue attaches it to a sample.
bool CPsOutputPin::NewTypeIn(std::span<const std::uint8_t> data, CMediaType* mt) {
  auto seq = FindSequenceHeader(data);
  if (!seq || FAILED(VideoMediaType(*seq, mt))) return false;
  // Cleared with the first usable header, whatever the peer answers, so later packets are not
  // searched.
  m_typeFromStream = false;
  IPin* peer = GetConnected();
  if (*mt == m_mt || !peer || peer->QueryAccept(mt) != S_OK) return false;
  m_mt = *mt;
  return true;
}

// Cuts the data into samples and queues them. S_FALSE means that the rest was dropped without an
// error: not connected, stopping, flushing, or no room when not waiting.
HRESULT CPsOutputPin::Queue(std::span<const std::uint8_t> data, const REFERENCE_TIME* start, bool wait) {
  if (!IsConnected()) return S_FALSE;
  CMediaType newType;
  bool typeChange = m_typeFromStream && NewTypeIn(data, &newType);
  bool first = true;
  while (!data.empty()) {
    {
      std::unique_lock<std::mutex> lk(m_queueLock);
      if (wait) {
        // Woken by the delivery thread taking an item, and by a flush or stop, which the check
        // below then catches.
        m_queueCv.wait(lk, [this] { return m_threadExit || m_flushing || m_queue.size() < kMaxQueued; });
      } else if (m_queue.size() >= kMaxQueued) {
        // The rest of this payload is lost, so the next sample that gets through has to show the
        // gap.
        m_discontinuity = true;
        return S_FALSE;
      }
      if (m_threadExit || m_flushing || !m_thread.joinable()) return S_FALSE;
    }
    IMediaSample* sample = nullptr;
    // Called without m_queueLock: it can block until a sample is freed, and the delivery thread
    // needs the lock to go on and free one.
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, wait ? 0 : AM_GBF_NOWAIT);
    if (FAILED(hr)) {
      m_discontinuity = true;
      return wait ? hr : S_FALSE;
    }
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // A payload of 10,000 bytes with 4,096-byte buffers becomes samples of 4,096, 4,096 and 1,808
    // bytes.
    const std::size_t n = std::min<std::size_t>(data.size(), static_cast<std::size_t>(sample->GetSize()));
    std::memcpy(p, data.data(), n);
    sample->SetActualDataLength(static_cast<LONG>(n));
    REFERENCE_TIME t = start ? *start : 0;
    // The time stamp belongs to the start of the packet, so the pieces after the first carry
    // neither time nor sync point.
    sample->SetTime(first && start ? &t : nullptr, nullptr);
    sample->SetSyncPoint(first && start ? TRUE : FALSE);
    // Reading and clearing in one step keeps a mark that is set at the same moment for the next
    // sample.
    sample->SetDiscontinuity(m_discontinuity.exchange(false) ? TRUE : FALSE);
    // The new type goes on the first sample alone; the peer applies it from there on.
    if (typeChange) {
      sample->SetMediaType(&newType);
      typeChange = false;
    }
    Item item;
    item.sample = sample;
    Push(item);
    data = data.subspan(n);
    first = false;
  }
  return S_OK;
}

void CPsOutputPin::QueueEndOfStream() {
  if (!IsConnected()) return;
  Item item;
  item.kind = Item::kEndOfStream;
  Push(item);
}

void CPsOutputPin::QueueNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  if (!IsConnected()) return;
  Item item;
  item.kind = Item::kNewSegment;
  item.start = start;
  item.stop = stop;
  item.rate = rate;
  Push(item);
}

// Closing the queue comes before telling the peer, so nothing new enters. DeliverBeginFlush runs
// without the lock, and makes the peer let go of a delivery that blocks in it.
void CPsOutputPin::StartFlush() {
  {
    std::lock_guard<std::mutex> g(m_queueLock);
    m_flushing = true;
    DropQueued();
  }
  m_delivered = kNothingDelivered;
  if (IsConnected()) DeliverBeginFlush();
}

void CPsOutputPin::FinishFlush() {
  {
    // The delivery thread finishes the item in hand before the flush ends.
    std::unique_lock<std::mutex> lk(m_queueLock);
    DropQueued();
    m_queueCv.wait(lk, [this] { return !m_inHand; });
  }
  if (IsConnected()) DeliverEndFlush();
  // Reopened after the peer has left its flush, so no new sample can reach it too early.
  std::lock_guard<std::mutex> g(m_queueLock);
  m_flushing = false;
  m_discontinuity = true;
}

// The pair of id and substream has to be unique: 0xBD may be mapped with 0x80 and again with 0x81,
// but not twice with 0x80.
STDMETHODIMP CPsOutputPin::MapStreamId(ULONG id, DWORD content, ULONG substream, int offset) {
  if (id > 0xFF || offset < 0) return E_INVALIDARG;
  if (content != MPEG2_PROGRAM_ELEMENTARY_STREAM && content != MPEG2_PROGRAM_PES_STREAM) return E_INVALIDARG;
  std::lock_guard<std::mutex> g(m_mapLock);
  for (const STREAM_ID_MAP& m : m_maps)
    if (m.stream_id == id && m.ulSubstreamFilterValue == substream) return E_INVALIDARG;
  m_maps.push_back(STREAM_ID_MAP{id, content, substream, offset});
  return S_OK;
}

// Removes every mapping of an id, whatever its substream. Ids without a mapping are passed over,
// and ids may be null when count is 0.
STDMETHODIMP CPsOutputPin::UnmapStreamId(ULONG count, ULONG* ids) {
  if (count > 0 && !ids) return E_POINTER;
  std::lock_guard<std::mutex> g(m_mapLock);
  for (ULONG i = 0; i < count; ++i)
    std::erase_if(m_maps, [&](const STREAM_ID_MAP& m) { return m.stream_id == ids[i]; });
  return S_OK;
}

STDMETHODIMP CPsOutputPin::EnumStreamIdMap(IEnumStreamIdMap** pp) {
  if (!pp) return E_POINTER;
  std::lock_guard<std::mutex> g(m_mapLock);
  *pp = new (std::nothrow) CEnumStreamIdMap(m_maps);
  return *pp ? S_OK : E_OUTOFMEMORY;
}

// ---- Filter ----------------------------------------------------------------------------------

CPsSplitter::CPsSplitter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(name, outer, &m_lock, clsid, phr),
      m_input(std::make_unique<CInput>(this, phr)),
      m_puller(std::make_unique<CPuller>(this)),
      m_seeking(std::make_unique<CSeeking>(this)) {}

CPsSplitter::~CPsSplitter() {
  // The puller goes first, because its thread calls into the filter and its outputs.
  m_puller.reset();
  std::lock_guard<std::mutex> g(m_pinsLock);
  m_outputs.clear();
  m_removed.clear();
}

IMediaSeeking* CPsSplitter::Seeking() { return m_seeking.get(); }

// Returns a copy of the list so that callers can block in a pin without holding m_pinsLock. The
// pointers outlast RemoveOutput, which sets pins aside instead of deleting them.
std::vector<CPsOutputPin*> CPsSplitter::Outputs() {
  std::lock_guard<std::mutex> g(m_pinsLock);
  std::vector<CPsOutputPin*> r;
  for (auto& o : m_outputs) r.push_back(o.get());
  return r;
}

int CPsSplitter::GetPinCount() {
  std::lock_guard<std::mutex> g(m_pinsLock);
  return 1 + static_cast<int>(m_outputs.size());
}

// Index 0 is the input, and n is output n - 1.
CBasePin* CPsSplitter::GetPin(int n) {
  if (n == 0) return m_input.get();
  std::lock_guard<std::mutex> g(m_pinsLock);
  if (n < 1 || n > static_cast<int>(m_outputs.size())) return nullptr;
  return m_outputs[static_cast<std::size_t>(n - 1)].get();
}

STDMETHODIMP CPsSplitter::FindPin(LPCWSTR id, IPin** pp) {
  if (!id || !pp) return E_POINTER;
  *pp = nullptr;
  CBasePin* pin = nullptr;
  if (m_input->Name() == id) pin = m_input.get();
  if (!pin) pin = OutputNamed(id);
  if (!pin) return VFW_E_NOT_FOUND;
  *pp = pin;
  pin->AddRef();
  return S_OK;
}

CPsOutputPin* CPsSplitter::OutputNamed(const std::u16string& name) {
  std::lock_guard<std::mutex> g(m_pinsLock);
  for (auto& o : m_outputs)
    if (o->Name() == name) return o.get();
  return nullptr;
}

// Outputs are added while the filter is stopped, under a name not yet in use. The filter owns the
// pin; the pointer given back carries no reference.
HRESULT CPsSplitter::AddOutput(const std::u16string& name, const AM_MEDIA_TYPE& mt, CPsOutputPin** pin) {
  if (name.empty()) return E_INVALIDARG;
  if (OutputNamed(name)) return VFW_E_DUPLICATE_NAME;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = S_OK;
  auto* p = new (std::nothrow) CPsOutputPin(this, &m_lock, &hr, name, mt);
  if (!p) return E_OUTOFMEMORY;
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  {
    std::lock_guard<std::mutex> g(m_pinsLock);
    m_outputs.emplace_back(p);
  }
  IncrementPinVersion();
  if (pin) *pin = p;
  return S_OK;
}

HRESULT CPsSplitter::RemoveOutput(const std::u16string& name) {
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  std::lock_guard<std::mutex> g(m_pinsLock);
  // Searched here and not through OutputNamed, which would lock m_pinsLock a second time.
  auto it = std::find_if(m_outputs.begin(), m_outputs.end(), [&](auto& o) { return o->Name() == name; });
  if (it == m_outputs.end()) return VFW_E_NOT_FOUND;
  if ((*it)->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  // Kept until the filter is destroyed, so pointers handed out earlier stay valid.
  m_removed.push_back(std::move(*it));
  m_outputs.erase(it);
  IncrementPinVersion();
  return S_OK;
}

void CPsSplitter::OnInputDisconnected() {
  // Pins made for a file's streams go with the file.
  std::vector<std::u16string> names;
  // Names are gathered first, because RemoveOutput changes the list of outputs. Pins still
  // connected are left in place.
  for (CPsOutputPin* o : Outputs())
    if (o->AutoCreated() && !o->IsConnected()) names.push_back(o->Name());
  for (auto& n : names) RemoveOutput(n);
}

// The head must show a known stream; the tail supplies the last time stamp. Together they give the
// duration and the mean byte rate that SeekTo relies on.
HRESULT CPsSplitter::ProbeFile(IAsyncReader* reader, StreamProbe* probe) {
  LONGLONG total = 0, available = 0;
  HRESULT hr = reader->Length(&total, &available);
  if (FAILED(hr)) return hr;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<LONGLONG>(total, kProbeBytes)));
  if (bytes.empty()) return VFW_E_INVALID_FILE_FORMAT;
  hr = reader->SyncRead(0, static_cast<LONG>(bytes.size()), bytes.data());
  if (FAILED(hr)) return hr;
  probe->Head(bytes);
  if (!probe->found()) return VFW_E_INVALID_FILE_FORMAT;
  // A file of 1,000,000 bytes is read from 737,856 on, and one shorter than the tail is read again
  // from 0.
  const LONGLONG tailAt = std::max<LONGLONG>(0, total - kTailBytes);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(total - tailAt));
  hr = reader->SyncRead(tailAt, static_cast<LONG>(tail.size()), tail.data());
  if (FAILED(hr)) return hr;
  probe->Tail(tail, static_cast<std::uint64_t>(tailAt));

  const PackInfo& first = probe->firstPack();
  m_fileLength = total;
  m_firstPackOffset = first.offset;
  // Dividing by 300 brings the 27 MHz clock down to the 90 kHz of the PTS values it is compared
  // with.
  m_fileBase = first.scr / 300;
  const std::int64_t ticks = probe->lastTime() ? TicksBetween(m_fileBase, *probe->lastTime()) : 0;
  // Without a last time stamp, or with one before the first pack, the duration is 0.
  m_duration = std::max<REFERENCE_TIME>(0, TicksToTime(ticks));
  // A muxRate of 25,200 gives 1,260,000 bytes/s, or 0.126 bytes per 100 ns. It serves when the
  // duration is unknown; otherwise the mean is used, for example 60,000,000 bytes in 60 s giving
  // 0.1.
  const double rate = first.muxRate * 50.0;  // bytes per second
  m_bytesPerTime = m_duration > 0 ? static_cast<double>(total - static_cast<LONGLONG>(first.offset)) / m_duration
                                  : rate / 1e7;
  m_segmentStart = 0;
  m_stop = m_duration;
  return S_OK;
}

STDMETHODIMP CPsSplitter::Pause() {
  CAutoLock lock(&m_lock);
  const bool starting = m_State == State_Stopped;
  // Coming from running, the parser, the time base and the reading position stay as they are.
  if (starting) {
    CAutoLock receive(&m_receiveLock);
    // A seek made while stopped has moved the puller's start, so parsing begins at that byte.
    m_parser.Reset(m_pull ? static_cast<std::uint64_t>(m_puller->CurrentStart() / CPullPin::kUnitsPerByte) : 0);
    // A file has its base from the probe, which keeps times right from wherever reading starts. A
    // pushed stream takes the SCR of its first pack.
    m_base = m_pull ? std::optional<std::uint64_t>(m_fileBase) : std::nullopt;
    m_lastScr.reset();
    m_failedStream = false;
    m_waitForBuffers = m_pull;
  }
  HRESULT hr = CBaseFilter::Pause();
  if (FAILED(hr) || !starting) return hr;
  if (m_pull) {
    // The base class has activated the outputs by now, so their threads run and Push takes the
    // segment. The puller starts last, so the segment is ahead of the data.
    for (CPsOutputPin* o : Outputs()) o->QueueNewSegment(m_segmentStart, m_stop, 1.0);
    hr = m_puller->Active();
  }
  return hr;
}

STDMETHODIMP CPsSplitter::Stop() {
  CAutoLock lock(&m_lock);
  // The outputs first: a reading thread waiting for one of their buffers returns.
  for (CPsOutputPin* o : Outputs())
    if (o->IsConnected()) o->Inactive();
  if (m_pull) m_puller->Inactive();
  // The base class calls Inactive on the connected pins again, which StopThread allows for.
  return CBaseFilter::Stop();
}

HRESULT CPsSplitter::SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop) {
  // Byte positions from the mean rate of the file; the parser finds the next pack from there,
  // and a little before the stop time so that the last pictures' packets are read.
  auto byteAt = [&](REFERENCE_TIME t) {
    // At 0.1 bytes per unit, with the first pack at 0, a start of 30 s (300,000,000 units) gives
    // byte 30,000,000.
    const LONGLONG b = static_cast<LONGLONG>(m_firstPackOffset) + static_cast<LONGLONG>(t * m_bytesPerTime);
    return std::clamp<LONGLONG>(b, 0, m_fileLength);
  };
  const LONGLONG from = start <= 0 ? 0 : byteAt(start);
  // Reading goes on one second past the stop time, unless the stop is the end of the file.
  const LONGLONG to = stop >= m_duration ? m_fileLength : byteAt(stop + 10'000'000);
  {
    CAutoLock receive(&m_receiveLock);
    m_segmentStart = start;
    m_stop = stop;
  }
  // Has to be set before Seek, during which the puller's EndFlush reads it.
  m_puller->m_pendingStart = from * CPullPin::kUnitsPerByte;
  return m_puller->Seek(from * CPullPin::kUnitsPerByte, to * CPullPin::kUnitsPerByte);
}

HRESULT CPsSplitter::Feed(const std::uint8_t* data, std::size_t size, bool wait) {
  // Once given up, a stream stays refused until the filter is paused from stopped.
  if (m_failedStream) return S_FALSE;
  m_waitForBuffers = wait;
  m_parser.Feed(data, size);
  // A file was checked when it was connected; a pushed source is given up when kNotAStreamBytes
  // have been dropped without one pack header. The end of stream lets downstream finish.
  if (!m_pull && !m_parser.SeenPack() && m_parser.Skipped() >= kNotAStreamBytes) {
    m_failedStream = true;
    NotifyEvent(EC_STREAM_ERROR_STOPPED, VFW_E_INVALID_FILE_FORMAT, 0);
    DeliverEndOfStream();
    return S_FALSE;
  }
  return S_OK;
}

void CPsSplitter::DeliverEndOfStream() {
  for (CPsOutputPin* o : Outputs()) o->QueueEndOfStream();
}

// Fixes the zero point of the time line and, for pushed streams, moves it when the clock jumps.
void CPsSplitter::OnPack(const PackInfo& pack) {
  const std::uint64_t scr = pack.scr / 300;
  if (!m_base) m_base = scr;
  if (m_lastScr && !m_pull) {
    const std::int64_t step = TicksBetween(*m_lastScr, scr);
    // With base 1,000,000 and last SCR 1,900,000, the old line stood at 10 s. An SCR of 90,000
    // then gives a base of 90,000 - 900,000, wrapped to 33 bits, so the new pack also stands at 10
    // s.
    if (step < 0 || step > kScrJump) {
      // A new time line: it goes on from where the old one stood.
      m_base = (scr - static_cast<std::uint64_t>(TicksBetween(*m_base, *m_lastScr))) & kTimestampMask;
      for (CPsOutputPin* o : Outputs()) o->MarkDiscontinuity();
    }
  }
  m_lastScr = scr;
}

void CPsSplitter::OnPes(const PesPacket& pes) {
  // Without a pack there is no zero point to measure a time stamp from, so the packet is dropped.
  if (!m_base) return;
  std::optional<REFERENCE_TIME> time;
  if (pes.pts) {
    const REFERENCE_TIME media = TicksToTime(TicksBetween(*m_base, *pes.pts));
    // A PTS 180,000 ticks after the base is 20,000,000 units; in a segment starting at 15,000,000
    // the sample gets 5,000,000. Packets from before the start get negative times.
    time = media - m_segmentStart;
  }
  // Several outputs may take the same packet, and each makes its own copy in Queue.
  for (CPsOutputPin* o : Outputs()) {
    std::span<const std::uint8_t> bytes = o->Select(pes);
    if (bytes.empty()) continue;
    const REFERENCE_TIME t = time.value_or(0);
    o->Queue(bytes, time ? &t : nullptr, m_waitForBuffers);
  }
}

REFERENCE_TIME CPsSplitter::CurrentPosition() {
  // The stream that is furthest behind is where playing stands.
  std::optional<REFERENCE_TIME> at;
  for (CPsOutputPin* o : Outputs()) {
    const REFERENCE_TIME t = o->Delivered();
    // Outputs that are unconnected or have delivered nothing timed do not count; with none left,
    // the position is the segment start.
    if (o->IsConnected() && t != CPsOutputPin::kNothingDelivered) at = at ? std::min(*at, t) : t;
  }
  CAutoLock lock(&m_receiveLock);
  // Delivered times are relative to the segment, so its start is added back. The limits keep early
  // samples from showing a position before the start, and late ones from passing the duration.
  return std::clamp(m_segmentStart + at.value_or(0), m_segmentStart, std::max(m_segmentStart, m_duration));
}

// Where the gap lies does not matter here: the next sample of each output is marked as following a
// break.
void CPsSplitter::OnSkipped(std::uint64_t, std::uint64_t) {
  for (CPsOutputPin* o : Outputs()) o->MarkDiscontinuity();
}

}  // namespace plat::mpegps
