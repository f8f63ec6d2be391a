// For decoder tests: a fresh machine (the outside modules registered from the program's folder),
// a source that plays a list of samples of one media type, and a sink that takes the types a
// test allows and keeps what it receives; the elementary streams of an MPEG-2 program stream.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/com/objbase.h"
#include "platform/dshow/mediaformats.h"
#include "platform/dshow/pinutil.h"
#include "platform/dshow/streams.h"
#include "platform/machine/machine.h"

namespace decoder_test {

using plat::dshow::ComPtr;
using plat::dshow::QueryAs;
using Bytes = std::vector<std::uint8_t>;

struct Chunk {
  Bytes bytes;
  std::optional<REFERENCE_TIME> start;
};

// The payloads of one stream of an MPEG-2 program stream, with their PTS in 100 ns units.
// `stream` is a PES stream id; for private stream 1 also the sub-stream id, whose 4-byte
// header is left out.
std::vector<Chunk> Elementary(std::span<const std::uint8_t> ps, int stream, int subStream = -1);

class CChunkSource;
class CChunkPin final : public CBaseOutputPin {
 public:
  CChunkPin(CChunkSource* f, CCritSec* lock, HRESULT* phr);
  ~CChunkPin() override;
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return *pmt == type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT GetMediaType(int i, CMediaType* pmt) override {
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    return pmt->Set(type);
  }
  HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* p) override;
  HRESULT Active() override;
  HRESULT Inactive() override;

  CMediaType type;
  std::vector<Chunk> chunks;
  std::atomic<HRESULT> lastDeliver{S_OK};

 private:
  void Push();
  std::thread m_thread;
  std::atomic<bool> m_stop{false};
};

class CChunkSource final : public CBaseFilter {
 public:
  explicit CChunkSource(HRESULT* phr);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CChunkPin& Pin() { return m_pin; }

 private:
  CCritSec m_lock;
  CChunkPin m_pin;
};

// What a sink received.
struct Kept {
  int samples = 0;
  Bytes last;             // the last sample's bytes
  std::size_t bytes = 0;  // of every sample
  std::vector<REFERENCE_TIME> starts, stops;  // -1: the sample had no time
};

class CKeepSink;
class CKeepPin final : public CRenderedInputPin {
 public:
  CKeepPin(CKeepSink* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return accepts(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  STDMETHODIMP Receive(IMediaSample* s) override;

  // Waits (clock units) until `n` samples have come.
  bool WaitSamples(int n, LONGLONG units);
  // What came since the last call, handed over and forgotten.
  Kept Take();

  std::function<bool(const CMediaType&)> accepts = [](const CMediaType&) { return true; };

 private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  Kept m_kept;
};

class CKeepSink final : public CBaseFilter {
 public:
  explicit CKeepSink(HRESULT* phr);
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? &m_pin : nullptr; }
  CKeepPin& Pin() { return m_pin; }

 private:
  CCritSec m_lock;
  CKeepPin m_pin;
};

// A machine with COM up, a graph, a source and a sink in it.
class DecoderRig : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The filter of `clsid` from its registered module, in the graph.
  ComPtr<IBaseFilter> AddDecoder(const CLSID& clsid, const char16_t* name);
  // Connects source -> decoder -> sink directly.
  void ConnectThrough(IBaseFilter* decoder);
  // Runs to the first event (at most a minute of clock time) and stops; its first parameter.
  LONG RunToEvent(LONG_PTR* param1 = nullptr);

  std::optional<plat::Machine> machine;
  ComPtr<IGraphBuilder> graph;
  CChunkSource* source = nullptr;
  ComPtr<IBaseFilter> sourceFilter;
  CKeepSink* sink = nullptr;
  ComPtr<IBaseFilter> sinkFilter;
};

// Media types of the inputs.
CMediaType MpegVideoType(LONG width, LONG height);
CMediaType MpegAudioType(DWORD rate);
CMediaType Ac3Type(DWORD rate);
CMediaType DvVideoType(bool is625);

// An RGB32 picture's pixel (bottom-up rows as a positive height gives them), as B, G, R.
struct Rgb {
  int r, g, b;
};
Rgb PixelAt(const Bytes& picture, int width, int height, int x, int y);

// The composite input's 75% colour bars, white to black from the left, as R, G, B and as luma;
// what DC-only coding and the colour conversion may move a colour by.
inline constexpr Rgb kBars[] = {{191, 191, 191}, {191, 191, 0}, {0, 191, 191}, {0, 191, 0},
                                {191, 0, 191},   {191, 0, 0},   {0, 0, 191},   {0, 0, 0}};
inline constexpr int kBarLuma[] = {180, 162, 131, 112, 84, 65, 35, 16};
inline constexpr int kTolerance = 24;

}  // namespace decoder_test
