// The capture path end to end: the box's encoder, the data-in pipe, the driver's capture read
// thread, the stream class port and a reader that keeps the allocator's requests outstanding.
//   CaptureToDiscard   unpaced, into a sink that drops the bytes: x_usb2_bulk = bytes/s over
//                      USB 2.0's bulk limit (53,248,000 bytes/s)
//   CaptureToFile      unpaced, into a file; file_ratio = that rate over a plain sequential write
//                      of the same bytes, in the same block size, to the same disk (both end
//                      with the data on disk)
//   GraphCaptureToFile unpaced, as a DirectShow client captures: the proxy's capture pin, an
//                      Infinite Pin Tee and the filter library's file writer into a file;
//                      file_ratio = a plain write of the same bytes (in the writer's sample
//                      size) over that time, both ending with the data on disk
//   RealTimeCaptureCpu paced at clock scale 1, MPEG-2 at 9,500,000 bit/s: the process's CPU time
//                      over wall time while capturing, and the same stack open but idle
//   EncoderOutputOnly  the box's MPEG generator alone, for comparison
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/capture_rig.h"
#include "bench/graph_rig.h"
#include "boxsim/capture_source.h"

namespace {

constexpr double kUsb2BulkBytesPerSecond = 53'248'000.0;
constexpr std::uint64_t kMiB = 1 << 20;

double Seconds(LONGLONG units) { return static_cast<double>(units) / plat::clock::kUnitsPerSecond; }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// A file written with plain write(2) calls and brought to disk at the end.
class File {
 public:
  explicit File(const std::string& path)
      : path_(path), fd_(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)) {}
  ~File() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  bool ok() const { return fd_ >= 0 && !failed_; }
  void Write(const std::uint8_t* data, std::size_t bytes) {
    while (bytes > 0 && !failed_) {
      ssize_t n = ::write(fd_, data, bytes);
      if (n <= 0) {
        failed_ = true;
        return;
      }
      data += n;
      bytes -= static_cast<std::size_t>(n);
    }
  }
  void Sync() {
    if (::fdatasync(fd_) != 0) failed_ = true;
  }

 private:
  std::string path_;
  int fd_;
  bool failed_ = false;
};

// Seconds to write `bytes` in `block`-sized writes and bring them to disk; < 0 on failure.
double PlainWrite(const std::string& path, std::uint64_t bytes, const std::vector<std::uint8_t>& block) {
  const LONGLONG start = plat::clock::Now();
  File file(path);
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    file.Write(block.data(), n);
    left -= n;
  }
  file.Sync();
  return file.ok() ? Seconds(plat::clock::Now() - start) : -1;
}

bool Standing(benchmark::State& state, bench::CaptureRig& rig) {
  if (rig.error().empty() && rig.Run()) return true;
  state.SkipWithError(rig.error().c_str());
  return false;
}

