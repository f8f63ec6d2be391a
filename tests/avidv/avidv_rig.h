// For the AVI and DV filter tests: a sink that keeps what it receives, DV frames with a tone in
// their audio, and a graph on a file that a test runs to its end.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "boxsim/dv_stream.h"
#include "platform/base/clock.h"
#include "platform/base/strings.h"
#include "platform/com/objbase.h"
#include "platform/dshow/ctlutil.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/streams.h"
#include "platform/filters/dv_format.h"
#include "platform/ks/ksmedia.h"

namespace avidv_test {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;
using Bytes = std::vector<BYTE>;

// Supplies the test material, a recording sink and a runner for graphs. Tone and DvFramesWithTone
// make frames with a continuous sound, which a test's source pushes through the filters into
// CSink. The sink's pin hands samples, ends and flushes to the sink, which stores them under a
// mutex because they arrive on streaming threads while the test thread waits or reads. RunToEnd
// drives the graph and collects its events. This constant, 120 seconds, bounds both that loop and
// CSink::WaitFor, so a stuck graph fails a test instead of hanging it.
constexpr LONGLONG kWait = 120 * plat::clock::kUnitsPerSecond;

struct Received {
  Bytes data;
  REFERENCE_TIME t0 = 0, t1 = 0;
  // False when the sample carried no time; t0 and t1 mean nothing then.
  bool timed = false;
  bool typeChange = false;
  GUID subtype = GUID_NULL;  // of the type a sample carried
  unsigned rate = 0;         // of that type, when it is audio
};

class CSink;

class CSinkInput final : public CRenderedInputPin {
 public:
  CSinkInput(CSink* sink, CCritSec* lock, HRESULT* phr, const GUID& major);
  // GUID_NULL acts as a wildcard for the major type and for the subtype, so a sink made without
  // arguments takes whatever is offered.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (m_major != GUID_NULL && pmt->majortype != m_major) return VFW_E_TYPE_NOT_ACCEPTED;
    return subtype == GUID_NULL || pmt->subtype == subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  GUID subtype = GUID_NULL;  // GUID_NULL: any
  STDMETHODIMP Receive(IMediaSample* s) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;

 private:
  // Not owned: the pin is a member of this sink and cannot outlive it.
  CSink* m_sink;
  GUID m_major;
};

// A renderer that keeps every sample; seeking passes upstream, as a renderer's does.
class CSink final : public CBaseFilter {
 public:
  CSink(const GUID& major, HRESULT* phr)
      : CBaseFilter("test sink", nullptr, &m_lock, GUID_NULL, phr),
        m_input(this, &m_lock, phr, major),
        m_seeking("sink seeking", static_cast<IBaseFilter*>(this), phr, &m_input) {}
  // Seeking requests go to the pass-through object, which forwards them upstream from the input
  // pin. Its non-delegating query is called because the ordinary one would come back to this
  // filter and recurse.
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMediaSeeking) return m_seeking.NonDelegatingQueryInterface(riid, ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_input : nullptr; }
  IPin* Input() { return &m_input; }
  void AcceptOnly(const GUID& subtype) { m_input.subtype = subtype; }

