// The capture path as a DirectShow client drives it, for the benchmark: one machine with a warm
// box (unpaced, or paced by the clock) and the filter library registered; each capture builds a
// graph (capture pin -> Infinite Pin Tee -> the library's file writer), runs it until the file
// holds the bytes asked for, brings them to disk and stops the graph.
//
// The stream is timed from the moment Run has returned (the capture started) until the bytes
// are on disk. Run and Stop are timed apart: they hold the box's start and stop hand-shake, in
// which the driver keeps 1.1 s between a capture's start and its stop (and between a stop and
// the next start), whatever the amount captured.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/machine/machine.h"

namespace bench {

// Writes the data of a file's first `bytes` to disk and waits until it is there. The graph's
// file, which the writer went on filling until the graph stopped, and the plain write beside it
// are both brought to disk this way, so that each syncs the bytes it counts and no more.
bool SyncData(int fd, std::uint64_t bytes);
// Waits until the file system of `path` has nothing left to write back (untimed, before a timed
// write), so that no earlier file's writeback runs into the next measurement.
void SettleDisk(const std::string& path);

struct GraphCapture {
  std::uint64_t bytes = 0;  // what the file held once it had the bytes asked for
  LONGLONG spent = 0;       // clock units of writing them from Run's return and of their sync
  LONGLONG writing = 0;     // clock units from Run's return until the file held them
  LONGLONG start = 0;       // clock units that Run took
  LONGLONG stop = 0;        // clock units that Stop took
  double cpu = 0;           // seconds of `cpuNow` while writing them (0 without it)
  long sampleSize = 0;      // the writer's sample buffer size
  long sampleCount = 0;     // and the number of its buffers
  std::string error;        // empty on success
};

class GraphRig {
 public:
  explicit GraphRig(bool paced = false);
  ~GraphRig();
  GraphRig(const GraphRig&) = delete;
  GraphRig& operator=(const GraphRig&) = delete;

  const std::string& error() const { return error_; }
  const std::string& folder() const { return machine_->Folder(); }
  // `cpuNow`, when given, reads the CPU seconds to charge the stream with.
  GraphCapture Capture(std::uint64_t bytes, const std::function<double()>& cpuNow = {});
  // Builds the capture branch into `graph` (MPEG-2 at `bitRate` video bit/s) on `path`, stopped;
  // empty on success, else what failed.
  std::string Build(graphjob::CaptureGraph& graph, const std::string& path, LONG bitRate);

 private:
  std::unique_ptr<plat::Machine> machine_;
  std::shared_ptr<boxsim::Box> box_;
  bool com_ = false;
  std::string error_;
};

}  // namespace bench
