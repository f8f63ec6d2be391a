// The capture path end to end, against the disk and the bus, in one run. Each row ends in the
// table printed after the benchmarks: its rate, that rate over a plain write of the same bytes
// to the same disk and over USB 2.0's bulk limit (53,248,000 bytes/s), and the process's CPU.
//   CaptureToDiscard   unpaced box -> driver -> stream class port -> a reader that drops the
//                      bytes (the port's client interface); the median of five rigs, each
//                      with its threads placed afresh
//   CaptureToFile      the same into a file with plain write(2) calls, brought to disk
//   GraphCaptureToFile unpaced, as a DirectShow client captures: the proxy's capture pin, an
//                      Infinite Pin Tee and the filter library's file writer, brought to disk;
//                      timed from Run's return until the file holds the bytes, and their sync
//                      while the box holds its data; the box's start and stop hand-shakes (Run
//                      and Stop, 1.1 s apart at least) are not timed, the note gives them, and
//                      the writing and the sync of the graph and of its plain write
//   .../loaded         the same while the benchmark keeps every core busy with threads of its
//                      own (x_unloaded: the rate over the same row's unloaded rate)
//   PlainWrite         the same bytes, in the capture's request size, written and brought to
//                      disk right after each capture: the reference of the file rows. Each
//                      timed write starts once the disk has written back all before it; the
//                      graph's file and its plain write each bring to disk the data of the
//                      bytes they count, after their last write
//   PipedWrite         after the plain write of each unloaded graph capture, the same bytes
//                      handed to the writing thread by a second thread that copies each block
//                      into the next of the writer's buffers, with nothing of the stack between:
//                      the most a capture path can reach, whose data another core makes; the
//                      note gives the graph's rate over it
//   RealTimeCaptureCpu paced at clock scale 1, MPEG-2 at 9,500,000 bit/s of video (a stream of
//                      about 9.8 Mbit/s, the note gives it) through the port's
//                      client: CPU over wall time while capturing, the same stack open but idle,
//                      and the difference; the emulated box's own CPU (its clock's wake-ups,
//                      making the stream and moving it into transfers: hardware) is taken off
//                      both, the note gives the process's total and the box's part; it adds the
//                      process's wake-ups per second
//   GraphRealTime      the same through the graph into a file; idle: the box ready and the graph
//                      built and stopped
//   GraphRealTimeRss   resident size over a real-time graph capture: FENMORA_BENCH_RSS_SECONDS
//                      long (30 s unless set; 600 for the ten-minute run)
//   EncoderOutputOnly  the box's MPEG generator alone, for comparison
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/capture_rig.h"
#include "bench/graph_rig.h"
#include "boxsim/capture_source.h"
#include "boxsim/own_cpu.h"
// After the platform's headers: the host's lock flags are macros of the same names.
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double kUsb2BulkBytesPerSecond = 53'248'000.0;
constexpr std::uint64_t kMiB = 1 << 20;
// The highest video rate of MPEG-2 on a high-speed bus: with the audio and the multiplex, a
// stream of about 9.8 Mbit/s.
constexpr LONG kRealTimeBitRate = 9'500'000;
constexpr LONGLONG kSecond = plat::clock::kUnitsPerSecond;

double Seconds(LONGLONG units) { return static_cast<double>(units) / kSecond; }

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return s(usage.ru_utime) + s(usage.ru_stime);
}

// Times the process's threads went to sleep (waits, sleeps): each is a later wake-up.
double Sleeps() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_nvcsw);
}

// CPU of the process over a stretch of clock time, as a share of one core, and its wake-ups;
// and the share of it the emulated box spent on its own (hardware, which costs a real host
// nothing).
class CpuMeter {
 public:
  CpuMeter()
      : cpu_(CpuSeconds()), box_(boxsim::OwnCpuSeconds()), sleeps_(Sleeps()),
        start_(plat::clock::Now()) {}
  double Share() const { return (CpuSeconds() - cpu_) / Elapsed(); }
  double BoxShare() const { return (boxsim::OwnCpuSeconds() - box_) / Elapsed(); }
  double WakeupsPerSecond() const { return (Sleeps() - sleeps_) / Elapsed(); }

