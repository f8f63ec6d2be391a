// CPsSplitter: the base of the filters that take a program stream (or an MPEG-1 system stream)
// apart: one input, output pins that each deliver the packets of the stream ids mapped to them.
//
//   input     MEDIATYPE_Stream of the subtypes the derived filter accepts. Push mode: samples
//             through IMemInputPin (a capture pin, a tee). Pull mode: the upstream pin offers
//             IAsyncReader (the async file reader); the filter then reads the file itself on a
//             thread of its own, knows its duration and seeks.
//   outputs   each with a media type and a list of STREAM_ID_MAP entries (IMPEG2StreamIdMap):
//             PES packets of a mapped stream id (for private stream 1: whose first payload byte
//             is the sub-stream filter value) go out as the payload from the data offset on
//             (MPEG2_PROGRAM_ELEMENTARY_STREAM) or whole (MPEG2_PROGRAM_PES_STREAM). Every output
//             delivers from a queue on a thread of its own, so that a renderer that holds its
//             samples back holds up only its own stream. In push mode a packet that finds its
//             output's queue full is dropped (the next sample is a discontinuity): a live source
//             is never held up by a preview.
//   time      a PTS becomes the sample's start, in 100 ns units from the first pack's SCR (or
//             from the seek position); the first sample after a start, a seek, a gap in the
//             bytes or a jump of the SCR is marked as a discontinuity.
//   bad input bytes where a start code should be are skipped up to the next pack header. A
//             push-mode input that has shown no pack header after kNotAStreamBytes is not a
//             program stream: EC_STREAM_ERROR_STOPPED with VFW_E_INVALID_FILE_FORMAT, end of
//             stream on every output, and the rest is dropped. A file without a pack header in
//             its first kProbeBytes is refused at connection with VFW_E_INVALID_FILE_FORMAT.
#pragma once
#include <condition_variable>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dshow/mpeg2demux.h"
#include "platform/dshow/pullpin.h"
#include "platform/dshow/streams.h"
#include "platform/filters/mpegps/ps_types.h"

namespace plat::mpegps {

inline constexpr std::size_t kProbeBytes = 1 << 20;
inline constexpr std::size_t kNotAStreamBytes = 1 << 20;

class CPsSplitter;

class CPsOutputPin final : public CBaseOutputPin, public IMPEG2StreamIdMap {
 public:
  CPsOutputPin(CPsSplitter* filter, CCritSec* lock, HRESULT* phr, const std::u16string& name,
               const AM_MEDIA_TYPE& mt);
  ~CPsOutputPin() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pmt) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  // IMPEG2StreamIdMap
  STDMETHODIMP MapStreamId(ULONG ulStreamId, DWORD MediaSampleContent, ULONG ulSubstreamFilterValue,
                           int iDataOffset) override;
  STDMETHODIMP UnmapStreamId(ULONG culStreamId, ULONG* pulStreamId) override;
  STDMETHODIMP EnumStreamIdMap(IEnumStreamIdMap** ppIEnumStreamIdMap) override;

  // The type offered; refused while the pin is connected.
  HRESULT SetType(const AM_MEDIA_TYPE& mt);
  const CMediaType& Type() const { return m_type; }
  bool AutoCreated() const { return m_auto; }
  void SetAutoCreated() { m_auto = true; }
  // The video type was made before the stream was seen: the first sequence header gives the
  // real one, which goes downstream with the sample that carries it (when the peer takes it).
  void TypeFromStream() { m_typeFromStream = true; }

  // From the parsing thread: the bytes this pin delivers of `pes` (empty when none).
  std::span<const std::uint8_t> Select(const PesPacket& pes) const;
  // Queues `data` as samples (the time on the first one). wait: block for a free buffer, else
  // drop when none is free. S_FALSE: dropped.
  HRESULT Queue(std::span<const std::uint8_t> data, const REFERENCE_TIME* start, bool wait);
  void QueueEndOfStream();
  void QueueNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
  void MarkDiscontinuity() { m_discontinuity = true; }
  // The latest sample time that downstream took (segment time), or kNothingDelivered.
  static constexpr REFERENCE_TIME kNothingDelivered = std::numeric_limits<REFERENCE_TIME>::min();
  REFERENCE_TIME Delivered() const { return m_delivered; }
  // Drops what is queued and passes the flush downstream.
  void StartFlush();
  void FinishFlush();