void CaptureToDiscard(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  bench::CaptureRig rig(bench::RigOptions{.paced = false});
  if (!Standing(state, rig)) return;
  const bench::Sink discard = [](const std::uint8_t*, ULONG) {};
  rig.Read(16 * kMiB, discard);  // the first requests, the encoder's start
  std::uint64_t bytes = 0;
  LONGLONG elapsed = 0;
  for (auto _ : state) {
    std::uint64_t got = 0;
    const bench::Sink count = [&](const std::uint8_t*, ULONG n) { got += n; };
    LONGLONG start = plat::clock::Now();
    if (!rig.Read(static_cast<std::uint64_t>(state.range(0)) * kMiB, count)) {
      state.SkipWithError(rig.error().c_str());
      return;
    }
    LONGLONG spent = plat::clock::Now() - start;
    state.SetIterationTime(Seconds(spent));
    bytes += got;
    elapsed += spent;
  }
  const double rate = static_cast<double>(bytes) / Seconds(elapsed);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB_per_s"] = rate / 1e6;
  state.counters["x_usb2_bulk"] = rate / kUsb2BulkBytesPerSecond;
  state.counters["request_bytes"] = rig.frameSize();
}
BENCHMARK(CaptureToDiscard)->Arg(512)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void CaptureToFile(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  bench::CaptureRig rig(bench::RigOptions{.paced = false});
  if (!Standing(state, rig)) return;
  rig.Read(16 * kMiB, [](const std::uint8_t*, ULONG) {});
  std::vector<std::uint8_t> block(rig.frameSize(), 0x5A);
  double captureSeconds = 0;
  double plainSeconds = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t got = 0;
    LONGLONG start = plat::clock::Now();
    {
      File file(rig.folder() + "/capture.mpg");
      const bench::Sink write = [&](const std::uint8_t* data, ULONG n) {
        file.Write(data, n);
        got += n;
      };
      if (!file.ok() || !rig.Read(static_cast<std::uint64_t>(state.range(0)) * kMiB, write)) {
        state.SkipWithError(file.ok() ? rig.error().c_str() : "cannot write the capture file");
        return;
      }
      file.Sync();
      if (!file.ok()) {
        state.SkipWithError("cannot write the capture file");
        return;
      }
    }
    const LONGLONG captureSpent = plat::clock::Now() - start;
    state.SetIterationTime(Seconds(captureSpent));

    // The same bytes in the same blocks, straight from memory to the same disk.
    const double plain = PlainWrite(rig.folder() + "/plain.bin", got, block);
    if (plain < 0) {
      state.SkipWithError("cannot write the plain file");
      return;
    }
    plainSeconds += plain;
    captureSeconds += Seconds(captureSpent);
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["capture_MB_per_s"] = static_cast<double>(bytes) / captureSeconds / 1e6;
  state.counters["plain_MB_per_s"] = static_cast<double>(bytes) / plainSeconds / 1e6;
  state.counters["file_ratio"] = plainSeconds / captureSeconds;
}
BENCHMARK(CaptureToFile)->Arg(512)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void GraphCaptureToFile(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  bench::GraphRig rig;
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const std::uint64_t target = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  double captureSeconds = 0, plainSeconds = 0;
  std::uint64_t bytes = 0;
  long sampleSize = 0;
  for (auto _ : state) {
    const bench::GraphCapture run = rig.Capture(target);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.SetIterationTime(Seconds(run.spent));
    sampleSize = run.sampleSize;

    // The same number of bytes in the writer's sample size, straight from memory.
    const std::vector<std::uint8_t> block(sampleSize > 0 ? static_cast<std::size_t>(sampleSize) : 0x10000, 0x5A);
    const double plain = PlainWrite(rig.folder() + "/plain.bin", run.bytes, block);
    if (plain < 0) {
      state.SkipWithError("cannot write the plain file");
      return;
    }
    plainSeconds += plain;
    captureSeconds += Seconds(run.spent);
    bytes += run.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["capture_MB_per_s"] = static_cast<double>(bytes) / captureSeconds / 1e6;
  state.counters["plain_MB_per_s"] = static_cast<double>(bytes) / plainSeconds / 1e6;
  state.counters["file_ratio"] = plainSeconds / captureSeconds;
  state.counters["request_bytes"] = static_cast<double>(sampleSize);
}
BENCHMARK(GraphCaptureToFile)->Arg(512)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void RealTimeCaptureCpu(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const LONGLONG window = state.range(0) * plat::clock::kUnitsPerSecond;
  bench::CaptureRig rig(bench::RigOptions{.paced = true, .streamType = 2, .bitRate = 9'500'000});
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  // The same stack with both pins open and nothing running.
  plat::clock::Sleep(plat::clock::kUnitsPerSecond);
  double cpu = CpuSeconds();
  LONGLONG start = plat::clock::Now();
  plat::clock::Sleep(window);
  const double idleShare = (CpuSeconds() - cpu) / Seconds(plat::clock::Now() - start);

  if (!Standing(state, rig)) return;
  const bench::Sink discard = [](const std::uint8_t*, ULONG) {};
  rig.Read(1, discard);  // the encoder has started
  double captureShare = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const bench::Sink count = [&](const std::uint8_t*, ULONG n) { bytes += n; };
    cpu = CpuSeconds();
    start = plat::clock::Now();
    while (plat::clock::Now() - start < window) {
      if (!rig.Read(1, count)) {
        state.SkipWithError(rig.error().c_str());
        return;
      }
    }
    const LONGLONG spent = plat::clock::Now() - start;
    captureShare = (CpuSeconds() - cpu) / Seconds(spent);
    state.SetIterationTime(Seconds(spent));
    state.counters["capture_bytes_per_s"] = static_cast<double>(bytes) / Seconds(spent);
  }
  state.counters["cpu_pct_capture"] = 100 * captureShare;
  state.counters["cpu_pct_idle"] = 100 * idleShare;
  state.counters["cpu_pct_net"] = 100 * (captureShare - idleShare);
}
BENCHMARK(RealTimeCaptureCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The box's encoder output alone, in request-sized reads: the ceiling of the capture path.
void EncoderOutputOnly(benchmark::State& state) {
  boxsim::EncoderConfig config;
  config.streamType = 2;
  config.width = 720;
  config.height = 480;
  config.bitRate = 9'500'000;
  config.audioBitRate = 256'000;
  config.sampleRate = 48'000;
  auto source = boxsim::MakeMpegSource(config, false);
  std::vector<std::uint8_t> unit(0x8000);
  for (auto _ : state) {
    source->Read(unit.data(), unit.size());
    benchmark::DoNotOptimize(unit.data());
  }
  const double bytes = static_cast<double>(state.iterations()) * unit.size();
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["x_usb2_bulk"] = benchmark::Counter(bytes / kUsb2BulkBytesPerSecond,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(EncoderOutputOnly)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