 private:
  double Elapsed() const { return std::max(1e-9, Seconds(plat::clock::Now() - start_)); }
  double cpu_;
  double box_;
  double sleeps_;
  LONGLONG start_;
};

// What a CpuMeter read over a stretch: the process's share of a core and the box's part of it.
struct CpuShare {
  double process = 0;
  double box = 0;
  double wakeups = 0;
  static CpuShare Of(const CpuMeter& m) { return {m.Share(), m.BoxShare(), m.WakeupsPerSecond()}; }
  double host() const { return process - box; }
};



double ResidentMiB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / kMiB;
}

// Threads that keep every core busy while they live: the machine under load.
class BusyLoad {
 public:
  explicit BusyLoad(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
      threads_.emplace_back([this] {
        // At the normal weight, whatever the priority of the thread that starts the load.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0);
        volatile unsigned long spin = 0;
        while (!stop_.load(std::memory_order_relaxed)) spin = spin + 1;
      });
  }
  ~BusyLoad() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  // CPU seconds the busy threads have used: taken off the process's figures.
  double CpuSeconds() {
    double total = 0;
    for (auto& t : threads_) {
      clockid_t id;
      timespec ts{};
      if (pthread_getcpuclockid(t.native_handle(), &id) == 0 && clock_gettime(id, &ts) == 0)
        total += static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
    }
    return total;
  }
  BusyLoad(const BusyLoad&) = delete;
  BusyLoad& operator=(const BusyLoad&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

double CpuSecondsBut(BusyLoad& busy) { return CpuSeconds() - busy.CpuSeconds(); }

unsigned LoadThreads(int64_t arg) {
  return arg < 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(arg);
}

// ---- The table -----------------------------------------------------------------------------

struct Row {
  double rate = NAN;       // bytes/s
  double plain = NAN;      // bytes/s of the plain write beside it
  double cpu = NAN;        // share of a core while the row ran
  std::string note;
  std::vector<double> rates, cpus;  // one per rig, for a row that builds several
};

double Median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::map<std::string, Row>& Table() {
  static std::map<std::string, Row> t;
  return t;
}
std::vector<std::string>& Order() {
  static std::vector<std::string> o;
  return o;
}
Row& TableRow(const std::string& name) {
  if (!Table().count(name)) Order().push_back(name);
  return Table()[name];
}

std::string Format(const char* format, double v) {
  if (std::isnan(v)) return "-";
  char text[64];
  std::snprintf(text, sizeof text, format, v);
  return text;
}

// The last plain write of the run: the reference for rows that wrote no file of their own.
double g_plainRate = NAN;

void PrintTable() {
  if (Order().empty()) return;
  std::printf("\n%-26s %12s %9s %9s %10s  %s\n", "row", "MB/s", "x_plain", "x_usb2", "cpu_%core",
              "note");
  for (const std::string& name : Order()) {
    const Row& r = Table()[name];
    const double plain = std::isnan(r.plain) ? g_plainRate : r.plain;
    std::printf("%-26s %12s %9s %9s %10s  %s\n", name.c_str(), Format("%.1f", r.rate / 1e6).c_str(),
                Format("%.3f", r.rate / plain).c_str(),
                Format("%.2f", r.rate / kUsb2BulkBytesPerSecond).c_str(),
                Format("%.3f", 100 * r.cpu).c_str(), r.note.c_str());
  }
  std::fflush(stdout);
}

// ---- Files ---------------------------------------------------------------------------------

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
  void SyncData(std::uint64_t bytes) {
    if (!bench::SyncData(fd_, bytes)) failed_ = true;
  }

 private:
  std::string path_;
  int fd_;
  bool failed_ = false;
};

// The end of a timed write that began at `start`: `writing` (when given) gets the seconds so far,
// then the file goes to disk, whole or (`dataOnly`) its first `bytes`; the seconds in all, < 0 on
// failure.
double Finish(File& file, std::uint64_t bytes, LONGLONG start, bool dataOnly, double* writing) {
  if (writing) *writing = Seconds(plat::clock::Now() - start);
  if (dataOnly) {
    file.SyncData(bytes);
  } else {
    file.Sync();
  }
  return file.ok() ? Seconds(plat::clock::Now() - start) : -1;
}

// Seconds to write `bytes` in `block`-sized writes and bring them to disk (the file's removal
// afterwards not counted); < 0 on failure. `dataOnly`: as the graph's file is synced (SyncData).
// `writing`, when given, gets the seconds of the writes alone.
double PlainWrite(const std::string& path, std::uint64_t bytes, const std::vector<std::uint8_t>& block,
                  bool dataOnly = false, double* writing = nullptr) {
  bench::SettleDisk(std::filesystem::path(path).parent_path().string());
  const LONGLONG start = plat::clock::Now();
  File file(path);
  for (std::uint64_t left = bytes; left > 0;) {
    const std::size_t n = left < block.size() ? static_cast<std::size_t>(left) : block.size();
    file.Write(block.data(), n);
    left -= n;
  }
  return Finish(file, bytes, start, dataOnly, writing);
}

// Seconds to write `bytes` as a capture path hands them to its writer, with nothing of the stack
// between: a second thread copies `block` into the next of `slots` buffers of its size, as the
// driver copies each unit into a request's buffer, and this thread writes each buffer once it is
// filled and gives it back; then the bytes go to disk as the graph's file does (SyncData). The
// two hand each buffer over by spinning on its word, the cheapest hand-over there is: what is
// left over the plain write is what data made on another core costs the writer. < 0 on failure;
// `writing` as PlainWrite's.
double PipedWrite(const std::string& path, std::uint64_t bytes, const std::vector<std::uint8_t>& block,
                  std::size_t slots, double* writing) {
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> filled{0};  // blocks put in it so far
    std::atomic<std::uint64_t> emptied{0};  // of them written
    std::vector<std::uint8_t> data;
  };
  const std::size_t size = block.size();
  const std::uint64_t blocks = (bytes + size - 1) / size;
  std::vector<Slot> ring(std::max<std::size_t>(slots, 1));
  for (Slot& s : ring) s.data.assign(size, 0);
  auto relax = [] { __builtin_ia32_pause(); };
  bench::SettleDisk(std::filesystem::path(path).parent_path().string());
  File file(path);
  std::atomic<bool> go{false};
  std::thread copier([&] {
    while (!go.load(std::memory_order_acquire)) relax();
    for (std::uint64_t i = 0; i < blocks; ++i) {
      Slot& s = ring[i % ring.size()];
      const std::uint64_t round = i / ring.size();
      while (s.emptied.load(std::memory_order_acquire) != round) relax();
      std::memcpy(s.data.data(), block.data(), size);
      s.filled.store(round + 1, std::memory_order_release);
    }
  });
  const LONGLONG start = plat::clock::Now();
  go.store(true, std::memory_order_release);
  for (std::uint64_t i = 0, left = bytes; i < blocks; ++i) {
    Slot& s = ring[i % ring.size()];
    const std::uint64_t round = i / ring.size();
    while (s.filled.load(std::memory_order_acquire) != round + 1) relax();
    const std::size_t n = left < size ? static_cast<std::size_t>(left) : size;
    file.Write(s.data.data(), n);
    left -= n;
    s.emptied.store(round + 1, std::memory_order_release);
  }
  copier.join();
  return Finish(file, bytes, start, true, writing);
}