 private:
  struct Item {
    enum Kind { kSample, kEndOfStream, kNewSegment } kind = kSample;
    IMediaSample* sample = nullptr;
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
  };
  void Push(Item item);
  // The type for the sequence header in `data`, when it is new and the peer accepts it.
  bool NewTypeIn(std::span<const std::uint8_t> data, CMediaType* mt);
  void DropQueued();
  void DeliveryLoop();
  void StopThread();

  CPsSplitter* m_splitter;
  CMediaType m_type;
  bool m_auto = false;
  std::atomic<bool> m_typeFromStream{false};
  mutable std::mutex m_mapLock;
  std::vector<STREAM_ID_MAP> m_maps;
  std::atomic<bool> m_discontinuity{true};
  std::atomic<REFERENCE_TIME> m_delivered{kNothingDelivered};

  std::mutex m_queueLock;
  std::condition_variable m_queueCv;
  std::deque<Item> m_queue;
  bool m_threadExit = false;
  bool m_flushing = false;
  bool m_inHand = false;  // the delivery thread is passing an item on
  std::thread m_thread;
};

class CPsSplitter : public CBaseFilter, protected ParserSink {
 public:
  CPsSplitter(LPCTSTR name, LPUNKNOWN outer, REFCLSID clsid, HRESULT* phr);
  ~CPsSplitter() override;

  DECLARE_IUNKNOWN

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // Pins by name.
  CPsOutputPin* OutputNamed(const std::u16string& name);
  HRESULT AddOutput(const std::u16string& name, const AM_MEDIA_TYPE& mt, CPsOutputPin** pin);
  HRESULT RemoveOutput(const std::u16string& name);

  // Seeking (pull mode only), for the output pins' IMediaSeeking.
  IMediaSeeking* Seeking();
  bool PullMode() const { return m_pull; }

 protected:
  // The input subtypes taken.
  virtual bool AcceptsSubtype(const GUID& subtype) = 0;
  // Pull mode, after the probe at connection: make the output pins for the streams found.
  // Push mode: called with no probe (null) once the input is connected.
  virtual HRESULT OnInputConnected(const StreamProbe* probe) = 0;
  // The input was disconnected.
  virtual void OnInputDisconnected();
  CCritSec* FilterLock() { return &m_lock; }

 private:
  class CInput;
  class CPuller;
  class CSeeking;
  friend class CInput;
  friend class CPuller;
  friend class CSeeking;
  friend class CPsOutputPin;

  std::vector<CPsOutputPin*> Outputs();
  // The streaming side: bytes of the stream at `offset`.
  HRESULT Feed(const std::uint8_t* data, std::size_t size, bool wait);
  void DeliverEndOfStream();
  void StartStreaming(REFERENCE_TIME segmentStart);
  HRESULT ProbeFile(IAsyncReader* reader, StreamProbe* probe);

  // ParserSink
  void OnPack(const PackInfo& pack) override;
  void OnPes(const PesPacket& pes) override;
  void OnSkipped(std::uint64_t from, std::uint64_t to) override;

  // Seeking.
  HRESULT SeekTo(REFERENCE_TIME start, REFERENCE_TIME stop);
  // Where playing stands: the segment's start plus the time of the latest sample that every
  // stream's downstream has taken (a renderer takes a sample when it presents it).
  REFERENCE_TIME CurrentPosition();

  CCritSec m_lock;
  CCritSec m_receiveLock;  // the parser and everything it feeds
  std::unique_ptr<CInput> m_input;
  std::unique_ptr<CPuller> m_puller;
  std::unique_ptr<CSeeking> m_seeking;
  std::mutex m_pinsLock;
  std::vector<std::unique_ptr<CPsOutputPin>> m_outputs;
  std::vector<std::unique_ptr<CPsOutputPin>> m_removed;  // kept: references may still point at them

  Parser m_parser{this};
  bool m_pull = false;
  bool m_waitForBuffers = false;
  bool m_failedStream = false;
  // Time base: the 90 kHz clock that is time 0 of the current segment.
  std::optional<std::uint64_t> m_base;
  std::optional<std::uint64_t> m_lastScr;  // 90 kHz
  REFERENCE_TIME m_lastScrTime = 0;

  // The file (pull mode).
  LONGLONG m_fileLength = 0;
  std::uint64_t m_firstPackOffset = 0;
  std::uint64_t m_fileBase = 0;       // the first SCR, 90 kHz
  REFERENCE_TIME m_duration = 0;
  double m_bytesPerTime = 0;          // bytes per 100 ns, from the mux rate
  REFERENCE_TIME m_segmentStart = 0;  // media time of the segment's time 0
  REFERENCE_TIME m_stop = 0;
};

}  // namespace plat::mpegps
