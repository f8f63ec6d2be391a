// For the MPEG filters' tests: the box's encoder output as bytes, and a sink that keeps what
// reaches it (bytes, sample times and flags, end of stream, new segments).
#pragma once
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "boxsim/capture_source.h"
#include "platform/base/clock.h"
#include "platform/dshow/amfilter.h"
#include "platform/dshow/pinutil.h"

namespace mpeg_test {

using Bytes = std::vector<std::uint8_t>;
using plat::dshow::ComPtr;
using plat::dshow::QueryAs;

// `bytes` of the encoder's stream for a stream type (1 MPEG-1, 2 MPEG-2) and audio format
// (0 layer II, 2 AC-3); finished: the stream ends whole at about that length.
inline Bytes BoxStream(std::uint32_t streamType, std::uint32_t audioFormat, std::size_t bytes,
                       bool finished = false, bool is625 = false) {
  // The audio rate is fixed at 48 kHz for every stream made here, so tests can check for 48000
  // without passing it in.
  boxsim::EncoderConfig config;
  config.streamType = streamType;
  config.audioFormat = audioFormat;
  config.sampleRate = 48000;
  auto source = boxsim::MakeMpegSource(config, is625);
  // Finish decides where a whole stream ends and its result sizes the buffer, so a finished stream
  // may be longer or shorter than `bytes`. Otherwise the cut is at exactly `bytes`, wherever that
  // falls in the stream.
  const std::size_t total = finished ? static_cast<std::size_t>(source->Finish(bytes)) : bytes;
  Bytes out(total);
  source->Read(out.data(), out.size());
  return out;
}

struct SampleRecord {
  std::size_t offset = 0;  // in the bytes received
  std::size_t size = 0;
  // Empty when the sample carried no time, which is different from a start of 0.
  std::optional<REFERENCE_TIME> start;
  bool discontinuity = false;
};

class CSink;

// Copies each sample the base class accepts into its CSink. It writes under the sink's m_mutex,
// not the filter's lock, so a test thread can read or wait while the stream runs.
class CSinkInput final : public CRenderedInputPin {
 public:
  CSinkInput(CSink* sink, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  STDMETHODIMP Receive(IMediaSample* sample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

 private:
  CSink* m_sink;
};

// A renderer of any type: what it received, in order.
class CSink final : public CBaseFilter {
 public:
  explicit CSink(HRESULT* phr) : CBaseFilter("sink", nullptr, &m_lock, GUID_NULL, phr), m_pin(this, &m_lock, phr) {}
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  IPin* Input() { return &m_pin; }

  // The getters return copies made under the lock, so a caller can go through them while more
  // samples arrive.
  Bytes bytes() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_bytes;
  }
  std::vector<SampleRecord> samples() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_samples;
  }
  std::vector<REFERENCE_TIME> segments() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_segments;
  }
  int ends() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_ends;
  }
  CMediaType type() { return m_pin.CurrentMediaType(); }
  // The first type that came with a sample (a format change), if any.
  std::optional<CMediaType> sampleType() {
    std::lock_guard<std::mutex> g(m_mutex);
    return m_sampleType;
  }
  // Leaves m_sampleType alone, so a format change seen before the call is still reported after it.
  void Clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_bytes.clear();
    m_samples.clear();
    m_segments.clear();
    m_ends = 0;
  }
  // Waits (clock units) for an end of stream / for `n` bytes.
  bool WaitEnd(LONGLONG units) {
    // The condition is tested under the lock before any waiting, so an end of stream that came
    // earlier is not missed.
    std::unique_lock<std::mutex> lk(m_mutex);
    return plat::clock::WaitFor(m_cv, lk, units, [this] { return m_ends > 0; });
  }
  bool WaitBytes(std::size_t n, LONGLONG units) {
    std::unique_lock<std::mutex> lk(m_mutex);
    return plat::clock::WaitFor(m_cv, lk, units, [&] { return m_bytes.size() >= n; });
  }

 private:
  friend class CSinkInput;
  // Declared before m_pin, whose constructor takes its address.
  CCritSec m_lock;
  CSinkInput m_pin;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  Bytes m_bytes;
  std::vector<SampleRecord> m_samples;
  std::vector<REFERENCE_TIME> m_segments;
  std::optional<CMediaType> m_sampleType;
  int m_ends = 0;
};

inline CSinkInput::CSinkInput(CSink* sink, CCritSec* lock, HRESULT* phr)
    : CRenderedInputPin("sink input", sink, lock, phr, u"In"), m_sink(sink) {}

inline HRESULT CSinkInput::CheckMediaType(const CMediaType*) { return S_OK; }

inline STDMETHODIMP CSinkInput::Receive(IMediaSample* sample) {
  // The base class goes first because it checks for flushing and for a stopped filter. Anything
  // but S_OK, such as S_FALSE during a flush, goes back upstream and nothing is recorded.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const std::size_t n = static_cast<std::size_t>(sample->GetActualDataLength());
  SampleRecord r;
  REFERENCE_TIME start = 0, stop = 0;
  // A sample with a start but no stop time answers with a success code other than S_OK, so
  // SUCCEEDED keeps its start.
  if (SUCCEEDED(sample->GetTime(&start, &stop))) r.start = start;
  r.discontinuity = sample->IsDiscontinuity() == S_OK;
  AM_MEDIA_TYPE* changed = nullptr;
  std::lock_guard<std::mutex> g(m_sink->m_mutex);
  if (sample->GetMediaType(&changed) == S_OK && changed) {
    // Just the first change is kept, but the caller owns `changed` either way and has to free it.
    if (!m_sink->m_sampleType) m_sink->m_sampleType = CMediaType(*changed);
    DeleteMediaType(changed);
  }
  // Taken before the bytes are appended: after a first sample of 100 bytes, the second one's
  // offset is 100.
  r.offset = m_sink->m_bytes.size();
  r.size = n;
  m_sink->m_bytes.insert(m_sink->m_bytes.end(), p, p + n);
  m_sink->m_samples.push_back(r);
  m_sink->m_cv.notify_all();
  return S_OK;
}

inline STDMETHODIMP CSinkInput::EndOfStream() {
  {
    std::lock_guard<std::mutex> g(m_sink->m_mutex);
    ++m_sink->m_ends;
    // The inner scope releases the mutex before the base class is called, which may notify the
    // graph.
    m_sink->m_cv.notify_all();
  }
  return CRenderedInputPin::EndOfStream();
}

inline STDMETHODIMP CSinkInput::BeginFlush() {
  {
    std::lock_guard<std::mutex> g(m_sink->m_mutex);
    // After a flush the sink holds only what follows it. The segments stay, so a test can still
    // see the starts from before a seek.
    m_sink->m_bytes.clear();
    m_sink->m_samples.clear();
    m_sink->m_ends = 0;
  }
  return CBaseInputPin::BeginFlush();
}

inline STDMETHODIMP CSinkInput::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  {
    std::lock_guard<std::mutex> g(m_sink->m_mutex);
    m_sink->m_segments.push_back(start);
  }
  return CBasePin::NewSegment(start, stop, rate);
}

struct Sink {
  // Borrowed: valid only as long as `filter` holds its reference.
  CSink* obj = nullptr;
  ComPtr<IBaseFilter> filter;
};
inline Sink MakeSink() {
  HRESULT hr = S_OK;
  Sink s;
  s.obj = new CSink(&hr);
  s.filter = ComPtr<IBaseFilter>::Share(s.obj);
  return s;
}

}  // namespace mpeg_test