  // Copies the bytes, since the buffer goes back to its allocator after delivery. The copy is made
  // before the lock is taken, so a waiting test is held up only for the push.
  void Add(IMediaSample* s) {
    Received r;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    r.data.assign(p, p + s->GetActualDataLength());
    r.timed = SUCCEEDED(s->GetTime(&r.t0, &r.t1));
    AM_MEDIA_TYPE* mt = nullptr;
    // A sample returns a type only when the format changes with it. The returned structure belongs
    // to the caller and is deleted below.
    if (s->GetMediaType(&mt) == S_OK && mt) {
      r.typeChange = true;
      r.subtype = mt->subtype;
      if (mt->formattype == FORMAT_WaveFormatEx && mt->cbFormat >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEX w;
        std::memcpy(&w, mt->pbFormat, sizeof(w));
        r.rate = w.nSamplesPerSec;
      }
      DeleteMediaType(mt);
    }
    std::lock_guard<std::mutex> g(m);
    samples.push_back(std::move(r));
    cv.notify_all();
  }
  void Ended() {
    std::lock_guard<std::mutex> g(m);
    ++ends;
    cv.notify_all();
  }
  // Drops the samples but keeps the count of ends, so a test that seeks has to wait for the next
  // higher number.
  void Flushed() {
    std::lock_guard<std::mutex> g(m);
    samples.clear();
    ++flushes;
  }
  // The predicate runs with m held, so it may read ends, flushes and samples directly but must not
  // call Take() or All(), which would lock m again.
  template <class Pred>
  bool WaitFor(Pred pred) {
    std::unique_lock<std::mutex> lk(m);
    return plat::clock::WaitFor(cv, lk, kWait, [&] { return pred(); });
  }
  // Returns a copy and leaves the samples in place, so Take() and All() can follow each other in
  // any order. Further runs append until a flush.
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> g(m);
    return samples;
  }
  Bytes All() {
    std::lock_guard<std::mutex> g(m);
    Bytes out;
    for (auto& r : samples) out.insert(out.end(), r.data.begin(), r.data.end());
    return out;
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<Received> samples;
  int ends = 0;
  int flushes = 0;

 private:
  CCritSec m_lock;
  CSinkInput m_input;
  CPosPassThru m_seeking;
};

inline CSinkInput::CSinkInput(CSink* sink, CCritSec* lock, HRESULT* phr, const GUID& major)
    : CRenderedInputPin("sink input", sink, lock, phr, u"In"), m_sink(sink), m_major(major) {}
inline STDMETHODIMP CSinkInput::Receive(IMediaSample* s) {
  HRESULT hr = CBaseInputPin::Receive(s);
  // The base class turns samples away while the pin is flushing or stopped; these are not
  // recorded.
  if (hr != S_OK) return hr;
  m_sink->Add(s);
  return S_OK;
}
// Counted before the base class reports completion, so ends is up to date once a test sees
// EC_COMPLETE.
inline STDMETHODIMP CSinkInput::EndOfStream() {
  m_sink->Ended();
  return CRenderedInputPin::EndOfStream();
}
inline STDMETHODIMP CSinkInput::BeginFlush() {
  m_sink->Flushed();
  return CBaseInputPin::BeginFlush();
}

// A sink as the graph holds it.
struct Sink {
  // Borrowed for access to the recording methods; filter holds the reference that keeps it alive.
  CSink* obj = nullptr;
  ComPtr<IBaseFilter> filter;
};
inline Sink MakeSink(const GUID& major = GUID_NULL) {
  HRESULT hr = S_OK;
  Sink s;
  s.obj = new CSink(major, &hr);
  s.filter = ComPtr<IBaseFilter>::Share(s.obj);
  return s;
}

