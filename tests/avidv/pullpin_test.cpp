// The pull pin over the async file reader: the bytes in order, ranges, seeks while a Receive
// is held up downstream, read failures.
#include <condition_variable>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/dshow/pullpin.h"
#include "../dshow/dshow_fixture.h"

namespace dshow_test {
namespace {

// The pin's times are byte offsets multiplied by this factor, so byte 1000 has the time 1000 *
// kByte and the file's duration is its size times kByte.
constexpr LONGLONG kByte = CPullPin::kUnitsPerByte;
// Sixty seconds on the clock: a bound that turns a lost wake-up into a failed test instead of a
// hang.
constexpr LONGLONG kWaitLimit = 60 * 1000 * plat::clock::kUnitsPerMs;

// Gathers what the pull pin delivers and can hold a Receive up as a blocked renderer would. One
// mutex guards the callbacks' state, and tests wait through WaitUntil for counts to be reached
// before they look at the bytes.
class Collector final : public CPullPin {
 public:
  HRESULT Receive(IMediaSample* s) override {
    std::unique_lock<std::mutex> lk(m);
    REFERENCE_TIME t0 = 0, t1 = 0;
    s->GetTime(&t0, &t1);
    if (bytes.empty()) firstStart = t0;
    BYTE* p = nullptr;
    s->GetPointer(&p);
    bytes.insert(bytes.end(), p, p + s->GetActualDataLength());
    ++samples;
    cv.notify_all();
    // The sample is counted and announced before the hold, so a test can see that Receive is
    // stuck. With holdAfter = 1 the first sample passes (1 > 1 is false) and the second blocks; -1
    // holds none. The wait gives up the mutex, which lets BeginFlush set the flag that ends it.
    if (holdAfter >= 0 && samples > holdAfter)
      plat::clock::WaitFor(cv, lk, kWaitLimit, [this] { return flushing; });
    return flushing ? S_FALSE : S_OK;
  }
  HRESULT EndOfStream() override {
    std::lock_guard<std::mutex> g(m);
    ++ends;
    cv.notify_all();
    return S_OK;
  }
  void OnError(HRESULT hr) override {
    std::lock_guard<std::mutex> g(m);
    error = hr;
    cv.notify_all();
  }
  HRESULT BeginFlush() override {
    std::lock_guard<std::mutex> g(m);
    flushing = true;
    ++flushes;
    cv.notify_all();
    return S_OK;
  }
  // Drops what came before the flush, so that afterwards the bytes hold only data from the new
  // position, and firstStart is taken afresh from the next sample. Clearing holdAfter keeps the
  // new run from blocking; the flush and end counts stay.
  HRESULT EndFlush() override {
    std::lock_guard<std::mutex> g(m);
    flushing = false;
    bytes.clear();
    samples = 0;
    holdAfter = -1;
    return S_OK;
  }
  template <class Pred>
  bool WaitUntil(Pred pred) {
    std::unique_lock<std::mutex> lk(m);
    return plat::clock::WaitFor(cv, lk, kWaitLimit, [&] { return pred(); });
  }

