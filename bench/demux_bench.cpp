// The program-stream parser on the box's MPEG-2 stream, against a plain copy of the same bytes:
//   ParseProgramStream  the parser over 8 MiB of the stream in 32 KiB pieces, every PES payload
//                       touched; x_copy = its byte rate over a memcpy of the same bytes, and
//                       x_realtime = its byte rate over the stream's own (the mux rate)
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "boxsim/capture_source.h"
#include "platform/base/clock.h"
#include "platform/filters/mpegps/ps_parser.h"

namespace {

constexpr std::size_t kBytes = 8 << 20;
constexpr std::size_t kPiece = 32 << 10;

struct Sum final : plat::mpegps::ParserSink {
  std::uint64_t bytes = 0;
  void OnPes(const plat::mpegps::PesPacket& p) override {
    bytes += p.payload.size() + (p.payload.empty() ? 0 : p.payload.back());
  }
};

std::vector<std::uint8_t> Stream(double* bytesPerSecond) {
  boxsim::EncoderConfig config;
  config.streamType = 2;
  config.bitRate = 8'000'000;
  auto source = boxsim::MakeMpegSource(config, false);
  std::vector<std::uint8_t> out(kBytes);
  source->Read(out.data(), out.size());
  *bytesPerSecond = source->BytesPerSecond();
  return out;
}

double Seconds(LONGLONG units) { return static_cast<double>(units) / plat::clock::kUnitsPerSecond; }

void ParseProgramStream(benchmark::State& state) {
  double realTime = 0;
  const std::vector<std::uint8_t> stream = Stream(&realTime);
  std::vector<std::uint8_t> copy(kPiece);
  double parse = 0, plain = 0;
  for (auto _ : state) {
    Sum sum;
    plat::mpegps::Parser parser(&sum);
    LONGLONG t0 = plat::clock::Now();
    for (std::size_t at = 0; at < stream.size(); at += kPiece) parser.Feed(stream.data() + at, kPiece);
    LONGLONG t1 = plat::clock::Now();
    for (std::size_t at = 0; at < stream.size(); at += kPiece) {
      std::memcpy(copy.data(), stream.data() + at, kPiece);
      benchmark::DoNotOptimize(copy.data());
    }
    LONGLONG t2 = plat::clock::Now();
    benchmark::DoNotOptimize(sum.bytes);
    parse += Seconds(t1 - t0);
    plain += Seconds(t2 - t1);
  }
  const double bytes = static_cast<double>(stream.size()) * static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["x_copy"] = plain / parse;
  state.counters["x_realtime"] = bytes / parse / realTime;
}
BENCHMARK(ParseProgramStream)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
BENCHMARK_MAIN();