// A stereo tone: left and right at different pitches, `samples` per channel from `first`.
inline std::vector<std::int16_t> Tone(unsigned rate, std::size_t first, std::size_t samples) {
  std::vector<std::int16_t> out(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    // Time counts from the start of the whole tone, not of this call, so consecutive pieces join
    // without a jump in phase.
    const double t = static_cast<double>(first + i) / rate;
    out[2 * i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    out[2 * i + 1] = static_cast<std::int16_t>(6000 * std::sin(2 * M_PI * 1000 * t));
  }
  return out;
}

// `frames` DV frames of the box's kind, their audio replaced by a 48 kHz tone; `tone` gets the
// tone's samples in order.
inline Bytes DvFramesWithTone(bool is625, int frames, std::vector<std::int16_t>* tone) {
  Bytes out;
  std::size_t at = 0;
  for (int k = 0; k < frames; ++k) {
    Bytes f = boxsim::MakeDvFrame(is625, static_cast<std::uint64_t>(k) + 1);
    const unsigned n = plat::filters::dv::SamplesForFrame(is625, 48000, static_cast<ULONGLONG>(k));
    auto pcm = Tone(48000, at, n);
    plat::filters::dv::InsertAudio(f.data(), is625, 48000, pcm.data(), n);
    if (tone) tone->insert(tone->end(), pcm.begin(), pcm.end());
    // Counts samples over all frames: at 48 kHz and 525 lines, frame 1 starts its tone at 1600,
    // where frame 0 stopped.
    at += n;
    out.insert(out.end(), f.begin(), f.end());
  }
  return out;
}

// The media type of the box's DV output pin (the driver's 525-line DVINFO).
inline CMediaType DvInterleavedType(bool is625) {
  CMediaType mt(&MEDIATYPE_Interleaved);
  mt.SetSubtype(&MEDIASUBTYPE_dvsd);
  mt.SetFormatType(&FORMAT_DvInfo);
  mt.SetSampleSize(static_cast<ULONG>(plat::filters::dv::FrameBytes(is625)));
  // The 525-line record announces 32 kHz although the generated frames carry 48 kHz. Tests rely on
  // this mismatch to see the filters follow the frames.
  const DVINFO info = is625 ? DVINFO{0xD1E030D0, 0xFFA0CF3F, 0xD1E03FD0, 0xFFA0FF3F, 0xFF20FFFF, 0xFFFDC83F, {0, 0}}
                            : DVINFO{0xD1C030CF, 0xFFA0C733, 0xD1C03FCF, 0xFFA0FF3F, 0xFF00FFFF, 0xFFFCC833, {0, 0}};
  mt.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
  return mt;
}

inline ComPtr<IBaseFilter> Create(REFCLSID clsid) {
  ComPtr<IBaseFilter> f;
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, f.PutVoid()), S_OK);
  return f;
}

inline ComPtr<IPin> Pin(IBaseFilter* filter, const std::u16string& name) {
  for (auto& pin : plat::dshow::PinsOf(filter)) {
    PIN_INFO info{};
    pin->QueryPinInfo(&info);
    // The pin information comes with a reference to the filter that has to be given back. The
    // function returns null when no pin has the name, which tests also use to ask whether a pin
    // exists.
    if (info.pFilter) info.pFilter->Release();
    if (name == info.achName) return pin;
  }
  return {};
}

// Gives the agreed type of a connected pin, otherwise the first type it offers, or an empty type
// if there is neither.
inline CMediaType TypeOf(IPin* pin) {
  CMediaType mt;
  AM_MEDIA_TYPE t{};
  if (pin->ConnectionMediaType(&t) == S_OK) {
    mt = t;
    FreeMediaType(t);
    return mt;
  }
  ComPtr<IEnumMediaTypes> e;
  if (SUCCEEDED(pin->EnumMediaTypes(e.Put()))) {
    AM_MEDIA_TYPE* p = nullptr;
    if (e->Next(1, &p, nullptr) == S_OK && p) {
      mt = *p;
      DeleteMediaType(p);
    }
  }
  return mt;
}

// Runs the graph until EC_COMPLETE or an abort; the codes seen (and the abort's HRESULT).
inline std::vector<LONG> RunToEnd(IGraphBuilder* graph, HRESULT* abort = nullptr) {
  auto control = QueryAs<IMediaControl>(graph, IID_IMediaControl);
  auto events = QueryAs<IMediaEventEx>(graph, IID_IMediaEventEx);
  std::vector<LONG> codes;
  // An empty result tells the caller that the graph could not be run.
  if (!control || !events || FAILED(control->Run())) return codes;
  const LONGLONG deadline = plat::clock::Now() + kWait;
  while (plat::clock::Now() < deadline) {
    LONG code = 0;
    LONG_PTR p1 = 0, p2 = 0;
    // Waits at most 100 ms at a time, so the deadline is checked even when no events come. After a
    // timeout the last code is neither completion nor abort, which the callers' checks catch.
    if (events->GetEvent(&code, &p1, &p2, 100) != S_OK) continue;
    events->FreeEventParams(code, p1, p2);
    codes.push_back(code);
    // For an abort the first parameter is the HRESULT itself, not a pointer, so it can still be
    // read after the parameters were freed.
    if (code == EC_ERRORABORT && abort) *abort = static_cast<HRESULT>(p1);
    if (code == EC_COMPLETE || code == EC_ERRORABORT) break;
  }
  control->Stop();
  return codes;
}

}  // namespace avidv_test