void RecordPlain(double bytes, double seconds) {
  Row& r = TableRow("PlainWrite");
  const double rate = bytes / seconds;
  r.rate = rate;
  r.plain = rate;
  g_plainRate = rate;
}

bool Standing(benchmark::State& state, bench::CaptureRig& rig) {
  if (rig.error().empty() && rig.Run()) return true;
  state.SkipWithError(rig.error().c_str());
  return false;
}

std::string RowName(const char* base, unsigned load) {
  return load == 0 ? base : std::string(base) + "/loaded";
}

std::string LoadNote(const std::string& base, unsigned load, double rate) {
  if (load == 0) return {};
  char text[96];
  const auto it = Table().find(base);
  std::snprintf(text, sizeof text, "%u busy threads; x_unloaded %s", load,
                it == Table().end() ? "-" : Format("%.3f", rate / it->second.rate).c_str());
  return text;
}

// ---- Rows ----------------------------------------------------------------------------------

// range(0): MiB per iteration; range(1): busy threads (-1: one per core).
void CaptureToDiscard(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const unsigned load = state.range(1) == 0 ? 0 : LoadThreads(state.range(1));
  bench::CaptureRig rig(bench::RigOptions{.paced = false});
  if (!Standing(state, rig)) return;
  const bench::Sink discard = [](const std::uint8_t*, ULONG) {};
  rig.Read(16 * kMiB, discard);  // the first requests, the encoder's start
  std::uint64_t bytes = 0;
  LONGLONG elapsed = 0;
  const std::uint64_t boxStart = rig.bytesFromBox();
  BusyLoad busy(load);
  const double cpuStart = CpuSecondsBut(busy);
  const LONGLONG wallStart = plat::clock::Now();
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
  const double share = (CpuSecondsBut(busy) - cpuStart) / Seconds(plat::clock::Now() - wallStart);
  const double rate = static_cast<double>(bytes) / Seconds(elapsed);
  const double dropped =
      1.0 - static_cast<double>(bytes) / static_cast<double>(rig.bytesFromBox() - boxStart);
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["MB_per_s"] = rate / 1e6;
  state.counters["x_usb2_bulk"] = rate / kUsb2BulkBytesPerSecond;
  state.counters["request_bytes"] = rig.frameSize();
  state.counters["dropped"] = dropped;
  // Each repetition is a new rig, whose threads the host places afresh: the rate moves by
  // tens of percent with the processors the reader and the driver's thread land on (a cache
  // line crosses between some pairs of this machine's processors ten times faster than between
  // others), so the row gives the median over the rigs.
  Row& row = TableRow(RowName("CaptureToDiscard", load));
  row.rates.push_back(rate);
  row.cpus.push_back(share);
  row.rate = Median(row.rates);
  row.cpu = Median(row.cpus);
  const auto [low, high] = std::minmax_element(row.rates.begin(), row.rates.end());
  const std::string spread = "median of " + std::to_string(row.rates.size()) + " rigs (" +
                             Format("%.0f", *low / 1e6) + "-" + Format("%.0f", *high / 1e6) +
                             " MB/s)";
  row.note = load ? LoadNote("CaptureToDiscard", load, row.rate) + "; " + spread
                  : spread + "; " + Format("%.2f", dropped) +
                        " of the units read found no request waiting in the last";
}
BENCHMARK(CaptureToDiscard)
    ->Args({512, 0})
    ->Args({512, -1})
    ->Iterations(4)
    ->Repetitions(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void CaptureToFile(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  bench::CaptureRig rig(bench::RigOptions{.paced = false});
  if (!Standing(state, rig)) return;
  rig.Read(16 * kMiB, [](const std::uint8_t*, ULONG) {});
  std::vector<std::uint8_t> block(rig.frameSize(), 0x5A);
  double captureSeconds = 0;
  double plainSeconds = 0;
  double cpuSeconds = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    std::uint64_t got = 0;
    bench::SettleDisk(rig.folder());
    const double cpu = CpuSeconds();
    LONGLONG start = plat::clock::Now();
    LONGLONG captureSpent = 0;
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
      captureSpent = plat::clock::Now() - start;  // on disk; the removal is not counted
      cpuSeconds += CpuSeconds() - cpu;
      if (!file.ok()) {
        state.SkipWithError("cannot write the capture file");
        return;
      }
    }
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
  Row& row = TableRow("CaptureToFile");
  row.rate = static_cast<double>(bytes) / captureSeconds;
  row.plain = static_cast<double>(bytes) / plainSeconds;
  row.cpu = cpuSeconds / captureSeconds;
  RecordPlain(static_cast<double>(bytes), plainSeconds);
}
BENCHMARK(CaptureToFile)->Arg(512)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// range(0): MiB per capture; range(1): busy threads (-1: one per core).
void GraphCaptureToFile(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const unsigned load = state.range(1) == 0 ? 0 : LoadThreads(state.range(1));
  bench::GraphRig rig;
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const std::uint64_t target = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  double captureSeconds = 0, plainSeconds = 0, cpuSeconds = 0, startSeconds = 0, stopSeconds = 0,
         writingSeconds = 0, plainWritingSeconds = 0, pipedSeconds = 0, pipedWritingSeconds = 0;
  std::uint64_t bytes = 0;
  long sampleSize = 0, sampleCount = 0;
  BusyLoad busy(load);
  for (auto _ : state) {
    const bench::GraphCapture run = rig.Capture(target, [&] { return CpuSecondsBut(busy); });
    cpuSeconds += run.cpu;
    startSeconds += Seconds(run.start);
    stopSeconds += Seconds(run.stop);
    writingSeconds += Seconds(run.writing);
    if (!run.error.empty()) {
      state.SkipWithError(run.error.c_str());
      return;
    }
    state.SetIterationTime(Seconds(run.spent));
    sampleSize = run.sampleSize;
    sampleCount = run.sampleCount;

    // The same number of bytes in the writer's sample size, straight from memory.
    const std::vector<std::uint8_t> block(sampleSize > 0 ? static_cast<std::size_t>(sampleSize) : 0x10000, 0x5A);
    double plainWriting = 0;
    const double plain = PlainWrite(rig.folder() + "/plain.bin", run.bytes, block, true, &plainWriting);
    if (plain < 0) {
      state.SkipWithError("cannot write the plain file");
      return;
    }
    plainSeconds += plain;
    plainWritingSeconds += plainWriting;
    if (load == 0) {  // its copier spins: beside busy threads it would measure them
      double pipedWriting = 0;
      const double piped = PipedWrite(rig.folder() + "/piped.bin", run.bytes, block,
                                      static_cast<std::size_t>(sampleCount), &pipedWriting);
      if (piped < 0) {
        state.SkipWithError("cannot write the piped file");
        return;
      }
      pipedSeconds += piped;
      pipedWritingSeconds += pipedWriting;
    }
    captureSeconds += Seconds(run.spent);
    bytes += run.bytes;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  state.counters["capture_MB_per_s"] = static_cast<double>(bytes) / captureSeconds / 1e6;
  state.counters["plain_MB_per_s"] = static_cast<double>(bytes) / plainSeconds / 1e6;
  state.counters["file_ratio"] = plainSeconds / captureSeconds;
  state.counters["request_bytes"] = static_cast<double>(sampleSize);
  const double rate = static_cast<double>(bytes) / captureSeconds;
  Row& row = TableRow(RowName("GraphCaptureToFile", load));
  row.rate = rate;
  row.plain = static_cast<double>(bytes) / plainSeconds;
  row.cpu = cpuSeconds / writingSeconds;  // the sync's writing is the host's, not the stream's
  const double n = static_cast<double>(state.iterations());
  const std::string handshake =
      Format("writing %.0f ms", 1000 * writingSeconds / n) +
      Format(", sync %.0f ms", 1000 * (captureSeconds - writingSeconds) / n) +
      Format(" (plain: %.0f", 1000 * plainWritingSeconds / n) +
      Format(", %.0f ms)", 1000 * (plainSeconds - plainWritingSeconds) / n) +
      Format("; not timed: Run %.0f ms", 1000 * startSeconds / n) +
      Format(", Stop %.0f ms", 1000 * stopSeconds / n);
  row.note = load ? LoadNote("GraphCaptureToFile", load, rate) + "; " + handshake : handshake;
  if (load != 0) return;
  RecordPlain(static_cast<double>(bytes), plainSeconds);
  state.counters["piped_ratio"] = plainSeconds / pipedSeconds;
  state.counters["x_piped"] = pipedSeconds / captureSeconds;
  Row& piped = TableRow("PipedWrite");
  piped.rate = static_cast<double>(bytes) / pipedSeconds;
  piped.plain = static_cast<double>(bytes) / plainSeconds;
  piped.note = Format("%.0f buffers", static_cast<double>(sampleCount)) +
               Format(" of %.0f bytes", static_cast<double>(sampleSize)) +
               Format("; writing %.0f ms", 1000 * pipedWritingSeconds / n) +
               Format(", sync %.0f ms", 1000 * (pipedSeconds - pipedWritingSeconds) / n) +
               Format("; the graph's rate is %.3f of it", pipedSeconds / captureSeconds);
}
BENCHMARK(GraphCaptureToFile)
    ->Args({512, 0})
    ->Args({512, -1})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The counters and the table row of a real-time capture: its rate, its CPU capturing and idle,
// each the process's and the box's part of it; the net figure is the host's alone.
void RecordRealTime(benchmark::State& state, const char* name, double rate, const CpuShare& capture,
                    const CpuShare& idle) {
  const double net = capture.host() - idle.host();
  state.counters["cpu_pct_capture"] = 100 * capture.process;
  state.counters["cpu_pct_capture_box"] = 100 * capture.box;
  state.counters["cpu_pct_idle"] = 100 * idle.process;
  state.counters["cpu_pct_net"] = 100 * net;
  char text[320];
  std::snprintf(text, sizeof text,
                "%.2f Mbit/s; capturing %.3f %% (the box's own %.3f %%), idle %.3f %% (the box's "
                "own %.3f %%), net of the box %.3f %% of a core; wake-ups/s capturing %.0f, idle %.0f",
                rate * 8 / 1e6, 100 * capture.process, 100 * capture.box, 100 * idle.process,
                100 * idle.box, 100 * net, capture.wakeups, idle.wakeups);
  Row& row = TableRow(name);
  row.rate = rate;
  row.cpu = net;
  row.note = text;
}

void RealTimeCaptureCpu(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const LONGLONG window = state.range(0) * kSecond;
  bench::CaptureRig rig(
      bench::RigOptions{.paced = true, .streamType = 2, .bitRate = kRealTimeBitRate});
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  // The same stack with both pins open and nothing running.
  plat::clock::Sleep(kSecond);
  const CpuMeter idleMeter;
  plat::clock::Sleep(window);
  const CpuShare idle = CpuShare::Of(idleMeter);

  if (!Standing(state, rig)) return;
  const bench::Sink discard = [](const std::uint8_t*, ULONG) {};
  rig.Read(1, discard);  // the encoder has started
  CpuShare capture;
  std::uint64_t bytes = 0;
  double rate = 0;
  for (auto _ : state) {
    const bench::Sink count = [&](const std::uint8_t*, ULONG n) { bytes += n; };
    const CpuMeter cpu;
    const LONGLONG start = plat::clock::Now();
    while (plat::clock::Now() - start < window) {
      if (!rig.Read(1, count)) {
        state.SkipWithError(rig.error().c_str());
        return;
      }
    }
    const LONGLONG spent = plat::clock::Now() - start;
    capture = CpuShare::Of(cpu);
    state.SetIterationTime(Seconds(spent));
    rate = static_cast<double>(bytes) / Seconds(spent);
    state.counters["capture_bytes_per_s"] = rate;
  }
  RecordRealTime(state, "RealTimeCaptureCpu", rate, capture, idle);
}
BENCHMARK(RealTimeCaptureCpu)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A paced graph capture into a file; the idle stack first: the box ready, the graph built and
// stopped.
void GraphRealTime(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const LONGLONG window = state.range(0) * kSecond;
  bench::GraphRig rig(true);
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const std::string path = rig.folder() + "/realtime.mpg";
  CpuShare idle, capture;
  double rate = 0;
  for (auto _ : state) {
    graphjob::CaptureGraph graph;
    const std::string error = rig.Build(graph, path, kRealTimeBitRate);
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      return;
    }
    plat::clock::Sleep(kSecond);
    {
      const CpuMeter idleMeter;
      plat::clock::Sleep(window);
      idle = CpuShare::Of(idleMeter);
    }
    if (FAILED(graph.Run())) {
      state.SkipWithError(graph.error().c_str());
      return;
    }
    plat::clock::Sleep(kSecond);  // the encoder has started, the first samples are written
    std::error_code ec;
    const auto before = std::filesystem::file_size(path, ec);
    const LONGLONG start = plat::clock::Now();
    const CpuMeter cpu;
    plat::clock::Sleep(window);
    capture = CpuShare::Of(cpu);
    const auto after = std::filesystem::file_size(path, ec);
    const LONGLONG spent = plat::clock::Now() - start;
    state.SetIterationTime(Seconds(spent));
    rate = static_cast<double>(after - before) / Seconds(spent);
    LONG code = 0;
    if (ec || FAILED(graph.Stop()) || graph.NextEvent(0, &code)) {
      state.SkipWithError("the real-time capture failed");
      return;
    }
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.counters["capture_bytes_per_s"] = rate;
  RecordRealTime(state, "GraphRealTime", rate, capture, idle);
  Row& idleRow = TableRow("GraphIdle");
  idleRow.cpu = idle.host();
  idleRow.note = "box ready, graph built and stopped; the box's own " +
                 Format("%.3f", 100 * idle.box) + " %; wake-ups/s " + Format("%.0f", idle.wakeups);
}
BENCHMARK(GraphRealTime)->Arg(10)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

LONGLONG RssSeconds() {
  const char* s = std::getenv("FENMORA_BENCH_RSS_SECONDS");
  const long v = s ? std::strtol(s, nullptr, 10) : 0;
  return v > 0 ? v : 30;
}

// Resident size over a long real-time graph capture: sampled every few seconds after the first
// tenth of the run (buffers and caches filled), growth from there to the end.
void GraphRealTimeRss(benchmark::State& state) {
  plat::test::clock::SetScale(1);
  const LONGLONG length = RssSeconds() * kSecond;
  bench::GraphRig rig(true);
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  const std::string path = rig.folder() + "/long.mpg";
  double first = 0, last = 0, peak = 0;
  for (auto _ : state) {
    graphjob::CaptureGraph graph;
    const std::string error = rig.Build(graph, path, kRealTimeBitRate);
    if (!error.empty() || FAILED(graph.Run())) {
      state.SkipWithError(error.empty() ? graph.error().c_str() : error.c_str());
      return;
    }
    const LONGLONG start = plat::clock::Now();
    const LONGLONG settle = start + length / 10;
    const LONGLONG end = start + length;
    plat::clock::Sleep(settle - start);
    first = peak = ResidentMiB();
    for (LONGLONG now = plat::clock::Now(); now < end; now = plat::clock::Now()) {
      plat::clock::Sleep(std::min<LONGLONG>(2 * kSecond, end - now));
      last = ResidentMiB();
      peak = std::max(peak, last);
    }
    state.SetIterationTime(Seconds(plat::clock::Now() - start));
    LONG code = 0;
    if (FAILED(graph.Stop()) || graph.NextEvent(0, &code)) {
      state.SkipWithError("the real-time capture failed");
      return;
    }
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  state.counters["rss_first_MiB"] = first;
  state.counters["rss_last_MiB"] = last;
  state.counters["rss_peak_MiB"] = peak;
  char text[160];
  std::snprintf(text, sizeof text,
                "%lld s: resident %.1f MiB after the first tenth, %.1f MiB at the end, peak %.1f",
                static_cast<long long>(RssSeconds()), first, last, peak);
  TableRow("GraphRealTimeRss").note = text;
}
BENCHMARK(GraphRealTimeRss)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintTable();
  return 0;
}