  std::mutex m;
  std::condition_variable cv;
  std::vector<BYTE> bytes;
  REFERENCE_TIME firstStart = -1;
  int samples = 0;
  int ends = 0;
  int flushes = 0;
  int holdAfter = -1;
  bool flushing = false;
  HRESULT error = S_OK;
};

class PullPin : public Machine {
 protected:
  void SetUp() override {
    Machine::SetUp();
    for (int i = 0; i < 300'000; ++i) data.push_back(PatternByte(static_cast<std::size_t>(i)));
    std::ofstream f(Path("in.bin"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // Closed before the reader loads it, so that no bytes are left in the stream's buffer.
    f.close();
    ASSERT_EQ(CoCreateInstance(CLSID_AsyncReader, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               reader.PutVoid()), S_OK);
    auto source = QueryAs<IFileSourceFilter>(reader.Get(), IID_IFileSourceFilter);
    ASSERT_EQ(source->Load(WPath("in.bin").c_str(), nullptr), S_OK);
    auto pins = plat::dshow::PinsOf(reader.Get());
    ASSERT_EQ(pins.size(), 1u);
    output = pins[0];
  }
  // The stop is exclusive, as in the ranges given to Seek.
  std::vector<BYTE> Slice(LONGLONG from, LONGLONG to) const {
    return std::vector<BYTE>(data.begin() + from, data.begin() + to);
  }
  std::vector<BYTE> data;
  ComPtr<IBaseFilter> reader;
  ComPtr<IPin> output;
};

TEST_F(PullPin, ReadsTheWholeFileInOrderThenEndsTheStream) {
  for (BOOL sync : {FALSE, TRUE}) {
    SCOPED_TRACE(sync ? "sync" : "queued");
    Collector c;
    ASSERT_EQ(c.Connect(output.Get(), nullptr, sync), S_OK);
    EXPECT_EQ(c.Connect(output.Get(), nullptr, sync), VFW_E_ALREADY_CONNECTED);
    REFERENCE_TIME d = 0;
    ASSERT_EQ(c.Duration(&d), S_OK);
    EXPECT_EQ(d, static_cast<LONGLONG>(data.size()) * kByte);
    ASSERT_EQ(c.Active(), S_OK);
    ASSERT_TRUE(c.WaitUntil([&] { return c.ends == 1; }));
    EXPECT_EQ(c.bytes, data);
    EXPECT_EQ(c.error, S_OK);
    EXPECT_EQ(c.Inactive(), S_OK);
    // A second run starts again from the range's start.
    c.bytes.clear();
    ASSERT_EQ(c.Active(), S_OK);
    // The end count carries on from the first run, hence 2 here.
    ASSERT_TRUE(c.WaitUntil([&] { return c.ends == 2; }));
    EXPECT_EQ(c.bytes, data);
    EXPECT_EQ(c.Inactive(), S_OK);
    EXPECT_EQ(c.Disconnect(), S_OK);
  }
}

TEST_F(PullPin, ReadsOnlyTheRangeSet) {
  Collector c;
  ASSERT_EQ(c.Connect(output.Get(), nullptr, FALSE), S_OK);
  // Neither bound is a multiple of 512, so a read rounded out to whole sectors would show as extra
  // bytes or an earlier first time. The range holds 150,001 - 1000 = 149,001 bytes.
  ASSERT_EQ(c.Seek(1000 * kByte, 150'001 * kByte), S_OK);
  ASSERT_EQ(c.Active(), S_OK);
  ASSERT_TRUE(c.WaitUntil([&] { return c.ends == 1; }));
  EXPECT_EQ(c.firstStart, 1000 * kByte);
  EXPECT_EQ(c.bytes, Slice(1000, 150'001));
  c.Inactive();
}

TEST_F(PullPin, SeekWhileReceiveIsHeldFlushesAndReadsFromTheNewStart) {
  Collector c;
  c.holdAfter = 1;  // the second sample blocks, as a paused renderer would
  ASSERT_EQ(c.Connect(output.Get(), nullptr, FALSE), S_OK);
  ASSERT_EQ(c.Active(), S_OK);
  ASSERT_TRUE(c.WaitUntil([&] { return c.samples == 2; }));
  // Seek has to flush by itself to free the held Receive. The stop is cut to the file's 300,000
  // bytes, so 100,000 bytes follow.
  ASSERT_EQ(c.Seek(200'000 * kByte, 1'000'000 * kByte), S_OK);  // a stop beyond the file: its end
  EXPECT_EQ(c.flushes, 1);
  ASSERT_TRUE(c.WaitUntil([&] { return c.ends == 1; }));
  EXPECT_EQ(c.bytes, Slice(200'000, static_cast<LONGLONG>(data.size())));
  EXPECT_EQ(c.Inactive(), S_OK);
}

TEST_F(PullPin, StopsWhileReceiveIsHeldWhenTheOwnerFlushes) {
  Collector c;
  c.holdAfter = 0;
  ASSERT_EQ(c.Connect(output.Get(), nullptr, TRUE), S_OK);
  ASSERT_EQ(c.Active(), S_OK);
  ASSERT_TRUE(c.WaitUntil([&] { return c.samples == 1; }));
  // The flush must come before Inactive, since the held Receive returns only once flushing is set.
  // It then returns S_FALSE, which ends delivery with neither an end of stream nor an error.
  c.BeginFlush();
  EXPECT_EQ(c.Inactive(), S_OK);
  EXPECT_EQ(c.ends, 0);
  EXPECT_EQ(c.error, S_OK);
}

TEST_F(PullPin, RefusesAPinWithoutAReader) {
  Collector c;
  // The filter itself has no reader interface; its output pin does. The failed Connect leaves the
  // pin unconnected, as the next two calls show.
  EXPECT_EQ(c.Connect(reader.Get(), nullptr, FALSE), E_NOINTERFACE);
  EXPECT_EQ(c.Active(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(c.Seek(0, 10), VFW_E_NOT_CONNECTED);
}

}  // namespace
}  // namespace dshow_test
