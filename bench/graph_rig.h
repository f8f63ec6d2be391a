// The capture path as a DirectShow client drives it, for the benchmark: one machine with a warm
// box (unpaced, or paced by the clock) and the filter library registered; each capture builds a
// graph (capture pin -> Infinite Pin Tee -> the library's file writer), runs it until the file
// holds the bytes asked for, stops it and brings the file to disk.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "apps/graphjob/capture_graph.h"
#include "boxsim/box.h"
#include "platform/machine/machine.h"

namespace bench {

struct GraphCapture {
  std::uint64_t bytes = 0;  // what the file held
  LONGLONG spent = 0;       // clock units from Run to the file on disk (before it is removed)
  long sampleSize = 0;      // the writer's sample buffer size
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
  GraphCapture Capture(std::uint64_t bytes);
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
